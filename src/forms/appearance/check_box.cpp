/*
 * Draws a check box or radio button as two form streams that share one frame; the on stream adds a
 * filled or stroked mark after it. The mark is scaled to the shorter side of the widget and
 * centred in the form box. Both streams are added to the document at once, while the returned
 * dictionary merely refers to them, so the caller still has to set it as the widget's AP.
 */
#include "forms/appearance/check_box.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "forms/appearance/frame.h"
#include "forms/appearance/toolkit.h"
#include "forms/author/look.h"
#include "forms/read/lookups.h"

namespace dovel_forms::appearance {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using author::look::CheckStyle;

// The first point becomes a move and the others lines; h closes the outline, so the first point
// need not be repeated.
std::string check_mark(std::string_view fill, const std::vector<std::pair<double, double>>& points) {
    std::string out = fmt::format("{}\n", fill);
    for (std::size_t i = 0; i < points.size(); ++i)
        out += fmt::format("{} {} {} ", n(points[i].first), n(points[i].second), i == 0 ? "m" : "l");
    out += "h f\n";
    return out;
}

namespace {

// All measures are fractions of Y around the centre, so a mark keeps its proportions at any size.
// Check and cross are stroked, the others filled.
std::string mark(CheckStyle style, const std::string& fill, double Y, double cx, double cy) {
    const std::string stroke = stroke_op(fill);
    // A tenth of Y but at least 1, so small boxes keep a visible line: 2 for a Y of 20, 1 for a Y
    // of 8.
    const std::string line = n(std::max(0.1 * Y, 1.0));
    switch (style) {
        case CheckStyle::Check:
            return fmt::format("{}\n{} w 1 J 1 j\n{} {} m {} {} l {} {} l S\n", stroke, line, n(cx - 0.28 * Y), n(cy),
                               n(cx - 0.08 * Y), n(cy - 0.22 * Y), n(cx + 0.3 * Y), n(cy + 0.25 * Y));
        case CheckStyle::Circle: {
            std::string path = circle_path(cx, cy, 0.25 * Y);
            path.pop_back();  // the blank before the fill operator
            return fmt::format("{}\n{} f\n", fill, path);
        }
        case CheckStyle::Cross: {
            const double a = 0.25 * Y;
            return fmt::format("{}\n{} w 1 J\n{} {} m {} {} l S\n{} {} m {} {} l S\n", stroke, line, n(cx - a),
                               n(cy - a), n(cx + a), n(cy + a), n(cx - a), n(cy + a), n(cx + a), n(cy - a));
        }
        case CheckStyle::Diamond:
            return check_mark(fill, {{cx, cy + 0.3 * Y}, {cx + 0.3 * Y, cy}, {cx, cy - 0.3 * Y}, {cx - 0.3 * Y, cy}});
        case CheckStyle::Square:
            return fmt::format("{}\n{} {} {} {} re f\n", fill, n(cx - 0.22 * Y), n(cy - 0.22 * Y), n(0.44 * Y),
                               n(0.44 * Y));
        case CheckStyle::Star: {
            // Ten points at steps of 36 degrees, starting at the top and alternating between tip
            // and notch. With Y 100 the tips lie 32 from the centre and the notches about 12.2.
            const double outer = 0.32 * Y, inner = 0.382 * outer;
            std::vector<std::pair<double, double>> points;
            for (int i = 0; i < 10; ++i) {
                const double theta = (90.0 + 36.0 * i) * std::numbers::pi / 180.0;
                const double d = i % 2 == 0 ? outer : inner;
                points.emplace_back(cx + d * std::cos(theta), cy + d * std::sin(theta));
            }
            return check_mark(fill, points);
        }
    }
    return {};
}

// An object newly added to the document has generation 0, so its number alone completes the
// reference.
ObjRef store(Document& doc, const FormBox& box, const std::string& content) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Form"));
    set_form_box(d, box);
    auto stream = dovel_cos::object::Stream::flate(
        std::move(d), std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return ObjRef{doc.add(Object(std::move(stream))), 0};
}

}  // namespace

Dict check_box_states(Document& doc, const Widget& widget, FieldKind kind, std::string_view on_state,
                      std::string_view fallback_da) {
    auto object = doc.get(widget.reference.num, widget.reference.generation);
    // Stands in for a widget whose object is no dictionary; d refers to it, so it has to live as
    // long as d.
    const Dict empty;
    const Dict* found = read::dict_of(object.get());
    const Dict& d = found ? *found : empty;

    const auto& r = widget.rect;
    const double dw = r[2] - r[0], dh = r[3] - r[1];
    // An empty or reversed rectangle is treated as 1 wide or high, which keeps the mark's scale
    // positive.
    const double w = dw >= 1 ? dw : 1, h = dh >= 1 ? dh : 1;
    const FormBox box = form_box(r, mk_rotation(doc, d));
    const Frame drawn = frame(doc, d, box.width, box.height);
    const CheckStyle style = author::look::of_widget(doc, d, kind);

    std::string da_text(fallback_da);
    // The widget's own DA wins over the fallback, but only if it is a string.
    if (auto da = read::resolved(doc, d, "DA"); da && da->as_string()) da_text = da->as_string()->to_text();
    const std::string fill = parse_da(da_text).color;

    // The shorter side is the same whether or not a quarter turn swaps width and height, so the
    // unturned sides will do here; the centre needs those of the form box.
    const double Y = std::min(w, h);
    const std::string on = drawn.content + mark(style, fill, Y, box.width / 2, box.height / 2);

    const ObjRef on_ref = store(doc, box, on);
    const ObjRef off_ref = store(doc, box, drawn.content);
    Dict normal;
    normal.set(name_bytes(on_state), Object(on_ref));
    normal.set("Off", Object(off_ref));
    Dict ap;
    ap.set("N", Object(std::move(normal)));
    return ap;
}

}  // namespace dovel_forms::appearance
