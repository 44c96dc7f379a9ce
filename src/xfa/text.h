// Text of the form: Unicode white space (the White_Space property) for
// trimming and splitting UTF-8 text, and the measuring and line layout of
// every text the layout shows, with the widths of the standard faces only
// (no font file is read).
//
// C++ spellings: the family of a typeface is `family_of` (an enum cannot
// have members); a line under construction is `LayoutLine` (the name
// `layout` is the function that breaks and places lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xfa/model.h"

namespace dovel_xfa::text {

// The standard font families text is drawn in.
enum class Family : std::uint8_t { Helvetica, Courier, Times };

// The family a template typeface is drawn and measured with.
Family family_of(std::string_view typeface);

// The width of a text in a standard face: its WinAnsi bytes' widths times
// size / 1000, times the horizontal scale.
double measure(std::string_view text, Family family, bool bold, bool italic, double size,
               double scale);

// The style a text is laid out in.
struct TextStyle {
    double size = 10;
    model::Color color;
    double scale = 1.0;
    Family family = Family::Helvetica;
    bool bold = false, italic = false, underline = false;
};

// The paragraph settings of a box.
struct Para {
    std::optional<double> line_height;
    double margin_left = 0, margin_right = 0, space_above = 0, space_below = 0, text_indent = 0;
    model::VAlign v_align = model::VAlign::Top;
    model::HAlign h_align = model::HAlign::Left;
};

// One measured word with its trailing spaces.
struct Word {
    std::string text;
    double size = 10;
    model::Color color;
    double scale = 1.0;
    Family family = Family::Helvetica;
    bool bold = false, italic = false, underline = false;
    double width = 0;
    std::shared_ptr<const std::string> link;
};

// One line under construction.
struct LayoutLine {
    std::vector<Word> words;
    double width = 0;
    double largest_size = 0;
    bool first_of_paragraph = false;
};

// The text an embedded field shows: (reference, bytes still allowed) to
// its text.
using Resolver = std::function<std::string(std::string_view, std::size_t)>;

// The embedded text one layout call shows at most.
inline constexpr std::size_t kEmbedAllowance = 1048576;

// Paragraphs of a plain text, split at line ends, empty pieces kept.
std::vector<model::Paragraph> plain(std::string_view text);

// The runs of one paragraph cut into measured words; `allowance` is the
// embedded text still allowed, lowered by what embedded runs show.
std::vector<Word> words(const std::vector<model::Run>& runs, const TextStyle& style,
                        const Resolver& resolve, std::size_t& allowance);

struct Laid;

// The paragraphs broken into lines inside the box and placed as spans.
Laid layout(const std::vector<model::Paragraph>& paragraphs, const model::Rect& box,
            const Para& para, const TextStyle& style, const Resolver& resolve);

// The height `layout` gives, without placing anything.
double height(const std::vector<model::Paragraph>& paragraphs, const model::Rect& box,
              const Para& para, const TextStyle& style, const Resolver& resolve);

// Texts broken into lines on this thread so far (by `layout` and `height`).
std::uint64_t line_breaks();
// Readings of a text's widths on this thread so far (one reading may give
// a word's width with and without its trailing spaces).
std::uint64_t widths_summed();

// The longest prefix of at most `max` bytes that ends on a character
// boundary.
std::string_view prefix(std::string_view text, std::size_t max);

// One run of text on one line: `x` is its left end, `y` its baseline.
struct Span {
    std::string text;
    double size = 10;
    model::Color color;
    double scale = 1.0;
    Family family = Family::Courier;
    bool bold = false, italic = false, underline = false;
    double x = 0, y = 0;
    std::shared_ptr<const std::string> link;

    // The advance of the text in its standard face: the widths of its
    // WinAnsi bytes times size / 1000, times the horizontal scale.
    double width() const;
};

struct Laid {
    std::vector<Span> spans;
    double height = 0;
};

// The length of the white-space character at the front of `s`, or 0.
inline std::size_t space_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && s.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
    }
    if (s.size() < 3) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    return 0;
}

// The length of the white-space character that ends `s`, or 0.
inline std::size_t space_before_end(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
        if (space_at(s.substr(s.size() - len)) == len) return len;
    return 0;
}

inline std::string_view trim(std::string_view s) {
    // Most texts start and end with a visible ASCII character, which no
    // white space is or ends with: nothing to take off.
    if (!s.empty()) {
        const auto first = static_cast<unsigned char>(s.front()), last = static_cast<unsigned char>(s.back());
        if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return s;
    }
    while (std::size_t n = space_at(s)) s.remove_prefix(n);
    while (std::size_t n = space_before_end(s)) s.remove_suffix(n);
    return s;
}

inline bool blank(std::string_view s) { return trim(s).empty(); }

// The text trimmed, kept in its own storage when there is nothing to take off.
inline std::string trimmed_copy(std::string s) {
    const std::string_view t = trim(s);
    if (t.size() == s.size()) return s;
    return std::string(t);
}

// The pieces between runs of white space.
inline std::vector<std::string_view> split_spaces(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_piece = false;
    while (i < s.size()) {
        const std::size_t n = space_at(s.substr(i));
        if (n) {
            if (in_piece) out.push_back(s.substr(start, i - start));
            in_piece = false;
            i += n;
        } else {
            if (!in_piece) start = i;
            in_piece = true;
            ++i;
        }
    }
    if (in_piece) out.push_back(s.substr(start));
    return out;
}

}  // namespace dovel_xfa::text
