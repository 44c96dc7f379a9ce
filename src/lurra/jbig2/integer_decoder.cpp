/*
 * Decodes one signed integer from a sign bit, a prefix that picks one of six ranges, and that
 * range's value bits. Each bit is decoded under a context formed from the bits before it.
 */
#include "lurra/jbig2/integer_decoder.h"

namespace lurra_jbig2::integer_decoder {

std::optional<std::int32_t> IntegerDecoder::decode(ArithmeticDecoder& d) {
    std::uint32_t prev = 1;
    auto bit = [&] {
        const int b = d.decode_bit(store_, prev);
        // From 256 on, bit 8 stays set above the newest eight bits, so the index stays in
        // 256..511.
        prev = prev < 256 ? (prev << 1) | std::uint32_t(b)
                          : (((prev << 1) | std::uint32_t(b)) & 0x1FF) | 0x100;
        return b;
    };
    const int s = bit();
    // Value bits and offsets by prefix length (0, 10, 110, 1110, 11110, 11111).
    static constexpr unsigned kBits[6] = {2, 4, 6, 8, 12, 32};
    static constexpr std::uint32_t kOffset[6] = {0, 4, 20, 84, 340, 4436};
    unsigned k = 0;
    while (k < 5 && bit()) ++k;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < kBits[k]; ++i) v = (v << 1) | std::uint32_t(bit());
    v += kOffset[k];
    if (s == 0) return std::int32_t(v);
    // A negative zero is the out-of-band code.
    if (v == 0) return std::nullopt;
    return std::int32_t(0u - v);
}

}  // namespace lurra_jbig2::integer_decoder
