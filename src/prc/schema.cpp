/*
 * Runs small token programs that say which extra fields follow an entity, so that a reader can
 * step over fields it does not know. Schema::read loads one program per entity type, and
 * skip_added_fields runs the one for a type with an Exec on the same bit stream. Exec keeps a
 * cursor into the tokens, variables and a loop index, and recurses through statements and
 * expressions. The flag `live` separates running from walking: a walk moves the token cursor but
 * reads no fields and sets no variables. Steps and depth are capped, so a hostile or looping
 * program ends in an error.
 */
#include "prc/schema.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace dovel_prc {

namespace {

// The token that ends a block, the one that starts an else branch, and the
// version a versioned block needs to run.
constexpr std::uint32_t kEndBlock = 21;
constexpr std::uint32_t kElse = 18;
// The version is an operand of the block: 8137 is walked over, 8138 runs.
constexpr std::uint32_t kVersionedBlockFrom = 8138;

PrcError program_error(std::string_view detail) {
    return PrcError::malformed(fmt::format("schema program: {}", detail));
}

// Truncates toward zero, so 2.9 gives 2. Converting a double outside the integer's range is
// undefined in C++, so such values are clamped first and NaN becomes 0. The upper test is >=
// because 2^63 is a double but not an int64, while −2^63 fits and passes.
std::int64_t double_to_integer(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Expects an operator from 29 to 38, which expr checks before calling, so the default is 38, "not
// equal". Comparisons give 1 or 0.
std::expected<std::int64_t, PrcError> apply(std::uint32_t op, std::int64_t a, std::int64_t b) {
    std::int64_t v = 0;
    switch (op) {
    case 29:
        if (__builtin_mul_overflow(a, b, &v)) return std::unexpected(program_error("a schema expression overflows"));
        return v;
    case 30:
        // The smallest integer divided by −1 has no int64 result and is undefined in C++ just as a
        // zero divisor is, so both are refused.
        if (b == 0 || (a == std::numeric_limits<std::int64_t>::min() && b == -1)) {
            return std::unexpected(program_error("division by zero"));
        }
        return a / b;
    case 31:
        if (__builtin_add_overflow(a, b, &v)) return std::unexpected(program_error("a schema expression overflows"));
        return v;
    case 32:
        if (__builtin_sub_overflow(a, b, &v)) return std::unexpected(program_error("a schema expression overflows"));
        return v;
    case 33: return a < b;
    case 34: return a <= b;
    case 35: return a > b;
    case 36: return a >= b;
    case 37: return a == b;
    default: return a != b;
    }
}

}  // namespace

std::expected<Schema, PrcError> Schema::read(BitReader& r) {
    auto count = r.unsigned_integer();
    if (!count) return std::unexpected(count.error());
    // Each entry has at least a type and a token count, and each of those takes at least one bit.
    // With 100 bits left, a count above 50 cannot be true.
    if (r.bits_left() / 2 < *count) return std::unexpected(PrcError::truncated("the schema"));
    Schema s;
    for (std::uint32_t i = 0; i < *count; ++i) {
        if (auto c = r.charge_elements(1); !c) return std::unexpected(c.error());
        auto type = r.unsigned_integer();
        if (!type) return std::unexpected(type.error());
        auto tokens = r.unsigned_integer();
        if (!tokens) return std::unexpected(tokens.error());
        // This must come before the vector is allocated, or a few bits of input could ask for
        // billions of tokens.
        if (r.bits_left() < *tokens) return std::unexpected(PrcError::truncated("a schema program"));
        if (auto c = r.charge_elements(*tokens); !c) return std::unexpected(c.error());
        std::vector<std::uint32_t> program(*tokens);
        for (auto& t : program) {
            auto v = r.unsigned_integer();
            if (!v) return std::unexpected(v.error());
            t = *v;
        }
        // The emplace does not replace an existing entry, so a repeated type is reported instead
        // of silently dropped.
        if (!s.programs_.emplace(*type, std::move(program)).second) {
            return std::unexpected(PrcError::malformed(fmt::format("schema lists entity type {} twice", *type)));
        }
    }
    return s;
}

std::expected<void, PrcError> Schema::skip_added_fields(std::uint32_t type, BitReader& r) const {
    const auto* p = program(type);
    // A type without a program has no added fields, so the reader stays where it is.
    if (p == nullptr) return {};
    Exec exec(*this, r);
    return exec.run(*p, 0);
}

// Also called from within a running program by parent_program, so the caller's tokens and cursor
// are put back at the end. Variables and the loop index are left alone and so are shared with the
// nested program. After an error nothing is restored, as the error ends the whole run.
std::expected<void, PrcError> Exec::run(std::span<const std::uint32_t> program, unsigned depth) {
    const auto saved_program = program_;
    const auto saved_at = at_;
    program_ = program;
    at_ = 0;
    while (at_ < program_.size()) {
        if (auto s = stmt(depth, true); !s) return s;
    }
    program_ = saved_program;
    at_ = saved_at;
    return {};
}

// Opens each statement and expression, walked ones included. The last check is what lets stmt and
// expr take their first token without a test of their own. A depth equal to kMaxDepth is still
// allowed.
std::expected<void, PrcError> Exec::enter(unsigned depth) {
    if (!r_.take_step()) return std::unexpected(program_error("step ceiling reached"));
    if (depth > Schema::kMaxDepth) return std::unexpected(program_error("nesting ceiling reached"));
    if (at_ >= program_.size()) return std::unexpected(program_error("ends mid-statement"));
    return {};
}

std::expected<std::uint32_t, PrcError> Exec::next() {
    if (at_ >= program_.size()) return std::unexpected(program_error("ends mid-statement"));
    return program_[at_++];
}

// Handles one statement and leaves the cursor just after it. Tokens carry no length, so a branch
// that is not taken can only be passed by parsing it with `live` false; operands must therefore be
// consumed in either mode.
std::expected<void, PrcError> Exec::stmt(unsigned depth, bool live) {
    if (auto e = enter(depth); !e) return e;
    const std::uint32_t t = program_[at_++];
    switch (t) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 11:
        if (live) {
            if (auto v = read(t); !v) return std::unexpected(v.error());
        }
        return {};
    case 6: {
        auto type = next();
        if (!type) return std::unexpected(type.error());
        return parent_program(*type, depth, live);
    }
    // Token 12 has an operand to step over, 13 and 14 have none. They fail only when live, so a
    // program may hold them in a branch that is not taken.
    case 12:
        if (auto operand = next(); !operand) return std::unexpected(operand.error());
        [[fallthrough]];
    case 13:
    case 14:
        if (live) return std::unexpected(PrcError::unsupported("a schema pointer field"));
        return {};
    case 15: {
        auto count = expr(depth + 1, live);
        if (!count) return std::unexpected(count.error());
        return repeat(*count, depth, live);
    }
    case 16: {
        std::int64_t count = 0;
        if (live) {
            auto n = r_.unsigned_integer();
            if (!n) return std::unexpected(n.error());
            // When walking, the count stays 0, since no bits may be read; repeat still passes over
            // the body.
            count = *n;
        }
        return repeat(count, depth, live);
    }
    case 17:
        return conditional(depth, live);
    case 19:
        return block(depth, live);
    case 20: {
        auto version = next();
        if (!version) return std::unexpected(version.error());
        return block(depth, live && *version >= kVersionedBlockFrom);
    }
    case 22: {
        auto variable = next();
        if (!variable) return std::unexpected(variable.error());
        // Reading a variable that was never set is an error in expr, so this statement makes it
        // readable with value 0.
        if (live) variables_[*variable] = 0;
        return {};
    }
    case 23:
    case 24: {
        auto variable = next();
        if (!variable) return std::unexpected(variable.error());
        auto value = expr(depth + 1, live);
        if (!value) return std::unexpected(value.error());
        if (live) variables_[*variable] = *value;
        return {};
    }
    case 39:
    case 40:
        if (auto operand = next(); !operand) return std::unexpected(operand.error());
        return {};
    default:
        return std::unexpected(program_error(fmt::format("token {} where a statement belongs", t)));
    }
}

// Expressions are in prefix order, with the operator before its two operands. The tokens 31, 26,
// 2, 29, 26, 3, 26, 4 mean 2 + 3 × 4 = 14.
std::expected<std::int64_t, PrcError> Exec::expr(unsigned depth, bool live) {
    if (auto e = enter(depth); !e) return std::unexpected(e.error());
    const std::uint32_t t = program_[at_++];
    switch (t) {
    case 0: case 1: case 2: case 3: case 4:
        if (!live) return 0;
        return read(t);
    case 25: {
        auto variable = next();
        if (!variable) return std::unexpected(variable.error());
        if (!live) return 0;
        const auto it = variables_.find(*variable);
        if (it == variables_.end()) {
            return std::unexpected(program_error(fmt::format("variable {} read before it is set", *variable)));
        }
        return it->second;
    }
    case 26: {
        auto constant = next();
        if (!constant) return std::unexpected(constant.error());
        return static_cast<std::int64_t>(*constant);
    }
    case 27:
        return loop_index_;
    case 28:
        if (live) return std::unexpected(PrcError::unsupported("Value_CurveIs3D"));
        return 0;
    default:
        if (t >= 29 && t <= 38) {
            auto a = expr(depth + 1, live);
            if (!a) return a;
            auto b = expr(depth + 1, live);
            if (!b) return b;
            // Both operands have been parsed, so the cursor is right. Applying the operator to
            // placeholder zeros could report a division by zero in code that never runs.
            if (!live) return 0;
            return apply(t, *a, *b);
        }
        return std::unexpected(program_error(fmt::format("token {} where a value belongs", t)));
    }
}

// Consumes one field from the stream. The result matters only for tokens 0 to 4, which expr may
// use as values; the other types return 0.
std::expected<std::int64_t, PrcError> Exec::read(std::uint32_t token) {
    auto doubles = [&](int n) -> std::expected<std::int64_t, PrcError> {
        std::int64_t first = 0;
        // All n doubles are read though at most the first is kept, because the reader must end up
        // after the field.
        for (int i = 0; i < n; ++i) {
            auto d = r_.double_();
            if (!d) return std::unexpected(d.error());
            if (i == 0) first = double_to_integer(*d);
        }
        return n == 1 ? first : 0;
    };
    switch (token) {
    case 0: {
        auto b = r_.bit();
        if (!b) return std::unexpected(b.error());
        return *b ? 1 : 0;
    }
    case 1: return doubles(1);
    case 2: {
        auto b = r_.byte();
        if (!b) return std::unexpected(b.error());
        return *b;
    }
    case 3: {
        auto v = r_.unsigned_integer();
        if (!v) return std::unexpected(v.error());
        return *v;
    }
    case 4: {
        auto v = r_.integer();
        if (!v) return std::unexpected(v.error());
        return *v;
    }
    case 5: {
        auto s = r_.string();
        if (!s) return std::unexpected(s.error());
        return 0;
    }
    case 7: case 9: return doubles(2);
    case 8: return doubles(3);
    case 10: return doubles(4);
    // Only token 11 gets here, given the tokens that stmt and expr pass on.
    default: return doubles(6);
    }
}

std::expected<void, PrcError> Exec::block(unsigned depth, bool live) {
    while (true) {
        if (at_ >= program_.size()) return std::unexpected(program_error("ends mid-statement"));
        // A nested block consumes its own end token, so the one seen here closes this block.
        if (program_[at_] == kEndBlock) {
            ++at_;
            return {};
        }
        if (auto s = stmt(depth + 1, live); !s) return s;
    }
}

std::expected<void, PrcError> Exec::conditional(unsigned depth, bool live) {
    auto c = expr(depth + 1, live);
    if (!c) return std::unexpected(c.error());
    // Both branches are parsed and at most one is live, which leaves the cursor after the whole
    // statement. An else goes to the innermost conditional still open, since that one looks for it
    // first.
    if (auto s = stmt(depth + 1, live && *c != 0); !s) return s;
    if (at_ < program_.size() && program_[at_] == kElse) {
        ++at_;
        return stmt(depth + 1, live && *c == 0);
    }
    return {};
}

std::expected<void, PrcError> Exec::repeat(std::int64_t count, unsigned depth, bool live) {
    const std::size_t body = at_;
    // One walk over the body finds where it ends, even when the count is zero or negative and
    // nothing is run.
    if (auto s = stmt(depth + 1, false); !s) return s;
    const std::size_t after = at_;
    if (live && count > 0) {
        const std::int64_t saved = loop_index_;
        for (std::int64_t i = 0; i < count; ++i) {
            // Charged for each pass on top of the body's own steps, so a huge count runs into the
            // ceiling.
            if (!r_.take_step()) return std::unexpected(program_error("step ceiling reached"));
            loop_index_ = i;
            at_ = body;
            if (auto s = stmt(depth + 1, true); !s) return s;
        }
        // Gives an enclosing loop its index back for the rest of its body.
        loop_index_ = saved;
        at_ = after;
    }
    return {};
}

std::expected<void, PrcError> Exec::parent_program(std::uint32_t type, unsigned depth, bool live) {
    if (!live) return {};
    const auto* program = schema_.program(type);
    if (program == nullptr) return {};
    if (!r_.take_step()) return std::unexpected(program_error("step ceiling reached"));
    // A program can name its own type as parent, directly or through others. The depth grows with
    // each call, so such a cycle stops here.
    if (depth + 1 > Schema::kMaxDepth) return std::unexpected(program_error("nesting ceiling reached"));
    return run(*program, depth + 1);
}

}  // namespace dovel_prc
