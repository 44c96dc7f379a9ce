// JBIG2 decoding for the COS layer: the sizes checked and the input charged
// to an image allowance before the embedded data (with its globals) are
// decoded into packed rows, a 1 bit for a white pixel.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "filters/filter.h"

namespace dovel_filters::jbig2::decode {

// The most pixels of a JBIG2 page decoded here.
inline constexpr std::uint64_t kMaxPagePixels = 268'435'456;

std::expected<ByteVec, FilterError> decode_jbig2_within(ByteView data,
                                                        std::optional<ByteView> globals,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint64_t limit, std::uint64_t& budget);

}  // namespace dovel_filters::jbig2::decode
