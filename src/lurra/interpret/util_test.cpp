/*
 * Checks the path geometry helpers on small hand-made paths, then two resource limits of the
 * interpreter: how much content a page may decode and how large the text clip may grow. The limit
 * tests fill a budget or buffer to just below its bound, so that a few small steps cross it. They
 * read and write page budgets that live outside the context object, which is why each starts by
 * creating a new page.
 */
#include "lurra/interpret/util.h"

#include <gtest/gtest.h>

#include <cmath>

#include <zlib.h>

#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/text.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::util {
namespace {

using types::PathEl;
using types::Point;

// Closing adds an element without repeating the first point, so four points make the five elements
// that rectangle detection expects.
Path poly(std::initializer_list<Point> pts, bool close) {
    Path p;
    bool first = true;
    for (Point q : pts) {
        p.push_back(first ? PathEl::move_to(q) : PathEl::line_to(q));
        first = false;
    }
    if (close) p.push_back(PathEl::close());
    return p;
}

TEST(PathGeometry, RectangleDetection) {
    struct Case {
        Path path;
        std::optional<Rect> want;
    };
    // Both drawing directions must give the same rectangle, and a line back to the start must
    // serve as well as a close. The fourth case ends at (1, 0) instead of (0, 0), so it stays
    // open.
    const Case cases[] = {
        {poly({{0, 0}, {100, 0}, {100, 50}, {0, 50}}, true), Rect{0, 0, 100, 50}},
        {poly({{0, 0}, {0, 50}, {100, 50}, {100, 0}}, true), Rect{0, 0, 100, 50}},
        {poly({{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}}, false), Rect{0, 0, 100, 50}},
        {poly({{0, 0}, {100, 0}, {100, 50}, {0, 50}, {1, 0}}, false), std::nullopt},
        {poly({{0, 0}, {100, 1}, {100, 50}, {0, 50}}, true), std::nullopt},   // slanted edge
        {poly({{0, 0}, {100, 0}, {100, 0}, {0, 50}}, true), std::nullopt},    // repeated corner
        {poly({{0, 0}, {100, 0}, {100, 50}}, true), std::nullopt},             // four elements
    };
    for (const auto& c : cases) EXPECT_EQ(path_as_rect(c.path), c.want);
}

TEST(PathGeometry, BoundsSkipNaNAndCollapsedIntersections) {
    // The NaN is in x only, so that point's y of 5 still counts, though it lies within 0 to 9. The
    // corners -3, 0 and 4, 9 come from the curve's control points.
    Path p{PathEl::move_to({1, 2}), PathEl::line_to({NAN, 5}), PathEl::curve_to({-3, 0}, {4, 9}, {2, 2})};
    EXPECT_EQ(fast_bounding_box(p), (Rect{-3, 0, 4, 9}));
    EXPECT_EQ(fast_bounding_box({}), Rect{});
    EXPECT_EQ(intersect_boxes({0, 0, 10, 10}, {20, 30, 40, 50}), (Rect{20, 30, 20, 30}));
    // A cubic's box is its curve's, not its control points'.
    const Rect exact = types::exact_bounds({PathEl::move_to({0, 0}), PathEl::curve_to({0, 10}, {10, 10}, {10, 0})});
    // The peak is at t = 0.5, where each control point weighs 0.375: 0.375 * 10 * 2 = 7.5, against
    // 10 for the control points.
    EXPECT_NEAR(exact.y1, 7.5, 1e-9);
}

TEST(PathGeometry, DegenerateAreasShareOneWinding) {
    // A turn by 45 degrees makes the lines slanted in device space, so the one-unit band is built
    // and not the pixel-snapped box.
    const types::Affine rot{{std::sqrt(0.5), std::sqrt(0.5), -std::sqrt(0.5), std::sqrt(0.5), 0, 0}};
    const Path two{PathEl::move_to({0, 0}), PathEl::line_to({100, 0}), PathEl::move_to({100, 0}),
                   PathEl::line_to({0, 0})};
    auto area = degenerate_fill_area(two, rot);
    ASSERT_TRUE(area);
    // Two pieces of five elements each (a move, three lines, a close), hence the second starts at
    // index 5.
    ASSERT_EQ(area->size(), 10u);
    auto signed_area = [&](std::size_t at) {
        double s = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const Point a = (*area)[at + i].p[0], b = (*area)[at + (i + 1) % 4].p[0];
            s += a.x * b.y - a.y * b.x;
        }
        return s;
    };
    EXPECT_GT(signed_area(0), 0);
    EXPECT_GT(signed_area(5), 0);
    // A triangle has two non-zero sides and a repeated point has none; neither is a figure with
    // exactly one flat side.
    EXPECT_FALSE(degenerate_fill_area(poly({{0, 0}, {10, 0}, {10, 10}}, true), types::Affine()));
    EXPECT_FALSE(degenerate_fill_area(poly({{5, 5}, {5, 5}}, false), types::Affine()));
}

std::string fmt_stream(const std::string& packed) {
    return "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
           "\nendstream";
}

std::string deflate(const std::string& s) {
    // `n` goes into compress as the buffer's capacity and comes back as the number of bytes
    // written, so the string is cut to it afterwards.
    uLongf n = compressBound(s.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size());
    out.resize(n);
    return out;
}

// Fault: decoded content is given back when dropped, so a form drawn again
// and again decodes again and again; what a page decodes in all is bounded.
TEST(DecodeContent, PageTotalIsNeverGivenBack) {
    const std::string plain(1000, 'q');
    const std::string packed = deflate(plain);
    lurra_syntax::testing::TestDoc doc;
    doc.obj(1, fmt_stream(packed));
    const auto store = doc.store();
    auto stream = lurra_syntax::reader::resolve<lurra_syntax::object::Stream>({1, 0}, lurra_syntax::testing::context_of(store));
    ASSERT_TRUE(stream);
    auto ctx = context::Context::new_page({}, {0, 0, 1, 1}, {}, nullptr, {});
    // Leaves 2500 bytes of the page total: two decodes of 1000 fit, and the 500 then left refuse
    // the other three. Each result dies at the end of its pass, so holding on to content is not
    // what uses up the total.
    context::PAGE_BUDGETS.content_decoded = context::PAGE_DECODED_CONTENT_LIMIT - 2500;
    int decoded = 0;
    for (int i = 0; i < 5; ++i) {
        auto d = context::decode_content(*stream);
        if (d) {
            ++decoded;
            EXPECT_EQ(d->bytes().size(), 1000u);
        }
    }
    EXPECT_EQ(decoded, 2);
    EXPECT_TRUE(context::content_was_truncated());
    EXPECT_EQ(context::PAGE_BUDGETS.content_left, context::CONTENT_ALLOWANCE);  // holds were given back

    // Exactly what is left decodes; one byte more does not, and raises no flag.
    auto fresh = context::Context::new_page({}, {0, 0, 1, 1}, {}, nullptr, {});
    // Leaves 1000 bytes of the allowance, exactly one decode. The loop had all but 500 of the page
    // total used, so this also needs the new page to start its total afresh.
    context::charge_content(context::CONTENT_ALLOWANCE - 1000);
    EXPECT_TRUE(context::decode_content(*stream));
    // The decode above was a temporary whose hold is already returned, so this charge brings the
    // room from 1000 down to 999.
    context::charge_content(1);
    EXPECT_FALSE(context::decode_content(*stream));
    EXPECT_FALSE(context::content_was_truncated());
}

// Fault: the text clip accumulator is copied by every save; an outline
// taking it past the save limit's size is refused.
TEST(TextClip, OutlinePastTheAccumulatorLimit) {
    auto ctx = context::Context::new_page({}, {0, 0, 1, 1}, {}, nullptr, {});
    const std::size_t room = context::MAX_SAVED_STATE_BYTES / sizeof(PathEl);
    // Ten elements short of the limit: the first outline of ten fills it exactly and is accepted,
    // the second is refused whole and the size stays at `room`.
    ctx.get_mut().text_state.text_clip.assign(room - 10, PathEl::line_to({1, 1}));
    const Path outline(10, PathEl::line_to({2, 2}));
    EXPECT_TRUE(interpret::text::append_text_clip(ctx, outline));
    EXPECT_FALSE(context::content_was_truncated());
    EXPECT_FALSE(interpret::text::append_text_clip(ctx, outline));
    EXPECT_TRUE(context::content_was_truncated());
    EXPECT_EQ(ctx.get().text_state.text_clip.size(), room);
}

}  // namespace
}  // namespace lurra_interpret::util
