// The single-line, comb and list-box layouts, and what every layout shares.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "cos/utf8.h"
#include "fonts/shaped_text.h"
#include "forms/appearance/layout.h"
#include "forms/read/lookups.h"
#include "forms/read/values.h"

namespace dovel_forms::appearance {

using dovel_cos::object::Dict;

// An Overflow holds one of three alternatives. Height is fetched with std::get as the last case,
// so a fourth alternative without a branch above it would throw std::bad_variant_access here.
std::string Overflow::display() const {
    if (const auto* w = std::get_if<Width>(&v))
        return fmt::format("the value does not fit: {} pt wide at {} pt, room for {} pt", n(w->needed), n(w->size),
                           n(w->room));
    if (const auto* l = std::get_if<Lines>(&v))
        return fmt::format("the value does not fit: {} lines at {} pt, room for {}", l->lines, n(l->size), l->room);
    const auto& h = std::get<Height>(v);
    return fmt::format("the value does not fit: {} pt high at {} pt, room for {} pt", n(h.needed), n(h.size),
                       n(h.room));
}

// The floor of 1 keeps the room positive when the margins use up the width: 4 wide with margins of
// 3 gives 1, not -2.
double LayoutInputs::room() const { return std::max(width - 2 * margin(), 1.0); }

// With the flag set, the font's own width function is handed down for the plain runs, so mixed
// text adds up from both sources. The tests set the flag for Arabic and Devanagari too.
double LayoutInputs::measure(std::string_view t, double size) const {
    if (!thai) return font.width(t, size);
    return dovel_fonts::shaped_text::thai_width(
        t, size, [&](std::string_view plain) { return font.width(plain, size); }, scripts);
}

// For width 100, margin 2 and w = 10, q = 2 gives 88 and q = 1 gives 45; other values of q align
// left at 2. Text wider than the room starts left of the margin for q = 1 or 2.
double LayoutInputs::aligned_x(double w) const {
    if (q == 2) return (width - margin()) - w;
    if (q == 1) return margin() + (room() - w) * 0.5;
    return margin();
}

// The check for a present, non-zero max_len is what lets comb_cells dereference it and divide by
// it.
bool is_comb(const Field& field) {
    return (field.flags & kFlagComb) && !(field.flags & kFlagMultiline) && !(field.flags & kFlagPassword) &&
           field.max_len && *field.max_len > 0;
}

// Replaces byte for byte, so "\r\n" becomes two blanks and the length stays the same. Multi-byte
// UTF-8 characters are untouched, as their bytes are all above 0x7F.
std::string flat_row(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

namespace {

void comb_cells(const LayoutInputs& in, double baseline, Layout& out) {
    const std::uint64_t cells = *in.field.max_len;
    const double c = in.width / static_cast<double>(cells);
    auto mk_object = read::resolved(in.doc, in.widget, "MK");
    const Dict* mk = read::dict_of(mk_object.get());
    const double bw = border_width(in.doc, in.widget), lw = line_width(in.doc, in.widget);
    const auto color = color_array(in.doc, mk, "BC");
    // The upper bound on cells keeps a huge MaxLen from writing a line for each cell.
    if (color && cells >= kMinCombDividerCells && cells <= kMaxCombDividerCells && bw > 0 && std::isfinite(bw) &&
        lw > 0 && std::isfinite(lw)) {
        out.frame_extra += fmt::format("{}\n{} w\n", stroke_op(*color), n(lw));
        // Draws inner borders only: five cells in a width of 100 give lines at 20, 40, 60 and 80.
        for (std::uint64_t i = 1; i < cells; ++i) {
            const double x = static_cast<double>(i) * c;
            out.frame_extra += fmt::format("{} {} m {} {} l\n", n(x), n(bw), n(x), n(in.height - bw));
        }
        out.frame_extra += "S\n";
    }
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(in.text.data()), in.text.size());
    // Stops at whichever ends first, cells or text, so 10^9 cells cost no more than the text's
    // length. Characters past the last cell are dropped without an overflow.
    for (std::uint64_t k = 0; k < cells && !rest.empty(); ++k) {
        const auto step = dovel_cos::utf8::step(rest);
        const std::string_view one(reinterpret_cast<const char*>(rest.data()), step.used);
        rest = rest.subspan(step.used);
        // Centres the character in its cell: "a" at size 12 is 6.672 wide, so in the first cell of
        // 20 it starts at 6.664.
        const double x = static_cast<double>(k) * c + (c - in.measure(one, out.size)) * 0.5;
        out.rows.push_back({x, baseline, flat_row(one)});
    }
}

}  // namespace

// Settles the size first, then baseline, overflow and rows, since each of these depends on the
// final size.
Layout single_line_layout(const LayoutInputs& in) {
    Layout out;
    // The shown text measured at one size, kept for the next ask at the
    // same size (measuring encodes the text afresh).
    std::optional<std::pair<double, double>> text_at;
    const auto text_width = [&](double size) {
        if (!text_at || text_at->first != size) text_at.emplace(size, in.measure(in.text, size));
        return text_at->second;
    };
    const bool comb = is_comb(in.field);
    const double P = in.margin(), R = in.room(), H = in.height;
    const double A = H - 2 * P;
    double size = in.da_size;
    if (size == 0) {
        if (comb) {
            size = std::isfinite(A) ? std::min(kMaxCombSize, std::max(A / kLineHeight, kMinAutoSize)) : kMinAutoSize;
        } else {
            // An infinite room would make the scaled size below infinite.
            const double room = R == INFINITY ? 1.0 : R;
            size = std::isfinite(A) ? std::max(std::min(A, kMaxAutoHeight) / kLineHeight, kMinAutoSize) : kMinAutoSize;
            const double w = text_width(size);
            // Width grows in proportion to size, so one scaling is enough, unless the minimum
            // stops it; the text then stays too wide and is reported below.
            if (std::isfinite(w) && w > room) size = std::max(room * size / w, kMinAutoSize);
        }
    }
    double text_height = kTextHeight * size;
    double baseline = kDescent * size + (H - kTextHeight * size) * 0.5;
    if (in.thai) {
        if (auto reach = dovel_fonts::shaped_text::shaped_reach(in.text, in.scripts)) {
            // The reach is per unit of size. Widening it to the Latin descent and cap height keeps
            // the box from getting smaller than plain text needs.
            const double lo = std::min(reach->first, -kDescent), hi = std::max(reach->second, kCapHeight);
            if (in.da_size == 0) {
                const double fit = A / (hi - lo);
                // Can lower the size but not raise it above the one fitted to the width, except up
                // to the minimum.
                if (!std::isnan(fit)) size = std::max(kMinAutoSize, std::min(size, fit));
            }
            text_height = (hi - lo) * size;
            baseline = (H - text_height) * 0.5 - lo * size;
        }
    }
    out.size = size;
    // Fit is judged against the inset, not the larger margin used for sizing: height 20 with inset
    // 1 allows 18, though automatic sizing aims at 14.
    const double inner = H - 2 * in.inset;
    if (text_height > inner + kFitSlack) out.overflow = Overflow{Overflow::Height{text_height, inner, size}};
    if (comb) {
        comb_cells(in, baseline, out);
        return out;
    }
    const std::string flat = flat_row(in.text);
    if (!out.overflow) {
        // The flattened text is what gets drawn, so its width decides; the kept width serves only
        // if no break was replaced.
        const double w = flat == in.text ? text_width(size) : in.measure(flat, size);
        if (w > R + kFitSlack) out.overflow = Overflow{Overflow::Width{w, R, size}};
    }
    const double x = in.aligned_x(text_width(size));
    out.rows.push_back({x, baseline, flat});
    return out;
}

Layout list_box_layout(const LayoutInputs& in) {
    Layout out;
    auto field_object = in.doc.get(in.field.reference.num, in.field.reference.generation);
    const Dict* field_dict = read::dict_of(field_object.get());
    const ListRows rows = list_rows_of(in.doc, in.field.da, field_dict, in.widget);
    out.size = rows.size;
    // The field's own values use its stored selection; others are looked up among the options.
    // Either list must be ascending for the binary search below.
    const std::vector<std::uint64_t> selection = in.values == in.field.values
                                                     ? in.field.selected
                                                     : read::selected_options(in.field.options, in.values, std::nullopt);
    const auto& options = in.field.options;
    if (rows.top > 0 && rows.top >= options.size()) return out;
    double y = in.height - rows.inset;
    for (std::uint64_t i = rows.top; i < options.size(); ++i) {
        // Stops before a row that would cross the bottom edge, so partial rows are left out and no
        // overflow is set.
        if (y - rows.row_height < 0) break;
        y -= rows.row_height;
        if (std::binary_search(selection.begin(), selection.end(), i))
            out.frame_extra += fmt::format("{}\n{} {} {} {} re f\n", kSelectionColor, n(in.inset), n(y),
                                           n(in.width - 2 * in.inset), n(rows.row_height));
        out.rows.push_back({in.margin(), y + 0.25 * rows.size, flat_row(options[i].second)});
    }
    return out;
}

}  // namespace dovel_forms::appearance
