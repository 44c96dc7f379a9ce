// The JBIG2 generic encoder over a raster from bytes: the first bytes give
// the width and height (1 to 512 each) and a shape (the bytes as they are,
// all white, all black, or a checkerboard). The encoding decodes back to
// every sample.
#include "common.h"
#include "filters/jbig2/decode.h"
#include "filters/jbig2/encode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint32_t width = in.u16() % 512 + 1, height = in.u16() % 512 + 1;
    const std::uint8_t shape = in.byte() % 4;
    const std::size_t row = (std::size_t(width) + 7) / 8;
    const dovel_fuzz::Bytes rest = in.rest();
    std::vector<std::uint8_t> raster(row * height, 0xFF);
    for (std::size_t i = 0; i < raster.size(); ++i) {
        if (shape == 0) raster[i] = i < rest.size() ? rest[i] : 0xFF;
        if (shape == 2) raster[i] = 0x00;
        if (shape == 3) raster[i] = (i / row) % 2 ? 0x55 : 0xAA;
    }
    // A short raster is refused; the rows given are what is encoded.
    if (shape == 0 && rest.size() < raster.size()) {
        auto refused = dovel_filters::jbig2::encode_jbig2_generic(rest, width, height);
        dovel_fuzz::check(!refused, "a short raster is refused");
    }
    auto encoded = dovel_filters::jbig2::encode_jbig2_generic(raster, width, height);
    dovel_fuzz::check(encoded.has_value(), "a whole raster encodes");
    std::uint64_t budget = std::uint64_t(1) << 40;
    auto back = dovel_filters::jbig2::decode::decode_jbig2_within(*encoded, std::nullopt, width, height,
                                                                  UINT64_MAX, budget);
    dovel_fuzz::check(back.has_value(), "the encoding decodes");
    if (width % 8)
        for (std::size_t y = 0; y < height; ++y) raster[y * row + row - 1] &= std::uint8_t(0xFF << (8 - width % 8));
    dovel_fuzz::check(*back == raster, "every sample comes back");
    return 0;
}
