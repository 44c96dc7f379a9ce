// Broken strokes, ellipses and the fills that are not one colour (hatching,
// stipples and gradients) as content operators.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "xfa/layout/items.h"
#include "xfa/pdf/common.h"

namespace dovel_xfa::pdf::common {

namespace {

using Dash = layout::items::Dash;

// Bands of a gradient.
constexpr int kBands = 32;
// Hatching lines at most, and their spacing and width.
constexpr double kMaxLines = 2000;
constexpr double kHatchSpacing = 6;
constexpr double kHatchWidth = 0.5;

model::Color mix(const model::Color& a, const model::Color& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

struct Ellipse {
    double cx, cy, rx, ry;  // centre in PDF coordinates
};

Ellipse ellipse_of(const model::Rect& rect, bool circular, double page_height) {
    double rx = std::max(rect.w, 0.0) / 2, ry = std::max(rect.h, 0.0) / 2;
    if (circular) rx = ry = std::min(rx, ry);
    return {rect.x + rect.w / 2, page_height - (rect.y + rect.h / 2), rx, ry};
}

void point(std::string& out, double x, double y) {
    append_n(out, x);
    out += ' ';
    append_n(out, y);
}

// Bezier pieces of at most a quarter turn from angle a through `sweep`
// (radians), after a "m" at the start unless `joined`.
void arc_path(std::string& out, const Ellipse& e, double a, double sweep, bool joined) {
    const auto at = [&](double t) { return std::pair{e.cx + e.rx * std::cos(t), e.cy + e.ry * std::sin(t)}; };
    if (!joined) {
        const auto [x, y] = at(a);
        point(out, x, y);
        out += " m ";
    }
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    const double step = sweep / pieces;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
        const double t0 = a + step * i, t1 = t0 + step;
        const double x0 = std::cos(t0), y0 = std::sin(t0), x1 = std::cos(t1), y1 = std::sin(t1);
        point(out, e.cx + e.rx * (x0 - k * y0), e.cy + e.ry * (y0 + k * x0));
        out += ' ';
        point(out, e.cx + e.rx * (x1 + k * y1), e.cy + e.ry * (y1 - k * x1));
        out += ' ';
        point(out, e.cx + e.rx * x1, e.cy + e.ry * y1);
        out += " c ";
    }
}

std::string closed_ellipse(const Ellipse& e) {
    std::string out;
    arc_path(out, e, 0, 2 * std::numbers::pi, false);
    out += "h ";
    return out;
}

}  // namespace

std::string dash_text(std::uint8_t dash, double width) {
    const double unit = std::max(width, 2.0 / 3.0);
    const std::string on = n(3 * unit), gap = n(2 * unit);
    switch (static_cast<Dash>(dash)) {
        case Dash::Dashed: return fmt::format("[{} {}] 0 d ", on, on);
        // Round dots of a thin stroke would hardly show: it is dotted by
        // square dots one point long.
        case Dash::Dotted: return width < 1 ? std::string("[1 1] 0 d ") : fmt::format("1 J [0 {}] 0 d ", gap);
        case Dash::DashDot: return fmt::format("1 J [{} {} 0 {}] 0 d ", on, gap, gap);
        case Dash::DashDotDot: return fmt::format("1 J [{} {} 0 {} 0 {}] 0 d ", on, gap, gap, gap);
        default: return "";
    }
}

std::string ellipse(const model::Rect& rect, bool circular, double page_height) {
    return closed_ellipse(ellipse_of(rect, circular, page_height));
}

std::string ellipse_arc(const model::Rect& rect, bool circular, double start, double sweep, double page_height) {
    std::string out;
    const double full = 2 * std::numbers::pi;
    const double s = std::clamp(sweep, -360.0, 360.0) * std::numbers::pi / 180;
    arc_path(out, ellipse_of(rect, circular, page_height), std::fmod(start, 360.0) * std::numbers::pi / 180,
             std::fabs(s) >= full ? full : s, false);
    return out;
}

std::string paint(const model::Paint& p, const model::Color& base, const model::Rect& bounds, std::string_view clip,
                  double page_height) {
    using Kind = model::Paint::Kind;
    using Type = model::Paint::Type;
    const double x0 = bounds.x, x1 = bounds.x + std::max(bounds.w, 0.0);
    const double y0 = page_height - (bounds.y + std::max(bounds.h, 0.0)), y1 = page_height - bounds.y;
    const double w = x1 - x0, h = y1 - y0;
    std::string out = "q ";
    out += clip;
    out += "W n ";
    const auto box = [&](double bx, double by, double bw, double bh) {
        return fmt::format("{} {} {} {} re f ", n(bx), n(by), n(bw), n(bh));
    };
    if (p.kind == Kind::Stipple) {
        out += fmt::format("{} rg ", rgb(mix(base, p.other, p.rate)));
        out += box(x0, y0, w, h);
    } else if (p.kind == Kind::Linear) {
        for (int i = 0; i < kBands; ++i) {
            const double t = (i + 0.5) / kBands;
            // Band i from the start side.
            const bool reversed = p.type == Type::ToLeft || p.type == Type::ToBottom;
            const model::Color c = mix(base, p.other, reversed ? 1 - t : t);
            out += fmt::format("{} rg ", rgb(c));
            if (p.type == Type::ToRight || p.type == Type::ToLeft)
                out += box(x0 + w * i / kBands, y0, w / kBands + 0.01, h);
            else
                out += box(x0, y0 + h * i / kBands, w, h / kBands + 0.01);
        }
    } else if (p.kind == Kind::Radial) {
        // Rings from the outside in, wide enough to cover the corners.
        const Ellipse whole{x0 + w / 2, y0 + h / 2, w / 2 * std::numbers::sqrt2, h / 2 * std::numbers::sqrt2};
        out += fmt::format("{} rg ", rgb(p.type == Type::ToCenter ? base : p.other));
        out += box(x0, y0, w, h);
        for (int i = kBands; i >= 1; --i) {
            const double t = static_cast<double>(i) / kBands;
            const model::Color c = p.type == Type::ToCenter ? mix(p.other, base, t) : mix(base, p.other, t);
            out += fmt::format("{} rg ", rgb(c));
            out += closed_ellipse({whole.cx, whole.cy, whole.rx * t, whole.ry * t});
            out += "f ";
        }
    } else {
        out += fmt::format("{} rg ", rgb(base));
        out += box(x0, y0, w, h);
        const bool across = p.type == Type::Horizontal || p.type == Type::CrossHatch;
        const bool down = p.type == Type::Vertical || p.type == Type::CrossHatch;
        const bool left = p.type == Type::DiagonalLeft || p.type == Type::CrossDiagonal;
        const bool right = p.type == Type::DiagonalRight || p.type == Type::CrossDiagonal;
        const double spacing = std::max(kHatchSpacing, (w + h) * 4 / kMaxLines);
        out += fmt::format("{} RG {} w ", rgb(p.other), n(kHatchWidth));
        const auto segment = [&](double ax, double ay, double bx, double by) {
            point(out, ax, ay);
            out += " m ";
            point(out, bx, by);
            out += " l ";
        };
        if (across)
            for (double y = y0 + spacing / 2; y < y1; y += spacing) segment(x0, y, x1, y);
        if (down)
            for (double x = x0 + spacing / 2; x < x1; x += spacing) segment(x, y0, x, y1);
        // Diagonals at 45 degrees, one every `spacing` along the bottom
        // edge, from h to the left of the box to its right end.
        if (right)
            for (double x = x0 - h + spacing / 2; x < x1; x += spacing) segment(x, y0, x + h, y1);
        if (left)
            for (double x = x0 + spacing / 2; x < x1 + h; x += spacing) segment(x, y0, x - h, y1);
        out += "S ";
    }
    out += "Q\n";
    return out;
}

}  // namespace dovel_xfa::pdf::common
