/*
 * Decodes UTF-8 text and uses block geometry to decide where list items and paragraphs begin.
 * bullet_items sorts blocks by left edge and pairs each marker it accepts with the nearest text to
 * its right. join_wrapped takes lines in page order and either appends a line to the last
 * paragraph or opens a new one, asking opens_list_item, ends_sentence and wraps_into. The text
 * helpers pass a byte offset by reference, and each decoding step moves it, which is what ends
 * their loops. Page coordinates grow upwards: rect[1] is a block's bottom and rect[3] its top.
 */
#include "export/flow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace dovel_export::flow {

namespace text {

bool is_white_space_beyond_ascii(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

char32_t next_char_beyond_ascii(std::string_view s, std::size_t& i) {
    UChar32 c = 0;
    const auto n = static_cast<std::int32_t>(s.size());
    auto at = static_cast<std::int32_t>(i);
    // U8_NEXT works on signed 32-bit offsets, so the text's length must fit one. It gives a
    // negative value for a broken sequence but still moves the offset, so a caller's loop goes on
    // past bad bytes.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), at, n, c);
    i = static_cast<std::size_t>(at);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

namespace {

char32_t next_at(std::string_view s, std::size_t& i) { return next_char(s, i); }

// The character ending at `i`, moving `i` to its start.
char32_t previous_at(std::string_view s, std::size_t& i) {
    UChar32 c = 0;
    auto at = static_cast<std::int32_t>(i);
    // Steps backwards without going below offset 0. The offset must be above 0 on entry, which the
    // callers check first.
    U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, at, c);
    i = static_cast<std::size_t>(at);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

bool is_symbol_char(char32_t c) {
    return (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2460 && c <= 0x24FF) || (c >= 0x25A0 && c <= 0x27BF);
}

bool is_check_mark(char32_t c) {
    return (c >= 0x2610 && c <= 0x2612) || (c >= 0x2713 && c <= 0x2718) || (c >= 0x274F && c <= 0x2752) ||
           c == 0x25A0 || c == 0x25A1 || c == 0x25CB || c == 0x25CF || c == 0x25C9;
}

std::vector<std::pair<std::string_view, bool>> symbol_pieces(std::string_view s) {
    std::vector<std::pair<std::string_view, bool>> out;
    // Every sign of the ranges is three bytes starting E2.
    if (s.find('\xE2') == std::string_view::npos) {
        out.emplace_back(s, false);
        return out;
    }
    std::size_t start = 0, i = 0;
    std::optional<bool> kind;  // of the piece open at `start`
    while (i < s.size()) {
        const std::size_t at = i;
        const char32_t c = next_char(s, i);
        // White space neither sets the kind nor closes a piece, so it stays with the piece already
        // open, and leading white space joins the first one. "a ✓ b" gives "a ", "✓ " and "b".
        if (is_white_space(c)) continue;
        const bool sign = is_symbol_char(c);
        if (kind && *kind != sign) {
            out.emplace_back(s.substr(start, at - start), *kind);
            start = at;
        }
        kind = sign;
    }
    // The last piece is still open when the loop ends. The kind is unset if the text was all white
    // space, such as an em space, which also starts with E2.
    out.emplace_back(s.substr(start), kind.value_or(false));
    return out;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        // Decoding moves `j`, not `i`, so `i` still stands before the first character that is not
        // white space when the loop breaks.
        if (!is_white_space(next_at(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0) {
        std::size_t j = i;
        if (!is_white_space(previous_at(s, j))) break;
        i = j;
    }
    return s.substr(0, i);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

char32_t first_char(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t i = 0;
    return next_at(s, i);
}

char32_t last_char(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t i = s.size();
    return previous_at(s, i);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // The call moves `i`, so the loop header only counts. A broken sequence counts as the U+FFFD
    // it is read as.
    for (std::size_t i = 0; i < s.size(); ++n) next_at(s, i);
    return n;
}

std::size_t word_count(std::string_view s) {
    std::size_t n = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        const bool white = is_white_space(next_char(s, i));
        // A word is counted at its first character, so repeated, leading or trailing white space
        // adds nothing: " ab  c" gives 2.
        if (!white && !in_word) ++n;
        in_word = !white;
    }
    return n;
}

bool is_bullet_char(char32_t c, bool with_asterisk) {
    switch (c) {
        case U'*': return with_asterisk;
        case U'-': case U'\u00B7': case U'\u2013': case U'\u2014': case U'\u2022': case U'\u2023':
        case U'\u2043': case U'\u25A0': case U'\u25A1': case U'\u25AA': case U'\u25CB': case U'\u25CF':
        case U'\u25E6': case U'\uF0A7': case U'\uF0B7':
            return true;
        default: return false;
    }
}

// join_wrapped puts no space between two of these. Hangul syllables lie outside the ranges, so
// joined Korean lines do get one.
bool is_cjk(char32_t c) {
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF01 && c <= 0xFF9F) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// The remaining characters of `s` after `i`, one at a time.
struct Reader {
    // next() does not check for the end, so ask done() first unless the text is known to hold
    // another character.
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    char32_t next() { return next_at(s, i); }
};

}  // namespace text

namespace {

using layout::Block;
using layout::Run;
namespace num = layout::num;

// Marks that also occur between words or numbers; bullet_items accepts them as bullets only at the
// start of a line.
bool dash_like(char32_t c) { return c == U'-' || c == U'\u00B7' || c == U'\u2013' || c == U'\u2014'; }

// A block of one bullet-marker character no wider than 1.5 times its size.
std::optional<char32_t> marker_of(const Block& b) {
    // Markers are short: a text of more than one character plus white
    // space around it is not one, whatever its length.
    const auto t = text::trim(b.text);
    if (t.empty()) return std::nullopt;
    std::size_t end = 0;
    const char32_t c = text::next_at(t, end);
    // One decoded character must use up the whole trimmed text; bytes left over mean there is more
    // than a marker.
    if (end != t.size()) return std::nullopt;
    if (!text::is_bullet_char(c, false)) return std::nullopt;
    // Written as a negated test so that a NaN width or size is refused too. At size 10 the block
    // may be 15 wide.
    if (!(b.rect[2] - b.rect[0] <= 1.5 * b.size)) return std::nullopt;
    return c;
}

bool sentence_end(char32_t c) {
    switch (c) {
        case U':': case U';': case U'!': case U'.': case U'?': case U'\u2026': case U'\u3002': case U'\uFF01':
        case U'\uFF1F':
            return true;
        default: return false;
    }
}

bool closing(char32_t c) {
    switch (c) {
        case U'"': case U'\'': case U'\u2019': case U'\u201C': case U'\u201D': case U'\u00BB': case U')':
        case U']': case U'\u300D': case U'\u300F':
            return true;
        default: return false;
    }
}

// Whether the text (trailing white space removed, closing characters
// skipped from the end) ends with a sentence-ending character.
bool ends_sentence(std::string_view s) {
    const std::string_view t = text::trim_end(s);
    std::size_t i = t.size();
    while (i > 0) {
        const char32_t c = text::previous_at(t, i);
        // The first character from the end that is not a closing one decides: `left.")` skips the
        // bracket and the quote, then finds the full stop. Text of closing characters alone falls
        // through to false.
        if (!closing(c)) return sentence_end(c);
    }
    return false;
}

bool is_label_letter(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
    return c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}

// "1." "12)" "a)" "é)" ending the text or followed by white space.
bool starts_with_label(std::string_view t) {
    // The text must not be empty, since the first next() is unchecked; opens_list_item sees to
    // that.
    text::Reader r{t};
    char32_t c = r.next();
    std::size_t digits = 0;
    while (c >= U'0' && c <= U'9') {
        ++digits;
        // Stops at a fourth digit, so "2024." is no label, and at digits that end the text, so
        // "12" alone is none either.
        if (digits > 3 || r.done()) return false;
        c = r.next();
    }
    if (digits > 0) {
        if (c != U'.' && c != U')') return false;
    } else {
        // A letter label is one letter and a closing bracket; "a." is not taken, as it could be an
        // initial.
        if (!is_label_letter(c) || r.done()) return false;
        c = r.next();
        if (c != U')') return false;
    }
    // White space or the end must follow, which keeps "1.5" from passing as the label "1.".
    return r.done() || text::is_white_space(r.next());
}

bool opens_list_item(const Run& first) {
    const auto t = text::trim_start(first.text);
    if (t.empty()) return false;
    if (text::is_bullet_char(text::first_char(t), true)) return true;
    return starts_with_label(t);
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> bullet_items(std::span<const Block> blocks) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::vector<std::size_t> by_x0(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) by_x0[i] = i;
    // Sorting indices rather than blocks keeps the caller's numbering for the result, and lets the
    // search for each marker's text start by binary search.
    std::stable_sort(by_x0.begin(), by_x0.end(),
                     [&](std::size_t a, std::size_t b) { return num::less(blocks[a].rect[0], blocks[b].rect[0]); });
    // One budget covers both inner scans for all markers. When it runs out, the pairs found so far
    // are returned.
    std::size_t budget = kBulletSteps;
    for (std::size_t j = 0; j < blocks.size() && budget > 0; ++j) {
        const Block& mj = blocks[j];
        const auto marker = marker_of(mj);
        if (!marker) continue;
        // Text may start from 1 unit before the marker's right edge up to three sizes after it:
        // for a right edge of 50 and size 10, from 49 to 80.
        const double from = mj.rect[2] - 1;
        const double until = mj.rect[2] + 3 * mj.size;
        auto it = std::lower_bound(by_x0.begin(), by_x0.end(), from, [&](std::size_t e, double v) {
            return num::less(blocks[e].rect[0], v);
        });
        std::optional<std::size_t> text;
        for (; it != by_x0.end() && blocks[*it].rect[0] <= until && budget > 0; ++it) {
            --budget;
            const std::size_t o = *it;
            if (o == j) continue;
            const Block& ob = blocks[o];
            if (!num::same_line(ob.rect, mj.rect) || !(std::fabs(mj.angle - ob.angle) <= 0.1)) continue;
            // Another marker is never the text of this one. As candidates come in order of left
            // edge, the first to pass is the nearest.
            if (marker_of(ob)) continue;
            text = o;
            break;
        }
        if (!text) continue;
        // A dash needs a second scan: any block further left on its line, as in "10 – 12", shows
        // that it separates text and is no bullet.
        if (dash_like(*marker)) {
            bool first = true;
            for (std::size_t m = 0; m < blocks.size(); ++m) {
                if (budget == 0) {
                    // With the budget gone the line's start is unproven, so the dash is dropped
                    // rather than guessed to be a bullet.
                    first = false;
                    break;
                }
                --budget;
                if (m == j) continue;
                if (blocks[m].rect[0] < mj.rect[0] && num::same_line(blocks[m].rect, mj.rect)) {
                    first = false;
                    break;
                }
            }
            if (!first) continue;
        }
        out.emplace_back(j, *text);
    }
    return out;
}

bool wraps_into(std::span<const Run> paragraph, const Run& first, double l, double h) {
    if (paragraph.empty() || !paragraph.back().block || !first.block) return false;
    const Block& v = *paragraph.back().block;
    const Block& y = *first.block;
    const double w = v.size;
    double mx0 = v.rect[0];
    double mx1 = v.rect[2];
    // Walks back over the runs on the same line as the last one to get the full extent of that
    // line; a paragraph already joined from several lines must not lend the edges of its earlier
    // ones.
    for (std::size_t k = paragraph.size(); k-- > 0;) {
        const Block* b = paragraph[k].block;
        if (!b || !num::same_line(b->rect, v.rect)) break;
        mx0 = std::fmin(mx0, b->rect[0]);
        mx1 = std::fmax(mx1, b->rect[2]);
    }
    // The slack on the right is 12% of the text's width or three sizes, whichever is larger. With
    // l = 50, h = 550 and size 10 that is 60, so the line must reach 490.
    const bool reaches_right = mx1 >= h - std::fmax(0.12 * (h - l), 3 * w);
    const bool same_left = std::fabs(y.rect[0] - mx0) <= 2;
    // Distance from the upper line's bottom to the lower one's top; slightly negative when the
    // boxes overlap.
    const double gap = v.rect[1] - y.rect[3];
    const bool directly_below = -0.5 * w <= gap && gap <= 0.5 * w;
    return reaches_right && same_left && directly_below;
}

std::vector<layout::Paragraph> join_wrapped(std::vector<std::vector<Run>> lines, double l, double h, double body) {
    std::vector<layout::Paragraph> out;
    for (auto& line : lines) {
        // Must be worked out before the line is moved into the result below.
        const std::uint8_t level = layout::para_level(line, body);
        bool join = false;
        if (!out.empty() && out.back().level == 0 && level == 0 && !out.back().runs.empty() && !line.empty()) {
            auto& last = out.back();
            const Block& v = *last.runs.back().block;
            const Block& y = *line.front().block;
            const double w = v.size;
            // Joins only upright text of nearly one size whose last block is about one line high
            // (at most 16 for size 10). A list label or a sentence end keeps the lines apart even
            // when the geometry fits.
            join = std::isfinite(w) && w > 0 && std::fabs(w - y.size) <= 0.5 && std::fabs(v.angle) <= 0.1 &&
                   std::fabs(y.angle) <= 0.1 && (v.rect[3] - v.rect[1]) <= 1.6 * w && !opens_list_item(line.front()) &&
                   !ends_sentence(last.runs.back().text) && wraps_into(last.runs, line.front(), l, h);
        }
        if (!join) {
            out.push_back({std::move(line), level});
            continue;
        }
        auto& runs = out.back().runs;
        std::string& tail = runs.back().text;
        const char32_t end = text::last_char(tail);
        const bool cjk_meet = text::is_cjk(end) && text::is_cjk(text::first_char(line.front().text));
        // The space is added before the runs are appended, because push_back may reallocate and
        // leave `tail` dangling. A final hyphen stays and takes no space: "well-" and "known" give
        // "well-known".
        if (!text::is_white_space(end) && end != U'-' && !cjk_meet) tail.push_back(' ');
        for (auto& r : line) runs.push_back(std::move(r));
    }
    return out;
}

bool text::right_to_left(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Digits, spaces and punctuation have no strong direction and are passed over, so a Hebrew
        // item starting "12." still reads right to left.
        switch (u_charDirection(static_cast<UChar32>(next_char(s, i)))) {
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC: return true;
            case U_LEFT_TO_RIGHT: return false;
            default: break;
        }
    }
    return false;
}

bool right_to_left(std::span<const layout::Run> runs) {
    // A run without a strong character leaves the decision to the next one, as if the runs were
    // one text.
    for (const auto& r : runs)
        for (std::size_t i = 0; i < r.text.size();) {
            switch (u_charDirection(static_cast<UChar32>(text::next_char(r.text, i)))) {
                case U_RIGHT_TO_LEFT:
                case U_RIGHT_TO_LEFT_ARABIC: return true;
                case U_LEFT_TO_RIGHT: return false;
                default: break;
            }
        }
    return false;
}

}  // namespace dovel_export::flow
