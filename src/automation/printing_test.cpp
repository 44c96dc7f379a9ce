// doc_convert_colours through the dispatch: argument checks and messages,
// the nothing-changed answer, a real conversion with its undo step, and the
// standards a PDF/A file with an output intent may lose.
#include "automation/printing.h"

#include <gtest/gtest.h>

#include "automation/dispatch.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using nlohmann::json;

// Page 1 fills in red, page 2 in gray; with `pdfa`, the catalogue declares
// PDF/A-2b in its XMP and one output intent.
std::shared_ptr<const std::vector<std::uint8_t>> colour_pdf(bool pdfa) {
    // Objects 10 and 12 are the pages, 11 and 13 their contents; the numbers are written into the
    // references by hand, so a renumbered object needs each reference changed too.
    dovel_testing::PdfBuilder b;
    // Objects 20 and 21 are written only under the same flag, so without `pdfa` the catalogue must
    // not refer to them.
    const std::string extra = pdfa ? " /Metadata 20 0 R /OutputIntents [21 0 R]" : "";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R" + extra + " >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>");
    // One RGB fill colour: it counts as one colour when the target is gray or cmyk and as none
    // when it is rgb.
    b.stream(11, "", "1 0 0 rg 0 0 100 100 re f");
    b.object(12, "<< /Type /Page /Parent 2 0 R /Contents 13 0 R >>");
    b.stream(13, "", "0.5 g 0 0 100 100 re f");
    if (pdfa) {
        // Part 2 with conformance B is what the answer later names as "PDF/A-2b".
        b.stream(20, "/Type /Metadata /Subtype /XML",
                 "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                 "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                 "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"2\" pdfaid:conformance=\"B\"/>"
                 "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
        // The identifier comes back in the answer as "output intent sRGB IEC61966-2.1", so the
        // expected text further down must change with it.
        b.object(21, "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1) >>");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Success gives "ok", so a call that should have been refused shows up as a plain text mismatch.
std::string cc_err(const Output& r) { return r ? std::string("ok") : r.error().message(); }
// The JSON library keeps object keys sorted, so the expected listings are written with their keys
// in alphabetical order. A failed call yields its message instead, which then appears in the
// mismatch.
std::string cc_listing(const Output& r) { return r && !r->empty() ? std::get<json>((*r)[0]).dump() : cc_err(r); }

TEST(ColourTool, ArgumentsAndTheNothingChangedAnswer) {
    Automation a;
    ASSERT_TRUE(a.session().open("c.pdf", std::nullopt, colour_pdf(true), std::nullopt));
    // Target names are case-sensitive: "Gray" is refused although "gray" is accepted. The second
    // row checks that a quote and a backslash in the caller's text come back escaped inside the
    // quoted name.
    const struct {
        json args;
        std::string error;
    } refusals[] = {
        {{{"doc", 1}, {"to", "Gray"}}, "unknown target \"Gray\" (gray, rgb, cmyk)"},
        {{{"doc", 1}, {"to", "c\"m\\y"}}, "unknown target \"c\\\"m\\\\y\" (gray, rgb, cmyk)"},
        {{{"doc", 1}, {"to", 1}}, "to must be a string"},
        {{{"doc", 1}, {"pages", json::array()}}, "pages must list at least one page"},
        {{{"doc", 1}, {"pages", {0}}}, "page numbers start at 1 (got 0)"},
        {{{"doc", 1}, {"pages", {3}}}, "page 3 is out of range: the document has 2 pages"},
        {{{"doc", 1}, {"pages", "1"}}, "pages must be an array of integers"},
        {{{"doc", 1}, {"preserve_black", 1}}, "preserve_black must be true or false"},
        {{{"doc", 1}, {"images", "yes"}}, "images must be true or false"},
        {{{"doc", 1}, {"annotations", 0}}, "annotations must be true or false"},
    };
    for (const auto& c : refusals) EXPECT_EQ(cc_err(a.call("doc_convert_colours", c.args)), c.error) << c.args.dump();

    // Page 2 is gray already: nothing to do, even with PDF/A declared.
    EXPECT_EQ(cc_listing(a.call("doc_convert_colours", {{"doc", 1}, {"pages", {2}}, {"to", "grayscale"}})),
              R"({"colours":0,"images":0,"images_left":0,"loses_conformance":[],"pages":0})");
    // Covers the refusals as well as the call with nothing to do: none of them may leave an undo
    // step.
    EXPECT_TRUE(a.session().get(1)->editor->undo.empty());
}

TEST(ColourTool, ConvertsWithOneUndoStepAndNamesTheClaims) {
    Automation a;
    ASSERT_TRUE(a.session().open("c.pdf", std::nullopt, colour_pdf(true), std::nullopt));
    // Neither red in RGB nor 0.5 gray is CMYK, so both pages count: two colours on two pages. Both
    // claims are named because this call really changes the file.
    EXPECT_EQ(cc_listing(a.call("doc_convert_colours", {{"doc", 1}, {"to", "cmyk"}})),
              R"({"colours":2,"images":0,"images_left":0,"loses_conformance":["PDF/A-2b","output intent sRGB IEC61966-2.1"],"pages":2,"undo":"Convert colours"})");
    // Two pages changed, yet a single undo must take the whole conversion back.
    ASSERT_EQ(a.session().get(1)->editor->undo.size(), 1u);
    // Converted already: measured again, nothing is left.
    EXPECT_EQ(cc_listing(a.call("doc_convert_colours", {{"doc", 1}, {"to", "cmyk"}})),
              R"({"colours":0,"images":0,"images_left":0,"loses_conformance":[],"pages":0})");

    // No "to" converts to gray; a file without claims names none.
    Automation b;
    ASSERT_TRUE(b.session().open("d.pdf", std::nullopt, colour_pdf(false), std::nullopt));
    // Both pages are asked for, but page 2 is gray already, so only page 1 is counted. The null
    // "to" is treated like a missing one.
    EXPECT_EQ(cc_listing(b.call("doc_convert_colours", {{"doc", 1}, {"pages", {1, 2}}, {"to", nullptr}})),
              R"({"colours":1,"images":0,"images_left":0,"loses_conformance":[],"pages":1,"undo":"Convert colours"})");
    EXPECT_EQ(cc_listing(b.call("doc_convert_colours", {{"doc", 1}})),
              R"({"colours":0,"images":0,"images_left":0,"loses_conformance":[],"pages":0})");
    // The undo brings the red of page 1 back. The rgb call after it depends on that: only the gray
    // of page 2 is left to convert, giving 1, where a page 1 still gray would make it 2.
    EXPECT_EQ(cc_err(b.call("edit_undo", {{"doc", 1}})), "ok");
    EXPECT_EQ(cc_listing(b.call("doc_convert_colours", {{"doc", 1}, {"to", "rgb"}})),
              R"({"colours":1,"images":0,"images_left":0,"loses_conformance":[],"pages":1,"undo":"Convert colours"})");
}

// Page 1 draws an RGB picture and a CMYK one.
std::shared_ptr<const std::vector<std::uint8_t>> picture_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /XObject << /A 12 0 R /B 13 0 R >> >> >>");
    b.stream(11, "", "q 100 0 0 100 0 0 cm /A Do Q q 100 0 0 100 200 0 cm /B Do Q");
    // Two pixels of three bytes, red then green. The explicit length of 6 is needed because the
    // data holds zero bytes; without it the string would end after the first byte.
    b.stream(12, "/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
             std::string("\xFF\x00\x00\x00\xFF\x00", 6));
    // One pixel of four bytes. It starts with a zero byte, so without the length the picture data
    // would be empty.
    b.stream(13, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK",
             std::string("\x00\x00\x00\x80", 4));
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(ColourTool, RecoloursPicturesItCanRead) {
    Automation a;
    ASSERT_TRUE(a.session().open("p.pdf", std::nullopt, picture_pdf(), std::nullopt));
    // The RGB picture is recoloured; the CMYK one is left and counted.
    EXPECT_EQ(cc_listing(a.call("doc_convert_colours", {{"doc", 1}, {"to", "gray"}})),
              R"({"colours":0,"images":1,"images_left":1,"loses_conformance":[],"pages":1,"undo":"Convert colours"})");
    const auto& cos = a.session().get(1)->editor->cos;
    // The recoloured picture is looked up under its old number, 12, so this also checks that the
    // page's reference to it still holds.
    auto image = cos.resolve(dovel_cos::object::Object(dovel_cos::object::ObjRef{12, 0}));
    // Must stop the test here, since the next lines use the stream pointer.
    ASSERT_NE(image->as_stream(), nullptr);
    EXPECT_EQ(image->as_stream()->dict.name("ColorSpace"), "DeviceGray");
    auto decoded = image->as_stream()->decoded();
    ASSERT_TRUE(decoded);
    // Compared after decoding, so the check doesn't depend on how the stream is stored. With the
    // usual luma weights, red gives 0.299 * 255 = 76.2 and green 0.587 * 255 = 149.7; the expected
    // 149 means the green value isn't rounded up.
    EXPECT_EQ(*decoded, (std::vector<std::uint8_t>{76, 149}));
    // The gray picture no longer counts, while the CMYK one is still reported as left. With no
    // page changed the answer has no "undo" entry.
    EXPECT_EQ(cc_listing(a.call("doc_convert_colours", {{"doc", 1}, {"to", "gray"}})),
              R"({"colours":0,"images":0,"images_left":1,"loses_conformance":[],"pages":0})");
}

}  // namespace
}  // namespace dovel_automation
