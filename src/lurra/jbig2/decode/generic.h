// Generic regions: the arithmetic generic decoding procedure (templates 0 to
// 3, typical prediction, adaptive pixels, skipped pixels), MMR through the
// fax codec, and the generic region segments.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lurra/jbig2/arithmetic_decoder.h"
#include "lurra/jbig2/bitmap.h"

namespace lurra_jbig2::decode::generic {

// One adaptive template pixel: an offset from the pixel being decoded.
struct AdaptivePixel {
    std::int16_t x = 0;
    std::int16_t y = 0;
    friend bool operator==(const AdaptivePixel&, const AdaptivePixel&) = default;
};

// Contexts of templates 0 to 3.
constexpr std::size_t context_count(std::uint8_t gb_template) {
    return gb_template == 0 ? 1u << 16 : gb_template == 1 ? 1u << 13 : 1u << 10;
}

struct GenericRegionHeader {
    Bytes data;  // the coded data, row count removed
    std::array<AdaptivePixel, 4> at{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t external_operator = 0;
    std::uint8_t gb_template = 0;
    bool mmr = false;
    bool tpgdon = false;
};

// The region segment information's combination operator byte: operators
// 5 to 7 and bits 4 to 7 fail with "invalid combination operator".
Result<std::uint8_t> region_operator(std::uint8_t flags);

// The region segment information that opens every region segment's data.
struct RegionInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t external_operator = 0;
    bool colour_extension = false;
};
Result<RegionInfo> parse_region_info(Reader& reader);

// Adaptive pixels: four for template 0, one for the others; each must lie
// above the pixel or left of it on its row.
Result<std::array<AdaptivePixel, 4>> parse_adaptive_template_pixels(Reader& reader,
                                                                    std::uint8_t gb_template);

// A generic region segment; `unknown_length` when its header gave no data
// length (the last 4 bytes are then the row count).
Result<GenericRegionHeader> parse(Reader& reader, bool unknown_length);

struct Decoded {
    Bitmap bitmap;
    CombinationOperator op;
};
Result<Decoded> decode(const GenericRegionHeader& header, std::vector<std::uint8_t>& context_store);
// Decodes into an all-0 target of the region's size.
Status decode_into(const GenericRegionHeader& header, Bitmap& target,
                   std::vector<std::uint8_t>& context_store);

// The arithmetic procedure over an all-0 target with a store of the
// template's size. With `skip`, pixels whose skip bit is set are not decoded.
void decode_bitmap_arithmetic_coding(Bitmap& target, ArithmeticDecoder& decoder, ContextStore store,
                                     std::uint8_t gb_template, bool tpgdon,
                                     std::span<const AdaptivePixel> at,
                                     const Bitmap* skip = nullptr);

// Row windows of 64 pixels loaded so far by this thread's arithmetic
// decoding of generic regions (three rows from each new base column), read
// by tests.
std::uint64_t row_window_loads();

// MMR coding into an all-0 target; the bytes consumed, or "invalid
// MMR-encoded data".
Result<std::uint64_t> decode_bitmap_mmr(Bitmap& target, Bytes data);

// Resizes the store to `n` contexts, all zero.
void reset_store(std::vector<std::uint8_t>& store, std::size_t n);

}  // namespace lurra_jbig2::decode::generic
