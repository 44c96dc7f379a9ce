/*
 * These tests drive comparison from glyphs to results: words are cut out of page text, two opened
 * documents are compared word by word or as rendered pages, and the outcome comes back as a change
 * list, comment annotations or a report PDF. Documents are mostly laid out from plain strings in
 * which a form feed starts a new page, so the expected words and page numbers can be read off the
 * literals. Page indexes in results count from zero, while the report text counts from one. Word
 * limits belong to one Session, but the injected text fault is set outside any session and has to
 * be cleared by the test that sets it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "compare/compare.h"
#include "engine/js.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "render/inspect/model.h"
#include "render/text.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/word_order.h"

namespace {

using namespace dovel_engine;
using namespace dovel_engine::test_docs;
using dovel_engine::session::Session;

// A text laid out as a new document and opened under `name`.
document::DocId open_compare_text(Session& s, const std::string& name, std::string_view text) {
    // The title "t" plays no part in the comparison. The name given to open is what a report
    // comparison prints as the document's name.
    auto bytes = s.create_from_text("t", text);
    EXPECT_TRUE(bytes.has_value());
    auto id = s.open(name, std::nullopt, *bytes, std::nullopt);
    EXPECT_TRUE(id.has_value());
    return *id;
}

// Drops the page and the box of each word, so a whole word list can be checked against plain
// strings in one assertion.
std::vector<std::string> texts_of(const std::vector<dovel_compare::Word>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

// Runs a table of glyph sequences through js::page_words and checks only the word texts, then
// checks the box of one word by itself with exact coordinates.
TEST(PageWords, SplitsGlyphRunsIntoWords) {
    dovel_render::inspect::model::PageInfo page;
    // The height of 100 matters for the last check, where y is flipped against it. The table cases
    // never look at boxes.
    page.box = {0, 0, 200, 100};
    page.width = 200;
    page.height = 100;
    // One input glyph: its text, the index of its line, and whether a word space goes before it.
    // The flag belongs to the glyph after the gap, so in the first case it is set on "c" and the
    // result is "ab", "c".
    struct G {
        const char* text;
        std::uint32_t line;
        bool space;
    };
    struct Case {
        const char* what;
        std::vector<G> glyphs;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"a word space splits", {{"a", 0, false}, {"b", 0, false}, {"c", 0, true}}, {"ab", "c"}},
        {"a space glyph splits", {{"a", 0, false}, {" ", 0, false}, {"b", 0, false}}, {"a", "b"}},
        {"a no-break space splits", {{"a", 0, false}, {"\xC2\xA0", 0, false}, {"b", 0, false}}, {"a", "b"}},
        {"a new line splits", {{"a", 0, false}, {"b", 1, false}}, {"a", "b"}},
        {"underscores stand apart", {{"N", 0, false}, {"o", 0, false}, {"_", 0, false}, {"_", 0, false},
                                     {"x", 0, false}}, {"No", "__", "x"}},
        {"empty glyphs add nothing", {{"a", 0, false}, {"", 0, false}, {"b", 0, false}}, {"ab"}},
        {"ligatures stay whole", {{"fi", 0, false}, {"t", 0, false}}, {"fit"}},
        {"only spaces", {{" ", 0, false}, {"\t", 0, false}}, {}},
    };
    for (const auto& c : cases) {
        dovel_render::text::PageText text;
        // Each glyph is 5 wide and x advances by 5, so neighbouring boxes touch. No split can come
        // from a gap between boxes, only from the text, the line index or the space flag.
        float x = 10;
        for (const auto& g : c.glyphs) {
            dovel_render::text::TextGlyph glyph;
            glyph.text = g.text;
            glyph.bbox = {x, 20.f + 12.f * static_cast<float>(g.line), x + 5, 30.f + 12.f * static_cast<float>(g.line)};
            x += 5;
            text.glyphs.push_back(glyph);
            // lines and space_before run parallel to glyphs, one entry for each glyph, so all
            // three have to grow together.
            text.lines.push_back(g.line);
            text.space_before.push_back(g.space ? 1 : 0);
        }
        std::vector<std::string> got;
        for (const auto& w : js::page_words(text, page)) got.push_back(w.text);
        EXPECT_EQ(got, c.words) << c.what;
    }
    // Boxes are in user space, y upwards.
    dovel_render::text::PageText text;
    // Two touching glyphs with different tops, so the word's box has to be the union of both and
    // not the box of either one.
    dovel_render::text::TextGlyph g1, g2;
    g1.text = "h";
    g1.bbox = {10, 20, 15, 30};
    g2.text = "i";
    g2.bbox = {15, 18, 20, 30};
    text.glyphs = {g1, g2};
    text.lines = {0, 0};
    text.space_before = {0, 0};
    const auto words = js::page_words(text, page);
    ASSERT_EQ(words.size(), 1u);
    // The union is x 10 to 20 and y 18 to 30 from the top. Flipped against the height of 100, the
    // bottom becomes 100 - 30 = 70 and the top 100 - 18 = 82.
    EXPECT_EQ(words[0].rect, (std::array<double, 4>{10, 70, 20, 82}));
}

// Compares a two-page document with itself and with an edited copy that has one word replaced on
// the first page and one added at the end of the second.
TEST(SessionCompare, SelfAndEditedCopies) {
    Session s;
    const auto old_id = open_compare_text(s, "old.pdf", "the quick brown fox\fjumps over the lazy dog");
    const auto new_id = open_compare_text(s, "new.pdf", "the slow brown fox\fjumps over the lazy dog today");
    const auto words = s.get(old_id)->words();
    EXPECT_EQ(texts_of(words),
              (std::vector<std::string>{"the", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog"}));
    // The form feed lies between "fox" and "jumps", so words 3 and 4 are neighbours in the list
    // but sit on different pages. The list runs through the document without a break at pages.
    EXPECT_EQ(words[3].page, 0u);
    EXPECT_EQ(words[4].page, 1u);

    // The same id on both sides is allowed. It gives no changes but still reports the full word
    // count for each side.
    auto same = s.compare(old_id, old_id);
    ASSERT_TRUE(same.has_value()) << same.error().message();
    EXPECT_TRUE(same->changes.empty());
    EXPECT_EQ(same->old_words, 9u);
    EXPECT_EQ(same->new_words, 9u);

    // The unchanged words around them keep the two edits apart: "quick" pairs with "slow" as one
    // replacement, and "today" has no old word to pair with, so it is an insertion.
    auto r = s.compare(old_id, new_id);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(r->changes.size(), 2u);
    EXPECT_EQ(r->changes[0].kind, dovel_compare::ChangeKind::Replaced);
    EXPECT_EQ(r->changes[0].old.text, "quick");
    EXPECT_EQ(r->changes[0].new_.text, "slow");
    EXPECT_EQ(r->changes[1].kind, dovel_compare::ChangeKind::Inserted);
    EXPECT_EQ(r->changes[1].new_.text, "today");
    EXPECT_EQ(r->changes[1].new_.first_page, 1u);
    ASSERT_EQ(r->changes[1].new_.rects.size(), 1u);
    // The box lies on the page, in user space.
    const auto box = r->changes[1].new_.rects[0];
    // With y upwards on a page 792 high, a bottom edge above 600 puts the word near the top of the
    // page. A box left in top-down coordinates would have a small y and fail here.
    EXPECT_GT(box[0], 0);
    EXPECT_LT(box[2], 612);
    EXPECT_GT(box[1], 600);
    EXPECT_LT(box[3], 792);

    // The list names zero-based page indexes, so {1} keeps the change on the second page and drops
    // "quick" to "slow" on the first.
    auto page_two = s.compare_pages(old_id, new_id, {1});
    ASSERT_TRUE(page_two.has_value());
    ASSERT_EQ(page_two->changes.size(), 1u);
    EXPECT_EQ(page_two->changes[0].new_.text, "today");
    // Choosing pages filters the changes only. The count stays at all 9 words of the old document,
    // not the 5 on its second page.
    EXPECT_EQ(page_two->old_words, 9u);
    // Page index 7 exists in neither document, and that gives an empty change list instead of an
    // error.
    EXPECT_TRUE(s.compare_pages(old_id, new_id, {7})->changes.empty());
}

// Checks the exact messages for an unknown id on either side and for documents above the word
// limit. Callers show these texts, so the wording is part of what is tested.
TEST(SessionCompare, RefusalsAndTheWordLimit) {
    Session s;
    const auto a = open_compare_text(s, "a.pdf", "one two three");
    const auto b = open_compare_text(s, "b.pdf", "one two four");
    // The session has opened two documents and 99 is the id of neither. The unknown id is tried as
    // the old and as the new document, and through the report, marking and visual entry points
    // too.
    EXPECT_EQ(s.compare(99, a).error().message(), "no such document");
    EXPECT_EQ(s.compare(a, 99).error().message(), "no such document");
    EXPECT_EQ(s.compare_report(a, 99).error().message(), "no such document");
    EXPECT_EQ(s.mark_differences(a, 99).error().message(), "no such document");
    EXPECT_EQ(s.compare_visual(99, a, 72).error().message(), "no such document");

    // Six words together pass a limit of six; a limit of five stops the
    // reading of the second document and nothing changes.
    s.set_compare_word_limit(6);
    // The limit is inclusive: 3 + 3 = 6 words are accepted at a limit of 6.
    EXPECT_TRUE(s.compare(a, b).has_value());
    s.set_compare_word_limit(5);
    const char* refused = "the documents hold more than 5 words together; compare smaller documents";
    EXPECT_EQ(s.compare(a, b).error().message(), refused);
    EXPECT_EQ(s.mark_differences(a, b).error().message(), refused);
    // mark_differences writes into its second document, so this shows that the refusal came before
    // any annotation was added to it.
    EXPECT_FALSE(s.get(b)->dirty);
    // A document compared with itself counts its words twice.
    EXPECT_EQ(s.compare(a, a).error().message(), refused);
    // The self-comparison needs 3 + 3 = 6 although only one document is open, so 6 is the smallest
    // limit that lets it through.
    s.set_compare_word_limit(6);
    EXPECT_TRUE(s.compare(a, a).has_value());
    // Here the first document alone, with 3 words, is already above the limit. The message is the
    // same and prints the limit in force.
    s.set_compare_word_limit(2);
    EXPECT_EQ(s.compare(a, b).error().message(),
              "the documents hold more than 2 words together; compare smaller documents");
    EXPECT_EQ(Session::kMaxCompareWords, 5'000'000u);
}

// Word comparison and the report hand out document text, so both need the copy permission on both
// sides. The visual comparison returns only areas and does not.
TEST(SessionCompare, CopyingMustBeAllowedOnBothDocuments) {
    Session s;
    auto plain = s.create_from_text("t", "some words here");
    ASSERT_TRUE(plain.has_value());
    // The cast keeps the bit pattern and only changes the type to the signed 32-bit one that the
    // permission value has.
    const auto locked = protect(plain->vector(), dovel_crypt::EncryptionMethod::Aes128, static_cast<std::int32_t>(0xFFFFF0C4));
    // The same locked bytes are opened twice and differ only in the password. Any difference in
    // the results below therefore comes from the rights the password gives.
    auto user = s.open("l.pdf", std::nullopt, locked, std::string("user"));
    auto owner = s.open("o.pdf", std::nullopt, locked, std::string("owner"));
    auto open_one = s.open("p.pdf", std::nullopt, *plain, std::nullopt);
    ASSERT_TRUE(user && owner && open_one);
    const std::string refusal =
        "the document's security settings don't allow copying text and images; open it with the owner "
        "password to make this change";
    // The restricted document is tried as the old and as the new side, since checking just one of
    // them would let its text out through the other.
    EXPECT_EQ(s.compare(*user, *open_one).error().message(), refusal);
    EXPECT_EQ(s.compare(*open_one, *user).error().message(), refusal);
    EXPECT_EQ(s.compare_report(*open_one, *user).error().message(), refusal);
    // The owner password lifts the restriction. The locked copy was made from the plain document,
    // so the comparison also proves that its text is read back unchanged: three words and no
    // changes.
    auto ok = s.compare(*owner, *open_one);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_TRUE(ok->changes.empty());
    EXPECT_EQ(ok->old_words, 3u);
    // The pages are compared whatever the permissions.
    EXPECT_TRUE(s.compare_visual(*user, *open_one, 72).has_value());
}

// Marks go into the new document only, one annotation for each change, and all of them form a
// single undo step.
TEST(SessionCompare, MarkingAddsOneCommentPerChangeAsOneStep) {
    Session s;
    const auto old_id = open_compare_text(s, "old.pdf", "alpha beta gamma delta\nepsilon zeta");
    const auto new_id = open_compare_text(s, "new.pdf", "alpha BETA gamma\nepsilon zeta eta");
    // Without differences nothing may be written: the count is 0, the document stays clean and no
    // empty undo step is left behind.
    auto same = s.mark_differences(new_id, new_id);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, 0u);
    EXPECT_FALSE(s.get(new_id)->dirty);
    EXPECT_FALSE(s.undo(new_id).has_value());

    // Three changes are expected: "beta" against "BETA", because letter case counts, then "delta"
    // deleted, then "eta" inserted. The annotations follow the same reading order.
    auto marked = s.mark_differences(old_id, new_id);
    ASSERT_TRUE(marked.has_value()) << marked.error().message();
    EXPECT_EQ(*marked, 3u);
    const auto& annots = s.get(new_id)->info().annotations;
    ASSERT_EQ(annots.size(), 3u);
    // A deleted word has no place of its own in the new document, so it gets a Text note, while
    // replaced and inserted words are highlighted where they stand.
    struct Want {
        const char* subtype;
        const char* contents;
    };
    const Want want[] = {{"Highlight", "Replaced: \"beta\" with \"BETA\""},
                         {"Text", "Deleted: \"delta\""},
                         {"Highlight", "Inserted: \"eta\""}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(annots[i].subtype, want[i].subtype);
        EXPECT_EQ(annots[i].contents, want[i].contents);
        EXPECT_EQ(annots[i].author, "Compare");
    }
    // The replaced text is one word, so its highlight needs just one quad.
    ASSERT_EQ(annots[0].quads.size(), 1u);
    ASSERT_TRUE(annots[0].color.has_value());
    // The colour is compared with a tolerance because it has been written to the document as a
    // decimal number and read back.
    EXPECT_NEAR((*annots[0].color)[2], 0.95, 1e-3);
    // The note sits at the top-left of the next unchanged word, "epsilon".
    const auto words = s.get(new_id)->words();
    // The new document's words are alpha, BETA, gamma, epsilon, so index 3 is "epsilon". Element 0
    // of a rect is its left edge and element 3 its top, with y upwards.
    EXPECT_NEAR(annots[1].rect[0], words[3].rect[0], 0.01);
    EXPECT_NEAR(annots[1].rect[3], words[3].rect[3], 0.01);
    EXPECT_FALSE(s.get(old_id)->dirty);

    // One undo takes back all three annotations. If each mark were its own step, two would remain
    // after this call.
    auto undone = s.undo(new_id);
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(undone->text, "Mark differences");
    EXPECT_TRUE(s.get(new_id)->info().annotations.empty());
}

// Writes the bytes to a temporary file for the command-line tools and returns its path; the caller
// removes the file. The process id in the name keeps test processes running side by side apart.
// The stream is a temporary, so the file is flushed and closed before the path is returned.
std::string write_compare_temp(const document::Bytes& bytes, const std::string& stem) {
    const auto path = std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid()) + ".pdf");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    return path.string();
}

// Reads the generated report back with outside tools and compares its words with those of the
// report text made directly from the comparison.
TEST(SessionCompare, ReportPdfHoldsTheReportText) {
    Session s;
    const auto old_id = open_compare_text(s, "old.pdf", "first second third");
    const auto new_id = open_compare_text(s, "new.pdf", "first 2nd third fourth");
    auto bytes = s.compare_report(old_id, new_id);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    // The report comes back as bytes and is not opened in the session, so the two input documents
    // are still the only ones.
    EXPECT_EQ(s.documents().size(), 2u);
    auto identical = s.compare_report(old_id, old_id);
    ASSERT_TRUE(identical.has_value());
    // The skip comes after the checks that need no tools, so those run on every machine.
    if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("qpdf"))
        GTEST_SKIP() << "pdftotext or qpdf is not installed";
    const std::string expected = dovel_compare::report(*s.compare(old_id, new_id), "old.pdf", "new.pdf");
    // The report counts pages from 1 for the reader, whereas first_page in the change list counts
    // from 0.
    EXPECT_NE(expected.find("1. Replaced (old page 1, new page 1)"), std::string::npos);
    // Both the report with changes and the one for identical documents go through the same round
    // trip, since a report without changes has to be a valid PDF as well.
    for (const auto& [made, text] : {std::pair{*bytes, expected},
                                     std::pair{*identical, dovel_compare::report(*s.compare(old_id, old_id),
                                                                                 "old.pdf", "old.pdf")}}) {
        const auto path = write_compare_temp(made, "compare-report-");
        auto checked = dovel_testing::run_tool({"qpdf", "--check", path});
        EXPECT_EQ(checked.exit_code, 0) << checked.out;
        // The final "-" makes pdftotext write to standard output, which run_tool captures in out.
        auto read = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", path, "-"});
        std::filesystem::remove(path);
        // Both sides go through word_list, so the text is compared as words. The PDF may break
        // lines in other places than the report string does.
        EXPECT_EQ(dovel_testing::word_list(read.out), dovel_testing::word_list(text));
    }
}

// A page with, when `box`, one filled blue square at 100..150 both ways.
std::string square_page_pdf(bool box) {
    // Both variants are built from the same objects and differ only in the content stream. The
    // square is therefore the only thing a visual comparison can find.
    dovel_testing::PdfBuilder b;
    const std::string content = box ? "0 0 1 rg 100 100 50 50 re f" : "";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.stream(4, "", content);
    return b.build();
}

// Visual comparison works on a grid of cells, so the found area may be larger than the square but
// must never cut into it.
TEST(SessionCompare, VisualDifferencesCoverTheChangedArea) {
    Session s;
    auto plain = s.open("a.pdf", std::nullopt, bytes_of(square_page_pdf(false)), std::nullopt);
    auto boxed = s.open("b.pdf", std::nullopt, bytes_of(square_page_pdf(true)), std::nullopt);
    ASSERT_TRUE(plain && boxed);
    // The page with the square is compared with itself, so the empty result comes from equal
    // drawing and not from blank pages.
    auto none = s.compare_visual(*boxed, *boxed, 72);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // The resolutions lie inside, below and above the range of 18 to 150. A cell is 8 pixels wide,
    // which is 8 points at 72 dpi, 32 points at 10 (clamped to 18) and 3.84 points at 1000
    // (clamped to 150).
    for (float dpi : {72.f, 10.f, 1000.f}) {
        auto found = s.compare_visual(*plain, *boxed, dpi);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        ASSERT_EQ(found->size(), 1u) << dpi;
        const auto& d = (*found)[0];
        EXPECT_EQ(d.page, 0u);
        // Whole cells around the square: at most one cell (at the clamped
        // resolution) past each edge.
        const double cell = 8 * 72 / std::clamp(dpi, 18.f, 150.f);
        // i picks the axis: rect[i] is the low edge and rect[i + 2] the high edge. At 72 dpi the
        // low edge must lie in 92 to 100 and the high edge in 150 to 158, with 1e-3 allowed for
        // rounding.
        for (int i = 0; i < 2; ++i) {
            EXPECT_LE(d.rect[i], 100 + 1e-3);
            EXPECT_GE(d.rect[i], 100 - cell - 1e-3);
            EXPECT_GE(d.rect[i + 2], 150 - 1e-3);
            EXPECT_LE(d.rect[i + 2], 150 + cell + 1e-3);
        }
    }
}

}  // namespace

namespace {

// A page whose text can't be read drops out of the word list, and the comparison goes on with the
// other pages instead of failing.
TEST(SessionCompare, PagesThatFailToReadAreLeftOut) {
    Session s;
    const auto id = open_compare_text(s, "p.pdf", "first page\fsecond page\fthird page");
    // The argument is a page index, so the second of the three pages fails. The fault has to be
    // set before both the direct reading and the comparison, since each reads the text.
    dovel_render::raster::inject_text_fault(1);
    const auto words = s.get(id)->words();
    auto r = s.compare(id, id);
    // The fault is cleared before the first assertion. An ASSERT that fails returns at once and
    // would otherwise leave the fault on for later tests.
    dovel_render::raster::inject_text_fault(std::nullopt);
    EXPECT_EQ(texts_of(words), (std::vector<std::string>{"first", "page", "third", "page"}));
    ASSERT_TRUE(r.has_value());
    // Two readable pages of two words each make 4.
    EXPECT_EQ(r->old_words, 4u);
    EXPECT_TRUE(r->changes.empty());
}

TEST(SessionCompare, TenThousandOneWordPages) {
    // Every page the same word: no word is unique, yet the one changed page
    // is found alone once the equal ends are trimmed.
    std::string old_text, new_text;
    // The first page gets no form feed, since a leading one would add an empty page and shift
    // every index by one.
    for (int i = 0; i < 10'000; ++i) {
        old_text += i ? "\fsame" : "same";
        new_text += i == 5'000 ? "\fother" : i ? "\fsame" : "same";
    }
    Session s;
    const auto a = open_compare_text(s, "a.pdf", old_text);
    const auto b = open_compare_text(s, "b.pdf", new_text);
    auto r = s.compare(a, b);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->old_words, 10'000u);
    // The equal ends are 5,000 words before the change and 4,999 after it. Trimming them leaves
    // one word against one, hence a single replacement.
    ASSERT_EQ(r->changes.size(), 1u);
    EXPECT_EQ(r->changes[0].kind, dovel_compare::ChangeKind::Replaced);
    EXPECT_EQ(r->changes[0].new_.first_page, 5'000u);
    EXPECT_EQ(r->changes[0].new_.text, "other");
}

}  // namespace

namespace {

// The session aligns the words by their hashes and reads only the changed
// words again; what it reports equals the comparison of the whole lists.
TEST(SessionCompare, ChangedWordsReadAgainMatchTheWholeLists) {
    // The two texts are compared as old and new, and what names the case in failure messages.
    struct Case {
        const char* what;
        const char* old_text;
        const char* new_text;
    };
    // The cases put changes at both ends, across page borders, over whole pages and among repeated
    // words, where picking the wrong page or offset to read again would show. A lone form feed
    // makes a document that has pages but no words.
    const Case cases[] = {
        {"one word replaced", "alpha beta gamma\fdelta epsilon", "alpha beta gamma\fdelta omega"},
        {"a page deleted", "one two\fthree four five\fsix seven", "one two\fsix seven"},
        {"words inserted at the start", "b c d\fe f", "x y b c d\fe f"},
        {"words deleted at the end", "a b c\fd e f", "a b c\fd"},
        {"the last page deleted", "a b c\fd e f", "a b c"},
        {"a change over three pages", "a b\fc d\fe f\fg h", "a x\fy\fz f\fg h"},
        {"every word new", "a b c\fd", "p q\fr s t"},
        {"old without words", "\f", "new words here"},
        {"new without words", "old words here", "\f"},
        {"repeated words", "a a a a\fa a\fa a a", "a a a\fa a b a\fa a a a"},
    };
    for (const auto& c : cases) {
        Session s;
        const auto a = open_compare_text(s, "a.pdf", c.old_text);
        const auto b = open_compare_text(s, "b.pdf", c.new_text);
        auto r = s.compare(a, b);
        ASSERT_TRUE(r.has_value()) << c.what;
        // The reference result takes the complete word lists of both documents and aligns them
        // directly, without the session's shortcut.
        const auto whole = dovel_compare::compare(s.get(a)->words(), s.get(b)->words());
        EXPECT_EQ(r->old_words, whole.old_words) << c.what;
        EXPECT_EQ(r->new_words, whole.new_words) << c.what;
        EXPECT_TRUE(r->changes == whole.changes) << c.what;
        // Every case contains a real difference. Without this check, two results that were both
        // wrongly empty would count as a match.
        EXPECT_FALSE(r->changes.empty()) << c.what;
    }
}

}  // namespace
