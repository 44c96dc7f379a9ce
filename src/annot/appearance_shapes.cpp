// Rectangles, ovals, polygons and polylines, with fills, dashes and cloudy
// borders.
#include <fmt/format.h>

#include <cmath>

#include "annot/appearance.h"
#include "annot/draw_numbers.h"
#include "annot/lookup.h"

namespace dovel_annot::appearance {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using modify::n;

namespace {

// A cubic whose two control points sit at height d above its chord peaks at 0.75 × d. With d = 4/3
// of half the chord the peak equals half the chord, so each arc comes close to a semicircle: a
// chord of 10 gives control points at 6.667 and a peak of 5.
constexpr double kCloudBulge = 1.3333333333333333;
constexpr double kMinCloudEdge = 0.000001;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// RD read as left, top, right, bottom: four finite numbers, none negative.
std::optional<std::array<double, 4>> shape_inset(const Dict& dict) {
    auto rd = nums(dict, "RD");
    if (!rd || rd->size() != 4) return std::nullopt;
    for (double v : *rd)
        if (!std::isfinite(v) || v < 0) return std::nullopt;
    return std::array<double, 4>{(*rd)[0], (*rd)[1], (*rd)[2], (*rd)[3]};
}

// The paint operator of a shape.
std::string_view paint(bool stroked, bool filled, double width) {
    // In PDF a line width of 0 still paints the thinnest line the device can show, so a shape
    // without width must drop the stroke here: it ends its path with n, or only fills with f.
    if (stroked && !filled) return width > 0 ? "S\n" : "n\n";
    if (stroked && filled) return width > 0 ? "B\n" : "f\n";
    if (filled) return "f\n";
    return "n\n";
}

std::string stroke_setup(const Rgb& c, double width, const Dict& dict, bool round) {
    return fmt::format("{}{} w{}\n{}", rg_stroke(c[0], c[1], c[2]), n(width),
                       round ? " 1 J 1 j" : "", dash(dict));
}

}  // namespace

double cloud_size(double intensity, double width) {
    // The intensity is held between 0.5 and 2, then scales a size that grows with the border:
    // intensity 1 at width 2 gives 1 × (1.5 × 2 + 6) = 9. A NaN intensity falls to 0.5 because of
    // the argument order of std::max.
    return std::min(2.0, std::max(0.5, intensity)) * (1.5 * detail::non_negative(width) + 6);
}

std::optional<double> cloud_intensity(const Dict& dict) {
    const Dict* be = lookup::dict_of(dict.get("BE"));
    if (!be) return std::nullopt;
    const Object* s = be->get("S");
    if (!s || !s->is_name("C")) return std::nullopt;
    const double i = detail::number_at(*be, "I").value_or(0);
    if (i > 0 && std::isfinite(i)) return std::min(i, 2.0);
    return std::nullopt;
}

std::optional<Box> cloud_inner(const Dict& dict, const Box& rect, double r, double width) {
    const auto [x1, y1, x2, y2] = rect;
    // This is the same lower bound on the arc radius that cloud_path takes from its own perimeter.
    // It is measured on the outer rectangle, so it is never smaller than the one a polygon inside
    // the result will get.
    const double p = 2 * ((x2 - x1) + (y2 - y1)) / kCloudPerimeterDivisor;
    // Rounding the arc count in cloud_path can stretch a step to almost 1.5 times its nominal 2 ×
    // radius, and an arc peaks at half its step. The margin therefore allows 1.5 radii plus half
    // of the line width.
    const double m = 0.5 * width + 1.5 * (std::isnan(p) ? r : std::max(r, p));
    Box out{x1 + m, y1 + m, x2 - m, y2 - m};
    if (auto rd = shape_inset(dict)) {
        const Box in{x1 + (*rd)[0], y1 + (*rd)[3], x2 - (*rd)[2], y2 - (*rd)[1]};
        // On each side the larger of the two insets wins; they are not added. With a margin of 10,
        // an RD of 15 moves the side by 15 and an RD of 4 leaves it at 10.
        out = {std::max(out[0], in[0]), std::max(out[1], in[1]), std::min(out[2], in[2]),
               std::min(out[3], in[3])};
    }
    if (out[2] - out[0] >= 1 && out[3] - out[1] >= 1) return out;
    return std::nullopt;
}

std::string cloud_path(std::span<const Point> pts, double r) {
    if (pts.empty()) return "h\n";
    const std::size_t count = pts.size();
    double area = 0, perimeter = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Point& a = pts[i];
        const Point& b = pts[(i + 1) % count];
        // The shoelace sum is twice the signed area, positive for a counterclockwise outline. Its
        // sign tells which side of each edge is outside, so the arcs bulge outwards whichever way
        // the points run.
        area += a[0] * b[1] - a[1] * b[0];
        perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    const double s = area >= 0 ? 1 : -1;  // NaN reads as clockwise
    const double q = perimeter / kCloudPerimeterDivisor;
    // The nominal arc length is twice the radius. Raising the radius with the perimeter keeps the
    // number of arcs bounded on very long outlines.
    const double h = 2 * (std::isnan(q) ? r : std::max(r, q));
    std::string out;
    modify::append_numbers(out, {pts[0][0], pts[0][1]}, "m");
    for (std::size_t i = 0; i < count; ++i) {
        const Point& a = pts[i];
        const Point& b = pts[(i + 1) % count];
        const double vx = b[0] - a[0], vy = b[1] - a[1];
        const double e = std::hypot(vx, vy);
        // Repeated points, including a last point equal to the first, give an edge with no
        // direction, and dividing by e below would fail. Skipping it leaves the current point
        // practically where it was.
        if (e < kMinCloudEdge) continue;
        double k = std::round(e / h);
        // The negated test catches NaN as well as 0. With h = 18, an edge of 90 gets 5 arcs of 18,
        // and one of 25 gets a single arc of 25. The cap must come before the cast to an integer,
        // which is undefined for values out of range.
        if (!(k >= 1)) k = 1;
        k = std::min(k, kMaxCloudArcs);
        const double step = e / k;
        const double ux = vx / e, uy = vy / e;
        const double bulge = step * kCloudBulge * 0.5;
        // (uy, -ux) is the edge's right-hand normal. On the bottom edge of a counterclockwise box,
        // running right, it points down and so outwards.
        const double ox = s * bulge * uy, oy = s * bulge * -ux;
        const auto arcs = static_cast<std::size_t>(k);
        for (std::size_t j = 0; j < arcs; ++j) {
            const double ax = a[0] + static_cast<double>(j) * step * ux;
            const double ay = a[1] + static_cast<double>(j) * step * uy;
            const double bx = a[0] + static_cast<double>(j + 1) * step * ux;
            const double by = a[1] + static_cast<double>(j + 1) * step * uy;
            modify::append_numbers(out, {ax + ox, ay + oy, bx + ox, by + oy, bx, by}, "c");
        }
    }
    out += "h\n";
    return out;
}

bool draw_box(const AnnotationLook& look, AppearanceDrawing& drawing) {
    const ColourRead ic = color(look.dict, "IC");
    const bool filled = ic.kind == ColourRead::Kind::Rgb;
    const bool stroked = look.colour.has_value();
    // Nothing to paint counts as success with empty graphics; false is kept for a cloud that finds
    // no room.
    if (!filled && !stroked) return true;
    Box inner = look.rect;
    if (auto rd = shape_inset(look.dict)) {
        const Box in{inner[0] + (*rd)[0], inner[1] + (*rd)[3], inner[2] - (*rd)[2],
                     inner[3] - (*rd)[1]};
        // An RD that would leave less than 1 unit either way is ignored and the whole rectangle is
        // used.
        if (in[2] - in[0] >= 1 && in[3] - in[1] >= 1) inner = in;
    }
    std::string& g = drawing.graphics;
    if (filled) g += rg(ic.rgb[0], ic.rgb[1], ic.rgb[2]);
    if (stroked) g += stroke_setup(*look.colour, look.width, look.dict, false);
    const bool square = look.subtype == "Square";
    if (look.cloud) {
        const double r = cloud_size(*look.cloud, look.width);
        auto room = cloud_inner(look.dict, look.rect, r, look.width);
        if (!room) return false;
        const auto [x1, y1, x2, y2] = *room;
        std::vector<Point> polygon;
        if (square) {
            polygon = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        } else {
            const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
            const double rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
            const double perimeter =
                kPi * (3 * (rx + ry) - std::sqrt(std::max(0.0, (3 * rx + ry) * (rx + 3 * ry))));
            // The perimeter above is Ramanujan's approximation for an ellipse. One vertex per arc
            // length makes most polygon edges carry about one arc: radii of 50 give about 314, and
            // with r = 9 that is 17 vertices before the clamp.
            const double v = std::round(perimeter / (2 * std::max(r, 0.5)));
            const double count =
                std::isnan(v) ? 0 : std::clamp(v, kMinOvalVertices, kMaxOvalVertices);
            const auto vertices = static_cast<std::size_t>(count);
            polygon.reserve(vertices);
            for (std::size_t i = 0; i < vertices; ++i) {
                const double theta = static_cast<double>(i) * kTwoPi / count;
                polygon.push_back({cx + rx * std::cos(theta), cy + ry * std::sin(theta)});
            }
        }
        // Neighbouring arcs meet in sharp cusps, where mitred joins could stick out as spikes. The
        // operator has to come before the path, since PDF allows no state change between building
        // a path and painting it.
        g += "1 j\n";
        g += cloud_path(polygon, r);
    } else {
        // A stroke lies half on each side of its path, so the path moves in by half the width to
        // keep the border inside: 0 to 100 at width 4 is drawn from 2 to 98.
        const double half = look.width / 2;
        const double x1 = inner[0] + half, y1 = inner[1] + half;
        const double x2 = inner[2] - half, y2 = inner[3] - half;
        if (square)
            g += fmt::format("{} {} {} {} re\n", n(x1), n(y1), n(x2 - x1), n(y2 - y1));
        else
            g += symbols::ellipse(x1, y1, x2, y2);
    }
    g += paint(stroked, filled, look.width);
    return true;
}

bool draw_polygon(const AnnotationLook& look, AppearanceDrawing& drawing) {
    auto v = nums(look.dict, "Vertices");
    // At least two whole points are required, which is also what makes pts[1] and pts[pts.size() -
    // 2] valid for the line endings.
    if (!v || v->size() < 4 || v->size() % 2 != 0) return false;
    for (double x : *v)
        if (!std::isfinite(x)) return false;
    std::vector<Point> pts;
    pts.reserve(v->size() / 2);
    for (std::size_t i = 0; i + 1 < v->size(); i += 2) pts.push_back({(*v)[i], (*v)[i + 1]});
    const bool closed = look.subtype == "Polygon";
    std::string& g = drawing.graphics;
    bool filled = false;
    std::optional<std::array<std::string, 2>> endings;
    const ColourRead ic = color(look.dict, "IC");
    if (closed) {
        // IC fills only a closed polygon; on a polyline it colours the line endings further down.
        if (ic.kind == ColourRead::Kind::Rgb) {
            g += rg(ic.rgb[0], ic.rgb[1], ic.rgb[2]);
            filled = true;
        }
    } else if (look.dict.contains("LE")) {
        endings = line_ending_names(look.dict);
        if (!endings) return false;
    }
    const bool stroked = look.colour.has_value();
    if (stroked) g += stroke_setup(*look.colour, look.width, look.dict, true);
    if (closed && look.cloud) {
        g += cloud_path(pts, cloud_size(*look.cloud, look.width));
    } else {
        for (std::size_t i = 0; i < pts.size(); ++i)
            modify::append_numbers(g, {pts[i][0], pts[i][1]}, i == 0 ? "m" : "l");
        if (closed) g += "h\n";
    }
    g += paint(stroked, filled, look.width);
    if (endings) {
        // The endings borrow the line's colour when IC is not RGB, so they cannot be drawn without
        // one. This check also guards the dereference of look.colour below.
        if (!stroked) return false;
        const Rgb fill = ic.kind == ColourRead::Kind::Rgb ? ic.rgb : *look.colour;
        // The dash set for the line would otherwise carry over to the outlines of the endings.
        g += "[] 0 d\n";
        g += rg(fill[0], fill[1], fill[2]);
        const Point& a = pts[0];
        const Point& b = pts[1];
        const Point& y = pts[pts.size() - 1];
        const Point& z = pts[pts.size() - 2];
        // Each ending gets its tip first and then the neighbouring vertex, from which its
        // direction follows. With two vertices the calls simply swap the same pair.
        if (!line_end(g, (*endings)[0], a[0], a[1], b[0], b[1], look.width) ||
            !line_end(g, (*endings)[1], y[0], y[1], z[0], z[1], look.width))
            return false;
    }
    return true;
}

}  // namespace dovel_annot::appearance
