// The record a drawn text appearance leaves when its font could not draw a
// character (the DVUndrawn entry of the annotation or field dictionary), the
// first character the standard fonts can't draw, and the sentence that names
// it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cos/object.h"

namespace dovel_fonts {

// The character stored in the dictionary's DVUndrawn entry (a text string;
// its first character), or none when the entry is absent, not a string or
// empty.
std::optional<char32_t> undrawn_mark(const dovel_cos::object::Dict& dict);

// With a character, sets DVUndrawn to a text string of that one character
// (printable ASCII as it is, anything else UTF-16BE after FE FF), in place
// of an existing value; without one, removes DVUndrawn.
void set_undrawn_mark(dovel_cos::object::Dict& dict, std::optional<char32_t> c);

// The first character WinAnsiEncoding can't carry (tab, line feed and
// carriage return pass), or none.
std::optional<char32_t> first_undrawable(std::string_view text);

// "the standard fonts can't draw "{}" (U+{:04X}) in {}; only Western
// European characters can be written there for now", the character escaped
// as in a quoted string.
std::string undrawable_message(std::string_view place, char32_t c);
// One character as those messages show it: a control or invisible
// character as \u{...}, a quote or backslash after a backslash.
std::string shown_character(char32_t c);

}  // namespace dovel_fonts
