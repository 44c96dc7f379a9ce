// The JBIG2 encoders over a raster from bytes: the first bytes give the
// width and height (1 to 512 each) and a shape (the bytes as they are, all
// white, all black, a checkerboard, or the bytes as 8 x 8 glyphs repeated
// in lines with white between them). The raster is encoded as one generic
// region, with the shortest coding, and together with its top half around
// a shared dictionary; every encoding decodes back to every sample.
#include "common.h"
#include "filters/jbig2/decode.h"
#include "filters/jbig2/encode.h"

namespace {

std::vector<std::uint8_t> decoded(const std::vector<std::uint8_t>& jbig2, std::optional<dovel_filters::ByteView> globals,
                                  std::uint32_t width, std::uint32_t height) {
    std::uint64_t budget = std::uint64_t(1) << 40;
    auto back = dovel_filters::jbig2::decode::decode_jbig2_within(jbig2, globals, width, height, UINT64_MAX, budget);
    dovel_fuzz::check(back.has_value(), "the encoding decodes");
    return *back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint32_t width = in.u16() % 512 + 1, height = in.u16() % 512 + 1;
    const std::uint8_t shape = in.byte() % 5;
    const std::size_t row = (std::size_t(width) + 7) / 8;
    const dovel_fuzz::Bytes rest = in.rest();
    std::vector<std::uint8_t> raster(row * height, 0xFF);
    for (std::size_t i = 0; i < raster.size(); ++i) {
        if (shape == 0) raster[i] = i < rest.size() ? rest[i] : 0xFF;
        if (shape == 2) raster[i] = 0x00;
        if (shape == 3) raster[i] = (i / row) % 2 ? 0x55 : 0xAA;
        // Glyphs of 8 x 8 samples a byte wide, a byte of white after each
        // and two white rows under each line; glyph k is rest[8k .. 8k + 8).
        if (shape == 4 && !rest.empty()) {
            const std::size_t y = i / row, x = i % row;
            if (x % 2 || y % 10 >= 8) continue;
            const std::size_t glyphs = (rest.size() + 7) / 8;
            const std::size_t k = ((y / 10) * 7 + x / 2 * 3) % glyphs;
            const std::size_t at = 8 * k + y % 10;
            raster[i] = at < rest.size() ? rest[at] : 0xFF;
        }
    }
    // A short raster is refused; the rows given are what is encoded.
    if (shape == 0 && rest.size() < raster.size()) {
        auto refused = dovel_filters::jbig2::encode_jbig2_generic(rest, width, height);
        dovel_fuzz::check(!refused, "a short raster is refused");
        dovel_fuzz::check(!dovel_filters::jbig2::encode_jbig2(rest, width, height), "a short raster is refused");
    }
    auto encoded = dovel_filters::jbig2::encode_jbig2_generic(raster, width, height);
    dovel_fuzz::check(encoded.has_value(), "a whole raster encodes");
    auto best = dovel_filters::jbig2::encode_jbig2(raster, width, height);
    dovel_fuzz::check(best.has_value(), "a whole raster encodes");
    dovel_fuzz::check(best->size() <= encoded->size(), "the shortest coding is no longer than the generic one");
    std::vector<std::uint8_t> clean = raster;
    if (width % 8)
        for (std::size_t y = 0; y < height; ++y) clean[y * row + row - 1] &= std::uint8_t(0xFF << (8 - width % 8));
    dovel_fuzz::check(decoded(*encoded, std::nullopt, width, height) == clean, "every sample comes back");
    dovel_fuzz::check(decoded(*best, std::nullopt, width, height) == clean, "every sample comes back");

    const std::uint32_t half = (height + 1) / 2;
    const std::vector<dovel_filters::jbig2::RasterView> images = {{raster, width, height},
                                                                  {dovel_filters::ByteView(raster), width, half}};
    auto shared = dovel_filters::jbig2::encode_jbig2_shared(images);
    dovel_fuzz::check(shared.has_value(), "whole rasters encode together");
    if (*shared) {
        dovel_fuzz::check((*shared)->pages.size() == 2, "an entry per image");
        const std::uint32_t heights[2] = {height, half};
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& entry = (*shared)->pages[k];
            if (!entry) continue;
            const std::vector<std::uint8_t> want(clean.begin(), clean.begin() + std::ptrdiff_t(row * heights[k]));
            dovel_fuzz::check(decoded(*entry, dovel_filters::ByteView((*shared)->globals), width, heights[k]) == want,
                              "every sample comes back around the shared dictionary");
        }
    }
    return 0;
}
