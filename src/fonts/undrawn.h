// The record a drawn text appearance leaves when its font could not draw a
// character: the DVUndrawn entry of the annotation or field dictionary.
#pragma once

#include <optional>

#include "cos/object.h"

namespace dovel_fonts {

// The character stored in the dictionary's DVUndrawn entry (a text string;
// its first character), or none when the entry is absent, not a string or
// empty.
std::optional<char32_t> undrawn_mark(const dovel_cos::object::Dict& dict);

}  // namespace dovel_fonts
