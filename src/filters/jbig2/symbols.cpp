#include "filters/jbig2/symbols.h"

namespace dovel_filters::jbig2::symbols {

void IntCoder::encode(mq::MqEncoder& encoder, std::optional<std::int32_t> value) {
    // Prefix lengths, value bits and offsets by magnitude.
    static constexpr unsigned kBits[6] = {2, 4, 6, 8, 12, 32};
    static constexpr std::uint64_t kOffset[6] = {0, 4, 20, 84, 340, 4436};
    const std::uint64_t magnitude =
        !value ? 0 : *value < 0 ? std::uint64_t(-std::int64_t(*value)) : std::uint64_t(*value);
    std::uint32_t prev = 1;
    auto bit = [&](bool d) {
        encoder.encode(contexts[prev], d);
        prev = prev < 256 ? (prev << 1) | std::uint32_t(d) : 256 + ((prev & 0x7F) << 1) + std::uint32_t(d);
    };
    bit(!value || *value < 0);
    unsigned k = 0;
    while (k < 5 && magnitude >= kOffset[k + 1]) ++k;
    for (unsigned i = 0; i < k; ++i) bit(true);
    if (k < 5) bit(false);
    const std::uint64_t rest = magnitude - kOffset[k];
    for (unsigned i = kBits[k]; i-- > 0;) bit((rest >> i) & 1);
}

void encode_symbol_id(mq::MqEncoder& encoder, std::vector<std::uint8_t>& contexts,
                      std::uint32_t code_length, std::uint32_t id) {
    contexts.resize(std::size_t(1) << code_length);
    std::uint32_t prev = 1;
    for (std::uint32_t i = code_length; i-- > 0;) {
        const bool b = (id >> i) & 1;
        encoder.encode(contexts[prev], b);
        prev = (prev << 1) | std::uint32_t(b);
    }
}

}  // namespace dovel_filters::jbig2::symbols
