/*
 * Writes laid-out pages as Markdown, one block per item with a blank line between blocks. Text
 * passes through md_text first, which escapes it, and then through emphasis, which adds the marks.
 * For each stretch of text, paragraph works out from the neighbouring characters whether asterisks
 * would be read as marks, and emphasis falls back to HTML tags where they would not. Pictures
 * yield no text and are skipped.
 */
#include "export/as_markdown.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "export/flow.h"

namespace dovel_export::as_markdown {

namespace l = dovel_export::layout;
using flow::text::is_white_space;

namespace {

// Caps the width of one cell. The column count and the padding in table must use the same cap, or
// a row could outgrow the header.
constexpr std::size_t kMaxSpan = 63;

bool is_alphanumeric(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_punctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

std::optional<char32_t> first_of(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return flow::text::first_char(s);
}
std::optional<char32_t> last_of(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return flow::text::last_char(s);
}
bool white(std::optional<char32_t> c) { return c && is_white_space(*c); }

// Neighbouring runs of equal style, already escaped. Joining them keeps two bold runs from giving
// **a****b**, where the inner marks would run together.
struct Segment {
    std::string text;
    bool bold = false;
    bool italic = false;
};

std::string paragraph(const l::Paragraph& p) {
    std::vector<Segment> segments;
    for (const auto& run : p.runs) {
        std::string t = md_text(run.text);
        if (t.empty()) continue;
        const bool bold = p.level == 0 && run.block && run.block->bold;
        const bool italic = run.block && run.block->italic;
        if (!segments.empty() && segments.back().bold == bold && segments.back().italic == italic)
            segments.back().text += t;
        else
            segments.push_back({std::move(t), bold, italic});
    }
    std::string line;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        // Taken from the line as written so far, marks and tags included, so after **a** it is an
        // asterisk and after a closing tag it is >.
        const auto prev = last_of(line);
        const std::string_view core = flow::text::trim(s.text);
        const auto f = first_of(core);
        const auto last = last_of(core);
        const Segment* next = i + 1 < segments.size() ? &segments[i + 1] : nullptr;
        const auto n = next ? first_of(next->text) : std::nullopt;
        // An opening mark works at the start of the line or after white space. After an asterisk
        // it would merge with that one. Otherwise a letter or number may follow it directly, but a
        // core starting with anything else needs ASCII punctuation before the mark.
        bool left_ok = false;
        if (!prev || is_white_space(*prev)) left_ok = true;
        else if (core.empty() || *prev == U'*') left_ok = false;
        else if (is_alphanumeric(*f)) left_ok = true;
        else left_ok = is_ascii_punctuation(*prev);
        bool right_ok = false;
        // Closing marks would touch the opening marks of a styled neighbour. Bold a followed
        // directly by italic b therefore becomes <strong>a</strong>*b*.
        if (next && (next->bold || next->italic) && !white(n)) right_ok = false;
        else if (!n || is_white_space(*n)) right_ok = true;
        else if (core.empty() || *n == U'*') right_ok = false;
        else if (is_alphanumeric(*last)) right_ok = true;
        else right_ok = is_ascii_punctuation(*n);
        line += emphasis(s.text, s.bold, s.italic, left_ok, right_ok);
    }
    std::string out(flow::text::trim(line));
    if (out.empty()) return out;
    if (p.level > 0) return std::string(std::min<std::size_t>(p.level, 6), '#') + ' ' + out;
    // Keeps a paragraph from being read as a list item: "2024. Report" becomes "2024\. Report",
    // and a leading + or - gets a backslash. md_text leaves these characters alone because they
    // matter only at the start of a line.
    std::size_t digits = 0;
    while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
    if (digits == out.size()) return out;
    const char c = out[digits];
    if (digits > 0 && (c == '.' || c == ')')) out.insert(digits, 1, '\\');
    else if (digits == 0 && (c == '+' || c == '-')) out.insert(0, 1, '\\');
    return out;
}

// The first pass finds the widest row, counting a span of 0 as one cell. The second pads each row
// to that width and puts the delimiter row after the first, which becomes the header. A table
// without cells gives an empty string.
std::string table(const l::Table& t) {
    std::size_t columns = 0;
    for (const auto& row : t.rows) {
        std::size_t sum = 0;
        for (const auto& cell : row) sum += std::min(std::max<std::size_t>(cell.span, 1), kMaxSpan);
        columns = std::max(columns, sum);
    }
    if (columns == 0) return {};
    std::string out;
    bool first = true;
    for (const auto& row : t.rows) {
        std::vector<std::string> cells;
        for (const auto& cell : row) {
            cells.push_back(emphasis(md_text(cell.text), cell.bold, cell.italic, true, true));
            // Markdown has no colspan, so a span of 3 becomes the cell followed by two empty ones.
            if (cell.span >= 2) cells.resize(cells.size() + std::min(cell.span, kMaxSpan) - 1);
        }
        if (cells.size() < columns) cells.resize(columns);
        if (!out.empty()) out += '\n';
        out += "| ";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += " | ";
            out += cells[i];
        }
        out += " |";
        if (first) {
            out += "\n|";
            for (std::size_t i = 0; i < columns; ++i) out += " --- |";
            first = false;
        }
    }
    return out;
}

}  // namespace

std::string md_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = flow::text::next_char(text, i);
        // A line break inside a table cell would end its row, so breaks and tabs become spaces.
        if (c == U'\t' || c == U'\n' || c == U'\r') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF) {
            continue;
        } else if (c < 0x80) {
            switch (c) {
                case U'!': case U'#': case U'&': case U'*': case U'<': case U'>': case U'[':
                case U'\\': case U']': case U'_': case U'`': case U'|': case U'~': out += '\\'; break;
                default: break;
            }
            out += static_cast<char>(c);
        } else if (c == 0xFFFD) {
            // Writes the character's own bytes instead of copying the source slice, so the output
            // is valid UTF-8 whatever bytes decoded to it.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

// Marks must touch the text, so outer white space is moved outside them: bold " a " becomes "
// **a** ". That white space also makes the mark on its side valid, whatever the caller passed.
// Blank or unstyled text comes back unchanged.
std::string emphasis(std::string_view text, bool bold, bool italic, bool left_ok, bool right_ok) {
    const std::string_view core = flow::text::trim(text);
    if (core.empty() || (!bold && !italic)) return std::string(text);
    // Relies on trim returning a view into text itself, so that the pointer difference is the
    // length of the leading white space.
    const std::string_view lead = text.substr(0, static_cast<std::size_t>(core.data() - text.data()));
    const std::string_view trail = text.substr(lead.size() + core.size());
    if (!lead.empty()) left_ok = true;
    if (!trail.empty()) right_ok = true;
    std::string_view open;
    std::string_view close;
    if (left_ok && right_ok) {
        open = close = bold && italic ? "***" : bold ? "**" : "*";
    } else if (bold && italic) {
        open = "<strong><em>";
        close = "</em></strong>";
    } else if (bold) {
        open = "<strong>";
        close = "</strong>";
    } else {
        open = "<em>";
        close = "</em>";
    }
    std::string out;
    out.reserve(text.size() + open.size() + close.size());
    out.append(lead).append(open).append(core).append(close).append(trail);
    return out;
}

std::string markdown(std::span<const l::Page> pages) { return markdown_of_items(l::items(pages)); }

std::string markdown_of_items(std::span<const l::Item> items) {
    std::string out;
    bool any = false;
    for (const auto& item : items) {
        std::string block;
        if (const auto* p = std::get_if<l::Paragraph>(&item)) block = paragraph(*p);
        else if (const auto* t = std::get_if<l::Table>(&item)) block = table(*t);
        else if (std::holds_alternative<l::PageBreak>(item)) block = "---";
        if (block.empty()) continue;
        if (any) out += "\n\n";
        out += block;
        any = true;
    }
    out += '\n';
    return out;
}

}  // namespace dovel_export::as_markdown
