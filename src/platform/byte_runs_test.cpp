#include "platform/byte_runs.h"

#include <gtest/gtest.h>

#include <vector>

namespace dovel_platform::byte_runs {
namespace {

// The end of the run byte by byte.
std::size_t plain_end(const std::vector<std::uint8_t>& d, std::size_t p) {
    std::size_t i = p + 1;
    while (i < d.size() && d[i] == d[p]) ++i;
    return i;
}

// Runs of every length around the word, the word pass's end and the chunk
// sizes, starting at every offset of a word, ending at a differing byte or
// at the buffer's end, with bytes before them that match and that do not.
TEST(ByteRuns, RunEndsWhereTheRunEnds) {
    const std::size_t lengths[] = {1,   2,   7,   8,   9,    15,   16,   63,   64,   65,    71,    72,     73,
                                   127, 128, 129, 200, 1000, 4095, 4096, 4097, 65535, 65536, 65537, 200001};
    for (const std::uint8_t b : {std::uint8_t{0}, std::uint8_t{' '}, std::uint8_t{0xff}}) {
        for (const std::size_t lead : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
            for (const std::size_t length : lengths) {
                for (const bool at_end : {false, true}) {
                    std::vector<std::uint8_t> d(lead, b);
                    for (std::size_t i = 0; i < lead; ++i) d[i] = static_cast<std::uint8_t>(b ^ (i % 2 ? 0 : 1));
                    d.insert(d.end(), length, b);
                    if (!at_end) d.insert(d.end(), {static_cast<std::uint8_t>(b ^ 1), b, b, b, b, b, b, b, b});
                    SCOPED_TRACE(::testing::Message() << "byte " << int(b) << " lead " << lead << " length " << length
                                                    << (at_end ? " at end" : ""));
                    const std::size_t start = lead;
                    EXPECT_EQ(past_repeats(d.data(), d.size(), start), plain_end(d, start));
                    EXPECT_EQ(past_repeats(d.data(), d.size(), start), start + length);
                }
            }
        }
    }
}

// A run broken by one differing byte at every place of a long run: the end
// found is that byte, never a byte past it.
TEST(ByteRuns, OneDifferentByteEndsTheRun) {
    constexpr std::size_t kLength = 70000;
    for (std::size_t at = 1; at < kLength; at = at < 300 ? at + 1 : at * 3 / 2) {
        std::vector<std::uint8_t> d(kLength, 0);
        d[at] = 'x';
        SCOPED_TRACE(at);
        EXPECT_EQ(past_repeats(d.data(), d.size(), 0), at);
    }
}

}  // namespace
}  // namespace dovel_platform::byte_runs
