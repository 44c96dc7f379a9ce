// The short form of the number text that content writers share: a finite
// value below 10^12 in magnitude written with three decimals at most (the
// decimal nearest to its exact value, an exact tie going to the even digit),
// trailing zeros and point removed, magnitudes below 0.0005 written as 0;
// written by hand into a small buffer, without a formatting pass.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dovel_fonts::number_text {

// Values below this magnitude have thousandths that fit a double's
// integers exactly.
inline constexpr double kShortLimit = 1e12;
// The longest short text: a sign, 12 digits, the point and three decimals.
inline constexpr std::size_t kShortChars = 17;

namespace detail {

// Adding and taking away 1.5 · 2^52 rounds a double below 2^51 in magnitude
// to the nearest integer, ties to even.
inline constexpr double kRoundingShift = 6755399441055744.0;

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of thousandths nearest to the exact value of v * 1000 (ties to
// even): only when the rounded product lies halfway between two integers
// does its rounding error decide, and that comes back exactly from fma.
inline std::int64_t thousandths(double v) {
    const double p = v * 1000.0;
    double q = (p + kRoundingShift) - kRoundingShift;
    const double d = p - q;
    if (d == 0.5 || d == -0.5) {
        const double e = std::fma(v, 1000.0, -p);
        if (d == 0.5 && e > 0) q += 1;
        if (d == -0.5 && e < 0) q -= 1;
    }
    return static_cast<std::int64_t>(q);
}

}  // namespace detail

// Whether `value` has a short text (NaN and infinities have none).
inline bool is_short(double value) { return std::fabs(value) < kShortLimit; }

// Writes the text of a value with a short text at `out` (room for
// kShortChars); the end of what was written.
inline char* write_short(char* out, double value) {
    if (std::fabs(value) < 0.0005) {
        *out = '0';
        return out + 1;
    }
    const std::int64_t t = detail::thousandths(value);
    if (t == 0) {
        *out = '0';
        return out + 1;
    }
    if (t < 0) *out++ = '-';
    const std::uint64_t m = t < 0 ? static_cast<std::uint64_t>(-t) : static_cast<std::uint64_t>(t);
    std::uint64_t whole = m / 1000;
    const auto frac = static_cast<unsigned>(m % 1000);
    // The whole part, written from its last digit back.
    std::size_t len = 1;
    for (std::uint64_t rest = whole; rest >= 10; rest /= 10) ++len;
    char* const end = out + len;
    char* p = end;
    while (whole >= 100) {
        const auto two = static_cast<unsigned>(whole % 100);
        whole /= 100;
        p -= 2;
        std::memcpy(p, detail::kDigitPairs + 2 * two, 2);
    }
    if (whole >= 10) {
        p -= 2;
        std::memcpy(p, detail::kDigitPairs + 2 * whole, 2);
    } else {
        *--p = static_cast<char>('0' + whole);
    }
    out = end;
    if (frac != 0) {
        *out++ = '.';
        out[0] = static_cast<char>('0' + frac / 100);
        out[1] = static_cast<char>('0' + frac / 10 % 10);
        out[2] = static_cast<char>('0' + frac % 10);
        out += frac % 100 == 0 ? 1 : frac % 10 == 0 ? 2 : 3;
    }
    return out;
}

}  // namespace dovel_fonts::number_text
