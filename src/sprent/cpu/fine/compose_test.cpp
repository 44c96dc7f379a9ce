// Compositing and blend modes: the compose operators, the mixes in 8-bit and
// float form, the blend path with coverage and masks, and the layer commands
// of the fine stage (buffers, clips, blend, opacity, mask).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lurra/interpret/interpret/ext_g_state.h"
#include "sprent/common/fault.h"
#include "sprent/common/mask.h"
#include "sprent/cpu/fine.h"
#include "sprent/cpu/fine/highp.h"
#include "sprent/cpu/fine/lowp.h"

namespace sprent_cpu::fine {
namespace {

namespace sc = sprent_common;
using lowp::PixelGroup;
using lowp::Rgba8;

// Repeats one pixel over the 32 bytes of a group, so all eight pixels are equal. A whole-group
// comparison against group_of(want) then checks that each lane got the same treatment.
PixelGroup group_of(Rgba8 px) {
    PixelGroup g;
    for (std::size_t i = 0; i < 32; ++i) g[i] = px[i % 4];
    return g;
}
// Reads the first pixel alone, which is enough where group_of built the inputs and gives a short
// failure message.
Rgba8 first(const PixelGroup& g) { return {g[0], g[1], g[2], g[3]}; }
// Reads pixel px of a tile buffer. Pixels run down a column of four before moving right, so the
// pixel at column x, row y is number 4 * x + y: column 1, row 1 is pixel 5, at bytes 20 to 23.
Rgba8 at(std::span<const std::uint8_t> b, std::size_t px) { return {b[4 * px], b[4 * px + 1], b[4 * px + 2], b[4 * px + 3]}; }
sc::paint::BlendMode mode(std::uint8_t mix, std::uint8_t compose) { return {mix, compose}; }

// Runs each operator on one pair whose alphas differ (128 and 255), so that swapped operands or a
// wrong factor show up. Source over gives red 128, blue 255 * (255 − 128) / 255 = 127 and alpha
// 128 + 127 = 255. Xor loses the red, because the backdrop is opaque, and keeps 127 of the blue.
TEST(Compose, EveryOperatorOnOnePair) {
    // Half-transparent red (128, 0, 0, 128) over opaque blue.
    const Rgba8 s{128, 0, 0, 128}, b{0, 0, 255, 255};
    struct Case {
        std::uint8_t op;
        Rgba8 want;
    };
    const Case cases[] = {
        {lowp::Clear, {0, 0, 0, 0}},          {lowp::Copy, {128, 0, 0, 128}},
        {lowp::Dest, {0, 0, 255, 255}},       {lowp::SrcOver, {128, 0, 127, 255}},
        {lowp::DestOver, {0, 0, 255, 255}},   {lowp::SrcIn, {128, 0, 0, 128}},
        {lowp::DestIn, {0, 0, 128, 128}},     {lowp::SrcOut, {0, 0, 0, 0}},
        {lowp::DestOut, {0, 0, 127, 127}},    {lowp::SrcAtop, {128, 0, 127, 255}},
        {lowp::DestAtop, {0, 0, 128, 128}},   {lowp::Xor, {0, 0, 127, 127}},
        {lowp::Plus, {128, 0, 255, 255}},     {lowp::PlusLighter, {128, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        const auto r = lowp::compose::compose(mode(0, c.op), group_of(s), group_of(b), nullptr);
        EXPECT_EQ(first(r), c.want) << "operator " << int(c.op);
        // The whole group is compared as well, since the first pixel alone would not show a fault
        // in a later lane.
        EXPECT_EQ(r, group_of(c.want)) << "operator " << int(c.op);
    }
}

TEST(Compose, ExamplesAndCoverage) {
    struct Case {
        const char* name;
        std::uint8_t op;
        Rgba8 s, b;
        // Empty means that no coverage is handed over at all, which is a different case from a
        // coverage of 0: the first stores the plain result, the second keeps the backdrop.
        std::optional<std::uint8_t> cov;
        Rgba8 want;
    };
    // The clear row shows the weighting: the result is 0, so at coverage 128 the backdrop keeps
    // 127 / 255 of itself. That turns 200 into 99.6, stored as 100, and 255 into 127. The plus
    // rows reach 300 in red and alpha and must stop at 255 instead of wrapping to 44.
    const Case cases[] = {
        {"plus clamps", lowp::Plus, {200, 10, 0, 200}, {100, 10, 0, 100}, {}, {255, 20, 0, 255}},
        {"plus lighter clamps", lowp::PlusLighter, {200, 10, 0, 200}, {100, 10, 0, 100}, {}, {255, 20, 0, 255}},
        {"clear at half coverage", lowp::Clear, {9, 9, 9, 9}, {200, 100, 50, 255}, 128, {100, 50, 25, 127}},
        {"opaque source over", lowp::SrcOver, {10, 20, 30, 255}, {1, 2, 3, 4}, {}, {10, 20, 30, 255}},
        {"transparent source over", lowp::SrcOver, {0, 0, 0, 0}, {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
        {"coverage 0 keeps the backdrop", lowp::Copy, {10, 20, 30, 255}, {1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        {"coverage 255 is the result", lowp::Copy, {10, 20, 30, 255}, {1, 2, 3, 4}, 255, {10, 20, 30, 255}},
    };
    for (const auto& c : cases) {
        // The zeros that stand in for a missing coverage are not read, because the call below
        // passes a null pointer in that case.
        const PixelGroup cov = group_of({c.cov.value_or(0), c.cov.value_or(0), c.cov.value_or(0), c.cov.value_or(0)});
        const auto r = lowp::compose::compose(mode(0, c.op), group_of(c.s), group_of(c.b), c.cov ? &cov : nullptr);
        EXPECT_EQ(first(r), c.want) << c.name;
    }
    // The unbounded operators, by their mask 0x4E3.
    for (std::uint8_t op = 0; op < lowp::kComposeCount; ++op) {
        // These six give transparent black for a transparent source, so they change the backdrop
        // even where nothing is drawn. The others leave the backdrop as it was there. The mask has
        // six bits set, one for each operator named here.
        const bool want = op == lowp::Clear || op == lowp::Copy || op == lowp::SrcIn || op == lowp::DestIn ||
                          op == lowp::SrcOut || op == lowp::DestAtop;
        EXPECT_EQ(lowp::is_unbounded(op), want) << int(op);
    }
}

// Checks the separable formulas twice: at the ends of the range, where the special cases decide,
// and just above the middle, where the upper branches do.
TEST(Mix, SeparableModesOnOpaqueColours) {
    // Opaque red onto opaque blue: every channel is 0 or 1, so each mode's
    // formula and comparisons pick a known branch.
    const Rgba8 s{255, 0, 0, 255}, b{0, 0, 255, 255};
    struct Case {
        std::uint8_t mix;
        Rgba8 want;
    };
    namespace hb = highp::blend;
    // Red is cb = 0, cs = 1, green is 0 for both, and blue is cb = 1, cs = 0. Overlay chooses by
    // the backdrop, so red gives 2 * 0 * 1 = 0 and blue gives 1. Hard light chooses by the source
    // and comes out the other way round.
    const Case cases[] = {
        {hb::Normal, {255, 0, 0, 255}},     {hb::Multiply, {0, 0, 0, 255}},
        {hb::Screen, {255, 0, 255, 255}},   {hb::Overlay, {0, 0, 255, 255}},
        {hb::Darken, {0, 0, 0, 255}},       {hb::Lighten, {255, 0, 255, 255}},
        {hb::ColorDodge, {0, 0, 255, 255}}, {hb::ColorBurn, {0, 0, 255, 255}},
        {hb::HardLight, {255, 0, 0, 255}},  {hb::SoftLight, {0, 0, 255, 255}},
        {hb::Difference, {255, 0, 255, 255}}, {hb::Exclusion, {255, 0, 255, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(first(lowp::mix(group_of(s), group_of(b), c.mix)), c.want) << int(c.mix);
    // Grey 128 (just above 0.5) onto itself: the upper branches.
    const Rgba8 g{128, 128, 128, 255};
    // With c = 128 / 255, multiply gives 64.25, stored as 64, and exclusion 256 − 128.5 = 127.5,
    // just below the half and so stored as 127. Dodge divides 128 by 127 and is capped at 1. Burn
    // gives 1 − 127 / 128, which is 1.99 in bytes and is stored as 2.
    const Case mid[] = {
        {hb::Multiply, {64, 64, 64, 255}},  {hb::Screen, {192, 192, 192, 255}}, {hb::Overlay, {128, 128, 128, 255}},
        {hb::HardLight, {128, 128, 128, 255}}, {hb::Difference, {0, 0, 0, 255}}, {hb::Exclusion, {127, 127, 127, 255}},
        {hb::ColorDodge, {255, 255, 255, 255}}, {hb::ColorBurn, {2, 2, 2, 255}},
        {hb::SoftLight, {128, 128, 128, 255}},
    };
    for (const auto& c : mid) EXPECT_EQ(first(lowp::mix(group_of(g), group_of(g), c.mix)), c.want) << int(c.mix);
}

// Ties the PDF names to the numbers the mixer switches on. The comparison is by numeric value, so
// reordering either enumeration alone makes this test fail.
TEST(Mix, PdfBlendNamesReachTheirModes) {
    namespace hb = highp::blend;
    const std::pair<const char*, std::uint8_t> names[] = {
        {"Normal", hb::Normal},        {"Multiply", hb::Multiply},     {"Screen", hb::Screen},
        {"Overlay", hb::Overlay},      {"Darken", hb::Darken},         {"Lighten", hb::Lighten},
        {"ColorDodge", hb::ColorDodge}, {"ColorBurn", hb::ColorBurn},  {"HardLight", hb::HardLight},
        {"SoftLight", hb::SoftLight},  {"Difference", hb::Difference}, {"Exclusion", hb::Exclusion},
        {"Hue", hb::Hue},              {"Saturation", hb::Saturation}, {"Color", hb::Color},
        {"Luminosity", hb::Luminosity},
    };
    for (const auto& [name, mix] : names) {
        const auto m = lurra_interpret::interpret::state::convert_blend_mode(name);
        // Must stop the test on an unknown name, since the next line dereferences the result.
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(static_cast<std::uint8_t>(*m), mix) << name;
    }
}

TEST(Mix, DodgeAndBurnEdges) {
    namespace hb = highp::blend;
    // cs = 1: dodge gives 1 unless cb = 0; cb = 1: burn gives 1 even for cs = 0.
    EXPECT_EQ(first(lowp::mix(group_of({255, 255, 255, 255}), group_of({0, 128, 255, 255}), hb::ColorDodge)),
              (Rgba8{0, 255, 255, 255}));
    // Red meets both special cases of burn at once, cb = 1 and cs = 0, and must give 1, so the
    // backdrop has to be tested first. Green has cs = 0 with cb about 0.5 and gives 0 without a
    // division by zero.
    EXPECT_EQ(first(lowp::mix(group_of({0, 0, 0, 255}), group_of({255, 128, 0, 255}), hb::ColorBurn)),
              (Rgba8{255, 0, 0, 255}));
}

TEST(Mix, EveryModeKeepsTheTransparentCases) {
    // Each source is premultiplied, with no channel above its alpha. The translucent ones test the
    // round trip: 1 of alpha 2 becomes 0.5 when divided and has to come back as byte 1.
    const Rgba8 sources[] = {{255, 0, 0, 255}, {40, 80, 120, 160}, {1, 1, 1, 2}, {200, 10, 0, 200}, {3, 200, 77, 255}};
    // With a backdrop alpha of 0 the weight of the mode's colour is 0 and that of the source is 1,
    // so the result cannot depend on the mode. This holds for the non-separable modes too.
    for (std::uint8_t m = 0; m < highp::blend::kMixCount; ++m) {
        for (const auto& src : sources) {
            // Onto a transparent backdrop the source comes back unchanged.
            EXPECT_EQ(first(lowp::mix(group_of(src), group_of({0, 0, 0, 0}), m)), src) << int(m);
            // A transparent source gives transparent black.
            EXPECT_EQ(first(lowp::mix(group_of({0, 0, 0, 0}), group_of(src), m)), (Rgba8{0, 0, 0, 0})) << int(m);
        }
    }
    // White is neutral for these two modes: cb = 1 makes cb * cs and min(cb, cs) both equal cs.
    // The mix keeps the source's alpha, so translucent sources return unchanged as well.
    for (const auto& src : sources) {
        EXPECT_EQ(first(lowp::mix(group_of(src), group_of({255, 255, 255, 255}), highp::blend::Multiply)), src);
        EXPECT_EQ(first(lowp::mix(group_of(src), group_of({255, 255, 255, 255}), highp::blend::Darken)), src);
    }
}

// Uses grey and red because a grey has no saturation, which leaves the luminosity alone to decide
// the result in these cases.
TEST(Mix, NonSeparableModes) {
    namespace hb = highp::blend;
    const Rgba8 grey{128, 128, 128, 255}, red{255, 0, 0, 255};
    struct Case {
        const char* name;
        std::uint8_t mix;
        Rgba8 s, b, want;
    };
    // Red's luminosity is 0.3 (byte 77), grey's 128.
    const Case cases[] = {
        {"hue of grey takes no hue", hb::Hue, grey, red, {77, 77, 77, 255}},
        {"saturation of grey greys the backdrop", hb::Saturation, grey, red, {77, 77, 77, 255}},
        {"color of grey onto red", hb::Color, grey, red, {77, 77, 77, 255}},
        {"luminosity of red onto grey", hb::Luminosity, red, grey, {77, 77, 77, 255}},
        {"luminosity of grey onto grey", hb::Luminosity, grey, grey, grey},
        {"hue of red onto grey has no saturation to give", hb::Hue, red, grey, grey},
    };
    for (const auto& c : cases) EXPECT_EQ(first(lowp::mix(group_of(c.s), group_of(c.b), c.mix)), c.want) << c.name;
    // Colour keeps the backdrop's luminosity, luminosity takes the source's.
    const Rgba8 colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {30, 60, 200, 255}, {250, 250, 10, 255}};
    // The same weights as the mixer uses. They add up to 1, so rounding each channel to the
    // nearest byte moves this sum by at most 0.5, and the tolerance of 1.5 below leaves room for
    // that.
    auto lum = [](Rgba8 c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; };
    for (const auto& s : colours)
        for (const auto& b : colours) {
            EXPECT_NEAR(lum(first(lowp::mix(group_of(s), group_of(b), hb::Color))), lum(b), 1.5);
            EXPECT_NEAR(lum(first(lowp::mix(group_of(s), group_of(b), hb::Luminosity))), lum(s), 1.5);
        }
    // SetLum clips a colour pushed out of range back into 0 … 1.
    hb::Lanes r{1, 0, 0.5f, 0.2f}, g{0, 0, 0.5f, 0.2f}, b{0, 1, 0.5f, 0.2f};
    // Lane 0 is red moved to 0.9: adding 0.6 gives (1.6, 0.6, 0.6), which is pulled back to about
    // (1, 0.857, 0.857). Lane 1 is blue moved to 0.05: it falls to (−0.06, −0.06, 0.94) and
    // returns to about (0, 0, 0.4545). Lane 2 is already at its target, and lane 3 is a grey that
    // rises to white.
    hb::set_lum(r, g, b, {0.9f, 0.05f, 0.5f, 1.0f});
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_GE(std::min({r[i], g[i], b[i]}), -1e-6f) << i;
        EXPECT_LE(std::max({r[i], g[i], b[i]}), 1 + 1e-6f) << i;
    }
    EXPECT_FLOAT_EQ(r[2], 0.5f);
}

// Drives the 8-bit blend on small buffers whose pixels start from known colours, so each
// expectation isolates one input: group size, coverage, mask, mix or source length.
TEST(BlendPath, CoverageMaskAndGroups) {
    const auto multiply = mode(highp::blend::Multiply, lowp::SrcOver);
    // 48 bytes: two columns are one group; the third keeps its bytes.
    std::vector<std::uint8_t> d(48, 255);
    lowp::U8Kernel::blend(d, 0, 0, lowp::BlendSource{Rgba8{0, 0, 0, 255}}, mode(0, lowp::Copy), std::nullopt, nullptr);
    EXPECT_EQ(at(d, 7), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(at(d, 8), (Rgba8{255, 255, 255, 255}));
    // Coverage 0 keeps, coverage 255 stores the operator's result.
    std::vector<std::uint8_t> e(32, 255);
    // One coverage byte per pixel, so 8 bytes serve 32 bytes of destination. Multiplying by white
    // gives the source itself, which makes the covered pixels easy to predict.
    std::vector<std::uint8_t> cov{0, 255, 0, 255, 0, 255, 0, 255};
    lowp::U8Kernel::blend(e, 0, 0, lowp::BlendSource{Rgba8{100, 50, 0, 255}}, multiply,
                          std::span<const std::uint8_t>(cov), nullptr);
    EXPECT_EQ(at(e, 0), (Rgba8{255, 255, 255, 255}));
    EXPECT_EQ(at(e, 1), (Rgba8{100, 50, 0, 255}));
    // A mask of 2 × 2 at (1, 1): pixels beyond it blend as unmasked; inside
    // it a mask value of 255 with coverage 255 is full coverage.
    const auto m = sc::mask::Mask::from_parts({0, 0, 0, 255}, 2, 2);
    std::vector<std::uint8_t> f(32, 255);
    std::vector<std::uint8_t> full(8, 255);
    lowp::U8Kernel::blend(f, 0, 0, lowp::BlendSource{Rgba8{0, 0, 0, 255}}, mode(0, lowp::Copy),
                          std::span<const std::uint8_t>(full), m.get());
    EXPECT_EQ(at(f, 0), (Rgba8{255, 255, 255, 255}));  // (0, 0): mask 0
    EXPECT_EQ(at(f, 1), (Rgba8{255, 255, 255, 255}));  // (0, 1): mask 0
    EXPECT_EQ(at(f, 5), (Rgba8{0, 0, 0, 255}));        // (1, 1): mask 255
    EXPECT_EQ(at(f, 2), (Rgba8{0, 0, 0, 255}));        // (0, 2): beyond the mask
    EXPECT_EQ(at(f, 6), (Rgba8{0, 0, 0, 255}));        // (1, 2): beyond the mask
    // Copy with a mix stores the mixed source weighted by its coverage.
    std::vector<std::uint8_t> h(32, 0);
    for (std::size_t p = 0; p < 8; ++p) h[4 * p] = h[4 * p + 3] = 255;  // opaque red
    std::vector<std::uint8_t> half(8, 128);
    // Green screened with red is yellow. At coverage 128 red gets 128 parts from the mix and 127
    // from the backdrop and stays 255, while green gets 128 from the mix alone. A copy without the
    // mix would leave red at 127.
    lowp::U8Kernel::blend(h, 0, 0, lowp::BlendSource{Rgba8{0, 255, 0, 255}}, mode(highp::blend::Screen, lowp::Copy),
                          std::span<const std::uint8_t>(half), nullptr);
    EXPECT_EQ(at(h, 0), (Rgba8{255, 128, 0, 255}));
    // A buffer source runs out before the destination.
    std::vector<std::uint8_t> k(64, 255), src(32, 0);
    lowp::U8Kernel::blend(k, 0, 0, lowp::BlendSource{std::span<const std::uint8_t>(src)}, mode(0, lowp::Copy),
                          std::nullopt, nullptr);
    EXPECT_EQ(at(k, 7), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(at(k, 8), (Rgba8{255, 255, 255, 255}));
    // Seven bytes of coverage do not match a group of eight pixels, and the call has to throw
    // rather than read past the end.
    std::vector<std::uint8_t> odd(7, 255);
    EXPECT_THROW(lowp::U8Kernel::blend(k, 0, 0, lowp::BlendSource{Rgba8{}}, multiply,
                                       std::span<const std::uint8_t>(odd), nullptr),
                 sc::InternalFault);
}

TEST(BlendPath, MaskedSolidSourceOverMatchesTheBufferPath) {
    // A solid colour through a mask and SrcOver (with and without coverage)
    // gives the bytes of the same colour handed over as a buffer, which takes
    // the general path; groups straddle the mask's right and bottom edges.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        // The unsigned arithmetic wraps by definition and the seed is fixed, so each run sees the
        // same bytes. The byte is taken from bits 16 to 23 because the low bits of such a
        // generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    std::vector<std::uint8_t> mask_bytes(13 * 9);
    // About a quarter of the mask is exactly 0, since 64 of 256 first draws choose it. Random
    // bytes alone would rarely produce that edge case.
    for (auto& v : mask_bytes) v = next() < 64 ? 0 : next();
    const auto m = sc::mask::Mask::from_parts(mask_bytes, 13, 9);
    const Rgba8 colours[] = {{0, 0, 153, 255}, {60, 20, 0, 128}, {0, 0, 0, 0}, {255, 255, 255, 255}};
    // Each block is 8 columns by 4 rows and the mask 13 by 9. The first two origins lie inside it.
    // (9, 6) covers columns 9 to 16 and rows 6 to 9 and so crosses both edges, (12, 8) shares a
    // single pixel with the mask, and (20, 0) lies wholly beyond it.
    const std::pair<std::uint16_t, std::uint16_t> origins[] = {{0, 0}, {4, 4}, {9, 6}, {12, 8}, {20, 0}};
    for (const Rgba8 c : colours)
        for (const auto& [x, y] : origins)
            for (const bool with_coverage : {false, true}) {
                std::vector<std::uint8_t> backdrop(4 * 4 * 8), cov(4 * 8), src(backdrop.size());
                for (auto& v : backdrop) v = next();
                for (std::size_t i = 0; i < backdrop.size(); i += 4)
                    for (std::size_t ch = 0; ch < 3; ++ch) backdrop[i + ch] = std::min(backdrop[i + ch], backdrop[i + 3]);
                for (auto& v : cov) v = next() < 40 ? 0 : next();
                for (std::size_t i = 0; i < src.size(); ++i) src[i] = c[i % 4];
                const std::optional<std::span<const std::uint8_t>> coverage =
                    with_coverage ? std::optional(std::span<const std::uint8_t>(cov)) : std::nullopt;
                // The blend writes into its destination, so each call needs its own copy of the
                // same backdrop.
                auto fast = backdrop, general = backdrop;
                lowp::U8Kernel::blend(fast, x, y, lowp::BlendSource{c}, mode(0, lowp::SrcOver), coverage, m.get());
                lowp::U8Kernel::blend(general, x, y, lowp::BlendSource{std::span<const std::uint8_t>(src)},
                                      mode(0, lowp::SrcOver), coverage, m.get());
                EXPECT_EQ(fast, general) << int(c[3]) << " at " << x << ", " << y << " coverage " << with_coverage;
            }
}

TEST(FineLayers, OpacityAndMaskCommands) {
    struct Case {
        float opacity;
        std::uint8_t from, want;
    };
    // NaN and negative opacities act as 0, and values above 1 act as 1. Half of 255 is stored as
    // 128, and half of 1 as 1, so both round up.
    const Case cases[] = {
        {1.0f, 77, 77}, {0.0f, 255, 0}, {std::numeric_limits<float>::quiet_NaN(), 255, 0},
        {0.5f, 255, 128}, {0.5f, 1, 1}, {7.0f, 200, 200}, {-1.0f, 200, 0},
    };
    for (const auto& c : cases) {
        Fine f(sc::kLevelScalar);
        // Widened to unsigned before the shifts: a byte is promoted to int, and shifting 200 left
        // by 24 would run into the sign bit.
        const std::uint32_t v = c.from;
        f.fill_background(v | v << 8 | v << 16 | v << 24);
        f.run_cmd(sc::coarse::CmdOpacity{c.opacity}, {}, {}, {}, nullptr);
        EXPECT_EQ(f.top()[0], c.want) << c.opacity;
        // A tile is 256 columns of four rows with four bytes each, 4096 in all, so this is its
        // last byte.
        EXPECT_EQ(f.top()[4095], c.want) << c.opacity;
    }
    // Mask values at canvas positions; beyond the mask a pixel is cleared.
    // On the rightmost tile of a 65,535-pixel canvas the mask is read at
    // canvas columns 65280 … 65534.
    std::vector<std::uint8_t> bytes(65535);
    // One column in 256 is 0. On the last tile that is column 255 * 256 + 7 = 65287, so a position
    // off by one column would be noticed.
    for (std::size_t x = 0; x < bytes.size(); ++x) bytes[x] = std::uint8_t(x % 256 == 7 ? 0 : 255);
    const auto m = sc::mask::Mask::from_parts(std::move(bytes), 65535, 1);
    Fine f(sc::kLevelScalar);
    // Tile 255 starts at 255 * 256 = 65280 and ends before 65536, a number that no longer fits 16
    // bits. Positions that wrapped there would read the left end of the mask.
    f.set_coords(255, 0);
    f.fill_background(0xffffffffu);
    f.run_cmd(sc::coarse::CmdMask{m.get()}, {}, {}, {}, nullptr);
    const auto t = f.top();
    EXPECT_EQ(t[0], 255);           // column 65280, row 0
    EXPECT_EQ(t[16 * 7], 0);        // column 65287: mask 0
    EXPECT_EQ(t[4], 0);             // row 1 is beyond the mask
    EXPECT_EQ(t[16 * 254], 255);    // column 65534
    EXPECT_EQ(t[16 * 255], 0);      // column 65535 is beyond the mask
}

TEST(FineLayers, BuffersClipsAndBlends) {
    sc::coarse::CommandAttrs attrs;
    // Packed colours hold red in the lowest byte and alpha in the highest: 0xff0000ff is opaque
    // red, and the 0xffff0000 used below is opaque blue.
    attrs.fill.push_back({0, sc::paint::PremulColor{{1, 0, 0, 1}, 0xff0000ffu}, {}, nullptr, 0});
    attrs.clip.push_back({0, 8});
    std::vector<std::uint8_t> alphas(16, 0);
    // Entries 8 to 11 are the four rows of column 0, and 12 to 15 those of column 1. The first
    // eight stay 0, so reading from the start of the table instead of the clip's offset would show
    // no red.
    for (std::size_t i = 8; i < 16; ++i) alphas[i] = i < 12 ? 255 : 128;
    Fine f(sc::kLevelScalar);
    f.fill_background(0xffff0000u);  // opaque blue
    // PopBuf on an empty stack is nothing.
    Fine empty(sc::kLevelScalar);
    empty.run_cmd(sc::coarse::CmdPopBuf{}, alphas, attrs, {}, nullptr);
    empty.run_cmd(sc::coarse::CmdPopBuf{}, alphas, attrs, {}, nullptr);
    EXPECT_EQ(empty.depth(), 0u);
    // A clip layer: red drawn into its buffer, shown through the clip's
    // coverage on columns 0 and 1 (255 then 128) and fully on 4 … 7.
    f.run_cmd(sc::coarse::CmdPushBuf{{sc::coarse::LayerKind::Clip, 1}}, alphas, attrs, {}, nullptr);
    EXPECT_EQ(f.depth(), 2u);
    EXPECT_EQ(f.top()[3], 0);  // a pushed buffer is transparent
    // Fills 16 columns, more than the clip shows. Columns 2 and 8 are therefore red in the layer
    // and must still come out blue below it.
    f.run_cmd(sc::coarse::CmdFill{0, 16, 0}, alphas, attrs, {}, nullptr);
    f.run_cmd(sc::coarse::CmdClipAlphaFill{0, 2, 0, 0}, alphas, attrs, {}, nullptr);
    f.run_cmd(sc::coarse::CmdClipFill{4, 4}, alphas, attrs, {}, nullptr);
    f.run_cmd(sc::coarse::CmdPopBuf{}, alphas, attrs, {}, nullptr);
    EXPECT_EQ(f.depth(), 1u);
    const auto t = f.top();
    EXPECT_EQ(at(t, 0), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(at(t, 4), (Rgba8{128, 0, 127, 255}));
    EXPECT_EQ(at(t, 8), (Rgba8{0, 0, 255, 255}));   // column 2: outside the clip
    EXPECT_EQ(at(t, 16), (Rgba8{255, 0, 0, 255}));  // column 4
    EXPECT_EQ(at(t, 32), (Rgba8{0, 0, 255, 255}));  // column 8

    // Blend commands composite the whole top buffer onto the one below.
    struct Case {
        const char* name;
        sc::paint::BlendMode blend;
        Rgba8 want;
    };
    // Half red is (128, 0, 0, 128). Multiplied with opaque blue its colour turns black at the same
    // alpha, and over the backdrop that leaves 127 of the blue. Dest out drops the source's colour
    // and scales the backdrop by 127 / 255, alpha included.
    const Case cases[] = {
        {"default", {}, {128, 0, 127, 255}},
        {"multiply", mode(highp::blend::Multiply, lowp::SrcOver), {0, 0, 127, 255}},
        {"dest out", mode(0, lowp::DestOut), {0, 0, 127, 127}},
    };
    for (const auto& c : cases) {
        Fine g(sc::kLevelScalar);
        g.fill_background(0xffff0000u);
        g.run_cmd(sc::coarse::CmdPushBuf{}, alphas, attrs, {}, nullptr);
        g.fill_background(0x80000080u);  // half red
        g.run_cmd(sc::coarse::CmdBlend{c.blend}, alphas, attrs, {}, nullptr);
        // The blend leaves its source on top of the stack, so the pop is needed before the result
        // can be read from the top.
        g.run_cmd(sc::coarse::CmdPopBuf{}, alphas, attrs, {}, nullptr);
        EXPECT_EQ(at(g.top(), 0), c.want) << c.name;
        // Pixel 1023 is column 255, row 3, the last of the tile, which shows that the whole buffer
        // was composited.
        EXPECT_EQ(at(g.top(), 1023), c.want) << c.name;
    }
}

TEST(FineLayers, FillsOutsideTheDefaultBlendTakeTheBlendPath) {
    // Multiply of half grey onto opaque white, and a masked fill.
    sc::coarse::CommandAttrs attrs;
    attrs.fill.push_back({0, sc::paint::PremulColor{{0.5f, 0.5f, 0.5f, 1}, 0xff808080u},
                          mode(highp::blend::Multiply, lowp::SrcOver), nullptr, 0});
    // An all-zero mask over the whole tile hides the black fill completely. If the mask were
    // ignored, column 8 would be black instead of white.
    const auto m = sc::mask::Mask::from_parts(std::vector<std::uint8_t>(1024, 0), 256, 4);
    attrs.fill.push_back({0, sc::paint::PremulColor{{0, 0, 0, 1}, 0xff000000u}, {}, m, 0});
    Fine f(sc::kLevelScalar);
    f.fill_background(0xffffffffu);
    f.run_cmd(sc::coarse::CmdFill{0, 8, 0}, {}, attrs, {}, nullptr);
    f.run_cmd(sc::coarse::CmdFill{8, 8, 1}, {}, attrs, {}, nullptr);
    EXPECT_EQ(at(f.top(), 0), (Rgba8{128, 128, 128, 255}));
    EXPECT_EQ(at(f.top(), 32), (Rgba8{255, 255, 255, 255}));  // masked out
}

}  // namespace
}  // namespace sprent_cpu::fine
