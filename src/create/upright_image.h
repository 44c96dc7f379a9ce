// JPEG marker walks: how many extended-XMP APP1 segments a JPEG file holds,
// and a copy without them, so that files made to exhaust a decoder's marker
// handling can still be decoded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dovel_create::upright_image {

// Extended-XMP segments a file may hold and still be decoded as it is.
inline constexpr std::size_t kMaxExtendedXmp = 1024;

// True when the file holds at most kMaxExtendedXmp extended-XMP segments
// (always for fewer than 3 bytes).
bool decodable_metadata(std::span<const std::uint8_t> data);

// A copy of the file without its extended-XMP segments; every other byte
// kept in order.
std::vector<std::uint8_t> without_extended_xmp(std::span<const std::uint8_t> data);

}  // namespace dovel_create::upright_image

#include <optional>

namespace dovel_create::upright_image {

// Images larger than this (pixels) are kept as they are; the decoder's
// memory while turning one; the quality of the new file.
inline constexpr std::uint64_t kMaxUprightPixels = 67108864;
inline constexpr long kUprightDecoderMemory = 536870912;
inline constexpr int kUprightQuality = 92;

// The orientation (1 to 8) that the file's first EXIF segment gives in its
// first image directory, or none.
std::optional<int> exif_orientation(std::span<const std::uint8_t> jpeg);

// The orientation (1 to 8) of the first image directory of an EXIF block
// (a TIFF header and what follows, as a PNG eXIf chunk holds it), or none.
std::optional<int> tiff_orientation(std::span<const std::uint8_t> tiff);

// The image turned upright and encoded again as a baseline JPEG (gray stays
// gray, everything else RGB; the JFIF densities carried over, swapped by a
// quarter turn); none when the file needs no turn, is larger than
// kMaxUprightPixels or cannot be decoded or encoded.
std::optional<std::vector<std::uint8_t>> upright(std::span<const std::uint8_t> jpeg);

}  // namespace dovel_create::upright_image
