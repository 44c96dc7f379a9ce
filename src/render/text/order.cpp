/*
 * Works out the reading order of the glyphs in one line segment and where word spaces fall between
 * them, handling positions into the kept glyph list rather than the glyphs. `place_glyphs` sorts a
 * segment's runs from left to right and passes two or more wide runs to `collide`, which keeps
 * overprinting runs together and notes where their rows start. That list then goes through
 * `keep_taken_back_blanks`, `space_flags` and, for right-to-left text, `reorder_right_to_left`.
 * Flags run parallel to the list, so a step that moves positions without moving flags has to come
 * before `space_flags`. Geometry comes from `Kept` boxes and script decisions from the text
 * classes.
 */
#include "render/text/order.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "cos/utf8.h"
#include "render/text/layout.h"

namespace dovel_render::text::order {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

float width(const Box& b) { return b[2] - b[0]; }
// The comparison is false for a negative or NaN height too, so those also become 0.1 and the
// tolerances multiplied by this height stay positive.
float clamped_height(const Box& b) {
    const float h = b[3] - b[1];
    return h > 0.1f ? h : 0.1f;
}

// Decodes `text` and hands each character to `f` until `f` returns false or the bytes run out.
// Callbacks that need the whole text must return true.
template <class F>
void for_each_char(std::string_view text, F&& f) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!bytes.empty()) {
        const auto s = dovel_cos::utf8::step(bytes);
        // A step that reports no bytes used still advances by one, otherwise the loop would not
        // end. The `min` below keeps the advance inside the remaining bytes.
        const std::size_t used = std::max<std::size_t>(s.used, 1);
        if (!f(static_cast<char32_t>(s.c))) return;
        bytes = bytes.subspan(std::min(used, bytes.size()));
    }
}

bool is_nsm(char32_t c) { return u_charDirection(static_cast<UChar32>(c)) == U_DIR_NON_SPACING_MARK; }
bool is_alpha(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_number(char32_t c) {
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
// ASCII letters and digits are settled by the cheap range tests before the ICU property lookups
// are tried.
bool is_alnum(char32_t c) {
    return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= '0' && c <= '9') || is_alpha(c) ||
           is_number(c);
}
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool in_range(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// These ranges take in Hangul as well. `text_class` subtracts `is_hangul` before it sets HAS_CJK.
bool is_cjk(char32_t c) {
    return in_range(c, 0x1100, 0x11FF) || in_range(c, 0x2E80, 0x9FFF) || in_range(c, 0xAC00, 0xD7AF) ||
           in_range(c, 0xF900, 0xFAFF) || in_range(c, 0xFF00, 0xFFEF) || in_range(c, 0x20000, 0x3134F);
}
// Korean is written with spaces between words, so Hangul keeps the ordinary
// gap rule instead of the tight one of the scripts written without them.
bool is_hangul(char32_t c) {
    return in_range(c, 0x1100, 0x11FF) || in_range(c, 0x3130, 0x318F) || in_range(c, 0xA960, 0xA97F) ||
           in_range(c, 0xAC00, 0xD7FF) || in_range(c, 0xFFA0, 0xFFDC);
}
bool is_cluster_script(char32_t c) {
    return in_range(c, 0x0300, 0x036F) || in_range(c, 0x0900, 0x0DFF) || in_range(c, 0x0E00, 0x0EFF) ||
           in_range(c, 0x1000, 0x109F) || in_range(c, 0x1780, 0x17FF);
}

// The callback returns the negated result, so the scan stops at the first match. Empty text gives
// false.
bool any_char(std::string_view t, auto&& pred) {
    bool found = false;
    for_each_char(t, [&](char32_t c) { return !(found = pred(c)); });
    return found;
}
// True for empty text, since nothing there fails the test. Callers that need at least one
// character check for emptiness themselves, as `only_nsm` does.
bool all_chars(std::string_view t, auto&& pred) {
    return !any_char(t, [&](char32_t c) { return !pred(c); });
}
bool only_nsm(std::string_view t) { return !t.empty() && all_chars(t, is_nsm); }

// 0 left-to-right letter, 1 other alphanumeric, 2 neutral (NSM ignored).
int three_way(std::string_view t) {
    // One left-to-right letter decides the whole text, so "a1" gives 0. Without one, a digit or a
    // right-to-left letter gives 1, and "-" gives 2.
    if (any_char(t, [](char32_t c) { return !is_nsm(c) && is_alpha(c) && !in_rtl_range(c); })) return 0;
    if (any_char(t, [](char32_t c) { return !is_nsm(c) && is_alnum(c); })) return 1;
    return 2;
}

// Maps float bits to integers that compare in total order. Negative values are inverted so that a
// larger magnitude sorts lower, and the others get the top bit so that they sort above them: -0
// (0x80000000) becomes 0x7FFFFFFF, +0 becomes 0x80000000 and 1.0 (0x3F800000) becomes 0xBF800000.
std::uint32_t sortable(float f) {
    const auto u = std::bit_cast<std::uint32_t>(f);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

template <class T>
Cmp cmp_of(T a, T b) {
    return a < b ? Cmp::Less : (b < a ? Cmp::Greater : Cmp::Equal);
}

// Least and greatest of two values where a NaN gives way to the other.
float lesser(float a, float b) { return (b < a || std::isnan(a)) ? b : a; }
float greater(float a, float b) { return (b > a || std::isnan(a)) ? b : a; }

// Within ASCII this is the same set as Unicode White_Space, so the short path of `text_class`
// agrees with the full one.
constexpr bool ascii_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

}  // namespace

Cmp total_order(float a, float b) { return cmp_of(sortable(a), sortable(b)); }

bool in_rtl_range(char32_t c) {
    return in_range(c, 0x0590, 0x08FF) || in_range(c, 0xFB1D, 0xFDFF) || in_range(c, 0xFE70, 0xFEFF) ||
           in_range(c, 0x10800, 0x10FFF) || in_range(c, 0x1E800, 0x1EFFF);
}

bool has_rtl_char(std::string_view text) { return any_char(text, in_rtl_range); }

namespace {

// Needs non-empty text because it reads the first and last byte. The mark, right-to-left, CJK and
// cluster bits cannot arise from ASCII, so they are not considered. Being constexpr lets the same
// rules fill the one-byte table.
constexpr std::uint16_t ascii_class(std::string_view text) {
    std::uint16_t c = HAS_NON_MARK;
    bool all_space = true, any_word = false, any_alnum = false;
    for (char b : text) {
        const auto u = static_cast<unsigned char>(b);
        all_space &= ascii_space(u);
        any_word |= ascii_space(u) || ascii_alnum(u);
        any_alnum |= ascii_alnum(u);
    }
    if (!all_space) c |= BASE_TEXT;
    if (all_space) c |= BLANK | ONLY_SPACE;
    if (ascii_space(static_cast<unsigned char>(text.front()))) c |= STARTS_SPACE;
    if (ascii_space(static_cast<unsigned char>(text.back()))) c |= ENDS_SPACE;
    if (!any_word) c |= NO_WORD_CHAR;
    if (any_alnum) c |= LATIN_ALNUM;
    return c;
}

// The classes of the one-byte texts.
constexpr std::array<std::uint16_t, 128> kAsciiClasses = [] {
    std::array<std::uint16_t, 128> out{};
    for (int b = 0; b < 128; ++b) {
        const char ch = static_cast<char>(b);
        out[static_cast<std::size_t>(b)] = ascii_class(std::string_view(&ch, 1));
    }
    return out;
}();

}  // namespace

// Tries the cheapest path first: a table lookup for one ASCII byte, a byte scan for longer ASCII,
// and Unicode decoding for the rest. All three must yield the same bits for the same text, so a
// change to one rule has to be made in both `ascii_class` and the loop below.
std::uint16_t text_class(std::string_view text) {
    std::uint16_t c = 0;
    // Empty text is blank but lacks ONLY_SPACE, so `keep_taken_back_blanks` does not treat it as a
    // space to move.
    if (text.empty()) return BLANK | NO_WORD_CHAR;
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80)
        return kAsciiClasses[static_cast<unsigned char>(text[0])];
    if (std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
        return ascii_class(text);
    // The flags that start true are narrowed with `&=`, which is right only because empty text has
    // already returned.
    bool all_space = true, marks_outside = true, any_word = false, first = true;
    bool rtl = false, cjk = false, cluster = false, non_space = false, latin_alnum = false, last_space = false;
    for_each_char(text, [&](char32_t ch) {
        const bool space = is_space(ch), nsm = is_nsm(ch), in_rtl = in_rtl_range(ch), alnum = is_alnum(ch);
        if (first && space) c |= STARTS_SPACE;
        first = false;
        last_space = space;
        all_space &= space;
        non_space |= !space;
        marks_outside &= nsm && !in_rtl;
        any_word |= space || alnum;
        rtl |= in_rtl;
        cjk |= is_cjk(ch) && !is_hangul(ch);
        cluster |= is_cluster_script(ch);
        latin_alnum |= alnum && !in_rtl;
        if (!nsm) c |= HAS_NON_MARK;
        return true;
    });
    if (last_space) c |= ENDS_SPACE;
    if (all_space) c |= BLANK | ONLY_SPACE;
    if (marks_outside) c |= MARK_TEXT;
    // A lone combining mark is not white space, so outside the right-to-left ranges it receives
    // both BASE_TEXT and MARK_TEXT.
    if (non_space && !rtl) c |= BASE_TEXT;
    if (rtl) c |= HAS_RTL;
    if (cjk) c |= HAS_CJK;
    if (marks_outside && cluster) c |= CLUSTER;
    if (!any_word) c |= NO_WORD_CHAR;
    if (latin_alnum) c |= LATIN_ALNUM;
    return c;
}


// ---- segments --------------------------------------------------------------

void Seg::extend_box(const Box& box, float s) {
    // The rules below compare the sizes and boxes from before the growth, so the vertical extent
    // has to be settled before `bbox` widens and `size` is raised.
    const float S = size;
    // A box of the segment's own vertical extent leaves it as it is under
    // every rule below (and equal middles make no script).
    if (box[1] == bbox[1] && box[3] == bbox[3]) {
        bbox[0] = lesser(bbox[0], box[0]);
        bbox[2] = greater(bbox[2], box[2]);
        size = greater(S, s);
        return;
    }
    // A clearly larger box, or one to which the segment itself is a script, imposes its vertical
    // extent. With S = 10, a box of size 12 exceeds 11.5 and takes over, while one of size 11 goes
    // on to the later tests.
    if (s > 1.15f * S || layout::is_script_of(bbox, S, box, s)) {
        bbox[1] = box[1];
        bbox[3] = box[3];
    } else if (S > 1.15f * s || layout::is_script_of(box, s, bbox, S)) {
        // the segment keeps its vertical extent
    } else {
        // Comparable sizes with no script relation: the extent becomes the union of both.
        bbox[1] = lesser(bbox[1], box[1]);
        bbox[3] = greater(bbox[3], box[3]);
    }
    bbox[0] = lesser(bbox[0], box[0]);
    bbox[2] = greater(bbox[2], box[2]);
    size = greater(S, s);
}

void Seg::merge(Seg&& other) {
    // `other.bbox` already covers the runs merged into `other`, so one extension is enough. Its
    // own run is appended before its extras, which keeps `extra` in merge order.
    extend_box(other.bbox, other.size);
    if (!extra) extra.emplace();
    extra->push_back({other.start, other.end});
    if (other.extra) extra->insert(extra->end(), other.extra->begin(), other.extra->end());
}

// ---- orders ----------------------------------------------------------------

Cmp glyph_order(std::uint64_t a, std::uint64_t b, const Kept& kept) {
    // A mark's key is the left edge of its letter, so the two tie here and the base breaks the
    // tie. With letters 4 and 7 at the same x and a mark 8 riding on 4, the order is 4, 8, 7. The
    // final comparison of positions makes distinct glyphs never equal, so an unstable sort still
    // gives one result.
    if (const auto c = total_order(kept.key(a), kept.key(b)); c != Cmp::Equal) return c;
    if (const auto c = cmp_of(kept.base_of(a), kept.base_of(b)); c != Cmp::Equal) return c;
    return cmp_of(a, b);
}

Cmp pair_order(const Pair& p, const Pair& q, const Kept& kept) { return glyph_order(p.position, q.position, kept); }

Cmp row_order(const Row& r, const Row& s) {
    if (const auto c = total_order(r.left, s.left); c != Cmp::Equal) return c;
    return cmp_of(r.run_start, s.run_start);
}

Cmp unit_order(const Unit& u, const Unit& v) {
    if (const auto c = total_order(u.left, v.left); c != Cmp::Equal) return c;
    return cmp_of(u.lead, v.lead);
}

namespace {

// Glyphs mostly come in reading order already: a sorted list is left as it is.
void sort_positions(std::span<std::uint64_t> v, const Kept& kept) {
    const auto less = [&](std::uint64_t a, std::uint64_t b) { return glyph_order(a, b, kept) == Cmp::Less; };
    if (!std::is_sorted(v.begin(), v.end(), less)) std::sort(v.begin(), v.end(), less);
}

// A negative width passes as zero-width, while a NaN width does not.
bool is_zero_width(const Box& b) { return width(b) <= ZERO_WIDTH * clamped_height(b); }

// Disjoint sets of run numbers. A root is its own parent, and `find` shortens the path as it
// climbs by pointing nodes at their grandparents.
struct Groups {
    std::vector<std::uint64_t> parent;
    explicit Groups(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    std::uint64_t find(std::uint64_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    // The root of the first argument's group is hung under the root of the second's, so the second
    // group's root survives.
    void join(std::uint64_t into_of, std::uint64_t r2) { parent[find(into_of)] = find(r2); }
};

}  // namespace

std::vector<std::uint64_t> collide(std::span<const Run> wide, const Kept& kept, float seg_size,
                                   std::vector<std::uint64_t>& overlap) {
    // Pools the glyphs of all wide runs in left-to-right order, then scans neighbours to find
    // which runs print over one another. Runs that do not collide may interleave glyph by glyph.
    // Runs that do are laid out row after row as one block.
    std::vector<Pair> pairs;
    for (std::size_t r = 0; r < wide.size(); ++r)
        for (auto p = wide[r].start; p < wide[r].end; ++p) pairs.push_back({p, r});
    const auto pair_less = [&](const Pair& a, const Pair& b) { return pair_order(a, b, kept) == Cmp::Less; };
    if (!std::is_sorted(pairs.begin(), pairs.end(), pair_less)) std::sort(pairs.begin(), pairs.end(), pair_less);
    Groups groups(wide.size());
    // Bounds the scan when many glyphs are stacked at one place: 100 glyphs allow 1600 examined
    // pairs. Skipped marks use up budget as well.
    std::uint64_t budget = COLLIDE_BUDGET_PER_PAIR * pairs.size();
    bool joined = false, all_one = false;
    for (std::size_t i = 0; i < pairs.size() && !all_one; ++i) {
        const auto g1 = pairs[i].position;
        // Marks overlap their letter by nature, so only base glyphs are tested for collisions.
        if (kept.base_of(g1) != g1) continue;
        const Box& b1 = kept.boxes[g1];
        const float s1 = clamped_height(b1);
        for (std::size_t j = i + 1; j < pairs.size(); ++j) {
            if (budget == 0) {
                all_one = true;
                break;
            }
            --budget;
            const auto g2 = pairs[j].position;
            if (kept.base_of(g2) != g2) continue;
            const Box& b2 = kept.boxes[g2];
            // For a base glyph the sort key is its own left edge. Once one starts at or beyond the
            // right edge of `b1`, no later base glyph can reach back into it.
            if (b2[0] >= b1[2]) break;
            const float s2 = clamped_height(b2);
            // Scripts may overlap their neighbour without colliding. Otherwise boxes spanning 0 to
            // 10 and 6 to 16, both 12 high, overlap by 4, which exceeds 0.25 * 12 = 3, and their
            // runs are joined.
            if (groups.find(pairs[i].run) != groups.find(pairs[j].run) && !layout::is_script_of(b2, s2, b1, s1) &&
                !layout::is_script_of(b1, s1, b2, s2) && lesser(b1[2], b2[2]) - b2[0] > COLLIDE_OVERLAP * lesser(s1, s2)) {
                groups.join(pairs[i].run, pairs[j].run);
                joined = true;
            }
        }
    }
    std::vector<std::uint64_t> out;
    out.reserve(pairs.size());
    // With no collision the pooled order is already the reading order, and `overlap` gains
    // nothing.
    if (!joined && !all_one) {
        for (const auto& p : pairs) out.push_back(p.position);
        return out;
    }
    // The budget ran out before the groups were known, so every root is hung under the root of the
    // last run and one group remains.
    if (all_one)
        for (std::size_t r = 0; r + 1 < wide.size(); ++r) groups.parent[groups.find(r)] = groups.find(wide.size() - 1);
    // Members of each group, by root in ascending order.
    std::vector<std::uint64_t> by_root(wide.size());
    std::iota(by_root.begin(), by_root.end(), 0);
    std::vector<std::uint64_t> root(wide.size());
    for (std::size_t r = 0; r < wide.size(); ++r) root[r] = groups.find(r);
    // Stability keeps the runs of one group in ascending run number.
    std::stable_sort(by_root.begin(), by_root.end(), [&](auto a, auto b) { return root[a] < root[b]; });
    std::vector<Unit> units;
    std::vector<Row> rows;
    for (std::size_t i = 0; i < by_root.size();) {
        std::size_t j = i;
        while (j < by_root.size() && root[by_root[j]] == root[by_root[i]]) ++j;
        // A run that collided with nothing is broken into one unit per glyph, so that its glyphs
        // can still fall between other units in the final sort.
        if (j - i == 1) {
            const Run& run = wide[by_root[i]];
            for (auto p = run.start; p < run.end; ++p) {
                units.push_back({out.size(), out.size() + 1, p, kept.key(p)});
                out.push_back(p);
            }
        } else {
            // Each run's glyphs as a row, sorted, then the rows in order.
            std::vector<std::uint64_t> glyphs;
            rows.clear();
            for (std::size_t k = i; k < j; ++k) {
                const Run& run = wide[by_root[k]];
                // Starting from the infinities lets the first usable edge win. A row whose keys
                // are all NaN keeps an infinite left edge and sorts after the rows with finite
                // ones.
                Row row{glyphs.size(), 0, run.start, 0, kInf, -kInf};
                for (auto p = run.start; p < run.end; ++p) glyphs.push_back(p);
                row.end = glyphs.size();
                sort_positions(std::span(glyphs).subspan(row.start, row.end - row.start), kept);
                row.first = row.end > row.start ? glyphs[row.start] : run.start;
                for (auto q = row.start; q < row.end; ++q) {
                    const auto p = glyphs[q];
                    if (!std::isnan(kept.key(p))) row.left = std::min(row.left, kept.key(p));
                    if (!std::isnan(kept.boxes[p][2])) row.right = std::max(row.right, kept.boxes[p][2]);
                }
                rows.push_back(row);
            }
            std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return row_order(a, b) == Cmp::Less; });
            Unit unit{out.size(), 0, std::numeric_limits<std::uint64_t>::max(), kInf};
            float m = -kInf;
            for (const Row& row : rows) {
                // `m` is the furthest right edge reached so far. With a segment size of 10 and m =
                // 50, a row starting at 20 lies left of 45 and is noted as an overprinting row.
                // The first row cannot qualify because `m` is still minus infinity.
                if (m - ROW_BREAK * seg_size > row.left) overlap.push_back(row.first);
                for (auto q = row.start; q < row.end; ++q) out.push_back(glyphs[q]);
                m = greater(m, row.right);
                unit.lead = std::min(unit.lead, row.run_start);
                if (!std::isnan(row.left)) unit.left = std::min(unit.left, row.left);
            }
            unit.end = out.size();
            units.push_back(unit);
        }
        i = j;
    }
    // Units are moved as whole slices of `out`, so a colliding group keeps the row order built
    // above.
    std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return unit_order(a, b) == Cmp::Less; });
    std::vector<std::uint64_t> result;
    result.reserve(out.size());
    for (const Unit& u : units) result.insert(result.end(), out.begin() + u.start, out.begin() + u.end);
    std::sort(overlap.begin(), overlap.end());
    return result;
}

Placed place_glyphs(std::span<const Run> runs, const Kept& kept, float seg_size) {
    Placed placed;
    // Scratch lists of the thread, reused from segment to segment.
    thread_local std::vector<Run> wide;
    thread_local std::vector<std::uint64_t> narrow;
    // The lists keep their contents from the thread's previous call, so they must be emptied
    // before use.
    wide.clear();
    narrow.clear();
    for (const Run& run : runs) {
        bool zero = true;
        // A run is narrow only when all its glyphs are zero-width; one wider glyph keeps the whole
        // run among the wide ones. An empty run lands on the narrow side and adds nothing.
        for (auto p = run.start; p < run.end && zero; ++p) zero = is_zero_width(kept.boxes[p]);
        if (zero) {
            for (auto p = run.start; p < run.end; ++p) narrow.push_back(p);
        } else {
            wide.push_back(run);
        }
    }
    std::vector<std::uint64_t> ordered;
    // A single run has nothing to collide with, so sorting it is enough.
    if (wide.size() == 1) {
        ordered.reserve(wide[0].end - wide[0].start);
        for (auto p = wide[0].start; p < wide[0].end; ++p) ordered.push_back(p);
        sort_positions(ordered, kept);
    } else if (wide.size() > 1) {
        ordered = collide(wide, kept, seg_size, placed.overlap);
    }
    if (narrow.empty()) {
        placed.order = std::move(ordered);
    } else {
        std::stable_sort(narrow.begin(), narrow.end(),
                         [&](std::uint64_t a, std::uint64_t b) { return glyph_order(a, b, kept) == Cmp::Less; });
        placed.order.reserve(ordered.size() + narrow.size());
        // Merges the narrow glyphs into the wide order. On equal keys the wide glyph goes first: a
        // narrow glyph at 5 among wide ones at 3, 5 and 8 lands between 5 and 8. Keys may fall
        // again inside a colliding group, so a narrow glyph goes before the first larger key found
        // from the point already reached.
        std::size_t o = 0;
        for (const auto z : narrow) {
            while (o < ordered.size() && kept.key(z) >= kept.key(ordered[o])) placed.order.push_back(ordered[o++]);
            placed.order.push_back(z);
        }
        placed.order.insert(placed.order.end(), ordered.begin() + static_cast<std::ptrdiff_t>(o), ordered.end());
    }
    std::sort(placed.overlap.begin(), placed.overlap.end());
    return placed;
}

// ---- text classes ----------------------------------------------------------

Direction direction_of(std::string_view text) {
    // Set by any letter or number, whichever its direction. Text with no left-to-right letter but
    // with such a character is reported as RightToLeft, so "12" is too. Punctuation alone gives
    // None.
    bool other = false;
    bool ltr = any_char(text, [&](char32_t c) {
        if (is_nsm(c)) return false;
        const bool alpha = is_alpha(c);
        if (alpha || is_number(c)) other = true;
        return alpha && !in_rtl_range(c);
    });
    if (ltr) return Direction::LeftToRight;
    return other ? Direction::RightToLeft : Direction::None;
}

bool is_rtl_segment(std::span<const std::uint64_t> list, const Kept& kept) {
    std::uint64_t rtl = 0, ltr = 0;
    for (const auto p : list)
        for_each_char(kept.texts[p], [&](char32_t c) {
            if (!is_nsm(c) && is_alpha(c)) {
                auto& n = in_rtl_range(c) ? rtl : ltr;
                if (n != std::numeric_limits<std::uint64_t>::max()) ++n;
            }
            return true;
        });
    // A tie, including a list without letters, counts as left-to-right.
    return rtl > ltr;
}

namespace {

std::uint64_t rtl_letters(std::span<const std::uint64_t> list, const Kept& kept) {
    std::uint64_t n = 0;
    for (const auto p : list)
        for_each_char(kept.texts[p], [&](char32_t c) {
            if (!is_nsm(c) && is_alpha(c) && in_rtl_range(c) && n != std::numeric_limits<std::uint64_t>::max()) ++n;
            return true;
        });
    return n;
}

}  // namespace

void keep_taken_back_blanks(std::vector<std::uint64_t>& list, const Kept& kept) {
    const std::size_t n = list.size();
    // Counted on first need and then kept. The sort at the end only permutes `list`, so the letter
    // counts stay valid throughout.
    std::optional<bool> seg_rtl;
    const auto segment_direction = [&] {
        if (!seg_rtl) seg_rtl = is_rtl_segment(list, kept);
        return *seg_rtl ? 1 : 0;
    };
    for (std::size_t p = 0; p < n; ++p) {
        const auto b = list[p];
        if (!(kept.cls(b) & ONLY_SPACE)) continue;
        std::optional<std::uint64_t> next;
        // Looks ahead in content order for the glyph the blank belongs in front of, passing over
        // texts made of marks alone. An empty text also ends the search.
        for (std::uint64_t k = 1; k <= BLANK_FORWARD; ++k) {
            const auto at = b + k;
            if (at >= kept.size()) break;
            if (kept.texts[at].empty() || (kept.cls(at) & HAS_NON_MARK)) {
                next = at;
                break;
            }
        }
        if (!next) continue;
        // The window around the blank may hold just the blank and the positions after it up to
        // `next`.
        const auto inside = [&](std::uint64_t q) { return q == b || (q > b && q <= *next); };
        std::size_t first = p, last = p + 1;
        while (first > 0 && p - first < BLANK_BACK && inside(list[first - 1])) --first;
        while (last < n && last - p - 1 < BLANK_FORWARD && inside(list[last])) ++last;
        // Nothing from the window stands before the blank, so it already comes first.
        if (first == p) continue;
        bool next_inside = false;
        for (auto q = first; q < last; ++q) next_inside |= list[q] == *next;
        if (!next_inside) continue;
        const Box& bb = kept.boxes[b];
        const Box& nb = kept.boxes[*next];
        // The blank must start within or after the left edge of the next glyph, with at least half
        // its width before that glyph's right edge. A blank from 4 to 8 over a glyph from 2 to 7
        // shares 3 of its 4 units and passes.
        const bool overlap = bb[0] >= nb[0] && width(bb) > 0 && lesser(nb[2], bb[2]) - bb[0] >= 0.5f * width(bb);
        const bool before = first == 0 || bb[0] >= kept.boxes[list[first - 1]][2];
        const auto nt = kept.texts[*next];
        if (kept.cls(*next) & (LATIN_ALNUM | ONLY_SPACE)) continue;
        int d = three_way(nt);
        // The next glyph has no direction of its own, so the text on both sides of the window must
        // show that this is right-to-left.
        if (d == 2) {
            const std::size_t len = last - first;
            if (first == 0) {
                // With no glyph before the window to consult, the segment must hold more
                // right-to-left letters than the window has glyphs.
                if (rtl_letters(list, kept) <= len) continue;
            } else {
                int seen = 2;
                bool reached_start = false;
                for (std::size_t k = 0; k < BLANK_LOOK; ++k) {
                    // Tested before the subtraction below, which would otherwise wrap around at
                    // the start of the list.
                    if (first < k + 1) {
                        reached_start = true;
                        break;
                    }
                    seen = three_way(kept.texts[list[first - 1 - k]]);
                    if (seen != 2) break;
                }
                // Eight neutral glyphs without reaching the start prove nothing, so the blank
                // stays. If the start was reached, the direction of the segment decides instead.
                if (seen == 2 && !reached_start) continue;
                if (seen == 2) seen = segment_direction();
                if (seen != 1) continue;
            }
            d = 2;
            bool decided = false;
            for (std::size_t k = 0; k < BLANK_LOOK; ++k) {
                if (last + k >= n) {
                    d = segment_direction();
                    decided = true;
                    break;
                }
                const int c = three_way(kept.texts[list[last + k]]);
                if (c != 2) {
                    d = c;
                    decided = true;
                    break;
                }
            }
            // Only neutrals within reach ahead: treated as left-to-right, which leaves the list
            // alone.
            if (!decided) d = 0;
        }
        // The window holds positions from `b` to `next`, so sorting by number restores content
        // order: with a blank 10 drawn over letter 12, the pair 12, 10 becomes 10, 12.
        if (d == 1 && overlap && before && last - first >= 2)
            std::sort(list.begin() + static_cast<std::ptrdiff_t>(first), list.begin() + static_cast<std::ptrdiff_t>(last));
    }
}

// ---- spaces ----------------------------------------------------------------

namespace {

}  // namespace

std::vector<std::uint8_t> space_flags(std::span<const std::uint64_t> list, const Kept& kept, float seg_size,
                                      std::span<const std::uint64_t> overlap) {
    // A flag of 1 asks for a space before the glyph at the same index. The first entry stays 0.
    // Gaps are measured first, the threshold is derived from them, and then each gap is judged.
    const std::size_t n = list.size();
    std::vector<std::uint8_t> flags(n, 0);
    // Scratch lists of the thread, reused from segment to segment.
    thread_local std::vector<float> gap, stats;
    thread_local std::vector<std::uint8_t> has_gap;
    gap.assign(n, 0);
    has_gap.assign(n, 0);
    stats.clear();
    float right = -kInf;
    for (std::size_t k = 0; k < n; ++k) {
        const auto g = list[k];
        const Box& b = kept.boxes[g];
        if (kept.base_of(g) != g) {
            // Marks get no gap of their own. One that ends within the tolerance of the next kept
            // glyph's left edge does push the right edge out, so the gap after it is not
            // overstated. At a clamped height of 10 the tolerance is 0.5.
            if (g + 1 < kept.size() && std::abs(kept.boxes[g + 1][0] - b[2]) <= MARK_TOUCH * clamped_height(b) &&
                b[2] > right)
                right = b[2];
            continue;
        }
        if (k > 0) {
            gap[k] = b[0] - right;
            has_gap[k] = 1;
        }
        // Assigned rather than maximised, so stepping back to the left gives a negative gap.
        right = b[2];
    }
    const auto same = [&](std::size_t a, std::size_t b) { return kept.texts[list[a]] == kept.texts[list[b]]; };
    for (std::size_t k = 1; k < n; ++k) {
        if (!has_gap[k]) continue;
        bool leader = false;
        // Finds the inside of a leader such as a row of dots, whose gaps would distort the
        // statistics. The glyph must equal the one before it and have three more equal ones around
        // that pair, so it takes at least five: "....." qualifies and "..." does not.
        if ((kept.cls(list[k]) & NO_WORD_CHAR) && same(k - 1, k)) {
            std::size_t more = 0;
            for (std::size_t i = 0; i < LEADER_RUN && k >= i + 2 && same(k - 2 - i, k); ++i) ++more;
            for (std::size_t i = 0; i < LEADER_RUN && k + 1 + i < n && same(k + 1 + i, k); ++i) ++more;
            leader = more >= LEADER_RUN;
        }
        if (!leader) stats.push_back(gap[k]);
    }
    float q = 0;
    if (!stats.empty()) {
        // Takes the gap a third of the way up, as an estimate of ordinary letter spacing that wide
        // word gaps do not disturb. Of nine gaps it is the fourth smallest. `total_less` keeps the
        // ordering valid even when a gap is NaN.
        const auto at = stats.begin() + static_cast<std::ptrdiff_t>(stats.size() / 3);
        std::nth_element(stats.begin(), at, stats.end(), total_less);
        const float e = *at;
        q = std::isnan(e) ? 0 : std::max(e, 0.0f);
    }
    // At a segment size of 10 the share is 1.5. Letter spacing of 1 then gives a threshold of 2.5,
    // while spacing of 6 would give 7.5 and is capped at 5.
    const float share = SPACE_SHARE * seg_size;
    // However evenly spaced the letters are, a gap this wide parts words.
    const float threshold = lesser(greater(q + share, share), WORD_GAP * seg_size);
    for (std::size_t k = 1; k < n; ++k) {
        if (!has_gap[k]) continue;
        const float g = gap[k];
        // The glyph before may be a mark, so its letter's class is used. A mark alone would hide
        // that the letter is CJK or ends in white space.
        const auto P = kept.cls(kept.base_of(list[k - 1]));
        const auto C = kept.cls(kept.base_of(list[k]));
        if ((P & HAS_CJK) && (C & HAS_CJK) && g < CJK_TIGHT * seg_size) continue;
        if (((P | C) & CLUSTER) && g < CLUSTER_TIGHT * seg_size) continue;
        // The binary search relies on `overlap` being in ascending order, as `place_glyphs` leaves
        // it.
        const bool forced = std::binary_search(overlap.begin(), overlap.end(), list[k]);
        if (!(forced || g > threshold)) continue;
        // The texts already supply white space here, and a flag would double it.
        if (((P | C) & BLANK) || (P & ENDS_SPACE) || (C & STARTS_SPACE)) continue;
        flags[k] = 1;
    }
    return flags;
}

// ---- right-to-left runs ----------------------------------------------------

namespace {

struct Item {
    bool space;
    std::uint64_t glyph;
    int cls;  // 0 left-to-right, 1 right-to-left, 2 number, 3 neutral
};

// The whole text must equal a separator, so a glyph whose text is "1," does not match.
bool is_number_separator(std::string_view t) {
    static constexpr std::string_view kSeps[] = {"+", ",", "-", ".", "/", ":", "\u066B", "\u066C"};
    return std::find(std::begin(kSeps), std::end(kSeps), t) != std::end(kSeps);
}
bool is_terminator(char32_t c) {
    return c == '#' || c == '$' || c == '%' || in_range(c, 0xA2, 0xA5) || c == 0xB0 || c == 0x066A || c == 0x2030 ||
           in_range(c, 0x20A0, 0x20CF);
}

int item_class(std::string_view t) {
    // The order of the tests matters. Digits inside the right-to-left ranges are excluded here so
    // that they count as numbers, and a text mixing letters and digits such as "a1" is a number
    // because that test precedes the letter test.
    if (any_char(t, [](char32_t c) { return in_rtl_range(c) && !is_number(c); })) return 1;
    if (any_char(t, is_number)) return 2;
    if (t.empty() || all_chars(t, is_nsm)) return 3;
    if (any_char(t, is_alpha)) return 0;
    return 3;
}

}  // namespace

void reorder_right_to_left(std::vector<std::uint64_t>& list, std::vector<std::uint8_t>& flags, const Kept& kept) {
    // Works in the manner of the Unicode bidirectional algorithm, but from visual to logical
    // order: items get classes, neutrals are resolved from their neighbours, classes become
    // levels, and runs of each level are reversed.
    std::vector<Item> items;
    items.reserve(list.size() * 2);
    for (std::size_t k = 0; k < list.size(); ++k) {
        // A word space becomes a neutral item of its own, so it takes part in the reordering and
        // can end up before a different glyph.
        if (k < flags.size() && flags[k]) items.push_back({true, 0, 3});
        items.push_back({false, list[k], item_class(kept.texts[list[k]])});
    }
    const int para = is_rtl_segment(list, kept) ? 1 : 0;
    const auto text = [&](const Item& it) { return it.space ? std::string_view{} : kept.texts[it.glyph]; };
    const std::size_t n = items.size();
    for (std::size_t i = 1; i < n; ++i) {
        Item& it = items[i];
        const Item& prev = items[i - 1];
        if (it.space || prev.space || !only_nsm(text(it))) continue;
        // A mark takes the class of the item before it when both ride on the same letter. Going
        // from left to right lets stacked marks inherit through one another.
        if (kept.base_of(it.glyph) != it.glyph && kept.base_of(it.glyph) == kept.base_of(prev.glyph)) it.cls = prev.cls;
    }
    // A single separator between two numbers joins them, so "1", ",", "2" moves as one number.
    // With two commas neither has numbers on both sides, and both stay neutral.
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (!items[i].space && is_number_separator(text(items[i])) && items[i - 1].cls == 2 && items[i + 1].cls == 2)
            items[i].cls = 2;
    const auto terminator = [&](const Item& it) {
        const auto t = text(it);
        return it.cls == 3 && !t.empty() && all_chars(t, is_terminator);
    };
    // Symbols such as "%" join an adjacent number. The forward pass carries the class through
    // "5%%" and the backward pass through "$$5".
    for (std::size_t i = 1; i < n; ++i)
        if (terminator(items[i]) && items[i - 1].cls == 2) items[i].cls = 2;
    for (std::size_t i = n; i-- > 1;)
        if (terminator(items[i - 1]) && items[i].cls == 2) items[i - 1].cls = 2;
    // Numbers after left-to-right text become part of it. Before any letter has been seen, the
    // segment's own direction stands in.
    int last = para;
    for (auto& it : items) {
        if (it.cls == 0 || it.cls == 1) last = it.cls;
        else if (it.cls == 2 && last == 0) it.cls = 0;
    }
    for (std::size_t i = 0; i < n;) {
        if (items[i].cls != 3) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && items[j].cls == 3) ++j;
        // Numbers count as right-to-left here, and the ends of the list take the segment's
        // direction. Neutrals between agreeing sides follow them, and otherwise they follow the
        // segment.
        const bool before = i == 0 ? para == 1 : items[i - 1].cls != 0;
        const bool after = j == n ? para == 1 : items[j].cls != 0;
        const int cls = before == after ? (before ? 1 : 0) : para;
        for (auto k = i; k < j; ++k) items[k].cls = cls;
        i = j;
    }
    std::vector<int> level(n);
    int top = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int c = items[i].cls;
        // Right-to-left items get level 1 and numbers level 2. Left-to-right items sit at 0, or at
        // 2 when embedded in a right-to-left segment.
        level[i] = c == 1 ? 1 : (c == 2 ? 2 : (para == 1 ? 2 : 0));
        top = std::max(top, level[i]);
    }
    std::vector<std::size_t> at(n);
    std::iota(at.begin(), at.end(), 0);
    // Reverses from the deepest level outward, so that numbers and embedded text are turned twice
    // and keep their inner order. For items 0, 1, 2 with levels 2, 2, 1, level 2 gives 1, 0, 2 and
    // level 1 gives 2, 0, 1: the letter first, then both digits in their original order.
    for (int l = top; l >= 1; --l) {
        for (std::size_t i = 0; i < n;) {
            if (level[at[i]] < l) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < n && level[at[j]] >= l) ++j;
            std::reverse(at.begin() + static_cast<std::ptrdiff_t>(i), at.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    }
    list.clear();
    flags.clear();
    bool space = false;
    for (const auto i : at) {
        if (items[i].space) {
            space = true;
            continue;
        }
        // The space attaches to the glyph that now follows it. Spaces that end up at the start or
        // the end of the list are dropped, and adjacent ones collapse into one.
        flags.push_back(space && !list.empty() ? 1 : 0);
        list.push_back(items[i].glyph);
        space = false;
    }
}

}  // namespace dovel_render::text::order
