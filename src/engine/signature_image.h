// Signature and initials pictures: a PNG or JPEG file decoded within fixed
// limits, turned upright by its EXIF orientation, reduced to at most 4
// megapixels and kept as an 8-bit RGBA PNG with its raw pixels; placed on a
// page as a Fill & Sign stamp. The previews of placed picture signatures
// (the page without the stamp, and the stamp's own picture) live here too.
//
// Messages of this module are capitalised sentences (they are shown to the
// person choosing the file as they stand).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <array>
#include "platform/fd.h"
#include "render/raster.h"

namespace dovel_engine::edit {
struct Edit;
}

namespace dovel_engine::signature_image {

// The limits, tested in this order before the work they guard.
inline constexpr std::uint64_t kMaxSourceBytes = 4'194'304;
inline constexpr std::uint64_t kMaxSourcePixels = 33'554'432;
inline constexpr std::uint32_t kMaxSourceSide = 8192;
inline constexpr std::uint64_t kMaxDecoderBytes = 134'217'728;
inline constexpr std::uint64_t kMaxPreparedPixels = 4'194'304;
inline constexpr std::uint32_t kMaxPreparedSide = 4096;
inline constexpr std::uint64_t kMaxPngBytes = 4'194'304;

// The box a placed picture is fitted into, in points.
inline constexpr double kBoxWidth = 150;
inline constexpr double kSignatureHeight = 32;
inline constexpr double kInitialsHeight = 24;

struct SignatureImageError {
    enum class Kind : std::uint8_t { Unsupported, TooLarge, TooLargeToPreview, Read, Decode };
    Kind kind = Kind::Unsupported;
    std::string detail;  // the system or decoder error of Read and Decode

    std::string message() const;
    friend bool operator==(const SignatureImageError&, const SignatureImageError&) = default;
};

// A decoded source: 8-bit samples, `channels` per pixel (3 RGB or 4 RGBA,
// straight alpha), rows top to bottom without gaps.
struct SourcePicture {
    std::uint32_t width = 0, height = 0;
    std::uint8_t channels = 3;
    std::vector<std::uint8_t> pixels;
};

// The source checked, decoded, turned upright and reduced to the prepared
// limits.
std::expected<SourcePicture, SignatureImageError> decode_source(std::span<const std::uint8_t> bytes);

// The size a picture of w × h is reduced to (itself when within the limits).
std::pair<std::uint32_t, std::uint32_t> prepared_size(std::uint32_t w, std::uint32_t h);

// The picture reduced to `tw` × `th` by area averaging (every source pixel
// counts toward exactly one target pixel).
SourcePicture area_reduced(const SourcePicture& in, std::uint32_t tw, std::uint32_t th);

// 8-bit RGBA PNG (straight alpha) of the pixels.
std::expected<std::vector<std::uint8_t>, std::string> rgba_png(std::uint32_t width, std::uint32_t height,
                                                               std::span<const std::uint8_t> rgba);

// At most `limit` bytes of the opened file, which is closed after; the
// system error's text on failure.
std::expected<std::vector<std::uint8_t>, std::string> read_limited(dovel_platform::UniqueFd file, std::uint64_t limit);

struct SignatureImage {
    std::shared_ptr<const std::vector<std::uint8_t>> png;
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;
    std::uint32_t width = 0, height = 0;

    static std::expected<SignatureImage, SignatureImageError> from_bytes(std::span<const std::uint8_t> bytes);
    // Reads at most kMaxSourceBytes + 1 bytes of the opened file, closes it
    // and goes on as from_bytes.
    static std::expected<SignatureImage, SignatureImageError> read(dovel_platform::UniqueFd file);

    // The Fill & Sign stamp of this picture with its left edge's middle at
    // `at` (user space) on a page turned `rotation` degrees; none when the
    // anchor or the fitted size is not finite.
    std::optional<edit::Edit> edit(std::uint64_t page, std::int64_t rotation, std::array<double, 2> at,
                                   bool initials, std::string author) const;
};

// The rectangle a picture of `width` × `height` points takes with its left
// edge's middle at `at` on a page turned `rotation` degrees (as displayed it
// reads left to right from the anchor).
std::array<double, 4> anchored_rect(std::array<double, 2> at, double width, double height, std::int64_t rotation);

// The two layers of a placed picture signature: the page without it (the
// preview file's bytes), and its picture.
struct ImageSignaturePreview {
    dovel_render::raster::RenderConfig config;
    SignatureImage image;
    dovel_render::raster::Bytes bytes;
    std::int64_t rotation = 0;  // the picture's clockwise turn, degrees
    std::uint64_t page = 0;
    float opacity = 1;

    // As TextEditPreview::render_background.
    std::expected<dovel_render::raster::RenderedPage, std::string> render_background(float scale) const;
};

}  // namespace dovel_engine::signature_image
