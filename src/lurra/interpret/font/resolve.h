// Font resolution: a font dictionary to a `Font`, built once per thread and
// dictionary (the thread's font cache, keyed by the dictionary's bytes). A
// dictionary that gives no font is remembered as failed and replaced by
// Helvetica every time it is selected.
#pragma once

#include <optional>
#include <string_view>

#include "lurra/interpret/font/font.h"

namespace lurra_interpret::font {

// Builds the font of a dictionary by its /Subtype: Type0, TrueType or
// OpenType, Type3, and the Type 1 family (Type1, MMType1, an empty name, or
// no usable /Subtype); any other name gives nothing.
std::optional<Font::Variant> build_font(const lurra_syntax::object::Dict& font_dict, const FontResolver& resolver,
                                        const cmap::Loader& loader);

// What Tf (or an ExtGState /Font) puts into the text state's font slot: the
// font, the Helvetica replacement (marked as such) when the dictionary gives
// none, or no font when not even that can be had. Warning 5 for a Type 3
// font without widths, at every resolution.
interpret::state::FontSlot resolve_font(context::Context& ctx, const lurra_syntax::object::Dict& font_dict);

// Tf: the font slot of the font resource `name` (looked up in `resources`,
// then in its parents), as `resolve_font` gives it, or the replacement when
// no level names a font dictionary. A dictionary reached through a
// reference is read once per page.
interpret::state::FontSlot resolve_named_font(context::Context& ctx, const lurra_syntax::page::Resources& resources,
                                              std::string_view name);

// The Helvetica replacement (built once per font cache), or no font.
interpret::state::FontSlot replacement_font(context::Context& ctx);

}  // namespace lurra_interpret::font
