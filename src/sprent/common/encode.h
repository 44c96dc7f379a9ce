// Encoded paints: what a gradient or image brush becomes when a drawing uses
// it. The render context appends one entry per use to its list of encoded
// paints and the wide tiles refer to it by index; the fine stage reads it
// back while painting. All work that does not depend on the pixel (the
// inverse transform into paint space, the kind's parameters, the focal frame
// of a two-circle gradient, the colour ramps) is done here once; the colour
// tables of a gradient are built on their first request and kept.
//
// Gradient stop colours are straight sRGB. Ramps interpolate in sRGB, or in
// another colour space with a hue direction (interpolation.h), with
// premultiplied or straight alpha; a ramp in another space is approximated
// by sRGB points within kInterpolationTolerance, each a stop of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "sprent/common/flatten.h"
#include "sprent/common/paint.h"
#include "sprent/common/pixmap.h"
#include "sprent/common/simd.h"

namespace sprent_common::paint {

// An image registered with the render context's resources, found by its
// identifier only while the tiles are rasterised.
struct RegisteredImage {
    std::uint32_t id = 0;
    bool may_have_opacities = true;
};
// A shared pixmap, or a registered image.
using ImageSource = std::variant<std::shared_ptr<const pixmap::Pixmap>, RegisteredImage>;

}  // namespace sprent_common::paint

namespace sprent_common::encode {

using flatten::Affine;
using flatten::PathPoint;

// Extend modes of a paint (one per axis for an image).
inline constexpr std::uint8_t kExtendPad = 0;
inline constexpr std::uint8_t kExtendRepeat = 1;
inline constexpr std::uint8_t kExtendReflect = 2;

// Below this a difference of positions, radii or parameters counts as none.
inline constexpr float kNearlyZero = 1.0f / 4096;
// Degenerate geometry: a gradient whose ends lie this close paints its first
// stop's colour.
inline constexpr float kDegenerateTolerance = 1e-6f;
// Encoded paints are addressed by 32-bit indices.
inline constexpr std::uint64_t kMaxPaints = std::uint64_t(1) << 32;
inline constexpr const char* kTooManyPaints = "exceeded the maximum number of paints";

// ----- gradient brushes -----

struct LinearGeometry {
    PathPoint start, end;
};
struct RadialGeometry {
    PathPoint start_center;
    float start_radius = 0;
    PathPoint end_center;
    float end_radius = 0;
};
struct SweepGeometry {
    PathPoint center;
    float start_angle = 0;  // radians
    float end_angle = 0;
};
using GradientGeometry = std::variant<LinearGeometry, RadialGeometry, SweepGeometry>;

// A colour stop: offset 0 … 1 and a straight sRGB colour.
struct ColorStop {
    float offset = 0;
    std::array<float, 4> color{0, 0, 0, 1};
};

struct Gradient {
    GradientGeometry kind = LinearGeometry{};
    std::uint8_t extend = kExtendPad;
    std::uint8_t interpolation_space = 0;  // interpolation.h tags; 0: sRGB
    std::uint8_t hue_direction = 0;        // interpolation.h tags; 0: the shorter arc
    bool premultiplied_interpolation = true;  // the alpha space of the ramps
    std::vector<ColorStop> stops;
};

// ----- encoded gradients -----

struct FocalData {
    float fr1 = 0;      // end radius in the focal frame
    float focal_x = 0;  // focal point on the x axis before the focal mapping
    bool is_swapped = false;

    // The focal frame of a two-circle gradient with radii r0 and r1 (in the
    // frame mapping the centres to (0, 0) and (1, 0)); `m` is followed by the
    // focal mapping.
    static FocalData create(float r0, float r1, Affine& m);
    bool is_focal_on_circle() const { return std::abs(1.0f - fr1) <= kNearlyZero; }
    bool is_well_behaved() const { return !is_focal_on_circle() && fr1 > 1.0f; }
};

struct KindLinear {};
struct KindRadial {
    float bias = 0;
    float scale = 1;
};
struct KindStrip {
    float scaled_r0_squared = 0;
};
struct KindFocal {
    FocalData focal_data;
    float fp0 = 0;  // 1 / fr1
    float fp1 = 0;  // focal x
};
struct KindSweep {
    float start_angle = 0;
    float inv_angle_delta = 0;
};
using RadialKind = std::variant<KindRadial, KindStrip, KindFocal>;
using EncodedKind = std::variant<KindLinear, RadialKind, KindSweep>;

// The ramp bias + scale·t per channel from the previous range's x1 (or 0) to
// x1; straight channels are premultiplied after interpolation.
struct GradientRange {
    float x1 = 1;
    std::array<float, 4> bias{0, 0, 0, 0};
    std::array<float, 4> scale{0, 0, 0, 0};
    bool unpremultiplied = false;
};

// A colour table of n premultiplied entries, scale n − 1.
template <class T>
struct GradientLut {
    std::vector<std::array<T, 4>> lut;
    float scale = 0;
};

// Colour tables hold between these numbers of entries.
inline constexpr std::size_t kMinLutSize = 256;
inline constexpr std::size_t kMaxLutSize = 4096;

struct EncodedGradient {
    EncodedKind kind = KindLinear{};
    Affine transform;  // device pixels to gradient space
    std::array<double, 2> x_advance{1, 0};
    std::array<double, 2> y_advance{0, 1};
    std::vector<GradientRange> ranges;
    std::uint8_t extend = kExtendPad;
    bool has_undefined = false;
    bool has_opacities = false;
    std::vector<ColorStop> stops;  // the brush's stops before normalisation
    std::uint8_t interpolation_space = 0;
    std::uint8_t hue_direction = 0;

    // The tables, built on the first request and kept; every level gives the
    // same table.
    const GradientLut<std::uint8_t>& u8_lut(Level level) const;
    const GradientLut<float>& f32_lut(Level level) const;
    bool has_u8_lut() const { return u8_.has_value(); }
    bool has_f32_lut() const { return f32_.has_value(); }

private:
    mutable std::optional<GradientLut<std::uint8_t>> u8_;
    mutable std::optional<GradientLut<float>> f32_;
};

// 256 for one range, 512 for two, 1024 for more; a narrow range asks for
// ⌈1/width⌉ entries raised to a power of two, at most 4096.
std::size_t determine_lut_size(const std::vector<GradientRange>& ranges);
// A ramp interpolated in a space other than sRGB stays within this of the
// true colour per channel.
inline constexpr float kInterpolationTolerance = 0.01f;
// Ranges between consecutive (normalised) stops, interpolated in the space
// (interpolation.h tags; sRGB and unknown tags directly) along the hue
// direction of a polar space.
std::vector<GradientRange> encode_stops(const std::vector<ColorStop>& stops, std::uint8_t interpolation_space,
                                        std::uint8_t hue_direction, bool premultiplied);

// ----- image brushes -----

inline constexpr std::uint8_t kQualityLow = 0;
inline constexpr std::uint8_t kQualityMedium = 1;
inline constexpr std::uint8_t kQualityHigh = 2;

inline constexpr std::uint8_t kTintAlphaMask = 0;
inline constexpr std::uint8_t kTintMultiply = 1;
inline constexpr std::uint8_t kTintNone = 2;

// The tint applied to painted image pixels: a straight sRGB colour and a
// mode (alpha mask, multiply, none).
struct ImageTint {
    std::array<float, 4> color{1, 1, 1, 1};
    std::uint8_t mode = kTintNone;
};

struct ImageBrush {
    paint::ImageSource source;
    std::uint8_t x_extend = kExtendPad;
    std::uint8_t y_extend = kExtendPad;
    std::uint8_t quality = kQualityMedium;
    float alpha = 1;
};

struct EncodedImage {
    paint::ImageSource source;
    std::uint8_t x_extend = kExtendPad;
    std::uint8_t y_extend = kExtendPad;
    std::uint8_t quality = kQualityLow;
    float alpha = 1;
    Affine transform;  // device pixels to image pixels
    std::array<double, 2> x_advance{1, 0};
    std::array<double, 2> y_advance{0, 1};
    ImageTint tint;
    bool may_have_opacities = true;
};

// ----- the other kinds -----

// Textures of another renderer; never created here, refused when painted.
struct EncodedExternalTexture {};

// A rounded rectangle convolved with a Gaussian: `transform` maps device
// pixels into the rectangle's own space, the advances are the steps of one
// pixel right and one down; `color` is premultiplied.
struct EncodedBlurredRoundedRect {
    std::array<double, 6> transform{1, 0, 0, 1, 0, 0};
    std::array<double, 2> x_advance{1, 0};
    std::array<double, 2> y_advance{0, 1};
    float exponent = 2;
    float recip_exponent = 0.5f;
    float scale = 0.5f;
    float std_dev_inv = 1;
    float min_edge = 0;
    float inner_width = 0;
    float inner_height = 0;
    float width = 0;
    float height = 0;
    float radius = 0;
    std::array<float, 4> color{0, 0, 0, 1};
};

using EncodedPaint =
    std::variant<EncodedGradient, EncodedImage, EncodedExternalTexture, EncodedBlurredRoundedRect>;

// Appends the encoded gradient under `transform` (paint space to device
// pixels) and returns its index; degenerate gradients become the solid colour
// of their first stop (opaque black without stops) and append nothing.
paint::Paint encode_into(const Gradient& gradient, std::vector<EncodedPaint>& paints, const Affine& transform);
// Appends the encoded image; a brush alpha other than 1 is an internal fault.
paint::Paint encode_into(const ImageBrush& image, std::vector<EncodedPaint>& paints, const Affine& transform,
                         const ImageTint& tint);

// The inverse of an affine map, with 1/det unchecked (a singular map gives
// non-finite entries).
Affine invert(const Affine& t);
// `outer` after `inner`: p ↦ outer(inner(p)).
Affine compose(const Affine& outer, const Affine& inner);

// Whether painted pixels of an encoded paint may be less than opaque.
bool may_have_opacities(const EncodedPaint& paint);

}  // namespace sprent_common::encode
