#include "render/text/rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace dovel_render::text::layout {

using order::Box;
using order::Kept;
using order::Run;
using order::Seg;

namespace {
thread_local std::uint64_t t_stretches_sorted = 0;
}  // namespace

namespace testing_hooks {
std::uint64_t stretches_sorted() { return t_stretches_sorted; }
}  // namespace testing_hooks

namespace strips {
namespace {

float middle(const Box& b) { return (b[1] + b[3]) / 2; }
float size_of(const Box& b) {
    const float h = b[3] - b[1];
    return h > 0.1f ? h : 0.1f;
}

// The row test of a segment against the first segment of a row: middles
// within 0.3 of the smaller size, sizes within 35 %.
constexpr float ROW_MIDDLE = 0.3f;
constexpr float ROW_SIZE_RATIO = 0.35f;
// A space meets the glyph after it when that glyph starts less than this
// many of its sizes after the space ends.
constexpr float SPACE_MEETS = 0.05f;
// ... and at a gap of this many sizes, however wide the strip: the cells of
// a table's row are no running text.
constexpr float WORD_GAP_MAX = 3.0f;
// Running text next to a strip ends at a gap of this share of the strip.
constexpr float STRIP_TEXT_GAP = 0.9f;
// Rows of the two sides of a strip drift apart when one side's row reaches
// this share of the smaller size into the other's row next to it; rows are
// looked at this many sizes above and below the strip's.
constexpr float DRIFT_OVERLAP = 0.45f;
// ... with their middles this share of the smaller size apart or more: rows
// of different sizes on one line are no drift.
constexpr float DRIFT_APART = 0.35f;
constexpr float DRIFT_REACH = 1.5f;
// The share of a width that float rounding of the glyphs' places may take
// off it.
constexpr float WIDTH_ROUNDING = 1e-3f;
// A line's baseline lies this share of its size above its box's bottom.
constexpr float BASELINE_DEPTH = 0.2f;
// A line number set smaller than its line is narrower than this many of
// the line's sizes.
constexpr float LINE_NUMBER_WIDTH = 3.0f;
// The most digits a line number is read with.
constexpr std::size_t LINE_NUMBER_DIGITS = 6;

// A stretch of a row covered by glyphs, and the segment of its first glyph.
struct Span {
    float x0 = 0, x1 = 0;
    std::uint64_t seg = 0;
    // Whether its glyphs are only those of a number (digits, signs,
    // separators, currency and percent signs), and whether one is a digit.
    bool number = false, digit = false;
    // Whether its glyphs are only blanks.
    bool blank = false;
};

// The characters a number in a table's cell is written with besides digits.
bool number_text(std::string_view t, bool& digit) {
    if (t.empty()) return false;
    for (const char c : t) {
        if (c >= '0' && c <= '9') {
            digit = true;
            continue;
        }
        // Letters and every byte past ':' (most glyphs) are none of them.
        if (static_cast<unsigned char>(c) > ':' || std::string_view(".,+-%$()/:").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

struct RowOf {
    std::vector<std::uint64_t> segs;
    Box box{};
    float size = 0;
    std::vector<Span> spans;  // left to right, disjoint
    // Where its glyphs other than blanks start and end (NaN for none).
    float seen_x0 = std::numeric_limits<float>::quiet_NaN(), seen_x1 = seen_x0;
};

// Calls f(position) for every glyph of a segment, own run first.
template <class F>
void each_position(const Seg& s, F&& f) {
    for (auto p = s.start; p < s.end; ++p) f(p);
    if (s.extra)
        for (const Run& r : *s.extra)
            for (auto p = r.start; p < r.end; ++p) f(p);
}

// Calls f(start, end) for each run of a segment, own run first.
template <class F>
void each_run(const Seg& s, F&& f) {
    f(s.start, s.end);
    if (s.extra)
        for (const Run& r : *s.extra) f(r.start, r.end);
}

void add_gutter(std::vector<Box>& gutters, const Box& g);

class Rows {
public:
    Rows(const std::vector<Seg>& segs, const Kept& kept, std::uint64_t& units)
        : segs_(segs), kept_(kept), units_(units) {
        if (!take(segs.size())) return;
        for (auto& members : row_groups(segs)) {
            RowOf r{std::move(members), {}, 0, {}};
            r.box = segs[r.segs.front()].bbox;
            for (const auto i : r.segs) {
                const Box& b = segs[i].bbox;
                r.box = {std::min(r.box[0], b[0]), std::min(r.box[1], b[1]), std::max(r.box[2], b[2]), std::max(r.box[3], b[3])};
                r.size = std::max(r.size, segs[i].size);
            }
            rows_.push_back(std::move(r));
        }
        for (RowOf& r : rows_) {
            // Room for a span of every glyph of the row.
            std::size_t room = 0;
            for (const auto i : r.segs)
                each_run(segs[i], [&](std::uint64_t start, std::uint64_t end) {
                    end = std::min<std::uint64_t>(end, kept.size());
                    if (start < end) room += end - start;
                });
            r.spans.reserve(room);
            for (const auto i : r.segs)
                each_run(segs[i], [&](std::uint64_t start, std::uint64_t end) {
                    // A space ending a stretch of text (the run's last glyph,
                    // or one the next glyph does not meet) covers nothing: a
                    // line's trailing space would narrow the gutter after
                    // it. Spaces that lead on to text, or stand alone as an
                    // indent, cover their place.
                    end = std::min<std::uint64_t>(end, kept.size());
                    bool text = false;
                    for (auto p = start; p < end && !text; ++p) text = !(kept.cls(p) & order::BLANK);
                    for (auto p = start; p < end; ++p) {
                        const Box& b = kept.boxes[p];
                        if (text && (kept.cls(p) & order::BLANK) &&
                            (p + 1 == end || !(kept.boxes[p + 1][0] <= b[2] + SPACE_MEETS * size_of(b))))
                            continue;
                        bool digit = false;
                        const bool number = number_text(kept.texts[p], digit);
                        if (std::isfinite(b[0]) && std::isfinite(b[2]) && b[0] <= b[2])
                            r.spans.push_back({b[0], b[2], i, number, digit, (kept.cls(p) & order::BLANK) != 0});
                    }
                });
            // Spans mostly come left to right already: strictly increasing
            // starts need no sort (with no two starts equal, any sort would
            // leave them as they are).
            const auto before = [](const Span& a, const Span& b) { return a.x0 < b.x0; };
            if (std::adjacent_find(r.spans.begin(), r.spans.end(),
                                   [&](const Span& a, const Span& b) { return !before(a, b); }) != r.spans.end())
                std::sort(r.spans.begin(), r.spans.end(), before);
            for (const Span& sp : r.spans)
                if (!sp.blank) {
                    if (std::isnan(r.seen_x0)) r.seen_x0 = sp.x0;
                    r.seen_x1 = std::isnan(r.seen_x1) ? sp.x1 : std::max(r.seen_x1, sp.x1);
                }
            // Overlapping spans merged in place, left to right.
            std::size_t merged = 0;
            for (std::size_t k = 0; k < r.spans.size(); ++k) {
                const Span& s = r.spans[k];
                if (merged > 0 && s.x0 <= r.spans[merged - 1].x1) {
                    Span& last = r.spans[merged - 1];
                    last.x1 = std::max(last.x1, s.x1);
                    last.number &= s.number;
                    last.digit |= s.digit;
                    continue;
                }
                if (merged != k) r.spans[merged] = s;
                ++merged;
            }
            r.spans.resize(merged);
            if (!take(r.spans.size())) return;
        }
        join_line_numbers();
    }

    // What the cells on the two sides of the gap before span i of row r
    // (their spans up to a gap as wide as a strip) are: 2 a label and a
    // number (a word on one side, a number on the other), 1 two numbers, 0
    // anything else.
    int beside_number(std::size_t r, std::size_t i) {
        const RowOf& row = rows_[r];
        const float gap = STRIP_MIN_WIDTH * row.size;
        // 1: a number, 0: text without a digit, -1: anything else.
        const auto cell = [&](std::size_t from, int step) {
            bool digit = false, number = true;
            for (std::size_t k = from;;) {
                if (!take()) return -1;
                const Span& sp = row.spans[k];
                number &= sp.number;
                digit |= sp.digit;
                const std::size_t n = step < 0 ? k - 1 : k + 1;
                if (step < 0 ? k == 0 : n >= row.spans.size()) break;
                if ((step < 0 ? row.spans[k].x0 - row.spans[n].x1 : row.spans[n].x0 - row.spans[k].x1) >= gap) break;
                k = n;
            }
            return number && digit ? 1 : digit ? -1 : 0;
        };
        const int left = cell(i - 1, -1), right = cell(i, 1);
        if ((left == 1 && right == 0) || (left == 0 && right == 1)) return 2;
        return left == 1 && right == 1 ? 1 : 0;
    }

    // Adds the strips that run the full height of the block of row r and
    // part columns (`full_height_columns`) to both lists; returns the row
    // after the block.
    std::size_t full_height_gutters(std::size_t r, std::vector<Box>& gutters, std::vector<Box>& full) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        full_height_columns(r, -inf, inf);
        const BlockStrips& b = block_strips_;
        if (spent_ || !(b.first <= r && r <= b.last)) return r + 1;
        const auto gaps = b.gaps;
        for (const auto& [g0, g1] : gaps)
            if (full_height_columns(r, g0, g1)) add_gutter(gutters, gutter), add_gutter(full, gutter);
        return b.last + 1;
    }

    bool spent() const { return spent_; }
    const std::vector<RowOf>& rows() const { return rows_; }

    // Carries a gutter on through the rows that leave its strip empty with
    // text against it on one side at least, up and down from the rows it was
    // found in, until a row covers the strip or a gap of GUTTER_CARRY_GAP
    // sizes parts a carrying row from the last one. Columns whose baselines
    // drift apart, or a heading in a row of its own beside the other
    // column's lines, give a gutter found in pieces: carried on, it parts
    // the columns all the way down. Appends the rows carrying it (those it
    // was found in too) whose lines join two columns across it to
    // `through`; `g` grows to the rows carrying it.
    void carry_gutter(Box& g, std::vector<std::size_t>& through) {
        float lo = g[0], hi = g[2];
        // Whether the row leaves the strip empty (its edges a little worn:
        // they stand where the rows it was found in end) and has text
        // against it.
        const auto clear = [&](std::size_t r) {
            const float wear = GUTTER_EDGE_WEAR * rows_[r].size;
            return clear_of(r, lo + wear, hi - wear);
        };
        const auto carries = [&](std::size_t r) {
            const RowOf& row = rows_[r];
            const float reach = GUTTER_CARRY_REACH * row.size;
            for (const Span& sp : row.spans)
                if ((sp.x1 <= lo + reach && sp.x1 > lo - reach) || (sp.x0 >= hi - reach && sp.x0 < hi + reach)) return true;
            return false;
        };
        // A line is cut at the gutter only where it runs for a column's
        // width on one side of it and on the other side runs as far or
        // starts with a word against the strip (two columns' lines joined,
        // one of them a paragraph's last): a form's leaders or a table's
        // cells beside the strip stay as they are.
        const auto joins_columns = [&](std::size_t r) {
            const auto& spans = rows_[r].spans;
            const float S = rows_[r].size;
            const auto it = std::lower_bound(spans.begin(), spans.end(), hi - GUTTER_EDGE_WEAR * S,
                                             [](const Span& sp, float v) { return sp.x0 < v; });
            const auto i = static_cast<std::size_t>(it - spans.begin());
            if (i == 0 || i >= spans.size()) return false;
            int left = 0, right = 0;
            count_wide(r, i, spans[i - 1].x1, spans[i].x0, left, right);
            const float reach = GUTTER_CARRY_REACH * S;
            const bool word_left = !spans[i - 1].number && lo - spans[i - 1].x1 < reach;
            const bool word_right = !spans[i].number && spans[i].x0 - hi < reach;
            return (left > 0 && (right > 0 || word_right)) || (right > 0 && word_left);
        };
        const auto carry = [&](std::size_t r) {
            if (joins_columns(r)) through.push_back(r);
        };
        // Whether the row leaves the strip empty or, where its text reaches
        // in from one side, leaves open a stretch of it at least
        // STRIP_MIN_WIDTH sizes wide against the other side: the strip is
        // narrowed to that stretch (a longer line of a column of short ones,
        // an index's, beside the rows the gutter was found in). Text inside
        // the strip with room on both of its sides (a word gap of a line
        // across the page) closes it.
        const auto clear_or_narrow = [&](std::size_t r) {
            if (clear(r)) return true;
            const float S = rows_[r].size, wear = GUTTER_EDGE_WEAR * S;
            float left = lo, right = hi;
            for (const Span& sp : rows_[r].spans) {
                if (!(sp.x0 < hi - wear && lo + wear < sp.x1)) continue;
                if (sp.x0 <= lo + wear) left = std::max(left, sp.x1);
                else if (sp.x1 >= hi - wear) right = std::min(right, sp.x0);
                else return false;
            }
            if ((left > lo && right < hi) || !(right - left >= STRIP_MIN_WIDTH * S)) return false;
            lo = left, hi = right;
            return true;
        };
        // seen: the outer edge of the last row passed, carrying or not.
        float top = g[1], bottom = g[3], seen = g[3];
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const float m = middle(rows_[r].box);
            if (!(m >= g[1] && m <= g[3])) continue;
            if (!take()) return;
            if (clear(r) && carries(r)) carry(r);
        }
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const RowOf& row = rows_[r];
            if (!(middle(row.box) > g[3])) continue;
            if (!take()) return;
            if (!(row.box[1] - seen < GUTTER_CARRY_GAP * row.size) || !clear_or_narrow(r)) break;
            seen = std::max(seen, row.box[3]);
            if (!carries(r)) continue;
            bottom = std::max(bottom, row.box[3]);
            carry(r);
        }
        seen = g[1];
        for (std::size_t r = rows_.size(); r-- > 0;) {
            const RowOf& row = rows_[r];
            if (!(middle(row.box) < g[1])) continue;
            if (!take()) return;
            if (!(seen - row.box[3] < GUTTER_CARRY_GAP * row.size) || !clear_or_narrow(r)) break;
            seen = std::min(seen, row.box[1]);
            if (!carries(r)) continue;
            top = std::min(top, row.box[1]);
            carry(r);
        }
        g[0] = lo, g[1] = top, g[2] = hi, g[3] = bottom;
    }

    // What a strip opened by the gap of row r before its span i is.
    // Numbers: a strip between columns of numbers, a table's when the
    // numbers' row is one already (joined to its label).
    enum class Strip { Word, Gutter, Table, Numbers };
    // The strip's extent once `strip_at` found a gutter, and whether it runs
    // the full height of its block.
    Box gutter{};
    bool full_height = false;
    Strip strip_at(std::size_t r, std::size_t i) {
        full_height = false;
        const RowOf& row = rows_[r];
        const float S = row.size, lo0 = row.spans[i - 1].x1, hi0 = row.spans[i].x0;
        // adjoining: the rows with text on both sides met before any row of
        // one side, which alone tell a table.
        int count = 1, adjoining = 1, wide_left = 0, wide_right = 0;
        // Rows of one side the strip runs through beside running text, and
        // the running text by side of those and of the rows past them.
        int beside = 0, beside_left = 0, beside_right = 0;
        count_wide(r, i, lo0, hi0, wide_left, wide_right);
        // Adjoining rows with a number in the cell beside the strip.
        // pairs: those with a number on both sides.
        int labelled = 0, numbers = 0, pairs = 0;
        const auto count_numbers = [&](std::size_t rr, std::size_t at) {
            const int k = beside_number(rr, at);
            labelled += k == 2, numbers += k > 0, pairs += k == 1;
        };
        count_numbers(r, i);
        gutter = {lo0, row.box[1], hi0, row.box[3]};
        // The widest gap of the rows it runs through: a table's rows are
        // joined alike or not at all.
        float widest = hi0 - lo0;
        // Where the cells right of the strip start and end on the rows with
        // text on both sides: a table's column is aligned on one edge.
        const auto right_cell_end = [&](std::size_t rr, std::size_t at) {
            const auto& spans = rows_[rr].spans;
            const float gap = STRIP_MIN_WIDTH * rows_[rr].size;
            std::size_t k = at;
            while (k + 1 < spans.size() && spans[k + 1].x0 - spans[k].x1 < gap) ++k;
            return spans[k].x1;
        };
        const auto left_cell_start = [&](std::size_t rr, std::size_t at) {
            const auto& spans = rows_[rr].spans;
            const float gap = STRIP_MIN_WIDTH * rows_[rr].size;
            std::size_t k = at - 1;
            while (k > 0 && spans[k].x0 - spans[k - 1].x1 < gap) --k;
            return spans[k].x0;
        };
        float starts_lo = hi0, starts_hi = hi0;
        // Where the text right of the strip starts on every row with text on
        // both sides of it: a column's lines start on one edge.
        // (At most STRIP_ROWS rows each way and the row itself.)
        float edge = hi0;
        std::array<float, 2 * STRIP_ROWS + 1> word_starts{};
        std::size_t words_at_start = 0;
        float ends_lo = right_cell_end(r, i), ends_hi = ends_lo;
        // The widest cells left and right of the strip on those rows, and
        // how many of the cells right of it are figures.
        float left_width = lo0 - left_cell_start(r, i), right_width = ends_lo - hi0;
        const auto right_figure = [&](std::size_t rr, std::size_t at) {
            const auto& spans = rows_[rr].spans;
            const float gap = STRIP_MIN_WIDTH * rows_[rr].size;
            for (std::size_t k = at; k < spans.size(); ++k) {
                if (k > at && spans[k].x0 - spans[k - 1].x1 >= gap) break;
                if (!spans[k].number && !spans[k].blank) return 0;
            }
            return 1;
        };
        int right_figures = right_figure(r, i);
        // The rows with text on both sides and the span after the strip on
        // each (at most STRIP_ROWS each way and the row itself).
        std::array<std::pair<std::size_t, std::size_t>, 2 * STRIP_ROWS + 1> both_sides{};
        std::size_t both_count = 0;
        both_sides[both_count++] = {r, i};
        // The first and last rows it runs through.
        std::size_t first = r, last = r;
        for (const int dir : {-1, 1}) {
            float lo = lo0, hi = hi0;
            // ref: the last row the strip ran through with text on both
            // sides. The next row stands under it (past rows of one side
            // between them, by a line more); one with text on both sides
            // not on its line.
            std::size_t cur = r, ref = r;
            // Rows of one side count only once a row with text on both sides
            // follows them: until then they are pending.
            int pending = 0, pending_left = 0, pending_right = 0;
            float pending_top = gutter[1], pending_bottom = gutter[3];
            for (int k = 0, one_sided = 0; k < STRIP_ROWS && one_sided <= STRIP_ROWS;) {
                if (!take()) return Strip::Word;
                if ((dir < 0 && cur == 0) || (dir > 0 && cur + 1 >= rows_.size())) break;
                const std::size_t next = dir < 0 ? cur - 1 : cur + 1;
                const RowOf& upper = rows_[std::min(ref, next)];
                const RowOf& lower = rows_[std::max(ref, next)];
                const float line_gap = lower.box[1] - upper.box[3];
                const float big = std::max(upper.size, lower.size);
                const float reach = (STRIP_LINE_GAP + (cur != ref ? 1.0f : 0.0f)) * big;
                if (!(line_gap < reach)) break;
                // The gap around the strip's middle or, where text covers
                // that and numbers stand left of the strip (a listing's
                // code set in nearer its line numbers under a line set
                // out), the gap after a number that leaves the widest part
                // of the strip open.
                auto at = gap_around(next, (lo + hi) / 2);
                if (!at && row.spans[i - 1].number) {
                    at = widest_gap_within(next, lo, hi, STRIP_MIN_WIDTH * S);
                    if (at && !rows_[next].spans[*at - 1].number) at.reset();
                }
                if (at && !(line_gap > -0.5f * std::min(upper.size, lower.size))) break;
                if (!at) {
                    // A row with text on one side of the strip only (its
                    // baseline drifted off the other columns' so far that it
                    // stands in a row of its own) leaves the strip open: it
                    // runs on through it, a row nearer a gutter, never a
                    // table's.
                    if (!clear_of(next, lo, hi)) break;
                    cur = next;
                    first = std::min(first, cur), last = std::max(last, cur);
                    ++one_sided;
                    // Its text must run for a column's width from where it
                    // ends (or starts): a column's line.
                    const auto& spans = rows_[next].spans;
                    const int wide = pending_left + pending_right;
                    const float strip = hi - lo;
                    if (spans.back().x1 <= lo)
                        count_wide(next, spans.size(), spans.back().x1, spans.back().x1 + strip, pending_left, pending_right);
                    else
                        count_wide(next, 0, spans.front().x0 - strip, spans.front().x0, pending_left, pending_right);
                    // A row of short pieces (cells, labels) ends it.
                    if (!(pending_left + pending_right > wide)) break;
                    ++pending;
                    pending_top = std::min(pending_top, rows_[next].box[1]);
                    pending_bottom = std::max(pending_bottom, rows_[next].box[3]);
                    continue;
                }
                const float nlo = std::max(lo, rows_[next].spans[*at - 1].x1), nhi = std::min(hi, rows_[next].spans[*at].x0);
                if (one_sided == 0) widest = std::max(widest, rows_[next].spans[*at].x0 - rows_[next].spans[*at - 1].x1);
                if (!(nhi - nlo >= STRIP_MIN_WIDTH * S)) break;
                lo = nlo, hi = nhi, cur = ref = next;
                edge = std::min(edge, rows_[next].spans[*at].x0);
                if (!right_figure(next, *at) && words_at_start < word_starts.size())
                    word_starts[words_at_start++] = rows_[next].spans[*at].x0;
                first = std::min(first, cur), last = std::max(last, cur);
                ++count;
                if (one_sided == 0) {
                    ++adjoining, count_numbers(next, *at);
                    const float x0 = rows_[next].spans[*at].x0, x1 = right_cell_end(next, *at);
                    starts_lo = std::min(starts_lo, x0), starts_hi = std::max(starts_hi, x0);
                    ends_lo = std::min(ends_lo, x1), ends_hi = std::max(ends_hi, x1);
                    left_width = std::max(left_width, rows_[next].spans[*at - 1].x1 - left_cell_start(next, *at));
                    right_width = std::max(right_width, x1 - x0);
                    right_figures += right_figure(next, *at);
                    if (both_count < both_sides.size()) both_sides[both_count++] = {next, *at};
                }
                ++k;
                beside += std::exchange(pending, 0);
                beside_left += std::exchange(pending_left, 0);
                beside_right += std::exchange(pending_right, 0);
                gutter = {std::max(gutter[0], lo), std::min({gutter[1], pending_top, rows_[next].box[1]}),
                          std::min(gutter[2], hi), std::max({gutter[3], pending_bottom, rows_[next].box[3]})};
                // Past a row of one side, the rows tell a gutter, not a table.
                if (one_sided == 0) count_wide(next, *at, lo, hi, wide_left, wide_right);
                else count_wide(next, *at, lo, hi, beside_left, beside_right);
            }
        }
        // Numbers on both sides of a strip on most of its rows are a table's
        // columns of figures, however far their rows run: no gutter.
        const bool figures = pairs >= 2 && 2 * pairs > adjoining;
        // A gutter is straight (the strips followed up and down overlap),
        // and one narrower than GUTTER_CARRY_REACH sizes has a column's edge
        // on its right: the lines right of it start with words within
        // TABLE_ALIGN sizes of its right edge on two of its rows at least.
        // (A page number set a little apart at a line's end opens a narrow
        // strip too, with the next column's lines further right.)
        if (!right_figure(r, i) && words_at_start < word_starts.size()) word_starts[words_at_start++] = hi0;
        const auto on_edge = std::count_if(word_starts.begin(), word_starts.begin() + static_cast<std::ptrdiff_t>(words_at_start),
                                           [&](float x) { return x - edge < TABLE_ALIGN * S; });
        const bool column_edge =
            (on_edge >= 2 || gutter[2] - gutter[0] >= GUTTER_CARRY_REACH * S) && gutter[0] < gutter[2];
        if (!figures && column_edge && count >= GUTTER_MIN_ROWS - 1 && count + beside >= GUTTER_MIN_ROWS &&
            wide_left + beside_left >= GUTTER_WIDE_ROWS && wide_right + beside_right >= GUTTER_WIDE_ROWS)
            return Strip::Gutter;
        // A strip with text on both sides of it on many rows, as wide on the
        // left as on the right and with words right of it, that no row of
        // their block crosses, parts the columns of a dense index or list
        // whose lines are too short to tell running text.
        int block_rows = 0, block_both = 0;
        if (!figures && column_edge && adjoining >= 2 && beside == 0 &&
            left_width >= DENSE_WIDTH_SHARE * right_width && numbers + 1 < adjoining && 2 * right_figures < adjoining &&
            !crossed(first, last, lo0, hi0, true, &block_rows, &block_both) && block_rows >= DENSE_BLOCK_ROWS &&
            adjoining + block_both >= DENSE_COLUMN_ROWS)
            return Strip::Gutter;
        // A strip that runs the full height of a long block with a column
        // of its own on each side (lines of words starting on one edge) parts
        // columns however narrow it is and whatever stands beside it (an
        // index's entries with their page numbers set apart).
        full_height = !figures && full_height_columns(r, lo0, hi0);
        if (full_height) return Strip::Gutter;
        // The cells of a table's row share its line, and so its rows keep
        // in step on the two sides.
        if (drifts_apart(first, last, lo0, hi0, S)) return Strip::Word;
        // Cells, keys and line numbers are short: the text left of a table's
        // strip never runs for a column's width (a column of running text
        // beside a listing or a figure's labels is no table).
        // Three rows or more whose cells share their baselines across the
        // strip, those left of it short (narrower than the gap that limits
        // other tables) and those right of it aligned on one edge, are a
        // table's rows
        // however far apart its columns stand, where a row of their block
        // (a title, a paragraph) crosses the strip: one running the block's
        // full height parts columns.
        const auto aligned = [&] {
            return adjoining >= TABLE_ALIGNED_ROWS && beside == 0 && left_width < TABLE_MAX_GAP * S &&
                   (starts_hi - starts_lo < TABLE_ALIGN * S || ends_hi - ends_lo < TABLE_ALIGN * S) &&
                   crossed(first, last, lo0, hi0, false);
        };
        if (adjoining >= 2 && wide_left == 0 && (widest < TABLE_MAX_GAP * S || aligned())) return Strip::Table;
        // A listing's line numbers (each row's number one more than the row
        // above's) keep their code's lines however deep the code is set in.
        if (adjoining >= 2 && wide_left == 0 && widest < TABLE_NUMBER_MAX_GAP * S &&
            line_numbers(std::span(both_sides.data(), both_count)))
            return Strip::Table;
        // A column of numbers beside the strip on every row but a heading
        // tells a table's cells even where they stand wider apart, or where
        // the cells left of it run together.
        if (numbers >= 2 && numbers + 1 >= adjoining && widest < TABLE_NUMBER_MAX_GAP * S)
            return labelled + 1 >= adjoining ? Strip::Table : Strip::Numbers;
        return Strip::Word;
    }

private:
    // Whether row r holds only a narrow number set smaller than the text of
    // row o, on o's baseline and before o's first span: a listing's line
    // number set in a smaller size beside its line of code.
    bool line_number_of(std::size_t r, std::size_t o) const {
        const RowOf& n = rows_[r];
        const RowOf& line = rows_[o];
        if (n.spans.empty() || line.spans.empty() || !(n.size < (1 - ROW_SIZE_RATIO) * line.size)) return false;
        bool digit = false;
        for (const Span& sp : n.spans) {
            if (!sp.blank && !sp.number) return false;
            digit |= sp.digit;
        }
        const float x1 = n.spans.back().x1, gap = line.spans.front().x0 - x1;
        const float base = n.box[3] - BASELINE_DEPTH * n.size, line_base = line.box[3] - BASELINE_DEPTH * line.size;
        return digit && x1 - n.spans.front().x0 < LINE_NUMBER_WIDTH * line.size && gap >= 0 &&
               gap < TABLE_NUMBER_MAX_GAP * line.size && std::abs(base - line_base) < BASELINE_DEPTH * n.size;
    }

    // Rows of a line number alone, set smaller than the line beside it, are
    // taken into that line's row (the row test keeps sizes apart), so the
    // strip after the numbers is seen on every line of the listing.
    void join_line_numbers() {
        if (!take(rows_.size())) return;
        std::vector<RowOf> kept;
        kept.reserve(rows_.size());
        std::vector<std::uint8_t> taken(rows_.size(), 0);
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (taken[r]) continue;
            // The rows of line numbers just above and below this one in the
            // order of middles.
            for (const std::size_t o : {r + 1, r - 1}) {
                if (o >= rows_.size() || taken[o] || !line_number_of(o, r)) continue;
                RowOf& line = rows_[r];
                RowOf& n = rows_[o];
                line.segs.insert(line.segs.end(), n.segs.begin(), n.segs.end());
                line.spans.insert(line.spans.begin(), n.spans.begin(), n.spans.end());
                line.box = {std::min(line.box[0], n.box[0]), std::min(line.box[1], n.box[1]),
                            std::max(line.box[2], n.box[2]), std::max(line.box[3], n.box[3])};
                if (!std::isnan(n.seen_x0)) line.seen_x0 = std::isnan(line.seen_x0) ? n.seen_x0 : std::min(line.seen_x0, n.seen_x0);
                if (!std::isnan(n.seen_x1)) line.seen_x1 = std::isnan(line.seen_x1) ? n.seen_x1 : std::max(line.seen_x1, n.seen_x1);
                taken[o] = 1;
                break;
            }
        }
        for (std::size_t r = 0; r < rows_.size(); ++r)
            if (!taken[r]) kept.push_back(std::move(rows_[r]));
        rows_ = std::move(kept);
        page_covered_ = PageCovered::unmade;
        covered_.clear();
    }

    // The whole number the cell before span `at` of row r (its spans up to
    // a gap as wide as a strip) is written as, digits only; none for any
    // other text.
    std::optional<long> whole_number_before(std::size_t r, std::size_t at) {
        const auto& spans = rows_[r].spans;
        const float gap = STRIP_MIN_WIDTH * rows_[r].size;
        std::size_t k = at - 1;
        while (k > 0 && spans[k].x0 - spans[k - 1].x1 < gap) --k;
        const float x0 = spans[k].x0, x1 = spans[at - 1].x1;
        // The cell's glyphs left to right, from the segments of its spans.
        std::array<std::pair<float, std::string_view>, LINE_NUMBER_DIGITS> digits{};
        std::size_t count = 0;
        std::array<std::uint64_t, LINE_NUMBER_DIGITS> seen{};
        std::size_t seen_count = 0;
        for (std::size_t j = k; j < at; ++j) {
            const std::uint64_t seg = spans[j].seg;
            if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seen_count), seg) !=
                seen.begin() + static_cast<std::ptrdiff_t>(seen_count))
                continue;
            if (seen_count == seen.size()) return std::nullopt;
            seen[seen_count++] = seg;
            bool ok = true;
            each_position(segs_[seg], [&](std::uint64_t p) {
                if (!ok || p >= kept_.size() || !take()) return void(ok = false);
                const Box& b = kept_.boxes[p];
                const float mid = (b[0] + b[2]) / 2;
                if (!(mid >= x0 && mid <= x1) || (kept_.cls(p) & order::BLANK)) return;
                const std::string_view t = kept_.texts[p];
                if (count == digits.size() || t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos)
                    return void(ok = false);
                digits[count++] = {b[0], t};
            });
            if (!ok) return std::nullopt;
        }
        if (count == 0) return std::nullopt;
        std::stable_sort(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(count),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        long n = 0;
        std::size_t written = 0;
        for (std::size_t d = 0; d < count; ++d)
            for (const char c : digits[d].second) {
                if (++written > LINE_NUMBER_DIGITS) return std::nullopt;
                n = 10 * n + (c - '0');
            }
        return n;
    }

    // Whether the cells before the strip on the given rows (row, span after
    // the strip) are a listing's line numbers: whole numbers, each one more
    // than the one on the row above.
    bool line_numbers(std::span<const std::pair<std::size_t, std::size_t>> cells) {
        std::array<std::pair<std::size_t, std::size_t>, 2 * STRIP_ROWS + 1> sorted{};
        if (cells.size() < 2 || cells.size() > sorted.size()) return false;
        for (const auto& [row, at] : cells)
            if (!rows_[row].spans[at - 1].number || !rows_[row].spans[at - 1].digit) return false;
        std::copy(cells.begin(), cells.end(), sorted.begin());
        std::stable_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(cells.size()),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::optional<long> before;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const auto n = whole_number_before(sorted[c].first, sorted[c].second);
            if (!n || (before && *n != *before + 1)) return false;
            before = n;
        }
        return true;
    }

    bool take(std::uint64_t n = 1) {
        if (spent_ || units_ < n) {
            spent_ = true;
            units_ = 0;
            return false;
        }
        units_ -= n;
        return true;
    }

    // The span after the gap of row r around x; none when a span covers x or
    // no span stands on one of its sides.
    std::optional<std::size_t> gap_around(std::size_t r, float x) const {
        const auto& spans = rows_[r].spans;
        const auto it = std::upper_bound(spans.begin(), spans.end(), x, [](float v, const Span& s) { return v < s.x0; });
        const auto i = static_cast<std::size_t>(it - spans.begin());
        if (i == 0 || i >= spans.size() || !(spans[i - 1].x1 < x)) return std::nullopt;
        return i;
    }

    // The span after the gap of row r that leaves the most of lo to hi open,
    // at least `least` of it, reaching one of its edges (within
    // GUTTER_EDGE_WEAR sizes); none without one.
    std::optional<std::size_t> widest_gap_within(std::size_t r, float lo, float hi, float least) {
        const float edge_wear = GUTTER_EDGE_WEAR * rows_[r].size;
        const auto& spans = rows_[r].spans;
        std::optional<std::size_t> best;
        float open = least;
        for (std::size_t i = 1; i < spans.size(); ++i) {
            if (!take()) return std::nullopt;
            if (spans[i - 1].x1 >= hi) break;
            const float w = std::min(hi, spans[i].x0) - std::max(lo, spans[i - 1].x1);
            const bool edge = spans[i - 1].x1 <= lo + edge_wear || spans[i].x0 >= hi - edge_wear;
            if (edge && w >= open) open = w, best = i;
        }
        return best;
    }

    // Whether, on the rows from `first` to `last` and those up to 1.5
    // sizes above and below them, a row with text of the left side only
    // (none reaching hi, where the right side starts) and the row after it,
    // with text of the right side only (none before lo), or the other way
    // round (blanks left out), reach into each other's height by 0.45 of
    // the smaller size or more, their middles 0.35 of it apart or more
    // (not on one line): the two sides are set on lines of their
    // own, as labels in a margin beside a column are, not on a table's rows.
    // (A cell set midway beside a taller cell's two lines reaches less far
    // into each.)
    bool drifts_apart(std::size_t first, std::size_t last, float lo, float hi, float S) {
        const float top = rows_[first].box[1] - DRIFT_REACH * S, bottom = rows_[last].box[3] + DRIFT_REACH * S;
        // -1: the left side's text only, 1: the right side's only, 0:
        // anything else.
        const auto side = [&](const RowOf& row) {
            if (std::isnan(row.seen_x0)) return 0;
            const bool left = row.seen_x1 <= hi, right = row.seen_x0 >= lo;
            return left == right ? 0 : left ? -1 : 1;
        };
        std::size_t q = first;
        while (q > 0 && rows_[q - 1].box[3] > top && take()) --q;
        for (; q + 1 < rows_.size() && rows_[q + 1].box[1] < bottom; ++q) {
            if (!take()) return false;
            const RowOf& a = rows_[q];
            const RowOf& b = rows_[q + 1];
            const int sa = side(a), sb = side(b);
            if (sa == 0 || sb != -sa) continue;
            const float overlap = std::min(a.box[3], b.box[3]) - std::max(a.box[1], b.box[1]);
            const float small = std::min(a.size, b.size);
            if (overlap >= DRIFT_OVERLAP * small && std::abs(middle(a.box) - middle(b.box)) >= DRIFT_APART * small)
                return true;
        }
        return false;
    }

    // Whether a row of the block the rows from `first` to `last` stand in
    // (rows less than GUTTER_CARRY_GAP sizes apart) crosses the strip from
    // lo to hi above or below them: the strip does not run the block's full
    // height, as a gutter between columns does. `narrowing`: a row with text
    // in the strip narrows it to the widest stretch it leaves empty, and
    // crosses it once less than STRIP_MIN_WIDTH sizes are left (the strip
    // seen from a few rows is wider than a gutter that the block's longer
    // lines come up to); otherwise any text in the strip crosses it. At
    // most BLOCK_ROWS_LOOKED_AT rows are looked at each way. `rows`: the
    // rows of the block passed; `both`: those of them with text on both
    // sides of the strip.
    bool crossed(std::size_t first, std::size_t last, float lo, float hi, bool narrowing, int* rows = nullptr,
                 int* both = nullptr) {
        if (rows) *rows = static_cast<int>(last - first + 1);
        if (both) *both = 0;
        const float lo0 = lo, hi0 = hi;
        for (const int dir : {-1, 1}) {
            std::size_t at = dir < 0 ? first : last;
            lo = lo0, hi = hi0;
            for (std::size_t looked = 0; looked < BLOCK_ROWS_LOOKED_AT; ++looked) {
                if (!take()) return true;
                if (dir < 0 ? at == 0 : at + 1 >= rows_.size()) break;
                const std::size_t next = dir < 0 ? at - 1 : at + 1;
                const RowOf& upper = rows_[std::min(at, next)];
                const RowOf& lower = rows_[std::max(at, next)];
                if (!(lower.box[1] - upper.box[3] < GUTTER_CARRY_GAP * std::max(upper.size, lower.size))) break;
                at = next;
                if (rows) ++*rows;
                const auto& spans = rows_[next].spans;
                if (!spans.empty() && both && spans.front().x0 < lo && spans.back().x1 > hi) ++*both;
                if (spans.empty() || clear_of(next, lo, hi)) continue;
                if (!narrowing) return true;
                // The widest stretch of the strip the row leaves empty.
                float best_lo = lo, best_hi = lo, from = lo;
                for (const Span& sp : spans) {
                    if (!take()) return true;
                    if (sp.x1 <= from) continue;
                    if (sp.x0 >= hi) break;
                    if (sp.x0 - from > best_hi - best_lo) best_lo = from, best_hi = sp.x0;
                    from = std::max(from, sp.x1);
                }
                if (hi - from > best_hi - best_lo) best_lo = from, best_hi = hi;
                lo = best_lo, hi = best_hi;
                if (!(hi - lo >= STRIP_MIN_WIDTH * rows_[next].size)) return true;
            }
        }
        return false;
    }

    // Whether the gap from lo to hi of row r holds a stretch at least
    // STRIP_MIN_WIDTH sizes wide that no row of its block covers (rows less
    // than GUTTER_CARRY_GAP sizes apart, at least DENSE_BLOCK_ROWS of them,
    // at most BLOCK_ROWS_LOOKED_AT each way; the widest such stretch is the
    // strip) and that strip parts two columns. The text between it and the
    // next strip that runs the block's full height, on each side: holds
    // words on most of its rows; stands on DENSE_COLUMN_ROWS rows, beside
    // the other side's on as many or on under a quarter of them (columns
    // whose lines are not level); starts within TABLE_ALIGN sizes of one
    // edge on a third of its rows or more; runs TABLE_MAX_GAP sizes wide on
    // COLUMN_WIDE_ROWS rows at least (a table's cells are short, a heading
    // over one of its columns is one row). On the right it starts with a
    // word within GUTTER_CARRY_REACH sizes of the strip on as many rows (not
    // only a column's page numbers stand against it); it is as wide on the
    // left as on the right (DENSE_WIDTH_SHARE: keys beside their longer
    // descriptions are a table's). Sets `gutter` to the strip and the block.
    bool full_height_columns(std::size_t r, float lo, float hi) {
        std::size_t first = r, last = r;
        for (std::size_t looked = 0; looked < BLOCK_ROWS_LOOKED_AT && first > 0; ++looked) {
            if (!take()) return false;
            const RowOf& upper = rows_[first - 1];
            const RowOf& lower = rows_[first];
            if (!(lower.box[1] - upper.box[3] < GUTTER_CARRY_GAP * std::max(upper.size, lower.size))) break;
            --first;
        }
        for (std::size_t looked = 0; looked < BLOCK_ROWS_LOOKED_AT && last + 1 < rows_.size(); ++looked) {
            if (!take()) return false;
            const RowOf& upper = rows_[last];
            const RowOf& lower = rows_[last + 1];
            if (!(lower.box[1] - upper.box[3] < GUTTER_CARRY_GAP * std::max(upper.size, lower.size))) break;
            ++last;
        }
        if (last - first + 1 < static_cast<std::size_t>(DENSE_BLOCK_ROWS)) return false;
        // The stretches no row of the block covers, found once a block (the
        // rows of a table or a page ask for the same block again and again).
        // Sizes are the block's middle one (a heading's larger letters
        // aside).
        BlockStrips& b = block_strips_;
        const bool known = b.first == first && b.last == last;
        if (!known) {
            std::vector<float> sizes;
            sizes.reserve(last - first + 1);
            for (std::size_t q = first; q <= last; ++q) sizes.push_back(rows_[q].size);
            if (!take(2 * sizes.size())) return false;
            std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
            b = BlockStrips{first, last, sizes[sizes.size() / 2], {}, {}};
        }
        const float S = b.size;
        // A strip set 0.8 sizes wide is measured a rounding hair narrower.
        const float least = STRIP_MIN_WIDTH * S * (1 - WIDTH_ROUNDING);
        if (!known) {
            std::vector<std::pair<float, float>> covered;
            if (!block_covered(first, last, covered)) return false;
            float reach = -std::numeric_limits<float>::infinity();
            for (const auto& [x0, x1] : covered) {
                if (x0 - reach >= least && reach > -std::numeric_limits<float>::infinity()) b.gaps.emplace_back(reach, x0);
                reach = std::max(reach, x1);
            }
            b.verdict.assign(b.gaps.size(), -1);
        }
        // The widest such stretch inside the row's gap: the strip narrowed
        // to what every row of the block leaves empty.
        std::optional<std::size_t> k;
        for (std::size_t g = 0; g < b.gaps.size(); ++g) {
            if (!take()) return false;
            const auto [g0, g1] = b.gaps[g];
            if (g0 >= lo && g1 <= hi && (!k || g1 - g0 > b.gaps[*k].second - b.gaps[*k].first)) k = g;
        }
        if (!k) return false;
        lo = b.gaps[*k].first, hi = b.gaps[*k].second;
        gutter = {lo, rows_[first].box[1], hi, rows_[last].box[3]};
        if (b.verdict[*k] >= 0) return b.verdict[*k] == 1;
        b.verdict[*k] = 0;
        // Whether text stands on both sides of the stretch from g0 to g1 on
        // DENSE_COLUMN_ROWS rows, the text on the side of this strip between
        // the two.
        const auto parts = [&](float g0, float g1) {
            const float from = g1 <= lo ? -std::numeric_limits<float>::infinity() : hi;
            const float to = g1 <= lo ? lo : std::numeric_limits<float>::infinity();
            int rows = 0, befores = 0, afters = 0;
            for (std::size_t q = first; q <= last; ++q) {
                bool before = false, after = false;
                for (const Span& sp : rows_[q].spans) {
                    if (sp.blank) continue;
                    before |= sp.x1 <= g0 && sp.x0 >= from;
                    after |= sp.x0 >= g1 && sp.x1 <= to;
                }
                rows += before && after, befores += before, afters += after;
            }
            // Columns whose lines are not level share few rows.
            return rows >= DENSE_COLUMN_ROWS || (befores >= DENSE_COLUMN_ROWS && afters >= DENSE_COLUMN_ROWS &&
                                                 4 * rows < std::min(befores, afters));
        };
        // The nearest stretches either side that part columns too: where the
        // columns beside this one end (a stretch that only the page numbers
        // of a column's longest lines stand past is none).
        float left_end = -std::numeric_limits<float>::infinity(), right_end = std::numeric_limits<float>::infinity();
        for (std::size_t g = *k; g-- > 0;) {
            if (!take(rows_in(first, last))) return false;
            if (parts(b.gaps[g].first, b.gaps[g].second)) {
                left_end = b.gaps[g].second;
                break;
            }
        }
        for (std::size_t g = *k + 1; g < b.gaps.size(); ++g) {
            if (!take(rows_in(first, last))) return false;
            if (parts(b.gaps[g].first, b.gaps[g].second)) {
                right_end = b.gaps[g].first;
                break;
            }
        }
        // wide: rows of the side running TABLE_MAX_GAP sizes or more.
        // near: rows starting with a word within GUTTER_CARRY_REACH sizes of
        // the strip.
        struct Side {
            int rows = 0, words = 0, wide = 0, near = 0;
            float widest = 0;
            std::vector<float> starts;
        } left, right;
        const auto look = [&](const RowOf& row, float from, float to, Side& side) {
            bool any = false, word = false;
            float x0 = 0, x1 = 0;
            for (const Span& sp : row.spans) {
                if (sp.blank || sp.x0 < from || sp.x1 > to) continue;
                if (!any) x0 = sp.x0, side.near += !sp.number && sp.x0 - from < GUTTER_CARRY_REACH * S;
                any = true, x1 = sp.x1, word |= !sp.number;
            }
            if (!any) return false;
            ++side.rows, side.words += word, side.widest = std::max(side.widest, x1 - x0);
            side.wide += x1 - x0 >= TABLE_MAX_GAP * S;
            side.starts.push_back(x0);
            return true;
        };
        int both = 0;
        for (std::size_t q = first; q <= last; ++q) {
            if (!take(rows_[q].spans.size() + 1)) return false;
            const bool l = look(rows_[q], left_end, lo, left), rr = look(rows_[q], hi, right_end, right);
            both += l && rr;
        }
        // The most starts within TABLE_ALIGN sizes of each other.
        const auto aligned = [&](std::vector<float>& starts) {
            std::sort(starts.begin(), starts.end());
            std::size_t most = 0;
            for (std::size_t from = 0, to = 0; to < starts.size(); ++to) {
                while (starts[to] - starts[from] >= TABLE_ALIGN * S) ++from;
                most = std::max(most, to - from + 1);
            }
            return static_cast<int>(most);
        };
        const bool drifting = 4 * both < std::min(left.rows, right.rows);
        if (!(left.rows >= DENSE_COLUMN_ROWS && right.rows >= DENSE_COLUMN_ROWS &&
              (both >= DENSE_COLUMN_ROWS || drifting) && 2 * left.words > left.rows && 2 * right.words > right.rows &&
              left.widest >= DENSE_WIDTH_SHARE * right.widest && left.wide >= COLUMN_WIDE_ROWS &&
              right.wide >= COLUMN_WIDE_ROWS && right.near >= COLUMN_WIDE_ROWS && 3 * aligned(left.starts) >= left.rows &&
              3 * aligned(right.starts) >= right.rows))
            return false;
        b.verdict[*k] = 1;
        return true;
    }

    // The stretches the text of rows first to last covers (their spans with
    // glyphs), sorted; false when the budget ran out. A block of many rows
    // takes them from the page's own sorted list (the same values in the
    // same order) rather than sorting its own.
    bool block_covered(std::size_t first, std::size_t last, std::vector<std::pair<float, float>>& covered) {
        std::size_t n = 0;
        for (std::size_t q = first; q <= last; ++q)
            for (const Span& sp : rows_[q].spans) n += !sp.blank;
        if (!take(n + 1)) return false;
        if (page_covered_ == PageCovered::unmade) {
            page_covered_ = PageCovered::made;
            for (std::size_t q = 0; q < rows_.size(); ++q)
                for (const Span& sp : rows_[q].spans) {
                    if (sp.blank) continue;
                    // A stretch whose ends are not numbers has no place in
                    // the order: each block's list is then sorted alone.
                    if (std::isnan(sp.x0) || std::isnan(sp.x1)) page_covered_ = PageCovered::unordered;
                    covered_.push_back({sp.x0, sp.x1, q});
                }
            if (page_covered_ == PageCovered::made) t_stretches_sorted += covered_.size();
            if (page_covered_ == PageCovered::made)
                std::sort(covered_.begin(), covered_.end(), [](const Covered& a, const Covered& b) {
                    return std::pair(a.x0, a.x1) < std::pair(b.x0, b.x1);
                });
        }
        covered.reserve(n);
        // Going through the page's list costs its length; sorting the
        // block's own, about n log n.
        if (page_covered_ == PageCovered::made && covered_.size() <= n * PAGE_LIST_SHARE) {
            for (const Covered& c : covered_)
                if (c.row >= first && c.row <= last) covered.emplace_back(c.x0, c.x1);
            return true;
        }
        for (std::size_t q = first; q <= last; ++q)
            for (const Span& sp : rows_[q].spans)
                if (!sp.blank) covered.emplace_back(sp.x0, sp.x1);
        t_stretches_sorted += covered.size();
        std::sort(covered.begin(), covered.end());
        return true;
    }

    // The spans a walk over the rows from first to last looks at.
    std::uint64_t rows_in(std::size_t first, std::size_t last) const {
        std::uint64_t n = 0;
        for (std::size_t q = first; q <= last; ++q) n += rows_[q].spans.size() + 1;
        return n;
    }

    // Whether row r has text and none of it between lo and hi.
    bool clear_of(std::size_t r, float lo, float hi) const {
        const auto& spans = rows_[r].spans;
        if (spans.empty()) return false;
        for (const Span& s : spans)
            if (s.x0 < hi && lo < s.x1) return false;
        return true;
    }

    // Whether the text next to the gap before span i of row r, on each side,
    // runs on for a column's width without a gap as wide as a strip.
    void count_wide(std::size_t r, std::size_t i, float lo, float hi, int& left, int& right) {
        const RowOf& row = rows_[r];
        // Word gaps of loosely justified text may come near the strip's own
        // width: only a gap as wide as most of the strip ends the text.
        const float S = row.size, want = COLUMN_MIN_WIDTH * S;
        const float gap = std::max(STRIP_MIN_WIDTH * S, std::min(STRIP_TEXT_GAP * (hi - lo), WORD_GAP_MAX * S));
        for (std::size_t k = i - 1; i > 0; --k) {
            if (!take()) return;
            if (lo - row.spans[k].x0 >= want) {
                ++left;
                break;
            }
            if (k == 0 || row.spans[k].x0 - row.spans[k - 1].x1 >= gap) break;
        }
        for (std::size_t k = i; k < row.spans.size(); ++k) {
            if (!take()) return;
            if (row.spans[k].x1 - hi >= want) {
                ++right;
                break;
            }
            if (k + 1 >= row.spans.size() || row.spans[k + 1].x0 - row.spans[k].x1 >= gap) break;
        }
    }

    const std::vector<Seg>& segs_;
    Kept kept_;
    std::uint64_t& units_;
    bool spent_ = false;
    std::vector<RowOf> rows_;
    // The stretches that no row of the block from `first` to `last` covers
    // (at least STRIP_MIN_WIDTH of its middle size `size` wide), left to
    // right, and whether each parts two columns (-1: not yet known).
    struct BlockStrips {
        std::size_t first = 1, last = 0;
        float size = 0;
        std::vector<std::pair<float, float>> gaps;
        std::vector<signed char> verdict;
    };
    BlockStrips block_strips_;
    // The page's covered stretches in sorted order, with their rows
    // (`block_covered`), made on first use.
    struct Covered {
        float x0, x1;
        std::size_t row;
    };
    static constexpr std::size_t PAGE_LIST_SHARE = 8;
    enum class PageCovered { unmade, made, unordered };
    PageCovered page_covered_ = PageCovered::unmade;
    std::vector<Covered> covered_;
};

// A gutter joins one it overlaps (the same strip found from another row);
// past the cap further ones are left out.
void add_gutter(std::vector<Box>& gutters, const Box& g) {
    for (Box& o : gutters)
        if (o[0] < g[2] && g[0] < o[2] && o[1] <= g[3] && g[1] <= o[3]) {
            o = {std::max(o[0], g[0]), std::min(o[1], g[1]), std::min(o[2], g[2]), std::max(o[3], g[3])};
            return;
        }
    if (gutters.size() < MAX_GUTTERS) gutters.push_back(g);
}

// The pieces of a segment cut at the given x values (ascending), left to
// right; each glyph goes by its placement key.
std::vector<Seg> cut(const Seg& s, const std::vector<float>& at, const Kept& kept) {
    std::vector<std::vector<Run>> runs(at.size() + 1);
    each_position(s, [&](std::uint64_t p) {
        const float key = kept.key(p);
        const auto piece = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), key) - at.begin());
        auto& r = runs[piece];
        if (!r.empty() && r.back().end == p) ++r.back().end;
        else r.push_back({p, p + 1});
    });
    std::vector<Seg> out;
    for (auto& r : runs) {
        if (r.empty()) continue;
        Seg piece{r[0].start, r[0].end, {}, std::nullopt, 0};
        bool first = true;
        for (const Run& run : r)
            for (auto p = run.start; p < run.end; ++p) {
                const Box& b = p < kept.size() ? kept.boxes[p] : s.bbox;
                if (first) piece.bbox = b, piece.size = size_of(b), first = false;
                else piece.extend_box(b, size_of(b));
            }
        if (r.size() > 1) piece.extra.emplace(r.begin() + 1, r.end());
        out.push_back(std::move(piece));
    }
    return out;
}

std::vector<Seg> cut_at_gutters(std::vector<Seg> segs, const Kept& kept, std::uint64_t& units,
                                std::vector<Box>& gutters, std::vector<Box>& full_height) {
    Rows rows(segs, kept, units);
    std::vector<std::vector<float>> cuts(segs.size());
    bool any = false;
    for (std::size_t r = 0; r < rows.rows().size() && !rows.spent(); ++r) {
        const RowOf& row = rows.rows()[r];
        for (std::size_t i = 1; i < row.spans.size() && !rows.spent(); ++i) {
            const float lo = row.spans[i - 1].x1, hi = row.spans[i].x0;
            if (!(hi - lo >= STRIP_MIN_WIDTH * row.size)) continue;
            if (rows.strip_at(r, i) != Rows::Strip::Gutter) continue;
            add_gutter(gutters, rows.gutter);
            if (rows.full_height) add_gutter(full_height, rows.gutter);
            const float mid = (lo + hi) / 2;
            for (const auto s : row.segs)
                if (segs[s].bbox[0] < mid && mid < segs[s].bbox[2]) cuts[s].push_back(mid), any = true;
        }
    }
    // Strips that run the full height of a block with no row holding text
    // on both sides of them (columns whose lines are never level) are found
    // from the block itself.
    for (std::size_t r = 0; r < rows.rows().size() && !rows.spent();) r = rows.full_height_gutters(r, gutters, full_height);
    // Each gutter carried on past the rows it was found in, and the lines
    // across it cut at its middle.
    std::vector<Box> carried;
    std::vector<std::size_t> through;
    for (Box g : gutters) {
        if (rows.spent()) break;
        through.clear();
        rows.carry_gutter(g, through);
        const float mid = (g[0] + g[2]) / 2;
        for (const auto r : through)
            for (const auto s : rows.rows()[r].segs)
                if (segs[s].bbox[0] < mid && mid < segs[s].bbox[2]) cuts[s].push_back(mid), any = true;
        add_gutter(carried, g);
    }
    if (!rows.spent()) gutters = std::move(carried);
    if (!any) return segs;
    std::vector<Seg> out;
    out.reserve(segs.size());
    for (std::size_t s = 0; s < segs.size(); ++s) {
        if (cuts[s].empty()) {
            out.push_back(std::move(segs[s]));
            continue;
        }
        std::sort(cuts[s].begin(), cuts[s].end());
        cuts[s].erase(std::unique(cuts[s].begin(), cuts[s].end()), cuts[s].end());
        for (auto& piece : cut(segs[s], cuts[s], kept)) out.push_back(std::move(piece));
    }
    return out;
}

// Whether the gap from x0 to x1 of a row with box `row` holds the middle of
// a column gutter running beside the row.
bool across_gutter(float x0, float x1, const Box& row, const std::vector<Box>& gutters) {
    for (const Box& g : gutters) {
        const float mid = (g[0] + g[2]) / 2;
        if (x0 <= mid && mid <= x1 && row[1] < g[3] && g[1] < row[3]) return true;
    }
    return false;
}

std::uint64_t root_of(std::vector<std::uint64_t>& parent, std::uint64_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

std::vector<Seg> join_table_rows(std::vector<Seg> segs, const Kept& kept, std::uint64_t& units,
                                 const std::vector<Box>& gutters) {
    Rows rows(segs, kept, units);
    // Right-to-left text beside left-to-right text is read as it stands
    // (its segments reorder their own runs): no row is joined across it.
    std::vector<std::uint8_t> rtl(segs.size(), 0);
    for (std::size_t s = 0; s < segs.size(); ++s)
        each_position(segs[s], [&](std::uint64_t p) { rtl[s] |= p < kept.size() && (kept.cls(p) & order::HAS_RTL) != 0; });
    std::vector<std::uint64_t> parent(segs.size());
    std::iota(parent.begin(), parent.end(), 0);
    bool any = false;
    // Pairs of numbers beside each other, joined once the rows of labels
    // and numbers are: a number whose row is joined takes the next one.
    // A heading row over the numbers (words on both sides) is joined too.
    struct Pair {
        std::uint64_t a, b;
        bool heading;
    };
    std::vector<Pair> numbers;
    for (std::size_t r = 0; r < rows.rows().size() && !rows.spent(); ++r) {
        const RowOf& row = rows.rows()[r];
        if (row.segs.size() < 2) continue;
        for (std::size_t i = 1; i < row.spans.size() && !rows.spent(); ++i) {
            const Span& a = row.spans[i - 1];
            const Span& b = row.spans[i];
            if (a.seg == b.seg || rtl[a.seg] || rtl[b.seg] || !(b.x0 - a.x1 >= STRIP_MIN_WIDTH * row.size)) continue;
            const auto ra = root_of(parent, a.seg), rb = root_of(parent, b.seg);
            if (ra == rb) continue;
            if (across_gutter(a.x1, b.x0, row.box, gutters)) continue;
            const auto strip = rows.strip_at(r, i);
            if (strip == Rows::Strip::Numbers) numbers.push_back({a.seg, b.seg, rows.beside_number(r, i) == 0});
            if (strip != Rows::Strip::Table) continue;
            parent[std::max(ra, rb)] = std::min(ra, rb);
            any = true;
        }
    }
    if (any && !rows.spent()) {
        std::vector<std::uint32_t> members(segs.size(), 0);
        for (std::uint64_t s = 0; s < segs.size(); ++s) ++members[root_of(parent, s)];
        for (const auto& [a, b, heading] : numbers) {
            const auto ra = root_of(parent, a), rb = root_of(parent, b);
            if (ra == rb || (members[ra] < 2 && !heading)) continue;
            members[std::min(ra, rb)] = members[ra] + members[rb];
            parent[std::max(ra, rb)] = std::min(ra, rb);
        }
    }
    if (!any) return segs;
    std::vector<Seg> out;
    std::vector<std::uint64_t> at(segs.size(), std::numeric_limits<std::uint64_t>::max());
    for (std::uint64_t s = 0; s < segs.size(); ++s) {
        const auto root = root_of(parent, s);
        if (root == s) {
            at[s] = out.size();
            out.push_back(std::move(segs[s]));
        } else {
            out[at[root]].merge(std::move(segs[s]));
        }
    }
    return out;
}

}  // namespace
}  // namespace strips

std::vector<std::vector<std::uint64_t>> row_groups(const std::vector<Seg>& segs) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < segs.size(); ++i)
        if (std::isfinite(strips::middle(segs[i].bbox)) && std::isfinite(segs[i].bbox[0]) && std::isfinite(segs[i].bbox[2]))
            ids.push_back(i);
    const auto mid = [&](std::uint64_t i) { return strips::middle(segs[i].bbox); };
    std::stable_sort(ids.begin(), ids.end(), [&](std::uint64_t a, std::uint64_t b) { return mid(a) < mid(b); });
    std::vector<std::vector<std::uint64_t>> rows;
    for (const auto i : ids) {
        const Seg& s = segs[i];
        if (!rows.empty()) {
            const Seg& f = segs[rows.back().front()];
            if (std::abs(mid(i) - mid(rows.back().front())) < strips::ROW_MIDDLE * std::min(s.size, f.size) &&
                std::abs(s.size / f.size - 1) < strips::ROW_SIZE_RATIO) {
                rows.back().push_back(i);
                continue;
            }
        }
        rows.push_back({i});
    }
    return rows;
}

Strips rows_and_strips(std::vector<Seg> segs, const Kept& kept, std::uint64_t& units) {
    Strips out;
    // The cells of a table's row are joined across any strip but one that
    // runs the full height of its block between two columns.
    std::vector<Box> full_height;
    segs = strips::cut_at_gutters(std::move(segs), kept, units, out.gutters, full_height);
    out.segs = strips::join_table_rows(std::move(segs), kept, units, full_height);
    return out;
}

bool parted_by_gutter(const Box& a, const Box& b, const std::vector<Box>& gutters) {
    for (const Box& g : gutters) {
        if (!(a[1] < g[3] && g[1] < a[3] && b[1] < g[3] && g[1] < b[3])) continue;
        const float mid = (g[0] + g[2]) / 2;
        if ((a[2] <= mid && mid <= b[0]) || (b[2] <= mid && mid <= a[0])) return true;
    }
    return false;
}

bool beside_one_gutter(const Box& a, const Box& b, const std::vector<Box>& gutters) {
    for (const Box& g : gutters) {
        if (!(a[1] < g[3] && g[1] < a[3] && b[1] < g[3] && g[1] < b[3])) continue;
        const float mid = (g[0] + g[2]) / 2;
        if ((a[2] <= mid && b[2] <= mid) || (a[0] >= mid && b[0] >= mid)) return true;
    }
    return false;
}

}  // namespace dovel_render::text::layout
