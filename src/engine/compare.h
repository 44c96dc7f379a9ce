// Reading a face's weight and slant from its font name; the office formats.
#pragma once

#include <string_view>
#include <utility>

#include "engine/office_format.h"

namespace dovel_engine::compare {

// (bold, italic): bold when the name, ignoring ASCII case, contains "bold",
// "black" or "heavy"; italic when it contains "italic" or "oblique".
std::pair<bool, bool> weight_and_slant(std::string_view font_name);

}  // namespace dovel_engine::compare
