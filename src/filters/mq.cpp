#include "filters/mq.h"

namespace dovel_filters::mq {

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

void MqEncoder::encode_repeated(std::uint8_t& context, bool bit, std::size_t count) {
    using lurra_jbig2::arithmetic_decoder::QE_TABLE;
    while (count > 0) {
        const std::uint8_t state = context & 0x7F;
        if (state >= QE_TABLE.size()) return;
        if (bit == bool(context >> 7)) {
            // A - k Qe keeps bit 15 for k up to `steps` (A is below 2^16).
            const std::uint32_t qe = QE_TABLE[state].qe;
            const std::size_t steps = std::min<std::size_t>(count, (a_ - 0x8000) / qe);
            a_ -= std::uint32_t(steps) * qe;
            c_ += std::uint32_t(steps) * qe;
            count -= steps;
            if (count == 0) return;
        }
        encode(context, bit);
        --count;
    }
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
