// Indic text and the glyph order of fonts that store it visually: each
// pre-base vowel sign stands before its consonant cluster there.
#pragma once

#include <string>
#include <string_view>

namespace dovel_edit::text::indic {

// Logical Indic text with each pre-base vowel sign moved before its cluster.
std::string to_visual(std::string_view text);
// Glyph-order text with each pre-base vowel sign moved back after its cluster.
std::string to_logical(std::string_view text);

}  // namespace dovel_edit::text::indic
