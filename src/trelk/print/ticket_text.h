// Unicode white space in ticket texts: trimming values and skipping the
// white space before a qualified name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cos/utf8.h"

namespace trelk_print::ticket::text {

// Media sizes this close (in microns, a quarter of a millimetre) are the same.
inline constexpr std::uint32_t kTolerance = 250;

inline std::uint32_t apart(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// The characters with the Unicode White_Space property.
inline bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte length of the white space at the front of `s`.
inline std::size_t leading_space(std::string_view s) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto step = dovel_cos::utf8::step(std::span<const std::uint8_t>(data + i, s.size() - i));
        if (!step.ok || !is_space(step.c)) break;
        i += step.used;
    }
    return i;
}

// `s` without white space at either end.
inline std::string_view trim(std::string_view s) {
    s.remove_prefix(leading_space(s));
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    std::size_t end = 0;  // end of the last character that is not white space
    std::size_t i = 0;
    while (i < s.size()) {
        const auto step = dovel_cos::utf8::step(std::span<const std::uint8_t>(data + i, s.size() - i));
        i += step.used;
        if (!step.ok || !is_space(step.c)) end = i;
    }
    return s.substr(0, end);
}

}  // namespace trelk_print::ticket::text
