// Values that cross the interpreter's device interface and its modules:
// 2D geometry (points, rectangles, affine transforms, paths), fill rules,
// stroke settings, draw modes, blend modes and paints.
//
// Matrices are six 64-bit floats [a b c d e f] mapping (x, y) to
// (a*x + c*y + e, b*x + d*y + f). Paths hold move, line, quadratic, cubic and
// close elements with 64-bit coordinates.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lurra/syntax/util.h"

namespace lurra_interpret::color {
class ColorSpace;  // the colour module's colour spaces
}
namespace lurra_interpret::pattern {
class Pattern;  // shading and tiling patterns
}

namespace lurra_interpret::types {

template <class T, std::size_t N>
using SmallVec = lurra_syntax::util::SmallVec<T, N>;

// Colour components: room for four without allocating.
using Components = SmallVec<float, 4>;
// Dash lengths: room for four without allocating.
using DashArray = SmallVec<float, 4>;

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// x0, y0, x1, y1. The zero rectangle is (0, 0, 0, 0).
struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Affine {
    std::array<double, 6> m{1, 0, 0, 1, 0, 0};

    static constexpr Affine identity() { return Affine{}; }
    Point apply(Point p) const { return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]}; }
    // this x other: `other` is applied first, then this.
    Affine operator*(const Affine& o) const {
        const auto& a = m;
        const auto& b = o.m;
        return Affine{{a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3],
                       a[1] * b[2] + a[3] * b[3], a[0] * b[4] + a[2] * b[5] + a[4],
                       a[1] * b[4] + a[3] * b[5] + a[5]}};
    }
    double determinant() const { return m[0] * m[3] - m[1] * m[2]; }
    // Nothing when the matrix cannot be inverted.
    std::optional<Affine> inverse() const;
    friend bool operator==(const Affine&, const Affine&) = default;
};

enum class PathVerb : std::uint8_t { MoveTo, LineTo, QuadTo, CurveTo, ClosePath };

// One path element; `p` holds its points (move/line: p[0]; quadratic: p[0]
// control, p[1] end; cubic: p[0], p[1] controls, p[2] end; close: none).
struct PathEl {
    PathVerb verb = PathVerb::MoveTo;
    std::array<Point, 3> p{};

    static PathEl move_to(Point a) { return {PathVerb::MoveTo, {a, {}, {}}}; }
    static PathEl line_to(Point a) { return {PathVerb::LineTo, {a, {}, {}}}; }
    static PathEl quad_to(Point c, Point a) { return {PathVerb::QuadTo, {c, a, {}}}; }
    static PathEl curve_to(Point c1, Point c2, Point a) { return {PathVerb::CurveTo, {c1, c2, a}}; }
    static PathEl close() { return {PathVerb::ClosePath, {}}; }
    // The number of points the element carries.
    std::size_t point_count() const {
        switch (verb) {
            case PathVerb::MoveTo:
            case PathVerb::LineTo: return 1;
            case PathVerb::QuadTo: return 2;
            case PathVerb::CurveTo: return 3;
            case PathVerb::ClosePath: return 0;
        }
        return 0;
    }
    friend bool operator==(const PathEl&, const PathEl&) = default;
};

using Path = std::vector<PathEl>;

// The path with every point mapped by `t`.
Path transform_path(const Path& path, const Affine& t);
// Exact bounds of the path's curves (extrema of quadratics and cubics); the
// zero rectangle for an empty path.
Rect exact_bounds(const Path& path);

enum class FillRule : std::uint8_t { NonZero, EvenOdd };

enum class LineCap : std::uint8_t { Butt = 0, Square = 1, Round = 2 };
enum class LineJoin : std::uint8_t { Bevel = 0, Miter = 1, Round = 2 };

// The stroke settings of one stroke, copied from the graphics state.
struct StrokeProps {
    float line_width = 1;
    LineCap line_cap = LineCap::Butt;
    LineJoin line_join = LineJoin::Miter;
    float miter_limit = 10;
    DashArray dash_array;
    float dash_offset = 0;
};

// How a path is painted: filled with a rule, or stroked.
struct PathDrawMode {
    enum class Kind : std::uint8_t { Fill, Stroke } kind = Kind::Fill;
    FillRule rule = FillRule::NonZero;  // Fill
    StrokeProps stroke;                 // Stroke

    static PathDrawMode fill(FillRule r) { return {Kind::Fill, r, {}}; }
    static PathDrawMode stroked(StrokeProps s) { return {Kind::Stroke, FillRule::NonZero, std::move(s)}; }
};

// How a glyph is drawn: filled, stroked, added to the clip only (render mode
// 7) or not drawn (render mode 3).
struct GlyphDrawMode {
    enum class Kind : std::uint8_t { Fill, Stroke, Clip, Invisible } kind = Kind::Fill;
    StrokeProps stroke;  // Stroke
};

// The PDF blend modes; the value is the byte.
enum class BlendMode : std::uint8_t {
    Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
    HardLight, SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity,
};

using ColorSpaceRef = std::shared_ptr<const color::ColorSpace>;
using PatternRef = std::shared_ptr<const pattern::Pattern>;

// A solid colour: its space, components and opacity. A null space stands for
// the device space of the components' count (1 DeviceGray, 3 DeviceRGB,
// 4 DeviceCMYK) until the colour module gives every colour its space.
struct PaintColor {
    ColorSpaceRef space;
    Components components;
    float opacity = 1;
};

// What a fill, stroke, glyph or stencil is painted with: a colour, or a
// pattern (held in its own allocation) when `pattern` is set.
struct Paint {
    PaintColor color;
    PatternRef pattern;

    bool is_pattern() const { return pattern != nullptr; }
};

}  // namespace lurra_interpret::types
