// Pictures of 4 to 20 million pixels decode correctly but take seconds under
// the sanitizers; the image targets spend their time on smaller ones (larger
// ones are refused from their header, before any pixel, and are still read).
#pragma once

#include <cstdint>
#include <span>

#include "xfa/image.h"

namespace dovel_fuzz {

inline bool decodes_slowly(std::span<const std::uint8_t> bytes) {
    const auto header = dovel_xfa::image::header_size(bytes);
    if (!header) return false;
    const std::uint64_t pixels = std::uint64_t{header->first} * header->second;
    return pixels > 4000000 && pixels <= dovel_xfa::image::kMaxPixels;
}

}  // namespace dovel_fuzz
