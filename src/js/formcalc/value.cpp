/*
 * Turns doubles into text and text into doubles for the FormCalc values. Writing goes through one
 * fixed-point printer, with the number of decimals chosen by the caller's rule. Reading has a
 * lenient form that takes a numeric prefix and a strict one that wants the whole text; both find
 * the extent themselves and leave the arithmetic to one shared conversion. That conversion can
 * return infinity, so each reader tests for it. Nothing here keeps state between calls.
 */
#include "js/formcalc/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "js/xfa/model.h"

namespace dovel_js::formcalc::value {

namespace {

// The largest double has 309 digits before the point, so the buffer leaves room for a sign, the
// point and 88 decimals. snprintf returns the length it wanted, hence the clamp.
std::string printf_fixed(double x, int decimals) {
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

// Standard decimal conversion of a whole number text (sign allowed).
std::optional<double> convert(std::string_view t) {
    std::string_view body = t;
    // from_chars does not accept a leading plus sign.
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    if (body.empty()) return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    // Out of range means too large or too small, and from_chars leaves `v` unset. strtod tells
    // them apart: 1e999 gives infinity, 1e-999 gives 0.
    if (r.ec == std::errc::result_out_of_range) return std::strtod(std::string(body).c_str(), nullptr);
    if (r.ec != std::errc()) return std::nullopt;
    return v;
}

}  // namespace

std::string num_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    if (x == std::trunc(x) && std::fabs(x) < 1e15) {
        const auto i = static_cast<std::int64_t>(x);
        return std::to_string(i);
    }
    const double ip = std::trunc(std::fabs(x));
    // Digits before the point, which the 15 in total are reduced by: 123456.789 has 6, leaving 9
    // decimals, while 1/3 has 1, leaving 14, capped at 12.
    const int n = ip < 1 ? 1 : static_cast<int>(printf_fixed(ip, 0).size());
    const int p = std::min(std::max(15 - n, 0), 12);
    std::string s = printf_fixed(x, p);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -1e-13 prints as all zeros and is stripped down to "-0".
    if (s.empty() || s == "-0") return "0";
    return s;
}

std::string fixed(double x, unsigned digits) {
    const double s = std::pow(10.0, static_cast<double>(std::min(digits, 20u)));
    double r = std::round(x * s) / s;
    // Also true for negative zero, which this replaces with plain zero.
    if (r == 0) r = 0;
    // Scaling a huge number can overflow; it is then printed unrounded.
    if (!std::isfinite(r)) r = x;
    return printf_fixed(r, static_cast<int>(digits));
}

std::optional<double> parse_num(std::string_view s) {
    s = xfa::model::trim_space(s);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') ++i;
    if (i == s.size()) return std::nullopt;
    bool digit = false, dot = false, exp = false;
    // One past the last digit read, so an unfinished exponent is left out: "2e+" converts just
    // "2".
    std::size_t last = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digit = true;
            last = i + 1;
            ++i;
        } else if (c == '.' && !dot && !exp) {
            dot = true;
            ++i;
        } else if ((c == 'e' || c == 'E') && digit && !exp) {
            exp = true;
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        } else {
            break;
        }
    }
    if (!digit) return std::nullopt;
    const auto v = convert(s.substr(0, last));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

bool is_numeric_text(std::string_view s) {
    s = xfa::model::trim_space(s);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t ed = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++ed;
        if (ed == 0) return false;
    }
    if (i != s.size()) return false;
    const auto v = convert(s);
    return v && std::isfinite(*v);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace dovel_js::formcalc::value
