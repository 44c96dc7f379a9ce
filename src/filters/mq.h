// The MQ arithmetic encoder of JBIG2: decisions coded with one-byte
// adaptive contexts (bits 0-6 the state index, bit 7 the more probable
// symbol), the code stream ending with the marker 0xFF 0xAC.
#pragma once

#include <cstdint>
#include <vector>

namespace dovel_filters::mq {

class MqEncoder {
public:
    MqEncoder() : out_{0} {}

    // One decision with the context byte, which adapts in place.
    void encode(std::uint8_t& context, bool bit);
    // Terminates the code stream; the coded bytes.
    std::vector<std::uint8_t> finish() &&;

private:
    void byte_out();
    void renormalize();

    std::vector<std::uint8_t> out_;  // starts with a placeholder byte
    std::uint32_t a_ = 0x8000;
    std::uint32_t c_ = 0;
    std::uint32_t ct_ = 12;
};

}  // namespace dovel_filters::mq
