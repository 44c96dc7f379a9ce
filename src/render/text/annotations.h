// The annotation pass of page text: the appearances of the page's
// annotations drawn through the text device after the page content, other
// annotations first and form fields (widgets) last.
#pragma once

#include "lurra/interpret/context.h"
#include "lurra/syntax/page.h"
#include "render/text/device.h"

namespace dovel_render::text::device {

// Draws the annotations of the page's Annots array; every problem with one
// annotation skips it. `rotation` is the page's in quarter turns.
void draw_annotations(const lurra_syntax::object::Dict& page, const lurra_syntax::page::Resources& resources,
                      std::uint8_t rotation, lurra_interpret::context::Context& ctx, TextDevice& dev);

}  // namespace dovel_render::text::device
