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
#include <array>
#include <cstring>
#include <optional>
#include <string>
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
// The buckets of a frame are laid out one slot each when they number at
// most this many plus kGridDensePerItem for each item filed; a wider frame
// hashes its buckets into about two slots per item.
constexpr std::uint64_t kGridDenseBase = 4096;
constexpr std::uint64_t kGridDensePerItem = 8;
// Sequences this short are sorted by insertion instead of by byte passes.
constexpr std::size_t kRadixMinimum = 48;

// The bucket of a coordinate: floor(v / kGridBucket) clamped to
// [-kGridLimit, kGridLimit], NaN to -kGridLimit. Within the limits the
// quotient truncated towards zero is one too high only for a negative
// quotient that is not whole.
std::int64_t grid_cell(double v) {
    const double q = v / kGridBucket;
    if (!(q > -static_cast<double>(kGridLimit))) return -kGridLimit;
    if (q > static_cast<double>(kGridLimit)) return kGridLimit;
    auto t = static_cast<std::int64_t>(q);
    if (static_cast<double>(t) > q) --t;
    return t;
}

std::uint64_t grid_key(std::int64_t bx, std::int64_t by) {
    return (static_cast<std::uint64_t>(bx + kGridLimit) << 32) |
           static_cast<std::uint64_t>(by + kGridLimit);
}

bool box_has_nan(const Box& r) {
    return std::isnan(r[0]) || std::isnan(r[1]) || std::isnan(r[2]) || std::isnan(r[3]);
}

// The buckets a rectangle spans, and how many (past kGridMaxSpan when too many).
struct GridSpan {
    std::int64_t x0, y0, x1, y1;
    std::uint64_t count;
};

void count_span(GridSpan& s) {
    const auto w = static_cast<std::uint64_t>(s.x1 - s.x0) + 1;
    const auto h = static_cast<std::uint64_t>(s.y1 - s.y0) + 1;
    s.count = (w > kGridMaxSpan || h > kGridMaxSpan) ? kGridMaxSpan + 1 : w * h;
}

GridSpan grid_span(const Box& r) {
    GridSpan s{grid_cell(std::min(r[0], r[2])), grid_cell(std::min(r[1], r[3])),
               grid_cell(std::max(r[0], r[2])), grid_cell(std::max(r[1], r[3])), 0};
    count_span(s);
    return s;
}

// The range of buckets a set of rectangles covers.
struct GridBounds {
    std::int64_t x0 = kGridLimit, y0 = kGridLimit, x1 = -kGridLimit, y1 = -kGridLimit;

    void add(const Box& r) {
        if (box_has_nan(r)) return;
        const GridSpan s = grid_span(r);
        // A rectangle over very many buckets is listed apart and would
        // only widen the frame.
        if (s.count > kGridMaxSpan) return;
        x0 = std::min(x0, s.x0);
        y0 = std::min(y0, s.y0);
        x1 = std::max(x1, s.x1);
        y1 = std::max(y1, s.y1);
    }
};

// Where the entries of each bucket are kept. A frame over the range the
// shapes cover has one slot per bucket; a bucket outside it is clamped to
// its edge (clamping keeps the order of bucket coordinates, so intersecting
// ranges still meet). A frame too wide for that hashes buckets into slots
// that several may share. Either way a slot holds every entry of its
// buckets and perhaps others, which the exact tests then drop.
class BucketFrame {
public:
    BucketFrame(const GridBounds& b, std::size_t items) {
        if (b.x0 > b.x1 || b.y0 > b.y1) {
            x0_ = x1_ = y0_ = y1_ = 0;
            w_ = slots_ = 1;
            return;
        }
        const auto w = static_cast<std::uint64_t>(b.x1 - b.x0) + 1;
        const auto h = static_cast<std::uint64_t>(b.y1 - b.y0) + 1;
        if (w <= kGridMaxSpan * 4 && h <= kGridMaxSpan * 4 &&
            w * h <= kGridDenseBase + kGridDensePerItem * static_cast<std::uint64_t>(items)) {
            x0_ = b.x0;
            y0_ = b.y0;
            x1_ = b.x1;
            y1_ = b.y1;
            w_ = w;
            slots_ = static_cast<std::size_t>(w * h);
            return;
        }
        dense_ = false;
        std::size_t size = 64;
        while (size < 2 * items) size *= 2;
        slots_ = size;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    }

    bool dense() const { return dense_; }
    std::size_t slots() const { return slots_; }

    // A span clamped to a dense frame.
    GridSpan clamped(GridSpan s) const {
        if (!dense_) return s;
        s.x0 = std::clamp(s.x0, x0_, x1_);
        s.x1 = std::clamp(s.x1, x0_, x1_);
        s.y0 = std::clamp(s.y0, y0_, y1_);
        s.y1 = std::clamp(s.y1, y0_, y1_);
        return s;
    }

    std::uint32_t slot(std::int64_t bx, std::int64_t by) const {
        if (dense_) {
            const auto x = static_cast<std::uint64_t>(std::clamp(bx, x0_, x1_) - x0_);
            const auto y = static_cast<std::uint64_t>(std::clamp(by, y0_, y1_) - y0_);
            return static_cast<std::uint32_t>(y * w_ + x);
        }
        return static_cast<std::uint32_t>((grid_key(bx, by) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

private:
    bool dense_ = true;
    std::int64_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
    std::uint64_t w_ = 1;
    std::size_t slots_ = 1;
    unsigned shift_ = 64;
};

// Items filed under their buckets' slots, each slot's items a run in
// rising order, all runs in slot order in one array (a counting sort by
// slot). In a dense frame the buckets of one grid row are neighbouring
// slots, so a row's part of a query (label searches reach far along a row)
// is one forward scan.
class BucketRuns {
public:
    explicit BucketRuns(const BucketFrame& frame) : frame_(frame) {}

    void reserve(std::size_t n) { pending_.reserve(n); }
    void add(std::int64_t bx, std::int64_t by, std::uint32_t item) { pending_.push_back({frame_.slot(bx, by), item}); }

    void seal() {
        // Counts, then each slot's end, then (placing from the last item
        // back) each slot's start.
        starts_.assign(frame_.slots() + 1, 0);
        for (const Pending& p : pending_) ++starts_[p.slot];
        for (std::size_t s = 1; s < starts_.size(); ++s) starts_[s] += starts_[s - 1];
        items_.resize(pending_.size());
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) items_[--starts_[it->slot]] = it->item;
        pending_.clear();
        pending_.shrink_to_fit();
    }

    // Calls `visit(item)` for the items of the buckets (bx0, by) to
    // (bx1, by), and perhaps for others, until it answers true; whether it
    // did.
    template <class Visit>
    bool row(std::int64_t by, std::int64_t bx0, std::int64_t bx1, Visit visit) const {
        if (frame_.dense()) {
            const std::uint32_t s0 = frame_.slot(bx0, by), s1 = frame_.slot(bx1, by);
            for (std::uint32_t k = starts_[s0]; k < starts_[s1 + 1]; ++k)
                if (visit(items_[k])) return true;
            return false;
        }
        for (std::int64_t bx = bx0; bx <= bx1; ++bx) {
            const std::uint32_t s = frame_.slot(bx, by);
            for (std::uint32_t k = starts_[s]; k < starts_[s + 1]; ++k)
                if (visit(items_[k])) return true;
        }
        return false;
    }

private:
    struct Pending {
        std::uint32_t slot;
        std::uint32_t item;
    };
    const BucketFrame& frame_;
    std::vector<Pending> pending_;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> items_;
};

// Rectangles answering "does anything here overlap this one?", added while
// it is asked. Each rectangle is kept once; each slot of the frame heads a
// chain of nodes naming the rectangles filed there, all nodes in one array.
class OverlapGrid {
public:
    OverlapGrid(const BucketFrame& frame, std::size_t expected)
        : frame_(frame), heads_(frame.slots(), kNoNode) {
        rects_.reserve(expected);
        nodes_.reserve(expected * 4);
    }

    void add(const Box& r) {
        // A rectangle with a NaN side overlaps nothing.
        if (box_has_nan(r)) return;
        const auto index = static_cast<std::uint32_t>(rects_.size());
        rects_.push_back(r);
        const GridSpan wide = grid_span(r);
        if (wide.count > kGridMaxSpan) {
            wide_.push_back(index);
            return;
        }
        const GridSpan s = frame_.clamped(wide);
        for (std::int64_t by = s.y0; by <= s.y1; ++by)
            for (std::int64_t bx = s.x0; bx <= s.x1; ++bx) {
                std::uint32_t& head = heads_[frame_.slot(bx, by)];
                nodes_.push_back({index, head});
                head = static_cast<std::uint32_t>(nodes_.size() - 1);
            }
    }

    bool any(const Box& r) const {
        if (box_has_nan(r) || rects_.empty()) return false;
        const GridSpan wide = grid_span(r);
        if (wide.count > kGridMaxSpan) {
            for (const Box& other : rects_)
                if (overlaps(r, other)) return true;
            return false;
        }
        const GridSpan s = frame_.clamped(wide);
        for (std::uint32_t w : wide_)
            if (overlaps(r, rects_[w])) return true;
        if (nodes_.empty()) return false;
        for (std::int64_t by = s.y0; by <= s.y1; ++by)
            for (std::int64_t bx = s.x0; bx <= s.x1; ++bx)
                for (std::uint32_t n = heads_[frame_.slot(bx, by)]; n != kNoNode; n = nodes_[n].next)
                    if (overlaps(r, rects_[nodes_[n].rect])) return true;
        return false;
    }

private:
    static constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

    struct Node {
        std::uint32_t rect;
        std::uint32_t next;
    };

    const BucketFrame& frame_;
    std::vector<std::uint32_t> heads_;
    std::vector<Box> rects_;
    std::vector<std::uint32_t> wide_;
    std::vector<Node> nodes_;
};

// A sort key and the item it belongs to.
struct KeyedItem {
    std::uint64_t key;
    std::uint32_t item;
};

// Sorts by key, items of equal keys kept in the order given (least
// significant byte first, one counting pass for each byte that is not the
// same in every key; insertion for short sequences).
void stable_key_sort(KeyedItem* v, std::size_t n, std::vector<KeyedItem>& spare) {
    if (n < kRadixMinimum) {
        for (std::size_t i = 1; i < n; ++i) {
            const KeyedItem e = v[i];
            std::size_t j = i;
            for (; j > 0 && v[j - 1].key > e.key; --j) v[j] = v[j - 1];
            v[j] = e;
        }
        return;
    }
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned b = 0; b < 8; ++b) ++counts[b][(v[i].key >> (8 * b)) & 0xFF];
    spare.resize(n);
    KeyedItem* from = v;
    KeyedItem* to = spare.data();
    for (unsigned b = 0; b < 8; ++b) {
        auto& c = counts[b];
        if (c[(v[0].key >> (8 * b)) & 0xFF] == n) continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& k : c) {
            const std::uint32_t here = k;
            k = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) to[c[(from[i].key >> (8 * b)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != v) std::copy(from, from + n, v);
}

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

// The words' texts, a space between each two (none before the first
// text that is not empty).
void join_words(const std::vector<const Word*>& taken, std::string& out) {
    out.clear();
    for (const Word* w : taken) {
        if (!out.empty()) out += ' ';
        out += w->text;
    }
}

bool is_cell(const Box& b) {
    const double w = b[2] - b[0], h = b[3] - b[1];
    return w >= 5 && w <= 30 && h >= 8 && h <= 40 && w <= 1.2 * h;
}

bool continues(const Box& d, const Box& c) {
    return std::abs(d[0] - c[2]) <= 1 && std::abs(d[1] - c[1]) <= 0.5 &&
           std::abs(d[3] - c[3]) <= 0.5 && std::abs((d[2] - d[0]) - (c[2] - c[0])) <= 0.5;
}

// Cells bucketed by one x (x0 or x1) and y0.
class CellGrid {
public:
    CellGrid(const std::vector<Box>& cells, int xi, const BucketFrame& frame) : runs_(frame) {
        runs_.reserve(cells.size());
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
    WordGrid(const std::vector<const Word*>& words, const BucketFrame& frame) : runs_(frame) {
        runs_.reserve(words.size() * 2);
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
            for (std::int64_t by = y0; by <= y1; ++by)
                for (std::int64_t bx = x0; bx <= x1; ++bx) runs_.add(bx, by, i);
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
        out.assign(always_.begin(), always_.end());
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

// Buffers the label search reuses from one candidate to the next.
struct LabelScratch {
    std::vector<std::uint32_t> near;
    std::vector<const Word*> line;
    std::vector<const Word*> taken;
    std::vector<const Word*> kept;
    std::string joined;
};

// The label search over all words, or over the words a grid narrows it to;
// the label is left in `label`.
void label_search(const std::vector<const Word*>& words, const WordGrid* grid, const Box& rect, bool check_box,
                  LabelScratch& scratch, std::string& label);

// Letters, digits, '-' and '/' of `text` into `out`, as `clean` answers.
void clean_into(std::string_view text, std::string& out);

// A candidate waiting for its place and name; `name_box` is the box whose
// label names it when that is not its own rectangle.
struct Pending {
    Box rect;
    std::uint64_t cells;
    std::uint32_t name_box;
    CandidateKind::Tag tag;
    bool check;
};

constexpr std::uint32_t kOwnRect = std::numeric_limits<std::uint32_t>::max();

// The order key of a double: rising unsigned keys follow the IEEE 754
// total order.
std::uint64_t rising_key(double v) {
    return static_cast<std::uint64_t>(total_key(v)) ^ (std::uint64_t{1} << 63);
}

}  // namespace

std::string clean(std::string_view text) {
    std::string out;
    clean_into(text, out);
    return out;
}

namespace {

void clean_into(std::string_view text, std::string& spaced) {
    spaced.clear();
    spaced.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // Among ASCII characters the letters are A-Z and a-z, the
            // numbers 0-9.
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '/') {
                spaced += static_cast<char>(b);
            } else if (!spaced.empty() && spaced.back() != ' ') {
                spaced += ' ';
            }
            ++i;
            continue;
        }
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
        if (static_cast<unsigned char>(spaced[end]) < 0x80) {
            ++end;
        } else {
            std::size_t next = end;
            utf8::next(spaced, next);
            end = next;
        }
        ++chars;
    }
    spaced.resize(end);
    while (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
}

}  // namespace

std::string label_for(const std::vector<Word>& words, const Box& rect, bool check_box) {
    std::vector<const Word*> all;
    all.reserve(words.size());
    for (const Word& w : words) all.push_back(&w);
    LabelScratch scratch;
    std::string label;
    label_search(all, nullptr, rect, check_box, scratch, label);
    return label;
}

namespace {

void label_search(const std::vector<const Word*>& words, const WordGrid* grid, const Box& rect, bool check_box,
                  LabelScratch& scratch, std::string& label) {
    const double c = centre_of(rect);
    const double t = 0.7 * std::max(rect[3] - rect[1], 10.0);
    const double x0 = rect[0], x1 = rect[2], y1 = rect[3];
    auto on_line = [&](const Word& w) { return std::abs(centre_of(w.rect) - c) < t; };
    // By rising x0, equal ones kept in word order (insertion for the few
    // words a line usually holds).
    auto by_x0 = [](std::vector<const Word*>& v) {
        if (v.size() > 16) {
            std::stable_sort(v.begin(), v.end(),
                             [](const Word* a, const Word* b) { return total_less(a->rect[0], b->rect[0]); });
            return;
        }
        for (std::size_t i = 1; i < v.size(); ++i) {
            const Word* e = v[i];
            const std::int64_t k = total_key(e->rect[0]);
            std::size_t j = i;
            for (; j > 0 && total_key(v[j - 1]->rect[0]) > k; --j) v[j] = v[j - 1];
            v[j] = e;
        }
    };
    // The words of the query box (all without a grid), in word order,
    // that pass `keep`, into `out`.
    auto pick = [&](const Box& q, std::vector<const Word*>& out, auto keep) {
        out.clear();
        if (grid) {
            grid->query(q, scratch.near);
            for (std::uint32_t i : scratch.near)
                if (keep(*words[i])) out.push_back(words[i]);
        } else {
            for (const Word* w : words)
                if (keep(*w)) out.push_back(w);
        }
    };
    std::vector<const Word*>& line = scratch.line;
    std::vector<const Word*>& taken = scratch.taken;
    taken.clear();
    if (check_box) {
        pick(Box{x1 - 1, c - t, x1 + 200, c + t}, line, [&](const Word& w) {
            return on_line(w) && w.rect[0] >= x1 - 1 && w.rect[0] - x1 < 200;
        });
        by_x0(line);
        double edge = x1;
        for (const Word* w : line) {
            if (w->rect[0] - edge > 24) break;
            taken.push_back(w);
            edge = w->rect[2];
        }
        join_words(taken, scratch.joined);
        clean_into(scratch.joined, label);
        return;
    }
    pick(Box{x0 - 250, c - t, x0 + 1, c + t}, line, [&](const Word& w) {
        return on_line(w) && w.rect[2] <= x0 + 1 && x0 - w.rect[2] < 250;
    });
    by_x0(line);
    // Taken from the right, then put back in order.
    double edge = x0;
    for (auto it = line.rbegin(); it != line.rend(); ++it) {
        const Word* w = *it;
        if (!taken.empty() && edge - w->rect[2] > 24) break;
        if (underscores_only(w->text)) break;
        taken.push_back(w);
        edge = w->rect[0];
    }
    std::reverse(taken.begin(), taken.end());
    join_words(taken, scratch.joined);
    clean_into(scratch.joined, label);
    if (!label.empty() || words.empty()) return;
    std::vector<const Word*>& above = line;
    pick(Box{x0 - 4, y1 - 1, x1, y1 + 24}, above, [&](const Word& w) {
        return w.rect[1] >= y1 - 1 && w.rect[1] - y1 < 24 && w.rect[0] < x1 && w.rect[2] > x0 - 4;
    });
    if (above.empty()) return;
    double m = centre_of(above.front()->rect);
    for (const Word* w : above) m = std::min(m, centre_of(w->rect));
    std::vector<const Word*>& kept = scratch.kept;
    kept.clear();
    for (const Word* w : above)
        if (std::abs(centre_of(w->rect) - m) < 3) kept.push_back(w);
    by_x0(kept);
    join_words(kept, scratch.joined);
    clean_into(scratch.joined, label);
}

// The distinct cells among `boxes`, the first of equal ones (bit for bit)
// kept, in their order.
std::vector<Box> distinct_cells(const std::vector<Box>& boxes) {
    std::vector<Box> cells;
    std::size_t candidates = 0;
    for (const Box& b : boxes) candidates += is_cell(b) ? 1 : 0;
    if (candidates == 0) return cells;
    cells.reserve(candidates);
    std::size_t size = 16;
    while (size < 2 * candidates) size *= 2;
    constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> table(size, kFree);
    const unsigned shift = 64 - static_cast<unsigned>(std::countr_zero(size));
    for (const Box& b : boxes) {
        if (!is_cell(b)) continue;
        std::uint64_t h = 1469598103934665603ull;
        for (double v : b) h = (h ^ std::bit_cast<std::uint64_t>(v)) * 1099511628211ull;
        std::size_t at = static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> shift);
        bool seen = false;
        for (; table[at] != kFree; at = (at + 1) & (size - 1))
            if (std::memcmp(cells[table[at]].data(), b.data(), sizeof(Box)) == 0) {
                seen = true;
                break;
            }
        if (seen) continue;
        table[at] = static_cast<std::uint32_t>(cells.size());
        cells.push_back(b);
    }
    return cells;
}

}  // namespace

std::vector<Comb> combs(const std::vector<Box>& boxes) {
    const std::vector<Box> cells = distinct_cells(boxes);
    std::vector<Comb> out;
    if (cells.size() < 2) return out;
    GridBounds bounds;
    for (const Box& c : cells) bounds.add(c);
    const BucketFrame frame(bounds, cells.size());
    const CellGrid by_x0(cells, 0, frame);
    const CellGrid by_x1(cells, 2, frame);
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
    // is larger than its cell's): cells by falling x0, equal ones by index.
    std::vector<KeyedItem> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = {~rising_key(cells[i][0]), i};
    std::vector<KeyedItem> spare;
    stable_key_sort(order.data(), order.size(), spare);
    std::vector<std::uint32_t> length(n, 1);
    std::vector<std::uint32_t> last(n);
    for (const KeyedItem& o : order) {
        const std::uint32_t i = o.item;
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

namespace {

std::uint64_t name_hash(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
}

}  // namespace

std::size_t NameSet::find(std::string_view name, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.index == kFree || (s.hash == hash && names_[s.index] == name)) return i;
    }
}

bool NameSet::contains(std::string_view name) const {
    if (slots_.empty()) return false;
    const auto hash = static_cast<std::uint32_t>(name_hash(name));
    return slots_[find(name, hash)].index != kFree;
}

void NameSet::rehash(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{0, kFree});
    for (const Slot& s : old) {
        if (s.index == kFree) continue;
        std::size_t i = s.hash & (size - 1);
        while (slots_[i].index != kFree) i = (i + 1) & (size - 1);
        slots_[i] = s;
    }
}

void NameSet::reserve(std::size_t n) {
    std::size_t size = slots_.empty() ? 16 : slots_.size();
    while (size < 2 * n) size *= 2;
    if (size != slots_.size()) rehash(size);
    names_.reserve(n);
}

bool NameSet::insert(std::string_view name) {
    if ((names_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const auto hash = static_cast<std::uint32_t>(name_hash(name));
    const std::size_t i = find(name, hash);
    if (slots_[i].index != kFree) return false;
    slots_[i] = {hash, static_cast<std::uint32_t>(names_.size())};
    names_.emplace_back(name);
    return true;
}

std::vector<Candidate> detect(const std::vector<Word>& words, const Shapes& shapes,
                              const std::vector<Box>& widgets,
                              const std::vector<std::string>& taken_names) {
    TakenNames taken;
    taken.names.insert(taken_names.begin(), taken_names.end());
    return detect(words, shapes, widgets, taken);
}

namespace {

Box rule_rect(const Rule& r) { return {r[0], r[1] + 1, r[2], r[1] + 17}; }

Box run_rect(const Word& w) {
    const double h = std::min(22.0, std::max(12.0, 1.4 * std::max(w.rect[3] - w.rect[1], 10.0)));
    return {w.rect[0], w.rect[1], w.rect[2], w.rect[1] + h};
}

}  // namespace

std::vector<Candidate> detect(const std::vector<Word>& words, const Shapes& shapes,
                              const std::vector<Box>& widgets, TakenNames& taken) {
    // The words that can be labels, seen where they stand.
    std::vector<const Word*> labels;
    std::vector<const Word*> runs;
    labels.reserve(words.size());
    for (const Word& w : words)
        if (!is_underscore_run(w)) labels.push_back(&w);
    for (const Word& w : words)
        if (is_underscore_run(w)) runs.push_back(&w);
    // One frame for the page: everything admission and the label searches
    // look at lies within what these cover.
    GridBounds bounds;
    for (const Word& w : words) bounds.add(w.rect);
    for (const Word* w : runs) bounds.add(run_rect(*w));
    for (const Box& w : widgets) bounds.add(w);
    for (const Box& b : shapes.boxes) bounds.add(b);
    for (const Rule& r : shapes.rules) bounds.add(rule_rect(r));
    const std::size_t items = words.size() + widgets.size() + shapes.boxes.size() + shapes.rules.size();
    const BucketFrame frame(bounds, items);

    OverlapGrid label_grid(frame, labels.size());
    for (const Word* w : labels) label_grid.add(w->rect);
    OverlapGrid admitted(frame, widgets.size() + runs.size() + shapes.boxes.size() + shapes.rules.size());
    for (const Box& w : widgets) admitted.add(w);
    std::vector<Pending> found;
    found.reserve(runs.size() + shapes.boxes.size() + shapes.rules.size());
    auto admit = [&](const Pending& p) {
        if (admitted.any(p.rect)) return;
        admitted.add(p.rect);
        found.push_back(p);
    };
    for (const Word* w : runs) admit({run_rect(*w), 0, kOwnRect, CandidateKind::Text, false});
    for (const Comb& c : combs(shapes.boxes)) {
        if (admitted.any(c.rect) || label_grid.any(c.rect)) continue;
        admit({c.rect, c.cells, kOwnRect, CandidateKind::Comb, false});
    }
    for (const Box& b : shapes.boxes) {
        const double w = b[2] - b[0], h = b[3] - b[1];
        if (w >= 5 && w <= 20 && h >= 5 && h <= 20 && std::abs(w / h - 1) < 0.25)
            admit({b, 0, kOwnRect, CandidateKind::CheckBox, true});
    }
    for (std::size_t k = 0; k < shapes.boxes.size(); ++k) {
        const Box& b = shapes.boxes[k];
        const double w = b[2] - b[0], h = b[3] - b[1];
        if (w >= 40 && h >= 12 && h <= 60 && !label_grid.any(b))
            admit({{b[0] + 1, b[1] + 1, b[2] - 1, b[3] - 1}, 0, static_cast<std::uint32_t>(k), CandidateKind::Text,
                   false});
    }
    for (const Rule& r : shapes.rules) {
        if (!(r[2] - r[0] >= 40)) continue;
        const Box rect = rule_rect(r);
        if (admitted.any(rect) || label_grid.any(rect)) continue;
        admit({rect, 0, kOwnRect, CandidateKind::Text, false});
    }

    // Reading order: rows of centres within 8 points, left to right. The
    // candidates by falling centre (equal ones in the order found), rows cut
    // where the centre falls more than 8 below the row's first, then each
    // row by rising x0 (equal ones kept in that order).
    std::vector<KeyedItem> order(found.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = {~rising_key(centre_of(found[i].rect)), i};
    std::vector<KeyedItem> spare;
    stable_key_sort(order.data(), order.size(), spare);
    double reference = std::numeric_limits<double>::infinity();
    std::size_t row_start = 0;
    for (std::size_t k = 0; k <= order.size(); ++k) {
        const bool cut = k == order.size() || reference - centre_of(found[order[k].item].rect) > 8;
        if (!cut) continue;
        for (std::size_t j = row_start; j < k; ++j) order[j].key = rising_key(found[order[j].item].rect[0]);
        stable_key_sort(order.data() + row_start, k - row_start, spare);
        if (k == order.size()) break;
        reference = centre_of(found[order[k].item].rect);
        row_start = k;
    }

    const WordGrid word_grid(labels, frame);
    LabelScratch scratch;
    std::string label, base, name;
    std::vector<Candidate> out;
    out.reserve(found.size());
    taken.names.reserve(taken.names.size() + found.size());
    for (const KeyedItem& o : order) {
        const Pending& p = found[o.item];
        const Box& name_rect = p.name_box == kOwnRect ? p.rect : shapes.boxes[p.name_box];
        label_search(labels, &word_grid, name_rect, p.check, scratch, label);
        if (!label.empty()) {
            base = label;
        } else {
            base = p.tag == CandidateKind::CheckBox ? "Check Box" : "Text";
        }
        if (label.empty()) {
            name = base;
            name += '1';
        } else {
            name = label;
        }
        if (taken.names.contains(name)) {
            // Names are only ever added, so the counters found taken for a
            // base stay taken: the search goes on from the last of them.
            std::uint64_t& known = taken.counted[base];
            std::uint64_t counter = std::max<std::uint64_t>(known, 1);
            do {
                ++counter;
                name = base;
                name += std::to_string(counter);
            } while (taken.names.contains(name));
            known = counter;
        }
        taken.names.insert(name);
        CandidateKind kind(p.tag);
        kind.cells = p.cells;
        out.push_back({kind, name, p.rect});
    }
    return out;
}

}  // namespace dovel_forms::detect
