// Reading order of one text flow: repeated drawings dropped, glyphs cut into
// segments on one baseline (marks and raised or lowered scripts kept on
// their line), segments stacked into blocks read down a column before
// moving right, glyphs ordered inside each segment, word spaces from the
// segment's own spacing, right-to-left runs in logical order, and the
// segments joined into lines.
//
// Boxes are in the flow frame: x along the writing direction, y across it,
// downwards. A `Flow` names its glyphs `order` and carries the caller's
// `flag` and `tag` (for a flow of one writing direction: true and the
// direction's quarter turn); elsewhere these are known as a flow's glyph
// list, its axis-aligned flag and its quadrant. `LayoutGlyph::text` views
// the caller's glyph text instead of copying it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "render/text.h"
#include "render/text/device.h"
#include "render/text/order.h"

namespace dovel_render::text::layout {

using order::Box;

struct LayoutGlyph {
    std::string_view text;
    Box flow_box{};
    std::array<float, 8> quad{};
    std::array<float, 2> dir{1, 0};
};

struct Flow {
    std::vector<std::uint64_t> order;
    std::vector<std::uint32_t> lines;
    std::vector<std::uint8_t> space_before;
    float top = 0;
    bool flag = false;
    std::uint8_t tag = 0;
};

struct Arranged {
    std::vector<std::uint64_t> order;  // indices into the LayoutGlyph list
    std::vector<std::uint32_t> lines;
    std::vector<std::uint8_t> space_before;
};

// A combining mark riding on its letter: the mark's x0 within this many
// mark heights of the letter's horizontal extent.
inline constexpr float RIDE_REACH = 0.3f;
// How far (in text sizes) a drawn-back space may start inside the glyph
// before it, and how near its neighbours must meet, to be no word space.
inline constexpr float SPACE_BACK_REACH = 0.05f;
bool rides_on(const LayoutGlyph& base, const LayoutGlyph& mark);
// Box a (size sa) sits on box b (size sb) as a raised or lowered script.
bool is_script_of(const Box& a, float sa, const Box& b, float sb);

// The work of merging overlapping segments, attaching scripts, stacking
// segments into blocks and ordering the blocks shares one budget per
// `arrange` call: a pair or candidate test costs one unit. Once it is spent
// merging stops, every remaining segment starts its own block and the
// remaining blocks are read top-most first.
inline constexpr std::uint64_t LAYOUT_BUDGET_PER_SEGMENT = 64;
inline constexpr std::uint64_t LAYOUT_BUDGET_BASE = 16'777'216;
std::uint64_t layout_budget(std::size_t segments);

// The merging stages on their own: overlapping segments merged, then raised
// and lowered scripts attached, again until nothing changes; the remaining
// segments in list order. `units` is the budget, left as it is left.
std::vector<order::Seg> merge_segments(std::vector<order::Seg> segs, std::uint64_t& units);
// Blocks of the segments in reading order, each its segment indices in
// stacking order. A block level with the next block of a column, across one
// of `gutters` to its right, does not hold up that column.
std::vector<std::vector<std::uint64_t>> read_blocks(const std::vector<order::Seg>& segs, std::uint64_t& units,
                                                    const std::vector<Box>& gutters = {});

// Glyph repeats: how many glyphs back a repeated drawing is looked for, and
// how many earlier segments one segment is compared with.
inline constexpr std::size_t REPEAT_LOOKBACK = 4;
inline constexpr std::uint32_t REPEAT_SEG_CANDIDATES = 32;

// Orders the glyphs of one flow. `budget` replaces the layout budget (for
// tests; none: the budget of the flow's segment count).
Arranged arrange(std::span<const LayoutGlyph> glyphs, std::optional<std::uint64_t> budget = std::nullopt);

// One flow of the page's glyphs: `indices` into `glyphs`, each with its box
// in the flow frame. `budget` as for `arrange`.
Flow arrange_flow(std::span<const device::GlyphEntry> glyphs, std::vector<std::uint64_t> indices,
                  std::vector<Box> boxes, bool flag, std::uint8_t tag,
                  std::optional<std::uint64_t> budget = std::nullopt);

// A glyph's box (page view space, page W x H) in the frame of its quarter
// turn, where that turn's text reads left to right, top to bottom.
Box turn_box(const Rect& bbox, unsigned turn, float width, float height);

// Order of the flows of the four quarter turns: the flow reaching highest on
// the page first (`top` in IEEE 754 totalOrder), equal tops in turn order
// (the caller sorts stably). Known elsewhere as the top order of the
// quadrant flows.
order::Cmp flow_top_order(const Flow& a, const Flow& b);

// One flow per non-empty list of `buckets` (glyph indices of turn 0 to 3,
// each in its turn's frame), sorted by `flow_top_order`. `budget` as for
// `arrange`.
std::vector<Flow> quadrant_flows(std::span<const device::GlyphEntry> glyphs,
                                 std::array<std::vector<std::uint64_t>, 4> buckets, float width, float height,
                                 std::optional<std::uint64_t> budget = std::nullopt);

// Writes flows into a page text, each glyph once: the first piece naming a
// glyph takes it, later names of it are skipped, as are indices past the
// glyph list.
class FlowWriter {
public:
    FlowWriter(std::vector<device::GlyphEntry>& glyphs, PageText& out, float width, float height);
    // Appends up to the shortest of the three lists. Line numbers continue
    // after the last one written (0 for the first piece), saturating at
    // 2^32 - 1. A glyph of an axis-aligned piece (`flag`) has its box passed
    // through its turn's frame and back.
    void emit_flow(std::span<const std::uint64_t> order, std::span<const std::uint32_t> lines,
                   std::span<const std::uint8_t> space_before, bool flag = false, std::uint8_t tag = 0);
    // Appends each line of the flow (its runs of equal line numbers) as
    // one new line, calling `before` with each line's glyphs first.
    void emit_lines(const Flow& flow,
                    const std::function<void(std::span<const std::uint64_t>)>& before = nullptr);

private:
    std::vector<device::GlyphEntry>& glyphs_;
    std::vector<std::uint8_t> taken_;
    PageText& out_;
    float width_, height_;
};

// The lines of a flow: [start, end) ranges of its runs of equal line numbers,
// up to the shortest of its three lists.
std::vector<std::pair<std::size_t, std::size_t>> flow_lines(const Flow& flow);

// Grouping by writing direction. A direction is oblique when both its
// components exceed DIRECTION_SLACK; two directions are aligned when they
// point the same way and their cross product is at most DIRECTION_SLACK
// (the single-precision 0.15, compared in double precision).
inline constexpr double DIRECTION_SLACK = static_cast<double>(0.15f);
bool is_oblique(const std::array<double, 2>& d);
bool aligned(const std::array<double, 2>& a, const std::array<double, 2>& b);

// A run of consecutive glyphs follows a curve from glyph P to the next glyph
// N when their directions differ by less than 45 degrees and, in P's frame
// with h = max(min(height of P, height of N in its own frame), 0.1): their
// centres lie within CURVE_CENTRE_SLACK x h, N starts less than CURVE_GAP x h
// after P ends and no more than CURVE_STEP_BACK x h before P starts.
inline constexpr double CURVE_MIN_HEIGHT = 0.1;
inline constexpr double CURVE_CENTRE_SLACK = 0.5;
inline constexpr double CURVE_GAP = 3;
inline constexpr double CURVE_STEP_BACK = 2;

// Oblique glyphs of one direction (the first glyph's), in page order.
struct ObliqueRow {
    std::array<double, 2> dir{1, 0};
    std::vector<std::uint64_t> glyphs;
};

// The glyphs of a page by group: runs that bend (holding an oblique glyph
// and a direction not aligned with their first glyph's), in page order; the
// other glyphs along the page axes by quarter turn; the other oblique glyphs
// in rows, in the order the rows were started. Rows are pairwise more than
// about 8.6 degrees apart, so a page has a few dozen at most.
struct Groups {
    std::vector<std::vector<std::uint64_t>> curved;
    std::array<std::vector<std::uint64_t>, 4> buckets;
    std::vector<ObliqueRow> rows;
};
Groups group_glyphs(std::span<const device::GlyphEntry> glyphs);

// Boxes of an oblique row in the frame of its direction (double precision,
// stored in single precision).
std::vector<Box> row_boxes(std::span<const device::GlyphEntry> glyphs, std::span<const std::uint64_t> indices,
                           const std::array<double, 2>& dir);
// Boxes of a curved run unrolled onto a straight line: each glyph keeps its
// own width and height and moves on by the step from the glyph before it,
// both seen in that glyph's frame; the first box starts at along 0 centred
// on across 0.
std::vector<Box> curve_boxes(std::span<const device::GlyphEntry> glyphs, std::span<const std::uint64_t> indices);
// The flow of an oblique row (its direction given) or a curved run (none):
// not axis-aligned, turn 0.
Flow flow_of_group(std::span<const device::GlyphEntry> glyphs, const std::optional<std::array<double, 2>>& dir,
                   std::vector<std::uint64_t> indices, std::optional<std::uint64_t> budget = std::nullopt);

// The least rank of a flow's glyphs (indices past the table ignored);
// 2^64 - 1 for none.
std::uint64_t flow_rank(const Flow& flow, const std::vector<std::uint64_t>& ranks);
// Each glyph's place when every glyph of the page is read by its quarter
// turn alone (the flows of the four turns in top order); 2^64 - 1 for
// glyphs the layout dropped.
std::vector<std::uint64_t> natural_ranks(std::span<const device::GlyphEntry> glyphs, float width, float height,
                                         std::optional<std::uint64_t> budget = std::nullopt);

// The flows of a page: those of the quarter turns in top order, those of
// curved runs and oblique rows ordered by their natural rank (runs before
// rows among equals), and the natural ranks (empty without such flows).
struct PageFlows {
    std::vector<Flow> turns;
    std::vector<Flow> chains;
    std::vector<std::uint64_t> natural;
};
PageFlows page_flows(std::span<const device::GlyphEntry> glyphs, float width, float height,
                     std::optional<std::uint64_t> budget = std::nullopt);

// The page text of a page's glyph records (moved in): the flows of the
// quarter turns read from the top of the page down, turned lines inside the
// upright body read where they stand, each flow of a curved run or oblique
// row read where its first glyph would stand among the turns' lines;
// truncated flag unset. `budget`
// as for `arrange`.
PageText page_text(std::vector<device::GlyphEntry> entries, float width, float height,
                   std::optional<std::uint64_t> budget = std::nullopt);

}  // namespace dovel_render::text::layout

namespace dovel_render::text::device {

// A turned line (of turn 1 or 3) read inside the upright flow.
struct InPlace {
    std::vector<std::uint64_t> order;
    std::vector<std::uint8_t> space_before;
    std::uint64_t key = std::numeric_limits<std::uint64_t>::max();  // known elsewhere as its position
    bool flag = true;
    std::uint8_t tag = 0;
};

struct MovedLines {
    std::size_t main = 0;              // the upright flow among the flows
    std::vector<InPlace> records;      // sorted by key
    std::vector<std::uint64_t> ranks;  // per page glyph: its place among the upright and moved glyphs
};

// Takes out of the quarter-turn flows (sorted by their top order) the lines
// of turn 1 or 3 whose centre lies inside the box of the upright flow, when
// that flow holds more glyphs than every other. None moved: no records.
MovedLines turned_lines_in_place(std::span<const GlyphEntry> glyphs, std::vector<layout::Flow>& flows,
                                 std::optional<std::uint64_t> budget = std::nullopt);

}  // namespace dovel_render::text::device
