/*
 * Extracts fixed-width unsigned values at any bit offset and groups them into chunks. Values are
 * pulled one after another through a single reader, so the bit position carries over from chunk to
 * chunk with no alignment between them. A failed read leaves the position unchanged.
 */
#include "lurra/syntax/bit_reader.h"

namespace lurra_syntax::bit_reader {

std::optional<std::uint32_t> BitReader::read(std::uint8_t width) {
    if (width == 0 || width > 32) return std::nullopt;
    const std::uint64_t byte = pos / 8;
    const unsigned offset = static_cast<unsigned>(pos % 8);
    // Bytes touched after the first: 12 bits at offset 6 give (6 + 12 - 1) / 8 = 2, so three bytes
    // are loaded.
    const std::uint64_t further = (offset + width - 1) / 8;
    if (byte >= data.size() || further >= data.size() - byte) return std::nullopt;
    if (width == 8 && offset == 0) {
        pos += 8;
        return data[byte];
    }
    std::uint64_t v = 0;
    for (std::uint64_t k = 0; k <= further; ++k) v = (v << 8) | data[byte + k];
    const unsigned total = static_cast<unsigned>((further + 1) * 8);
    // Drops the bits after the value: 24 - 6 - 12 = 6 in that example. The mask then clears the 6
    // bits before it.
    v >>= total - offset - width;
    v &= (width == 32 ? 0xFFFFFFFFull : ((1ull << width) - 1));
    pos += width;
    return static_cast<std::uint32_t>(v);
}

BitChunk BitChunk::make(std::uint8_t value, std::uint64_t count) {
    BitChunk c;
    for (std::uint64_t k = 0; k < count; ++k) c.values.push_back(value);
    return c;
}

std::optional<BitChunk> BitChunk::from_reader(BitReader& r, std::uint8_t width, std::uint64_t count) {
    if (width == 0 || width > 16 || count == 0) return std::nullopt;
    BitChunk c;
    for (std::uint64_t k = 0; k < count; ++k) {
        auto v = r.read(width);
        if (!v) return std::nullopt;
        c.values.push_back(static_cast<std::uint16_t>(*v));
    }
    return c;
}

std::optional<BitChunk> BitChunks::next() {
    if (done_ || width_ == 0 || width_ > 32 || count_ == 0) return std::nullopt;
    BitChunk c;
    for (std::uint64_t k = 0; k < count_; ++k) {
        auto v = reader_.read(width_);
        if (!v) {
            // A partly filled chunk is discarded, and later calls give nothing.
            done_ = true;
            return std::nullopt;
        }
        c.values.push_back(static_cast<std::uint16_t>(*v & 0xFFFF));
    }
    return c;
}

}  // namespace lurra_syntax::bit_reader
