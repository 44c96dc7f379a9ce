// The text of one page in reading order, and the queries over it.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovel_render::text {

// x0, y0, x1, y1 in the page's view space (points times the user unit,
// origin at the top-left corner of the displayed page, y downwards).
using Rect = std::array<float, 4>;

// One glyph of page text.
struct TextGlyph {
    std::string text;                // UTF-8, Latin ligatures expanded; may be empty
    Rect bbox{};                     // the box of `quad`
    std::array<float, 8> quad{};     // p0..p3: start/end at descent, end/start at ascent
    std::array<float, 2> dir{1, 0};  // unit writing direction
    bool invisible = false;          // drawn in text render mode 3 (as an OCR layer over a scan)
};

// A half-open index range [start, end): glyphs, or bytes of a text.
struct TextRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const TextRange&) const = default;
};

// What a text read leaves out.
struct TextFilter {
    std::set<std::int32_t> excluded_mcids;
    bool exclude_tables = false;
    bool exclude_code = false;
    bool exclude_images = false;  // Figure content and invisible text
    bool glyphs_only = false;     // a span drawing no glyph never becomes a glyph
};

// The characters of a page's glyphs as one text for finders that work on
// characters: `glyph[i]` is the index of the glyph character i came from, or
// `kSeparator` for a space put between words and lines.
struct SearchText {
    static constexpr std::size_t kSeparator = static_cast<std::size_t>(-1);
    std::u32string chars;
    std::vector<std::size_t> glyph;

    // Character ranges [start, end) as glyph ranges, in the same order: a
    // range that is empty, runs past the text or holds only separators is
    // dropped; the others run from the glyph of their first character with
    // one to that of their last.
    std::vector<TextRange> glyph_ranges(const std::vector<TextRange>& ranges) const;
};

// Built once, then shared read-only.
struct PageText {
    std::vector<TextGlyph> glyphs;           // reading order
    std::vector<std::uint32_t> lines;        // line number of each glyph
    std::vector<std::uint8_t> space_before;  // 1 when a word space precedes the glyph on its line
    bool truncated = false;                  // the page's content was cut short

    // Glyphs [start, end): a space or a line feed between neighbours as
    // their line numbers and space flags say (a glyph past the end of either
    // list has no line and no flag).
    std::string text_of(std::size_t start, std::size_t end) const;
    std::string plain_text() const { return text_of(0, glyphs.size()); }
    // One rectangle per run of consecutive glyphs of one line in [start, end).
    std::vector<Rect> line_rects(std::size_t start, std::size_t end) const;
    // The glyphs whose box centre lies inside the rectangle (edges included).
    std::vector<std::size_t> glyphs_in(const Rect& r) const;
    // The glyph ranges matching `query`: case folded, not whole words.
    std::vector<TextRange> find(std::string_view query) const;
    std::vector<TextRange> find_opts(std::string_view query, bool match_case, bool whole_word) const;
    // At most `limit` matches; 0 gives none.
    std::vector<TextRange> find_opts_limited(std::string_view query, bool match_case, bool whole_word,
                                             std::uint64_t limit) const;
    // The glyphs' texts in reading order with one space between words and
    // lines (never two in a row, none first), white space as plain spaces.
    SearchText search_text() const;
    // The glyph ranges of what `finder` finds in the search text: it takes a
    // std::u32string_view and gives its character ranges as TextRanges.
    template <class Finder>
    std::vector<TextRange> find_with(Finder&& finder) const {
        const SearchText text = search_text();
        return text.glyph_ranges(std::forward<Finder>(finder)(std::u32string_view(text.chars)));
    }
    // The listed glyphs as they stand on the page: pieces of one visual row
    // joined by tabs, rows from the top down joined by line feeds.
    std::string column_text(const std::vector<std::size_t>& selection) const;
};

}  // namespace dovel_render::text
