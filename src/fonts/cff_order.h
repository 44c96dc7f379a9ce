// A bare CFF program whose glyphs are those of another in a new order:
// glyph 0 is the source's .notdef and glyph k (from 1) a copy of the
// source's glyph `order[k - 1]`, with the source's Private DICT, local and
// global subroutines and strings. It serves a Type 0 font whose CIDs are
// glyph indices of a CFF that is not CID-keyed, so that code k shows any
// chosen glyph. CID-keyed sources are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "fonts/error.h"

namespace dovel_fonts::cff {

// Largest program written.
inline constexpr std::size_t kMaxOutputBytes = 64u << 20;

std::expected<std::vector<std::uint8_t>, FontError> reorder(std::span<const std::uint8_t> cff,
                                                            std::span<const std::uint32_t> order);

}  // namespace dovel_fonts::cff
