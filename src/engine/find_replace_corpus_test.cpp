// Replacing one word over the corpus, checked with pdftotext and pdftoppm:
// on each of the first three pages of every file with editable text, a word
// found once on the page (in its paragraphs and in pdftotext's reading) is
// replaced by its letters reversed and, on a fresh copy, by a longer word.
// The saved file passes qpdf --check wherever the original does; the
// page's pdftotext words are the original's with only that word changed;
// pdftoppm's pixels at 72 dpi stay (within 48 a channel) outside the edited
// line's box (same length) or the paragraph's box (longer). Replacements
// the plan skips are counted by reason. The shares of saved replacements
// that keep every other word and every pixel outside the box are held to
// their figures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "edit/text/lines.h"
#include "edit/text/rewrite.h"
#include "engine/find_replace.h"
#include "engine/paragraph_colours.h"
#include "engine/session.h"
#include "testing/corpus.h"

namespace dovel_engine::find_replace {
namespace {

namespace fs = std::filesystem;

constexpr int kShards = 8;
constexpr int kPeerSeconds = 120;
constexpr std::uint64_t kPagesPerFile = 3;
// A pixel counts as changed when a channel moves by more than this.
constexpr int kPixelTolerance = 48;
// Pixels around the edited box that may change with it (antialiasing).
constexpr double kBoxMargin = 2;
// The figures: shares of saved replacements.
constexpr double kSameKeepsWords = 0.97;
constexpr double kSameKeepsPixels = 0.95;
constexpr double kLongerKeepsWords = 0.95;
constexpr double kShorterKeepsWords = 0.97;
// The most of all three kinds of run skipped or refused, leaving out the
// files that forbid changes.
constexpr double kMostLeftAlone = 0.10;

struct Image {
    int width = 0, height = 0;
    std::string pixels;  // RGB
};

// A binary PPM (P6, 8 bits) as pdftoppm writes it.
std::optional<Image> ppm(const std::string& data) {
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return std::nullopt;
    in.get();
    const auto at = static_cast<std::size_t>(in.tellg());
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
    if (at + size > data.size()) return std::nullopt;
    return Image{w, h, data.substr(at, size)};
}

std::optional<Image> render(const std::string& file, std::uint64_t page, bool peer) {
    const std::string n = std::to_string(page + 1);
    // The crop box, as the page is shown: its displayed points are the pixels.
    const std::vector<std::string> argv{"pdftoppm", "-cropbox", "-r", "72", "-f", n, "-l", n, "-singlefile", file};
    const auto run = peer ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return ppm(run.out);
}

std::string page_text(const std::string& file, std::uint64_t page, bool peer) {
    const std::string n = std::to_string(page + 1);
    const std::vector<std::string> argv{"pdftotext", "-f", n, "-l", n, file, "-"};
    return (peer ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds)).out;
}

std::multiset<std::string> words_of(const std::string& text) {
    std::multiset<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.insert(w);
    return out;
}

// The words as runs of letters and digits (any byte of a UTF-8 character
// counts as a letter): moving two words moves the punctuation beside them.
std::multiset<std::string> letter_words_of(const std::string& text) {
    std::multiset<std::string> out;
    std::string w;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
        if (std::isalnum(c) || c >= 0x80) {
            w += static_cast<char>(c);
            continue;
        }
        if (!w.empty()) out.insert(w);
        w.clear();
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::size_t occurrences(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// Pixels that differ outside the box (displayed points, = pixels at 72 dpi);
// none counted when the sizes differ (reported apart).
std::optional<std::uint64_t> changed_outside(const Image& a, const Image& b, const std::array<double, 4>& box) {
    if (a.width != b.width || a.height != b.height) return std::nullopt;
    std::uint64_t n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (x + 1 >= box[0] - kBoxMargin && x <= box[2] + kBoxMargin && y + 1 >= box[1] - kBoxMargin &&
                y <= box[3] + kBoxMargin)
                continue;
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(x)) * 3;
            for (int k = 0; k < 3; ++k)
                if (std::abs(static_cast<int>(static_cast<unsigned char>(a.pixels[i + k])) -
                             static_cast<int>(static_cast<unsigned char>(b.pixels[i + k]))) > kPixelTolerance) {
                    ++n;
                    break;
                }
        }
    return n;
}

struct Tally {
    std::uint64_t runs = 0, saved = 0, kept_words = 0, kept_pixels = 0;
    std::uint64_t signed_saved = 0;  // saved as an update of a signed file
    std::uint64_t locked = 0;        // refused by the file's security settings
    std::map<std::string, std::uint64_t> skipped;
    std::vector<std::string> faults, lost_words, lost_pixels, refused;
};

// The one word of 4 to 12 ASCII letters found once on the page, in its
// paragraphs and in pdftotext's reading, with the paragraph and the line
// holding it.
struct Choice {
    std::string word;
    std::size_t block = 0, line = 0;
};
std::optional<Choice> choose(const std::vector<dovel_edit::text::blocks::TextBlock>& blocks, const std::string& peer_text) {
    std::string all;
    for (const auto& b : blocks) all += lower(b.text) + "\n";
    const std::string peer = lower(peer_text);
    for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
        const auto& b = blocks[bi];
        if (b.invisible) continue;
        std::string w;
        for (std::size_t i = 0; i <= b.text.size(); ++i) {
            const char c = i < b.text.size() ? b.text[i] : ' ';
            if (std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
                w += c;
                continue;
            }
            const bool ends = static_cast<unsigned char>(c) < 0x80 && !std::isdigit(static_cast<unsigned char>(c));
            if (ends && w.size() >= 4 && w.size() <= 12 && occurrences(all, lower(w)) == 1 &&
                occurrences(peer, lower(w)) == 1) {
                const std::size_t start = i - w.size();
                for (const auto& s : b.spans)
                    if (s.start <= start && i <= s.end) return Choice{w, bi, s.line};
            }
            w.clear();
        }
    }
    return std::nullopt;
}

// How the replacement's length compares with the word's.
enum class Length : std::uint8_t { Same, Longer, Shorter };

void one_run(const fs::path& file, const std::vector<std::uint8_t>& bytes, std::uint64_t page, Length length,
             const std::string& name, const dovel_testing::TempDir& tmp, Tally& t) {
    const bool longer = length == Length::Longer;
    session::Session s;
    auto id = s.open(file.filename().string(), std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(bytes),
                     std::nullopt);
    if (!id || !s.get(*id)->editor || page >= s.get(*id)->page_count()) return;
    if (const auto slow = dovel_testing::pdftotext_too_slow(name)) {
        ++t.skipped[std::string(*slow)];
        return;
    }
    const auto& doc = *s.get(*id);
    const auto blocks = doc.text_blocks(page);
    const std::string before_text = page_text(file.string(), page, true);
    const auto chosen = choose(blocks, before_text);
    if (!chosen) return;
    auto lines = dovel_edit::text::lines::text_lines(doc.editor->cos, page);
    if (!lines || chosen->line >= lines->size() || page >= doc.info().pages.size()) return;
    const auto pinfo = doc.info().pages[page];
    const auto box = paragraph_colours::displayed_rect(pinfo, longer ? blocks[chosen->block].box : (*lines)[chosen->line].box);
    if (!box) return;
    std::string with(chosen->word.rbegin(), chosen->word.rend());
    if (with == chosen->word) with[0] = with[0] == 'x' ? 'y' : 'x';
    if (longer) with = chosen->word + with.substr(0, 3);
    // Shorter by two letters (the word has four at least).
    if (length == Length::Shorter) with = with.substr(0, with.size() - 2);
    const std::string where = fmt::format("{} page {} ({} → {})", name, page + 1, chosen->word, with);
    ++t.runs;
    auto plan = doc.plan_replace({page}, {chosen->word, with}, All{}, std::nullopt);
    if (!plan) {
        if (plan.error().message().starts_with("the document's security settings don't allow")) ++t.locked;
        ++t.skipped[plan.error().message().substr(0, 60)];
        return;
    }
    for (const auto& [reason, n] : plan->skipped_by) t.skipped[std::string(skip_name(reason))] += n;
    // Refusals by their reason, without the page they name.
    for (const auto& note : plan->refusals) {
        const auto colon = note.find(": ");
        const std::string reason = (colon == std::string::npos ? note : note.substr(colon + 2)).substr(0, 90);
        ++t.skipped["refused: " + reason];
        t.refused.push_back(where + ": " + reason);
    }
    if (!plan->edit || plan->replaced != 1) {
        if (plan->skipped_by.empty()) t.faults.push_back(where + ": nothing replaced and nothing skipped");
        return;
    }
    // Which way the paragraph was written: its lines in place, or rewrapped.
    const auto* batch = std::get_if<edit::Batch>(&plan->edit->v);
    const bool in_lines = batch && !batch->edits.empty() &&
                          std::all_of(batch->edits.begin(), batch->edits.end(),
                                      [](const edit::Edit& e) { return std::holds_alternative<edit::ReplaceLine>(e.v); });
    const std::string way = in_lines ? "line" : "paragraph";
    if (!s.apply(*id, std::move(*plan->edit))) {
        t.faults.push_back(where + ": the planned edit does not apply");
        return;
    }
    // The edited line's box takes in where the new line is drawn, and where
    // the marks beside its words (short lines of their own on its row, such
    // as a footnote number or "™") stood and now stand, having moved with them.
    auto edited_box = *box;
    if (!longer) {
        auto now = dovel_edit::text::lines::text_lines(s.get(*id)->editor->cos, page);
        const auto take_in = [&](const std::array<double, 4>& page_box) {
            if (auto b = paragraph_colours::displayed_rect(pinfo, page_box))
                for (int k = 0; k < 2; ++k) {
                    edited_box[k] = std::min(edited_box[k], (*b)[k]);
                    edited_box[k + 2] = std::max(edited_box[k + 2], (*b)[k + 2]);
                }
        };
        if (now && chosen->line < now->size()) {
            take_in((*now)[chosen->line].box);
            const auto& row = (*lines)[chosen->line].box;
            for (std::size_t i = 0; i < lines->size() && i < now->size(); ++i) {
                const auto& text = (*lines)[i].text;
                std::size_t chars = 0;
                for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                if (i == chosen->line || chars > dovel_edit::text::rewrite::kMarkChars || text != (*now)[i].text)
                    continue;
                const auto& was = (*lines)[i].box;
                const auto& is = (*now)[i].box;
                const bool on_row = std::min(was[3], row[3]) > std::max(was[1], row[1]);
                if (on_row && was != is) {
                    take_in(was);
                    take_in(is);
                }
            }
        }
    }
    // A signed document takes the edit as an update appended to its bytes,
    // the way it is saved: rewritten whole it would lose its signatures.
    auto saved = s.save_full_bytes(*id);
    if (!saved && saved.error().message().starts_with("this document is signed")) {
        saved = s.save_bytes(*id);
        if (saved) ++t.signed_saved;
    }
    if (!saved) {
        ++t.skipped["not saved"];
        return;
    }
    ++t.saved;
    const fs::path out = tmp / "replaced.pdf";
    if (!dovel_testing::write_file(out, (*saved)->data(), (*saved)->size())) return;
    const int qpdf_before = dovel_testing::peer_run({"qpdf", "--check", file.string()}, kPeerSeconds).exit_code;
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", kPeerSeconds);
    if (check.exit_code == 2 && qpdf_before != 2) t.faults.push_back(where + ": qpdf --check: " + check.out.substr(0, 160));

    // Words: the original's with the one word changed, both ways.
    auto want = words_of(before_text);
    for (auto it = want.begin(); it != want.end(); ++it) {
        const auto at = lower(*it).find(lower(chosen->word));
        if (at == std::string::npos) continue;
        std::string changed = *it;
        changed.replace(at, chosen->word.size(), with);
        want.erase(it);
        want.insert(changed);
        break;
    }
    const auto got = words_of(page_text(out.string(), page, false));
    if (got == want) {
        ++t.kept_words;
    } else {
        std::vector<std::string> lost, added;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(lost));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(added));
        t.lost_words.push_back(fmt::format("{} [{}]: lost {} ({}), gained {} ({})", where, way, lost.size(),
                                           lost.empty() ? "" : lost.front(), added.size(),
                                           added.empty() ? "" : added.front()));
    }
    const auto a = render(file.string(), page, true), b = render(out.string(), page, false);
    const auto outside = a && b ? changed_outside(*a, *b, edited_box) : std::nullopt;
    if (outside && *outside == 0)
        ++t.kept_pixels;
    else
        t.lost_pixels.push_back(fmt::format("{} [{}]: {} pixels changed outside the box", where, way,
                                            outside ? std::to_string(*outside) : "size or render differs,"));
}

// One shard of the files: faults always fail; below a figure fails when
// `figures` is set.
void replace_shard(int shard, bool figures) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdftotext", "pdftoppm", "qpdf"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    dovel_testing::TempDir tmp;
    Tally same, longer, shorter;
    const auto all = dovel_testing::corpus_pdfs();
    std::size_t files = 0;
    for (std::size_t i = static_cast<std::size_t>(shard); i < all.size(); i += kShards) {
        const fs::path& file = all[i];
        auto bytes = dovel_testing::read_file(file);
        if (!bytes) continue;
        ++files;
        const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
        for (std::uint64_t p = 0; p < kPagesPerFile; ++p) {
            one_run(file, *bytes, p, Length::Same, name, tmp, same);
            one_run(file, *bytes, p, Length::Longer, name, tmp, longer);
            one_run(file, *bytes, p, Length::Shorter, name, tmp, shorter);
        }
    }
    const auto share = [](std::uint64_t n, std::uint64_t of) { return of ? static_cast<double>(n) / static_cast<double>(of) : 1.0; };
    std::string report = fmt::format("shard {}: {} files", shard, files);
    for (const auto& [label, t] : {std::pair<const char*, const Tally*>{"same length", &same}, {"longer", &longer},
                                   {"shorter", &shorter}}) {
        report += fmt::format("\n{}: {} runs, {} saved ({} as updates of signed files); every other word kept {} ({:.1f}%), "
                              "every pixel outside kept {} ({:.1f}%)",
                              label, t->runs, t->saved, t->signed_saved, t->kept_words, 100 * share(t->kept_words, t->saved),
                              t->kept_pixels, 100 * share(t->kept_pixels, t->saved));
        // Files whose security settings forbid changes refuse every edit
        // made without the owner password; they are left out of the share.
        const std::uint64_t counted = t->runs - t->locked;
        report += fmt::format("\n  skipped or refused {} of {} ({:.1f}%), leaving out {} on files that forbid changes",
                              counted - t->saved, counted, 100 * (1 - share(t->saved, counted)), t->locked);
        for (const auto& [k, n] : t->skipped) report += fmt::format("\n  skipped {}: {}", k, n);
        for (const auto& f : t->lost_words) report += "\n  words: " + f;
        for (const auto& f : t->lost_pixels) report += "\n  pixels: " + f;
        for (const auto& f : t->refused) report += "\n  refused: " + f;
        for (const auto& f : t->faults) report += "\n  fault: " + f;
    }
    const std::uint64_t all_counted = same.runs - same.locked + longer.runs - longer.locked + shorter.runs - shorter.locked;
    const std::uint64_t all_saved = same.saved + longer.saved + shorter.saved;
    const double left_alone = 1 - share(all_saved, all_counted);
    report += fmt::format("\nall kinds: skipped or refused {} of {} ({:.1f}%)", all_counted - all_saved, all_counted,
                          100 * left_alone);
    std::cout << report << "\n";
    EXPECT_TRUE(same.faults.empty() && longer.faults.empty() && shorter.faults.empty()) << report;
    if (!figures) return;
    EXPECT_GE(share(same.kept_words, same.saved), kSameKeepsWords) << report;
    EXPECT_GE(share(same.kept_pixels, same.saved), kSameKeepsPixels) << report;
    EXPECT_GE(share(longer.kept_words, longer.saved), kLongerKeepsWords) << report;
    EXPECT_GE(share(shorter.kept_words, shorter.saved), kShorterKeepsWords) << report;
    EXPECT_LE(left_alone, kMostLeftAlone) << report;
}

class FindReplaceCorpus : public ::testing::TestWithParam<int> {};

// Every save passes qpdf --check wherever the original does; every
// planned edit applies; a replacement is either made or skipped with its
// reason; and each shard holds the figures. Measured over the whole corpus
// (8 shards, first three pages): same length, 584 saved (31 of them signed
// files saved as updates), all keep every other word and 99.3% every pixel
// outside the line (the marks moved with their words counted with it);
// longer, 541 saved (30 signed; the rest skipped, most as paragraphs that
// can't be set again without moving or covering other text, or refused by
// the files' security settings), 99.3% keep every other word; shorter, 579
// saved, 99.7% keep every other word (lowest shard 98.7%); of the 1,785
// runs on files that allow changes, 4.5% are skipped or refused (7.4% in
// the shard with the most). Pixels left: a font set by a graphics state
// (/Font in an ExtGState) the line reader doesn't follow, so its box is
// narrower than drawn (graphics/pdfjs_extgstate.pdf,
// tagged/vera_ua1-7.21.6-t02-fail-d.pdf).
TEST_P(FindReplaceCorpus, OneWordReplacedSavesIsCountedAndKeepsTheRestAtItsFigures) { replace_shard(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Shards, FindReplaceCorpus, ::testing::Range(0, kShards));

// The paragraph edit over the corpus: on each of the first three pages,
// the first paragraph of two words or more given back its own text leaves
// every page's content bytes as they were; given back with its first two
// words swapped, pdftotext reads the page with the same words.
constexpr double kSwapKeepsWords = 0.97;

struct EditTally {
    std::uint64_t unchanged_runs = 0, swapped_runs = 0, saved = 0, kept_words = 0;
    std::map<std::string, std::uint64_t> refused;
    std::vector<std::string> faults, lost_words, excused;
};

// Swaps whose word reading can't show whether the edit kept the words, each
// with its cause; they are reported, not counted.
constexpr const char* kReadsNothing =
    "pdftotext reads no text from the damaged original, while the repaired save reads its words";
constexpr const char* kDigitsStay =
    "the swapped letters touch digits, which stay where they were, so the words of letters and digits change with any swap";
constexpr const char* kReadAsOne = "the original's two words already read as one word (no gap drawn between them)";
constexpr const char* kLaidOutXfa =
    "a dynamic XFA form opens laid out: its first paragraph is the layout's page text of one text object per span, "
    "which the paragraph rewrite does not set again word for word";
constexpr const char* kLaidOutPages =
    "a dynamic XFA form opens laid out, so its save holds the layout's pages, while the original's own page, "
    "which pdftotext reads, is the \"Please wait...\" placeholder";
struct Excused {
    const char* file;
    std::uint64_t page;  // 1-based
    const char* cause;
};
constexpr Excused kExcusedSwaps[] = {
    {"damaged/opf_T02-02_005_page-tree-no-kids.pdf", 1, kReadsNothing},
    {"damaged/opf_T02-05-01_005_invalid-Font-name-operator.pdf", 1, kReadsNothing},
    {"damaged/opf_T04_008_trailer-no-trailer-keyword.pdf", 1, kReadsNothing},
    {"damaged/opf_T04_013_trailer-root-invalid-indirect-reference.pdf", 1, kReadsNothing},
    {"damaged/pdflib_missing_xref_trailer_dict.pdf", 1, kReadsNothing},
    {"damaged/pyhanko_minimal-startxref-obo5.pdf", 1, kReadsNothing},
    {"damaged/pysample_unreadablemetadata.pdf", 1, kReadsNothing},
    {"damaged/pysample_unreadablemetadata.pdf", 2, kReadsNothing},
    {"damaged/pysample_unreadablemetadata.pdf", 3, kReadsNothing},
    {"xref-streams/pdfjs_issue9418.pdf", 1, kReadsNothing},
    {"basic/pdfjs_tracemonkey.pdf", 3, kDigitsStay},          // "v0 := ld"
    {"basic/pypdf_toy.pdf", 1, kDigitsStay},                  // "AWAY again1"
    {"basic/pysample_reportlab-overlay.pdf", 1, kDigitsStay}, // "2007T12"
    {"damaged/pdflib_stuff_following_header.pdf", 1, kDigitsStay},  // "2MAR5 SMV"
    {"fonts/pdfjs_mmtype1.pdf", 1, kDigitsStay},              // "MMType1 font"
    {"graphics/pdfjs_canvas.pdf", 1, kDigitsStay},            // "HTML5 Canvas"
    {"images/pdfbox_png_demo.pdf", 1, kDigitsStay},           // "basn0g01"
    {"incremental/pdfjs_comments.pdf", 3, kDigitsStay},       // "v0 := ld"
    {"text/pdfminer_issue_566_test_1.pdf", 1, kDigitsStay},   // "ISSUE Date2019"
    {"pdf20/pdfassoc_Simple-PDF-2.0-file.pdf", 1, kReadAsOne},  // "HelloWorld"
    {"forms-xfa/pdfjs_issue14130.pdf", 1, kLaidOutXfa},
    {"forms-xfa/vera_ua1-7.15-t01-fail-a.pdf", 1, kLaidOutXfa},
    {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf", 1, kLaidOutPages},  // signed: saved as an update
    {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf", 2, kLaidOutPages},
    {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf", 3, kLaidOutPages},
};

const char* excused_swap(const std::string& name, std::uint64_t page) {
    for (const auto& e : kExcusedSwaps)
        if (name == e.file && page + 1 == e.page) return e.cause;
    return nullptr;
}

// The text with its first two words (runs of letters) swapped, none when it
// has fewer.
std::optional<std::string> first_two_swapped(const std::string& text) {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t i = 0; i < text.size() && words.size() < 2;) {
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
        const bool ascii_ends = (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80) &&
                                (j == text.size() || static_cast<unsigned char>(text[j]) < 0x80);
        if (ascii_ends) words.emplace_back(i, j);
        i = j;
    }
    if (words.size() < 2) return std::nullopt;
    const auto [a0, a1] = words[0];
    const auto [b0, b1] = words[1];
    if (text.substr(a0, a1 - a0) == text.substr(b0, b1 - b0)) return std::nullopt;
    return text.substr(0, a0) + text.substr(b0, b1 - b0) + text.substr(a1, b0 - a1) + text.substr(a0, a1 - a0) +
           text.substr(b1);
}

std::vector<std::vector<std::uint8_t>> all_contents(const dovel_cos::document::Document& doc) {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint64_t p = 0;; ++p) {
        auto d = dovel_edit::text::lines::page_dict(doc, p);
        if (!d) break;
        std::vector<std::uint8_t> bytes;
        if (auto st = dovel_edit::text::lines::content_streams(doc, d->dict))
            for (const auto& c : *st) bytes.insert(bytes.end(), c.data.begin(), c.data.end());
        out.push_back(std::move(bytes));
    }
    return out;
}

void edit_run(const fs::path& file, const std::vector<std::uint8_t>& bytes, std::uint64_t page, bool swap,
              const std::string& name, const dovel_testing::TempDir& tmp, EditTally& t) {
    session::Session s;
    auto id = s.open(file.filename().string(), std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(bytes),
                     std::nullopt);
    if (!id || !s.get(*id)->editor || page >= s.get(*id)->page_count()) return;
    const auto blocks = s.get(*id)->text_blocks(page);
    std::optional<std::size_t> chosen;
    std::optional<std::string> swapped;
    for (std::size_t i = 0; i < blocks.size() && !chosen; ++i) {
        if (blocks[i].invisible) continue;
        if (auto sw = first_two_swapped(blocks[i].text)) chosen = i, swapped = std::move(sw);
    }
    if (!chosen) return;
    const std::string where = fmt::format("{} page {} paragraph {}", name, page + 1, *chosen + 1);
    const auto before = all_contents(s.get(*id)->editor->cos);
    const std::string text = swap ? *swapped : blocks[*chosen].text;
    (swap ? t.swapped_runs : t.unchanged_runs)++;
    auto applied = s.apply(*id, edit::RewriteParagraph{page, *chosen, text, {}, {}, false});
    if (!applied) {
        ++t.refused[applied.error().message().substr(0, 70)];
        return;
    }
    if (!swap) {
        if (all_contents(s.get(*id)->editor->cos) != before) t.faults.push_back(where + ": its own text changed the page");
        return;
    }
    if (const auto slow = dovel_testing::pdftotext_too_slow(name)) {
        t.excused.push_back(fmt::format("{}: {}", where, *slow));
        return;
    }
    const std::string before_text = page_text(file.string(), page, true);
    // A signed document is saved as an update, as above.
    auto saved = s.save_full_bytes(*id);
    if (!saved && saved.error().message().starts_with("this document is signed")) saved = s.save_bytes(*id);
    if (!saved) {
        ++t.refused["not saved"];
        return;
    }
    const fs::path out = tmp / "edited.pdf";
    if (!dovel_testing::write_file(out, (*saved)->data(), (*saved)->size())) return;
    const auto want = letter_words_of(before_text), got = letter_words_of(page_text(out.string(), page, false));
    if (const char* cause = excused_swap(name, page)) {
        t.excused.push_back(fmt::format("{} (words {}): {}", where, want == got ? "kept" : "changed", cause));
        return;
    }
    ++t.saved;
    if (want == got) {
        ++t.kept_words;
        return;
    }
    std::vector<std::string> lost, added;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(lost));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(added));
    t.lost_words.push_back(fmt::format("{}: lost {} ({}), gained {} ({})", where, lost.size(),
                                       lost.empty() ? "" : lost.front(), added.size(), added.empty() ? "" : added.front()));
}

void edit_shard(int shard, bool figures) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    dovel_testing::TempDir tmp;
    EditTally t;
    const auto all = dovel_testing::corpus_pdfs();
    for (std::size_t i = static_cast<std::size_t>(shard); i < all.size(); i += kShards) {
        auto bytes = dovel_testing::read_file(all[i]);
        if (!bytes) continue;
        const std::string name = fs::relative(all[i], dovel_testing::corpus_dir()).string();
        for (std::uint64_t p = 0; p < kPagesPerFile; ++p) {
            edit_run(all[i], *bytes, p, false, name, tmp, t);
            edit_run(all[i], *bytes, p, true, name, tmp, t);
        }
    }
    const double share = t.saved ? static_cast<double>(t.kept_words) / static_cast<double>(t.saved) : 1.0;
    std::string report = fmt::format("shard {}: own text {} runs; swapped {} runs, {} saved, words kept {} ({:.1f}%)",
                                     shard, t.unchanged_runs, t.swapped_runs, t.saved, t.kept_words, 100 * share);
    for (const auto& [k, n] : t.refused) report += fmt::format("\n  refused {}: {}", k, n);
    for (const auto& f : t.excused) report += "\n  excused: " + f;
    for (const auto& f : t.lost_words) report += "\n  words: " + f;
    for (const auto& f : t.faults) report += "\n  fault: " + f;
    std::cout << report << "\n";
    EXPECT_TRUE(t.faults.empty()) << report;
    if (figures) {
        EXPECT_GE(share, kSwapKeepsWords) << report;
    }
}

class TextEditCorpus : public ::testing::TestWithParam<int> {};

// A paragraph given back its own text leaves every page's bytes as they
// were; and the figure: swapped words on different lines stay on their
// lines, each changed line written in place, and a paragraph that can't be
// set again faithfully (raised or resized letters in a row, other text moved
// or covered, words read otherwise) is refused. One test, so the corpus is
// edited once. Measured over the whole corpus (8 shards, first three
// pages): 424 of 426 saved swaps (99.5%, lowest shard 98.0%) keep the
// page's word multiset, others excused with their causes; the two left: a
// paragraph holding a line drawn twice over itself, of which pdftotext
// reads one copy (images/pdfminer_issue-1008-inline-ascii85.pdf), and a
// hyphen between the swapped words that pdftotext no longer reads
// (fonts/pdfjs_issue14999_reduced.pdf).
TEST_P(TextEditCorpus, OwnTextKeepsEveryPageAndSwappedWordsKeepTheWordsAtItsFigure) { edit_shard(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Shards, TextEditCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_engine::find_replace
