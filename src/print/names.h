// The option texts of the print tool read into their values: exact,
// case-sensitive matches only.
#pragma once

#include <optional>
#include <string_view>

#include "print/settings.h"

namespace dovel_print::names {

// "document", "document-and-markups", "document-and-stamps", "form-fields-only".
std::optional<settings::PrintContent> parse_content(std::string_view text);
// "fit", "actual", "shrink", "custom".
std::optional<settings::SizeMode> parse_size_mode(std::string_view text);

}  // namespace dovel_print::names
