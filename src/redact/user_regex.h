// A caller's own regular expression for finding text to redact, optionally
// keeping only matches whose check digits hold. The expression is compiled
// under fixed limits and refused when it would mark nothing useful; a page
// with too many matches is refused rather than marked in part.
//
// The engine is RE2 (linear time, leftmost-first, no look-around or
// back-references, UTF-8, inline flags such as (?i)). Its one memory option,
// max_mem, is split by RE2 between the forward program with its lazy DFA
// caches (two thirds) and the reverse program with its caches (one third),
// and a program may take at most a quarter of its share, the caches the rest.
// We pass 6 MiB: the forward program may reach 1 MiB of instructions (a
// larger one fails to compile and is refused as invalid), its DFA caches
// keep what the program leaves of 4 MiB, and the reverse program and its
// caches share 2 MiB. RE2 has no nesting limit: groups and repetitions are
// counted before compiling (escapes and character classes skipped) and a
// nesting past 32 is refused as invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "redact/patterns.h"

namespace re2 {
class RE2;
}

namespace dovel_redact::user_regex {

inline constexpr std::size_t kMaxPatternBytes = 1024;
inline constexpr std::int64_t kMaxProgramBytes = 1 << 20;
inline constexpr std::int64_t kEngineMemory = 6 << 20;
static_assert(kEngineMemory * 2 / 3 / 4 == kMaxProgramBytes);
inline constexpr std::size_t kMaxNesting = 32;
inline constexpr std::size_t kMaxMatchesPerPage = 10000;

struct Validator {
    enum Value : std::uint8_t { Luhn, Mod97, Iban };
    Value value = Luhn;

    constexpr Validator() = default;
    constexpr Validator(Value v) : value(v) {}
    // "luhn", "mod97", "iban", compared exactly.
    static std::optional<Validator> from_id(std::string_view id);
    std::string_view id() const;
    // Whether a matched text passes (spaces and hyphens ignored).
    bool check(std::string_view text) const;
    friend bool operator==(const Validator&, const Validator&) = default;
};

class RegexError {
public:
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    struct TooLong {
        std::size_t length = 0;  // bytes
        friend bool operator==(const TooLong&, const TooLong&) = default;
    };
    struct Invalid {
        std::string engine;  // the engine's explanation, or ours for nesting
        friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    struct MatchesEmpty {
        friend bool operator==(const MatchesEmpty&, const MatchesEmpty&) = default;
    };
    struct TooManyMatches {
        friend bool operator==(const TooManyMatches&, const TooManyMatches&) = default;
    };
    using Value = std::variant<Empty, TooLong, Invalid, MatchesEmpty, TooManyMatches>;

    RegexError(Value v) : value_(std::move(v)) {}
    const Value& value() const { return value_; }
    std::string message() const;
    friend bool operator==(const RegexError&, const RegexError&) = default;

private:
    Value value_;
};

class UserRegex {
public:
    // Compiles a pattern: refused when empty, longer than 1,024 bytes, not
    // compilable within the limits, or matching an empty text in one of the
    // probe texts. (`new` elsewhere; a keyword here.)
    static std::expected<UserRegex, RegexError> compile(std::string_view pattern,
                                                        std::optional<Validator> validator = std::nullopt);

    // The character ranges of every non-empty match the validator accepts,
    // in text order; more than 10,000 refuses the page.
    std::expected<std::vector<patterns::Range>, RegexError> find(patterns::Text text) const;

    const std::optional<Validator>& validator() const { return validator_; }

private:
    UserRegex(std::shared_ptr<const re2::RE2> re, std::optional<Validator> validator)
        : re_(std::move(re)), validator_(validator) {}

    std::shared_ptr<const re2::RE2> re_;
    std::optional<Validator> validator_;
};

// The deepest nesting of groups and repetitions in a pattern (counting stops
// once a group opens past the limit).
std::size_t nesting(std::string_view pattern);

}  // namespace dovel_redact::user_regex

template <>
struct fmt::formatter<dovel_redact::user_regex::RegexError> : fmt::formatter<std::string> {
    template <class Ctx>
    auto format(const dovel_redact::user_regex::RegexError& e, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(e.message(), ctx);
    }
};
