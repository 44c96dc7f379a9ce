// Form pictures over bytes: the kind, the header size, the BMP offset repair
// and the decoding. A decoded picture has the sides and sample counts it
// says, within the limits; a refusal is one of the two warnings.
#include <string>

#include "common.h"
#include "xfa/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace image = dovel_xfa::image;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto kind = image::kind(bytes);
    const auto header = image::header_size(bytes);
    if (header) dovel_fuzz::check(kind.has_value(), "a header size for bytes of no kind");
    if (header) dovel_fuzz::check(header->first > 0 && header->second > 0, "a header side of 0");
    const auto repaired = image::bmp_with_pixel_offset(bytes);
    dovel_fuzz::check(repaired.size() == size, "the BMP repair changed the length");
    // Pictures of 4 to 20 million pixels decode correctly but take seconds
    // under the sanitizers; the fuzzer spends its time on smaller ones (the
    // larger ones are refused from their header, before any pixel).
    if (header && std::uint64_t{header->first} * header->second > 4000000 &&
        std::uint64_t{header->first} * header->second <= image::kMaxPixels &&
        header->first <= image::kMaxSide && header->second <= image::kMaxSide)
        return 0;
    const auto d = image::decode(bytes);
    if (!d) {
        const std::string& m = d.error();
        dovel_fuzz::check(m.starts_with("an image could not be decoded and is left out: ") ||
                              m == "an image has more than 20 million pixels and is left out",
                          "a refusal that is not one of the two warnings");
        return 0;
    }
    dovel_fuzz::check(header.has_value(), "a decoded picture without a header size");
    dovel_fuzz::check(d->width > 0 && d->height > 0 && d->width <= image::kMaxSide &&
                          d->height <= image::kMaxSide &&
                          std::uint64_t{d->width} * d->height <= image::kMaxPixels,
                      "a decoded size out of the limits");
    const std::size_t n = std::size_t{d->width} * d->height;
    const std::size_t per = d->color_space == "DeviceGray" ? 1 : 3;
    dovel_fuzz::check(d->color_space == "DeviceGray" || d->color_space == "DeviceRGB",
                      "an unknown colour space");
    dovel_fuzz::check(d->samples.size() == n * per, "samples that do not fill the picture");
    if (d->alpha) {
        dovel_fuzz::check(d->alpha->size() == n, "an alpha plane that does not fill the picture");
        bool opaque = true;
        for (auto a : *d->alpha) opaque = opaque && a == 255;
        dovel_fuzz::check(!opaque, "an alpha plane that is opaque everywhere");
    }
    return 0;
}
