// Paint selection for fills, strokes, glyphs and stencils, and the colour
// spaces that cs and CS name.
#pragma once

#include <optional>
#include <string_view>

#include "lurra/interpret/color.h"
#include "lurra/interpret/context.h"

namespace lurra_interpret::interpret {

// The paint of the top state for filling (stroke false) or stroking: the
// transfer function applied (giving a DeviceRGB colour), DeviceCMYK as grey
// inside a CMYK luminosity mask, nothing painted for a Pattern space
// without a pattern. Never fails.
types::Paint get_paint(const context::Context& context, bool stroke);
// A pattern as painted: placed by the context's root transform; a shading
// pattern takes the state's opacity and transfer function, and its BBox
// clip path follows its new matrix (the shading copied for it).
types::PatternRef placed_pattern(const pattern::Pattern& p, const context::Context& context,
                                 bool stroke);
// The fill paint of an image mask: a pattern without its opacity (the
// image's group carries it).
types::Paint image_mask_paint(const context::Context& context);

// The colour space a cs or CS operand names: reserved names (with the
// page's Default spaces), else the ColorSpace resource through the cache
// (an Indexed space without a usable table allowed); nothing when the name
// is not defined or its space cannot be built.
std::optional<types::ColorSpaceRef> named_color_space(std::string_view name,
                                                      const lurra_syntax::page::Resources& resources,
                                                      color::DefaultColorSpaces& defaults,
                                                      context::Context& context);

// The colour space of a state's (possibly null) space handle: null is the
// device space of the components' count (1 grey, 3 RGB, 4 CMYK).
color::ColorSpace space_of(const types::ColorSpaceRef& space, std::size_t components);
types::ColorSpaceRef share(color::ColorSpace space);

}  // namespace lurra_interpret::interpret
