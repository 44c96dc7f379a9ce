// Deflate streams put together from pieces: a raw stream of another
// compressor appended at any bit position (its last block no longer marked
// last, where more follows), and blocks of our own for rows of filtered
// zeros, which a general compressor hashes byte by byte but which are only
// a handful of symbols a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dovel_filters::spliced_deflate {

// Bits appended least significant first, as deflate packs them, after the
// bytes `out` already holds.
class BitSink {
public:
    explicit BitSink(std::vector<std::uint8_t>& out) : out_(out) {}

    // The low `count` bits of `value` (count at most 32).
    void put(std::uint32_t value, int count);
    // Bits `from` to `to` (not included) of `data`, bit 0 the low bit of
    // its first byte.
    void append(std::span<const std::uint8_t> data, std::uint64_t from, std::uint64_t to);
    // Bits in `out` and waiting to go there.
    std::uint64_t bit_count() const { return 8 * std::uint64_t{out_.size()} + static_cast<std::uint64_t>(count_); }
    // Zero bits to the next byte boundary; the bytes are then all in `out`.
    void align();

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

// Where the blocks of a raw deflate stream lie: the bit that marks its last
// block as last, and the bit just after that block's end code; and whether
// it has stored blocks, whose bytes start at a byte of the stream.
struct Shape {
    std::uint64_t last_flag_bit = 0;
    std::uint64_t end_bit = 0;
    bool stored = false;
};

// The shape of the raw deflate stream at the start of `data`, found by
// reading its block headers and every code of its blocks (no byte is
// produced); nothing when the bytes are not such a whole stream. The work
// is bounded by the bits of `data`.
std::optional<Shape> shape_of(std::span<const std::uint8_t> data);

// The raw stream `data` of shape `shape` appended to `sink`, its last
// block marked last only when `last`. False, and nothing appended, when
// the stream has stored blocks and the sink is not at a byte.
bool append_stream(BitSink& sink, std::span<const std::uint8_t> data, const Shape& shape, bool last);

// One block (marked last when `last`) of `rows` rows of `stride` bytes
// each: the byte `type`, then stride − 1 zeros. Its own Huffman codes fit
// the few symbols used: per row the type and one zero as literals, then
// repeats of the byte before; or, where that takes fewer bits (narrow
// rows), the first row so and the rest as copies of the row above.
// `stride` is at least 1.
void zero_rows_block(BitSink& sink, std::uint8_t type, std::size_t stride, std::size_t rows, bool last);

}  // namespace dovel_filters::spliced_deflate
