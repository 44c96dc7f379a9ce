// The arithmetic symbol ID decoding procedure (IAID).
#pragma once

#include <cstdint>
#include <vector>

#include "lurra/jbig2/arithmetic_decoder.h"

namespace lurra_jbig2::symbol_id_decoder {

class SymbolIdDecoder {
  public:
    // SBSYMCODELEN bits per ID (at most 31); 2^code_length contexts.
    explicit SymbolIdDecoder(std::uint32_t code_length)
        : code_length_(code_length), store_(std::size_t(1) << code_length, 0) {}

    std::uint32_t decode(ArithmeticDecoder& decoder) {
        std::uint32_t prev = 1;
        for (std::uint32_t i = 0; i < code_length_; ++i)
            prev = (prev << 1) | std::uint32_t(decoder.decode_bit(store_, prev));
        return prev - (std::uint32_t(1) << code_length_);
    }

  private:
    std::uint32_t code_length_;
    std::vector<std::uint8_t> store_;
};

}  // namespace lurra_jbig2::symbol_id_decoder

namespace lurra_jbig2 {
using symbol_id_decoder::SymbolIdDecoder;
}
