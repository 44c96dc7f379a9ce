// Image resampling: area weights and reductions, nearest reduction with an
// alpha plane, the byte planning of convolution, filter tables, grids that
// enlarge alpha planes, pixel snapping and premultiplication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "lurra/render/resample.h"
#include "sprent/common/fault.h"

namespace lurra::resample {
namespace {

// Warnings land in this one list, which lives as long as the program and is shared by every test
// here, so what one test logs stays until something clears it. `LogCapture` does that when it is
// constructed.
std::vector<std::string>& logged() {
    static std::vector<std::string> v;
    return v;
}
// The target and the text become one string, "target: message", so a single comparison checks both
// where a warning went and what it said.
void capture(const char* target, const char* message) {
    logged().push_back(std::string(target) + ": " + message);
}
// Holds the warning sink for one scope. It must be constructed before the calls whose warnings a
// test counts, and its destructor takes the sink away again, even when a failed ASSERT leaves the
// test early.
struct LogCapture {
    LogCapture() {
        logged().clear();
        sprent_common::log::set_warning_sink(capture);
    }
    ~LogCapture() { sprent_common::log::set_warning_sink(nullptr); }
};

// For 3→2 each destination pixel covers 1.5 source pixels: the first takes all of source 0 and
// half of source 1, so its weights are 2/3 and 1/3 of 65,536, or 43,691 and 21,845. For 5→3 the
// middle pixel spans 1.667 to 3.333 and takes shares of 0.2, 0.6 and 0.2.
TEST(AreaAxis, WeightsOfTheExamples) {
    struct Case {
        std::size_t s, d;
        std::vector<std::size_t> starts;
        std::vector<std::vector<std::uint32_t>> weights;
    };
    const Case cases[] = {
        {3, 2, {0, 1}, {{43'691, 21'845}, {21'845, 43'691}}},
        {5, 3, {0, 1, 3}, {{39'322, 26'214}, {13'107, 39'322, 13'107}, {26'214, 39'322}}},
        {4, 2, {0, 2}, {{32'768, 32'768}, {32'768, 32'768}}},
        {7, 7, {0, 1, 2, 3, 4, 5, 6}, {{65'536}, {65'536}, {65'536}, {65'536}, {65'536}, {65'536}, {65'536}}},
    };
    for (const Case& c : cases) {
        const auto ax = AreaAxis::make(c.s, c.d);
        ASSERT_TRUE(ax) << c.s << "→" << c.d;
        EXPECT_EQ(ax->starts, c.starts) << c.s << "→" << c.d;
        ASSERT_EQ(ax->offsets.size(), c.d + 1);
        // Destination pixel i owns the weights from `offsets[i]` up to but not including
        // `offsets[i + 1]`, which is why `offsets` needs one entry more than there are pixels.
        for (std::size_t i = 0; i < c.d; ++i) {
            const std::vector<std::uint32_t> w(ax->weights.begin() + ax->offsets[i],
                                               ax->weights.begin() + ax->offsets[i + 1]);
            EXPECT_EQ(w, c.weights[i]) << c.s << "→" << c.d << " pixel " << i;
        }
    }
    // The padded weights: each pixel's own, then zeros to the most any
    // takes; the padded spans of pixels from `padded_end` would pass the end.
    const auto five = AreaAxis::make(5, 3);
    // The middle pixel of 5→3 takes three source pixels and the outer two take two each, so `taps`
    // is 3 and the outer ones gain a zero.
    EXPECT_EQ(five->taps, 3u);
    EXPECT_EQ(five->padded, (std::vector<std::uint32_t>{39'322, 26'214, 0, 13'107, 39'322, 13'107, 26'214, 39'322, 0}));
    // Pixel 1 starts at source 1 and its padded span ends at 4, inside the 5 source pixels. Pixel
    // 2 starts at 3 and would reach 6, so it is the first that cannot be read with the padded
    // weights.
    EXPECT_EQ(five->padded_end, 2u);
    // With one tap each no span passes the end, and `padded_end` is then the number of destination
    // pixels.
    EXPECT_EQ(AreaAxis::make(7, 7)->padded_end, 7u);
    EXPECT_FALSE(AreaAxis::make(0, 1));
    // Every destination pixel's weights sum to exactly 1 in 16.16.
    for (std::size_t s : {1u, 2u, 97u, 1000u})
        for (std::size_t d = 1; d <= s; d += 7) {
            const auto ax = AreaAxis::make(s, d);
            ASSERT_TRUE(ax);
            for (std::size_t i = 0; i < d; ++i) {
                std::uint64_t sum = 0;
                for (std::size_t j = ax->offsets[i]; j < ax->offsets[i + 1]; ++j) sum += ax->weights[j];
                // The sum has to be exact, not merely close: a uniform area of value v then gives
                // (v × 65,536 + 32,768) >> 16, which is v again, so white stays 255.
                EXPECT_EQ(sum, 65'536u) << s << "→" << d << " pixel " << i;
            }
        }
}

TEST(AreaResize, AveragesExactlyAndHandsBackWhatItCannotReduce) {
    LogCapture log;
    auto r = area_resize({0, 255, 255}, 3, 1, 2, 1, Format::Gray);
    // Pixel 0 is 21,845 × 255 = 5,570,475; adding 32,768 and shifting by 16 gives 85. Pixel 1 sees
    // only 255 and keeps it.
    EXPECT_EQ(r.samples, (Bytes{85, 255}));
    EXPECT_EQ(r.width, 2u);
    // Both passes: a 4 × 2 RGB image of two colours to 2 × 1.
    const Bytes rgb = {10, 20, 30, 10, 20, 30, 200, 100, 0, 200, 100, 0,
                       30, 40, 50, 30, 40, 50, 0,   0,   0, 0,   0,   0};
    r = area_resize(rgb, 4, 2, 2, 1, Format::Rgb);
    // Pixels are equal in pairs along each row, so only the vertical average shows: (10 + 30) / 2
    // = 20 for the first red, and 200 / 2 = 100 for the second.
    EXPECT_EQ(r.samples, (Bytes{20, 30, 40, 100, 50, 0}));
    // Premultiplied RGBA keeps a transparent half from tinting.
    r = area_resize({255, 0, 0, 255, 0, 0, 0, 0}, 2, 1, 1, 1, Format::Rgba);
    // Half of 255 is 127.5 and rounds up to 128. Red and alpha fall together, so the pixel is
    // still pure red, at half coverage.
    EXPECT_EQ(r.samples, (Bytes{128, 0, 0, 128}));
    EXPECT_TRUE(logged().empty());

    struct Refused {
        std::uint32_t sw, sh, tw, th;
        std::size_t bytes;
    };
    // In order: the same size, a wider target, a target narrower but taller, one byte more than 3
    // × 1 needs, and a zero width. A target that grows on either side is refused even if the other
    // side shrinks.
    for (const Refused& c : {Refused{3, 1, 3, 1, 3}, Refused{3, 1, 4, 1, 3}, Refused{3, 2, 2, 3, 6},
                             Refused{3, 1, 2, 1, 4}, Refused{3, 1, 0, 1, 3}}) {
        // Clearing for each case makes the last comparison below mean exactly one warning per
        // refusal.
        logged().clear();
        Bytes src(c.bytes, 7);
        // `src` is copied into the call, so it is still here to compare with the samples handed
        // back.
        r = area_resize(src, c.sw, c.sh, c.tw, c.th, Format::Gray);
        EXPECT_EQ(r.samples, src);
        EXPECT_EQ(r.width, c.sw);
        EXPECT_EQ(r.height, c.sh);
        EXPECT_EQ(logged(), (std::vector<std::string>{std::string("lurra::renderer: ") + AREA_FAILED}));
    }
}

TEST(AreaResize, PremultipliedFromAPlaneEqualsAssemblingFirst) {
    // A 5 × 3 RGB image with an alpha plane reduced to 3 × 2, both ways.
    Bytes colour, alpha, rgba;
    for (int i = 0; i < 15; ++i) {
        // The values run in different steps so that many pixels have a colour above their alpha.
        // Those are the ones that premultiplication must change.
        const std::uint8_t r = std::uint8_t(i * 17), g = std::uint8_t(255 - i * 13), b = std::uint8_t(i * 29 % 256);
        const std::uint8_t a = std::uint8_t(i * 37 % 256);
        colour.insert(colour.end(), {r, g, b});
        alpha.push_back(a);
        rgba.insert(rgba.end(), {r, g, b, a});
    }
    // The averaging expects premultiplied RGBA, so this has to come before `area_resize`;
    // averaging straight colour would weigh transparent pixels like opaque ones.
    premultiply_rgba(rgba);
    const auto direct = area_shrink_premultiplied(colour, Format::Rgb, alpha, 5, 3, 3, 2);
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, area_resize(rgba, 5, 3, 3, 2, Format::Rgba).samples);
    // No premultiplied channel may exceed its alpha. Averaging keeps that, since colour and alpha
    // share the same weights and the same rounding.
    for (std::size_t i = 0; i < direct->size(); i += 4)
        for (int c = 0; c < 3; ++c) EXPECT_LE((*direct)[i + c], (*direct)[i + 3]);
    // Gray colour is replicated; sizes that cannot reduce give nothing.
    const auto gray = area_shrink_premultiplied(Bytes{200, 100}, Format::Gray, Bytes{255, 255}, 2, 1, 1, 1);
    // (200 + 100) / 2 = 150 goes into all three colour channels, and the opaque alpha stays 255.
    EXPECT_EQ(gray, (Bytes{150, 150, 150, 255}));
    // First an alpha plane one byte short for 2 × 1 pixels, then a target equal to the source,
    // which is no reduction.
    EXPECT_FALSE(area_shrink_premultiplied(Bytes{200, 100}, Format::Gray, Bytes{255}, 2, 1, 1, 1));
    EXPECT_FALSE(area_shrink_premultiplied(Bytes{200, 100}, Format::Gray, Bytes{255, 255}, 2, 1, 2, 1));
}

// The area reduction by its definition: each destination row the rounded
// 16.16-weighted sum of the source rows it covers, then each destination
// pixel the rounded weighted sum of that row's pixels it covers.
Bytes area_by_definition(const Bytes& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                         std::uint32_t ch) {
    // The axis along the height gives the rows and the one along the width the columns. Both are
    // made even when a side does not change, but the loops below then copy instead of using that
    // axis.
    const auto rows = AreaAxis::make(sh, th), cols = AreaAxis::make(sw, tw);
    Bytes out;
    std::vector<std::uint8_t> v(std::size_t(sw) * ch);
    for (std::uint32_t y = 0; y < th; ++y) {
        for (std::size_t j = 0; j < v.size(); ++j) {
            if (th == sh) {
                v[j] = src[std::size_t(y) * v.size() + j];
                continue;
            }
            std::uint64_t sum = 0;
            for (std::size_t k = rows->offsets[y]; k < rows->offsets[y + 1]; ++k)
                sum += std::uint64_t(rows->weights[k]) * src[(rows->starts[y] + k - rows->offsets[y]) * v.size() + j];
            // The column result is rounded to 8 bits here, before the row pass reads it. This
            // order and this rounding are part of the definition: one sum over both axes, or the
            // row pass first, can differ by one in the last place.
            v[j] = std::uint8_t(std::min<std::uint64_t>(255, (sum + 32'768) >> 16));
        }
        if (tw == sw) {
            out.insert(out.end(), v.begin(), v.end());
            continue;
        }
        for (std::uint32_t x = 0; x < tw; ++x)
            for (std::uint32_t c = 0; c < ch; ++c) {
                // The sum reads `v`, the already rounded row, and not `src`. Source pixels lie
                // `ch` bytes apart, so each channel is averaged by itself.
                std::uint64_t sum = 0;
                for (std::size_t k = cols->offsets[x]; k < cols->offsets[x + 1]; ++k)
                    sum += std::uint64_t(cols->weights[k]) * v[(cols->starts[x] + k - cols->offsets[x]) * ch + c];
                out.push_back(std::uint8_t(std::min<std::uint64_t>(255, (sum + 32'768) >> 16)));
            }
    }
    return out;
}

// Every row width (those of 16 bytes and more vectorised, their remainders
// not), reduction in one axis or both, and the three formats, against the
// definition; premultiplied RGBA as the premultiplied shrink makes it too.
TEST(AreaResize, EqualsItsDefinitionAtEverySize) {
    struct Size {
        std::uint32_t sw, sh, tw, th;
    };
    // Besides large reductions in both axes the list has cases that change only the height (7 × 3
    // to 7 × 1) or only the width (40 × 1 to 13 × 1, 3 × 5 to 1 × 5), where one of the passes
    // drops out.
    std::vector<Size> sizes = {{1366, 9, 653, 4}, {1366, 2048 / 64, 653, 15}, {7, 3, 7, 1}, {40, 1, 13, 1},
                               {3, 5, 1, 5}, {100, 100, 99, 1}, {65, 17, 64, 16}};
    // Widths 1 to 34 put the row lengths on both sides of 16 and 32 bytes, so whole blocks and
    // every length of remainder occur. Width 1 cannot be halved and stays 1, so that case reduces
    // the rows alone, 6 to 5.
    for (std::uint32_t w = 1; w <= 34; ++w) sizes.push_back({w, 6, std::max(1u, w / 2), 5});
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed start, so a failure repeats with the same data.
    // Bits 16 to 23 are used because the lowest bits of such a generator repeat after very short
    // periods.
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return std::uint8_t(seed >> 16);
    };
    for (const Size& z : sizes)
        for (const Format f : {Format::Gray, Format::Rgb, Format::Rgba}) {
            const std::uint32_t ch = channels(f);
            Bytes src(std::size_t(z.sw) * z.sh * ch);
            // Runs of equal bytes and noise, 0 and 255 among them.
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = i % 97 < 40 ? 255 : i % 97 < 50 ? 0 : next();
            if (f == Format::Rgba) premultiply_rgba(src);
            const auto got = area_resized(src, z.sw, z.sh, z.tw, z.th, f);
            ASSERT_TRUE(got) << z.sw << "x" << z.sh;
            EXPECT_EQ(got->samples, area_by_definition(src, z.sw, z.sh, z.tw, z.th, ch))
                << z.sw << "x" << z.sh << " to " << z.tw << "x" << z.th << " in " << ch;
        }
    // Colour with an alpha plane, mostly opaque.
    for (const Size& z : sizes) {
        Bytes colour(std::size_t(z.sw) * z.sh * 3), alpha(std::size_t(z.sw) * z.sh), rgba;
        for (auto& b : colour) b = next();
        // Four alphas in five are 255 and every fifth is random, so opaque and translucent pixels
        // stand next to each other in one row.
        for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = i % 5 == 0 ? next() : 255;
        for (std::size_t i = 0; i < alpha.size(); ++i)
            rgba.insert(rgba.end(), {colour[3 * i], colour[3 * i + 1], colour[3 * i + 2], alpha[i]});
        premultiply_rgba(rgba);
        const auto direct = area_shrink_premultiplied(colour, Format::Rgb, alpha, z.sw, z.sh, z.tw, z.th);
        ASSERT_TRUE(direct);
        // The expected bytes come from RGBA that is assembled and premultiplied whole, so the
        // row-by-row premultiplication must round exactly as `premultiply_rgba` does.
        EXPECT_EQ(*direct, area_by_definition(rgba, z.sw, z.sh, z.tw, z.th, 4)) << z.sw << "x" << z.sh;
    }
}

TEST(AreaResize, StencilBitsShrinkAsTheirPlaneOfBytes) {
    // A one-colour stencil counted from its rows' bits gives the bytes of
    // its plane of alpha bytes averaged down row by row: random planes of
    // every density, widths that end inside a byte (the rest of the last
    // byte set, as data may hold it), reductions in one axis or both,
    // strong ones, the two values either way round or equal, and black,
    // grey and RGB fills. Each row is read once, in order.
    struct Fill {
        Format format;
        Bytes colour;
    };
    const Fill fills[] = {{Format::Gray, {0}}, {Format::Gray, {137}}, {Format::Rgb, {30, 160, 220}},
                          {Format::Rgb, {255, 0, 255}}};
    // The pairs are the usual stencil, its inverse, two equal values, where the bits make no
    // difference, and two values that are neither 0 nor 255.
    const std::pair<std::uint8_t, std::uint8_t> values[] = {{0, 255}, {255, 0}, {0, 0}, {37, 201}};
    std::uint32_t seed = 12345;
    // The comma expression first advances the seed and then returns it without its lowest 8 bits,
    // so the small remainders taken below do not rest on the weakest bits.
    const auto next = [&] { return seed = seed * 1'103'515'245u + 12'345u, seed >> 8; };
    int compared = 0;
    for (int round = 0; round < 160; ++round) {
        const std::uint32_t sw = 1 + next() % 70, sh = 1 + next() % 50;
        // The target is drawn from 1 up to the source size, so it never enlarges. Every seventh
        // round keeps the height and reduces at most the width.
        const std::uint32_t tw = 1 + next() % sw, th = round % 7 == 0 ? sh : 1 + next() % sh;
        // An unchanged size is refused by the reduction, so such a round has nothing to compare.
        if (tw == sw && th == sh) continue;
        const std::uint32_t density = next() % 5;  // blank, sparse, half, dense, full
        const std::size_t row_bytes = (std::size_t(sw) + 7) / 8;
        Bytes bits(row_bytes * sh);
        for (std::uint32_t y = 0; y < sh; ++y) {
            for (std::uint32_t x = 0; x < sw; ++x) {
                const std::uint32_t r = next() % 8;
                const bool set = density == 4 || (density == 1 && r == 0) || (density == 2 && r < 4) ||
                                 (density == 3 && r != 0);
                if (set) bits[y * row_bytes + x / 8] |= std::uint8_t(0x80u >> (x % 8));
            }
            // The unused low bits of the last byte are set in about half the rows. With sw % 8 = 3
            // the mask is 0xFF >> 3 = 0x1F, the five bits after the third pixel; counting any of
            // them would change the last column.
            if (sw % 8 != 0 && next() % 2) bits[y * row_bytes + row_bytes - 1] |= std::uint8_t(0xFFu >> (sw % 8));
        }
        // The fill changes every round and the value pair every fourth, so sixteen rounds go
        // through all combinations of the two.
        const Fill& fill = fills[round % 4];
        const auto [zero, one] = values[(round / 4) % 4];
        // The reference is the same stencil spread to one alpha byte per pixel and reduced by the
        // plain premultiplied path.
        Bytes plane;
        for (std::uint32_t y = 0; y < sh; ++y)
            for (std::uint32_t x = 0; x < sw; ++x)
                plane.push_back((bits[y * row_bytes + x / 8] >> (7 - x % 8)) & 1 ? one : zero);
        const auto want = area_shrink_premultiplied(fill.colour, fill.format, plane, sw, sh, tw, th);
        ASSERT_TRUE(want);
        std::size_t next_row = 0;
        bool in_order = true;
        const auto got = area_shrink_stencil_bits(
            fill.colour, fill.format,
            [&](std::size_t r) -> const std::uint8_t* {
                // `next_row` is one past the last row asked for. The last row may be asked for
                // again or the one after it; going further back or skipping ahead clears the flag.
                // Subtracting `next_row > 0` instead of 1 keeps the unsigned value from wrapping
                // at the start.
                if (r < next_row - (next_row > 0) || r > next_row) in_order = false;
                next_row = r + 1;
                return bits.data() + r * row_bytes;
            },
            zero, one, sw, sh, tw, th);
        ASSERT_TRUE(got) << sw << "x" << sh << " to " << tw << "x" << th;
        EXPECT_EQ(*got, *want) << sw << "x" << sh << " to " << tw << "x" << th << " fill " << round % 4 << " values "
                               << int(zero) << "/" << int(one) << " density " << density;
        EXPECT_TRUE(in_order);
        // The last request was for row sh - 1. Together with the order check this means that no
        // row was left out.
        EXPECT_EQ(next_row, sh);
        ++compared;
    }
    // Guards the loop itself: if a change to the generator made most rounds skip, the comparisons
    // above would pass without testing much.
    EXPECT_GT(compared, 140);
    // A page-sized reduction (a 300 dpi scan to 96 dpi) with text-like runs.
    const std::uint32_t sw = 3296, sh = 211, tw = 1055, th = 68;
    // 3,296 is a multiple of 8, so these 412-byte rows have no unused bits.
    const std::size_t row_bytes = sw / 8;
    Bytes bits(row_bytes * sh), plane;
    // Bands of nine rows, every third one blank, hold runs of five pixels with every fourth run
    // blank. About a third of the remaining pixels are dropped at random, which gives rows with
    // long gaps as well as broken runs.
    for (std::uint32_t y = 0; y < sh; ++y)
        for (std::uint32_t x = 0; x < sw; ++x)
            if ((y / 9) % 3 != 2 && (x / 5 + y / 9) % 4 != 0 && next() % 3)
                bits[y * row_bytes + x / 8] |= std::uint8_t(0x80u >> (x % 8));
    for (std::uint32_t y = 0; y < sh; ++y)
        for (std::uint32_t x = 0; x < sw; ++x) plane.push_back((bits[y * row_bytes + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
    const auto got = area_shrink_stencil_bits(
        Bytes{0}, Format::Gray, [&](std::size_t r) { return bits.data() + r * row_bytes; }, 0, 255, sw, sh, tw, th);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *area_shrink_premultiplied(Bytes{0}, Format::Gray, plane, sw, sh, tw, th));
    // What the reduction refuses is refused before any row is read.
    bool read = false;
    // Any request for a row sets `read`, so the last check shows that the three refusals happened
    // before the bits were touched.
    const auto reading = [&](std::size_t r) -> const std::uint8_t* { return read = true, bits.data() + r * row_bytes; };
    // The three refusals are an unchanged size, a target wider than the source, and two colour
    // bytes where one gray pixel has one.
    EXPECT_FALSE(area_shrink_stencil_bits(Bytes{0}, Format::Gray, reading, 0, 255, sw, sh, sw, sh));
    EXPECT_FALSE(area_shrink_stencil_bits(Bytes{0}, Format::Gray, reading, 0, 255, sw, sh, sw + 1, th));
    EXPECT_FALSE(area_shrink_stencil_bits(Bytes{0, 0}, Format::Gray, reading, 0, 255, sw, sh, tw, th));
    EXPECT_FALSE(read);
}

TEST(NearestPremultiplied, SamplesTheSourcePixelUnderEachCentre) {
    const Bytes gray = {10, 20, 30, 40};
    const Bytes alpha = {255, 128, 255, 0};
    const auto out = nearest_premultiplied_rgba(gray, Format::Gray, alpha, 4, 1, 2, 1);
    // The centres of the two destination pixels fall at 0.5 × 2 = 1 and 1.5 × 2 = 3, so source
    // pixels 1 and 3 are picked. Gray 20 at alpha 128 becomes (20 × 128 + 127) / 255 = 10, and
    // alpha 0 clears the colour 40.
    EXPECT_EQ(out, (Bytes{10, 10, 10, 128, 0, 0, 0, 0}));
    EXPECT_FALSE(nearest_premultiplied_rgba(gray, Format::Gray, alpha, 4, 1, 0, 1));
    EXPECT_FALSE(nearest_premultiplied_rgba(gray, Format::Gray, alpha, 4, 1, 70'000, 1));
    // Short colour data fails instead of reading past it.
    EXPECT_FALSE(nearest_premultiplied_rgba(Bytes{1, 2}, Format::Rgb, alpha, 4, 1, 4, 1));
}

TEST(ResamplingByteLen, PlansWithinTheLimits) {
    struct Case {
        std::uint64_t sw, sh, tw, th, ch, n;
        bool interpolate, accepted;
    };
    // The limits behind some rows: 60,000 × 8,000 × 3 is 1.44 billion bytes, over the 2^30 allowed
    // between the passes. 20,000 × 20,000 exceeds 2^28 pixels, while 16,384 × 16,384 equals it and
    // passes. Reducing that one as RGBA needs a 2^30-byte copy and 2^29 bytes more, which is too
    // much; half the side needs 2^28 + 2^27 and fits.
    const Case cases[] = {
        {60'000, 4'000, 6'000, 8'000, 3, 720'000'000, true, false},  // intermediate of 60,000 × 8,000
        {60'000, 4'000, 6'000, 8'000, 3, 720'000'000, false, true},
        {10, 10, 5, 5, 2, 200, false, false},                         // two channels
        {10, 10, 65'536, 1, 1, 100, false, false},                   // target side
        {10, 10, 5, 5, 1, 101, false, false},                        // byte count
        {10, 10, 0, 5, 1, 100, false, false},
        {20'000, 20'000, 100, 100, 1, 400'000'000, false, false},  // source area
        {16'384, 16'384, 16'384, 16'384, 4, 1'073'741'824, true, true},  // same size: nothing planned
        {16'384, 16'384, 8'192, 8'192, 4, 1'073'741'824, true, false},   // premultiplied copy and intermediate
        {8'192, 8'192, 4'096, 4'096, 4, 268'435'456, true, true},
        {1'100'000, 2, 100, 2, 1, 2'200'000, true, false},  // source side for convolution
        {1'100'000, 2, 100, 2, 1, 2'200'000, false, true},
        {300, 200, 6'000, 4'000, 3, 180'000, true, true},
    };
    for (const Case& c : cases) {
        const auto [ok, bytes] = resampling_byte_len(c.sw, c.sh, c.tw, c.th, c.ch, c.n, c.interpolate);
        EXPECT_EQ(ok, c.accepted) << c.sw << "×" << c.sh << "→" << c.tw << "×" << c.th << " ch " << c.ch;
        // The byte count is reported for refused sizes too, so a caller must look at the flag and
        // not at the count.
        EXPECT_EQ(bytes, c.ch * c.tw * c.th);
    }
    EXPECT_EQ(filter_plan_bytes(6'000, 300), 164'800u);
    EXPECT_EQ(filter_plan_bytes(300, 6'000), 672'080u);
    // An unchanged axis is planned at no table bytes at all.
    EXPECT_EQ(filter_plan_bytes(300, 300), 0u);
}

TEST(GridAxis, SmoothAndReplicatedEntries) {
    // Pixel i looks at (i + 0.5) × 2 / 4 - 0.5, that is -0.25, 0.25, 0.75 and 1.25. The inner two
    // give weights of 0.25 and 0.75 in 1/65,536; the outer two lie beyond the source centres and
    // are held at the first and last pixel with weight 0.
    EXPECT_EQ(grid_axis(2, 4, true), (std::vector<GridEntry>{{0, 1, 0}, {0, 1, 16'384}, {0, 1, 49'152}, {1, 1, 0}}));
    // Without smoothing both indices name the same source pixel and the weight is 0, so one
    // blending formula serves both modes.
    EXPECT_EQ(grid_axis(2, 4, false), (std::vector<GridEntry>{{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}}));
    // A grid only enlarges: a destination smaller than the source is refused, and so is an empty
    // source.
    EXPECT_FALSE(grid_axis(3, 2, true));
    EXPECT_FALSE(grid_axis(0, 4, false));
    // Enlarging a 2 × 1 alpha plane: replicated, and bilinear in between.
    EXPECT_EQ(enlarge_alpha(Bytes{0, 255}, 2, 1, 4, 1, false), (Bytes{0, 0, 255, 255}));
    // 255 × 16,384 / 65,536 = 63.75 rounds to 64 and 255 × 49,152 / 65,536 = 191.25 rounds to 191.
    EXPECT_EQ(enlarge_alpha(Bytes{0, 255}, 2, 1, 4, 1, true), (Bytes{0, 64, 191, 255}));
    EXPECT_EQ(enlarge_alpha(Bytes{9}, 1, 1, 2, 3, true), (Bytes{9, 9, 9, 9, 9, 9}));
    EXPECT_FALSE(enlarge_alpha(Bytes{0, 255}, 2, 1, 1, 1, true));
    EXPECT_FALSE(enlarge_alpha(Bytes{0}, 2, 1, 4, 1, false));  // short plane
}

TEST(SnapMinifiedImage, WholePixelPlacements) {
    struct Case {
        std::array<double, 6> t;
        std::uint32_t sw, sh, tw, th;
        std::optional<std::array<double, 6>> placed;
        std::uint32_t w = 0, h = 0;
    };
    // A turn of 10 degrees at the scale of the other cases, so that the angle is the reason for
    // the refusal and not the size.
    const double c10 = std::cos(10 * std::numbers::pi / 180) * 0.05, s10 = std::sin(10 * std::numbers::pi / 180) * 0.05;
    // In the first case the edges run from 100.3 to 500.3 and from 200.6 to 500.6, which round to
    // 100 … 500 and 201 … 501, giving 400 × 300. The result carries its own size: asking for 401 ×
    // 299 still gives 400 × 300, and 402 is two off and refused. Mirrored and quarter-turned
    // images keep their signs in the unit matrix.
    const Case cases[] = {
        {{0.05, 0, 0, 0.05, 100.3, 200.6}, 8000, 6000, 400, 300, std::array<double, 6>{1, 0, 0, 1, 100, 201}, 400, 300},
        {{0.05, 0, 0, -0.05, 100, 700}, 8000, 6000, 400, 300, std::array<double, 6>{1, 0, 0, -1, 100, 700}, 400, 300},
        {{-0.05, 0, 0, 0.05, 500, 0}, 8000, 6000, 400, 300, std::array<double, 6>{-1, 0, 0, 1, 500, 0}, 400, 300},
        {{0, 0.05, -0.05, 0, 400, 10}, 8000, 6000, 400, 300, std::array<double, 6>{0, 1, -1, 0, 400, 10}, 400, 300},
        {{c10, s10, -s10, c10, 100, 100}, 8000, 6000, 400, 300, std::nullopt},
        {{0.05, 0, 0, 0.05, 100, 200}, 8000, 6000, 402, 300, std::nullopt},  // extent off by 2
        {{0.05, 0, 0, 0.05, 100, 200}, 8000, 6000, 401, 299, std::array<double, 6>{1, 0, 0, 1, 100, 200}, 400, 300},
        {{1e-9, 0, 0, 1e-9, 0, 0}, 10, 10, 1, 1, std::nullopt},  // nothing left
        {{0.05, 0, 0, 0.05, 2e6, 0}, 8000, 6000, 400, 300, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto s = snap_minified_image(Affine{c.t}, c.sw, c.sh, c.tw, c.th);
        ASSERT_EQ(s.has_value(), c.placed.has_value()) << c.t[0] << " " << c.t[4];
        if (!s) continue;
        // The doubles are compared exactly, since a placement has to consist of whole numbers; a
        // tolerance would hide an offset that blurs the image.
        EXPECT_EQ(s->transform.m, *c.placed);
        EXPECT_EQ(s->width, c.w);
        EXPECT_EQ(s->height, c.h);
    }
}

TEST(SnapOntoTouchedPixels, ImagesAboutTheirOwnSize) {
    // 4202 × 125 drawn 4201.98 × 124.99 pixels from (447.998, 1894.896):
    // the 4203 × 126 pixels it touches.
    const auto s = snap_onto_touched_pixels(Affine{{4201.98 / 4202, 0, 0, 124.99 / 125, 447.998, 1894.896}}, 4202, 125);
    ASSERT_TRUE(s);
    // The right edge is 447.998 + 4,201.98 = 4,649.978, so pixels 447 to 4,649 are touched, 4,203
    // of them. The left edge is 0.002 short of 448, more than 1/1024, and so still counts pixel
    // 447.
    EXPECT_EQ(s->width, 4203u);
    EXPECT_EQ(s->height, 126u);
    EXPECT_EQ(s->transform.m, (std::array<double, 6>{1, 0, 0, 1, 447, 1894}));
    // An edge within 1/1024 of a pixel boundary lies on it.
    const auto on = snap_onto_touched_pixels(Affine{{1, 0, 0, 1, 100.0005, 199.9995}}, 400, 300);
    ASSERT_TRUE(on);
    // 100.0005 is 0.0005 from the boundary, less than 1/1024 (about 0.00098). Without that
    // tolerance the far edge at 500.0005 would add a 401st column.
    EXPECT_EQ(on->width, 400u);
    EXPECT_EQ(on->height, 300u);
    EXPECT_EQ(on->transform.m, (std::array<double, 6>{1, 0, 0, 1, 100, 200}));
    // A quarter turn drawn on whole pixels keeps its size; a rotation of 10
    // degrees has no placement.
    const auto q = snap_onto_touched_pixels(Affine{{0, -1, 1, 0, 10, 300}}, 200, 100);
    ASSERT_TRUE(q);
    // Width and height stay in the image's own axes: on the device this image is 100 wide and 200
    // high, and the matrix does the turning.
    EXPECT_EQ(q->width, 200u);
    EXPECT_EQ(q->height, 100u);
    EXPECT_EQ(q->transform.m, (std::array<double, 6>{0, -1, 1, 0, 10, 300}));
    const double c10 = std::cos(10 * std::numbers::pi / 180), s10 = std::sin(10 * std::numbers::pi / 180);
    EXPECT_FALSE(snap_onto_touched_pixels(Affine{{c10, s10, -s10, c10, 0, 0}}, 20, 20));
}

TEST(PremultiplyRgba, RoundsEveryPairToNearest) {
    Bytes px = {200, 100, 50, 128, 9, 9};
    premultiply_rgba(px);
    // 200 × 128 / 255 = 100.4 gives 100. The two bytes left over at the end are no whole pixel and
    // stay as they were.
    EXPECT_EQ(px, (Bytes{100, 50, 25, 128, 9, 9}));
    Bytes all;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) all.insert(all.end(), {std::uint8_t(c), 0, 0, std::uint8_t(a)});
    premultiply_rgba(all);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            // The pixels were appended with alpha in the outer loop and colour in the inner one,
            // so the pair (a, c) is pixel a × 256 + c, at four bytes each.
            const std::size_t i = (std::size_t(a) * 256 + c) * 4;
            // Adding 127 before dividing rounds to nearest. No tie can occur, because 255 is odd
            // and c × a / 255 is never exactly a half.
            ASSERT_EQ(all[i], (c * a + 127) / 255) << c << " × " << a;
            ASSERT_EQ(all[i + 3], a);
        }
}

TEST(FilterAxis, CatmullRomAndNearestTables) {
    for (const auto& [s, d] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{6000, 300}, {300, 6000}, {7, 3}, {1, 5}, {5, 5}}) {
        const auto ax = filter_axis(s, d, Filter::CatmullRom);
        ASSERT_TRUE(ax);
        ASSERT_EQ(ax->starts.size(), d);
        for (std::uint32_t i = 0; i < d; ++i) {
            // The sum is signed because Catmull-Rom has negative weights.
            int sum = 0;
            for (std::uint32_t j = ax->offsets[i]; j < ax->offsets[i + 1]; ++j) sum += ax->weights[j];
            EXPECT_EQ(sum, 1 << FILTER_SHIFT) << s << "→" << d << " pixel " << i;
            // The taps of a pixel must end within the source, even at the far edge, as they index
            // it directly.
            EXPECT_LE(ax->starts[i] + (ax->offsets[i + 1] - ax->offsets[i]), s);
        }
        // The estimate of the planning bounds the tables made.
        const std::size_t bytes = ax->weights.size() * 2 + ax->starts.size() * 8;
        // The equal size is left out because it is estimated at 0 bytes, while `filter_axis` still
        // makes an identity table for it.
        if (s != d) {
            EXPECT_LE(bytes, filter_plan_bytes(s, d));
        }
    }
    // Same size: the identity, one tap each.
    const auto id = filter_axis(5, 5, Filter::CatmullRom);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(id->starts[i], i);
        EXPECT_EQ(id->offsets[i + 1] - id->offsets[i], 1u);
    }
    const auto nn = filter_axis(4, 2, Filter::Nearest);
    // The centres lie at 0.5 × 2 = 1 and 1.5 × 2 = 3, the same pixels that the nearest reduction
    // picks.
    EXPECT_EQ(nn->starts, (std::vector<std::uint32_t>{1, 3}));
}

TEST(ResizeImageData, CatmullRomNearestAndAlphaAwareRgba) {
    LogCapture log;
    const ResamplerConfig cr;
    // A uniform image stays uniform, up and down, in both filters.
    for (bool interp : {true, false})
        for (const auto& [tw, th] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{40, 10}, {3, 2}, {20, 40}, {7, 5}}) {
            // The 20 × 5 source is enlarged on both sides, reduced on both, and changed in height
            // only and in width only, so each pass also runs alone.
            const Bytes src(20 * 5 * 3, 77);
            const auto r = resize_image_data(cr, src, 20, 5, tw, th, Format::Rgb, interp);
            ASSERT_EQ(r.width, tw);
            ASSERT_EQ(r.height, th);
            EXPECT_EQ(r.samples, Bytes(std::size_t(3) * tw * th, 77)) << tw << "×" << th;
        }
    // Nearest neighbour enlarges by replication.
    auto r = resize_image_data(cr, {0, 255}, 2, 1, 4, 2, Format::Gray, false);
    EXPECT_EQ(r.samples, (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
    // Catmull-Rom overshoots at an edge and is clamped to 0 … 255.
    r = resize_image_data(cr, {0, 0, 255, 255}, 4, 1, 8, 1, Format::Gray, true);
    ASSERT_EQ(r.samples.size(), 8u);
    EXPECT_EQ(r.samples.front(), 0);
    EXPECT_EQ(r.samples.back(), 255);
    // Values that only rise show that the undershoot was clamped: stored unclamped in a byte, a
    // small negative result would wrap to a value near 255.
    for (std::size_t i = 1; i < 8; ++i) EXPECT_LE(r.samples[i - 1], r.samples[i]);
    // Alpha-aware: a transparent green neighbour does not tint red.
    r = resize_image_data(cr, {255, 0, 0, 255, 0, 255, 0, 0}, 2, 1, 5, 3, Format::Rgba, true);
    ASSERT_EQ(r.width, 5u);
    for (std::size_t i = 0; i < r.samples.size(); i += 4)
        if (r.samples[i + 3] > 0) {
            // Pixels left with no alpha have no colour to recover and are skipped. In the others
            // the premultiplied red equals the alpha, so the division gives 255, and the green was
            // already 0 before filtering.
            EXPECT_EQ(r.samples[i], 255) << i / 4;
            EXPECT_EQ(r.samples[i + 1], 0) << i / 4;
        }
    EXPECT_TRUE(logged().empty());
    // Refused: the input comes back, with its size and one record.
    const Bytes src(10, 1);
    r = resize_image_data(cr, src, 10, 1, 70'000, 1, Format::Gray, true);
    EXPECT_EQ(r.samples, src);
    EXPECT_EQ(r.width, 10u);
    EXPECT_EQ(logged(), (std::vector<std::string>{std::string("lurra::renderer: ") + RESIZE_FAILED}));
    // The plan's scratch: the premultiplied copy and the intermediate rows.
    EXPECT_EQ(ResizePlan::make(20, 5, 10, 3, 4, Filter::CatmullRom)->scratch_bytes(), 4u * 20 * 5 + 4u * 20 * 3);
    // No scratch is needed here: RGB has no premultiplied copy, and with the height unchanged
    // there is no image between two passes. Nearest neighbour picks source pixels directly and
    // needs neither, even for RGBA.
    EXPECT_EQ(ResizePlan::make(20, 5, 10, 5, 3, Filter::CatmullRom)->scratch_bytes(), 0u);
    EXPECT_EQ(ResizePlan::make(20, 5, 10, 3, 4, Filter::Nearest)->scratch_bytes(), 0u);
}

TEST(ResizeImageRows, SameBytesAsTheWholeResizeReadingEachRowOnceInOrder) {
    LogCapture log;
    const ResamplerConfig cr;
    struct Case {
        std::uint32_t sw, sh, tw, th;
    };
    // Strong and whole-ratio reductions (taps without weight trimmed at
    // both ends), enlargements, one axis only, and a single column.
    const Case cases[] = {{300, 200, 37, 23}, {40, 40, 10, 10}, {64, 96, 16, 8}, {7, 5, 40, 31}, {50, 40, 50, 9},
                          {50, 40, 13, 40}, {1, 500, 1, 3}, {9, 9, 4, 17}, {200, 3, 11, 1}};
    for (const auto& c : cases)
        for (const Format format : {Format::Gray, Format::Rgb})
            for (const bool interp : {true, false}) {
                const std::uint32_t ch = channels(format);
                const std::size_t row_bytes = std::size_t(ch) * c.sw;
                Bytes src(row_bytes * c.sh);
                std::uint32_t v = 12'345;
                for (auto& b : src) b = std::uint8_t((v = v * 1'103'515'245u + 12'345u) >> 24);
                std::vector<std::size_t> asked;
                // The callback records each request before anything can fail, and refuses a span
                // that is not exactly one row, so a wrong length shows up as a missing result.
                const auto row = [&](std::size_t y, std::span<std::uint8_t> out) {
                    asked.push_back(y);
                    if (out.size() != row_bytes || y >= c.sh) return false;
                    std::copy_n(src.begin() + std::ptrdiff_t(y * row_bytes), row_bytes, out.begin());
                    return true;
                };
                const auto whole = resized_image_data(cr, src, c.sw, c.sh, c.tw, c.th, format, interp);
                const auto rows = resized_image_rows(cr, row, c.sw, c.sh, c.tw, c.th, format, interp);
                const std::string at = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                                       std::to_string(c.tw) + "x" + std::to_string(c.th) + " ch " +
                                       std::to_string(ch) + (interp ? " smooth" : " nearest");
                ASSERT_TRUE(whole) << at;
                ASSERT_TRUE(rows) << at;
                EXPECT_EQ(rows->width, c.tw) << at;
                EXPECT_EQ(rows->height, c.th) << at;
                EXPECT_EQ(rows->samples, whole->samples) << at;
                std::vector<std::size_t> in_order(c.sh);
                for (std::size_t y = 0; y < c.sh; ++y) in_order[y] = y;
                // Comparing the whole list catches a row asked for twice, left out or out of
                // order, and also the trailing rows that no destination row needs.
                EXPECT_EQ(asked, in_order) << at;
            }
    // A row that cannot be read gives nothing; so do RGBA samples and what
    // the whole resize refuses; none of them is logged.
    std::size_t calls = 0;
    const auto failing = [&](std::size_t y, std::span<std::uint8_t> out) {
        ++calls;
        std::fill(out.begin(), out.end(), std::uint8_t(9));
        return y != 30;
    };
    EXPECT_FALSE(resized_image_rows(cr, failing, 20, 60, 5, 6, Format::Rgb, true));
    // Rows 0 to 30 are asked for and row 30 fails, so there are 31 calls: reading stops at the
    // first failure.
    EXPECT_EQ(calls, 31u);
    // The last row is asked for even where no destination row reads it.
    calls = 0;
    const auto last_fails = [&](std::size_t y, std::span<std::uint8_t>) {
        ++calls;
        return y != 59;
    };
    // Nearest neighbour from 60 rows to 6 uses rows 5, 15, … 55. Row 59 contributes nothing, yet
    // its failure still fails the whole resize.
    EXPECT_FALSE(resized_image_rows(cr, last_fails, 20, 60, 5, 6, Format::Gray, false));
    EXPECT_EQ(calls, 60u);
    // Reports success without writing anything, so the calls below can only come back empty
    // because of their sizes or format.
    const auto any = [](std::size_t, std::span<std::uint8_t>) { return true; };
    EXPECT_FALSE(resized_image_rows(cr, any, 4, 4, 2, 2, Format::Rgba, true));
    EXPECT_FALSE(resized_image_rows(cr, any, 10, 1, 70'000, 1, Format::Gray, true));
    EXPECT_FALSE(resized_image_rows(cr, any, 65'000, 4'000, 60'000, 4'200, Format::Gray, true));
    EXPECT_TRUE(logged().empty());
}

TEST(ResizeImageData, BlackThroughAnAlphaPlaneIsTheAlphaResizedAlone) {
    LogCapture log;
    const ResamplerConfig cr;
    struct Case {
        std::uint32_t sw, sh, tw, th;
    };
    const Case cases[] = {{300, 200, 37, 23}, {40, 40, 10, 10}, {7, 5, 40, 31}, {50, 40, 50, 9}, {50, 40, 13, 40},
                          {1, 500, 1, 3}};
    for (const auto& c : cases)
        for (const bool interp : {true, false}) {
            Bytes alpha(std::size_t(c.sw) * c.sh);
            std::uint32_t v = 777;
            for (auto& b : alpha) b = std::uint8_t((v = v * 1'103'515'245u + 12'345u) >> 24);
            // The RGBA route: straight black with the alpha, resized, then
            // premultiplied.
            Bytes rgba(alpha.size() * 4, 0);
            for (std::size_t i = 0; i < alpha.size(); ++i) rgba[4 * i + 3] = alpha[i];
            // The reference takes the long way: all four channels are resized as straight RGBA,
            // and the result is premultiplied only afterwards.
            auto whole = resize_image_data(cr, rgba, c.sw, c.sh, c.tw, c.th, Format::Rgba, interp);
            premultiply_rgba(whole.samples);
            const auto got = resized_black_rgba(cr, alpha, c.sw, c.sh, c.tw, c.th, interp);
            const std::string at = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.tw) +
                                   "x" + std::to_string(c.th) + (interp ? " smooth" : " nearest");
            ASSERT_TRUE(got) << at;
            EXPECT_EQ(whole.width, c.tw) << at;
            // Compared as one truth value, so a mismatch prints the sizes in `at` and not the two
            // buffers.
            EXPECT_TRUE(*got == whole.samples) << at;
        }
    EXPECT_TRUE(logged().empty());
    // Refused where the RGBA resize is refused (too wide), and for a plane
    // of the wrong size.
    const Bytes small(10, 1);
    EXPECT_FALSE(resized_black_rgba(cr, small, 10, 1, 70'000, 1, true));
    // Ten bytes are given for a 5 × 1 plane; a plane too long is refused just as a wrong target
    // is.
    EXPECT_FALSE(resized_black_rgba(cr, small, 5, 1, 3, 1, true));
}

}  // namespace
}  // namespace lurra::resample
