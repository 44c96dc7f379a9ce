#include "render/text/rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

namespace dovel_render::text::layout {

using order::Box;
using order::Kept;
using order::Run;
using order::Seg;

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
// Running text next to a strip ends at a gap of this share of the strip.
constexpr float STRIP_TEXT_GAP = 0.9f;

// A stretch of a row covered by glyphs, and the segment of its first glyph.
struct Span {
    float x0 = 0, x1 = 0;
    std::uint64_t seg = 0;
};

struct RowOf {
    std::vector<std::uint64_t> segs;
    Box box{};
    float size = 0;
    std::vector<Span> spans;  // left to right, disjoint
};

// Calls f(position) for every glyph of a segment, own run first.
template <class F>
void each_position(const Seg& s, F&& f) {
    for (auto p = s.start; p < s.end; ++p) f(p);
    if (s.extra)
        for (const Run& r : *s.extra)
            for (auto p = r.start; p < r.end; ++p) f(p);
}

class Rows {
public:
    Rows(const std::vector<Seg>& segs, const Kept& kept, std::uint64_t& units) : segs_(segs), units_(units) {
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
            for (const auto i : r.segs)
                each_position(segs[i], [&](std::uint64_t p) {
                    if (p >= kept.size()) return;
                    const Box& b = kept.boxes[p];
                    if (std::isfinite(b[0]) && std::isfinite(b[2]) && b[0] <= b[2]) r.spans.push_back({b[0], b[2], i});
                });
            std::sort(r.spans.begin(), r.spans.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
            std::vector<Span> merged;
            for (const Span& s : r.spans) {
                if (!merged.empty() && s.x0 <= merged.back().x1) {
                    merged.back().x1 = std::max(merged.back().x1, s.x1);
                    continue;
                }
                merged.push_back(s);
            }
            r.spans = std::move(merged);
            if (!take(r.spans.size())) return;
        }
    }

    bool spent() const { return spent_; }
    const std::vector<RowOf>& rows() const { return rows_; }

    // What a strip opened by the gap of row r before its span i is.
    enum class Strip { Word, Gutter, Table };
    // The strip's extent once `strip_at` found a gutter.
    Box gutter{};
    Strip strip_at(std::size_t r, std::size_t i) {
        const RowOf& row = rows_[r];
        const float S = row.size, lo0 = row.spans[i - 1].x1, hi0 = row.spans[i].x0;
        int count = 1, wide_left = 0, wide_right = 0;
        count_wide(r, i, lo0, hi0, wide_left, wide_right);
        gutter = {lo0, row.box[1], hi0, row.box[3]};
        // The widest gap of the rows it runs through: a table's rows are
        // joined alike or not at all.
        float widest = hi0 - lo0;
        for (const int dir : {-1, 1}) {
            float lo = lo0, hi = hi0;
            std::size_t cur = r;
            for (int k = 0; k < STRIP_ROWS; ++k) {
                if (!take()) return Strip::Word;
                if ((dir < 0 && cur == 0) || (dir > 0 && cur + 1 >= rows_.size())) break;
                const std::size_t next = dir < 0 ? cur - 1 : cur + 1;
                const RowOf& upper = rows_[std::min(cur, next)];
                const RowOf& lower = rows_[std::max(cur, next)];
                const float line_gap = lower.box[1] - upper.box[3];
                const float big = std::max(upper.size, lower.size);
                if (!(line_gap > -0.5f * std::min(upper.size, lower.size) && line_gap < STRIP_LINE_GAP * big)) break;
                const auto at = gap_around(next, (lo + hi) / 2);
                if (!at) break;
                const float nlo = std::max(lo, rows_[next].spans[*at - 1].x1), nhi = std::min(hi, rows_[next].spans[*at].x0);
                widest = std::max(widest, rows_[next].spans[*at].x0 - rows_[next].spans[*at - 1].x1);
                if (!(nhi - nlo >= STRIP_MIN_WIDTH * S)) break;
                lo = nlo, hi = nhi, cur = next;
                ++count;
                gutter = {std::max(gutter[0], lo), std::min(gutter[1], rows_[next].box[1]), std::min(gutter[2], hi),
                          std::max(gutter[3], rows_[next].box[3])};
                count_wide(next, *at, lo, hi, wide_left, wide_right);
            }
        }
        if (count >= GUTTER_MIN_ROWS && wide_left >= GUTTER_WIDE_ROWS && wide_right >= GUTTER_WIDE_ROWS)
            return Strip::Gutter;
        // Cells, keys and line numbers are short: the text left of a table's
        // strip never runs for a column's width (a column of running text
        // beside a listing or a figure's labels is no table).
        if (count >= 2 && wide_left == 0 && widest < TABLE_MAX_GAP * S) return Strip::Table;
        return Strip::Word;
    }

private:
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

    // Whether the text next to the gap before span i of row r, on each side,
    // runs on for a column's width without a gap as wide as a strip.
    void count_wide(std::size_t r, std::size_t i, float lo, float hi, int& left, int& right) {
        const RowOf& row = rows_[r];
        // Word gaps of loosely justified text may come near the strip's own
        // width: only a gap as wide as most of the strip ends the text.
        const float S = row.size, want = COLUMN_MIN_WIDTH * S;
        const float gap = std::max(STRIP_MIN_WIDTH * S, STRIP_TEXT_GAP * (hi - lo));
        for (std::size_t k = i - 1;; --k) {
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
    std::uint64_t& units_;
    bool spent_ = false;
    std::vector<RowOf> rows_;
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
                                std::vector<Box>& gutters) {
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
            const float mid = (lo + hi) / 2;
            for (const auto s : row.segs)
                if (segs[s].bbox[0] < mid && mid < segs[s].bbox[2]) cuts[s].push_back(mid), any = true;
        }
    }
    if (!any) return segs;
    std::vector<Seg> out;
    out.reserve(segs.size());
    for (std::size_t s = 0; s < segs.size(); ++s) {
        if (cuts[s].empty()) {
            out.push_back(std::move(segs[s]));
            continue;
        }
        std::sort(cuts[s].begin(), cuts[s].end());
        for (auto& piece : cut(segs[s], cuts[s], kept)) out.push_back(std::move(piece));
    }
    return out;
}

std::uint64_t root_of(std::vector<std::uint64_t>& parent, std::uint64_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

std::vector<Seg> join_table_rows(std::vector<Seg> segs, const Kept& kept, std::uint64_t& units) {
    Rows rows(segs, kept, units);
    // Right-to-left text beside left-to-right text is read as it stands
    // (its segments reorder their own runs): no row is joined across it.
    std::vector<std::uint8_t> rtl(segs.size(), 0);
    for (std::size_t s = 0; s < segs.size(); ++s)
        each_position(segs[s], [&](std::uint64_t p) { rtl[s] |= p < kept.size() && (kept.cls(p) & order::HAS_RTL) != 0; });
    std::vector<std::uint64_t> parent(segs.size());
    std::iota(parent.begin(), parent.end(), 0);
    bool any = false;
    for (std::size_t r = 0; r < rows.rows().size() && !rows.spent(); ++r) {
        const RowOf& row = rows.rows()[r];
        if (row.segs.size() < 2) continue;
        for (std::size_t i = 1; i < row.spans.size() && !rows.spent(); ++i) {
            const Span& a = row.spans[i - 1];
            const Span& b = row.spans[i];
            if (a.seg == b.seg || rtl[a.seg] || rtl[b.seg] || !(b.x0 - a.x1 >= STRIP_MIN_WIDTH * row.size)) continue;
            const auto ra = root_of(parent, a.seg), rb = root_of(parent, b.seg);
            if (ra == rb) continue;
            if (rows.strip_at(r, i) != Rows::Strip::Table) continue;
            parent[std::max(ra, rb)] = std::min(ra, rb);
            any = true;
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
    segs = strips::cut_at_gutters(std::move(segs), kept, units, out.gutters);
    out.segs = strips::join_table_rows(std::move(segs), kept, units);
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

}  // namespace dovel_render::text::layout
