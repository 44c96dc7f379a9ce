// Footnotes of a page: a raised mark after a word of the text, and the note
// at the page's foot below a short rule, in smaller type, starting with the
// same mark.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "export/flow.h"
#include "export/layout.h"

namespace dovel_export::layout {

namespace {

namespace ft = flow::text;

bool sign_mark(char32_t c) {
    return c == U'*' || c == U'\u2020' || c == U'\u2021' || c == U'\u00A7' || c == U'\u00B6' || c == U'#';
}

// Rules the search for the notes' rule tries, from the lowest up.
constexpr std::size_t kRuleTries = 8;

// The mark a note's first line starts with: its first block's text when
// that is a mark, else the digits or the sign it starts with before white
// space (or, for digits, before a letter: a raised mark set against its
// note's first word).
std::optional<std::string> leading_mark(std::string_view text) {
    const std::string_view t = ft::trim(text);
    if (t.empty()) return std::nullopt;
    if (mark_text(t)) return std::string(t);
    std::size_t i = 0;
    while (i < t.size() && i < 3 && t[i] >= '0' && t[i] <= '9') ++i;
    if (i > 0) {
        std::size_t j = i;
        const char32_t next = ft::next_char(t, j);
        if (ft::is_white_space(next) || (next >= U'a' && next <= U'z') || (next >= U'A' && next <= U'Z'))
            return std::string(t.substr(0, i));
        return std::nullopt;
    }
    std::size_t j = 0;
    const char32_t c = ft::next_char(t, j);
    if (!sign_mark(c)) return std::nullopt;
    std::size_t k = j;
    if (k < t.size() && ft::next_char(t, k) == c) j = k;
    return std::string(t.substr(0, j));
}

bool upright(const Block& b) { return std::fabs(b.angle) <= 0.1; }

}  // namespace

bool mark_text(std::string_view text) {
    const std::string_view t = ft::trim(text);
    if (t.empty()) return false;
    if (std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return t.size() <= 3;
    std::size_t i = 0;
    const char32_t c = ft::next_char(t, i);
    if (!sign_mark(c)) return false;
    std::size_t count = 1;
    while (i < t.size()) {
        if (ft::next_char(t, i) != c) return false;
        ++count;
    }
    return count <= 3;
}

std::vector<Footnote> footnotes(const Page& page) {
    std::vector<Footnote> out;
    if (page.rules.empty() || page.blocks.empty()) return out;
    const auto& blocks = page.blocks;
    // Marks in the text: raised, after a word of their line.
    bool any_mark = false;
    for (const auto& b : blocks) any_mark = any_mark || (b.raised && mark_text(b.text));
    if (!any_mark) return out;
    double left = INFINITY, right = -INFINITY;
    for (const auto& b : blocks)
        if (upright(b) && std::isfinite(b.rect[0]) && std::isfinite(b.rect[2])) {
            left = std::fmin(left, b.rect[0]);
            right = std::fmax(right, b.rect[2]);
        }
    if (!(left < right)) return out;
    const double width = right - left;
    // Short rules across, starting near the text's left side, lowest first.
    std::vector<const Rule*> rules;
    for (const auto& r : page.rules) {
        const double w = r[2] - r[0], h = r[3] - r[1];
        if (!(h <= 2) || !(w >= 18) || !(w <= 0.6 * width) || !(r[0] <= left + 0.1 * width + 6)) continue;
        rules.push_back(&r);
    }
    std::stable_sort(rules.begin(), rules.end(), [](const Rule* a, const Rule* b) { return num::less((*a)[1], (*b)[1]); });
    if (rules.size() > kRuleTries) rules.resize(kRuleTries);
    const auto from = continued_from(blocks);
    for (const Rule* rule : rules) {
        const Rule& r = *rule;
        std::vector<bool> not_below(blocks.size(), true);
        std::map<std::int64_t, std::size_t> bytes;  // the text above's sizes, in half points
        std::vector<std::size_t> marks;
        bool any_below = false;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            if (!upright(b)) continue;
            if (b.rect[3] <= r[1] + 1) {
                not_below[i] = false;
                any_below = true;
            } else if (b.rect[1] >= r[3] - 1) {
                bytes[num::round_i64(b.size * 2)] += b.text.size();
                if (b.raised && mark_text(b.text) && from[i] && !blocks[*from[i]].raised &&
                    !ft::is_white_space(ft::last_char(blocks[*from[i]].text)))
                    marks.push_back(i);
            }
        }
        if (!any_below || marks.empty() || bytes.empty()) continue;
        std::int64_t body_key = 0;
        std::size_t most = 0;
        for (const auto& [key, n] : bytes)
            if (n >= most) {
                most = n;
                body_key = key;
            }
        const double body = static_cast<double>(body_key) / 2;
        // The marks in reading order: from the top down, then left to right.
        std::stable_sort(marks.begin(), marks.end(), [&](std::size_t a, std::size_t b) {
            if (!num::same_line(blocks[a].rect, blocks[b].rect)) return num::less(blocks[b].rect[3], blocks[a].rect[3]);
            return num::less(blocks[a].rect[0], blocks[b].rect[0]);
        });
        std::vector<bool> taken(marks.size(), false);
        auto lines = paragraphs(blocks, not_below);
        std::stable_sort(lines.begin(), lines.end(), [](const std::vector<Run>& a, const std::vector<Run>& b) {
            const double ya = a.empty() ? 0 : a.front().block->rect[3], yb = b.empty() ? 0 : b.front().block->rect[3];
            return num::less(yb, ya);
        });
        if (lines.size() > kMaxNoteLines) lines.resize(kMaxNoteLines);
        std::vector<Footnote> found;
        std::optional<Footnote> open;
        double open_size = 0, open_bottom = 0;
        bool skipping = false;  // in a note without its mark
        auto close = [&] {
            if (open) found.push_back(std::move(*open));
            open.reset();
        };
        for (const auto& line : lines) {
            if (line.empty()) continue;
            const Block& first = *line.front().block;
            const double size = first.size;
            // A note starts at the rule's left (its first line indented at
            // most a few sizes), in type smaller than the text's, with a
            // mark the text has and no earlier note took.
            std::optional<std::size_t> mark;
            bool starts_note = false;
            if (first.rect[0] <= r[0] + 4 * size && first.rect[0] >= r[0] - 6 && size <= 0.95 * body)
                if (const auto label = leading_mark(first.text)) {
                    starts_note = true;
                    for (std::size_t k = 0; k < marks.size(); ++k)
                        if (!taken[k] && ft::trim(blocks[marks[k]].text) == *label) {
                            mark = k;
                            break;
                        }
                }
            const bool goes_on = (open || skipping) && std::fabs(size - open_size) <= 0.6 &&
                                 open_bottom - first.rect[3] <= size && first.rect[0] >= r[0] - 6;
            if (starts_note && !mark) {
                // A note whose mark the text lacks stays where it is, and
                // the lines that go on with it.
                close();
                skipping = true;
                open_size = size;
                open_bottom = first.rect[1];
                continue;
            }
            if (!mark && skipping && goes_on) {
                open_bottom = first.rect[1];
                continue;
            }
            if (mark) {
                skipping = false;
                close();
                taken[*mark] = true;
                open = Footnote{marks[*mark], std::string(ft::trim(blocks[marks[*mark]].text)), {}, first.rect, r[1]};
                open_size = size;
            } else if (!open || !goes_on) {
                // A line that neither starts a note nor goes on with the
                // one above ends the notes.
                close();
                break;
            }
            for (const auto& run : line) {
                const std::size_t index = static_cast<std::size_t>(run.block - blocks.data());
                open->note.push_back(index);
                const Rect& b = run.block->rect;
                open->area = {std::fmin(open->area[0], b[0]), std::fmin(open->area[1], b[1]),
                              std::fmax(open->area[2], b[2]), std::fmax(open->area[3], b[3])};
            }
            open_bottom = first.rect[1];
        }
        close();
        if (!found.empty()) return found;
    }
    return out;
}

}  // namespace dovel_export::layout
