// Scanning the small texts comments carry (DA, DS, rich text): white space,
// tokens, trimming, decimal numbers and UTF-8 read with replacement. Internal
// to the comment layer.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cos/utf8.h"

namespace dovel_annot::text_scan {

// Unicode White_Space.
constexpr bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Calls f(character, its bytes) for each character of UTF-8 text; an
// ill-formed part is U+FFFD with the bytes it covers.
template <class F>
void each_char(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto s = dovel_cos::utf8::step(bytes_of(text.substr(i)));
        f(s.c, text.substr(i, s.used));
        i += s.used;
    }
}

// Calls f(token) for each run of characters between white space.
template <class F>
void each_token(std::string_view text, F&& f) {
    std::size_t start = std::string_view::npos, i = 0;
    while (i < text.size()) {
        auto s = dovel_cos::utf8::step(bytes_of(text.substr(i)));
        if (is_white(s.c)) {
            if (start != std::string_view::npos) f(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += s.used;
    }
    if (start != std::string_view::npos) f(text.substr(start));
}

// The text without white space at either end.
inline std::string_view trim(std::string_view text) {
    std::size_t begin = 0, end = 0, i = 0;
    bool seen = false;
    while (i < text.size()) {
        auto s = dovel_cos::utf8::step(bytes_of(text.substr(i)));
        if (!is_white(s.c)) {
            if (!seen) begin = i;
            seen = true;
            end = i + s.used;
        }
        i += s.used;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

// A whole decimal number (an optional sign, digits with an optional point,
// an optional exponent), or none.
inline std::optional<double> number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

inline std::optional<double> finite_number(std::string_view text) {
    auto v = number(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The bytes read as UTF-8, each ill-formed part replaced by U+FFFD.
inline std::string lossy_utf8(std::string_view bytes) {
    if (dovel_cos::utf8::valid(bytes_of(bytes))) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    each_char(bytes, [&](char32_t c, std::string_view raw) {
        if (c == dovel_cos::utf8::kReplacement && raw != "\xEF\xBF\xBD")
            dovel_cos::utf8::append(c, out);
        else
            out += raw;
    });
    return out;
}

}  // namespace dovel_annot::text_scan
