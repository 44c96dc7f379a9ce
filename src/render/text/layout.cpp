#include "render/text/layout.h"

#include "render/text/rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <utility>

namespace dovel_render::text::layout {

using order::Cmp;
using order::Kept;
using order::Run;
using order::Seg;
using order::total_less;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

float width(const Box& b) { return b[2] - b[0]; }
float height(const Box& b) { return b[3] - b[1]; }
float middle(const Box& b) { return (b[1] + b[3]) / 2; }
float size_of(const Box& b) {
    const float h = b[3] - b[1];
    return h > 0.1f ? h : 0.1f;
}
// Least and greatest of two values where a NaN gives way to the other.
float lesser(float a, float b) { return (b < a || std::isnan(a)) ? b : a; }
float greater(float a, float b) { return (b > a || std::isnan(a)) ? b : a; }

std::uint32_t saturating_next(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

std::int32_t cell_of(float v) {
    if (std::isnan(v)) return 0;
    const double f = std::floor(static_cast<double>(v));
    if (f >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (f <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

std::int32_t add_saturating(std::int32_t a, int d) {
    const std::int64_t r = static_cast<std::int64_t>(a) + d;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

// The layout budget of one `arrange` call.
struct Budget {
    std::uint64_t left;
    bool spent = false;
    // Takes `n` units; false (and spent from then on) when they are not there.
    bool take(std::uint64_t n = 1) {
        if (spent || left < n) {
            spent = true;
            left = 0;
            return false;
        }
        left -= n;
        return true;
    }
};

// The working lists of one call.
struct Work {
    std::span<const LayoutGlyph> glyphs;
    std::vector<std::uint64_t> kept;  // position -> LayoutGlyph index
    std::vector<Box> boxes;           // by position
    std::vector<std::string_view> texts;
    std::vector<std::uint64_t> base;
    std::vector<std::uint16_t> classes;  // `text_class` by position

    Kept view() const { return Kept{boxes, texts, base, classes}; }
    bool rtl(std::uint64_t p) const { return classes[p] & order::HAS_RTL; }
    float size(std::uint64_t p) const { return size_of(boxes[p]); }
    bool rides(std::uint64_t b, std::uint64_t m) const {
        if (!(classes[m] & order::MARK_TEXT) || !(classes[b] & order::BASE_TEXT)) return false;
        const float t = RIDE_REACH * size_of(boxes[m]);
        return boxes[b][0] - t <= boxes[m][0] && boxes[m][0] <= boxes[b][2] + t;
    }
};

// ---- stage A: repeated glyphs ---------------------------------------------

// A space the page drew back over the glyph before it, after which the
// next glyph follows that glyph without a gap (a new text object set at a
// ligature's end, then a kerned space): it parts no words on the page, so
// it is not read as a word space ("Offi ce" for "Office").
// `classes` are the three glyphs' `text_class`.
bool space_drawn_back(const LayoutGlyph& before, const LayoutGlyph& space, const LayoutGlyph& after,
                      const std::array<std::uint16_t, 3>& classes) {
    if (!(classes[1] & order::ONLY_SPACE)) return false;
    if ((classes[0] & order::BLANK) || (classes[2] & order::BLANK)) return false;
    const Box& b = before.flow_box;
    const Box& s = space.flow_box;
    const Box& a = after.flow_box;
    const float size = size_of(b);
    const float reach = SPACE_BACK_REACH * size;
    if (std::abs(middle(a) - middle(b)) > 0.2f * size || std::abs(middle(s) - middle(b)) > 0.2f * size) return false;
    if (!(width(b) > 0) || !(width(s) > 0)) return false;
    // Drawn forward, starting back inside the glyph before, and the next
    // glyph meets that glyph's end.
    return s[0] < b[2] - reach && s[0] >= b[0] && a[0] >= b[0] && a[0] - b[2] <= reach && b[2] - a[0] <= reach;
}

void keep_glyphs(Work& w) {
    const auto& g = w.glyphs;
    std::vector<std::uint8_t> keep(g.size(), 1);
    // Each glyph's class, found once for the tests below and the kept list.
    std::vector<std::uint16_t> classes(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) classes[i] = order::text_class(g[i].text);
    for (std::size_t i = 1; i < g.size(); ++i) {
        const Box& bi = g[i].flow_box;
        const float ty = 0.2f * size_of(bi);
        const float tx = width(bi) > 0 ? std::min(ty, 0.5f * width(bi)) : ty;
        const std::size_t stop = i >= REPEAT_LOOKBACK ? i - REPEAT_LOOKBACK : 0;
        for (std::size_t k = i; k-- > stop;) {
            if (!keep[k]) continue;
            const Box& bk = g[k].flow_box;
            if (std::abs(bk[0] - bi[0]) < tx && std::abs(bk[1] - bi[1]) < ty && g[k].text == g[i].text) {
                keep[i] = 0;
                break;
            }
        }
    }
    for (std::size_t i = 1; i + 1 < g.size(); ++i)
        if (keep[i] && keep[i - 1] && keep[i + 1] &&
            space_drawn_back(g[i - 1], g[i], g[i + 1], {classes[i - 1], classes[i], classes[i + 1]}))
            keep[i] = 0;
    w.kept.reserve(g.size());
    for (std::size_t i = 0; i < g.size(); ++i)
        if (keep[i]) w.kept.push_back(i);
    const std::size_t n = w.kept.size();
    w.boxes.resize(n);
    w.texts.resize(n);
    w.base.resize(n);
    w.classes.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
        const LayoutGlyph& lg = g[w.kept[p]];
        w.boxes[p] = lg.flow_box;
        w.texts[p] = lg.text;
        w.base[p] = p;
        w.classes[p] = classes[w.kept[p]];
    }
}

// ---- stage B: segments -----------------------------------------------------

bool same_place(const Work& w, std::uint64_t a, std::uint64_t b, float t) {
    return std::abs(w.boxes[a][0] - w.boxes[b][0]) < t && std::abs(w.boxes[a][1] - w.boxes[b][1]) < t &&
           w.texts[a] == w.texts[b];
}

// A glyph that starts this many sizes behind the start of the letter before
// it, in a run drawn forward, begins a run of its own: text set past its
// cell's clip and the next cell's text drawn over it stay two words (the
// runs are merged back as overprinting runs, each read whole).
constexpr float RUN_STEP_BACK = 0.3f;

std::vector<Seg> build_segments(Work& w) {
    std::vector<Seg> segs;
    float anchor = 0, reach = 0;
    // Whether the segment's last letter stands after the letter before it.
    bool forward = false;
    const std::size_t n = w.kept.size();
    const auto start_new = [&](std::uint64_t j) {
        segs.push_back(Seg{j, j + 1, w.boxes[j], std::nullopt, w.size(j)});
        anchor = w.boxes[j][0];
        reach = 0;
        forward = false;
    };
    for (std::uint64_t j = 0; j < n; ++j) {
        if (segs.empty()) {
            start_new(j);
            continue;
        }
        Seg& L = segs.back();
        const std::uint64_t q = L.end - 1, pb = w.base[q];
        const Box& bj = w.boxes[j];
        const float hj = w.size(j);
        bool join;
        if ((w.rides(q, j) || (pb != q && w.rides(pb, j))) && std::abs(middle(bj) - middle(w.boxes[pb])) < w.size(pb)) {
            join = true;
        } else {
            const Box& bp = w.boxes[pb];
            const float hp = w.size(pb), S = L.size, gap = bj[0] - bp[2];
            const float m = lesser(hj, hp), d = lesser(S, hj);
            const auto t1 = [&] {
                return gap < 3 * m && std::abs(middle(bj) - middle(bp)) < 0.5f * (std::abs(gap) < m ? greater(hp, hj) : m);
            };
            const auto t2 = [&] {
                return std::abs(middle(bj) - middle(L.bbox)) < 0.3f * d && std::abs(S / hj - 1) < 0.35f && gap < 3 * d;
            };
            const auto t3 = [&] {
                return gap < 1.2f * S && (is_script_of(bj, hj, L.bbox, S) || is_script_of(L.bbox, S, bj, hj));
            };
            join = bj[0] > bp[0] - 2 * d && (t1() || t2() || t3());
            if (join && forward && bj[0] < bp[0] - RUN_STEP_BACK * m) join = false;
        }
        if (join) {
            // The run drawn a second time: its first three glyphs again at the
            // segment's start, after the segment reached further.
            const std::uint64_t f = L.start;
            if (same_place(w, j, f, 0.2f * hj) && std::isfinite(reach) && reach > w.size(f) && j + 2 < n && f + 2 < n &&
                same_place(w, j + 1, f + 1, 0.2f * w.size(j + 1)) && same_place(w, j + 2, f + 2, 0.2f * w.size(j + 2)))
                join = false;
        }
        if (!join) {
            start_new(j);
            continue;
        }
        if (j > 0 && w.rides(j - 1, j)) {
            w.base[j] = w.base[j - 1];
        } else if (j > 0 && w.base[j - 1] != j - 1 && w.rides(w.base[j - 1], j)) {
            w.base[j] = w.base[j - 1];
        }
        if (w.base[j] == j) forward = bj[0] > w.boxes[pb][0];
        L.end = j + 1;
        L.extend_box(bj, hj);
        reach = greater(reach, greater(std::abs(bj[0] - anchor), std::abs(bj[2] - anchor)));
    }
    return segs;
}

// ---- stage C: repeated segments -------------------------------------------

struct SegKey {
    std::uint64_t hash;
    std::int32_t cx, cy;
    bool operator==(const SegKey&) const = default;
};
std::uint64_t key_hash(const SegKey& k) {
    std::uint64_t h = k.hash ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.cx)) * 0x9E3779B97F4A7C15ull);
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.cy)) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 29);
}

// The newest kept segment under each key: open addressing over a table of
// at least twice as many slots as keys, so no lookup allocates.
class NewestSegs {
public:
    explicit NewestSegs(std::size_t keys) {
        std::size_t n = 16;
        while (n < 2 * keys) n *= 2;
        slots_.resize(n);
    }
    std::uint64_t find(const SegKey& k) const {
        for (std::size_t i = key_hash(k) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].value == kNone) return kNone;
            if (slots_[i].key == k) return slots_[i].value;
        }
    }
    // Sets the key's segment; gives the one it had (kNone for none).
    std::uint64_t replace(const SegKey& k, std::uint64_t value) {
        for (std::size_t i = key_hash(k) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].value == kNone) {
                slots_[i] = {k, value};
                return kNone;
            }
            if (slots_[i].key == k) return std::exchange(slots_[i].value, value);
        }
    }

private:
    struct Slot {
        SegKey key{};
        std::uint64_t value = kNone;
    };
    std::vector<Slot> slots_;
};

std::uint64_t text_hash(const Work& w, const Seg& s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto feed = [&](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    for (auto p = s.start; p < s.end; ++p) {
        const auto t = w.texts[p];
        std::uint64_t len = t.size();
        for (int i = 0; i < 8; ++i) feed(static_cast<std::uint8_t>(len >> (8 * i)));
        for (unsigned char c : t) feed(c);
    }
    return h;
}

std::vector<Seg> drop_repeated_segments(const Work& w, std::vector<Seg> segs) {
    std::vector<Seg> out;
    out.reserve(segs.size());
    NewestSegs newest(static_cast<std::size_t>(
        std::count_if(segs.begin(), segs.end(), [](const Seg& s) { return s.end - s.start >= 2; })));
    std::vector<std::uint64_t> older;  // by kept segment
    older.reserve(segs.size());
    for (Seg& s : segs) {
        if (s.end - s.start < 2) {
            out.push_back(std::move(s));
            older.push_back(kNone);
            continue;
        }
        const float cell = 0.2f * s.size;
        const Box& f = w.boxes[s.start];
        const SegKey key{text_hash(w, s), cell_of(f[0] / cell), cell_of(f[1] / cell)};
        std::uint32_t budget = REPEAT_SEG_CANDIDATES;
        bool repeat = false;
        for (int dx = -1; dx <= 1 && !repeat; ++dx)
            for (int dy = -1; dy <= 1 && !repeat; ++dy) {
                const auto at = newest.find({key.hash, add_saturating(key.cx, dx), add_saturating(key.cy, dy)});
                for (auto c = at; budget > 0 && c < out.size() && !repeat; c = older[c]) {
                    --budget;
                    const Seg& e = out[c];
                    if (e.end - e.start != s.end - s.start) continue;
                    bool all = true;
                    for (std::uint64_t i = 0; i < s.end - s.start && all; ++i)
                        all = same_place(w, s.start + i, e.start + i, 0.2f * w.size(s.start + i));
                    repeat = all;
                }
            }
        if (repeat) continue;
        older.push_back(newest.replace(key, out.size()));
        out.push_back(std::move(s));
    }
    return out;
}

// ---- stages D and E: overlapping segments and scripts ----------------------

// The segments as a list that merges unlink from, in creation order (a
// merge only removes), with an index of their middles: a pair can only
// merge when its middles are close, so each scan looks at the segments
// whose middle lies in a window and takes the one a scan in list order
// would have found first. Segments with a NaN middle never merge and stay
// out of the index.
struct SegList {
    std::vector<Seg>& segs;
    std::vector<std::uint8_t> alive;
    std::set<std::pair<float, std::uint64_t>> by_middle;
    std::uint64_t head = kNone;

    explicit SegList(std::vector<Seg>& s) : segs(s), alive(s.size(), 1) {
        for (std::size_t i = 0; i < s.size(); ++i)
            if (!std::isnan(middle(s[i].bbox))) by_middle.emplace_hint(by_middle.end(), middle(s[i].bbox), i);
        head = s.empty() ? kNone : 0;
    }
    std::uint64_t next(std::uint64_t i) const {
        for (++i; i < alive.size(); ++i)
            if (alive[i]) return i;
        return kNone;
    }
    void unindex(std::uint64_t i) {
        const float m = middle(segs[i].bbox);
        if (!std::isnan(m)) by_middle.erase({m, i});
    }
    void index(std::uint64_t i) {
        const float m = middle(segs[i].bbox);
        if (!std::isnan(m)) by_middle.emplace(m, i);
    }
    // `from` merged into `into`, and gone from the list.
    void merge(std::uint64_t into, std::uint64_t from) {
        unindex(into);
        unindex(from);
        segs[into].merge(std::move(segs[from]));
        index(into);
        alive[from] = 0;
        if (from == head) head = next(from);
    }
    // Calls f(b) for every indexed segment whose middle lies within `reach`
    // of `mid` (a little more, against rounding), until f answers false. An
    // infinite middle is near nothing: its differences are never below a
    // size.
    template <class F>
    void near(float mid, float reach, F&& f) const {
        const double m = mid, r = static_cast<double>(reach) * 1.01 + 1e-5 * (std::abs(m) + 1);
        if (std::isnan(r) || !std::isfinite(m)) return;
        const double lo = m - r;
        // The first entry at or above lo: from the float just below it on.
        auto it = by_middle.lower_bound({std::nextafter(static_cast<float>(lo), -kInf), 0});
        while (it != by_middle.end() && it->first < lo) ++it;
        for (; it != by_middle.end() && it->first <= m + r; ++it)
            if (!f(it->second)) return;
    }
};

bool overlapping(const Seg& a, const Seg& b) {
    const float s = lesser(a.size, b.size);
    return std::abs(middle(a.bbox) - middle(b.bbox)) < 0.3f * s && std::abs(a.size / b.size - 1) < 0.35f &&
           greater(b.bbox[0] - a.bbox[2], a.bbox[0] - b.bbox[2]) < 1.2f * s;
}

// Two segments overlap only when their middles are closer than 0.3 times the
// smaller size.
constexpr float OVERLAP_REACH = 0.3f;

// The first segment in list order (other than `of`, before `before`) that
// `test` accepts among those near `of`, tried in list order; each candidate
// costs one unit.
template <class Test>
std::optional<std::uint64_t> first_near(const SegList& list, std::uint64_t of, float reach, std::uint64_t before,
                                        Budget& budget, Test&& test) {
    thread_local std::vector<std::uint64_t> near;
    near.clear();
    bool spent = false;
    list.near(middle(list.segs[of].bbox), reach, [&](std::uint64_t b) {
        if (b == of || b >= before) return true;
        if (!budget.take()) return !(spent = true);
        near.push_back(b);
        return true;
    });
    if (spent) return std::nullopt;
    std::sort(near.begin(), near.end());
    for (const auto b : near)
        if (test(b)) return b;
    return std::nullopt;
}

// Stage D: the first overlapping pair (a, b) in list order is merged (b
// into a) until none is left. After a merge only the pairs that involve the
// grown segment can newly match: those with an earlier segment first are
// tried again, then the scan goes on from the grown segment's row, which
// finds the same first pair as a scan from the start.
void merge_overlapping(SegList& list, Budget& budget) {
    std::uint64_t row = list.head;
    while (row != kNone && !budget.spent) {
        const float reach = OVERLAP_REACH * list.segs[row].size;
        const auto found = first_near(list, row, reach, kNone, budget,
                                      [&](std::uint64_t b) { return overlapping(list.segs[row], list.segs[b]); });
        if (budget.spent) return;
        if (!found) {
            row = list.next(row);
            continue;
        }
        list.merge(row, *found);
        for (;;) {
            const auto earlier = first_near(list, row, OVERLAP_REACH * list.segs[row].size, row, budget,
                                            [&](std::uint64_t a) { return overlapping(list.segs[a], list.segs[row]); });
            if (budget.spent) return;
            if (!earlier) break;
            list.merge(*earlier, row);
            row = *earlier;
        }
    }
}

bool script_target(const Seg& a, const Seg& b) {
    return width(a.bbox) < width(b.bbox) && greater(b.bbox[0] - a.bbox[2], a.bbox[0] - b.bbox[2]) < 1.2f * b.size &&
           is_script_of(a.bbox, a.size, b.bbox, b.size);
}

// A segment is a script of another only when their middles are closer than
// 0.7 times the other's size, which is at most 1 / 0.45 times its own.
constexpr float SCRIPT_REACH = 0.7f / 0.45f;

// Stage E: one pass; whether anything merged. The chosen segment is the
// first in list order, replaced by a later one only when its middle is
// strictly closer: the closest, the first among equals.
bool attach_scripts(SegList& list, Budget& budget) {
    bool merged = false;
    for (auto a = list.head; a != kNone;) {
        std::optional<std::uint64_t> chosen;
        float best = 0;
        const Seg& sa = list.segs[a];
        const float mid = middle(sa.bbox);
        list.near(mid, SCRIPT_REACH * sa.size, [&](std::uint64_t b) {
            if (b == a) return true;
            if (!budget.take()) return false;
            if (!script_target(sa, list.segs[b])) return true;
            const float d = std::abs(middle(list.segs[b].bbox) - mid);
            if (!chosen || d < best || (!(d > best) && b < *chosen)) chosen = b, best = d;
            return true;
        });
        if (budget.spent) return merged;
        const auto after = list.next(a);
        if (chosen) {
            list.merge(*chosen, a);
            merged = true;
        }
        a = after;
    }
    return merged;
}

// ---- blocks ----------------------------------------------------------------

struct Block {
    std::vector<std::uint64_t> segs;
    Box box;
};

Box unite(const Box& a, const Box& b) {
    return {lesser(a[0], b[0]), lesser(a[1], b[1]), greater(a[2], b[2]), greater(a[3], b[3])};
}

float across_overlap(const Box& a, const Box& b) { return lesser(a[3], b[3]) - greater(a[1], b[1]); }
float along_overlap(const Box& a, const Box& b) { return lesser(a[2], b[2]) - greater(a[0], b[0]); }

bool overlaps_along(const Box& a, const Box& b) {
    return along_overlap(a, b) > 0.3f * greater(lesser(width(a), width(b)), 1.0f);
}

// A column's next block, however far under the last block placed, is read
// before the top-most block left when that one stands right of it, beside
// it for two of its lines or more: the next column, which runs down beside
// this one's end, is read once this column is.
bool column_goes_on(const Block& next, const Block& top, const std::vector<Seg>& segs) {
    const Box& n = next.box;
    const Box& t = top.box;
    return !next.segs.empty() && t[0] >= n[2] &&
           across_overlap(n, t) >= 2 * size_of(segs[next.segs.front()].bbox);
}

// The next block of the last one's column (the top-most block under it,
// overlapping it along the line) where it stands 2.5 line sizes under it or
// more and `column_goes_on` reads it before `top`, the top-most block left:
// its index in `rest`.
std::optional<std::size_t> far_column_next(const std::vector<Block>& blocks, const std::vector<Seg>& segs,
                                           const Block& last, const std::vector<std::uint64_t>& rest,
                                           std::size_t top) {
    const Box& l = last.box;
    const float hh = 0.5f * size_of(last.segs.empty() ? l : segs[last.segs.back()].bbox);
    std::optional<std::size_t> c;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const Box& b = blocks[rest[i]].box;
        if (b[1] >= l[3] - hh && overlaps_along(b, l) && (!c || total_less(b[1], blocks[rest[*c]].box[1]))) c = i;
    }
    if (!c || !(blocks[rest[*c]].box[1] - l[3] >= 5 * hh) || !column_goes_on(blocks[rest[*c]], blocks[rest[top]], segs))
        return std::nullopt;
    return c;
}

// A block's next line is looked at for a line of another block between
// the two where it stands this many sizes under the last one or more.
constexpr float BETWEEN_ROOM = 0.4f;

// How many segments of a row are looked at for a line standing under them.
constexpr std::size_t ROW_MATES_LOOKED_AT = 32;

std::vector<Block> stack_blocks(const std::vector<Seg>& segs, std::vector<std::uint64_t> ids, Budget& budget) {
    // A line standing under several short pieces of one row (the labels of
    // a chart's axis, the cells of a table row) belongs to none of them.
    const auto rows = row_groups(segs);
    std::vector<std::uint64_t> row_of(segs.size(), kNone);
    for (std::uint64_t r = 0; r < rows.size(); ++r)
        for (const auto m : rows[r]) row_of[m] = r;
    const auto short_piece = [&](std::uint64_t s) { return width(segs[s].bbox) < COLUMN_MIN_WIDTH * segs[s].size; };
    const auto under_row_mates = [&](const Seg& seg, std::uint64_t last) {
        if (row_of[last] == kNone || !short_piece(last)) return false;
        const auto& mates = rows[row_of[last]];
        for (std::size_t k = 0; k < mates.size() && k < ROW_MATES_LOOKED_AT; ++k)
            if (mates[k] != last && short_piece(mates[k]) && overlaps_along(seg.bbox, segs[mates[k]].bbox)) return true;
        return false;
    };
    const auto higher = [&](std::uint64_t a, std::uint64_t b) { return total_less(segs[a].bbox[1], segs[b].bbox[1]); };
    if (!std::is_sorted(ids.begin(), ids.end(), higher)) std::stable_sort(ids.begin(), ids.end(), higher);
    std::vector<Block> blocks;
    // Whether, where the segment stands far enough under block b's last
    // line for a line between them, another block's last line stands
    // there, under both (a heading, then a line of a smaller size that
    // starts a block of its own, then the next heading): the segment is no
    // line of b.
    const auto line_between = [&](const Block& b, const Seg& last, const Seg& seg, float dy) {
        if (!(dy >= BETWEEN_ROOM * lesser(last.size, seg.size))) return false;
        for (const Block& o : blocks) {
            if (&o == &b) continue;
            if (!budget.take()) return false;
            const Seg& l = segs[o.segs.back()];
            const float slack = 0.2f * l.size;
            if (l.bbox[1] >= last.bbox[3] - slack && l.bbox[3] <= seg.bbox[1] + slack && overlaps_along(l.bbox, seg.bbox) &&
                overlaps_along(l.bbox, last.bbox))
                return true;
        }
        return false;
    };
    for (const auto s : ids) {
        const Seg& seg = segs[s];
        Block* taker = nullptr;
        for (Block& b : blocks) {
            if (!budget.take()) break;
            const Seg& last = segs[b.segs.back()];
            const float dy = seg.bbox[1] - last.bbox[3];
            // Beside the block, the segment must stand under its last line:
            // a block widened by a heading or a table's header row across
            // several columns would otherwise take the lines of each column
            // in turn wherever their rows are not level.
            if (dy > -0.5f * last.size && dy < 1.1f * greater(last.size, seg.size) && overlaps_along(seg.bbox, b.box) &&
                overlaps_along(seg.bbox, last.bbox) && std::abs(last.size / seg.size - 1) < 0.6f &&
                !under_row_mates(seg, b.segs.back()) && !line_between(b, last, seg, dy)) {
                taker = &b;
                break;
            }
        }
        if (taker) {
            taker->segs.push_back(s);
            taker->box = unite(taker->box, seg.bbox);
        } else {
            blocks.push_back(Block{{s}, seg.bbox});
        }
    }
    return blocks;
}

const Box& first_line(const Block& b, const std::vector<Seg>& segs) {
    return b.segs.empty() ? b.box : segs[b.segs.front()].bbox;
}
const Box& last_line(const Block& b, const std::vector<Seg>& segs) {
    return b.segs.empty() ? b.box : segs[b.segs.back()].bbox;
}

// Whether box o lies inside block L's box, level with one of its lines and
// less than 3 sizes after that line's end (as near as a segment's glyphs).
// Each line looked at costs a unit.
bool ends_line_of(const Box& o, const Block& L, const std::vector<Seg>& segs, Budget& budget) {
    const Box& b = L.box;
    if (!(o[0] >= b[0] && o[2] <= b[2] && o[1] >= b[1] && o[3] <= b[3])) return false;
    for (const auto s : L.segs) {
        if (!budget.take()) return false;
        const Box& l = segs[s].bbox;
        const float gap = o[0] - l[2];
        if (gap >= 0 && gap < 3 * segs[s].size && across_overlap(o, l) > 0.5f * lesser(height(o), height(l))) {
            return true;
        }
    }
    return false;
}

// Index in `rest` of the block with the smallest y0 (first among equals).
std::size_t top_most(const std::vector<Block>& blocks, const std::vector<std::uint64_t>& rest) {
    std::size_t t = 0;
    for (std::size_t i = 1; i < rest.size(); ++i)
        if (total_less(blocks[rest[i]].box[1], blocks[rest[t]].box[1])) t = i;
    return t;
}

// After a block of one line, the nearest block of one line level with it to
// its right, no gutter between them: a form's labels and a chart's tick
// labels on one row are read across it before the row below (a column of
// labels would otherwise be read down first, the labels beside it after).
// Its index in `rest`.
std::optional<std::size_t> next_label_in_row(const std::vector<Block>& blocks, const std::vector<Seg>& segs,
                                             std::uint64_t last, const std::vector<std::uint64_t>& rest,
                                             const std::vector<Box>& gutters) {
    const Block& L = blocks[last];
    if (L.segs.size() != 1) return std::nullopt;
    const Box& l = L.box;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const Block& ob = blocks[rest[i]];
        if (ob.segs.size() != 1) continue;
        const Box& o = ob.box;
        const float lo = lesser(height(o), height(l));
        if (!(o[0] >= l[2]) || !(across_overlap(o, l) > 0.5f * lo) ||
            !(std::abs(segs[ob.segs[0]].size / segs[L.segs[0]].size - 1) < 0.35f))
            continue;
        if (best && !(o[0] < blocks[rest[*best]].box[0])) continue;
        best = i;
    }
    if (best && parted_by_gutter(l, blocks[rest[*best]].box, gutters)) return std::nullopt;
    return best;
}

// Whether block o, level with block c right of it, is the number of a
// displayed formula c in a column: both of one line, o narrower than
// FORMULA_NUMBER_WIDTH sizes and ending at the column's right edge (within
// a size), c apart from both of the column's edges by a size or more.
constexpr float FORMULA_NUMBER_WIDTH = 4;
bool formula_number(const Block& o, const Block& c, const Box& column, const std::vector<Seg>& segs) {
    if (o.segs.size() != 1 || c.segs.size() != 1) return false;
    const float s = segs[o.segs[0]].size;
    return width(o.box) < FORMULA_NUMBER_WIDTH * s && std::abs(o.box[2] - column[2]) <= s && o.box[0] >= column[0] &&
           c.box[0] >= column[0] + s && c.box[2] <= o.box[0] - s;
}

// How many of the blocks read last are looked at for the column the next
// one stands in.
constexpr std::size_t COLUMN_BLOCKS_LOOKED_AT = 8;

// The box of the last of the blocks read lately (before `placed`'s last)
// that spans box x along; none when none does.
std::optional<Box> column_of(const Box& x, const std::vector<Block>& blocks, const std::vector<std::uint64_t>& placed) {
    for (std::size_t k = placed.size() - 1, looked = 0; k-- > 0 && looked < COLUMN_BLOCKS_LOOKED_AT; ++looked) {
        const Box& p = blocks[placed[k]].box;
        if (p[0] <= x[0] && x[2] <= p[2]) return p;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> order_blocks(const std::vector<Block>& blocks, const std::vector<Seg>& segs,
                                        const std::vector<Box>& gutters, Budget& budget) {
    std::vector<std::uint64_t> rest(blocks.size()), placed;
    std::iota(rest.begin(), rest.end(), 0);
    placed.reserve(blocks.size());
    while (!rest.empty()) {
        const std::uint64_t r = rest.size();
        if (!budget.take(r)) break;
        const std::size_t t = top_most(blocks, rest);
        std::optional<std::size_t> chosen;
        if (!placed.empty()) {
            if (!budget.take(r)) break;
            chosen = next_label_in_row(blocks, segs, placed.back(), rest, gutters);
        }
        if (!chosen && !placed.empty()) {
            const Block& L = blocks[placed.back()];
            const float hh = 0.5f * size_of(last_line(L, segs));
            std::optional<std::size_t> c;
            for (std::size_t i = 0; i < r; ++i) {
                const Box& b = blocks[rest[i]].box;
                if (b[1] >= L.box[3] - hh && overlaps_along(b, L.box) && (!c || total_less(b[1], blocks[rest[*c]].box[1])))
                    c = i;
            }
            // Further below, the column goes on where a gutter runs beside
            // both on the same side: a paragraph set low under a heading
            // comes before the top of the next column.
            if (c && (blocks[rest[*c]].box[1] - L.box[3] < 5 * hh ||
                      beside_one_gutter(L.box, blocks[rest[*c]].box, gutters))) {
                if (!budget.take(r)) break;
                const Block& cb = blocks[rest[*c]];
                const Box& cbox = cb.box;
                const Box& cfirst = first_line(cb, segs);
                // The column c stands in: the block just read or the last of
                // those read lately that spans it along (the text above a
                // formula read after the formula's first piece).
                Box column = L.box;
                if (!(L.box[0] <= cbox[0] && cbox[2] <= L.box[2]))
                    if (const auto p = column_of(cbox, blocks, placed)) column = *p;
                bool in_way = false;
                for (std::size_t i = 0; i < r && !in_way; ++i) {
                    if (i == *c) continue;
                    const Block& ob = blocks[rest[i]];
                    const Box& o = ob.box;
                    const Box& ofirst = first_line(ob, segs);
                    // The end of a line of the block just read, set apart
                    // from its start (a displayed formula's right side
                    // drawn after its limits), is no block above c: the
                    // column goes on below.
                    if (ends_line_of(o, L, segs, budget)) continue;
                    // A block level with c across a column gutter belongs to
                    // the next column: it does not hold up this one; nor
                    // does a displayed formula's number at the column's
                    // edge.
                    in_way = (o[1] < cbox[1] && greater(o[0], cbox[0]) < lesser(o[2], cbox[2])) ||
                             (o[2] <= cbox[0] + 1 && across_overlap(o, cbox) > 0.5f * lesser(height(o), height(cbox))) ||
                             (across_overlap(ofirst, cfirst) > 0.3f * greater(height(ofirst), height(cfirst)) &&
                              !(o[0] >= cbox[2] && (parted_by_gutter(o, cbox, gutters) ||
                                                    formula_number(ob, cb, column, segs))));
                }
                if (!in_way) chosen = c;
            }
        }
        if (!chosen) {
            if (!budget.take(r)) break;
            const Box& tb = blocks[rest[t]].box;
            std::optional<std::size_t> left;
            for (std::size_t i = 0; i < r; ++i) {
                const Box& b = blocks[rest[i]].box;
                if (b[2] <= tb[0] + 1 && across_overlap(b, tb) > 0.5f * lesser(height(b), height(tb)) &&
                    (!left || b[0] < blocks[rest[*left]].box[0]))
                    left = i;
            }
            chosen = left ? *left : t;
            if (!left && !placed.empty()) {
                if (!budget.take(r)) break;
                if (const auto next = far_column_next(blocks, segs, blocks[placed.back()], rest, t)) chosen = next;
            }
        }
        placed.push_back(rest[*chosen]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(*chosen));
    }
    // Budget spent: the rest top-most first.
    std::stable_sort(rest.begin(), rest.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return total_less(blocks[a].box[1], blocks[b].box[1]); });
    placed.insert(placed.end(), rest.begin(), rest.end());
    return placed;
}

// ---- line assembly ---------------------------------------------------------

bool continues_line(const Seg& p, std::size_t p_block, bool p_rtl, const Seg& s, std::size_t s_block, bool s_rtl) {
    if (p_rtl || s_rtl) return false;
    if (p_block == 1) {
        if (s_block >= 2 && width(p.bbox) >= 8 * p.size) return false;
    } else if (s_block > 1) {
        return false;
    }
    const float lo = lesser(p.size, s.size), hi = greater(p.size, s.size);
    const float gap = s.bbox[0] - p.bbox[2];
    if (!(-0.15f * lo < gap && gap < 8 * hi)) return false;
    return std::abs((p.bbox[3] - 0.2f * p.size) - (s.bbox[3] - 0.2f * s.size)) < 0.2f * lo;
}

}  // namespace

bool is_script_of(const Box& a, float sa, const Box& b, float sb) {
    const float ma = middle(a), mb = middle(b);
    if (!(sa >= 0.45f * sb) || !(width(a) < 3 * sb)) return false;
    if (!(sa < 0.9f * sb || (sa <= sb && width(b) > width(a)))) return false;
    if (mb > ma)
        return 0.12f * sb <= mb - ma && mb - ma < 0.7f * sb && b[3] - a[3] >= 0.15f * sb && a[3] > b[1] + 0.25f * sb;
    return 0.12f * sb <= ma - mb && ma - mb < 0.5f * sb && a[3] > b[3] && b[3] > a[1] + 0.5f * sa &&
           a[1] >= b[1] - 0.2f * sa;
}

bool rides_on(const LayoutGlyph& base, const LayoutGlyph& mark) {
    if (!(order::text_class(mark.text) & order::MARK_TEXT) || !(order::text_class(base.text) & order::BASE_TEXT))
        return false;
    const float t = RIDE_REACH * size_of(mark.flow_box);
    return base.flow_box[0] - t <= mark.flow_box[0] && mark.flow_box[0] <= base.flow_box[2] + t;
}

std::vector<Seg> merge_segments(std::vector<Seg> segs, std::uint64_t& units) {
    Budget budget{units};
    SegList list(segs);
    merge_overlapping(list, budget);
    while (!budget.spent && attach_scripts(list, budget)) merge_overlapping(list, budget);
    std::vector<Seg> out;
    out.reserve(segs.size());
    for (auto s = list.head; s != kNone; s = list.next(s)) out.push_back(std::move(segs[s]));
    units = budget.left;
    return out;
}

std::vector<std::vector<std::uint64_t>> read_blocks(const std::vector<Seg>& segs, std::uint64_t& units,
                                                    const std::vector<Box>& gutters) {
    Budget budget{units};
    std::vector<std::uint64_t> ids(segs.size());
    std::iota(ids.begin(), ids.end(), 0);
    auto blocks = stack_blocks(segs, std::move(ids), budget);
    const auto placed = order_blocks(blocks, segs, gutters, budget);
    std::vector<std::vector<std::uint64_t>> out;
    out.reserve(placed.size());
    for (const auto b : placed) out.push_back(std::move(blocks[b].segs));
    units = budget.left;
    return out;
}

std::uint64_t layout_budget(std::size_t segments) {
    const std::uint64_t n = segments;
    if (n >= (kNone - LAYOUT_BUDGET_BASE) / LAYOUT_BUDGET_PER_SEGMENT - 1) return kNone;
    return LAYOUT_BUDGET_PER_SEGMENT * (n + 1) + LAYOUT_BUDGET_BASE;
}

namespace {

// One segment's glyphs in reading order with their space flags.
struct SegText {
    std::vector<std::uint64_t> list;
    std::vector<std::uint8_t> flags;
    bool rtl = false;
};

SegText order_segment(const Seg& seg, const Work& w, std::vector<Run>& runs) {
    const Kept kept = w.view();
    runs.assign(1, Run{seg.start, seg.end});
    if (seg.extra) runs.insert(runs.end(), seg.extra->begin(), seg.extra->end());
    auto placed = order::place_glyphs(runs, kept, seg.size);
    SegText t{std::move(placed.order), {}, false};
    t.rtl = std::any_of(t.list.begin(), t.list.end(), [&](std::uint64_t p) { return w.rtl(p); });
    if (t.rtl && t.list.size() >= 2) order::keep_taken_back_blanks(t.list, kept);
    t.flags = order::space_flags(t.list, kept, seg.size, placed.overlap);
    if (t.rtl) order::reorder_right_to_left(t.list, t.flags, kept);
    return t;
}

}  // namespace

Arranged arrange(std::span<const LayoutGlyph> glyphs, std::optional<std::uint64_t> budget_units) {
    Arranged out;
    if (glyphs.empty()) return out;
    Work w;
    w.glyphs = glyphs;
    keep_glyphs(w);
    std::vector<Seg> segs = drop_repeated_segments(w, build_segments(w));
    std::uint64_t units = budget_units ? *budget_units : layout_budget(segs.size());
    segs = merge_segments(std::move(segs), units);
    auto strips = rows_and_strips(std::move(segs), w.view(), units);
    segs = std::move(strips.segs);
    const auto blocks = read_blocks(segs, units, strips.gutters);

    // Line assembly: a block's later segments start lines; its first one may
    // continue the line of the segment placed before it.
    out.order.reserve(w.kept.size());
    out.lines.reserve(w.kept.size());
    out.space_before.reserve(w.kept.size());
    std::uint32_t counter = 0;
    const Seg* prev = nullptr;
    std::size_t prev_block = 0;
    bool prev_rtl = false;
    std::vector<Run> runs;
    for (const auto& block : blocks) {
        for (std::size_t k = 0; k < block.size(); ++k) {
            const Seg& seg = segs[block[k]];
            auto t = order_segment(seg, w, runs);
            std::uint32_t line;
            if (k == 0 && prev && continues_line(*prev, prev_block, prev_rtl, seg, block.size(), t.rtl)) {
                line = counter == 0 ? 0 : counter - 1;
                if (!t.flags.empty()) t.flags[0] = seg.bbox[0] - prev->bbox[2] > 0.15f * lesser(prev->size, seg.size);
            } else {
                line = counter;
                counter = saturating_next(counter);
            }
            for (std::size_t i = 0; i < t.list.size(); ++i) {
                out.order.push_back(w.kept[t.list[i]]);
                out.lines.push_back(line);
                out.space_before.push_back(i < t.flags.size() ? t.flags[i] : 0);
            }
            prev = &seg;
            prev_block = block.size();
            prev_rtl = t.rtl;
        }
    }
    return out;
}

Flow arrange_flow(std::span<const device::GlyphEntry> glyphs, std::vector<std::uint64_t> indices,
                  std::vector<Box> boxes, bool flag, std::uint8_t tag, std::optional<std::uint64_t> budget) {
    Flow flow;
    flow.flag = flag;
    flow.tag = tag;
    flow.top = kInf;
    for (const auto i : indices)
        if (i < glyphs.size()) flow.top = lesser(flow.top, glyphs[i].glyph.bbox[1]);
    std::vector<LayoutGlyph> layout;
    std::vector<std::uint64_t> source;
    const std::size_t n = std::min(indices.size(), boxes.size());
    layout.reserve(n);
    source.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto i = indices[k];
        if (i >= glyphs.size()) continue;
        const TextGlyph& g = glyphs[i].glyph;
        layout.push_back(LayoutGlyph{g.text, boxes[k], g.quad, g.dir});
        source.push_back(i);
    }
    indices = {};
    boxes = {};
    Arranged a = arrange(layout, budget);
    flow.order.reserve(a.order.size());
    for (const auto e : a.order) flow.order.push_back(source[e]);
    flow.lines = std::move(a.lines);
    flow.space_before = std::move(a.space_before);
    return flow;
}

Box turn_box(const Rect& b, unsigned turn, float W, float H) {
    switch (turn & 3) {
        case 1: return {b[1], W - b[2], b[3], W - b[0]};
        case 2: return {W - b[2], H - b[3], W - b[0], H - b[1]};
        case 3: return {H - b[3], b[0], H - b[1], b[2]};
        default: return b;
    }
}

Cmp flow_top_order(const Flow& a, const Flow& b) { return order::total_order(a.top, b.top); }

std::vector<Flow> quadrant_flows(std::span<const device::GlyphEntry> glyphs,
                                 std::array<std::vector<std::uint64_t>, 4> buckets, float W, float H,
                                 std::optional<std::uint64_t> budget) {
    std::vector<Flow> flows;
    for (unsigned turn = 0; turn < 4; ++turn) {
        if (buckets[turn].empty()) continue;
        std::vector<Box> boxes;
        boxes.reserve(buckets[turn].size());
        for (const auto i : buckets[turn])
            boxes.push_back(i < glyphs.size() ? turn_box(glyphs[i].glyph.bbox, turn, W, H) : Box{});
        flows.push_back(arrange_flow(glyphs, std::move(buckets[turn]), std::move(boxes), true,
                                     static_cast<std::uint8_t>(turn), budget));
    }
    std::stable_sort(flows.begin(), flows.end(),
                     [](const Flow& a, const Flow& b) { return flow_top_order(a, b) == Cmp::Less; });
    return flows;
}

FlowWriter::FlowWriter(std::vector<device::GlyphEntry>& glyphs, PageText& out, float W, float H)
    : glyphs_(glyphs), taken_(glyphs.size(), 0), out_(out), width_(W), height_(H) {}

void FlowWriter::emit_flow(std::span<const std::uint64_t> order, std::span<const std::uint32_t> lines,
                           std::span<const std::uint8_t> space_before, bool flag, std::uint8_t tag) {
    const std::uint32_t base = out_.lines.empty() ? 0 : saturating_next(out_.lines.back());
    const std::size_t n = std::min({order.size(), lines.size(), space_before.size()});
    for (std::size_t k = 0; k < n; ++k) {
        const auto g = order[k];
        if (g >= glyphs_.size() || taken_[g]) continue;
        taken_[g] = 1;
        TextGlyph& glyph = out_.glyphs.emplace_back(std::move(glyphs_[g].glyph));
        if (flag) {
            // The box as it comes back from the turn's frame (equal to the
            // page value but for the last bits).
            Rect& b = glyph.bbox;
            if (tag == 1 || tag == 2) b[0] = width_ - (width_ - b[0]), b[2] = width_ - (width_ - b[2]);
            if (tag == 2 || tag == 3) b[1] = height_ - (height_ - b[1]), b[3] = height_ - (height_ - b[3]);
        }
        const std::uint64_t line = static_cast<std::uint64_t>(base) + lines[k];
        out_.lines.push_back(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(line, std::numeric_limits<std::uint32_t>::max())));
        out_.space_before.push_back(space_before[k]);
    }
}

std::vector<std::pair<std::size_t, std::size_t>> flow_lines(const Flow& flow) {
    const std::size_t n = std::min({flow.order.size(), flow.lines.size(), flow.space_before.size()});
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start + 1;
        while (end < n && flow.lines[end] == flow.lines[start]) ++end;
        out.emplace_back(start, end);
        start = end;
    }
    return out;
}

void FlowWriter::emit_lines(const Flow& flow, const std::function<void(std::span<const std::uint64_t>)>& before) {
    const std::vector<std::uint32_t> zeros(flow.order.size(), 0);
    for (const auto& [start, end] : flow_lines(flow)) {
        const std::span<const std::uint64_t> line(flow.order.data() + start, end - start);
        if (before) before(line);
        emit_flow(line, std::span(zeros).subspan(start, end - start),
                  std::span(flow.space_before).subspan(start, end - start), flow.flag, flow.tag);
    }
}

PageText page_text(std::vector<device::GlyphEntry> entries, float W, float H, std::optional<std::uint64_t> budget) {
    PageText out;
    out.glyphs.reserve(entries.size());
    out.lines.reserve(entries.size());
    out.space_before.reserve(entries.size());
    PageFlows flows = page_flows(entries, W, H, budget);
    std::vector<Flow>& turns = flows.turns;
    const device::MovedLines moved = device::turned_lines_in_place(entries, turns, budget);
    FlowWriter writer(entries, out, W, H);
    std::size_t next_chain = 0, next_record = 0;
    std::vector<std::uint64_t> chain_keys;
    for (const Flow& c : flows.chains) chain_keys.push_back(flow_rank(c, flows.natural));
    const auto emit_chain = [&] {
        const Flow& c = flows.chains[next_chain++];
        writer.emit_flow(c.order, c.lines, c.space_before, c.flag, c.tag);
    };
    const auto emit_record = [&] {
        const device::InPlace& r = moved.records[next_record++];
        const std::vector<std::uint32_t> zeros(r.order.size(), 0);
        writer.emit_flow(r.order, zeros, r.space_before, r.flag, r.tag);
    };
    for (std::size_t f = 0; f < turns.size(); ++f) {
        if (turns[f].order.empty()) continue;
        const bool main = f == moved.main && !moved.records.empty();
        writer.emit_lines(turns[f], [&](std::span<const std::uint64_t> line) {
            if (next_chain < chain_keys.size()) {
                std::uint64_t key = kNone;
                for (const auto g : line)
                    if (g < flows.natural.size()) key = std::min(key, flows.natural[g]);
                while (next_chain < chain_keys.size() && chain_keys[next_chain] < key) emit_chain();
            }
            if (!main) return;
            std::uint64_t rank = kNone;
            for (const auto g : line)
                if (g < moved.ranks.size()) rank = std::min(rank, moved.ranks[g]);
            while (next_record < moved.records.size() && moved.records[next_record].key < rank) emit_record();
        });
        if (main)
            while (next_record < moved.records.size()) emit_record();
    }
    while (next_chain < chain_keys.size()) emit_chain();
    return out;
}

}  // namespace dovel_render::text::layout

namespace dovel_render::text::device {

using layout::Flow;
using layout::greater;
using layout::lesser;

MovedLines turned_lines_in_place(std::span<const GlyphEntry> glyphs, std::vector<Flow>& flows,
                                 std::optional<std::uint64_t> budget) {
    MovedLines moved;
    const auto is_main = [](const Flow& f) { return f.flag && f.tag == 0; };
    const auto main = std::find_if(flows.begin(), flows.end(), is_main);
    if (main == flows.end()) return moved;
    moved.main = static_cast<std::size_t>(main - flows.begin());
    for (std::size_t f = 0; f < flows.size(); ++f)
        if (f != moved.main && flows[f].order.size() >= main->order.size()) return moved;
    // Box union of glyphs (page view space), NaN values ignored.
    const auto union_of = [&](std::span<const std::uint64_t> order) {
        Rect u{layout::kInf, layout::kInf, -layout::kInf, -layout::kInf};
        for (const auto g : order) {
            if (g >= glyphs.size()) continue;
            const Rect& b = glyphs[g].glyph.bbox;
            u = {lesser(u[0], b[0]), lesser(u[1], b[1]), greater(u[2], b[2]), greater(u[3], b[3])};
        }
        return u;
    };
    const Rect body = union_of(main->order);
    for (Flow& flow : flows) {
        if (!flow.flag || (flow.tag != 1 && flow.tag != 3)) continue;
        Flow kept;
        kept.top = flow.top;
        kept.flag = flow.flag;
        kept.tag = flow.tag;
        for (const auto& [start, end] : layout::flow_lines(flow)) {
            const std::span<const std::uint64_t> line(flow.order.data() + start, end - start);
            const Rect u = union_of(line);
            const float cx = (u[0] + u[2]) / 2, cy = (u[1] + u[3]) / 2;
            if (body[0] <= cx && cx <= body[2] && body[1] <= cy && cy <= body[3]) {
                InPlace r;
                r.order.assign(line.begin(), line.end());
                r.space_before.assign(flow.space_before.begin() + static_cast<std::ptrdiff_t>(start),
                                      flow.space_before.begin() + static_cast<std::ptrdiff_t>(end));
                r.tag = flow.tag;
                moved.records.push_back(std::move(r));
                continue;
            }
            kept.order.insert(kept.order.end(), line.begin(), line.end());
            kept.lines.insert(kept.lines.end(), flow.lines.begin() + static_cast<std::ptrdiff_t>(start),
                              flow.lines.begin() + static_cast<std::ptrdiff_t>(end));
            kept.space_before.insert(kept.space_before.end(),
                                     flow.space_before.begin() + static_cast<std::ptrdiff_t>(start),
                                     flow.space_before.begin() + static_cast<std::ptrdiff_t>(end));
        }
        flow = std::move(kept);
    }
    if (moved.records.empty()) return moved;
    std::vector<std::uint64_t> indices = flows[moved.main].order;
    for (const auto& r : moved.records) indices.insert(indices.end(), r.order.begin(), r.order.end());
    std::vector<layout::Box> boxes;
    boxes.reserve(indices.size());
    for (const auto g : indices) boxes.push_back(g < glyphs.size() ? glyphs[g].glyph.bbox : layout::Box{});
    const Flow together = layout::arrange_flow(glyphs, std::move(indices), std::move(boxes), true, 0, budget);
    moved.ranks.assign(glyphs.size(), layout::kNone);
    for (std::size_t k = 0; k < together.order.size(); ++k)
        if (together.order[k] < glyphs.size()) moved.ranks[together.order[k]] = k;
    for (auto& r : moved.records)
        for (const auto g : r.order)
            if (g < glyphs.size()) r.key = std::min(r.key, moved.ranks[g]);
    std::stable_sort(moved.records.begin(), moved.records.end(),
                     [](const InPlace& a, const InPlace& b) { return a.key < b.key; });
    return moved;
}

}  // namespace dovel_render::text::device
