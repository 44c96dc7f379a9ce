// Backgrounds behind page content with the page's own backdrop turned off
// and back on, and printer marks outside the trim box.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>

#include "edit/apply.h"
#include "edit/place.h"
#include "edit/printer_marks.h"
#include "edit/test_util.h"
#include "model/document_source.h"

namespace dovel_edit::apply {
namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::text_of;
using dovel_testing::PdfBuilder;
using marks::MarkKind;

// A 200 by 200 page whose object 4 fills it white and then strokes a black line, so there is a
// backdrop to turn off and other content that must survive. Because page_extra lands right after
// the contents reference, it can add further page keys.
Document white_page(const std::string& content = "1 g 0 0 200 200 re f 0 g 10 10 m 50 50 l S",
                    const std::string& page_extra = "") {
    return open_pdf(dovel_edit::testing::page_with("4 0 R " + page_extra).stream(4, "", content).build());
}

// Looks the page up again on each call and returns a copy of the list, so it has to be called
// again after an edit to see the new entries.
std::vector<Object> entries(Document& doc) {
    return place::contents(doc, dovel_model::pages(doc)[0].reference);
}

// The item must lead to a stream that decodes; neither step is checked here.
std::string data_of(Document& doc, const Object& item) {
    auto target = doc.resolve(item);
    return text_of(*doc.decoding_view(*target->as_stream()).decoded());
}

const std::uint64_t kFirst[] = {0};

TEST(AddBackground, TurnsBackdropOffAndRemovalTurnsItOn) {
    Document doc = white_page();
    marks::Background bg;
    bg.color = {1, 1, 0.8};
    // The last argument asks for existing backgrounds to be replaced; false adds to them.
    ASSERT_TRUE(add_background(doc, kFirst, bg, false));
    auto list = entries(doc);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(place::stream_tag(doc, list[0]), "Background");
    // The exact bytes matter: q and Q keep the colour and graphics state from leaking into the
    // page's content, and the DVMark entry repeats inside the stream the tag that stream_tag
    // reports.
    EXPECT_EQ(data_of(doc, list[0]),
              "q\n/Artifact <</Type /Pagination /Subtype /Background /DVMark /Background>> BDC\n1 0 0 1 0 0 cm\n"
              "/DVGS100 gs\n1 1 0.8 rg\n0 0 200 200 re f\nEMC\nQ\n");
    // Only the painting operator changes, from f to n. The path is still built and then dropped,
    // so the operators after it run in the same state as before.
    EXPECT_EQ(data_of(doc, list[1]), "1 g 0 0 200 200 re n 0 g 10 10 m 50 50 l S");
    auto carrier = doc.resolve(list[1]);
    const auto* record = carrier->as_stream()->dict.get("DVBackdrop")->as_dict();
    ASSERT_TRUE(record);
    // Counts operators from zero: g is 0, re is 1 and the f that was turned off is 2.
    EXPECT_EQ(record->get("Index")->as_int(), 2);
    EXPECT_EQ(text_of(std::vector<std::uint8_t>(record->get("Op")->as_string()->bytes)), "f");
    EXPECT_FALSE(record->get("Op")->as_string()->hex);
    EXPECT_TRUE(record->get("Before")->as_string()->hex);
    EXPECT_EQ(record->get("Before")->as_string()->bytes.size(), 32u);
    // Was names the stream that the changed copy replaced, which is how removal can find its way
    // back to object 4.
    EXPECT_EQ((*record->get("Was")->as_array())[0].as_int(), 4);
    // The edit went into a new stream. The source keeps its bytes, which other pages may share.
    EXPECT_EQ(data_of(doc, Object(ObjRef{4, 0})), "1 g 0 0 200 200 re f 0 g 10 10 m 50 50 l S");
    // The added background is passed over and the fill no longer paints, so the first paint left
    // is the line, and that is no backdrop.
    EXPECT_EQ(backdrop::scan(doc, dovel_model::pages(doc)[0], std::nullopt), std::nullopt);

    auto removed = remove_marks(doc, kFirst, MarkKind::Background);
    ASSERT_TRUE(removed);
    // One mark is counted; restoring the backdrop does not add to the number.
    EXPECT_EQ(*removed, 1u);
    list = entries(doc);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].as_ref(), (ObjRef{4, 0}));  // the source stream again
    EXPECT_TRUE(backdrop::backdrops_left_off(doc).empty());
}

TEST(AddBackground, Settings) {
    struct Case {
        const char* name;
        double opacity;
        const char* state;
    };
    // The state name carries the opacity as a percentage held between 0 and 100, so 2 gives 100
    // and -1 gives 0. NaN counts as fully opaque.
    const Case cases[] = {{"half", 0.5, "DVGS50"}, {"above one", 2, "DVGS100"}, {"negative", -1, "DVGS0"},
                          {"NaN", std::numeric_limits<double>::quiet_NaN(), "DVGS100"}};
    for (const Case& c : cases) {
        Document doc = white_page();
        marks::Background bg;
        bg.opacity = c.opacity;
        ASSERT_TRUE(add_background(doc, kFirst, bg, false)) << c.name;
        EXPECT_NE(data_of(doc, entries(doc)[0]).find(fmt::format("/{} gs", c.state)), std::string::npos) << c.name;
        // Read after the edit, so that the dictionary includes the resources just added. A gs
        // operator with no matching entry would name a state the page does not have.
        const auto page = dovel_model::pages(doc)[0];
        auto res = doc.dict(*page.dict.get("Resources"));
        auto states = doc.dict(*res->get("ExtGState"));
        EXPECT_TRUE(states->contains(c.state)) << c.name;
    }
    // A page past the end changes nothing; no pages change nothing.
    Document doc = white_page();
    // Index 0 is valid and index 1 is not. The single content entry afterwards shows that all
    // pages are checked before any is changed. The message counts pages from one.
    const std::uint64_t past[] = {0, 1};
    auto refused = add_background(doc, past, {}, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "page 2 does not exist");
    EXPECT_EQ(entries(doc).size(), 1u);
    // An empty page list is a success, even when replacement is asked for.
    ASSERT_TRUE(add_background(doc, {}, {}, true));
    EXPECT_EQ(entries(doc).size(), 1u);
    // Without replace_backdrop the fill stays.
    marks::Background keep;
    keep.replace_backdrop = false;
    ASSERT_TRUE(add_background(doc, kFirst, keep, false));
    // The page still refers to object 4 itself, not to a copy, so nothing has been recorded for
    // it.
    EXPECT_EQ(entries(doc)[1].as_ref(), (ObjRef{4, 0}));
}

TEST(AddBackground, StackingAndReplace) {
    Document doc = white_page();
    marks::Background red, blue;
    red.color = {1, 0, 0};
    blue.color = {0, 0, 1};
    ASSERT_TRUE(add_background(doc, kFirst, red, false));
    // The copy of the page's stream that has its fill turned off and holds the record. It is kept
    // to see whether later calls reuse it or make a new one.
    const auto carrier = entries(doc)[1];
    ASSERT_TRUE(add_background(doc, kFirst, blue, false));
    auto list = entries(doc);
    ASSERT_EQ(list.size(), 3u);
    // The second background goes after the first one and still before the page's content, so blue
    // paints over red.
    EXPECT_NE(data_of(doc, list[0]).find("1 0 0 rg"), std::string::npos);
    EXPECT_NE(data_of(doc, list[1]).find("0 0 1 rg"), std::string::npos);
    EXPECT_EQ(list[2], carrier);  // recorded once
    // Replacing: both go, the backdrop comes back and is recorded again.
    ASSERT_TRUE(add_background(doc, kFirst, red, true));
    list = entries(doc);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[1], carrier);
    EXPECT_TRUE(doc.resolve(list[1])->as_stream()->dict.contains("DVBackdrop"));
    // A picture backdrop stays; the background is still added.
    Document scan = open_pdf(dovel_edit::testing::page_with("4 0 R /Resources <</XObject <</Im 5 0 R>>>>")
                                 .stream(4, "", "q 200 0 0 200 0 0 cm /Im Do Q")
                                 .stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                            "/DeviceGray /BitsPerComponent 8",
                                         "\x80")
                                 .build());
    // One grey pixel stretched over the 200 by 200 page is recognised as an image backdrop, so the
    // unchanged entry checked below comes from the kind and not from a failed scan.
    EXPECT_EQ(backdrop::scan(scan, dovel_model::pages(scan)[0], std::nullopt)->kind, backdrop::Backdrop::Image);
    ASSERT_TRUE(add_background(scan, kFirst, red, false));
    EXPECT_EQ(entries(scan).size(), 2u);
    EXPECT_EQ(entries(scan)[1].as_ref(), (ObjRef{4, 0}));
}

TEST(AddBackground, SharedStreamGetsOneCopyPerPage) {
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200]>>")
        .object(3, "<</Type /Page /Parent 2 0 R /Contents 4 0 R>>")
        .object(5, "<</Type /Page /Parent 2 0 R /Contents 4 0 R>>")
        .stream(4, "", "1 g 0 0 200 200 re f");
    // Both pages name object 4 as their contents. Changing that stream in place would alter the
    // two at once.
    Document doc = open_pdf(b.build());
    const std::uint64_t both[] = {0, 1};
    ASSERT_TRUE(add_background(doc, both, {}, false));
    const auto pages = dovel_model::pages(doc);
    const auto a = place::contents(doc, pages[0].reference), c = place::contents(doc, pages[1].reference);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(c.size(), 2u);
    // Each page has its own copy, so restoring one leaves the other's record alone.
    EXPECT_NE(a[1], c[1]);
    // Removing from one page restores that page only; the other is reported.
    ASSERT_TRUE(remove_marks(doc, kFirst, MarkKind::Background));
    EXPECT_EQ(place::contents(doc, pages[0].reference)[0].as_ref(), (ObjRef{4, 0}));
    // The second page's fill is still off, but a background covers it, so it is not reported yet.
    EXPECT_TRUE(backdrop::backdrops_left_off(doc).empty());
    const std::uint64_t second[] = {1};
    // Take the second page's background stream off by hand: its record stays.
    auto list = place::contents(doc, pages[1].reference);
    // Drops the first entry, the background, and leaves the copy with the turned-off fill. This is
    // the state in which a page has lost its backdrop and has nothing in its place.
    list.erase(list.begin());
    ASSERT_TRUE(doc.update_dict(pages[1].reference, [&](dovel_cos::object::Dict& d) {
        d.set("Contents", Object(dovel_cos::object::Array(list)));
    }));
    EXPECT_EQ(backdrop::backdrops_left_off(doc), (std::vector<std::uint64_t>{1}));
    // There is no background left to take off, yet the call still restores the backdrop from the
    // record, after which the page is no longer reported.
    ASSERT_TRUE(remove_marks(doc, second, MarkKind::Background));
    EXPECT_TRUE(backdrop::backdrops_left_off(doc).empty());
}

}  // namespace
}  // namespace dovel_edit::apply

namespace dovel_edit::printer_marks {
namespace {

using dovel_edit::testing::open_pdf;

// One page with the given box entries spliced into its dictionary, so a case can leave out or add
// boxes as it likes.
dovel_cos::document::Document boxed(const std::string& boxes) {
    return open_pdf(dovel_testing::PdfBuilder()
                        .object(1, "<</Type /Catalog /Pages 2 0 R>>")
                        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
                        .object(3, "<</Type /Page /Parent 2 0 R " + boxes + " /Contents 4 0 R>>")
                        .stream(4, "", "0 g 10 10 50 50 re f")
                        .build());
}

// Meant for boxes that are known to be readable, since the result is used without a check.
Box box(const dovel_cos::document::Document& doc, std::string_view key) {
    return *read_box(doc, dovel_model::pages(doc)[0].dict, key);
}

TEST(PrinterMarks, Room) {
    struct Case {
        const char* name;
        std::string boxes;
        PrinterMarks marks;
        Box media, crop;
        bool enlarged;
    };
    // A make_room of 0 asks for just the space the marks need, a positive number for that
    // distance, and an empty one for no change of size. The other settings are copies of this one,
    // so what is switched off here stays off in them unless set again.
    PrinterMarks trim_only;
    trim_only.make_room = 0;
    trim_only.bleed = trim_only.registration = trim_only.color_bars = trim_only.page_info = false;
    PrinterMarks registration_only = trim_only;
    registration_only.trim = false;
    registration_only.registration = true;
    PrinterMarks room36 = trim_only;
    room36.make_room = 36;
    PrinterMarks bleed = trim_only;
    bleed.bleed = true;
    PrinterMarks none = trim_only;
    none.make_room.reset();
    const std::string plain = "/MediaBox [0 0 600 800]";
    // Trim marks end 24 points outside the trim box, so a trim box equal to the 600 by 800 media
    // box grows it to -24 and 624. Bleed marks end 24 points outside the bleed: with the bleed at
    // the media edge, 9 points out from the trim box, that is again -24. In the last row 60 - 24 =
    // 36 still lies inside the media box, so the crop box alone grows.
    const Case cases[] = {
        {"crop marks", plain, trim_only, {-24, -24, 624, 824}, {-24, -24, 624, 824}, true},
        {"registration only", plain, registration_only, {-22, -22, 622, 822}, {-22, -22, 622, 822}, true},
        {"room 36", plain, room36, {-36, -36, 636, 836}, {-36, -36, 636, 836}, true},
        {"bleed 9 out", plain + " /TrimBox [9 9 591 791]", bleed, {-24, -24, 624, 824}, {-24, -24, 624, 824}, true},
        {"no room asked", plain, none, {0, 0, 600, 800}, {0, 0, 600, 800}, false},
        {"fits already", "/MediaBox [0 0 600 800] /TrimBox [100 100 500 700]", trim_only, {0, 0, 600, 800},
         {0, 0, 600, 800}, false},
        {"crop grows in media", "/MediaBox [0 0 600 800] /CropBox [50 50 550 750] /TrimBox [60 60 540 740]",
         trim_only, {0, 0, 600, 800}, {36, 36, 564, 764}, true},
    };
    for (const Case& c : cases) {
        auto doc = boxed(c.boxes);
        // Has to be read before the marks are added. A page without a trim box falls back to its
        // media box, which the call may enlarge.
        const Box trim_before = read_box(doc, dovel_model::pages(doc)[0].dict, "TrimBox").value_or(box(doc, "MediaBox"));
        auto r = add_printer_marks(doc, std::span<const std::uint64_t>(std::array<std::uint64_t, 1>{0}), c.marks, false);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        // The returned list is empty exactly when no page had to grow.
        EXPECT_EQ(!r->empty(), c.enlarged) << c.name;
        EXPECT_EQ(box(doc, "MediaBox"), c.media) << c.name;
        const auto crop = read_box(doc, dovel_model::pages(doc)[0].dict, "CropBox");
        EXPECT_EQ(crop.value_or(box(doc, "MediaBox")), c.crop) << c.name;
        if (c.enlarged) {
            // The finished size must not move when the page grows. A page that had no trim box
            // therefore needs one written with the old edges, or it would follow the new media
            // box.
            EXPECT_EQ(box(doc, "TrimBox"), trim_before) << c.name;
        }
    }
}

TEST(PrinterMarks, Refusals) {
    auto doc = boxed("/MediaBox [0 0 600 800]");
    const std::uint64_t one[] = {0}, past[] = {1};
    PrinterMarks nothing;
    nothing.trim = nothing.bleed = nothing.registration = nothing.color_bars = nothing.page_info = false;
    PrinterMarks thin, nan_weight, far, wide;
    thin.line_weight = 0.05;
    nan_weight.line_weight = std::nan("");
    far.make_room = 300;
    wide.make_room = 0;
    // The page is already as wide as allowed, so any growth at all is refused. Setting make_room
    // to 0 still asks for the space the marks take.
    const std::string giant = "/MediaBox [0 0 14400 800]";
    struct Case {
        std::string boxes;
        PrinterMarks marks;
        std::span<const std::uint64_t> pages;
        std::string message;
    };
    const Case cases[] = {
        {"/MediaBox [0 0 600 800]", {}, past, "page 2 does not exist"},
        {"/MediaBox [0 0 600 800]", nothing, one, "choose at least one kind of mark"},
        {"/MediaBox [0 0 600 800]", thin, one, "the line weight must be from 0.1 to 4 points"},
        {"/MediaBox [0 0 600 800]", nan_weight, one, "the line weight must be from 0.1 to 4 points"},
        {"/MediaBox [0 0 600 800]", far, one, "the room to make must be from 0 to 288 points"},
        {giant, wide, one, "page 1 would be wider than the 14400 points a PDF page can be"},
    };
    for (const Case& c : cases) {
        auto d = boxed(c.boxes);
        auto r = add_printer_marks(d, c.pages, c.marks, false);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    // A box array with a name among its numbers still reads; NaN boxes don't.
    auto odd = boxed("/MediaBox [0 0 600 800] /TrimBox [10 /X 10 500 700]");
    // The name is skipped and the four numbers left make the box, so the array is judged by its
    // numbers and not by its length.
    EXPECT_EQ(read_box(odd, dovel_model::pages(odd)[0].dict, "TrimBox"), (Box{10, 10, 500, 700}));
}

TEST(PrinterMarks, Content) {
    PrinterMarks pm;
    pm.trim = pm.bleed = pm.registration = pm.color_bars = false;
    // The label is trimmed, é becomes the octal escape 351 and the Chinese character is dropped.
    // Two spaces separate the parts, and the third one after the label is the space that stood
    // before the dropped character.
    pm.label = "  Rapport \xc3\xa9t\xc3\xa9 \xe4\xb8\xad ";
    pm.date = " 2026-12-28 ";
    const Box t{0, 0, 100, 100};
    EXPECT_EQ(pm.content(t, t, 3, 12),
              "/DVReg CS 1 SCN /DVReg cs 1 scn 0.25 w 0 J\n"
              "BT /DVHelv 7 Tf 1 0 0 1 36 -16 Tm (Rapport \\351t\\351   3 of 12  2026-12-28) Tj ET\n");
    pm.label.clear();
    pm.date.clear();
    // With no label and no date the page count stands alone, with no separators left around it.
    EXPECT_NE(pm.content(t, t, 1, 1).find("(1 of 1) Tj"), std::string::npos);
    PrinterMarks marks;
    marks.page_info = marks.registration = marks.color_bars = false;
    // Marks run from 6 to 24 points outside the edge they belong to: at the trim edge from -6 to
    // -24, at a bleed 9 points out from -15 to -33. The dash pattern tells bleed marks from the
    // solid trim marks, which is why its absence serves as the test for none below.
    const std::string with_bleed = marks.content(t, Box{-9, -9, 109, 109}, 1, 1);
    EXPECT_NE(with_bleed.find("0 -6 m 0 -24 l S\n"), std::string::npos);
    EXPECT_NE(with_bleed.find("[1 1] 0 d\n-9 -15 m -9 -33 l S\n"), std::string::npos);
    EXPECT_EQ(marks.content(t, t, 1, 1).find(" d\n"), std::string::npos);  // no bleed marks at the trim box
}

TEST(PrinterMarks, PlacedWithRegistrationColourAndRemoved) {
    auto doc = boxed("/MediaBox [0 0 600 800]");
    const std::uint64_t one[] = {0};
    PrinterMarks pm;
    pm.make_room = 36;
    ASSERT_TRUE(add_printer_marks(doc, one, pm, true));
    // Run twice with replacement on: the count below would be 2 if the first set of marks stayed.
    ASSERT_TRUE(add_printer_marks(doc, one, pm, true));  // replaces
    const auto page = dovel_model::pages(doc)[0];
    auto list = place::contents(doc, page.reference);
    std::size_t marks_found = 0;
    for (const auto& item : list) marks_found += place::stream_tag(doc, item) == "PrinterMarks";
    EXPECT_EQ(marks_found, 1u);
    auto res = doc.dict(*page.dict.get("Resources"));
    auto spaces = doc.dict(*res->get("ColorSpace"));
    const auto* reg = spaces->get("DVReg")->as_array();
    ASSERT_TRUE(reg);
    // Element 1 of a Separation array is its colourant name. All stands for every plate, which
    // registration marks need in order to show on each of them.
    EXPECT_EQ((*reg)[1].as_name(), "All");
    EXPECT_TRUE(doc.dict(*res->get("Font"))->contains("DVHelv"));
    auto removed = apply::remove_marks(doc, one, marks::MarkKind::PrinterMarks);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1u);
    // What is left is the page's own stream.
    EXPECT_EQ(place::contents(doc, page.reference).size(), 1u);  // wrappers gone too
}

}  // namespace
}  // namespace dovel_edit::printer_marks
