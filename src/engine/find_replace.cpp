#include "engine/find_replace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <set>

#include "edit/text/blocks.h"
#include "edit/text/fallback.h"
#include "edit/text/forms.h"
#include "edit/text/lines.h"
#include "edit/text/rewrite.h"
#include "engine/autotag.h"
#include "engine/document.h"
#include "engine/edit/run.h"
#include "engine/paragraph_colours.h"
#include "render/text/search.h"

namespace dovel_engine::find_replace {

using dovel_edit::text::blocks::TextBlock;

std::string_view skip_name(Skip s) {
    switch (s) {
        case Skip::SpansParagraphs: return "spans_paragraphs";
        case Skip::ScannedText: return "scanned_text";
        case Skip::MissingGlyphs: return "missing_glyphs";
        case Skip::Refused: return "refused";
        case Skip::NotEditable: return "not_editable";
    }
    return "refused";
}

// The default of `Document::plan_replace`'s limit, which its header can't name.
static_assert(kMaxRewritesPerPage == 1000);

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

void Replacement::skip(Skip reason, std::uint64_t count) {
    if (count == 0) return;
    auto& n = skipped_by[reason];
    n = add_saturating(n, count);
}

void Replacement::skip(Skip reason, std::uint64_t count, std::uint64_t page) {
    skip(reason, count);
    if (count == 0 || refusals.size() >= kMaxNotes) return;
    const char* sentence = reason == Skip::SpansParagraphs ? kSpansSentence
                           : reason == Skip::NotEditable   ? kNotEditableSentence
                           : reason == Skip::MissingGlyphs ? kMissingGlyphsSentence
                                                           : kCannotReplaceSentence;
    std::string note = fmt::format("page {}: {}", page + 1, sentence);
    if (std::find(refusals.begin(), refusals.end(), note) == refusals.end()) refusals.push_back(std::move(note));
}

void Replacement::unreadable_page(std::uint64_t page, std::string_view error) {
    refused(*this, 1, page, fmt::format("its text could not be read: {}", error));
}

std::uint64_t Replacement::skipped_total() const {
    std::uint64_t total = 0;
    for (const auto& [reason, n] : skipped_by) total = add_saturating(total, n);
    return total;
}

void refused(Replacement& plan, std::uint64_t count, std::uint64_t page, std::string_view reason) {
    plan.skip(Skip::Refused, count);
    if (plan.refusals.size() < kMaxNotes)
        plan.refusals.push_back(fmt::format("page {}: {}", page == UINT64_MAX ? page : page + 1, reason));
}

namespace {

// The page's /Font resource dictionary; none without a page or fonts.
std::optional<dovel_cos::object::Dict> page_fonts(const dovel_cos::document::Document& doc, std::uint64_t page) {
    auto p = dovel_edit::text::lines::page_dict(doc, page);
    if (!p) return std::nullopt;
    const auto* res = p->dict.get("Resources");
    const auto resources = res ? doc.dict(*res) : std::nullopt;
    const auto* font = resources ? resources->get("Font") : nullptr;
    return font ? doc.dict(*font) : std::nullopt;
}

// The page's font resource names.
std::set<std::string> font_names(const dovel_cos::document::Document& doc, std::uint64_t page) {
    std::set<std::string> out;
    if (const auto fonts = page_fonts(doc, page))
        for (const auto& [name, value] : *fonts) out.insert(name);
    return out;
}

// Whether the fonts the page has now, beyond `before`, are all the
// program's own Type 3 fallback fonts, drawn from its built-in faces: text
// in those is drawn as the paragraph's other text is, never in a
// substitute face.
bool only_fallback_fonts_added(const dovel_cos::document::Document& doc, std::uint64_t page,
                               const std::set<std::string>& before) {
    if (!dovel_edit::text::lines::page_dict(doc, page)) return false;
    const auto fonts = page_fonts(doc, page);
    if (!fonts) return true;
    for (const auto& [name, value] : *fonts) {
        if (before.contains(name)) continue;
        const auto dict = doc.dict(value);
        if (!dict || !dovel_edit::text::fallback::is_type3_fallback(*dict)) return false;
    }
    return true;
}

std::size_t chars_between(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < text.size(); ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
}

bool holds(const dovel_render::inspect::model::PageInfo& info, const TextBlock& b, const std::array<float, 2>& point) {
    const auto rect = paragraph_colours::displayed_rect(info, b.box);
    if (!rect) return false;
    double tol = 0.3 * b.size;
    if (!(tol >= 1)) tol = 1;
    if (tol > 12) tol = 12;
    return point[0] >= (*rect)[0] - tol && point[0] <= (*rect)[2] + tol && point[1] >= (*rect)[1] - tol &&
           point[1] <= (*rect)[3] + tol;
}

// Where a match starting at byte `at` of the paragraph stands on the page, in
// displayed coordinates, by its share of its source line; none when its line
// can't be found.
std::optional<std::array<double, 2>> estimated(const dovel_render::inspect::model::PageInfo& info, const TextBlock& b,
                                               std::span<const dovel_edit::text::lines::TextLine> lines,
                                               std::size_t at) {
    const dovel_edit::text::blocks::Span* seg = nullptr;
    for (const auto& s : b.spans)
        if (s.start <= at && at < s.end) {
            seg = &s;
            break;
        }
    if (!seg)
        for (const auto& s : b.spans)
            if (s.start > at) {
                seg = &s;
                break;
            }
    if (!seg || seg->line >= lines.size()) return std::nullopt;
    const double k = static_cast<double>(at > seg->start ? chars_between(b.text, seg->start, at) : 0);
    const double n = static_cast<double>(std::max<std::size_t>(chars_between(b.text, seg->start, seg->end), 1));
    const double t = std::min(1.0, (k + 0.5) / n);
    const auto& box = lines[seg->line].box;
    return paragraph_colours::displayed_point(info, box[0] + (box[2] - box[0]) * t, (box[1] + box[3]) / 2);
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

std::vector<Ranges> matches_of(std::span<const TextBlock> blocks, const Query& q) {
    std::vector<Ranges> out;
    out.reserve(blocks.size());
    for (const auto& b : blocks) {
        Ranges r;
        for (const auto& m : dovel_render::text::find_in_text(b.text, q.find, q.case_sensitive, q.whole_words,
                                                              dovel_render::text::search::kNoLimit))
            r.emplace_back(m.start, m.end);
        out.push_back(std::move(r));
    }
    return out;
}

// Matches of the paragraphs joined by line feeds whose first and last bytes
// lie in different paragraphs.
std::uint64_t spanning(std::span<const TextBlock> blocks, const Query& q) {
    std::string joined;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) joined += '\n';
        joined += blocks[i].text;
        ends.push_back(joined.size());
    }
    const auto index_of = [&](std::size_t byte) {
        return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), byte) - ends.begin());
    };
    std::uint64_t n = 0;
    for (const auto& m : dovel_render::text::find_in_text(joined, q.find, q.case_sensitive, q.whole_words,
                                                          dovel_render::text::search::kNoLimit)) {
        const std::size_t last = m.end > 0 ? m.end - 1 : 0;
        if (index_of(m.start) != index_of(std::max(last, m.start))) ++n;
    }
    return n;
}

using dovel_edit::text::lines::TextLine;

// A line's box and text, as the check of a line replacement compares them.
bool same_line(const TextLine& a, const TextLine& b) {
    if (a.text != b.text) return false;
    for (int k = 0; k < 4; ++k)
        if (!(std::abs(a.box[k] - b.box[k]) <= kLineTolerance)) return false;
    return true;
}

// The least and greatest of a box's corners along `axis`.
std::pair<double, double> extent(const std::array<double, 4>& box, const std::array<double, 2>& axis) {
    const double xs[2] = {box[0] * axis[0], box[2] * axis[0]};
    const double ys[2] = {box[1] * axis[1], box[3] * axis[1]};
    return {std::min(xs[0], xs[1]) + std::min(ys[0], ys[1]), std::max(xs[0], xs[1]) + std::max(ys[0], ys[1])};
}

// A line's writing direction when it runs along a side of the page (the
// page-space boxes of other directions don't follow the text); none
// otherwise.
std::optional<std::array<double, 2>> square_direction(const TextLine& l) {
    const double a = l.angle();
    for (double right : {0.0, 90.0, 180.0, -90.0, -180.0})
        if (std::abs(a - right) <= 0.01) {
            const double rad = right * 3.14159265358979323846 / 180;
            return std::array<double, 2>{std::round(std::cos(rad)), std::round(std::sin(rad))};
        }
    return std::nullopt;
}

// A line of spaces alone draws nothing a longer line could run into.
bool blank(const TextLine& l) { return l.text.find_first_not_of(' ') == std::string::npos; }

// Whether line `i` of `lines`, now drawn as `now` and written along `d`,
// comes closer to a line that stood after it on its row (other than those
// `beside` it, which moved with it) than a small share of its size, or than
// they stood before: readers would join the two into one word.
bool runs_into_its_row(std::span<const TextLine> lines, std::size_t i, const TextLine& now,
                       const std::array<double, 2>& d, const std::set<std::size_t>& beside) {
    const TextLine& was = lines[i];
    const std::array<double, 2> across{-d[1], d[0]};
    const auto [was_low, was_high] = extent(was.box, across);
    const auto was_along = extent(was.box, d);
    const double now_end = extent(now.box, d).second;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        if (j == i || beside.contains(j) || blank(lines[j])) continue;
        const TextLine& other = lines[j];
        const auto [low, high] = extent(other.box, across);
        const double shared = std::min(was_high, high) - std::max(was_low, low);
        const double least = std::min(was_high - was_low, high - low);
        if (!(shared > 0.5 * least)) continue;
        const double other_start = extent(other.box, d).first;
        const double gap_before = other_start - was_along.second;
        if (!(gap_before >= -kLineTolerance)) continue;  // not after it on the row
        const double wanted = std::min(gap_before, kRowGap * was.size);
        if (!(other_start - now_end >= wanted - kLineTolerance)) return true;
    }
    return false;
}

// The paragraph's replaced text written into the lines it changes, each
// line in place where it stood: the rest of the page keeps its bytes.
// Taken only for upright left-to-right lines whose new text still ends
// inside the paragraph's box, and only when the page reads back with every
// other line unchanged and the paragraph reading as the new text; none
// otherwise (the paragraph is then rewritten as a whole).
}  // namespace

std::optional<std::pair<dovel_cos::document::Document, std::vector<edit::Edit>>> replace_in_lines(
    const dovel_cos::document::Document& work, std::uint64_t page, const TextBlock& block,
    const dovel_edit::text::blocks::Replaced& replaced, const std::set<std::string>* fonts_before, bool grows_alone) {
    auto lines = dovel_edit::text::lines::text_lines(work, page);
    if (!lines) return std::nullopt;
    // Each source line's text in the paragraph, before and after: a line
    // read in pieces around text drawn into its gaps has its pieces joined
    // again, by the space its own text holds between them.
    std::map<std::size_t, std::pair<std::string, std::string>> texts;
    std::map<std::size_t, std::pair<std::vector<std::string>, std::vector<std::string>>> pieces;
    for (const auto& sp : block.spans) {
        if (sp.end > block.text.size() || sp.start > sp.end) return std::nullopt;
        pieces[sp.line].first.push_back(block.text.substr(sp.start, sp.end - sp.start));
    }
    for (const auto& sp : replaced.spans) {
        if (sp.end > replaced.text.size() || sp.start > sp.end) return std::nullopt;
        if (!pieces.contains(sp.line)) return std::nullopt;
        // Spans of one line are apart only where another line's text lies between them.
        pieces[sp.line].second.push_back(replaced.text.substr(sp.start, sp.end - sp.start));
    }
    for (auto& [line, pair] : pieces) {
        const auto join = [](const std::vector<std::string>& parts, std::string_view by) {
            std::string out;
            for (std::size_t k = 0; k < parts.size(); ++k) {
                if (k > 0 && !out.empty() && out.back() != ' ' && !parts[k].empty() && parts[k].front() != ' ')
                    out += by;
                out += parts[k];
            }
            return out;
        };
        std::string_view by = "";
        if (pair.first.size() > 1 && line < lines->size() &&
            (*lines)[line].text.find(join(pair.first, " ")) != std::string::npos)
            by = " ";
        texts[line] = {join(pair.first, by), join(pair.second, by)};
    }
    // The spaces that join a line to the next belong to neither.
    const auto trimmed = [](std::string_view t) {
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        return std::string(t);
    };
    std::vector<std::pair<std::size_t, std::string>> changed;
    for (auto& [line, pair] : texts) {
        pair = {trimmed(pair.first), trimmed(pair.second)};
        if (pair.first == pair.second) continue;
        if (line >= lines->size()) return std::nullopt;
        const TextLine& l = (*lines)[line];
        if (l.refusal || l.vertical || l.in_form || l.visual_order || !square_direction(l)) return std::nullopt;
        const auto at = l.text.find(pair.first);
        if (pair.first.empty() || at == std::string::npos ||
            l.text.find(pair.first, at + 1) != std::string::npos) {
            return std::nullopt;
        }
        changed.emplace_back(line, l.text.substr(0, at) + pair.second + l.text.substr(at + pair.first.size()));
    }
    // Each line written in place reads the page again: past a few dozen
    // changed lines the paragraph is rewritten whole instead, which reads it
    // once.
    if (changed.empty() || changed.size() > kMaxLinesInPlace) return std::nullopt;
    dovel_cos::document::Document copy = work.clone();
    std::vector<edit::Edit> edits;
    // The marks drawn beside the words of a changed line, which move with
    // those words: where each went, and the line it belongs to.
    std::map<std::size_t, std::pair<std::array<double, 2>, std::size_t>> marks;
    for (const auto& [line, text] : changed) {
        auto r = dovel_edit::text::rewrite::replace_line(copy, page, line, text);
        if (!r) return std::nullopt;
        for (const auto& m : *r) {
            auto& [offset, owner] = marks[m.line];
            offset = {offset[0] + m.offset[0], offset[1] + m.offset[1]};
            owner = line;
        }
        edits.push_back(edit::ReplaceLine{page, line, text});
    }
    if (fonts_before && !only_fallback_fonts_added(copy, page, *fonts_before)) return std::nullopt;
    const bool one_line = grows_alone && std::all_of(block.spans.begin(), block.spans.end(),
                                      [&](const auto& sp) { return sp.line == block.spans.front().line; });
    std::optional<std::array<double, 4>> crop;
    if (auto p = dovel_edit::text::lines::page_dict(copy, page)) crop = p->crop(copy);
    auto after = dovel_edit::text::lines::text_lines(copy, page);
    if (!after || after->size() != lines->size()) return std::nullopt;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const TextLine& was = (*lines)[i];
        const TextLine& now = (*after)[i];
        const auto it = std::find_if(changed.begin(), changed.end(), [&](const auto& c) { return c.first == i; });
        const auto mark = marks.find(i);
        if (it == changed.end() && mark == marks.end()) {
            if (!same_line(was, now)) return std::nullopt;
            continue;
        }
        // The marks beside a line's words and the line move together.
        std::set<std::size_t> beside;
        const std::size_t owner = mark == marks.end() ? i : mark->second.second;
        for (const auto& [m, where] : marks)
            if (where.second == owner) beside.insert(m);
        beside.insert(owner);
        if (it == changed.end()) {
            // A mark: as it was, moved by as much as its glyph moved, and
            // within the paragraph or against the rest of its row as the line.
            const auto d = square_direction(was);
            const auto& offset = mark->second.first;
            TextLine expected = was;
            for (int k = 0; k < 4; ++k) expected.box[k] += offset[k % 2];
            if (!d || !same_line(expected, now)) return std::nullopt;
            const double right = one_line && crop ? extent(*crop, *d).second
                                                  : extent(block.box, *d).second + std::max(kLineTolerance, kOverhang * was.size);
            if (!(extent(now.box, *d).second <= right) || runs_into_its_row(*lines, i, now, *d, beside))
                return std::nullopt;
            continue;
        }
        // The new line starts where the old one did and ends within the
        // paragraph, or past it by a small share of its size.
        const auto d = square_direction(was);
        if (!d || now.text != it->second) return std::nullopt;
        const double end = extent(now.box, *d).second;
        // A paragraph of one line grows as a heading would, up to the page's edge.
        const double right = one_line && crop ? extent(*crop, *d).second
                                              : extent(block.box, *d).second + std::max(kLineTolerance, kOverhang * was.size);
        if (!(std::abs(now.origin[0] - was.origin[0]) <= kLineTolerance) ||
            !(std::abs(now.origin[1] - was.origin[1]) <= kLineTolerance) ||
            !(std::abs(extent(now.box, *d).first - extent(was.box, *d).first) <= kLineTolerance) || !(end <= right)) {
            return std::nullopt;
        }
        if (runs_into_its_row(*lines, i, now, *d, beside)) return std::nullopt;
    }
    auto blocks = dovel_edit::text::blocks::text_blocks(copy, page);
    if (!blocks || std::none_of(blocks->begin(), blocks->end(),
                                [&](const TextBlock& b) { return b.text == replaced.text; })) {
        return std::nullopt;
    }
    return std::pair{std::move(copy), std::move(edits)};
}

namespace {

std::string collapsed(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

bool has_raised_or_resized_row(const dovel_cos::document::Document& doc, std::uint64_t page, const TextBlock& block) {
    auto lines = dovel_edit::text::lines::text_lines(doc, page);
    if (!lines) return false;
    for (const auto& row : block.rows) {
        const TextLine* first = nullptr;
        for (std::size_t i : row) {
            if (i >= lines->size()) continue;
            const TextLine& l = (*lines)[i];
            if (!first) {
                first = &l;
                continue;
            }
            const double rad = first->angle() * 3.14159265358979323846 / 180;
            const double across = (l.origin[1] - first->origin[1]) * std::cos(rad) -
                                  (l.origin[0] - first->origin[0]) * std::sin(rad);
            const double size = std::max(std::abs(first->size), std::abs(l.size));
            if (std::abs(across) > kRowShift * size || std::abs(l.size - first->size) > kRowResize * size) return true;
        }
    }
    return false;
}

std::optional<std::string> rewrap_damage(const dovel_cos::document::Document& before,
                                         const dovel_cos::document::Document& after, std::uint64_t page,
                                         const TextBlock& block, std::string_view text) {
    auto was = dovel_edit::text::lines::text_lines(before, page);
    auto now = dovel_edit::text::lines::text_lines(after, page);
    if (!was || !now) return std::nullopt;
    std::set<std::size_t> own;
    for (const auto& sp : block.spans) own.insert(sp.line);
    std::multimap<std::string_view, std::size_t> pool;
    for (std::size_t i = 0; i < now->size(); ++i) pool.emplace((*now)[i].text, i);
    std::vector<const TextLine*> others;
    for (std::size_t i = 0; i < was->size(); ++i) {
        if (own.contains(i)) continue;
        const TextLine& l = (*was)[i];
        auto [from, to] = pool.equal_range(l.text);
        auto it = std::find_if(from, to, [&](const auto& e) { return same_line(l, (*now)[e.second]); });
        if (it == to) return std::string(kRewrapMovesText);
        others.push_back(&(*now)[it->second]);
        pool.erase(it);
    }
    // The new lines stay on the page as shown, or where the paragraph's own
    // lines already lay beyond it (a text box taller than its page).
    std::optional<std::array<double, 4>> crop;
    if (auto p = dovel_edit::text::lines::page_dict(after, page)) crop = p->crop(after);
    if (crop)
        for (std::size_t i : own) {
            if (i >= was->size()) continue;
            const auto& b = (*was)[i].box;
            (*crop)[0] = std::min((*crop)[0], b[0]);
            (*crop)[1] = std::min((*crop)[1], b[1]);
            (*crop)[2] = std::max((*crop)[2], b[2]);
            (*crop)[3] = std::max((*crop)[3], b[3]);
        }
    if (crop)
        for (const auto& [t, i] : pool) {
            const auto& a = (*now)[i].box;
            if (a[0] < (*crop)[0] - kLineTolerance || a[1] < (*crop)[1] - kLineTolerance ||
                a[2] > (*crop)[2] + kLineTolerance || a[3] > (*crop)[3] + kLineTolerance)
                return std::string(kRewrapLeavesPage);
        }
    if (pool.size() * others.size() <= kMaxOverlapChecks)
        for (const auto& [t, i] : pool) {
            const auto& a = (*now)[i].box;
            for (const TextLine* o : others) {
                const auto& b = o->box;
                if (std::min(a[2], b[2]) - std::max(a[0], b[0]) > kLineTolerance &&
                    std::min(a[3], b[3]) - std::max(a[1], b[1]) > kLineTolerance)
                    return std::string(kRewrapMovesText);
            }
        }
    auto blocks = dovel_edit::text::blocks::text_blocks(after, page);
    if (!blocks) return std::nullopt;
    // An emptied paragraph is gone: no block has to read as it.
    const std::string want = collapsed(text);
    if (want.empty()) return std::nullopt;
    if (std::none_of(blocks->begin(), blocks->end(), [&](const TextBlock& b) { return collapsed(b.text) == want; }))
        return std::string(kRewrapReadsOtherwise);
    return std::nullopt;
}

namespace {

// Whether a paragraph holding a match has a line drawn inside a Form XObject.
bool grouped_match(const dovel_cos::document::Document& doc, std::uint64_t page, std::span<const TextBlock> blocks,
                   std::span<const Ranges> found) {
    bool any = false;
    for (std::size_t i = 0; i < blocks.size() && i < found.size() && !any; ++i) any = !found[i].empty();
    if (!any) return false;
    auto lines = dovel_edit::text::lines::text_lines(doc, page);
    if (!lines) return false;
    for (std::size_t i = 0; i < blocks.size() && i < found.size(); ++i)
        if (!found[i].empty() && dovel_edit::text::forms::drawn_in_form(*lines, blocks[i])) return true;
    return false;
}

// The replaced text with the spaces joining rows the paragraph ended on
// purpose made line breaks, each found again past the ranges replaced
// before it; a break inside a replaced range is gone with it.
std::string with_hard_breaks(const dovel_cos::document::Document& doc, std::uint64_t page, const TextBlock& block,
                             std::span<const std::pair<std::size_t, std::size_t>> ranges, std::string_view replacement,
                             std::string text) {
    if (block.invisible) return text;
    auto lines = dovel_edit::text::lines::text_lines(doc, page);
    if (!lines) return text;
    for (std::size_t at : block.hard_breaks(*lines)) {
        std::ptrdiff_t shift = 0;
        bool inside = false;
        for (auto [s, e] : ranges) {
            if (at >= s && at < e) inside = true;
            if (e <= at) shift += static_cast<std::ptrdiff_t>(replacement.size()) - static_cast<std::ptrdiff_t>(e - s);
        }
        const std::ptrdiff_t moved = static_cast<std::ptrdiff_t>(at) + shift;
        if (!inside && moved >= 0 && static_cast<std::size_t>(moved) < text.size() && text[moved] == ' ')
            text[moved] = '\n';
    }
    return text;
}

struct Planner {
    const document::Document& doc;
    const Query& query;
    const std::size_t max_rewrites;
    dovel_cos::document::Document work;
    Replacement plan;
    std::vector<edit::Edit> edits;

    // The colour the document's page shows behind a paragraph of the
    // working copy, found on the page by its text and box.
    std::optional<std::array<double, 3>> colour_behind(std::uint64_t page, std::size_t index, const TextBlock& block) {
        const auto shown = doc.text_blocks(page);
        const auto at = dovel_edit::text::blocks::BlockKey::of(block).find(shown, index);
        if (!at) return std::nullopt;
        edit::RewriteParagraph probe{page, *at, std::nullopt, {}, std::nullopt, false};
        paragraph_colours::fill(doc, probe);
        return probe.background;
    }

    // Rewrites the planned paragraphs of a page, the last first.
    void rewrite_page(std::uint64_t page, std::vector<TextBlock> blocks, std::map<std::size_t, Ranges> planned) {
        bool rewritten = false;
        std::size_t done = 0;
        bool noted_limit = false;
        for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
            const std::size_t index = it->first;
            const Ranges& ranges = it->second;
            const std::uint64_t count = ranges.size();
            if (done >= max_rewrites) {
                plan.skip(Skip::Refused, count);
                if (!noted_limit && plan.refusals.size() < kMaxNotes)
                    plan.refusals.push_back(fmt::format("page {}: {}", page + 1, kTooMany));
                noted_limit = true;
                continue;
            }
            const std::string original = blocks[index].text;
            if (rewritten) {
                auto again = dovel_edit::text::blocks::text_blocks(work, page);
                if (!again || index >= again->size() || (*again)[index].text != original) {
                    refused(plan, count, page, kMoved);
                    continue;
                }
                blocks = std::move(*again);
            }
            const TextBlock& block = blocks[index];
            auto replaced = block.replaced(ranges, query.replace);
            if (!replaced) {
                plan.skip(Skip::Refused, count, page);
                continue;
            }
            if (replaced->text == block.text) {
                plan.replaced = add_saturating(plan.replaced, count);
                continue;
            }
            dovel_edit::text::blocks::BlockStyle style;
            // Recognised words are corrected one by one in their own font.
            if (!block.invisible)
                for (const auto& s : replaced->spans) style.sources.push_back({s.start, s.end, s.line});
            // Recognised text drawn anew covers the scan's old words with
            // the colour behind the paragraph, as a paragraph edit does.
            const std::optional<std::array<double, 3>> background =
                block.invisible ? colour_behind(page, index, block) : std::nullopt;
            dovel_edit::text::blocks::BlockStyle tried = style;
            if (background && !collapsed(replaced->text).empty()) tried.cover_colour = *background;
            const auto fonts_before = font_names(work, page);
            // Recognised words keep their places over the scan: their line
            // is not grown past the paragraph's box.
            if (auto in_lines = replace_in_lines(work, page, block, *replaced, &fonts_before, !block.invisible)) {
                work = std::move(in_lines->first);
                for (auto& e : in_lines->second) edits.push_back(std::move(e));
                plan.replaced = add_saturating(plan.replaced, count);
                if (std::find(plan.pages.begin(), plan.pages.end(), page) == plan.pages.end()) plan.pages.push_back(page);
                rewritten = true;
                ++done;
                continue;
            }
            // Read out of order along a row, the replaced text would be
            // set again out of order too.
            if (auto lines = dovel_edit::text::lines::text_lines(work, page);
                lines && block.reads_out_of_order(*lines)) {
                refused(plan, count, page, dovel_edit::text::rewrite::kInterleavedRuns);
                continue;
            }
            // Set again, the rows the paragraph ended on purpose still end
            // there: their joining spaces become line breaks.
            const std::string set_text = with_hard_breaks(work, page, block, ranges, query.replace, replaced->text);
            dovel_cos::document::Document copy = work.clone();
            std::optional<std::string> failure;
            try {
                auto r = dovel_edit::text::rewrite::rewrite_block(copy, page, index, std::string_view(set_text),
                                                                  tried);
                if (!r) failure = r.error().message();
            } catch (const std::exception& e) {
                failure = *e.what() ? std::string(e.what()) : std::string("unknown error");
            } catch (...) {
                failure = "unknown error";
            }
            if (!failure) failure = rewrap_damage(work, copy, page, block, set_text);
            if (failure) {
                refused(plan, count, page, *failure);
                continue;
            }
            if (!only_fallback_fonts_added(copy, page, fonts_before)) {
                plan.skip(Skip::MissingGlyphs, count, page);
                continue;
            }
            work = std::move(copy);
            edits.push_back(edit::RewriteParagraph{page, index, set_text, std::move(style), background, false});
            plan.replaced = add_saturating(plan.replaced, count);
            if (std::find(plan.pages.begin(), plan.pages.end(), page) == plan.pages.end()) plan.pages.push_back(page);
            rewritten = true;
            ++done;
        }
    }
};

}  // namespace

}  // namespace dovel_engine::find_replace

namespace dovel_engine::document {

using namespace find_replace;

std::expected<Replacement, error::EditError> Document::plan_replace(
    std::vector<std::uint64_t> pages, const Query& query, const Which& which,
    const std::optional<std::map<std::uint64_t, std::uint64_t>>& counts, std::size_t max_rewrites) const {
    if (!editor) return std::unexpected(error::EditError::not_editable(read_only_reason.value_or("")));
    if (auto permissions = editor->cos.permissions()) {
        const edit::Edit probe = edit::RewriteParagraph{};
        if (auto allowed = edit::run::check_permission(probe, *permissions); !allowed)
            return std::unexpected(allowed.error());
    }
    if (!autotag::has_visible_text(query.find)) return std::unexpected(error::EditError::message(kNothingToFind));
    const std::uint64_t page_count = this->page_count();
    std::erase_if(pages, [&](std::uint64_t p) { return p >= page_count; });
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    const First* first = std::get_if<First>(&which);
    if (first) std::erase_if(pages, [&](std::uint64_t p) { return p != first->page; });
    if (std::holds_alternative<Nothing>(which)) pages.clear();
    Planner planner{*this, query, max_rewrites, editor->cos.clone(), {}, {}};
    Replacement& plan = planner.plan;
    for (std::uint64_t page : pages) {
        auto blocks = dovel_edit::text::blocks::text_blocks(planner.work, page);
        if (!blocks) {
            std::uint64_t n = 0;
            if (counts)
                if (auto it = counts->find(page); it != counts->end()) n = it->second;
            refused(plan, n, page, blocks.error().message());
            continue;
        }
        auto found = matches_of(*blocks, query);
        // Text drawn inside Form XObjects becomes page text first; the
        // preparation stays in the plan only when a rewrite on the page
        // follows it.
        std::optional<dovel_cos::document::Document> unprepared;
        const std::size_t edits_before = planner.edits.size();
        if (grouped_match(planner.work, page, *blocks, found)) {
            if (auto prepared = dovel_edit::text::forms::prepared_copy(planner.work, page))
                if (auto again = dovel_edit::text::blocks::text_blocks(*prepared, page)) {
                    unprepared = std::exchange(planner.work, std::move(*prepared));
                    blocks = std::move(again);
                    found = matches_of(*blocks, query);
                    planner.edits.push_back(edit::PrepareGroupedText{page});
                }
        }
        std::map<std::size_t, Ranges> planned;
        if (!first) {
            std::uint64_t in_paragraphs = 0;
            for (const auto& r : found) in_paragraphs = add_saturating(in_paragraphs, r.size());
            const std::uint64_t across = spanning(*blocks, query);
            plan.skip(Skip::SpansParagraphs, across, page);
            if (counts)
                if (auto it = counts->find(page); it != counts->end()) {
                    const std::uint64_t editable = add_saturating(in_paragraphs, across);
                    if (it->second > editable) plan.skip(Skip::NotEditable, it->second - editable, page);
                }
            for (std::size_t i = 0; i < found.size(); ++i)
                if (!found[i].empty()) planned[i] = found[i];
        } else {
            const auto& pinfo = info().pages.at(page);
            auto lines = dovel_edit::text::lines::text_lines(planner.work, page);
            const std::span<const dovel_edit::text::lines::TextLine> line_list =
                lines ? std::span<const dovel_edit::text::lines::TextLine>(*lines)
                      : std::span<const dovel_edit::text::lines::TextLine>();
            std::optional<std::pair<std::size_t, std::size_t>> chosen;  // paragraph, match
            double best = DBL_MAX;
            bool any_first = false, last_only = false;
            for (std::size_t i = 0; i < blocks->size(); ++i) {
                const TextBlock& b = (*blocks)[i];
                const bool has_first = holds(pinfo, b, first->first);
                any_first = any_first || has_first;
                if (!has_first && holds(pinfo, b, first->last)) last_only = true;
                if (!has_first) continue;
                for (std::size_t m = 0; m < found[i].size(); ++m) {
                    const auto at = estimated(pinfo, b, line_list, found[i][m].first);
                    const double d = at ? std::hypot((*at)[0] - first->first[0], (*at)[1] - first->first[1])
                                        : static_cast<double>(FLT_MAX);
                    if (!chosen || d < best) {
                        chosen = std::pair{i, m};
                        best = d;
                    }
                }
            }
            if (chosen) {
                const TextBlock& b = (*blocks)[chosen->first];
                if (holds(pinfo, b, first->last))
                    planned[chosen->first] = Ranges{found[chosen->first][chosen->second]};
                else
                    plan.skip(Skip::SpansParagraphs, 1, page);
            } else {
                plan.skip(any_first && last_only ? Skip::SpansParagraphs : Skip::NotEditable, 1, page);
            }
        }
        if (!planned.empty()) planner.rewrite_page(page, std::move(*blocks), std::move(planned));
        if (unprepared && planner.edits.size() == edits_before + 1) {
            planner.work = std::move(*unprepared);
            planner.edits.pop_back();
        }
    }
    std::sort(plan.pages.begin(), plan.pages.end());
    if (!planner.edits.empty()) {
        if (first && planner.edits.size() == 1)
            plan.edit = std::move(planner.edits.front());
        else if (first)
            plan.edit = edit::Batch{"Edit text", std::move(planner.edits)};
        else
            plan.edit = edit::Batch{"Replace all", std::move(planner.edits)};
    }
    return std::move(plan);
}

}  // namespace dovel_engine::document
