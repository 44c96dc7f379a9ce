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

namespace detail {

// Writes a whole part below 10,000 (the usual coordinates) without a loop.
inline char* write_small_whole(char* out, std::uint32_t whole) {
    if (whole < 10) {
        *out = static_cast<char>('0' + whole);
        return out + 1;
    }
    if (whole < 100) {
        std::memcpy(out, kDigitPairs + 2 * whole, 2);
        return out + 2;
    }
    const std::uint32_t high = whole / 100, low = whole - high * 100;
    if (whole < 1000) {
        *out = static_cast<char>('0' + high);
        std::memcpy(out + 1, kDigitPairs + 2 * low, 2);
        return out + 3;
    }
    std::memcpy(out, kDigitPairs + 2 * high, 2);
    std::memcpy(out + 2, kDigitPairs + 2 * low, 2);
    return out + 4;
}

// Writes any whole part, from its last digit back.
inline char* write_whole(char* out, std::uint64_t whole) {
    std::size_t len = 1;
    for (std::uint64_t rest = whole; rest >= 10; rest /= 10) ++len;
    char* const end = out + len;
    char* p = end;
    while (whole >= 100) {
        const auto two = static_cast<unsigned>(whole % 100);
        whole /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * two, 2);
    }
    if (whole >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * whole, 2);
    } else {
        *--p = static_cast<char>('0' + whole);
    }
    return end;
}

// Writes the point and the thousandths without their trailing zeros
// (nothing for none): four bytes are stored, the length kept is 2 to 4.
inline char* write_thousandths(char* out, std::uint32_t frac) {
    if (frac == 0) return out;
    const std::uint32_t tens = frac / 10, last = frac - tens * 10;
    out[0] = '.';
    std::memcpy(out + 1, kDigitPairs + 2 * tens, 2);
    out[3] = static_cast<char>('0' + last);
    return out + (last != 0 ? 4 : tens % 10 != 0 ? 3 : 2);
}

}  // namespace detail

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
    if (m < 10'000'000) {
        const auto small = static_cast<std::uint32_t>(m);
        const std::uint32_t whole = small / 1000;
        return detail::write_thousandths(detail::write_small_whole(out, whole), small - whole * 1000);
    }
    return detail::write_thousandths(detail::write_whole(out, m / 1000), static_cast<std::uint32_t>(m % 1000));
}

}  // namespace dovel_fonts::number_text
