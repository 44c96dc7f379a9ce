// Small images encoded in memory with libjpeg-turbo and OpenJPEG, for the
// codec steps' tests, benchmarks and fuzz seeds (header only: not part of
// the library).
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <openjpeg.h>

namespace lurra_syntax::codec_fixtures {

// A JPEG of `samples` (interleaved, `in` colour space); `store` the colour
// space written (JCS_YCbCr, JCS_GRAYSCALE, JCS_CMYK, JCS_YCCK...).
inline std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& samples, unsigned width,
                                             unsigned height, int components, J_COLOR_SPACE in,
                                             J_COLOR_SPACE store, int quality = 90,
                                             bool progressive = false) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = in;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, store);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(samples.data()) +
                       std::size_t(c.next_scanline) * width * static_cast<unsigned>(components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

struct Sink {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
};

inline OPJ_SIZE_T jp2_write(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (s->bytes.size() < s->pos + n) s->bytes.resize(s->pos + n);
    std::memcpy(s->bytes.data() + s->pos, buffer, n);
    s->pos += n;
    return n;
}
inline OPJ_OFF_T jp2_skip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<Sink*>(user);
    s->pos += static_cast<std::size_t>(n);
    if (s->bytes.size() < s->pos) s->bytes.resize(s->pos);
    return n;
}
inline OPJ_BOOL jp2_seek(OPJ_OFF_T n, void* user) {
    static_cast<Sink*>(user)->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}

// A lossless JPEG 2000 image (a JP2 file, or a bare codestream) of planar
// 8-bit `planes`, the last one an alpha channel when `alpha`.
inline std::vector<std::uint8_t> encode_jpx(const std::vector<std::vector<std::uint8_t>>& planes,
                                            unsigned width, unsigned height, OPJ_COLOR_SPACE space,
                                            bool alpha = false, bool jp2 = true, int resolutions = 3) {
    std::vector<opj_image_cmptparm_t> params(planes.size());
    for (auto& p : params) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = width;
        p.h = height;
        p.prec = 8;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(planes.size()), params.data(), space);
    image->x1 = width;
    image->y1 = height;
    for (std::size_t k = 0; k < planes.size(); ++k)
        for (std::size_t i = 0; i < std::size_t(width) * height; ++i) image->comps[k].data[i] = planes[k][i];
    if (alpha) image->comps[planes.size() - 1].alpha = 1;
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    // Each decomposition level halves the smaller side; keep at least one sample.
    int most = 1;
    while ((std::min(width, height) >> most) > 0 && most < resolutions) ++most;
    cp.numresolution = most;
    cp.tcp_numlayers = 1;
    cp.tcp_rates[0] = 0;
    cp.cp_disto_alloc = 1;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &cp, image);
    Sink sink;
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, jp2_write);
    opj_stream_set_skip_function(stream, jp2_skip);
    opj_stream_set_seek_function(stream, jp2_seek);
    opj_start_compress(codec, image, stream);
    opj_encode(codec, stream);
    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return sink.bytes;
}

// Rows of `row_bytes` coded for the PNG predictors, row y with filter type
// `types[y % types.size()]` (a type past 4 leaves the row as it is), pixels
// of `pixel` bytes.
inline std::vector<std::uint8_t> png_predicted(const std::vector<std::uint8_t>& plain, std::size_t row_bytes,
                                               std::size_t pixel, const std::vector<std::uint8_t>& types) {
    std::vector<std::uint8_t> out;
    const std::size_t rows = plain.size() / row_bytes;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t type = types[y % types.size()];
        out.push_back(type);
        const std::uint8_t* row = plain.data() + y * row_bytes;
        const std::uint8_t* up = y > 0 ? row - row_bytes : nullptr;
        for (std::size_t x = 0; x < row_bytes; ++x) {
            const int a = x >= pixel ? row[x - pixel] : 0, b = up ? up[x] : 0, c = up && x >= pixel ? up[x - pixel] : 0;
            int pred = 0;
            switch (type) {
                case 1: pred = a; break;
                case 2: pred = b; break;
                case 3: pred = (a + b) / 2; break;
                case 4: {
                    const int p = a + b - c, da = std::abs(p - a), db = std::abs(p - b), dc = std::abs(p - c);
                    pred = da <= db && da <= dc ? a : db <= dc ? b : c;
                    break;
                }
                default: break;
            }
            out.push_back(static_cast<std::uint8_t>(row[x] - pred));
        }
    }
    return out;
}

// Rows coded for the TIFF predictor: each component less the same one of
// the pixel before, of 1 or 2 bytes.
inline std::vector<std::uint8_t> tiff_predicted(const std::vector<std::uint8_t>& plain, std::size_t row_bytes,
                                                std::size_t pixel, std::size_t component) {
    std::vector<std::uint8_t> out = plain;
    for (std::size_t at = 0; at + row_bytes <= plain.size(); at += row_bytes)
        for (std::size_t x = row_bytes / pixel * pixel; x-- > pixel;) {
            if (component == 1) {
                out[at + x] = static_cast<std::uint8_t>(plain[at + x] - plain[at + x - pixel]);
            } else if (x % 2 == 0) {
                const unsigned v = ((plain[at + x] << 8) | plain[at + x + 1]) -
                                   ((plain[at + x - pixel] << 8) | plain[at + x - pixel + 1]);
                out[at + x] = static_cast<std::uint8_t>(v >> 8);
                out[at + x + 1] = static_cast<std::uint8_t>(v);
            }
        }
    return out;
}

}  // namespace lurra_syntax::codec_fixtures
