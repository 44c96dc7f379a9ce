// ASCII character classes and small text helpers shared by the link checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dovel_engine::links::chars {

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Letters, digits, "+", "-", ".".
inline bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

inline int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// "%" and two hexadecimal digits at `i`.
inline bool escape_at(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && s[i] == '%' && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0;
}
// Every "%XX" turned into its byte; everything else kept.
inline std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (escape_at(s, i)) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

inline std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}
inline bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The scheme before the first ":", when it starts with a letter, holds only
// scheme characters and is at least `shortest` characters long; else empty.
inline std::string_view scheme_of(std::string_view text, std::size_t shortest) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon < shortest || colon == 0 || !is_alpha(text[0])) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(text[i])) return {};
    }
    return text.substr(0, colon);
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace dovel_engine::links::chars
