// The PNG writer of extracted images: 8-bit truecolour, with alpha when the
// image has one; only IHDR, IDAT and IEND; rows filtered adaptively among
// Sub, Up, Average and Paeth; deflate at its fastest setting.
#include <png.h>

#include <csetjmp>
#include <fmt/format.h>

#include "create/extract.h"

namespace dovel_create::extract {

namespace png_writing {

struct Sink {
    Bytes out;
    std::string error;
};

void on_error(png_structp p, png_const_charp message) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(p));
    sink->error = message ? message : "the PNG encoder failed";
    png_longjmp(p, 1);
}
void on_warning(png_structp, png_const_charp) {}
void on_write(png_structp p, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(p));
    sink->out.insert(sink->out.end(), data, data + length);
}
void on_flush(png_structp) {}

// Encodes `pixels` (3 or 4 bytes a pixel). Nothing with a destructor is made
// between setjmp and the end.
bool encode(Sink& sink, std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, bool alpha) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (!p) {
        sink.error = "the PNG encoder could not start";
        return false;
    }
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_write_struct(&p, nullptr);
        sink.error = "the PNG encoder could not start";
        return false;
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return false;
    }
    png_set_write_fn(p, &sink, on_write, on_flush);
    png_set_IHDR(p, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(p, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    png_set_compression_level(p, 1);
    png_write_info(p, info);
    const std::size_t stride = std::size_t{width} * (alpha ? 4 : 3);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(p, const_cast<png_bytep>(pixels + stride * y));
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return true;
}

}  // namespace png_writing

using namespace png_writing;

std::expected<Bytes, std::string> png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb,
                                      std::optional<std::span<const std::uint8_t>> alpha) {
    Bytes interleaved;
    std::span<const std::uint8_t> pixels = rgb;
    if (alpha) {
        const std::size_t n = std::min(alpha->size(), rgb.size() / 3);
        interleaved.resize(4 * n);
        for (std::size_t i = 0; i < n; ++i) {
            interleaved[4 * i] = rgb[3 * i];
            interleaved[4 * i + 1] = rgb[3 * i + 1];
            interleaved[4 * i + 2] = rgb[3 * i + 2];
            interleaved[4 * i + 3] = (*alpha)[i];
        }
        pixels = interleaved;
    }
    const std::uint64_t need = std::uint64_t{width} * height * (alpha ? 4 : 3);
    if (pixels.size() != need)
        return std::unexpected(fmt::format("the pixel data holds {} bytes where {} × {} pixels need {}",
                                           pixels.size(), width, height, need));
    Sink sink;
    if (!encode(sink, width, height, pixels.data(), alpha.has_value())) return std::unexpected(std::move(sink.error));
    return std::move(sink.out);
}

}  // namespace dovel_create::extract
