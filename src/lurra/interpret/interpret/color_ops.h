// The colour side of the operator loop: colour operators, colour-space
// operators and the paint of a fill or stroke. Until colour spaces are read
// from resources, the device families stand for themselves (a null space
// with 1, 3 or 4 components) and any other space falls back to DeviceGray
// with the colour-fallback flag.
#pragma once

#include <span>
#include <string_view>

#include "lurra/interpret/context.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::interpret {

enum class DeviceFamily : std::uint8_t { Gray, Rgb, Cmyk };

// G, g, RG, rg, K, k.
void set_device_color(context::Context& ctx, bool stroke, DeviceFamily family,
                      std::span<const lurra_syntax::object::Number> operands);
// SC, sc, SCN, scn: components, and the pattern of a trailing name.
void set_color_components(context::Context& ctx, bool stroke, std::span<const lurra_syntax::object::Number> operands,
                          const lurra_syntax::object::Name* pattern, const lurra_syntax::page::Resources& resources);
// CS, cs.
void set_color_space(context::Context& ctx, bool stroke, std::string_view name,
                     const lurra_syntax::page::Resources& resources);
// gs with a dictionary found in the resources.
void apply_ext_g_state(context::Context& ctx, const lurra_syntax::object::Dict& dict,
                       const lurra_syntax::page::Resources& resources);

namespace path {
// The paint of a fill (stroke false) or a stroke, from the top state.
types::Paint get_paint(const context::Context& ctx, bool stroke);
}  // namespace path

}  // namespace lurra_interpret::interpret
