// Pattern dictionaries: GRAYMAX + 1 patterns of one size, coded side by
// side as one collective bitmap, with a table of pattern rows pre-shifted to
// every bit offset for patterns of at most 32 x 32 pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "lurra/jbig2/bitmap.h"
#include "lurra/jbig2/reader.h"

namespace lurra_jbig2 {
struct DecoderContext;
}

namespace lurra_jbig2::decode::pattern {

// The largest pre-shifted row table, in words.
inline constexpr std::uint64_t kMaxShiftedWords = 4'194'304;

struct PatternDictionary {
    std::vector<Bitmap> patterns;
    // Per pattern p, shift s and row r, at 2 * ((p * 32 + s) * height + r):
    // the row word shifted right by s, then shifted left by 32 - s.
    std::vector<std::uint32_t> shifted_rows;
    std::uint32_t pattern_width = 0;
    std::uint32_t pattern_height = 0;
};

// Decodes one pattern dictionary segment and appends it to the context's
// dictionaries, after charging the budget and the retained count.
Status decode(Bytes data, std::uint32_t number, std::uint64_t& budget, DecoderContext& context);

}  // namespace lurra_jbig2::decode::pattern

namespace lurra_jbig2 {
using decode::pattern::PatternDictionary;
}
