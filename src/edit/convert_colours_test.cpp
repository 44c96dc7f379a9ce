// Colour conversion: one stream's operators for each target, the saved
// spaces of "q"/"Q", and the document walk (shared Forms copied, Forms
// converted once, appearances, images, counts, nesting and decoding
// bounds), with saved files qpdf checks clean.
#include "edit/convert_colours.h"

#include <gtest/gtest.h>

#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/page_streams.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::convert_colours {
namespace {

using dovel_cos::object::Object;
using dovel_testing::PdfBuilder;

// Copies the text byte for byte into a shared, immutable buffer that the document opens from, so
// binary image data and compressed bytes in a built file arrive unchanged.
Document open_cc(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
    return std::move(*doc);
}

std::string cc_text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

// Joins the decoded content streams of a page in their stored order with nothing between them. The
// index counts from 0, and a failed read gives an empty string, so a comparison with real content
// then fails.
std::string page_content(const Document& doc, std::size_t page) {
    const auto pages = dovel_model::pages(doc);
    auto read = page_streams::PageStreams::read(doc, pages.at(page).dict);
    std::string out;
    if (read)
        for (const auto& d : read->data) out += std::string(d.begin(), d.end());
    return out;
}

// Reads one object's decoded text by reference, to check a Form or appearance whether or not a
// page still points at it. The two marker strings keep "no such stream" apart from "a stream whose
// filters fail".
std::string stream_content(const Document& doc, ObjRef ref) {
    auto o = doc.get(ref.num, ref.generation);
    const Stream* s = o ? o->as_stream() : nullptr;
    if (!s) return "<none>";
    auto d = doc.decoding_view(*s).decoded();
    return d ? std::string(d->begin(), d->end()) : "<undecodable>";
}

// Looks up which object a page's resource name points to. Resources and XObject may each be direct
// or indirect, so both are resolved; the final entry is left unresolved because its object number
// is what shows whether a Form was copied or edited in place. Any missing step gives an empty
// result.
std::optional<ObjRef> xobject_ref(const Document& doc, std::size_t page, const std::string& name) {
    const auto pages = dovel_model::pages(doc);
    const Object* r = pages.at(page).dict.get("Resources");
    auto res = r ? doc.resolve(*r) : nullptr;
    const auto* rd = res ? res->as_dict() : nullptr;
    const Object* x = rd ? rd->get("XObject") : nullptr;
    auto xo = x ? doc.resolve(*x) : nullptr;
    const auto* xd = xo ? xo->as_dict() : nullptr;
    const Object* e = xd ? xd->get(name) : nullptr;
    return e ? e->as_ref() : std::nullopt;
}

// Writes the whole document to a temporary file and has qpdf parse it. Where qpdf is not installed
// the answer is true, so the tests still run there without this check. An exit code of 0 is
// required, which also rules out files that qpdf accepts with warnings.
bool cc_saves_clean(const Document& doc) {
    if (!dovel_testing::have_tool("qpdf")) return true;
    auto bytes = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    if (!bytes) return false;
    dovel_testing::TempDir dir;
    const auto path = dir / "converted.pdf";
    if (!dovel_testing::write_file(path, bytes->data(), bytes->size())) return false;
    return dovel_testing::run_tool({"qpdf", "--check", path.string()}).exit_code == 0;
}

// /CS0 an ICC-based three-component space, /CS1 [/Pattern /DeviceRGB],
// /CS2 an ICC-based four-component space, /CS3 [/DeviceCMYK].
Document rewrite_doc() {
    // Object 5 is the colour space dictionary itself, not a Resources dictionary, because the
    // tests hand it straight to rewrite(). The two profile streams are empty, so what they offer
    // is /N, the component count.
    return open_cc(PdfBuilder::minimal()
                       .object(5, "<< /CS0 [/ICCBased 6 0 R] /CS1 [/Pattern /DeviceRGB] /CS2 [/ICCBased 7 0 R] "
                                  "/CS3 [/DeviceCMYK] >>")
                       .stream(6, "/N 3", "")
                       .stream(7, "/N 4", "")
                       .build());
}

// Runs each row on its own through rewrite() and compares both the new bytes and the number of
// operators replaced.
TEST(ColourRewrite, OperatorsForEachTarget) {
    struct Case {
        ColourTarget target;
        // Sends near-black to pure black ink for the CMYK target: 0.01 0.01 0.01 rg becomes K 1
        // with it and K 0.99 without.
        bool keep_black;
        const char* in;
        const char* out;  // "<none>" when nothing is replaced
        // Counts operators, not colours: selecting a space and then setting a colour in it adds 2.
        std::uint64_t replaced;
    };
    using T = ColourTarget;
    // Gray is 0.299 R + 0.587 G + 0.114 B. Selecting a space also sets its initial colour, so "cs"
    // turns into a colour operator: /CS3 starts at 0 0 0 1, black, giving "0 g", while the
    // four-component ICC space /CS2 starts at 0 0 0 0, giving "1 g". With no space selected, the
    // operand count decides: one is gray, four are CMYK, and 0.1 0.2 is taken as RGB with blue 0,
    // so 0.0299 + 0.1174 = 0.147. Pattern spaces and their operands stay as written.
    const Case cases[] = {
        {T::Gray, true, "1 0 0 rg", "0.299 g\n", 1},
        {T::Gray, true, "0 0 1 RG", "0.114 G\n", 1},
        {T::Gray, true, "0.5 g", "<none>", 0},
        {T::Gray, true, "0 0 0 1 k", "0 g\n", 1},
        {T::Gray, false, "0 0 0 1 k", "0 g\n", 1},
        {T::Cmyk, true, "1 0 0 rg", "0 1 1 0 k\n", 1},
        {T::Cmyk, true, "0.5 0.5 0.5 rg", "0 0 0 0.5 k\n", 1},
        {T::Cmyk, true, "0.01 0.01 0.01 rg", "0 0 0 1 k\n", 1},
        {T::Cmyk, false, "0.01 0.01 0.01 rg", "0 0 0 0.99 k\n", 1},
        {T::Cmyk, true, "1 1 1 RG", "0 0 0 0 K\n", 1},
        {T::Rgb, true, "0.25 G", "0.25 0.25 0.25 RG\n", 1},
        {T::Rgb, true, "0.2 0.3 0.4 rg", "<none>", 0},
        {T::Rgb, true, "0 0 0 1 K", "0 0 0 RG\n", 1},
        {T::Gray, true, "/CS0 cs 1 0 0 sc", "0 g\n0.299 g\n", 2},
        {T::Gray, true, "/Pattern cs /P0 scn", "<none>", 0},
        {T::Gray, true, "/CS1 cs /P0 scn", "<none>", 0},
        {T::Gray, true, "/CS1 cs 1 0 0 /P0 scn", "<none>", 0},
        {T::Gray, true, "/DeviceCMYK cs", "0 g\n", 1},
        {T::Gray, true, "/CS3 cs", "0 g\n", 1},
        {T::Gray, true, "/CS2 cs", "1 g\n", 1},
        {T::Gray, true, "cs", "0 g\n", 1},
        {T::Gray, true, "0.5 sc", "0.5 g\n", 1},
        {T::Cmyk, true, "0 0 0 1 sc", "0 0 0 1 k\n", 1},
        {T::Gray, true, "0.1 0.2 sc", "0.147 g\n", 1},
        {T::Gray, true, "/P0 sc", "<none>", 0},
        {T::Gray, true, "q /CS0 cs Q 1 0 0 sc", "q\n0 g\nQ\n0.299 g\n", 2},
        // the stroke side keeps its own space
        {T::Gray, true, "/CS2 CS /DeviceRGB cs 0 1 0 sc 0 0 0 0 SCN", "1 G\n0 g\n0.587 g\n1 G\n", 4},
        // a device operator forgets the side's space
        {T::Gray, true, "/CS1 cs 0 g 0 0 1 sc", "/CS1 cs\n0 g\n0.114 g\n", 1},
        // images, shadings, ExtGStates, inline images are kept
        {T::Gray, true, "/Im0 Do /Sh0 sh /GS0 gs BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI", "<none>", 0},
        {T::Gray, true, "% a comment\n  1   0 0 rg  0 0 m", "0.299 g\n0 0 m\n", 1},
        {T::Gray, true, "% only\n0.5    g", "<none>", 0},
        // operands the page's next stream finishes stay as written
        {T::Gray, true, "1 0 0 rg BT /F1", "0.299 g\nBT\n /F1", 1},
        {T::Gray, true, "0 0 1 rg", "0.114 g\n", 1},
    };
    const Document doc = rewrite_doc();
    // Held in a local for the whole loop, since each call is given a reference to the dictionary
    // inside it.
    auto resources = doc.resolve(Object::reference(5, 0));
    for (const auto& c : cases) {
        // A fresh State for each row, or a space selected by one row would still be in force in
        // the next and change how its "sc" is read.
        State state;
        const std::string in = c.in;
        // The input is passed as a view of the string's bytes, so the string has to outlive the
        // call.
        auto r = rewrite({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}, state, doc,
                         *resources->as_dict(), c.keep_black, c.target);
        EXPECT_EQ(cc_text(r.bytes), c.out) << c.in;
        EXPECT_EQ(r.replaced, c.replaced) << c.in;
    }
}

// Covers what State carries from one call of rewrite() to the next: the selected spaces, and the
// mark that following them has been given up.
TEST(ColourRewrite, SpacesCarryAcrossStreamsAndDeepNestingLeavesTheStream) {
    const Document doc = rewrite_doc();
    auto resources = doc.resolve(Object::reference(5, 0));
    const Dict& cs = *resources->as_dict();
    // Takes State by reference so that successive calls act as successive streams of one page.
    const auto run = [&](State& state, const std::string& in) {
        return rewrite({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}, state, doc, cs, true,
                       ColourTarget::Gray);
    };
    // A space selected in one stream of a page is in force in the next.
    State page;
    // A Pattern space is left as written, but it still has to be remembered in the state for the
    // next call.
    EXPECT_EQ(cc_text(run(page, "/CS1 cs").bytes), "<none>");
    // "1 0 0 sc" would become "0.299 g" in a fresh state. Here it stays, because the Pattern space
    // from the previous stream is still selected.
    EXPECT_EQ(cc_text(run(page, "/P0 scn 1 0 0 sc").bytes), "<none>");
    // 512 levels are followed; the 513th leaves the stream, and the rest of
    // the page, as they are: its "Q"s could no longer restore.
    State fine;
    // The two replacements expected are the "cs" before the nesting and the "sc" at its deepest
    // point, with exactly 512 saved levels between them.
    std::string nested = "/CS2 cs ";
    for (int i = 0; i < 512; ++i) nested += "q ";
    nested += "1 0 0 sc";
    for (int i = 0; i < 512; ++i) nested += " Q";
    auto ok = run(fine, nested);
    EXPECT_EQ(ok.replaced, 2u);
    EXPECT_FALSE(fine.lost);
    State deep;
    // On its own this "cs" would be replaced. Once the nesting goes too deep the stream is dropped
    // as a whole, so even this earlier replacement is neither returned nor counted.
    std::string deeper = "/DeviceRGB cs ";
    for (int i = 0; i < 10000; ++i) deeper += "q ";
    deeper += "1 0 0 sc";
    auto left = run(deep, deeper);
    EXPECT_FALSE(left.bytes);
    EXPECT_EQ(left.replaced, 0u);
    EXPECT_TRUE(deep.lost);
    // The loss lasts beyond the stream that caused it: a plain "rg", which needs no selected
    // space, is also left in the page's next stream.
    EXPECT_FALSE(run(deep, "1 0 0 rg").bytes);
}

// Page 1 and page 2 draw Form 20 (/Fm0), which draws Form 21 (/Fm1);
// page 1 also draws image 22 (RGB), mask 23 and gray image 24; page 2's
// annotation 30 has appearance 31.
std::string shared_doc() {
    // Annotation 30 with appearance 31 sits in page 1's /Annots, and annotation 32 with appearance
    // 33 in page 2's. Forms 20 and 21 are reachable from both pages, which is what forces a copy
    // when one page alone is converted.
    return PdfBuilder()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
                   "/Resources << /XObject << /Fm0 20 0 R /Im0 22 0 R /Im1 23 0 R /Im2 24 0 R >> >> "
                   "/Annots [30 0 R] >>")
        .object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R "
                   "/Resources << /XObject << /Fm0 20 0 R >> >> /Annots [32 0 R] >>")
        .stream(5, "", "1 0 0 rg 0 0 10 10 re f /Fm0 Do /Im0 Do /Im1 Do /Im2 Do")
        .stream(6, "", "0 1 0 rg 0 0 10 10 re f /Fm0 Do")
        .stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Fm1 21 0 R >> >>",
                "0 0 1 rg /Fm1 Do")
        .stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "1 1 0 RG")
        .stream(22, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                "\xFF\xFF\xFF")
        .stream(23, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ImageMask true /BitsPerComponent 1", "\x80")
        .stream(24,
                "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceGray 1 <00FF>] "
                "/BitsPerComponent 8",
                "\x01")
        .object(30, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 31 0 R >> >>")
        .stream(31, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "1 0 0 RG 0 0 5 5 re S")
        .object(32, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 33 0 R >> >>")
        .stream(33, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 RG 0 0 5 5 re S")
        .build();
}

TEST(ColourConversion, SharedFormsAreCopiedForTheListedPage) {
    Document doc = open_cc(shared_doc());
    // Page indexes count from 0, so this lists page 1 and leaves page 2 unlisted.
    const std::vector<std::uint64_t> first{0};
    // The default options, as the checks below show, target gray, look at images and leave
    // annotations alone.
    auto counts = convert_colours(doc, first, ColourOptions{}, keep_images);
    ASSERT_TRUE(counts);
    // page 1's fill, Form 20's fill and Form 21's stroke; the RGB image is
    // left, the mask and the gray Indexed image are not counted.
    EXPECT_EQ(counts->colours, 3u);
    EXPECT_EQ(counts->images, 0u);
    EXPECT_EQ(counts->images_left, 1u);
    EXPECT_EQ(counts->pages, 1u);
    // A rewritten stream is written out again with one operator to a line, so the unchanged
    // operators change their spacing too.
    EXPECT_EQ(page_content(doc, 0), "0.299 g\n0 0 10 10 re\nf\n/Fm0 Do\n/Im0 Do\n/Im1 Do\n/Im2 Do\n");
    const auto copy = xobject_ref(doc, 0, "Fm0");
    ASSERT_TRUE(copy);
    // Page 2 still draws Form 20, so the converted version needs an object of its own, and page
    // 1's resources must point to it.
    EXPECT_NE(copy->num, 20u);
    // The copy keeps the name /Fm1 in its content. Form 21 was converted as well, yet object 21 is
    // checked below to be unchanged, so the nested Form has its own copy too.
    EXPECT_EQ(stream_content(doc, *copy), "0.114 g\n/Fm1 Do\n");
    EXPECT_EQ(xobject_ref(doc, 0, "Im0"), (ObjRef{22, 0}));
    // page 2 and what it draws are unchanged
    EXPECT_EQ(page_content(doc, 1), "0 1 0 rg 0 0 10 10 re f /Fm0 Do");
    EXPECT_EQ(xobject_ref(doc, 1, "Fm0"), (ObjRef{20, 0}));
    EXPECT_EQ(stream_content(doc, {20, 0}), "0 0 1 rg /Fm1 Do");
    EXPECT_EQ(stream_content(doc, {21, 0}), "1 1 0 RG");
    // annotations were not asked for
    EXPECT_EQ(stream_content(doc, {31, 0}), "1 0 0 RG 0 0 5 5 re S");
    EXPECT_TRUE(cc_saves_clean(doc));
}

// With both pages listed, no unlisted page needs the old Forms, so they are edited in place and
// keep their numbers.
TEST(ColourConversion, FormsConvertOnceAndAppearancesOnRequest) {
    Document doc = open_cc(shared_doc());
    const std::vector<std::uint64_t> both{0, 1};
    ColourOptions options;
    options.annotations = true;
    options.target = ColourTarget::Cmyk;
    auto counts = convert_colours(doc, both, options, keep_images);
    ASSERT_TRUE(counts);
    // 2 page fills, Forms 20 and 21 once, appearances 31 and 33
    EXPECT_EQ(counts->colours, 6u);
    EXPECT_EQ(counts->pages, 2u);
    EXPECT_EQ(counts->images_left, 2u);  // Im0, and the gray Indexed image with target CMYK
    // Both pages still refer to object 20, and its content is converted one time although it is
    // reached twice. A second count would push the total above 6.
    EXPECT_EQ(xobject_ref(doc, 0, "Fm0"), (ObjRef{20, 0}));
    EXPECT_EQ(xobject_ref(doc, 1, "Fm0"), (ObjRef{20, 0}));
    // Blue 0 0 1 becomes 1 1 0 0: each ink is one minus its RGB component, and the black they
    // share, here 0, moves to K.
    EXPECT_EQ(stream_content(doc, {20, 0}), "1 1 0 0 k\n/Fm1 Do\n");
    EXPECT_EQ(stream_content(doc, {21, 0}), "0 0 1 0 K\n");
    EXPECT_EQ(stream_content(doc, {31, 0}), "0 1 1 0 K\n0 0 5 5 re\nS\n");
    EXPECT_EQ(stream_content(doc, {33, 0}), "1 1 0 0 K\n0 0 5 5 re\nS\n");
    EXPECT_TRUE(cc_saves_clean(doc));

    // An appearance that an unlisted page draws is left even on request;
    // page 2 only, whose own appearance 33 counts it in "pages".
    Document again = open_cc(shared_doc());
    const std::vector<std::uint64_t> second{1};
    auto c2 = convert_colours(again, second, options, keep_images);
    ASSERT_TRUE(c2);
    EXPECT_EQ(stream_content(again, {31, 0}), "1 0 0 RG 0 0 5 5 re S");
    EXPECT_EQ(stream_content(again, {33, 0}), "1 1 0 0 K\n0 0 5 5 re\nS\n");
}

TEST(ColourConversion, ImagesThroughTheConverter) {
    Document doc = open_cc(shared_doc());
    const std::vector<std::uint64_t> first{0};
    int asked = 0;
    // Returning nothing means "leave this image"; returning a stream replaces it.
    const ImageConverter gray = [&](const Document&, const Stream& s, ColourTarget) -> std::optional<Stream> {
        ++asked;
        // The converter is asked about the mask as well. Its refusal does not add to images_left,
        // which is why that count is 0 below.
        if (s.dict.get("ImageMask")) return std::nullopt;
        // Starting from a copy of the dictionary keeps the size and bit depth, so the single byte
        // 0x80 is a full 1 by 1 image at 8 bits.
        Dict d = s.dict;
        d.set("ColorSpace", Object::name("DeviceGray"));
        return Stream::flate(std::move(d), std::vector<std::uint8_t>{0x80});
    };
    auto counts = convert_colours(doc, first, ColourOptions{}, gray);
    ASSERT_TRUE(counts);
    EXPECT_EQ(asked, 3);
    // The RGB image and the gray Indexed one: an image already in gray still counts once the
    // converter returns a replacement.
    EXPECT_EQ(counts->images, 2u);
    EXPECT_EQ(counts->images_left, 0u);
    // Images off: none is looked at.
    Document off = open_cc(shared_doc());
    ColourOptions no_images;
    no_images.images = false;
    // The converter captures this counter by reference, so it has to be reset before the second
    // run.
    asked = 0;
    auto c2 = convert_colours(off, first, no_images, gray);
    ASSERT_TRUE(c2);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(c2->images + c2->images_left, 0u);
}

TEST(ColourConversion, LightSpotColoursStayLightInGray) {
    // Spot inks whose tint transforms are a calculator and a sampled
    // function: their full tints are a pale green and a red, which gray
    // keeps light and mid-gray instead of turning them black.
    Document doc = open_cc(PdfBuilder()
                               .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                               .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                               .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                          "/Resources << /ColorSpace << /Cs1 5 0 R /Cs2 7 0 R >> >> >>")
                               .stream(4, "", "/Cs1 cs 1 sc 0 0 10 10 re f /Cs2 CS 1 SC 0 0 m 9 9 l S")
                               .object(5, "[/Separation /Pale /DeviceCMYK 6 0 R]")
                               .stream(6, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                                       "{ dup 0.24 mul 0 3 -1 roll 0.16 mul 0 }")
                               .object(7, "[/Separation /Red /DeviceCMYK 8 0 R]")
                               .stream(8, "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] "
                                          "/BitsPerSample 8 /Filter /ASCIIHexDecode",
                                       "00000000 00E8C200>")
                               .build());
    const std::vector<std::uint64_t> first{0};
    auto counts = convert_colours(doc, first, ColourOptions{}, keep_images);
    ASSERT_TRUE(counts);
    // Two space selections and two tint settings. A Separation space starts at tint 1, so "cs"
    // alone already paints the full ink.
    EXPECT_EQ(counts->colours, 4u);
    // For the pale ink at tint 1 the calculator leaves 0.24 0 0.16 0 as CMYK, which is 0.76 1 0.84
    // in RGB. Its gray is 0.227 + 0.587 + 0.096 = 0.91, the same for the "cs" and the "sc" that
    // follows.
    EXPECT_EQ(page_content(doc, 0), "0.91 g\n0.91 g\n0 0 10 10 re\nf\n0.379 G\n0.379 G\n0 0 m\n9 9 l\nS\n");
    EXPECT_TRUE(cc_saves_clean(doc));
}

TEST(ColourConversion, PagesAndErrors) {
    Document doc = open_cc(shared_doc());
    // An empty page list is a success that changes nothing, not a request for the whole document.
    auto none = convert_colours(doc, {}, ColourOptions{}, keep_images);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->colours + none->images + none->images_left + none->pages, 0u);
    // Index 2 is past the end of a two-page document. The message names it as page 3, counting
    // from 1.
    const std::vector<std::uint64_t> past{0, 2};
    auto bad = convert_colours(doc, past, ColourOptions{}, keep_images);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "page 3 does not exist");
    // Page 1 was valid and came first in the list, yet it is unchanged: one bad index stops the
    // call before any edit.
    EXPECT_EQ(page_content(doc, 0), "1 0 0 rg 0 0 10 10 re f /Fm0 Do /Im0 Do /Im1 Do /Im2 Do");
    // A repeated page is processed again; the second pass finds nothing.
    const std::vector<std::uint64_t> twice{0, 0};
    auto again = convert_colours(doc, twice, ColourOptions{}, keep_images);
    ASSERT_TRUE(again);
    // The count is of pages changed, not of list entries: on the second pass "0.299 g" is already
    // gray and adds nothing.
    EXPECT_EQ(again->pages, 1u);
    EXPECT_EQ(again->colours, 3u);
}

// Forms are found through the page's resources, not by reading "Do" operators, so they are
// converted even when the page content cannot be decoded.
TEST(ColourConversion, UnreadableContentStillConvertsForms) {
    Document doc = open_cc(PdfBuilder()
                               .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                               .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                               .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
                                          "/Resources << /XObject << /Fm0 20 0 R /Me 21 0 R >> >> >>")
                               .stream(5, "/Filter /FlateDecode", "not flate at all")
                               // a Form that draws itself
                               .stream(20, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Me 20 0 R >> >>",
                                       "1 0 0 rg /Me Do")
                               .stream(21, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm0 20 0 R >> >>",
                                       "0 1 0 rg /Fm0 Do")
                               .build());
    const std::vector<std::uint64_t> first{0};
    auto counts = convert_colours(doc, first, ColourOptions{}, keep_images);
    ASSERT_TRUE(counts);
    // One fill in Form 20 and one in Form 21. The two refer to 20 again, so the walk has to
    // remember what it has visited in order to end.
    EXPECT_EQ(counts->colours, 2u);
    // The page counts as changed through its Forms, although its own content stream was not
    // rewritten.
    EXPECT_EQ(counts->pages, 1u);
    EXPECT_EQ(stream_content(doc, {20, 0}), "0.299 g\n/Me Do\n");
}

TEST(ColourConversion, NestingAndDecodingAreBounded) {
    // A chain of 100,000 Forms, each drawing the next: 32 levels converted.
    constexpr std::uint32_t kChain = 100000;
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                   "/Resources << /XObject << /F 10 0 R >> >> >>")
        .stream(4, "", "/F Do");
    for (std::uint32_t i = 0; i < kChain; ++i) {
        // Form i is object 10 + i and names object 11 + i. The last one gets no resources, which
        // ends the chain.
        const std::string next = i + 1 < kChain ? "/Resources << /XObject << /F " + std::to_string(11 + i) + " 0 R >> >>" : "";
        b.stream(10 + i, "/Subtype /Form /BBox [0 0 1 1] " + next, "1 0 0 rg /F Do");
    }
    Document chain = open_cc(b.build());
    const std::vector<std::uint64_t> first{0};
    auto counts = convert_colours(chain, first, ColourOptions{}, keep_images);
    ASSERT_TRUE(counts);
    // Each Form holds a single "rg" and the page itself has none, so the number of colours equals
    // the number of levels converted.
    EXPECT_EQ(counts->colours, kMaxColourFormDepth);
    // Object 10 is the first level, so with a limit of 32 the last Form converted is object 41,
    // and object 42 keeps its original bytes.
    EXPECT_EQ(stream_content(chain, {10 + kMaxColourFormDepth - 1, 0}), "0.299 g\n/F Do\n");
    EXPECT_EQ(stream_content(chain, {10 + kMaxColourFormDepth, 0}), "1 0 0 rg /F Do");

    // Fifty Forms of 24 MiB decoded each: the call's 1 GiB runs out, the
    // rest keep their bytes and the result says it was cut short.
    const std::vector<std::uint8_t> spaces(24u << 20, ' ');
    const Stream bomb = Stream::flate(Dict{}, spaces);
    PdfBuilder small = PdfBuilder::minimal("1 0 0 rg");
    Document doc = open_cc(small.build());
    std::string names;
    Dict xobjects;
    for (int i = 0; i < 50; ++i) {
        // Each Form is a copy of the one compressed stream, so the 24 MiB are compressed a single
        // time.
        Stream s = bomb;
        s.dict.set("Subtype", Object::name("Form"));
        const auto num = doc.add(Object(std::move(s)));
        xobjects.set("B" + std::to_string(i), Object::reference(num, 0));
    }
    Dict resources;
    resources.set("XObject", Object(std::move(xobjects)));
    auto page = doc.get(3, 0);
    // The page is changed by copying the object, replacing its Resources in the copy and storing
    // that under the same number.
    Object changed = *page;
    changed.as_dict_mut()->set("Resources", Object(std::move(resources)));
    doc.set(3, 0, std::move(changed));
    auto cut = convert_colours(doc, first, ColourOptions{}, keep_images);
    // Running out of the decoding allowance is not an error: the call succeeds and reports it
    // through the truncated flag.
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->truncated);
    // The one colour is the page's own "1 0 0 rg", which is converted even though the Forms use up
    // the allowance.
    EXPECT_EQ(cut->colours, 1u);
}

}  // namespace
}  // namespace dovel_edit::convert_colours
