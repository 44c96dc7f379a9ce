// The MQ arithmetic encoder of JBIG2: decisions coded with one-byte
// adaptive contexts (bits 0-6 the state index, bit 7 the more probable
// symbol), the code stream ending with the marker 0xFF 0xAC.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "lurra/jbig2/arithmetic_decoder.h"

namespace dovel_filters::mq {

class MqEncoder {
public:
    MqEncoder() : out_{0} {}

    // One decision with the context byte, which adapts in place.
    void encode(std::uint8_t& context, bool bit) {
        // The probability estimation table is the decoder's.
        using lurra_jbig2::arithmetic_decoder::QE_TABLE;
        const std::uint8_t state = context & 0x7F;
        if (state >= QE_TABLE.size()) return;
        const auto& row = QE_TABLE[state];
        const bool mps = context >> 7;
        a_ -= row.qe;
        if (bit == mps) {
            if (a_ & 0x8000) {
                c_ += row.qe;
                return;
            }
            if (a_ < row.qe)
                a_ = row.qe;
            else
                c_ += row.qe;
            context = std::uint8_t(row.nmps | (std::uint8_t(mps) << 7));
        } else {
            if (a_ < row.qe)
                c_ += row.qe;
            else
                a_ = row.qe;
            const bool next_mps = row.switch_ ? !mps : mps;
            context = std::uint8_t(row.nlps | (std::uint8_t(next_mps) << 7));
        }
        renormalize();
    }
    // The same decision `count` times with one context: the same coding as
    // `count` calls of `encode`. While the decision is the more probable one
    // and A stays at or above 0x8000 nothing but A and C changes, so those
    // steps are taken together.
    void encode_repeated(std::uint8_t& context, bool bit, std::size_t count);
    // Bytes emitted so far: the finished stream is at least this long.
    std::size_t size() const { return out_.size() - 1; }
    // Terminates the code stream; the coded bytes.
    std::vector<std::uint8_t> finish() &&;

private:
    void byte_out();
    // Doubles A (and C) until its bit 15 is set, emitting a byte whenever
    // the shift count runs out.
    void renormalize() {
        auto shifts = std::uint32_t(std::countl_zero(a_ << 16));  // A is below 2^16
        while (shifts > 0) {
            const std::uint32_t s = std::min(shifts, ct_);
            a_ <<= s;
            c_ <<= s;
            ct_ -= s;
            shifts -= s;
            if (ct_ == 0) byte_out();
        }
    }

    std::vector<std::uint8_t> out_;  // starts with a placeholder byte
    std::uint32_t a_ = 0x8000;
    std::uint32_t c_ = 0;
    std::uint32_t ct_ = 12;
};

}  // namespace dovel_filters::mq
