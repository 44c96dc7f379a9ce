// A read position over borrowed bytes, counted in bits: whole big-endian
// byte fields for segment headers and data, single bits (most significant
// first) for Huffman codes and table lines.
#pragma once

#include <cstdint>
#include <span>

#include "lurra/jbig2/error.h"

namespace lurra_jbig2 {

using Bytes = std::span<const std::uint8_t>;

class Reader {
  public:
    explicit Reader(Bytes bytes, std::uint64_t bit_position = 0)
        : bytes_(bytes), pos_(bit_position) {}

    Bytes bytes() const { return bytes_; }
    std::uint64_t bit_position() const { return pos_; }
    void set_bit_position(std::uint64_t p) { pos_ = p; }
    std::uint64_t byte_position() const { return pos_ / 8; }
    bool at_end() const { return pos_ / 8 >= bytes_.size(); }
    // Whole bytes left from the byte position.
    std::uint64_t bytes_left() const { return at_end() ? 0 : bytes_.size() - pos_ / 8; }
    // The bytes from the byte position to the end.
    Bytes rest() const { return at_end() ? Bytes{} : bytes_.subspan(pos_ / 8); }

    // Big-endian fields of n bytes; "unexpected end of input" when short.
    Result<std::uint64_t> uint(unsigned n) {
        if (bytes_left() < n) return error::fail(DecodeError::parse());
        std::uint64_t v = 0;
        const std::uint64_t at = pos_ / 8;
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | bytes_[at + i];
        pos_ += 8 * std::uint64_t(n);
        return v;
    }
    Result<std::uint8_t> u8() { return field<std::uint8_t>(1); }
    Result<std::uint16_t> u16() { return field<std::uint16_t>(2); }
    Result<std::uint32_t> u32() { return field<std::uint32_t>(4); }
    Result<std::int8_t> i8() { return field<std::int8_t>(1); }
    Result<std::int32_t> i32() { return field<std::int32_t>(4); }
    // Moves past n bytes; "unexpected end of input" when short.
    Status skip_bytes(std::uint64_t n) {
        if (bytes_left() < n) return error::fail(DecodeError::parse());
        pos_ += 8 * n;
        return {};
    }

    // Bits, most significant first; false when no bit is left.
    bool bits_left(std::uint64_t n) const {
        return bytes_.size() * 8 >= pos_ && bytes_.size() * 8 - pos_ >= n;
    }
    bool bit() {
        const bool b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    // n (at most 32) bits as an unsigned value; the caller checks `bits_left`.
    std::uint32_t bits(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 1) | std::uint32_t(bit());
        return v;
    }

  private:
    template <class T>
    Result<T> field(unsigned n) {
        auto v = uint(n);
        if (!v) return error::fail(v.error());
        return T(*v);
    }

    Bytes bytes_;
    std::uint64_t pos_;
};

}  // namespace lurra_jbig2
