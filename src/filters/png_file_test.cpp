// PNG files of rows: the run encoder of two-level images gives the same
// filtered rows as zlib, whatever the lengths of the runs, and a valid zlib
// stream (inflated and checked here with zlib itself).
#include "filters/png_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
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

// The filtered rows every path writes are those of choosing, row by row,
// the least sum of magnitudes among Sub, Up, Average and Paeth (the first
// in that order on a tie), worked out here byte by byte: rows equal to the
// one above, all zero or not, runs of them after other rows, and long runs
// broken late.
TEST(PngFile, RowsTakeTheFilterOfTheLeastSum) {
    auto reference = [](const std::vector<std::vector<std::uint8_t>>& rows, std::size_t bpp) {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> prev(rows.empty() ? 0 : rows[0].size(), 0);
        for (const auto& x : rows) {
            const std::size_t n = x.size();
            std::array<std::vector<std::uint8_t>, 4> f;
            std::array<std::uint64_t, 4> sum{};
            for (auto& v : f) v.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                const int a = i >= bpp ? x[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                f[0][i] = static_cast<std::uint8_t>(x[i] - a);
                f[1][i] = static_cast<std::uint8_t>(x[i] - b);
                f[2][i] = static_cast<std::uint8_t>(x[i] - ((a + b) >> 1));
                f[3][i] = static_cast<std::uint8_t>(x[i] - paeth);
                for (int k = 0; k < 4; ++k) sum[k] += f[k][i] < 128 ? f[k][i] : 256 - f[k][i];
            }
            int best = 0;
            for (int k = 1; k < 4; ++k)
                if (sum[k] < sum[best]) best = k;
            out.push_back(static_cast<std::uint8_t>(best + 1));
            out.insert(out.end(), f[best].begin(), f[best].end());
            prev = x;
        }
        return out;
    };
    const std::uint32_t width = 300, height = 24;
    // Bands of rows: black, white, black again, a grey, rows broken past
    // 256 equal bytes, each band repeated.
    auto grey = [](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
        switch (y / 4) {
            case 0: return 0;
            case 1: return 255;
            case 2: return 0;
            case 3: return 128;
            case 4: return x == 290 - y ? 255 : 0;
            default: return y % 2 ? 0 : (x > 200 ? 255 : 0);
        }
    };
    std::vector<std::vector<std::uint8_t>> rows(height, std::vector<std::uint8_t>(3 * width));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) rows[y][3 * x] = rows[y][3 * x + 1] = rows[y][3 * x + 2] = grey(x, y);
    const auto want = reference(rows, 3);
    auto row_at = [&](std::uint32_t y, std::uint8_t* out) { std::memcpy(out, rows[y].data(), rows[y].size()); };
    for (const Settings& settings : {Settings{1, 0, false}, Settings{1, 0, true}, Settings{1, std::size_t{1} << 20, false}}) {
        auto file = encode(width, height, 3, row_at, settings);
        ASSERT_TRUE(file);
        EXPECT_EQ(inflated(*file, want.size()), want) << settings.whole_limit << " " << settings.runs;
    }
}

// A blank bottom margin (rows equal to the one above, whose filtered rows
// are zeros) takes a block of its own when it is long enough and at least
// a quarter as long as the rows above it: the file then differs from the
// one of a single libdeflate call, inflates to the same filtered rows and,
// for rows as wide as a page's, is no larger. Otherwise the file is that
// of one call, byte for byte.
TEST(PngFile, BlankBottomRowsTakeABlockOfTheirOwn) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        int channels;
        std::uint32_t content_rows;  // rows of noise above the margin
        bool taken;
        bool page = true;  // rows as wide as a page's: the file is no larger
        std::uint8_t blank = 255;  // the margin's bytes
    } cases[] = {
        {"bottom margin", 300, 200, 3, 80, true},
        {"margin a quarter as long as the rows above", 300, 102, 3, 80, true},
        {"margin a row short of that", 300, 101, 3, 80, false},
        {"margin too short", 300, 100, 3, 80, false},
        {"no margin", 300, 100, 3, 100, false},
        {"blank page", 300, 100, 3, 0, true},
        // Every row zeros from the first (Sub): the block is the whole stream.
        {"black page", 300, 100, 3, 0, true, true, 0},
        {"black margin", 300, 200, 3, 80, true, true, 0},
        {"grey", 500, 300, 1, 100, true},
        {"RGBA", 200, 300, 4, 100, true},
        {"one pixel wide", 1, 9000, 3, 10, true, false},
        {"margin just under the bytes asked for", 100, 11, 3, 1, false},
        {"margin just over them", 100, 12, 3, 1, true},
    };
    auto pixel = [](std::uint32_t x, std::uint32_t y, int ch) -> std::uint8_t {
        return static_cast<std::uint8_t>(((x * 2654435761u) ^ (y * 40503u) ^ (static_cast<std::uint32_t>(ch) * 977u)) >> 9);
    };
    for (const auto& c : cases) {
        const std::size_t stride = std::size_t{c.width} * static_cast<std::size_t>(c.channels);
        auto rows = [&](std::uint32_t y, std::uint8_t* out) {
            for (std::size_t i = 0; i < stride; ++i)
                out[i] = y < c.content_rows ? pixel(static_cast<std::uint32_t>(i / c.channels), y, static_cast<int>(i % c.channels))
                                            : c.blank;
        };
        // Margins of 3000 bytes or more are long enough here.
        const Settings one_call{3, std::size_t{4} << 20, false, 0};
        const Settings margins{3, std::size_t{4} << 20, false, 3000};
        auto plain = encode(c.width, c.height, c.channels, rows, one_call);
        auto file = encode(c.width, c.height, c.channels, rows, margins);
        ASSERT_TRUE(plain && file) << c.what;
        const std::size_t filtered = (stride + 1) * c.height;
        const auto want = inflated(*plain, filtered);
        ASSERT_EQ(want.size(), filtered) << c.what;
        EXPECT_EQ(inflated(*file, filtered), want) << c.what;
        EXPECT_EQ(*file != *plain, c.taken) << c.what;
        if (c.page) EXPECT_LE(file->size(), plain->size()) << c.what;
    }
}

// Two-colour rows given as bits come out as the very file of the RGB rows
// they stand for, on every path: widths about a word of 64 pixels, padding
// bits set, grey and coloured pairs (the second with unequal channels and
// colours whose filters do not all give runs), rows equal to the one
// above, solid bands and noise.
TEST(PngFile, TwoLevelBitsGiveTheFileOfTheirRows) {
    struct Pair {
        std::array<std::uint8_t, 3> zero, one;
    };
    const Pair pairs[] = {{{0, 0, 0}, {255, 255, 255}},
                          {{255, 255, 255}, {0, 0, 0}},
                          {{12, 200, 77}, {250, 3, 128}},
                          {{128, 128, 128}, {129, 129, 129}}};
    // 30,000 pixels: runs of more than 65,521 bytes, the checksum's base.
    const std::uint32_t widths[] = {1, 2, 7, 63, 64, 65, 127, 128, 129, 300, 30000};
    for (const auto& pair : pairs)
        for (const std::uint32_t width : widths) {
            const std::uint32_t height = 40;
            const std::size_t row_bytes = (width + 7) / 8;
            std::vector<std::vector<std::uint8_t>> bits(height, std::vector<std::uint8_t>(row_bytes));
            for (std::uint32_t y = 0; y < height; ++y)
                for (std::uint32_t x = 0; x < 8 * row_bytes; ++x) {
                    bool on;
                    if (x >= width) on = (x + y) % 2;  // padding, never read as pixels
                    else if (y < 8) on = y % 4 >= 2;
                    else if (y < 12) on = x < y;
                    else if (y < 16) on = ((x * 2654435761u) ^ (y * 40503u)) >> 9 & 1;
                    else if (y < 20) on = ((x * 2654435761u) ^ (15 * 40503u)) >> 9 & 1;  // as row 15
                    else on = (x / 3 + y / 5) % 2;
                    if (on) bits[y][x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            auto row_at = [&](std::uint32_t y, std::uint8_t* out) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    const bool on = bits[y][x / 8] >> (7 - x % 8) & 1;
                    std::memcpy(out + 3 * x, (on ? pair.one : pair.zero).data(), 3);
                }
            };
            auto bits_at = [&](std::uint32_t y) { return bits[y].data(); };
            for (const Settings& settings :
                 {Settings{1, 0, false}, Settings{1, 0, true}, Settings{1, std::size_t{16} << 20, true}}) {
                auto want = encode(width, height, 3, row_at, settings);
                auto got = encode_two_level(width, height, pair.zero, pair.one, bits_at, settings);
                ASSERT_TRUE(want && got);
                EXPECT_EQ(*got, *want) << width << " " << int(pair.zero[0]) << " " << settings.whole_limit << " "
                                       << settings.runs;
            }
        }
}

}  // namespace
}  // namespace dovel_filters::png_file
