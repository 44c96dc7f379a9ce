// The standard AF settings of a form field (display format, range check,
// calculation), understood without a script engine. Plain values compared
// member by member; a variant's position is its kind (Format: None 0,
// Number 1, Percent 2, Date 3, Time 4, Special 5, Mask 6).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_forms::af {

struct Format {
    struct None {
        bool operator==(const None&) const = default;
    };
    // AFNumber_Format
    struct Number {
        std::string currency;
        bool prepend = false;  // currency before the number
        std::uint8_t decimals = 0;
        std::uint8_t separator = 0;  // style 0 to 4
        std::uint8_t negative = 0;   // style 0 to 3
        bool operator==(const Number&) const = default;
    };
    // AFPercent_Format
    struct Percent {
        std::uint8_t decimals = 0;
        std::uint8_t separator = 0;
        bool operator==(const Percent&) const = default;
    };
    // AFDate_FormatEx, AFDate_Format
    struct Date {
        std::string pattern;
        bool operator==(const Date&) const = default;
    };
    // AFTime_FormatEx, AFTime_Format
    struct Time {
        std::string pattern;
        bool operator==(const Time&) const = default;
    };
    // AFSpecial_Format: 0 zip, 1 zip+4, 2 phone, 3 social security number
    struct Special {
        std::uint8_t index = 0;
        bool operator==(const Special&) const = default;
    };
    // AFSpecial_KeystrokeEx
    struct Mask {
        std::string mask;
        bool operator==(const Mask&) const = default;
    };

    using Variant = std::variant<None, Number, Percent, Date, Time, Special, Mask>;

    Format() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Format>)
    Format(T&& v) : v(std::forward<T>(v)) {}

    std::size_t index() const { return v.index(); }
    bool is_none() const { return v.index() == 0; }

    Variant v;
    bool operator==(const Format&) const = default;
};

struct Validate {
    struct None {
        bool operator==(const None&) const = default;
    };
    // Lower bound "greater than or equal", upper bound "less than or equal".
    struct Range {
        std::optional<double> lower;
        std::optional<double> upper;
        bool operator==(const Range&) const = default;
    };

    using Variant = std::variant<None, Range>;

    Validate() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Validate>)
    Validate(T&& v) : v(std::forward<T>(v)) {}

    std::size_t index() const { return v.index(); }

    Variant v;
    bool operator==(const Validate&) const = default;
};

enum class CalcOp : std::uint8_t { Sum, Product, Average, Minimum, Maximum };

// "SUM", "PRD", "AVG", "MIN", "MAX": the operation's name in script text.
const char* code(CalcOp op);

struct Calculate {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Simple {
        CalcOp op = CalcOp::Sum;
        std::vector<std::string> names;
        bool operator==(const Simple&) const = default;
    };
    // Simplified field notation.
    struct Notation {
        std::string text;
        bool operator==(const Notation&) const = default;
    };
    // A custom calculate script, written back unchanged.
    struct Script {
        std::string text;
        bool operator==(const Script&) const = default;
    };

    using Variant = std::variant<None, Simple, Notation, Script>;

    Calculate() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Calculate>)
    Calculate(T&& v) : v(std::forward<T>(v)) {}

    std::size_t index() const { return v.index(); }
    bool is_none() const { return v.index() == 0; }

    // The field names the calculation reads, each once, in first-seen order.
    std::vector<std::string> reads() const;

    Variant v;
    bool operator==(const Calculate&) const = default;
};

}  // namespace dovel_forms::af
