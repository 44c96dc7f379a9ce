/*
 * Emits the coder's bytes, shortcuts runs of equal decisions and closes the stream. Every byte
 * passes through byte_out, which may still raise the previous byte by a carry, so out_ must never
 * be empty.
 */
#include "filters/mq.h"

namespace dovel_filters::mq {

std::uint64_t MqEncoder::byte_out(std::vector<std::uint8_t>& out, std::uint32_t c) {
    std::uint8_t& b = out.back();
    // After 0xFF only 7 new bits go out, leaving the top bit of the next byte to take a carry.
    if (b == 0xFF) {
        out.push_back(std::uint8_t(c >> 20));
        return (c & 0xFFFFF) | std::uint64_t(7) << 32;
    }
    if (c >= (1u << 27)) {
        ++b;
        if (b == 0xFF) {
            c &= (1u << 27) - 1;
            out.push_back(std::uint8_t(c >> 20));
            return (c & 0xFFFFF) | std::uint64_t(7) << 32;
        }
    }
    out.push_back(std::uint8_t(c >> 19));
    return (c & 0x7FFFF) | std::uint64_t(8) << 32;
}

void MqEncoder::encode_repeated(std::uint8_t& context, bool bit, std::size_t count) {
    using lurra_jbig2::arithmetic_decoder::QE_TABLE;
    while (count > 0) {
        const std::uint8_t state = context & 0x7F;
        if (state >= QE_TABLE.size()) return;
        if (bit == bool(context >> 7)) {
            // A - k Qe keeps bit 15 for k up to `steps` (A is below 2^16).
            const std::uint32_t qe = QE_TABLE[state].qe;
            // With A = 0x9000 and Qe = 0x0500 three steps fit, leaving 0x8100; encode then takes
            // the step that renormalizes.
            const std::size_t steps = std::min<std::size_t>(count, (r_.a - 0x8000) / qe);
            r_.a -= std::uint32_t(steps) * qe;
            r_.c += std::uint32_t(steps) * qe;
            count -= steps;
            if (count == 0) return;
        }
        encode(context, bit);
        --count;
    }
}

std::vector<std::uint8_t> MqEncoder::finish() && {
    // Picks a value inside the final interval that ends in as many 1 bits as possible.
    const std::uint32_t t = r_.c | 0xFFFF;
    r_.c = t >= r_.c + r_.a ? t - 0x8000 : t;
    r_.c <<= r_.ct;
    byte_out(out_, r_);
    r_.c <<= r_.ct;
    byte_out(out_, r_);
    if (out_.back() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    out_.erase(out_.begin());
    return std::move(out_);
}

}  // namespace dovel_filters::mq
