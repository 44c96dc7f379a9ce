/*
 * Decodes a PNG file through libpng's simplified read API into packed RGBA bytes, giving nothing
 * when either the header or the pixels can't be read.
 */
#include "testing/png_read.h"

#include <png.h>

#include <cstring>

namespace dovel_testing {

std::optional<RgbaImage> read_png_rgba(const std::filesystem::path& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // Must follow the header read, which sets the file's own format, and precede PNG_IMAGE_SIZE.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace dovel_testing
