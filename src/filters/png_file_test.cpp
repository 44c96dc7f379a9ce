// PNG files of rows: the run encoder of two-level images gives the same
// filtered rows as zlib, whatever the lengths of the runs, and a valid zlib
// stream (inflated and checked here with zlib itself).
#include "filters/png_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dovel_filters::png_file {
namespace {

// The IDAT data of a file with one IDAT chunk, inflated; empty when zlib
// refuses it (a bad stream or checksum).
std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& file, std::size_t expected) {
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        const std::uint32_t len = (std::uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
            std::vector<std::uint8_t> out(expected + 1);
            uLongf n = out.size();
            if (uncompress(out.data(), &n, file.data() + at + 8, len) != Z_OK) return {};
            out.resize(n);
            return out;
        }
        at += 12 + len;
    }
    return {};
}

TEST(PngFile, RunsGiveTheRowsZlibGives) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)> grey;  // 0 or 255
    } cases[] = {
        {"blank", 700, 40, [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 255; }},
        {"black", 700, 40, [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 0; }},
        {"one pixel wide", 1, 300, [](std::uint32_t, std::uint32_t y) -> std::uint8_t { return y % 3 ? 255 : 0; }},
        // Runs that end one, two and three bytes past a whole match.
        {"run lengths", 1000, 30,
         [](std::uint32_t x, std::uint32_t y) -> std::uint8_t { return x % (86 + y) < 43 + y ? 0 : 255; }},
        {"noise", 257, 50,
         [](std::uint32_t x, std::uint32_t y) -> std::uint8_t { return ((x * 2654435761u) ^ (y * 40503u)) >> 7 & 1 ? 255 : 0; }},
    };
    for (const auto& c : cases) {
        auto rows = [&](std::uint32_t y, std::uint8_t* out) {
            for (std::uint32_t x = 0; x < c.width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = c.grey(x, y);
        };
        const std::size_t filtered = (std::size_t{c.width} * 3 + 1) * c.height;
        auto zlib = encode(c.width, c.height, 3, rows, Settings{1, 0, false});
        auto runs = encode(c.width, c.height, 3, rows, Settings{1, 0, true});
        ASSERT_TRUE(zlib && runs) << c.what;
        const auto expected = inflated(*zlib, filtered);
        ASSERT_EQ(expected.size(), filtered) << c.what;
        EXPECT_EQ(inflated(*runs, filtered), expected) << c.what;
        if (std::string(c.what) == "blank") EXPECT_LT(runs->size(), filtered / 100) << "runs are packed";
    }
}

}  // namespace
}  // namespace dovel_filters::png_file
