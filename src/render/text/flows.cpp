// Grouping a page's glyphs into flows of one writing direction, the frames
// their boxes are measured in, and the order of the flows on the page.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "render/text/layout.h"

namespace dovel_render::text::layout {

using device::GlyphEntry;

namespace {

// The largest value serves as "no rank", so it loses every std::min in `flow_rank` and puts
// unranked flows last.
constexpr std::uint64_t kNoRank = std::numeric_limits<std::uint64_t>::max();

// A NaN in `a` yields `b`, and a NaN in `b` fails the comparison and yields `a`, so the result is
// NaN only when both are; std::min would keep a NaN first argument.
double lesser(double a, double b) { return (b < a || std::isnan(a)) ? b : a; }
double greater(double a, double b) { return (b > a || std::isnan(a)) ? b : a; }

using Dir = std::array<double, 2>;

// A glyph seen in the frame of direction r: the start and end of its cell
// along r (the middles of its start and end edges) and its extent across.
struct Measure {
    double start, end, lo, hi;
    double height() const { return hi - lo; }
    double centre() const { return (lo + hi) / 2; }
};

// Projects the quad's corners on r and on its perpendicular. With r = (1, 0) and corners (10, 20),
// (16, 20), (16, 30), (10, 30) the result is start 10, end 16, lo 20, hi 30. Start and end are put
// in order, so a cell running against r still has start <= end.
Measure measure(const TextGlyph& g, const Dir& r) {
    const auto& q = g.quad;
    const auto along = [&](double x, double y) { return x * r[0] + y * r[1]; };
    const auto across = [&](double x, double y) { return y * r[0] - x * r[1]; };
    const double a = along((double(q[0]) + q[6]) / 2, (double(q[1]) + q[7]) / 2);  // start edge p0-p3
    const double b = along((double(q[2]) + q[4]) / 2, (double(q[3]) + q[5]) / 2);  // end edge p1-p2
    Measure m{lesser(a, b), greater(a, b), across(q[0], q[1]), across(q[0], q[1])};
    for (int k = 1; k < 4; ++k) {
        const double c = across(q[2 * k], q[2 * k + 1]);
        m.lo = lesser(m.lo, c);
        m.hi = greater(m.hi, c);
    }
    return m;
}

// Whether glyph n carries on the run that glyph p ends.
bool continues_run(const GlyphEntry& p, const GlyphEntry& n) {
    const Dir& dp = p.dir;
    const Dir& dn = n.dir;
    // The cross product must stay below the dot product, a turn of less than 45 degrees. Written
    // as a negated "<", the test also refuses NaN directions.
    if (!(std::abs(dp[0] * dn[1] - dp[1] * dn[0]) < dp[0] * dn[0] + dp[1] * dn[1])) return false;
    const Measure mp = measure(p.glyph, dp), mn = measure(n.glyph, dp);
    // Tolerances scale with the smaller of the two heights, each taken across its own glyph's
    // direction, so a big glyph beside a small one does not loosen them. The floor keeps flat
    // cells from shrinking them to nothing.
    const double h = greater(lesser(mp.height(), measure(n.glyph, dn).height()), CURVE_MIN_HEIGHT);
    return std::abs(mn.centre() - mp.centre()) < CURVE_CENTRE_SLACK * h && mn.start - mp.end < CURVE_GAP * h &&
           mn.start > mp.start - CURVE_STEP_BACK * h;
}

// Flows of one kind in ascending key order, first found first among equals.
void sort_by_rank(std::vector<Flow>& flows, const std::vector<std::uint64_t>& ranks) {
    // Each key is worked out once, since `flow_rank` walks a flow's whole order; indices are
    // sorted and the flows then moved once each.
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
    keyed.reserve(flows.size());
    for (std::size_t i = 0; i < flows.size(); ++i) keyed.emplace_back(flow_rank(flows[i], ranks), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Flow> out;
    out.reserve(flows.size());
    for (const auto& [key, i] : keyed) out.push_back(std::move(flows[i]));
    flows = std::move(out);
}

}  // namespace

bool is_oblique(const std::array<double, 2>& d) { return std::min(std::abs(d[0]), std::abs(d[1])) > DIRECTION_SLACK; }

// Opposite directions such as (1, 0) and (-1, 0) also have a zero cross product; the positive dot
// product is what tells them apart.
bool aligned(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return a[0] * b[0] + a[1] * b[1] > 0 && std::abs(a[0] * b[1] - a[1] * b[0]) <= DIRECTION_SLACK;
}

Groups group_glyphs(std::span<const GlyphEntry> glyphs) {
    Groups g;
    std::vector<std::uint8_t> curved(glyphs.size(), 0);
    // The runs cut the glyph list where one glyph does not carry on from the
    // one before; only a run holding an oblique glyph can bend, so only the
    // runs around oblique glyphs are looked for.
    std::size_t done = 0;  // glyphs before this belong to runs already seen
    for (std::size_t at = 0; at < glyphs.size(); ++at) {
        if (at < done || !is_oblique(glyphs[at].dir)) continue;
        std::size_t start = at, end = at + 1;
        while (start > done && continues_run(glyphs[start - 1], glyphs[start])) --start;
        while (end < glyphs.size() && continues_run(glyphs[end - 1], glyphs[end])) ++end;
        done = end;
        bool bends = false;
        // Comparing with the run's first glyph, not the neighbour, lets many small turns add up to
        // a bend. A straight oblique run is left for the rows below.
        for (std::size_t i = start; i < end && !bends; ++i) bends = !aligned(glyphs[start].dir, glyphs[i].dir);
        if (bends) {
            std::vector<std::uint64_t> run(end - start);
            for (std::size_t i = start; i < end; ++i) run[i - start] = i, curved[i] = 1;
            g.curved.push_back(std::move(run));
        }
    }
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        if (curved[i]) continue;
        const Dir& d = glyphs[i].dir;
        if (!is_oblique(d)) {
            g.buckets[glyphs[i].turn & 3].push_back(i);
            continue;
        }
        // A row keeps the direction of its first glyph, so its frame does not drift as others
        // join; the first row that matches takes the glyph.
        const auto row = std::find_if(g.rows.begin(), g.rows.end(), [&](const ObliqueRow& r) { return aligned(r.dir, d); });
        if (row != g.rows.end()) {
            row->glyphs.push_back(i);
        } else {
            g.rows.push_back(ObliqueRow{d, {i}});
        }
    }
    return g;
}

std::vector<Box> row_boxes(std::span<const GlyphEntry> glyphs, std::span<const std::uint64_t> indices,
                           const std::array<double, 2>& dir) {
    std::vector<Box> out;
    out.reserve(indices.size());
    for (const auto i : indices) {
        if (i >= glyphs.size()) {
            // An empty box holds the place of a bad index, keeping boxes and indices parallel.
            out.push_back({});
            continue;
        }
        const Measure m = measure(glyphs[i].glyph, dir);
        out.push_back({static_cast<float>(m.start), static_cast<float>(m.lo), static_cast<float>(m.end),
                       static_cast<float>(m.hi)});
    }
    return out;
}

// Unrolls the curve onto a straight line, adding up the steps between neighbours. Two glyphs 6
// wide and 10 high, the second starting 7 further on at the same centre, give (0, -5, 6, 5) and
// (7, -5, 13, 5).
std::vector<Box> curve_boxes(std::span<const GlyphEntry> glyphs, std::span<const std::uint64_t> indices) {
    std::vector<Box> out;
    out.reserve(indices.size());
    double along = 0, across = 0;
    const GlyphEntry* prev = nullptr;
    for (const auto i : indices) {
        if (i >= glyphs.size()) {
            out.push_back({});
            continue;
        }
        const GlyphEntry& e = glyphs[i];
        if (prev) {
            // Both cells are measured in the previous glyph's direction, because positions taken
            // in different frames cannot be subtracted.
            const Measure mine = measure(e.glyph, prev->dir), theirs = measure(prev->glyph, prev->dir);
            along += mine.start - theirs.start;
            across += mine.centre() - theirs.centre();
        }
        const Measure own = measure(e.glyph, e.dir);
        const double half = own.height() / 2, w = own.end - own.start;
        out.push_back({static_cast<float>(along), static_cast<float>(across - half), static_cast<float>(along + w),
                       static_cast<float>(across + half)});
        prev = &e;
    }
    return out;
}

Flow flow_of_group(std::span<const GlyphEntry> glyphs, const std::optional<std::array<double, 2>>& dir,
                   std::vector<std::uint64_t> indices, std::optional<std::uint64_t> budget) {
    // The boxes must be built before `indices` is moved away in the next statement. No direction
    // means a curved run.
    auto boxes = dir ? row_boxes(glyphs, indices, *dir) : curve_boxes(glyphs, indices);
    return arrange_flow(glyphs, std::move(indices), std::move(boxes), false, 0, budget);
}

// A flow ranks by its earliest glyph: order {4, 2} with ranks 9 and 3 gives 3. An empty flow gets
// `kNoRank`.
std::uint64_t flow_rank(const Flow& flow, const std::vector<std::uint64_t>& ranks) {
    std::uint64_t key = kNoRank;
    for (const auto g : flow.order)
        if (g < ranks.size()) key = std::min(key, ranks[g]);
    return key;
}

std::vector<std::uint64_t> natural_ranks(std::span<const GlyphEntry> glyphs, float W, float H,
                                         std::optional<std::uint64_t> budget) {
    std::array<std::vector<std::uint64_t>, 4> buckets;
    // Every glyph takes part here, curved and oblique ones too, filed under its quarter turn, so
    // that chains and upright text share one numbering.
    for (std::size_t i = 0; i < glyphs.size(); ++i) buckets[glyphs[i].turn & 3].push_back(i);
    std::vector<std::uint64_t> ranks(glyphs.size(), kNoRank);
    std::uint64_t next = 0;
    for (const Flow& f : quadrant_flows(glyphs, std::move(buckets), W, H, budget))
        for (const auto g : f.order) {
            if (g < ranks.size()) ranks[g] = next;
            ++next;
        }
    return ranks;
}

PageFlows page_flows(std::span<const GlyphEntry> glyphs, float W, float H, std::optional<std::uint64_t> budget) {
    Groups groups = group_glyphs(glyphs);
    PageFlows out;
    out.turns = quadrant_flows(glyphs, std::move(groups.buckets), W, H, budget);
    for (auto& run : groups.curved) out.chains.push_back(flow_of_group(glyphs, std::nullopt, std::move(run), budget));
    for (auto& row : groups.rows) out.chains.push_back(flow_of_group(glyphs, row.dir, std::move(row.glyphs), budget));
    // The second layout of the whole page is needed just to order chains, so pages without them
    // skip it and `natural` stays as constructed.
    if (!out.chains.empty()) {
        out.natural = natural_ranks(glyphs, W, H, budget);
        sort_by_rank(out.chains, out.natural);
    }
    return out;
}

}  // namespace dovel_render::text::layout
