// Small text helpers of the form-model readers: Unicode white space (the
// White_Space property) for trimming and splitting UTF-8 text; and the run
// of text the layout places on a line (`Span`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xfa/model.h"

namespace dovel_xfa::text {

// The standard font families text is drawn in.
enum class Family : std::uint8_t { Helvetica, Courier, Times };

// One run of text on one line: `x` is its left end, `y` its baseline.
struct Span {
    std::string text;
    double size = 10;
    model::Color color;
    double scale = 1.0;
    Family family = Family::Courier;
    bool bold = false, italic = false, underline = false;
    double x = 0, y = 0;
    std::shared_ptr<const std::string> link;

    // The advance of the text in its standard face: the widths of its
    // WinAnsi bytes times size / 1000, times the horizontal scale.
    double width() const;
};

// The length of the white-space character at the front of `s`, or 0.
inline std::size_t space_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && s.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
    }
    if (s.size() < 3) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    return 0;
}

// The length of the white-space character that ends `s`, or 0.
inline std::size_t space_before_end(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
        if (space_at(s.substr(s.size() - len)) == len) return len;
    return 0;
}

inline std::string_view trim(std::string_view s) {
    while (std::size_t n = space_at(s)) s.remove_prefix(n);
    while (std::size_t n = space_before_end(s)) s.remove_suffix(n);
    return s;
}

inline bool blank(std::string_view s) { return trim(s).empty(); }

// The pieces between runs of white space.
inline std::vector<std::string_view> split_spaces(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_piece = false;
    while (i < s.size()) {
        const std::size_t n = space_at(s.substr(i));
        if (n) {
            if (in_piece) out.push_back(s.substr(start, i - start));
            in_piece = false;
            i += n;
        } else {
            if (!in_piece) start = i;
            in_piece = true;
            ++i;
        }
    }
    if (in_piece) out.push_back(s.substr(start));
    return out;
}

}  // namespace dovel_xfa::text
