// Page text on hostile pages: strings drawn far off the page and forms drawn
// over and over give the right text with bounded work (work counters, not
// time).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/text.h"
#include "lurra/syntax/pdf.h"
#include "render/text/device.h"
#include "testing/pdf_builder.h"

namespace dovel_render::text::device {
namespace {

using lurra_interpret::interpret::text::GLYPHS_PLACED;

// One page of 612 × 792 drawing `content`, with Helvetica as /F and the
// form `form` as /X.
std::string hostile_page(const std::string& content, const std::string& form = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F 5 0 R >> /XObject << /X 6 0 R >> >> >>");
    b.stream(4, "", content);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F 5 0 R >> >>", form);
    return b.build();
}

struct Extracted {
    std::string text;
    bool truncated = false;
    std::uint64_t placed = 0;  // glyphs looked up and drawn
};

Extracted extract(const std::string& pdf) {
    auto doc = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), {});
    EXPECT_TRUE(doc);
    if (!doc) return {};
    const std::uint64_t before = GLYPHS_PLACED;
    auto t = extract_page_filtered(**doc, 0, {}, {});
    EXPECT_TRUE(t) << t.error();
    if (!t) return {};
    return {t->plain_text(), t->truncated, GLYPHS_PLACED - before};
}

// Fault: every glyph of a string drawn far off the page was looked up,
// placed and measured by the device before being dropped, so a page holding
// one 268 MB string took minutes. A glyph whose cell cannot reach the page
// is now only advanced over; where the result could change (a replacement
// span, a mode that clips) every glyph is still drawn.
TEST(PageTextHostile, StringsOffThePageAreAdvancedOver) {
    const std::string many(200'000, 'A');
    const std::string some(2'000, 'A');
    struct Case {
        const char* name;
        std::string shown;  // between "BT /F 12 Tf" and "ET"
        std::string want;
        std::uint64_t min_placed, max_placed;
    } cases[] = {
        {"far right", "20000 400 Td (" + many + ") Tj", "", 0, 0},
        {"far left", "-2000000 400 Td (" + many + ") Tj", "", 0, 0},
        {"above, running right", "0 900 Td (" + many + ") Tj", "", 0, 0},
        {"below, running right", "0 -100 Td (" + many + ") Tj", "", 0, 0},
        {"off by a rotated matrix", "0 1 -1 0 -20000 400 Tm (" + many + ") Tj", "", 0, 0},
        {"running off the right edge", "600 400 Td (" + many + ") Tj", "AA\n", 2, 3},
        {"in an array", "20000 400 Td [(" + many + ") -500 (" + many + ")] TJ", "", 0, 0},
        {"clipping keeps every glyph", "7 Tr 20000 400 Td (" + some + ") Tj", "", some.size(), some.size()},
        {"a replacement span keeps every glyph",
         "/Span << /ActualText (x) >> BDC 20000 400 Td (" + some + ") Tj EMC", "", some.size(), some.size()},
    };
    for (const auto& c : cases) {
        const auto r = extract(hostile_page("BT /F 12 Tf 72 700 Td (top) Tj ET BT /F 12 Tf " + c.shown +
                                            " ET BT /F 12 Tf 72 100 Td (bottom) Tj ET"));
        EXPECT_EQ(r.text, "top\n" + c.want + "bottom") << c.name;
        EXPECT_FALSE(r.truncated) << c.name;
        // "top" and "bottom" are placed too.
        EXPECT_GE(r.placed, c.min_placed + 9) << c.name;
        EXPECT_LE(r.placed, c.max_placed + 9) << c.name;
    }
}

// A glyph just off an edge is dropped by the device as before; one that
// reaches into the page is kept, whatever side it comes from.
TEST(PageTextHostile, GlyphsAtTheEdgesAreKeptOrDroppedAsBefore) {
    struct Case {
        const char* name;
        const char* shown;
        const char* want;
    } cases[] = {
        {"just off the left edge", "-8.1 400 Td (AB) Tj", "B"},
        {"over the right edge", "608 400 Td (AB) Tj", "A"},
        {"descender over the top edge", "300 793 Td (Ag) Tj", "Ag"},
        {"far above", "300 2000 Td (Ag) Tj", ""},
        {"moved back onto the page by a negative width", "20000 400 Td [(A) 1648000 (B)] TJ", "B"},
    };
    for (const auto& c : cases) {
        const auto r = extract(hostile_page(std::string("BT /F 12 Tf ") + c.shown + " ET"));
        EXPECT_EQ(r.text, c.want) << c.name;
    }
}

// A form of 1,000 glyphs drawn 2,000 times: past the page's glyph cap no
// glyph can be recorded any more, so none is looked up; the page is cut
// short with the first million glyphs.
TEST(PageTextHostile, GlyphsPastTheCapAreNotLookedUp) {
    std::string page;
    for (int i = 0; i < 2'000; ++i) page += "/X Do\n";
    const auto r = extract(hostile_page(page, "BT /F 1 Tf 100 100 Td (" + std::string(1'000, 'A') + ") Tj ET"));
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.text.substr(0, 3), "AAA");
    // Of the 2,000,000 glyphs shown, about the first million are placed (the
    // rest of the string that reached the cap too).
    EXPECT_LE(r.placed, MAX_GLYPH_RECORDS + 10'000);
}


// Fault: text_of read a line number and a space flag for every glyph, past
// the end of those lists where a page text's lists stop short of its glyphs
// (an empty list crashed). A missing entry now counts as no line and no
// flag.
TEST(PageTextHostile, TextOfListsShorterThanTheGlyphs) {
    const struct {
        std::vector<std::uint32_t> lines;
        std::vector<std::uint8_t> space_before;
        std::string want, from_second;
    } cases[] = {
        {{}, {}, "abc", "bc"},
        {{0}, {}, "a\nbc", "bc"},
        {{0, 0}, {0, 1}, "a b\nc", "b\nc"},
        {{0, 1, 1}, {}, "a\nbc", "bc"},
        {{}, {0, 1, 1}, "a b c", "b c"},
        {{0, 0, 0}, {0, 1, 1}, "a b c", "b c"},
    };
    for (const auto& c : cases) {
        dovel_render::text::PageText page;
        for (const char* t : {"a", "b", "c"}) page.glyphs.push_back({.text = t});
        page.lines = c.lines;
        page.space_before = c.space_before;
        EXPECT_EQ(page.text_of(0, 3), c.want) << c.lines.size() << " " << c.space_before.size();
        EXPECT_EQ(page.plain_text(), c.want);
        EXPECT_EQ(page.text_of(1, 9), c.from_second);
    }
}

}  // namespace
}  // namespace dovel_render::text::device
