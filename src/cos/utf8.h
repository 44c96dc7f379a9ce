// UTF-8 helpers shared by string decoding and the lexer's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dovel_cos::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One character decoded from the front of `in` (which must not be empty).
// Ill-formed input yields U+FFFD for each maximal subpart, as the Unicode
// Standard recommends; `used` is at least 1 and `ok` false for a substitution.
struct Step {
    char32_t c;
    std::size_t used;
    bool ok;
};

inline Step step(std::span<const std::uint8_t> in) {
    std::uint8_t b0 = in[0];
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= in.size()) return {kReplacement, i, false};
        std::uint8_t b = in[i];
        if (b < lo || b > hi) return {kReplacement, i, false};
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    return {c, i, true};
}

inline bool valid(std::span<const std::uint8_t> in) {
    while (!in.empty()) {
        Step s = step(in);
        if (!s.ok) return false;
        in = in.subspan(s.used);
    }
    return true;
}

inline void append(char32_t c, std::string& out) {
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

// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
inline std::string lossy(std::string_view s) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    std::string out;
    out.reserve(s.size());
    while (!in.empty()) {
        Step st = step(in);
        append(st.c, out);
        in = in.subspan(st.used);
    }
    return out;
}

}  // namespace dovel_cos::utf8
