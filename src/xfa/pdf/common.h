// Small stateless helpers of the PDF writer of laid-out forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace dovel_xfa::pdf::common {

// The facts of a JPEG file's frame header.
struct JpegInfo {
    std::uint32_t width = 0, height = 0;
    std::uint8_t components = 0;
    bool adobe = false;  // an APP14 "Adobe" segment came before the frame header
};

// Moves the marker walk makes at most.
inline constexpr std::uint32_t kMaxJpegMoves = 9999;

// A walk over the markers of a JPEG file to its frame header; none when the
// bytes are not a usable JPEG. Image data are never decoded.
std::optional<JpegInfo> jpeg_info(std::span<const std::uint8_t> bytes);

}  // namespace dovel_xfa::pdf::common
