// JPEG 2000 images for embedding without decoding: the file's bytes go into
// the image XObject unchanged under /JPXDecode; only the pixel size and the
// resolution are read, from the JP2 header boxes or a raw codestream's SIZ
// marker.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "create/error.h"
#include "create/pages.h"

namespace dovel_create {

// The largest side of an embedded JPEG 2000 image, in pixels.
inline constexpr std::uint32_t kJpxMaxSide = 100000;

struct Jp2Box {
    std::uint32_t type = 0;  // the four type bytes, big-endian
    std::span<const std::uint8_t> content;
};

// The boxes of a byte range in order, up to the first one that can't be
// read. A box of length 0 runs to the end of the range.
std::vector<Jp2Box> jp2_boxes(std::span<const std::uint8_t> range);

// Whether the bytes begin as a JP2 file or a raw codestream.
bool is_jpx(std::span<const std::uint8_t> bytes);

// The image of a JP2 file or a raw codestream.
std::expected<Embedded, CreateError> jpx(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace dovel_create
