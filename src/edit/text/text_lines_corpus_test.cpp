// The text lines of every page of the text-bearing corpus categories against
// pdftotext: the words of a page's lines against `pdftotext -raw` (median
// word F1, and at least dovel-cli text's own figure on the same pages less
// 0.01), and each line's box against the `pdftotext -bbox-layout` boxes of
// its words.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "cos/document/document.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace dovel_edit::text::lines {
namespace {

namespace fs = std::filesystem;
using dovel_testing::word_list;

// These limit the first test only; the paragraph test at the end asks for the corpus with no
// category.
const char* const kCategories[] = {"basic", "text", "fonts", "tagged", "text-rtl-cjk", "large"};
// Given to each outside run separately, and a file takes up to three: two of pdftotext and one of
// the CLI.
constexpr int kPeerSeconds = 120;

// Files whose words the two readers can't be compared on, with the cause.
const std::map<std::string, std::string> kExcused = {};

// Harmonic mean of precision (shared words over ours) and recall (shared over ref). With 4 words
// of ours, 5 of the peer's and 3 shared, p = 0.75 and r = 0.6, so the result is 0.9 / 1.35 =
// 0.667. The two early returns keep both divisors above zero: nothing on either side counts as
// full agreement, nothing on one side as none.
double f1(const std::vector<std::string>& ours, const std::vector<std::string>& ref) {
    if (ours.empty() && ref.empty()) return 1;
    if (ours.empty() || ref.empty()) return 0;
    const double shared = static_cast<double>(dovel_testing::shared_words(ours, ref));
    const double p = shared / static_cast<double>(ours.size()), r = shared / static_cast<double>(ref.size());
    // With no shared word both p and r are 0, and the quotient would be 0/0.
    return p + r == 0 ? 0 : 2 * p * r / (p + r);
}

// Reads one numeric attribute out of a raw start tag; a missing one reads as 0.
double attribute(std::string_view tag, std::string_view name) {
    const auto at = tag.find(std::string(name) + "=\"");
    if (at == std::string_view::npos) return 0;
    // The 2 skips the equals sign and the opening quote. The copy of at most 32 characters gives
    // atof a terminated string, and atof stops by itself at the closing quote.
    return std::atof(std::string(tag.substr(at + name.size() + 2, 32)).c_str());
}

struct LayoutWord {
    std::string text;
    std::array<double, 4> box;  // top-left origin
};
struct LayoutPage {
    double width = 0, height = 0;
    std::vector<LayoutWord> words;
};

std::string unescape(std::string s) {
    const std::pair<const char*, const char*> table[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    for (auto [from, to] : table)
        for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
    return s;
}

// Scans the -bbox-layout output with plain string searches rather than an XML parser. The caller
// looks pages up by their position in the result, so the order of the output has to be kept.
std::vector<LayoutPage> layout_words(const std::string& layout) {
    std::vector<LayoutPage> pages;
    for (auto p = layout.find("<page "); p != std::string::npos; p = layout.find("<page ", p + 1)) {
        const auto tag_end = layout.find('>', p);
        auto end = layout.find("</page>", p);
        // A page without its closing tag runs to the end of the output.
        if (end == std::string::npos) end = layout.size();
        LayoutPage page;
        const std::string_view tag(layout.data() + p, tag_end - p);
        page.width = attribute(tag, "width");
        page.height = attribute(tag, "height");
        // Stops at the page's end so that words of later pages stay out; npos is the largest
        // value, so the same test ends the loop when no word is left at all.
        for (auto w = layout.find("<word ", p); w < end; w = layout.find("<word ", w + 1)) {
            const auto open_end = layout.find('>', w);
            const auto close = layout.find("</word>", open_end);
            // Output cut off inside a word ends this page's words; those already read are kept.
            if (open_end == std::string::npos || close == std::string::npos) break;
            const std::string_view wt(layout.data() + w, open_end - w);
            page.words.push_back({unescape(layout.substr(open_end + 1, close - open_end - 1)),
                                  {attribute(wt, "xMin"), attribute(wt, "yMin"), attribute(wt, "xMax"), attribute(wt, "yMax")}});
        }
        // Pages without words are added too, otherwise the index of each later page would shift.
        pages.push_back(std::move(page));
    }
    return pages;
}

}  // namespace
// pdftotext's page coordinates (the media box turned by /Rotate, origin at
// the top left) to user space.
dovel_content::Matrix peer_to_user(const dovel_cos::document::Document& doc, const dovel_model::Page& page) {
    // US Letter stands in when the page dictionary gives no MediaBox that resolves to an array of
    // four.
    std::array<double, 4> mb{0, 0, 612, 792};
    if (const auto* m = page.dict.get("MediaBox"))
        if (auto a = doc.resolve(*m); a && a->as_array() && a->as_array()->size() == 4)
            for (std::size_t i = 0; i < 4; ++i) mb[i] = (*a->as_array())[i].as_f64().value_or(0);
    // The box may name any two opposite corners, so they are sorted before use.
    const double x0 = std::min(mb[0], mb[2]), x1 = std::max(mb[0], mb[2]);
    const double y0 = std::min(mb[1], mb[3]), y1 = std::max(mb[1], mb[3]);
    // Each matrix {a, b, c, d, e, f} maps x to a·x + c·y + e and y to b·x + d·y + f. On a box of 0
    // 0 612 792 the peer's point (72, 100) becomes (72, 692) unrotated, and (100, 72) at 90, where
    // the displayed top left is the box's lower left corner.
    switch (page.rotation(doc)) {
        case 90: return {0, 1, 1, 0, x0, y0};
        case 180: return {-1, 0, 0, 1, x1, y0};
        case 270: return {0, -1, -1, 0, x1, y1};
        default: return {1, 0, 0, -1, x0, y1};
    }
}

// The program of `dovel-cli text`: $DOVEL_CLI, else the build's own.
std::string cli_program() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("DOVEL_CLI"); env && *env) return env;
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    // Goes up from the test's own binary: its directory, then two levels above that, then down
    // into apps. If the link can't be read, self is empty and the path becomes relative; the
    // test's existence check then names it.
    return (self.parent_path().parent_path().parent_path() / "apps" / "dovel-cli" / "dovel-cli").string();
}

// Gives nullopt both when the file can't be read and when it doesn't open as a document; callers
// don't learn which.
std::optional<dovel_cos::document::Document> open(const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}
namespace {

TEST(TextLinesCorpus, WordsAndBoxesAgainstPdftotext) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    const std::string cli = cli_program();
    // A missing pdftotext skips the test, but a missing CLI fails it, since the build is expected
    // to supply it.
    ASSERT_TRUE(fs::exists(cli)) << "dovel-cli is not built at " << cli << " (set DOVEL_CLI)";
    std::vector<double> ours_f1, cli_f1;
    std::size_t files = 0, pages_seen = 0, matched = 0, contained = 0;
    std::vector<std::string> unread, low;
    std::map<std::string, std::pair<std::size_t, std::size_t>> box_misses;  // file → (missed, matched)
    for (const char* category : kCategories) {
        for (const fs::path& file : dovel_testing::corpus_pdfs(category)) {
            const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
            if (kExcused.contains(name)) continue;
            ++files;
            const auto raw = dovel_testing::peer_run({"pdftotext", "-raw", "-enc", "UTF-8", file.string(), "-"}, kPeerSeconds);
            // Comes before our own open, so a file the peer rejects is never listed as unread.
            if (raw.exit_code != 0) continue;  // the peer reads nothing to compare with
            auto doc = open(file);
            if (!doc) {
                unread.push_back(name);
                continue;
            }
            const auto ref_pages = dovel_testing::form_feed_pages(raw.out);
            const auto cli_pages = dovel_testing::form_feed_pages(dovel_testing::run_tool({cli, "text", file.string()}, "", kPeerSeconds).out);
            const auto layout = layout_words(
                dovel_testing::peer_run({"pdftotext", "-bbox-layout", "-enc", "UTF-8", file.string(), "-"}, kPeerSeconds).out);
            std::size_t page = 0;
            std::vector<double> file_f1;
            // One zero-based index serves our pages, the peer's, the CLI's and the layout's. It
            // advances in the loop header so that each continue below still moves all of them on
            // together.
            for (auto p = dovel_model::page_at(*doc, 0); p && page < ref_pages.size(); p = dovel_model::page_at(*doc, ++page)) {
                // If no lines come back, text stays empty and the page scores 0 against any words
                // of the peer.
                auto lines = text_lines_in(*doc, *p, true, false);
                std::string text;
                if (lines)
                    for (const auto& l : *lines) text += l.text + "\n";
                const auto ours = word_list(text);
                const auto ref = word_list(ref_pages[page]);
                // Pages blank on both sides would score 1 each and lift the median.
                if (ours.empty() && ref.empty()) continue;
                ++pages_seen;
                ours_f1.push_back(f1(ours, ref));
                file_f1.push_back(ours_f1.back());
                // A page the CLI didn't deliver scores 0 rather than being left out, so both
                // medians cover the same pages.
                cli_f1.push_back(page < cli_pages.size() ? f1(word_list(cli_pages[page]), ref) : 0);
                if (!lines || page >= layout.size()) continue;
                // Boxes: each peer word found in a line's words lies in that line's box.
                const LayoutPage& lp = layout[page];
                const auto to_user = peer_to_user(*doc, *p);
                // Maps a word to the indices of the lines holding it. A line with the word twice
                // is listed twice, which doesn't matter because the box test below only needs one
                // hit.
                std::map<std::string, std::vector<std::size_t>> by_word;
                for (std::size_t i = 0; i < lines->size(); ++i)
                    for (const auto& w : word_list((*lines)[i].text)) by_word[w].push_back(i);
                for (const auto& w : lp.words) {
                    const auto key = word_list(w.text);
                    // The index holds single words, so a peer word that word_list splits or drops
                    // can't be looked up.
                    if (key.size() != 1) continue;
                    auto it = by_word.find(key[0]);
                    // A word missing from our lines already lowers the F1 and isn't counted as a
                    // box miss too.
                    if (it == by_word.end()) continue;
                    ++matched;
                    ++box_misses[name].second;
                    const auto user = to_user.bbox(w.box[0], w.box[1], w.box[2], w.box[3]);
                    bool inside = false;
                    // A word repeated on the page can't be tied to one line, so lying in the box
                    // of any line that has it is enough.
                    for (std::size_t i : it->second) {
                        const auto& b = (*lines)[i].box;
                        // One unit of slack on each side: with a line starting at 72, a word at
                        // 71.2 passes and one at 70.8 doesn't.
                        inside |= user[0] >= b[0] - 1 && user[1] >= b[1] - 1 && user[2] <= b[2] + 1 && user[3] <= b[3] + 1;
                    }
                    if (inside)
                        ++contained;
                    else
                        ++box_misses[name].first;
                }
            }
            const double m = dovel_testing::median_of(file_f1);
            // Goes into the report only; the checks at the end use the median over all pages.
            if (!file_f1.empty() && m < 0.97) low.push_back(fmt::format("{} {:.3f}", name, m));
        }
    }
    const double ours = dovel_testing::median_of(ours_f1), theirs = dovel_testing::median_of(cli_f1);
    // With no matched word the share would be 0/0, so it is set to 1.
    const double boxes = matched ? static_cast<double>(contained) / static_cast<double>(matched) : 1;
    std::string report = fmt::format("{} files, {} pages: median word F1 {:.4f} (dovel-cli text {:.4f}); "
                                     "boxes hold {} of {} matched words ({:.4f})",
                                     files, pages_seen, ours, theirs, contained, matched, boxes);
    for (const auto& l : low) report += "\n  below 0.97: " + l;
    for (const auto& [f, c] : box_misses)
        if (c.first * 20 > c.second) report += fmt::format("\n  boxes: {} misses {} of {}", f, c.first, c.second);
    for (const auto& u : unread) report += "\n  unread: " + u;
    std::cout << report << "\n";
    EXPECT_GE(ours, 0.97) << report;
    EXPECT_GE(ours, theirs - 0.01) << report;
    EXPECT_GE(boxes, 0.95) << report;
    EXPECT_TRUE(unread.empty()) << report;
}

}  // namespace
}  // namespace dovel_edit::text::lines

namespace dovel_edit::text::lines {
namespace {

// Every page of every corpus file grouped into paragraphs: spans inside
// their texts, rows holding the paragraph's lines, boxes finite, and each
// paragraph found again by its key.
TEST(TextParagraphsCorpus, EveryPageOfEveryFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, opened = 0, pages = 0, paragraphs = 0;
    std::vector<std::string> faults;
    for (const fs::path& file : dovel_testing::corpus_pdfs()) {
        ++files;
        auto doc = open(file);
        if (!doc) continue;  // unreadable or needs a password
        ++opened;
        const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
        // No page count is asked for; the first index that yields no lines ends the file.
        for (std::uint64_t p = 0;; ++p) {
            auto lines = text_lines(*doc, p);
            if (!lines) break;
            ++pages;
            const auto found = text::blocks::group_layout(*lines, true);
            paragraphs += found.size();
            for (std::size_t i = 0; i < found.size(); ++i) {
                const auto& b = found[i];
                bool sound = std::all_of(b.box.begin(), b.box.end(), [](double v) { return std::isfinite(v); });
                // Each line's spans, in the paragraph's order, are its text
                // (a line read in pieces around text drawn into its gaps
                // leaves out only the spaces at the cuts).
                std::map<std::size_t, std::size_t> read_to;
                for (const auto& s : b.spans) {
                    // These bounds must hold before the substr and the line lookup below. The
                    // break also stops the loop after a piece wasn't found, before its wrapped
                    // position is used again.
                    sound = sound && s.start <= s.end && s.end <= b.text.size() && s.line < lines->size();
                    if (!sound) break;
                    const std::string& whole = (*lines)[s.line].text;
                    const std::string_view piece = std::string_view(b.text).substr(s.start, s.end - s.start);
                    // How far this line has been read so far, starting at 0 with its first span.
                    std::size_t& at = read_to[s.line];
                    const std::size_t found_at = whole.find(piece, at);
                    // Only spaces may be skipped between pieces, and a first piece must begin the
                    // line. For "ab  cd" read as "ab" and "cd", reading stands at 2, "cd" is at 4
                    // and so is the next non-space, which passes; "ab x cd" fails because x comes
                    // first.
                    sound = found_at != std::string::npos &&
                            whole.find_first_not_of(' ', at) >= found_at && (at > 0 || found_at == 0);
                    at = found_at + piece.size();
                }
                // Each line that was begun must also be read to its last character.
                for (const auto& [line, at] : read_to)
                    sound = sound && line < lines->size() && at == (*lines)[line].text.size();
                std::size_t in_rows = 0;
                for (const auto& r : b.rows) in_rows += r.size();
                sound = sound && in_rows == b.lines.size() && text::blocks::BlockKey::of(b).find(found, i).has_value();
                if (!sound) faults.push_back(fmt::format("{} page {} paragraph {}", name, p + 1, i + 1));
            }
        }
    }
    std::cout << fmt::format("{} files ({} opened), {} pages, {} paragraphs\n", files, opened, pages, paragraphs);
    // The message is built only when the check fails, so front() isn't called on an empty list.
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

}  // namespace
}  // namespace dovel_edit::text::lines
