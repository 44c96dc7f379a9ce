// The bytes of the shortest coding of pages of every kind the planner meets,
// held as their lengths and digests: a change to how marks are found, how
// symbols are looked up or how the plans are tried must leave every one of
// them as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filters/jbig2/encode.h"

namespace dovel_filters::jbig2 {
namespace encode_bytes_test {

// FNV-1a over the bytes.
std::uint64_t digest_of(const ByteVec& v) {
    // The XOR comes before the multiplication, which wraps modulo 2^64. Swapping the two would
    // change the digests held below. An empty vector gives the starting value, not 0.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : v) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

struct Raster {
    std::uint32_t width = 0, height = 0;
    ByteVec rows;  // 1 = white

    // Rows start as all ones, padding included: a width of 13 takes two bytes a row, and its last
    // three bits stay 1 because set() refuses any x past the width.
    Raster(std::uint32_t w, std::uint32_t h) : width(w), height(h), rows(std::size_t((w + 7) / 8) * h, 0xFF) {}
    void set(std::uint32_t x, std::uint32_t y) {
        // Clears one bit, most significant first: x = 9 is byte 1 with mask 0xBF. Points outside
        // the raster are ignored, and nothing turns a pixel white again, so overlapping drawings
        // merge.
        if (x < width && y < height) rows[std::size_t(y) * ((width + 7) / 8) + x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
    }
};

// Lines `first` to `last` (excluded) of glyph-sized blobs of random pixels
// (a third of them black).
void draw_blobs(Raster& r, std::uint32_t first, std::uint32_t last, std::uint32_t seed) {
    const std::uint32_t w = r.width;
    std::uint32_t s = seed;
    // The state wraps modulo 2^32 and each call advances it, so adding, dropping or reordering a
    // call redraws everything after it and changes the expected lengths and digests.
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    // The bound w - 100 is unsigned, so the raster must be at least 100 wide.
    for (std::uint32_t line = first; line < last; ++line)
        for (std::uint32_t x = 100; x + 30 < w - 100;) {
            const std::uint32_t gw = 10 + next() % 16, gh = 18 + next() % 10;
            const std::uint32_t top = 100 + line * 40 + (28 - gh);
            for (std::uint32_t y = top; y < top + gh; ++y)
                for (std::uint32_t i = 0; i < gw; ++i)
                    if ((next() >> 7) % 3 == 0) r.set(x + i, y);
            // Leaves 2 to 6 white columns, so neighbouring blobs never touch.
            x += gw + 2 + next() % 5;
        }
}

Raster noise_blobs(std::uint32_t w, std::uint32_t h, std::uint32_t lines, std::uint32_t seed) {
    Raster r(w, h);
    draw_blobs(r, 0, lines, seed);
    return r;
}

// Lines of words set in `shapes` connected letter shapes.
Raster letters(std::uint32_t w, std::uint32_t h, std::uint32_t lines, std::uint32_t shapes, std::uint32_t seed) {
    Raster r(w, h);
    std::uint32_t s = seed;
    auto next = [&] { return (s = s * 1664525u + 1013904223u) >> 8; };
    struct Letter {
        std::uint32_t w, h;
        std::vector<std::uint8_t> bits;
    };
    std::vector<Letter> set;
    // The shapes are drawn before the width, height or line count matter, so equal `shapes` and
    // `seed` give the same letters on pages of any size. The shared dictionary test relies on
    // this.
    for (std::uint32_t k = 0; k < shapes; ++k) {
        // Braces evaluate left to right, so the width (14 to 27) is drawn before the height (20 to
        // 31).
        Letter l{14 + next() % 14, 20 + next() % 12, {}};
        l.bits.assign(l.w * l.h, 0);
        // A stem two pixels wide down the left side, from which the rest grows.
        for (std::uint32_t y = 0; y < l.h; ++y) l.bits[y * l.w] = l.bits[y * l.w + 1] = 1;
        // A pixel can turn black only beside a black one on its left or above it, which ties each
        // letter to its stem as one connected mark. The generator is called only for such pixels,
        // so the number of calls depends on the shape.
        for (std::uint32_t y = 0; y < l.h; ++y)
            for (std::uint32_t x = 2; x < l.w; ++x)
                l.bits[y * l.w + x] = (l.bits[y * l.w + x - 1] || (y && l.bits[(y - 1) * l.w + x])) && next() % 8 < 5;
        set.push_back(std::move(l));
    }
    for (std::uint32_t line = 0; line < lines; ++line)
        for (std::uint32_t x = 150; x + 200 < w;) {
            const Letter& l = set[next() % set.size()];
            const std::uint32_t base = 150 + line * 40 + 32;
            for (std::uint32_t y = 0; y < l.h; ++y)
                for (std::uint32_t i = 0; i < l.w; ++i)
                    if (l.bits[y * l.w + i]) r.set(x + i, base - l.h + y);
            // The gap is 3 columns, or 21 for a word space, about one time in six.
            x += l.w + 3 + (next() % 6 == 0 ? 18 : 0);
        }
    return r;
}

// Letters with a few frames too large to be symbols and single dots.
Raster letters_with_frames(std::uint32_t seed) {
    Raster r = letters(1400, 1200, 20, 30, seed);
    for (std::uint32_t f = 0; f < 3; ++f) {
        // The last frame starts at (900, 640) with side 320, so all three fit in the 1400 by 1200
        // raster.
        const std::uint32_t x0 = 60 + f * 420, y0 = 40 + f * 300, side = 300 + f * 10;
        for (std::uint32_t i = 0; i < side; ++i) {
            r.set(x0 + i, y0);
            r.set(x0 + i, y0 + side - 1);
            r.set(x0, y0 + i);
            r.set(x0 + side - 1, y0 + i);
        }
    }
    // 37 and 1390 share no factor, so the 200 dots have distinct columns and none coincide.
    for (std::uint32_t k = 0; k < 200; ++k) r.set(7 + (k * 37) % 1390, 5 + (k * 53) % 1190);
    return r;
}

// Uniform random pixels at `percent` black.
Raster speckle(std::uint32_t w, std::uint32_t h, std::uint32_t percent, std::uint32_t seed) {
    Raster r(w, h);
    std::uint32_t s = seed;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Advances for every pixel, black or white, so a pixel's value depends on its position
            // and the seed but not on `percent`.
            s = s * 1103515245u + 12345u;
            if ((s >> 16) % 100 < percent) r.set(x, y);
        }
    return r;
}

struct Case {
    const char* name;
    // A function, so that each raster is built only when its case runs.
    std::function<Raster()> make;
    std::size_t size;
    std::uint64_t digest;
    bool symbolic;  // a symbol plan is shorter than the generic coding
};

TEST(Jbig2Bytes, ShortestCodingsAreUnchanged) {
    // In "letters above noise" the letters end at row 1021 and the blobs start no higher than row
    // 1061. In the band case the blobs are drawn over lines of letters.
    const std::vector<Case> cases = {
        {"one white pixel", [] { return Raster(1, 1); }, 71, 0x4061a9befff53496ull, false},
        {"one black pixel", [] { Raster r(1, 1); r.set(0, 0); return r; }, 70, 0x57f0ce1e7bb63848ull, false},
        {"odd width dots", [] { Raster r(13, 7); r.set(1, 1); r.set(5, 1); r.set(9, 5); return r; }, 75, 0x2e5467ace34d465bull, false},
        {"all black", [] { Raster r(64, 40); for (std::uint32_t y = 0; y < 40; ++y) for (std::uint32_t x = 0; x < 64; ++x) r.set(x, y); return r; }, 72, 0xf4d7c61aa5b3f729ull, false},
        {"speckle", [] { return speckle(300, 200, 8, 3); }, 3550, 0x8799cc8bd174271full, false},
        {"noise blobs, small", [] { return noise_blobs(900, 700, 12, 5); }, 21670, 0x928185fe7cef8213ull, false},
        {"noise blobs, full page", [] { return noise_blobs(2550, 3300, 80, 11); }, 467886, 0x20e33f68588d7af3ull, false},
        {"letters, few lines", [] { return letters(1000, 500, 6, 12, 9); }, 630, 0x4edd1ba0d2f86bd9ull, true},
        {"letters, full page", [] { return letters(2550, 3300, 75, 70, 7); }, 10170, 0x3789cc2289a83303ull, true},
        {"letters and frames", [] { return letters_with_frames(4); }, 4053, 0xf62be0f997e92ad6ull, true},
        {"letters above noise", [] { Raster r = letters(1400, 1500, 22, 30, 13); draw_blobs(r, 24, 33, 17); return r; }, 33369, 0x413a5601860e5ea1ull, true},
        {"letters with a band of noise", [] { Raster r = letters(1400, 1500, 30, 30, 13); draw_blobs(r, 26, 28, 19); return r; }, 10607, 0x827a3bd256fa5d7ull, true},
    };
    for (const Case& c : cases) {
        const Raster r = c.make();
        const auto out = encode_jbig2(r.rows, r.width, r.height);
        // Ends the whole test on a refusal, since the lines below read *out.
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(out->size(), c.size) << c.name;
        EXPECT_EQ(digest_of(*out), c.digest) << c.name << " 0x" << std::hex << digest_of(*out);
        const auto generic = encode_jbig2_generic(r.rows, r.width, r.height);
        // Bytes that differ from the generic coding are taken as a symbol plan having won.
        EXPECT_EQ(*generic != *out, c.symbolic) << c.name;
    }
}

TEST(Jbig2Bytes, SharedDictionaryCodingsAreUnchanged) {
    std::vector<Raster> pages = {letters(1200, 900, 15, 25, 21), letters(1200, 900, 15, 25, 21),
                                 letters(1000, 700, 10, 25, 21), noise_blobs(700, 500, 8, 23)};
    // Pages sharing their shapes: the second and third page are set from
    // the first one's letters with other words.
    pages[1] = letters(1200, 900, 14, 25, 21);
    // Taken after pages[1] is replaced, so that the views describe the final rasters.
    std::vector<RasterView> views;
    for (const Raster& p : pages) views.push_back({p.rows, p.width, p.height});
    const auto shared = encode_jbig2_shared(views);
    ASSERT_TRUE(shared);
    ASSERT_TRUE(shared->has_value());
    std::vector<std::pair<std::size_t, std::uint64_t>> got = {{(*shared)->globals.size(), digest_of((*shared)->globals)}};
    // Entry 0 is the globals, so page k is at k + 1. A page without a shared coding becomes {0,
    // 0}, as expected of the noise page.
    for (const auto& p : (*shared)->pages) got.emplace_back(p ? p->size() : 0, p ? digest_of(*p) : 0);
    const std::vector<std::pair<std::size_t, std::uint64_t>> expected = {{750, 0xa59ee5f3d96cc886ull},
                                                                          {628, 0x4b59d67a7c7fe27bull},
                                                                          {593, 0x37da11bfb265b5ddull},
                                                                          {362, 0x28c23be7c7e40cb0ull},
                                                                          {0, 0}};
    // Guards the indexing of `expected` in the loop below.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << i;
        EXPECT_EQ(got[i].second, expected[i].second) << i << " 0x" << std::hex << got[i].second;
    }
}

}  // namespace encode_bytes_test
}  // namespace dovel_filters::jbig2
