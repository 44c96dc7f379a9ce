/*
 * Encodes 8-bit pixels into a PNG held in memory through libpng. The public functions check the
 * buffer size, set up an output vector and a Sink, and hand both to encode_into, which drives
 * libpng; on_write appends the compressed bytes to the vector. Failures come by two routes:
 * libpng's own errors jump back by longjmp, while a failed allocation in on_write sets a flag that
 * the row loop tests. Either way the message ends up in the Sink and the partial output is
 * dropped.
 */
#include "ocr/png.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace dovel_ocr::png {
namespace {

// What the encoder's callbacks reach: the output and the first error.
struct Sink {
    // Not owned; the vector lives in the calling function, outside the frame that longjmp returns
    // to.
    std::vector<std::uint8_t>* out = nullptr;
    char message[256] = {};
    bool failed = false;
};

void on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    // Copying one byte less than the array holds keeps the zero at its end, so a long message is
    // cut but still terminated.
    std::strncpy(sink->message, message ? message : "unknown error", sizeof sink->message - 1);
    // libpng requires that its error handler does not return, so control goes back to the setjmp
    // in encode_into.
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    // After a failure nothing more is appended, so the first message stays.
    if (sink->failed) return;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (...) {
        // A C++ exception must not travel through libpng's C frames. It is turned into a flag
        // here, and encode_into stops at the next row.
        sink->failed = true;
        std::strncpy(sink->message, "out of memory", sizeof sink->message - 1);
    }
}

void on_flush(png_structp) {}

// RGBA row `rgba` of `width` pixels laid over white into `rgb`, as
// rgb_on_white gives it.
void row_on_white(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* rgb) {
    for (std::size_t p = 0; p < width; ++p) {
        // The colours are premultiplied, so adding the uncovered share of white completes the
        // blend: 100 with alpha 155 becomes 100 + 100 = 200. The clamp matters for colours greater
        // than their alpha, which would otherwise wrap round in the byte.
        const unsigned uncovered = 255u - rgba[p * 4 + 3];
        for (std::size_t c = 0; c < 3; ++c)
            rgb[p * 3 + c] = static_cast<std::uint8_t>(std::min(255u, rgba[p * 4 + c] + uncovered));
    }
}

// Only plain values live in this frame, so leaving it by longjmp skips no
// destructor. With `row` (a row of the output's size, made by the caller)
// the pixels are RGBA rows, each laid over white into it as it is written.
bool encode_into(Sink& sink, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int colour_type,
                 std::size_t channels, png_uint_32 per_metre, std::uint8_t* row = nullptr) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (!png) {
        std::strncpy(sink.message, "the encoder could not start", sizeof sink.message - 1);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::strncpy(sink.message, "the encoder could not start", sizeof sink.message - 1);
        return false;
    }
    // Errors raised from here on return to this point with a non-zero value. `png` and `info` are
    // set before it and not changed until they are destroyed, so their values still hold after the
    // jump. Moving their creation below this line would break that.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (per_metre > 0) png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // The step through the source: with `row` given the source is RGBA, four bytes a pixel,
    // although the file gets three.
    const std::size_t stride = std::size_t{width} * (row ? 4 : channels);
    for (std::uint32_t y = 0; y < height && !sink.failed; ++y) {
        if (row) {
            row_on_white(pixels + stride * y, width, row);
            png_write_row(png, row);
        } else {
            png_write_row(png, const_cast<png_bytep>(pixels + stride * y));
        }
    }
    // The closing chunk is written only when all output was stored.
    if (!sink.failed) png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return !sink.failed;
}

// The pHYs value of a resolution in pixels per inch (0: none).
png_uint_32 per_metre_of(std::optional<double> dpi) {
    // Out-of-range, infinite and NaN values give 0, which leaves the pHYs chunk out. 300 pixels
    // per inch is 300 / 0.0254 = 11811.02, stored as 11811.
    if (dpi && std::isfinite(*dpi) && *dpi >= 1 && *dpi <= 100000)
        return static_cast<png_uint_32>(std::lround(*dpi / 0.0254));
    return 0;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                             std::uint32_t height, int colour_type, std::size_t channels,
                                                             std::optional<double> dpi) {
    const png_uint_32 per_metre = per_metre_of(dpi);
    // Widening before the multiplication keeps large sides from wrapping in 32 bits. The check
    // must come first, since encode_into trusts the sides and reads that many rows.
    if (pixels.size() != std::size_t{width} * height * channels)
        return std::unexpected(std::string("the image buffer does not match its size"));
    std::vector<std::uint8_t> out;
    Sink sink;
    sink.out = &out;
    if (!encode_into(sink, pixels.data(), width, height, colour_type, channels, per_metre))
        return std::unexpected(std::string(sink.message));
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_rgb_on_white(std::span<const std::uint8_t> rgba,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          std::optional<double> dpi) {
    if (rgba.size() != std::size_t{width} * height * 4)
        return std::unexpected(std::string("the image buffer does not match its size"));
    // The row buffer is allocated here and not in encode_into, where a longjmp would skip its
    // destructor.
    std::vector<std::uint8_t> out, row(std::size_t{width} * 3);
    Sink sink;
    sink.out = &out;
    if (!encode_into(sink, rgba.data(), width, height, PNG_COLOR_TYPE_RGB, 3, per_metre_of(dpi), row.data()))
        return std::unexpected(std::string(sink.message));
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t width, std::uint32_t height) {
    return encode(pixels, width, height, PNG_COLOR_TYPE_RGBA, 4, std::nullopt);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_rgb(std::span<const std::uint8_t> pixels,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::optional<double> dpi) {
    return encode(pixels, width, height, PNG_COLOR_TYPE_RGB, 3, dpi);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_grey(std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::optional<double> dpi) {
    return encode(pixels, width, height, PNG_COLOR_TYPE_GRAY, 1, dpi);
}

}  // namespace dovel_ocr::png
