// The object syntax parser of the inspection reader: tokens tried in a fixed
// order, a nesting allowance and a value budget per parse, literal strings
// that keep their line ends, indirect objects whose stream data is deferred
// when the Length does not resolve or recovered from an unambiguous object
// boundary when it is wrong, and the entry lines of classic cross-reference
// tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carbel/object.h"
#include "carbel/xref.h"

namespace carbel::reader {
struct Reader;
}

namespace carbel::parser {

using object::Dictionary;
using object::Object;
using object::Result;
using Span = std::span<const std::uint8_t>;
using Error = carbel::error::Error;

// Nesting allowance of one parse, and its budget of member values.
inline constexpr std::uint32_t kNestingAllowance = 100;
inline constexpr std::uint64_t kValueBudget = 4'194'303;
// Nesting allowance of parentheses inside a literal string.
inline constexpr std::uint32_t kStringNesting = 100;

// The lookup chain: identifiers resolved along one chain of nested fetches.
using Seen = std::vector<ObjectId>;

enum class Status : std::uint8_t { Ok, Mismatch, Abort };

bool is_white(std::uint8_t c);
bool is_delimiter(std::uint8_t c);

// A parser over one byte slice; every method leaves `pos` unchanged on a
// mismatch.
class Parser {
public:
    explicit Parser(Span input, std::size_t pos = 0) : in(input), pos(pos) {}

    Span in;
    std::size_t pos;

    bool at_end() const { return pos >= in.size(); }
    bool starts_with(std::string_view s) const;
    bool tag(std::string_view s);  // consumes s when it is there
    bool eol();
    bool comment();
    void separator();

    // One value (`_direct_objects`).
    Status direct_objects(std::uint32_t allowance, std::uint64_t& budget, Object& out);
    // The member rule (`_direct_object`).
    Status direct_object(std::uint32_t allowance, std::uint64_t& budget, Object& out);
    Status dictionary(std::uint32_t allowance, std::uint64_t& budget, Dictionary& out);
    Status array(std::uint32_t allowance, std::uint64_t& budget, object::Array& out);

    bool integer(std::int64_t& out);
    bool real(float& out);
    bool name(std::string& out);
    bool literal_string(std::vector<std::uint8_t>& out);
    bool hexadecimal_string(std::vector<std::uint8_t>& out);
    bool object_id(ObjectId& out);
    bool unsigned_int(std::uint64_t& out, std::uint64_t max);

private:
    bool inner_literal_string(std::uint32_t allowance, std::vector<std::uint8_t>& out);
    bool escape_sequence(std::vector<std::uint8_t>& out);
};

struct Parsed {
    ObjectId id;
    Object object;
    std::size_t rest = 0;  // position after the object in the input
};

// Parses the indirect object whose header starts at `offset` of the whole
// file; `end_offset` bounds the Length recovery. A deferred stream's
// content_offset comes back absolute.
Result<std::pair<ObjectId, Object>> indirect_object(Span buffer, std::size_t offset, std::optional<ObjectId> expected,
                                                    const reader::Reader* reader, Seen& seen, std::size_t end_offset);

// `input` starts at or before the header; `offset` only names the object in
// errors; `end_distance` is the count of bytes at the input's end that
// cannot belong to the object.
Result<Parsed> _indirect_object(Span input, std::size_t offset, std::optional<ObjectId> expected,
                                const reader::Reader* reader, Seen& seen, bool recovery,
                                std::optional<std::size_t> end_distance);

// One entry line of a classic cross-reference table.
struct XrefLine {
    std::uint32_t offset;
    std::uint32_t generation;
    bool in_use;
};

struct XrefSubsection {
    std::uint64_t first;
    std::vector<XrefLine> lines;
};

// "xref" and its subsections; returns the subsections and the position after
// the last one, or nothing when the bytes are not a table.
std::optional<std::pair<std::vector<XrefSubsection>, std::size_t>> xref(Span input, bool strict);

}  // namespace carbel::parser
