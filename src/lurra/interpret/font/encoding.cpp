/*
 * Gives glyph names for one-byte character codes by looking them up in shared constant tables.
 * Encoding::map_code picks a table by its encoding value and adds fallbacks for codes the first
 * lookup leaves unnamed. The functions in generated are thin forwards that hold no state; the two
 * inverse ones go from a name back to a code. Symbol and ZapfDingbats have no Encoding value, so
 * map_code never consults them.
 */
#include "lurra/interpret/font/encoding.h"

namespace lurra_interpret::font {

namespace tables = dovel_fonts::tables;

namespace generated {
namespace standard {
std::optional<std::string_view> STANDARD(std::uint8_t c) { return tables::encoding_name(tables::Table::Standard, c); }
}  // namespace standard
namespace win_ansi {
std::optional<std::string_view> WIN_ANSI(std::uint8_t c) { return tables::encoding_name(tables::Table::WinAnsi, c); }
}  // namespace win_ansi
namespace mac_roman {
std::optional<std::string_view> MAC_ROMAN(std::uint8_t c) { return tables::encoding_name(tables::Table::MacRoman, c); }
std::optional<std::uint8_t> MAC_ROMAN_INVERSE(std::string_view n) {
    return tables::encoding_code(tables::Table::MacRoman, n);
}
}  // namespace mac_roman
namespace mac_os_roman {
std::optional<std::string_view> MAC_OS_ROMAN(std::uint8_t c) {
    return tables::encoding_name(tables::Table::MacOsRoman, c);
}
std::optional<std::uint8_t> MAC_OS_ROMAN_INVERSE(std::string_view n) {
    return tables::encoding_code(tables::Table::MacOsRoman, n);
}
}  // namespace mac_os_roman
namespace mac_expert {
std::optional<std::string_view> MAC_EXPERT(std::uint8_t c) { return tables::encoding_name(tables::Table::MacExpert, c); }
}  // namespace mac_expert
namespace symbol {
std::optional<std::string_view> SYMBOL(std::uint8_t c) { return tables::encoding_name(tables::Table::Symbol, c); }
}  // namespace symbol
namespace zapf_dings {
std::optional<std::string_view> ZAPF_DING_BATS(std::uint8_t c) {
    return tables::encoding_name(tables::Table::ZapfDingbats, c);
}
}  // namespace zapf_dings
}  // namespace generated

std::optional<std::string_view> Encoding::map_code(std::uint8_t code) const {
    // Answered before the encoding is looked at, so even BuiltIn gives a name for code 0.
    if (code == 0) return ".notdef";
    switch (value_) {
        case Standard: return generated::standard::STANDARD(code);
        case MacRoman:
            // The second table only fills gaps: a name found here is final.
            if (auto n = generated::mac_roman::MAC_ROMAN(code)) return n;
            return generated::mac_os_roman::MAC_OS_ROMAN(code);
        case WinAnsi:
            if (auto n = generated::win_ansi::WIN_ANSI(code)) return n;
            // Reached only for codes the table leaves unnamed: 41 would become a bullet, 40 would
            // stay without a name.
            if (code > 40) return "bullet";
            return std::nullopt;
        case MacExpert: return generated::mac_expert::MAC_EXPERT(code);
        case BuiltIn: return std::nullopt;
    }
    // The enum has a fixed underlying type, so a cast could yield a value such as 5; it gets no
    // name.
    return std::nullopt;
}

}  // namespace lurra_interpret::font
