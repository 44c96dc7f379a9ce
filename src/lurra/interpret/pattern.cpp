/*
 * Builds patterns from parsed objects and prepares shading patterns for painting. Pattern::make
 * sends a stream to tiling_pattern, which copies everything the cell needs out of the current
 * context, and a dictionary to the shading reader. Nothing is drawn here: a tiling pattern's cell
 * is interpreted later from the captured data. A shading pattern goes through encode_within once
 * it is placed, which turns gradients into an inverse transform plus parameters and meshes into
 * sampled pixel colours.
 */
#include "lurra/interpret/pattern.h"

#include <cmath>
#include <limits>

#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/paint.h"

namespace lurra_interpret::pattern {

namespace obj = lurra_syntax::object;
using encode::EncodedShadingPattern;
using encode::TriangleSampler;

// Relaxed order is enough because callers need distinct numbers, not ordering with other memory.
// The first id is 0.
std::uint64_t next_tiling_id() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

namespace {

Affine matrix_of(const obj::Dict& dict) {
    if (auto m = dict.get<std::array<double, 6>>("Matrix")) return Affine{*m};
    return Affine::identity();
}

// The colour an uncoloured cell is painted in: the underlying space of a
// Pattern space (else DeviceGray), the state's components and opacity.
color::Color cell_color(const types::ColorSpaceRef& space, const types::Components& components,
                        float opacity) {
    // The components are copied whatever the space is, but c.space leaves its default only for a
    // Pattern space. A state in DeviceRGB therefore still yields the default space.
    color::Color c;
    const color::ColorSpace s = interpret::space_of(space, components.size());
    if (s.kind() == color::ColorSpaceKind::Pattern) c.space = s.working();
    c.components = components;
    c.opacity = opacity;
    return c;
}

// Returns nothing as soon as a required entry is absent or unusable. The xref is kept as a plain
// pointer, so the document must outlive the pattern.
std::optional<Pattern> tiling_pattern(const obj::Stream& stream, const context::Context& ctx,
                                      const lurra_syntax::page::Resources& resources) {
    const obj::Dict& dict = stream.dict;
    TilingPattern t;
    t.content_digest = shading::definition_key(dict, &stream);
    auto bbox = dict.get<obj::Rect>("BBox");
    auto xstep = dict.get<float>("XStep");
    auto ystep = dict.get<float>("YStep");
    if (!bbox || !xstep || !ystep) return std::nullopt;
    // Written as a negated comparison so that NaN is refused too. The sign is free: -10 passes,
    // while 0.00390625 itself does not.
    if (!(std::fabs(*xstep) > MIN_TILING_STEP) || !(std::fabs(*ystep) > MIN_TILING_STEP))
        return std::nullopt;
    if ((bbox->x1 - bbox->x0) * (bbox->y1 - bbox->y0) == 0) return std::nullopt;
    auto paint_type = dict.get<std::uint8_t>("PaintType");
    if (!paint_type) return std::nullopt;
    t.bbox = Rect{bbox->x0, bbox->y0, bbox->x1, bbox->y1};
    t.x_step = *xstep;
    t.y_step = *ystep;
    // Any PaintType other than 1 is taken as uncoloured.
    t.colored = *paint_type == 1;
    t.matrix = matrix_of(dict);
    const auto& g = ctx.get().graphics_state;
    // Both colours are captured now, because the state may have changed by the time the cell is
    // drawn.
    t.stroke_color = cell_color(g.stroke_color_space, g.stroke_color, g.stroke_alpha);
    t.fill_color = cell_color(g.fill_color_space, g.fill_color, g.fill_alpha);
    // With no clip box on the stack, the unit square stands in.
    t.bbox_context = ctx.bboxes.empty() ? Rect{0, 0, 1, 1} : ctx.bboxes.back();
    t.stream = stream;
    t.xref = ctx.xref;
    t.resources = resources;
    t.cache = ctx.cache;
    t.settings = ctx.settings;
    // One deeper than the context that made the pattern, so patterns set inside cells keep
    // counting up.
    t.nesting_depth = ctx.nesting_depth + 1;
    t.id = next_tiling_id();
    return Pattern(std::make_shared<const TilingPattern>(std::move(t)));
}

}  // namespace

// Resources serve the tiling branch and defaults the shading branch. A new shading pattern holds
// just its own Matrix, opacity 1 and no transfer function; the values of the place where it paints
// have to be set afterwards.
std::optional<Pattern> Pattern::make(const obj::Object& object, const context::Context& ctx,
                                     const lurra_syntax::page::Resources& resources,
                                     color::DefaultColorSpaces& defaults) {
    if (const auto* s = object.as<obj::Stream>()) return tiling_pattern(*s, ctx, resources);
    const auto* d = object.as<obj::Dict>();
    if (!d) return std::nullopt;
    auto sh = d->get<obj::Object>("Shading");
    if (!sh) return std::nullopt;
    auto shading = shading::Shading::from_object(*sh, ctx.cache.resources.get(), defaults);
    if (!shading) return std::nullopt;
    return Pattern(ShadingPattern{std::nullopt, std::move(*shading), matrix_of(*d), 1.0f});
}

// Works on a copy because the tiling pattern is shared and const. The copy keeps its id and
// digest, so it still counts as the same pattern by either.
Pattern Pattern::without_opacity() const {
    if (const auto* s = shading()) {
        ShadingPattern copy = *s;
        copy.opacity = 1;
        return Pattern(std::move(copy));
    }
    TilingPattern copy = *tiling();
    copy.opacity = 1;
    copy.stroke_color.opacity = 1;
    copy.fill_color.opacity = 1;
    return Pattern(std::make_shared<const TilingPattern>(std::move(copy)));
}

// ---- Encoding ----

namespace {

using encode::Rgba;

// Meshes: the sampler over the painted area (or the whole pixel square).
TriangleSampler make_sampler(const std::optional<Rect>& bounds) {
    if (!bounds)
        return TriangleSampler({0, 0}, {encode::UNBOUNDED_AREA, encode::UNBOUNDED_AREA},
                               encode::UNBOUNDED_WORK, encode::UNBOUNDED_WORK / encode::WORK_PER_PIXEL);
    auto side = [](double v) -> std::uint64_t {
        v = std::ceil(std::max(v, 0.0));
        // The bound is 2^64, beyond which the cast would be undefined. NaN passes through max and
        // ceil and fails this comparison, so it also becomes the largest value.
        if (!(v < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(v);
    };
    const std::uint64_t w = side(bounds->x1 - bounds->x0), h = side(bounds->y1 - bounds->y0);
    constexpr std::uint64_t cap = (std::uint64_t(1) << 61) - 1;
    std::uint64_t work = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t recolour = std::numeric_limits<std::uint64_t>::max();
    // Dividing first keeps w * h from overflowing, and the test for 0 avoids a division by zero. A
    // 2.5 by 4 area gives 3 * 4 = 12 pixels. Past the cap both limits stay at their maximum.
    if (w == 0 || h <= cap / w) {
        const std::uint64_t area = w * h;
        if (area <= cap) {
            work = area * encode::WORK_PER_PIXEL;
            recolour = area * encode::RECOLOURED_PER_PIXEL;
        }
    }
    return TriangleSampler({bounds->x0, bounds->y0}, {bounds->x1, bounds->y1}, work, recolour);
}

void sample_mesh(const shading::ShadingType& type, const Affine& m, TriangleSampler& sampler) {
    if (const auto* tm = std::get_if<shading::TriangleMesh>(&type)) {
        // The whole mesh is charged before its first triangle, so a refused mesh leaves no partial
        // drawing.
        if (!TriangleSampler::take_page_budget(tm->triangles.size())) return;
        // Each triangle is a copy, since the mesh belongs to the shared shading and must stay in
        // its own space.
        for (shading::Triangle t : tm->triangles) {
            for (auto* v : {&t.p0, &t.p1, &t.p2}) v->position = m.apply(v->position);
            t.place();
            if (!sampler.sample_one(t)) return;
        }
        return;
    }
    auto patches = [&](const auto& list) {
        for (const auto& patch : list) {
            // Patches are not charged up front; the loop ends once the page's triangles are used
            // up.
            if (context::PAGE_BUDGETS.mesh_triangles_left == 0) return;
            if (!sampler.sample_patch(patch, m)) return;
        }
    };
    if (const auto* c = std::get_if<shading::CoonsPatchMesh>(&type))
        patches(c->patches);
    else if (const auto* t = std::get_if<shading::TensorProductPatchMesh>(&type))
        patches(t->patches);
}

}  // namespace

// If a matrix has no inverse, the gradient branches leave the default shading type and transform
// in place, and the common fields below are still filled.
EncodedShadingPattern ShadingPattern::encode_within(const std::optional<Rect>& bounds) const {
    EncodedShadingPattern e;
    const shading::Shading& s = *shading;
    const auto& type = *s.shading_type;
    if (const auto* f = std::get_if<shading::FunctionBased>(&type)) {
        if (auto inv = (matrix * f->matrix).inverse()) {
            // Goes from device pixels back to the function's domain. That domain is stored as x0
            // x1 y0 y1, hence the swapped middle indices.
            e.transform = *inv;
            e.shading_type.v = encode::EncodedFunctionBased{f->function, f->domain[0], f->domain[2],
                                                            f->domain[1], f->domain[3]};
        }
    } else if (const auto* ra = std::get_if<shading::RadialAxial>(&type)) {
        if (auto inv = matrix.inverse()) {
            const double x0 = ra->coords[0], y0 = ra->coords[1];
            auto& g = e.shading_type.v.emplace<gradient::EncodedRadialAxialShading>(
                gradient::EncodedRadialAxialShading{.function = ra->function,
                                                    .t0 = ra->domain[0],
                                                    .t1 = ra->domain[1],
                                                    .extend_before = ra->extend[0],
                                                    .extend_after = ra->extend[1]});
            if (ra->axial) {
                const double dx = double(ra->coords[2]) - x0, dy = double(ra->coords[3]) - y0;
                const double l2 = dx * dx + dy * dy;
                // Sends the axis start to (0, 0) and its end to (1, 0), so x becomes the position
                // along the gradient. For coords 0 0 100 0, l2 is 10000 and the scale 0.01: x = 50
                // gives 0.5.
                const Affine axis{{dx / l2, -dy / l2, dy / l2, dx / l2, -(x0 * dx + y0 * dy) / l2,
                                   (x0 * dy - y0 * dx) / l2}};
                e.transform = axis * *inv;
            } else {
                // The start circle's centre becomes the origin, so the end centre is stored
                // relative to it: 10 20 5 40 60 9 gives cx 30, cy 40, r0 5, r1 9.
                g.radial = true;
                g.cx = ra->coords[3] - ra->coords[0];
                g.cy = ra->coords[4] - ra->coords[1];
                g.r0 = ra->coords[2];
                g.r1 = ra->coords[5];
                e.transform = Affine{{1, 0, 0, 1, -x0, -y0}} * *inv;
            }
        }
    } else if (!std::holds_alternative<shading::Dummy>(type)) {
        std::optional<shading::ShadingFunction> function;
        if (const auto* tm = std::get_if<shading::TriangleMesh>(&type))
            function = tm->function;
        else if (const auto* c = std::get_if<shading::CoonsPatchMesh>(&type))
            function = c->function;
        else
            function = std::get<shading::TensorProductPatchMesh>(type).function;
        // The mesh is sampled in device space, so e.transform is left alone. The conversion must
        // be set before sampling.
        TriangleSampler sampler = make_sampler(bounds);
        sampler.convert_with(function, s.color_space);
        sample_mesh(type, matrix, sampler);
        // The bounds are inclusive pixels; adding 1 gives the far edges, so pixels 3 to 7 become 3
        // to 8.
        if (auto b = sampler.sampled_bounds())
            e.sampled_rect =
                Rect{double((*b)[0]), double((*b)[1]), double((*b)[2]) + 1, double((*b)[3]) + 1};
        // The colours first: the sampler converts through `function`.
        auto colours = std::make_shared<const encode::PixelColours>(sampler.take_colours());
        e.shading_type.v = encode::EncodedSampled{std::move(function), std::move(colours)};
        // A background has to show outside the mesh too, so it rules out clipping.
        e.clip_to_sampled_rect = !s.background;
    }
    e.color_space = s.color_space;
    if (s.background) e.background = s.color_space.to_rgba(s.background->span(), 1.0f, false);
    e.transfer_function = transfer_function;
    e.opacity = opacity;
    return e;
}

}  // namespace lurra_interpret::pattern
