// Base encodings of simple fonts and their lookup; the constant tables are
// the shared ones of dovel_font_tables (module `generated` gives them the
// interpreter's names).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "fonts/tables/tables.h"

namespace lurra_interpret::font {

// One byte: 0 Standard, 1 MacRoman, 2 WinAnsi, 3 MacExpert, 4 BuiltIn.
// BuiltIn: no standard table applies (the program's own encoding, or the
// consumer's fallback).
class Encoding {
public:
    enum Value : std::uint8_t { Standard = 0, MacRoman = 1, WinAnsi = 2, MacExpert = 3, BuiltIn = 4 };
    constexpr Encoding(Value v = BuiltIn) : value_(v) {}
    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(Encoding a, Encoding b) { return a.value_ == b.value_; }

    // The glyph name of a code: ".notdef" for code 0 whatever the encoding;
    // MacRoman falls back to the 16 further Mac OS Roman codes, WinAnsi to
    // "bullet" for codes above 40; MacExpert names its 165 codes, BuiltIn
    // names nothing.
    std::optional<std::string_view> map_code(std::uint8_t code) const;

private:
    Value value_;
};

namespace generated {
namespace standard {
std::optional<std::string_view> STANDARD(std::uint8_t code);
}
namespace win_ansi {
std::optional<std::string_view> WIN_ANSI(std::uint8_t code);
}
namespace mac_roman {
std::optional<std::string_view> MAC_ROMAN(std::uint8_t code);
std::optional<std::uint8_t> MAC_ROMAN_INVERSE(std::string_view name);
}  // namespace mac_roman
namespace mac_os_roman {
std::optional<std::string_view> MAC_OS_ROMAN(std::uint8_t code);
std::optional<std::uint8_t> MAC_OS_ROMAN_INVERSE(std::string_view name);
}  // namespace mac_os_roman
namespace mac_expert {
std::optional<std::string_view> MAC_EXPERT(std::uint8_t code);
}
namespace symbol {
std::optional<std::string_view> SYMBOL(std::uint8_t code);
}
namespace zapf_dings {
std::optional<std::string_view> ZAPF_DING_BATS(std::uint8_t code);
}
}  // namespace generated

}  // namespace lurra_interpret::font
