// The built-in sRGB profile: a small ICC version 2 display profile computed
// from constants on every call (no profile file is read or shipped), used as
// the destination profile of the output intent conversion adds. Its content
// is fixed: every call returns the same 2,520 bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace dovel_preflight::icc {

using Bytes = std::vector<std::uint8_t>;

// Size of the whole profile.
inline constexpr std::uint32_t kProfileSize = 2520;
// Entries of the tone curve.
inline constexpr std::uint32_t kCurveEntries = 1024;

// round(value × 65,536), halves away from zero, clamped to the signed 32-bit
// range; NaN gives 0.
std::int32_t s15fixed16(double value);

// The tag elements, each without its padding.
Bytes desc();                             // textDescriptionType, 103 bytes
Bytes text();                             // textType notice, 33 bytes
Bytes xyz(double x, double y, double z);  // XYZType, 20 bytes
Bytes curve();                            // curveType of kCurveEntries, 2,060 bytes

// The whole profile.
Bytes srgb();

}  // namespace dovel_preflight::icc
