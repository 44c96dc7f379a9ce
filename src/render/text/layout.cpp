#include "render/text/layout.h"

#include <algorithm>
#include <array>
#include <optional>
#include <numeric>
#include <cmath>

namespace dovel_render::text::layout {

namespace {

struct Frame {
    double dx, dy;
    double along(double x, double y) const { return x * dx + y * dy; }
    double across(double x, double y) const { return y * dx - x * dy; }
};

double height_of(const TextGlyph& g, const Frame& f) {
    const auto& q = g.quad;
    return std::abs(f.across(q[0], q[1]) - f.across(q[6], q[7]));
}

// Across position of the baseline: the cell's descent side lies 200 of its
// 1000 units below it.
double baseline_across(const TextGlyph& g, const Frame& f) {
    const auto& q = g.quad;
    const double low = f.across(q[0], q[1]);
    return low + CELL_DESCENT * (f.across(q[6], q[7]) - low);
}

bool is_space_text(const std::string& s) {
    if (s.empty()) return true;
    for (unsigned char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            // U+00A0 and U+3000 count as spaces too.
            return s == "\xC2\xA0" || s == "\xE3\x80\x80";
        }
    return true;
}

// Whether a glyph repeats one of the glyphs drawn just before it (those
// kept, in `recent`): the same text at nearly the same place. A repeat
// overlaps most of its first drawing, so narrow letters set close ("ll" in a
// condensed face) are not repeats. Looking past the previous glyph finds
// words drawn twice a little apart for a bold look.
bool repeats_recent(const TextGlyph& g, const Frame& f, double h, const std::vector<TextGlyph>& kept,
                    const std::array<std::optional<std::size_t>, REPEAT_LOOKBACK>& recent, std::size_t seen) {
    const auto& q = g.quad;
    for (std::size_t back = 1; back <= std::min(seen, REPEAT_LOOKBACK); ++back) {
        const auto at = recent[(seen - back) % REPEAT_LOOKBACK];
        if (!at) continue;
        const TextGlyph& p = kept[*at];
        if (p.text != g.text) continue;
        const auto& pq = p.quad;
        const double da = f.along(q[0], q[1]) - f.along(pq[0], pq[1]);
        const double dc = f.across(q[0], q[1]) - f.across(pq[0], pq[1]);
        const double advance = std::abs(f.along(pq[2], pq[3]) - f.along(pq[0], pq[1]));
        if (std::hypot(da, dc) <= std::min(REPEAT_DISTANCE * h, REPEAT_ADVANCE * advance)) return true;
    }
    return false;
}

}  // namespace

PageText arrange(std::vector<device::GlyphEntry> entries) {
    // Glyphs by turn, drawing order kept within each; most pages have one
    // turn only and need no reordering at all. Indices are sorted, not the
    // (large) entries.
    std::vector<std::uint32_t> order;
    const bool one_turn = std::all_of(entries.begin(), entries.end(),
                                      [&](const device::GlyphEntry& e) { return e.turn == entries.front().turn; });
    if (!one_turn) {
        order.resize(entries.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return entries[a].turn < entries[b].turn; });
    }
    PageText out;
    out.glyphs.reserve(entries.size());
    out.lines.reserve(entries.size());
    out.space_before.reserve(entries.size());
    std::uint32_t line = 0;
    // The previous glyph kept (already moved into `out`) and its turn.
    unsigned prev_turn = 0;
    // The glyphs just before the current one, nearest last: their index in
    // `out`, or none for a dropped repeat.
    std::array<std::optional<std::size_t>, REPEAT_LOOKBACK> recent;
    std::size_t seen = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        auto& e = entries[order.empty() ? k : order[k]];
        std::uint8_t space = 0;
        if (!out.glyphs.empty()) {
            const TextGlyph& prev = out.glyphs.back();
            const Frame f{e.dir[0], e.dir[1]};
            const double h = std::max(height_of(e.glyph, f), 0.1);
            const auto& q = e.glyph.quad;
            const auto& p = prev.quad;
            const double da = f.along(q[0], q[1]) - f.along(p[0], p[1]);
            if (prev_turn != e.turn) seen = 0;
            const bool repeat = repeats_recent(e.glyph, f, h, out.glyphs, recent, seen);
            recent[seen++ % REPEAT_LOOKBACK] = repeat ? std::nullopt : std::optional(out.glyphs.size());
            if (repeat) continue;
            // The baselines' shift, against the taller glyph: a superscript
            // or subscript in a smaller size stays on its line.
            const double shift = baseline_across(e.glyph, f) - baseline_across(prev, f);
            const double taller = std::max(h, height_of(prev, f));
            if (prev_turn != e.turn || std::abs(shift) > LINE_ACROSS * taller || da < -LINE_BACK * h) {
                ++line;
            } else {
                const double gap = f.along(q[0], q[1]) - f.along(p[2], p[3]);
                if (gap > SPACE_GAP * h && !is_space_text(e.glyph.text) && !is_space_text(prev.text))
                    space = 1;
            }
        } else {
            recent[seen++ % REPEAT_LOOKBACK] = 0;
        }
        prev_turn = e.turn;
        out.glyphs.push_back(std::move(e.glyph));
        out.lines.push_back(line);
        out.space_before.push_back(space);
    }
    return out;
}

}  // namespace dovel_render::text::layout
