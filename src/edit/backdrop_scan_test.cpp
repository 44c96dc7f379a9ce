/*
 * Builds small PDFs in memory and checks which opening paint operation of a page the scan accepts
 * as its backdrop. The table-driven cases run scan_doc and then kind_of, which boils a scan down
 * to a fill, an image or nothing. A second test looks at the reported byte position, end and
 * streams, and at the limits that make a scan give up. The last one works on three pages and
 * checks the listing by page index and the pages whose backdrop was turned off with no background
 * over it.
 */
#include <gtest/gtest.h>

#include <string>

#include "edit/backdrop.h"
#include "edit/test_util.h"
#include "model/document_source.h"

namespace dovel_edit::backdrop {
namespace {

using dovel_cos::document::Document;
using dovel_edit::testing::open_pdf;
using dovel_testing::PdfBuilder;

// A 612 × 792 page whose /Contents is stream 4 (or the given entries),
// with the resources and extra objects given.
Document scan_doc(const std::string& content, const std::string& resources = "",
                  const std::string& contents = "4 0 R",
                  const std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>>& extra = {}) {
    // Objects 1 to 4 are taken here, so the numbers in extra start at 5. Stream 4 is written even
    // when contents lists other entries, and resources goes verbatim inside the page's resource
    // dictionary.
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <<" + resources +
                       ">> /Contents " + contents + ">>")
        .stream(4, "", content);
    for (const auto& [num, body] : extra) b.stream(num, body.first, body.second);
    return open_pdf(b.build());
}

// Scans the first page with no replacement data. The kind is returned by value, so callers may
// pass a temporary document.
std::optional<Backdrop> kind_of(const Document& doc) {
    auto s = scan(doc, dovel_model::pages(doc)[0], std::nullopt);
    if (!s) return std::nullopt;
    return s->kind;
}

const std::string kImage = "/XObject <</Im 5 0 R>>";
// Object 5 matches the reference in kImage. The data is a single 0xff byte for one grey pixel, and
// extra_keys goes into the image dictionary, so a case can add a mask key without changing the
// size or the data.
std::pair<std::uint32_t, std::pair<std::string, std::string>> image(const std::string& extra_keys) {
    return {5, {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 " +
                    extra_keys,
                "\xff"}};
}

TEST(BackdropScan, Decisions) {
    const auto F = std::optional<Backdrop>(Backdrop::Fill);
    const auto I = std::optional<Backdrop>(Backdrop::Image);
    const std::optional<Backdrop> none;
    // A and B set the fill opacity: 0.5 rules a backdrop out, 0.9995 still counts as opaque. C
    // sets the stroke opacity, which has no bearing on a fill. D holds values that change nothing,
    // while E gives the blend mode as an array and is refused even though its one entry is Normal.
    const std::string ca50 = "/ExtGState <</A <</ca 0.5>> /B <</ca 0.9995>> /C <</CA 0.5>> /D <</SMask /None /BM "
                             "/Compatible>> /E <</BM [/Normal]>>>> ";
    struct Case {
        const char* name;
        std::string content;
        std::string resources;
        std::optional<Backdrop> want;
    };
    // Covers the media box exactly and sets no colour, so a case that adds none paints in the
    // initial black.
    const std::string page = "0 0 612 792 re f";
    // Each row changes one condition around a page-size paint. The tolerance is per edge: a
    // rectangle from 1 to 611 across a 612-wide page passes, one from 1.5 to 610.5 does not. The
    // 90-degree matrix sends (x, y) to (612 - y, x), so its 792 by 612 rectangle lands exactly on
    // the page. The rows with 64 and 65 saves pin the deepest nesting of q that is still followed.
    const Case cases[] = {
        {"white rg fill", "1 1 1 rg " + page, "", F},
        {"0.99 g", "0.99 g " + page, "", F},
        {"0.97 g", "0.97 g " + page, "", none},
        {"no-ink k", "0 0 0 0 k " + page, "", F},
        {"k with 0.03 black", "0 0 0 0.03 k " + page, "", none},
        {"initial black fill", page, "", none},
        {"one unit short", "1 g 1 1 610 790 re f", "", F},
        {"1.5 units short", "1 g 1.5 1.5 609 789 re f", "", none},
        {"text shown first", "BT /F1 12 Tf (a) Tj ET 1 g " + page, "", none},
        {"text object without showing", "BT /F1 12 Tf ET 1 g " + page, "", F},
        {"ca 0.5", "/A gs 1 g " + page, ca50, none},
        {"ca 0.9995", "/B gs 1 g " + page, ca50, F},
        {"CA 0.5", "/C gs 1 g " + page, ca50, F},
        {"SMask None and Compatible", "/D gs 1 g " + page, ca50, F},
        {"blend array", "/E gs 1 g " + page, ca50, none},
        {"missing ExtGState", "/Z gs 1 g " + page, ca50, none},
        {"quarter page", "0.5 0 0 0.5 0 0 cm 1 g " + page, "", none},
        {"90 degrees", "0 1 -1 0 612 0 cm 1 g 0 0 792 612 re f", "", F},
        {"45 degrees", "0.7071 0.7071 -0.7071 0.7071 0 0 cm 1 g " + page, "", none},
        {"page clip", "0 0 612 792 re W n 1 g " + page, "", F},
        {"small clip", "0 0 300 300 re W n 1 g " + page, "", none},
        {"curved clip", "0 0 m 612 0 l 612 792 l h W n 1 g " + page, "", none},
        {"clip pending at fill", "1 g 0 0 612 792 re W f", "", none},
        {"stroke first", "0 0 m 1 1 l S 1 g " + page, "", none},
        {"64 saves", std::string(64 * 2, ' ').replace(0, 0, [] { std::string q; for (int i = 0; i < 64; ++i) q += "q "; return q; }()) + "1 g " + page, "", F},
        {"65 saves", [] { std::string q; for (int i = 0; i < 65; ++i) q += "q "; return q; }() + "1 g " + page, "", none},
        {"Q without q", "Q 1 g " + page, "", none},
        {"scn in DeviceRGB", "/DeviceRGB cs 1 1 1 scn " + page, "", F},
        {"scn in a named space", "/CS0 cs 1 scn " + page, "", none},
        {"page image", "q 612 0 0 792 0 0 cm /Im Do Q", kImage, I},
        {"half image", "q 306 0 0 792 0 0 cm /Im Do Q", kImage, none},
        {"inline image", "q 612 0 0 792 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \xff EI Q", "", I},
        {"inline stencil", "q 612 0 0 792 0 0 cm BI /W 1 /H 1 /IM true ID \xff EI Q", "", none},
    };
    for (const Case& c : cases) {
        // The image object is in every one of these documents, but a case reaches it only when its
        // resources name Im.
        Document doc = scan_doc(c.content, c.resources, "4 0 R", {image("")});
        EXPECT_EQ(kind_of(doc), c.want) << c.name;
    }
    // The image covers the page in these cases too, so the added key alone decides. Object 6 is
    // not in the document, hence the presence of SMask is enough.
    for (const char* keys : {"/SMask 6 0 R", "/Mask [0 0]", "/ImageMask true"}) {
        Document doc = scan_doc("q 612 0 0 792 0 0 cm /Im Do Q", kImage, "4 0 R", {image(keys)});
        EXPECT_EQ(kind_of(doc), none) << keys;
    }
    // The same name and matrix now lead to a form whose white fill would cover the page, which
    // shows that the scan does not accept paint from inside a form.
    Document form = scan_doc("q 612 0 0 792 0 0 cm /Im Do Q", kImage, "4 0 R",
                             {{5, {"/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "1 g 0 0 1 1 re f"}}});
    EXPECT_EQ(kind_of(form), none);
}

TEST(BackdropScan, LocationAndLimits) {
    Document doc = scan_doc("1 1 1 rg 0 0 612 792 re f");
    auto s = scan(doc, dovel_model::pages(doc)[0], std::nullopt);
    ASSERT_TRUE(s && s->found);
    // The position is the byte offset of the painting operator itself, not of its operands or the
    // colour: 9 bytes of colour and 15 of path put the f at 24, and end is 25.
    EXPECT_EQ(s->found->position, std::string("1 1 1 rg 0 0 612 792 re ").size());
    EXPECT_EQ(s->end, s->found->position + 1);
    EXPECT_EQ(s->streams, (std::vector<dovel_cos::object::ObjRef>{{4, 0}}));

    // Added content in front is not the page's own; a stream named twice is
    // no backdrop; a large first stream leaves none recognised.
    const std::pair<std::uint32_t, std::pair<std::string, std::string>> mark = {
        6, {"/DVMark /Background", "0 g 0 0 612 792 re f"}};
    // Stream 6 comes first and fills the page black, which would end the search with nothing if it
    // were read as page content. The mark in its dictionary makes the scan pass over it to stream
    // 4.
    EXPECT_EQ(kind_of(scan_doc("1 g 0 0 612 792 re f", "", "[6 0 R 4 0 R]", {mark})), Backdrop::Fill);
    EXPECT_EQ(kind_of(scan_doc("1 g 0 0 612 792 re f", "", "[4 0 R 4 0 R]")), std::nullopt);
    EXPECT_EQ(kind_of(scan_doc(std::string(70000, ' ') + "1 g 0 0 612 792 re f")), std::nullopt);
    std::string many = "[";
    for (int i = 0; i < 4097; ++i) many += "4 0 R ";
    EXPECT_EQ(kind_of(scan_doc("1 g 0 0 612 792 re f", "", many + "]")), std::nullopt);
    std::string ops;
    // Setting the line width paints nothing, so it is the sheer number of operators before the
    // fill that ends the scan here.
    for (int i = 0; i < 4096; ++i) ops += "0 w ";
    EXPECT_EQ(kind_of(scan_doc(ops + "1 g 0 0 612 792 re f")), std::nullopt);

    // A replacement stands in for the stream's data.
    const std::string text = "1 g 0 0 612 792 re f";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The stored stream ends its path with n and paints nothing, so a fill can be found only in
    // the replacement bytes passed for object 4.
    Document off = scan_doc("1 g 0 0 612 792 re n");
    EXPECT_EQ(kind_of(off), std::nullopt);
    auto with = scan(off, dovel_model::pages(off)[0], Replacement{{4, 0}, bytes});
    ASSERT_TRUE(with);
    EXPECT_EQ(with->kind, Backdrop::Fill);
}

TEST(BackdropScan, ListingAndLeftOff) {
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R>>")
        .object(4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [7 0 R]>>")
        .object(5, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [8 0 R 7 0 R]>>")
        .stream(6, "", "1 g 0 0 612 792 re f")
        .stream(7, "/DVBackdrop <</Index 0>>", "0 0 612 792 re n")
        .stream(8, "/DVMark /Background", "1 0 0 rg 0 0 612 792 re f");
    Document doc = open_pdf(b.build());
    // Page indexes out of order, repeated and past the end. The answers line up with the request,
    // one for each entry, and index 9 gives an empty answer instead of an error.
    const std::uint64_t pages[] = {2, 0, 9, 0};
    const auto kinds = page_backdrops(doc, pages);
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds[0], std::nullopt);
    EXPECT_EQ(kinds[1], Backdrop::Fill);
    EXPECT_EQ(kinds[2], std::nullopt);
    EXPECT_EQ(kinds[3], Backdrop::Fill);
    // Pages 1 and 2 both use the turned-off stream 7. Page 2 has a marked background in front of
    // it, so only page 1 counts as left without a backdrop.
    EXPECT_EQ(backdrops_left_off(doc), (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace dovel_edit::backdrop
