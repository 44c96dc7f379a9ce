// Paragraphs of a page's existing text: lines grouped into visual rows and
// rows into paragraphs, each with its text, editor text, the byte span of
// every source line in that text and its box; the identity a paragraph is
// found again by after edits; the word comparison that keeps each unchanged
// character on its source line; and wrapping text into rows with any
// measurer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "edit/error.h"
#include "edit/text/lines.h"

namespace dovel_edit::text::blocks {

using lines::TextLine;
using Rect = std::array<double, 4>;

// Paragraphs one page gives at most (lines past them stay ungrouped).
inline constexpr std::size_t kMaxBlocks = 50000;
// Edits the word comparison searches at most.
inline constexpr std::size_t kMaxKeptEdits = 64;
// Characters `wrap` takes; a longer text is cut into rows without measuring past it.
inline constexpr std::size_t kMaxWrapChars = 1048576;
// Coordinates of a key and a paragraph may differ this much and still match.
inline constexpr double kKeyTolerance = 0.01;

inline constexpr const char* kIncomplete =
    "the page's content is damaged and could not be read completely";

// The formatting of a UTF-8 byte range [start, end) of a replacement text.
struct RangeStyle {
    std::size_t start = 0;
    std::size_t end = 0;
    struct StandardFont {
        std::string family;  // Helvetica, Times or Courier
        bool bold = false;
        bool italic = false;
        friend bool operator==(const StandardFont&, const StandardFont&) = default;
    };
    std::optional<StandardFont> standard_font;
    std::optional<std::string> font_resource;
    std::optional<double> size;
    std::optional<std::array<double, 3>> colour;
    std::optional<bool> underline;
    std::optional<double> char_spacing;
    std::optional<double> h_scale;  // percent
    friend bool operator==(const RangeStyle&, const RangeStyle&) = default;
};

// The formatting a paragraph edit asks for; an absent field keeps the
// paragraph's own.
struct BlockStyle {
    std::optional<double> size;
    std::optional<std::array<double, 3>> colour;
    std::optional<double> line_spacing;
    std::optional<double> char_spacing;
    std::optional<double> h_scale;  // percent
    std::optional<std::array<double, 2>> move;  // dx, dy in page space, up is +dy
    std::optional<double> width;
    std::vector<RangeStyle> ranges;
    std::vector<std::uint8_t> aligns;  // one per visual row; 255 = not given
    std::optional<std::string> font_resource;
    std::optional<RangeStyle::StandardFont> standard_font;
    std::optional<bool> bold;  // bold only
    std::optional<bool> underline;
    std::uint8_t align = 255;  // 0 left, 1 centre, 2 right, 3 justify, 255 not given
    bool recognised_words = false;
    std::optional<std::array<double, 2>> cover;  // left and right edges
    // The colour behind the paragraph on the page (r, g, b from 0 to 1):
    // text that was invisible over a scan, drawn anew, first covers the
    // scan's old words with it.
    std::optional<std::array<double, 3>> cover_colour;
    struct Source {
        std::size_t start = 0, end = 0, line = 0;
        friend bool operator==(const Source&, const Source&) = default;
    };
    std::vector<Source> sources;
    friend bool operator==(const BlockStyle&, const BlockStyle&) = default;
};

// A byte range of a paragraph's text and the source line it comes from.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t line = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

struct Replaced {
    std::string text;
    std::vector<Span> spans;
};

// One paragraph.
struct TextBlock {
    std::string text;         // rows joined (a space, or what their markers stand for)
    std::string editor_text;  // visual rows joined by line feeds
    std::string font;         // the font's own name
    std::string font_resource;
    std::vector<std::size_t> lines;             // source lines in reading order
    std::vector<std::vector<std::size_t>> rows;  // per visual row, its lines
    std::vector<Span> spans;                    // each source line's text in `text`
    Rect box{};
    double size = 0;
    double angle = 0;  // degrees
    bool bold = false;
    bool italic = false;
    std::array<double, 3> colour{0, 0, 0};
    bool reveal = false;     // set on every paragraph the grouping builds
    bool invisible = false;  // every line is invisible text (as over a scan)

    // The new text has the same words (white space aside).
    bool same_words(std::string_view text) const;
    // Spans covering `replacement`: words kept keep each character on its
    // source line, changed words between two kept ones that are as many as
    // the words they change take those words' lines one for one, other
    // changed text takes the line before it.
    std::vector<Span> edited_spans(std::string_view replacement) const;
    // Spans covering `replacement` word for word: its n-th word takes the
    // lines of the text's n-th word (as two words swapped across lines stay
    // on their lines); none unless both have as many words.
    std::optional<std::vector<Span>> word_for_word_spans(std::string_view replacement) const;
    // Spans where word `w` of `replacement` stands for word `old_of_new[w]`
    // of the text.
    std::vector<Span> spans_standing_for(std::string_view replacement,
                                         std::span<const std::optional<std::size_t>> old_of_new) const;
    // The text with each of the ascending byte ranges replaced by
    // `replacement`, each character keeping its source span; none for ranges
    // out of order, out of bounds or off character boundaries.
    std::optional<Replaced> replaced(std::span<const std::pair<std::size_t, std::size_t>> ranges,
                                     std::string_view replacement) const;
    // Whether a row still reads its text out of its order along the row:
    // a line of it starts inside a part of another line that was read as
    // one piece (a show drawn over the middle of another, not into a gap
    // between two shows). Setting such a paragraph again from its text
    // would draw it in that order.
    bool reads_out_of_order(std::span<const TextLine> page_lines) const;
    // The offsets in `text` of the spaces joining two rows where the row
    // was ended on purpose (a form cell, an address): the first word of the
    // next row would have fitted before the paragraph's right edge, or the
    // row ends a sentence and the next begins with a capital. Only upright
    // left-to-right rows joined by one space of their own are looked at.
    std::vector<std::size_t> hard_breaks(std::span<const TextLine> page_lines) const;
};

// A paragraph's identity: its text and box.
struct BlockKey {
    std::string text;
    Rect box{};

    static BlockKey of(const TextBlock& block) { return {block.text, block.box}; }
    // The paragraph at `hint` first, then all in order: identical text and
    // every coordinate within kKeyTolerance.
    std::optional<std::size_t> find(std::span<const TextBlock> blocks, std::size_t hint) const;
    friend bool operator==(const BlockKey&, const BlockKey&) = default;
};

// Groups lines into paragraphs, in page order (top to bottom, then left to
// right); `reveal` sets the reveal flag on each.
std::vector<TextBlock> group_layout(std::span<const TextLine> lines, bool reveal);

// The page's paragraphs.
std::expected<std::vector<TextBlock>, EditError> text_blocks(const dovel_cos::document::Document& doc,
                                                             std::uint64_t page);

struct ReadingBlocks {
    std::vector<TextBlock> blocks;  // in reading order
    bool truncated = false;         // a limit of the content reader left text out
};
// The page's paragraphs in reading order; an error when its content is damaged.
std::expected<ReadingBlocks, EditError> reading_blocks_checked(const dovel_cos::document::Document& doc,
                                                               std::uint64_t page);
// The same for a page found beforehand, as one walk of the page tree finds
// the pages of a listing; `fonts` shares the fonts its pages read.
std::expected<ReadingBlocks, EditError> reading_blocks_in(const dovel_cos::document::Document& doc,
                                                          const dovel_model::Page& page,
                                                          interp::FontShare* fonts = nullptr);

inline constexpr const char* kNoSuchParagraph = "a selected paragraph no longer exists";

// Rewrites the page's content without the text operations of paragraph
// `index` (and the copies drawn on its spot); removed shows leave their pen
// advance so that later text keeps its place.
std::expected<void, EditError> clear_block(dovel_cos::document::Document& doc, std::uint64_t page, std::size_t index);

// The paragraph overlapping `rect` most, or none.
std::optional<std::size_t> block_overlapping(std::span<const TextBlock> blocks, const Rect& rect);

// For each old word, the index of the new word that keeps it; none when the
// lists differ by more edits than the bound (64, or their total length when
// shorter).
std::optional<std::vector<std::optional<std::size_t>>> kept_words(std::span<const std::string> old_words,
                                                                  std::span<const std::string> new_words);

// One wrapped row.
struct Row {
    std::string text;
    bool soft = false;        // continues the previous row after a wrap
    std::uint64_t spaces = 0;  // spaces removed at a soft break (0: a word was broken)
    friend bool operator==(const Row&, const Row&) = default;
};

using Measure = std::function<double(std::string_view)>;
// Rows no wider than `width`, broken at spaces and line-break opportunities;
// a line feed starts a row whose soft flag is clear. A piece wider than the
// width is broken between characters, or with `keep_words` stands whole on a
// row of its own and runs past the width.
std::vector<Row> wrap_with(std::string_view text, double width, const Measure& measure, bool keep_words = false);
// The same with any measurer that has `of(text)`.
template <class Measurer>
std::vector<Row> wrap(std::string_view text, double width, const Measurer& measurer, bool keep_words = false) {
    return wrap_with(
        text, width, [&](std::string_view s) { return static_cast<double>(measurer.of(s)); }, keep_words);
}

}  // namespace dovel_edit::text::blocks
