// The dispatcher's arms that bring another file's content in: pages inserted
// with their bookmarks under one new bookmark (the renamed fields recorded,
// the script runner's caches dropped) and another PDF's comments imported
// onto the matching pages.
#include <gtest/gtest.h>

#include "cos/full_save.h"
#include "engine/edit/run.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "organize/outline.h"
#include "organize/pages.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::edit::run {
namespace {

using error::EditError;
using dovel_cos::object::Object;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

Shared as_bytes(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// Two pages; a bookmark "Chapter" on page 2; a text field "name" on page 1.
Shared source_pdf() {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R /AcroForm << /Fields [7 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots [7 0 R] >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(5, "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>");
    pdf.object(6, "<< /Title (Chapter) /Parent 5 0 R /Dest [4 0 R /Fit] >>");
    pdf.object(7, "<< /FT /Tx /T (name) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>");
    return as_bytes(pdf.build());
}

// One page with two comments, one a reply to the other, and a pop-up.
Shared comments_pdf() {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R] >>");
    pdf.object(4, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /NM (c1) /Contents (hello) /Popup 6 0 R >>");
    pdf.object(5, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /IRT 4 0 R /Contents (reply) >>");
    pdf.object(6, "<< /Type /Annot /Subtype /Popup /Rect [20 20 200 100] /Parent 4 0 R >>");
    return as_bytes(pdf.build());
}

Document target_with_field() {
    auto doc = test_docs::with_pages(2);
    test_docs::add_form(doc, {{30, test_docs::dict({{"FT", Object::name("Tx")}, {"T", test_docs::text("name")}})}});
    return doc;
}

std::uint64_t pages_of(const Document& doc) { return dovel_organize::page_count(doc).value(); }

void expect_saved_file_checks(const Document& doc, std::uint64_t pages) {
    dovel_cos::writer::WriteOptions options;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    ASSERT_TRUE(bytes) << bytes.error().message();
    if (!dovel_testing::have_tool("qpdf")) return;
    dovel_testing::TempDir tmp;
    auto file = tmp / "out.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));
    auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    auto count = dovel_testing::run_tool({"qpdf", "--show-npages", file.string()});
    EXPECT_EQ(count.out, std::to_string(pages) + "\n");
}

TEST(InsertPagesArm, PagesBookmarkRenamesAndCaches) {
    auto doc = target_with_field();
    EditCtx ctx;
    ctx.field_renames = {{"stale", "stale 2"}};
    ctx.script_runner.emplace();
    ctx.script_runner->calculations = std::vector<std::pair<std::size_t, std::string>>{{0, "AFSimple_Calculate()"}};
    ASSERT_TRUE(run_edit(doc, InsertPagesFromFile{{"scans/report.v2.pdf", source_pdf()}, {}, 1, false, {}}, ctx));
    EXPECT_EQ(pages_of(doc), 4u);
    auto top = dovel_organize::outline::top_level_bookmarks(doc);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].title, "report.v2");
    EXPECT_EQ(top[0].page, 1u);
    EXPECT_FALSE(top[0].open);
    auto [next, all] = dovel_organize::outline::list(doc, 5, 0, 100);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].title, "Chapter");
    EXPECT_EQ(all[1].page, 2u);
    ASSERT_EQ(ctx.field_renames.size(), 1u);
    EXPECT_EQ(ctx.field_renames[0].first, "name");
    EXPECT_NE(ctx.field_renames[0].second, "name");
    EXPECT_FALSE(ctx.script_runner->calculations);
    expect_saved_file_checks(doc, 4);

    // With names kept nothing is renamed and the stale list is replaced.
    auto kept = target_with_field();
    ctx.field_renames = {{"stale", "stale 2"}};
    ASSERT_TRUE(run_edit(kept, InsertPagesFromFile{{"form.pdf", source_pdf()}, {}, 0, true, {}}, ctx));
    EXPECT_TRUE(ctx.field_renames.empty());
    EXPECT_EQ(dovel_organize::outline::top_level_bookmarks(kept)[0].title, "form");
}

TEST(InsertPagesArm, ChosenPagesPositionsAndPassword) {
    struct Case {
        std::optional<Pages> pages;
        std::uint64_t position;
        std::uint64_t count;
        std::uint64_t bookmark_page;  // 0-based page of the new bookmark
        std::size_t carried;          // bookmarks under it
    } cases[] = {
        {std::nullopt, 99, 4, 2, 1},     // appended
        {Pages{1, 0}, 0, 4, 0, 1},       // reordered, at the front
        {Pages{0}, 1, 3, 0, 0},          // the bookmark's page not inserted
    };
    for (const auto& c : cases) {
        auto doc = test_docs::with_pages(2);
        EditCtx ctx;
        ASSERT_TRUE(run_edit(doc, InsertPagesFromFile{{"b.pdf", source_pdf()}, c.pages, c.position, false, {}}, ctx));
        EXPECT_EQ(pages_of(doc), c.count);
        auto [next, all] = dovel_organize::outline::list(doc, 5, 0, 100);
        if (c.carried == 0) {
            EXPECT_TRUE(all.empty());  // no bookmark leads to the pages: none is made
            continue;
        }
        ASSERT_EQ(all.size(), 1 + c.carried);
        EXPECT_EQ(all[0].page, c.bookmark_page);
    }
    // A password given with the request opens the source with it.
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, InsertPagesFromFile{{"b.pdf", source_pdf()}, {}, 1, false, std::string("pw")}, ctx));
    EXPECT_EQ(pages_of(doc), 3u);
}

TEST(InsertPagesArm, RefusalsLeaveTheDocumentAlone) {
    struct Case {
        Shared bytes;
        std::optional<Pages> pages;
        EditError::Kind kind;
        const char* text;
    } cases[] = {
        {as_bytes("not a pdf at all"), std::nullopt, EditError::Kind::Source, nullptr},
        {as_bytes(""), std::nullopt, EditError::Kind::Source, nullptr},
        {as_bytes(std::string(64, '\0')), std::nullopt, EditError::Kind::Source, nullptr},
        {source_pdf(), Pages{0, 4}, EditError::Kind::Organize, "page 5 does not exist"},
    };
    for (const auto& c : cases) {
        auto doc = test_docs::with_pages(2);
        EditCtx ctx;
        auto r = run_edit(doc, InsertPagesFromFile{{"s.pdf", c.bytes}, c.pages, 0, false, {}}, ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().message();
        if (c.text) {
            EXPECT_EQ(r.error().message(), c.text);
        } else {
            EXPECT_TRUE(r.error().message().starts_with("couldn't use s.pdf: ")) << r.error().message();
        }
        EXPECT_EQ(pages_of(doc), 2u);
    }
}

// Through the session with the real dispatcher: the undo label says a field
// was renamed; with names kept it is the plain label.
TEST(InsertPagesArm, SessionLabelsRenamedFields) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>");
    pdf.object(4, "<< /FT /Tx /T (name) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>");
    for (bool keep : {false, true}) {
        session::Session s;
        auto id = s.open("a.pdf", std::nullopt, as_bytes(pdf.build()), std::nullopt);
        ASSERT_TRUE(id) << id.error().message();
        auto r = s.apply(*id, InsertPagesFromFile{{"form.pdf", source_pdf()}, {}, 1, keep, {}});
        ASSERT_TRUE(r) << r.error().message();
        const auto& label = s.get(*id)->editor->undo.back().label;
        EXPECT_EQ(label.text, keep ? "Insert pages from form.pdf" : "Insert pages from form.pdf \u2014 1 field renamed");
        EXPECT_EQ(pages_of(s.get(*id)->editor->cos), 3u);
    }
}

TEST(ImportDataArm, CommentsOfAnotherPdf) {
    auto doc = test_docs::with_pages(2);
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, ImportData{{"notes.pdf", comments_pdf()}}, ctx));
    auto page = dovel_organize::walk(doc).value()[0].first;
    auto annots = doc.get(page.num, page.generation)->as_dict()->get("Annots");
    ASSERT_TRUE(annots && annots->as_array());
    EXPECT_EQ(annots->as_array()->size(), 3u);  // two comments and the pop-up
    expect_saved_file_checks(doc, 2);

    // Nothing to import: the form-data error.
    auto plain = test_docs::with_pages(1);
    auto none = run_edit(plain, ImportData{{"empty.pdf", test_docs::minimal_pdf(1)}}, ctx);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), EditError::Kind::Data);
    EXPECT_EQ(none.error().message(), "nothing in the file matches this document");

    // A PDF that can't be read names the file.
    auto broken = run_edit(plain, ImportData{{"bad.pdf", as_bytes("%PDF-1.7\ngarbage")}}, ctx);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), EditError::Kind::Source);
    EXPECT_TRUE(broken.error().message().starts_with("couldn't use bad.pdf: ")) << broken.error().message();

    // Bytes that are no text are taken for a PDF behind other bytes while
    // its whole "%PDF-" lies within the first 1,024 bytes (this one can't be
    // read, which leaves the data import's answer); later, the file is
    // refused as text.
    struct Behind {
        std::size_t junk;
        const char* message;
    };
    const Behind behind[] = {
        {100, "this file isn't XFDF, FDF, XML or text form data"},
        {1019, "this file isn't XFDF, FDF, XML or text form data"},
        {1020, "the data file is not UTF-8, UTF-16 or ISO-8859-1 text"},
    };
    for (const Behind& b : behind) {
        auto r = run_edit(plain, ImportData{{"notes.dat", as_bytes(std::string(b.junk, '\xFF') + "%PDF-1.7\n")}}, ctx);
        ASSERT_FALSE(r) << b.junk;
        EXPECT_EQ(r.error().message(), b.message) << b.junk;
    }

    // A data file that matches no field of a document without a form.
    auto data = run_edit(plain, ImportData{{"data.xfdf", as_bytes("<?xml version=\"1.0\"?><xfdf/>")}}, ctx);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind(), EditError::Kind::Data);
    EXPECT_EQ(data.error().message(), "nothing in the file matches this document");
}

}  // namespace
}  // namespace dovel_engine::edit::run
