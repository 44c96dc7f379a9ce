// WinAnsi text helpers and the encoding forms of the predefined Unicode
// CMaps: what every writer of appearances and page text in a standard font
// uses to turn text into shown bytes and to measure it. All pure.
//
// Texts are UTF-8; a "character" is a Unicode scalar value (char32_t).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dovel_fonts {

using Bytes = std::vector<std::uint8_t>;

// The WinAnsiEncoding byte of one character (Windows-1252 restricted to its
// printable characters), or none. Tab has none here.
std::optional<std::uint8_t> win_ansi_byte(char32_t c);
// 0x20 for tab, else as win_ansi_byte.
std::optional<std::uint8_t> win_ansi_char(char32_t c);
// True for tab or a character with a WinAnsi byte.
bool win_ansi_encodable(char32_t c);
// True when every character of the text is tab or WinAnsi-encodable.
bool fits_win_ansi(std::string_view text);
// The first character that is neither tab nor WinAnsi-encodable.
std::optional<char32_t> first_non_win_ansi(std::string_view text);
// One byte per character: tab as a space, anything unencodable as "?".
Bytes win_ansi(std::string_view text);
// A complete PDF literal string, parentheses included; LF and CR as \n and
// \r, parentheses and backslash escaped, every other byte as it is.
Bytes literal(std::span<const std::uint8_t> bytes);
// Width of the text in Helvetica at `size` (WinAnsi-encoded first).
double helvetica_width(std::string_view text, double size);
// Width of the text in a CJK font: wide characters an em, half-width forms
// half an em, anything else its Helvetica width.
double cjk_width(std::string_view text, double size);

// The encoding form of a predefined Unicode CMap (UniGB-UCS2-H and the like).
class UnicodeCMap {
  public:
    enum Form : std::uint8_t { Ucs2 = 0, Utf16 = 1, Utf8 = 2, Utf32 = 3 };

    constexpr UnicodeCMap(Form form) : form_(form) {}
    constexpr Form form() const { return form_; }
    friend constexpr bool operator==(UnicodeCMap, UnicodeCMap) = default;

    // The form of a horizontal Uni…-H CMap name (without its slash), or none.
    static std::optional<UnicodeCMap> from_name(std::span<const std::uint8_t> name);
    static std::optional<UnicodeCMap> from_name(std::string_view name);
    // The codes of the text for a Type 0 font with this CMap (tab as space).
    Bytes encode(std::string_view text) const;
    // The first character this form can't carry (only UCS-2 has some).
    std::optional<char32_t> first_unencodable(std::string_view text) const;

  private:
    Form form_;
};

namespace detail {
// Calls f(char32_t) for each character of UTF-8 text (ill-formed parts as U+FFFD).
template <class F>
void for_each_char(std::string_view text, F&& f);
}  // namespace detail

}  // namespace dovel_fonts

#include "cos/utf8.h"

template <class F>
void dovel_fonts::detail::for_each_char(std::string_view text, F&& f) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        auto s = dovel_cos::utf8::step(in);
        f(s.c);
        in = in.subspan(s.used);
    }
}
