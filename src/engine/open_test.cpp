#include "engine/open.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cos/document/state.h"
#include "engine/doc_state.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "engine/xfa/test_forms.h"
#include "lurra/syntax/pdf.h"
#include "organize/pages.h"
#include "render/inspect/core.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/script.h"
#include "xfa/xml.h"

namespace {

using namespace dovel_engine;
using namespace dovel_engine::test_docs;

open::OpenContext context() { return session::Session().open_context(); }

TEST(OpenSeam, EditableDocumentWithoutOptionalFeatures) {
    auto cos = with_pages(2, 90);
    auto bytes = file_of(cos);
    auto doc = open::prepare(context(), "two.pdf", std::string("/tmp/two.pdf"), bytes,
                             std::string("secret"), std::move(cos));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->name, "two.pdf");
    EXPECT_EQ(doc->path, std::filesystem::path("/tmp/two.pdf"));
    ASSERT_EQ(doc->info().pages.size(), 2u);
    const auto& p = doc->info().pages[1];
    EXPECT_EQ(p.label, "2");
    EXPECT_EQ(p.rotation, 90);
    EXPECT_FLOAT_EQ(p.width, 792);
    EXPECT_FLOAT_EQ(p.height, 612);
    EXPECT_EQ(doc->info().file_size, bytes->size());
    EXPECT_FALSE(doc->info().xfa_dynamic.has_value());  // no XFA
    ASSERT_TRUE(doc->editor.has_value());
    EXPECT_FALSE(doc->read_only_reason.has_value());
    EXPECT_EQ(doc->editor->saved_keys, (history::Keys{"secret", "secret"}));
    EXPECT_EQ(doc->editor->pending_keys, doc->editor->saved_keys);
    EXPECT_EQ(doc->editor->saved_bytes, bytes);
    EXPECT_EQ(doc->file_bytes, bytes);
    EXPECT_EQ(doc->display_bytes, bytes);  // display bytes are the file bytes
    EXPECT_TRUE(doc->fields->empty());     // no fields
    EXPECT_TRUE(doc->signatures->empty());
    EXPECT_FALSE(doc->signed_());
    EXPECT_FALSE(doc->xfa_report.has_value());
    EXPECT_EQ(doc->xfa_template, nullptr);
    EXPECT_TRUE(doc->js_output.empty());  // scripts off
    EXPECT_FALSE(doc->script_session->session.is_pending());
    EXPECT_EQ(doc->render_pool.workers(), 0u);  // a pool that starts no threads
    EXPECT_EQ(doc->render_pool.requested_workers(), doc_state::render_threads());
    EXPECT_EQ(doc->render_pool.bytes(), bytes);
    EXPECT_FALSE(doc->dirty);
    EXPECT_EQ(doc->id, 0u);
    EXPECT_FALSE(doc->marker_scan.has_value());  // lazily built lists not built yet
    EXPECT_FALSE(doc->links.has_value());
}

TEST(OpenSeam, CosFailureOpensReadOnly) {
    // Bytes the inspection reads, with a COS parse that failed.
    auto doc = open::prepare(context(), "bad.pdf", std::nullopt, minimal_pdf(2), std::nullopt,
                             std::unexpected(dovel_cos::CosError::missing(9)));
    ASSERT_TRUE(doc.has_value());
    EXPECT_FALSE(doc->editor.has_value());
    EXPECT_EQ(doc->read_only_reason, dovel_cos::CosError::missing(9).message());
    EXPECT_TRUE(doc->fields->empty());
    EXPECT_TRUE(doc->signatures->empty());
    EXPECT_EQ(doc->info().pages.size(), 2u);
}

// An object that can't be read is listed among the unreadable ones right
// after opening, though nothing refers to it and no reading reached it.
TEST(OpenFromBytes, UnreadableObjectsNameObjectsNoReadingReached) {
    auto b = dovel_testing::PdfBuilder::minimal();
    b.object(9, "<< /Unused true >>");
    std::string text = b.build();
    text.replace(text.find("9 0 obj"), 7, "9 0 xyz");
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                     std::nullopt);
    ASSERT_TRUE(id);
    const auto listed = s.get(*id)->unreadable_objects();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rfind("object 9 0 could not be read", 0), 0u) << listed[0];
}

TEST(OpenFromBytes, ParsesInspectsAndPrepares) {
    auto bytes = minimal_pdf(3);
    auto doc = open::prepare_open_unguarded(context(), "m.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->info().pages.size(), 3u);
    EXPECT_EQ(doc->info().version, "1.7");
    ASSERT_TRUE(doc->editor.has_value());
    ASSERT_TRUE(doc->editor->read_state.has_value());
    EXPECT_TRUE(doc->editor->read_state->matches(doc->editor->cos));
    EXPECT_EQ(doc->editor->saved_bytes, bytes);
}

TEST(OpenFromBytes, UnreadableBytesFailWithTheInspectionsError) {
    auto doc = open::prepare_open_unguarded(context(), "x.pdf", std::nullopt,
                                            bytes_of("not a pdf at all"), std::nullopt);
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(doc.error().message().starts_with("the file is not a readable PDF: "))
        << doc.error().message();
}

TEST(OpenSeam, SignedFieldIsReported) {
    auto cos = with_pages(1);
    add_form(cos, {{20, dict({{"FT", Object::name("Sig")}, {"T", text("Sig1")}, {"V", ref(21)}})}});
    cos.set(21, 0, Object(dict({{"Type", Object::name("Sig")}})));
    auto file = file_of(cos);
    auto doc = open::prepare(context(), "s.pdf", std::nullopt, file, std::nullopt, std::move(cos));
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->signatures->size(), 1u);
    EXPECT_TRUE(doc->signed_());
}

TEST(OpenSeam, InfoEntriesFillTheSummary) {
    auto cos = with_pages(1);
    cos.trailer.set("Info", ref(30));
    // NUL characters are trimmed at both ends before white space, so a NUL
    // behind a space stays.
    cos.set(30, 0, Object(dict({{"Title", text(std::string("\0\0 Word \0", 9))},
                                {"Producer", text(std::string("\0 \0", 3))}})));
    auto file = file_of(cos);
    auto doc = open::prepare(context(), "i.pdf", std::nullopt, file, std::nullopt, std::move(cos));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->info().title, "Word");
    EXPECT_FALSE(doc->info().producer.has_value());
}

}  // namespace

namespace {

using namespace dovel_engine;
using namespace dovel_engine::test_docs;

// Two pages whose catalog names a page tree object that doesn't exist;
// `signed_` adds a signed signature field.
std::shared_ptr<const std::vector<std::uint8_t>> treeless(bool signed_) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, signed_ ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"
                          : "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(3, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    pdf.object(4, "<< /Type /Page /MediaBox [0 0 300 400] /Rotate 90 >>");
    if (signed_) {
        pdf.object(7, "<< /FT /Sig /T (S) /V 8 0 R >>");
        pdf.object(8, "<< /Type /Sig >>");
    }
    const std::string out = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end());
}

dovel_render::inspect::DocInfo shown(std::vector<std::array<float, 3>> pages) {
    dovel_render::inspect::DocInfo info;
    for (const auto& [w, h, r] : pages) {
        dovel_render::inspect::model::PageInfo p;
        p.width = w;
        p.height = h;
        p.rotation = static_cast<std::uint16_t>(r);
        info.pages.push_back(p);
    }
    return info;
}

TEST(OpenPageTree, RebuiltOnlyWhenTheDisplayedPagesMatch) {
    auto ctx = session::Session().open_context();
    auto bytes = treeless(false);
    auto cos = dovel_cos::document::Document::open(bytes);
    ASSERT_TRUE(cos);
    auto rebuilt = open::recover_pages(ctx, shown({{612, 792, 0}, {400, 300, 90}}), *cos, bytes,
                                       std::nullopt, std::nullopt);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->info.page_count(), 2u);
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), rebuilt->bytes->begin()));
    const auto& notes = *rebuilt->cos.notes;
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "the page tree is missing; its 2 pages were found by scanning the file"),
              notes.end());
    // A displayed width 0.01 point off, another rotation, another count: kept as it was.
    EXPECT_FALSE(open::recover_pages(ctx, shown({{612.01f, 792, 0}, {400, 300, 90}}), *cos, bytes,
                                     std::nullopt, std::nullopt));
    EXPECT_FALSE(open::recover_pages(ctx, shown({{612, 792, 0}, {400, 300, 0}}), *cos, bytes,
                                     std::nullopt, std::nullopt));
    EXPECT_FALSE(open::recover_pages(ctx, shown({{612, 792, 0}}), *cos, bytes, std::nullopt,
                                     std::nullopt));
    // No pages shown: nothing to recover.
    EXPECT_FALSE(open::recover_pages(ctx, shown({}), *cos, bytes, std::nullopt, std::nullopt));
    // A signed document is never rewritten.
    auto signed_bytes = treeless(true);
    auto signed_cos = dovel_cos::document::Document::open(signed_bytes);
    ASSERT_TRUE(signed_cos);
    EXPECT_FALSE(open::recover_pages(ctx, shown({{612, 792, 0}, {400, 300, 90}}), *signed_cos,
                                     signed_bytes, std::nullopt, std::nullopt));
    // A document whose tree counts its pages keeps it.
    auto whole = minimal_pdf(2);
    auto whole_cos = dovel_cos::document::Document::open(whole);
    ASSERT_TRUE(whole_cos);
    EXPECT_FALSE(open::recover_pages(ctx, shown({{612, 792, 0}, {612, 792, 0}}), *whole_cos, whole,
                                     std::nullopt, std::nullopt));
}

// A tree listing page 3 twice: once at the top and again, after page 5,
// in a node whose /Kids is an array object of its own; page 6 comes last.
// The renderer shows four pages, the editing walk meets page 3 once.
std::shared_ptr<const std::vector<std::uint8_t>> page_listed_twice(bool signed_) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, signed_ ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] >> >>"
                          : "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 4 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .object(4, "<< /Type /Pages /Parent 2 0 R /Kids 7 0 R /Count 2 >>")
        .object(5, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 300 400] >>")
        .object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
        .object(7, "[5 0 R 3 0 R 4 0 R]");
    if (signed_) {
        pdf.object(8, "<< /FT /Sig /T (S) /V 9 0 R >>");
        pdf.object(9, "<< /Type /Sig >>");
    }
    const std::string out = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end());
}

TEST(OpenPageTree, APageListedAgainBecomesAPageOfItsOwn) {
    auto ctx = session::Session().open_context();
    auto bytes = page_listed_twice(false);
    auto cos = dovel_cos::document::Document::open(bytes);
    ASSERT_TRUE(cos);
    const auto displayed = shown({{612, 792, 0}, {300, 400, 0}, {612, 792, 0}, {200, 200, 0}});
    auto separated = open::separate_repeated_pages(ctx, displayed, *cos, bytes, std::nullopt, std::nullopt);
    ASSERT_TRUE(separated);
    EXPECT_EQ(separated->info.page_count(), 4u);
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), separated->bytes->begin()));
    const auto& notes = *separated->cos.notes;
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "the page tree lists a page twice; the second listing was given a page object of its own"),
              notes.end());
    // Other displayed pages, or a signed document: kept as it was.
    EXPECT_FALSE(open::separate_repeated_pages(ctx, shown({{612, 792, 0}, {300, 400, 0}, {612, 792, 90}, {200, 200, 0}}),
                                               *cos, bytes, std::nullopt, std::nullopt));
    auto signed_bytes = page_listed_twice(true);
    auto signed_cos = dovel_cos::document::Document::open(signed_bytes);
    ASSERT_TRUE(signed_cos);
    EXPECT_FALSE(open::separate_repeated_pages(ctx, displayed, *signed_cos, signed_bytes, std::nullopt, std::nullopt));
    // A tree whose walk counts the displayed pages keeps it.
    auto whole = minimal_pdf(2);
    auto whole_cos = dovel_cos::document::Document::open(whole);
    ASSERT_TRUE(whole_cos);
    EXPECT_FALSE(open::separate_repeated_pages(ctx, shown({{612, 792, 0}, {612, 792, 0}}), *whole_cos, whole,
                                               std::nullopt, std::nullopt));

    // Opened in a session, each displayed page is the page an edit reaches:
    // turning the fourth turns the 200-point page, not its neighbour.
    session::Session s;
    s.set_javascript_off(true);
    auto id = s.open("twice.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(s.get(*id)->editor);
    ASSERT_TRUE(s.apply(*id, edit::RotatePages{{3}, 90}));
    const auto& pages = s.get(*id)->info().pages;
    ASSERT_EQ(pages.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pages[i].rotation, 0) << i;
    EXPECT_EQ(pages[3].rotation, 90);
    EXPECT_FLOAT_EQ(pages[3].width, 200);
    auto saved = s.save_full_bytes(*id);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(s.check_save(*id, *saved)) << s.check_save(*id, *saved).error().message();
}

// A report's summary reads the page tree through the report's own opening:
// where that tree is plain its count serves the opening's repair checks,
// which walk the tree again only where a walk could count otherwise. Every
// shape keeps the pages and repair notes it had.
TEST(OpenPageTree, AReportWalksAPlainTreeOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        std::size_t pages;           // the report's pages
        std::uint64_t walks;         // the opening's own walks of the tree
        const char* note;            // a repair note the opening leaves, if any
    };
    const char* page = "<< /Type /Page /MediaBox [0 0 612 792] >>";
    const std::vector<Case> cases = {
        {"plain", {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>"}, {3, page},
                   {4, "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>"}, {5, page}, {6, page}}, 3, 0, nullptr},
        {"wrong count", {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 9 >>"}, {3, page}, {4, page}}, 2, 0,
         nullptr},
        {"loop", {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"}, {3, page},
                  {4, "<< /Type /Pages /Kids [5 0 R 2 0 R] /Count 1 >>"}, {5, page}}, 2, 1, nullptr},
        {"page twice", {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 >>"}, {3, page}, {4, page}}, 3,
         2, "the page tree lists a page twice; the second listing was given a page object of its own"},
        {"missing kid", {{2, "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R] /Count 3 >>"}, {3, page}, {4, page}}, 2,
         1, nullptr},
        {"untyped node", {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"}, {3, page},
                          {4, "<< /Kids [5 0 R] >>"}, {5, page}}, 2, 1, nullptr},
        {"kids by reference", {{2, "<< /Type /Pages /Kids 7 0 R /Count 2 >>"}, {3, page}, {4, page},
                               {7, "[3 0 R 4 0 R]"}}, 2, 1, nullptr},
        {"direct kid", {{2, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] /Count 2 >>"}, {3, page}}, 2, 1,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dovel_testing::PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (const auto& [number, text] : c.objects) pdf.object(number, text);
        const std::string text = pdf.build();
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
        session::Session s;
        s.set_javascript_off(true);
        const std::uint64_t before = dovel_organize::page_walks_begun();
        auto report = s.inspect_and_prepare("tree.pdf", bytes);
        const std::uint64_t walks = dovel_organize::page_walks_begun() - before;
        ASSERT_TRUE(report && report->doc && report->doc->editor);
        EXPECT_EQ(report->info.pages.size(), c.pages);
        EXPECT_EQ(walks, c.walks);
        // A count the summary kept is the walk's count of the same opening.
        if (report->info.tree_pages) {
            auto cos = dovel_cos::document::Document::open(bytes);
            ASSERT_TRUE(cos);
            EXPECT_EQ(*report->info.tree_pages, dovel_organize::page_count(*cos).value_or(0));
        }
        const auto& notes = report->doc->editor->cos.notes;
        const bool noted = c.note && notes && std::find(notes->begin(), notes->end(), c.note) != notes->end();
        EXPECT_EQ(noted, c.note != nullptr);
    }
}

// A page with a text field in the form's /Fields list.
std::shared_ptr<const std::vector<std::uint8_t>> page_with_field() {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>")
        .object(4, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [10 10 200 30] /P 3 0 R >>");
    const std::string text = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// A page with `count` text widgets, more than the COS object cache holds,
// of which the form's /Fields lists only the first: the others are adopted
// from the page's annotations, with a repair note.
std::shared_ptr<const std::vector<std::uint8_t>> many_widgets(std::uint32_t count) {
    dovel_testing::PdfBuilder pdf;
    std::string annots;
    for (std::uint32_t i = 0; i < count; ++i) {
        annots += fmt::format("{} 0 R ", 10 + i);
        pdf.object(10 + i, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f{}) /Rect [10 10 20 20] /P 3 0 R >>", i));
    }
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots));
    const std::string text = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Two pages whose startxref points nowhere: the COS store rebuilds the table.
std::shared_ptr<const std::vector<std::uint8_t>> broken_startxref() {
    auto bytes = *minimal_pdf(2);
    const std::string_view key = "startxref\n";
    auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    for (auto p = at + static_cast<std::ptrdiff_t>(key.size()); p != bytes.end() && *p >= '0' && *p <= '9'; ++p) *p = '7';
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The state prepared from an inspection already made is the one opening
// builds: the same repair notes, editor, read-only reason, pages and fields;
// and so is a one-off report's, short of the display copy.
TEST(OpenSeam, PreparedFromTheInspectionAsOpeningPreparesIt) {
    const std::vector<std::pair<const char*, std::shared_ptr<const std::vector<std::uint8_t>>>> cases = {
        {"whole tree", minimal_pdf(2)},
        {"broken cross-reference offset", broken_startxref()},
        {"form field", page_with_field()},
    };
    bool noted = false, copied = false;
    for (const auto& [label, bytes] : cases) {
        session::Session s;
        s.set_javascript_off(true);
        auto opened = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
        ASSERT_TRUE(opened) << label;
        const auto* want = s.get(*opened);
        auto info = dovel_render::inspect::core::inspect(bytes, std::nullopt);
        ASSERT_TRUE(info) << label;
        auto got = s.prepare_inspected("a.pdf", bytes, *info);
        ASSERT_TRUE(got) << label;
        EXPECT_EQ(got->repair_log(), want->repair_log()) << label;
        noted = noted || !want->repair_log().empty();
        EXPECT_EQ(got->editor.has_value(), want->editor.has_value()) << label;
        EXPECT_EQ(got->read_only_reason, want->read_only_reason) << label;
        EXPECT_EQ(got->info().page_count(), want->info().page_count()) << label;
        EXPECT_EQ(got->fields->size(), want->fields->size()) << label;
        // A one-off report's state is the same without the display copy:
        // the file's own bytes are shown, even where opening draws a
        // field's missing appearance into a copy.
        copied = copied || want->display_bytes != want->file_bytes;
        auto report = s.inspect_and_prepare("a.pdf", bytes);
        ASSERT_TRUE(report && report->doc) << label;
        EXPECT_EQ(report->info.pages.size(), want->info().page_count()) << label;
        EXPECT_EQ(report->doc->repair_log(), want->repair_log()) << label;
        EXPECT_EQ(report->doc->editor.has_value(), want->editor.has_value()) << label;
        EXPECT_EQ(report->doc->read_only_reason, want->read_only_reason) << label;
        EXPECT_EQ(report->doc->fields->size(), want->fields->size()) << label;
        EXPECT_EQ(report->doc->display_bytes, report->doc->file_bytes) << label;
    }
    EXPECT_TRUE(noted);   // the table above holds a file opened with repairs
    EXPECT_TRUE(copied);  // and one that opening draws into a display copy
}

// A one-off report lists the fields once and keeps nothing of that reading
// (which holds a copy of every page's annotation list): no display copy or
// later pass will look for it. An opened document keeps its reading.
TEST(OpenSeam, AReportKeepsNoReadingOfItsFields) {
    const auto bytes = many_widgets(20);
    session::Session s;
    s.set_javascript_off(true);
    auto report = s.inspect_and_prepare("a.pdf", bytes);
    ASSERT_TRUE(report && report->doc && report->doc->editor);
    EXPECT_EQ(report->doc->fields->size(), 20u);
    EXPECT_EQ(report->doc->editor->field_cache.readings(), 1u);
    EXPECT_FALSE(report->doc->editor->field_cache.keeps_reading());
    auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc && doc->editor);
    EXPECT_EQ(doc->fields->size(), 20u);
    EXPECT_TRUE(doc->editor->field_cache.keeps_reading());
}

// A one-off report's summary is held once: the state prepared beside it
// keeps its pages, notes and form, while the links, comments and outline a
// long manual lists thousands of live only in the report's own summary.
// The report shows how many links there are: it counts them and makes no
// record of each, while an opened document lists them.
TEST(OpenSeam, AReportHoldsItsLinksOnce) {
    const std::string text = dovel_testing::paged_form_file(4, 10);
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    session::Session s;
    s.set_javascript_off(true);
    auto report = s.inspect_and_prepare("a.pdf", bytes);
    ASSERT_TRUE(report && report->doc && report->doc->editor);
    EXPECT_EQ(report->info.link_count(), 40u);
    EXPECT_TRUE(report->info.links.empty());
    EXPECT_EQ(report->doc->info().links.size(), 0u);
    EXPECT_EQ(report->doc->info().outline.size(), 0u);
    EXPECT_EQ(report->doc->info().pages.size(), 4u);
    EXPECT_EQ(report->doc->fields->size(), 300u);
    auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->info().links.size(), 40u);
    EXPECT_EQ(doc->info().link_count(), 40u);
}

// A one-off report parses each page annotation once for the summary and the
// field listing's page pass together: the pass takes the ones the summary
// read. The field walk after it finds them in the object cache, or, past
// the cache (1,100 widgets), takes the evicted ones from the handoff again.
// A report of a manual whose pages hold links parses each link once: the
// field listing's page pass learns from the summary's reading that they are
// no widgets.
TEST(OpenSeam, AReportParsesEachLinkOnceForTheSummaryAndThePagePass) {
    constexpr int kPages = 40;
    constexpr std::uint64_t kLinks = 10 * kPages, kWidgets = 300;
    const std::string text = dovel_testing::paged_form_file(kPages);
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    session::Session s;
    s.set_javascript_off(true);
    const std::uint64_t before = dovel_cos::document::state::file_loads();
    auto report = s.inspect_and_prepare("manual.pdf", bytes);
    const std::uint64_t loads = dovel_cos::document::state::file_loads() - before;
    ASSERT_TRUE(report && report->doc && report->doc->editor);
    EXPECT_EQ(report->doc->fields->size(), kWidgets);
    // Pages, links and widgets once each (pages and the form's few others
    // read again by the listing); a second reading of the links is 400 more.
    EXPECT_LE(loads, kLinks + kWidgets + 3 * kPages + 50) << loads;
}

// The field listing's page pass of a one-off report walks the page tree the
// summary walked: it takes each node's Kids, Type, Annots and Tabs from the
// summary's reading instead of parsing the page objects again, and finds the
// same fields. What the preparation loads past the summary's own reading is
// then a few objects (the catalog, the form, the information), not a page
// tree; the parts are let go with the handoff.
TEST(OpenSeam, AReportsFieldListingTakesThePageTreeFromTheSummary) {
    constexpr int kPages = 60;
    struct Case {
        const char* label;
        std::string text;
        std::size_t fields;
    };
    const Case cases[] = {
        {"manual", dovel_testing::long_manual_file(kPages), 0},
        {"paged form", dovel_testing::paged_form_file(kPages), 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(c.text.begin(), c.text.end());
        std::uint64_t before = dovel_cos::document::state::file_loads();
        ASSERT_TRUE(dovel_render::inspect::core::inspect(bytes, std::nullopt));
        const std::uint64_t summary = dovel_cos::document::state::file_loads() - before;
        session::Session s;
        s.set_javascript_off(true);
        before = dovel_cos::document::state::file_loads();
        auto report = s.inspect_and_prepare("a.pdf", bytes);
        const std::uint64_t loads = dovel_cos::document::state::file_loads() - before;
        ASSERT_TRUE(report && report->doc && report->doc->editor);
        EXPECT_EQ(report->doc->fields->size(), c.fields);
        EXPECT_GE(loads, summary);
        EXPECT_LE(loads, summary + 8) << summary;
        auto handoff = report->doc->editor->cos.handoff->lock();
        EXPECT_FALSE(handoff->open);
        EXPECT_EQ(handoff->part_count, 0u);
        EXPECT_TRUE(handoff->part_bytes.empty());
    }
}

TEST(OpenSeam, AReportParsesEachWidgetOnceForTheSummaryAndThePagePass) {
    struct Case {
        std::uint32_t widgets;
        std::uint64_t most_loads;  // three readings each without the handoff
    };
    for (const Case& c : {Case{300, 300 + 50}, Case{1100, 1100 + 50}}) {
        const auto bytes = many_widgets(c.widgets);
        session::Session s;
        s.set_javascript_off(true);
        const std::uint64_t before = dovel_cos::document::state::file_loads();
        auto report = s.inspect_and_prepare("a.pdf", bytes);
        const std::uint64_t loads = dovel_cos::document::state::file_loads() - before;
        ASSERT_TRUE(report && report->doc && report->doc->editor) << c.widgets;
        EXPECT_EQ(report->doc->fields->size(), c.widgets);
        const auto repairs = report->doc->repair_log();
        EXPECT_NE(std::find(repairs.begin(), repairs.end(),
                            fmt::format("the form's /Fields list omits {} fields; they were read from the page "
                                        "annotations",
                                        c.widgets - 1)),
                  repairs.end())
            << c.widgets;
        EXPECT_GE(loads, c.widgets);
        EXPECT_LE(loads, c.most_loads) << c.widgets;
        // Handed over only while the state was prepared.
        ASSERT_TRUE(report->doc->editor->cos.handoff);
        auto handoff = report->doc->editor->cos.handoff->lock();
        EXPECT_FALSE(handoff->open);
        EXPECT_TRUE(handoff->entries.empty());
    }
}

// The summary's opening of the bytes is kept for the document's one-shot
// renders only while it is an opening of the display bytes without a
// password, and such renders read what a fresh opening reads.
TEST(OpenSeam, KeepsTheSummarysOpeningOnlyForTheDisplayBytes) {
    struct Case {
        const char* label;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        std::optional<std::string> password;
        bool kept;
    };
    const Case cases[] = {
        {"whole tree", minimal_pdf(3), std::nullopt, true},
        {"broken cross-reference offset", broken_startxref(), std::nullopt, true},
        {"opened with a password", minimal_pdf(2), std::string("secret"), false},
        {"form field", page_with_field(), std::nullopt, false},
    };
    for (const auto& c : cases) {
        session::Session s;
        s.set_javascript_off(true);
        auto id = s.open("a.pdf", std::nullopt, c.bytes, c.password);
        ASSERT_TRUE(id) << c.label;
        const auto* doc = s.get(*id);
        const auto kept = doc->display_document();
        if (kept) {
            EXPECT_EQ(kept->file, doc->display_bytes) << c.label;
            EXPECT_FALSE(doc->render_config.password) << c.label;
            EXPECT_EQ(kept->pages.len(), doc->info().pages.size()) << c.label;
        }
        // A form's display copy draws its fields: other bytes than the
        // ones the summary was read from, so nothing is kept for them.
        EXPECT_EQ(kept != nullptr, c.kept && doc->display_bytes == c.bytes) << c.label;
        if (c.kept) {
            EXPECT_EQ(doc->display_bytes, c.bytes) << c.label;
            for (std::size_t page = 0; page < doc->info().pages.size(); ++page) {
                dovel_render::raster::PageRenderer shared(kept, doc->display_bytes, doc->render_config);
                dovel_render::raster::PageRenderer fresh(doc->display_bytes, doc->render_config);
                const auto a = shared.filtered_text(page, {});
                const auto b = fresh.filtered_text(page, {});
                ASSERT_TRUE(a && b) << c.label;
                EXPECT_EQ(a->plain_text(), b->plain_text()) << c.label;
            }
        }
    }
}

}  // namespace

namespace {

// The renderer refuses the owner password of a revision 2 to 4 file; the
// open reads the summary with the user password recovered from it, which
// becomes the render password.
TEST(OpenSeam, OwnerPasswordOpensThroughTheRecoveredUserPassword) {
    const auto path = dovel_testing::corpus_dir() / "encrypted/pdfbox_PasswordSample-128bit.pdf";
    auto data = dovel_testing::read_file(path);
    if (!dovel_testing::corpus_available() || !data) GTEST_SKIP() << dovel_testing::kNoCorpus;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
    auto refused = dovel_render::inspect::core::inspect(bytes, std::string("owner"));
    ASSERT_FALSE(refused.has_value());
    dovel_engine::session::Session s;
    auto id = s.open("p.pdf", std::nullopt, bytes, std::string("owner"));
    ASSERT_TRUE(id.has_value()) << id.error().message();
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->render_password, "user");
    EXPECT_TRUE(doc->info().encrypted);
    EXPECT_FALSE(doc->info().pages.empty());
}

// A one-off report of a dynamic XFA form with its scripts off lays the form
// out as an opening does (the same pages, fields, layout report and notes)
// but keeps no template for clicks or scripts.
TEST(OpenSeam, AReportOfADynamicFormKeepsNoTemplate) {
    const std::string form = dovel_engine::xfa::test_forms::kinds_form(
        "", "<event activity=\"initialize\"><script contentType=\"application/x-javascript\">"
            "xfa.form.form1.h.rawValue = 'set';</script></event>");
    const auto bytes = dovel_engine::xfa::test_forms::xfa_pdf(form);
    session::Session s;
    s.set_javascript_off(true);
    auto report = s.inspect_and_prepare("a.pdf", bytes);
    ASSERT_TRUE(report && report->doc && report->doc->editor);
    auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc && doc->xfa_report && doc->xfa_template);
    ASSERT_TRUE(report->doc->xfa_report);
    EXPECT_EQ(report->doc->xfa_report->pages, doc->xfa_report->pages);
    EXPECT_EQ(report->doc->xfa_report->fields, doc->xfa_report->fields);
    EXPECT_EQ(report->doc->xfa_report->warnings, doc->xfa_report->warnings);
    EXPECT_EQ(report->doc->info().pages.size(), doc->info().pages.size());
    EXPECT_EQ(report->doc->info().notes, doc->info().notes);
    EXPECT_EQ(report->doc->fields->size(), doc->fields->size());
    EXPECT_EQ(report->doc->xfa_template, nullptr);
}

// The corpus form whose data packet does not read (a bare "&"): its opening
// (the layout, the opening scripts and the relayout one of them asks for)
// decodes its packet streams as one reading of them does, and reads no XML
// text but those one template parse of its packets reads (each packet but
// the template alone, the rebuilt text: the data packet's bare "&" shows the
// joined text does not read without reading it).
TEST(OpenSeam, AFormWithUnreadableDataReadsItsPacketsOnce) {
    const auto path = dovel_testing::corpus_dir() / "forms-xfa/pdfjs_xfa_filled_imm1344e.pdf";
    auto data = dovel_testing::read_file(path);
    if (!dovel_testing::corpus_available() || !data) GTEST_SKIP() << dovel_testing::kNoCorpus;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
    std::uint64_t streams = 0, texts = 0;
    {
        auto cos = dovel_cos::document::Document::open(bytes);
        ASSERT_TRUE(cos);
        const dovel_xfa::packets::RepairScope scope;
        const std::uint64_t decoded = dovel_xfa::packets::streams_decoded();
        const auto packets = dovel_xfa::packets::read_packets(*cos);
        ASSERT_TRUE(packets && *packets);
        streams = dovel_xfa::packets::streams_decoded() - decoded;
        const std::uint64_t read = dovel_xfa::xml::Document::texts_read();
        const auto parsed = dovel_xfa::parse::parse_packets(**packets);
        ASSERT_TRUE(parsed);
        ASSERT_TRUE(parsed->data_dropped);
        texts = dovel_xfa::xml::Document::texts_read() - read;
    }
    session::Session s;
    const std::uint64_t decoded = dovel_xfa::packets::streams_decoded();
    const std::uint64_t read = dovel_xfa::xml::Document::texts_read();
    auto id = s.open("form.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc && doc->xfa_report && doc->xfa_template);
    EXPECT_EQ(dovel_xfa::packets::streams_decoded() - decoded, streams);
    EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - read, texts);
    EXPECT_EQ(texts, 8u);
}

// The same form's opening reads its 2.5 MB packet text once: the layout,
// the scripts' data and the relayout a script asks for share that one text,
// no copy of it made.
TEST(OpenSeam, AFormsOpeningSharesOnePacketText) {
    const auto path = dovel_testing::corpus_dir() / "forms-xfa/pdfjs_xfa_filled_imm1344e.pdf";
    auto data = dovel_testing::read_file(path);
    if (!dovel_testing::corpus_available() || !data) GTEST_SKIP() << dovel_testing::kNoCorpus;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
    session::Session s;
    const std::uint64_t made = dovel_xfa::packets::texts_made();
    auto id = s.open("form.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc && doc->xfa_report && doc->xfa_template);
    EXPECT_EQ(dovel_xfa::packets::texts_made() - made, 1u);
}

// Opening a dynamic XFA form with scripts reads its packets' XML text for
// the layout and for the data the scripts see, not again for the template
// the scripts run on: that is the layout's, the one the laid-out copy holds.
TEST(OpenSeam, ADynamicFormWithScriptsTakesItsTemplateFromTheLayout) {
    const std::string form = dovel_engine::xfa::test_forms::kinds_form(
        "", "<event activity=\"initialize\"><script contentType=\"application/x-javascript\">"
            "var unchanged = xfa.form.form1.h.rawValue;</script></event>");
    const auto bytes = dovel_engine::xfa::test_forms::xfa_pdf(form);
    session::Session s;
    const std::uint64_t before = dovel_xfa::xml::Document::texts_read();
    auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
    const std::uint64_t texts = dovel_xfa::xml::Document::texts_read() - before;
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc && doc->editor && doc->xfa_report && doc->xfa_template);
    EXPECT_EQ(texts, 2u);
    const auto read = dovel_xfa::script::template_of(doc->editor->cos);
    ASSERT_TRUE(read);
    // The same objects with the same scripts and fields.
    using Seen = std::vector<std::tuple<std::optional<std::string>, std::vector<dovel_xfa::model::Script>,
                                        std::optional<dovel_xfa::model::Field>>>;
    const auto seen = [](const dovel_xfa::model::Template& t) {
        Seen out;
        dovel_xfa::script::visit_events(t, [&](const auto& common, const auto& events, const auto* field) {
            out.emplace_back(common.name, events,
                             field ? std::optional<dovel_xfa::model::Field>(*field) : std::nullopt);
        });
        return out;
    };
    EXPECT_GT(seen(*read).size(), 5u);
    EXPECT_EQ(seen(*doc->xfa_template), seen(*read));
}

}  // namespace
