// Internal to the image decoding: the alpha plane of a decoded raster, and
// the mask objects built from an image's SMask and Mask streams.
#pragma once

#include <optional>
#include <vector>

#include "lurra/interpret/x_object/decode.h"

namespace lurra_interpret::x_object::alpha {

// What the alpha rules found: `drop` when the image must not be drawn at
// all (its JBIG2 mask lost to the page's JBIG2 work), else the plane, if
// any, or its run-length code (`coded`) instead.
struct Found {
    bool drop = false;
    std::optional<DecodedMask> plane;
    std::shared_ptr<const CodedMask> coded;
};

// `raster` holds the decoded pixels (Matte may change them in place);
// `samples` the 8-bit bytes the raster was made from when it took the fast
// form (the colour key compares them), else empty to compare the decoded
// data itself. With `keep_coded`, a mask reduced from its capped copy is
// given coded, as it is made, instead of as its plane.
Found find_alpha(const ImageXObject& image, DrawSize draw_size, const decode::DecodeContext& context,
                 DecodedRaster& raster, std::span<const std::uint8_t> samples, bool keep_coded = false);

// The mask object of an SMask or Mask stream: DeviceGray, its own size and
// flags, the image's caches, warnings to `sink`; nothing without a size.
std::optional<ImageXObject> mask_object(const ImageXObject& image, const lurra_syntax::object::Stream& stream,
                                        std::shared_ptr<const interpret::WarningSink> sink);

// A side rounded up to a power of two: 0 and 1 give 1, above 2^31 the
// largest u32.
std::uint32_t power_of_two_above(std::uint32_t side);

}  // namespace lurra_interpret::x_object::alpha
