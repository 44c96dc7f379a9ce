/*
 * Lays out a typed name as handwriting outlines, and places boxes on turned pages. The two
 * signature functions each fetch the outline themselves: one scales it to a page box and stores
 * its points as fractions of that box, the other copies the em coordinates unchanged. Any rotation
 * but 90, 180 or 270 is treated as 0, and input that gives no usable result returns nullopt.
 */
#include "engine/fill_sign.h"

#include <algorithm>
#include <cmath>

#include "fonts/script.h"

namespace dovel_engine::fill_sign {

namespace T = dovel_annot::types;

std::optional<T::Shape> typed_signature_shape(std::array<double, 2> at, std::string_view text, double height,
                                              std::int64_t rotation) {
    const auto outline = dovel_fonts::script::script_outline(text);
    // Starting from the advance, ascent and descent keeps a full-height box for a small mark such
    // as a period; ink beyond these metrics widens the box.
    double minx = 0, maxx = outline.advance, miny = outline.descent, maxy = outline.ascent;
    for (const auto& polygon : outline.polygons) {
        for (const auto& p : polygon) {
            // NaN coordinates are left out of the bounds, one axis at a time.
            if (!std::isnan(p.x)) {
                minx = std::min(minx, p.x);
                maxx = std::max(maxx, p.x);
            }
            if (!std::isnan(p.y)) {
                miny = std::min(miny, p.y);
                maxy = std::max(maxy, p.y);
            }
        }
    }
    const double width = maxx - minx;
    // The negated comparisons also reject NaN, which a plain `<= 0` would let through.
    if (outline.polygons.empty() || !(outline.advance > 0) || !(height > 0) || std::isinf(height) || !(width > 0) ||
        !std::isfinite(at[0]) || !std::isfinite(at[1]))
        return std::nullopt;
    // The floor keeps the divisions by `range` below away from zero.
    const double range = std::max(maxy - miny, 0.1);
    // One scale serves both axes: height 32, range 1.25 and width 3 give w = 32 / 1.25 * 3 = 76.8.
    const double w = height / range * width, h = height;
    if (!std::isfinite(w)) return std::nullopt;
    const double x = at[0], y = at[1];
    std::array<double, 4> r;
    // `at` stays the middle of the edge where the text starts. With at {200, 400}, h 32 and w 80,
    // rotation 90 gives {184, 400, 216, 480}: the text runs up the y axis.
    switch (rotation) {
        case 90: r = {x - h / 2, y, x + h / 2, y + w}; break;
        case 180: r = {x - w, y - h / 2, x, y + h / 2}; break;
        case 270: r = {x - h / 2, y - w, x + h / 2, y}; break;
        default: r = {x, y - h / 2, x + w, y + h / 2}; rotation = 0; break;
    }
    T::Shape::TypedSignature shape;
    shape.corners = {{{r[0], r[1]}, {r[2], r[3]}}};
    shape.outlines.reserve(outline.polygons.size());
    for (const auto& polygon : outline.polygons) {
        T::Stroke stroke;
        stroke.reserve(polygon.size());
        for (const auto& p : polygon) {
            // u runs along the text and v from its bottom to its top, both 0 to 1; the switch
            // turns them to match the box chosen above.
            const double u = (p.x - minx) / width, v = (p.y - miny) / range;
            switch (rotation) {
                case 90: stroke.push_back({1 - v, u}); break;
                case 180: stroke.push_back({1 - u, 1 - v}); break;
                case 270: stroke.push_back({v, 1 - u}); break;
                default: stroke.push_back({u, v}); break;
            }
        }
        shape.outlines.push_back(std::move(stroke));
    }
    return T::Shape(std::move(shape));
}

std::optional<dovel_sign::graphic::Graphic> typed_signature_graphic(std::string_view text) {
    const auto outline = dovel_fonts::script::script_outline(text);
    // One polygon of three or more points is enough, and then all polygons are copied, shorter
    // ones included.
    const bool drawable = std::any_of(outline.polygons.begin(), outline.polygons.end(),
                                      [](const auto& polygon) { return polygon.size() > 2; });
    if (!drawable) return std::nullopt;
    dovel_sign::graphic::Outlines out;
    out.contours.reserve(outline.polygons.size());
    for (const auto& polygon : outline.polygons) {
        std::vector<dovel_sign::graphic::Point> contour;
        contour.reserve(polygon.size());
        for (const auto& p : polygon) contour.push_back({p.x, p.y});
        out.contours.push_back(std::move(contour));
    }
    return dovel_sign::graphic::Graphic(std::move(out));
}

std::optional<std::array<double, 4>> text_box_at(std::int64_t rotation, std::array<double, 2> corner, double W,
                                                 double H) {
    const double x = corner[0], y = corner[1];
    // The middle of the displayed left edge, used only for the finite check below.
    std::array<double, 2> centre;
    switch (rotation) {
        case 90: centre = {x + H / 2, y}; break;
        case 180: centre = {x, y + H / 2}; break;
        case 270: centre = {x - H / 2, y}; break;
        default: centre = {x, y - H / 2}; break;
    }
    if (!std::isfinite(centre[0]) || !std::isfinite(centre[1]) || !std::isfinite(W) || !std::isfinite(H))
        return std::nullopt;
    // W runs along the text, so it spans y at 90 and 270. The signs of W and H are not checked: a
    // negative one swaps the rectangle's edges on that axis.
    switch (rotation) {
        case 90: return std::array<double, 4>{x, y, x + H, y + W};
        case 180: return std::array<double, 4>{x - W, y, x, y + H};
        case 270: return std::array<double, 4>{x - H, y - W, x, y};
        default: return std::array<double, 4>{x, y - H, x + W, y};
    }
}

}  // namespace dovel_engine::fill_sign
