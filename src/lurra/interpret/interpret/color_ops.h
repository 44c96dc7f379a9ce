// The colour side of the operator loop: colour operators, colour-space
// operators (with their fallback and warnings) and the inline image's
// colour-space checks.
#pragma once

#include <span>
#include <string_view>

#include "lurra/interpret/color.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/paint.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::interpret {

using color::DeviceFamily;

// G, g, RG, rg, K, k: the family's space (the page's Default space when it
// has one), the operands as components, no pattern.
void set_device_color(context::Context& ctx, bool stroke, DeviceFamily family,
                      std::span<const lurra_syntax::object::Number> operands, color::DefaultColorSpaces& defaults);
// SC, sc, SCN, scn: components, and the pattern of a trailing name.
void set_color_components(context::Context& ctx, bool stroke,
                          std::span<const lurra_syntax::object::Number> operands,
                          const lurra_syntax::object::Name* pattern,
                          const lurra_syntax::page::Resources& resources,
                          color::DefaultColorSpaces& defaults);
// CS, cs: an unusable or undefined space falls back to DeviceGray with the
// colour-fallback flag; a repaired Indexed table keeps its space and sets
// the flag.
void set_color_space(context::Context& ctx, bool stroke, std::string_view name,
                     const lurra_syntax::page::Resources& resources, color::DefaultColorSpaces& defaults);

// Whether a space is an Indexed space without a lookup table / with a
// repaired one.
bool is_tableless_indexed(const color::ColorSpace& space);
bool is_short_indexed(const color::ColorSpace& space);

}  // namespace lurra_interpret::interpret
