// Deflate streams put together from pieces: blocks of zero rows, and raw
// streams of libdeflate appended at any bit with their last block no longer
// last, inflate (by zlib) to the bytes of the pieces in order.
#include "filters/spliced_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dovel_filters::spliced_deflate {
namespace {

// The raw deflate stream `raw` inflated by zlib; empty when zlib refuses
// it or bytes are left after its end.
std::vector<std::uint8_t> inflated_raw(const std::vector<std::uint8_t>& raw, std::size_t expected) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    std::vector<std::uint8_t> out(expected + 1);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return whole ? out : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> zero_rows(std::uint8_t type, std::size_t stride, std::size_t rows) {
    std::vector<std::uint8_t> out;
    for (std::size_t r = 0; r < rows; ++r) {
        out.push_back(type);
        out.insert(out.end(), stride - 1, 0);
    }
    return out;
}

// Strides about whole matches of 258 bytes and the shortest match of 3,
// filter types 0 to 4, one row and many.
TEST(SplicedDeflate, ZeroRowsBlocksInflateToTheirRows) {
    struct Case {
        std::uint8_t type;
        std::size_t stride, rows;
    } cases[] = {
        {2, 1, 1},    {2, 1, 40},    {1, 2, 3},     {2, 3, 5},     {2, 4, 7},     {2, 5, 2},
        {0, 6, 9},    {2, 259, 4},   {2, 260, 4},   {2, 261, 4},   {3, 262, 4},   {2, 263, 4},
        {2, 517, 11}, {4, 518, 11},  {2, 519, 3},   {1, 2449, 851}, {2, 2383, 1}, {2, 3841, 300},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.type) + " " + std::to_string(c.stride) + "x" + std::to_string(c.rows);
        std::vector<std::uint8_t> raw;
        BitSink sink(raw);
        zero_rows_block(sink, c.type, c.stride, c.rows, true);
        sink.align();
        const auto want = zero_rows(c.type, c.stride, c.rows);
        EXPECT_EQ(inflated_raw(raw, want.size()), want) << what;
        // A few symbols a row: well under 8 bytes a row past the codes.
        EXPECT_LT(raw.size(), 64 + 8 * c.rows) << what;
    }
}

// Data of several kinds, compressed by libdeflate at several levels (0,
// and noise at any, give stored blocks; long inputs give several blocks),
// then appended first or after a block of ours and followed by another:
// the whole inflates to the pieces.
TEST(SplicedDeflate, RawStreamsAppendAtAnyBit) {
    auto text = [](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>("the rows of a page "[i % 19] + (i / 997) % 3);
        return v;
    };
    auto noise = [](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        std::uint32_t x = 12345;
        for (auto& b : v) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 23);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"one byte", {7}},
        {"text", text(5000)},
        {"long text", text(700000)},
        {"noise", noise(40000)},
        {"zeros", std::vector<std::uint8_t>(300000, 0)},
    };
    for (const auto& c : cases) {
        for (const int level : {0, 1, 3, 6, 12}) {
            libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
            ASSERT_NE(compressor, nullptr);
            std::vector<std::uint8_t> packed(libdeflate_deflate_compress_bound(compressor, c.data.size()));
            packed.resize(libdeflate_deflate_compress(compressor, c.data.data(), c.data.size(), packed.data(), packed.size()));
            libdeflate_free_compressor(compressor);
            ASSERT_FALSE(packed.empty()) << c.what << " " << level;
            const auto shape = shape_of(packed);
            ASSERT_TRUE(shape) << c.what << " " << level;
            EXPECT_LT(shape->last_flag_bit, shape->end_bit);
            EXPECT_GT(shape->end_bit, packed.size() * 8 - 8) << "the stream ends in its last byte";
            EXPECT_LE(shape->end_bit, packed.size() * 8);
            for (std::size_t stride = 1; stride <= 8; ++stride) {
                // A first block of 1 to 8 zero rows of `stride` bytes puts
                // the stream at various bit offsets; stored blocks go only
                // where the sink is at a byte.
                std::vector<std::uint8_t> raw;
                BitSink sink(raw);
                zero_rows_block(sink, 2, stride, stride, false);
                const bool at_byte = sink.bit_count() % 8 == 0;
                const bool appended = append_stream(sink, packed, *shape, false);
                EXPECT_EQ(appended, at_byte || !shape->stored) << c.what << " " << level << " " << stride;
                if (!appended) continue;
                zero_rows_block(sink, 1, 300, 2, true);
                sink.align();
                auto want = zero_rows(2, stride, stride);
                want.insert(want.end(), c.data.begin(), c.data.end());
                const auto tail = zero_rows(1, 300, 2);
                want.insert(want.end(), tail.begin(), tail.end());
                EXPECT_EQ(inflated_raw(raw, want.size()), want) << c.what << " " << level << " " << stride;
            }
            {
                // First in the stream, at its first bit.
                std::vector<std::uint8_t> raw;
                BitSink sink(raw);
                ASSERT_TRUE(append_stream(sink, packed, *shape, false)) << c.what << " " << level;
                zero_rows_block(sink, 2, 2449, 40, true);
                sink.align();
                auto want = c.data;
                const auto tail = zero_rows(2, 2449, 40);
                want.insert(want.end(), tail.begin(), tail.end());
                EXPECT_EQ(inflated_raw(raw, want.size()), want) << c.what << " " << level;
            }
            // As the last piece, the stream keeps its last block last.
            std::vector<std::uint8_t> raw;
            BitSink sink(raw);
            if (shape->stored) sink.put(0, 8);  // a stored block, empty, before it
            if (shape->stored) sink.put(0xFFFF0000u, 32);
            if (!shape->stored) zero_rows_block(sink, 2, 5, 3, false);
            ASSERT_TRUE(append_stream(sink, packed, *shape, true));
            sink.align();
            auto want = shape->stored ? std::vector<std::uint8_t>{} : zero_rows(2, 5, 3);
            want.insert(want.end(), c.data.begin(), c.data.end());
            EXPECT_EQ(inflated_raw(raw, want.size()), want) << c.what << " " << level;
        }
    }
}

// Bytes that are not one whole raw stream are refused: cut short, an
// invalid block type, a stored block whose length check fails, and noise
// (read to its end without harm, whatever is found).
TEST(SplicedDeflate, ShapeRefusesWhatIsNoWholeStream) {
    std::vector<std::uint8_t> text(20000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("abcabd"[i % 6] + i / 3000);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    ASSERT_NE(compressor, nullptr);
    std::vector<std::uint8_t> packed(libdeflate_deflate_compress_bound(compressor, text.size()));
    packed.resize(libdeflate_deflate_compress(compressor, text.data(), text.size(), packed.data(), packed.size()));
    libdeflate_free_compressor(compressor);
    ASSERT_TRUE(shape_of(packed));
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, packed.size() / 2, packed.size() - 1}) {
        const std::vector<std::uint8_t> part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(shape_of(part)) << cut;
    }
    EXPECT_FALSE(shape_of(std::vector<std::uint8_t>{0x07, 0, 0}));              // block type 3
    EXPECT_FALSE(shape_of(std::vector<std::uint8_t>{0x01, 0x05, 0x00, 0x00, 0x00}));  // LEN 5, NLEN not its complement
    EXPECT_TRUE(shape_of(std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0xFF, 0xFF}));   // an empty stored block
    std::uint32_t x = 99;
    for (int k = 0; k < 200; ++k) {
        std::vector<std::uint8_t> noise(1 + static_cast<std::size_t>(k) * 7);
        for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        const auto shape = shape_of(noise);
        if (shape) EXPECT_LE(shape->end_bit, noise.size() * 8);
    }
}

}  // namespace
}  // namespace dovel_filters::spliced_deflate
