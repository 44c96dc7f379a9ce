// SIMD level of the rasteriser's stages: one byte, 0 the scalar build,
// 1 SSE4.2, 2 AVX2. Every stage takes it; only the scalar build exists so far
// and serves every level with the same bytes.
#pragma once

#include <cstdint>

namespace sprent_common {

using Level = std::uint8_t;
inline constexpr Level kLevelScalar = 0;
inline constexpr Level kLevelSse42 = 1;
inline constexpr Level kLevelAvx2 = 2;

}  // namespace sprent_common
