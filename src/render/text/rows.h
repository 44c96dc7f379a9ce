// Rows of a flow's segments and the empty strips that run down through
// them. A strip that stays empty through several consecutive rows is either
// the gutter between two columns of running text or the space between the
// columns of a table (or of a key and description list, or of a listing's
// line numbers and its code). Segments that span a column gutter are cut at
// it, so that each column is read down on its own; segments on either side
// of a table's strip are joined into one row, so that the table is read row
// by row. A gap that no neighbouring row shares, such as a word gap of
// justified text or the gap of a single line, is left as it is. A line's
// trailing space covers nothing, and a row holding text on one side of a
// strip only (columns whose baselines drift apart) lets the strip run on
// through it to the rows past it. A column of numbers beside labels parts a
// table's cells further apart than a strip of words does, and a strip with
// numbers on both sides of it on most of its rows is never a gutter. A
// strip that runs the full height of a long block between two columns of
// their own parts them however narrow it is, and no table row is joined
// across it.
#pragma once

#include <cstdint>
#include <vector>

#include "render/text/order.h"

namespace dovel_render::text::layout {

// A gap is looked at when it is at least this many text sizes wide; the
// strip it opens must stay that wide through every row it runs through.
inline constexpr float STRIP_MIN_WIDTH = 0.8f;
// A strip runs through a neighbouring row when that row's top lies less than
// this many sizes under the row above (the line gap of a block).
inline constexpr float STRIP_LINE_GAP = 1.1f;
// How many rows above and below a row are followed along a strip.
inline constexpr int STRIP_ROWS = 4;
// A strip is a column gutter when it runs through at least this many rows
// and, on each of its sides, at least `GUTTER_WIDE_ROWS` of those rows hold
// running text at least `COLUMN_MIN_WIDTH` sizes wide next to it.
inline constexpr int GUTTER_MIN_ROWS = 3;
inline constexpr int GUTTER_WIDE_ROWS = 2;
inline constexpr float COLUMN_MIN_WIDTH = 12.0f;
// A strip with text on both sides on DENSE_COLUMN_ROWS rows or more, that
// no row of their block crosses, is a gutter too (an index's or a list's
// columns of short lines) where the widest text left of it is at least
// DENSE_WIDTH_SHARE of the widest right of it (keys beside their longer
// descriptions are a table's), unless the text beside it is numbers (a
// listing's line numbers, a table's figures).
inline constexpr int DENSE_COLUMN_ROWS = 8;
// ... in a block of at least this many rows (a short table standing alone
// keeps its rows).
inline constexpr int DENSE_BLOCK_ROWS = 12;
inline constexpr float DENSE_WIDTH_SHARE = 0.6f;
// A strip that runs the full height of such a block parts columns however
// narrow, when each side runs TABLE_MAX_GAP sizes wide on this many rows
// at least (besides the other tests of `full_height_columns`).
inline constexpr int COLUMN_WIDE_ROWS = 3;
// How many rows above and below a strip's rows are looked at for one of its
// block crossing it.
inline constexpr std::size_t BLOCK_ROWS_LOOKED_AT = 64;
// A gutter is carried on through further rows that leave its strip empty
// and hold text within GUTTER_CARRY_REACH sizes of it, until a row covers
// the strip or such rows stand GUTTER_CARRY_GAP sizes apart.
inline constexpr float GUTTER_CARRY_REACH = 2.0f;
inline constexpr float GUTTER_CARRY_GAP = 2.5f;
// A row leaves the strip empty when none of its text reaches further into
// it than this many sizes from either edge.
inline constexpr float GUTTER_EDGE_WEAR = 0.15f;
// Any other strip through at least two rows, with no running text left of
// it on any of them, parts the cells of a table: the segments on its two
// sides are joined when no row it runs through has them this many sizes
// apart or more.
inline constexpr float TABLE_MAX_GAP = 8.0f;
// ... a limit that holds for a strip through fewer rows than this with text
// on both sides on their shared baselines: more are a table's rows whatever
// the spacing of its columns, when the cells left of the strip are narrower
// than TABLE_MAX_GAP sizes and those right of it start, or end, within
// TABLE_ALIGN sizes of each other.
inline constexpr int TABLE_ALIGNED_ROWS = 3;
inline constexpr float TABLE_ALIGN = 0.5f;
// A strip with a number beside it on every row it runs through (but one, a
// heading) parts a table's cells up to this gap.
inline constexpr float TABLE_NUMBER_MAX_GAP = 16.0f;

// The segments cut at column gutters and joined across table strips, in
// list order (a cut segment's pieces left to right in its place, a joined
// row in the place of its first segment). Each row or gap test costs one
// unit of `units`; once they are spent the segments stay as they are.
// The rows of the segments: segments whose middles lie within 0.3 of the
// smaller size of the row's first one and whose sizes are within 35 % of
// it, taken in order of their middles; each row its segment indices in
// that order. Segments whose box is not finite are in none.
std::vector<std::vector<std::uint64_t>> row_groups(const std::vector<order::Seg>& segs);

// The column gutters found: x0 and x1 the strip, y0 and y1 the rows it runs
// through. At most `MAX_GUTTERS` are kept.
inline constexpr std::size_t MAX_GUTTERS = 64;
struct Strips {
    std::vector<order::Seg> segs;
    std::vector<order::Box> gutters;
};
Strips rows_and_strips(std::vector<order::Seg> segs, const order::Kept& kept, std::uint64_t& units);

// Whether a column gutter parts boxes a and b: it runs beside both, one on
// each side of it.
bool parted_by_gutter(const order::Box& a, const order::Box& b, const std::vector<order::Box>& gutters);
// Whether a column gutter runs beside boxes a and b, both on the same side
// of it.
bool beside_one_gutter(const order::Box& a, const order::Box& b, const std::vector<order::Box>& gutters);

namespace testing_hooks {
// How many covered stretches this thread's layouts have sorted for the
// full-height strips of their blocks (only grows).
std::uint64_t stretches_sorted();
}  // namespace testing_hooks

}  // namespace dovel_render::text::layout
