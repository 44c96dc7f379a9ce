// Ink of our coverage against an independent renderer: one filled or stroked
// black path per page of a generated file, drawn by mutool at 72 dpi as grey;
// the page's ink (255 − grey, summed) and the sum of our coverage bytes agree
// within 1%.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>

#include <fmt/format.h>

#include "sprent/common/peer_support.h"
#include "sprent/common/strip_generator.h"
#include "sprent/common/test_support.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace sprent_common {
namespace {

using flatten::PathEl;

constexpr int kSide = 200;

// Round-capped dashes along a zigzag: mutool draws 1.75-1.9% less ink than
// their exact area, while ours is within 0.02% of it. Measured by 16 × 16
// supersampling of the dashes (half-disc caps, the joins as drawn): exact ink
// 1,017,886 / 994,195 / 980,395 for miter / round / bevel joins, ours
// 1,017,830 / 994,166 / 980,204, mutool 1,000,052 / 975,317 / 962,784. The
// same dashes with butt and square caps agree with mutool within 0.2%.
constexpr const char* kRoundDashes = "mutool inks round-capped dashes 1.75-1.9% below their exact area";

struct Shape {
    std::string name;
    std::vector<PathEl> path;
    bool stroke = false;
    strip::FillRule rule = strip::FillRule::NonZero;
    flatten::StrokeStyle style = {};
};

std::vector<PathEl> star(double cx, double cy, double r, int points, int step) {
    std::vector<PathEl> p;
    for (int k = 0; k < points; ++k) {
        const double a = 2 * std::numbers::pi * k * step / points;
        const double x = cx + r * std::sin(a), y = cy - r * std::cos(a);
        p.push_back(k ? PathEl::line_to(x, y) : PathEl::move_to(x, y));
    }
    p.push_back(PathEl::close());
    return p;
}

std::vector<PathEl> circle(double cx, double cy, double r) {
    const double k = 0.5522847498 * r;
    return {PathEl::move_to(cx + r, cy),
            PathEl::curve_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r),
            PathEl::curve_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy),
            PathEl::curve_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r),
            PathEl::curve_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy),
            PathEl::close()};
}

std::vector<Shape> shapes() {
    std::vector<Shape> s;
    s.push_back({"pentagram non-zero", star(100, 100, 80, 5, 2)});
    s.push_back({"pentagram even-odd", star(100, 100, 80, 5, 2), false, strip::FillRule::EvenOdd});
    s.push_back({"heptagram even-odd", star(100, 100, 90, 7, 3), false, strip::FillRule::EvenOdd});
    s.push_back({"circle", circle(100, 100, 70.3)});
    auto two = circle(90, 100, 50);
    const auto c2 = circle(120, 100, 50);
    two.insert(two.end(), c2.begin(), c2.end());
    s.push_back({"overlapping circles non-zero", two});
    s.push_back({"overlapping circles even-odd", two, false, strip::FillRule::EvenOdd});
    s.push_back({"quadratic-like lens",
                 {PathEl::move_to(20, 100), PathEl::curve_to(60, 20, 140, 20, 180, 100),
                  PathEl::curve_to(140, 180, 60, 180, 20, 100), PathEl::close()}});
    const std::vector<PathEl> zig = {PathEl::move_to(20, 150), PathEl::line_to(60, 40), PathEl::line_to(100, 150),
                                     PathEl::line_to(140, 40), PathEl::line_to(180, 150)};
    using flatten::Cap;
    using flatten::Join;
    const std::pair<Join, const char*> joins[] = {{Join::Miter, "miter"}, {Join::Round, "round"}, {Join::Bevel, "bevel"}};
    const std::pair<Cap, const char*> caps[] = {{Cap::Butt, "butt"}, {Cap::Round, "round"}, {Cap::Square, "square"}};
    for (const auto& [j, jn] : joins)
        for (const auto& [c, cn] : caps) {
            flatten::StrokeStyle st;
            st.width = 9;
            st.join = j;
            st.start_cap = st.end_cap = c;
            st.miter_limit = 10;
            s.push_back({fmt::format("stroke {} {}", jn, cn), zig, true, {}, st});
            st.dash_pattern = {17, 9};
            st.dash_offset = 3;
            s.push_back({fmt::format("dashed {} {}", jn, cn), zig, true, {}, st});
        }
    flatten::StrokeStyle thin;
    thin.width = 1;
    s.push_back({"thin circle stroke", circle(100, 100, 60), true, {}, thin});
    return s;
}

std::string content_of(const Shape& sh) {
    return test_support::pdf_content(sh.path, kSide, sh.stroke ? &sh.style : nullptr, sh.rule);
}

double our_ink(const Shape& sh) {
    strip_generator::StripGenerator g(kSide, kSide, kLevelScalar);
    if (sh.stroke) {
        flatten::expand_stroke(sh.path, sh.style, 0.25, g.stroke_ctx);
        g.flatten(g.stroke_ctx.output, {});
    } else {
        g.flatten(sh.path, {});
    }
    strip_generator::StripStorage s;
    g.generate_with_clip({}, s, sh.stroke ? strip::FillRule::NonZero : sh.rule);
    return 255.0 * test_support::covered_pixels(s.strips, s.alphas, kSide);
}

TEST(InkPeer, CoverageMatchesMutoolPerPage) {
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool not found; skipping the ink comparison";
    const auto list = shapes();
    std::vector<peer_support::PeerPage> pages;
    for (const auto& sh : list) pages.push_back({kSide, kSide, content_of(sh)});
    const auto peer_ink = peer_support::mutool_grey(pages, 72, "ink");
    ASSERT_TRUE(peer_ink.error.empty()) << peer_ink.error;
    // Pages over the 1% bar, each with its cause. They stay within 2.5%, and
    // a listed page that comes within 1% fails so the list stays true.
    const std::map<std::string, std::string> excused = {
        {"dashed miter round", kRoundDashes}, {"dashed round round", kRoundDashes}, {"dashed bevel round", kRoundDashes}};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const double peer = peer_ink.pages[i].ink();
        const double ours = our_ink(list[i]);
        const auto ex = excused.find(list[i].name);
        if (ex == excused.end()) {
            EXPECT_NEAR(ours, peer, peer * 0.01) << list[i].name << ": ours " << ours << " mutool " << peer;
        } else {
            EXPECT_GT(std::abs(ours - peer), peer * 0.01) << list[i].name << " now agrees; unlist it";
            EXPECT_NEAR(ours, peer, peer * 0.025) << list[i].name << " (" << ex->second << ")";
        }
    }
}

}  // namespace
}  // namespace sprent_common
