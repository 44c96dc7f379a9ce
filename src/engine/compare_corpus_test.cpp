// Comparisons over the corpus: every file that opens is identical to
// itself; text-heavy files against copies with page 2 deleted (by our own
// edit and by qpdf) and with pages 2 and 3 swapped (by qpdf) give exactly
// the deletions and insertions of those pages, whose words equal the
// pdftotext words of the pages; a file rendered twice differs nowhere, and
// a box added by a content edit is found in the cells it covers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <png.h>

#include "compare/compare.h"
#include "create/picture_files.h"
#include "engine/session.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace {

using dovel_compare::ChangeKind;
using dovel_engine::session::Session;

// The same figure is the stride of the row loop and the end of the parameter range, and both must
// use it: shard 3 takes manifest rows 3, 11, 19 and so on, so the shards together visit each row
// exactly once, however many rows there are.
constexpr std::size_t kSelfShards = 8;

// Gives nullopt both when the file can't be read and when the session refuses to open it; the
// session's error is dropped, so callers learn only that there is no document. The edit test opens
// one path several times in the same session and counts on getting separate documents, since it
// edits one and compares it with another.
std::optional<dovel_engine::document::DocId> open_compare_file(Session& s, const std::filesystem::path& path,
                                                      const std::optional<std::string>& password) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto id = s.open(path.filename().string(), path,
                     std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), password);
    if (!id) return std::nullopt;
    return *id;
}

// The parameter is the shard's first manifest row.
class CompareSelfCorpus : public testing::TestWithParam<std::size_t> {};

// Each PDF row ends in one of three tallies: not opened, refused for copying, or compared. A file
// that can't be opened is no failure here, because the corpus may hold such files; it is only
// counted.
TEST_P(CompareSelfCorpus, EveryFileIsIdenticalToItself) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto rows = dovel_testing::read_manifest();
    std::size_t files = 0, unopened = 0, identical = 0, refused = 0, with_words = 0;
    for (std::size_t i = GetParam(); i < rows.size(); i += kSelfShards) {
        const std::string label = rows[i].get("path");
        if (!label.ends_with(".pdf")) continue;
        ++files;
        // A session for each row, so no open document carries over from one file to the next.
        Session s;
        const auto id = open_compare_file(s, rows[i].path(), dovel_testing::manifest_password(rows[i].get("notes")));
        if (!id) {
            ++unopened;
            continue;
        }
        // The comparison is asked for before the permission is looked at, so that a document that
        // forbids copying is shown to give the error and not a result.
        auto r = s.compare(*id, *id);
        if (!s.get(*id)->allows_copying()) {
            ++refused;
            // An assertion and not an expectation, because the next check reads the error, which
            // exists only when there is no result. A failure here ends the whole shard.
            ASSERT_FALSE(r.has_value()) << label;
            EXPECT_EQ(r.error().message(),
                      "the document's security settings don't allow copying text and images; open it with the "
                      "owner password to make this change")
                << label;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << label << ": " << r.error().message();
        EXPECT_TRUE(r->changes.empty()) << label << ": " << r->changes.size() << " changes";
        EXPECT_EQ(r->old_words, r->new_words) << label;
        // The condition adds 0 or 1. A file that breaks either expectation above is left out, so
        // the sum at the end of the test no longer matches either.
        identical += r->changes.empty() && r->old_words == r->new_words;
        // Only printed. Two empty word lists are equal without proving much, so this figure tells
        // how many of the comparisons had text to work on.
        with_words += r->old_words > 0;
    }
    std::printf("shard %zu: %zu files, %zu not opened, %zu refused for copying, %zu identical to themselves "
                "(%zu with words)\n",
                GetParam(), files, unopened, refused, identical, with_words);
    EXPECT_EQ(identical + unopened + refused, files);
}

// Range leaves out its end, so the parameters are 0 to 7, one test instance each.
INSTANTIATE_TEST_SUITE_P(Corpus, CompareSelfCorpus, testing::Range<std::size_t>(0, kSelfShards));

// Known edits on this many text-heavy files.
constexpr std::size_t kEditedFiles = 30;
// A file takes part when it has at least 3 pages, page 2 holds at least
// this many words and page 3 some other text.
constexpr std::size_t kMinPageWords = 20;

// The words of a side text, as the peer's text is split.
std::vector<std::string> side_words(const dovel_compare::Comparison& r, ChangeKind kind) {
    // Collects the words of one kind of change, in the order of the changes. For Deleted the old
    // side's text is read, for another kind the new side's. The text goes through the same
    // splitter as the page words and pdftotext's output, so that the lists can be compared item by
    // item.
    std::vector<std::string> out;
    for (const auto& c : r.changes) {
        if (c.kind != kind) continue;
        const auto words = dovel_testing::word_list(kind == ChangeKind::Deleted ? c.old.text : c.new_.text);
        out.insert(out.end(), words.begin(), words.end());
    }
    return out;
}

// Pages count from 0 here, so page 2 of the file is 1. The words are joined with spaces and split
// again, which means the result can have another length than the number of Word entries on the
// page; the edit test counts those entries separately for that reason.
std::vector<std::string> words_on_page(const std::vector<dovel_compare::Word>& words, std::uint32_t page) {
    std::string text;
    for (const auto& w : words)
        if (w.page == page) text += w.text + " ";
    return dovel_testing::word_list(text);
}

// Files whose page text pdftotext splits or orders differently from ours,
// with the cause; for them the deleted words are checked against our own
// page words only.
const std::map<std::string, std::string> kPeerExcused = {
    {"text/pdfminer_issue-1061-colour-space-stack.pdf",
     "pdftotext joins the two halves of a word hyphenated at a line end; we keep the hyphen and both halves; the two columns are read in another order"},
    {"text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf",
     "pdftotext joins the two halves of a word hyphenated at a line end; we keep the hyphen and both halves"},
    {"text/pysample_multicolumn.pdf",
     "pdftotext joins the two halves of a word hyphenated at a line end; we keep the hyphen and both halves; the columns are read in another order"},
    {"basic/opf_webCapture.pdf",
     "pdftotext joins the two halves of a word hyphenated at a line end; we keep the hyphen and both halves (\"manual-1-pagealyzer.pdf\"); the blocks are read in another order"},
    {"basic/pdfcpu_Acroforms2.pdf",
     "kerned words: pdftotext and we break letters apart at different gaps (\"were\" and \"wer e\", \"signi.f icant\" and \"signif.icant\")"},
    {"basic/pdfcpu_T6.pdf",
     "the same words; pdftotext reads the page's blocks in another order (table cells)"},
    {"basic/pdfjs_TAMReview.pdf",
     "pdftotext finds no Unicode for the font's glyphs and no word spaces (words run together, symbols for letters)"},
    {"basic/pdfjs_tracemonkey.pdf",
     "pdftotext joins the two halves of a word hyphenated at a line end; we keep the hyphen and both halves; the spacing diaeresis of \"naive\" is a glyph we set apart"},
    {"incremental/pdfjs_comments.pdf",
     "the tracemonkey paper again: pdftotext joins the two halves of a word hyphenated at a line end; we keep the hyphen and both halves"},
    {"basic/pdflib_us_constitution.pdf",
     "pdftotext joins the two halves of a word hyphenated at a line end; we keep the hyphen and both halves; pdftotext splits letter-spaced small-capital headings into letters; we set a spaced fi ligature apart"},
    {"basic/pypdf_indirect-rotation.pdf",
     "letter-spaced text: pdftotext puts a space between every letter, we keep the words"},
    {"fonts/opf_test_fontArialNotEmbedded.pdf",
     "the same words; pdftotext reads the page's blocks in another order"},
    {"fonts/pdflib_standard_fonts_demo.pdf",
     "character tables whose glyphs stand wider apart than a word space: pdftotext runs each row together, we give one word a glyph"},
    {"forms-acro/pdflib_with_combed_fields.pdf",
     "the same words; pdftotext reads the page's blocks in another order (form text)"},
    {"signatures/pdfcpu_adbe-pkcs7-detached-usageRights.pdf",
     "the same words; pdftotext reads the page's blocks in another order; pdftotext joins the two halves of a word hyphenated at a line end; we keep the hyphen and both halves (\"self-employment\")"},
    {"signatures/pdfcpu_adbe-x509-rsa_sha1-sample01.pdf",
     "the same words; pdftotext reads the page's blocks in another order"},
    {"signatures/pdfjs_issue6127.pdf",
     "a form with dotted leader lines and spaced letters: pdftotext breaks and joins them at other gaps (\"ASSURE\" and \"ASSUR E\")"},
    {"graphics/pdfbox_survey.pdf",
     "a web address with an underscore (\"EN_I...\"): runs of underscores are words of their own here"},
};

// Our page 2 words found in pdftotext's and pdftotext's in ours, and the
// order figure, at least this when the lists are not equal.
constexpr double kPeerShare = 0.9;

// The session's comparison, which aligns hashes and reads the changed
// words again, equals the comparison of the two documents' whole word
// lists.
void expect_whole_list_comparison(const Session& s, const dovel_compare::Comparison& got, dovel_engine::document::DocId old_id,
                                  dovel_engine::document::DocId new_id, const std::string& label) {
    // Both calls start from the same two open documents, so a difference can only come from the
    // way the session compares, not from the files. The counts are checked first, then the full
    // list of changes, order included.
    const auto whole = dovel_compare::compare(s.get(old_id)->words(), s.get(new_id)->words());
    EXPECT_EQ(got.old_words, whole.old_words) << label;
    EXPECT_EQ(got.new_words, whole.new_words) << label;
    EXPECT_TRUE(got.changes == whole.changes) << label << ": " << got.changes.size() << " changes against "
                                              << whole.changes.size() << " from the whole word lists";
}

TEST(CompareEditCorpus, DeletedAndSwappedPagesAreTheOnlyChanges) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext"))
        GTEST_SKIP() << "qpdf or pdftotext not found; skipping";
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("compare-corpus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Keyed by the manifest's path, which has the same "category/file" form as the labels built
    // below. Looking up a label the manifest lacks adds an empty entry, and the file is then
    // opened without a password.
    std::map<std::string, std::optional<std::string>> passwords;
    for (const auto& row : dovel_testing::read_manifest())
        passwords[row.get("path")] = dovel_testing::manifest_password(row.get("notes"));
    // The order of the categories matters: the loop stops after the first kEditedFiles files that
    // qualify, so a file added to an early category can push a later one out of the test and may
    // need an entry of its own in kPeerExcused.
    std::vector<std::filesystem::path> candidates;
    for (const char* category : {"text", "basic", "tagged", "pdfa", "pdf20", "linearized", "xref-streams", "fonts",
                                 "annotations", "forms-acro", "signatures", "images", "graphics", "incremental",
                                 "text-rtl-cjk", "forms-xfa", "3d", "damaged", "large"})
        for (const auto& p : dovel_testing::corpus_pdfs(category)) candidates.push_back(p);
    std::size_t used = 0, peer_equal = 0, visual_clean = 0, one_move = 0, box_found = 0;
    for (const auto& path : candidates) {
        if (used == kEditedFiles) break;
        const std::string label = path.parent_path().filename().string() + "/" + path.filename().string();
        Session s;
        const auto id = open_compare_file(s, path, passwords[label]);
        // Three pages are the least that both edits can work with, as they keep or move page 3.
        if (!id || !s.get(*id)->allows_copying() || s.get(*id)->info().pages.size() < 3) continue;
        if (s.get(*id)->render_config.password) continue;  // qpdf would need the password too
        // A dynamic XFA form laid out at open has pages the file does not.
        if (s.get(*id)->xfa_report) continue;
        const auto words = s.get(*id)->words();
        const auto page2 = words_on_page(words, 1), page3 = words_on_page(words, 2);
        // Two pages with the same words would make the swap invisible to a word comparison, so
        // such files are passed over, as are those with too little text to say anything.
        if (page2.size() < kMinPageWords || page3.empty() || page2 == page3) continue;
        ++used;
        // Counted in Word entries, the unit of old_words and new_words. The size of page2 is in
        // split words and can't stand in for it in the sums below.
        const auto raw_page2 = static_cast<std::size_t>(
            std::count_if(words.begin(), words.end(), [](const dovel_compare::Word& w) { return w.page == 1; }));
        const std::size_t pages = s.get(*id)->info().pages.size();

        // Page 2 deleted by our own edit, and by qpdf.
        const auto copy = open_compare_file(s, path, passwords[label]);
        ASSERT_TRUE(copy.has_value());
        // The edit counts pages from 0, so 1 is page 2. qpdf counts from 1 and takes z as the last
        // page, so its "1,3-z" leaves out the same page.
        ASSERT_TRUE(s.apply(*copy, dovel_engine::edit::DeletePages{{1}})) << label;
        const std::string deleted_path = (dir / "deleted.pdf").string();
        const auto q = dovel_testing::run_tool({"qpdf", path.string(), "--pages", path.string(), "1,3-z", "--",
                                                deleted_path});
        ASSERT_LE(q.exit_code, 3) << label << q.err;  // 3: warnings
        const auto by_qpdf = open_compare_file(s, deleted_path, std::nullopt);
        ASSERT_TRUE(by_qpdf.has_value()) << label;
        // Both copies are held to the same expectations; a failure on just one of them points to
        // the edit or to qpdf's output and not to the comparison.
        for (const auto edited : {*copy, *by_qpdf}) {
            auto r = s.compare(*id, edited);
            ASSERT_TRUE(r.has_value()) << label << ": " << r.error().message();
            expect_whole_list_comparison(s, *r, *id, edited, label);
            // All changes must be deletions, but their number is left open: words that page 2
            // shares with its neighbours can split the deletion into several pieces.
            EXPECT_EQ(r->count(ChangeKind::Deleted), r->changes.size()) << label << ": changes besides deletions";
            EXPECT_EQ(r->old_words, words.size()) << label;
            // With 1000 words in the file and 200 on page 2, the edited copy must have 800:
            // nothing else may be lost or gained.
            EXPECT_EQ(r->new_words + raw_page2, words.size()) << label;
            auto deleted = side_words(*r, ChangeKind::Deleted);
            EXPECT_EQ(deleted.size(), page2.size()) << label;
            // Sorted because the alignment may pick either of two equal words. Take "x a b a c"
            // with "a b" as page 2: the copy reads "x a c", and both "a b" and "b a" are right
            // answers for what was deleted. Sorted, both are a, b.
            std::sort(deleted.begin(), deleted.end());
            auto want = page2;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(deleted, want) << label;
        }
        // Our page 2 words against pdftotext's, both ways.
        const auto peer = dovel_testing::run_tool({"pdftotext", "-f", "2", "-l", "2", "-enc", "UTF-8", path.string(), "-"});
        const auto peer_words = dovel_testing::word_list(peer.out);
        const std::size_t shared = dovel_testing::shared_words(page2, peer_words);
        // This division needs no guard, since files with fewer than kMinPageWords words on page 2
        // were passed over. pdftotext may find no words at all, so the next one has a guard and
        // gives 0, which counts as a mismatch.
        const double ours_found = static_cast<double>(shared) / static_cast<double>(page2.size());
        const double peer_found = peer_words.empty() ? 0 : static_cast<double>(shared) / static_cast<double>(peer_words.size());
        const double order = dovel_testing::order_figure(page2, peer_words);
        std::printf("%s: page 2 %zu words, pdftotext %zu; ours in pdftotext's %.3f, pdftotext's in ours %.3f, "
                    "order %.3f\n",
                    label.c_str(), page2.size(), peer_words.size(), ours_found, peer_found, order);
        // There is a middle case that neither counts nor fails: lists that differ while all three
        // figures reach kPeerShare. With 100 words of ours, 95 of pdftotext's and 90 shared, the
        // shares are 0.90 and 0.947, and both pass.
        if (peer_words == page2) {
            ++peer_equal;
        } else if (!kPeerExcused.contains(label) &&
                   (ours_found < kPeerShare || peer_found < kPeerShare || order < kPeerShare)) {
            // Records the failure and goes on, so one run lists all the files that need a look.
            ADD_FAILURE() << label << ": page 2 words differ from pdftotext's: " << page2.size() - shared
                          << " of ours not in pdftotext's, " << peer_words.size() - shared
                          << " of pdftotext's not in ours, order " << order;
        }

        // Pages 2 and 3 swapped: what is deleted is inserted elsewhere, all
        // of it on those pages, at most the words of the shorter page each
        // way; most often one deletion and one insertion.
        const std::string swapped_path = (dir / "swapped.pdf").string();
        // A file of exactly 3 pages has no page 4, and a range that starts there would name a page
        // that doesn't exist.
        const std::string order_arg = pages > 3 ? "1,3,2,4-z" : "1,3,2";
        const auto sq =
            dovel_testing::run_tool({"qpdf", path.string(), "--pages", path.string(), order_arg, "--", swapped_path});
        ASSERT_LE(sq.exit_code, 3) << label << sq.err;
        const auto swapped = open_compare_file(s, swapped_path, std::nullopt);
        ASSERT_TRUE(swapped.has_value()) << label;
        auto r = s.compare(*id, *swapped);
        ASSERT_TRUE(r.has_value()) << label;
        expect_whole_list_comparison(s, *r, *id, *swapped, label);
        // Filled from both sides of each change whatever its kind, so a change that carries an old
        // and a new text counts in both lists.
        std::vector<std::string> gone, added;
        for (const auto& c : r->changes) {
            for (const auto& w : dovel_testing::word_list(c.old.text)) gone.push_back(w);
            for (const auto& w : dovel_testing::word_list(c.new_.text)) added.push_back(w);
            // An empty side has no page range worth checking. Pages count from 0, so 1 and 2 are
            // the swapped pages 2 and 3.
            if (!c.old.text.empty()) {
                EXPECT_GE(c.old.first_page, 1u) << label;
                EXPECT_LE(c.old.last_page, 2u) << label;
            }
            if (!c.new_.text.empty()) {
                EXPECT_GE(c.new_.first_page, 1u) << label;
                EXPECT_LE(c.new_.last_page, 2u) << label;
            }
        }
        // The longer page can stay in place while the shorter one moves past it. With 300 words on
        // page 2 and 120 on page 3, keeping the 300 costs 120 deletions and 120 insertions; words
        // the pages share can only lower that.
        EXPECT_LE(gone.size(), std::min(page2.size(), page3.size())) << label;
        std::sort(gone.begin(), gone.end());
        std::sort(added.begin(), added.end());
        EXPECT_EQ(gone, added) << label;
        // Counted but not required: words found on both pages can break the move into more than
        // two changes.
        one_move += r->changes.size() == 2 && r->count(ChangeKind::Deleted) == 1 && r->count(ChangeKind::Inserted) == 1;

        // A file and itself rendered twice differ in no region.
        auto visual = s.compare_visual(*id, *id, 72);
        ASSERT_TRUE(visual.has_value());
        EXPECT_TRUE(visual->empty()) << label << ": " << visual->size() << " regions";
        visual_clean += visual->empty();

        // A filled box added to page 1 by a content edit: the pages differ in
        // the cells the box covers and nowhere else.
        const auto boxed = open_compare_file(s, path, passwords[label]);
        ASSERT_TRUE(boxed.has_value());
        dovel_engine::pictures::MarkFile picture;
        picture.name = "box.png";
        picture.bytes = std::make_shared<const std::vector<std::uint8_t>>(
            dovel_create::testing::png_file(8, 8, PNG_COLOR_TYPE_RGB, 0));
        const std::array<double, 4> shown{100, 100, 200, 160};
        ASSERT_TRUE(s.apply(*boxed, dovel_engine::edit::AddImage{0, picture, shown})) << label;
        // The box was placed in page coordinates, while the regions are measured on the rendered
        // page. The view matrix carries the rectangle over, so that the two can be compared edge
        // by edge.
        const auto first = dovel_model::page_at(s.get(*boxed)->editor->cos, 0);
        ASSERT_TRUE(first.has_value()) << label;
        const auto box = first->view_matrix(s.get(*boxed)->editor->cos).bbox(shown[0], shown[1], shown[2], shown[3]);
        auto found = s.compare_visual(*id, *boxed, 72);
        ASSERT_TRUE(found.has_value()) << label << ": " << found.error().message();
        EXPECT_FALSE(found->empty()) << label;
        // Whole 8-pixel cells at 72 dpi: nothing a cell or more past the box.
        constexpr double kCell = 8;
        // Starts false when there are no regions, as the loop below would otherwise run zero times
        // and leave it true.
        bool inside = !found->empty();
        // The union of all regions. Starting at the infinities lets the first region set all four
        // edges; with no region the union stays inside out and the coverage check fails.
        std::array<double, 4> all{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const auto& d : *found) {
            // Index i is the low edge of an axis and i + 2 the high edge, x first and then y.
            for (int i = 0; i < 2; ++i) {
                all[i] = std::min(all[i], d.rect[i]);
                all[i + 2] = std::max(all[i + 2], d.rect[i + 2]);
            }
            EXPECT_EQ(d.page, 0u) << label;
            // The slack is one cell, because a region grows to whole cells. If the box starts at x
            // 100 and cells are counted from 0, its first cell starts at 96, which is within the
            // limit of 92; a region starting at 88 is not. The 1e-6 takes up rounding in the
            // mapped edges.
            const bool within = d.page == 0 && d.rect[0] >= box[0] - kCell - 1e-6 && d.rect[1] >= box[1] - kCell - 1e-6 &&
                                d.rect[2] <= box[2] + kCell + 1e-6 && d.rect[3] <= box[3] + kCell + 1e-6;
            EXPECT_TRUE(within) << label << ": a region [" << d.rect[0] << " " << d.rect[1] << " " << d.rect[2] << " "
                                << d.rect[3] << "] outside the box [" << box[0] << " " << box[1] << " " << box[2]
                                << " " << box[3] << "]";
            inside = inside && within;
        }
        // And together the regions reach every edge of the box.
        const bool covered = all[0] <= box[0] + kCell && all[1] <= box[1] + kCell && all[2] >= box[2] - kCell &&
                             all[3] >= box[3] - kCell;
        // Tests the reach of the union and not each cell within it. For a box starting at x 100,
        // the leftmost region may start no later than 108.
        EXPECT_TRUE(covered) << label << ": the regions span [" << all[0] << " " << all[1] << " " << all[2] << " "
                             << all[3] << "], the box [" << box[0] << " " << box[1] << " " << box[2] << " " << box[3]
                             << "]";
        box_found += inside && covered;
    }
    std::filesystem::remove_all(dir);
    std::printf("%zu files edited; page 2 equal to pdftotext's words on %zu (%zu excused); swaps found as one "
                "move on %zu; %zu render alike; an added box found in its cells on %zu\n",
                used, peer_equal, kPeerExcused.size(), one_move, visual_clean, box_found);
    // The loop never goes beyond the limit, so this fails only when the corpus holds too few files
    // that qualify.
    EXPECT_EQ(used, kEditedFiles);
}

}  // namespace

namespace {

// The bytes up to the end of the line of the second-to-last "%%EOF"; empty
// when the file has fewer than two.
std::vector<std::uint8_t> previous_revision(const std::vector<std::uint8_t>& bytes) {
    // A view over the same bytes, so positions found in the text are byte offsets into the file,
    // and zero bytes in binary streams don't end the search.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::size_t> ends;
    for (std::size_t at = text.find("%%EOF"); at != std::string_view::npos; at = text.find("%%EOF", at + 5)) {
        std::size_t end = at + 5;
        // The two-byte line end is tried first; taking the lone CR would cut the LF off the
        // revision.
        if (text.substr(end, 2) == "\r\n")
            end += 2;
        else if (end < text.size() && (text[end] == '\r' || text[end] == '\n'))
            ++end;
        ends.push_back(end);
    }
    // An incremental update is appended after the old end of file, so the earlier bytes still form
    // the earlier revision. With markers ending at 1000, 1500 and 2100, the first 1500 bytes are
    // returned.
    if (ends.size() < 2) return {};
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(ends[ends.size() - 2])};
}

// Inserted and deleted word counts of difflib's SequenceMatcher (without
// its automatic junk) over two word lists, one word a line.
std::optional<std::pair<std::size_t, std::size_t>> difflib_counts(const std::filesystem::path& a,
                                                                  const std::filesystem::path& b) {
    // Each word is followed by a newline, so the split leaves an empty last item, which [:-1]
    // drops. A replacement counts on both sides: two words replaced by three add 3 to the
    // insertions and 2 to the deletions.
    const std::string program =
        "import difflib,sys\n"
        "a=open(sys.argv[1],encoding='utf-8').read().split('\\n')[:-1]\n"
        "b=open(sys.argv[2],encoding='utf-8').read().split('\\n')[:-1]\n"
        "ins=dele=0\n"
        "for t,i1,i2,j1,j2 in difflib.SequenceMatcher(None,a,b,autojunk=False).get_opcodes():\n"
        "  if t in('replace','insert'): ins+=j2-j1\n"
        "  if t in('replace','delete'): dele+=i2-i1\n"
        "print(ins,dele)\n";
    const auto run = dovel_testing::run_tool({"python3", "-c", program, a.string(), b.string()}, "", 120);
    std::size_t ins = 0, del = 0;
    // Both numbers must be read; a run that fails or prints something else gives nullopt instead
    // of zeros that would pass for a result.
    if (run.exit_code != 0 || std::sscanf(run.out.c_str(), "%zu %zu", &ins, &del) != 2) return std::nullopt;
    return std::pair{ins, del};
}

// Takes all changes whatever their kind, unlike side_words, so that a change with both texts
// counts on both sides, as a replacement does in difflib.
std::size_t side_word_count(const dovel_compare::Comparison& r, bool new_side) {
    std::size_t n = 0;
    for (const auto& c : r.changes) n += dovel_testing::word_list(new_side ? c.new_.text : c.old.text).size();
    return n;
}

// Revisions whose changed word counts differ from difflib's by more than
// the figure, with the cause.
const std::map<std::string, std::string> kRevisionExcused = {
    {"incremental/pdfjs_issue14497.pdf",
     "a table of numbers: pdftotext orders and groups the digits differently in the two revisions (\"36 4 0\" "
     "against \"3 6 40\", \"57\" moved), so difflib counts moves and regroupings; our reading keeps the cells in "
     "place and finds the two values the update removed (\"18\" and \"16\")"},
};

// Inserted and deleted counts agree within this fraction of the larger.
constexpr double kRevisionFigure = 0.02;

// Here both the reading of the text and the alignment come from other tools, so the test compares
// counts within a tolerance and not the words themselves.
TEST(CompareRevisionCorpus, ChangedWordsAgreeWithDifflib) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext") ||
        !dovel_testing::have_tool("python3"))
        GTEST_SKIP() << "qpdf, pdftotext or python3 not found; skipping";
    const auto dir = std::filesystem::temp_directory_path() / ("compare-revisions-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::map<std::string, std::optional<std::string>> passwords;
    for (const auto& row : dovel_testing::read_manifest())
        passwords[row.get("path")] = dovel_testing::manifest_password(row.get("notes"));
    std::size_t files = 0, pairs = 0, agreeing = 0, unusable = 0;
    for (const auto& path : dovel_testing::corpus_pdfs("incremental")) {
        ++files;
        const std::string label = "incremental/" + path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes.has_value()) << label;
        const auto prefix = previous_revision(*bytes);
        const auto prev_path = dir / "previous.pdf";
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before qpdf reads them.
        std::ofstream(prev_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
        const auto password = passwords[label];
        std::vector<std::string> check = {"qpdf", "--check"};
        if (password) check.push_back("--password=" + *password);
        check.push_back(prev_path.string());
        // The bytes before an earlier marker need not be a whole file: a linearized PDF has a
        // marker near its start. qpdf exits with 2 on errors and 3 on warnings, so a revision with
        // mere warnings is still used. The empty case comes first and spares the run.
        if (prefix.empty() || dovel_testing::run_tool(check).exit_code == 2) {
            ++unusable;
            continue;
        }
        Session s;
        const auto old_id = open_compare_file(s, prev_path, password);
        const auto new_id = open_compare_file(s, path, password);
        if (!old_id || !new_id) {
            ++unusable;
            continue;
        }
        auto r = s.compare(*old_id, *new_id);
        // A refused comparison, such as one of a document that forbids copying, counts as unusable
        // and not as a failure.
        if (!r) {
            ++unusable;
            continue;
        }
        ++pairs;
        expect_whole_list_comparison(s, *r, *old_id, *new_id, label);
        std::vector<std::filesystem::path> lists;
        // The old revision must come first: difflib counts deletions from its first list and
        // insertions from its second.
        for (const auto& [source, name] : {std::pair{prev_path, "a.txt"}, std::pair{path, "b.txt"}}) {
            std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
            if (password) argv.insert(argv.end(), {"-upw", *password});
            argv.insert(argv.end(), {source.string(), "-"});
            std::string lines;
            for (const auto& w : dovel_testing::word_list(dovel_testing::run_tool(argv).out)) lines += w + "\n";
            std::ofstream(dir / name, std::ios::binary) << lines;
            lists.push_back(dir / name);
        }
        const auto peer = difflib_counts(lists[0], lists[1]);
        ASSERT_TRUE(peer.has_value()) << label;
        const std::size_t ins = side_word_count(*r, true), del = side_word_count(*r, false);
        // The larger count minus the smaller, as an unsigned difference the other way round would
        // wrap. 100 against 98 agrees, since 2 is within 0.02 * 100; below 50 words the margin is
        // under one word, so the counts must be equal. Two zeros agree.
        const auto close = [](std::size_t a, std::size_t b) {
            return static_cast<double>(a > b ? a - b : b - a) <= kRevisionFigure * static_cast<double>(std::max(a, b));
        };
        const bool agree = close(ins, peer->first) && close(del, peer->second);
        // An excused file that disagrees is not counted here either, so the printed total can be
        // lower than the number of pairs in a run that passes.
        agreeing += agree;
        if (!agree && !kRevisionExcused.contains(label))
            ADD_FAILURE() << label << ": inserted " << ins << " (difflib " << peer->first << "), deleted " << del
                          << " (difflib " << peer->second << ")";
        std::printf("%s: inserted %zu (difflib %zu), deleted %zu (difflib %zu)\n", label.c_str(), ins, peer->first,
                    del, peer->second);
    }
    std::filesystem::remove_all(dir);
    std::printf("%zu files: %zu pairs compared, %zu agree with difflib within %.0f%%, %zu without a usable "
                "previous revision\n",
                files, pairs, agreeing, kRevisionFigure * 100, unusable);
    // Without this, a corpus in which no file has a usable earlier revision would pass with
    // nothing compared.
    EXPECT_GT(pairs, 0u);
}

}  // namespace
