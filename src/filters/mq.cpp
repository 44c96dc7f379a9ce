#include "filters/mq.h"

#include "lurra/jbig2/arithmetic_decoder.h"

namespace dovel_filters::mq {

namespace {

// The probability estimation table is the decoder's.
using lurra_jbig2::arithmetic_decoder::QE_TABLE;

}  // namespace

void MqEncoder::encode(std::uint8_t& context, bool bit) {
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

void MqEncoder::renormalize() {
    do {
        a_ <<= 1;
        c_ <<= 1;
        if (--ct_ == 0) byte_out();
    } while ((a_ & 0x8000) == 0);
}

void MqEncoder::byte_out() {
    std::uint8_t& b = out_.back();
    if (b == 0xFF) {
        out_.push_back(std::uint8_t(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
        return;
    }
    if (c_ >= (1u << 27)) {
        ++b;
        if (b == 0xFF) {
            c_ &= (1u << 27) - 1;
            out_.push_back(std::uint8_t(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
            return;
        }
    }
    out_.push_back(std::uint8_t(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
}

std::vector<std::uint8_t> MqEncoder::finish() && {
    const std::uint32_t t = c_ | 0xFFFF;
    c_ = t >= c_ + a_ ? t - 0x8000 : t;
    c_ <<= ct_;
    byte_out();
    c_ <<= ct_;
    byte_out();
    if (out_.back() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    out_.erase(out_.begin());
    return std::move(out_);
}

}  // namespace dovel_filters::mq
