// Plain numbers and the references that start with them, read straight from
// bytes: the object reader's quick reading of the commonest tokens, shared
// with readers of the same syntax that keep their own loop (the content
// tokenizer) so that both give the same objects from the same bytes.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>

#include "cos/obj_ref.h"
#include "cos/parser.h"

namespace dovel_cos::parser::plain {

using object::ObjRef;

inline bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// Past whitespace and comments from i (a comment runs to the next CR or LF).
[[gnu::always_inline]] inline std::size_t skip_blank(const std::uint8_t* p, std::size_t size, std::size_t i) {
    while (i < size) {
        const std::uint8_t b = p[i];
        if (kByteClasses[b] == kSpaceByte) {
            ++i;
        } else if (b == '%') {
            while (i < size && p[i] != '\r' && p[i] != '\n') ++i;
        } else {
            break;
        }
    }
    return i;
}

// The generation of a reference from its digits: read as an unsigned 32-bit
// number (0 when it does not fit) and limited to 65,535.
inline std::uint16_t generation_of(const std::uint8_t* first, const std::uint8_t* last) {
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(reinterpret_cast<const char*>(first),
                                     reinterpret_cast<const char*>(last), v);
    (void)end;
    if (ec != std::errc()) return 0;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535));
}

// Powers of ten that doubles hold exactly.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number written plainly: an optional minus, then digits with at most one
// period, the whole token.
struct PlainNumber {
    bool real = false;
    std::int64_t integer = 0;
    double value = 0;
    std::size_t end = 0;
};

// A plain decimal (an optional minus, digits and one period) from start to
// end, converted as the general path converts it; none when the conversion
// fails (out of range), which the general path settles.
std::optional<PlainNumber> converted_plain(const std::uint8_t* p, std::size_t start, std::size_t end);

// The digits from i up to `last` (or the first other byte) added to
// `mantissa`, which has room for them; the position after them.
[[gnu::always_inline]] inline std::size_t gather_digits(const std::uint8_t* p, std::size_t i, std::size_t last,
                                                        std::uint64_t& mantissa) {
    for (; i < last; ++i) {
        const unsigned d = static_cast<unsigned>(p[i]) - '0';
        if (d > 9) break;
        mantissa = mantissa * 10 + d;
    }
    return i;
}

// Reads a plain number at i when the general path would give the same value
// for it: an integer of up to 18 digits, or a decimal with a period. A
// decimal whose digits, read as one integer, fit exactly in a double is
// divided by its exact power of ten (one rounding, the correctly rounded
// value); any other plain decimal goes straight to the conversion the
// general path ends in, on the same text. Anything else (signs other than
// one leading minus, exponents, longer integers, other bytes in the token,
// a conversion that fails) is left to the general path.
[[gnu::always_inline]] inline std::optional<PlainNumber> plain_number(const std::uint8_t* p, std::size_t size, std::size_t i) {
    const std::size_t start = i;
    const bool negative = i < size && p[i] == '-';
    if (negative) ++i;
    // At most 19 digits are gathered, which an unsigned 64-bit integer holds.
    const std::size_t first = i;
    const std::size_t last = std::min(size, first + 19);
    std::uint64_t mantissa = 0;
    i = gather_digits(p, i, last, mantissa);
    const std::size_t whole = i - first;
    PlainNumber n;
    if (i == size || p[i] != '.') {
        if (whole == 0 || whole > 18 || (i < size && kByteClasses[p[i]] == kRegularByte)) return std::nullopt;
        const auto v = static_cast<std::int64_t>(mantissa);
        n.integer = negative ? -v : v;
        n.end = i;
        return n;
    }
    ++i;  // the period
    const std::size_t fraction_first = i;
    const std::size_t fraction_last = std::min(size, fraction_first + (19 - whole));
    i = gather_digits(p, i, fraction_last, mantissa);
    const std::size_t fraction = i - fraction_first;
    if (whole + fraction == 0) return std::nullopt;
    if (i < size && is_digit(p[i])) {
        // More digits than were gathered: the whole text is converted.
        while (i < size && is_digit(p[i])) ++i;
        if (i < size && kByteClasses[p[i]] == kRegularByte) return std::nullopt;
        return converted_plain(p, start, i);
    }
    if (i < size && kByteClasses[p[i]] == kRegularByte) return std::nullopt;
    if (mantissa > (std::uint64_t{1} << 53) || fraction > 22) return converted_plain(p, start, i);
    const double v = static_cast<double>(mantissa) / kExactPow10[fraction];
    n.real = true;
    n.value = negative ? -v : v;
    n.end = i;
    return n;
}

// The integer that the look-ahead below found after a number and that was
// no generation (no R after it): where it starts and ends and its value. It
// describes the bytes at `start` whatever was read since, and holds only what
// `plain_number` reads there: 1 to 18 digits that the end or a byte other
// than a regular one follows.
struct NextInteger {
    std::size_t start = static_cast<std::size_t>(-1);
    std::size_t end = 0;
    std::int64_t value = 0;
};

// With `after` just past the non-negative integer `n`: the reference when
// "<generation> R" follows, with the position after it. Only whitespace or a
// comment can stand between the number and the generation. When `next` is
// given, an integer read there that is no generation is noted in it.
struct ReferenceAfter {
    ObjRef ref;
    std::size_t end = 0;
};
[[gnu::always_inline]] inline std::optional<ReferenceAfter> reference_after(const std::uint8_t* p, std::size_t size,
                                                     std::size_t after, std::int64_t n,
                                                     NextInteger* next = nullptr) {
    if (after >= size || (kByteClasses[p[after]] != kSpaceByte && p[after] != '%')) return std::nullopt;
    const std::size_t digits = skip_blank(p, size, after);
    std::size_t i = digits;
    std::uint64_t value = 0;
    while (i < size && is_digit(p[i])) {
        if (next && i - digits < 18) value = value * 10 + (p[i] - '0');
        ++i;
    }
    if (i > digits && (i == size || kByteClasses[p[i]] != kRegularByte)) {
        if (n <= 0xFFFFFFFFLL) {
            const std::size_t r = skip_blank(p, size, i);
            if (r < size && p[r] == 'R' && (r + 1 == size || kByteClasses[p[r + 1]] != kRegularByte)) {
                return ReferenceAfter{ObjRef{static_cast<std::uint32_t>(n), generation_of(p + digits, p + i)},
                                      r + 1};
            }
        }
        if (next && i - digits <= 18) *next = {digits, i, static_cast<std::int64_t>(value)};
    }
    return std::nullopt;
}

}  // namespace dovel_cos::parser::plain
