// The adaptive arithmetic (MQ) decoder. A context is one byte: bits 0-6 the
// state index, bit 7 the more probable symbol. Reading past the coded bytes
// reads 0xFF bytes, so decoding never fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lurra/jbig2/reader.h"

namespace lurra_jbig2::arithmetic_decoder {

struct QeRow {
    std::uint32_t qe;
    std::uint8_t nmps;
    std::uint8_t nlps;
    std::uint8_t switch_;
};

extern const std::array<QeRow, 47> QE_TABLE;

using ContextStore = std::span<std::uint8_t>;

class ArithmeticDecoder {
  public:
    explicit ArithmeticDecoder(Bytes data);

    // One decision with context `cx` of the store (the caller keeps the
    // index inside the store).
    [[gnu::always_inline]] int decode_bit(ContextStore store, std::uint32_t cx) {
        std::uint8_t& state = store[cx];
        const QeRow& row = QE_TABLE[state & 0x7F];
        const int mps = state >> 7;
        a_ -= row.qe;
        int d;
        if ((c_ >> 16) < a_) {
            if (a_ & 0x8000) return mps;
            if (a_ < row.qe) {
                d = 1 - mps;
                state = std::uint8_t(row.nlps | ((row.switch_ ? d : mps) << 7));
            } else {
                d = mps;
                state = std::uint8_t(row.nmps | (mps << 7));
            }
        } else {
            c_ -= a_ << 16;
            if (a_ < row.qe) {
                d = mps;
                state = std::uint8_t(row.nmps | (mps << 7));
            } else {
                d = 1 - mps;
                state = std::uint8_t(row.nlps | ((row.switch_ ? d : mps) << 7));
            }
            a_ = row.qe;
        }
        renormalize();
        return d;
    }

    // The registers, for tests that compare two decoding paths.
    std::uint32_t c() const { return c_; }
    std::uint32_t a() const { return a_; }
    std::uint32_t bp() const { return bp_; }
    std::uint32_t ct() const { return ct_; }

  private:
    std::uint32_t byte_at(std::uint64_t i) const { return i < data_.size() ? data_[i] : 0xFFu; }
    [[gnu::always_inline]] void byte_in() {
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
    [[gnu::always_inline]] void renormalize() {
        while (a_ < 0x8000) {
            if (ct_ == 0) byte_in();
            unsigned s = unsigned(__builtin_clz(a_)) - 16;
            if (s > ct_) s = ct_;
            a_ <<= s;
            c_ <<= s;
            ct_ -= s;
        }
    }

    Bytes data_;
    std::uint32_t c_ = 0;
    std::uint32_t a_ = 0;
    std::uint32_t bp_ = 0;
    std::uint32_t ct_ = 0;
};

}  // namespace lurra_jbig2::arithmetic_decoder

namespace lurra_jbig2 {
using arithmetic_decoder::ArithmeticDecoder;
using arithmetic_decoder::ContextStore;
}  // namespace lurra_jbig2
