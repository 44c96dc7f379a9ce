// JBIG2 of our own in the embedded organisation of a PDF stream: segment
// headers, the page information segment, the region information field and
// the lossless encoding of a whole 1-bit raster as one generic region
// (template 0 with typical prediction).
//
// Rasters are packed rows, most significant bit first, a sample 0 black.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "filters/filter.h"

namespace dovel_filters::jbig2 {

// The largest raster the encoders take.
inline constexpr std::uint32_t kMaxEncodeSide = 65'535;
inline constexpr std::uint64_t kMaxEncodeSamples = 268'435'456;

// Appends one segment: header (one-byte page association and referred-to
// numbers, at most four of them, each with its retain flag) and data.
void segment_of(ByteVec& out, std::uint8_t page, std::uint32_t number, std::uint8_t type,
                std::span<const std::pair<std::uint8_t, std::uint8_t>> referred,
                std::uint8_t retain, ByteView data);
// Appends the 17-byte region information field (operator OR).
void region_information(ByteVec& out, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                        std::uint32_t y);
// Appends the nominal adaptive template pixels of template 0.
void at_pixels(ByteVec& out);
// The data of a generic region segment over its coded data.
ByteVec generic_region(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                       ByteView coded);
// The arithmetic-coded data of a raster: template 0, typical prediction on
// or off; `data` holds at least height rows.
ByteVec code_generic(ByteView data, std::uint32_t width, std::uint32_t height, bool tpgdon);

// A raster as a page information segment and one generic region.
std::expected<ByteVec, FilterError> encode_jbig2_generic(ByteView data, std::uint32_t width,
                                                         std::uint32_t height);

}  // namespace dovel_filters::jbig2
