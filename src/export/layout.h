// The page model of office export and the reading of it: each exported page
// as text blocks, images, ruled lines, background and size in the displayed
// page's points (origin bottom left, y up), the document's body text size,
// a page's dominant text angle, the reading order of positioned entries, the
// grouping of blocks into lines and paragraphs with heading levels, tables
// found from aligned text, and the flat export sequence the writers consume.
//
// Everything here is a pure function of its arguments. Floating-point values
// are ordered by the IEEE 754 total order; minima and maxima ignore a NaN
// operand; every other comparison with NaN is false. Sorts are stable, so
// results never depend on the sort method.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_export::layout {

// x0, y0, x1, y1: left, bottom, right, top.
using Rect = std::array<double, 4>;
using Rgb = std::array<double, 3>;
using Rule = Rect;

struct Block {
    std::string text;  // never empty, never white space only
    Rect rect{0, 0, 0, 0};
    double size = 0;  // font size in display points
    Rgb color{0, 0, 0};
    double angle = 0;  // baseline direction in degrees, counterclockwise
    bool space_before = false;
    bool space_after = false;
    bool bold = false;
    bool italic = false;
    std::uint8_t family = 0;  // a FontFamily: the class of face the page sets it in
    std::string link;         // the web address a link over it opens; empty for none
    std::uint32_t target = 0;  // the page (from 1) of the document a link over it goes to; 0 for none
    // Points added between its characters so that the writers' face for its
    // family sets it as wide as the page does (negative: closer together).
    double tracking = 0;
    // Whether `tracking` was measured: the writers' face for its family,
    // so spaced, sets it as wide as the page.
    bool matched = false;
    // A short mark set smaller and above the line it follows (a footnote's
    // number, a sign after a word): part of that line.
    bool raised = false;
};

// The class of a font's face, as the writers name it: unknown (the
// reader's default face), sans-serif, serif or monospaced.
enum FontFamily : std::uint8_t { kUnknownFamily = 0, kSans = 1, kSerif = 2, kMono = 3 };
// The class a font's name tells (a subset prefix and PostScript suffixes
// ignored): Courier and names with Mono or Consol monospaced; Times,
// Georgia, Garamond, Palatino, Minion, Cambria, Century, Book, Roman,
// Mincho, Song, Ming and names with Serif but not Sans serif; Helvetica,
// Arial, Verdana, Tahoma, Calibri, Univers, Frutiger, Myriad, Futura,
// Gothic, Gill, names with Sans or Grotesk sans-serif; anything else unknown.
std::uint8_t family_of(std::string_view font_name);

// One styled piece of a paragraph; borrows its block, so the pages must
// outlive the runs made from them.
struct Run {
    std::string text;
    const Block* block = nullptr;
    friend bool operator==(const Run&, const Run&) = default;
};

struct Image {
    std::string_view ext = "png";  // "jpg" for a JPEG file, else "png"
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    Rect rect{0, 0, 0, 0};
    double width = 0;   // along the image's own horizontal axis
    double height = 0;  // along its own vertical axis
    double angle = 0;
};

// One step of a drawn outline on the displayed page: a move or a line to
// p[0], p[1]; a curve through the control points p[0..3] to p[4], p[5]; a
// close of the figure.
struct PathStep {
    enum Kind : std::uint8_t { Move, Line, Curve, Close };
    Kind kind = Move;
    std::array<double, 6> p{};
    friend bool operator==(const PathStep&, const PathStep&) = default;
};

// What the page draws, in drawing order: a filled rectangle (a coloured
// band, a grey panel, a rule, a box's side), or, with a path, the outline
// within `rect` (a curve, a polygon, a logo's part, a slanted line), filled
// or stroked.
struct Shape {
    Rect rect{0, 0, 0, 0};
    Rgb color{0, 0, 0};
    std::vector<PathStep> path;  // none: the rectangle filled
    double stroke = 0;           // > 0: the path stroked this wide (points), else filled
};

// Steps one written outline holds at most when stroked outlines are joined.
inline constexpr std::size_t kMaxJoinedSteps = 4096;

// Whether `next` can be stroked as a further figure of `first`'s outline: both
// stroked outlines of one colour and width, `next` starting with a move.
// Stroking the figures of one outline draws what stroking them one by one
// draws, so the office writers join such neighbours in drawing order (a
// map's or a chart's polylines, split into their segments, are thousands of
// them) into one shape.
inline bool joins_stroke(const Shape& first, const Shape& next) {
    return first.stroke > 0 && next.stroke == first.stroke && next.color == first.color && !first.path.empty() &&
           !next.path.empty() && first.path.front().kind == PathStep::Move && next.path.front().kind == PathStep::Move;
}

// The end of the outlines joined from `shapes[at]` on: the shapes after it
// that join its stroke and that `drawn` draws, while their steps together
// stay within kMaxJoinedSteps; at + 1 for a shape that joins none.
template <class Drawn>
std::size_t joined_end(std::span<const Shape> shapes, std::size_t at, Drawn drawn) {
    std::size_t end = at + 1;
    std::size_t steps = shapes[at].path.size();
    while (end < shapes.size() && joins_stroke(shapes[at], shapes[end]) && drawn(shapes[end]) &&
           steps + shapes[end].path.size() <= kMaxJoinedSteps) {
        steps += shapes[end].path.size();
        ++end;
    }
    return end;
}

// An entry of the document's outline: its title and depth (1 for the top).
struct OutlineEntry {
    std::string title;
    std::uint32_t level = 1;
    friend bool operator==(const OutlineEntry&, const OutlineEntry&) = default;
};

struct Page {
    std::optional<Rgb> background;
    std::vector<Block> blocks;
    std::vector<Image> images;
    std::vector<Rule> rules;
    std::vector<Shape> shapes;  // drawn behind the text and pictures
    // The document outline's entries that go to this page, in the outline's
    // order.
    std::vector<OutlineEntry> outline;
    double width = 0;
    double height = 0;
};

// ---- numeric conventions ---------------------------------------------------

namespace num {
// IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
bool less(double a, double b);
bool same(double a, double b);  // equal in the total order
// Rounded half away from zero, saturating; NaN gives 0.
std::int64_t round_i64(double v);
double vertical_overlap(const Rect& a, const Rect& b);
double horizontal_overlap(const Rect& a, const Rect& b);
// Vertical overlap over half the smaller height.
bool same_line(const Rect& a, const Rect& b);
}  // namespace num

// ---- body size, page angle, reading order ----------------------------------

// The font size carrying most text over all pages, in half points; 11 for none.
double body_size(std::span<const Page> pages);
// The angle of the text carrying most weight on a page; 0 within 0.1 degrees.
double page_rotation(std::span<const Block> blocks);

// Above this many entries the reading order is a plain sort.
inline constexpr std::size_t kGreedyOrderEntries = 2000;

struct Geometry {
    Rect rect{0, 0, 0, 0};
    double size = 0;  // scales the tolerances (a font size for text)
    // A check box or mark a form sets beside its label: reading goes on
    // across the line to it before going down the label's column.
    bool mark = false;
};
// The indices of `entries` in reading order, each once.
std::vector<std::size_t> reading_indices(std::span<const Geometry> entries);

template <class T>
struct Entry {
    Rect rect{0, 0, 0, 0};
    double size = 0;
    T value;
    bool mark = false;  // as Geometry::mark
};

// The values of `entries` in reading order: columns read to their end while
// the next block sits directly below, lines started at their leftmost block.
template <class T>
std::vector<T> reading_order(std::vector<Entry<T>> entries) {
    std::vector<Geometry> geometry;
    geometry.reserve(entries.size());
    for (const auto& e : entries) geometry.push_back({e.rect, e.size, e.mark});
    std::vector<T> out;
    out.reserve(entries.size());
    for (std::size_t i : reading_indices(geometry)) out.push_back(std::move(entries[i].value));
    return out;
}

// The bounding box of the rectangle's corners turned back by `degrees`
// (x' = x cos t + y sin t, y' = y cos t - x sin t): the frame of text set at
// that angle.
Rect turned_back(const Rect& r, double degrees);

// ---- paragraph flow ---------------------------------------------------------

// A paragraph with its heading level (0 body, 1 and 2 headings).
struct Paragraph {
    std::vector<Run> runs;
    std::uint8_t level = 0;
};

// Per block, the block it continues on the same line (a bullet marker for
// the text it introduces), if any.
std::vector<std::optional<std::size_t>> continued_from(std::span<const Block> blocks);
// The page's lines: blocks that continue each other joined into runs, in the
// order of each group's first block. Blocks flagged in `used` (a table's) are
// left out; blocks past the end of `used` count as not used.
std::vector<std::vector<Run>> paragraphs(std::span<const Block> blocks, const std::vector<bool>& used);
// The page's paragraphs: its lines in page order with wrapped lines joined.
std::vector<std::vector<Run>> flowing_paragraphs(std::span<const Block> blocks, const std::vector<bool>& used,
                                                 double body);
// 0 for body text, 1 or 2 for a heading, from its blocks' sizes and weights.
std::uint8_t para_level(std::span<const Run> runs, double body);

// ---- tables -----------------------------------------------------------------

inline constexpr std::size_t kMaxTableColumns = 63;
// Rule comparisons one page may make.
inline constexpr std::uint64_t kRuleBudget = 4000000;

struct Borders {
    bool top = false;
    bool left = false;
    bool bottom = false;
    bool right = false;
    friend bool operator==(const Borders&, const Borders&) = default;
};

struct Cell {
    std::string text;
    double size = 11.0;
    Rgb color{0, 0, 0};
    std::size_t span = 1;
    bool bold = false;
    bool italic = false;
    std::uint8_t family = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Table {
    std::vector<double> columns;  // left x of each column, ascending
    std::vector<std::vector<Cell>> rows;  // top to bottom
    Rect rect{0, 0, 0, 0};
    std::optional<Borders> borders;  // only when the rules draw the inner grid
};

// The page's tables from the top down, and per block whether a table cell took it.
std::pair<std::vector<Table>, std::vector<bool>> tables(std::span<const Block> blocks, std::span<const Rule> rules);

// The page's ruled boxes (x0, y0, x1, y1, the lines' centres): pairs of
// horizontal rules of the same extent joined at both ends by vertical
// rules, at least 12 points each way; a box inside another is left out.
// Ordered from the top down; the comparisons (4,000,000) and the boxes
// (256) are bounded per page.
std::vector<Rect> ruled_boxes(std::span<const Rule> rules);
// Whether `r` lies inside `box` (3 points of slack).
bool inside_box(const Rect& r, const Rect& box);

// ---- footnotes ---------------------------------------------------------------

// A footnote of a page: the raised mark after a word of its text, and the
// note at the page's foot, below a short rule, in smaller type, starting
// with the same mark.
struct Footnote {
    std::size_t mark = 0;           // the mark's block
    std::string label;              // the mark's text ("1", "*", "\u2020")
    std::vector<std::size_t> note;  // the note's blocks in reading order, its own mark first
    Rect area{0, 0, 0, 0};          // the note's blocks' bounds
    double rule = 0;                // the height of the rule above the notes
};
// Lines below the rule a page's notes may hold at most.
inline constexpr std::size_t kMaxNoteLines = 400;
// The page's footnotes, in the order of their notes; a mark without a note,
// or a note without its mark, is none. Bounded by the page's blocks below
// its lowest short rule (kMaxNoteLines lines).
std::vector<Footnote> footnotes(const Page& page);
// Whether the text is one a footnote's mark may have: up to three digits,
// or one of * \u2020 \u2021 \u00A7 \u00B6 # (or the sign doubled).
bool mark_text(std::string_view text);

// ---- export sequence --------------------------------------------------------

struct PageBreak {
    friend bool operator==(const PageBreak&, const PageBreak&) = default;
};
// A paragraph, a table, an image of a page (borrowed) or a page boundary.
using Item = std::variant<Paragraph, Table, const Image*, PageBreak>;

// One page's entries before ordering: paragraphs (placed at their first
// line), tables and images, turned back by the page's text angle, sizes
// clamped to 1..200.
std::vector<Entry<Item>> page_entries(const Page& page, double body);

// The pages as one sequence in reading order, a page break between pages.
// The items borrow the pages' blocks and images.
std::vector<Item> items(std::span<const Page> pages);

}  // namespace dovel_export::layout
