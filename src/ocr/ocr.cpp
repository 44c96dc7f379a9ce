/*
 * Builds the recognition errors with their messages, and checks and converts the page images that
 * engines read. Each error factory fills just the fields that `message()` prints for its kind, so
 * the two must change together. `make` and `grey_of` check the sides and the byte count before a
 * pixel is read. The grey conversions go through `grey_on_white`, which gives nothing as soon as
 * it meets a coloured pixel.
 */
#include "ocr/ocr.h"

#include <algorithm>

#include <fmt/format.h>

namespace dovel_ocr {

// `what` goes to its own field, so `detail()` returns only the reason and not the name of what
// failed to load.
OcrError OcrError::loading(std::string what, std::string message) {
    OcrError e(Kind::Loading);
    e.what_ = std::move(what);
    e.text_ = std::move(message);
    return e;
}

OcrError OcrError::recognition(std::string message) {
    OcrError e(Kind::Recognition);
    e.text_ = std::move(message);
    return e;
}

// `expected` is the RGBA byte count, since the message says RGBA: 16 for a 2x2 image.
OcrError OcrError::buffer_size(std::size_t held, std::size_t expected, std::uint32_t width,
                               std::uint32_t height) {
    OcrError e(Kind::BufferSize);
    e.a_ = held;
    e.b_ = expected;
    e.width_ = width;
    e.height_ = height;
    return e;
}

OcrError OcrError::tesseract_unavailable(std::string reason) {
    OcrError e(Kind::TesseractUnavailable);
    e.text_ = std::move(reason);
    return e;
}

OcrError OcrError::tesseract_timeout(std::uint64_t seconds) {
    OcrError e(Kind::TesseractTimeout);
    e.a_ = seconds;
    return e;
}

OcrError OcrError::tesseract_output(std::uint64_t bytes) {
    OcrError e(Kind::TesseractOutput);
    e.a_ = bytes;
    return e;
}

OcrError OcrError::tesseract_failed(std::string message) {
    OcrError e(Kind::TesseractFailed);
    e.text_ = std::move(message);
    return e;
}

std::string models_missing_message() {
    return "the text recognition models are not installed (reinstall Dovel, or set DOVEL_MODELS to the "
           "folder that holds them)";
}

std::string OcrError::message() const {
    switch (kind_) {
        case Kind::ModelsMissing: return models_missing_message();
        case Kind::Loading: return fmt::format("loading {}: {}", what_, text_);
        case Kind::Recognition: return fmt::format("text recognition failed: {}", text_);
        case Kind::EmptyImage: return "the image is empty";
        case Kind::ImageTooLarge:
            return fmt::format("the image is larger than the {}-pixel side or {}-pixel limit", kMaxImageSide,
                               kMaxImagePixels);
        case Kind::BufferSize:
            return fmt::format("the image buffer holds {} bytes, expected {} for {}x{} RGBA", a_, b_, width_,
                               height_);
        case Kind::TesseractUnavailable: return fmt::format("the tesseract program is not available: {}", text_);
        case Kind::TesseractTimeout: return fmt::format("tesseract did not finish within {} seconds", a_);
        case Kind::TesseractOutput: return fmt::format("tesseract produced more than {} bytes of output", a_);
        case Kind::TesseractFailed: return fmt::format("tesseract failed: {}", text_);
    }
    // Reached only for a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind lacks its message.
    return {};
}

std::optional<OcrError> check_image_size(std::uint32_t width, std::uint32_t height) {
    // Tested first, so 0 x 20000 is reported as empty and not as too large.
    if (width == 0 || height == 0) return OcrError::empty_image();
    // The side limit alone would admit 10000 × 10000 = 100,000,000 pixels, so the area has its own
    // limit.
    if (width > kMaxImageSide || height > kMaxImageSide ||
        std::uint64_t{width} * height > kMaxImagePixels)
        return OcrError::image_too_large();
    return std::nullopt;
}

std::expected<OcrImage, OcrError> OcrImage::make(std::uint32_t width, std::uint32_t height,
                                                 std::vector<std::uint8_t> pixels) {
    if (auto e = check_image_size(width, height)) return std::unexpected(std::move(*e));
    // Computed after the size check, which keeps it at or below 64,000,000 × 4 = 256,000,000.
    const std::size_t expected = std::size_t{width} * height * 4;
    if (pixels.size() != expected) return std::unexpected(OcrError::buffer_size(pixels.size(), expected, width, height));
    return OcrImage(width, height, std::move(pixels));
}

std::vector<std::uint8_t> rgb_on_white(std::span<const std::uint8_t> rgba) {
    const std::size_t area = rgba.size() / 4;
    std::vector<std::uint8_t> rgb(area * 3);
    for (std::size_t p = 0; p < area; ++p) {
        // With premultiplied colour, white shows through by 255 - alpha: colour 64 at alpha 128
        // gives 64 + 127 = 191. A colour above its alpha could pass 255, as 200 at alpha 100 gives
        // 355; the minimum holds it at 255, where the cast alone would wrap to 99.
        const unsigned uncovered = 255u - rgba[p * 4 + 3];
        for (std::size_t c = 0; c < 3; ++c)
            rgb[p * 3 + c] = static_cast<std::uint8_t>(std::min(255u, rgba[p * 4 + c] + uncovered));
    }
    return rgb;
}

OcrImage OcrImage::greyed(OcrImage image) {
    // An image already at one byte a pixel must leave here, or its bytes would be read as RGBA
    // groups.
    if (image.channels_ != 4) return image;
    auto grey = grey_on_white(image.pixels_);
    if (!grey) return image;
    OcrImage out(image.width_, image.height_, std::move(*grey));
    // The constructor assumes RGBA and knows no resolution, so both are set by hand.
    out.channels_ = 1;
    out.resolution_ = image.resolution_;
    return out;
}

// The outer optional must be tested first: empty means valid but coloured, while a filled one
// holds either the grey image or a size error. The checks run before the colour scan, so a
// coloured buffer of the wrong length is an error and not an empty answer.
std::optional<std::expected<OcrImage, OcrError>> OcrImage::grey_of(std::uint32_t width, std::uint32_t height,
                                                                   std::span<const std::uint8_t> rgba) {
    if (auto e = check_image_size(width, height)) return std::unexpected(std::move(*e));
    const std::size_t expected = std::size_t{width} * height * 4;
    if (rgba.size() != expected) return std::unexpected(OcrError::buffer_size(rgba.size(), expected, width, height));
    auto grey = grey_on_white(rgba);
    if (!grey) return std::nullopt;
    OcrImage out(width, height, std::move(*grey));
    out.channels_ = 1;
    return out;
}

OcrImage OcrImage::rgba() const {
    if (channels_ == 4) return *this;
    // A grey image has one byte a pixel, so its byte count is also its pixel count.
    std::vector<std::uint8_t> px(pixels_.size() * 4);
    for (std::size_t p = 0; p < pixels_.size(); ++p) {
        px[p * 4] = px[p * 4 + 1] = px[p * 4 + 2] = pixels_[p];
        // Opaque, because the grey values were already laid over white; the transparency of the
        // source does not come back.
        px[p * 4 + 3] = 255;
    }
    OcrImage out(width_, height_, std::move(px));
    out.resolution_ = resolution_;
    return out;
}

std::optional<std::vector<std::uint8_t>> grey_on_white(std::span<const std::uint8_t> rgba) {
    const std::size_t area = rgba.size() / 4;
    // A colour pixel is usually met early: look before allocating.
    for (std::size_t p = 0; p < area; ++p)
        if (rgba[p * 4] != rgba[p * 4 + 1] || rgba[p * 4] != rgba[p * 4 + 2]) return std::nullopt;
    // Equal channels stay equal when the same amount of white is added, so the scan can run on the
    // unblended values. An empty buffer passes the scan and gives an empty vector, not nothing.
    std::vector<std::uint8_t> grey(area);
    for (std::size_t p = 0; p < area; ++p)
        grey[p] = static_cast<std::uint8_t>(std::min(255u, rgba[p * 4] + (255u - rgba[p * 4 + 3])));
    return grey;
}

}  // namespace dovel_ocr
