// Field detection in the session: drawn and scanned pages, the page list,
// naming across pages, the one-step adding and the frame mapping of turned
// pages.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/ocr.h"
#include "engine/scan_fields.h"
#include "engine/session.h"
#include "forms/field.h"
#include "render/inspect/model.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_engine::session {
namespace detect_fields_test {

using dovel_forms::detect::CandidateKind;

// A drawn form: a rule, a comb row of 6 cells, a check square and three
// boxes, labelled to their left.
std::string drawn_form() {
    std::string c;
    // The text goes into a PDF string literal as it is, so a label must not hold an unbalanced
    // parenthesis or a backslash.
    auto label = [&](const char* text, int x, int y) {
        c += "BT /F 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
    };
    label("Name:", 72, 700);
    // The tests expect a field from this rule that starts one unit above it, at 699, and is 16
    // high.
    c += "110 698 m 300 698 l S\n";
    label("ID", 72, 653);
    // The cells share their edges and run from 110 to 182. They are gathered in one path, which
    // the single S after the loop strokes.
    for (int i = 0; i < 6; ++i) c += std::to_string(110 + 12 * i) + " 650 12 14 re\n";
    c += "S\n";
    // This label stands to the right of its square, which ends at x 120.
    label("Agree", 125, 602);
    c += "110 600 10 10 re S\n";
    label("City", 72, 556);
    c += "110 550 200 20 re S\n";
    // The last two boxes carry no label, so they get numbered names. Their heights of 33 and 32
    // shrink to 31 and 30 once the field is set inside the outline, which puts them on either side
    // of the multiline limit.
    c += "110 480 200 33 re S\n";
    c += "110 420 200 32 re S\n";
    return c;
}

// A gray scan of 306 x 396 samples covering a US Letter page, white but
// for one dark line: a row (`horizontal`) or a column of samples.
std::string scan_samples(bool horizontal) {
    std::string s(306 * 396, '\xff');
    if (horizontal) {
        // The image is stretched over 612 by 792 units, so a sample covers 2 by 2 of them. Sample
        // rows run from the top of the page down, while user space runs up.
        for (int x = 60; x < 200; ++x) s[100 * 306 + x] = '\0';
    } else {
        // Column 150 lands on x 300 to 302, and rows 50 up to 190 on y 692 down to 412.
        for (int y = 50; y < 190; ++y) s[y * 306 + 150] = '\0';
    }
    return s;
}

// Builds three pages: the drawn form, an upright scan with a horizontal line, and a scan turned by
// 90 degrees whose line is vertical in its samples. The tests address them as pages 0, 1 and 2.
std::shared_ptr<const std::vector<std::uint8_t>> form_file() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The page size is set here once and inherited by the three pages, none of which has a
    // MediaBox of its own.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 8 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    b.object(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F 11 0 R >> >> >>");
    b.stream(4, "", drawn_form());
    const char* image = "/Type /XObject /Subtype /Image /Width 306 /Height 396 /ColorSpace /DeviceGray /BitsPerComponent 8";
    b.object(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /XObject << /Im 7 0 R >> >> >>");
    // An image is painted into the unit square, so this matrix makes it cover the page exactly.
    b.stream(6, "", "q 612 0 0 792 0 0 cm /Im Do Q");
    b.stream(7, image, scan_samples(true));
    b.object(8,
             "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 9 0 R /Resources << /XObject << /Im 10 0 R >> >> >>");
    b.stream(9, "", "q 612 0 0 792 0 0 cm /Im Do Q");
    b.stream(10, image, scan_samples(false));
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// The checks here are EXPECT and not ASSERT because a fatal assertion cannot be used in a function
// that returns a value. After a failed open the caller goes on with id 0.
DocId open_form(Session& s) {
    auto bytes = form_file();
    auto parsed = dovel_cos::document::Document::open(bytes);
    EXPECT_TRUE(parsed);
    auto id = s.open_parsed("form.pdf", std::nullopt, bytes, std::nullopt, std::move(parsed));
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

// The pointer leads into the document's own field list, so it should not be used after an edit or
// an undo. Null means that there is no list or no field of that name.
const dovel_forms::Field* field_named(const document::Document& doc, std::string_view name) {
    if (!doc.fields) return nullptr;
    for (const auto& f : *doc.fields)
        if (f.name == name) return &f;
    return nullptr;
}

TEST(SessionDetectFields, DrawnPageGivesEveryBlankInReadingOrder) {
    Session s;
    const DocId id = open_form(s);
    auto found = s.detect_fields_turned(id, {0});
    struct Want {
        const char* name;
        CandidateKind kind;
    };
    // The order is down the page, from y 700 to 420. Blanks with a label take its text without the
    // colon; the two without one are numbered.
    const std::vector<Want> want = {{"Name", CandidateKind::Text},   {"ID", CandidateKind::comb(6)},
                                    {"Agree", CandidateKind::CheckBox}, {"City", CandidateKind::Text},
                                    {"Text1", CandidateKind::Text},  {"Text2", CandidateKind::Text}};
    // A wrong count must end the test here, since the loop and the checks after it index the
    // results directly.
    ASSERT_EQ(found.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(found[i].candidate.name, want[i].name) << i;
        EXPECT_EQ(found[i].candidate.kind, want[i].kind) << i;
        EXPECT_EQ(found[i].page, 0u);
        EXPECT_EQ(found[i].rotation, 0);
    }
    EXPECT_EQ(found[0].candidate.rect, (dovel_forms::detect::Box{110, 699, 300, 715}));
    // Six cells of 12 starting at 110 end at 182. The comb keeps the outline of its cells, whereas
    // the City box below is drawn in by one unit on each side.
    EXPECT_EQ(found[1].candidate.rect, (dovel_forms::detect::Box{110, 650, 182, 664}));
    EXPECT_EQ(found[3].candidate.rect, (dovel_forms::detect::Box{111, 551, 309, 569}));
}

TEST(SessionDetectFields, DrawnTurnedPageKeepsUserSpace) {
    // The same drawn form on a page turned by 90 degrees: the blanks are
    // found in user space as before, and their widgets are not turned.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 4 0 R /Resources << /Font << /F 11 0 R >> >> >>");
    b.stream(4, "", drawn_form());
    const std::string text = b.build();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    Session s;
    auto id = s.open("turned.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    // Rotation 0 is expected for each result although the page is turned, because the blanks come
    // from the drawing and not from the pixels of the page as shown.
    auto found = s.detect_fields_turned(*id, {});
    ASSERT_EQ(found.size(), 6u);
    const char* names[] = {"Name", "ID", "Agree", "City", "Text1", "Text2"};
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].candidate.name, names[i]);
        EXPECT_EQ(found[i].rotation, 0);
    }
    EXPECT_EQ(found[0].candidate.rect, (dovel_forms::detect::Box{110, 699, 300, 715}));
}

TEST(SessionDetectFields, PageListsAndNamesAcrossPages) {
    Session s;
    const DocId id = open_form(s);
    // Six blanks on the drawn page and one on each of the two scans.
    EXPECT_EQ(s.detect_fields(id, {}).size(), 8u);
    // The file has pages 0 to 2, so both numbers are past its end and are passed over without an
    // error.
    EXPECT_TRUE(s.detect_fields(id, {3, 7}).empty());
    // A page given twice is detected twice, the second time with the names
    // the first took.
    auto twice = s.detect_fields(id, {0, 9, 0});
    ASSERT_EQ(twice.size(), 12u);
    // The second round starts at index 6. Its first blank finds Name taken and becomes Name2; its
    // fifth, at index 10, finds Text1 and Text2 taken and becomes Text3.
    EXPECT_EQ(twice[6].second.name, "Name2");
    EXPECT_EQ(twice[10].second.name, "Text3");
    // An id that no document has gives an empty list too.
    EXPECT_TRUE(s.detect_fields(999, {}).empty());
}

TEST(SessionDetectFields, ScannedPagesAreReadFromTheirPixels) {
    Session s;
    const DocId id = open_form(s);
    auto upright = s.detect_fields_turned(id, {1});
    ASSERT_EQ(upright.size(), 1u);
    const auto& u = upright[0].candidate;
    EXPECT_EQ(u.kind, CandidateKind(CandidateKind::Text));
    EXPECT_EQ(u.name, "Text1");
    EXPECT_EQ(upright[0].rotation, 0);
    // The line spans samples 60 to 200 of row 100: x 120 to 400, y 590 to 592.
    EXPECT_NEAR(u.rect[0], 120, 2.5);
    EXPECT_NEAR(u.rect[2], 400, 2.5);
    // The line's top edge is at 592, and the field stands one unit above it, as on a drawn rule.
    EXPECT_NEAR(u.rect[1], 593, 2.5);
    EXPECT_NEAR(u.rect[3] - u.rect[1], 16, 0.01);

    // Turned by 90 degrees: the line is vertical in user space and shows
    // as a horizontal one; the field lies in the unturned coordinates.
    auto turned = s.detect_fields_turned(id, {2});
    ASSERT_EQ(turned.size(), 1u);
    const auto& t = turned[0].candidate;
    EXPECT_EQ(turned[0].rotation, 90);
    // The field's 16 units of height run along x here, because the page is shown turned.
    EXPECT_NEAR(t.rect[2] - t.rect[0], 16, 0.01);
    // The left side of this page is shown at the top, so above the line means a smaller x: the
    // line begins at 300 and the field ends one unit before it.
    EXPECT_NEAR(t.rect[2], 299, 2.5);
    EXPECT_NEAR(t.rect[1], 412, 2.5);
    EXPECT_NEAR(t.rect[3], 692, 2.5);
}

// A page covered by a scan is read from its pixels even when its own
// drawing holds a rule as well: the candidate is the scanned line's, turned
// with the page, not one standing on the drawn rule.
TEST(SessionDetectFields, ImagesCoveringThePageMakeItScannedWhateverItDraws) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3,
             "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 4 0 R /Resources << /XObject << /Im 5 0 R >> >> >>");
    // The rule is painted after the image and on the same page. Taken as a drawn page, this would
    // give a field over y 100 with rotation 0.
    b.stream(4, "", "q 612 0 0 792 0 0 cm /Im Do Q\n400 100 m 580 100 l S");
    b.stream(5, "/Type /XObject /Subtype /Image /Width 306 /Height 396 /ColorSpace /DeviceGray /BitsPerComponent 8",
             scan_samples(false));
    const std::string text = b.build();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    Session s;
    auto parsed = dovel_cos::document::Document::open(bytes);
    ASSERT_TRUE(parsed);
    auto id = s.open_parsed("scan.pdf", std::nullopt, bytes, std::nullopt, std::move(parsed));
    ASSERT_TRUE(id.has_value());
    const auto found = s.detect_fields_turned(*id, {0});
    ASSERT_EQ(found.size(), 1u);
    // The rotation tells which way the page was read: a turned page read from its drawing gives 0,
    // as the test of the drawn turned page shows.
    EXPECT_EQ(found[0].rotation, 90);
    EXPECT_NEAR(found[0].candidate.rect[2] - found[0].candidate.rect[0], 16, 0.01);
    EXPECT_NEAR(found[0].candidate.rect[2], 299, 2.5);
}

TEST(SessionDetectFields, AddingIsOneUndoStep) {
    Session s;
    const DocId id = open_form(s);
    auto names = s.auto_detect_fields(id, {});
    ASSERT_TRUE(names) << names.error().message();
    ASSERT_EQ(names->size(), 8u);
    const document::Document* doc = s.get(id);
    ASSERT_TRUE(doc && doc->editor);
    // Eight fields were added, yet a single undo entry stands for them all.
    ASSERT_EQ(doc->editor->undo.size(), 1u);
    EXPECT_EQ(doc->editor->undo.back().label.text, "Detect form fields");

    const auto* comb = field_named(*doc, "ID");
    ASSERT_TRUE(comb);
    // The length limit comes from the number of cells counted in the comb row.
    EXPECT_EQ(comb->max_len, std::optional<std::uint64_t>(6));
    EXPECT_TRUE(comb->flags & dovel_forms::kFlagComb);
    EXPECT_FALSE(comb->flags & dovel_forms::kFlagMultiline);
    const auto* tall = field_named(*doc, "Text1");
    const auto* low = field_named(*doc, "Text2");
    ASSERT_TRUE(tall && low);
    EXPECT_TRUE(tall->flags & dovel_forms::kFlagMultiline);   // 31 high
    EXPECT_FALSE(low->flags & dovel_forms::kFlagMultiline);   // 30 high
    const auto* check = field_named(*doc, "Agree");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, dovel_forms::FieldKind::CheckBox);

    // Looked up by its page, index 2, which holds just the one field.
    const dovel_forms::Field* turned = nullptr;
    for (const auto& f : *doc->fields)
        if (!f.widgets.empty() && f.widgets[0].page == std::optional<std::uint64_t>(2)) turned = &f;
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->widgets[0].rotation, 90);
    EXPECT_NEAR(turned->widgets[0].rect[2] - turned->widgets[0].rect[0], 16, 0.01);

    // The blanks are covered now: nothing more is found, and no step added.
    EXPECT_TRUE(s.detect_fields(id, {}).empty());
    // A run that finds nothing succeeds with an empty list and must leave the undo history as it
    // was, or the undo below would not take back the added fields.
    auto again = s.auto_detect_fields(id, {});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(s.get(id)->editor->undo.size(), 1u);
    ASSERT_TRUE(s.undo(id));
    // Undo may leave either no field list or an empty one; both mean that the form is as it was.
    EXPECT_TRUE(!s.get(id)->fields || s.get(id)->fields->empty());
}

TEST(SessionDetectFields, FrameMapsUserSpaceAsThePageIsShown) {
    for (int rotation : {0, 90, 180, 270}) {
        dovel_render::inspect::model::PageInfo info;
        // The box starts away from the origin and is not square, so a mapping that forgets the
        // offset or mixes up the sides fails.
        info.box = {10, 20, 310, 420};
        info.rotation = static_cast<std::uint16_t>(rotation);
        // The size is the one shown: a quarter turn either way makes the 300 by 400 page 400 wide
        // and 300 high.
        info.width = rotation % 180 ? 400 : 300;
        info.height = rotation % 180 ? 300 : 400;
        scan_fields::Frame frame{{10, 20}, {300, 400}, info.width, info.height, rotation};
        for (auto [vx, vy] : {std::pair{0.f, 0.f}, {50.f, 70.f}, {info.width, info.height}, {12.5f, 200.f}}) {
            // View coordinates run down from the top and the frame's run up from the bottom, so a
            // point at view y 70 on a page shown 400 high is expected at 330.
            const auto user = info.view_to_user(vx, vy);
            // A box around a single point has that point as its lower left corner, so its first
            // two values can be compared directly.
            const std::array<std::array<double, 2>, 1> pt = {{{user[0], user[1]}}};
            auto shown = frame.user_box(pt);
            ASSERT_TRUE(shown);
            EXPECT_NEAR((*shown)[0], vx, 1e-3) << rotation;
            EXPECT_NEAR((*shown)[1], info.height - vy, 1e-3) << rotation;
        }
        const std::array<double, 4> r{40, 60, 90, 75};
        auto there = frame.rect_box(r);
        ASSERT_TRUE(there);
        // Going to the shown page and back must return the same rectangle with its corners in
        // order. This path is all doubles, hence the tighter tolerance than for the float points
        // above.
        const auto back = frame.back(*there);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[k], r[k], 1e-9) << rotation;
    }
    const double nan = std::nan("");
    scan_fields::Frame frame{{0, 0}, {100, 100}, 100, 100, 0};
    // A coordinate that is not a number yields no box, and neither does a frame with nothing set.
    EXPECT_FALSE(frame.rect_box({nan, 0, 1, 1}));
    EXPECT_FALSE(scan_fields::Frame{}.rect_box({0, 0, 1, 1}));
}

TEST(SessionDetectFields, NoRecognitionEngineWithoutTesseractOrLoadedModels) {
    dovel_testing::ScratchDir empty;
    // The search path is reduced to an empty folder and the explicit setting is removed, so no
    // installed program can be found either way.
    dovel_testing::EnvVar path("PATH", empty.path().string());
    dovel_testing::EnvVar configured("DOVEL_TESSERACT", std::nullopt);
    // Without this reset an answer remembered from an earlier test could be returned. The reset at
    // the end keeps this test's own answer from reaching later ones.
    ocr::detail::reset_caches();
    EXPECT_FALSE(ocr::available());
    ocr::detail::reset_caches();
}

}  // namespace detect_fields_test
}  // namespace dovel_engine::session
