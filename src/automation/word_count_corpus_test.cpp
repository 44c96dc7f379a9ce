// Word counts and rich copy on the shared corpus: per-page word counts
// against the Unicode words of pdftotext's text; leaving out tables on
// tagged files against the table elements qpdf's objects show; the text,
// families and markup of rich-copy HTML; and the copying refusal of both
// tools (and of the office export) exactly where qpdf says extraction is
// not allowed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <regex>
#include <set>

#include "automation/automation.h"
#include "export/clip.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file into one shared, read-only buffer. A file that can't be read gives an empty
// buffer rather than an error, so the failure has to show up when the session opens it.
std::shared_ptr<const std::vector<std::uint8_t>> file_bytes(const fs::path& path) {
    return std::make_shared<const std::vector<std::uint8_t>>(
        dovel_testing::read_file(path).value_or(std::vector<std::uint8_t>{}));
}

// The Unicode words of a text by ICU's own word iterator: segments whose
// rule status marks a word. ICU's root rules take the colons out of the
// default rules' MidLetter class (a tailoring): they go in as U+00B7, which
// both keep there.
std::uint64_t icu_words(const std::string& text) {
    // ICU reports failure through status, so it has to start as success. If no iterator can be
    // made the count is 0, which then disagrees with a page that has words.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return 0;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    // This has to happen before the iterator gets the text, because the iterator keeps a reference
    // to the string and must not see it change. Three colons are replaced: the ASCII one, the
    // small form and the full-width form.
    for (const UChar colon : {u':', u'\uFE55', u'\uFF1A'}) u.findAndReplace(icu::UnicodeString(colon), u"\u00B7");
    it->setText(u);
    std::uint64_t n = 0;
    // Each step ends one segment, and spaces and punctuation are segments too, with a status below
    // UBRK_WORD_NONE_LIMIT. So "one, two" has four segments, "one", ",", " " and "two", and counts
    // as 2.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next())
        if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) ++n;
    return n;
}

// Letters or digits, a hyphen, a line feed and a letter: a word that
// pdftotext's reading order joins across the line end.
std::uint64_t line_end_hyphens(const std::string& text) {
    // Static, so the pattern is compiled once and not for each page. The letter after the line
    // feed is required: "1990-\n95" is not counted, while "exam-\nple" is.
    static const std::regex joined(R"([[:alnum:]]-\n[[:alpha:]])");
    return static_cast<std::uint64_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), joined),
                                                    std::sregex_iterator()));
}

// One document in an Automation of its own. The tests make a new one for each manifest row, so no
// document or session state carries over from one file to the next; id means something only after
// open has returned true.
struct Opened {
    Automation automation;
    DocId id = 0;
    std::size_t pages = 0;
};

// The manifest keeps passwords inside its notes column. The same value goes to our session, to
// pdftotext and to qpdf, so that all of them open the file with the same rights.
std::optional<std::string> password_of(const dovel_testing::ManifestRow& row) {
    return dovel_testing::manifest_password(row.get("notes"));
}

// False means the session could not open the file. The callers then move on to the next row
// without a failure, so files that don't open are absent from the figures.
bool open(Opened& o, const dovel_testing::ManifestRow& row) {
    auto id = o.automation.session().open(row.get("path"), row.path(), file_bytes(row.path()), password_of(row));
    if (!id) return false;
    o.id = *id;
    o.pages = o.automation.session().get(*id)->info().pages.size();
    return true;
}

// Runs a tool and turns its result into a string that is empty on success and the error's text
// otherwise. On an error *out stays as it was, so callers look at the string first. On success the
// first item of the result must hold JSON, since std::get throws for anything else.
std::string call(Automation& a, const std::string& tool, const json& args, json* out) {
    auto r = a.call(tool, args);
    if (!r) return r.error().text();
    *out = std::get<json>(r->front());
    return "";
}

// pdftotext's text of every page (pages end with a form feed).
std::optional<std::vector<std::string>> pdftotext_pages(const dovel_testing::ManifestRow& row) {
    // UTF-8 is asked for because icu_words reads its input as UTF-8, and the final "-" sends the
    // text to standard output, where peer_run collects it.
    std::vector<std::string> argv{"pdftotext", "-q", "-enc", "UTF-8"};
    if (auto p = password_of(row)) argv.insert(argv.end(), {"-upw", *p});
    argv.insert(argv.end(), {row.path().string(), "-"});
    const auto run = dovel_testing::peer_run(argv, 120);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<std::string> pages;
    std::size_t start = 0;
    // Cuts at each form feed, so "a\f\fb\f" gives "a", "" and "b". The empty page keeps its place,
    // which matters because the caller matches pages by index. Text after the last form feed is
    // not a page and is dropped.
    for (std::size_t ff = run.out.find('\f'); ff != std::string::npos; ff = run.out.find('\f', start)) {
        pages.push_back(run.out.substr(start, ff - start));
        start = ff + 1;
    }
    return pages;
}

// Files whose text differs from pdftotext's for a known reason, with the
// reason: their pages stay out of the figure (and must still differ).
const std::map<std::string, std::string> kCountDiffers = {
    {"basic/pdfjs_TAMReview.pdf", "a font whose Unicode map gives pdftotext letters of other scripts"},
    {"basic/pdflib_us_constitution.pdf",
     "ligatures followed by a gap that reads as a space (\"Profi t\"), and a running head pdftotext leaves out"},
    {"basic/pypdf_indirect-rotation.pdf", "turned text that pdftotext reads as single letters"},
    {"basic/pdfjs_tracemonkey.pdf", "small capitals and chart labels that pdftotext splits (\"F ORCES\")"},
    {"basic/pypdf_toy.pdf", "letters placed apart that pdftotext reads as single letters"},
    {"basic/opf_ibooks-lorem-ipsum.pdf", "small capitals that pdftotext splits (\"C HAPTER\")"},
    {"basic/opf_Neddy_Flyer_HeatherRyan.pdf", "letters placed apart that pdftotext reads as single letters"},
    {"text/pdfminer_issue-1061-colour-space-stack.pdf",
     "two columns with a narrow gutter read across, so hyphenated line ends join other words"},
    {"text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf",
     "an OCR layer whose line-end hyphens are followed by a space glyph, which pdftotext joins anyway"},
    {"text/pdfminer_jo.pdf",
     "Japanese: the word rules make each ideograph and kana a word, ICU's iterator groups them by its dictionary"},
    {"fonts/pdfbox_F001u_3_7j.pdf",
     "Thai: the word rules make each letter cluster a word, ICU's iterator groups them by its dictionary"},
    {"text/pdfminer_issue_566_test_1.pdf", "a CID TrueType font without a Unicode map: pdftotext reads its cmap"},
    {"text/pdfbox_FC60_Times.pdf", "Arabic presentation forms that pdftotext orders otherwise"},
    {"fonts/pdflib_standard_fonts_demo.pdf", "character tables that pdftotext runs together into one word per row"},
    {"fonts/pdfjs_simpletype3font.pdf", "a Type 3 font whose Unicode map gives a symbol where pdftotext reads letters"},
    {"fonts/pdfjs_issue14999_reduced.pdf", "a broken font whose missing glyphs split words differently"},
    {"fonts/pdfjs_issue12705.pdf", "right-to-left runs that pdftotext writes between bidirectional controls"},
    {"fonts/pdfjs_endchar.pdf",
     "a Type 1 font of accented glyphs: pdftotext reads the letters by glyph name, we (and mutool) only É"},
    {"tagged/vera_ua2-8.10.1-t02-fail-a.pdf", "text that pdftotext and mutool leave out"},
    {"large/pdfjs_freeculture.pdf", "the printer's slug and line numbers outside the crop box, which pdftotext prints"},
    {"large/pysample_GeoTopo-komprimiert.pdf", "formulas whose indices pdftotext sets apart (\"S n\"), we join"},
    {"large/pdfcpu_ECSTR11-01.pdf", "small capitals and formula indices that pdftotext sets apart (\"G O\")"},
    {"large/opf_govdocs-027613.pdf", "overprinted screen text whose letters the two readers interleave differently"},
    {"large/pdfcpu_itu-t81.pdf", "formula indices that pdftotext sets apart (\"AC 01\")"},
};

// The largest relative difference at which a page counts as agreeing. The same limit decides
// whether a file in kCountDiffers still differs.
constexpr double kAgreeWithin = 0.02;
// Pages beyond this difference are printed by name. It affects the log only: a page between 2% and
// 5% off counts against the share without being listed.
constexpr double kListAbove = 0.05;
// The share of a category's pages that must agree. It applies to the category as a whole, so one
// bad file in a large category need not fail the test.
constexpr double kPagesAgreeing = 0.95;

// The difference as a part of the larger count: 98 against 100 gives 0.02, and 0 against 5 gives
// 1. Equal counts return early, which also keeps two empty pages from dividing 0 by 0. The smaller
// is taken from the larger because the counts are unsigned.
double relative(std::uint64_t a, std::uint64_t b) {
    if (a == b) return 0;
    return static_cast<double>(a > b ? a - b : b - a) / static_cast<double>(std::max(a, b));
}

class WordCountCorpus : public testing::TestWithParam<const char*> {};

// For each file of the category this takes our word counts, corrects them for words hyphenated at
// line ends, and compares them page by page with ICU's count over pdftotext's text. Files that
// don't open, that pdftotext can't read or that refuse copying are passed over.
TEST_P(WordCountCorpus, PageCountsAgreeWithPdftotextWords) {
    const std::string category = GetParam();
    if (dovel_testing::corpus_pdfs(category).empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    std::size_t pages = 0, agreeing = 0, files = 0, refused = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category || !row.get("path").ends_with(".pdf")) continue;
        Opened o;
        if (!open(o, row)) continue;
        auto theirs = pdftotext_pages(row);
        if (!theirs) continue;
        json out;
        const std::string error = call(o.automation, "text_word_count", {{"doc", o.id}}, &out);
        // A refusal is recognised by its wording, so a change to that message makes these files
        // fail the assertion below. Whether the refusal is right is checked by
        // CopyPermissionCorpus.
        if (error.find("security settings don't allow copying") != std::string::npos) {
            ++refused;
            continue;
        }
        ASSERT_EQ(error, "") << row.get("path");
        json texts;
        // The page texts are needed only to find the line-end hyphens. They are looked up by page
        // index, so this call must cover the same pages as the word count.
        ASSERT_EQ(call(o.automation, "text_extract", {{"doc", o.id}}, &texts), "") << row.get("path");
        ++files;
        const bool excused = kCountDiffers.contains(row.get("path"));
        std::size_t listed = 0;  // pages beyond 2%
        for (const auto& p : out["pages"]) {
            // The tool numbers pages from 1, the vectors here from 0.
            const std::size_t n = p["page"].get<std::size_t>() - 1;
            // pdftotext may have returned fewer pages than we count; a page without a counterpart
            // is left out of the figures.
            if (n >= theirs->size()) continue;
            // pdftotext joins a word hyphenated at a line end into one; the
            // word rules count its two halves.
            const std::uint64_t joins = line_end_hyphens(texts["pages"][n]["text"].get<std::string>());
            const std::uint64_t counted = p["counts"]["words"];
            // With 100 words counted and 3 joins, ours is 97, to be compared with pdftotext's
            // words. The min keeps the unsigned subtraction from wrapping if there are more joins
            // than counted words.
            const std::uint64_t ours = counted - std::min(joins, counted), ref = icu_words((*theirs)[n]);
            const double diff = relative(ours, ref);
            if (!excused) {
                ++pages;
                if (diff <= kAgreeWithin) ++agreeing;
            }
            // Counted for excused files as well, since the check after the loop needs it.
            listed += diff > kAgreeWithin;
            if (diff > kListAbove) {
                if (!excused) {
                    std::cout << "  " << row.get("path") << " page " << n + 1 << ": " << ours << " words, pdftotext "
                              << ref << "\n";
                }
            }
        }
        // An excuse has to stay true: once no page of a listed file is more than 2% off, the test
        // fails until the entry is removed from kCountDiffers.
        if (excused) {
            EXPECT_GT(listed, 0u) << row.get("path") << " is listed but agrees now";
        }
    }
    // Also guards the division below. A category can have files and still no pages here, for
    // instance if all of them are excused or refuse copying.
    if (pages == 0) GTEST_SKIP() << "no pages counted in " << category;
    const double share = static_cast<double>(agreeing) / static_cast<double>(pages);
    std::cout << category << ": " << files << " files, " << pages << " pages, " << agreeing << " within 2% (" << share
              << "), " << refused << " files refuse copying\n";
    EXPECT_GE(share, kPagesAgreeing);
}

// The category becomes the last part of the test's name, so it may hold only characters that
// googletest allows in names.
INSTANTIATE_TEST_SUITE_P(Categories, WordCountCorpus, testing::Values("basic", "text", "fonts", "tagged", "large"),
                         [](const auto& info) { return std::string(info.param); });

// The 0-based pages holding content of table elements, by qpdf's objects:
// every marked-content identifier, marked-content reference and object
// reference below an element whose type maps to a table type.
struct TablePages {
    // Set as soon as a table element is found, even if none of its content can be tied to a page.
    // It can therefore be true while pages is empty.
    bool has_tables = false;
    std::set<std::size_t> pages;
};

// Walks the structure tree from the root's /K with an explicit stack. Every entry carries what it
// inherits from its parents: the current page and whether a table element lies above it. A file
// without a structure tree gives an empty result.
TablePages table_pages(const dovel_testing::QpdfObjects& q, const json& page_list) {
    static const std::set<std::string> kTable = {"/Table", "/TR", "/TH", "/TD", "/THead", "/TBody", "/TFoot"};
    TablePages out;
    // From a page's object reference, as written in qpdf's JSON, to its 0-based position. /Pg
    // entries use the same form, so they can be looked up without resolving them.
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < page_list.size(); ++i) index[page_list[i].value("object", "")] = i;
    const json catalog = q.catalog();
    if (!catalog.is_object() || !catalog.contains("/StructTreeRoot")) return out;
    const json root = q.resolve(catalog["/StructTreeRoot"]);
    if (!root.is_object() || !root.contains("/K")) return out;
    json roles = root.contains("/RoleMap") ? q.resolve(root["/RoleMap"]) : json();
    struct Item {
        json value;
        std::string page;
        bool inside;
        int depth;
    };
    std::vector<Item> stack{{root["/K"], "", false, 0}};
    // References already followed. Each is expanded once, which stops a tree that refers back to
    // itself from looping.
    std::set<std::string> seen;
    std::size_t steps = 0;
    // The limits on steps and depth bound the walk on huge or damaged trees. Reaching one ends the
    // walk, or that branch, without an error, and what was found until then is kept.
    while (!stack.empty() && ++steps < 200000) {
        Item item = stack.back();
        stack.pop_back();
        if (item.depth > 200) continue;
        json v = item.value;
        if (auto key = dovel_testing::qpdf_ref_key(v)) {
            if (!seen.insert(*key).second) continue;
            v = q.resolve(v);
        }
        // A bare integer among the children is a marked-content identifier. It has no page of its
        // own and belongs to the page inherited from the elements above.
        if (v.is_number_integer()) {
            if (item.inside && index.contains(item.page)) out.pages.insert(index[item.page]);
        } else if (v.is_array()) {
            // Pushed in reverse so that the children come off the stack in document order.
            for (auto it = v.rbegin(); it != v.rend(); ++it) stack.push_back({*it, item.page, item.inside, item.depth + 1});
        } else if (v.is_object()) {
            std::string page = item.page;
            // Kept as a reference and not resolved, because index is keyed by references. An
            // element without /Pg goes on with its parent's page.
            if (v.contains("/Pg") && v["/Pg"].is_string()) page = v["/Pg"].get<std::string>();
            bool inside = item.inside;
            if (v.contains("/S") && v["/S"].is_string()) {
                std::string s = v["/S"].get<std::string>();
                // Follows the role map until a type has no further mapping. If "/Grid" maps to
                // "/Data" and "/Data" to "/Table", s ends as "/Table". A type mapped to itself
                // stops at once, and the limit of 32 ends longer circles.
                for (int k = 0; k < 32 && roles.is_object() && roles.contains(s) && roles[s].is_string() &&
                                roles[s].get<std::string>() != s;
                     ++k)
                    s = roles[s].get<std::string>();
                // Once set, inside is handed down to all descendants, so a paragraph in a cell
                // still counts as table content although its own type is not in kTable.
                if (kTable.contains(s)) {
                    inside = true;
                    out.has_tables = true;
                }
            }
            // Marked-content and object references are leaves: they name content and have no
            // children to walk. Their own /Pg, read above, takes precedence over the inherited
            // one.
            if (v.contains("/MCID") || v.contains("/Obj")) {
                if (inside && index.contains(page)) out.pages.insert(index[page]);
            } else if (v.contains("/K")) {
                stack.push_back({v["/K"], page, inside, item.depth + 1});
            }
        }
    }
    return out;
}

// Pages whose counts with and without tables differ from what qpdf's
// structure tree shows, for a known reason.
const std::map<std::string, std::string> kTablesDiffer = {};

// Counts each tagged file twice, with and without tables, and compares where the counts drop with
// the pages table_pages finds. Words may go missing only on pages with table content, and a file
// with tables must lose words somewhere or report structure it couldn't classify.
TEST(WordCountCorpusTagged, LeavingOutTablesFollowsTheStructureTree) {
    if (dovel_testing::corpus_pdfs("tagged").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    std::size_t files = 0, with_tables = 0, table_pages_fewer = 0, table_page_count = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "tagged" || !row.get("path").ends_with(".pdf")) continue;
        Opened o;
        if (!open(o, row)) continue;
        // Two parts of qpdf's JSON are needed: the objects, to walk the structure tree, and the
        // page list, to turn page references into positions.
        const auto run = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--json", "--json-key=qpdf", "--json-key=pages",
                                               row.path().string()},
                                              password_of(row)),
            120);
        // Parsed without exceptions; bad output gives a discarded value, and the file is then
        // skipped below.
        const json whole = json::parse(run.out, nullptr, false);
        auto q = dovel_testing::qpdf_objects(run.out);
        if (!q || whole.is_discarded() || !whole.contains("pages")) continue;
        json plain, without;
        if (!call(o.automation, "text_word_count", {{"doc", o.id}}, &plain).empty()) continue;
        const std::string error =
            call(o.automation, "text_word_count", {{"doc", o.id}, {"exclude_tables", true}}, &without);
        if (!error.empty()) {
            std::cout << "  " << row.get("path") << ": " << error << "\n";
            continue;
        }
        ++files;
        const TablePages tables = table_pages(*q, whole["pages"]);
        const bool excused = kTablesDiffer.contains(row.get("path"));
        bool fewer_anywhere = false;
        std::size_t unexpected = 0;
        for (std::size_t i = 0; i < plain["pages"].size(); ++i) {
            const std::uint64_t all = plain["pages"][i]["counts"]["words"], kept = without["pages"][i]["counts"]["words"];
            EXPECT_LE(kept, all) << row.get("path") << " page " << i + 1;
            fewer_anywhere = fewer_anywhere || kept < all;
            // A page with table content is only tallied, not required to lose words, because the
            // content may hold none, such as an empty cell or a picture.
            if (tables.pages.contains(i)) {
                ++table_page_count;
                table_pages_fewer += kept < all;
            } else if (kept != all && !without["unclassified_structure"].get<bool>()) {
                ++unexpected;
                if (!excused) {
                    ADD_FAILURE() << row.get("path") << " page " << i + 1 << ": " << all << " words, " << kept
                                  << " without tables, but qpdf shows no table content there";
                }
            }
        }
        if (excused) {
            EXPECT_GT(unexpected, 0u) << row.get("path") << " is listed but agrees now";
        }
        if (tables.has_tables) {
            ++with_tables;
            // Checked for the file and not for each page, for the same reason: some table pages
            // may have no words to lose.
            EXPECT_TRUE(fewer_anywhere || without["unclassified_structure"].get<bool>())
                << row.get("path") << ": has tables, but nothing is left out and nothing is reported";
        }
    }
    std::cout << "tagged: " << files << " files, " << with_tables << " with tables; " << table_pages_fewer << " of "
              << table_page_count << " pages with table content count fewer words without tables\n";
}

// The text of rich-copy HTML: tags out, entities decoded, white space out.
std::string html_text(std::string html) {
    // Tags go before entities are decoded. The other way round, a "<" from "&lt;" could be taken
    // for the start of a tag and swallow the text after it.
    html = std::regex_replace(html, std::regex("<br>"), " ");
    html = std::regex_replace(html, std::regex("<[^>]*>"), " ");
    const std::pair<const char*, const char*> entities[] = {
        {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    // "&amp;" comes last, so "&amp;lt;" becomes the text "&lt;" and is not decoded a second time
    // into "<". Each search resumes after the inserted character for the same reason.
    for (const auto& [from, to] : entities) {
        for (std::size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + std::strlen(to)))
            html.replace(at, std::strlen(from), to);
    }
    return html;
}

// Without white space and without the characters the HTML leaves out
// (control characters and the bidirectional controls): paragraphs and
// hyphenated line ends join differently in the copy than in the text.
std::string squeezed(const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString out;
    // Steps by code point and not by UTF-16 unit, so a character outside the basic plane is tested
    // and copied whole.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (u_isUWhiteSpace(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF ||
            (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            continue;
        out.append(c);
    }
    std::string s;
    out.toUTF8String(s);
    return s;
}

class RichCopyCorpus : public testing::TestWithParam<const char*> {};

// Makes three checks on each page's HTML: its text equals the page's plain text once both are
// squeezed, every font family in it passes safe_family unchanged, and it parses as XML.
TEST_P(RichCopyCorpus, HtmlHoldsThePageTextWithSafeFamilies) {
    const std::string category = GetParam();
    if (dovel_testing::corpus_pdfs(category).empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t pages = 0, equal = 0, families = 0, incomplete = 0;
    static const std::regex family(R"(font-family:([^;"]*))");
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category || !row.get("path").ends_with(".pdf")) continue;
        Opened o;
        if (!open(o, row)) continue;
        json out;
        const std::string error = call(o.automation, "text_extract", {{"doc", o.id}, {"format", "html"}}, &out);
        if (error.find("security settings don't allow copying") != std::string::npos) continue;
        ASSERT_EQ(error, "") << row.get("path");
        for (const auto& p : out["pages"]) {
            ++pages;
            const std::string html = p["html"];
            // Only reported in the summary; incomplete styles are no failure.
            incomplete += p["styles_incomplete"].get<bool>();
            if (squeezed(html_text(html)) == squeezed(p["text"].get<std::string>())) {
                ++equal;
            } else {
                ADD_FAILURE() << row.get("path") << " page " << p["page"] << ": the HTML's text differs";
            }
            for (std::sregex_iterator m(html.begin(), html.end(), family), end; m != end; ++m) {
                std::string list = (*m)[1];
                std::size_t start = 0;
                // The <= lets an empty list, or one that ends in a comma, yield an empty last
                // name, which is checked too. After the last name start is size + 1, which ends
                // the loop.
                while (start <= list.size()) {
                    std::size_t comma = list.find(',', start);
                    if (comma == std::string::npos) comma = list.size();
                    std::string name = list.substr(start, comma - start);
                    // Takes off the single quotes around a name, so that 'Times New Roman' is
                    // compared as the bare name.
                    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
                    ++families;
                    // safe_family must have nothing left to change, which shows that the name in
                    // the HTML had already been through the same rules.
                    EXPECT_EQ(dovel_export::clip::safe_family(name), name) << row.get("path");
                    start = comma + 1;
                }
            }
            // XML needs every element closed, so <br> becomes <br/>, and the added root holds a
            // page's several paragraphs together. Any other unclosed or wrongly nested tag makes
            // the parse fail.
            std::string wrapped = "<root>" + std::regex_replace(html, std::regex("<br>"), "<br/>") + "</root>";
            pugi::xml_document doc;
            const auto parsed = doc.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_default | pugi::parse_fragment);
            EXPECT_TRUE(parsed) << row.get("path") << " page " << p["page"] << ": " << parsed.description();
        }
    }
    if (pages == 0) GTEST_SKIP() << "no pages in " << category;
    std::cout << category << ": " << pages << " pages, " << equal << " with the page text, " << families
              << " families checked, " << incomplete << " pages with incomplete styles\n";
    EXPECT_EQ(equal, pages);
}

INSTANTIATE_TEST_SUITE_P(Categories, RichCopyCorpus, testing::Values("basic", "fonts"),
                         [](const auto& info) { return std::string(info.param); });

// Splits the manifest's PDFs into this many separate tests, which can run side by side. The loop's
// remainder and the Range at the end both use it, so they stay in step.
constexpr int kPermissionShards = 4;
class CopyPermissionCorpus : public testing::TestWithParam<int> {};

// Takes qpdf's --show-encryption as the reference and requires our tools to refuse in exactly the
// same cases. Both directions count: a missing refusal fails, and so does a refusal where
// extraction is allowed.
TEST_P(CopyPermissionCorpus, BothToolsRefuseExactlyWhereQpdfForbidsExtraction) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    std::size_t files = 0, refusing = 0, k = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        // k rises only for PDF rows, since the first condition cuts the second short. With 4
        // shards, shard 1 takes PDFs 1, 5, 9 and so on, and each PDF falls to one shard.
        if (!row.get("path").ends_with(".pdf") || k++ % kPermissionShards != static_cast<std::size_t>(GetParam()))
            continue;
        Opened o;
        if (!open(o, row)) continue;
        const auto shown = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--show-encryption", row.path().string()}, password_of(row)));
        // qpdf ends with 3 when it succeeded with warnings, and its output is still usable then.
        if (shown.exit_code != 0 && shown.exit_code != 3) continue;
        // With the owner password every permission is granted, whatever /P says.
        const bool forbidden = shown.out.find("extract for any purpose: not allowed") != std::string::npos &&
                               shown.out.find("Supplied password is owner password") == std::string::npos;
        ++files;
        refusing += forbidden;
        // The page list is empty, yet a file that forbids extraction must still be refused: the
        // permission has to be checked whether or not any page is asked for.
        for (const auto& [tool, args] : {std::pair{"text_word_count", json{{"doc", o.id}, {"pages", json::array()}}},
                                         std::pair{"text_extract", json{{"doc", o.id},
                                                                        {"pages", json::array()},
                                                                        {"format", "html"}}}}) {
            json out;
            const std::string error = call(o.automation, tool, args, &out);
            const bool refused = error.find("security settings don't allow copying text and images") != std::string::npos;
            // An error other than the refusal counts as not refused, so it passes on a file that
            // allows copying and fails on one that doesn't.
            EXPECT_EQ(refused, forbidden) << row.get("path") << " " << tool << ": " << error;
        }
        // The office export refuses the same files; it runs whole only on
        // the encrypted files that allow copying (the other categories'
        // exports are checked by the office export's own corpus test).
        if (forbidden || row.get("category") == "encrypted") {
            // The process id and k keep the names apart when shards run in separate processes at
            // once.
            const auto target = fs::temp_directory_path() / fmt::format("dovel-copy-check-{}-{}.md", getpid(), k);
            json out;
            const std::string error =
                call(o.automation, "doc_export_office", json{{"doc", o.id}, {"path", target.string()}}, &out);
            const bool refused = error.find("security settings don't allow copying text and images") != std::string::npos;
            EXPECT_EQ(refused, forbidden) << row.get("path") << " doc_export_office: " << error;
            // The file must be there after a successful export and must not be there after any
            // error, so a refused or failed export may leave nothing behind.
            EXPECT_EQ(fs::exists(target), !forbidden && error.empty()) << row.get("path");
            fs::remove(target);
        }
    }
    std::cout << "[shard " << GetParam() << "] " << files << " files, " << refusing << " forbid extraction\n";
}

// Range leaves out its upper end, giving 0 to 3, which are the remainders the test compares with.
INSTANTIATE_TEST_SUITE_P(Shards, CopyPermissionCorpus, testing::Range(0, kPermissionShards));

}  // namespace
}  // namespace dovel_automation
