// The highest object number that any reference written in some bytes can
// name, found without parsing them: every "R" token is read backwards to the
// two runs of digits the object reader would take as its number and
// generation. Whatever the bytes are (object bodies, stream data, object
// stream contents), no reference the object reader finds in them names a
// higher number, so a new object numbered above the result takes no number a
// reference there names.
//
// The reading backwards allows for comments (from "%" to the line's end)
// between the three tokens by treating each "%" of the line as where one may
// begin; a line longer than kMaxReferenceLine before such a token, or more
// than kMaxReferenceTries places to try for one token, leaves the bound
// unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dovel_cos::document::reference_scan {

inline constexpr std::size_t kMaxReferenceLine = 4096;
inline constexpr std::size_t kMaxReferenceTries = 64;

// The highest number an "N G R" in `bytes` can name (0 when there is none),
// or none when the bytes' lines are too long or too full of "%" to tell.
std::optional<std::uint32_t> highest_reference(std::span<const std::uint8_t> bytes);

}  // namespace dovel_cos::document::reference_scan
