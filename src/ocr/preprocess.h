// Page image clean-up before recognition: resampling to 300 dpi, quarter
// turns, deskewing, a median filter and binarisation, in that order, with
// the exact affine map from the prepared image's pixels back to the pixels
// of the image given.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "ocr/ocr.h"

namespace dovel_ocr::preprocess {

// The resolution every step works at: lower resolutions are resampled to it.
inline constexpr float kTargetDpi = 300;
// The smallest side for the orientation test and for the skew search.
inline constexpr std::uint32_t kMinOrientSide = 32;
inline constexpr std::uint32_t kMinDeskewSide = 64;
// A line profile must be this much stronger one way to turn the page.
inline constexpr double kOrientRatio = 1.3;
// The share of dark pixels a profile's top-heaviness must pass.
inline constexpr double kOrientShare = 0.15;
// The skew search: -5 to 5 degrees in quarter degrees; smaller angles, and
// gains under 2 %, are left alone.
inline constexpr double kSkewLimit = 5.0;
inline constexpr double kSkewStep = 0.25;
inline constexpr double kSkewMinAngle = 0.1;
inline constexpr double kSkewMinGain = 1.02;

// An affine map a b c d e f: x' = a·x + c·y + e, y' = b·x + d·y + f.
using Affine = std::array<double, 6>;
inline constexpr Affine kIdentity{1, 0, 0, 1, 0, 0};

// `first` ∘ `second`: `second` applied first.
Affine compose(const Affine& first, const Affine& second);

struct Preprocessed {
    OcrImage image;
    Affine to_source = kIdentity;  // prepared-image pixels → pixels of the image given
    float dpi = kTargetDpi;        // the prepared image's resolution
};

// The steps the switches ask for, each on the previous one's result. Fails
// only when the 300-dpi image would break the image limits (ImageTooLarge).
// With every switch off the image comes back unchanged.
std::expected<Preprocessed, OcrError> preprocess(OcrImage image, float dpi, bool auto_rotate, bool deskew,
                                                 bool denoise, bool binarize);

// The single steps, for tests and benchmarks.
namespace step {

enum class Turn : std::uint8_t { None, Clockwise, Half, Anticlockwise };

// (299 R + 587 G + 114 B) / 1000 of every pixel, truncated.
std::vector<std::uint8_t> grey(const OcrImage& image);
// The quarter turn the image's line profile asks for.
Turn orientation(const OcrImage& image);
// The image turned exactly, and the map from its pixels to the original's.
OcrImage turn(const OcrImage& image, Turn turn, Affine& to_source);
// The skew angle in degrees the search settles on (0 when none is applied).
double skew_angle(const OcrImage& image);

}  // namespace step

}  // namespace dovel_ocr::preprocess
