// Fixed-width unsigned values packed most significant bit first, and chunks
// of one pixel's components.
#pragma once

#include <cstdint>
#include <optional>

#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/util.h"

namespace lurra_syntax::bit_reader {

using byte_reader::Bytes;

struct BitReader {
    Bytes data;
    std::uint64_t pos = 0;  // in bits, from bit 7 of the first byte

    explicit BitReader(Bytes d) : data(d) {}
    // One value of `width` bits (1 to 32), or nothing when the data ends.
    std::optional<std::uint32_t> read(std::uint8_t width);
};

struct BitChunk {
    util::SmallVec<std::uint16_t, 4> values;

    // `count` copies of `value`.
    static BitChunk make(std::uint8_t value, std::uint64_t count);
    // `count` values of `width` bits (1 to 16) from the reader's position.
    static std::optional<BitChunk> from_reader(BitReader& r, std::uint8_t width, std::uint64_t count);
};

class BitChunks {
public:
    BitChunks(Bytes data, std::uint64_t count, std::uint8_t width)
        : reader_(data), count_(count), width_(width) {}
    std::optional<BitChunk> next();

private:
    BitReader reader_;
    std::uint64_t count_;
    std::uint8_t width_;
    bool done_ = false;
};

}  // namespace lurra_syntax::bit_reader
