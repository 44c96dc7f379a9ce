// Text helpers shared by the organize modules: one white-space list for
// every trim (the Unicode White_Space characters), UTF-8 stepping and
// lossy decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cos/utf8.h"

namespace dovel_organize::text {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
inline bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85:
        case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The character starting at byte `i` (which must be inside the text).
inline dovel_cos::utf8::Step char_at(std::string_view s, std::size_t i) {
    return dovel_cos::utf8::step(bytes_of(s.substr(i)));
}

// Byte length of the white-space character starting at `i`, 0 when the
// character there is not white space (or `i` is at the end).
inline std::size_t space_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_white_space(b) ? 1 : 0;
    auto st = char_at(s, i);
    return st.ok && is_white_space(st.c) ? st.used : 0;
}

// Byte length of the white-space character ending just before `i`, 0 when
// that character is not white space (or `i` is 0).
inline std::size_t space_before(std::string_view s, std::size_t i) {
    if (i == 0) return 0;
    auto last = static_cast<unsigned char>(s[i - 1]);
    if (last < 0x80) return is_white_space(last) ? 1 : 0;
    std::size_t start = i - 1;
    while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    auto st = char_at(s, start);
    return st.ok && start + st.used == i && is_white_space(st.c) ? st.used : 0;
}

inline std::size_t skip_space(std::string_view s, std::size_t i) {
    while (std::size_t n = space_at(s, i)) i += n;
    return i;
}

// The text without white space at either end.
inline std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (std::size_t n = space_at(s, b)) b += n;
    while (e > b) {
        std::size_t n = space_before(s, e);
        if (!n) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

// NUL characters trimmed from both ends, then white space.
inline std::string_view trim_nul_then_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == '\0') ++b;
    while (e > b && s[e - 1] == '\0') --e;
    return trim(s.substr(b, e - b));
}

// NUL and white space, in any mix, trimmed from both ends.
inline std::string_view trim_nul_and_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    for (;;) {
        if (b < e && s[b] == '\0') {
            ++b;
        } else if (std::size_t n = space_at(s.substr(0, e), b)) {
            b += n;
        } else {
            break;
        }
    }
    for (;;) {
        if (e > b && s[e - 1] == '\0') {
            --e;
        } else if (std::size_t n = e > b ? space_before(s.substr(b, e - b), e - b) : 0) {
            e -= n;
        } else {
            break;
        }
    }
    return s.substr(b, e - b);
}

inline void append_utf8(std::string& out, char32_t c) { dovel_cos::utf8::append(c, out); }

// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
inline std::string lossy(std::string_view s) {
    if (dovel_cos::utf8::valid(bytes_of(s))) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto st = char_at(s, i);
        append_utf8(out, st.c);
        i += st.used;
    }
    return out;
}

inline bool valid_utf8(std::string_view s) { return dovel_cos::utf8::valid(bytes_of(s)); }

}  // namespace dovel_organize::text
