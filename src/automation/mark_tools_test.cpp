// The page-mark tools through the dispatch: argument checks and messages,
// and marks that are really added and taken off again.
#include "automation/mark_tools.h"

#include <gtest/gtest.h>

#include "automation/dispatch.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace mark_tools_test {

using nlohmann::json;

// Builds a file of simple pages that share the MediaBox of the page tree. Page i, counted from 0,
// is object 10 + 2 * i and its content stream is the next number, so two pages use 10 and 11, then
// 12 and 13. Objects 1 and 2 are taken by the catalog and the page tree, and the page objects
// start well above them.
std::shared_ptr<const std::vector<std::uint8_t>> pdf(int pages) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                    " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) {
        b.object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(11 + 2 * i) + " 0 R >>");
        b.stream(11 + 2 * i, "", "0 0 m 100 100 l S");
    }
    // The built text is copied byte by byte into a shared vector, because that is the form in
    // which open takes the file.
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Turns success into the text "ok", so that one string comparison covers both outcomes and a
// failed test prints the message that came back.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// The cases share one document and each must be refused. The last two rely on this: had an earlier
// call left a watermark or a background behind, there would be something to remove.
TEST(MarkTools, ArgumentErrors) {
    Automation a;
    ASSERT_TRUE(a.session().open("a.pdf", std::nullopt, pdf(2), std::nullopt));
    // The first case holds two bad arguments and expects the message about replace, which fixes
    // that replace is checked before font. Text made of blanks alone counts as no text, and the
    // font name is matched with its case.
    const struct {
        const char* tool;
        json args;
        std::string error;
    } cases[] = {
        {"doc_header_footer", {{"doc", 1}, {"replace", 1}, {"font", 3}}, "replace must be true or false"},
        {"doc_header_footer", {{"doc", 1}, {"footer_left", 5}}, "footer_left must be a string"},
        {"doc_header_footer", {{"doc", 1}, {"header_left", "x"}, {"font", "helvetica"}},
         "font must be \"Helvetica\", \"Times\" or \"Courier\", not \"helvetica\""},
        {"doc_header_footer", {{"doc", 1}, {"header_left", "x"}, {"margins", {10, 20, 30}}}, "margins must be 4 numbers"},
        {"doc_header_footer", {{"doc", 1}, {"header_left", "x"}, {"color", 3}}, "color must be a string"},
        {"doc_header_footer", {{"doc", 1}, {"header_left", "x"}, {"font_size", "8"}}, "font_size must be a number"},
        {"doc_header_footer", {{"doc", 1}, {"header_left", "x"}, {"shrink", 1}}, "shrink must be true or false"},
        {"doc_header_footer", {{"doc", 1}, {"header_left", "x"}, {"start_number", 1.5}}, "start_number must be an integer"},
        {"doc_header_footer", {{"doc", 1}, {"header_left", "  "}}, "type the header or footer text first"},
        {"doc_header_footer", {{"doc", 1}, {"footer_left", "x"}, {"font_size", 300}}, "invalid font size or margins"},
        {"doc_header_footer",
         {{"doc", 1}, {"header_left", "x"}, {"shrink", true}, {"margins", {800, 300, 0, 0}}},
         "the header and footer margins leave no room for the page content to shrink into"},
        {"doc_watermark", {{"doc", 1}}, "missing argument text or file"},
        {"doc_watermark", {{"doc", 1}, {"text", 4}}, "text must be a string"},
        {"doc_watermark", {{"doc", 1}, {"text", "x"}, {"file", 4}}, "file must be a string"},
        {"doc_watermark", {{"doc", 1}, {"text", " "}}, "type the watermark text first"},
        {"doc_watermark", {{"doc", 1}, {"text", "x"}, {"opacity", "half"}}, "opacity must be a number"},
        {"doc_watermark", {{"doc", 1}, {"text", "x"}, {"behind", "no"}}, "behind must be true or false"},
        {"doc_remove_marks", {{"doc", 1}}, "doc_remove_marks: missing argument kind"},
        {"doc_remove_marks", {{"doc", 1}, {"kind", 1}}, "kind must be a string"},
        {"doc_remove_marks", {{"doc", 1}, {"kind", "stamps"}}, "unknown kind \"stamps\""},
        {"doc_remove_marks", {{"doc", 1}, {"kind", "watermark"}}, "there is nothing to remove"},
        {"doc_remove_marks", {{"doc", 1}, {"kind", "background"}}, "there is nothing to remove"},
    };
    // The tool and its arguments are added to the failure output, since the loop would otherwise
    // not show which case broke.
    for (const auto& c : cases) EXPECT_EQ(err_of(a.call(c.tool, c.args)), c.error) << c.tool << " " << c.args.dump();
}

// The steps build on each other: the marks added first are what the later removals and the undo
// work on, so the order of the calls matters.
TEST(MarkTools, AddReplaceAndRemove) {
    Automation a;
    ASSERT_TRUE(a.session().open("a.pdf", std::nullopt, pdf(3), std::nullopt));
    // The margins list has a boolean among its four numbers and the call must still succeed, so
    // the entry is not counted against the four. A start_number of 0 is accepted as well, and
    // pages limits the footer to two of the three pages.
    const json footer = {{"doc", 1}, {"footer_center", "Page <<1>> of <<n>>"}, {"margins", {10, true, 20, 30, 40}},
                         {"start_number", 0}, {"pages", {2, 3}}};
    EXPECT_EQ(err_of(a.call("doc_header_footer", footer)), "ok");
    // A scale of 3 and an offset far beyond the page width are accepted, not refused.
    EXPECT_EQ(err_of(a.call("doc_watermark", {{"doc", 1}, {"text", "DRAFT"}, {"scale", 3}, {"offset_x", 50000}})), "ok");
    EXPECT_EQ(err_of(a.call("doc_remove_marks", {{"doc", 1}, {"kind", "header_footer"}})), "ok");
    // The second removal finds no header or footer. The watermark is still there, so the message
    // depends on the kind asked for and not on whether the document has marks at all.
    EXPECT_EQ(err_of(a.call("doc_remove_marks", {{"doc", 1}, {"kind", "header_footer"}})), "there is nothing to remove");
    // A refused call must add no undo step. The undo therefore reaches the successful removal and
    // brings the footer back, which lets the next removal succeed.
    EXPECT_EQ(err_of(a.call("edit_undo", {{"doc", 1}})), "ok");
    EXPECT_EQ(err_of(a.call("doc_remove_marks", {{"doc", 1}, {"kind", "header_footer"}})), "ok");
    EXPECT_EQ(err_of(a.call("doc_remove_marks", {{"doc", 1}, {"kind", "watermark"}})), "ok");
    // Only the first 23 characters are compared, which is the path without its last letter. The
    // test thus fixes that the message begins with the path and leaves the wording of the reason
    // open.
    EXPECT_EQ(err_of(a.call("doc_watermark", {{"doc", 1}, {"file", "/nonexistent/picture.png"}})).substr(0, 23),
              "/nonexistent/picture.pn");
}

}  // namespace mark_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace mark_tools_test {

// Pages 1 and 3 paint a white page first, page 2 draws a page-sized image.
std::shared_ptr<const std::vector<std::uint8_t>> backdrop_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>");
    // The white rectangle covers the whole MediaBox and comes before any other painting. The black
    // line after it gives the page content that is not part of the backdrop.
    b.stream(11, "", "1 g 0 0 612 792 re f 0 g 0 0 m 100 100 l S");
    b.object(12, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im 16 0 R >> >> /Contents 13 0 R >>");
    // An image is drawn into the unit square, so this matrix stretches it to 612 by 792, the full
    // page.
    b.stream(13, "", "q 612 0 0 792 0 0 cm /Im Do Q");
    b.object(14, "<< /Type /Page /Parent 2 0 R /Contents 15 0 R >>");
    // White is set with the RGB operator here and with the gray one on page 1, so both ways of
    // writing it must be recognized as a fill.
    b.stream(15, "", "1 1 1 rg 0 0 612 792 re f");
    // One gray pixel of 8 bits needs exactly one byte of data, which keeps the image valid while
    // its size on the page comes from the matrix alone.
    b.stream(16, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
             "\x80");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Gives the first result item as JSON text, or the error message if the call failed. The dump has
// its keys in sorted order, which is why the expected strings put backdrop before page.
std::string listing(const Output& r) { return r && !r->empty() ? std::get<json>((*r)[0]).dump() : err_of(r); }

TEST(MarkTools, BackgroundPrinterMarksAndBackdrops) {
    Automation a;
    ASSERT_TRUE(a.session().open("scan.pdf", std::nullopt, backdrop_pdf(), std::nullopt));
    auto listed = a.call("doc_backdrops", {{"doc", 1}});
    ASSERT_TRUE(listed) << err_of(listed);
    EXPECT_EQ(listing(listed), R"({"pages":[{"backdrop":"fill","page":1},{"backdrop":"image","page":2},{"backdrop":"fill","page":3}]})");
    // The result follows the order of the pages argument, not the order of the pages in the file.
    auto reversed = a.call("doc_backdrops", {{"doc", 1}, {"pages", {3, 1}}});
    ASSERT_TRUE(reversed);
    EXPECT_EQ(listing(reversed), R"({"pages":[{"backdrop":"fill","page":3},{"backdrop":"fill","page":1}]})");

    // None of these calls may change the document, because the checks after the loop count on the
    // backdrops listed above. The case with five false values turns off each kind of mark, which
    // leaves nothing to draw.
    const struct {
        const char* tool;
        json args;
        std::string error;
    } refusals[] = {
        {"doc_background", {{"doc", 1}, {"replace", "yes"}}, "replace must be true or false"},
        {"doc_background", {{"doc", 1}, {"color", 1}}, "color must be a string"},
        {"doc_background", {{"doc", 1}, {"opacity", "full"}}, "opacity must be a number"},
        {"doc_background", {{"doc", 1}, {"replace_backdrop", 1}}, "replace_backdrop must be true or false"},
        {"doc_printer_marks", {{"doc", 1}, {"bleed", 1}}, "bleed must be true or false"},
        {"doc_printer_marks", {{"doc", 1}, {"line_weight", "1"}}, "line_weight must be a number"},
        {"doc_printer_marks",
         {{"doc", 1}, {"trim", false}, {"bleed", false}, {"registration", false}, {"color_bars", false},
          {"page_info", false}},
         "choose at least one kind of mark"},
        {"doc_printer_marks", {{"doc", 1}, {"line_weight", 5}}, "the line weight must be from 0.1 to 4 points"},
        {"doc_printer_marks", {{"doc", 1}, {"make_room", 300}}, "the room to make must be from 0 to 288 points"},
    };
    for (const auto& c : refusals) EXPECT_EQ(err_of(a.call(c.tool, c.args)), c.error) << c.args.dump();

    // Adding a background makes the white fills of pages 1 and 3 drop out of the listing. The
    // image on page 2 stays, because replace_backdrop was not given. A scale of 0 is accepted.
    EXPECT_EQ(err_of(a.call("doc_background", {{"doc", 1}, {"color", "#FFFFCC"}, {"scale", 0}})), "ok");
    listed = a.call("doc_backdrops", {{"doc", 1}});
    EXPECT_EQ(listing(listed), R"({"pages":[{"backdrop":"image","page":2}]})");
    // Removing the background must also put the white fills back, so the listing that follows has
    // to equal the first one exactly.
    EXPECT_EQ(err_of(a.call("doc_remove_marks", {{"doc", 1}, {"kind", "background"}})), "ok");
    listed = a.call("doc_backdrops", {{"doc", 1}});
    EXPECT_EQ(listing(listed), R"({"pages":[{"backdrop":"fill","page":1},{"backdrop":"image","page":2},{"backdrop":"fill","page":3}]})");

    // A make_room of -1 is accepted, apart from the 0 to 288 range that refuses 300. No kind of
    // mark is named, yet the call succeeds, so at least one kind is on by default.
    EXPECT_EQ(err_of(a.call("doc_printer_marks", {{"doc", 1}, {"make_room", -1}, {"pages", {1}}})), "ok");
    EXPECT_EQ(err_of(a.call("doc_printer_marks", {{"doc", 1}, {"pages", {2}}})), "ok");
    // The marks were added by two calls on different pages. One removal takes off both sets, as
    // the next call shows by finding nothing.
    EXPECT_EQ(err_of(a.call("doc_remove_marks", {{"doc", 1}, {"kind", "printer_marks"}})), "ok");
    EXPECT_EQ(err_of(a.call("doc_remove_marks", {{"doc", 1}, {"kind", "printer_marks"}})), "there is nothing to remove");
}

}  // namespace mark_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace mark_tools_test {

// A background whose page changed after it was added: the record no longer
// matches, so removing the background leaves the backdrop off and says so.
TEST(MarkTools, BackgroundRemovalReportsBackdropsLeftOff) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents [11 0 R 12 0 R] >>");
    // Stream 11 stands for the background itself, which is known by its /DVMark entry. It comes
    // first in /Contents and so lies under the page content.
    b.stream(11, "/DVMark /Background", "q 1 1 0 rg 0 0 612 792 re f Q");
    // Here the rectangle ends with n, which paints nothing, while stream 13, named under /Was,
    // still has the painting f. The /DVBackdrop entry is the record of that change, written by
    // hand so that it does not fit the page.
    b.stream(12, "/DVBackdrop << /Index 2 /Op (f) /Before <00> /Was [13 0] >>", "1 g 0 0 612 792 re n");
    b.stream(13, "", "1 g 0 0 612 792 re f");
    const std::string text = b.build();
    Automation a;
    ASSERT_TRUE(a.session().open("left.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt));
    // The removal still succeeds when the record does not match, and the trouble is told as a
    // warning in the result instead of an error.
    auto r = a.call("doc_remove_marks", {{"doc", 1}, {"kind", "background"}});
    ASSERT_TRUE(r) << err_of(r);
    const json out = std::get<json>((*r)[0]);
    // This has to be an ASSERT: out is const, and reading a missing key of a const object with []
    // is undefined, so the test must stop here if there are no warnings.
    ASSERT_TRUE(out.contains("warnings")) << out.dump();
    EXPECT_TRUE(out["warnings"][0].get<std::string>().starts_with("page 1 changed after the background was added"))
        << out.dump();
}

}  // namespace mark_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace mark_tools_test {

// The calls share one document and its undo stack, so each expected count depends on the edits and
// the undo before it.
TEST(HairlineTool, MeasuresFirstAndMakesOneUndoableEdit) {
    Automation a;
    // Page 1 strokes at width 1 under a 0.1 scale (0.1 on the page); page 2
    // at width 2.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>");
    b.stream(11, "", "0.1 0 0 0.1 0 0 cm 0 0 m 1000 1000 l S");
    b.object(12, "<< /Type /Page /Parent 2 0 R /Contents 13 0 R >>");
    // At 2 points this stroke is wide enough to be left alone, which makes page 2 the case where
    // there is nothing to do.
    b.stream(13, "", "2 w 0 0 m 100 100 l S");
    const std::string text = b.build();
    ASSERT_TRUE(a.session().open("lines.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt));
    // One message covers both numbers, so the four range cases share it. They try each side of the
    // limits: 0 and 10.5 for width, -0.5 and 11 for narrower_than.
    const char* kRange = "narrower_than must be 0 or more and width above 0, both at most 10 (points)";
    const struct {
        json args;
        std::string error;
    } refusals[] = {
        {{{"doc", 1}, {"narrower_than", "thin"}}, "narrower_than must be a number"},
        {{{"doc", 1}, {"width", "1"}}, "width must be a number"},
        {{{"doc", 1}, {"type3", 1}}, "type3 must be true or false"},
        {{{"doc", 1}, {"patterns", "no"}}, "patterns must be true or false"},
        {{{"doc", 1}, {"width", 0}}, kRange},
        {{{"doc", 1}, {"width", 10.5}}, kRange},
        {{{"doc", 1}, {"narrower_than", -0.5}}, kRange},
        {{{"doc", 1}, {"narrower_than", 11}}, kRange},
    };
    for (const auto& c : refusals) EXPECT_EQ(err_of(a.call("doc_fix_hairlines", c.args)), c.error) << c.args.dump();

    // Nothing under the threshold on page 2: all zeros, no edit.
    auto none = a.call("doc_fix_hairlines", {{"doc", 1}, {"pages", {2}}, {"narrower_than", nullptr}});
    // A null narrower_than is taken as if it were left out. With nothing fixed the result has no
    // undo member, as there is no edit to name.
    EXPECT_EQ(listing(none), R"({"elsewhere":0,"fixed":0,"pages":0})");
    EXPECT_TRUE(a.session().get(1)->editor->undo.empty());

    // Without a threshold in the arguments the default must catch the stroke that is 0.1 wide on
    // the page.
    auto fixed = a.call("doc_fix_hairlines", {{"doc", 1}});
    EXPECT_EQ(listing(fixed), R"({"elsewhere":0,"fixed":1,"pages":1,"undo":"Fix hairlines"})");
    ASSERT_EQ(a.session().get(1)->editor->undo.size(), 1u);
    // Measured again, the fixed page has nothing left.
    EXPECT_EQ(listing(a.call("doc_fix_hairlines", {{"doc", 1}})), R"({"elsewhere":0,"fixed":0,"pages":0})");
    // Undo brings the thin stroke back, which gives the next call something to fix. Without it the
    // count would be 0.
    EXPECT_EQ(err_of(a.call("edit_undo", {{"doc", 1}})), "ok");
    // A page listed twice is processed twice; the second time finds the
    // stroke fixed already.
    EXPECT_EQ(listing(a.call("doc_fix_hairlines", {{"doc", 1}, {"pages", {1, 1}}, {"width", 1}})),
              R"({"elsewhere":0,"fixed":1,"pages":1,"undo":"Fix hairlines"})");
}

}  // namespace mark_tools_test
}  // namespace dovel_automation
