// Field candidates: underscore runs, combs, check boxes, boxes and rules
// turned into proposals that overlap neither existing widgets nor each other,
// put in reading order and named from the words next to them.
//
// Admission and the comb search go through a grid of square buckets so that
// a page of a few hundred thousand shapes stays linear; the grid only narrows
// the rectangles looked at, the answers are those of a plain scan.
#include "forms/detect/detect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include <unicode/uchar.h>

#include "forms/utf8.h"

namespace dovel_forms::detect {

bool overlaps(const Box& a, const Box& b) {
    return a[2] - 1 > b[0] && a[3] - 1 > b[1] && a[0] < b[2] - 1 && a[1] < b[3] - 1;
}

namespace {

// Bucket coordinates are clamped to this magnitude; clamping keeps their
// order, so intersecting ranges still share a bucket.
constexpr std::int64_t kGridLimit = std::int64_t{1} << 30;
// A rectangle covering more buckets than this is kept in a plain list.
constexpr std::uint64_t kGridMaxSpan = 4096;

std::int64_t grid_cell(double v) {
    const double q = std::floor(v / kGridBucket);
    if (!(q > -static_cast<double>(kGridLimit))) return -kGridLimit;
    if (q > static_cast<double>(kGridLimit)) return kGridLimit;
    return static_cast<std::int64_t>(q);
}

std::uint64_t grid_key(std::int64_t bx, std::int64_t by) {
    return (static_cast<std::uint64_t>(bx + kGridLimit) << 32) |
           static_cast<std::uint64_t>(by + kGridLimit);
}

bool box_has_nan(const Box& r) {
    return std::isnan(r[0]) || std::isnan(r[1]) || std::isnan(r[2]) || std::isnan(r[3]);
}

// Items filed under their buckets as one array sorted by row (y bucket),
// then x bucket, then item: the items of a bucket are a run in rising
// order, and the buckets of one grid row follow each other, so a row's part
// of a query (label searches reach far along a row) is one search and one
// forward scan.
class BucketRuns {
public:
    void add(std::int64_t bx, std::int64_t by, std::uint32_t item) { entries_.push_back({grid_key(by, bx), item}); }
    void seal() { std::sort(entries_.begin(), entries_.end()); }

    // Calls `visit(item)` for the items of the buckets (bx0, by) to
    // (bx1, by) in that order until it answers true; whether it did.
    template <class Visit>
    bool row(std::int64_t by, std::int64_t bx0, std::int64_t bx1, Visit visit) const {
        const std::uint64_t lo = grid_key(by, bx0), hi = grid_key(by, bx1);
        auto it = std::lower_bound(entries_.begin(), entries_.end(), lo,
                                   [](const Entry& e, std::uint64_t k) { return e.key < k; });
        for (; it != entries_.end() && it->key <= hi; ++it)
            if (visit(it->item)) return true;
        return false;
    }

private:
    struct Entry {
        std::uint64_t key;
        std::uint32_t item;
        bool operator<(const Entry& o) const { return key != o.key ? key < o.key : item < o.item; }
    };
    std::vector<Entry> entries_;
};

// The buckets a rectangle spans, and how many (past kGridMaxSpan when too many).
struct GridSpan {
    std::int64_t x0, y0, x1, y1;
    std::uint64_t count;
};

GridSpan grid_span(const Box& r) {
    GridSpan s{grid_cell(std::min(r[0], r[2])), grid_cell(std::min(r[1], r[3])),
               grid_cell(std::max(r[0], r[2])), grid_cell(std::max(r[1], r[3])), 0};
    const auto w = static_cast<std::uint64_t>(s.x1 - s.x0) + 1;
    const auto h = static_cast<std::uint64_t>(s.y1 - s.y0) + 1;
    s.count = (w > kGridMaxSpan || h > kGridMaxSpan) ? kGridMaxSpan + 1 : w * h;
    return s;
}

// Rectangles answering "does anything here overlap this one?", added while
// it is asked. Each bucket is a chain of nodes holding their rectangles,
// all nodes in one array, the chains' heads in an open-addressed table.
class OverlapGrid {
public:
    void add(const Box& r) {
        // A rectangle with a NaN side overlaps nothing.
        if (box_has_nan(r)) return;
        rects_.push_back(r);
        const GridSpan s = grid_span(r);
        if (s.count > kGridMaxSpan) {
            wide_.push_back(r);
            return;
        }
        for (std::int64_t bx = s.x0; bx <= s.x1; ++bx)
            for (std::int64_t by = s.y0; by <= s.y1; ++by) link(grid_key(bx, by), r);
    }

    bool any(const Box& r) const {
        if (box_has_nan(r) || rects_.empty()) return false;
        const GridSpan s = grid_span(r);
        if (s.count > kGridMaxSpan) {
            for (const Box& other : rects_)
                if (overlaps(r, other)) return true;
            return false;
        }
        for (const Box& other : wide_)
            if (overlaps(r, other)) return true;
        if (nodes_.empty()) return false;
        for (std::int64_t bx = s.x0; bx <= s.x1; ++bx)
            for (std::int64_t by = s.y0; by <= s.y1; ++by)
                for (std::uint32_t n = head(grid_key(bx, by)); n != kNoNode; n = nodes_[n].next)
                    if (overlaps(r, nodes_[n].rect)) return true;
        return false;
    }

private:
    static constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
    // No bucket key has its top bit set.
    static constexpr std::uint64_t kFreeSlot = std::numeric_limits<std::uint64_t>::max();

    struct Node {
        Box rect;
        std::uint32_t next;
    };

    std::size_t slot_of(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::uint32_t head(std::uint64_t key) const {
        const std::size_t mask = keys_.size() - 1;
        for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
            if (keys_[i] == key) return heads_[i];
            if (keys_[i] == kFreeSlot) return kNoNode;
        }
    }

    void link(std::uint64_t key, const Box& r) {
        if ((filled_ + 1) * 2 > keys_.size()) grow();
        const std::size_t mask = keys_.size() - 1;
        std::size_t i = slot_of(key);
        while (keys_[i] != key && keys_[i] != kFreeSlot) i = (i + 1) & mask;
        if (keys_[i] == kFreeSlot) {
            keys_[i] = key;
            heads_[i] = kNoNode;
            ++filled_;
        }
        nodes_.push_back({r, heads_[i]});
        heads_[i] = static_cast<std::uint32_t>(nodes_.size() - 1);
    }

    void grow() {
        const std::size_t size = keys_.empty() ? 64 : keys_.size() * 2;
        std::vector<std::uint64_t> keys(size, kFreeSlot);
        std::vector<std::uint32_t> heads(size, kNoNode);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
        const std::size_t mask = size - 1;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            if (keys_[k] == kFreeSlot) continue;
            std::size_t i = slot_of(keys_[k]);
            while (keys[i] != kFreeSlot) i = (i + 1) & mask;
            keys[i] = keys_[k];
            heads[i] = heads_[k];
        }
        keys_ = std::move(keys);
        heads_ = std::move(heads);
    }

    std::vector<Box> rects_;
    std::vector<Box> wide_;
    std::vector<Node> nodes_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> heads_;
    std::size_t filled_ = 0;
    unsigned shift_ = 64;
};

// A signed key whose order is the IEEE 754 total order of doubles.
std::int64_t total_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool total_less(double a, double b) { return total_key(a) < total_key(b); }

double centre_of(const Box& r) { return (r[1] + r[3]) / 2; }

bool underscores_only(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '_'; });
}

bool is_underscore_run(const Word& w) { return w.text.size() >= 3 && underscores_only(w.text); }

std::string joined_words(const std::vector<const Word*>& taken) {
    std::string out;
    for (const Word* w : taken) {
        if (!out.empty()) out += ' ';
        out += w->text;
    }
    return out;
}

bool is_cell(const Box& b) {
    const double w = b[2] - b[0], h = b[3] - b[1];
    return w >= 5 && w <= 30 && h >= 8 && h <= 40 && w <= 1.2 * h;
}

bool continues(const Box& d, const Box& c) {
    return std::abs(d[0] - c[2]) <= 1 && std::abs(d[1] - c[1]) <= 0.5 &&
           std::abs(d[3] - c[3]) <= 0.5 && std::abs((d[2] - d[0]) - (c[2] - c[0])) <= 0.5;
}

struct BoxBits {
    std::array<std::uint64_t, 4> v;
    bool operator==(const BoxBits&) const = default;
};
struct BoxBitsHash {
    std::size_t operator()(const BoxBits& b) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint64_t x : b.v) h = (h ^ x) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// Cells bucketed by one x (x0 or x1) and y0.
class CellGrid {
public:
    CellGrid(const std::vector<Box>& cells, int xi) {
        for (std::uint32_t i = 0; i < cells.size(); ++i)
            runs_.add(grid_cell(cells[i][xi]), grid_cell(cells[i][1]), i);
        runs_.seal();
    }
    // The lowest index i, with the cell's x within [x-1, x+1] and y0 within
    // [y-0.5, y+0.5] (a little wider; `accept` decides), for which `accept`
    // holds.
    template <class Accept>
    std::optional<std::uint32_t> first(double x, double y, Accept accept) const {
        std::optional<std::uint32_t> best;
        const std::int64_t bx0 = grid_cell(x - 2), bx1 = grid_cell(x + 2);
        const std::int64_t by0 = grid_cell(y - 1), by1 = grid_cell(y + 1);
        for (std::int64_t by = by0; by <= by1; ++by)
            runs_.row(by, bx0, bx1, [&](std::uint32_t i) {
                if ((!best || i < *best) && accept(i)) best = i;
                return false;
            });
        return best;
    }

private:
    BucketRuns runs_;
};

// Words bucketed by the buckets their rectangles span, for the label
// searches: a query gives, in word order, every word whose rectangle may
// meet the query box (words with a NaN side or spanning too many buckets
// always come back), and the exact tests then run on those alone.
class WordGrid {
public:
    explicit WordGrid(const std::vector<const Word*>& words) {
        for (std::uint32_t i = 0; i < words.size(); ++i) {
            const Box& r = words[i]->rect;
            if (box_has_nan(r)) {
                always_.push_back(i);
                continue;
            }
            const std::int64_t x0 = grid_cell(std::min(r[0], r[2])), x1 = grid_cell(std::max(r[0], r[2]));
            const std::int64_t y0 = grid_cell(std::min(r[1], r[3])), y1 = grid_cell(std::max(r[1], r[3]));
            if (static_cast<std::uint64_t>(x1 - x0) + 1 > 64 || static_cast<std::uint64_t>(y1 - y0) + 1 > 64) {
                always_.push_back(i);
                continue;
            }
            for (std::int64_t bx = x0; bx <= x1; ++bx)
                for (std::int64_t by = y0; by <= y1; ++by) runs_.add(bx, by, i);
        }
        runs_.seal();
        count_ = static_cast<std::uint32_t>(words.size());
    }

    // Ascending indices; every index when the box is not usable.
    void query(const Box& q, std::vector<std::uint32_t>& out) const {
        out.clear();
        const bool usable = !box_has_nan(q) && q[0] <= q[2] && q[1] <= q[3];
        const std::int64_t x0 = usable ? grid_cell(q[0]) : 0, x1 = usable ? grid_cell(q[2]) : 0;
        const std::int64_t y0 = usable ? grid_cell(q[1]) : 0, y1 = usable ? grid_cell(q[3]) : 0;
        if (!usable || static_cast<std::uint64_t>(x1 - x0) + 1 > 64 || static_cast<std::uint64_t>(y1 - y0) + 1 > 64) {
            for (std::uint32_t i = 0; i < count_; ++i) out.push_back(i);
            return;
        }
        out = always_;
        for (std::int64_t by = y0; by <= y1; ++by)
            runs_.row(by, x0, x1, [&](std::uint32_t i) {
                out.push_back(i);
                return false;
            });
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    std::uint32_t count_ = 0;
    std::vector<std::uint32_t> always_;
    BucketRuns runs_;
};

// The label search over all words, or over the words a grid narrows it to.
std::string label_search(const std::vector<const Word*>& words, const WordGrid* grid, const Box& rect, bool check_box);

struct Pending {
    CandidateKind kind;
    Box rect;
    Box name_rect;
    bool check = false;
};

}  // namespace

std::string clean(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        auto c = utf8::next(text, i);
        bool keep = false;
        if (c) {
            if (*c == U'-' || *c == U'/') {
                keep = true;
            } else {
                const auto cp = static_cast<UChar32>(*c);
                if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) {
                    keep = true;
                } else {
                    const auto type = u_charType(cp);
                    keep = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                           type == U_OTHER_NUMBER;
                }
            }
        }
        if (keep) {
            spaced.append(text.substr(at, i - at));
        } else if (!spaced.empty() && spaced.back() != ' ') {
            spaced += ' ';
        }
    }
    while (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
    // Cut to the first characters (every byte kept is valid UTF-8).
    std::size_t chars = 0, end = 0;
    while (end < spaced.size() && chars < kLabelChars) {
        std::size_t next = end;
        utf8::next(spaced, next);
        end = next;
        ++chars;
    }
    spaced.resize(end);
    while (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
    return spaced;
}

std::string label_for(const std::vector<Word>& words, const Box& rect, bool check_box) {
    std::vector<const Word*> all;
    all.reserve(words.size());
    for (const Word& w : words) all.push_back(&w);
    return label_search(all, nullptr, rect, check_box);
}

namespace {

std::string label_search(const std::vector<const Word*>& words, const WordGrid* grid, const Box& rect, bool check_box) {
    const double c = centre_of(rect);
    const double t = 0.7 * std::max(rect[3] - rect[1], 10.0);
    const double x0 = rect[0], x1 = rect[2], y1 = rect[3];
    auto on_line = [&](const Word& w) { return std::abs(centre_of(w.rect) - c) < t; };
    auto by_x0 = [](const Word* a, const Word* b) { return total_less(a->rect[0], b->rect[0]); };
    std::vector<std::uint32_t> near;
    // The words of the query box (all without a grid), in word order,
    // that pass `keep`.
    auto pick = [&](const Box& q, auto keep) {
        std::vector<const Word*> out;
        if (grid) {
            grid->query(q, near);
            for (std::uint32_t i : near)
                if (keep(*words[i])) out.push_back(words[i]);
        } else {
            for (const Word* w : words)
                if (keep(*w)) out.push_back(w);
        }
        return out;
    };
    if (check_box) {
        std::vector<const Word*> line = pick(Box{x1 - 1, c - t, x1 + 200, c + t}, [&](const Word& w) {
            return on_line(w) && w.rect[0] >= x1 - 1 && w.rect[0] - x1 < 200;
        });
        std::stable_sort(line.begin(), line.end(), by_x0);
        std::vector<const Word*> taken;
        double edge = x1;
        for (const Word* w : line) {
            if (w->rect[0] - edge > 24) break;
            taken.push_back(w);
            edge = w->rect[2];
        }
        return clean(joined_words(taken));
    }
    std::vector<const Word*> line = pick(Box{x0 - 250, c - t, x0 + 1, c + t}, [&](const Word& w) {
        return on_line(w) && w.rect[2] <= x0 + 1 && x0 - w.rect[2] < 250;
    });
    std::stable_sort(line.begin(), line.end(), by_x0);
    std::vector<const Word*> taken;
    double edge = x0;
    for (auto it = line.rbegin(); it != line.rend(); ++it) {
        const Word* w = *it;
        if (!taken.empty() && edge - w->rect[2] > 24) break;
        if (underscores_only(w->text)) break;
        taken.insert(taken.begin(), w);
        edge = w->rect[0];
    }
    std::string label = clean(joined_words(taken));
    if (!label.empty() || words.empty()) return label;
    std::vector<const Word*> above = pick(Box{x0 - 4, y1 - 1, x1, y1 + 24}, [&](const Word& w) {
        return w.rect[1] >= y1 - 1 && w.rect[1] - y1 < 24 && w.rect[0] < x1 && w.rect[2] > x0 - 4;
    });
    if (above.empty()) return {};
    double m = centre_of(above.front()->rect);
    for (const Word* w : above) m = std::min(m, centre_of(w->rect));
    std::vector<const Word*> kept;
    for (const Word* w : above)
        if (std::abs(centre_of(w->rect) - m) < 3) kept.push_back(w);
    std::stable_sort(kept.begin(), kept.end(), by_x0);
    return clean(joined_words(kept));
}

}  // namespace

std::vector<Comb> combs(const std::vector<Box>& boxes) {
    std::vector<Box> cells;
    {
        std::unordered_set<BoxBits, BoxBitsHash> seen;
        for (const Box& b : boxes) {
            if (!is_cell(b)) continue;
            BoxBits bits{{std::bit_cast<std::uint64_t>(b[0]), std::bit_cast<std::uint64_t>(b[1]),
                          std::bit_cast<std::uint64_t>(b[2]), std::bit_cast<std::uint64_t>(b[3])}};
            if (seen.insert(bits).second) cells.push_back(b);
        }
    }
    std::vector<Comb> out;
    if (cells.size() < 2) return out;
    const CellGrid by_x0(cells, 0);
    const CellGrid by_x1(cells, 2);
    const auto n = static_cast<std::uint32_t>(cells.size());
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // The first cell continuing each cell; a chain's x0 grows by at least
    // four points a step, so chains never loop.
    std::vector<std::uint32_t> next(n, kNone);
    std::vector<bool> start(n, true);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Box& c = cells[i];
        if (auto d = by_x0.first(c[2], c[1], [&](std::uint32_t j) { return continues(cells[j], c); }))
            next[i] = *d;
        if (by_x1.first(c[0], c[1], [&](std::uint32_t j) { return continues(c, cells[j]); }))
            start[i] = false;
    }
    // Chain lengths and last cells, filled from the right (a successor's x0
    // is larger than its cell's).
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::int64_t ka = total_key(cells[a][0]), kb = total_key(cells[b][0]);
        return ka != kb ? ka > kb : a < b;
    });
    std::vector<std::uint64_t> length(n, 1);
    std::vector<std::uint32_t> last(n);
    for (std::uint32_t i : order) {
        if (next[i] == kNone) {
            last[i] = i;
        } else {
            length[i] = length[next[i]] + 1;
            last[i] = last[next[i]];
        }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!start[i] || length[i] < 2) continue;
        out.push_back({{cells[i][0], cells[i][1], cells[last[i]][2], cells[i][3]}, length[i]});
    }
    return out;
}

std::vector<Candidate> detect(const std::vector<Word>& words, const Shapes& shapes,
                              const std::vector<Box>& widgets,
                              const std::vector<std::string>& taken_names) {
    TakenNames taken;
    taken.names.insert(taken_names.begin(), taken_names.end());
    return detect(words, shapes, widgets, taken);
}

std::vector<Candidate> detect(const std::vector<Word>& words, const Shapes& shapes,
                              const std::vector<Box>& widgets, TakenNames& taken) {
    // The words that can be labels, seen where they stand.
    std::vector<const Word*> labels;
    std::vector<const Word*> runs;
    for (const Word& w : words)
        if (!is_underscore_run(w)) labels.push_back(&w);
    for (const Word& w : words)
        if (is_underscore_run(w)) runs.push_back(&w);
    OverlapGrid label_grid;
    for (const Word* w : labels) label_grid.add(w->rect);
    OverlapGrid admitted;
    for (const Box& w : widgets) admitted.add(w);
    std::vector<Pending> found;
    auto admit = [&](Pending p) {
        if (admitted.any(p.rect)) return;
        admitted.add(p.rect);
        found.push_back(std::move(p));
    };
    for (const Word* w : runs) {
        const double h = std::min(22.0, std::max(12.0, 1.4 * std::max(w->rect[3] - w->rect[1], 10.0)));
        const Box r{w->rect[0], w->rect[1], w->rect[2], w->rect[1] + h};
        admit({CandidateKind::Text, r, r, false});
    }
    for (const Comb& c : combs(shapes.boxes)) {
        if (admitted.any(c.rect) || label_grid.any(c.rect)) continue;
        admit({CandidateKind::comb(c.cells), c.rect, c.rect, false});
    }
    for (const Box& b : shapes.boxes) {
        const double w = b[2] - b[0], h = b[3] - b[1];
        if (w >= 5 && w <= 20 && h >= 5 && h <= 20 && std::abs(w / h - 1) < 0.25)
            admit({CandidateKind::CheckBox, b, b, true});
    }
    for (const Box& b : shapes.boxes) {
        const double w = b[2] - b[0], h = b[3] - b[1];
        if (w >= 40 && h >= 12 && h <= 60 && !label_grid.any(b))
            admit({CandidateKind::Text, {b[0] + 1, b[1] + 1, b[2] - 1, b[3] - 1}, b, false});
    }
    for (const Rule& r : shapes.rules) {
        if (!(r[2] - r[0] >= 40)) continue;
        const Box rect{r[0], r[1] + 1, r[2], r[1] + 17};
        if (admitted.any(rect) || label_grid.any(rect)) continue;
        admit({CandidateKind::Text, rect, rect, false});
    }

    // Reading order: rows of centres within 8 points, left to right.
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return total_less(centre_of(found[b].rect), centre_of(found[a].rect));
    });
    std::vector<std::uint64_t> row(found.size(), 0);
    double reference = std::numeric_limits<double>::infinity();
    std::uint64_t rows = 0;
    for (std::size_t i : order) {
        const double c = centre_of(found[i].rect);
        if (reference - c > 8) {
            ++rows;
            reference = c;
        }
        row[i] = rows;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (row[a] != row[b]) return row[a] < row[b];
        return total_less(found[a].rect[0], found[b].rect[0]);
    });

    const WordGrid word_grid(labels);
    std::vector<Candidate> out;
    out.reserve(found.size());
    for (std::size_t i : order) {
        Pending& p = found[i];
        const std::string label = label_search(labels, &word_grid, p.name_rect, p.check);
        const std::string base =
            !label.empty() ? label : (p.kind.tag == CandidateKind::CheckBox ? "Check Box" : "Text");
        std::string name = label.empty() ? base + "1" : label;
        if (taken.names.contains(name)) {
            // Names are only ever added, so the counters found taken for a
            // base stay taken: the search goes on from the last of them.
            std::uint64_t& known = taken.counted[base];
            std::uint64_t counter = std::max<std::uint64_t>(known, 1);
            do {
                ++counter;
                name = base + std::to_string(counter);
            } while (taken.names.contains(name));
            known = counter;
        }
        taken.names.insert(name);
        out.push_back({p.kind, std::move(name), p.rect});
    }
    return out;
}

}  // namespace dovel_forms::detect
