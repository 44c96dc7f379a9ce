// The pen that font programs draw into: a Bezier path in the outline space of
// 1000 units per em (y up, origin at the glyph origin).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lurra_interpret::font::outline {

enum class Verb : std::uint8_t { MoveTo, LineTo, QuadTo, CurveTo, Close };

struct Element {
    Verb verb = Verb::MoveTo;
    // move/line: p[0..1]; quad: control p[0..1], end p[2..3]; curve:
    // controls p[0..3], end p[4..5]; close: none.
    std::array<double, 6> p{};
    friend bool operator==(const Element&, const Element&) = default;
};

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Pen rules: move_to always appends; line_to, quad_to, curve_to and close do
// nothing while the path is empty. Nothing else: no duplicate moves are
// removed, no contour is closed implicitly, nothing is rounded.
class OutlinePath {
public:
    void move_to(float x, float y) { els_.push_back({Verb::MoveTo, {x, y, 0, 0, 0, 0}}); }
    void line_to(float x, float y) {
        if (!els_.empty()) els_.push_back({Verb::LineTo, {x, y, 0, 0, 0, 0}});
    }
    void quad_to(float x1, float y1, float x, float y) {
        if (!els_.empty()) els_.push_back({Verb::QuadTo, {x1, y1, x, y, 0, 0}});
    }
    void curve_to(float x1, float y1, float x2, float y2, float x, float y) {
        if (!els_.empty()) els_.push_back({Verb::CurveTo, {x1, y1, x2, y2, x, y}});
    }
    void close() {
        if (!els_.empty()) els_.push_back({Verb::Close, {}});
    }

    // Appends an element without the pen rules (the caller started the
    // path with a move).
    void push(Verb v, double a = 0, double b = 0, double c = 0, double d = 0, double e = 0, double f = 0) {
        els_.push_back(Element{v, {a, b, c, d, e, f}});
    }

    bool empty() const { return els_.empty(); }
    std::size_t size() const { return els_.size(); }
    const std::vector<Element>& elements() const { return els_; }
    std::vector<Element>& elements() { return els_; }
    void reserve(std::size_t n) { els_.reserve(n); }
    // Appends another path's elements unchanged (composite glyphs).
    void append(const OutlinePath& o) { els_.insert(els_.end(), o.els_.begin(), o.els_.end()); }

    // The box of every point (control points included); zero for an empty path.
    Box bounds() const;
    // Maps every point (x, y) to (sx * x + dx, sy * y + dy).
    void scale_translate(double sx, double sy, double dx, double dy);

    friend bool operator==(const OutlinePath&, const OutlinePath&) = default;

private:
    std::vector<Element> els_;
};

inline int point_count(Verb v) {
    switch (v) {
        case Verb::MoveTo:
        case Verb::LineTo: return 1;
        case Verb::QuadTo: return 2;
        case Verb::CurveTo: return 3;
        case Verb::Close: return 0;
    }
    return 0;
}

}  // namespace lurra_interpret::font::outline

namespace lurra_interpret::font {
using outline::OutlinePath;
}
