// Styled paragraph rewriting over the text-bearing corpus: on the first page
// with a paragraph of every file of the categories below, a face that draws
// the script is added to the page's fonts and paragraph 1 is rewritten in
// that face with a text of every script of a table (with a style range on
// every other attempt). Every rewrite succeeds or is refused with one of the
// sentences paragraph rewriting gives. Each success is read back by our own
// text reading (the new text, in logical order); one success per file (the
// table's entries in turn) is saved and checked by qpdf --check (no error
// the original lacks), pdftotext (the new text, right-to-left text in either
// order; each word alone where the rows run over other text; nothing where
// they run past the page's edge) and pdftoppm (the page draws), and the
// other pages' content stays byte for byte.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "cos/full_save.h"
#include "edit/text/bidi.h"
#include "edit/text/blocks.h"
#include "edit/text/fallback.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"
#include "fonts/embedding.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace dovel_edit::text::regions::styled::corpus_check {
namespace {

namespace fs = std::filesystem;
using blocks::BlockStyle;
using blocks::RangeStyle;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

const char* const kStyledCategories[] = {"basic", "text", "fonts", "text-rtl-cjk"};
constexpr int kStyledShards = 8;
constexpr int kStyledPeerSeconds = 120;
constexpr std::uint64_t kStyledPagesSearched = 16;
// Rewrites that succeed or are refused with a known sentence, at least.
constexpr double kStyledFigure = 0.95;

struct ScriptEntry {
    const char* script;
    const char* face;
    const char* text;
};
const ScriptEntry kScripts[] = {
    {"Latin", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Plain Latin words here"},
    {"Cyrillic", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Привет мир"},
    {"Greek", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Καλημέρα κόσμε"},
    {"Arabic", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "مرحبا بالعالم"},
    {"Hebrew", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "שלום עולם"},
    {"Thai", "/usr/share/fonts/truetype/tlwg/Loma.ttf", "สวัสดีครับ"},
    {"Devanagari", "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", "नमस्ते दुनिया"},
    {"Chinese", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "中文字体"},
    {"Japanese", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "日本語です"},
};

// The sentences paragraph rewriting refuses with on either road and those
// of the steps it calls, by their opening words.
bool styled_known_refusal(const std::string& m) {
    static const char* const kOpenings[] = {
        // the driver
        "page ", "selected-row alignment", "text used as a clipping path", "the paragraph has no source runs",
        "justification of mixed-style", "the paragraph has no font", "the paragraph can't be moved that far",
        "the paragraph is drawn in a space", "the paragraph has a singular transform",
        "formatting part of",
        // the styled road and its character preparation, shaping and drawing
        "the replacement text is too large", "text style ranges must be", "the text's style sources",
        "the paragraph's formatting must use", "the paragraph's position and width", "the paragraph font is missing",
        "shaped font is missing", "contextual/bidi text across", "the bundled Thai font", "the selected font resource",
        "the full source font", "the fallback", "the replacement needs more than", "the complete font resource",
        "the shaped text", "complex text in ", "the Thai source", "invalid Thai character", "its source glyph program",
        "shaped glyph", "shaped run has no glyphs",
        // the lines' own refusals and the page's reading
        "this line is", "the text holds glyphs", "the page's text is too large", "this change", "the page's content",
        "the page content is too large", "the page has",
        // fonts and fallback glyphs
        "the source font", "this text needs Dovel's", "Hebrew points", "the Inter fallback",
        "the paragraph's font has no glyph", "replacement text is empty",
        // drawing on top of later painting
        "the paragraph is covered", "the text would be hidden",
    };
    for (const char* o : kOpenings)
        if (m.starts_with(o)) return true;
    return m.find("\" has characters neither ") != std::string::npos ||
           m.find("\" can't be shown by the ") != std::string::npos ||
           m.find(" subsets need more than ") != std::string::npos ||
           m.find(" cannot shape this text with its own layout") != std::string::npos ||
           m.find(" cannot keep this edit in the original face") != std::string::npos ||
           m.find(" has no source glyph for ") != std::string::npos;
}

// The text without white space and without the direction marks readers
// put around right-to-left runs.
std::string styled_squashed(std::string_view s) {
    std::u32string out;
    for (char32_t c : fallback::chars_of(s))
        if (c != ' ' && c != '\n' && c != '\f' && c != '\r' && c != '\t' && !(c >= 0x202A && c <= 0x202E) &&
            c != 0x200E && c != 0x200F)
            out += c;
    return fallback::utf8_of(out);
}

std::string reversed_text(std::string_view s) {
    std::u32string chars = fallback::chars_of(s);
    std::reverse(chars.begin(), chars.end());
    return fallback::utf8_of(chars);
}

// Right-to-left text as readers may give it: in logical order, reversed
// whole, or each word reversed in logical order.
std::vector<std::string> peer_forms(std::string_view text) {
    std::vector<std::string> out{styled_squashed(text), styled_squashed(reversed_text(text))};
    std::string each;
    for (const auto& w : dovel_testing::word_list(std::string(text))) each += reversed_text(w);
    out.push_back(styled_squashed(each));
    return out;
}

std::optional<Document> styled_open(const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc || doc->security) return std::nullopt;
    return std::move(*doc);
}

// The decoded content of every page but `page`, in page order.
std::vector<std::vector<std::uint8_t>> styled_other_contents(const Document& doc, std::uint64_t page) {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint64_t p = 0;; ++p) {
        auto d = lines::page_dict(doc, p);
        if (!d) break;
        if (p == page) continue;
        std::vector<std::uint8_t> bytes;
        if (auto s = lines::content_streams(doc, d->dict))
            for (const auto& c : *s) bytes.insert(bytes.end(), c.data.begin(), c.data.end());
        out.push_back(std::move(bytes));
    }
    return out;
}

// Adds the face to the page's fonts; its resource name.
std::optional<std::string> add_face(Document& doc, std::uint64_t page, const std::vector<std::uint8_t>& program) {
    auto p = lines::page_dict(doc, page);
    if (!p) return std::nullopt;
    Dict resources = rewrite::resolved_dict(doc, p->dict.get("Resources"));
    Dict fonts = rewrite::resolved_dict(doc, resources.get("Font"));
    auto name = dovel_fonts::embedding::embed(doc, fonts, program, "ScriptFace");
    if (!name) return std::nullopt;
    resources.set("Font", Object(std::move(fonts)));
    if (!lines::set_page_entry(doc, p->reference, "Resources", Object(std::move(resources)))) return std::nullopt;
    return *name;
}

struct StyledTally {
    std::size_t files = 0, attempts = 0, succeeded = 0, refused = 0, saved = 0, off_page = 0;
    std::map<std::string, std::size_t> refusals;
    std::map<std::string, std::array<std::size_t, 2>> per_script;  // succeeded, attempted
    std::vector<std::string> failures, faults;
};

// Where the new lines stand: 0 clear of the page's other text, 1 over some
// of it (readers may interleave the two), 2 partly off the page (readers
// leave that part out).
int new_rows_land(const std::vector<lines::TextLine>& before, const std::vector<lines::TextLine>& after,
                  const blocks::TextBlock& para, const rewrite::Rect& crop) {
    const auto same = [](const lines::TextLine& a, const lines::TextLine& b) {
        if (a.text != b.text) return false;
        for (int k = 0; k < 4; ++k)
            if (!(std::fabs(a.box[k] - b.box[k]) <= 0.01)) return false;
        return true;
    };
    int lands = 0;
    for (const auto& a : after) {
        if (std::any_of(before.begin(), before.end(), [&](const lines::TextLine& b) { return same(a, b); })) continue;
        if (a.box[0] < crop[0] - 1 || a.box[2] > crop[2] + 1 || (a.box[1] + a.box[3]) / 2 < crop[1] ||
            (a.box[1] + a.box[3]) / 2 > crop[3])
            return 2;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (std::find(para.lines.begin(), para.lines.end(), i) != para.lines.end()) continue;
            if (dovel_testing::word_list(before[i].text).empty()) continue;
            const auto& b = before[i].box;
            if (a.box[0] < b[2] && b[0] < a.box[2] && a.box[1] < b[3] && b[1] < a.box[3]) lands = 1;
        }
    }
    return lands;
}

void check_styled_save(const fs::path& file, const Document& original, const Document& edited, std::uint64_t page,
                       const ScriptEntry& e, int lands, const std::string& where, const dovel_testing::TempDir& tmp,
                       StyledTally& t) {
    ++t.saved;
    auto bytes = dovel_cos::writer::write_full(edited, {});
    if (!bytes) {
        t.faults.push_back(where + ": the save failed: " + bytes.error().message());
        return;
    }
    const fs::path out = tmp / "styled.pdf";
    ASSERT_TRUE(dovel_testing::write_file(out, bytes->data(), bytes->size()));
    if (const char* keep = std::getenv("DOVEL_KEEP_EDITED"); keep && *keep)
        fs::copy_file(out, fs::path(keep) / fmt::format("{}-styled.pdf", file.stem().string()),
                      fs::copy_options::overwrite_existing);
    auto reopened = styled_open(out);
    if (!reopened) {
        t.faults.push_back(where + ": the save doesn't open");
        return;
    }
    if (styled_other_contents(*reopened, page) != styled_other_contents(original, page))
        t.faults.push_back(where + ": another page's content changed");
    const int before = dovel_testing::peer_run({"qpdf", "--check", file.string()}, kStyledPeerSeconds).exit_code;
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", kStyledPeerSeconds);
    if (check.exit_code == 2 && before != 2)
        t.faults.push_back(fmt::format("{}: qpdf --check: {}", where, check.out.substr(0, 300)));
    const std::string n = std::to_string(page + 1);
    const std::string read = styled_squashed(
        dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", "-f", n, "-l", n, out.string(), "-"}, "",
                                kStyledPeerSeconds)
            .out);
    if (lands == 2) {
        ++t.off_page;
    } else if (lands == 1) {
        // Over other text: each word is found, in whatever order.
        for (const auto& w : dovel_testing::word_list(e.text)) {
            const auto forms = peer_forms(w);
            if (std::none_of(forms.begin(), forms.end(), [&](const std::string& f) { return read.find(f) != std::string::npos; })) {
                t.faults.push_back(fmt::format("{}: pdftotext lacks \"{}\"", where, w));
                break;
            }
        }
    } else {
        const auto forms = peer_forms(e.text);
        if (std::none_of(forms.begin(), forms.end(), [&](const std::string& f) { return read.find(f) != std::string::npos; }))
            t.faults.push_back(fmt::format("{}: pdftotext doesn't read \"{}\"", where, e.text));
    }
    const auto ppm = dovel_testing::run_tool(
        {"pdftoppm", "-r", "36", "-f", n, "-l", n, out.string(), (tmp / "styled").string()}, "", kStyledPeerSeconds);
    if (ppm.exit_code != 0) t.faults.push_back(where + ": pdftoppm: " + ppm.err.substr(0, 200));
}

class StyledRewriteCorpus : public ::testing::TestWithParam<int> {};

TEST_P(StyledRewriteCorpus, EveryScriptOnTheFirstParagraphOfEachFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdftotext", "qpdf", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    std::map<std::string, std::vector<std::uint8_t>> faces;
    for (const auto& e : kScripts)
        if (!faces.contains(e.face))
            if (auto program = dovel_testing::read_file(e.face)) faces.emplace(e.face, std::move(*program));
    if (faces.empty()) GTEST_SKIP() << "none of the script faces is installed (scripts/setup installs them)";
    std::vector<fs::path> all;
    for (const char* c : kStyledCategories)
        for (auto& f : dovel_testing::corpus_pdfs(c)) all.push_back(f);
    dovel_testing::TempDir tmp;
    StyledTally t;
    for (std::size_t f = static_cast<std::size_t>(GetParam()); f < all.size(); f += kStyledShards) {
        const std::string name = fs::relative(all[f], dovel_testing::corpus_dir()).string();
        auto doc = styled_open(all[f]);
        if (!doc) continue;  // unreadable or protected
        std::optional<std::uint64_t> page;
        std::vector<lines::TextLine> before;
        blocks::TextBlock para;
        for (std::uint64_t p = 0; p < kStyledPagesSearched; ++p) {
            auto ls = lines::text_lines(*doc, p);
            if (!ls) {
                if (!lines::page_dict(*doc, p)) break;
                continue;
            }
            auto ps = blocks::group_layout(*ls, true);
            if (!ps.empty() && !dovel_testing::word_list(ps[0].text).empty()) {
                page = p;
                before = std::move(*ls);
                para = ps[0];
                break;
            }
        }
        if (!page) continue;
        ++t.files;
        const rewrite::Rect crop = lines::page_dict(*doc, *page)->crop(*doc);
        bool saved = false;
        for (std::size_t k = 0; k < std::size(kScripts); ++k) {
            const ScriptEntry& e = kScripts[(k + f) % std::size(kScripts)];
            const auto face = faces.find(e.face);
            if (face == faces.end()) continue;
            const bool with_range = (k + f) % 2 == 1;
            const std::string where =
                fmt::format("{} page {} ({}{})", name, *page + 1, e.script, with_range ? " with a range" : "");
            Document copy = doc->clone();
            auto font = add_face(copy, *page, face->second);
            if (!font) {
                t.failures.push_back(where + ": the face could not be added");
                continue;
            }
            BlockStyle style;
            style.font_resource = *font;
            if (with_range) {
                // The whole text larger: a contextual row takes no style
                // change inside it.
                RangeStyle r;
                r.start = 0;
                r.end = std::string_view(e.text).size();
                r.size = 14;
                style.ranges = {r};
            }
            ++t.attempts;
            ++t.per_script[e.script][1];
            auto r = rewrite::rewrite_block(copy, *page, 0, std::string_view(e.text), style);
            if (!r) {
                const std::string m = r.error().message();
                if (styled_known_refusal(m)) {
                    ++t.refused;
                    ++t.refusals[m.substr(0, 100)];
                } else {
                    t.failures.push_back(where + ": " + m);
                }
                continue;
            }
            ++t.succeeded;
            ++t.per_script[e.script][0];
            auto after = lines::text_lines(copy, *page);
            if (!after) {
                t.faults.push_back(where + ": the edited page doesn't read: " + after.error().message());
                continue;
            }
            std::string ours;
            for (const auto& l : *after) ours += l.text;
            if (styled_squashed(ours).find(styled_squashed(e.text)) == std::string::npos)
                t.faults.push_back(fmt::format("{}: our reading lacks \"{}\"", where, e.text));
            if (!saved) {
                saved = true;
                check_styled_save(all[f], *doc, copy, *page, e, new_rows_land(before, *after, para, crop), where,
                                  tmp, t);
            }
        }
    }
    const double rate =
        t.attempts ? static_cast<double>(t.succeeded + t.refused) / static_cast<double>(t.attempts) : 1;
    std::string report = fmt::format(
        "[shard {}] files {}, rewrites {}: {} succeeded, {} refused with a known sentence ({:.4f}); {} saved and "
        "checked by peers, {} with rows past the page's edge",
        GetParam(), t.files, t.attempts, t.succeeded, t.refused, rate, t.saved, t.off_page);
    for (const auto& [s, n] : t.per_script) report += fmt::format("\n  {}: {} of {} succeeded", s, n[0], n[1]);
    for (const auto& [m, n] : t.refusals) report += fmt::format("\n  refused {} times: {}", n, m);
    for (const auto& f : t.failures) report += "\n  failed: " + f;
    for (const auto& f : t.faults) report += "\n  fault: " + f;
    std::cout << report << "\n";
    EXPECT_GE(rate, kStyledFigure) << report;
    EXPECT_TRUE(t.faults.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(Shards, StyledRewriteCorpus, ::testing::Range(0, kStyledShards));

}  // namespace
}  // namespace dovel_edit::text::regions::styled::corpus_check
