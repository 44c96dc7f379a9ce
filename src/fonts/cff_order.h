// A bare CFF program whose glyphs are those of another in a new order:
// glyph 0 is the source's .notdef and glyph k (from 1) a copy of the
// source's glyph `order[k - 1]`, with the source's Private DICTs, local and
// global subroutines and strings. It serves a Type 0 font whose code k shows
// any chosen glyph: a program that is not CID-keyed takes CIDs as glyph
// indices, and a CID-keyed one gets CID k for glyph k (with each glyph's
// Font DICT kept).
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
