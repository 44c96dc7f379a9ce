// Parsing content after content over one list of operations.
#pragma once

#include <cstddef>
#include <span>

#include "content/ops.h"

namespace dovel_content {

// `parse_pieces` written over `out`: its operations' storage (operand lists,
// operator texts) is taken again for the new ones, so a caller that parses
// content after content into one `Parsed` allocates only while its lists
// grow. Gives what `parse_pieces` gives.
void parse_pieces_into(ByteView bytes, std::span<const std::size_t> piece_ends, Parsed& out);

}  // namespace dovel_content
