// Generic refinement regions: a bitmap decoded with arithmetic coding from
// its own pixels and those of a reference bitmap at an offset.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lurra/jbig2/decode/generic.h"

namespace lurra_jbig2::decode::generic_refinement {

using generic::AdaptivePixel;

// Contexts of templates 0 and 1.
constexpr std::size_t context_count(bool template1) {
    return template1 ? 1024 : 8192;
}

struct RefinementRegionHeader {
    std::vector<AdaptivePixel> at;  // GRAT1, GRAT2 for template 0; none for template 1
    Bytes data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t external_operator = 0;
    bool template1 = false;
    bool tpgron = false;
};

Result<RefinementRegionHeader> parse(Reader& reader);
// The two adaptive pixels of template 0 (x, y signed bytes each), taken as
// they are.
Result<std::vector<AdaptivePixel>> parse_refinement_pixels(Reader& reader);
Result<generic::Decoded> decode(const RefinementRegionHeader& header, const Bitmap& reference,
                                std::vector<std::uint8_t>& context_store);
// Decodes into an all-0 target of the region's size; a reference narrower
// or lower than the region fails with "invalid dimension value".
Status decode_into(const RefinementRegionHeader& header, const Bitmap& reference, Bitmap& target,
                   std::vector<std::uint8_t>& context_store);

// The refinement procedure over an all-0 target; the reference lies at
// (dx, dy): reference pixel (x - dx, y - dy) corresponds to target pixel
// (x, y).
void decode_bitmap(ArithmeticDecoder& decoder, ContextStore store, Bitmap& target,
                   const Bitmap& reference, std::int32_t dx, std::int32_t dy, bool template1,
                   std::span<const AdaptivePixel> at, bool tpgron);

// Row windows of 64 pixels loaded so far by this thread's refinement
// decoding (the four rows a context draws on, from each new base column),
// read by tests.
std::uint64_t row_window_loads();

}  // namespace lurra_jbig2::decode::generic_refinement
