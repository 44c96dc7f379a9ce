// The gs operator's parameters: an ExtGState dictionary applied to the top
// graphics state (line settings, dash, opacities, blend mode, transfer
// function, soft mask), and the blend-mode names.
#pragma once

#include <optional>
#include <string_view>

#include "lurra/interpret/context.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::interpret::state {

// The blend mode of one of the sixteen PDF names, compared exactly.
std::optional<types::BlendMode> convert_blend_mode(std::string_view name);

// Applies the dictionary to the context's top state. Never fails: unusable
// values leave their parameter as it was, except where a default is named
// (line width 0, butt cap, miter join, Normal blend, no soft mask).
void handle_gs(const lurra_syntax::object::Dict& dict, context::Context& context,
               const lurra_syntax::page::Resources& resources);

}  // namespace lurra_interpret::interpret::state
