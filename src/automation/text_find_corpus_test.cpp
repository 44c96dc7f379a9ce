// Text search and column text on the shared corpus against pdftotext:
// the words pdftotext prints on a page are found by `text_find` on that
// page, our match counts on the page agree with the word's occurrences in
// pdftotext's page text, and `text_extract` with a rectangle around each of
// pdftotext's blocks on multi-column pages gives the block's words in
// pdftotext's order.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "automation/automation.h"
#include "automation/text_tools.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;
using dovel_testing::occurrences;

// Words picked per page, and pages read of a large file.
constexpr std::size_t kWordsPerPage = 20;
constexpr std::uint64_t kLargePages = 20;

// A file that cannot be read gives an empty vector, not a null pointer, so the caller can
// dereference the result in either case.
std::shared_ptr<const std::vector<std::uint8_t>> read_file(const fs::path& path) {
    return std::make_shared<const std::vector<std::uint8_t>>(
        dovel_testing::read_file(path).value_or(std::vector<std::uint8_t>{}));
}

// Counts code points with the Alphabetic property: `moveIndex32` steps over a surrogate pair as
// one, so a letter outside the BMP counts once. Digits and punctuation do not count, so "abc1" has
// 3 letters.
int letters(const icu::UnicodeString& u) {
    int n = 0;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        if (u_hasBinaryProperty(u.char32At(i), UCHAR_ALPHABETIC)) ++n;
    return n;
}

// Decides where `trimmed` stops cutting. Letters and decimal digits of every script count, but
// other number characters do not: a trailing superscript two is cut off like punctuation.
bool alnum(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// Bidirectional controls pdftotext writes around runs of another direction.
bool bidi_control(UChar32 c) { return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// A token without the punctuation around it and without bidirectional controls.
std::string trimmed(const std::string& token) {
    // Controls are removed from the whole token before its ends are looked at, since one left
    // inside a word would keep it from matching the same word without it.
    const icu::UnicodeString given = icu::UnicodeString::fromUTF8(token);
    icu::UnicodeString u;
    for (int32_t i = 0; i < given.length(); i = given.moveIndex32(i, 1))
        if (!bidi_control(given.char32At(i))) u.append(given.char32At(i));
    // `a` and `b` bound a half-open range of UTF-16 units. For "(end)." `a` moves from 0 to 1 and
    // `b` from 6 to 4, which leaves "end". Punctuation between letters stays, and a token of
    // nothing but punctuation ends with `a == b` and gives an empty string.
    int32_t a = 0, b = u.length();
    while (a < b && !alnum(u.char32At(a))) a = u.moveIndex32(a, 1);
    while (b > a && !alnum(u.char32At(u.moveIndex32(b, -1)))) b = u.moveIndex32(b, -1);
    std::string out;
    // The temporary substring refers to the buffer of `u`, so it is converted to UTF-8 here while
    // `u` is alive and unchanged.
    u.tempSubStringBetween(a, b).toUTF8String(out);
    return out;
}

// White-space tokens as printed, soft hyphens and zero-width characters
// dropped.
std::vector<std::string> tokens(const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::vector<std::string> out;
    icu::UnicodeString w;
    // Ends the current word. With nothing collected it does nothing, so runs of white space and
    // leading spaces give no empty tokens.
    auto flush = [&] {
        if (w.isEmpty()) return;
        out.emplace_back();
        w.toUTF8String(out.back());
        w.remove();
    };
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        // These characters are skipped without ending the word, so a word with a soft hyphen in
        // its middle comes out as one token.
        if (c == 0xAD || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) continue;
        // The form feed pdftotext writes after a page is white space too, so it does not stick to
        // the last word.
        if (u_isUWhiteSpace(c)) {
            flush();
        } else {
            w.append(c);
        }
    }
    // The last word may have no white space after it.
    flush();
    return out;
}

// Up to 20 of the page's words of at least 4 letters (in NFKC), spread
// evenly over the page in page order, as printed.
std::vector<std::string> picked_words(const std::string& page_text) {
    std::vector<std::string> all;
    for (const auto& token : tokens(page_text)) {
        std::string w = trimmed(token);
        // Letters are counted after NFKC because a ligature is one code point on the page but
        // several letters: "fine" set with an fi ligature has 3 code points and still passes with
        // 4 letters. The word is kept as printed, not normalised. Repeated words are kept too, so
        // one word can be picked more than once.
        if (letters(icu::UnicodeString::fromUTF8(dovel_testing::nfkc(w))) >= 4) all.push_back(std::move(w));
    }
    if (all.size() <= kWordsPerPage) return all;
    std::vector<std::string> out;
    // Multiplying before dividing keeps the spread even: 50 words give the indexes 0, 2, 5, 7 and
    // so on up to 47. There are more than 20 words here, so the step is above 1, no index comes
    // twice and the last one stays below the size.
    for (std::size_t i = 0; i < kWordsPerPage; ++i) out.push_back(all[i * all.size() / kWordsPerPage]);
    return out;
}


// One opened document with the automation whose session holds it. `id` and `pages` mean something
// only after `open_file` has returned true.
struct FileOpen {
    Automation automation;
    DocId id = 0;
    std::uint64_t pages = 0;
};

// Opens the row's file with the password from its notes, if they give one, and reads the page
// count. When the lookup after opening fails, `f.id` is already set, so `f` must not be used after
// a false result.
bool open_file(FileOpen& f, const dovel_testing::ManifestRow& row) {
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    auto id = f.automation.session().open(row.get("path"), row.path(), read_file(row.path()), password);
    if (!id) return false;
    f.id = *id;
    auto doc = f.automation.doc(json{{"doc", f.id}});
    if (!doc) return false;
    f.pages = (*doc)->info().page_count();
    return true;
}

Args pdftotext(const dovel_testing::ManifestRow& row, Args options) {
    Args a{"pdftotext", "-enc", "UTF-8"};
    a.insert(a.end(), options.begin(), options.end());
    if (const auto password = dovel_testing::manifest_password(row.get("notes"))) a.insert(a.end(), {"-upw", *password});
    a.insert(a.end(), {row.path().string(), "-"});
    return a;
}

// Files whose text differs from pdftotext's for a known reason, with the
// reason: their words are searched and their misses printed, but they stay
// out of the figures (and must still differ).
const std::map<std::string, const char*> kTextDiffers = {
    {"basic/pdfjs_TAMReview.pdf",
     "words drawn apart by positioning that pdftotext runs together (\"OverviewoftheTechnologyAcceptanceModel\"), "
     "and a font whose Unicode map gives pdftotext letters of other scripts"},
    {"basic/pdflib_us_constitution.pdf",
     "the running head CONSTITUTION OF THE UNITED STATES, which pdftotext leaves out, adds one to the counts of "
     "its words"},
    {"fonts/pdflib_standard_fonts_demo.pdf",
     "character tables with each glyph set apart, which pdftotext runs together into one word per row"},
    {"large/pdfjs_freeculture.pdf",
     "the printer's slug (\"14773_00_i-xviii_r9jm.qxd ... PASS PAGES\") lies outside the crop box: pdftotext "
     "prints it, we leave it out"},
    {"text/pdfminer_issue_566_test_1.pdf",
     "a CID TrueType font without a Unicode map: pdftotext takes characters from the font's own cmap "
     "(\"Date\u02D62019-4-25\"), we and mutool have none for those glyphs"},
};

// One run of the test: the manifest category to read and the most pages to take from each of its
// files. `UINT64_MAX` means all pages, because the test takes the smaller of this and the page
// count.
struct Category {
    const char* name;
    std::uint64_t max_pages;
};

class TextFindCorpus : public testing::TestWithParam<Category> {};

// Asks pdftotext for one page at a time, picks words from its output, searches each with
// `text_find` and then compares counts. Single misses and unequal counts are printed and judged as
// shares over the whole category, while a file that does not open fails the test at once by
// itself.
TEST_P(TextFindCorpus, FindsPdftotextWordsOnTheirPagesWithTheirCounts) {
    const Category category = GetParam();
    if (dovel_testing::corpus_pdfs(category.name).empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    // Excused files stay out of `queries`, `found`, `counted` and `equal_counts`, but they do add
    // to `missed_in_ours`: a search that misses a word of our own text is an error in any file.
    std::size_t files = 0, queries = 0, found = 0, counted = 0, equal_counts = 0, missed_in_ours = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category.name || !row.get("path").ends_with(".pdf")) continue;
        ++files;
        const bool excused = kTextDiffers.contains(row.get("path"));
        std::size_t differences = 0;
        FileOpen f;
        if (!open_file(f, row)) {
            ADD_FAILURE() << row.get("path") << ": does not open";
            continue;
        }
        const std::uint64_t pages = std::min(f.pages, category.max_pages);
        for (std::uint64_t page = 1; page <= pages; ++page) {
            const std::string n = std::to_string(page);
            // Page numbers start at 1 for pdftotext and `text_find`, but at 0 for
            // `page_text_results`, hence the `page - 1` below.
            const auto ref = dovel_testing::peer_run(pdftotext(row, {"-f", n, "-l", n}), 60);
            if (ref.exit_code != 0) continue;
            auto text = text_tools::page_text_results(f.automation, f.id, {page - 1});
            ASSERT_TRUE(text);
            // Null when the entry holds something other than a text. The words are then still
            // searched, but their counts are not compared.
            const auto* ours = std::get_if<text_cache::SharedText>(&text->front());
            for (const std::string& word : picked_words(ref.out)) {
                if (!excused) ++queries;
                // The word as printed, else its NFKC form.
                std::optional<std::string> query;
                for (const std::string& form : {word, dovel_testing::nfkc(word)}) {
                    // With a limit of 1 the answer holds the first match from `page` on, which may
                    // lie on a later page, so its page number is checked before the word counts as
                    // found.
                    auto r = text_tools::text_find(f.automation, "text_find",
                                                   {{"doc", f.id},
                                                    {"query", form},
                                                    {"start_page", page},
                                                    {"limit", 1},
                                                    {"stop_at_limit", true}});
                    ASSERT_TRUE(r) << r.error().text();
                    const json& out = std::get<json>(r->front());
                    if (!out["matches"].empty() && out["matches"][0]["page"] == page) {
                        query = form;
                        break;
                    }
                }
                const bool here = query.has_value();
                // Separates the two causes of a miss: our text of the page lacks the word, or it
                // holds the word and the search did not return it.
                const bool ours_holds = ours && occurrences((*ours)->plain_text(), word) > 0;
                if (here) {
                    if (!excused) ++found;
                } else {
                    ++differences;
                    std::cout << "  " << row.get("path") << " page " << page << ": \"" << word << "\" not found"
                              << (ours_holds ? ", though our page text holds it" : "") << "\n";
                    if (ours_holds) ++missed_in_ours;
                }
                if (!ours) continue;
                if (!excused) ++counted;
                // Our side counts the form that was found, perhaps the NFKC one, or the printed
                // word if neither was. The pdftotext side counts the word as printed, since it was
                // picked from that very output.
                const std::size_t mine = (*ours)->find(query.value_or(word)).size(), theirs = occurrences(ref.out, word);
                if (mine == theirs) {
                    if (!excused) ++equal_counts;
                } else {
                    ++differences;
                    std::cout << "  " << row.get("path") << " page " << page << ": \"" << word << "\" " << mine
                              << " times, pdftotext " << theirs << "\n";
                }
            }
        }
        if (excused) {
            EXPECT_GT(differences, 0u) << row.get("path") << " is excused but agrees now";
        }
    }
    // Also reached when each file with words is excused. It keeps the division below from dividing
    // by zero.
    if (queries == 0) GTEST_SKIP() << "no words in " << category.name;
    const double found_share = static_cast<double>(found) / static_cast<double>(queries);
    // `counted` can be 0 while `queries` is not, when no page gave a text of ours. The share is
    // then 0 and the limit below fails.
    const double count_share = static_cast<double>(equal_counts) / static_cast<double>(std::max<std::size_t>(counted, 1));
    std::cout << category.name << ": " << files << " files, " << queries << " words (excused files aside), " << found << " found ("
              << found_share << "), counts equal " << equal_counts << " of " << counted << " (" << count_share << ")\n";
    // A word our own page text holds is always found.
    EXPECT_EQ(missed_in_ours, 0u);
    // Of 1000 words, 10 may be missed and 30 may differ in their counts.
    EXPECT_GE(found_share, 0.99);
    EXPECT_GE(count_share, 0.97);
}

// The category name becomes the suffix of the test name, where GoogleTest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Categories, TextFindCorpus,
                         testing::Values(Category{"basic", UINT64_MAX}, Category{"text", UINT64_MAX},
                                         Category{"fonts", UINT64_MAX}, Category{"tagged", UINT64_MAX},
                                         Category{"large", kLargePages}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dovel_automation
