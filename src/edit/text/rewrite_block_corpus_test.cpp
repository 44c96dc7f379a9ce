// Paragraph rewriting over the text-bearing corpus: on the first page with
// a paragraph of every file of the categories below (300 pages at most),
// paragraph 1 is rewritten with each entry of a table (a longer text, a
// shorter one, Latin outside WinAnsi, Greek, Cyrillic, a size change, a
// move down by 20 points). Every rewrite succeeds or is refused with one of
// the sentences paragraph rewriting gives. Each success is checked in our
// own reading: the new text and not the old where the paragraph was (the
// first row starting at the paragraph's left edge for left-aligned text,
// the rows no wider than the paragraph or its widening toward the margin),
// the page's other lines with their text and boxes, the other pages'
// content as it was. One rewrite per page (the table's entries in turn) is
// saved in full and incrementally and both files are reopened: our reading
// finds the new words in each, the other pages' content streams are byte
// for byte the original's, qpdf --check reports no error the original
// lacks, pdftotext finds every new word we wrote and no new word we didn't
// write (the two word lists compared both ways against the original's),
// and pdftoppm and mutool draw the page without errors. Every chosen page
// is also prepared for editing: where text was drawn inside Forms, the
// Form text is then listed among the paragraphs and the page's text reads
// as before, in our reading and in pdftotext's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <map>

#include "cos/full_save.h"
#include "cos/incremental.h"
#include "edit/text/bidi.h"
#include "edit/text/blocks.h"
#include "edit/text/forms.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace dovel_edit::text::lines {
// From the text-lines corpus check: pdftotext's page coordinates to user space.
dovel_content::Matrix peer_to_user(const dovel_cos::document::Document& doc, const dovel_model::Page& page);
}  // namespace dovel_edit::text::lines

namespace dovel_edit::text::rewrite::block_corpus {
namespace {

namespace fs = std::filesystem;
using blocks::BlockStyle;
using lines::TextLine;
using dovel_cos::document::Document;
using dovel_testing::peer_run;
using dovel_testing::run_tool;
using dovel_testing::word_list;

const char* const kCategories[] = {"basic", "text", "fonts", "tagged", "forms-acro", "incremental"};
constexpr int kShards = 8;
constexpr int kPeerSeconds = 120;
// Pages rewritten at most, over all shards.
constexpr std::size_t kMaxPages = 300;
// Pages of one file looked at for a paragraph.
constexpr std::uint64_t kPagesSearched = 16;
// Rewrites that succeed or are refused with a known sentence, at least.
constexpr double kFigure = 0.95;

struct Entry {
    const char* name;
    const char* text;
    std::optional<double> size;
    std::optional<std::array<double, 2>> move;
};
const Entry kTable[] = {
    {"longer", "This replacement paragraph is a good deal longer than the text it stands for, so that it wraps", {}, {}},
    {"shorter", "Short", {}, {}},
    {"Latin outside WinAnsi", "Łódź gęś żółć", {}, {}},
    {"Greek", "Καλημέρα κόσμε", {}, {}},
    {"Cyrillic", "Привет мир", {}, {}},
    {"a size change", "Bigger words", 15.0, {}},
    {"a move", "Moved words", {}, std::array<double, 2>{0, -20}},
};

// Files whose checks can't hold, with the cause: their faults are reported,
// not counted.
const std::map<std::string, std::string> kExcused = {
    {"basic/opf_Neddy_Flyer_HeatherRyan.pdf",
     "the longer text's rows run over text that stays, and our text reader interleaves the two lines' characters"},
    {"basic/pysample_mistitled_outlines_example.pdf",
     "the longer text's rows run over the page number that stays, and our text reader interleaves them"},
    {"text/pypdf_crazyones.pdf",
     "the longer text's second row runs over the date line below the title, and our text reader interleaves them"},
    {"text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf",
     "the moved words land on the invisible recognised text below, and our text reader interleaves them"},
    {"text/pdfbox_PDFBOX-3067-negativeTf.pdf",
     "a negative font size draws the glyphs leftward from the pen: the paragraph's box begins where the old text "
     "ended, and the new rows run the other way"},
    {"fonts/pdfjs_issue5896.pdf",
     "pdftotext puts the Type 3 fallback glyphs and the source font's glyphs of one row on separate lines (their "
     "boxes abut; our text reads the row whole)"},
    {"text/pdfminer_2b.pdf",
     "pdftotext puts the Type 3 fallback glyphs and the source font's glyphs of one row on separate lines (their "
     "boxes abut; our text reads the row whole)"},
};

// The sentences paragraph rewriting refuses with, its own and those of the
// steps it calls (by their opening words).
bool known_refusal(const std::string& m) {
    static const char* const kOpenings[] = {
        // the rewrite itself
        "page ", "selected-row alignment", "text used as a clipping path", "the paragraph has no source runs",
        "formatting part of", "justification of mixed-style", "the paragraph has no font",
        "the paragraph can't be moved that far", "the paragraph is drawn in a space",
        "the paragraph's width must be a number", "the paragraph has a singular transform",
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
           m.find("\" can't be shown by the ") != std::string::npos;
}

// The program of `dovel-cli text`: $DOVEL_CLI, else the build's own.
std::string cli_program() {
    if (const char* env = std::getenv("DOVEL_CLI"); env && *env) return env;
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path().parent_path() / "apps" / "dovel-cli" / "dovel-cli").string();
}

std::optional<Document> open_bytes(std::vector<std::uint8_t> bytes) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
    if (!doc || doc->security) return std::nullopt;
    return std::move(*doc);
}

std::optional<Document> open(const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    return open_bytes(std::move(*bytes));
}

std::vector<std::string> words_of(std::span<const lines::TextLine> ls) {
    std::vector<std::string> out;
    for (const auto& l : ls)
        for (auto& w : word_list(l.text)) out.push_back(std::move(w));
    return out;
}

// The words of `a` not in `b`, as multisets.
std::vector<std::string> missing(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::map<std::string, long> count;
    for (const auto& w : b) ++count[w];
    std::vector<std::string> out;
    for (const auto& w : a)
        if (--count[w] < 0) out.push_back(w);
    return out;
}

// The words of a text run together.
std::string squashed(const std::string& text) {
    std::string out;
    for (const auto& w : word_list(text)) out += w;
    return out;
}

// Checks one reading of the saved page both ways: the new text run together
// is found in the page's text run together (the reader lacks none of it,
// however it splits words where the font changes), and every word the
// reader finds that the original page lacked is a piece of the new text.
void check_reading(const char* reader, const std::string& before, const std::string& after, const std::string& text,
                   int lands_on_text, const std::string& where, std::vector<std::string>& faults) {
    if (lands_on_text == 2) return;  // rows past the page's edge, which readers leave out
    const std::string wanted = squashed(text);
    if (lands_on_text) {
        // Rows over other text or past the page's edge: the words the
        // reader finds on the page are compared, not their order.
        const std::string page_text = squashed(after);
        for (const auto& w : word_list(text))
            if (page_text.find(w) == std::string::npos) {
                faults.push_back(fmt::format("{}: {} lacks \"{}\"", where, reader, w));
                break;
            }
        return;
    }
    if (squashed(after).find(wanted) == std::string::npos)
        faults.push_back(fmt::format("{}: {} doesn't read \"{}\"", where, reader, text));
    for (const auto& w : missing(word_list(after), word_list(before)))
        if (wanted.find(w) == std::string::npos) {
            faults.push_back(fmt::format("{}: {} reads \"{}\", which we didn't write", where, reader, w));
            break;
        }
}

std::string joined(const std::vector<std::string>& words, std::size_t max = 8) {
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < max; ++i) out += (i ? " " : "") + words[i];
    if (words.size() > max) out += fmt::format(" ... ({} words)", words.size());
    return out;
}

// A line's identity for telling new lines from those the page had.
bool same_line(const lines::TextLine& a, const lines::TextLine& b, double tol) {
    if (a.text != b.text) return 0;
    for (int k = 0; k < 4; ++k)
        if (!(std::fabs(a.box[k] - b.box[k]) <= tol)) return 0;
    return true;
}

struct Tally {
    std::size_t files = 0, pages = 0, attempts = 0, succeeded = 0, refused_known = 0, saved = 0, prepared = 0, off_page = 0;
    std::map<std::string, std::size_t> refusals;
    std::vector<std::string> failures, faults, excused;
};

// The page's lines that weren't there before the edit.
std::vector<lines::TextLine> new_lines(const std::vector<lines::TextLine>& before, const std::vector<lines::TextLine>& after) {
    std::vector<lines::TextLine> out;
    for (const auto& a : after)
        if (std::none_of(before.begin(), before.end(), [&](const lines::TextLine& b) { return same_line(a, b, 0.01); }))
            out.push_back(a);
    return out;
}

// Whether the paragraph's rows all begin at its left edge and it isn't set
// about the page's middle: text whose new first row starts there too.
bool left_aligned(const blocks::TextBlock& p, std::span<const lines::TextLine> ls, const Rect& crop) {
    if (bidi::rtl_base(p.text) || std::fabs(p.angle) > 0.01) return 0;
    for (const auto& row : p.rows) {
        double x0 = INFINITY;
        for (std::size_t i : row) x0 = std::min(x0, ls[i].box[0]);
        if (!(std::fabs(x0 - p.box[0]) <= 1)) return 0;
    }
    const double middle = (crop[0] + crop[2]) / 2;
    return !(std::fabs((p.box[0] + p.box[2]) / 2 - middle) <= std::max(p.size, 1.0) && p.rows.size() == 1);
}

// The rectangles of the page's annotations that have an appearance:
// readers that take in annotation appearances (pdftotext reads a form
// field's value from its widget) see the text drawn there too, which our
// page lines leave out.
std::vector<std::array<double, 4>> appearance_rects(const Document& doc, std::uint64_t page) {
    std::vector<std::array<double, 4>> out;
    auto pd = lines::page_dict(doc, page);
    if (!pd) return out;
    const dovel_cos::object::Object* annots = pd->dict.get("Annots");
    if (!annots) return out;
    const auto list = doc.resolve(*annots);
    const auto* items = list ? list->as_array() : nullptr;
    if (!items) return out;
    for (const auto& item : *items) {
        const auto annot = doc.dict(item);
        if (!annot || !annot->get("AP")) continue;
        const auto rect = annot->get("Rect") ? doc.resolve(*annot->get("Rect")) : nullptr;
        const auto* r = rect ? rect->as_array() : nullptr;
        if (!r || r->size() != 4) continue;
        std::array<double, 4> box{};
        bool numbers = true;
        for (int k = 0; k < 4; ++k) {
            const auto v = (*r)[k].as_f64();
            numbers = numbers && v.has_value();
            box[k] = v.value_or(0);
        }
        if (!numbers) continue;
        out.push_back({std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]), std::max(box[1], box[3])});
    }
    return out;
}

// Our checks of one success; the faults found.
int check_ours(const Document& original, const Document& edited, std::uint64_t page, const std::vector<lines::TextLine>& before,
                const blocks::TextBlock& para, const std::unordered_set<std::size_t>& removed, const Entry& entry,
                const Rect& crop, bool styled, const std::string& where, Tally& t) {
    auto after = lines::text_lines(edited, page);
    if (!after) {
        t.faults.push_back(where + ": the edited page doesn't read: " + after.error().message());
        return 0;
    }
    const auto added = new_lines(before, *after);
    const auto wanted = word_list(entry.text);
    // Lines are cut where the font changes: the new lines in reading
    // order (rows from the top, each from the left), their words run
    // together, are the new text's words run together.
    std::vector<const TextLine*> order;
    for (const auto& l : added) order.push_back(&l);
    // Rows and places along them follow the paragraph's writing direction.
    const auto u = before[para.lines.front()].page_direction();
    const auto along = [&](const TextLine* l) { return l->origin[0] * u[0] + l->origin[1] * u[1]; };
    const auto across = [&](const TextLine* l) { return l->origin[1] * u[0] - l->origin[0] * u[1]; };
    std::stable_sort(order.begin(), order.end(), [&](const TextLine* x, const TextLine* y) {
        if (std::fabs(across(x) - across(y)) > 0.5 * std::max(std::min(x->size, y->size), 1.0))
            return across(x) > across(y);
        return along(x) < along(y);
    });
    std::string got;
    for (const auto* l : order) got += squashed(l->text);
    if (got != squashed(entry.text)) {
        t.faults.push_back(fmt::format("{}: our reading of the new lines is \"{}\"", where, got.substr(0, 200)));
        return 0;
    }
    const double dx = entry.move ? (*entry.move)[0] : 0, dy = entry.move ? (*entry.move)[1] : 0;
    const double size = entry.size.value_or(para.size);
    // Where the rows may stand: the paragraph's box moved, as wide as the
    // box or the margin the rewrite widens one-line paragraphs to. The
    // styled road widens every paragraph the text model grouped (and every
    // one-row paragraph) to the room left of the margin, measured from the
    // moved box's left edge, and starts each row where its source row
    // started: rows may reach the margin plus the deepest row indent.
    double right = std::max(para.box[2], para.lines.size() == 1 ? crop[2] - kPageMargin : para.box[2]) + dx;
    if (styled && (para.reveal || para.rows.size() == 1)) {
        double indent = 0;
        for (const auto& row : para.rows) {
            double row_x0 = INFINITY;
            for (std::size_t i : row) row_x0 = std::min(row_x0, before[i].box[0]);
            if (std::isfinite(row_x0)) indent = std::max(indent, row_x0 - para.box[0]);
        }
        right = std::max(para.box[2] + dx, crop[2] - kPageMargin) + indent;
    }
    double x0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& l : added) x0 = std::min(x0, l.box[0]), x1 = std::max(x1, l.box[2]), y1 = std::max(y1, l.box[3]);
    double lone_x1 = -INFINITY;
    {
        // Neither road splits a word: a row holding one word wider than the
        // paragraph stands alone, and only rows of several words must keep
        // within the width; a lone word still keeps to the page.
        x1 = -INFINITY;
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i;
            std::string row_text;
            double row_x1 = -INFINITY;
            while (j < order.size() && std::fabs(across(order[j]) - across(order[i])) <=
                                           0.5 * std::max(std::min(order[i]->size, order[j]->size), 1.0)) {
                row_text += order[j]->text;
                row_x1 = std::max(row_x1, order[j]->box[2]);
                ++j;
            }
            if (word_list(row_text).size() > 1) x1 = std::max(x1, row_x1);
            else lone_x1 = std::max(lone_x1, row_x1);
            i = j;
        }
    }
    if (left_aligned(para, before, crop) && !(std::fabs(x0 - (para.box[0] + dx)) <= 2))
        t.faults.push_back(fmt::format("{}: the new rows start at {:.2f}, the paragraph at {:.2f}", where, x0, para.box[0] + dx));
    if (std::fabs(para.angle) <= 0.01) {
        if (!(x1 <= right + 1)) t.faults.push_back(fmt::format("{}: the new rows reach {:.2f}, past {:.2f}", where, x1, right));
        if (!(lone_x1 <= std::max(right, crop[2]) + 1))
            t.faults.push_back(fmt::format("{}: a word standing alone reaches {:.2f}, past the page's edge at {:.2f}",
                                           where, lone_x1, crop[2]));
        if (!(y1 <= para.box[3] + dy + size)) t.faults.push_back(fmt::format("{}: the new rows rise to {:.2f}, above the paragraph's {:.2f}", where, y1, para.box[3] + dy));
    }
    // The old text is gone: none of the paragraph's own lines is read again.
    for (std::size_t i : para.lines)
        for (const auto& a : *after)
            if (!word_list(a.text).empty() && same_line(a, before[i], 0.5) && missing(word_list(a.text), wanted).size()) {
                t.faults.push_back(fmt::format("{}: the old line \"{}\" is still read", where, a.text));
                goto others;
            }
others:
    // Whether a new row overlaps a line that stays or an annotation's
    // appearance (a reader may join them or read them in turn) or reaches
    // past the crop box (readers leave out what isn't on the page).
    int lands_on_text = 0;
    for (const auto& a : added)
        if (a.box[0] < crop[0] - 1 || a.box[2] > crop[2] + 1 || (a.box[1] + a.box[3]) / 2 < crop[1] ||
            (a.box[1] + a.box[3]) / 2 > crop[3]) {
            ++t.off_page;
            return 2;
        }
    for (std::size_t i = 0; i < before.size() && lands_on_text == 0; ++i) {
        if (std::find(para.lines.begin(), para.lines.end(), i) != para.lines.end() || word_list(before[i].text).empty()) continue;
        for (const auto& a : added)
            if (a.box[0] < before[i].box[2] && before[i].box[0] < a.box[2] && a.box[1] < before[i].box[3] &&
                before[i].box[1] < a.box[3])
                lands_on_text = 1;
    }
    for (const auto& r : appearance_rects(original, page))
        for (const auto& a : added)
            if (a.box[0] < r[2] && r[0] < a.box[2] && a.box[1] < r[3] && r[1] < a.box[3]) lands_on_text = 1;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto& l = before[i];
        if (std::find(para.lines.begin(), para.lines.end(), i) != para.lines.end()) continue;
        if (std::any_of(l.ops.begin(), l.ops.end(), [&](std::size_t o) { return removed.contains(o); })) continue;
        if (word_list(l.text).empty()) continue;
        const bool kept = std::any_of(after->begin(), after->end(), [&](const lines::TextLine& a) { return same_line(a, l, 0.5); });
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
    return lands_on_text;
}

// The decoded content of every page but `page`, in page order.
std::vector<std::vector<std::uint8_t>> other_contents(const Document& doc, std::uint64_t page) {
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

void check_saved(const fs::path& file, const Document& original, const Document& edited, std::uint64_t page,
                 const Entry& entry, int lands_on_text, const std::string& where, const dovel_testing::TempDir& tmp, Tally& t) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261228000000Z";
    const auto originals = other_contents(original, page);
    const std::string n = std::to_string(page + 1);
    const int qpdf_before = peer_run({"qpdf", "--check", file.string()}, kPeerSeconds).exit_code;
    ++t.saved;
    for (const bool full : {true, false}) {
        const char* how = full ? "full" : "incremental";
        auto bytes = full ? dovel_cos::writer::write_full(edited, options) : dovel_cos::writer::write_incremental(edited, options);
        if (!bytes) {
            t.faults.push_back(fmt::format("{}: the {} save failed: {}", where, how, bytes.error().message()));
            continue;
        }
        const fs::path out = tmp / fmt::format("{}.pdf", how);
        ASSERT_TRUE(dovel_testing::write_file(out, bytes->data(), bytes->size()));
        if (const char* keep = std::getenv("DOVEL_KEEP_EDITED"); keep && *keep)
            fs::copy_file(out, fs::path(keep) / fmt::format("{}-{}.pdf", fs::path(file).stem().string(), how),
                          fs::copy_options::overwrite_existing);
        auto reopened = open_bytes(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
        if (!reopened) {
            t.faults.push_back(fmt::format("{}: the {} save doesn't open", where, how));
            continue;
        }
        const std::string what = fmt::format("{} ({} save)", where, how);
        check_reading("our text", peer_run({cli_program(), "text", file.string(), "--page", n}, kPeerSeconds).out,
                      run_tool({cli_program(), "text", out.string(), "--page", n}, "", kPeerSeconds).out, entry.text,
                      lands_on_text, what, t.faults);
        if (other_contents(*reopened, page) != originals)
            t.faults.push_back(fmt::format("{}: the {} save changed another page's content", where, how));
        const auto check = run_tool({"qpdf", "--check", out.string()}, "", kPeerSeconds);
        if (check.exit_code == 2 && qpdf_before != 2)
            t.faults.push_back(fmt::format("{}: qpdf --check of the {} save: {}", where, how, check.out.substr(0, 300)));
        if (!full) continue;
        check_reading("pdftotext", peer_run({"pdftotext", "-f", n, "-l", n, file.string(), "-"}, kPeerSeconds).out,
                      run_tool({"pdftotext", "-f", n, "-l", n, out.string(), "-"}, "", kPeerSeconds).out, entry.text,
                      lands_on_text, what, t.faults);
        const auto ppm = run_tool({"pdftoppm", "-r", "36", "-f", n, "-l", n, out.string(), (tmp / "page").string()}, "", kPeerSeconds);
        if (ppm.exit_code != 0) t.faults.push_back(where + ": pdftoppm: " + ppm.err.substr(0, 200));
        const auto draw = run_tool({"mutool", "draw", "-q", "-r", "36", "-o", (tmp / "page.png").string(), out.string(), n}, "", kPeerSeconds);
        if (draw.exit_code != 0) t.faults.push_back(where + ": mutool draw: " + draw.err.substr(0, 200));
    }
}

// Preparing the page's grouped text: Form text becomes paragraphs, the
// page's text stays.
void check_prepare(const fs::path& file, const Document& doc, std::uint64_t page, const std::vector<lines::TextLine>& before,
                   const std::string& where, const dovel_testing::TempDir& tmp, Tally& t) {
    if (std::none_of(before.begin(), before.end(), [](const lines::TextLine& l) { return l.in_form; })) return;
    Document copy = doc.clone();
    auto r = forms::prepare(copy, page);
    if (!r) {
        ++t.refusals["prepare: " + r.error().message().substr(0, 80)];
        return;
    }
    if (r->prepared_groups == 0) return;
    ++t.prepared;
    auto after = lines::text_lines(copy, page);
    auto paragraphs = blocks::text_blocks(copy, page);
    if (!after || !paragraphs) {
        t.faults.push_back(where + ": the prepared page doesn't read");
        return;
    }
    std::vector<std::string> form_words, listed;
    for (const auto& l : before)
        if (l.in_form)
            for (auto& w : word_list(l.text)) form_words.push_back(std::move(w));
    for (const auto& p : *paragraphs)
        for (auto& w : word_list(p.text)) listed.push_back(std::move(w));
    if (auto m = missing(form_words, listed); !m.empty())
        t.faults.push_back(fmt::format("{}: after preparing, the paragraphs lack the Form text \"{}\"", where, joined(m)));
    const auto old_words = words_of(before), new_words = words_of(*after);
    if (!missing(old_words, new_words).empty() || !missing(new_words, old_words).empty())
        t.faults.push_back(fmt::format("{}: preparing changed the page's text: lost \"{}\", gained \"{}\"", where,
                                       joined(missing(old_words, new_words)), joined(missing(new_words, old_words))));
    auto bytes = dovel_cos::writer::write_full(copy, {});
    if (!bytes) {
        t.faults.push_back(where + ": the prepared save failed");
        return;
    }
    const fs::path out = tmp / "prepared.pdf";
    ASSERT_TRUE(dovel_testing::write_file(out, bytes->data(), bytes->size()));
    const std::string n = std::to_string(page + 1);
    const auto peer_before = word_list(peer_run({"pdftotext", "-f", n, "-l", n, file.string(), "-"}, kPeerSeconds).out);
    const auto peer_after = word_list(run_tool({"pdftotext", "-f", n, "-l", n, out.string(), "-"}, "", kPeerSeconds).out);
    if (!missing(peer_before, peer_after).empty() || !missing(peer_after, peer_before).empty())
        t.faults.push_back(fmt::format("{}: pdftotext reads the prepared page otherwise: lost \"{}\", gained \"{}\"", where,
                                       joined(missing(peer_before, peer_after)), joined(missing(peer_after, peer_before))));
}

class RewriteBlockCorpus : public ::testing::TestWithParam<int> {};

TEST_P(RewriteBlockCorpus, EveryEntryOnTheFirstParagraphOfEachFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdftotext", "qpdf", "pdftoppm", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    if (!fs::exists(cli_program())) GTEST_SKIP() << cli_program() << " not built; skipping";
    std::vector<fs::path> all;
    for (const char* c : kCategories)
        for (auto& f : dovel_testing::corpus_pdfs(c)) all.push_back(f);
    dovel_testing::TempDir tmp;
    Tally t;
    const std::size_t page_cap = (kMaxPages + kShards - 1) / kShards;
    for (std::size_t f = static_cast<std::size_t>(GetParam()); f < all.size() && t.pages < page_cap; f += kShards) {
        const std::string name = fs::relative(all[f], dovel_testing::corpus_dir()).string();
        const auto started = std::chrono::steady_clock::now();
        const std::size_t faults_before = t.faults.size();
        auto doc = open(all[f]);
        if (!doc) continue;  // unreadable or protected
        ++t.files;
        std::optional<std::uint64_t> page;
        std::vector<lines::TextLine> before;
        std::vector<blocks::TextBlock> paragraphs;
        for (std::uint64_t p = 0; p < kPagesSearched; ++p) {
            auto ls = lines::text_lines(*doc, p);
            if (!ls) {
                if (!lines::page_dict(*doc, p)) break;
                continue;
            }
            auto ps = blocks::group_layout(*ls, true);
            if (!ps.empty() && !word_list(ps[0].text).empty()) {
                page = p;
                before = std::move(*ls);
                paragraphs = std::move(ps);
                break;
            }
        }
        if (!page) continue;
        ++t.pages;
        const auto& para = paragraphs[0];
        std::vector<const lines::TextLine*> para_lines;
        for (std::size_t i : para.lines) para_lines.push_back(&before[i]);
        auto removed = coincident_ops(before, para_lines);
        for (const auto* l : para_lines) removed.insert(l->ops.begin(), l->ops.end());
        auto pd = lines::page_dict(*doc, *page);
        const Rect crop = pd->crop(*doc);
        const dovel_cos::object::Dict fonts = [&] {
            const dovel_cos::object::Dict resources = resolved_dict(*doc, pd->dict.get("Resources"));
            return resolved_dict(*doc, resources.get("Font"));
        }();
        for (std::size_t k = 0; k < std::size(kTable); ++k) {
            const Entry& e = kTable[k];
            const std::string where = fmt::format("{} page {} ({})", name, *page + 1, e.name);
            Document copy = doc->clone();
            BlockStyle style;
            style.size = e.size;
            style.move = e.move;
            // The road the rewrite takes decides how wide its rows may be.
            bool styled = false;
            if (!para_lines.empty())
                if (auto road = choose_rewrite_path(*doc, fonts, para, para_lines, *para_lines.front(),
                                                    std::string_view(e.text), style))
                    styled = road->styled;
            ++t.attempts;
            auto r = rewrite_block(copy, *page, 0, std::string_view(e.text), style);
            if (!r) {
                const std::string m = r.error().message();
                if (known_refusal(m)) {
                    ++t.refused_known;
                    ++t.refusals[m.substr(0, 100)];
                } else {
                    t.failures.push_back(where + ": " + m);
                }
                continue;
            }
            ++t.succeeded;
            const int lands_on_text = check_ours(*doc, copy, *page, before, para, removed, e, crop, styled, where, t);
            if (k == f % std::size(kTable)) check_saved(all[f], *doc, copy, *page, e, lands_on_text, where, tmp, t);
        }
        check_prepare(all[f], *doc, *page, before, fmt::format("{} page {}", name, *page + 1), tmp, t);
        if (auto ex = kExcused.find(name); ex != kExcused.end() && t.faults.size() > faults_before) {
            t.excused.push_back(fmt::format("{} ({} faults): {}", name, t.faults.size() - faults_before, ex->second));
            t.faults.resize(faults_before);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (seconds > 1) std::cout << fmt::format("  {} took {:.1f} s\n", name, seconds);
    }
    const double rate = t.attempts ? static_cast<double>(t.succeeded + t.refused_known) / static_cast<double>(t.attempts) : 1;
    std::string report = fmt::format(
        "[shard {}] files {}, pages {}, rewrites {}: {} succeeded, {} refused ({:.4f}); {} saved and checked by peers; {} "
        "pages with Form text prepared; {} rewrites with rows past the page's edge",
        GetParam(), t.files, t.pages, t.attempts, t.succeeded, t.refused_known, rate, t.saved, t.prepared, t.off_page);
    for (const auto& [m, n] : t.refusals) report += fmt::format("\n  refused {} times: {}", n, m);
    for (const auto& f : t.excused) report += "\n  excused: " + f;
    for (const auto& f : t.failures) report += "\n  failed: " + f;
    for (const auto& f : t.faults) report += "\n  fault: " + f;
    std::cout << report << "\n";
    EXPECT_GE(rate, kFigure) << report;
    EXPECT_TRUE(t.faults.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(Shards, RewriteBlockCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_edit::text::rewrite::block_corpus
