// The order of the glyphs inside one line segment: segment records, the
// left-to-right placement of a segment's runs (zero-width glyphs slotted in
// by position, marks after their letter, overprinting runs kept whole), the
// word spaces of a segment and the logical order of its right-to-left runs.
//
// Positions are indices into `arrange`'s list of kept glyphs (content
// order); a `Kept` view gives their boxes, texts and bases. Every sort moves
// positions or small records, never glyph records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dovel_render::text::order {

using Box = std::array<float, 4>;  // x0, y0, x1, y1 in the flow frame (y down)

// A range [start, end) of consecutive kept positions.
struct Run {
    std::uint64_t start = 0, end = 0;
};
// The further runs merged into a segment, in merge order.
using SegExtra = std::vector<Run>;

// One line segment: its own run, its union box, the runs merged into it and
// the largest clamped glyph height among its glyphs.
struct Seg {
    std::uint64_t start = 0, end = 0;
    Box bbox{};
    std::optional<SegExtra> extra;
    float size = 0;

    // Grows the segment by a box of size `s` (raised and lowered scripts
    // keep the line's vertical extent; a clearly larger box takes it over).
    void extend_box(const Box& box, float s);
    // Joins another segment into this one (the other is consumed).
    void merge(Seg&& other);
};

// What the orders ask of a glyph text, found once per glyph.
enum TextClass : std::uint16_t {
    MARK_TEXT = 1,          // not empty, only non-spacing marks outside the right-to-left ranges
    BASE_TEXT = 2,          // a character that is not white space, none in the right-to-left ranges
    HAS_RTL = 4,            // a character in the right-to-left ranges
    BLANK = 8,              // empty or only white space
    ONLY_SPACE = 16,        // not empty, only white space
    STARTS_SPACE = 32,      // its first character is white space
    ENDS_SPACE = 64,        // its last character is white space
    HAS_CJK = 128,          // a character of a script written without word spaces (CJK but Hangul)
    CLUSTER = 256,          // not empty, only marks outside the right-to-left ranges, one of a cluster script
    NO_WORD_CHAR = 512,     // no alphanumeric and no white-space character
    HAS_NON_MARK = 1024,    // a character that is not a non-spacing mark
    LATIN_ALNUM = 2048,     // an alphanumeric character outside the right-to-left ranges
};
std::uint16_t text_class(std::string_view text);

// The kept glyphs as the order functions read them.
struct Kept {
    std::span<const Box> boxes;                // by position
    std::span<const std::string_view> texts;   // by position
    std::span<const std::uint64_t> base;       // by position: the letter a mark rides on, or itself
    std::span<const std::uint16_t> classes = {};  // by position, `text_class` (found here when empty)

    std::uint16_t cls(std::uint64_t p) const { return p < classes.size() ? classes[p] : text_class(texts[p]); }

    std::size_t size() const { return boxes.size(); }
    std::uint64_t base_of(std::uint64_t p) const { return p < base.size() ? base[p] : p; }
    // A mark is placed at the left edge of its letter.
    float key(std::uint64_t p) const {
        const auto b = base_of(p);
        return b < boxes.size() ? boxes[b][0] : 0.0f;
    }
};

// The three-way results of the orders.
enum class Cmp : signed char { Less = -1, Equal = 0, Greater = 1 };

// IEEE 754 totalOrder of two floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
Cmp total_order(float a, float b);
inline bool total_less(float a, float b) { return total_order(a, b) == Cmp::Less; }

// A pair of `collide`: a position and the number of its wide run.
struct Pair {
    std::uint64_t position = 0, run = 0;
};
// One run of a colliding group once its glyphs are ordered.
struct Row {
    std::uint64_t start = 0, end = 0;  // slice of the group's glyph list
    std::uint64_t run_start = 0;
    std::uint64_t first = 0;           // leftmost glyph
    float left = 0;                    // least placement key of its glyphs
    float right = 0;                   // greatest x1 of its own glyphs
};
// One block of `collide`'s output: a lone glyph or a whole colliding group.
struct Unit {
    std::uint64_t start = 0, end = 0;  // slice of the output list
    std::uint64_t lead = 0;            // the glyph, or the least run start of the group
    float left = 0;
};
static_assert(sizeof(Pair) == 16 && sizeof(Row) == 40 && sizeof(Unit) == 32);

Cmp glyph_order(std::uint64_t a, std::uint64_t b, const Kept& kept);
Cmp pair_order(const Pair& p, const Pair& q, const Kept& kept);
Cmp row_order(const Row& r, const Row& s);
Cmp unit_order(const Unit& u, const Unit& v);

// A glyph of width at most this times its clamped height is zero-width.
inline constexpr float ZERO_WIDTH = 0.05f;
// The collision scan of a segment examines at most this many pairs per pair;
// past that all its wide runs count as one colliding group.
inline constexpr std::uint64_t COLLIDE_BUDGET_PER_PAIR = 16;
// Two runs collide when their glyphs overlap by more than this times the
// smaller size; a row starting this many segment sizes inside what came
// before it starts an overprinting row.
inline constexpr float COLLIDE_OVERLAP = 0.25f;
inline constexpr float ROW_BREAK = 0.5f;

// A segment's positions in reading order, and the glyphs that start an
// overprinting row (ascending): a space may always go before them.
struct Placed {
    std::vector<std::uint64_t> order;
    std::vector<std::uint64_t> overlap;
};
Placed place_glyphs(std::span<const Run> runs, const Kept& kept, float seg_size);
// The wide runs of one segment in reading order; row breaks into `overlap`.
std::vector<std::uint64_t> collide(std::span<const Run> wide, const Kept& kept, float seg_size,
                                   std::vector<std::uint64_t>& overlap);

enum class Direction : std::uint8_t { LeftToRight, RightToLeft, None };
Direction direction_of(std::string_view text);

// Taken-back blanks: how far a run reaches back and forward around a blank.
inline constexpr std::size_t BLANK_BACK = 8;
inline constexpr std::size_t BLANK_FORWARD = 9;
// How many glyphs before and after such a run decide its direction.
inline constexpr std::size_t BLANK_LOOK = 8;
// Puts a blank the page drew over the following right-to-left letter back
// before it (content order) in an ordered segment's glyph list.
void keep_taken_back_blanks(std::vector<std::uint64_t>& list, const Kept& kept);

// Word spaces of an ordered segment.
inline constexpr float SPACE_SHARE = 0.15f;  // T = max(q + 0.15 S, 0.15 S)
inline constexpr float MARK_TOUCH = 0.05f;   // a mark touching the next glyph moves the right edge
inline constexpr float WORD_GAP = 0.5f;     // a gap above 0.5 S is a word gap whatever the statistics
inline constexpr float CJK_TIGHT = 0.5f;
inline constexpr float CLUSTER_TIGHT = 0.6f;
inline constexpr std::size_t LEADER_RUN = 3;
std::vector<std::uint8_t> space_flags(std::span<const std::uint64_t> list, const Kept& kept, float seg_size,
                                      std::span<const std::uint64_t> overlap);

// Right-to-left reordering of a segment holding right-to-left text: the
// new glyph list and its space flags.
void reorder_right_to_left(std::vector<std::uint64_t>& list, std::vector<std::uint8_t>& flags, const Kept& kept);

// Character classes shared with the segment stages.
bool in_rtl_range(char32_t c);
bool has_rtl_char(std::string_view text);
// Right-to-left against left-to-right letters of the texts (NSM skipped).
bool is_rtl_segment(std::span<const std::uint64_t> list, const Kept& kept);

}  // namespace dovel_render::text::order
