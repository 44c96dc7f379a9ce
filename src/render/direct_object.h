// Objects of an object stream read straight from its bytes into the
// inspection reader's form, for the commonest shapes only: the result is the
// one the COS lexer's object converted by `structure::convert` gives, or
// nothing, and the caller then takes that path. Anything the reading here
// does not plainly know (a token the lexer repairs or refuses, a duplicate
// key, deep nesting, a very large object) is declined, never read otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "carbel/object.h"
#include "cos/object.h"

namespace dovel_render::structure {

// Nesting depth past which the direct reading declines (well within the
// lexer's and the conversion's limits).
inline constexpr std::uint32_t kDirectDepth = 32;
// Objects one direct reading begins at most before it declines.
inline constexpr std::uint64_t kDirectObjects = 1'048'576;

struct DirectObject {
    carbel::object::Object object;
    // The highest object number a reference of the parsed object names
    // (its /PieceInfo included), 0 for none, as the COS load notes it.
    std::uint32_t highest = 0;
};

// The object that starts at `offset` of `data` (bytes after it may follow).
std::optional<DirectObject> parse_direct(std::span<const std::uint8_t> data, std::size_t offset);

// Of an object `parse_direct` gave, the entries of `keys` it has as the
// COS parse gives them, where it is a dictionary whose values there are
// names, integers, booleans, nulls, references, strings or arrays of those
// (each read back exactly); an empty dictionary for an object of another
// kind; none otherwise.
std::optional<dovel_cos::object::Dict> cos_entries(const carbel::object::Object& object,
                                                   std::span<const std::string_view> keys);

}  // namespace dovel_render::structure
