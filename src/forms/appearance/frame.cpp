/*
 * Turns a widget's MK colours and BS border settings into PDF drawing operators, with the
 * background fill first so that the border lies on top of it. The dictionaries are read through
 * the document, then one of two paths is taken, a circle for round widgets or a rectangle for the
 * rest, with an early return once no border is left to draw. The inset returned follows the border
 * really drawn, and text layouts add their own margin to it.
 */
#include "forms/appearance/frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "forms/appearance/toolkit.h"
#include "forms/read/lookups.h"
#include "xfa/pdf/markers.h"

namespace dovel_forms::appearance {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;

// Four cubic curves run right, top, left, bottom and back to the right, so the end meets the start
// without a closing operator.
std::string circle_path(double cx, double cy, double r) {
    const double k = kCircleKappa * r;
    return fmt::format("{} {} m {} {} {} {} {} {} c {} {} {} {} {} {} c {} {} {} {} {} {} c {} {} {} {} {} {} c ",
                       n(cx + r), n(cy), n(cx + r), n(cy + k), n(cx + k), n(cy + r), n(cx), n(cy + r), n(cx - k),
                       n(cy + r), n(cx - r), n(cy + k), n(cx - r), n(cy), n(cx - r), n(cy - k), n(cx - k), n(cy - r),
                       n(cx), n(cy - r), n(cx + k), n(cy - r), n(cx + r), n(cy - k), n(cx + r), n(cy));
}

namespace {

// The one-letter border style of BS's S; solid for anything else.
char border_style(const Document& doc, const Dict& widget) {
    auto bs = read::resolved(doc, widget, "BS");
    const Dict* d = read::dict_of(bs.get());
    if (!d) return 'S';
    auto s = d->name("S");
    // A longer name such as /Solid ends up as S, just as an unknown letter does.
    if (!s || s->size() != 1) return 'S';
    const char c = (*s)[0];
    return (c == 'D' || c == 'B' || c == 'I' || c == 'U') ? c : 'S';
}

// The stroke is centred on y = width / 2 so that it covers 0 to width inside the box: W 2 draws
// along y = 1.
std::string underline(const std::string& bc, double width, double w) {
    return fmt::format("{}\n{} w\n0 {} m {} {} l S\n", stroke_op(bc), n(width), n(width / 2), n(w), n(width / 2));
}

}  // namespace

Frame frame(const Document& doc, const Dict& widget, double w, double h) {
    Frame out;
    auto mk_object = read::resolved(doc, widget, "MK");
    const Dict* mk = read::dict_of(mk_object.get());
    const auto bg = color_array(doc, mk, "BG");
    const auto bc = color_array(doc, mk, "BC");
    const double width = line_width(doc, widget);
    const char style = border_style(doc, widget);
    const std::string_view dash = style == 'D' ? "[3] 0 d\n" : "";
    const bool round = dovel_xfa::pdf::markers::is_round(doc, widget);

    if (round) {
        const double cx = w / 2, cy = h / 2;
        const double smaller = std::isnan(h) ? w : std::min(w, h);
        const double r = std::max(smaller, 0.0) / 2;
        if (bg) out.content += fmt::format("{}\n{}f\n", *bg, circle_path(cx, cy, r));
        // The negated test also catches a width that is not a number; the background stays and the
        // inset is 0.
        if (!bc || !(width > 0)) return out;
        if (style == 'U') {
            out.content += underline(*bc, width, w);
            out.inset = width;
        } else if (width >= 2 * r) {
            // Here r - width / 2 would be zero or less, leaving no ring to stroke, so the whole
            // disc is filled in the border colour.
            out.content += fmt::format("{}\n{}f\n", *bc, circle_path(cx, cy, r));
            out.inset = 2 * r;
        } else {
            // The radius shrinks by half the width to keep the stroke's outer edge at r. Beveled
            // and inset styles get this plain ring too.
            out.content += fmt::format("{}\n{} w\n{}{}S\n[] 0 d\n", stroke_op(*bc), n(width), dash,
                                       circle_path(cx, cy, r - width / 2));
            out.inset = width;
        }
        return out;
    }

    if (bg) out.content += fmt::format("{}\n0 0 {} {} re f\n", *bg, n(w), n(h));
    if (!bc || !(width > 0)) return out;
    if (style == 'U') {
        out.content += underline(*bc, width, w);
        out.inset = width;
        return out;
    }
    // Moving the path in by half the width keeps the stroke inside the box: 50 × 10 with W 2 gives
    // "1 1 48 8 re".
    const double half = width / 2;
    out.content += fmt::format("{}\n{} w\n{}{} {} {} {} re S\n[] 0 d\n", stroke_op(*bc), n(width), dash, n(half),
                               n(half), n(w - width), n(h - width));
    out.inset = width;
    if (style == 'B' || style == 'I') {
        const double W = width;
        const std::string_view c1 = style == 'B' ? kBevelLight : kBevelDark;
        const std::string_view c2 = style == 'B' ? kBevelDark : kInsetLight;
        // This band fills the left and top sides between W and 2W from the edge; the next one
        // fills the right and bottom, meeting it on the corner diagonals.
        out.content += fmt::format("{}\n{} {} m {} {} l {} {} l {} {} l {} {} l {} {} l f\n", c1, n(W), n(W), n(W),
                                   n(h - W), n(w - W), n(h - W), n(w - 2 * W), n(h - 2 * W), n(2 * W), n(h - 2 * W),
                                   n(2 * W), n(2 * W));
        out.content += fmt::format("{}\n{} {} m {} {} l {} {} l {} {} l {} {} l {} {} l f\n", c2, n(w - W), n(h - W),
                                   n(w - W), n(W), n(W), n(W), n(2 * W), n(2 * W), n(w - 2 * W), n(2 * W),
                                   n(w - 2 * W), n(h - 2 * W));
        out.inset = 2 * W;
    }
    return out;
}

}  // namespace dovel_forms::appearance
