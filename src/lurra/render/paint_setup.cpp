// Paint setup: the interpreter's paint of one fill or stroke made the render
// context's current paint. Colours become solid colours snapped to 8 bits;
// in a CMYK ink pass they become the pass's ink colour. A shading pattern
// becomes an exact gradient when blending and masking allow it, its colour
// function holds no calculator program and the encoding has one, otherwise
// its colours sampled over the painted area into an image paint; either is
// clipped to the shading's BBox. A tiling pattern becomes its cell, drawn
// offscreen at the resolution it appears and repeated; a fill or stroke that
// can meet only one cell draws the cell's content itself inside what it
// paints.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "lurra/interpret/color.h"
#include "lurra/interpret/function/type0.h"
#include "lurra/interpret/interpret/paint.h"
#include "lurra/interpret/pattern.h"
#include "lurra/render/renderer.h"
#include "sprent/common/encode.h"

namespace lurra::renderer {

namespace {

namespace sf = sprent_common::flatten;
namespace enc = sprent_common::encode;
using lurra_interpret::pattern::ShadingPattern;
using lurra_interpret::pattern::TilingPattern;
using lurra_interpret::types::PathEl;
using sprent_common::pixmap::Pixmap;
using sprent_common::pixmap::Rgba8;

constexpr double kInf = std::numeric_limits<double>::infinity();

// v × 255 + 0.5, clamped to 0 … 255 and truncated; NaN gives 0.
std::uint8_t paint_byte(float v) { return sprent_common::paint::unit_to_u8(v); }

sprent_cpu::render::SolidBrush snapped(const std::array<float, 4>& rgba) {
    constexpr float kStep = 1.0f / 255.0f;
    return {{paint_byte(rgba[0]) * kStep, paint_byte(rgba[1]) * kStep, paint_byte(rgba[2]) * kStep,
             paint_byte(rgba[3]) * kStep}};
}

sf::Affine translate(double x, double y) { return sf::Affine{{1, 0, 0, 1, x, y}}; }
sf::Affine sprent_affine(const Affine& t) { return sf::Affine{t.m}; }

// The control-point box of the path under `t` (NaN coordinates ignored).
std::array<double, 4> device_box(const Path& path, const sf::Affine& t) {
    std::array<double, 4> b{kInf, kInf, -kInf, -kInf};
    for (const PathEl& e : path)
        for (std::size_t i = 0; i < e.point_count(); ++i) {
            const auto p = t.apply({e.p[i].x, e.p[i].y});
            b[0] = std::fmin(b[0], p.x), b[1] = std::fmin(b[1], p.y);
            b[2] = std::fmax(b[2], p.x), b[3] = std::fmax(b[3], p.y);
        }
    return b;
}

// The lower corner at least 0, the upper at most the canvas, the upper
// raised to the lower; a NaN lower bound becomes 0, a NaN upper one the
// canvas size.
void clamp_to_canvas(std::array<double, 4>& b, double w, double h) {
    b[0] = std::isnan(b[0]) ? 0 : std::max(b[0], 0.0);
    b[1] = std::isnan(b[1]) ? 0 : std::max(b[1], 0.0);
    b[2] = std::isnan(b[2]) ? w : std::min(b[2], w);
    b[3] = std::isnan(b[3]) ? h : std::min(b[3], h);
    b[2] = std::max(b[2], b[0]);
    b[3] = std::max(b[3], b[1]);
}

std::uint16_t saturated_side(float v) {
    if (!(v > 0)) return 0;
    if (v >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(v);
}

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

Outcome Renderer::paint_setup(const Paint& paint, const Path& path, bool stroke) {
    // Only a tiling pattern's paint below full alpha tints its cells.
    ctx.set_image_tint(std::nullopt);
    if (ink_pass != 2) {
        ctx.set_paint_transform(sf::Affine{});
        std::optional<std::array<float, 5>> tints;
        if (!paint.is_pattern()) {
            lurra_interpret::color::Color c;
            c.space = lurra_interpret::interpret::space_of(paint.color.space, paint.color.components.size());
            c.components = paint.color.components;
            c.opacity = paint.color.opacity;
            tints = c.ink_tints();
        }
        if (!tints) {
            ink_unsupported = true;
            ctx.set_paint(sprent_cpu::render::SolidBrush{{0, 0, 0, 0}});
        } else if (ink_pass == 1) {
            const float k = 1 - (*tints)[3];
            ctx.set_paint(sprent_cpu::render::SolidBrush{{k, k, k, (*tints)[4]}});
        } else {
            ctx.set_paint(sprent_cpu::render::SolidBrush{
                {1 - (*tints)[0], 1 - (*tints)[1], 1 - (*tints)[2], (*tints)[4]}});
        }
        return Outcome::Draw;
    }
    if (!paint.is_pattern()) {
        ctx.set_paint(snapped(rgba_of(paint.color)));
        ctx.set_paint_transform(sf::Affine{});
        return Outcome::Draw;
    }
    if (const auto* tiling = paint.pattern->tiling()) return tiling_setup(*tiling, path, stroke);
    const ShadingPattern& shading = *paint.pattern->shading();
    Outcome outcome = Outcome::Draw;
    if (shading.shading->clip_path) {
        // Placed in device space with the pattern.
        paint_clip = *shading.shading->clip_path;
        outcome = Outcome::DrawClipped;
    }
    return shading_setup(shading, path, stroke, outcome);
}

namespace {

// Whether two colours are the same to the bit (so that a pixel made from one
// is the pixel of the other).
bool same_bits(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return std::memcmp(a.data(), b.data(), sizeof(float) * 4) == 0;
}

}  // namespace

Outcome Renderer::shading_setup(const ShadingPattern& pattern, const Path& path, bool stroke, Outcome outcome) {
    const sf::Affine t = ctx.transform;
    const double cw = ctx.width, ch = ctx.height;
    auto area = device_box(path, t);
    if (stroke) {
        const double a = t.m[0], b = t.m[1], c = t.m[2], d = t.m[3];
        const double grow = std::max(std::sqrt(a * a + b * b), std::sqrt(c * c + d * d)) * ctx.stroke.width;
        area[0] -= grow, area[1] -= grow, area[2] += grow, area[3] += grow;
    }
    clamp_to_canvas(area, cw, ch);
    const auto encoded = pattern.encode_within(Rect{area[0] - 1, area[1] - 1, area[2] + 1, area[3] + 1});
    std::uint8_t extend = enc::kExtendRepeat;
    if (encoded.clip_to_sampled_rect) {
        const Rect& b = encoded.sampled_rect;
        if (!(b.width() > 0) || !(b.height() > 0)) return Outcome::Skip;
        area[0] = std::max(area[0], b.x0 - 1), area[1] = std::max(area[1], b.y0 - 1);
        area[2] = std::min(area[2], b.x1 + 1), area[3] = std::min(area[3], b.y1 + 1);
        area[2] = std::max(area[2], area[0]), area[3] = std::max(area[3], area[1]);
        if (!(area[2] - area[0] > 0) || !(area[3] - area[1] > 0)) return Outcome::Skip;
        extend = enc::kExtendPad;
    }
    const bool plain_blend = ctx.blend_mode == sprent_common::paint::BlendMode{};
    const bool effects = soft_mask || (!layer_effects.empty() && layer_effects.back()) || !plain_blend;
    const Rect area_rect{area[0], area[1], area[2], area[3]};
    // A gradient's stops are placed by looking at a few points of each
    // interval, which follows exponential pieces but not a calculator
    // program: one that changes between the points looked at (stripes,
    // steps) would be drawn as those points say. Such a shading is sampled.
    const auto* axial_radial =
        std::get_if<lurra_interpret::gradient::EncodedRadialAxialShading>(&encoded.shading_type.v);
    const bool calculator = axial_radial && axial_radial->function.holds_calculator();
    if (!effects && !calculator)
        if (auto g = encoded.as_svg_gradient(area_rect, GRADIENT_TOLERANCE)) {
            enc::Gradient brush;
            if (g->kind == 0)
                brush.kind = enc::LinearGeometry{{0, 0}, {g->end_x, 0}};
            else
                brush.kind = enc::RadialGeometry{{0, 0}, g->r0, {g->cx, g->cy}, g->r1};
            brush.extend = enc::kExtendPad;
            brush.stops.reserve(g->stops.size());
            for (const auto& s : g->stops) brush.stops.push_back({s.offset, s.color});
            ctx.set_paint(std::move(brush));
            ctx.set_paint_transform(enc::compose(enc::invert(t), sprent_affine(g->transform)));
            return outcome;
        }
    // Sampled over the area widened to whole pixels, one evaluation per
    // device pixel centre: the image paint is then a whole-pixel translation
    // and is painted nearest. Where the shading's painted region ends inside
    // the area, the pixels on either side of the edge average four samples.
    area[0] = std::floor(area[0]), area[1] = std::floor(area[1]);
    area[2] = std::ceil(area[2]), area[3] = std::ceil(area[3]);
    const auto pw = saturated_side(std::ceil(std::max(float(area[2] - area[0]), 1.0f)));
    const auto ph = saturated_side(std::ceil(std::max(float(area[3] - area[1]), 1.0f)));
    if (!take_paint_pixels(std::uint64_t(pw) * ph)) return Outcome::Skip;
    std::vector<Rgba8> pixels(std::size_t(pw) * ph, Rgba8{0, 0, 0, 0});
    std::vector<std::uint8_t> painted(pixels.size(), 0);
    // Rows whose every pixel was painted.
    std::vector<std::uint8_t> whole_row(ph, 0);
    const auto& m = encoded.transform.m;
    // A shading's colour with the paint's opacity and transfer function
    // applied, premultiplied, as floats.
    auto premultiply = [&](auto c) {
        c[3] *= encoded.opacity;
        if (encoded.transfer_function) c = encoded.transfer_function->apply(c);
        const float a = c[3];
        return std::array<float, 4>{c[0] * a, c[1] * a, c[2] * a, a};
    };
    // The premultiplied colour at a device point; none where the shading
    // paints nothing.
    // An axial or radial function runs once for each input met, not for
    // each pixel.
    std::optional<lurra_interpret::encode::ParameterColours> parameter_colours;
    if (axial_radial) parameter_colours.emplace();
    auto* const colours = parameter_colours ? &*parameter_colours : nullptr;
    auto sample = [&](double dx, double dy) -> std::optional<std::array<float, 4>> {
        auto c = encoded.shading_type.eval(m[0] * dx + m[2] * dy + m[4], m[1] * dx + m[3] * dy + m[5],
                                           encoded.background, encoded.color_space, nullptr, colours);
        if (!c) return std::nullopt;
        return premultiply(*c);
    };
    auto store = [](const std::array<float, 4>& c) {
        return Rgba8{paint_byte(c[0]), paint_byte(c[1]), paint_byte(c[2]), paint_byte(c[3])};
    };
    // Along a device row the shading's second coordinate stays the same
    // when m[1] is 0: only then is there work to reuse from one pixel to
    // the next.
    lurra_interpret::function::type0::SmallRowCache row_cache;
    auto* const reuse = m[1] == 0 ? &row_cache : nullptr;
    // Shadings whose colours are converted a row at a time.
    const bool by_rows = encoded.shading_type.evaluates_rows(encoded.color_space);
    lurra_interpret::encode::RowScratch scratch;
    // Axial and radial shadings are evaluated a row at a time too, their
    // constants worked out once a row.
    const bool gradient_rows = !by_rows && encoded.shading_type.evaluates_gradient_rows();
    std::vector<std::optional<lurra_interpret::encode::Rgba>> row_colours(by_rows || gradient_rows ? pw : 0);
    // Without a transfer function, a converted colour's pixel is a function
    // of its RGB bytes: each channel's premultiplied byte computed once for
    // every byte value, as `store` computes it from the colour k / 255.
    const bool bytes_direct = by_rows && !encoded.transfer_function;
    std::array<std::uint8_t, 256> premultiplied{};
    std::uint8_t opaque_alpha = 0;
    if (bytes_direct) {
        const float a = 1.0f * encoded.opacity;
        for (int k = 0; k < 256; ++k) premultiplied[k] = paint_byte(k / 255.0f * a);
        opaque_alpha = paint_byte(a);
    }
    for (std::uint16_t j = 0; j < ph; ++j) {
        const double dy = area[1] + j + 0.5, dx = area[0] + 0.5;
        double x = m[0] * dx + m[2] * dy + m[4], y = m[1] * dx + m[3] * dy + m[5];
        const std::size_t row = std::size_t(j) * pw;
        if (by_rows) {
            encoded.shading_type.eval_row(x, y, m[0], m[1], pw, encoded.background, encoded.color_space, reuse,
                                          scratch, row_colours.data(), bytes_direct);
            for (std::size_t k = 0; k < scratch.converted; ++k) {
                const std::uint8_t* c = scratch.rgb.data() + 3 * k;
                const std::size_t at = row + scratch.at[k];
                pixels[at] = Rgba8{premultiplied[c[0]], premultiplied[c[1]], premultiplied[c[2]], opaque_alpha};
                painted[at] = 1;
            }
            std::size_t count = scratch.converted;
            if (scratch.given != 0)
                for (std::uint16_t i = 0; i < pw; ++i) {
                    const auto& c = row_colours[i];
                    if (!c) continue;
                    pixels[row + i] = store(premultiply(*c));
                    painted[row + i] = 1;
                    ++count;
                }
            whole_row[j] = count == pw;
            continue;
        }
        std::size_t count = 0;
        if (gradient_rows) {
            encoded.shading_type.eval_gradient_row(x, y, m[0], m[1], pw, encoded.background, encoded.color_space,
                                                   colours, row_colours.data());
            // Neighbouring pixels often have the same colour: its pixel is
            // made once.
            std::optional<lurra_interpret::encode::Rgba> last;
            Rgba8 last_pixel{};
            for (std::uint16_t i = 0; i < pw; ++i) {
                const auto& c = row_colours[i];
                if (!c) continue;
                if (!last || !same_bits(*c, *last)) {
                    last = c;
                    last_pixel = store(premultiply(*c));
                }
                pixels[row + i] = last_pixel;
                painted[row + i] = 1;
                ++count;
            }
            whole_row[j] = count == pw;
            continue;
        }
        for (std::uint16_t i = 0; i < pw; ++i, x += m[0], y += m[1]) {
            auto c = encoded.shading_type.eval(x, y, encoded.background, encoded.color_space, reuse, colours);
            if (!c) continue;
            pixels[row + i] = store(premultiply(*c));
            painted[row + i] = 1;
            ++count;
        }
        whole_row[j] = count == pw;
    }
    bool transparent = effects;
    for (std::uint16_t j = 0; j < ph; ++j) {
        // A painted row between painted rows (or the area's edge) has no
        // pixel beside an unpainted one.
        if (whole_row[j] && (j == 0 || whole_row[j - 1]) && (j + 1 == ph || whole_row[j + 1])) {
            const std::size_t row = std::size_t(j) * pw;
            for (std::uint16_t i = 0; i < pw; ++i)
                if (pixels[row + i][3] != 255) transparent = true;
            continue;
        }
        for (std::uint16_t i = 0; i < pw; ++i) {
            const std::size_t k = std::size_t(j) * pw + i;
            const bool edge = (i > 0 && painted[k - 1] != painted[k]) || (i + 1 < pw && painted[k + 1] != painted[k]) ||
                              (j > 0 && painted[k - pw] != painted[k]) || (j + 1 < ph && painted[k + pw] != painted[k]);
            if (edge) {
                std::array<float, 4> sum{0, 0, 0, 0};
                for (double oy : {0.25, 0.75})
                    for (double ox : {0.25, 0.75})
                        if (auto c = sample(area[0] + i + ox, area[1] + j + oy))
                            for (std::size_t ch = 0; ch < 4; ++ch) sum[ch] += (*c)[ch] / 4;
                pixels[k] = store(sum);
            }
            if (pixels[k][3] != 255) transparent = true;
        }
    }
    auto pixmap = std::make_shared<const Pixmap>(Pixmap::from_parts_with_opacity(std::move(pixels), pw, ph, transparent));
    ctx.set_paint(enc::ImageBrush{std::move(pixmap), extend, extend, enc::kQualityMedium, 1.0f});
    ctx.set_paint_transform(enc::compose(enc::invert(t), translate(area[0], area[1])));
    return outcome;
}

Outcome Renderer::tiling_setup(const TilingPattern& pattern, const Path& path, bool stroke) {
    const sf::Affine t = ctx.transform;
    const sf::Affine m{pattern.matrix.m};
    const auto& bb = pattern.bbox;
    const double w = bb.x1 - bb.x0, h = bb.y1 - bb.y0;
    // Base scale: the BBox between 1 and MAX_CELL_PIXELS pixels per axis.
    auto bounded = [](float s, float size) {
        s = std::fmax(s, 1.0f / size);
        return std::fmin(s, MAX_CELL_PIXELS / size);
    };
    const float sx = bounded(float(std::hypot(m.m[0], m.m[1])), float(w));
    const float sy = bounded(float(std::hypot(m.m[2], m.m[3])), float(h));
    const double xstep = std::abs(double(pattern.x_step)), ystep = std::abs(double(pattern.y_step));

    double margin = 0;
    if (stroke) {
        const double a = t.m[0], b = t.m[1], c = t.m[2], d = t.m[3];
        const double sigma = (std::hypot(a + d, b - c) + std::hypot(a - d, b + c)) / 2;
        const double miter = ctx.stroke.miter_limit;
        margin = std::isfinite(miter) ? sigma * ctx.stroke.width / 2 * std::max(std::abs(miter), std::sqrt(2.0)) : kInf;
    }
    const double det = m.m[0] * m.m[3] - m.m[1] * m.m[2];
    // A cell of more pixels than the fill can paint on the canvas would be
    // held whole until the page is rasterised for a small part of it: met
    // only once, it is drawn directly as a cell too large for a pixmap is.
    const auto larger_than_painted = [&] {
        auto b = device_box(path, t);
        b[0] -= margin, b[1] -= margin, b[2] += margin, b[3] += margin;
        clamp_to_canvas(b, ctx.width, ctx.height);
        return double(sx) * xstep * (double(sy) * ystep) > (b[2] - b[0]) * (b[3] - b[1]);
    };
    bool single = std::isfinite(sx) && sx > 0 && std::isfinite(sy) && sy > 0 &&
                  (sx * xstep > MAX_CELL_PIXELS || sy * ystep > MAX_CELL_PIXELS || larger_than_painted()) &&
                  std::isfinite(det) && std::abs(det) >= 1e-12 && std::isfinite(xstep) && std::isfinite(ystep);
    if (single) {
        auto box = device_box(path, t);
        box[0] -= margin, box[1] -= margin, box[2] += margin, box[3] += margin;
        const sf::Affine inv = enc::invert(m);
        std::array<double, 4> pb{kInf, kInf, -kInf, -kInf};
        bool finite = true;
        for (const auto& p : {inv.apply({box[0], box[1]}), inv.apply({box[2], box[1]}), inv.apply({box[2], box[3]}),
                              inv.apply({box[0], box[3]})}) {
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
            pb[0] = std::min(pb[0], p.x), pb[1] = std::min(pb[1], p.y);
            pb[2] = std::max(pb[2], p.x), pb[3] = std::max(pb[3], p.y);
        }
        single = finite && pb[0] > bb.x1 - xstep && pb[1] > bb.y1 - ystep && pb[2] < bb.x0 + xstep &&
                 pb[3] < bb.y0 + ystep;
    }
    // A fill or stroke meeting one cell draws the cell's content itself,
    // clipped to what it paints: no pixmap of the cell is held until the
    // page is rasterised.
    if (single) {
        draw_single_cell(pattern, path, pattern.matrix, stroke);
        return Outcome::Skip;
    }
    // Repeated: one step is a whole number of pixels, at most
    // MAX_CELL_PIXELS.
    auto axis = [](double step, float s, double& final_scale) -> std::uint16_t {
        double s1 = s;
        if (std::isfinite(step) && step != 0 && s * step > MAX_CELL_PIXELS) s1 = MAX_CELL_PIXELS / step;
        const double p = step * s1;
        if (std::isfinite(p) && p > 0) {
            const double n = std::min(std::max(std::round(p), 1.0), double(MAX_CELL_PIXELS));
            final_scale = n / step;
            return std::uint16_t(n);
        }
        final_scale = s1;
        return p == kInf ? std::uint16_t(MAX_CELL_PIXELS) : std::uint16_t(1);
    };
    double fx = 0, fy = 0;
    const std::uint16_t cw = axis(xstep, sx, fx), ch = axis(ystep, sy, fy);
    const sf::Affine cell{{fx, 0, 0, fy, -fx * bb.x0, -fy * bb.y0}};
    // A negative step mirrors the placement of the repeated cell within the
    // BBox (the cell itself is drawn unmirrored).
    sf::Affine placement = cell;
    if (pattern.x_step < 0) placement = enc::compose(sf::Affine{{-1, 0, 0, 1, fx * w, 0}}, placement);
    if (pattern.y_step < 0) placement = enc::compose(sf::Affine{{1, 0, 0, -1, 0, fy * h}}, placement);
    std::optional<TilingCellKey> key;
    if (pattern.colored) key = TilingCellKey{bits_of(fx), bits_of(fy), pattern.content_digest, cw, ch, 0, stroke};
    const std::uint8_t extend = enc::kExtendRepeat;
    // Cells overlapping the next ones (a BBox larger than the step).
    auto overlap = [](double size, double step) {
        const double k = std::ceil(size / step);
        return std::uint16_t(k > 1 ? std::min(k, double(MAX_CELL_WRAPS)) : 1);
    };
    const std::array<std::uint16_t, 2> wraps{overlap(w, xstep), overlap(h, ystep)};
    auto pixmap = tiling_cell(pattern, key, cw, ch, Affine{cell.m}, stroke, wraps);
    ctx.set_paint(enc::ImageBrush{std::move(pixmap), extend, extend, enc::kQualityMedium, 1.0f});
    // The paint's alpha multiplies the cells' premultiplied pixels.
    const float alpha = std::isfinite(pattern.opacity) ? std::clamp(pattern.opacity, 0.0f, 1.0f) : 1.0f;
    if (alpha < 1) ctx.set_image_tint(enc::ImageTint{{1, 1, 1, alpha}, enc::kTintMultiply});
    ctx.set_paint_transform(enc::compose(enc::invert(t), enc::compose(m, enc::invert(placement))));
    return Outcome::Draw;
}

}  // namespace lurra::renderer
