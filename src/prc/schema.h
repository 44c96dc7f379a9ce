// Schema programs: for entity types that gained fields in later versions of
// the format, a program of tokens that says how to step over those fields.
// `Schema::skip_added_fields` runs the program of a type after each entity of
// that type, so that the reader's position after the entity is right. The
// interpreter is bounded by the reader's step budget and a nesting ceiling.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <unordered_map>
#include <vector>

#include "prc/bits.h"
#include "prc/error.h"

namespace dovel_prc {

class Schema {
public:
    static constexpr unsigned kMaxDepth = 64;

    // A count, then per entry an entity type, a token count and the tokens.
    static std::expected<Schema, PrcError> read(BitReader& r);
    // Consumes the added fields of one entity of `type` (nothing when the
    // schema has no program for it).
    std::expected<void, PrcError> skip_added_fields(std::uint32_t type, BitReader& r) const;

    const std::vector<std::uint32_t>* program(std::uint32_t type) const {
        const auto it = programs_.find(type);
        return it == programs_.end() ? nullptr : &it->second;
    }
    std::size_t size() const { return programs_.size(); }

private:
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> programs_;
};

// One run of a program: its statements and expressions, live (reading data,
// setting variables, iterating) or dry (only finding where a construct ends).
class Exec {
public:
    Exec(const Schema& schema, BitReader& r) : schema_(schema), r_(r) {}
    // Runs the program's statements live from its first token to its end.
    std::expected<void, PrcError> run(std::span<const std::uint32_t> program, unsigned depth);

    std::expected<void, PrcError> stmt(unsigned depth, bool live);
    std::expected<std::int64_t, PrcError> expr(unsigned depth, bool live);
    std::expected<std::int64_t, PrcError> read(std::uint32_t token);
    std::expected<void, PrcError> block(unsigned depth, bool live);
    std::expected<void, PrcError> conditional(unsigned depth, bool live);
    std::expected<void, PrcError> repeat(std::int64_t count, unsigned depth, bool live);
    std::expected<void, PrcError> parent_program(std::uint32_t type, unsigned depth, bool live);
    std::expected<std::uint32_t, PrcError> next();

private:
    std::expected<void, PrcError> enter(unsigned depth);

    const Schema& schema_;
    BitReader& r_;
    std::span<const std::uint32_t> program_;
    std::size_t at_ = 0;
    std::unordered_map<std::uint32_t, std::int64_t> variables_;
    std::int64_t loop_index_ = 0;
};

}  // namespace dovel_prc
