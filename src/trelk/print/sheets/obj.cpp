/*
 * Turns the source text of numbers into C++ values and back, and finds dictionary entries by key.
 * Both readers accept the whole text or nothing, so a caller never gets the value of a prefix.
 * Writing rounds to four decimals, so a value read with real and written with number may lose
 * digits.
 */
#include "trelk/print/sheets/obj.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace trelk_print::sheets {

std::optional<std::int64_t> Obj::int_() const {
    const Number* n = as<Number>();
    if (!n) return std::nullopt;
    std::string_view t = n->text;
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    // Accumulate as a negative value, whose range is the larger one.
    std::int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        // The bound is v * 10 - d >= min solved for v, so nothing overflows before the test.
        // Division truncates toward zero: for d = 9 the limit ends in 579, so a v ending in 580 is
        // refused, while d = 8 allows it.
        if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (negative) return v;
    // Only the negative range holds this magnitude; negating it would overflow.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -v;
}

const Obj* get(const Dict& entries, std::string_view key) {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

std::optional<double> real(const Number& n) {
    std::string_view t = n.text;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    std::size_t digits = 0, points = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.') ++points;
        else if (!(c == '-' && i == 0 && n.text[0] != '+')) return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
    // Out-of-range text, such as 400 nines, fails here although its characters passed the loop.
    if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string number(double x) {
    if (!std::isfinite(x)) return "0";
    std::string s = fmt::format("{:.4f}", x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // -0.00004 is formatted as -0.0000 and has been trimmed to -0 by now.
    if (s == "-0" || s == "-" || s.empty()) return "0";
    return s;
}

Obj rect_obj(const Rect& r) {
    Array a;
    a.reserve(4);
    for (double v : {r.llx, r.lly, r.urx, r.ury}) a.emplace_back(Number{number(v)});
    return Obj{std::move(a)};
}

}  // namespace trelk_print::sheets
