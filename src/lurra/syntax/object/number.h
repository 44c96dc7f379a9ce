// Numbers: the reader's grammar (signs, digits, one point; integers past the
// signed 64-bit range become reals), the looser skip grammar, and the
// fixed-width readers built on the first.
#pragma once

#include <cstdint>
#include <optional>

#include "lurra/syntax/reader.h"

namespace lurra_syntax::object {

using byte_reader::Bytes;
using reader::ReaderContext;

namespace number {

struct Number {
    bool is_integer = true;
    std::int64_t integer = 0;
    double real = 0;

    static Number of_integer(std::int64_t v) { return {true, v, 0}; }
    static Number of_real(double v) { return {false, 0, v}; }
    double as_f64() const { return is_integer ? static_cast<double>(integer) : real; }
    // Truncated toward zero, saturating; NaN gives 0.
    std::int64_t as_i64() const;
    friend bool operator==(const Number& a, const Number& b);

    // The number grammar; the position is put back when nothing is read.
    static std::optional<Number> read(Reader& r);
    // The looser skip grammar; the position is not put back on failure.
    static bool skip(Reader& r);
};

// The number grammar, then a range check on the truncated value. Nothing when
// no number stands there (position back) or it is out of range (position
// after the number).
std::optional<std::int64_t> read_integer(Reader& r, std::int64_t min, std::int64_t max);

// Exactly "true" or "false" (the byte after it is not looked at).
bool skip_bool(Reader& r);

}  // namespace number

using number::Number;

// Signed 32-bit integer reader.
std::optional<std::int32_t> read_i32(Reader& r);

}  // namespace lurra_syntax::object

namespace lurra_syntax::reader {

template <>
struct Readable<object::Number> {
    static std::optional<object::Number> read(Reader& r, const ReaderContext&) {
        return object::Number::read(r);
    }
};

template <>
struct Readable<bool> {
    static std::optional<bool> read(Reader& r, const ReaderContext&) {
        const std::size_t start = r.pos;
        const bool value = r.peek_at(0) == 't';
        if (!object::number::skip_bool(r)) {
            r.pos = start;
            return std::nullopt;
        }
        return value;
    }
};

template <class I, std::int64_t Min, std::int64_t Max>
struct ReadableInteger {
    static std::optional<I> read(Reader& r, const ReaderContext&) {
        auto v = object::number::read_integer(r, Min, Max);
        if (!v) return std::nullopt;
        return static_cast<I>(*v);
    }
};

template <>
struct Readable<std::int32_t> : ReadableInteger<std::int32_t, INT32_MIN, INT32_MAX> {};
template <>
struct Readable<std::int64_t> : ReadableInteger<std::int64_t, INT64_MIN, INT64_MAX> {};
template <>
struct Readable<std::uint8_t> : ReadableInteger<std::uint8_t, 0, UINT8_MAX> {};
template <>
struct Readable<std::uint16_t> : ReadableInteger<std::uint16_t, 0, UINT16_MAX> {};
template <>
struct Readable<std::uint32_t> : ReadableInteger<std::uint32_t, 0, UINT32_MAX> {};
// The unsigned size: 0 to the signed 64-bit maximum.
template <>
struct Readable<std::uint64_t> : ReadableInteger<std::uint64_t, 0, INT64_MAX> {};

template <>
struct Readable<double> {
    static std::optional<double> read(Reader& r, const ReaderContext&) {
        auto n = object::Number::read(r);
        if (!n) return std::nullopt;
        return n->as_f64();
    }
};

template <>
struct Readable<float> {
    static std::optional<float> read(Reader& r, const ReaderContext&) {
        auto n = object::Number::read(r);
        if (!n) return std::nullopt;
        return static_cast<float>(n->as_f64());
    }
};

}  // namespace lurra_syntax::reader
