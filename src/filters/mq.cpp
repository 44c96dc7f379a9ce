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
