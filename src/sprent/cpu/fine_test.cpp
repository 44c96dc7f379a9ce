#include "sprent/cpu/fine.h"

#include <gtest/gtest.h>

#include <vector>

#include "sprent/common/fault.h"
#include "sprent/common/mask.h"
#include "sprent/cpu/region.h"

namespace sprent_cpu::fine {
namespace {

namespace sc = sprent_common;
using lowp::Rgba8;

std::vector<std::uint8_t> pixels(std::size_t n, Rgba8 px) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i < n; ++i) v.insert(v.end(), px.begin(), px.end());
    return v;
}

TEST(Lowp, SourceOverForms) {
    // (1, 1, 1, 2) over (85, 85, 85, 85): without coverage the source term
    // is added whole; with coverage 255 it is inside the one division.
    auto a = pixels(8, {85, 85, 85, 85});
    const auto src = pixels(8, {1, 1, 1, 2});
    lowp::fill::alpha_composite(a, src);
    EXPECT_EQ((Rgba8{a[0], a[1], a[2], a[3]}), (Rgba8{86, 86, 86, 87}));
    auto b = pixels(8, {85, 85, 85, 85});
    const std::vector<std::uint8_t> full(8, 255);
    lowp::alpha_fill::alpha_composite(b, src, full);
    EXPECT_EQ((Rgba8{b[0], b[1], b[2], b[3]}), (Rgba8{85, 85, 85, 86}));
    // Opaque source stores the source; the transparent one keeps the backdrop.
    auto c = pixels(8, {10, 20, 30, 40});
    lowp::fill::alpha_composite(c, pixels(8, {200, 100, 50, 255}));
    EXPECT_EQ(c, pixels(8, {200, 100, 50, 255}));
    auto e = pixels(8, {10, 20, 30, 40});
    lowp::fill::alpha_composite(e, pixels(8, {0, 0, 0, 0}));
    EXPECT_EQ(e, pixels(8, {10, 20, 30, 40}));
}

TEST(Lowp, SolidSourceOverWorksInWholeBlocksAndGroups) {
    struct Case {
        const char* name;
        std::size_t pixels;
        bool coverage;
        std::size_t changed;
    };
    // Without coverage whole 16-pixel blocks, with coverage 8-pixel groups.
    const Case cases[] = {
        {"12 pixels, no coverage", 12, false, 0},  {"20 pixels, no coverage", 20, false, 16},
        {"12 pixels, coverage", 12, true, 8},      {"16 pixels, coverage", 16, true, 16},
    };
    for (const auto& c : cases) {
        auto d = pixels(c.pixels, {0, 0, 0, 0});
        const std::vector<std::uint8_t> cov(c.pixels / 8 * 8 + (c.coverage ? 0 : 0), 255);
        if (c.coverage)
            lowp::U8Kernel::alpha_composite_solid(d, {100, 0, 0, 128}, std::span<const std::uint8_t>(cov));
        else
            lowp::U8Kernel::alpha_composite_solid(d, {100, 0, 0, 128}, std::nullopt);
        std::size_t changed = 0;
        for (std::size_t p = 0; p < c.pixels; ++p) changed += d[4 * p + 3] != 0;
        EXPECT_EQ(changed, c.changed) << c.name;
    }
    auto d = pixels(8, {0, 0, 0, 0});
    const std::vector<std::uint8_t> odd(7, 255);
    EXPECT_THROW(lowp::U8Kernel::alpha_composite_solid(d, {1, 1, 1, 1}, std::span<const std::uint8_t>(odd)),
                 sc::InternalFault);
    EXPECT_THROW(lowp::U8Kernel::alpha_composite_buffer(d, d, std::span<const std::uint8_t>(odd)),
                 sc::InternalFault);
}

// Source-over per pixel as the fine stage defines it, for comparing the
// kernels, which skip clear and copy opaque groups, against.
void source_over(std::uint8_t* dest, const std::uint8_t* src, const std::uint8_t* coverage, std::size_t pixels) {
    auto d = [](std::uint32_t x) { return (x + 255) >> 8; };
    for (std::size_t p = 0; p < pixels; ++p)
        for (std::size_t ch = 0; ch < 4; ++ch) {
            const std::uint32_t v = dest[4 * p + ch], s = src[4 * p + ch];
            if (!coverage) {
                dest[4 * p + ch] = static_cast<std::uint8_t>(s + d(v * (255u - src[4 * p + 3])));
            } else {
                const std::uint32_t m = coverage[p], t = d(std::uint32_t(src[4 * p + 3]) * m);
                dest[4 * p + ch] = static_cast<std::uint8_t>(std::min<std::uint32_t>(d(v * (255 - t) + s * m), 255));
            }
        }
}

TEST(Lowp, SourceOverKernelsMatchThePixelFormulaOnEveryKindOfGroup) {
    // Groups of eight pixels of each kind: clear, opaque, premultiplied,
    // arbitrary bytes (colour above alpha), one opaque pixel among clear
    // ones; coverage none, zero, full, mixed.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, std::uint8_t(seed >> 24); };
    constexpr std::size_t kinds = 5, groups = 400;
    std::vector<std::uint8_t> src(32 * groups), dest(32 * groups), cov(8 * groups);
    for (std::size_t g = 0; g < groups; ++g) {
        for (std::size_t p = 0; p < 8; ++p) {
            std::uint8_t* px = &src[32 * g + 4 * p];
            const std::uint8_t a = next();
            switch (g % kinds) {
                case 0: px[0] = px[1] = px[2] = px[3] = 0; break;
                case 1: px[0] = next(), px[1] = next(), px[2] = next(), px[3] = 255; break;
                case 2:
                    for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<std::uint8_t>(next() * a / 255);
                    px[3] = a;
                    break;
                case 3: px[0] = next(), px[1] = next(), px[2] = next(), px[3] = a; break;
                default: px[0] = px[1] = px[2] = px[3] = p == 5 ? 255 : 0; break;
            }
            for (int ch = 0; ch < 4; ++ch) dest[32 * g + 4 * p + ch] = next();
            const std::size_t cover_kind = (g / kinds) % 4;
            cov[8 * g + p] = cover_kind == 0 ? 0 : cover_kind == 1 ? 255 : cover_kind == 2 ? next() : (p % 2 ? 255 : 0);
        }
    }
    for (bool with_coverage : {false, true}) {
        auto got = dest, want = dest;
        source_over(want.data(), src.data(), with_coverage ? cov.data() : nullptr, 8 * groups);
        if (with_coverage)
            lowp::U8Kernel::alpha_composite_buffer(got, src, std::span<const std::uint8_t>(cov));
        else
            lowp::U8Kernel::alpha_composite_buffer(got, src, std::nullopt);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "byte " << i << " of group " << i / 32 << (with_coverage ? " with" : " without")
                                       << " coverage";
        // A solid colour of each kind under the same coverage.
        if (!with_coverage) continue;
        for (Rgba8 c : {Rgba8{0, 0, 0, 0}, Rgba8{10, 200, 30, 255}, Rgba8{50, 60, 70, 128}, Rgba8{255, 1, 9, 3}}) {
            std::vector<std::uint8_t> solid = pixels(8 * groups, c);
            auto got_solid = dest, want_solid = dest;
            source_over(want_solid.data(), solid.data(), cov.data(), 8 * groups);
            lowp::U8Kernel::alpha_composite_solid(got_solid, c, std::span<const std::uint8_t>(cov));
            EXPECT_EQ(got_solid, want_solid) << int(c[0]) << " " << int(c[3]);
        }
    }
}

// An opaque colour under coverage, every backdrop byte under every
// coverage byte, each colour byte: the bytes of the source-over formula.
TEST(Lowp, OpaqueSolidUnderEveryCoverageAndBackdrop) {
    std::vector<std::uint8_t> dest(4 * 65536), cov(65536);
    for (std::size_t p = 0; p < 65536; ++p) {
        cov[p] = static_cast<std::uint8_t>(p >> 8);
        for (std::size_t ch = 0; ch < 4; ++ch) dest[4 * p + ch] = static_cast<std::uint8_t>(p + 85 * ch);
    }
    for (std::uint32_t v = 0; v < 256; ++v) {
        const Rgba8 c{std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v * 7), 255};
        const std::vector<std::uint8_t> solid = pixels(65536, c);
        auto got = dest, want = dest;
        source_over(want.data(), solid.data(), cov.data(), 65536);
        lowp::U8Kernel::alpha_composite_solid(got, c, std::span<const std::uint8_t>(cov));
        ASSERT_EQ(got, want) << "colour byte " << v;
    }
}

// A source buffer over the backdrop without coverage, every backdrop byte
// under every source alpha, colour bytes at and above the alpha among them
// (whose sums wrap past 255): the bytes of the source-over formula.
TEST(Lowp, SourceBufferOverEveryAlphaAndBackdrop) {
    std::vector<std::uint8_t> dest(4 * 65536), src(4 * 65536);
    for (std::uint32_t v = 0; v < 256; v += 5) {
        for (std::size_t p = 0; p < 65536; ++p) {
            src[4 * p + 3] = static_cast<std::uint8_t>(p >> 8);
            for (std::size_t ch = 0; ch < 3; ++ch) src[4 * p + ch] = static_cast<std::uint8_t>(p + v + 85 * ch);
            for (std::size_t ch = 0; ch < 4; ++ch) dest[4 * p + ch] = static_cast<std::uint8_t>(p * 7 + v + 64 * ch);
        }
        auto got = dest, want = dest;
        source_over(want.data(), src.data(), nullptr, 65536);
        lowp::U8Kernel::alpha_composite_buffer(got, src, std::nullopt);
        ASSERT_EQ(got, want) << "offset " << v;
    }
}

// A buffer composed source-over through a mask, without and with coverage:
// every backdrop byte under sources of every alpha (premultiplied and not)
// and mask bytes, groups inside the mask's window, across its edges
// (coverage 0 past it) and past the canvas (255): the bytes of composing
// then mixing, r = s + d(b·(255 − sa)) kept to 8 bits, then
// (r·m + b·(255 − m) + 255) >> 8.
// Groups that are clear or opaque but for one byte (each byte in turn, a
// colour byte or an alpha byte) compose as the formula s + d(t·(255 − sa))
// says, as do wholly clear and wholly opaque ones: the tests that let a
// group be skipped or copied look at every byte they must.
TEST(Lowp, SourceOverSkipsAndCopiesOnlyWholeGroups) {
    const auto d = [](std::uint32_t v) { return (v + 255) >> 8; };
    struct Case {
        const char* name;
        std::uint8_t colour, alpha;  // every pixel's bytes before the change
        std::uint8_t changed;        // the one byte changed to
    };
    const Case cases[] = {{"clear", 0, 0, 1}, {"opaque", 200, 255, 254}};
    for (const auto& c : cases)
        for (int at = -1; at < 32; ++at) {
            std::vector<std::uint8_t> src(64), dest(64);
            for (std::size_t i = 0; i < 64; ++i) {
                src[i] = i % 4 == 3 ? c.alpha : c.colour;
                dest[i] = static_cast<std::uint8_t>(40 + 3 * i);
            }
            if (at >= 0) src[32 + std::size_t(at)] = c.changed;
            std::vector<std::uint8_t> want(64);
            for (std::size_t i = 0; i < 64; ++i)
                want[i] = static_cast<std::uint8_t>(src[i] + d(dest[i] * (255u - src[i | 3])));
            lowp::fill::alpha_composite(dest, src);
            EXPECT_EQ(dest, want) << c.name << " with byte " << at << " changed";
        }
}

TEST(Lowp, MaskedBufferSourceOverComposesThenMixes) {
    constexpr std::uint16_t kWidth = 40, kHeight = 10;
    sc::mask::Mask mask{{}, kWidth, kHeight, 4, 1, 20, 7};
    for (std::size_t i = 0; i < std::size_t(mask.cols) * mask.rows; ++i)
        mask.data.push_back(static_cast<std::uint8_t>(i * 37 % 256 == 1 ? 0 : i * 37 % 256));
    constexpr std::size_t kGroups = 24;  // 48 columns: past the canvas's 40
    const auto d = [](std::uint32_t v) { return (v + 255) >> 8; };
    struct Case {
        std::uint16_t x, y;
        bool with_coverage;
    };
    const Case cases[] = {{0, 0, false}, {0, 1, false}, {3, 2, true}, {0, 4, true}, {1, 8, false}, {0, 12, true}};
    for (const auto& c : cases)
        for (std::uint32_t round = 0; round < 64; ++round) {
            std::vector<std::uint8_t> dest(32 * kGroups), src(32 * kGroups), cov(8 * kGroups);
            for (std::size_t i = 0; i < dest.size(); ++i) {
                dest[i] = static_cast<std::uint8_t>(round * 4 + i * 7);
                src[i] = static_cast<std::uint8_t>(i % 4 == 3 ? (round * 5 + i * 11) : (round * 3 + i * 13));
            }
            for (std::size_t k = 0; k < cov.size(); ++k) cov[k] = static_cast<std::uint8_t>(k % 5 == 0 ? 255 : k * 29);
            std::vector<std::uint8_t> want = dest;
            for (std::size_t g = 0; g < kGroups; ++g)
                for (std::size_t k = 0; k < 8; ++k) {
                    const std::uint32_t mc = c.x + 2 * g + k / 4, mr = c.y + k % 4;
                    std::uint32_t m = mc < kWidth && mr < kHeight ? mask.at(mc, mr) : 255;
                    if (c.with_coverage) m = (cov[8 * g + k] * m + 255) >> 8;
                    const std::size_t at = 32 * g + 4 * k;
                    for (std::size_t ch = 0; ch < 4; ++ch) {
                        const std::uint32_t s = src[at + ch], b = dest[at + ch], sa = src[at + 3];
                        const std::uint32_t r = std::uint8_t(s + d(b * (255 - sa)));
                        want[at + ch] = static_cast<std::uint8_t>((r * m + b * (255 - m) + 255) >> 8);
                    }
                }
            lowp::U8Kernel::blend(dest, c.x, c.y, lowp::BlendSource{std::span<const std::uint8_t>(src)},
                                  sc::paint::BlendMode{},
                                  c.with_coverage ? std::optional(std::span<const std::uint8_t>(cov)) : std::nullopt,
                                  &mask);
            ASSERT_EQ(dest, want) << c.x << " " << c.y << " " << c.with_coverage << " round " << round;
        }
}

TEST(Lowp, CoverageScalesTheColour) {
    struct Case {
        std::uint8_t cov;
        Rgba8 color, dest, want;
    };
    const Case cases[] = {
        {0, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}},
        {255, {255, 0, 0, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}},
        {128, {255, 0, 0, 255}, {0, 0, 0, 0}, {128, 0, 0, 128}},
        {128, {255, 0, 0, 255}, {0, 0, 255, 255}, {128, 0, 127, 255}},
    };
    for (const auto& c : cases) {
        auto d = pixels(8, c.dest);
        const std::vector<std::uint8_t> cov(8, c.cov);
        lowp::alpha_fill::alpha_composite_solid(d, c.color, cov);
        EXPECT_EQ((Rgba8{d[0], d[1], d[2], d[3]}), c.want) << int(c.cov);
    }
}

TEST(Fine, SolidFillsCopyOrComposite) {
    const sc::paint::PremulColor opaque{{1, 0, 0, 1}, 0xff0000ffu};
    const sc::paint::PremulColor nearly{{254.0f / 255, 0, 0, 254.0f / 255}, 0xfe0000feu};
    Fine f(sc::kLevelScalar);
    f.fill_background(0xff00ff00u);  // opaque green
    f.fill(0, 4, opaque, {}, nullptr, std::nullopt);
    f.fill(4, 4, nearly, {}, nullptr, std::nullopt);
    const auto t = f.top();
    EXPECT_EQ((Rgba8{t[0], t[1], t[2], t[3]}), (Rgba8{255, 0, 0, 255}));  // copied
    // alpha 254 goes through source-over: green keeps a trace
    EXPECT_EQ((Rgba8{t[64], t[65], t[66], t[67]}), (Rgba8{254, 1, 0, 255}));
    EXPECT_EQ((Rgba8{t[128], t[129], t[130], t[131]}), (Rgba8{0, 255, 0, 255}));
}

// Inside a zero clip nothing reaches the pixels (fills, clip coverage,
// blends), while buffers are still pushed and popped; nested zero clips
// count.
TEST(Fine, ZeroClipsKeepDrawingOut) {
    namespace co = sc::coarse;
    sc::coarse::CommandAttrs attrs;
    attrs.fill.push_back({0, sc::paint::PremulColor{{1, 0, 0, 1}, 0xff0000ffu}, {}, nullptr, 0});
    const std::vector<std::uint8_t> alphas(16, 255);
    const std::vector<co::Cmd> cmds = {
        co::CmdFill{0, 2, 0},
        co::CmdPushZeroClip{1},
        co::CmdFill{2, 2, 0},
        co::CmdPushBuf{{co::LayerKind::Regular, 2}},
        co::CmdFill{0, 8, 0},
        co::CmdBlend{},
        co::CmdPopBuf{},
        co::CmdPushZeroClip{3},
        co::CmdFill{4, 2, 0},
        co::CmdPopZeroClip{},
        co::CmdFill{6, 2, 0},
        co::CmdPopZeroClip{},
        co::CmdFill{8, 2, 0},
    };
    Fine f(sc::kLevelScalar);
    for (const auto& c : cmds) f.run_cmd(c, alphas, attrs, {}, nullptr);
    EXPECT_EQ(f.depth(), 1u);
    const auto t = f.top();
    for (std::size_t col = 0; col < 12; ++col)
        EXPECT_EQ(t[16 * col + 3], col < 2 || col == 8 || col == 9 ? 255 : 0) << "column " << col;
}

TEST(Fine, BrokenCommandsAreInternalFaults) {
    struct Case {
        const char* name;
        sc::coarse::Cmd cmd;
        const char* message;
    };
    const Case cases[] = {
        {"clip fill on the base buffer", sc::coarse::CmdClipFill{0, 4}, "a layer operation needs two tile buffers"},
        {"clip strip with a clip index past the list", sc::coarse::CmdClipAlphaFill{0, 4, 0, 0}, "index out of bounds"},
        {"blend on the base buffer", sc::coarse::CmdBlend{}, "a layer operation needs two tile buffers"},
        {"fill with an attribute index past the list", sc::coarse::CmdFill{0, 4, 1}, "index out of bounds"},
        {"fill past the tile", sc::coarse::CmdFill{252, 8, 0}, "range end index out of range for slice"},
        {"coverage past the bytes", sc::coarse::CmdAlphaFill{0, 4, 17, 0}, "range start index out of range for slice"},
    };
    sc::coarse::CommandAttrs attrs;
    attrs.fill.push_back({0, sc::paint::PremulColor{{1, 0, 0, 1}, 0xff0000ffu}, {}, nullptr, 0});
    const std::vector<std::uint8_t> alphas(16, 255);
    for (const auto& c : cases) {
        Fine f(sc::kLevelScalar);
        try {
            f.run_cmd(c.cmd, alphas, attrs, {}, nullptr);
            ADD_FAILURE() << c.name << ": no fault";
        } catch (const sc::InternalFault& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    sc::coarse::CommandAttrs other;
    other.fill.push_back({0, sc::paint::IndexedPaint{0}, {}, nullptr, 0});
    Fine f(sc::kLevelScalar);
    EXPECT_THROW(f.run_cmd(sc::coarse::CmdFill{0, 4, 0}, alphas, other, {}, nullptr), sc::InternalFault);
    EXPECT_NO_THROW(f.run_cmd(sc::coarse::CmdBatchEnd{}, alphas, other, {}, nullptr));
}

TEST(Fine, PackAndUnpackPartialRegions) {
    // A 3-row, 255-pixel region: only its pixels are copied, and unpacking
    // leaves the other tile pixels as they were.
    std::vector<std::uint8_t> buf(std::size_t(255) * 3 * 4, 7);
    auto regions = region::Regions::new_at_offset(255, 3, 0, 0, 255, 3, buf);
    ASSERT_EQ(regions.size(), 1u);
    Fine f(sc::kLevelScalar);
    f.fill_background(0x01020304u);
    f.unpack(regions[0]);
    const auto t = f.top();
    EXPECT_EQ(t[0], 7);
    EXPECT_EQ(t[16 * 254 + 8], 7);     // column 254, row 2
    EXPECT_EQ(t[16 * 254 + 12], 4);    // row 3 is outside the region
    EXPECT_EQ(t[16 * 255], 4);         // column 255 is outside the region
    f.fill_background(0xffffffffu);
    f.pack(regions[0]);
    for (auto v : buf) EXPECT_EQ(v, 255);
}

// Regions of every shape a tile meets (widths about each multiple of four,
// one to four rows, placed inside a wider buffer): unpacking puts each of
// the region's pixels at its column and row of the tile and leaves the
// others, and packing the tile back gives the region's pixels exactly,
// the buffer around it untouched.
TEST(Fine, PackAndUnpackRegionsOfEveryShape) {
    const std::uint16_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 127, 128, 252, 253, 255, 256};
    for (const std::uint16_t w : widths)
        for (std::uint16_t h = 1; h <= 4; ++h) {
            const std::size_t bw = 260, bh = 6, x = 3, y = 1;
            std::vector<std::uint8_t> buf(std::size_t(bw) * bh * 4);
            for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
            auto place = [&](std::vector<std::uint8_t>& b) {
                return region::Regions::new_at_offset(w, h, std::uint16_t(x), std::uint16_t(y), std::uint16_t(bw),
                                                      std::uint16_t(bh), b);
            };
            auto regions = place(buf);
            ASSERT_EQ(regions.size(), 1u) << w << "x" << h;
            Fine f(sc::kLevelScalar);
            f.fill_background(0x0A0B0C0Du);
            f.unpack(regions[0]);
            const auto t = f.top();
            for (std::size_t j = 0; j < 256; ++j)
                for (std::size_t k = 0; k < 4; ++k)
                    for (std::size_t c = 0; c < 4; ++c) {
                        const bool inside = j < w && k < h;
                        const std::uint8_t want =
                            inside ? buf[((y + k) * bw + x + j) * 4 + c] : std::uint8_t(0x0D - c);
                        ASSERT_EQ(t[16 * j + 4 * k + c], want) << w << "x" << h << " column " << j << " row " << k;
                    }
            std::vector<std::uint8_t> back(buf.size(), 0x55);
            auto into = place(back);
            f.pack(into[0]);
            for (std::size_t row = 0; row < bh; ++row)
                for (std::size_t col = 0; col < bw; ++col)
                    for (std::size_t c = 0; c < 4; ++c) {
                        const std::size_t at = (row * bw + col) * 4 + c;
                        const bool inside = row >= y && row < y + h && col >= x && col < x + w;
                        ASSERT_EQ(back[at], inside ? buf[at] : 0x55) << w << "x" << h << " at " << col << "," << row;
                    }
        }
}

}  // namespace
}  // namespace sprent_cpu::fine
