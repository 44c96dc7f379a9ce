// The font resolver of rendering: the built-in resolver, with the switch
// that lets installed system fonts stand in for missing CJK fonts.
//
// The substitution by installed fonts is not built: with the switch on or
// off every query goes to the built-in resolver, as on a machine without
// those fonts.
#pragma once

#include <memory>

#include "lurra/interpret/interpret/settings.h"

namespace dovel_render::system_font {

// A resolver holding `builtin` and the switch.
std::shared_ptr<const lurra_interpret::interpret::FontResolver> resolver(
    std::shared_ptr<const lurra_interpret::interpret::FontResolver> builtin, bool system_fonts);

}  // namespace dovel_render::system_font
