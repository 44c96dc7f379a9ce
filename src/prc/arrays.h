// The compressed array forms of PRC tessellations: bit arrays, 16-bit
// arrays, small-integer arrays as bytes or Huffman-coded, delta-coded index
// arrays and integer arrays of variable widths. Every count is tested
// against the bits left and charged to the reader's element budget before
// anything is allocated for it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "prc/bits.h"
#include "prc/error.h"

namespace dovel_prc::arrays {

// A bit reader over a Huffman payload that takes each byte's bits from the
// least significant up and stops at a bit index `end` (or at the bytes'
// end, whichever comes first).
class Lsb {
public:
    Lsb(std::vector<std::uint8_t> data, std::uint64_t end) : data_(std::move(data)), end_(end) {}
    // 32 bits, the first read becoming bit 0.
    std::expected<std::uint32_t, PrcError> bits() { return field(32); }
    // n bits (at most 32), the first read becoming bit 0.
    std::expected<std::uint32_t, PrcError> field(unsigned n);
    std::expected<bool, PrcError> bit();
    // Bits that can still be read.
    std::uint64_t left() const;
    std::uint64_t position() const { return position_; }

private:
    std::vector<std::uint8_t> data_;
    std::uint64_t position_ = 0;
    std::uint64_t end_;
};

// How a small-integer array is stored: plain bytes, Huffman-coded, or a bit
// of the stream says which (1: Huffman-coded).
enum class Mode : std::uint8_t { Plain = 0, Huffman = 1, Selected = 2 };

std::expected<std::vector<bool>, PrcError> bool_array(BitReader& r, std::uint64_t count);
std::expected<std::vector<std::int32_t>, PrcError> short_array(BitReader& r, std::uint32_t symbol_width);
std::expected<std::vector<std::int32_t>, PrcError> character_array(BitReader& r, std::uint32_t symbol_width,
                                                                   Mode mode, bool is_signed);
std::expected<std::vector<std::int32_t>, PrcError> huffman(BitReader& r, std::uint32_t symbol_width,
                                                           bool is_signed);
std::expected<std::vector<std::uint32_t>, PrcError> compressed_indice_array(BitReader& r, Mode mode);
std::expected<std::vector<std::int64_t>, PrcError> compressed_integer_array(BitReader& r);

// The malformed error of a text (copied).
inline PrcError malformed(std::string_view text) { return PrcError::malformed(std::string(text)); }

}  // namespace dovel_prc::arrays
