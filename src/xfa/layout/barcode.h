// The bars of a barcode field's value in the common linear symbologies:
// Code 39, Code 128 (sets B and C), EAN-13, EAN-8 and UPC-A.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace dovel_xfa::layout::barcode {

// Quiet modules left free on either side of the bars.
inline constexpr std::size_t kQuiet = 10;

// The modules of the value in the symbology the barcode type names (true
// for a bar, quiet zones left out); none when the type is not one of these
// or the value cannot be written in it. EAN and UPC values take their
// check digit when it is left out and must have the right one when given.
std::optional<std::vector<bool>> modules(std::string_view type, std::string_view value);

// The text shown under the bars: the value, with an EAN or UPC check digit
// added where the value left it out.
std::string shown_text(std::string_view type, std::string_view value);

}  // namespace dovel_xfa::layout::barcode
