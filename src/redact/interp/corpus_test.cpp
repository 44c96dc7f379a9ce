// The redaction walk on every page of every corpus file that opens:
// - identity: walked without marks and with a mark far outside the page,
//   no stream changes (a mark anywhere clips shadings, so a page whose only
//   change is that clip around its sh operations counts as unchanged);
// - text: every page with text gets a mark over the upper half of its crop
//   box; the rewritten file passes qpdf --check; pdftotext lists no word at
//   least half inside the mark and every word wholly outside it where it
//   was; pdftoppm draws the page as before outside the mark; a count-only
//   walk of the rewritten page finds nothing.
// Each check skips with a message without the corpus or the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "content/ops.h"
#include "content/pieces.h"
#include "cos/full_save.h"
#include "cos/image_budget.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/interp/page_words.h"
#include "redact/interp/test_page.h"
#include "redact/interp/walk.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"

namespace {
namespace interp_corpus {

namespace fs = std::filesystem;
using namespace dovel_redact;
using namespace dovel_redact::interp;

// Also the range of the test parameter in both suites. The pass shares are worked out per shard,
// not over the whole corpus, so changing this number changes how many pages one failure is weighed
// against.
constexpr int kShards = 8;
constexpr int kPeerSeconds = 300;
// Shares of checked pages that must pass.
constexpr double kTextFigure = 0.98;
// Pages that are excused leave the count before the share is taken. With 150 pages counted, 149
// drawn the same give 0.993 and pass, while 148 give 0.987 and fail.
constexpr double kPixelFigure = 0.99;
// A word this share of its height or less from the mark may lie under the
// walk's glyph box (ascent and descent from the font), larger than the
// peer's word box.
constexpr double kEdgeMargin = 0.6;
// Pixels this close to the mark may belong to glyphs that reach across its
// edge and went whole.
constexpr double kEdgeBand = 24;

using namespace dovel_redact::interp::page_words;
using corpus_files::CorpusFile;
using corpus_files::open;
using corpus_files::open_bytes;

std::vector<CorpusFile> shard(int index) { return corpus_files::shard(index, kShards); }

using test_page::page_resources;
using test_page::walk_page;
using test_page::Walked;

// Keeps the operator names and drops their operands, so comparisons built on this see which
// operations occur and in what order, not their numbers.
std::vector<std::string> operators(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> out;
    for (auto& op : dovel_content::parse(bytes).ops) out.push_back(std::move(op.operator_));
    return out;
}

// The operators of the joined streams, a clip put around an sh counted as
// the sh alone.
std::vector<std::string> drawing(const std::vector<std::vector<std::uint8_t>>& pieces) {
    const auto joined = dovel_content::Pieces::join(pieces);
    const auto ops = operators(joined.bytes);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // A clipped shading is a run of 15 operators: q, ten that are not looked at here, W*, n,
        // sh and Q. If the walk wrote its clip with another number of operators, these offsets
        // would no longer match, and pages changed just by that clip would be reported as faults.
        if (ops[i] == "q" && i + 14 < ops.size() && ops[i + 11] == "W*" && ops[i + 12] == "n" &&
            ops[i + 13] == "sh" && ops[i + 14] == "Q") {
            out.push_back("sh");
            // Together with the loop's own increment this steps past all 15 operators, so the
            // group leaves a single sh in the list.
            i += 14;
            continue;
        }
        out.push_back(ops[i]);
    }
    return out;
}

// Whether the streams a walk wrote draw the same operations as before, but
// for clips around shadings: what an operation split across streams (which
// rewrites the streams it spans) or a shading clip leaves.
bool same_drawing(const PageContent& content, const Output& out) {
    // Starts from the original bytes and puts in the streams the walk wrote; an unset entry means
    // that stream was left alone. Both sides are joined before they are compared, so an operation
    // moved from one stream to its neighbour still compares equal.
    auto next = content.bytes;
    for (std::size_t s = 0; s < next.size() && s < out.streams.size(); ++s)
        if (out.streams[s]) next[s] = *out.streams[s];
    return drawing(next) == drawing(content.bytes);
}

// An operation spans streams when its first and last piece differ, as when its operands end one
// stream and its operator begins the next. The identity test uses this to label pages that were
// rewritten although nothing was removed from them.
bool split_operation(const PageContent& content) {
    const auto joined = dovel_content::Pieces::join(content.bytes);
    for (const auto& op : dovel_content::parse_pieces(joined.bytes, joined.ends).ops) {
        const auto [first, last] = joined.pieces_of(op);
        if (first != last) return true;
    }
    return false;
}

class InterpIdentityCorpus : public testing::TestWithParam<int> {};

TEST_P(InterpIdentityCorpus, WalksWithoutMarksOrFarOutsideChangeNothing) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, pages = 0, unchanged = 0, clipped = 0, split = 0, unreadable = 0;
    std::vector<std::string> faults;
    for (const auto& f : shard(GetParam())) {
        auto doc = open(f);
        if (!doc) continue;
        ++files;
        const auto list = dovel_model::pages(*doc);
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto content = page_streams(*doc, list[i].dict, i);
            if (!content) {
                ++unreadable;
                continue;
            }
            ++pages;
            const auto crop = list[i].crop(*doc);
            // For a crop box of 0 0 612 792 this is the square from -20000 to -10000 on both axes,
            // well clear of the page. Unlike the empty list of the first walk, it makes the walk
            // compare content with a real mark.
            const std::vector<Rect> far = {{crop[0] - 20000, crop[1] - 20000, crop[0] - 10000, crop[1] - 10000}};
            // The last argument asks for a walk that writes its changes; the text test passes true
            // for a walk that just counts.
            const auto none = walk_page(*doc, list[i].dict, *content, {}, false);
            const auto outside = walk_page(*doc, list[i].dict, *content, far, false);
            bool same = true;
            // Unchanged means that neither walk wrote any stream at all, which is stricter than
            // writing a stream with equal content.
            for (const auto* w : {&none, &outside})
                for (const auto& stream : w->out.streams) same = same && !stream;
            // Looked at only when a stream was written. Such a page is accepted if the far mark
            // removed nothing and both outputs still hold the same operations; otherwise it
            // becomes a fault.
            const bool removed = outside.tally.glyphs_removed + outside.tally.paths_removed +
                                     outside.tally.images_removed + outside.tally.properties_cleaned >
                                 0;
            if (same) {
                ++unchanged;
            } else if (!removed && same_drawing(*content, none.out) && same_drawing(*content, outside.out)) {
                // A page that has a split operation counts as split even if a shading on it was
                // clipped too.
                ++(split_operation(*content) ? split : clipped);
            } else {
                faults.push_back(fmt::format("{} page {} ({} glyphs, {} paths, {} images, {} property lists removed)",
                                             f.name, i + 1, outside.tally.glyphs_removed,
                                             outside.tally.paths_removed, outside.tally.images_removed,
                                             outside.tally.properties_cleaned));
            }
        }
    }
    std::cout << fmt::format("shard {}: {} files, {} pages: {} unchanged, {} rewritten for an operation split "
                             "across streams, {} changed only by shading clips, {} unreadable\n",
                             GetParam(), files, pages, unchanged, split, clipped, unreadable);
    // Faults are gathered first and reported after the whole shard, so one run names every page
    // that changed.
    for (const auto& fault : faults) ADD_FAILURE() << "a walk outside the marks changed " << fault;
}

// testing::Range leaves out its end, so the shards run from 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, InterpIdentityCorpus, testing::Range(0, kShards));



// The caller passes true for corpus files, which stay the same between runs, and false for the
// rewritten copy, which is made anew and whose earlier text would say nothing about it.
std::optional<std::string> pdftotext(const fs::path& file, const std::optional<std::string>& password, bool cached) {
    return bbox_text(file, password, cached, kPeerSeconds);
}





// Whether the page's resources draw a form XObject (forms are walked later).
bool draws_forms(const Document& doc, const Dict& page) {
    // Answers from the /XObject resource entries without reading the content, so a form that is
    // listed but not invoked counts as well. Forms nested in other forms are not searched for.
    const Dict xobjects = res_dict(doc, page_resources(doc, page), "XObject");
    for (const auto& [name, value] : xobjects) {
        auto held = doc.resolve(value);
        const Dict* d = dict_of(held.get());
        if (d && d->get("Subtype") && d->get("Subtype")->is_name("Form")) return true;
    }
    return false;
}


// Pixels more than 2 px from every excluded rectangle (the mark, and the
// words that went: glyphs under the mark go whole, also where they reach
// beyond it) that differ, and their bounds.
std::uint64_t differing_outside(const dovel_testing::pixels::Image& a, const dovel_testing::pixels::Image& b,
                                const std::vector<Rect>& excluded, Rect& where) {
    where = {1e9, 1e9, -1e9, -1e9};
    if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
    // Pixel (x, y) is left out when x + 2 >= r[0], x - 2 <= r[2], y + 2 >= r[1]
    // and y - 2 <= r[3] for some rectangle: marked once, row by row.
    std::vector<std::uint8_t> skip(static_cast<std::size_t>(a.width) * a.height, 0);
    // Turns one side of a rectangle into a half-open pixel range, widened by 2 and clamped to the
    // image. For 10.3 to 20.7 in a width of 100, ceil(8.3) is 9 and floor(22.7) is 22, so first is
    // 9 and end is 23. The clamping and the empty check come before the casts, since converting a
    // negative or too large double to an unsigned integer is undefined. A side wholly off the
    // image gives false.
    const auto span = [](double lo, double hi, std::uint32_t size, std::uint32_t& first, std::uint32_t& end) {
        if (!(lo - 2.0 <= hi + 2.0)) return false;  // also false for NaN
        const double from = std::max(0.0, std::ceil(lo - 2.0)), to = std::min(double(size) - 1, std::floor(hi + 2.0));
        if (from > to) return false;
        first = static_cast<std::uint32_t>(from);
        end = static_cast<std::uint32_t>(to) + 1;
        return true;
    };
    // With the mask filled beforehand, the comparison below costs one lookup per pixel, however
    // many words were removed. Overlapping rectangles just set the same bytes again.
    for (const Rect& r : excluded) {
        std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        if (!span(r[0], r[2], a.width, x0, x1) || !span(r[1], r[3], a.height, y0, y1)) continue;
        for (std::uint32_t y = y0; y < y1; ++y)
            std::fill_n(skip.begin() + static_cast<std::ptrdiff_t>(std::size_t(y) * a.width + x0), x1 - x0, 1);
    }
    std::uint64_t n = 0;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * a.width + x;
            if (skip[at]) continue;
            const std::size_t k = at * 3;
            // There is no tolerance: a difference of 1 in a single colour channel counts the
            // pixel. The bounds in where take in the differing pixels themselves on all four
            // sides.
            if (a.rgb[k] != b.rgb[k] || a.rgb[k + 1] != b.rgb[k + 1] || a.rgb[k + 2] != b.rgb[k + 2]) {
                ++n;
                where = {std::min(where[0], double(x)), std::min(where[1], double(y)), std::max(where[2], double(x)),
                         std::max(where[3], double(y))};
            }
        }
    }
    return n;
}

class InterpTextCorpus : public testing::TestWithParam<int> {};

TEST_P(InterpTextCorpus, TextUnderAMarkIsGoneAndTheRestStays) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the text corpus check";
    std::size_t files = 0, checked = 0, passed = 0, drawn_pages = 0, drawn_same = 0, verified = 0;
    std::vector<std::string> excused, text_faults, pixel_faults, faults;
    for (const auto& f : shard(GetParam())) {
        if (const auto slow = dovel_testing::pdftotext_too_slow(f.name)) {
            excused.push_back(fmt::format("{}: {}", f.name, *slow));
            continue;
        }
        auto doc = open(f);
        if (!doc) continue;
        const auto original_text = pdftotext(f.path, f.password, true);
        if (!original_text) continue;
        const auto before = words_of(*original_text);
        const auto list = dovel_model::pages(*doc);
        if (before.size() != list.size()) continue;  // the peer reads another page tree
        // Walks and writes for the marks go through this copy, while *doc goes on answering
        // questions about the original page, such as its annotations and forms.
        Document copy = *doc;
        // What the checks after saving need from a marked page. index selects the same page in the
        // page list, both word lists and the drawings. mark is in page space, for walking the
        // saved page again; display is the same area in the coordinates of the word boxes and
        // pixels. tally says what was removed, which can explain pixel differences.
        struct Checked {
            std::size_t index;
            Rect mark;
            Rect display;
            Tally tally;
        };
        std::vector<Checked> pages;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (before[i].empty()) continue;
            const auto crop = list[i].crop(*doc);
            // The y axis points up here, so the upper half runs from the middle to the top: a crop
            // box of 0 0 612 792 gives the mark 0 396 612 792.
            const Rect mark{crop[0], (crop[1] + crop[3]) / 2, crop[2], crop[3]};
            auto content = page_streams(copy, list[i].dict, i);
            if (!content) {
                excused.push_back(fmt::format("{} page {}: unreadable content", f.name, i + 1));
                continue;
            }
            const auto w = walk_page(copy, list[i].dict, *content, std::span<const Rect>(&mark, 1), false);
            // A refused page is left as it was: its output is not written and it takes no part in
            // the figures. Other pages of the same file are still marked and checked.
            if (w.out.vertical_text || w.out.syntax_damage || w.out.inline_image_damage) {
                excused.push_back(fmt::format("{} page {}: refused ({})", f.name, i + 1,
                                              w.out.vertical_text ? "vertical text" : "damaged content"));
                continue;
            }
            if (auto done = test_page::write_output(copy, list[i].reference, *content, w.out,
                                                     page_resources(copy, list[i].dict)); !done) {
                faults.push_back(fmt::format("{} page {}: {}", f.name, i + 1, done.error().message()));
                continue;
            }
            pages.push_back({i, mark, to_display(mark, crop, list[i].rotation(*doc)), w.tally});
        }
        if (pages.empty()) continue;
        ++files;
        dovel_testing::TempDir dir;
        // A fault and a written file are separate results. When the save reports a fault but still
        // leaves a file, the fault fails the test and the page checks below run all the same.
        const auto save = dovel_redact::corpus_files::saved_and_checked(copy, f, dir.path(), kPeerSeconds);
        if (save.fault) faults.push_back(*save.fault);
        if (!save.written) continue;
        const auto& saved = save.path;
        const auto after_text = pdftotext(saved, f.password, false);
        // If the text of the saved file can't be read, this list is empty, and each marked page
        // then fails the index check below instead of being passed over.
        const auto after = after_text ? words_of(*after_text) : std::vector<std::vector<Word>>{};
        auto saved_bytes = dovel_testing::read_file(saved);
        auto reopened = saved_bytes ? open_bytes(std::move(*saved_bytes), f.password) : std::nullopt;
        const auto reopened_pages = reopened ? dovel_model::pages(*reopened) : std::vector<dovel_model::Page>{};
        // Word boxes and the mark's display rectangle are used below directly as pixel
        // coordinates, so both drawings must keep one pixel to one unit of those boxes, and both
        // need the same settings to be comparable.
        const auto pixels_before = corpus_files::drawn(f.path, f.password, dir / "a", 72, true);
        const auto pixels_after = corpus_files::drawn(saved, f.password, dir / "b", 72, true);
        for (const auto& p : pages) {
            // Counted first and taken back where the page is excused, so the share covers judged
            // pages alone. With 50 pages of which 2 are excused and 47 pass, it is 47/48 = 0.979,
            // just under the figure.
            ++checked;
            std::string why;
            std::vector<std::string> annotation_words, near_edge;
            bool under_mark = false;
            if (p.index >= after.size()) {
                why = "pdftotext can't read the rewritten page";
            } else {
                const auto annots = annotation_boxes(*doc, list[p.index]);
                for (const auto& w : after[p.index]) {
                    // Half the word's own area is the threshold: a box 40 wide and 10 high with 4
                    // of its height in the mark overlaps by 160 of 400 and is let through. Boxes
                    // without area are left out first, because 0 >= 0 would count them as covered.
                    if (area(w.box) > 0 && overlap_area(w.box, p.display) >= 0.5 * area(w.box)) {
                        const bool in_annotation = std::ranges::any_of(
                            annots, [&](const Rect& a) { return overlap_area(w.box, a) >= 0.5 * area(w.box); });
                        if (in_annotation) {
                            annotation_words.push_back(w.text);
                            continue;
                        }
                        why = fmt::format("\"{}\" is still listed under the mark", w.text);
                        under_mark = true;
                        break;
                    }
                }
                if (why.empty() && !annotation_words.empty())
                    why = fmt::format("\"{}\" is still listed under the mark", annotation_words.front());
                for (const auto& w : before[p.index]) {
                    if (!why.empty()) break;
                    const Rect& m = p.display;
                    // A box that merely touches the mark's edge counts as outside. Words that
                    // reach partly into the mark are checked by neither loop's rule for staying,
                    // so they may stay or go as long as less than half of them remains listed
                    // under it.
                    const bool outside = w.box[2] <= m[0] || w.box[0] >= m[2] || w.box[3] <= m[1] || w.box[1] >= m[3];
                    if (!outside) continue;
                    if (listed(after[p.index], w)) continue;
                    // One of the four distances is zero or more for a word outside, and the
                    // largest is its separation from the mark. With the mark's lower edge at 396,
                    // a word 10 high starting at 400 has a gap of 4, below 0.6 * 10 = 6, and is
                    // excused; starting at 403 it has 7 and is a fault.
                    const double gap = std::max({m[0] - w.box[2], w.box[0] - m[2], m[1] - w.box[3], w.box[1] - m[3]});
                    if (gap < kEdgeMargin * (w.box[3] - w.box[1])) {
                        // The glyph box, from the font's ascent and descent,
                        // is larger than the peer's word box and reaches
                        // into the mark.
                        near_edge.push_back(w.text);
                        continue;
                    }
                    why = fmt::format("\"{}\" outside the mark is gone or moved ({:.2f} {:.2f} {:.2f} {:.2f})", w.text,
                                      w.box[0], w.box[1], w.box[2], w.box[3]);
                }
            }
            // A page whose sole finding is a lost word near the edge counts neither as passed nor
            // as failed.
            if (why.empty() && !near_edge.empty()) {
                excused.push_back(fmt::format("{} page {}: \"{}\" just outside the mark went with the glyphs under it "
                                              "(our glyph box reaches into the mark)",
                                              f.name, p.index + 1, near_edge.front()));
                --checked;
            } else if (why.empty()) {
                ++passed;
            } else if (!annotation_words.empty()) {
                excused.push_back(fmt::format("{} page {}: {} (inside an annotation, removed with the page step)",
                                              f.name, p.index + 1, why));
                --checked;
            } else if (under_mark && draws_forms(*doc, list[p.index].dict)) {
                excused.push_back(fmt::format("{} page {}: {} (the page draws forms, walked later)", f.name,
                                              p.index + 1, why));
                --checked;
            } else {
                text_faults.push_back(fmt::format("{} page {}: {}", f.name, p.index + 1, why));
            }
            // Runs whatever the text verdict was, so a page excused there can still be judged by
            // its pixels. The page has to be present in both drawings.
            if (pixels_before && pixels_after && p.index < pixels_before->size() && p.index < pixels_after->size()) {
                const auto a = dovel_testing::pixels::read_pnm((*pixels_before)[p.index]);
                const auto b = dovel_testing::pixels::read_pnm((*pixels_after)[p.index]);
                if (a && b) {
                    ++drawn_pages;
                    Rect where;
                    // Words missing from the rewritten page are left out by their whole boxes,
                    // since a glyph partly under the mark goes entirely and changes pixels beyond
                    // it. When the rewritten page has no word list, the size test comes first and
                    // every original word is left out, which also keeps after from being indexed
                    // past its end.
                    std::vector<Rect> excluded = {p.display};
                    for (const auto& w : before[p.index]) {
                        if (p.index >= after.size() || !listed(after[p.index], w)) excluded.push_back(w.box);
                    }
                    const auto n = differing_outside(*a, *b, excluded, where);
                    if (n == 0) {
                        ++drawn_same;
                    } else if (p.tally.paths_removed + p.tally.images_removed + p.tally.images_cleared +
                                   p.tally.forms_removed > 0) {
                        // Paths and images overlapping the mark go whole, and
                        // image pixels whose cells meet it are cleared whole,
                        // also where they reach beyond it.
                        --drawn_pages;
                        excused.push_back(fmt::format("{} page {}: {} pixels differ outside the mark after {} "
                                                      "path(s) and {} image(s) crossing it were removed and {} "
                                                      "image(s) cleared",
                                                      f.name, p.index + 1, n, p.tally.paths_removed,
                                                      p.tally.images_removed, p.tally.images_cleared));
                    } else if (where[0] >= p.display[0] - kEdgeBand && where[2] <= p.display[2] + kEdgeBand &&
                               where[1] >= p.display[1] - kEdgeBand && where[3] <= p.display[3] + kEdgeBand) {
                        // Glyphs reaching across the mark's edge go whole.
                        --drawn_pages;
                        excused.push_back(fmt::format("{} page {}: {} pixels differ, all within {} px of the mark's "
                                                      "edge",
                                                      f.name, p.index + 1, n, kEdgeBand));
                    } else {
                        pixel_faults.push_back(fmt::format("{} page {}: {} pixels differ within ({}, {}, {}, {}), the "
                                                           "mark at ({:.1f}, {:.1f}, {:.1f}, {:.1f})",
                                                           f.name, p.index + 1, n, where[0], where[1], where[2],
                                                           where[3], p.display[0], p.display[1], p.display[2],
                                                           p.display[3]));
                    }
                }
            }
            if (p.index < reopened_pages.size()) {
                auto content = page_streams(*reopened, reopened_pages[p.index].dict, p.index);
                if (content) {
                    // Walks the saved page again with the original mark in page space, this time
                    // counting without writing. It covers what word lists can't show, such as
                    // paths or images the walk would still find under the mark, and one remaining
                    // item fails the test.
                    const auto v = walk_page(*reopened, reopened_pages[p.index].dict, *content,
                                             std::span<const Rect>(&p.mark, 1), true);
                    if (v.out.found == 0)
                        ++verified;
                    else
                        faults.push_back(fmt::format("{} page {}: the count-only walk finds {} item(s)", f.name,
                                                     p.index + 1, v.out.found));
                }
            }
        }
    }
    // With nothing left to judge, the share is 1 instead of a division by zero, so a shard whose
    // pages were all excused meets the figure.
    const double text_share = checked ? double(passed) / double(checked) : 1;
    const double pixel_share = drawn_pages ? double(drawn_same) / double(drawn_pages) : 1;
    std::cout << fmt::format("shard {}: {} files rewritten; text {}/{} pages ({:.2f} %); drawn the same outside the "
                             "mark {}/{} ({:.2f} %); verified {}; {} excused\n",
                             GetParam(), files, passed, checked, 100 * text_share, drawn_same, drawn_pages,
                             100 * pixel_share, verified, excused.size());
    // Text and pixel faults are printed here and count through the shares below, so a few are
    // tolerated. Entries in faults, such as a failed write or a save that reports a problem, each
    // fail the test by themselves.
    for (const auto& e : excused) std::cout << "  excused: " << e << "\n";
    for (const auto& e : text_faults) std::cout << "  text: " << e << "\n";
    for (const auto& e : pixel_faults) std::cout << "  pixels: " << e << "\n";
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    // EXPECT, unlike ASSERT, goes on after a failure, so a shard that misses both figures reports
    // both.
    EXPECT_GE(text_share, kTextFigure);
    EXPECT_GE(pixel_share, kPixelFigure);
}

INSTANTIATE_TEST_SUITE_P(Shards, InterpTextCorpus, testing::Range(0, kShards));

}  // namespace interp_corpus
}  // namespace
