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
