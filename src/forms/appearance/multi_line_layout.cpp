// The multi-line layout: paragraphs wrapped at blanks within the room (a
// word wider than the room broken between clusters), the size tried from 12
// down until the lines fit the height, lines placed from the top.
#include <algorithm>
#include <cmath>

#include "cos/utf8.h"
#include "fonts/line_breaks.h"
#include "fonts/shaped_text.h"
#include "forms/appearance/layout.h"

namespace dovel_forms::appearance {

namespace {

// Thai vowel signs and tone marks stay with the character before them.
bool joins_previous(char32_t c) {
    // U+0E33 to U+0E3A and U+0E47 to U+0E4E count as joining; a character outside these two ranges
    // may start a new cluster.
    return c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

// Cuts a word before each character that doesn't join the one before it. The pieces are views into
// `word`, so its text must outlive them.
std::vector<std::string_view> clusters_of(std::string_view word) {
    std::vector<std::string_view> out;
    std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(word.data()), word.size());
    std::size_t start = 0, at = 0;
    while (at < all.size()) {
        const auto step = dovel_cos::utf8::step(all.subspan(at));
        // `at > start` is false on the first character, so a word that opens with a mark yields no
        // empty piece. Bytes that don't decode count as not joining and begin a piece of their
        // own.
        if (at > start && !(step.ok && joins_previous(step.c))) {
            out.push_back(word.substr(start, at - start));
            start = at;
        }
        at += step.used;
    }
    if (at > start) out.push_back(word.substr(start, at - start));
    return out;
}

// An empty line is blank too, since all_of holds on an empty range; wrap_lines relies on that.
bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

}  // namespace

// Fills lines greedily, adding up part widths instead of measuring the whole line again. The
// result has at least one line: empty text gives one empty paragraph, and that gives one empty
// line.
std::vector<std::string> wrap_lines(const LayoutInputs& in, std::string_view text, double size, double room) {
    std::vector<std::string> lines;
    const double space = in.measure(" ", size);
    // Paragraphs end at CR LF, CR or LF.
    std::vector<std::string_view> paragraphs;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        paragraphs.push_back(text.substr(start, i - start));
        // CR LF is one break; without the skip "a\r\nb" would gain an empty paragraph in the
        // middle.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // The rest counts even when empty, so "a\n" makes two paragraphs.
    paragraphs.push_back(text.substr(start));

    for (std::string_view paragraph : paragraphs) {
        std::string line;
        double line_width = 0;
        bool first = true;
        std::size_t from = 0;
        while (true) {
            const std::size_t blank_at = paragraph.find(' ', from);
            const std::string_view word =
                paragraph.substr(from, blank_at == std::string_view::npos ? std::string_view::npos : blank_at - from);
            // A word is broken at its line-break opportunities too (between
            // Thai words, between CJK characters, after a hyphen).
            const auto parts = dovel_fonts::line_breaks::segments(word);
            for (std::size_t k = 0; k < parts.size(); ++k) {
                const std::string_view part = parts[k];
                // The blank belongs before a word's first part; later parts of the same word close
                // up to the one before.
                const bool spaced = !first && k == 0;
                const double part_width = in.measure(part, size);
                const double candidate = first ? part_width : line_width + (spaced ? space : 0) + part_width;
                if (candidate <= room) {
                    if (spaced) line += ' ';
                    line.append(part);
                    line_width = candidate;
                    first = false;
                    continue;
                }
                // Without this check a too-wide part at the start of a paragraph would leave an
                // empty line above it.
                if (!blank(line)) lines.push_back(line);
                line.clear();
                line_width = 0;
                for (std::string_view cluster : clusters_of(part)) {
                    const double w = in.measure(cluster, size);
                    // The emptiness test lets a cluster wider than the room stand alone on its
                    // line, so no empty lines are put out ahead of it.
                    if (!line.empty() && line_width + w > room) {
                        lines.push_back(line);
                        line.clear();
                        line_width = 0;
                    }
                    line.append(cluster);
                    line_width += w;
                }
                // The tail of the part stays open, and the next word may still join it on this
                // line.
                first = line.empty();
            }
            if (blank_at == std::string_view::npos) break;
            from = blank_at + 1;
        }
        // Pushed even when empty, so a blank paragraph keeps its height.
        lines.push_back(std::move(line));
    }
    return lines;
}

Layout multi_line_layout(const LayoutInputs& in) {
    Layout out;
    const double P = in.margin(), R = in.room(), H = in.height;
    double size = in.da_size;
    if (size == 0) {
        const double A = std::isfinite(H - 2 * P) ? H - 2 * P : 0;
        // An unbounded room is tried as 1.0 while the size is searched; the final wrap below uses
        // R itself.
        const double room = R == INFINITY ? 1.0 : R;
        size = kFirstTrialSize;
        while (true) {
            const auto count = static_cast<double>(wrap_lines(in, in.text, size, room).size());
            // Written as a negation so that a NaN product ends the search as well.
            if (!(count * size * kLineHeight > A)) break;
            size -= kTrialStep;
            // The smallest size is taken without a trial, so its lines may still be too many; the
            // overflow below reports that.
            if (!(size > kMinAutoSize)) {
                size = kMinAutoSize;
                break;
            }
        }
    }
    out.size = size;
    const auto lines = wrap_lines(in, in.text, size, R);
    double ascent = kAscent;
    // The first line alone sets the distance from the top, and marks reaching above the usual
    // ascent push it down.
    if (in.thai && !lines.empty())
        if (auto reach = dovel_fonts::shaped_text::shaped_reach(lines.front(), in.scripts))
            ascent = std::max(reach->second, kAscent);
    double y = (H - P) - ascent * size;
    std::uint64_t fitting = 0;
    double widest = 0;
    bool too_wide = false;
    for (const std::string& line : lines) {
        const double w = in.measure(line, size);
        if (w > R + kFitSlack) too_wide = true;
        widest = std::max(widest, w);
        // From here on each later line is skipped too, as y no longer moves; their widths still
        // count towards the widest.
        if (y < -size) continue;
        double descent = kDescent;
        // `min` picks the lower of the line's own reach and the usual descent, so deep marks make
        // a line need more space.
        if (in.thai)
            if (auto reach = dovel_fonts::shaped_text::shaped_reach(line, in.scripts))
                descent = -std::min(reach->first, -kDescent);
        if (!(y - descent * size < in.inset - kFitSlack)) ++fitting;
        out.rows.push_back({in.aligned_x(w), y, flat_row(line)});
        y -= kLineHeight * size;
    }
    // Too many lines win over too wide: when both happen, the lines are what is reported.
    if (fitting < lines.size()) {
        out.overflow = Overflow{Overflow::Lines{lines.size(), fitting, size}};
    } else if (too_wide) {
        out.overflow = Overflow{Overflow::Width{widest, R, size}};
    }
    return out;
}

}  // namespace dovel_forms::appearance
