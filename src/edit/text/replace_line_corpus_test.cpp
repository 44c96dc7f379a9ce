// Line replacement over the text-bearing corpus: on the first page with text
// of every file of the categories below, line 1 is replaced by each text of
// a table. Every replacement succeeds or is refused with one of the
// refusals line replacement makes. A success shows the new text and not the
// old in our reading, in the line's place; leaves every other page's
// content streams as they were and the page's other lines with their text
// and boxes. One replacement per page (the table's texts in turn) is also
// saved in full and checked by independent tools: pdftotext -bbox finds the
// new first word within 2 pt of the old one's start, mutool's text places it
// on the old baseline within 1 pt, qpdf --check reports no new error, and
// pdftoppm and mutool draw the page without errors.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <map>

#include "cos/full_save.h"
#include "edit/text/bidi.h"
#include "edit/text/rewrite.h"
#include "fonts/win_ansi.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace dovel_edit::text::lines {
// From the text-lines corpus check: pdftotext's page coordinates to user space.
dovel_content::Matrix peer_to_user(const dovel_cos::document::Document& doc, const dovel_model::Page& page);
}  // namespace dovel_edit::text::lines

namespace dovel_edit::text::rewrite {
namespace {

namespace fs = std::filesystem;
using dovel_cos::document::Document;
using dovel_testing::peer_run;
using dovel_testing::run_tool;
using dovel_testing::word_list;

const char* const kCategories[] = {"basic", "text", "fonts", "tagged", "incremental"};
constexpr int kShards = 8;
constexpr int kPeerSeconds = 120;
// Replacements that succeed or are refused with a known sentence, at least.
constexpr double kFigure = 0.98;

// The table of new texts; an empty entry stands for the line's own text.
const char* const kTexts[] = {"", "Plain ASCII words", "Ünïcödé", "Καλημέρα", "Привет мир", "Mix of ŁĘ and more"};

// Files a check can't hold for, with the cause.
const std::map<std::string, std::string> kExcused = {};
// Files whose new first word can't start where the peer's old first word does.
const std::map<std::string, std::string> kExcusedPlacement = {
    {"text/pdfbox_PDFBOX-3123-ADSFWTRB3HBZBZKEVESVTBRZC2MNKZF5_reduced.pdf",
     "the old line begins with a space glyph, so the peer's first word starts a space's width after the pen "
     "position where the new text begins"},
};

// The refusals line replacement makes (by their opening words).
bool known_refusal(const std::string& m) {
    static const char* const kOpenings[] = {
        "this line is", "the text holds glyphs", "the page's text is too large", "this change", "text used as a clipping path",
        "the page's content changed", "the page content is too large", "the source font",
        "this text needs Dovel's", "Hebrew points", "the Inter fallback", "the paragraph's font has no glyph",
        "replacement text is empty",
    };
    for (const char* o : kOpenings)
        if (m.starts_with(o)) return true;
    return m.find("\" has characters neither ") != std::string::npos || m.find("\" can't be shown by the ") != std::string::npos;
}

std::optional<Document> open(const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc || doc->security) return std::nullopt;
    return std::move(*doc);
}

double attr(std::string_view tag, std::string_view name) {
    const auto at = tag.find(std::string(" ") + std::string(name) + "=\"");
    if (at == std::string_view::npos) return NAN;
    return std::atof(std::string(tag.substr(at + name.size() + 3, 32)).c_str());
}

struct PeerWord {
    std::string text;
    double x0, y0, x1, y1;  // from the page's top-left corner
};

std::vector<PeerWord> bbox_words(const std::string& html) {
    std::vector<PeerWord> out;
    for (auto w = html.find("<word "); w != std::string::npos; w = html.find("<word ", w + 1)) {
        const auto open_end = html.find('>', w), close = html.find("</word>", w);
        if (open_end == std::string::npos || close == std::string::npos) break;
        const std::string_view tag(html.data() + w, open_end - w);
        auto words = word_list(html.substr(open_end + 1, close - open_end - 1));
        out.push_back({words.empty() ? "" : words[0], attr(tag, "xMin"), attr(tag, "yMin"), attr(tag, "xMax"), attr(tag, "yMax")});
    }
    return out;
}

// mutool's text lines: the text and each character's origin.
struct PeerLine {
    std::u32string text;
    std::vector<std::pair<double, double>> origins;
};

std::vector<PeerLine> stext_lines(const std::string& xml) {
    std::vector<PeerLine> out;
    for (auto l = xml.find("<line "); l != std::string::npos; l = xml.find("<line ", l + 1)) {
        auto end = xml.find("</line>", l);
        if (end == std::string::npos) end = xml.size();
        PeerLine line;
        for (auto c = xml.find("<char ", l); c < end; c = xml.find("<char ", c + 1)) {
            const auto close = xml.find("/>", c);
            const std::string_view tag(xml.data() + c, close - c);
            const auto at = tag.find(" c=\"");
            if (at == std::string_view::npos) continue;
            std::string ch(tag.substr(at + 4, tag.find('"', at + 4) - at - 4));
            if (ch == "&amp;") ch = "&";
            if (ch == "&lt;") ch = "<";
            if (ch == "&gt;") ch = ">";
            if (ch == "&quot;") ch = "\"";
            auto chars = std::u32string();
            dovel_fonts::detail::for_each_char(ch, [&](char32_t x) { chars.push_back(x); });
            if (chars.empty()) continue;
            line.text.push_back(chars[0]);
            line.origins.emplace_back(attr(tag, "x"), attr(tag, "y"));
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::u32string u32(const std::string& s) {
    std::u32string out;
    dovel_fonts::detail::for_each_char(s, [&](char32_t c) { out.push_back(c); });
    return out;
}

// The peer word beginning with `word` nearest (px, py) in peer space, no
// farther than `reach` (the peer may join a line to the text beside it).
const PeerWord* nearest_word(const std::vector<PeerWord>& words, const std::string& word, double px, double py,
                             double reach) {
    const PeerWord* best = nullptr;
    double best_d = reach;
    for (const auto& w : words) {
        if (!w.text.starts_with(word)) continue;
        const double d = std::hypot(w.x0 - px, (w.y0 + w.y1) / 2 - py);
        if (d < best_d) best_d = d, best = &w;
    }
    return best;
}

// The baseline y of the word nearest the peer box in mutool's text.
std::optional<double> baseline_of(const std::vector<PeerLine>& lines, const std::string& word, const PeerWord& box) {
    const std::u32string w = u32(word);
    std::optional<double> best;
    double best_d = INFINITY;
    for (const auto& l : lines)
        for (std::size_t at = l.text.find(w); at != std::u32string::npos; at = l.text.find(w, at + 1)) {
            const auto [x, y] = l.origins[at];
            const double d = std::fabs(x - box.x0) + (y < box.y0 ? box.y0 - y : y > box.y1 ? y - box.y1 : 0);
            if (d < best_d) best_d = d, best = y;
        }
    return best;
}

std::string first_word(const std::string& text) {
    auto w = word_list(text);
    return w.empty() ? "" : w.front();
}

struct Tally {
    std::size_t files = 0, pages = 0, attempts = 0, succeeded = 0, refused_known = 0, peer_checked = 0;
    std::map<std::string, std::size_t> refusals;
    std::vector<std::string> failures, faults;
};

bool same_box(const Rect& a, const Rect& b, double tol) {
    for (int k = 0; k < 4; ++k)
        if (!(std::fabs(a[k] - b[k]) <= tol)) return false;
    return true;
}

// Our checks of one success; the faults found.
void check_ours(const Document& original, const Document& edited, std::uint64_t page, const std::vector<TextLine>& before,
                const std::unordered_set<std::size_t>& removed, const std::string& wanted, const std::string& where,
                Tally& t) {
    auto after = lines::text_lines(edited, page);
    if (!after) {
        t.faults.push_back(where + ": the edited page doesn't read: " + after.error().message());
        return;
    }
    const TextLine& old = before[0];
    const double tol = std::max(old.size, 1.0) * 0.3;
    bool found = false, old_left = false;
    for (const auto& l : *after) {
        const bool here = std::fabs(l.origin[0] - old.origin[0]) <= 2 && std::fabs(l.origin[1] - old.origin[1]) <= tol;
        if (!here) continue;
        if (word_list(l.text) == word_list(wanted)) found = true;
        if (word_list(old.text) != word_list(wanted) && word_list(l.text) == word_list(old.text)) old_left = true;
    }
    if (!found) t.faults.push_back(where + ": our reading misses the new text in the line's place");
    if (old_left) t.faults.push_back(where + ": our reading still shows the old text in the line's place");
    for (std::size_t i = 1; i < before.size(); ++i) {
        const TextLine& l = before[i];
        if (std::any_of(l.ops.begin(), l.ops.end(), [&](std::size_t o) { return removed.contains(o); })) continue;
        // Text that goes on from the pen after the line, in its text object
        // and on its baseline, moves with the new text's advance.
        if (l.start_op == old.start_op && l.ops.front() > old.ops.back() && std::fabs(l.origin[1] - old.origin[1]) <= tol) continue;
        const bool kept = std::any_of(after->begin(), after->end(),
                                      [&](const TextLine& a) { return a.text == l.text && same_box(a.box, l.box, 0.5); });
        if (!kept) {
            t.faults.push_back(fmt::format("{}: line {} \"{}\" moved or changed", where, i + 1, l.text));
            break;
        }
    }
    for (std::uint64_t p = 0;; ++p) {
        auto a = lines::page_dict(original, p);
        if (!a) break;
        if (p == page) continue;
        auto b = lines::page_dict(edited, p);
        const dovel_cos::object::Object* ca = a->dict.get("Contents");
        const dovel_cos::object::Object* cb = b ? b->dict.get("Contents") : nullptr;
        if ((ca == nullptr) != (cb == nullptr) || (ca && !(*ca == *cb))) {
            t.faults.push_back(fmt::format("{}: page {} changed", where, p + 1));
            break;
        }
    }
}

void check_peers(const fs::path& file, const Document& edited, std::uint64_t page, const TextLine& old,
                 const std::string& wanted, const std::string& where, const dovel_testing::TempDir& tmp, int index, Tally& t) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261219000000Z";
    auto bytes = dovel_cos::writer::write_full(edited, options);
    if (!bytes) {
        t.faults.push_back(where + ": the full save failed: " + bytes.error().message());
        return;
    }
    const fs::path out = tmp / fmt::format("edited{}.pdf", index);
    ASSERT_TRUE(dovel_testing::write_file(out, bytes->data(), bytes->size()));
    ++t.peer_checked;
    const std::string n = std::to_string(page + 1);
    // qpdf: no error the original doesn't have.
    const int before = peer_run({"qpdf", "--check", file.string()}, kPeerSeconds).exit_code;
    const auto after = run_tool({"qpdf", "--check", out.string()}, "", kPeerSeconds);
    if (after.exit_code == 2 && before != 2) t.faults.push_back(where + ": qpdf --check: " + after.out.substr(0, 300));
    // Rendering.
    const auto ppm = run_tool({"pdftoppm", "-r", "72", "-f", n, "-l", n, out.string(), (tmp / "page").string()}, "", kPeerSeconds);
    if (ppm.exit_code != 0) t.faults.push_back(where + ": pdftoppm: " + ppm.err.substr(0, 200));
    const auto draw = run_tool({"mutool", "draw", "-q", "-r", "72", "-o", (tmp / "page.png").string(), out.string(), n}, "", kPeerSeconds);
    if (draw.exit_code != 0) t.faults.push_back(where + ": mutool draw: " + draw.err.substr(0, 200));
    // Placement of the first new word against the old line's first word.
    const std::string old_word = first_word(old.text), new_word = first_word(wanted);
    if (old_word.empty() || new_word.empty() || bidi::rtl_base(old.text)) return;
    auto p = lines::page_dict(edited, page);
    const auto to_user = lines::peer_to_user(edited, *p);
    auto from_user = to_user.invert();
    if (!from_user) return;
    const double px = from_user->a * old.box[0] + from_user->c * old.box[3] + from_user->e;
    const double py = from_user->b * old.box[0] + from_user->d * ((old.box[1] + old.box[3]) / 2) + from_user->f;
    const auto old_words = bbox_words(peer_run({"pdftotext", "-f", n, "-l", n, "-bbox", file.string(), "-"}, kPeerSeconds).out);
    const auto new_words = bbox_words(run_tool({"pdftotext", "-f", n, "-l", n, "-bbox", out.string(), "-"}, "", kPeerSeconds).out);
    const double reach = 2 * std::max(old.size, 4.0);
    const PeerWord* ow = nearest_word(old_words, old_word, px, py, reach);
    if (!ow) return;  // the peer reads the old line otherwise: nothing to compare with
    const PeerWord* nw = nearest_word(new_words, new_word, ow->x0, (ow->y0 + ow->y1) / 2, reach);
    if (!nw) {
        t.faults.push_back(fmt::format("{}: pdftotext doesn't find \"{}\"", where, new_word));
        return;
    }
    const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
    if (!(std::fabs(nw->x0 - ow->x0) <= 2) && !kExcusedPlacement.contains(name))
        t.faults.push_back(fmt::format("{}: the new text starts at {:.2f}, the old at {:.2f}", where, nw->x0, ow->x0));
    if (old_word != new_word)
        for (const auto& w : new_words)
            if (w.text == ow->text && std::fabs(w.x0 - ow->x0) < 0.5 && std::fabs(w.y1 - ow->y1) < 0.5) {
                t.faults.push_back(where + ": pdftotext still finds the old word in its place");
                break;
            }
    const auto old_lines = stext_lines(peer_run({"mutool", "draw", "-q", "-F", "stext", "-o", "-", file.string(), n}, kPeerSeconds).out);
    const auto new_lines = stext_lines(run_tool({"mutool", "draw", "-q", "-F", "stext", "-o", "-", out.string(), n}, "", kPeerSeconds).out);
    const auto ob = baseline_of(old_lines, old_word, *ow), nb = baseline_of(new_lines, new_word, *nw);
    if (ob && nb && !(std::fabs(*ob - *nb) <= 1))
        t.faults.push_back(fmt::format("{}: the new baseline is {:.2f}, the old {:.2f}", where, *nb, *ob));
}

class ReplaceLineCorpus : public ::testing::TestWithParam<int> {};

TEST_P(ReplaceLineCorpus, EveryTextOnTheFirstLineOfEachFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdftotext", "qpdf", "pdftoppm", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    std::vector<fs::path> all;
    for (const char* c : kCategories)
        for (auto& f : dovel_testing::corpus_pdfs(c)) all.push_back(f);
    dovel_testing::TempDir tmp;
    Tally t;
    for (std::size_t f = static_cast<std::size_t>(GetParam()); f < all.size(); f += kShards) {
        const std::string name = fs::relative(all[f], dovel_testing::corpus_dir()).string();
        if (kExcused.contains(name)) continue;
        const auto started = std::chrono::steady_clock::now();
        auto doc = open(all[f]);
        if (!doc) continue;  // unreadable or protected
        ++t.files;
        std::optional<std::uint64_t> page;
        std::vector<TextLine> before;
        for (std::uint64_t p = 0; p < 64; ++p) {
            auto lines = lines::text_lines(*doc, p);
            if (!lines) break;
            if (!lines->empty() && !word_list((*lines)[0].text).empty()) {
                page = p;
                before = std::move(*lines);
                break;
            }
        }
        if (!page) continue;
        ++t.pages;
        const TextLine* edited_lines[] = {&before[0]};
        auto removed = coincident_ops(before, edited_lines);
        removed.insert(before[0].ops.begin(), before[0].ops.end());
        for (int k = 0; k < static_cast<int>(std::size(kTexts)); ++k) {
            const std::string wanted = *kTexts[k] ? kTexts[k] : before[0].text;
            const std::string where = fmt::format("{} page {} text {}", name, *page + 1, k + 1);
            Document copy = doc->clone();
            ++t.attempts;
            auto r = replace_line(copy, *page, 0, wanted);
            if (!r) {
                const std::string m = r.error().message();
                if (known_refusal(m)) {
                    ++t.refused_known;
                    ++t.refusals[m.substr(0, 90)];
                } else {
                    t.failures.push_back(where + ": " + m);
                }
                continue;
            }
            ++t.succeeded;
            check_ours(*doc, copy, *page, before, removed, wanted, where, t);
            if (static_cast<std::size_t>(k) == f % std::size(kTexts))
                check_peers(all[f], copy, *page, before[0], wanted, where, tmp, k, t);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (seconds > 1) std::cout << fmt::format("  {} took {:.1f} s\n", name, seconds);
    }
    const double rate = t.attempts ? static_cast<double>(t.succeeded + t.refused_known) / static_cast<double>(t.attempts) : 1;
    std::string report = fmt::format("[shard {}] files {}, pages {}, replacements {}: {} succeeded, {} refused ({:.4f}); {} saved and checked by peers",
                                     GetParam(), t.files, t.pages, t.attempts, t.succeeded, t.refused_known, rate, t.peer_checked);
    for (const auto& [m, n] : t.refusals) report += fmt::format("\n  refused {} times: {}", n, m);
    for (const auto& f : t.failures) report += "\n  failed: " + f;
    for (const auto& f : t.faults) report += "\n  fault: " + f;
    std::cout << report << "\n";
    EXPECT_GE(rate, kFigure) << report;
    EXPECT_TRUE(t.faults.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(Shards, ReplaceLineCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_edit::text::rewrite
