// Pixels of the render context against an independent renderer: small black
// fixtures on white, drawn by mutool and by us at 4 × 72 dpi, both reduced by
// averaging 4 × 4 blocks; no reduced pixel of ours differs from mutool's by
// more than 24.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <unistd.h>

#include <fmt/format.h>

#include "sprent/common/peer_support.h"
#include "sprent/common/test_support.h"
#include "sprent/cpu/render.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace sprent_cpu::render {
namespace {

namespace sc = sprent_common;
using sc::flatten::PathEl;

// The page side in points. Drawn at 72 × kScale dpi a point covers kScale device pixels, so both
// renderers produce 256 × 256 images that reduce to 64 × 64, one reduced pixel for each point.
constexpr int kSide = 64;
constexpr int kScale = 4;
constexpr int kMaxPixelDifference = 24;

// One drawing in page units, given alike to both renderers. `style` counts only when `stroke` is
// set, and our side reads `rule` only for fills.
struct Fixture {
    std::string name;
    std::vector<PathEl> path;
    bool stroke = false;
    sc::strip::FillRule rule = sc::strip::FillRule::NonZero;
    sc::flatten::StrokeStyle style = {};
};

std::vector<PathEl> rect(double x0, double y0, double x1, double y1) {
    return {PathEl::move_to(x0, y0), PathEl::line_to(x1, y0), PathEl::line_to(x1, y1), PathEl::line_to(x0, y1),
            PathEl::close()};
}

std::vector<Fixture> fixtures() {
    std::vector<Fixture> f;
    // Integer edges stay on device pixel edges after scaling by 4, so no pixel is partly covered.
    f.push_back({"rectangle on the pixel grid", rect(8, 8, 40, 52)});
    // Here the left edge lands at 8.3 × 4 = 33.2, so device column 33 is covered by 0.8 and the
    // antialiasing of both renderers is compared.
    f.push_back({"rectangle off the grid", rect(8.3, 7.6, 40.7, 41.2)});
    // The usual handle length for a quarter circle drawn as one cubic: about 0.5523 of the radius,
    // here 24. The circle is centred on (32, 32) and reaches from 8 to 56.
    const double k = 0.5522847498 * 24;
    f.push_back({"circle",
                 {PathEl::move_to(56, 32), PathEl::curve_to(56, 32 + k, 32 + k, 56, 32, 56),
                  PathEl::curve_to(32 - k, 56, 8, 32 + k, 8, 32), PathEl::curve_to(8, 32 - k, 32 - k, 8, 32, 8),
                  PathEl::curve_to(32 + k, 8, 56, 32 - k, 56, 32), PathEl::close()}});
    std::vector<PathEl> star;
    for (int i = 0; i < 5; ++i) {
        // Each step turns by two fifths of a circle, 144 degrees, so the edges cross. The path
        // runs from (32, 4) to about (48.5, 54.7) and on, winding twice round the middle pentagon;
        // even-odd leaves that empty where non-zero would fill it.
        const double a = 2 * std::numbers::pi * i * 2 / 5;
        const double x = 32 + 28 * std::sin(a), y = 32 - 28 * std::cos(a);
        star.push_back(i ? PathEl::line_to(x, y) : PathEl::move_to(x, y));
    }
    star.push_back(PathEl::close());
    f.push_back({"even-odd star", star, false, sc::strip::FillRule::EvenOdd});
    sc::flatten::StrokeStyle hair;
    hair.width = 1;
    f.push_back({"hairline", {PathEl::move_to(4, 10), PathEl::line_to(60, 50)}, true, {}, hair});
    // An open zigzag with sharp corners shows both joins and caps. Its miters are about 3 times
    // the stroke width, under the limit of 10, so the miter join is not cut to a bevel, and the
    // tips still fit on the page.
    const std::vector<PathEl> zig = {PathEl::move_to(8, 52), PathEl::line_to(22, 12), PathEl::line_to(36, 52),
                                     PathEl::line_to(50, 14)};
    using sc::flatten::Cap;
    using sc::flatten::Join;
    const std::pair<Join, const char*> joins[] = {{Join::Miter, "miter"}, {Join::Round, "round"}, {Join::Bevel, "bevel"}};
    const std::pair<Cap, const char*> caps[] = {{Cap::Butt, "butt"}, {Cap::Round, "round"}, {Cap::Square, "square"}};
    for (const auto& [j, jn] : joins)
        for (const auto& [c, cn] : caps) {
            sc::flatten::StrokeStyle st;
            st.width = 7;
            st.join = j;
            st.start_cap = st.end_cap = c;
            st.miter_limit = 10;
            f.push_back({fmt::format("wide stroke, {} join, {} cap", jn, cn), zig, true, {}, st});
        }
    return f;
}

// A grey image `side` pixels square reduced by averaging kScale × kScale blocks.
std::vector<int> reduced(const std::vector<std::uint8_t>& grey, int side) {
    // `side` has to be a multiple of kScale, as the division would drop the remaining columns and
    // rows.
    const int out = side / kScale;
    std::vector<int> r(std::size_t(out) * out);
    for (int y = 0; y < out; ++y)
        for (int x = 0; x < out; ++x) {
            int sum = 0;
            for (int dy = 0; dy < kScale; ++dy)
                for (int dx = 0; dx < kScale; ++dx) sum += grey[std::size_t(y * kScale + dy) * side + x * kScale + dx];
            // Adding half the divisor rounds to nearest. With 8 of 16 pixels white the sum is
            // 2040, and (2040 + 8) / 16 gives 128.
            r[std::size_t(y) * out + x] = (sum + kScale * kScale / 2) / (kScale * kScale);
        }
    return r;
}

// Our grey of black drawn over white at kScale times: 255 − alpha.
std::vector<std::uint8_t> our_grey(const Fixture& f) {
    const int side = kSide * kScale;
    RenderContext c(side, side);
    // The fixtures stay in page units; the transform alone brings them to the device size that
    // mutool gets from its dpi.
    c.set_transform({{double(kScale), 0, 0, double(kScale), 0, 0}});
    if (f.stroke) {
        c.set_stroke(f.style);
        c.stroke_path(f.path);
    } else {
        c.set_fill_rule(f.rule);
        c.fill_path(f.path);
    }
    std::vector<std::uint8_t> buf(std::size_t(side) * side * 4);
    c.render_to_buffer({}, buf, side, side, 0);
    std::vector<std::uint8_t> grey(std::size_t(side) * side);
    // No paint is set, so the default opaque black applies and the colour bytes carry nothing.
    // Only the fourth byte of each RGBA pixel, the alpha, is needed.
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(255 - buf[4 * i + 3]);
    return grey;
}

TEST(PixelPeer, FixturesMatchMutoolAtFourTimesReduced) {
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool not found; skipping the pixel comparison";
    const auto list = fixtures();
    // Pages are added in the order of `list`, because the loop below pairs peer.pages[i] with
    // list[i].
    std::vector<sc::peer_support::PeerPage> pages;
    for (const auto& f : list)
        pages.push_back({kSide, kSide, sc::test_support::pdf_content(f.path, kSide, f.stroke ? &f.style : nullptr, f.rule)});
    const auto peer = sc::peer_support::mutool_grey(pages, 72 * kScale, "pixels");
    // Stops the test here, before the loop indexes pages that a failed run may not have delivered.
    ASSERT_TRUE(peer.error.empty()) << peer.error;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // reduced() uses this side as the row stride, so another width would mix pixels of
        // different rows.
        ASSERT_EQ(peer.pages[i].width, kSide * kScale) << list[i].name;
        const auto ours = reduced(our_grey(list[i]), kSide * kScale);
        const auto theirs = reduced(peer.pages[i].pixels, kSide * kScale);
        // The strict comparison below keeps the first pixel with the largest difference; identical
        // images leave 0 at (0, 0).
        int worst = 0;
        std::size_t at = 0;
        for (std::size_t p = 0; p < ours.size(); ++p)
            if (std::abs(ours[p] - theirs[p]) > worst) {
                worst = std::abs(ours[p] - theirs[p]);
                at = p;
            }
        // `at` indexes the reduced image, whose rows are kSide long: 650 is (10, 10), in points.
        const std::size_t wx = at % kSide, wy = at / kSide;
        EXPECT_LE(worst, kMaxPixelDifference) << list[i].name << ": at (" << wx << ", " << wy << ")";
        std::printf("%s: largest difference %d\n", list[i].name.c_str(), worst);
    }
}

}  // namespace
}  // namespace sprent_cpu::render
