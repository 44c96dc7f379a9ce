// Recognised text into documents: the "Recognize text" step and its undo,
// staleness of results held back, the low-confidence summary, files
// recognised in sessions of their own, and the editable document. A
// recogniser of fixed words stands in for the engines, so no outside
// program reads any page here.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "engine/ocr.h"
#include "engine/ocr_fixed_words_testing.h"
#include "engine/ocr/files.h"
#include "engine/protection.h"
#include "edit/place.h"
#include "engine/session.h"
#include "model/document_source.h"
#include "render/raster.h"
#include "engine/test_docs.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/one_thread.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace dovel_engine::session {
namespace ocr_apply_test {

using namespace dovel_engine::ocr;
using dovel_ocr::PlacedWord;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

// Copies the bytes into a new buffer, so two calls with equal text still give two different
// handles. Handles compare by identity, which the staleness and unchanged-file checks below rely
// on.
Shared shared(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// Pages of US Letter; a page with text draws it in Helvetica.
Shared document(const std::vector<std::string>& contents, int rotate = 0) {
    // Objects 1 to 3 are the catalog, the page tree and the shared font. Page i is object 10 + 2i
    // and its content stream the number after it, so page 0 takes 10 and 11, page 1 takes 12 and
    // 13. The Kids list is written first and must use the same numbering as the loop that adds the
    // pages.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate {} /Contents {} 0 R "
                                "/Resources << /Font << /F 3 0 R >> >> >>",
                                rotate, n + 1));
        b.stream(n + 1, "", contents[i]);
    }
    return shared(b.build());
}

// A page drawn with this counts as already containing text, so default settings leave it unread.
const std::string kText = "BT /F 12 Tf 72 700 Td (Hello world) Tj ET";
// A filled blue square from (100, 100) to (300, 300) and no text operators, so the page has no
// words of its own and is read.
const std::string kDrawing = "0 0 1 rg 100 100 200 200 re f";

// This returns a value, so it can only record a failed opening and carry on: the caller then gets
// 0 and its own checks fail after it.
DocId open(Session& s, const Shared& bytes) {
    auto id = s.open("doc.pdf", std::nullopt, bytes, std::nullopt);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

// A level word in user space whose baseline starts at (x, y), 60 points long and 12 high whatever
// its text. The default confidence of 90 lies above the threshold of 60 used in the low-confidence
// test.
PlacedWord placed(std::string text, double x, double y, std::optional<float> confidence = 90) {
    PlacedWord w;
    w.text = std::move(text);
    w.source = "test";
    w.confidence = confidence;
    w.origin = {x, y};
    w.u = {60, 0};
    w.v = {0, 12};
    return w;
}

// The index counts from 0, while the messages and page lists checked below count from 1.
OcrPage page_of(std::uint64_t index, std::vector<PlacedWord> words) {
    OcrPage p;
    p.page = index;
    p.words = std::move(words);
    return p;
}

// The fixed recogniser as the built-in engine, with the settings that read
// pages at 72 dpi through it.
struct WithFixedWords : dovel_engine::ocr::test_engines::WithFixedWords {
    static OcrSettings settings() {
        OcrSettings s;
        s.engine = OcrEngine::BuiltIn;
        // At 72 dpi one pixel is one point, so a word's pixel box can be compared with user space
        // by turning y over: a bottom edge at pixel 116 on a page 792 high lies at 676.
        s.dpi = 72;
        return s;
    }
};

TEST(OcrApply, OneGroupForThePagesWithWords) {
    Session s;
    const DocId id = open(s, document({kDrawing, kDrawing}));
    std::vector<PlacedWord> twelve;
    // Baselines step down by 14 points from 700 to 546, so the words, 12 high, do not overlap.
    for (int i = 0; i < 12; ++i) twelve.push_back(placed(fmt::format("w{}", i), 72, 700 - 14 * i));
    OcrPage skipped;
    skipped.page = 1;
    skipped.skipped = "the page already contains text";
    std::vector<edit::Edit> seen;
    // The runner notes each edit and then really runs it, so the test can look at what was asked
    // for and still undo a real change.
    s.set_edit_runner([&](dovel_cos::document::Document& doc, const edit::Edit& e, edit::run::EditCtx& ctx) {
        seen.push_back(e);
        return edit::run::run_edit(doc, e, ctx);
    });
    // The skipped page is handed over along with the read one; it has a reason and no words, so it
    // must add nothing to the count or to the group.
    auto n = s.apply_ocr(id, {page_of(0, twelve), skipped});
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 12u);
    ASSERT_EQ(seen.size(), 1u);
    const auto* group = seen[0].get<edit::Batch>();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->label, "Recognize text");
    // Two pages went in, but only the one with words gets an edit; all twelve of its words share
    // that edit.
    ASSERT_EQ(group->edits.size(), 1u);
    EXPECT_EQ(group->edits[0].get<edit::AddOcrText>()->page, 0u);
    EXPECT_EQ(group->edits[0].get<edit::AddOcrText>()->words.size(), 12u);
    auto undone = s.undo(id);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->text, "Recognize text");
    // Nothing with words: no step at all.
    seen.clear();
    // The fallback of 99 keeps an error from passing as the expected count of 0.
    EXPECT_EQ(s.apply_ocr(id, {skipped, page_of(0, {})}).value_or(99), 0u);
    EXPECT_TRUE(seen.empty());
    // The step made earlier has already been undone, so an undo that finds nothing shows that this
    // call left no empty step behind.
    EXPECT_FALSE(s.undo(id));
}

TEST(OcrApply, RefusedEditsLeaveTheDocument) {
    Session s;
    const DocId id = open(s, document({kDrawing}));
    const auto before = s.get(id)->display_bytes;
    // An infinite x is refused with an error and not written; the bytes compared below show that
    // nothing was changed on the way.
    auto r = s.apply_ocr(id, {page_of(0, {placed("a", std::numeric_limits<double>::infinity(), 0)})});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "OCR text coordinates must be finite");
    EXPECT_EQ(s.get(id)->display_bytes, before);
    // Only one document is open in this session, so an id 7 higher belongs to none.
    r = s.apply_ocr(id + 7, {page_of(0, {placed("a", 0, 0)})});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no such document");
    // Index 4 is past the end of a one-page document, and the message names it as people count
    // pages: 4 + 1 = 5.
    r = s.apply_ocr(id, {page_of(4, {placed("a", 0, 0)})});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "page 5 does not exist");
}

TEST(OcrStale, ReasonsInTheirOrder) {
    Session s;
    const DocId id = open(s, document({kDrawing, kDrawing}));
    const DocId other = open(s, document({kDrawing}));
    // The stamp records the document's state when the job is made. With nothing changed since,
    // there is no reason to hold the result back.
    const auto stamp = s.ocr_job(id, {}, {})->stamp;
    EXPECT_FALSE(s.stale_reason(stamp));
    const std::vector<OcrPage> result = {page_of(0, {placed("fresh", 72, 600)})};
    // Both documents are open and unchanged; the mismatch between the stamp's document and the one
    // written to is enough for a refusal.
    EXPECT_EQ(s.apply_ocr_checked(other, result, stamp).error(), "the result belongs to another document");
    // Each case from here alters one field in a copy of the good stamp, so the reason given can be
    // traced to that field alone.
    auto moved = stamp;
    moved.page_count = 5;
    EXPECT_EQ(s.stale_reason(moved), "the page count changed from 5 to 2 since recognition started");
    auto revised = stamp;
    revised.revisions = 0;
    EXPECT_EQ(s.stale_reason(revised), fmt::format("the document gained revisions (0 \u2192 {}) since recognition started",
                                                   stamp.revisions));
    // The same sentence with the arrow spelled out as its three UTF-8 bytes, so the text is pinned
    // down whichever way the compiler encodes the escape above.
    EXPECT_EQ(s.stale_reason(revised), fmt::format("the document gained revisions (0 \xe2\x86\x92 {}) since recognition started",
                                                   stamp.revisions));
    auto copy = stamp;
    copy.bytes = std::make_shared<const std::vector<std::uint8_t>>(stamp.bytes->begin(), stamp.bytes->end());  // same content, another handle
    EXPECT_EQ(s.stale_reason(copy), "the document changed since recognition started");
    // Any edit, even one that touches neither pages nor revisions.
    ASSERT_TRUE(s.apply(id, edit::SetInfo{"Title", std::string("x")}));
    EXPECT_EQ(s.apply_ocr_checked(id, result, stamp).error(), "the document changed since recognition started");
    // A stamp taken after the edit matches the document again, so the very result refused a moment
    // ago is now applied and its one word counted.
    const auto now = s.ocr_job(id, {}, {})->stamp;
    EXPECT_EQ(s.apply_ocr_checked(id, result, now).value_or(0), 1u);
    auto gone = now;
    // No document in this session has this id. The rest of the stamp is still right, so the reason
    // comes from the lookup of the document.
    gone.doc = 999;
    EXPECT_EQ(s.stale_reason(gone), "the document is no longer open");
}

TEST(OcrLowConfidence, CountsAndSortedPages) {
    // Page 3 is handed over before page 0 to show that the list comes back sorted and counted from
    // 1: indexes 3 and 0 become 1 and 4.
    OcrPage three = page_of(3, {placed("a", 0, 0, 40), placed("b", 0, 0, 90)});
    // The threshold itself counts as low, so 60 is included. A word without a confidence is not
    // counted, as nothing is known about it.
    OcrPage zero = page_of(0, {placed("c", 0, 0, 60), placed("d", 0, 0, std::nullopt)});
    OcrPage skipped = page_of(7, {placed("e", 0, 0, 1)});
    // A page with a skip reason is passed over even though its one word, at confidence 1, would
    // count otherwise. That leaves the words at 40 and 60, two in all.
    skipped.skipped = "failed";
    const auto low = low_confidence_pages({three, zero, skipped}, 60);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->first, 2u);
    EXPECT_EQ(low->second, (std::vector<std::uint64_t>{1, 4}));
    // Just above the threshold and below zero: neither 61 nor -1 counts as low, and with no low
    // word there is no result at all, not a count of 0.
    EXPECT_FALSE(low_confidence_pages({page_of(0, {placed("x", 0, 0, 61), placed("y", 0, 0, -1)})}, 60));
}

TEST(OcrRecognizeText, ReadsAppliesAndUndoes) {
    WithFixedWords fixed;
    Session s;
    const DocId id = open(s, document({kDrawing, kText}));
    EXPECT_EQ(s.recognize_text(id + 9, {}, fixed.settings()).error(), "no such document");
    // An empty page list asks for the whole document, so both pages come back, the one that is not
    // read included.
    auto pages = s.recognize_text(id, {}, fixed.settings());
    ASSERT_TRUE(pages) << pages.error();
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ((*pages)[0].words.size(), 2u);
    EXPECT_EQ((*pages)[1].skipped, "the page already contains text");
    // One call for two pages: the page with text is settled before the recogniser is reached.
    EXPECT_EQ(fixed.engine->calls, 1);
    const auto& w = (*pages)[0].words[0];
    EXPECT_EQ(w.text, "Recognised");
    EXPECT_NEAR(w.origin[0], 72, 1e-3);
    // The origin is the start of the baseline, so it takes the bottom edge of the word's pixel
    // box, 116 down from the top, which is 676 up from the bottom of the page.
    EXPECT_NEAR(w.origin[1], 792 - 116, 1e-3);
    // Reading a document also applies the result, so there is a step to undo without a separate
    // call to apply_ocr.
    EXPECT_EQ(s.undo(id)->text, "Recognize text");
    // Every page already holding text: nothing applied, no step, success.
    const DocId texts = open(s, document({kText, kText}));
    auto none = s.recognize_text(texts, {}, fixed.settings());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 2u);
    EXPECT_FALSE(s.undo(texts));
}

// The content streams of a page tagged /DVMark /OCR.
std::size_t text_layers(const Session& s, DocId id, std::size_t page) {
    auto cos = s.get(id)->editor->cos;  // a copy: the page listing may load objects
    // A page that cannot be found counts as having no layers, so callers expecting one or two also
    // notice a wrong index.
    const auto p = dovel_model::page_at(cos, page);
    if (!p) return 0;
    std::size_t n = 0;
    // Each comparison adds 1 when it is true, so this counts the tagged streams and not the words
    // in them.
    for (const auto& entry : dovel_edit::place::contents(cos, p->reference))
        n += dovel_edit::place::stream_tag(cos, entry) == dovel_edit::place::kOcr;
    return n;
}

TEST(OcrRecognizeText, ForcedReadingReplacesTheEarlierLayer) {
    WithFixedWords fixed;
    Session s;
    const DocId id = open(s, document({kDrawing}));
    ASSERT_TRUE(s.recognize_text(id, {}, fixed.settings()));
    ASSERT_EQ(text_layers(s, id, 0), 1u);
    // Read again: one word where the first reading had one, one new.
    fixed.engine->words = {{"Recognised", "neural", 95, 72, 100, 160, 116}, {"again", "neural", 90, 300, 300, 340, 316}};
    auto settings = fixed.settings();
    settings.force_ocr = true;
    auto pages = s.recognize_text(id, {}, settings);
    ASSERT_TRUE(pages) << pages.error();
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ((*pages)[0].text(), "Recognised again");
    // With force_ocr the earlier layer does not count as text on the page. If it did, "Recognised"
    // would be dropped as covered and the new layer would lack it.
    EXPECT_EQ((*pages)[0].already_on_page, 0u);
    EXPECT_EQ(text_layers(s, id, 0), 1u);
    // Reading the text back from the page as shown proves what the layer holds, where the count
    // above only tells that there is one.
    dovel_render::raster::PageRenderer renderer(s.get(id)->display_bytes, {});
    const auto own = own_text(renderer, 0);
    ASSERT_TRUE(own);
    std::string text;
    for (const auto& g : own->glyphs) text += g.text;
    // The glyphs are joined with nothing between them, hence no space. The first reading's second
    // word, "words", is gone, so the old layer was taken out and not just added to.
    EXPECT_EQ(text, "Recognisedagain");
    // Undone, the first reading is back.
    ASSERT_TRUE(s.undo(id));
    // The count is one before and after the undo; that "again" can be added below, and is not
    // covered, shows that the layer restored is the first one.
    EXPECT_EQ(text_layers(s, id, 0), 1u);
    // Without force_ocr a reading asked for anyway (a region, say) keeps the
    // earlier layer and adds only the words it does not cover.
    auto plain = fixed.settings();
    // The page now holds the first layer's text, so with the default setting it would be skipped.
    // Turning this off gets it read while the layer still covers its own words.
    plain.skip_text_pages = false;
    auto added = s.recognize_text(id, {}, plain);
    ASSERT_TRUE(added);
    // "Recognised" is dropped because the first layer covers it, and the rest goes into a second
    // layer beside the first.
    EXPECT_EQ((*added)[0].text(), "again");
    EXPECT_EQ(text_layers(s, id, 0), 2u);
}

TEST(OcrRecognizeText, SavedLayerPassesTheOutsideTools) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext"))
        GTEST_SKIP() << "qpdf or pdftotext is not installed; skipping";
    WithFixedWords fixed;
    Session s;
    // Kept under a name because its objects are compared with the saved document's after the undo.
    const auto original = document({kDrawing});
    const DocId id = open(s, original);
    ASSERT_TRUE(s.recognize_text(id, {}, fixed.settings()));
    auto saved = s.save_bytes(id);
    ASSERT_TRUE(saved) << saved.error().message();
    dovel_testing::ScratchDir dir;
    const auto path = dir / "ocr.pdf";
    dovel_testing::write_file(path.string(), std::string_view(reinterpret_cast<const char*>((*saved)->data()), (*saved)->size()));
    const auto check = dovel_testing::run_tool({"qpdf", "--check", path.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const auto text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", path.string(), "-"});
    EXPECT_NE(text.out.find("Recognised words"), std::string::npos) << text.out;
    // Undo gives back the original's objects.
    ASSERT_TRUE(s.undo(id));
    auto undone = s.save_bytes(id);
    ASSERT_TRUE(undone);
    const auto a = dir / "a.pdf", b = dir / "b.pdf";
    dovel_testing::write_file(a.string(), std::string_view(reinterpret_cast<const char*>(original->data()), original->size()));
    dovel_testing::write_file(b.string(), std::string_view(reinterpret_cast<const char*>((*undone)->data()), (*undone)->size()));
    // The comparison is of the objects as qpdf lists them, not of the files' bytes, so a
    // difference only in how the files are laid out does not fail it.
    const auto ja = dovel_testing::run_tool({"qpdf", "--json", "--json-key=objects", a.string()});
    const auto jb = dovel_testing::run_tool({"qpdf", "--json", "--json-key=objects", b.string()});
    EXPECT_EQ(ja.out, jb.out);
}

TEST(OcrFiles, OpenFailuresAndSkippedFiles) {
    const OcrSettings settings;
    // FileJob::open gives a message, a finished result or a job. The last two both become
    // "(opened)", so a file that is wrongly accepted shows up as a plain mismatch in the
    // comparison.
    auto failed = [&](dovel_engine::document::Bytes bytes) {
        auto r = FileJob::open("f.pdf", std::move(bytes), settings, false);
        return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("(opened)");
    };
    // Only the start is fixed; what follows the colon is the reader's own account of the fault.
    EXPECT_TRUE(failed(shared("not a pdf at all")).starts_with("the file is not a readable PDF: ")) << failed(shared("x"));
    {
        // A locked file is made by protecting a plain one and saving it. The session and the
        // protection settings live only in this block, and just the saved bytes go on to the
        // check.
        Session s;
        const DocId id = open(s, document({kDrawing}));
        protection::Protection p;
        p.open_password = "user";
        ASSERT_TRUE(s.apply(id, edit::Protect{p}));
        auto locked = s.save_full_bytes(id);
        ASSERT_TRUE(locked) << locked.error().message();
        EXPECT_EQ(failed(*locked), "the document is protected by a password");
    }
    // A file with text is left alone only when asked.
    OcrSettings skip;
    skip.skip_text_files = true;
    // The middle page has no text. It shows that the file is left alone as a whole: that page is
    // not read, and it gets the same reason as its neighbours.
    const auto texts = document({kText, kDrawing, kText});
    auto left = FileJob::open("t.pdf", texts, skip, false);
    ASSERT_TRUE(std::holds_alternative<FileResult>(left));
    const auto& r = std::get<FileResult>(left);
    EXPECT_EQ(r.skipped, "the file already contains text");
    // Handles are compared here, so the result must carry the input buffer itself and not an equal
    // copy.
    EXPECT_EQ(r.bytes, texts);
    ASSERT_EQ(r.pages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.pages[i].page, i);
        EXPECT_EQ(r.pages[i].skipped, "the file already contains text");
    }
    // Asking for a forced reading outweighs skip_text_files: the same file now gives a job.
    skip.force_ocr = true;
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<FileJob>>(FileJob::open("t.pdf", texts, skip, false)));
    // Set back so that the drawing-only file below is opened because it has no text, and not
    // because reading is forced.
    skip.force_ocr = false;
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<FileJob>>(
        FileJob::open("s.pdf", document({kDrawing}), skip, false)));
}

TEST(OcrFiles, FinishSavesOnlyWhenWordsWerePlaced) {
    const auto input = document({kDrawing, kDrawing});
    auto opened = FileJob::open("s.pdf", input, {}, false);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FileJob>>(opened));
    auto job = std::move(std::get<std::unique_ptr<FileJob>>(opened));
    EXPECT_EQ(job->job->order.size(), 2u);
    OcrPage skipped;
    skipped.page = 0;
    skipped.skipped = "the page already contains text";
    // finish takes the job over, so each case in this test opens a new one from the same input.
    auto unchanged = FileJob::finish(std::move(job), {skipped});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->bytes, input) << "the input bytes themselves";
    EXPECT_EQ(unchanged->words(), 0u);

    auto again = FileJob::open("s.pdf", input, {}, false);
    // Words on the second page alone are enough for a save, and a page missing from the results is
    // no error.
    auto saved = FileJob::finish(std::move(std::get<std::unique_ptr<FileJob>>(again)),
                                 {page_of(1, {placed("hello", 72, 700), placed("there", 140, 700)})});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->words(), 2u);
    EXPECT_GT(saved->bytes->size(), input->size());
    // The saved file must begin with every byte of the input, with the additions after them.
    EXPECT_TRUE(std::equal(input->begin(), input->end(), saved->bytes->begin())) << "an incremental update";

    auto bad = FileJob::open("s.pdf", input, {}, false);
    // The wrong page comes out as finish's error and no file is made; index 9 is named as page 10.
    auto refused = FileJob::finish(std::move(std::get<std::unique_ptr<FileJob>>(bad)), {page_of(9, {placed("x", 0, 0)})});
    EXPECT_EQ(refused.error(), "page 10 does not exist");
}

}  // namespace ocr_apply_test

namespace ocr_apply_tesseract_test {
using namespace dovel_engine::ocr;
using ocr_apply_test::open;
using ocr_apply_test::shared;


// One small page read by the tesseract program, its result used for both
// outputs: the searchable layer and the editable document.
TEST(OcrTesseract, ReadWordsBecomeSearchableAndEditable) {
    // A set DOVEL_TESSERACT skips the test as well, even where all four programs are installed.
    if (!dovel_testing::have_tool("tesseract") || std::getenv("DOVEL_TESSERACT") || !dovel_testing::have_tool("pdftoppm") ||
        !dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("qpdf"))
        GTEST_SKIP() << "tesseract, pdftoppm, pdftotext or qpdf is not installed; skipping";
    // Named so that it lasts until the test ends; an unnamed temporary would be gone before the
    // next line.
    const dovel_testing::OneThread one_thread;
    dovel_testing::ScratchDir dir;
    // A half-letter page of large words, drawn at 150 dpi and wrapped as a scan.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 396 200] /Contents 4 0 R "
                "/Resources << /Font << /F 5 0 R >> >> >>");
    // The second Td is counted from the start of the line before, so the baselines lie at 120 and
    // 120 - 50 = 70, both with x at 30.
    b.stream(4, "", "BT /F 28 Tf 30 120 Td (Quick brown) Tj 0 -50 Td (foxes jump) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const auto source = dir / "source.pdf";
    dovel_testing::write_file(source.string(), b.build());
    const auto prefix = dir / "page";
    // With -singlefile the picture is written as the prefix plus ".png", without a page number,
    // which is the name read next.
    ASSERT_EQ(dovel_testing::run_tool({"pdftoppm", "-r", "150", "-png", "-singlefile", source.string(), prefix.string()})
                  .exit_code,
              0);
    const auto pixels = dovel_testing::read_png_rgba(prefix.string() + ".png");
    ASSERT_TRUE(pixels);
    Session s;
    // The 150 dpi of the drawing is given again for the wrapping and for the reading, so the
    // picture keeps the size it was drawn at.
    const DocId id = open(s, shared(dovel_testing::scan_pdf(*pixels, 150)));
    OcrSettings settings;
    settings.engine = OcrEngine::Tesseract;
    settings.dpi = 150;
    auto pages = s.recognize_text(id, {}, settings);
    ASSERT_TRUE(pages) << pages.error();
    ASSERT_EQ(pages->size(), 1u);
    const std::string read = (*pages)[0].text();
    // Each word is looked for by itself, so the order and spacing of the reading do not matter
    // here.
    for (const char* w : {"Quick", "brown", "foxes", "jump"}) EXPECT_NE(read.find(w), std::string::npos) << read;

    auto saved = s.save_bytes(id);
    ASSERT_TRUE(saved);
    const auto searchable = dir / "searchable.pdf";
    dovel_testing::write_file(searchable.string(), std::string(reinterpret_cast<const char*>((*saved)->data()), (*saved)->size()));
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", searchable.string()}).exit_code, 0);
    const auto text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", searchable.string(), "-"}).out;
    // Each pair must come out together, which also checks that words of one line are placed so
    // that a text reader joins them with a space.
    EXPECT_NE(text.find("Quick brown"), std::string::npos) << text;
    EXPECT_NE(text.find("foxes jump"), std::string::npos) << text;

    // The pages already read are passed on, so this output needs no second recognition.
    auto editable = s.editable_ocr_bytes(id, *pages);
    ASSERT_TRUE(editable) << editable.error();
    const auto edit_path = dir / "editable.pdf";
    dovel_testing::write_file(edit_path.string(),
                              std::string(reinterpret_cast<const char*>((*editable)->data()), (*editable)->size()));
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", edit_path.string()}).exit_code, 0);
    const auto visible = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", edit_path.string(), "-"}).out;
    EXPECT_NE(visible.find("Quick brown"), std::string::npos) << visible;
}

}  // namespace ocr_apply_tesseract_test

}  // namespace dovel_engine::session
