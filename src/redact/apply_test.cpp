// Applying marks, their overlays, the annotations and fields that leave
// with them, and clearing marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "model/document_source.h"
#include "redact/annots.h"
#include "redact/apply.h"
#include "redact/overlay.h"
#include "redact/page.h"
#include "redact/tags.h"
#include "redact/test_util.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_redact {
namespace apply_test {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using test_util::open_built;

// The decoded content of page `index`, all streams joined.
std::string page_text(const Document& doc, std::size_t index) {
    const auto pages = dovel_model::pages(doc);
    auto content = page_streams(doc, pages.at(index).dict, index);
    std::string out;
    if (!content) return "<unreadable>";
    for (const auto& b : content->bytes) out.append(b.begin(), b.end()), out += '\n';
    return out;
}

Dict object_dict(const Document& doc, std::uint32_t num) {
    auto o = doc.get(num, 0);
    const Dict* d = dict_of(o.get());
    return d ? *d : Dict{};
}

std::vector<Object> annots(const Document& doc, std::size_t page) {
    return annots_of(doc, dovel_model::pages(doc).at(page).dict);
}

bool lists(const Document& doc, std::size_t page, std::uint32_t num) {
    const auto a = annots(doc, page);
    return std::any_of(a.begin(), a.end(), [&](const Object& o) { return o.as_ref() == ObjRef{num, 0}; });
}

// One page: text at (20, 200), a Redact mark (10) over "Secret" with a
// pop-up (11) and a reply (12); objects from 20 up are the caller's.
dovel_testing::PdfBuilder text_page(const std::string& mark = "/IC [0 0 0]", const std::string& annots_extra = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> /Annots [10 0 R 11 0 R 12 0 R" + annots_extra + "] >>");
    b.stream(4, "/DVAdded true", "BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] " + mark + " /Popup 11 0 R >>");
    b.object(11, "<< /Type /Annot /Subtype /Popup /Parent 10 0 R /Rect [200 200 280 260] >>");
    b.object(12, "<< /Type /Annot /Subtype /Text /IRT 10 0 R /Rect [250 10 260 20] >>");
    return b;
}

Mark filled(std::vector<Rect> areas, std::string text = "") {
    Mark m;
    m.areas = std::move(areas);
    m.fill = Rgb{0, 0, 0};
    m.overlay_text = std::move(text);
    return m;
}

TEST(Overlay, Numbers) {
    const std::vector<std::pair<double, std::string>> cases = {
        {100, "100"}, {72.25, "72.25"}, {1.0 / 3, "0.333"}, {12.5, "12.5"}, {3.0, "3"},
        {0.12345, "0.123"}, {-0.0001, "-0"}, {-2.5, "-2.5"}, {0, "0"},
        // Halfway between two results: to the even one, as printf rounds.
        {1.0625, "1.062"}, {1.1875, "1.188"}, {-0.0625, "-0.062"},
        {1e20, "100000000000000000000"}, {-0x1p70, "-1180591620717411303424"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(overlay::number(v), text) << v;
}

TEST(Overlay, Templates) {
    std::uint64_t budget = overlay::kBudget;
    // Boxes only.
    Mark boxes = filled({{10, 20, 110, 40}, {0, 0, 1, 1}});
    boxes.fill = Rgb{0.5, 2, -1};
    auto out = overlay::content(0, std::span(&boxes, 1), budget);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bytes, "q 0.5 2 -1 rg\n10 20 100 20 re f\n0 0 1 1 re f\nQ\n");
    // No fill colour: nothing at all, text or not.
    Mark bare;
    bare.areas = {{0, 0, 100, 100}};
    bare.overlay_text = "Hidden";
    out = overlay::content(0, std::span(&bare, 1), budget);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->bytes.empty());
    // Text at a set size, left aligned, colour clamped.
    Mark text = filled({{10, 20, 110, 40}}, "Ab");
    text.font_size = 10;
    text.alignment = 0;
    text.font = MarkFont::Courier;
    text.text_color = {2, -1, 0.5};
    out = overlay::content(0, std::span(&text, 1), budget);
    ASSERT_TRUE(out);
    // Baseline: 20 + (12 + 20) / 2 - 9.5 = 26.5.
    EXPECT_EQ(out->bytes,
              "q 0 0 0 rg\n10 20 100 20 re f\nQ\n"
              "q 10 20 100 20 re W n BT 1 0 0.5 rg /DVCour 10 Tf 1 0 0 1 11 26.5 Tm (Ab) Tj ET Q\n");
}

TEST(Overlay, Sizes) {
    std::uint64_t budget = overlay::kBudget;
    // A low area gives a size of 0.35: no text.
    Mark low = filled({{0, 0, 100, 0.5}}, "x");
    auto out = overlay::content(0, std::span(&low, 1), budget);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bytes.find("Tf"), std::string::npos);
    // A set size of 1 never draws.
    Mark small = filled({{0, 0, 100, 100}}, "x");
    small.font_size = 1;
    out = overlay::content(0, std::span(&small, 1), budget);
    EXPECT_EQ(out->bytes.find("Tf"), std::string::npos);
    // Automatic size: min(0.7 h, 12) = 12, shrunk to fit w - 2.
    Mark wide = filled({{0, 0, 1000, 100}}, "abc");
    out = overlay::content(0, std::span(&wide, 1), budget);
    EXPECT_NE(out->bytes.find("/DVHelv 12 Tf"), std::string::npos);
    Mark narrow = filled({{0, 0, 30, 100}}, "a long text that is much too wide");
    out = overlay::content(0, std::span(&narrow, 1), budget);
    EXPECT_EQ(out->bytes.find("Tf"), std::string::npos) << "shrunk below 2";
    // Repeat: a unit wider than the area still gives one column and one row.
    Mark repeat = filled({{0, 0, 20, 5}}, "Withheld");
    repeat.repeat = true;
    repeat.font_size = 10;
    out = overlay::content(0, std::span(&repeat, 1), budget);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bytes.find(" Tj "), out->bytes.rfind(" Tj ")) << out->bytes;  // one line
    // Line feeds and tabs are drawn as ? and a space.
    Mark lines = filled({{0, 0, 200, 20}}, "a\tb\nc");
    lines.font_size = 10;
    out = overlay::content(0, std::span(&lines, 1), budget);
    EXPECT_NE(out->bytes.find("(a b?c)"), std::string::npos) << out->bytes;
}

TEST(Overlay, Refusals) {
    // Non-finite geometry.
    std::uint64_t budget = overlay::kBudget;
    Mark nan = filled({{0, 0, std::nan(""), 10}});
    EXPECT_EQ(overlay::content(0, std::span(&nan, 1), budget).error().kind(), RedactError::Kind::AppearanceBudget);
    // A repeat grid past the budget.
    Mark huge = filled({{0, 0, 1e7, 1e7}}, "x");
    huge.repeat = true;
    huge.font_size = 2;
    EXPECT_FALSE(overlay::content(0, std::span(&huge, 1), budget));
    // The budget is shared: many pages together pass it.
    std::uint64_t shared = 1000;
    Mark box = filled({{0, 0, 10, 10}});
    std::size_t pages = 0;
    while (overlay::content(pages, std::span(&box, 1), shared)) ++pages;
    EXPECT_GT(pages, 10u);
    EXPECT_LT(pages, 100u);
}

TEST(RedactedFileName, Cases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "report_Redacted.pdf"},     {"REPORT.PDF", "REPORT_Redacted.pdf"},
        {"a_Redacted.pdf", "a_Redacted.pdf"},      {"a_Redacted", "a_Redacted.pdf"},
        {"notes.txt", "notes.txt_Redacted.pdf"},   {"a_redacted.pdf", "a_redacted_Redacted.pdf"},
        {".pdf", "_Redacted.pdf"},                 {"x.Pdf", "x_Redacted.pdf"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(redacted_file_name(in), out) << in;
}

TEST(Apply, RemovesTextAndAnnotations) {
    auto doc = open_built(text_page("/IC [0 0 0] /OverlayText (Withheld)"));
    const Document before = doc;
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->marks_applied, 1u);
    EXPECT_EQ(applied->pages_redacted, 1u);
    EXPECT_EQ(applied->glyphs_removed, 6u);
    EXPECT_EQ(applied->annotations_removed, 1u);  // the reply
    ASSERT_EQ(applied->created.size(), 1u);
    EXPECT_TRUE(doc.full_rewrite && doc.fresh_id);
    const std::string text = page_text(doc, 0);
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    EXPECT_NE(text.find("Public"), std::string::npos);
    EXPECT_NE(text.find("(Withheld) Tj"), std::string::npos);
    // /Contents became an array; the first entry is a new Flate stream
    // without /Length and /DVAdded, the old object is still there.
    const Dict page = object_dict(doc, 3);
    const auto* contents = page.get("Contents")->as_array();
    ASSERT_TRUE(contents);
    bool new_stream = false;
    for (const Object& e : *contents) {
        auto s = doc.resolve(e);
        EXPECT_NE(e.as_ref(), (ObjRef{4, 0}));
        const auto* stream = s ? s->as_stream() : nullptr;
        if (!stream) continue;
        auto bytes = stream->decoded();
        if (!bytes || std::string(bytes->begin(), bytes->end()).find("Public") == std::string::npos) continue;
        EXPECT_FALSE(stream->dict.contains("DVAdded"));
        const Object* filter = stream->dict.get("Filter");
        EXPECT_TRUE(filter && filter->is_name("FlateDecode"));
        new_stream = true;
    }
    EXPECT_TRUE(new_stream);
    EXPECT_TRUE(doc.get(4, 0)->as_stream());
    // The mark, its pop-up and the reply left the page.
    EXPECT_TRUE(annots(doc, 0).empty());
    // The caller's copy made before is untouched.
    EXPECT_TRUE(before.modified_objects().empty());
}

// Applying lists the pages once for the steps that read the same page tree
// (the resources step, the annotation steps), not once per step.
TEST(Apply, ListsThePagesOncePerTreeState) {
    auto doc = open_built(text_page("/IC [0 0 0] /OverlayText (Withheld)"));
    const std::uint64_t before = dovel_model::PAGE_LISTS_MADE;
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->annotations_removed, 1u);
    EXPECT_LE(dovel_model::PAGE_LISTS_MADE - before, 9u);
}

// Numbers a writer left after the page's last operator (a stray length)
// draw nothing: the page is redacted. Anything else left there, or a stray
// number before an operator's operands are complete, is damage and refuses.
// A page's marked content is compared before and after only where a
// structure tree could hold elements to clean.
TEST(Apply, ComparesMarkedContentOnlyInTaggedDocuments) {
    for (const bool tagged : {false, true}) {
        auto b = text_page();
        if (tagged) {
            b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 30 0 R >>");
            b.object(30, "<< /Type /StructTreeRoot /K [] >>");
        }
        auto doc = open_built(b);
        const std::uint64_t before = tags::comparisons_made();
        auto applied = dovel_redact::apply(doc, std::nullopt);
        ASSERT_TRUE(applied) << applied.error().message();
        EXPECT_EQ(applied->glyphs_removed, 6u);
        EXPECT_EQ(tags::comparisons_made() - before, tagged ? 1u : 0u) << tagged;
        EXPECT_EQ(page_text(doc, 0).find("Secret"), std::string::npos);
    }
}

TEST(Apply, StrayNumbersAfterTheContentAreNoDamage) {
    const std::pair<const char*, bool> cases[] = {
        {"BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET\n23167\r\n", true},
        {"BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET 1 2.5 -3", true},
        {"BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET (Secret note)", false},
        {"BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET 12 /Name", false},
        {"BT /F1 10 Tf 20 200 Td (Secret) Tj ) 100 0 Td (Public) Tj ET 5", false},
    };
    for (const auto& [content, applies] : cases) {
        auto b = text_page();
        b.stream(4, "", content);
        auto doc = open_built(b);
        auto applied = dovel_redact::apply(doc, std::nullopt);
        ASSERT_EQ(applied.has_value(), applies) << content;
        if (!applies) {
            EXPECT_EQ(applied.error().kind(), RedactError::Kind::UnreadablePage) << content;
            continue;
        }
        const std::string text = page_text(doc, 0);
        EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
        EXPECT_NE(text.find("Public"), std::string::npos) << text;
    }
}

TEST(Apply, RefusalsLeaveTheDocument) {
    struct Case {
        std::string mark;
        std::optional<std::vector<std::size_t>> pages;
        RedactError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"/IC [0 0 0]", std::vector<std::size_t>{}, RedactError::Kind::NoMarks},
        {"/IC [0 0 0]", std::vector<std::size_t>{5}, RedactError::Kind::NoMarks},
        {"/IC [0 0 0] /Rect [1 2 3]", std::nullopt, RedactError::Kind::MarksWithoutArea},
        {"/IC [0 0 0] /OverlayText <FEFF03A9>", std::nullopt, RedactError::Kind::Message},
    };
    for (const auto& c : cases) {
        auto doc = open_built(text_page(c.mark));
        std::optional<std::span<const std::size_t>> sel;
        if (c.pages) sel = std::span<const std::size_t>(*c.pages);
        auto applied = dovel_redact::apply(doc, sel);
        ASSERT_FALSE(applied) << c.mark;
        EXPECT_EQ(applied.error().kind(), c.kind) << c.mark << ": " << applied.error().message();
        EXPECT_TRUE(doc.modified_objects().empty());
        EXPECT_FALSE(doc.full_rewrite);
    }
    // Omega on the first page's mark: the sentence names page 1.
    auto doc = open_built(text_page("/IC [0 0 0] /OverlayText <FEFF03A9>"));
    EXPECT_EQ(dovel_redact::apply(doc, std::nullopt).error().message(),
              "the standard fonts can't draw \"\u03A9\" (U+03A9) in the overlay text of a redaction mark on page 1; "
              "only Western European characters can be written there for now; change or clear that mark's overlay "
              "text, then apply again (nothing was redacted)");
    // An unusable mark on the selected page refuses first, with its count.
    auto direct = open_built(text_page("/IC [0 0 0]", " << /Subtype /Redact /Rect [0 0 5 5] >>"));
    auto refused = dovel_redact::apply(direct, std::nullopt);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().as<RedactError::MarksWithoutArea>());
    EXPECT_EQ(refused.error().as<RedactError::MarksWithoutArea>()->count, 1u);
    EXPECT_EQ(refused.error().as<RedactError::MarksWithoutArea>()->pages, std::vector<std::uint64_t>{1});
    EXPECT_TRUE(refused.error().message().starts_with("1 redaction mark(s) on page 1 have no readable area"))
        << refused.error().message();
}

TEST(Apply, EmptyAreaKeepsContent) {
    auto b = text_page();
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [200 20 250 40] /IC [1 0 0] >>");
    auto doc = open_built(b);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->glyphs_removed, 0u);
    // Only the overlay was added on top; the page's own stream is the old one.
    const std::string text = page_text(doc, 0);
    EXPECT_NE(text.find("(Secret)"), std::string::npos);
    EXPECT_NE(text.find("200 20 50 20 re f"), std::string::npos);
    EXPECT_FALSE(lists(doc, 0, 10));
}

// A damaged file whose /Size is used up and whose page tree names a kid it
// lost:
// the page's resources, made its own before the content is rewritten, go
// into a new object, which must not take the lost kid's number (the tree
// would gain a page, and the marks of the real page would be worked on the
// wrong one).
TEST(Apply, ANewObjectDoesNotTakeTheNumberOfALostPage) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 300] "
                "/Resources << /Font << /F1 6 0 R >> >> >>");
    b.stream(4, "", "BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET");
    b.object(5, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [10 0 R] >>");
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] >>");
    std::string text = b.build();
    const auto at = text.find("/Size 11 ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, "/Size 4294967295");
    // A table that can't be found: the objects are found by scanning.
    const auto start = text.rfind("startxref\n");
    ASSERT_NE(start, std::string::npos);
    text.replace(start, std::string::npos, "startxref\n9\n%%EOF\n");
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    ASSERT_TRUE(opened) << opened.error().message();
    Document doc = std::move(*opened);
    ASSERT_EQ(dovel_model::pages(doc).size(), 1u);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(doc.is_edited(3));
    ASSERT_EQ(dovel_model::pages(doc).size(), 1u);
    EXPECT_TRUE(dovel_redact::marks(doc).empty());
    const std::string after = page_text(doc, 0);
    EXPECT_EQ(after.find("Secret"), std::string::npos) << after;
    EXPECT_NE(after.find("Public"), std::string::npos) << after;
}

TEST(Apply, AnnotationsAndFieldsUnderMarks) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [30 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots 7 0 R >>");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [21 0 R 32 0 R "
                "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [0 0 5 5] >>] >>");
    b.object(7, "[10 0 R 20 0 R 22 0 R 23 0 R 31 0 R 33 0 R]");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [100 100 200 200] >>");
    b.object(20, "<< /Type /Annot /Subtype /Link /Rect [150 150 250 250] >>");   // overlaps
    b.object(21, "<< /Type /Annot /Subtype /Text /IRT 20 0 R /Rect [0 0 5 5] >>");  // reply elsewhere
    b.object(22, "<< /Type /Annot /Subtype /Link /Rect [200 100 220 120] >>");   // touches only
    b.object(23, "<< /Type /Annot /Subtype /Popup /Rect [120 120 130 130] >>");  // a popup under the mark
    b.object(30, "<< /FT /Tx /T (name) /Kids [31 0 R 32 0 R 33 0 R] >>");
    b.object(31, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [110 110 150 130] >>");
    b.object(32, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [0 0 5 5] >>");
    b.object(33, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [110 150 150 170] >>");
    auto doc = open_built(b);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->fields_removed, 1u);
    // The link, its reply on page 2, and the direct widget of the deleted field.
    EXPECT_EQ(applied->annotations_removed, 3u);
    EXPECT_FALSE(lists(doc, 0, 20));
    EXPECT_TRUE(lists(doc, 0, 22));
    EXPECT_TRUE(lists(doc, 0, 23));
    EXPECT_FALSE(lists(doc, 0, 31));
    EXPECT_FALSE(lists(doc, 1, 21));
    // The page's /Annots is now a direct array.
    EXPECT_TRUE(object_dict(doc, 3).get("Annots")->as_array());
    for (const Object& e : annots(doc, 1)) EXPECT_TRUE(e.as_ref()) << "the direct widget went";
}

// Fields that are their own widgets, listed on the page in another order
// than in /Fields: exactly the two under marks leave the page and the form,
// their neighbours in either list stay.
TEST(Apply, MergedFieldWidgetsLeaveByTheirOwnReference) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] "
                "/Annots [11 0 R 12 0 R 13 0 R 15 0 R 14 0 R 20 0 R 21 0 R] >>");
    const auto widget = [](const char* name, const char* rect) {
        return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T ({}) /Rect [{}] >>", name, rect);
    };
    b.object(11, widget("a", "10 250 100 270"));
    b.object(12, widget("b", "10 200 100 220"));
    b.object(13, widget("c", "10 150 100 170"));
    b.object(14, widget("d", "10 100 100 120"));
    b.object(15, widget("e", "10 50 100 70"));
    b.object(20, "<< /Type /Annot /Subtype /Redact /Rect [20 205 30 215] >>");  // over b
    b.object(21, "<< /Type /Annot /Subtype /Redact /Rect [20 55 30 65] >>");    // over e, listed before d
    auto doc = open_built(b);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->fields_removed, 2u);
    EXPECT_EQ(applied->annotations_removed, 0u);
    std::vector<std::uint32_t> listed;
    for (const Object& e : annots(doc, 0)) listed.push_back(e.as_ref() ? e.as_ref()->num : 0);
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{11, 13, 14}));
    std::vector<std::uint32_t> fields;
    const Dict form = *dict_of(doc.resolve(*object_dict(doc, 1).get("AcroForm")).get());
    for (const Object& e : *form.get("Fields")->as_array()) fields.push_back(e.as_ref() ? e.as_ref()->num : 0);
    EXPECT_EQ(fields, (std::vector<std::uint32_t>{11, 13, 14}));
}

TEST(Apply, AppearanceRefs) {
    auto doc = open_built(test_util::one_page(""));
    Dict annot;
    EXPECT_EQ(annots::appearance_refs(doc, annot), annots::RefSet{});
    dovel_cos::object::Dict states;
    for (std::uint32_t i = 0; i <= annots::kMaxAppearanceRefs; ++i)
        states.set("S" + std::to_string(i), Object(ObjRef{100 + i, 0}));
    Dict ap;
    ap.set("N", Object(states));
    annot.set("AP", Object(ap));
    EXPECT_FALSE(annots::appearance_refs(doc, annot));
}

TEST(ClearMarks, MarksWithPopupsRepliesAndGroups) {
    auto b = text_page("/IC [0 0 0]", " 13 0 R 14 0 R 15 0 R 16 0 R << /Subtype /Square /RT /Group /IRT 10 0 R >>");
    b.object(13, "<< /Type /Annot /Subtype /Text /IRT 12 0 R /Rect [0 0 5 5] >>");  // reply to the reply
    b.object(14, "<< /Type /Annot /Subtype /Square /RT /Group /IRT 10 0 R /Rect [0 0 5 5] >>");
    b.object(15, "<< /Type /Annot /Subtype /StrikeOut /IT /StrikeOutTextEdit /RT /Group /IRT 10 0 R >>");
    b.object(16, "<< /Type /Annot /Subtype /Redact /Rect [1 2 3] >>");  // unusable: stays
    auto doc = open_built(b);
    const std::string before = page_text(doc, 0);
    auto cleared = clear_marks(doc, std::nullopt);
    ASSERT_TRUE(cleared) << cleared.error().message();
    EXPECT_EQ(*cleared, 1u);
    for (std::uint32_t gone : {10u, 11u, 12u, 13u, 15u}) EXPECT_FALSE(lists(doc, 0, gone)) << gone;
    EXPECT_TRUE(lists(doc, 0, 14));
    EXPECT_TRUE(lists(doc, 0, 16));
    EXPECT_FALSE(object_dict(doc, 14).contains("IRT"));
    const auto a = annots(doc, 0);
    const auto direct = std::find_if(a.begin(), a.end(), [](const Object& o) { return o.as_dict() != nullptr; });
    ASSERT_NE(direct, a.end());
    EXPECT_FALSE(direct->as_dict()->contains("IRT"));
    EXPECT_EQ(page_text(doc, 0), before);
    // Nothing left to clear.
    EXPECT_EQ(clear_marks(doc, std::nullopt).error().kind(), RedactError::Kind::NoMarks);
    auto other = open_built(text_page());
    const std::array<std::size_t, 1> second{1};
    EXPECT_EQ(clear_marks(other, std::span<const std::size_t>(second)).error().kind(), RedactError::Kind::NoMarks);
}

// A form drawn twice from the same state is rewritten once and both
// drawings name that copy; counts are those of two drawings. Drawn from
// elsewhere it is walked again (and stays where nothing of it is marked).
TEST(Apply, FormDrawnAgainReusesItsCopy) {
    auto b = test_util::one_page("/Contents 4 0 R /Resources << /XObject << /Fm 5 0 R >> >> /Annots [7 0 R]");
    b.stream(4, "", "/Fm Do /Fm Do q 1 0 0 1 0 -100 cm /Fm Do Q");
    b.stream(5, "/Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 6 0 R >> >>",
             "BT /F1 10 Tf 20 150 Td (Secret) Tj 100 0 Td (Public) Tj ET");
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(7, "<< /Type /Annot /Subtype /Redact /Rect [18 145 60 162] >>");
    Document doc = open_built(b);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->glyphs_removed, 12u);
    EXPECT_EQ(applied->forms_rewritten, 2u);
    const std::string text = page_text(doc, 0);
    EXPECT_NE(text.find("/Fm Do\nQ"), std::string::npos) << text;
    const Dict page = object_dict(doc, 3);
    const Dict xobjects = *dict_of(doc.resolve(*dict_of(doc.resolve(*page.get("Resources")).get())->get("XObject")).get());
    std::vector<ObjRef> copies;
    for (const auto& [name, value] : xobjects)
        if (name.view() != "Fm" && value.as_ref()) copies.push_back(*value.as_ref());
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], copies[1]);
    EXPECT_NE(copies[0], (ObjRef{5, 0}));
}

// A form that draws itself twice, with a path or with text under the mark
// (also text that joins one run at every drawing, through the page's
// resources): its copy draws itself twice in turn, and the verification
// walk, which follows the copies down to the page's limit of forms, counts
// the drawings past that limit as still found: refused with the same
// words, the document unchanged.
TEST(Apply, SelfDrawingFormIsRefused) {
    struct Case {
        std::string bbox, resources, content, mark;
    };
    const std::vector<Case> cases = {
        {"[0 0 100 100]", "/XObject << /Fm 5 0 R >>", "0 0 10 10 re f /Fm Do /Fm Do", "[0 0 50 50]"},
        {"[0 0 200 200]", "/Font << /F1 6 0 R >> /XObject << /Fm 5 0 R >>",
         "BT /F1 10 Tf 20 150 Td (Secret) Tj ET /Fm Do /Fm Do", "[18 145 60 162]"},
        {"[0 0 200 200]", "", "BT /F1 10 Tf 20 150 Td (x) Tj ET /Fm Do /Fm Do", "[18 145 60 162]"},
    };
    for (const auto& c : cases) {
        auto b = test_util::one_page("/Contents 4 0 R /Resources << /XObject << /Fm 5 0 R >> /Font << /F1 6 0 R >> >> "
                                     "/Annots [7 0 R]");
        b.stream(4, "", "/Fm Do");
        const std::string own = c.resources.empty() ? "" : " /Resources << " + c.resources + " >>";
        b.stream(5, "/Subtype /Form /BBox " + c.bbox + own, c.content);
        b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        b.object(7, "<< /Type /Annot /Subtype /Redact /Rect " + c.mark + " >>");
        Document doc = open_built(b);
        auto applied = dovel_redact::apply(doc, std::nullopt);
        ASSERT_FALSE(applied) << c.content;
        EXPECT_EQ(applied.error().message(),
                  "redaction could not be verified: 43 item(s) were still found under the marks, so nothing was "
                  "changed");
        EXPECT_TRUE(doc.modified_objects().empty());
    }
}

// The forms a page draws, followed through their resources to any depth:
// each form's decoded content by its reference.
std::map<ObjRef, std::string> forms_reached(const Document& doc, std::size_t page) {
    std::map<ObjRef, std::string> reached;
    std::vector<Dict> resources;
    // A dictionary value, resolved, as a copy (empty otherwise).
    const auto dict_at = [&](const Dict& in, const char* key) {
        const Object* value = in.get(key);
        if (!value) return Dict{};
        auto held = doc.resolve(*value);
        const Dict* d = dict_of(held.get());
        return d ? *d : Dict{};
    };
    resources.push_back(dict_at(dovel_model::pages(doc).at(page).dict, "Resources"));
    while (!resources.empty()) {
        const Dict xobjects = dict_at(resources.back(), "XObject");
        resources.pop_back();
        for (const auto& [name, value] : xobjects) {
            const auto ref = value.as_ref();
            if (!ref || reached.contains(*ref)) continue;
            auto held = doc.get(ref->num, ref->generation);
            const auto* form = held ? held->as_stream() : nullptr;
            if (!form) continue;
            auto bytes = form->decoded();
            reached[*ref] = bytes ? std::string(bytes->begin(), bytes->end()) : "<undecodable>";
            resources.push_back(dict_at(form->dict, "Resources"));
        }
    }
    return reached;
}

// Two forms that draw each other, each one level smaller, as viewers show
// them: the cycle stops where a form would draw itself again, two levels
// down. With "Hello" of both levels marked, the rewritten copies draw each
// other in the same cycle: nothing the page reaches leads back to an
// original form, which still holds the word, and the saved page reads
// without it. Drawn again below the cycle, the originals would show the
// word once more, past where viewers stopped before.
TEST(Apply, FormsDrawingEachOtherLeadOnlyToTheirCopies) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 300] /Contents 4 0 R "
                "/Resources << /XObject << /X1 5 0 R >> >> /Annots [8 0 R 9 0 R] >>");
    b.stream(4, "", "1 0 0 1 25 25 cm /X1 Do");
    const std::string text = "BT /F1 24 Tf (Hello world) Tj ET 0.5 0 0 0.5 25 25 cm ";
    b.stream(5, "/Subtype /Form /BBox [0 0 1000 1000] /Resources << /Font << /F1 7 0 R >> /XObject << /X0 6 0 R >> >>",
             text + "/X0 Do");
    b.stream(6, "/Subtype /Form /BBox [0 0 1000 1000] /Resources << /Font << /F1 7 0 R >> /XObject << /X1 5 0 R >> >>",
             text + "/X1 Do");
    b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(8, "<< /Type /Annot /Subtype /Redact /Rect [25.5 19 79 44] >>");
    b.object(9, "<< /Type /Annot /Subtype /Redact /Rect [50.5 46 77 60] >>");
    Document doc = open_built(b);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->glyphs_removed, 10u);
    EXPECT_EQ(applied->forms_rewritten, 2u);

    const auto reached = forms_reached(doc, 0);
    ASSERT_EQ(reached.size(), 2u);
    for (const auto& [ref, content] : reached) {
        EXPECT_NE(ref, (ObjRef{5, 0}));
        EXPECT_NE(ref, (ObjRef{6, 0}));
        EXPECT_EQ(content.find("Hello"), std::string::npos) << content;
        EXPECT_NE(content.find("world"), std::string::npos) << content;
    }

    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    ASSERT_TRUE(bytes) << bytes.error().message();
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed; skipping the reading";
    dovel_testing::TempDir dir;
    const auto saved = dir / "saved.pdf";
    ASSERT_TRUE(dovel_testing::write_file(saved, bytes->data(), bytes->size()));
    const auto read = dovel_testing::run_tool({"pdftotext", saved.string(), "-"});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out.find("Hello"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("world"), std::string::npos) << read.out;
}

// What a redacted page carries besides its content: a thumbnail, a picture
// of the page as it was, and another application's private data that
// repeats its text. Both leave the redacted page; private data elsewhere that
// still holds the word is counted as a place it occurs; a page without marks
// keeps its own.
TEST(Apply, RedactedPagesLoseThumbnailAndPrivateData) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /PieceInfo << /App << /Private (Secret at the catalog) >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> /Annots [10 0 R] /Thumb 7 0 R "
                "/PieceInfo << /App << /LastModified (D:2020) /Private 8 0 R >> >> >>");
    b.stream(4, "", "BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Thumb 9 0 R "
                "/PieceInfo << /App << /Private (other page) >> >> >>");
    b.stream(7, "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "ThMb");
    b.stream(8, "", "Secret Public, as the other application keeps it");
    b.stream(9, "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "KeEp");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] >>");
    Document doc = open_built(b);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->thumbnails_removed, 1u);
    EXPECT_EQ(applied->private_data_removed, 1u);
    EXPECT_EQ(applied->leftovers.private_data, 1u);  // the catalog's

    const Dict page = object_dict(doc, 3);
    EXPECT_FALSE(page.contains("Thumb"));
    EXPECT_FALSE(page.contains("PieceInfo"));
    const Dict other = object_dict(doc, 6);
    EXPECT_TRUE(other.contains("Thumb"));
    EXPECT_TRUE(other.contains("PieceInfo"));

    EXPECT_EQ(test_util::saved_objects_holding(doc, "ThMb"), std::vector<std::uint32_t>{});
    EXPECT_NE(test_util::saved_objects_holding(doc, "KeEp"), std::vector<std::uint32_t>{});
    // Only the catalog's private data still holds the word, and it is counted.
    EXPECT_EQ(test_util::saved_objects_holding(doc, "Secret").size(), 1u);
}

// A page the page tree no longer lists (replaced by a form's layout) keeps
// its content; the structure tree still reaching it through /Pg, /StmOwn and
// marked-content references carried that content into the saved file.
// Applying cuts those references: nothing saved holds the old page's words,
// and the references into listed pages stay.
dovel_testing::PdfBuilder replaced_page() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 20 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> /Annots [10 0 R] /StructParents 0 >>");
    b.stream(4, "", "BT /F1 10 Tf 20 200 Td (Marked) Tj 0 -50 Td /P << /MCID 0 >> BDC (Public) Tj EMC ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 7 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(7, "", "BT /F1 10 Tf 20 100 Td /P << /MCID 0 >> BDC (Please wait, Secret) Tj EMC ET");
    b.stream(8, "/Subtype /Form /BBox [0 0 10 10]", "BT /F1 10 Tf (Secret form) Tj ET");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] >>");
    b.object(20, "<< /Type /StructTreeRoot /K [21 0 R 22 0 R 23 0 R] >>");
    b.object(21, "<< /Type /StructElem /S /P /P 20 0 R /Pg 6 0 R /K 0 >>");
    b.object(22, "<< /Type /StructElem /S /P /P 20 0 R /Pg 3 0 R /K [0 << /Type /MCR /Pg 6 0 R /MCID 0 >> "
                 "<< /Type /MCR /MCID 1 /Stm 8 0 R /StmOwn 6 0 R >>] >>");
    b.object(23, "<< /Type /StructElem /S /Div /P 20 0 R /K << /S /P /Pg 6 0 R /K [0 1] >> >>");
    return b;
}

TEST(Apply, PagesTheTreeNoLongerListsAreNotReached) {
    Document doc = open_built(replaced_page());
    ASSERT_NE(test_util::saved_objects_holding(doc, "Secret"), std::vector<std::uint32_t>{});
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(test_util::saved_objects_holding(doc, "Secret"), std::vector<std::uint32_t>{});
    EXPECT_FALSE(object_dict(doc, 21).contains("Pg"));
    EXPECT_FALSE(object_dict(doc, 21).contains("K"));
    const Dict kept = object_dict(doc, 22);
    EXPECT_EQ(kept.get("Pg")->as_ref(), (ObjRef{3, 0}));
    ASSERT_TRUE(kept.get("K")->as_array());
    EXPECT_EQ(kept.get("K")->as_array()->size(), 1u);  // the MCID 0 alone
}

// A rule crossing the mark and an inline image the mark covers a corner of
// go whole: the report lists them by page, so that a user can look before
// saving; a page where nothing went whole is not listed.
TEST(Apply, ReportListsWhatWentWholeByPage) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> /Annots [10 0 R] >>");
    // A rule across the page stays, clipped; a box wholly under the mark
    // and the inline image go.
    b.stream(4, "", "BT /F1 10 Tf 20 200 Td (Secret) Tj ET 0 198 300 2 re f 20 198 10 2 re f "
                    "q 50 0 0 50 40 150 cm BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI Q");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 7 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> /Annots [11 0 R] >>");
    b.stream(7, "", "BT /F1 10 Tf 20 200 Td (Secret) Tj ET");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] >>");
    b.object(11, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] >>");
    Document doc = open_built(b);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->removed_whole, (std::vector<RemovedWhole>{{0, 1, 1}}));
    EXPECT_EQ(applied->paths_clipped, 1u);
}

// A trailer key of a writer's own that refers to the page's content stream
// kept the old content, word and all, in the saved file: such keys go.
TEST(Apply, PrivateTrailerKeysLeave) {
    auto b = text_page();
    b.trailer("/QTest 4 0 R");
    Document doc = open_built(b);
    ASSERT_NE(test_util::saved_objects_holding(doc, "Secret"), std::vector<std::uint32_t>{});
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(doc.trailer.contains("QTest"));
    EXPECT_TRUE(doc.trailer.contains("Root"));
    EXPECT_EQ(test_util::saved_objects_holding(doc, "Secret"), std::vector<std::uint32_t>{});
}

// The same page the tree no longer lists, reached otherwise: a bookmark, an
// action, a named destination, an annotation's /P, an element only the
// parent tree names. Each such reference goes (a destination with its key,
// or as null inside an array), and so the old page's words leave the file.
TEST(Apply, PagesTheTreeNoLongerListsAreNotReachedByAnyReference) {
    struct Case {
        const char* what;
        const char* catalog;                                    // more catalog entries
        std::vector<std::pair<std::uint32_t, const char*>> objects;  // objects 30 and up
        const char* annotation = "<< /Type /Annot /Subtype /Text /Rect [200 200 220 220] >>";
    };
    const Case cases[] = {
        {"the open action", "/OpenAction [6 0 R /Fit]", {}},
        {"an indirect destination", "/OpenAction 30 0 R", {{30, "[6 0 R /XYZ 0 0 0]"}}},
        {"a bookmark's destination", "/Outlines 30 0 R",
         {{30, "<< /Type /Outlines /First 31 0 R /Last 31 0 R /Count 1 >>"},
          {31, "<< /Title (Start) /Parent 30 0 R /Dest [6 0 R /Fit] >>"}}},
        {"a bookmark's go-to action", "/Outlines 30 0 R",
         {{30, "<< /Type /Outlines /First 31 0 R /Last 31 0 R /Count 1 >>"},
          {31, "<< /Title (Start) /Parent 30 0 R /A << /S /GoTo /D [6 0 R /Fit] >> >>"}}},
        {"a named destination", "/Names << /Dests 30 0 R >>", {{30, "<< /Names [(a) [6 0 R /Fit] (b) [3 0 R /Fit]] >>"}}},
        {"a destination of the old dictionary", "/Dests 30 0 R", {{30, "<< /a << /D [6 0 R /Fit] >> >>"}}},
        {"an annotation's page", "", {}, "<< /Type /Annot /Subtype /Text /Rect [200 200 220 220] /P 6 0 R >>"},
        {"a link on a listed page", "", {},
         "<< /Type /Annot /Subtype /Link /Rect [200 200 220 220] /Dest [6 0 R /Fit] >>"},
        {"an element only the parent tree names", "/StructTreeRoot 30 0 R",
         {{30, "<< /Type /StructTreeRoot /K [] /ParentTree 31 0 R >>"},
          {31, "<< /Nums [0 [32 0 R]] >>"},
          {32, "<< /Type /StructElem /S /P /Pg 6 0 R /K 0 >>"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dovel_testing::PdfBuilder b;
        b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", c.catalog));
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> /Annots [10 0 R 11 0 R] >>");
        b.stream(4, "", "BT /F1 10 Tf 20 200 Td (Marked) Tj 0 -50 Td (Public) Tj ET");
        b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 7 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> >>");
        b.stream(7, "", "BT /F1 10 Tf 20 100 Td (Please wait, Secret) Tj ET");
        b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] >>");
        b.object(11, c.annotation);
        for (const auto& [num, text] : c.objects) b.object(num, text);
        Document doc = open_built(b);
        ASSERT_NE(test_util::saved_objects_holding(doc, "Secret"), std::vector<std::uint32_t>{});
        auto applied = dovel_redact::apply(doc, std::nullopt);
        ASSERT_TRUE(applied) << applied.error().message();
        EXPECT_EQ(test_util::saved_objects_holding(doc, "Secret"), std::vector<std::uint32_t>{});
        EXPECT_NE(page_text(doc, 0).find("Public"), std::string::npos);
    }
}

// A zero-length Flate stream in /Contents draws nothing: the page is
// redacted from the other stream.
TEST(Apply, EmptyFlateStreamIsEmptyContent) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents [6 0 R 4 0 R 7 0 R] "
                "/Resources << /Font << /F1 5 0 R >> >> /Annots [10 0 R] >>");
    b.stream(4, "", "BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.stream(6, "/Filter /FlateDecode", "");
    b.stream(7, "/Filter [/ASCIIHexDecode /FlateDecode]", "");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] >>");
    Document doc = open_built(b);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->glyphs_removed, 6u);
    const std::string text = page_text(doc, 0);
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    EXPECT_NE(text.find("Public"), std::string::npos) << text;
}

}  // namespace apply_test
}  // namespace dovel_redact
