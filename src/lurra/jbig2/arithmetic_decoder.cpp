/*
 * Holds the probability table of the arithmetic decoder and loads its registers from the start of
 * the coded data. For each decision, decode_bit in the header looks up one row and, when it
 * renormalizes, moves the context to one of the row's two next indexes.
 */
#include "lurra/jbig2/arithmetic_decoder.h"

namespace lurra_jbig2::arithmetic_decoder {

// Qe value, next index after an MPS and after an LPS, and whether an LPS
// swaps the more probable symbol, per state index.
const std::array<QeRow, 47> QE_TABLE = {{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

ArithmeticDecoder::ArithmeticDecoder(Bytes data) : data_(data) {
    bp_ = 0;
    // The register holds the data inverted: the XOR here matches the subtraction from 0xFF00 in
    // byte_in, so a first byte 0x12 enters as 0xED. Empty data reads as 0xFF and enters as 0.
    c_ = (byte_at(0) ^ 0xFFu) << 16;
    byte_in();
    c_ <<= 7;
    // byte_in has set ct_ to 7 or 8, so this leaves 0 or 1 and cannot wrap below zero.
    ct_ -= 7;
    a_ = 0x8000;
}

void ArithmeticDecoder::byte_in() {
    const std::uint32_t b = byte_at(bp_);
    if (b == 0xFF) {
        if (std::uint64_t(bp_) + 1 < data_.size() && data_[bp_ + 1] <= 0x8F) {
            ++bp_;
            c_ += 0xFE00 - (std::uint32_t(data_[bp_]) << 9);
            ct_ = 7;
        } else {
            ct_ = 8;
        }
    } else {
        ++bp_;
        c_ += 0xFF00 - (byte_at(bp_) << 8);
        ct_ = 8;
    }
}

}  // namespace lurra_jbig2::arithmetic_decoder
