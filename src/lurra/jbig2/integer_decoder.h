// The arithmetic integer decoding procedure (IAx): one instance per integer
// kind, each with its own 512 contexts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "lurra/jbig2/arithmetic_decoder.h"

namespace lurra_jbig2::integer_decoder {

class IntegerDecoder {
  public:
    // A value, or none for out-of-band.
    std::optional<std::int32_t> decode(ArithmeticDecoder& decoder);
    void reset() { store_.fill(0); }

  private:
    std::array<std::uint8_t, 512> store_{};
};

}  // namespace lurra_jbig2::integer_decoder

namespace lurra_jbig2 {
using integer_decoder::IntegerDecoder;
}
