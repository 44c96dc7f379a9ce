// Signature photos: a photo of ink on paper turned into a transparent
// signature picture. A frame around the handwriting is proposed (the photo
// turned a quarter when the writing stands upright), the ink is told from
// paper, shadows and large dark shapes by its contrast against a closed
// (stroke-free) background, coloured with its own mean colour and cropped.
//
// Pixel buffers are rows top to bottom without gaps; every filter costs a
// constant amount of work per pixel whatever its radius.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/signature_image.h"
#include "platform/fd.h"

namespace dovel_engine::signature_scan {

using signature_image::SignatureImage;
using signature_image::SignatureImageError;

// Longer side of the copy detection works on; the bounds of the caller's
// working side; the stroke scale as a share of the longer side and its
// floor; the margin kept around found ink; the sensitivity of detection.
inline constexpr std::uint32_t kDetectSide = 1024;
inline constexpr std::uint32_t kMinWorkSide = 16;
inline constexpr std::uint32_t kMaxWorkSide = 4096;
inline constexpr float kStrokeShare = 0.012f;
inline constexpr float kMinStroke = 4;
inline constexpr std::uint32_t kInkMargin = 8;
inline constexpr std::uint8_t kDetectSensitivity = 70;

struct ScanError {
    enum class Kind : std::uint8_t { Unsupported, TooLarge, NotFound, Read, Decode, Image };
    Kind kind = Kind::Unsupported;
    std::string detail;           // Read and Decode
    SignatureImageError image{};  // Image

    std::string message() const;
};

struct PhotoFrame {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PhotoFrame&, const PhotoFrame&) = default;
};

struct InkOptions {
    std::optional<std::uint32_t> stroke;  // none: 1.2 % of the longer side
    bool noise_rule = true;
    std::uint8_t sensitivity = 50;
};

struct InkMask {
    bool found = false;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::vector<std::uint8_t> alpha;
};

enum class Turn : std::uint8_t { Anticlockwise, Clockwise };

struct SignaturePhoto {
    std::shared_ptr<const std::vector<std::uint8_t>> rgb;
    std::uint32_t width = 0, height = 0;

    static std::expected<SignaturePhoto, ScanError> from_bytes(std::span<const std::uint8_t> bytes);
    static std::expected<SignaturePhoto, ScanError> read(dovel_platform::UniqueFd file);

    // The frame around the handwriting, the photo turned first when the
    // writing stands upright; a centred default frame when none is found.
    PhotoFrame auto_frame();
    std::optional<PhotoFrame> detect() const;
    PhotoFrame turn(Turn direction, PhotoFrame frame);
    std::expected<SignatureImage, ScanError> scan(PhotoFrame frame, std::uint8_t sensitivity,
                                                  std::uint32_t work_side) const;
};

// ---- image routines ----

std::vector<std::uint8_t> luminance(std::span<const std::uint8_t> rgb);
// The frame clamped to a picture of w × h.
PhotoFrame clamp_frame(PhotoFrame frame, std::uint32_t w, std::uint32_t h);
// The clamped crop of an RGB picture, reduced (never enlarged) so that its
// longer side is at most `side`, with a triangle filter.
struct Rgb {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
};
Rgb scaled(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h, PhotoFrame frame, std::uint32_t side);
void box_blur(std::vector<float>& values, std::uint32_t w, std::uint32_t h, std::uint32_t r);
enum class Extremum : std::uint8_t { Min, Max };
void sliding_extremum(std::span<std::uint8_t> line, std::uint32_t r, Extremum which);
std::vector<std::uint8_t> square_filter(std::span<const std::uint8_t> grey, std::uint32_t w, std::uint32_t h,
                                        std::uint32_t r, Extremum which);
struct Components {
    std::vector<std::uint32_t> labels;
    std::uint32_t count = 0;
};
Components label_components(std::span<const std::uint8_t> set, std::uint32_t w, std::uint32_t h);
InkMask extract_ink(std::span<const std::uint8_t> grey, std::uint32_t w, std::uint32_t h, const InkOptions& options);
// The high and low contrast thresholds of a sensitivity.
std::pair<float, float> ink_thresholds(std::uint8_t sensitivity);

}  // namespace dovel_engine::signature_scan
