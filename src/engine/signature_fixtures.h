// Test pictures for signature images and photos, written in memory: PNG
// files of any colour type and depth with an optional eXIf chunk, JPEG
// files with an optional EXIF orientation, and headers patched to claim
// sizes their data can't back.
#pragma once

#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dovel_engine::signature_fixtures {

using Bytes = std::vector<std::uint8_t>;
// The sample values of pixel (x, y), as many as the colour type has.
using Pixel = std::function<std::vector<std::uint16_t>(std::uint32_t x, std::uint32_t y)>;

inline void append_png(png_structp p, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}
inline void no_flush(png_structp) {}

// An EXIF block (TIFF header and one directory) whose only entry is the
// orientation `o`, in big- or little-endian order.
inline Bytes exif_block(int o, bool little = false) {
    Bytes t = little ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                             static_cast<std::uint8_t>(o), 0, 0, 0, 0, 0, 0, 0}
                     : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                             0, static_cast<std::uint8_t>(o), 0, 0, 0, 0, 0, 0};
    return t;
}

// A PNG; `palette` holds RGB triples for colour type 3 (samples are then
// indexes), `exif` goes into an eXIf chunk before the image data.
inline Bytes png_of(std::uint32_t w, std::uint32_t h, int colour_type, int depth, const Pixel& pixel,
                    const std::optional<Bytes>& exif = std::nullopt, const std::vector<std::uint8_t>& palette = {},
                    const std::vector<std::uint8_t>& trns = {}) {
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &out, append_png, no_flush);
    png_set_compression_level(p, 1);
    png_set_IHDR(p, info, w, h, depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> colours;
        for (std::size_t i = 0; i + 2 < palette.size(); i += 3) colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
        png_set_PLTE(p, info, colours.data(), static_cast<int>(colours.size()));
        if (!trns.empty())
            png_set_tRNS(p, info, const_cast<png_bytep>(trns.data()), static_cast<int>(trns.size()), nullptr);
    }
    if (exif) png_set_eXIf_1(p, info, static_cast<png_uint_32>(exif->size()), const_cast<png_bytep>(exif->data()));
    png_write_info(p, info);
    const int channels = colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_PALETTE ? 1
                         : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                         : colour_type == PNG_COLOR_TYPE_RGB                                        ? 3
                                                                                                    : 4;
    const std::size_t bytes = depth == 16 ? 2 : 1;
    std::vector<std::uint8_t> row(std::size_t(w) * channels * bytes);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto v = pixel(x, y);
            for (int c = 0; c < channels; ++c) {
                const std::uint16_t s = v[static_cast<std::size_t>(c)];
                if (bytes == 2) {
                    row[(x * channels + c) * 2] = static_cast<std::uint8_t>(s >> 8);
                    row[(x * channels + c) * 2 + 1] = static_cast<std::uint8_t>(s);
                } else {
                    row[x * channels + c] = static_cast<std::uint8_t>(s);
                }
            }
        }
        png_write_row(p, row.data());
    }
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

// A baseline JPEG of 1 or 3 components at quality 95, with an APP1 EXIF
// segment holding `exif` right after SOI when given.
inline Bytes jpeg_of(std::uint32_t w, std::uint32_t h, int components, const Pixel& pixel,
                     const std::optional<Bytes>& exif = std::nullopt) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(std::size_t(w) * components);
    while (c.next_scanline < c.image_height) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto v = pixel(x, c.next_scanline);
            for (int k = 0; k < components; ++k) row[x * components + k] = static_cast<unsigned char>(v[k]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    if (exif) {
        Bytes app1{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), exif->begin(), exif->end());
        const std::size_t len = app1.size() - 2;
        app1[2] = static_cast<std::uint8_t>(len >> 8);
        app1[3] = static_cast<std::uint8_t>(len);
        out.insert(out.begin() + 2, app1.begin(), app1.end());
    }
    return out;
}

// The JPEG's first frame header made to claim w × h.
inline Bytes jpeg_claiming(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    }
    return jpeg;
}

// The PNG's IHDR made to claim w × h (its checksum no longer matches).
inline Bytes png_claiming(Bytes png, std::uint32_t w, std::uint32_t h) {
    for (int k = 0; k < 4; ++k) {
        png[16 + k] = static_cast<std::uint8_t>(w >> (24 - 8 * k));
        png[20 + k] = static_cast<std::uint8_t>(h >> (24 - 8 * k));
    }
    return png;
}

inline Pixel flat(std::vector<std::uint16_t> v) {
    return [v](std::uint32_t, std::uint32_t) { return v; };
}

}  // namespace dovel_engine::signature_fixtures
