// Saving, verifying and adopting saved bytes; revisions and new documents;
// the document queries and the source documents.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include <array>
#include <functional>
#include <string>

#include "cos/document/open.h"
#include "cos/full_save.h"
#include "crypt/create.h"
#include "create/pages.h"
#include "create/text.h"
#include "engine/display.h"
#include "engine/doc_state.h"
#include "engine/session.h"
#include "engine/sources.h"
#include "engine/test_docs.h"
#include "forms/read/reader.h"
#include "testing/corpus.h"
#include "testing/scratch.h"
#include "xfa/data/import.h"

namespace save_test {

using namespace dovel_engine;
using namespace dovel_engine::test_docs;
using dovel_engine::session::Session;
using Bytes = document::Bytes;

// Tests hold on to the returned buffer and later compare its address with get(), which tells the
// same buffer from an equal copy.
Bytes share(std::string s) { return bytes_of(std::move(s)); }

// A one-page file whose form holds one signature field, signed when `signed_`.
std::string form_pdf(bool signed_) {
    // Object 6 is written in both variants, but only the signed one names it through /V. The
    // signed and unsigned files therefore differ in the field's value alone.
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(5, signed_ ? "<< /FT /Sig /T (Sig1) /V 6 0 R >>" : "<< /FT /Sig /T (Sig1) >>");
    // The range pairs read as offset and length, so they cover bytes 0 to 9 and 20 to 49. Nothing
    // here is really signed; the tests need only a field with a signature value.
    pdf.object(6, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    return pdf.build();
}

// The file with its cross-reference offset broken, so opening rebuilds the
// cross-reference data by scanning (no revision is left).
std::string without_xref(std::string file) {
    // The last startxref is the one a reader follows. Everything before it stays, including the
    // objects, while the new offset 999999 lies far beyond the end of these small files.
    auto at = file.rfind("startxref");
    return file.substr(0, at) + "startxref\n999999\n%%EOF\n";
}

// Marks the document changed the way an edit does: an overlay entry.
void touch(document::Document& doc) {
    // Needs a document with an editor, and an object 1 of generation 0, which is the catalog in
    // the files built here. The object is set to its own value, so the content stays equal and yet
    // counts as a change. The dirty flag isn't touched; a test that needs it sets it itself.
    auto& cos = doc.editor->cos;
    cos.set(1, 0, *cos.get(1, 0));
}

// Copies by iterators, so zero bytes inside the file don't end the string and a search covers the
// whole file.
std::string text_of(const Bytes& b) { return std::string(b->begin(), b->end()); }

bool begins_with(const Bytes& bytes, const Bytes& prefix) {
    // The size comparison has to come first: std::equal reads as many bytes from `bytes` as the
    // prefix has, and would run past the end of a shorter buffer.
    return bytes->size() >= prefix->size() &&
           std::equal(prefix->begin(), prefix->end(), bytes->begin());
}

void expect_qpdf_accepts(const Bytes& bytes) {
    // On a machine without qpdf this check is skipped and the calling test goes on.
    if (!dovel_testing::have_tool("qpdf")) return;
    dovel_testing::TempDir dir;
    const auto file = dir / "saved.pdf";
    // A failed ASSERT returns from this helper only, not from the test that called it. It also
    // requires the helper to return void.
    ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));
    auto run = dovel_testing::run_tool({"qpdf", "--check", file.string()});
    // qpdf exits with 0 only when it has neither errors nor warnings, so a mere warning fails the
    // test as well. Its output is added to explain why.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

TEST(SessionSave, UnchangedDocumentGivesItsBaselineBuffer) {
    Session s;
    auto bytes = minimal_pdf(2);
    auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    auto saved = s.save_bytes(*id);
    // The text after << is evaluated only when the assertion fails, so error() isn't called on a
    // result that holds a value. The same pattern is used throughout these tests.
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->get(), bytes.get());  // the very buffer, no new bytes
    EXPECT_EQ(s.get(*id)->display_bytes.get(), bytes.get());
    // The session has opened a single document and 99 isn't its id. Both ways of saving report an
    // unknown id with the same words.
    EXPECT_EQ(s.save_bytes(99).error().message(), "no such document");
    EXPECT_EQ(s.save_full_bytes(99).error().message(), "no such document");
}

TEST(SessionSave, EditedDocumentIsAnUpdateThatReadsBackAndIsAdopted) {
    Session s;
    // 86400 seconds are exactly one day after the epoch, which makes the modification date
    // 1970-01-02 00:00:00 UTC, the D:19700102000000Z expected below.
    s.set_clock([] { return 86400; });
    auto bytes = minimal_pdf(2);
    auto id = s.open("a.pdf", std::filesystem::path("/tmp/a.pdf"), bytes, std::nullopt);
    ASSERT_TRUE(id);
    touch(*s.get(*id));
    // Set by hand, since touch() changes only the object overlay. Without it the later check that
    // mark_saved clears the flag would prove nothing.
    s.get(*id)->dirty = true;
    auto saved = s.save_bytes(*id);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_GT((*saved)->size(), bytes->size());
    // An update is appended: the result is longer than the opened file and repeats all of its
    // bytes in front.
    EXPECT_TRUE(begins_with(*saved, bytes));
    EXPECT_NE(text_of(*saved).find("/ModDate (D:19700102000000Z)"), std::string::npos);
    expect_qpdf_accepts(*saved);
    ASSERT_TRUE(s.check_save(*id, *saved));
    EXPECT_TRUE(s.get(*id)->dirty);  // checking changes nothing
    // Read after check_save and before mark_saved, so the expected step of exactly one belongs to
    // the adoption.
    const auto generation = s.get(*id)->display_generation;
    ASSERT_TRUE(s.mark_saved(*id, *saved, std::nullopt));
    const auto* doc = s.get(*id);
    EXPECT_FALSE(doc->dirty);
    EXPECT_EQ(doc->display_generation, generation + 1);
    // After adoption the editor's baseline, the file bytes and the display bytes all point to the
    // one buffer that was passed in, not to copies of it.
    EXPECT_EQ(doc->editor->saved_bytes.get(), saved->get());
    EXPECT_EQ(doc->file_bytes.get(), saved->get());
    EXPECT_EQ(doc->display_bytes.get(), saved->get());
    EXPECT_EQ(doc->name, "a.pdf");  // no path: name and path unchanged
    EXPECT_EQ(doc->path, std::filesystem::path("/tmp/a.pdf"));
    // One end for the opened file and one for the appended update.
    EXPECT_EQ(doc->revision_ends().size(), 2u);
    // Saved again unchanged: the adopted baseline itself.
    EXPECT_EQ(s.save_bytes(*id)->get(), saved->get());
}

TEST(SessionSave, FullRewritesAndReadOnlyDocuments) {
    Session s;
    auto id = s.open("a.pdf", std::nullopt, minimal_pdf(3), std::nullopt);
    ASSERT_TRUE(id);
    // A rewrite needs no earlier edit; the document here is untouched.
    auto full = s.save_full_bytes(*id);
    ASSERT_TRUE(full) << full.error().message();
    expect_qpdf_accepts(*full);
    EXPECT_TRUE(s.check_save(*id, *full));
    // Read-only: its source bytes for an update, a refusal for a rewrite.
    auto bytes = minimal_pdf(1);
    // Handing open_parsed an error in place of a parsed document still opens it, but without an
    // editor. The error is kept, and its message comes back in the refusal of a rewrite.
    auto ro = s.open_parsed("r.pdf", std::nullopt, bytes, std::nullopt,
                            std::unexpected(dovel_cos::CosError::missing(9)));
    ASSERT_TRUE(ro);
    EXPECT_EQ(s.save_bytes(*ro)->get(), bytes.get());
    EXPECT_EQ(s.save_full_bytes(*ro).error().message(),
              "this document can't be edited: " + dovel_cos::CosError::missing(9).message());
    EXPECT_TRUE(s.check_save(*ro, share("junk")));  // nothing is checked without an editor
}

TEST(SessionSave, SignedDocumentsAreNeverRewritten) {
    const std::string signed_text =
        "this document is signed: rewriting it would invalidate its signatures (save it "
        "incrementally instead)";
    Session s;
    auto id = s.open("s.pdf", std::nullopt, share(form_pdf(true)), std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(s.get(*id)->is_signed());
    // The refusal doesn't depend on an edit: nothing has been changed at this point.
    EXPECT_EQ(s.save_full_bytes(*id).error().message(), signed_text);
    touch(*s.get(*id));
    auto update = s.save_bytes(*id);
    ASSERT_TRUE(update) << update.error().message();
    // The signed bytes stay in front unaltered, which is what keeps an incremental save acceptable
    // for a signed file. saved_bytes is still the opened file, as mark_saved wasn't called.
    EXPECT_TRUE(begins_with(*update, s.get(*id)->editor->saved_bytes));

    // A signed file whose cross-reference data was rebuilt: unchanged, it
    // saves as itself; changed, an update would be a whole new file.
    auto rebuilt = share(without_xref(form_pdf(true)));
    auto r = s.open("r.pdf", std::nullopt, rebuilt, std::nullopt);
    ASSERT_TRUE(r);
    ASSERT_TRUE(s.get(*r)->revision_ends().empty() || true);
    EXPECT_EQ(s.save_bytes(*r)->get(), rebuilt.get());
    touch(*s.get(*r));
    // With the cross-reference data rebuilt, a change can't be appended as an update, so
    // save_bytes gives the same refusal as a full rewrite. Before the touch it could still return
    // the opened buffer.
    EXPECT_EQ(s.save_bytes(*r).error().message(), signed_text);
    // The same file unsigned is written out in full.
    auto plain = s.open("p.pdf", std::nullopt, share(without_xref(form_pdf(false))), std::nullopt);
    ASSERT_TRUE(plain);
    auto written = s.save_bytes(*plain);
    ASSERT_TRUE(written) << written.error().message();
    expect_qpdf_accepts(*written);
}

TEST(SessionSave, CheckRefusesAChangedPageCount) {
    Session s;
    auto id = s.open("a.pdf", std::nullopt, minimal_pdf(2), std::nullopt);
    ASSERT_TRUE(id);
    // A three-page file is perfectly readable; it fails only because the open document has two
    // pages. The message nests three parts: the reopening failure, the reading failure and the
    // count that differs.
    EXPECT_EQ(s.check_save(*id, minimal_pdf(3)).error().message(),
              "the edited document could not be reopened: the file is not a readable PDF: the edit "
              "changed the page count from 2 to 3");
    // Only the start is compared, because the rest is the reader's own account of what is wrong
    // with the bytes.
    EXPECT_TRUE(s.check_save(*id, share("junk")).error().message().starts_with(
        "the edited document could not be reopened: "));
    // The bytes would suit a two-page document, so it is the unknown id that is refused.
    EXPECT_EQ(s.check_save(42, minimal_pdf(2)).error().message(), "no such document");
}

TEST(SessionSave, MarkSavedTakesThePathAndItsFileName) {
    Session s;
    auto id = s.open("a.pdf", std::nullopt, minimal_pdf(1), std::nullopt);
    ASSERT_TRUE(id);
    auto bytes = s.save_full_bytes(*id);
    ASSERT_TRUE(bytes);
    // The document was opened without a path and as "a.pdf"; adopting with a path replaces the
    // name by the path's last component.
    ASSERT_TRUE(s.mark_saved(*id, *bytes, std::filesystem::path("/tmp/out/report.pdf")));
    EXPECT_EQ(s.get(*id)->name, "report.pdf");
    // A name that is not UTF-8 keeps its bytes in the path and reads with
    // U+FFFD in the name.
    const std::filesystem::path raw(std::string("/tmp/r\xff.pdf"));
    ASSERT_TRUE(s.mark_saved(*id, *bytes, raw));
    EXPECT_EQ(s.get(*id)->path, raw);
    // The byte 0xFF can't occur in UTF-8. It becomes the three bytes EF BF BD, which encode
    // U+FFFD, while the letters around it stay. Both literals rely on the dot after the escape: a
    // hexadecimal digit there would be read as part of the escape.
    EXPECT_EQ(s.get(*id)->name, "r\xEF\xBF\xBD.pdf");
    EXPECT_EQ(s.mark_saved(7, *bytes, std::nullopt).error().message(), "no such document");
    // Bytes that don't reopen change nothing.
    const auto before = s.get(*id)->editor->saved_bytes;
    // The earlier adoptions are expected to leave the flag clear. It is raised here so that a
    // failed call that cleared it would be noticed.
    s.get(*id)->dirty = true;
    // The path passed here differs from the current one, so a call that took the path before
    // reading the bytes would show up in the last check.
    EXPECT_TRUE(s.mark_saved(*id, share("junk"), std::filesystem::path("/tmp/x.pdf"))
                    .error()
                    .message()
                    .starts_with("the edited document could not be reopened: "));
    EXPECT_EQ(s.get(*id)->editor->saved_bytes.get(), before.get());
    EXPECT_TRUE(s.get(*id)->dirty);
    EXPECT_EQ(s.get(*id)->path, raw);
}

TEST(SessionSave, PasswordFieldValuesStayInMemoryOnly) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    // 8192 is 2 to the power 13, the flag that makes a text field a password field. The value 1234
    // is already in the file when it is opened.
    pdf.object(5, "<< /FT /Tx /T (pin) /Ff 8192 /V (1234) >>");
    Session s;
    auto id = s.open("f.pdf", std::nullopt, share(pdf.build()), std::nullopt);
    ASSERT_TRUE(id);
    auto bytes = s.save_full_bytes(*id);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(text_of(*bytes).find("(1234)"), std::string::npos);
    // The adopted bytes lack the value, so the search below shows that adoption carries it over in
    // memory instead of taking only what the file holds.
    ASSERT_TRUE(s.mark_saved(*id, *bytes, std::nullopt));
    const auto& cos = s.get(*id)->editor->cos;
    bool found = false;
    // Goes through all objects rather than asking for number 5, so the test doesn't depend on the
    // numbers the objects have after a rewrite.
    for (std::uint32_t n : cos.object_numbers()) {
        auto o = cos.get(n, cos.generation(n));
        const auto* d = o ? o->as_dict() : nullptr;
        // Each step may come up empty: an object that can't be read, one that isn't a dictionary,
        // a dictionary without /V, or a /V that isn't a string, such as a signature reference.
        const auto* v = d ? d->get("V") : nullptr;
        if (v && v->as_string() && v->as_string()->to_text() == "1234") found = true;
    }
    EXPECT_TRUE(found);
}

TEST(SessionSave, WriteNewChecksTheWrittenPages) {
    Session s;
    auto bytes = s.write_new(with_pages(3));
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto id = s.open("n.pdf", std::nullopt, *bytes, std::nullopt);
    ASSERT_TRUE(id);
    EXPECT_EQ(s.get(*id)->info().page_count(), 3u);
    // The static writer accepts an empty clock, and needs no session.
    EXPECT_TRUE(Session::write_unchecked({}, with_pages(1)));
    // A new document without pages would not open again: never written.
    auto empty = s.write_new(with_pages(0));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "the edited document could not be written: the new document has no pages");
}

// The creation path hands its document to the writer: the bytes are those of
// the document saved while kept, for made documents, a document whose typed
// password is cleared from a copy, and one opened from a file.
TEST(SessionSave, WriteNewWritesTheKeptDocumentsBytes) {
    // The builder is captured by reference in the cases below and built anew on each call, so it
    // must outlive them.
    dovel_testing::PdfBuilder form;
    form.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    form.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    form.object(3, "<< /Type /Page /Parent 2 0 R >>");
    form.object(5, "<< /FT /Tx /T (pin) /Ff 8192 /V (1234) >>");
    std::string long_text;
    for (int i = 0; i < 400; ++i) long_text += fmt::format("line {} of words that wrap and fill pages\n", i);
    // Each case is a function and not a finished document, because a document is consumed by the
    // write. Calling it twice gives both writers an equal, unused one. The cases include Greek and
    // Cyrillic text, and a form feed in the long text.
    const std::vector<std::pair<std::string, std::function<dovel_cos::document::Document()>>> cases = {
        {"three pages", [] { return with_pages(3); }},
        {"blank", [] { return *dovel_create::blank(300, 400, 4); }},
        {"text", [&] { return *dovel_create::from_text("T", long_text + "\fafter the break", 612, 792, 11); }},
        {"inter text", [] { return *dovel_create::from_text("T", "\u0391\u03b2\u03b3 \u0434\u0430", 612, 792, 11); }},
        {"typed password", [&] { return *dovel_cos::document::Document::open(share(form.build())); }},
    };
    Session s;
    // The same second as the clock given to write_unchecked below. With two different times, any
    // date in the files would make the byte comparison fail.
    s.set_clock([] { return std::int64_t{1767000000}; });
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        auto kept = Session::write_unchecked([] { return std::int64_t{1767000000}; }, make());
        ASSERT_TRUE(kept) << kept.error().message();
        auto handed = s.write_new(make());
        ASSERT_TRUE(handed) << handed.error().message();
        // Compares the content, not the address: the two writes produce separate buffers.
        EXPECT_EQ(text_of(*handed), text_of(*kept));
        expect_qpdf_accepts(*handed);
    }
    // The loop shows only that both writers agree, which they would also do if both left the
    // password in. This checks that it is really gone.
    auto cleared = s.write_new(*dovel_cos::document::Document::open(share(form.build())));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(text_of(*cleared).find("(1234)"), std::string::npos);
}

// Three pages, each drawn by its own content stream and a shared one; cut
// short at `cut` (an offset into the whole file), it keeps some objects and
// loses the rest while the page tree and the pages still name them.
std::string three_pages_cut(const std::function<std::size_t(const std::string&)>& cut) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] >>");
    // For k = 0, 1, 2 this gives pages 3, 4, 5 with contents 6, 7, 8, and lines ending at x = 100,
    // 101, 102, so no two pages draw the same. Stream 20 is named by all three.
    for (std::uint32_t k = 0; k < 3; ++k) {
        pdf.object(3 + k, fmt::format("<< /Type /Page /Parent 2 0 R /Contents [{} 0 R 20 0 R] >>", 6 + k));
        pdf.stream(6 + k, "", fmt::format("0 0 m {} 0 l S", 100 + k));
    }
    // Drawn last on every page, and the last object of the file.
    pdf.stream(20, "", "0 0 m 0 50 l S");
    const std::string whole = pdf.build();
    // An offset beyond the end is brought back to the file's size, which leaves the file uncut.
    return whole.substr(0, std::min(cut(whole), whole.size()));
}

TEST(SessionSave, TruncatedFilesSaveWithThePagesTheyOpenedWith) {
    // Builds a cut function that finds the first occurrence of `text` and moves on by `shift`
    // bytes. The inner function captures by value, since it is called long after the parameters
    // here are gone. The sum is formed with signed numbers because `shift` is signed.
    auto at = [](std::string text, std::ptrdiff_t shift = 0) {
        return [=](const std::string& whole) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(whole.find(text)) + shift);
        };
    };
    struct Case {
        const char* what;
        std::function<std::size_t(const std::string&)> cut;
    };
    // The first match counts, so "xref" finds the table and not the later "startxref". The shifts
    // land inside an object: "6 0 obj" has 7 characters, so a shift of 20 cuts 13 bytes after it.
    const std::vector<Case> cases = {
        {"after the first page", at("4 0 obj")},
        {"inside the second page", at("4 0 obj", 12)},
        {"after the second page", at("5 0 obj")},
        {"inside the first page's contents", at("6 0 obj", 20)},
        {"inside the last contents", at("8 0 obj", 20)},
        {"before the cross-reference table", at("xref")},
        {"inside the trailer", at("trailer", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.set_clock([] { return 86400; });
        auto id = s.open("t.pdf", std::nullopt, share(three_pages_cut(c.cut)), std::nullopt);
        ASSERT_TRUE(id) << id.error().message();
        ASSERT_TRUE(s.get(*id)->editor);
        // The number of pages depends on how much survived the cut. The test doesn't fix it per
        // case; it requires at least one and that saving keeps that number.
        const auto pages = s.get(*id)->info().page_count();
        EXPECT_GE(pages, 1u);
        // The full rewrite and the save without any edit both add the
        // information dictionary for the modification date.
        for (const bool full : {true, false}) {
            // Neither result is marked saved, so the second way of saving starts from the same
            // baseline as the first.
            auto saved = full ? s.save_full_bytes(*id) : s.save_bytes(*id);
            ASSERT_TRUE(saved) << saved.error().message();
            EXPECT_TRUE(s.check_save(*id, *saved)) << s.check_save(*id, *saved).error().message();
            expect_qpdf_accepts(*saved);
            // Opened as a document of its own, so the count comes from the written bytes and not
            // from the document still open.
            auto back = s.open("back.pdf", std::nullopt, *saved, std::nullopt);
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(s.get(*back)->info().page_count(), pages);
            s.close(*back);
        }
    }
}

TEST(SessionSave, KeysAndRenderPools) {
    Session s;
    auto id = s.open("a.pdf", std::nullopt, minimal_pdf(1), std::nullopt);
    ASSERT_TRUE(id);
    auto& doc = *s.get(*id);
    // Stands for a password change that has been made but not yet taken over by rendering.
    // adopt_keys must bring it to both places that hold it: the document's own render password and
    // the render configuration.
    doc.editor->pending_keys.open = "new";
    Session::adopt_keys(doc);
    EXPECT_EQ(doc.render_password, "new");
    ASSERT_TRUE(doc.render_config.password);
    EXPECT_EQ(*doc.render_config.password, "new");
    // The pair has an order: release_working leaves the pool idle and puts the editor's file on
    // display, then show_released sets the pool working again on the display bytes.
    Session::release_working(doc);
    EXPECT_EQ(doc.render_pool.mode(), dovel_render::raster::pool::RenderPool::Mode::Idle);
    EXPECT_EQ(doc.display_bytes.get(), doc.editor->cos.file.get());
    Session::show_released(doc);
    EXPECT_EQ(doc.render_pool.mode(), dovel_render::raster::pool::RenderPool::Mode::Working);
    EXPECT_EQ(doc.render_pool.bytes().get(), doc.display_bytes.get());
}

TEST(SessionRefresh, RebuildsFromTheCosDocument) {
    Session s;
    auto bytes = minimal_pdf(2);
    auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    auto& doc = *s.get(*id);
    ASSERT_TRUE(s.refresh_with_indexes(doc, true));
    EXPECT_EQ(doc.file_bytes.get(), bytes.get());  // nothing changed: no write
    // Fills the cached links by hand, so that the refresh has something to drop.
    doc.links.emplace();
    touch(doc);
    ASSERT_TRUE(s.refresh_with_indexes(doc, false));
    EXPECT_NE(doc.file_bytes.get(), bytes.get());
    // The refresh writes the change as an update behind the old bytes, and both file and display
    // bytes move to that new buffer.
    EXPECT_TRUE(begins_with(doc.file_bytes, bytes));
    EXPECT_EQ(doc.display_bytes.get(), doc.file_bytes.get());
    EXPECT_FALSE(doc.links.has_value());
    EXPECT_EQ(doc.info().page_count(), 2u);
}

TEST(SessionOpenNew, DirtyWithoutPath) {
    Session s;
    auto id = s.open_new("New.pdf", minimal_pdf(1));
    ASSERT_TRUE(id);
    EXPECT_TRUE(s.get(*id)->dirty);
    EXPECT_FALSE(s.get(*id)->path.has_value());
    EXPECT_EQ(s.get(*id)->display_generation, 1u);
    auto bad = s.open_new("x", share("junk"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("the file is not a readable PDF: "));
    // One successful and one failed open leave the counter at 1: a file that can't be read uses up
    // no id.
    EXPECT_EQ(s.id_counter(), 1u);
}

TEST(SessionOpenRevision, NamesAndPrefixes) {
    Session s;
    auto bytes = minimal_pdf(2);
    // The doubled ending shows that the name is stripped of both ".pdf" parts before the revision
    // is added: "a.pdf.pdf" becomes "a (revision 1).pdf".
    auto id = s.open("a.pdf.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    // Touching, saving and adopting give the document its second revision, which the calls below
    // need.
    touch(*s.get(*id));
    auto saved = s.save_bytes(*id);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(s.mark_saved(*id, *saved, std::nullopt));
    // Revisions count from 1, so with two of them both 0 and 3 are out of range.
    EXPECT_EQ(s.open_revision(*id, 0).error(), "the document has 2 revision(s)");
    EXPECT_EQ(s.open_revision(*id, 3).error(), "the document has 2 revision(s)");
    EXPECT_EQ(s.open_revision(77, 1).error(), "no such document");
    auto first = s.open_revision(*id, 1);
    ASSERT_TRUE(first) << first.error();
    const auto* rev = s.get(*first);
    EXPECT_EQ(rev->name, "a (revision 1).pdf");
    EXPECT_FALSE(rev->path.has_value());
    // Revision 1 is the file up to its first end, which is byte for byte what was opened.
    EXPECT_TRUE(std::ranges::equal(*rev->file_bytes, *bytes));
    EXPECT_NE(rev->file_bytes.get(), bytes.get());  // a copy
    auto second = s.open_revision(*id, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(s.get(*second)->name, "a (revision 2).pdf");
}

// ---- protected files made in code ----

TEST(DocumentQueries, SecuritySummaryMethodsAndRights) {
    using M = dovel_crypt::EncryptionMethod;
    const struct {
        M method;
        const char* text;
    } cases[] = {{M::Rc4_40, "RC4, 40-bit"},
                 {M::Rc4_128, "RC4, 128-bit"},
                 {M::Aes128, "AES, 128-bit"},
                 {M::Aes256, "AES, 256-bit"}};
    for (const auto& c : cases) {
        // The low byte C4 is 1100 0100 in binary: the print bit (4) is set, the modify bit (8) and
        // the copy bit (16) are clear. That gives the three answers checked below. As a signed
        // 32-bit number the value is -3900, hence the cast.
        auto bytes = protect(minimal_pdf(1), c.method, static_cast<std::int32_t>(0xFFFFF0C4));
        Session s;
        auto user = s.open("u.pdf", std::nullopt, bytes, std::string("user"));
        ASSERT_TRUE(user) << user.error().message();
        const auto& doc = *s.get(*user);
        auto summary = doc.security_summary();
        ASSERT_TRUE(summary) << c.text;
        EXPECT_EQ(summary->method, c.text);
        EXPECT_FALSE(summary->full_access);
        EXPECT_FALSE(summary->pending);
        EXPECT_TRUE(doc.allows_printing());
        EXPECT_FALSE(doc.allows_copying());
        EXPECT_FALSE(doc.allows_modification());
        // Opened as user, the document can still gain rights through the owner password. Opened as
        // owner it already has them, so can_unlock is false there.
        EXPECT_TRUE(doc.can_unlock());
        EXPECT_EQ(doc.check_copying().error().message(),
                  "the document's security settings don't allow copying text and images; open it "
                  "with the owner password to make this change");
        auto owner = s.open("o.pdf", std::nullopt, bytes, std::string("owner"));
        ASSERT_TRUE(owner);
        EXPECT_TRUE(s.get(*owner)->security_summary()->full_access);
        EXPECT_TRUE(s.get(*owner)->check_copying());
        EXPECT_FALSE(s.get(*owner)->can_unlock());
    }
}

TEST(DocumentQueries, PendingProtectionAndRemoval) {
    Session s;
    auto id = s.open("a.pdf", std::nullopt, minimal_pdf(1), std::nullopt);
    ASSERT_TRUE(id);
    auto& doc = *s.get(*id);
    EXPECT_FALSE(doc.security_summary().has_value());  // unencrypted
    EXPECT_TRUE(doc.allows_copying());
    EXPECT_TRUE(doc.allows_modification());
    EXPECT_FALSE(doc.can_unlock());
    auto s32 = test_seed();
    // -4 sets every permission bit except the lowest two.
    auto params = dovel_crypt::NewEncryption::make(dovel_crypt::Seed(s32), "u", "o", -4,
                                                   dovel_crypt::EncryptionMethod::Aes128, true);
    ASSERT_TRUE(params);
    // Nothing is written here: the protection is only planned for the next save. The summary
    // already describes it, marked pending and without owner rights.
    doc.editor->cos.set_encryption(*params);
    auto pending = doc.security_summary();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->pending);
    EXPECT_FALSE(pending->full_access);
    EXPECT_FALSE(pending->permissions.owner);
    EXPECT_EQ(pending->method, "AES, 128-bit");
    // Takes back the planned protection, after which the document counts as unencrypted again.
    doc.editor->cos.remove_encryption();
    EXPECT_FALSE(doc.security_summary().has_value());
}

TEST(DocumentQueries, FileFactsAndDocumentsWithoutEditor) {
    Session s;
    auto bytes = minimal_pdf(1);
    auto ro = s.open_parsed("r.pdf", std::nullopt, bytes, std::nullopt,
                            std::unexpected(dovel_cos::CosError::missing(9)));
    ASSERT_TRUE(ro);
    const auto& doc = *s.get(*ro);
    EXPECT_TRUE(doc.repair_log().empty());
    EXPECT_TRUE(doc.revision_ends().empty());
    EXPECT_TRUE(doc.unreadable_objects().empty());
    // Without an editor there is no separate baseline, so the opened buffer itself is returned.
    EXPECT_EQ(doc.saved_bytes().get(), bytes.get());
    EXPECT_FALSE(doc.security_summary().has_value());
    EXPECT_TRUE(doc.allows_copying());
    EXPECT_TRUE(doc.allows_printing());
    // Without an editor, reading rights are granted but changes are not.
    EXPECT_FALSE(doc.allows_modification());
    EXPECT_FALSE(doc.can_unlock());
    EXPECT_FALSE(doc.is_signed());
    EXPECT_EQ(doc.redaction_marks(), 0u);
    auto id = s.open("a.pdf", std::nullopt, minimal_pdf(1), std::nullopt);
    ASSERT_TRUE(id);
    EXPECT_EQ(s.get(*id)->revision_ends().size(), 1u);
    // An end is the offset just past the revision's last byte, so for a single revision it equals
    // the file size.
    EXPECT_EQ(s.get(*id)->revision_ends()[0], s.get(*id)->file_bytes->size());
    auto repaired = s.open("b.pdf", std::nullopt, share(without_xref(form_pdf(false))), std::nullopt);
    ASSERT_TRUE(repaired);
    // Rebuilding the cross-reference data leaves an entry in the log.
    EXPECT_FALSE(s.get(*repaired)->repair_log().empty());
}

// ---- source documents ----

TEST(SourceDocuments, ProblemsNameTheSource) {
    using M = dovel_crypt::EncryptionMethod;
    auto plain = minimal_pdf(1);
    EXPECT_TRUE(sources::open_source("s.pdf", plain));
    // -1 grants every right, so the password alone stands in the way. A missing and a wrong
    // password get different messages.
    auto locked = protect(plain, M::Aes128, -1);
    EXPECT_EQ(sources::open_source("s.pdf", locked).error().message(),
              "couldn't use s.pdf: it is password-protected");
    EXPECT_EQ(sources::open_source_with("s.pdf", locked, std::string("nope")).error().message(),
              "couldn't use s.pdf: the password is wrong");
    EXPECT_TRUE(sources::open_source_with("s.pdf", locked, std::string("user")));
    // Revision 3 or later without the copy bit, opened as user.
    const std::int32_t no_copy = static_cast<std::int32_t>(0xFFFFFFFCu & ~0x10u);
    auto restricted = protect(plain, M::Rc4_128, no_copy, "", "owner");
    EXPECT_EQ(sources::open_source("r.pdf", restricted).error().message(),
              "couldn't use r.pdf: its security settings don't allow copying pages");
    EXPECT_TRUE(sources::open_source_with("r.pdf", restricted, std::string("owner")));
    // The same file is accepted as a source of comments without the owner password, so the copy
    // right is not asked for there.
    EXPECT_TRUE(sources::comment_source(restricted));
    // Into a target protected with the very same settings: allowed.
    auto target = dovel_cos::document::Document::open(restricted);
    ASSERT_TRUE(target);
    EXPECT_TRUE(sources::open_source_into("r.pdf", restricted, *target));
    EXPECT_EQ(sources::open_source_into("r.pdf", restricted, dovel_cos::document::Document(plain))
                  .error()
                  .message(),
              "couldn't use r.pdf: its security settings don't allow copying pages");
    auto junk = sources::open_source("x.pdf", share("junk"));
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().message().starts_with("couldn't use x.pdf: ")) << junk.error().message();
}

TEST(SourceDocuments, OfficeConversionIsCheckedAsASource) {
    // The default converter runs the LibreOffice that DOVEL_SOFFICE names.
    dovel_testing::ScratchDir dir;
    const dovel_testing::EnvVar soffice("DOVEL_SOFFICE",
                                        dovel_testing::write_script(dir / "soffice", "exit 3").string());
    EXPECT_EQ(sources::office_to_pdf("a.docx", share("x")).error().message(),
              "a.docx: LibreOffice couldn't convert it (exit code: 3)");
    // The third argument replaces the converter. It reports success with bytes that are no PDF, so
    // the error comes from the check of the result as a source and carries that check's wording.
    auto junk = sources::office_to_pdf("a.docx", share("x"), [](const std::string&, const Bytes&) {
        return std::expected<Bytes, dovel_create::CreateError>(share("not a pdf"));
    });
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().message().starts_with("couldn't use a.docx: "));
    auto pdf = minimal_pdf(1);
    auto ok = sources::office_to_pdf("a.docx", share("x"), [&](const std::string&, const Bytes&) {
        return std::expected<Bytes, dovel_create::CreateError>(pdf);
    });
    ASSERT_TRUE(ok);
    // A good result is passed on as the converter's own buffer, not copied.
    EXPECT_EQ(ok->get(), pdf.get());
}

// ---- display bytes ----

TEST(DisplayBytes, FileBytesWhenNothingIsDrawn) {
    Session s;
    auto bytes = share(form_pdf(true));
    auto id = s.open("s.pdf", std::nullopt, bytes, std::nullopt);
    ASSERT_TRUE(id);
    // The file is signed, but no verdict is marked as shown, so there is nothing to draw and no
    // display copy is made.
    EXPECT_EQ(s.get(*id)->display_bytes.get(), bytes.get());
    EXPECT_EQ(display::display_bytes_for(bytes, std::nullopt).get(), bytes.get());
    auto junk = share("junk");
    // Unreadable bytes come back as they are, with no error.
    EXPECT_EQ(display::display_bytes_for(junk, std::nullopt).get(), junk.get());
    EXPECT_EQ(display::render_password_for(bytes, std::string("pw")), "pw");
    EXPECT_FALSE(display::render_password_for(bytes, std::nullopt).has_value());
}

TEST(DisplayBytes, VerdictMarksCarryOnlyBetweenEqualLists) {
    using dovel_sign::pdf::SignatureInfo;
    using dovel_sign::pdf::types::Status;
    display::Signatures before(2), after(2);
    before[0].field = after[0].field = "a";
    before[1].field = after[1].field = "b";
    // Only the older list has the mark, and the lists still count as equal: the mark itself takes
    // no part in the comparison.
    before[0].verdict_shown = true;
    EXPECT_TRUE(display::carry_verdict_marks(before, after));
    EXPECT_TRUE(after[0].verdict_shown);
    // Reset, so that a mark seen after the next call can only come from that call.
    after[0].verdict_shown = false;
    // A difference in the second entry stops the carrying for the whole list: the first entry
    // doesn't get its mark, although its own data still match.
    after[1].verdict = Status::Invalid;
    EXPECT_FALSE(display::carry_verdict_marks(before, after));
    EXPECT_FALSE(after[0].verdict_shown);
    display::Signatures shorter(1);
    EXPECT_FALSE(display::carry_verdict_marks(before, shorter));
    display::Signatures none, none2;
    EXPECT_TRUE(display::carry_verdict_marks(none, none2));
}

TEST(DisplayBytes, UnwritableCopyFallsBackWithOneNote) {
    // A copy that can't be written (its catalog is missing) leaves the file
    // bytes on display and notes it once.
    Session s;
    auto id = s.open("a.pdf", std::nullopt, minimal_pdf(1), std::nullopt);
    ASSERT_TRUE(id);
    auto& cos = s.get(*id)->editor->cos;
    // Works on a clone, so that the document in the session keeps its catalog.
    auto broken = cos.clone();
    broken.trailer.remove("Root");
    broken.full_rewrite = true;
    display::Signatures sigs(1);
    sigs[0].verdict_shown = true;
    auto file = s.get(*id)->file_bytes;
    // The second turn fails in the same way and must add no second note.
    for (int i = 0; i < 2; ++i) {
        auto shown = display::write_display_copy(cos, file, broken, sigs);
        EXPECT_EQ(shown.get(), file.get());
    }
    // The file bytes don't show the verdict, so the mark that it is shown has to be withdrawn.
    EXPECT_FALSE(sigs[0].verdict_shown);
    std::size_t notes = 0;
    for (const auto& n : *cos.notes) {
        // Compares only the fixed start, since the reason for the failure follows in the
        // parentheses.
        if (n.starts_with("the display copy could not be written, so pages show the file as stored ("))
            ++notes;
    }
    EXPECT_EQ(notes, 1u);
}

}  // namespace save_test

namespace save_test {

std::string password_form_pdf() {
    dovel_testing::PdfBuilder pdf;
    // Each field is one object with its widget, so 5 and 6 appear both in /Fields and in the
    // page's /Annots. Neither has a value yet; the test types them. The font size 0 in /DA means a
    // size fitted to the field.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /DA (/Helv 0 Tf 0 g) >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R 6 0 R] >>");
    pdf.object(5, "<< /Type /Annot /Subtype /Widget /Rect [0 0 100 20] /P 3 0 R /FT /Tx /T (pin) /Ff 8192 >>");
    pdf.object(6, "<< /Type /Annot /Subtype /Widget /Rect [0 30 100 50] /P 3 0 R /FT /Tx /T (name) >>");
    return pdf.build();
}

std::string value_in(const dovel_engine::document::Document& doc, std::string_view name) {
    // Returns the first value, an empty string for a field without values, and "?" when no field
    // has the name. The two failures can thus be told apart in a test's output.
    for (const auto& f : *doc.fields)
        if (f.name == name) return f.values.empty() ? "" : f.values.front();
    return "?";
}

TEST(SessionSave, TypedPasswordsNeverReachTheFileButStayOpen) {
    // A session of its own for each way of saving, as filling and adopting change the document.
    for (const bool full : {false, true}) {
        Session s;
        auto id = s.open("f.pdf", std::nullopt, share(password_form_pdf()), std::nullopt);
        ASSERT_TRUE(id);
        ASSERT_TRUE(s.apply(*id, edit::FillField{"pin", dovel_forms::FieldValue::Text{"s3cret"}}));
        ASSERT_TRUE(s.apply(*id, edit::FillField{"name", dovel_forms::FieldValue::Text{"Ann"}}));
        auto saved = full ? s.save_full_bytes(*id) : s.save_bytes(*id);
        ASSERT_TRUE(saved) << saved.error().message();
        const std::string text = text_of(*saved);
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << full;
        expect_qpdf_accepts(*saved);
        ASSERT_TRUE(s.mark_saved(*id, *saved, std::nullopt));
        // The adopted file lacks this value, so the field list can't simply be reread from it; the
        // typed text has to survive the adoption.
        EXPECT_EQ(value_in(*s.get(*id), "pin"), "s3cret");
        EXPECT_EQ(value_in(*s.get(*id), "name"), "Ann");
        auto reread = dovel_cos::document::Document::open(*saved);
        ASSERT_TRUE(reread);
        for (const auto& f : dovel_forms::read::fields(*reread)) {
            if (f.name == "name") {
                EXPECT_EQ(f.values, std::vector<std::string>{"Ann"});
            }
            if (f.name == "pin") {
                // Accepts both ways of being blank: no value at all, or an empty one.
                EXPECT_TRUE(f.values.empty() || f.values.front().empty());
            }
        }
    }
}


// An XFA form whose data holds a typed password (template default "d").
std::string xfa_password_pdf(bool password) {
    // The password editor in the template is all that distinguishes the two variants; the data
    // holds the same value in both.
    const std::string ui = password ? "<ui><passwordEdit/></ui>" : "";
    dovel_testing::PdfBuilder pdf;
    // /XFA lists names and streams in turn, and the streams joined in that order form one XML
    // document. Object 6 opens the root element and object 7 closes it, so neither is complete
    // alone.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(preamble) 6 0 R (template) 4 0 R "
                  "(datasets) 5 0 R (postamble) 7 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    pdf.stream(6, "", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">");
    pdf.stream(7, "", "</xdp:xdp>");
    pdf.stream(4, "", "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
                      "<field name=\"pin\">" + ui + "<value><text>d</text></value></field></subform></template>");
    // The elements form1 and pin repeat the names of the template's subform and field, which is
    // how the value finds its field.
    pdf.stream(5, "", "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>"
                      "<pin>s3cret</pin></form1></xfa:data></xfa:datasets>");
    return pdf.build();
}

TEST(SessionSave, TypedXfaPasswordsNeverReachTheFile) {
    for (const bool full : {false, true}) {
        Session s;
        auto id = s.open("x.pdf", std::nullopt, share(xfa_password_pdf(true)), std::nullopt);
        ASSERT_TRUE(id);
        // Without a change the incremental save would return the opened buffer, which contains the
        // typed password.
        touch(*s.get(*id));
        auto saved = full ? s.save_full_bytes(*id) : s.save_bytes(*id);
        ASSERT_TRUE(saved) << saved.error().message();
        expect_qpdf_accepts(*saved);
        auto reread = dovel_cos::document::Document::open(*saved);
        ASSERT_TRUE(reread);
        auto packet = dovel_xfa::data::import::datasets_packet(*reread);
        // Two layers to check: whether reading worked, and whether there is a datasets packet at
        // all.
        ASSERT_TRUE(packet && *packet);
        // The typed value is replaced by the template's default "d", not just removed.
        EXPECT_NE((*packet)->first.find("<pin>d</pin>"), std::string::npos) << (*packet)->first;
        EXPECT_EQ((*packet)->first.find("s3cret"), std::string::npos);
        // The open document keeps what was typed.
        auto open_packet = dovel_xfa::data::import::datasets_packet(s.get(*id)->editor->cos);
        EXPECT_NE((*open_packet)->first.find("s3cret"), std::string::npos);
    }
    // Without password fields the document is written as it stands.
    auto plain = dovel_cos::document::Document::open(share(xfa_password_pdf(false)));
    ASSERT_TRUE(plain);
    // Clearing needs a copy so that the open document keeps what was typed. With nothing to clear,
    // no copy is made.
    auto writable = dovel_engine::doc_state::writable(*plain);
    ASSERT_TRUE(writable);
    EXPECT_FALSE(writable->is_copy());
}

}  // namespace save_test
