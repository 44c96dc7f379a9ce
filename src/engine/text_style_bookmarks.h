// The text styles a document is set in, and bookmarks made from the lines
// set in chosen styles (one bookmark level per style).
//
// Everything here only reads the document and never fails: pages whose text
// can't be read and lines without usable text, size or box are left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "edit/text/lines.h"
#include "organize/outline.h"

namespace dovel_engine::text_style_bookmarks {

// Pages read from the start of the document.
inline constexpr std::uint64_t kStylePageLimit = 5000;
// Styles listed, the largest first.
inline constexpr std::size_t kStyleListLimit = 200;
// Bookmarks made by `headings`.
inline constexpr std::size_t kHeadingLimit = 10000;
// Characters (Unicode scalar values) of a bookmark title.
inline constexpr std::size_t kHeadingTitleMax = 300;
// Characters of a style's sample.
inline constexpr std::size_t kStyleSampleMax = 60;
// Sizes within this many points make the same style.
inline constexpr double kStyleSizeTolerance = 0.25;

struct TextStyle {
    std::string font;  // compared byte for byte
    double size = 0;   // points
    bool bold = false;
    bool italic = false;
};

// One line of page text as styles see it.
struct Line {
    std::string text;  // white space runs as one blank, none at the ends
    std::string font;  // without a subset tag
    double size = 0;   // rounded to a tenth of a point
    bool bold = false;
    bool italic = false;
    std::uint64_t page = 0;
    double top = 0, bottom = 0, left = 0, right = 0;  // PDF user space
};

// One style found in the document.
struct TextStyleUse {
    std::string font;
    double size = 0;
    bool bold = false;
    bool italic = false;
    std::string sample;      // the first 60 characters of its first line
    std::uint64_t lines = 0;  // saturating
    std::uint64_t pages = 0;  // saturating
};

// Same font bytes, bold and italic, sizes at most 0.25 apart.
bool same_style(const TextStyle& a, const TextStyle& b);

// The font name with a six-capital subset tag ("ABCDEF+") taken off when a
// name follows it.
std::string_view untagged_font(std::string_view name);

// One page's text lines as `Line`s in reading order (the page's lines that
// have text, a finite positive size and a finite box).
std::vector<Line> page_lines(const std::vector<dovel_edit::text::lines::TextLine>& lines,
                             std::uint64_t page);

// The styles of a list of lines, the largest first, at most 200.
std::vector<TextStyleUse> group_styles(const std::vector<Line>& lines);
// The bookmark entries of the lines set in the levels' styles.
std::vector<dovel_organize::outline::OutlineEntry> heading_entries(
    const std::vector<Line>& lines, const std::vector<TextStyle>& levels);

// The lines of the first 5000 pages in page and reading order.
std::vector<Line> lines(const dovel_cos::document::Document& doc);
std::vector<TextStyleUse> styles(const dovel_cos::document::Document& doc);
std::vector<dovel_organize::outline::OutlineEntry> headings(
    const dovel_cos::document::Document& doc, const std::vector<TextStyle>& levels);

}  // namespace dovel_engine::text_style_bookmarks
