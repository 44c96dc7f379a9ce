// Page image preprocessing of a small image from bytes: the first bytes
// pick the width and height (1 to 64), the resolution (from a table holding
// NaN, infinity, 0, values under 1 and values on both sides of 300 dpi,
// none so low that the resampled image grows past a few hundred pixels)
// and the four switches; the rest are the RGBA pixels, repeated to fill
// the image.
#include <cmath>
#include <limits>
#include <vector>

#include "common.h"
#include "ocr/preprocess.h"

#define OCR_CHECK(x) dovel_fuzz::check((x), #x)

namespace {
constexpr float kDpis[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1, 0, 0.5f,
                           50, 72, 150, 299.9f, 300, 600};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint32_t w = 1 + in.byte() % 64, h = 1 + in.byte() % 64;
    const float dpi = kDpis[in.byte() % (sizeof kDpis / sizeof kDpis[0])];
    const std::uint8_t switches = in.byte();
    const bool rotate = switches & 1, deskew = switches & 2, denoise = switches & 4, binarize = switches & 8;
    const auto rest = in.rest();
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    if (!rest.empty())
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = rest[i % rest.size()];
    const std::vector<std::uint8_t> copy = px;
    auto image = dovel_ocr::OcrImage::make(w, h, std::move(px));
    OCR_CHECK(image.has_value());
    auto out = dovel_ocr::preprocess::preprocess(std::move(*image), dpi, rotate, deskew, denoise, binarize);
    const bool any = rotate || deskew || denoise || binarize;
    const float effective = std::isfinite(dpi) && dpi >= 1 ? dpi : 300;
    if (!out) {
        OCR_CHECK(any && effective < 300);
        OCR_CHECK(out.error().kind() == dovel_ocr::OcrError::Kind::ImageTooLarge);
        return 0;
    }
    const auto& im = out->image;
    OCR_CHECK(im.pixels().size() == std::size_t{im.width()} * im.height() * 4);
    for (const double v : out->to_source) OCR_CHECK(std::isfinite(v));
    if (!any) {
        OCR_CHECK(im.pixels() == copy);
        OCR_CHECK(out->to_source == dovel_ocr::preprocess::kIdentity);
        OCR_CHECK(out->dpi == effective);
        return 0;
    }
    OCR_CHECK(out->dpi == (effective < 300 ? 300 : effective));
    if (effective >= 300) OCR_CHECK((im.width() == w && im.height() == h) || (im.width() == h && im.height() == w));
    if (binarize)
        for (std::size_t i = 0; i < im.pixels().size(); i += 4) {
            const auto v = im.pixels()[i];
            OCR_CHECK((v == 0 || v == 255) && im.pixels()[i + 1] == v && im.pixels()[i + 2] == v);
        }
    // The map takes the prepared image's corners into (or just around) the
    // image given.
    const auto& m = out->to_source;
    for (const auto [x, y] : {std::pair{0.0, 0.0}, std::pair{double(im.width() - 1), double(im.height() - 1)}}) {
        const double sx = m[0] * x + m[2] * y + m[4], sy = m[1] * x + m[3] * y + m[5];
        OCR_CHECK(sx > -double(w) && sx < 2.0 * w && sy > -double(h) && sy < 2.0 * h);
    }
    return 0;
}
