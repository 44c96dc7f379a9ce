// UTF-8 and UTF-16 helpers of the metadata readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dovel_redact::metadata::utf {

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The code point at `pos` of well-formed UTF-8, `pos` moved past it; an
// ill-formed sequence reads as U+FFFD and its first byte is skipped.
// Returns U+FFFD with `pos` moved to the end when `pos` is at the end.
inline char32_t next_char(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) {
        pos = s.size();
        return 0xFFFD;
    }
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return c;
}

// Well-formed UTF-8 as a string; none for anything ill-formed.
inline std::optional<std::string> from_utf8(std::span<const std::uint8_t> b) {
    const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
    for (std::size_t p = 0; p < s.size();) {
        const std::size_t start = p;
        const char32_t c = next_char(s, p);
        if (c == 0xFFFD && !(p - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return std::nullopt;
    }
    return std::string(s);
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
