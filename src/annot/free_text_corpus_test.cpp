// Every FreeText comment of the corpus (files that open without a password)
// redrawn and saved: qpdf --check passes, and pdftotext finds inside each
// comment's rectangle the words of its Contents that WinAnsi carries and
// that lie on lines fitting its text box.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/render_compare.h"
#include "annot/text_style.h"
#include "cos/full_save.h"
#include "fonts/win_ansi.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace tu = dovel_annot::test_util;

// Each shard takes every kShards-th file, so the shards can run as separate tests without sharing
// a file.
constexpr std::size_t kShards = 2;

// Comments whose words pdftotext finds in part only (below 0.8), with the
// cause.
const std::map<std::pair<std::string, std::uint32_t>, std::string>& low_recall() {
    // Keyed by the path relative to the corpus directory and the comment's object number. A
    // comment entered here is counted as listed and spared the 0.8 floor, but its recall still
    // enters the median.
    static const std::map<std::pair<std::string, std::uint32_t>, std::string> list = {
    };
    return list;
}

// A word as pdftotext reports it, with entities already decoded so that it compares equal to plain
// text.
struct Word {
    std::array<double, 4> box;  // x0 y0 x1 y1, top-left origin
    std::string text;
};

// Decodes the five named XML entities. Anything else between '&' and ';', such as a numeric
// reference, is copied as written, and an '&' with no ';' after it ends decoding and copies the
// rest.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const auto end = s.find(';', i);
        if (end == std::string_view::npos) {
            out += s.substr(i);
            break;
        }
        const auto entity = s.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else out += std::string(s.substr(i, end - i + 1));
        // Leaves i on the ';', which the loop's own step then passes: in "a&amp;b" i goes from 1
        // to 5, and the next character read is "b" at 6.
        i = end;
    }
    return out;
}

// Reads the number after name=" in a tag; the 2 added to the name's length skips the equals sign
// and the quote. A missing attribute gives 0, and std::stod stops at the closing quote but throws
// if no number is there.
double attribute(std::string_view tag, std::string_view name) {
    const auto at = tag.find(std::string(name) + "=\"");
    if (at == std::string_view::npos) return 0;
    return std::stod(std::string(tag.substr(at + name.size() + 2)));
}

// The words of each page in pdftotext -bbox output.
std::vector<std::vector<Word>> bbox_words(const std::string& xml) {
    std::vector<std::vector<Word>> pages;
    std::size_t at = 0;
    // Visits each '<' in turn instead of parsing the XML. The space in "<page " and "<word " keeps
    // closing tags from matching, and a word before the first page is passed over because there is
    // no list to put it in.
    while ((at = xml.find('<', at)) != std::string::npos) {
        if (xml.compare(at, 6, "<page ") == 0) {
            pages.emplace_back();
        } else if (xml.compare(at, 6, "<word ") == 0 && !pages.empty()) {
            const auto close = xml.find('>', at);
            const auto end = xml.find("</word>", close);
            // Output cut off within a word ends the scan, keeping the words read so far.
            if (close == std::string::npos || end == std::string::npos) break;
            const std::string_view tag(xml.data() + at, close - at);
            pages.back().push_back({{attribute(tag, "xMin"), attribute(tag, "yMin"), attribute(tag, "xMax"),
                                     attribute(tag, "yMax")},
                                    unescape(std::string_view(xml.data() + close + 1, end - close - 1))});
        }
        ++at;
    }
    return pages;
}

// The words of the lines of Contents that fit the text box the appearance
// clips to, as the drawing wraps them; only words WinAnsi carries.
std::vector<std::string> expected_words(const Document& doc, const Dict& annot,
                                        const std::string& content) {
    // An empty result means there is nothing to look for: Contents is no string, the stream has no
    // clip rectangle, or no fitting line has a usable word. The caller then leaves the comment out
    // of the recall figures.
    std::vector<std::string> out;
    const Object* c = annot.get("Contents");
    auto cv = c ? doc.resolve(*c) : nullptr;
    if (!cv || !cv->as_string()) return out;
    const auto clip = content.find(" re W n");
    if (clip == std::string::npos) return out;
    // The four operands of "re" stand on the same line before the operator, so the text from the
    // line's start up to the match is read as x, y, width and height.
    auto line_start = content.rfind('\n', clip);
    std::istringstream nums(content.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                           clip - (line_start == std::string::npos ? 0 : line_start + 1)));
    double bx0 = 0, by0 = 0, w = 0, h = 0;
    nums >> bx0 >> by0 >> w >> h;
    const auto style = dovel_annot::text_style::text_style(
        annot, dovel_annot::text_style::dr_face(doc, annot));
    // These measures have to agree with those the drawing uses, or the lines wrap differently here
    // and the wrong words are expected. With a border of 1 the padding is 3, so a box 100 wide
    // leaves 94 for text.
    const double pad = dovel_annot::appearance::border_width(annot) + 2;
    const double avail = std::max(w - 2 * pad, 1.0);
    const auto lines = dovel_annot::appearance::wrap_in(style.face, cv->as_string()->to_text(),
                                                        style.size, avail);
    // Worked example: box bottom 0, height 20, padding 3, size 12. The first baseline is 20 - 3 -
    // 10.8 = 6.2, and 6.2 - 3.6 is still above 0, so that line counts. The next baseline is 6.2 -
    // 14.4 = -8.2, so the loop stops after one line.
    double baseline = by0 + h - pad - 0.9 * style.size;
    for (const auto& line : lines) {
        if (baseline - 0.3 * style.size < by0) break;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (dovel_fonts::fits_win_ansi(word)) out.push_back(word);
        baseline -= 1.2 * style.size;
    }
    return out;
}

// The parameter is the shard's number, which is also the index of the first file it takes.
class FreeTextCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FreeTextCorpus, RedrawnTextIsFoundByPdftotext) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::TempDir dir;
    const auto files = dovel_testing::corpus_pdfs();
    std::vector<double> recalls;
    std::size_t comments = 0, refused = 0, with_files = 0, listed = 0;
    // With two shards, shard 1 reads files 1, 3, 5 and so on. This relies on corpus_pdfs() giving
    // the same order in each run of the test.
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const std::string name = std::filesystem::relative(files[i], dovel_testing::corpus_dir()).string();
        auto raw = dovel_testing::read_file(files[i]);
        ASSERT_TRUE(raw) << name;
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*raw)));
        // Files that don't open, or that carry security, are left out without failing the test.
        if (!opened || opened->security) continue;
        Document doc = std::move(*opened);
        auto pages = dovel_annot::lookup::page_refs(doc);
        if (!pages) continue;
        // Keeps the page index with the reference, because pdftotext's words are looked up by page
        // later on.
        struct Drawn {
            ObjRef ref;
            std::size_t page;
        };
        std::vector<Drawn> drawn;
        std::set<ObjRef> seen;
        for (std::size_t p = 0; p < pages->size(); ++p)
            for (const Object& item : dovel_annot::lookup::annots(doc, (*pages)[p])) {
                auto ref = item.as_ref();
                // A comment written directly in the page's array has no reference to redraw it by
                // and is skipped. One listed on several pages is handled once, for the first page
                // that lists it.
                if (!ref || !seen.insert(*ref).second) continue;
                if (dovel_annot::lookup::annot_dict(doc, *ref).name("Subtype") != "FreeText") continue;
                ++comments;
                // A refusal is counted and reported in the summary but is not a failure; only
                // comments that were redrawn are checked below.
                if (!dovel_annot::draw::set_appearance(doc, *ref)) {
                    ++refused;
                    continue;
                }
                drawn.push_back({*ref, p});
            }
        if (drawn.empty()) continue;
        ++with_files;
        // Saved once per file, after all its comments are redrawn, so the external tools run once
        // for the whole batch.
        auto saved = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(saved) << name;
        const auto file = dir / "free_text.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, saved->data(), saved->size()));
        // qpdf exits with 3 when it found only warnings, which is accepted here as well as 0.
        const int check = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120).exit_code;
        EXPECT_TRUE(check == 0 || check == 3) << name << ": qpdf --check " << check;
        // With -bbox the output gives each word's rectangle, and -cropbox makes those relative to
        // the crop box. The comment's rectangle is converted with the same crop box further down,
        // so the two must be changed together.
        auto text = dovel_testing::run_tool({"pdftotext", "-bbox", "-cropbox", file.string(), "-"}, "", 120);
        ASSERT_EQ(text.exit_code, 0) << name;
        const auto words = bbox_words(text.out);
        const auto page_list = dovel_model::pages(doc);
        for (const auto& d : drawn) {
            const Dict annot = dovel_annot::lookup::annot_dict(doc, d.ref);
            const Object* ap = annot.get("AP");
            auto apv = ap ? doc.resolve(*ap) : nullptr;
            const Dict* apd = dovel_annot::lookup::dict_of(apv.get());
            auto nv = apd && apd->get("N") ? doc.resolve(*apd->get("N")) : nullptr;
            // set_appearance succeeded for this comment, so a missing normal appearance stream is
            // a failure, not a reason to skip.
            ASSERT_TRUE(nv && nv->as_stream()) << name;
            auto decoded = nv->as_stream()->decoded();
            ASSERT_TRUE(decoded) << name;
            const auto expected = expected_words(doc, annot, std::string(decoded->begin(), decoded->end()));
            // Skipping an empty list also keeps the recall's division below from dividing by zero.
            if (expected.empty() || d.page >= words.size() || d.page >= page_list.size()) continue;
            auto r = dovel_annot::appearance::nums(annot, "Rect");
            ASSERT_TRUE(r && r->size() == 4) << name;
            // Rect is in the page's own coordinates, while the words are measured from the top
            // left of the page as shown, so crop and rotation are applied before comparing.
            const auto box = tu::pixel_box({(*r)[0], (*r)[1], (*r)[2], (*r)[3]}, page_list[d.page].crop(doc),
                                           page_list[d.page].rotation(doc));
            // A multiset, because repeated words must be found as often as they are expected: if
            // "the" is expected twice and stands once in the box, only one counts.
            std::multiset<std::string> inside;
            for (const auto& w : words[d.page]) {
                // A word belongs to the box if its centre does, so glyph boxes that reach slightly
                // over the edge still count.
                const double cx = (w.box[0] + w.box[2]) / 2, cy = (w.box[1] + w.box[3]) / 2;
                if (cx >= box[0] && cx <= box[2] && cy >= box[1] && cy <= box[3]) inside.insert(w.text);
            }
            std::size_t found = 0;
            for (const auto& w : expected)
                if (auto it = inside.find(w); it != inside.end()) {
                    ++found;
                    // Uses up this one occurrence, so that a second expected copy needs a second
                    // word on the page.
                    inside.erase(it);
                }
            const double recall = static_cast<double>(found) / static_cast<double>(expected.size());
            recalls.push_back(recall);
            const auto why = low_recall().find({name, d.ref.num});
            if (why != low_recall().end()) {
                ++listed;
                continue;
            }
            EXPECT_GE(recall, 0.8) << name << " " << d.ref.display() << ": " << found << " of "
                                   << expected.size() << " words found";
        }
    }
    std::sort(recalls.begin(), recalls.end());
    // With an even number of values this takes the upper of the two middle ones. A shard with no
    // words to find gets 1 and so passes the check below.
    const double median = recalls.empty() ? 1 : recalls[recalls.size() / 2];
    std::cout << fmt::format("shard {}: {} FreeText comments in {} files, {} refused as undrawable, "
                             "{} with words to find, median recall {:.3f}, {} listed below 0.8\n",
                             GetParam(), comments, with_files, refused, recalls.size(), median, listed);
    // Stricter than the floor for single comments, to catch a general decline: if every comment
    // had a recall of 0.85, each would pass alone but the median would fail.
    EXPECT_GE(median, 0.95);
}

// The text without its white space.
std::string letters(std::string_view s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Comments whose new text pdftotext does not find whole, with the cause.
const std::map<std::pair<std::string, std::uint32_t>, std::string>& text_change_excused() {
    const std::string kOffThePage =
        "a 10-point-wide box: at 12 pt the words wrap letter by letter and the box, which grows downward only, "
        "runs past the page's edge, so its last letters are off the page";
    const std::string kInterleaved =
        "boxes a few points apart: refitted, they cover one another and pdftotext interleaves their letters";
    const std::string kOverPageText =
        "a narrow box over the page's own text: pdftotext mixes the page's words with the comment's letters";
    // Keys are the path relative to the corpus directory and the object number. The test asks only
    // whether a key is present; the cause is there for the reader. An entry whose text is found
    // whole fails the test, so outdated entries show up and must be removed.
    static const std::map<std::pair<std::string, std::uint32_t>, std::string> list = {
        {{"annotations/qpdf_annotations-no-acroform.pdf", 36}, kOffThePage},
        {{"annotations/qpdf_annotations-no-acroform.pdf", 38}, kOffThePage},
        {{"annotations/qpdf_annotations-rotated-180.pdf", 36}, kOffThePage},
        {{"annotations/qpdf_annotations-rotated-180.pdf", 38}, kOffThePage},
        {{"forms-acro/qpdf_fields-two-pages.pdf", 79}, kOffThePage},
        {{"forms-acro/qpdf_fields-two-pages.pdf", 81}, kOffThePage},
        {{"forms-acro/qpdf_resolved-field-conflicts.pdf", 110}, kOffThePage},
        {{"forms-acro/qpdf_resolved-field-conflicts.pdf", 112}, kOffThePage},
        {{"forms-acro/qpdf_resolved-field-conflicts.pdf", 118}, kOffThePage},
        {{"forms-acro/qpdf_resolved-field-conflicts.pdf", 120}, kOffThePage},
        {{"forms-acro/qpdf_resolved-field-conflicts.pdf", 124}, kOffThePage},
        {{"forms-acro/qpdf_resolved-field-conflicts.pdf", 126}, kOffThePage},
        {{"forms-acro/qpdf_resolved-field-conflicts.pdf", 133}, kOffThePage},
        {{"forms-acro/qpdf_resolved-field-conflicts.pdf", 135}, kOffThePage},
        {{"forms-acro/qpdf_form-fields-and-annotations-shared.pdf", 41}, kOffThePage},
        {{"forms-acro/qpdf_form-fields-and-annotations-shared.pdf", 43}, kOffThePage},
        {{"forms-acro/qpdf_kept-some-fields.pdf", 28}, kOffThePage},
        {{"forms-acro/qpdf_kept-some-fields.pdf", 30}, kOffThePage},
        {{"annotations/pdfcpu_annotTest.pdf", 20}, kInterleaved},
        {{"annotations/pdfcpu_annotTest.pdf", 21}, kInterleaved},
        {{"annotations/pdfcpu_annotTest.pdf", 22}, kInterleaved},
        {{"annotations/pdfcpu_annotTest.pdf", 23}, kInterleaved},
        {{"annotations/pdfjs_rotated_freetexts.pdf", 17}, kInterleaved},
        {{"annotations/pdfjs_rotated_freetexts.pdf", 18}, kInterleaved},
        {{"annotations/pdfjs_rotated_freetexts.pdf", 19}, kInterleaved},
        {{"annotations/pdfjs_rotated_freetexts.pdf", 20}, kInterleaved},
        {{"annotations/qpdf_annotations-rotated-90.pdf", 35}, kInterleaved},
        {{"annotations/qpdf_annotations-rotated-90.pdf", 36}, kInterleaved},
        {{"annotations/qpdf_annotations-rotated-90.pdf", 37}, kInterleaved},
        {{"annotations/qpdf_annotations-rotated-90.pdf", 38}, kInterleaved},
        {{"linearized/pdfjs_file_pdfjs_test.pdf", 93}, kOverPageText},
        {{"linearized/pdfjs_file_pdfjs_test.pdf", 94}, kOverPageText},
        {{"linearized/pdfjs_file_pdfjs_test.pdf", 95}, kOverPageText},
        {{"linearized/pdfjs_file_pdfjs_test.pdf", 96}, kOverPageText},
        {{"linearized/pdfjs_file_pdfjs_test.pdf", 97}, kOverPageText},
        {{"linearized/pdfjs_file_pdfjs_test.pdf", 119}, kOverPageText},
    };
    return list;
}

// Every FreeText comment of the corpus given a new text (through the edit
// that changes a comment's text, so its box is refitted to the words) and
// saved: qpdf --check passes where it passed before, and pdftotext finds
// every new word inside the comment's new rectangle.
TEST_P(FreeTextCorpus, NewTextIsFoundInItsRefittedBox) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    const std::string kNewText = "Dovel changed these words\nand this line";
    // Has to hold exactly the words of kNewText. All seven differ, so a plain presence test is
    // enough and occurrences need not be counted.
    const std::vector<std::string> kNewWords = {"Dovel", "changed", "these", "words", "and", "this", "line"};
    dovel_testing::TempDir dir;
    const auto files = dovel_testing::corpus_pdfs();
    std::size_t comments = 0, changed = 0, whole = 0, listed = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const std::string name = std::filesystem::relative(files[i], dovel_testing::corpus_dir()).string();
        auto raw = dovel_testing::read_file(files[i]);
        ASSERT_TRUE(raw) << name;
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*raw)));
        if (!opened || opened->security) continue;
        Document doc = std::move(*opened);
        auto pages = dovel_annot::lookup::page_refs(doc);
        if (!pages) continue;
        struct Changed {
            ObjRef ref;
            std::size_t page;
        };
        std::vector<Changed> done;
        std::set<ObjRef> seen;
        for (std::size_t p = 0; p < pages->size(); ++p) {
            const auto items = dovel_annot::lookup::annots(doc, (*pages)[p]);
            // set_contents names a comment by page index and position in the page's list, not by
            // reference, so the position is kept as k. The list is read before the page's edits,
            // which therefore must not reorder it.
            for (std::size_t k = 0; k < items.size(); ++k) {
                auto ref = items[k].as_ref();
                if (!ref || !seen.insert(*ref).second) continue;
                if (dovel_annot::lookup::annot_dict(doc, *ref).name("Subtype") != "FreeText") continue;
                ++comments;
                auto r = dovel_annot::modify::set_contents(doc, p, k, kNewText, {"", "D:20250101000000Z"});
                // Goes on after a refusal so that one run reports all of them; unlike in the
                // redraw test, a refusal is a failure.
                EXPECT_TRUE(r) << name << " " << ref->display() << ": " << (r ? "" : r.error().message());
                if (!r) continue;
                ++changed;
                done.push_back({*ref, p});
            }
        }
        if (done.empty()) continue;
        // Checks the source file first, because some corpus files don't pass qpdf to begin with;
        // the saved file is held to passing only where its source did. Files without a changed
        // comment never get this far.
        const int before = dovel_testing::run_tool({"qpdf", "--check", files[i].string()}, "", 120).exit_code;
        auto saved = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(saved) << name;
        const auto file = dir / "new_text.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, saved->data(), saved->size()));
        const int check = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120).exit_code;
        if (before == 0 || before == 3) {
            EXPECT_TRUE(check == 0 || check == 3) << name << ": qpdf --check " << check;
        }
        auto text = dovel_testing::run_tool({"pdftotext", "-bbox", "-cropbox", file.string(), "-"}, "", 120);
        ASSERT_EQ(text.exit_code, 0) << name;
        const auto words = bbox_words(text.out);
        const auto page_list = dovel_model::pages(doc);
        for (const auto& d : done) {
            const Dict annot = dovel_annot::lookup::annot_dict(doc, d.ref);
            // Read from the document after the edit, so this is the refitted rectangle, not the
            // one the file came with.
            auto r = dovel_annot::appearance::nums(annot, "Rect");
            ASSERT_TRUE(r && r->size() == 4) << name;
            ASSERT_LT(d.page, page_list.size()) << name;
            const auto box = tu::pixel_box({(*r)[0], (*r)[1], (*r)[2], (*r)[3]}, page_list[d.page].crop(doc),
                                           page_list[d.page].rotation(doc));
            std::multiset<std::string> inside;
            // Joins the words in the order pdftotext gives them, for boxes so narrow that words
            // are split: "Dov" and "el" join to "Dovel".
            std::string in_order;
            // A page absent from the output leaves both collections empty, so the comment counts
            // as not found instead of being skipped.
            if (d.page < words.size()) {
                for (const auto& w : words[d.page]) {
                    const double cx = (w.box[0] + w.box[2]) / 2, cy = (w.box[1] + w.box[3]) / 2;
                    if (cx >= box[0] && cx <= box[2] && cy >= box[1] && cy <= box[3]) {
                        inside.insert(w.text);
                        in_order += w.text;
                    }
                }
            }
            std::size_t found = 0;
            for (const auto& w : kNewWords) found += inside.contains(w) ? 1 : 0;
            // A narrow box wraps within words: its pieces, read in order,
            // spell the new text.
            if (found < kNewWords.size() && letters(in_order).find(letters(kNewText)) != std::string::npos) {
                // Counts as whole although single words may be missing from the multiset: the
                // joined pieces contain "Dovelchangedthesewordsandthisline".
                found = kNewWords.size();
            }
            if (text_change_excused().contains({name, d.ref.num})) {
                ++listed;
                // Reversed on purpose: a listed comment must still fall short, otherwise its entry
                // no longer holds.
                EXPECT_LT(found, kNewWords.size()) << name << " " << d.ref.display() << " is found whole now";
                continue;
            }
            if (found == kNewWords.size()) ++whole;
            EXPECT_EQ(found, kNewWords.size()) << name << " " << d.ref.display() << ": " << found << " of "
                                              << kNewWords.size() << " new words inside its rectangle";
        }
    }
    std::cout << fmt::format("shard {}: {} FreeText comments, {} given new text, {} found whole, {} listed\n",
                             GetParam(), comments, changed, whole, listed);
    // Every FreeText comment met must have accepted the new text.
    EXPECT_EQ(changed, comments);
    // Each changed comment is either found whole or listed; a loss that is neither breaks the sum.
    EXPECT_EQ(whole + listed, changed);
}

// Range leaves out its end, giving shards 0 and 1. Together they cover each file once, and both
// tests above run for each shard.
INSTANTIATE_TEST_SUITE_P(Shards, FreeTextCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
