#include "fonts/without_own_faces.h"
#include "edit/apply.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "content/ops.h"
#include "cos/full_save.h"
#include "fonts/win_ansi.h"
#include "edit/place.h"
#include "edit/test_util.h"
#include "model/document_source.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::apply {
namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::text_of;
using dovel_testing::PdfBuilder;
using marks::MarkKind;

// Fixed so that results don't depend on the day the tests run.
constexpr marks::MarkDate kDate{2026, 3, 5};

// Each /Contents item of a page as "tag|decoded bytes".
std::vector<std::string> described(Document& doc, std::uint64_t page = 0) {
    std::vector<std::string> out;
    const auto pages = dovel_model::pages(doc);
    // `page` is an index into the page list and isn't checked, so callers pass pages that exist
    // and whose /Contents entries resolve.
    for (const Object& item : place::contents(doc, pages[page].reference)) {
        auto target = doc.resolve(item);
        const auto* s = target->as_stream();
        // An entry that isn't a stream shows as "?" instead of failing, so the comparison that
        // follows reports it.
        std::string text = s ? text_of(*doc.decoding_view(*s).decoded()) : "?";
        // Content without a tag gives an empty tag and so begins with the bar, as in "|0 0 m 1 1 l
        // S".
        out.push_back(place::stream_tag(doc, item).value_or("") + "|" + text);
    }
    return out;
}

// The streams of a page that carry a tag.
std::vector<std::string> tagged_streams(Document& doc, std::string_view tag, std::uint64_t page = 0) {
    std::vector<std::string> out;
    // The bar is part of the prefix compared, so a tag that merely begins with `tag` doesn't
    // match; the tag and the bar are then cut off.
    for (const std::string& d : described(doc, page))
        if (d.starts_with(std::string(tag) + "|")) out.push_back(d.substr(tag.size() + 1));
    return out;
}

// A document of `count` 200 x 300 pages, each drawing "q 1 0 0 1 0 0 cm Q"
// in a stream of its own (objects 10 + 2k and 11 + 2k).
Document pages_doc(std::uint32_t count, std::string_view content = "q 1 0 0 1 0 0 cm Q", std::string_view extra = "") {
    PdfBuilder b;
    std::string kids;
    for (std::uint32_t k = 0; k < count; ++k) {
        // Page k is object 10 + 2k and its content the next number: page 0 is 10 and 11, page 1 is
        // 12 and 13. Starting at 10 keeps clear of the catalog and page tree, which are 1 and 2.
        // `extra` goes inside each page dictionary, after /Contents.
        kids += fmt::format("{} 0 R ", 10 + 2 * k);
        b.object(10 + 2 * k, fmt::format("<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents {} 0 R{}>>",
                                         11 + 2 * k, extra));
        b.stream(11 + 2 * k, "", content);
    }
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.object(2, fmt::format("<</Type /Pages /Kids [{}] /Count {}>>", kids, count));
    return open_pdf(b.build());
}

std::vector<std::uint8_t> saved(const Document& doc) {
    // A save that fails gives an empty vector. Comparing two results relies on the writer giving
    // the same bytes for an unchanged document.
    auto bytes = dovel_cos::writer::write_full(doc, {});
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

marks::HeaderFooter header(std::string_view left) {
    marks::HeaderFooter hf;
    // Slot 0 is the left header. LinePositions shows slot 1 as the centred header and slot 5 as
    // the right-hand footer.
    hf.texts[0] = std::string(left);
    return hf;
}

TEST(HeaderFooter, NumbersFollowTheListAndTheStreamOpensTheMark) {
    Document doc = pages_doc(10);
    marks::HeaderFooter hf;
    hf.texts[4] = "Page <<1>> of <<n>>";
    const std::uint64_t list[] = {2, 3, 4};
    ASSERT_TRUE(add_header_footer(doc, list, hf, false, kDate));
    for (std::uint64_t p : {2, 3, 4}) {
        const auto streams = tagged_streams(doc, "HeaderFooter", p);
        ASSERT_EQ(streams.size(), 1u);
        // The page isn't rotated and its box starts at 0 0, so the view matrix is the identity. It
        // is written all the same, between the mark's opening and its text.
        EXPECT_TRUE(streams[0].starts_with(
            "q\n/Artifact <</Type /Pagination /Subtype /Header /DVMark /HeaderFooter>> BDC\n1 0 0 1 0 0 cm\n"
            "BT\n/DVHelv 8 Tf\n0 0 0 rg\n"))
            << streams[0];
        // <<1>> counts places in the list, so page index 2 reads "Page 1" and index 4 "Page 3".
        // <<n>> is the page count of the document, 10, and not the 3 pages listed.
        EXPECT_NE(streams[0].find(fmt::format("(Page {} of 10) Tj", p - 1)), std::string::npos) << streams[0];
        EXPECT_TRUE(streams[0].ends_with("ET\nEMC\nQ\n"));
    }
    EXPECT_TRUE(tagged_streams(doc, "HeaderFooter", 0).empty());
    EXPECT_TRUE(tagged_streams(doc, "HeaderFooter", 5).empty());
}

TEST(HeaderFooter, LinePositions) {
    Document doc = pages_doc(1);
    marks::HeaderFooter hf;
    // Lines are 1.2 times the size apart, 9.6 at size 8, giving baselines 257.6, 248 and 238.4.
    // The empty line is still written, as (), and keeps its place.
    hf.texts[0] = "a\n\nb";          // three header lines down from the top margin
    // Footers are built upwards: z sits on the margin at 36, y at 45.6 and x at 55.2.
    hf.texts[5] = "x\ny\nz";         // the last footer line on the bottom margin
    hf.texts[1] = "C";
    hf.underline = true;
    const std::uint64_t list[] = {0};
    ASSERT_TRUE(add_header_footer(doc, list, hf, false, kDate));
    const std::string s = tagged_streams(doc, "HeaderFooter")[0];
    // 200 x 300 page, size 8: first header baseline 300 - 36 - 6.4.
    EXPECT_NE(s.find("1 0 0 1 72 257.6 Tm (a) Tj\n1 0 0 1 72 248 Tm () Tj\n1 0 0 1 72 238.4 Tm (b) Tj\n"),
              std::string::npos)
        << s;
    // Centring uses the real text width: 8 * 0.722 = 5.776, so the C starts at (200 - 5.776) / 2 =
    // 97.112.
    const double cw = 8 * 0.722;  // Helvetica "C"
    EXPECT_NE(s.find(fmt::format("1 0 0 1 {} 257.6 Tm (C) Tj", marks::n((200 - cw) / 2))), std::string::npos) << s;
    const double zw = 8 * 0.5;  // Helvetica "x", "y", "z"
    // Right-aligned text ends at the margin, 200 - 72 = 128, so a 4 unit wide letter starts at
    // 124.
    EXPECT_NE(s.find(fmt::format("1 0 0 1 {} 55.2 Tm (x) Tj", marks::n(200 - 72 - zw))), std::string::npos) << s;
    EXPECT_NE(s.find(fmt::format("1 0 0 1 {} 36 Tm (z) Tj", marks::n(200 - 72 - zw))), std::string::npos) << s;
    // Underlines are filled rectangles starting 1.2 below the baseline, 257.6 - 1.2 = 256.4. They
    // come after ET because a path can't be painted inside a text object, and the colour is set
    // again for them.
    EXPECT_NE(s.find("ET\n0 0 0 rg\n72 256.4 "), std::string::npos) << s;
    EXPECT_NE(s.find(" re f\n"), std::string::npos);
}

TEST(HeaderFooter, RefusalsLeaveTheDocumentAlone) {
    struct Case {
        const char* name;
        marks::HeaderFooter hf;
        std::vector<std::uint64_t> pages;
        std::string want;
    };
    // Starts from settings that would be accepted and changes only what the case is about, so a
    // refusal can't come from something else.
    auto with = [](auto change) {
        marks::HeaderFooter hf = header("x");
        change(hf);
        return hf;
    };
    // Page indexes are 0-based but messages count from 1, so index 3 is reported as page 4. The
    // number cases sit one step past the limit: starting at 4294967295, a second page would need
    // 4294967296. The same start is accepted further down for a single page.
    const std::vector<Case> cases = {
        {"past the end", header("x"), {0, 3}, "page 4 does not exist"},
        {"blank", with([](auto& h) { h.texts = {" ", "", "\t", "", "  ", ""}; }), {0}, kNoHeaderText},
        {"size 0", with([](auto& h) { h.font_size = 0; }), {0}, kBadHeaderSettings},
        {"size 200.5", with([](auto& h) { h.font_size = 200.5; }), {0}, kBadHeaderSettings},
        {"margin -1", with([](auto& h) { h.margins[2] = -1; }), {0}, kBadHeaderSettings},
        {"margin nan", with([](auto& h) { h.margins[0] = std::nan(""); }), {0}, kBadHeaderSettings},
        {"start", with([](auto& h) { h.start_number = 4294967295u; }), {0, 1},
         "the header start number 4294967295 leaves no room for 2 pages (page numbers stop at 4294967295)"},
        {"bates", with([](auto& h) { h.texts[3] = "<<Bates Number#6#18446744073709551615>>"; }), {0, 1},
         "the Bates start number 18446744073709551615 leaves no room for 2 pages (Bates numbers stop at "
         "18446744073709551615)"},
        {"undrawable", with([](auto& h) { h.texts[2] = "ok \U0010FFFD"; }), {0},
         "the standard fonts can't draw \"\U0010FFFD\" (U+10FFFD); only Western European characters can be added as "
         "text for now"},
        {"no room", with([](auto& h) {
             // Shrinking has to leave space for the page's own content between the header and
             // footer areas. A margin of 280 on a 200 x 300 page leaves none, and the call refuses
             // instead of writing a zero or negative scale.
             h.shrink = true;
             h.margins[0] = 280;
             h.texts[3] = "f";
         }),
         {0}, place::kNoRoom},
    };
    for (const Case& c : cases) {
        Document doc = pages_doc(3);
        // A fresh document for each case, saved before the call, so that even a partial change
        // such as a font added before the refusal would show in the bytes.
        const auto before = saved(doc);
        auto r = add_header_footer(doc, c.pages, c.hf, false, kDate);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
        EXPECT_EQ(saved(doc), before) << c.name;
    }
    // Accepted edges: size 200, a margin of -0, the last page number.
    Document doc = pages_doc(1);
    marks::HeaderFooter hf = header("x");
    hf.font_size = 200;
    // Negative zero compares equal to zero, so a "less than 0" check lets it through, unlike the
    // -1 above.
    hf.margins[1] = -0.0;
    hf.start_number = 4294967295u;
    const std::uint64_t one[] = {0};
    EXPECT_TRUE(add_header_footer(doc, one, hf, false, kDate));
}

TEST(HeaderFooter, ThaiIsRefusedWithoutAFace) {
    // Kept as a named local so that it lives until the end of the test and covers the call below.
    const dovel_fonts::WithoutOwnFaces none;
    Document doc = pages_doc(1);
    const std::uint64_t one[] = {0};
    auto r = add_header_footer(doc, one, header("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"), false, kDate);
    ASSERT_FALSE(r);
    // Compared with what the font code itself produces, so rewording that message doesn't break
    // this test.
    EXPECT_EQ(r.error().message(), dovel_fonts::shaped_text::thai_message(0, ""));
}

TEST(HeaderFooter, BatesNumbersAndWidths) {
    Document doc = pages_doc(2);
    marks::HeaderFooter hf;
    // The fields are digits, start number and prefix: six digits from 100 with prefix A give
    // A000100, then A000101.
    hf.texts[0] = "<<Bates Number#6#100#A#>>";
    // This field asks for a start of 7 but comes out as 0100: one counter serves the whole call
    // and takes its start from the first field, while the width and prefix stay each field's own.
    hf.texts[5] = "<<Bates Number#4#7>>";
    // Listed in reverse on purpose. Page index 1 comes first and gets 100, page index 0 gets 101,
    // so numbering follows the list and not the page order.
    const std::uint64_t list[] = {1, 0};
    ASSERT_TRUE(add_header_footer(doc, list, hf, false, kDate));
    EXPECT_NE(tagged_streams(doc, "HeaderFooter", 1)[0].find("(A000100)"), std::string::npos);
    EXPECT_NE(tagged_streams(doc, "HeaderFooter", 1)[0].find("(0100)"), std::string::npos);
    EXPECT_NE(tagged_streams(doc, "HeaderFooter", 0)[0].find("(A000101)"), std::string::npos);
}

TEST(HeaderFooter, FontNameTakenByAnotherFont) {
    // The page already uses the name DVHelv for Courier. Overwriting that entry would change how
    // the page's own text looks, so the mark has to take another name, DVHelv_1.
    Document doc = pages_doc(1, "q Q", " /Resources <</Font <</DVHelv <</Type /Font /Subtype /Type1 /BaseFont /Courier>>>>>>");
    const std::uint64_t one[] = {0};
    ASSERT_TRUE(add_header_footer(doc, one, header("x"), false, kDate));
    EXPECT_NE(tagged_streams(doc, "HeaderFooter")[0].find("/DVHelv_1 8 Tf"), std::string::npos);
    const auto page = dovel_model::pages(doc)[0];
    const auto fonts = place::page_fonts(doc, page);
    EXPECT_TRUE(fonts.contains("DVHelv_1"));
    EXPECT_EQ(doc.dict(*fonts.get("DVHelv"))->name("BaseFont"), "Courier");
    // A second header reuses the name and adds nothing.
    ASSERT_TRUE(add_header_footer(doc, one, header("y"), false, kDate));
    // Still two entries, the page's Courier and DVHelv_1. Without the reuse each added header
    // would leave one more font on the page.
    EXPECT_EQ(place::page_fonts(doc, dovel_model::pages(doc)[0]).len(), 2u);
}

TEST(HeaderFooter, ReplaceAndShrinkRoundTrip) {
    Document doc = pages_doc(1);
    const auto original = described(doc);
    marks::HeaderFooter hf = header("one");
    hf.texts[4] = "<<1>>";
    hf.shrink = true;
    const std::uint64_t one[] = {0};
    ASSERT_TRUE(add_header_footer(doc, one, hf, false, kDate));
    // The balanced page content still gets a wrapper, and the room
    // transform sits right after its opening.
    auto list = described(doc);
    // The order is wrapper opening, room transform, page content, wrapper closing, header text.
    // The transform lies inside the wrapper's q and Q, so it shrinks the page content only and is
    // undone before the header is drawn at full size.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], "Wrap|q %Dovel\n");
    EXPECT_TRUE(list[1].starts_with("HeaderFooter|")) << list[1];
    EXPECT_TRUE(list[1].ends_with(" cm\n"));
    EXPECT_EQ(list[2], original[0]);
    EXPECT_EQ(list[3], "Wrap|\nQ %Dovel\n");
    // 200 x 300, size 8: top reserve 48, bottom 46.4, room 205.6.
    const double s = 205.6 / 300;
    EXPECT_EQ(list[1], fmt::format("HeaderFooter|{} 0 0 {} {} 46.4 cm\n", marks::matrix_number(s),
                                   marks::matrix_number(s), marks::matrix_number((200 - 200 * s) / 2)));
    hf.texts[0] = "two";
    ASSERT_TRUE(add_header_footer(doc, one, hf, true, kDate));
    list = described(doc);
    // Replacing takes off both the old transform and the old text before adding new ones. Were the
    // old transform left in place, the content would be shrunk twice.
    ASSERT_EQ(list.size(), 5u) << fmt::format("{}", fmt::join(list, "\n"));
    EXPECT_NE(list[4].find("(two)"), std::string::npos);
    EXPECT_EQ(tagged_streams(doc, "HeaderFooter").size(), 2u);
    auto removed = remove_marks(doc, one, MarkKind::HeaderFooter);
    ASSERT_TRUE(removed);
    // The room transform carries the HeaderFooter tag too, so it counts as a mark stream beside
    // the text. The wrappers are removed but not counted.
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(described(doc), original);
    const auto bytes = saved(doc);
    EXPECT_FALSE(bytes.empty());
}

TEST(HeaderFooter, RotatedPageUsesTheDisplayedSize) {
    Document doc = pages_doc(1, "q Q", " /Rotate 90");
    const std::uint64_t one[] = {0};
    // The matrix takes a displayed point (x, y) to (200 - y, x) on the page. The header at (72,
    // 157.6) therefore lands at (42.4, 72), which is 36 + 6.4 from the page edge that is on top
    // when shown turned by 90 degrees.
    ASSERT_TRUE(add_header_footer(doc, one, header("top"), false, kDate));
    const std::string s = tagged_streams(doc, "HeaderFooter")[0];
    // Displayed 300 x 200: the view matrix turns it, the header sits 36 + 6.4
    // below the displayed top.
    EXPECT_NE(s.find("0 1 -1 0 200 0 cm\n"), std::string::npos) << s;
    EXPECT_NE(s.find("1 0 0 1 72 157.6 Tm (top) Tj"), std::string::npos) << s;
}

// An explicit size of 40 keeps the expected positions easy to work out; size 0 would make the text
// fit the page instead.
marks::Watermark text_mark(std::string_view text) {
    marks::Watermark wm;
    wm.text = std::string(text);
    wm.font_size = 40;
    wm.opacity = 0.5;
    return wm;
}

TEST(Watermark, OpacityRotationAndLines) {
    struct Case {
        double opacity;
        double rotation;
        const char* gs;
        const char* matrix;
    };
    // Opacity outside 0 to 1 is clamped, not refused: 1.7 becomes 1 and -0.2 becomes 0. The
    // state's name holds a rounded percentage, so 0.125 gives DVGS13. The matrix turns about the
    // page centre, 100 150.
    const Case cases[] = {
        {1.7, 90, "DVGS100", "0 1 -1 0 100 150 cm"},
        {-0.2, 0, "DVGS0", "1 0 0 1 100 150 cm"},
        {0.125, 180, "DVGS13", "-1 0 0 -1 100 150 cm"},
    };
    for (const Case& c : cases) {
        Document doc = pages_doc(1);
        marks::Watermark wm = text_mark("  CONFIDENTIAL  ");
        wm.opacity = c.opacity;
        wm.rotation = c.rotation;
        const std::uint64_t one[] = {0};
        ASSERT_TRUE(add_watermark(doc, one, wm, false));
        const std::string s = tagged_streams(doc, "Watermark")[0];
        EXPECT_TRUE(s.starts_with(fmt::format(
            "q\n/Artifact <</Type /Pagination /Subtype /Watermark /DVMark /Watermark>> BDC\n1 0 0 1 0 0 cm\n/{} gs\n{}\n"
            "BT\n/DVHelv 40 Tf\n0 0 0 rg\n",
            c.gs, c.matrix)))
            << s;
        EXPECT_NE(s.find("(CONFIDENTIAL) Tj"), std::string::npos);
        EXPECT_NE(s.find(" -14 Tm "), std::string::npos) << s;  // baseline 0.35 s below the centre
        // The page is read again after the call because a successful add replaces the document's
        // contents; a page fetched earlier would lack the new resources.
        const auto page = dovel_model::pages(doc)[0];
        auto res = doc.dict(*page.dict.get("Resources"));
        auto states = doc.dict(*res->get("ExtGState"));
        ASSERT_TRUE(states->contains(c.gs));
        const double o = std::clamp(c.opacity, 0.0, 1.0);
        // The stored value is the exact opacity, 0.125, although the name says 13.
        EXPECT_EQ(doc.dict(*states->get(c.gs))->get("CA")->as_f64(), o);
    }
    // Three lines: the middle one on the centre line, an empty middle line kept.
    Document doc = pages_doc(1);
    const std::uint64_t one[] = {0};
    // Line breaks at the ends are trimmed, leaving A, an empty line and B. Lines are 46 apart,
    // 1.15 times the size, around the middle baseline at -14, which gives 32, -14 and -60.
    ASSERT_TRUE(add_watermark(doc, one, text_mark("\nA\n\nB\n"), false));
    const std::string s = tagged_streams(doc, "Watermark")[0];
    EXPECT_NE(s.find(" 32 Tm (A) Tj"), std::string::npos) << s;
    EXPECT_NE(s.find("1 0 0 1 0 -14 Tm () Tj"), std::string::npos) << s;
    EXPECT_NE(s.find(" -60 Tm (B) Tj"), std::string::npos) << s;
}

TEST(Watermark, FitsHalfTheDiagonal) {
    PdfBuilder b = PdfBuilder::minimal("q Q");
    Document doc = pages_doc(1, "q Q", "");
    doc = open_pdf(PdfBuilder()
                       .object(1, "<</Type /Catalog /Pages 2 0 R>>")
                       .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
                       .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R>>")
                       .stream(4, "", "q Q")
                       .build());
    marks::Watermark wm = text_mark("DRAFT");
    // Size 0 asks for a size that makes the text half as long as the page diagonal.
    wm.font_size = 0;
    const std::uint64_t one[] = {0};
    ASSERT_TRUE(add_watermark(doc, one, wm, false));
    const std::string s = tagged_streams(doc, "Watermark")[0];
    // Text width grows in proportion to the size, so the width at size 1 is what the wanted length
    // is divided by. The diagonal of 612 x 792 is about 1000.9, so the text should be 500.45 long.
    const double u = dovel_fonts::helvetica_width("DRAFT", 1);
    const double size = 0.5 * std::sqrt(612.0 * 612 + 792.0 * 792) / u;
    EXPECT_NE(s.find(fmt::format("/DVHelv {} Tf", marks::n(size))), std::string::npos) << s;
    EXPECT_NEAR(size * u, 500.45, 0.01);
}

TEST(Watermark, RefusalsAndBehind) {
    struct Case {
        const char* name;
        marks::Watermark wm;
        std::string want;
    };
    auto with = [](auto change) {
        marks::Watermark wm = text_mark("x");
        change(wm);
        return wm;
    };
    // Values that aren't finite are refused, while finite opacities out of range are clamped. A
    // size of -1 is refused, although 0 is valid and means fit to the page.
    const std::vector<Case> cases = {
        {"blank", with([](auto& w) { w.text = " \n "; }), kNoWatermarkText},
        {"undrawable", with([](auto& w) { w.text = "\U0010FFFD"; }),
         "the standard fonts can't draw \"\U0010FFFD\" (U+10FFFD); only Western European characters can be added as "
         "text for now"},
        {"opacity", with([](auto& w) { w.opacity = std::nan(""); }), kBadWatermarkSettings},
        {"rotation", with([](auto& w) { w.rotation = INFINITY; }), kBadWatermarkSettings},
        {"offset", with([](auto& w) { w.offset_y = -INFINITY; }), kBadWatermarkSettings},
        {"size", with([](auto& w) { w.font_size = -1; }), kBadWatermarkSettings},
    };
    for (const Case& c : cases) {
        Document doc = pages_doc(1);
        const auto before = saved(doc);
        const std::uint64_t one[] = {0};
        auto r = add_watermark(doc, one, c.wm, false);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
        EXPECT_EQ(saved(doc), before);
    }
    // A picture takes text the fonts can't draw; behind goes first, no wrapper.
    Document doc = pages_doc(1, "0 0 m 10 10 l S");
    marks::Watermark wm = with([](auto& w) { w.text = "\u4e2d"; });
    // With a picture set the text isn't checked, so a character the fonts can't draw does no harm.
    // The resource name DVPic11 and its reference both come from object number 11, which in this
    // document is the page's content stream.
    wm.picture = marks::MarkPicture{{11, 0}, 100, 50, marks::MarkPicture::Kind::Image};
    wm.behind = true;
    const std::uint64_t one[] = {0};
    ASSERT_TRUE(add_watermark(doc, one, wm, false));
    const auto list = described(doc);
    // A mark behind is drawn before the page content, so graphics state the content leaves changed
    // can't reach it and no wrapper is needed.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].starts_with("Watermark|")) << list[0];
    EXPECT_NE(list[0].find("/DVPic11 Do"), std::string::npos);
    const auto page = dovel_model::pages(doc)[0];
    auto xobjects = doc.dict(*doc.dict(*page.dict.get("Resources"))->get("XObject"));
    EXPECT_EQ(xobjects->get("DVPic11")->as_ref(), (ObjRef{11, 0}));
    // Replace on a page with one watermark: still one.
    ASSERT_TRUE(add_watermark(doc, one, wm, true));
    EXPECT_EQ(tagged_streams(doc, "Watermark").size(), 1u);
}

TEST(RemoveMarks, WrappersFollowTheLastMarkOnTop) {
    // Exposed content (drawing at the top level) gets wrapped by the first
    // mark on top.
    Document doc = pages_doc(1, "0 0 m 10 10 l S");
    const auto original = described(doc);
    const std::uint64_t one[] = {0};
    ASSERT_TRUE(add_header_footer(doc, one, header("h"), false, kDate));
    ASSERT_TRUE(add_watermark(doc, one, text_mark("W"), false));
    // Two wrappers, the content and two marks: the second mark uses the wrapper pair the first one
    // made.
    ASSERT_EQ(described(doc).size(), 5u);
    auto r = remove_marks(doc, one, MarkKind::HeaderFooter);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1u);
    auto list = described(doc);
    // The wrappers stay because the watermark is still on top and would otherwise be drawn with
    // whatever state the content leaves behind. Only taking off the last mark lets them go.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0].starts_with("Wrap|"));
    r = remove_marks(doc, one, MarkKind::Watermark);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(described(doc), original);
    // Nothing left: the page is not written and the count is 0.
    const auto before = saved(doc);
    r = remove_marks(doc, one, MarkKind::Watermark);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_EQ(saved(doc), before);
    // Page index 0 is valid and index 1 isn't, so the whole call is refused and names the page as
    // number 2.
    const std::uint64_t past[] = {0, 1};
    EXPECT_EQ(remove_marks(doc, past, MarkKind::Watermark).error().message(), "page 2 does not exist");
}

TEST(RemoveMarks, NestedPairsAndTwiceNamedStreams) {
    PdfBuilder b;
    // Two wrapper pairs sit one inside the other, and once the marks are gone both must go. Stream
    // 9 is listed twice, and each entry counts, hence 2.
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [5 0 R 6 0 R 4 0 R 7 0 R 8 0 R 9 0 R "
                   "9 0 R]>>")
        .stream(4, "", "0 0 m 1 1 l S")
        .stream(5, "/DVMark /Wrap", "q %Dovel\n")
        .stream(6, "/DVMark /Wrap", "q %Dovel\n")
        .stream(7, "/DVMark /Wrap", "\nQ %Dovel\n")
        .stream(8, "/DVMark /Wrap", "\nQ %Dovel\n")
        .stream(9, "/DVMark /HeaderFooter", "q Q");
    Document doc = open_pdf(b.build());
    const std::uint64_t one[] = {0};
    auto r = remove_marks(doc, one, MarkKind::HeaderFooter);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 2u);
    EXPECT_EQ(described(doc), std::vector<std::string>{"|0 0 m 1 1 l S"});
    // Unbalanced content: wrappers are paired by their data alone.
    PdfBuilder u;
    // The page leaves two q open, so the closing wrapper has three Q: two for the page and one for
    // the wrapper's own q. Removal must accept that longer form and leave the content as
    // unbalanced as it was.
    u.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [5 0 R 4 0 R 6 0 R 9 0 R]>>")
        .stream(4, "", "q q BT")
        .stream(5, "/DVMark /Wrap", "q %Dovel\n")
        .stream(6, "/DVMark /Wrap", "\nQ\nQ\nQ %Dovel\n")
        .stream(9, "/DVMark /Watermark", "q Q");
    doc = open_pdf(u.build());
    r = remove_marks(doc, one, MarkKind::Watermark);
    ASSERT_TRUE(r);
    EXPECT_EQ(described(doc), std::vector<std::string>{"|q q BT"});
}

// A page whose second stream carries a backdrop record for its fill; the
// first stream is the record's source stream.
struct RecordPage {
    // Object and generation number of the stream to go back to, here object 4.
    std::string was = "[4 0]";
    std::string op = "(f)";
    std::string before{};  // hex digest; the true one when empty
    // The n after re is the turned-off fill: the white rectangle is still built but no longer
    // painted.
    std::string data = "1 g 0 0 200 200 re n 0 g";
    std::string source_dict{};
};

Document record_doc(const RecordPage& p) {
    // Only the operators before the n count. For the default data these are g and re, so /Index is
    // 2, the 0-based place of the n, and /Before is the hash of those two.
    const std::string head = p.data.substr(0, p.data.find(" n"));
    auto ops = dovel_content::parse({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}).ops;
    std::string before = p.before;
    if (before.empty())
        for (std::uint8_t byte : backdrop::ops_hash(ops)) before += fmt::format("{:02X}", byte);
    std::string restored = p.data;
    // The + 1 steps over the space, so only the letter n is exchanged. The result is stream 4, the
    // bytes from before the fill was turned off.
    restored.replace(restored.find(" n") + 1, 1, "f");
    PdfBuilder b;
    // Stream 5 is listed twice to show that a shared stream is handled alike in both places. /Foo
    // and /DL are extra keys: a restored copy must keep the first and drop the second.
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [5 0 R 5 0 R 6 0 R]>>")
        .stream(4, p.source_dict, restored)
        .stream(5, fmt::format("/Foo 1 /DL 9 /DVBackdrop <</Index {} /Op {} /Before <{}> /Was {}>>", ops.size(), p.op,
                               before, p.was),
                p.data)
        .stream(6, "/DVMark /Background", "q 1 0 0 rg 0 0 5 5 re f Q");
    return open_pdf(b.build());
}

// A scan that finds the fill exactly where the record's stream has it
// once restored.
backdrop::Scan finding(std::size_t offset, std::size_t length) {
    // The numbers are captured by value, since the scan is called after this function has
    // returned. With no replacement bytes offered it finds nothing, so it only answers for a
    // stream about to be restored.
    return [offset, length](const Document&, const dovel_model::Page&,
                            std::optional<backdrop::Replacement> r) -> std::optional<backdrop::Scanned> {
        if (!r) return std::nullopt;
        backdrop::Scanned s;
        s.kind = backdrop::Backdrop::Fill;
        s.found = backdrop::Found{offset, {r->bytes.size()}, {0}};
        // The end marks how long the painting operator is: 1 for f, 2 for f*. A record is honoured
        // only when both the offset and this length agree.
        s.end = offset + length;
        s.streams = {r->stream};
        return s;
    };
}

TEST(RemoveMarks, BackdropRecords) {
    // 19, the offset of the n and therefore also of the f that takes its place.
    const std::size_t at = std::string("1 g 0 0 200 200 re ").size();
    struct Case {
        const char* name;
        RecordPage page;
        backdrop::Scan scan;
        std::string want;  // "source", "new" or "kept"
    };
    // "source" needs a usable /Was naming an unmarked stream. When only that fails, a new stream
    // is written instead. When the hash, the operator or the scan disagrees, the page may have
    // changed since the record was made, so the stream is kept as it is.
    const std::vector<Case> cases = {
        {"matching record points back at the source", {}, finding(at, 1), "source"},
        {"no scan in this build keeps it", {}, backdrop::no_backdrop, "kept"},
        {"scan finds the fill elsewhere", {}, finding(at - 1, 1), "kept"},
        {"scan finds a longer operator", {}, finding(at, 2), "kept"},
        {"Was missing", RecordPage{.was = "null"}, finding(at, 1), "new"},
        {"Was with three numbers", RecordPage{.was = "[4 0 0]"}, finding(at, 1), "new"},
        {"Was names a marked stream", RecordPage{.source_dict = "/DVMark /Added"}, finding(at, 1), "new"},
        {"Before differs", RecordPage{.before = std::string(64, '0')}, finding(at, 1), "kept"},
        {"Op S is ignored", RecordPage{.op = "(S)"}, finding(at, 1), "kept"},
        {"Op f* restores", RecordPage{.was = "null", .op = "(f*)"}, finding(at, 2), "new"},
    };
    for (const Case& c : cases) {
        Document doc = record_doc(c.page);
        const std::uint64_t one[] = {0};
        auto r = remove_marks(doc, one, MarkKind::Background, c.scan);
        ASSERT_TRUE(r) << c.name;
        // Only the Background stream is counted; restoring or keeping the fill makes no difference
        // to the number.
        EXPECT_EQ(*r, 1u) << c.name;
        const auto page = dovel_model::pages(doc)[0];
        const auto list = place::contents(doc, page.reference);
        ASSERT_EQ(list.size(), 2u) << c.name;
        EXPECT_EQ(list[0], list[1]) << c.name;  // judged once, both entries alike
        const ObjRef now = *list[0].as_ref();
        if (c.want == "kept") {
            EXPECT_EQ(now, (ObjRef{5, 0})) << c.name;
            continue;
        }
        if (c.want == "source") {
            EXPECT_EQ(now, (ObjRef{4, 0})) << c.name;
            continue;
        }
        // Object 6 is the highest number in the built file, so a larger one proves that a new
        // stream was made and stream 5 wasn't edited in place.
        EXPECT_GT(now.num, 6u) << c.name;
        auto target = doc.resolve(list[0]);
        const Stream* s = target->as_stream();
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->dict.contains("DVBackdrop"));
        EXPECT_FALSE(s->dict.contains("DL"));
        EXPECT_EQ(s->dict.get("Foo")->as_int(), 1);
        std::string want = c.page.data;
        // Cuts the parentheses off the PDF string, so "(f*)" puts f* where the n was.
        want.replace(want.find(" n") + 1, 1, std::string(c.page.op.substr(1, c.page.op.size() - 2)));
        EXPECT_EQ(text_of(*doc.decoding_view(*s).decoded()), want) << c.name;
    }
    // A record-bearing stream decoding past 65,536 bytes is not restored.
    RecordPage big;
    // The spaces follow the n, so index, hash and offset still match and size alone decides: 24 +
    // 70000 bytes exceed the limit of 65536.
    big.data += std::string(70000, ' ');
    Document doc = record_doc(big);
    const std::uint64_t one[] = {0};
    ASSERT_TRUE(remove_marks(doc, one, MarkKind::Background, finding(at, 1)));
    EXPECT_EQ(*place::contents(doc, dovel_model::pages(doc)[0].reference)[0].as_ref(), (ObjRef{5, 0}));
    // Without Background streams a matching record is still restored; the count is 0.
    Document again = record_doc({});
    ASSERT_TRUE(remove_marks(again, one, MarkKind::Background, finding(at, 1)));
    // After the first call the entries point at stream 4, which has no record, and the Background
    // stream is gone, so this call finds nothing to take off.
    auto zero = remove_marks(again, one, MarkKind::Background, finding(at, 1));
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, 0u);
}

}  // namespace
}  // namespace dovel_edit::apply
