/*
 * Runs the cover walk over small PDFs built in memory and checks both what it records and where it
 * stops. The `walk` helper takes PDF bytes through the same steps for each test: open, first page,
 * content, resources, page_covers. One table pins single operators and path shapes, a second test
 * pins matrices and positions through nested Forms, and the last two sit on either side of the
 * depth, operation and Form limits.
 */
#include "audit/cover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audit/audit.h"
#include "audit/test_util.h"
#include "model/document_source.h"

namespace dovel_audit::cover {
namespace {

using testing::open_bytes;
using testing::page_pdf;

// Errors from reading the page content and from the walk come back in the same type, so a test
// sees whichever came first. Only a PDF without a first page throws.
std::expected<std::vector<ContentCover>, AuditError> walk(const std::string& pdf) {
    auto doc = open_bytes(pdf);
    auto page = dovel_model::page_at(doc, 0);
    if (!page) throw std::runtime_error("no page");
    auto content = page_content(doc, *page);
    if (!content) return std::unexpected(content.error());
    auto resources = doc.dict(*page->dict.get("Resources"));
    // Passes on the budget that page_content returned, so the limits tested are those left after
    // the page's own streams were decoded.
    return page_covers(doc, content->pieces, *resources, content->budget);
}

void expect_rect(const Rect& got, const Rect& want, double tolerance = 1e-9) {
    // The streamed index tells which edge is off, in the order left, bottom, right, top.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << i;
}

// `op` is the zero-based index of the operation that made the cover: in "0 0 1 rg 10 10 100 50 re
// f" the fill is number 2.
struct Want {
    Rect rect;
    Rgb fill;
    std::size_t op;
};

TEST(CoverWalk, PageContentCovers) {
    const double c30 = std::cos(std::numbers::pi / 6), s30 = std::sin(std::numbers::pi / 6);
    // The 100 x 50 rectangle at (10, 10) turned by 30 degrees about the origin.
    auto turned = [&] {
        double xs[4] = {10, 110, 110, 10}, ys[4] = {10, 10, 60, 60};
        // Starts inside out, so the first corner replaces all four edges. The corners turn to
        // about (3.66, 13.66), (90.26, 63.66), (65.26, 106.96) and (-21.34, 56.96), giving a box
        // from (-21.34, 13.66) to (90.26, 106.96).
        Rect r{1e9, 1e9, -1e9, -1e9};
        for (int i = 0; i < 4; ++i) {
            const double x = c30 * xs[i] - s30 * ys[i], y = s30 * xs[i] + c30 * ys[i];
            r = {std::min(r[0], x), std::min(r[1], y), std::max(r[2], x), std::max(r[3], y)};
        }
        return r;
    }();
    // The same rotation written as a cm operator. It is operation 0, so the fill in that case is
    // number 2.
    const std::string turn = fmt::format("{} {} {} {} 0 0 cm ", c30, s30, -s30, c30);
    struct Case {
        const char* name;
        std::string content;
        std::vector<Want> want;
    };
    const Rect box{10, 10, 110, 60};
    // Operators the walk passes over still take an index, which is why the scn case expects its
    // fill at 4. An inline image counts as one operation from BI to EI, so the fill after it is
    // number 2.
    const Case cases[] = {
        {"blue re", "0 0 1 rg 10 10 100 50 re f", {{box, {0, 0, 1}, 2}}},
        {"negative width", "0 0 1 rg 110 10 -100 50 re f", {{box, {0, 0, 1}, 2}}},
        {"polygon of four", "10 10 m 110 10 l 110 60 l 10 60 l h f", {{box, {0, 0, 0}, 5}}},
        {"polygon of five, closed on the first", "10 10 m 110 10 l 110 60 l 10 60 l 10 10 l f",
         {{box, {0, 0, 0}, 5}}},
        {"polygon starting upwards", "10 10 m 10 60 l 110 60 l 110 10 l f", {{box, {0, 0, 0}, 4}}},
        {"diamond", "50 0 m 100 50 l 50 100 l 0 50 l h f", {}},
        {"six points", "10 10 m 60 10 l 110 10 l 110 60 l 10 60 l 10 10 l f", {}},
        {"five points not closed", "10 10 m 110 10 l 110 60 l 10 60 l 10 11 l f", {}},
        {"turned by 30 degrees", turn + "10 10 100 50 re f", {{turned, {0, 0, 0}, 2}}},
        {"half opaque", "/Half gs 10 10 100 50 re f", {}},
        {"opacity back to 1 without /ca", "/Half gs 10 10 100 50 re f /Plain gs 10 10 100 50 re f",
         {{box, {0, 0, 0}, 5}}},
        {"missing ExtGState is opaque", "/Half gs /Nothing gs 10 10 100 50 re f", {{box, {0, 0, 0}, 3}}},
        {"clipping rectangle", "10 10 100 50 re W n", {}},
        {"second re replaces the first", "0 0 5 5 re 10 10 100 50 re f", {{box, {0, 0, 0}, 2}}},
        {"m after re", "10 10 100 50 re 0 0 m f", {}},
        {"l after h", "10 10 m 110 10 l 110 60 l h 10 60 l f", {}},
        {"curve", "10 10 m 110 10 l 110 60 10 60 10 10 c f", {}},
        {"stroke ends the path", "10 10 100 50 re S f", {}},
        {"cmyk black", "0 0 0 1 k 10 10 100 50 re f", {{box, {0, 0, 0}, 2}}},
        {"cmyk cyan", "1 0 0 0 k 10 10 100 50 re f", {{box, {0, 1, 1}, 2}}},
        {"grey clamped", "7 g 10 10 100 50 re f", {{box, {1, 1, 1}, 2}}},
        {"scn leaves the fill", "0.5 g /DeviceRGB cs 1 0 0 scn 10 10 100 50 re f", {{box, {0.5, 0.5, 0.5}, 4}}},
        {"stroke colour ignored", "1 0 0 RG 10 10 100 50 re f", {{box, {0, 0, 0}, 2}}},
        {"re with NaN-like operand", "10 10 /W 50 re f", {}},
        {"re of zero width", "10 10 0 50 re f", {}},
        {"re with too few operands", "10 50 re f", {}},
        {"rg with a name keeps the colour", "0 1 0 rg 1 /X 0 rg 10 10 100 50 re f", {{box, {0, 1, 0}, 3}}},
        {"cm during a path", "10 10 100 50 re 2 0 0 2 0 0 cm f", {}},
        {"identity cm during a path", "10 10 100 50 re 1 0 0 1 0 0 cm f", {{box, {0, 0, 0}, 2}}},
        {"q and Q restore the fill", "q 1 0 0 rg Q 10 10 100 50 re f", {{box, {0, 0, 0}, 4}}},
        {"unbalanced Q", "Q Q 0 0 1 rg 10 10 100 50 re f", {{box, {0, 0, 1}, 4}}},
        {"B and b* fill too", "10 10 100 50 re B 10 10 100 50 re b*", {{box, {0, 0, 0}, 1}, {box, {0, 0, 0}, 3}}},
        {"image XObject ignored", "/Im Do 10 10 100 50 re f", {{box, {0, 0, 0}, 2}}},
        {"inline image ignored", "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI 10 10 100 50 re f", {{box, {0, 0, 0}, 2}}},
    };
    // /Half sets the fill opacity /ca, while /Plain has only /CA, which the walk doesn't read.
    // /Nothing is left undefined on purpose for the missing-entry case.
    const std::string resources =
        "/ExtGState <</Half <</ca 0.5>> /Plain <</CA 0.5>>>> /XObject <</Im 10 0 R>>";
    const std::map<std::uint32_t, std::string> objects = {
        {10, "stream:/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray|\x01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = walk(page_pdf(c.content, resources, "", objects));
        ASSERT_TRUE(got) << got.error().message();
        // Must be an ASSERT, since the loop below indexes `got` by the expected count.
        ASSERT_EQ(got->size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            // Looser than the default because the turned case goes through printed and reparsed
            // sines and cosines.
            expect_rect((*got)[i].rect, c.want[i].rect, 1e-6);
            EXPECT_EQ((*got)[i].fill, c.want[i].fill);
            EXPECT_EQ((*got)[i].op, c.want[i].op);
            EXPECT_EQ((*got)[i].stream, 0u);
        }
    }
}

// A Form /Fm (object 10) drawing a black rectangle, called twice.
TEST(CoverWalk, FormsCarryThePageLevelDoPosition) {
    // The inner Form ends with one Q more than it has q, to show that the extra one changes
    // nothing outside it.
    const std::map<std::uint32_t, std::string> objects = {
        {10, "stream:/Type /XObject /Subtype /Form /BBox [0 0 500 500] /Matrix [1 0 0 1 100 0] "
             "/Resources <</XObject <</In 11 0 R>>>>|0 0 10 10 re f /In Do"},
        {11, "stream:/Subtype /Form /BBox [0 0 500 500] /Matrix [2 0 0 2 0 0]|q 1 0 0 rg 0 0 5 5 re f Q Q"},
    };
    // Counted from 0, the operations are q, rg, Do, Q, cm, Do, so the two calls sit at 2 and 5.
    auto got = walk(page_pdf("q 0 0 1 rg /Fm Do Q 1 0 0 1 0 300 cm /Fm Do", "/XObject <</Fm 10 0 R>>", "", objects));
    ASSERT_TRUE(got) << got.error().message();
    // Each call adds two covers, the outer Form's before the inner one's, because covers are
    // appended in drawing order.
    ASSERT_EQ(got->size(), 4u);
    // First call: the Form's own rectangle in blue, its inner Form's in red.
    expect_rect((*got)[0].rect, {100, 0, 110, 10});
    EXPECT_EQ((*got)[0].fill, (Rgb{0, 0, 1}));
    EXPECT_EQ((*got)[0].op, 2u);
    // Two matrices act here: the inner Form doubles 5 by 5 to 10 by 10, then the outer one shifts
    // it right by 100, so both boxes of this call match.
    expect_rect((*got)[1].rect, {100, 0, 110, 10});
    EXPECT_EQ((*got)[1].fill, (Rgb{1, 0, 0}));
    EXPECT_EQ((*got)[1].op, 2u);
    // Second call: moved up, black again after the page's Q (the Form's Q
    // can't restore the page's saved state).
    expect_rect((*got)[2].rect, {100, 300, 110, 310});
    EXPECT_EQ((*got)[2].fill, (Rgb{0, 0, 0}));
    EXPECT_EQ((*got)[2].op, 5u);
    EXPECT_EQ((*got)[3].op, 5u);
}

// Forms /F0 .. /F{n-1}, each drawing the next; the last draws `last`.
std::string nested_forms(int n, std::string_view last) {
    // Form i is object 10 + i and finds the next one, object 11 + i, under the name /N. Each needs
    // its own /Resources for that, since a Form doesn't see its caller's names. The last one draws
    // no further Form and gets none.
    std::map<std::uint32_t, std::string> objects;
    for (int i = 0; i < n; ++i) {
        const std::string body = i + 1 < n ? "/N Do" : std::string(last);
        const std::string res = i + 1 < n ? fmt::format("/Resources <</XObject <</N {} 0 R>>>>", 11 + i) : "";
        objects[10 + i] = fmt::format("stream:/Subtype /Form /BBox [0 0 9 9] {}|{}", res, body);
    }
    return page_pdf("/N Do", "/XObject <</N 10 0 R>>", "", objects);
}

// Each limit is tried from both sides where possible. With 32 nested Forms the last is walked at
// depth 32, which is allowed, but a Do inside it is refused.
TEST(CoverWalk, Limits) {
    struct Case {
        const char* name;
        std::string pdf;
        std::string error;  // empty: succeeds
        std::size_t covers = 0;
    };
    std::string many_ops;
    // Each n is one operation that draws nothing, so this reaches the bound exactly. In the
    // failing case the re is already one too many, and the f is never read.
    for (int i = 0; i < 2'000'000; ++i) many_ops += "n\n";
    const Case cases[] = {
        {"32 levels walk", nested_forms(32, "0 0 1 1 re f"), "", 1},
        {"a Do at level 32 fails even unresolved", nested_forms(32, "/Nothing Do"),
         "form XObjects nest deeper than the audit follows"},
        {"forms calling each other", page_pdf("/A Do", "/XObject <</A 10 0 R>>", "",
                                              {{10, "stream:/Subtype /Form /Resources <</XObject <</A 10 0 R>>>>|/A Do"}}),
         "form XObjects nest deeper than the audit follows"},
        {"2,000,000 operations walk", page_pdf(many_ops), ""},
        {"2,000,001 operations fail", page_pdf(many_ops + "0 0 1 1 re f"), "content walk exceeded the operator bound"},
        {"undecodable form", page_pdf("/A Do", "/XObject <</A 10 0 R>>", "",
                                      {{10, "stream:/Subtype /Form /Filter /FlateDecode|not flate"}}),
         "?"},
        {"subtype by a missing reference", page_pdf("/A Do", "/XObject <</A 10 0 R>>", "",
                                                    {{10, "stream:/Subtype 12 0 R|0 0 1 1 re f"}, {12, "<< /Unclosed ["}}),
         "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = walk(c.pdf);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(got->size(), c.covers);
        } else {
            ASSERT_FALSE(got);
            // The mark "?" asks only for the kind of error, a Cos one, and leaves its wording
            // free.
            if (c.error != "?") EXPECT_EQ(got.error().message(), c.error);
            else EXPECT_TRUE(got.error().is<AuditError::Cos>()) << got.error().message();
        }
    }
}

// The allowance left for the walk is 50,000 Forms, so the 50,001st Do is the one refused. The run
// takes only about 100,000 operations, n and Do together, so the operation bound can't be what
// stops it.
TEST(CoverWalk, TheFormLimitIsTheBudgetsItemAllowance) {
    // One Form drawing nothing, called 50,001 times from the page.
    std::string calls;
    for (int i = 0; i < 50'001; ++i) calls += "/A Do\n";
    const std::map<std::uint32_t, std::string> objects = {{10, "stream:/Subtype /Form|n"}};
    auto got = walk(page_pdf(calls, "/XObject <</A 10 0 R>>", "", objects));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "content walk entered more form XObjects than the audit follows");
    // Each call is the six characters of "/A Do" and its line break, so this removes exactly one
    // and leaves 50,000, which must pass.
    calls.resize(calls.size() - 6);
    EXPECT_TRUE(walk(page_pdf(calls, "/XObject <</A 10 0 R>>", "", objects)));
}

}  // namespace
}  // namespace dovel_audit::cover
