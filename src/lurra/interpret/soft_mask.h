// A soft mask: the transparency group of an ExtGState's SMask with
// everything needed to draw it later, and the key by which a device reuses a
// mask it already drew. `SoftMask::interpret` draws the group into a device
// on request, in a fresh context at the depth recorded with the mask.
//
// Mapping of names: `SoftMask::new` is `SoftMask::make`.
#pragma once

#include <cstdint>
#include <optional>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/color.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/function.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/page.h"
#include "lurra/syntax/xref.h"

namespace lurra_interpret::soft_mask {

enum class SoftMaskKind : std::uint8_t { Alpha, Luminosity };

class SoftMask {
public:
    // The soft mask of an ExtGState's SMask dictionary, under the context's
    // current transform, bounding box and nesting depth; nothing without a
    // usable G (an indirect form) or S (Alpha or Luminosity).
    static std::optional<SoftMask> make(const lurra_syntax::object::Dict& smask, const context::Context& ctx,
                                        const lurra_syntax::page::Resources& resources);

    // Draws the group: a fresh context (default state with the mask's
    // transform, the mask's clip box, settings and caches, nesting depth as
    // recorded), the mask's CMYK flag, the recursion guard on the group.
    template <device::Device D>
    void interpret(D& dev) const;

    color::Color background_color() const { return backdrop; }

    cache::Key128 identifier;
    x_object::FormXObject group;
    std::optional<lurra_syntax::object::ObjectIdentifier> group_id;
    types::Affine transform;
    types::Rect bbox{0, 0, 1, 1};
    lurra_syntax::page::Resources resources;
    cache::InterpreterCache cache;
    interpret::InterpreterSettings settings;
    lurra_syntax::xref::XRef xref;
    std::optional<function::Function> transfer_function;
    SoftMaskKind kind = SoftMaskKind::Luminosity;
    color::Color backdrop;
    bool cmyk_luminosity = false;
    std::uint32_t depth = 1;
};

// The key of a resources view: the object identifiers of its seven
// category dictionaries and, recursively, its parent's key.
cache::Key128 resources_cache_key(const lurra_syntax::page::Resources& resources);

template <device::Device D>
void SoftMask::interpret(D& dev) const {
    context::Context ctx = context::Context::new_with(transform, bbox, cache, xref.empty() ? nullptr : &xref,
                                                      settings, interpret::state::State(transform), depth);
    ctx.cmyk_luminosity = cmyk_luminosity;
    if (!ctx.enter_form(group_id)) return;
    x_object::draw_form_xobject_once(resources, group, ctx, dev);
    ctx.leave_form(group_id);
}

}  // namespace lurra_interpret::soft_mask
