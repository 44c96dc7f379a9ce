// Test helpers: small JPEG and PNG files written in memory with
// libjpeg-turbo and libpng.
#pragma once

#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace dovel_create::testing {

// A grey, RGB or CMYK JPEG of `width` by `height` pixels whose samples are
// all `value` (mid-grey by default), with a JFIF density of `dpi` (0: none
// stated); without `markers`, no JFIF or Adobe segment at all.
inline std::vector<std::uint8_t> jpeg_file(int width, int height, int components, int dpi = 0,
                                           unsigned char value = 128, bool markers = true) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (dpi > 0) {
        c.density_unit = 1;
        c.X_density = c.Y_density = static_cast<UINT16>(dpi);
    }
    if (!markers) c.write_JFIF_header = c.write_Adobe_marker = FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width * components), value);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

inline void png_append(png_structp p, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}
inline void png_no_flush(png_structp) {}

// An 8-bit PNG of the colour type with every sample `value` and alpha `alpha`.
inline std::vector<std::uint8_t> png_file(int width, int height, int colour_type, std::uint8_t value = 100,
                                          std::uint8_t alpha = 50) {
    std::vector<std::uint8_t> out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &out, png_append, png_no_flush);
    png_set_IHDR(p, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    const int channels = colour_type == PNG_COLOR_TYPE_GRAY ? 1
                         : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colour_type == PNG_COLOR_TYPE_RGB ? 3
                                                               : 4;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width * channels), value);
    if (channels == 2 || channels == 4)
        for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x * channels + channels - 1)] = alpha;
    for (int y = 0; y < height; ++y) png_write_row(p, row.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

}  // namespace dovel_create::testing
