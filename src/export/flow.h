// Paragraph flow of office export: bullet markers paired with the text they
// introduce, and wrapped lines joined into paragraphs while bullets, list
// labels and sentence ends keep paragraphs apart.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "export/layout.h"

namespace dovel_export::flow {

// Steps bullet detection may take on one page.
inline constexpr std::size_t kBulletSteps = 1000000;

// (marker block, text block) for each bullet marker followed on its line by text.
std::vector<std::pair<std::size_t, std::size_t>> bullet_items(std::span<const layout::Block> blocks);

// Lines in page order joined into paragraphs with their levels; `l` and `h`
// are the left and right extent of the page's text.
std::vector<layout::Paragraph> join_wrapped(std::vector<std::vector<layout::Run>> lines, double l, double h,
                                            double body);

// Whether a line starting with `first` continues `paragraph` below its last
// line: that line reaches the right side of the text, both start at one left
// edge and the line follows directly below.
bool wraps_into(std::span<const layout::Run> paragraph, const layout::Run& first, double l, double h);

// Text helpers shared by the layout modules.
namespace text {
// Unicode's White_Space property; the ASCII ones (tab to carriage return and
// the space) without a look-up.
bool is_white_space_beyond_ascii(char32_t c);
inline bool is_white_space(char32_t c) {
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return is_white_space_beyond_ascii(c);
}
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The character starting at byte `i` (U+FFFD for a broken sequence), moving
// `i` past it; `i` must be before the end. An ASCII byte is its own
// character, read without the decoder.
char32_t next_char_beyond_ascii(std::string_view s, std::size_t& i);
inline char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    return next_char_beyond_ascii(s, i);
}
// The first and last characters (U+FFFD for a broken sequence); 0 for empty.
char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);
// Characters (scalar values) in `s`.
std::size_t char_count(std::string_view s);
// Runs of characters between white space.
std::size_t word_count(std::string_view s);
// One of the bullet marker characters; the asterisk only when `with_asterisk`.
bool is_bullet_char(char32_t c, bool with_asterisk);
bool is_cjk(char32_t c);
// Signs a text face seldom draws and a symbol face does: arrows, circled
// numbers, geometric shapes (boxes, bullets), the miscellaneous symbols
// (ballot boxes) and the dingbats (check marks, crosses).
bool is_symbol_char(char32_t c);
// A check box, check mark or cross, or the square or circle a form draws
// for one (☐ ☑ ☒ ✓ ✔ ✗ ✘ ❏ □ ■ ○ ●).
bool is_check_mark(char32_t c);
// The face that draws those signs for the office writers' readers.
inline constexpr std::string_view kSymbolFace = "Segoe UI Symbol";
// `s` cut where it passes between such signs and other text, in order, each
// piece with whether it holds the signs; white space goes with the piece
// before it. One piece, not marked, for a text without them (and for an
// empty one).
std::vector<std::pair<std::string_view, bool>> symbol_pieces(std::string_view s);
// Whether the first character of a strong direction is right-to-left
// (Hebrew, Arabic and the other right-to-left scripts); false for text
// without one.
bool right_to_left(std::string_view s);
}  // namespace text

// Whether a paragraph reads right to left: the first of its runs whose text
// has a character of a strong direction says so.
bool right_to_left(std::span<const layout::Run> runs);

}  // namespace dovel_export::flow
