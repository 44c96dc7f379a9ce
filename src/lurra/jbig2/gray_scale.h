// Gray-scale images of halftone regions: HBPP bit planes, most significant
// first, Gray-coded, each decoded by MMR or by arithmetic generic decoding.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lurra/jbig2/arithmetic_decoder.h"
#include "lurra/jbig2/bitmap.h"

namespace lurra_jbig2::gray_scale {

// Fills one all-0 plane bitmap.
using PlaneDecoder = std::function<Status(Bitmap& plane)>;

// The instruction-set level that combines planes and accumulates values;
// every level gives the same values.
enum class Level : std::uint8_t { Plain, Sse42, Avx2 };
// The best level of this processor.
Level detect_level();

// The gray-scale values, cell (mg, ng) at mg * width + ng, at the
// processor's level or at a given one (which the processor must have).
Result<std::vector<std::uint32_t>> decode_bitplanes(std::uint32_t bits_per_pixel,
                                                    std::uint32_t width, std::uint32_t height,
                                                    const PlaneDecoder& planes);
Result<std::vector<std::uint32_t>> decode_bitplanes(std::uint32_t bits_per_pixel,
                                                    std::uint32_t width, std::uint32_t height,
                                                    const PlaneDecoder& planes, Level level);

// Planes coded one after another with MMR from the start of `data`.
PlaneDecoder decode_mmr(Bytes data);
// Planes sharing one arithmetic decoder and one context store (already
// sized and cleared for the template), with the template's nominal
// adaptive pixels and an optional skip bitmap.
PlaneDecoder decode_arithmetic(ArithmeticDecoder& decoder, ContextStore store,
                               std::uint8_t gb_template, const Bitmap* skip);

}  // namespace lurra_jbig2::gray_scale
