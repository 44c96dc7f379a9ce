// The integer and symbol-identifier coding of JBIG2's arithmetic-coded
// segments, run in reverse over the MQ encoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "filters/mq.h"

namespace dovel_filters::jbig2::symbols {

// One integer-coding context set: 512 contexts, index 0 unused.
struct IntCoder {
    std::array<std::uint8_t, 512> contexts{};
    // Codes a value, or out-of-band when there is none.
    void encode(mq::MqEncoder& encoder, std::optional<std::int32_t> value);
};

// Codes a symbol identifier of `code_length` bits over 2^code_length
// contexts (nothing for a length of 0).
void encode_symbol_id(mq::MqEncoder& encoder, std::vector<std::uint8_t>& contexts,
                      std::uint32_t code_length, std::uint32_t id);

}  // namespace dovel_filters::jbig2::symbols
