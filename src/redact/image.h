// The filter tests of image clearing: which stored images the clearing can
// decode and store again.
#pragma once

#include <span>
#include <string_view>

#include "cos/object.h"

namespace dovel_redact::image {

// Whether a filter name is the fax filter (either spelling).
bool is_fax_filter(std::string_view name);

// Whether every element of a filter list is a name the general decoder
// accepts (Flate, LZW, ASCII85, ASCIIHex, RunLength, with their
// abbreviations); true for an empty list.
bool all_general_filters(std::span<const dovel_cos::object::Object> filters);

}  // namespace dovel_redact::image
