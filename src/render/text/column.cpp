/*
 * Turns a selection of glyph indexes into plain text that follows the layout on the page.
 * column_text walks the selection once and cuts it into pieces, each a list of glyph indexes with
 * the box around them. Unless the text is rotated, it sorts the pieces by vertical centre, gathers
 * them into bands and sorts each band by left edge. The helpers accept odd input: an index out of
 * range counts as zero or is passed over, and the comparisons stay a total order even with NaN
 * coordinates.
 */
#include "render/text/column.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "cos/utf8.h"

namespace dovel_render::text {

namespace column {

namespace {

// NaN comes back only when both values are NaN.
float min_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float max_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// The sorts below need a consistent order, which plain `<` on floats stops giving as soon as one
// value is NaN.
std::strong_ordering total(float a, float b) { return std::strong_order(a, b); }

float centre(std::size_t p, const std::vector<Piece>& pieces) {
    if (p >= pieces.size()) return 0.0f;
    const float sum = pieces[p].box[1] + pieces[p].box[3];
    return sum * 0.5f;
}

}  // namespace

bool has_rtl_text(std::string_view text) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!bytes.empty()) {
        const auto s = dovel_cos::utf8::step(bytes);
        if (is_rtl_char(s.c)) return true;
        // Moves on by at least one byte, so the loop ends, and by no more than is left, so subspan
        // stays in range.
        bytes = bytes.subspan(std::min(std::max<std::size_t>(s.used, 1), bytes.size()));
    }
    return false;
}

float column_min(float a, float b) { return min_nan(a, b); }
float column_max(float a, float b) { return max_nan(a, b); }
float max_nan_height(const Rect& a, const Rect& b) { return max_nan(a[3] - a[1], b[3] - b[1]); }

bool is_rtl_char(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

std::partial_ordering band_order(std::size_t p, std::size_t q, const std::vector<Piece>& pieces) {
    return total(centre(p, pieces), centre(q, pieces));
}

std::partial_ordering piece_order(std::size_t p, std::size_t q, const std::vector<Piece>& pieces, bool rtl) {
    const float a = p < pieces.size() ? pieces[p].box[0] : 0.0f;
    const float b = q < pieces.size() ? pieces[q].box[0] : 0.0f;
    return rtl ? total(b, a) : total(a, b);
}

std::string piece_text(const PageText& page, const std::vector<std::size_t>& glyphs) {
    std::string out;
    bool first = true;
    std::size_t previous = 0;
    for (const std::size_t g : glyphs) {
        if (g >= page.glyphs.size()) continue;
        const bool flagged = g < page.space_before.size() && page.space_before[g] != 0;
        // Indexes 4, 5, 7 without flags give one space, between 5 and 7; a step backwards counts
        // as a jump too. A skipped index does not become `previous`.
        if (!first && (flagged || g != previous + 1)) out += ' ';
        out += page.glyphs[g].text;
        previous = g;
        first = false;
    }
    return out;
}

}  // namespace column

std::string PageText::column_text(const std::vector<std::size_t>& selection) const {
    using column::Piece;
    std::vector<Piece> pieces;
    std::uint32_t line = 0;
    std::size_t previous = 0;
    bool rotated = false;
    for (const std::size_t g : selection) {
        if (g >= glyphs.size() || g >= lines.size()) continue;
        const Rect& b = glyphs[g].bbox;
        // One leaning glyph is enough to make the whole selection rotated.
        if (std::fabs(glyphs[g].dir[1]) > column::kRotated) rotated = true;
        bool fresh = pieces.empty() || lines[g] != line;
        if (!fresh) {
            const Rect& a = glyphs[previous].bbox;
            const float height = column::max_nan_height(a, b);
            const float gap = b[0] - a[2];
            // Measured from the previous glyph, not from the piece's box: with heights 10 and 12 a
            // gap of 36 or more starts a new piece.
            if (gap >= column::kPieceGap * height) fresh = true;  // false for NaN
        }
        if (fresh) {
            pieces.push_back({{}, b});
            line = lines[g];
        } else {
            Rect& r = pieces.back().box;
            r = {column::column_min(r[0], b[0]), column::column_min(r[1], b[1]), column::column_max(r[2], b[2]),
                 column::column_max(r[3], b[3])};
        }
        pieces.back().glyphs.push_back(g);
        previous = g;
    }
    std::string out;
    if (rotated) {
        // Pieces stay in selection order here, since bands and left edges mean little for leaning
        // text.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) out += '\n';
            out += column::piece_text(*this, pieces[i].glyphs);
        }
        return out;
    }
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t p, std::size_t q) { return column::band_order(p, q, pieces) < 0; });
    struct Band {
        float lo, hi;
        std::vector<std::size_t> pieces;
    };
    std::vector<Band> bands;
    for (const std::size_t p : order) {
        const float sum = pieces[p].box[1] + pieces[p].box[3];
        const float c = sum * 0.5f;
        // A band keeps the extent of its first piece and does not grow: after a piece from 10 to
        // 20, a centre of 18 joins and a centre of 22 opens a new band. A NaN centre fails both
        // comparisons and gets a band of its own.
        if (!bands.empty() && bands.back().lo <= c && c <= bands.back().hi) {
            bands.back().pieces.push_back(p);
        } else {
            bands.push_back({pieces[p].box[1], pieces[p].box[3], {p}});
        }
    }
    for (std::size_t b = 0; b < bands.size(); ++b) {
        auto& band = bands[b].pieces;
        // Each piece must hold some right-to-left glyph; a single piece without one keeps the
        // whole band left to right.
        const bool rtl = std::all_of(band.begin(), band.end(), [&](std::size_t p) {
            return std::any_of(pieces[p].glyphs.begin(), pieces[p].glyphs.end(),
                               [&](std::size_t g) { return column::has_rtl_text(glyphs[g].text); });
        });
        std::stable_sort(band.begin(), band.end(),
                         [&](std::size_t p, std::size_t q) { return column::piece_order(p, q, pieces, rtl) < 0; });
        if (b > 0) out += '\n';
        for (std::size_t i = 0; i < band.size(); ++i) {
            if (i > 0) out += '\t';
            out += column::piece_text(*this, pieces[band[i]].glyphs);
        }
    }
    return out;
}

}  // namespace dovel_render::text
