/*
 * Turns a page's glyphs into text, rectangles and searchable characters, and turns character
 * matches back into glyph ranges. The glyph, line and space lists share one index, and the code
 * here accepts line and space lists shorter than the glyph list. search_text and glyph_ranges
 * belong together: character ranges make sense only for the SearchText they were found in. The
 * queries are const and leave the page unchanged.
 */
#include "render/text.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "cos/utf8.h"
#include "render/text/search.h"

namespace dovel_render::text {

namespace {

// A NaN coordinate gives way to the other value, where std::min alone would depend on argument
// order. The result is NaN only when both are.
float min_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float max_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

std::string PageText::text_of(std::size_t start, std::size_t end) const {
    std::string out;
    if (start >= end || start >= glyphs.size()) return out;
    // Where the line numbers or space flags stop short of the glyphs, a
    // missing entry counts as no line and no flag.
    auto line = [&](std::size_t i) { return i < lines.size() ? std::optional(lines[i]) : std::nullopt; };
    // Room for every glyph's text and a separator before each.
    std::size_t room = 0;
    for (std::size_t i = start; i < end && i < glyphs.size(); ++i) room += glyphs[i].text.size() + 1;
    out.reserve(room);
    out += glyphs[start].text;
    for (std::size_t i = start + 1; i < end && i < glyphs.size(); ++i) {
        // Two glyphs without line entries compare equal and stay on one line, while the step from
        // the last numbered glyph to the first without a number breaks it.
        if (line(i - 1) == line(i)) {
            if (i < space_before.size() && space_before[i] == 1) out += ' ';
        } else {
            out += '\n';
        }
        out += glyphs[i].text;
    }
    return out;
}

// Line numbers 5, 5, 6, 5 give three rectangles, since a line that returns later starts a new one.
// Glyphs past the end of the line list get none, unlike in text_of.
std::vector<Rect> PageText::line_rects(std::size_t start, std::size_t end) const {
    std::vector<Rect> out;
    if (start >= end) return out;
    std::uint32_t line = 0;
    std::size_t last = 0;
    for (std::size_t i = start; i < end && i < glyphs.size() && i < lines.size(); ++i) {
        const Rect& b = glyphs[i].bbox;
        if (!out.empty() && lines[i] == line && last + 1 == i) {
            Rect& r = out.back();
            r = {min_nan(r[0], b[0]), min_nan(r[1], b[1]), max_nan(r[2], b[2]), max_nan(r[3], b[3])};
        } else {
            out.push_back(b);
            line = lines[i];
        }
        last = i;
    }
    return out;
}

SearchText PageText::search_text() const {
    SearchText out;
    out.chars.reserve(glyphs.size() + glyphs.size() / 4);
    out.glyph.reserve(out.chars.capacity());
    // Both lists grow together, so each character has its glyph entry.
    auto push = [&](char32_t c, std::size_t g) {
        out.chars.push_back(c);
        out.glyph.push_back(g);
    };
    for (std::size_t j = 0; j < glyphs.size(); ++j) {
        if (j > 0) {
            const bool spaced = j < space_before.size() && space_before[j] != 0;
            // A glyph past the end of the line list starts a line of its own
            // after the last glyph that has one.
            const bool new_line = j < lines.size() ? lines[j] != lines[j - 1] : j == lines.size();
            // No separator follows a space that a glyph already supplied, nor opens the text.
            if ((spaced || new_line) && !out.chars.empty() && out.chars.back() != U' ')
                push(U' ', SearchText::kSeparator);
        }
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(glyphs[j].text.data()), glyphs[j].text.size());
        while (!bytes.empty()) {
            const auto st = dovel_cos::utf8::step(bytes);
            // Advancing by at least one byte ends the loop on malformed input, and the upper bound
            // keeps subspan within the text.
            const std::size_t used = std::min(std::max<std::size_t>(st.used, 1), bytes.size());
            push(search::is_white_space(st.c) ? U' ' : st.c, j);
            bytes = bytes.subspan(used);
        }
    }
    return out;
}

// With glyph entries 0, 0, separator, 1, the range [1, 4) becomes glyphs [0, 2), and [2, 3) is
// dropped. A match inside a glyph's text widens to the whole glyph.
std::vector<TextRange> SearchText::glyph_ranges(const std::vector<TextRange>& ranges) const {
    std::vector<TextRange> out;
    out.reserve(ranges.size());
    for (const TextRange& r : ranges) {
        if (r.start >= r.end || r.end > chars.size()) continue;
        std::size_t first = r.start;
        while (first < r.end && glyph[first] == kSeparator) ++first;
        if (first == r.end) continue;
        // The backward scan needs no lower bound because `first` already rests on a character with
        // a glyph.
        std::size_t last = r.end - 1;
        while (glyph[last] == kSeparator) --last;
        if (glyph[first] > glyph[last]) continue;
        out.push_back({glyph[first], glyph[last] + 1});
    }
    return out;
}

std::vector<std::size_t> PageText::glyphs_in(const Rect& r) const {
    // The corners may come in any order: (50, 40) and (10, 20) span x 10 to 50 and y 20 to 40.
    const float left = min_nan(r[0], r[2]), right = max_nan(r[0], r[2]);
    const float top = min_nan(r[1], r[3]), bottom = max_nan(r[1], r[3]);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const Rect& b = glyphs[i].bbox;
        const float cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
        // A NaN centre fails these comparisons, so such a glyph is left out.
        if (left <= cx && cx <= right && top <= cy && cy <= bottom) out.push_back(i);
    }
    return out;
}

}  // namespace dovel_render::text
