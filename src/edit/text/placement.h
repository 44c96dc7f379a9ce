// Glyph boxes of one show placed glyph by glyph. The box of a glyph is
// `glyph_then(glyph_then(Matrix{size * th, 0, 0, size, 0, rise}, tm), ctm)
// .bbox(x0, y0, x1, y1)`; within a show only the text matrix's translation
// moves (its linear part settles after the first advance), so the products
// that come from the text matrix's linear part alone are kept while that
// part stays bitwise the same. Every value is computed with the same
// operations on the same operands in the same order as the full product and
// `Matrix::bbox`, so the boxes are the same bit for bit.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "content/corner_bounds.h"
#include "content/matrix.h"

namespace dovel_edit::text::interp {

class GlyphPlacer {
public:
    using Matrix = dovel_content::Matrix;

    // The show's size, horizontal scale, rise and CTM, and the box's corners
    // other than x1 (which may differ from glyph to glyph).
    GlyphPlacer(double size, double th, double rise, const Matrix& ctm, double x0, double y0, double y1)
        : st_(size * th), size_(size), rise_(rise), ctm_(ctm), x0_(x0), y0_(y0), y1_(y1) {}

    // The box of a glyph drawn at `tm` reaching to x1 in glyph space.
    std::array<double, 4> box(const Matrix& tm, double x1) {
        const std::uint64_t key[4] = {bits(tm.a), bits(tm.b), bits(tm.c), bits(tm.d)};
        if (!kept_ || std::memcmp(key, key_, sizeof key) != 0) keep(tm, key);
        const Matrix& n = ctm_;
        const double re = pe_ + tm.e, rf = pf_ + tm.f;
        const double e = (re * n.a + rf * n.c) + n.e, f = (re * n.b + rf * n.d) + n.f;
        const double ax1 = a_ * x1, bx1 = b_ * x1;
        const double px0 = s0_ + e, px1 = ax1 + cy0_ + e, px2 = s2_ + e, px3 = ax1 + cy1_ + e;
        const double py0 = t0_ + f, py1 = bx1 + dy0_ + f, py2 = t2_ + f, py3 = bx1 + dy1_ + f;
        return dovel_content::corner_bounds(px0, py0, px1, py1, px2, py2, px3, py3);
    }

private:
    static std::uint64_t bits(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    }

    void keep(const Matrix& tm, const std::uint64_t (&key)[4]) {
        std::memcpy(key_, key, sizeof key_);
        kept_ = true;
        // The first product with the glyph's own matrix {st, 0, 0, size, 0, rise}.
        const double ra = st_ * tm.a + 0.0 * tm.c, rb = st_ * tm.b + 0.0 * tm.d;
        const double rc = 0.0 * tm.a + size_ * tm.c, rd = 0.0 * tm.b + size_ * tm.d;
        pe_ = 0.0 * tm.a + rise_ * tm.c;
        pf_ = 0.0 * tm.b + rise_ * tm.d;
        // Then the CTM.
        const Matrix& n = ctm_;
        a_ = ra * n.a + rb * n.c;
        b_ = ra * n.b + rb * n.d;
        const double c = rc * n.a + rd * n.c, d = rc * n.b + rd * n.d;
        // The corner products that do not involve x1.
        const double ax0 = a_ * x0_, bx0 = b_ * x0_;
        cy0_ = c * y0_;
        cy1_ = c * y1_;
        dy0_ = d * y0_;
        dy1_ = d * y1_;
        s0_ = ax0 + cy0_;
        s2_ = ax0 + cy1_;
        t0_ = bx0 + dy0_;
        t2_ = bx0 + dy1_;
    }

    double st_, size_, rise_;
    Matrix ctm_;
    double x0_, y0_, y1_;
    bool kept_ = false;
    std::uint64_t key_[4] = {};
    double pe_ = 0, pf_ = 0, a_ = 0, b_ = 0;
    double cy0_ = 0, cy1_ = 0, dy0_ = 0, dy1_ = 0, s0_ = 0, s2_ = 0, t0_ = 0, t2_ = 0;
};

// Grows `box` over `b`: each bound is kept until a later one is strictly
// beyond it. A show's bounds and a line's box are folded with this one
// function, so folding glyph by glyph or show by show gives the same bits.
inline void grow_box(std::array<double, 4>& box, const std::array<double, 4>& b) {
    box[0] = std::min(box[0], b[0]);
    box[1] = std::min(box[1], b[1]);
    box[2] = std::max(box[2], b[2]);
    box[3] = std::max(box[3], b[3]);
}

}  // namespace dovel_edit::text::interp
