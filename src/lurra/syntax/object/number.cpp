/*
 * Parses numbers in two grammars and narrows them to fixed ranges. Number::read gathers signs and
 * digits into an unsigned 64-bit mantissa, counts the digits that did not fit and those after the
 * point, and only then chooses between integer and real. Number::skip accepts a looser shape and
 * computes no value. read_integer builds on read and as_i64, and read_i32 on read_integer.
 */
#include "lurra/syntax/object/number.h"

#include <cmath>
#include <limits>

namespace lurra_syntax::object::number {

using byte_reader::is_regular;
using byte_reader::is_white_space;

namespace {

constexpr double POWERS_OF_10[20] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
constexpr double kMaxFinite = std::numeric_limits<double>::max();

bool is_digit(int b) { return b >= '0' && b <= '9'; }

// The sign prefix of both grammars (at most two signs); true when negative.
bool read_signs(Reader& r, bool& any) {
    bool negative = false;
    any = false;
    for (int k = 0; k < 2; ++k) {
        int b = r.peek_at(0);
        if (b != '+' && b != '-') break;
        negative |= b == '-';
        any = true;
        ++r.pos;
    }
    return negative;
}

// Steps over the rest of a token such as "12-34", where read keeps the value 12 and ignores what
// follows the minus.
void skip_digits_and_minus(Reader& r) {
    r.skip_while([](std::uint8_t b) { return is_digit(b) || b == '-'; });
}

}  // namespace

// An integer and a real are never equal here, even when both stand for 1.
bool operator==(const Number& a, const Number& b) {
    if (a.is_integer != b.is_integer) return false;
    return a.is_integer ? a.integer == b.integer : a.real == b.real;
}

std::int64_t Number::as_i64() const {
    if (is_integer) return integer;
    if (std::isnan(real)) return 0;
    // The bound is 2^63 as a double. Casting a value at or past it to a signed 64-bit integer
    // would be undefined, so it saturates first.
    if (real >= 9.2233720368547758e18) return INT64_MAX;
    if (real <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(real);
}

std::optional<Number> Number::read(Reader& r) {
    const std::size_t start = r.pos;
    bool signed_ = false;
    const bool negative = read_signs(r, signed_);
    std::uint64_t mantissa = 0;
    int dropped = 0, fraction = 0;
    bool point = false, digit = false;
    const std::uint8_t* d = r.data.data();
    const std::size_t n = r.data.size();
    for (;;) {
        if (r.pos >= n) {
            // The loop reads bytes directly instead of through peek, so it has to record the end
            // of the data itself.
            r.end_reached = true;
            break;
        }
        const int b = d[r.pos];
        if (is_digit(b)) {
            ++r.pos;
            digit = true;
            const unsigned v = static_cast<unsigned>(b - '0');
            // mantissa * 10 + v fits: the same test as
            // mantissa <= (UINT64_MAX - v) / 10, without the division.
            if (mantissa < UINT64_MAX / 10 || (mantissa == UINT64_MAX / 10 && v <= UINT64_MAX % 10)) {
                mantissa = mantissa * 10 + v;
                if (point) ++fraction;
            } else if (!point) {
                // A digit that does not fit before the point still scales the value:
                // 18446744073709551616 keeps the mantissa 1844674407370955161 with one dropped
                // digit. One after the point only loses precision and is not counted.
                ++dropped;
            }
        } else if (b == '.' && !point) {
            ++r.pos;
            point = true;
        } else if (b == '-' && digit) {
            skip_digits_and_minus(r);
            break;
        } else {
            break;
        }
    }
    if (!digit) {
        // "-", "." and "-." read as 0, while a lone "+" is no number.
        if (negative || point) return Number::of_integer(0);
        r.pos = start;
        return std::nullopt;
    }
    const int next = r.peek_at(0);
    // A regular byte right after the number, as in "12abc", means the token is something else, so
    // the position goes back.
    if (next >= 0 && is_regular(static_cast<std::uint8_t>(next))) {
        r.pos = start;
        return std::nullopt;
    }
    const double v = static_cast<double>(mantissa);
    if (!point && dropped == 0) {
        if (mantissa <= static_cast<std::uint64_t>(INT64_MAX))
            return Number::of_integer(negative ? -static_cast<std::int64_t>(mantissa)
                                               : static_cast<std::int64_t>(mantissa));
        // The magnitude 2^63 fits only when negative, and is returned directly because it cannot
        // be held as a positive value to negate.
        if (negative && mantissa == static_cast<std::uint64_t>(INT64_MAX) + 1)
            return Number::of_integer(INT64_MIN);
        return Number::of_real(negative ? -v : v);
    }
    double w = dropped > 0 ? v * std::pow(10.0, dropped) : v;
    // Enough dropped digits make the power infinite; the result is held at the largest finite
    // double.
    if (!std::isfinite(w)) w = kMaxFinite;
    // "1.25" has mantissa 125 and fraction 2, so 125 is divided by 100. The table covers up to 19
    // fraction digits.
    if (point && fraction > 0)
        w /= fraction < 20 ? POWERS_OF_10[fraction] : std::pow(10.0, fraction);
    return Number::of_real(negative ? -w : w);
}

bool Number::skip(Reader& r) {
    if (r.peek() < 0) return false;
    bool signed_ = false;
    read_signs(r, signed_);
    const int b = r.peek();
    if (b < 0) return false;
    if (b == '-' || is_digit(b)) {
        skip_digits_and_minus(r);
        if (r.peek_at(0) == '.') {
            ++r.pos;
            skip_digits_and_minus(r);
        }
    } else if (b == '.') {
        ++r.pos;
        skip_digits_and_minus(r);
    } else {
        // A sign with no digits passes only before white space, "(" or "<".
        return signed_ && (is_white_space(static_cast<std::uint8_t>(b)) || b == '(' || b == '<');
    }
    const int next = r.peek();
    return next < 0 || !is_regular(static_cast<std::uint8_t>(next));
}

std::optional<std::int64_t> read_integer(Reader& r, std::int64_t min, std::int64_t max) {
    auto n = Number::read(r);
    if (!n) return std::nullopt;
    // The range is tested after truncation, so 255.9 passes a maximum of 255 and -0.5 passes a
    // minimum of 0.
    const std::int64_t v = n->as_i64();
    if (v < min || v > max) return std::nullopt;
    return v;
}

bool skip_bool(Reader& r) { return r.eat("true") || r.eat("false"); }

}  // namespace lurra_syntax::object::number

namespace lurra_syntax::object {

std::optional<std::int32_t> read_i32(Reader& r) {
    auto v = number::read_integer(r, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

}  // namespace lurra_syntax::object
