// What the page driver asks of each annotation before drawing its
// appearance: whether NoRotate keeps it upright, and whether its subtype is
// a standard one (which decides what the Invisible flag means for it).
#pragma once

#include <span>
#include <string_view>

#include "lurra/syntax/object.h"

namespace lurra_interpret::interpret {

// False exactly for /Subtype Link and Widget; true for any other name, and
// when /Subtype is missing, not a name, or its references do not end in a
// name within 33 fetches.
bool no_rotate_applies(const lurra_syntax::object::Dict& annotation);

// One of the 28 standard annotation subtypes, byte for byte.
bool is_standard_annotation_type(std::span<const std::uint8_t> subtype);
bool is_standard_annotation_type(std::string_view subtype);

}  // namespace lurra_interpret::interpret
