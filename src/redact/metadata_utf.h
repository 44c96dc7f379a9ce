// UTF-8 and UTF-16 helpers of the metadata readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cos/utf8.h"
#include "redact/text.h"

namespace dovel_redact::metadata::utf {

inline void append_utf8(std::string& out, char32_t c) { dovel_cos::utf8::append(c, out); }

// The code point at `pos` of UTF-8 text, `pos` moved past it; an ill-formed
// sequence reads as U+FFFD. At the end: U+FFFD, `pos` at the end.
inline char32_t next_char(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) {
        pos = s.size();
        return dovel_cos::utf8::kReplacement;
    }
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    const auto step = dovel_cos::utf8::step(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()) + pos, s.size() - pos));
    pos += step.used;
    return step.c;
}

// Whether the text holds only White_Space characters (or nothing).
inline bool blank(std::string_view s) {
    for (std::size_t p = 0; p < s.size();)
        if (!is_white_space(next_char(s, p))) return false;
    return true;
}

// Well-formed UTF-8 as a string; none for anything ill-formed.
inline std::optional<std::string> from_utf8(std::span<const std::uint8_t> b) {
    if (!dovel_cos::utf8::valid(b)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// UTF-16 in the given byte order as UTF-8. Strict: an odd length or an
// unpaired surrogate gives none; otherwise an unpaired surrogate becomes
// U+FFFD and an odd last byte is ignored.
inline std::optional<std::string> from_utf16(std::span<const std::uint8_t> b, bool big_endian, bool strict) {
    if (strict && b.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(b.size());
    const std::size_t units = b.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        return big_endian ? (char32_t{b[2 * i]} << 8) | b[2 * i + 1] : (char32_t{b[2 * i + 1]} << 8) | b[2 * i];
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (strict) return std::nullopt;
            append_utf8(out, 0xFFFD);
            continue;
        }
        append_utf8(out, u);
    }
    return out;
}

}  // namespace dovel_redact::metadata::utf
