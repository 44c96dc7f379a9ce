/*
 * Turns the colour part of the graphics state into the paint a device call receives, and resolves
 * the operand of cs and CS into a colour space handle. get_paint reads the fill or the stroke half
 * of the top state and gives either a placed pattern or a colour with its space and opacity.
 * Nothing here writes to the graphics state: patterns and shadings are copied before they are
 * changed. Paints share their space handles, which point to const spaces.
 */
#include "lurra/interpret/interpret/paint.h"

#include <algorithm>
#include <cmath>

#include "lurra/interpret/pattern.h"

namespace lurra_interpret::interpret {

using color::ColorSpace;
using color::ColorSpaceKind;

// The count matters only for a null handle. Any count other than 3 or 4 gives grey, so an empty
// colour is grey too.
color::ColorSpace space_of(const types::ColorSpaceRef& space, std::size_t components) {
    if (space) return *space;
    if (components == 3) return ColorSpace::device_rgb();
    if (components == 4) return ColorSpace::device_cmyk();
    return ColorSpace::device_gray();
}

types::ColorSpaceRef share(ColorSpace space) { return std::make_shared<const ColorSpace>(std::move(space)); }

namespace {

// The shared handles of the device spaces, made once per thread: every
// paint copies its handle, and one handle for all threads would have
// interpreters on parallel threads contend for its reference count.
const types::ColorSpaceRef& shared_device_space(std::size_t components) {
    static thread_local const types::ColorSpaceRef gray = share(ColorSpace::device_gray());
    static thread_local const types::ColorSpaceRef rgb = share(ColorSpace::device_rgb());
    static thread_local const types::ColorSpaceRef cmyk = share(ColorSpace::device_cmyk());
    if (components == 3) return rgb;
    if (components == 4) return cmyk;
    return gray;
}

}  // namespace

types::PatternRef placed_pattern(const pattern::Pattern& p, const context::Context& context,
                                 bool stroke) {
    const auto& gs = context.get().graphics_state;
    const types::Affine root = context.root_transform();
    if (const auto* t = p.tiling()) {
        // The state's pattern stays unplaced: with its matrix changed in place, a second paint
        // would apply the root transform twice.
        auto copy = std::make_shared<pattern::TilingPattern>(*t);
        copy->matrix = root * copy->matrix;
        // The alpha of the moment the pattern paints fades the cells once:
        // an uncoloured cell's own colour is drawn opaque.
        copy->opacity = stroke ? gs.stroke_alpha : gs.fill_alpha;
        copy->stroke_color.opacity = 1;
        copy->fill_color.opacity = 1;
        return std::make_shared<const pattern::Pattern>(
            std::shared_ptr<const pattern::TilingPattern>(std::move(copy)));
    }
    // A pattern that is not tiling must be a shading one, as the result is dereferenced untested.
    // This copies the pattern but still shares its Shading.
    pattern::ShadingPattern s = *p.shading();
    if (gs.transfer_function) s.transfer_function = gs.transfer_function;
    s.opacity = stroke ? gs.stroke_alpha : gs.fill_alpha;
    s.matrix = root * s.matrix;
    // Must follow the matrix update, since the path is moved by the combined matrix. The Shading
    // may have other holders, so only a copy is changed; without a clip path it stays shared.
    if (s.shading->clip_path) {
        auto moved = std::make_shared<shading::Shading>(*s.shading);
        moved->clip_path = types::transform_path(*moved->clip_path, s.matrix);
        s.shading = std::move(moved);
    }
    return std::make_shared<const pattern::Pattern>(std::move(s));
}

types::Paint image_mask_paint(const context::Context& context) {
    types::Paint paint = get_paint(context, false);
    // Only a pattern loses its opacity here; a plain colour keeps the fill alpha in its
    // PaintColor.
    if (paint.pattern)
        paint.pattern = std::make_shared<const pattern::Pattern>(paint.pattern->without_opacity());
    return paint;
}

types::Paint get_paint(const context::Context& context, bool stroke) {
    const auto& gs = context.get().graphics_state;
    const auto& space_ref = stroke ? gs.stroke_color_space : gs.fill_color_space;
    const auto& components = stroke ? gs.stroke_color : gs.fill_color;
    const float opacity = stroke ? gs.stroke_alpha : gs.fill_alpha;
    const auto& pattern = stroke ? gs.stroke_pattern : gs.fill_pattern;
    // Paints are built in the return statements: no blank paint filled in.
    if (pattern)
        return types::Paint{types::PaintColor{}, placed_pattern(*pattern, context, stroke)};
    // The state's own handle (or the shared device space) is passed on:
    // no space is made per paint.
    const types::ColorSpaceRef& shared = space_ref ? space_ref : shared_device_space(components.size());
    const ColorSpaceKind kind = shared->kind();
    // The state's alpha is ignored here: opacity 0 is what makes the grey invisible.
    if (kind == ColorSpaceKind::Pattern)
        return types::Paint{types::PaintColor{shared_device_space(1), types::Components{0.0f}, 0.0f}, nullptr};
    const bool luminosity = context.cmyk_luminosity && kind == ColorSpaceKind::DeviceCMYK;
    if (!luminosity && !gs.transfer_function) return types::Paint{types::PaintColor{shared, components, opacity}, nullptr};
    const ColorSpace* space = shared.get();
    types::PaintColor color{shared, components, opacity};
    if (luminosity) {
        // Components missing from a short colour count as 0, as do NaN and infinities; the others
        // are clamped to 0..1.
        float v[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < 4 && k < components.size(); ++k)
            v[k] = std::isfinite(components[k]) ? std::clamp(components[k], 0.0f, 1.0f) : 0.0f;
        // C 0.5 with K 0.2 sums to 0.15 + 0.2 = 0.35 and gives grey 0.65. The min keeps heavy ink,
        // such as C 1 with K 1 (sum 1.3), at 0 and not below.
        const float gray = 1 - std::min(1.0f, 0.3f * v[0] + 0.59f * v[1] + 0.11f * v[2] + v[3]);
        color = types::PaintColor{shared_device_space(1), types::Components{gray}, opacity};
        // The transfer step must read the single value as grey, not as CMYK. color holds the
        // handle, so the raw pointer stays valid until color is replaced.
        space = color.space.get();
    }
    if (gs.transfer_function) {
        // Opacity passes through the transfer function with the colour, and the fourth value that
        // comes back becomes the paint's opacity.
        auto rgba = space->to_rgba(color.components.span(), color.opacity, false);
        rgba = gs.transfer_function->apply(rgba);
        color = types::PaintColor{shared_device_space(3), types::Components{rgba[0], rgba[1], rgba[2]}, rgba[3]};
    }
    return types::Paint{std::move(color), nullptr};
}

std::optional<types::ColorSpaceRef> named_color_space(std::string_view name,
                                                      const lurra_syntax::page::Resources& resources,
                                                      color::DefaultColorSpaces& defaults,
                                                      context::Context& context) {
    // Reserved names come first, so a ColorSpace resource under such a name is not looked up.
    if (auto reserved = ColorSpace::new_from_name(name)) {
        if (auto family = color::device_family_of_name(name))
            if (auto d = defaults.get(*family)) return share(d->space);
        return share(*reserved);
    }
    auto object = resources.get_color_space(name);
    if (!object) return std::nullopt;
    // A resource that merely stands for a device family also takes the page's Default space; if
    // there is none, it is built like any other.
    if (auto family = color::device_family_of_object(*object))
        if (auto d = defaults.get(*family)) return share(d->space);
    cache::Cache* cache = context.cache.resources.get();
    auto build = [&] { return ColorSpace::new_allowing_tableless(*object, cache); };
    // The key comes from the object, not the name, so two names for one object can share an entry.
    // Without a cache the space is built on each call.
    auto space = cache ? cache->get_or_insert_with<ColorSpace>(cache::key_of_object(*object), build) : build();
    if (!space) return std::nullopt;
    return share(*space);
}

}  // namespace lurra_interpret::interpret
