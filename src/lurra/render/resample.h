// Changing an image's resolution before it is painted, within fixed memory
// limits: exact area averaging with 16.16 weights (gray, RGB, premultiplied
// RGBA, colour with a separate alpha plane premultiplied row by row, and one
// colour through a stencil's rows of one bit, counted from the bits),
// nearest-neighbour reduction into premultiplied RGBA, separable convolution
// (Catmull-Rom, or nearest neighbour) of 8-bit gray, RGB and straight RGBA,
// the sampling grids that enlarge a smaller alpha plane, snapping of a
// minified axis-aligned (or quarter-turned) image onto whole device pixels
// (and of one drawn about its own size onto the pixels it touches),
// and the byte planning that bounds every attempt.
//
// Every large buffer is reserved through `image_buffer`, which reports a
// failed reservation instead of ending the process. Operations either make
// exactly the requested size or fail; the two resizing entries then log a
// warning on "lurra::renderer" and hand their input back unchanged.
//
// Mapping of names: `AreaAxis::new` is `AreaAxis::make`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sprent/common/flatten.h"

namespace lurra::resample {

using Bytes = std::vector<std::uint8_t>;
using sprent_common::flatten::Affine;

// Limits, checked before the work they guard.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t(1) << 28;  // source or target area
inline constexpr std::uint32_t MAX_TARGET_SIDE = 65'535;                   // a pixmap side is 16 bits
inline constexpr std::uint32_t MAX_SOURCE_SIDE = 1u << 20;                 // averaging and convolution
inline constexpr std::uint64_t MAX_INTERMEDIATE_BYTES = std::uint64_t(1) << 30;
inline constexpr std::uint64_t MAX_FILTER_TABLE_BYTES = std::uint64_t(1) << 27;
inline constexpr std::uint64_t MIN_INTERMEDIATE_ROWS = 4;
inline constexpr std::uint64_t MIN_TAPS = 4;
// A minified target side is at most this.
inline constexpr std::uint32_t MAX_MINIFIED_SIDE = 32'767;

inline constexpr const char* LOG_TARGET = "lurra::renderer";
inline constexpr const char* RESIZE_FAILED = "Image resampling failed or exceeded its buffer limit; falling back to source data";
inline constexpr const char* AREA_FAILED =
    "Image area shrink failed or exceeded its buffer limit; falling back to source data";

// Sample formats: gray (1 byte a pixel), RGB (3), RGBA (4; premultiplied for
// area averaging, straight for convolution).
enum class Format : std::uint8_t { Gray = 0, Rgb = 1, Rgba = 2 };
inline std::uint32_t channels(Format f) { return f == Format::Gray ? 1 : f == Format::Rgb ? 3 : 4; }

// An empty buffer with exactly `bytes` of capacity, or nothing when it
// cannot be reserved.
std::optional<Bytes> image_buffer(std::size_t bytes);
// The same, filled with `bytes` zeros.
std::optional<Bytes> zeroed_buffer(std::size_t bytes);

// Whether a resize of `ch`-channel samples (`n` bytes) from sw × sh to
// tw × th may be attempted, and the output's byte count ch × tw × th.
std::pair<bool, std::uint64_t> resampling_byte_len(std::uint64_t sw, std::uint64_t sh, std::uint64_t tw,
                                                   std::uint64_t th, std::uint64_t ch, std::uint64_t n,
                                                   bool interpolate);
// Estimated bytes of one axis's filter tables from n to m pixels.
std::uint64_t filter_plan_bytes(std::uint64_t n, std::uint64_t m);

// The area weights of one axis reducing S source pixels to D.
struct AreaAxis {
    std::vector<std::size_t> starts;   // first contributing source pixel, per destination pixel
    std::vector<std::size_t> offsets;  // D + 1 entries into `weights`
    std::vector<std::uint32_t> weights;  // 16.16, summing to 65,536 per destination pixel
    // The weights again, each destination pixel's padded with zeros to
    // `taps` (the most any takes), and the first destination pixel whose
    // padded span would pass the source's end.
    std::size_t taps = 0;
    std::vector<std::uint32_t> padded;
    std::size_t padded_end = 0;

    static std::optional<AreaAxis> make(std::size_t source, std::size_t destination);
};

// Results of the resizing entries: the samples and their size (the input's
// own on failure).
struct Resized {
    Bytes samples;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Resized area_resize(Bytes samples, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                    Format format);
// The same reading the samples in place; nothing (not logged) on failure.
std::optional<Resized> area_resized(std::span<const std::uint8_t> samples, std::uint32_t sw, std::uint32_t sh,
                                    std::uint32_t tw, std::uint32_t th, Format format);
// The same with the samples given a row at a time: `row(r, out)` writes row
// r's ch × sw bytes, false when it cannot.
std::optional<Resized> area_resized_rows(const std::function<bool(std::size_t, std::span<std::uint8_t>)>& row,
                                         std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                         Format format);
// Colour (gray or RGB) with an alpha plane of the same size, premultiplied
// and area-averaged to tw × th RGBA. Colour of one pixel's bytes is the
// colour of every pixel (a stencil's fill).
std::optional<Bytes> area_shrink_premultiplied(std::span<const std::uint8_t> colour, Format colour_format,
                                               std::span<const std::uint8_t> alpha, std::uint32_t sw,
                                               std::uint32_t sh, std::uint32_t tw, std::uint32_t th);
// The same with the alpha plane given a row at a time: `alpha_row(r, out)`
// writes row r's sw bytes (a stencil never held whole).
std::optional<Bytes> area_shrink_premultiplied_rows(
    std::span<const std::uint8_t> colour, Format colour_format,
    const std::function<void(std::size_t, std::span<std::uint8_t>)>& alpha_row, std::uint32_t sw, std::uint32_t sh,
    std::uint32_t tw, std::uint32_t th);
// The same for a stencil's rows of one bit a pixel, most significant bit
// first: `bits_row(r)` gives row r's (sw + 7) / 8 bytes, a 0 bit standing
// for alpha `zero` and a 1 bit for `one`, and `colour` is one pixel's bytes.
// The bytes are those of the plane of alpha bytes averaged as above; each
// channel's sums are counted from the weights of the rows whose bit is set,
// so the rows are never spread to bytes and a channel that is the same for
// both values (black's colour) is never averaged. Nothing, before any row
// is read, where the reduction's limits refuse it.
std::optional<Bytes> area_shrink_stencil_bits(std::span<const std::uint8_t> colour, Format colour_format,
                                              const std::function<const std::uint8_t*(std::size_t)>& bits_row,
                                              std::uint8_t zero, std::uint8_t one, std::uint32_t sw, std::uint32_t sh,
                                              std::uint32_t tw, std::uint32_t th);
// The same with the colour given a row at a time: `colour_row(r, out)`
// writes row r's colours (gray or RGB, sw pixels), false when it cannot.
std::optional<Bytes> area_shrink_premultiplied_colour_rows(
    const std::function<bool(std::size_t, std::span<std::uint8_t>)>& colour_row, Format colour_format,
    std::span<const std::uint8_t> alpha, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th);
// The source pixel under each destination pixel's centre, premultiplied
// (colour of one pixel's bytes as above).
std::optional<Bytes> nearest_premultiplied_rgba(std::span<const std::uint8_t> colour, Format colour_format,
                                                std::span<const std::uint8_t> alpha, std::uint32_t sw,
                                                std::uint32_t sh, std::uint32_t tw, std::uint32_t th);

// One destination pixel of an enlarged axis: two source pixels and the
// 16-bit weight of the second.
struct GridEntry {
    std::size_t i0 = 0, i1 = 0;
    std::uint32_t f = 0;
    friend bool operator==(const GridEntry&, const GridEntry&) = default;
};
std::optional<std::vector<GridEntry>> grid_axis(std::uint64_t source, std::uint64_t destination, bool smooth);
// An alpha plane of a × b enlarged to w × h (bilinear when `smooth`, else
// replicated).
std::optional<Bytes> enlarge_alpha(std::span<const std::uint8_t> alpha, std::uint32_t a, std::uint32_t b,
                                   std::uint32_t w, std::uint32_t h, bool smooth);

// A placement mapping the image's pixel grid one to one onto device pixels.
struct Snapped {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Affine transform;
};
// The whole device pixels an axis-aligned or quarter-turned image touches
// (an edge within 1/1024 of a pixel boundary lies on it), as a placement of
// that many pixels: every pixel the image's edges reach is covered, as the
// image's own edges cover it when it is drawn where it falls.
std::optional<Snapped> snap_onto_touched_pixels(const Affine& t, std::uint32_t sw, std::uint32_t sh);
// A minified axis-aligned or quarter-turned image reduced to tw × th, its
// edges rounded to the nearest pixel boundaries: nothing unless that
// placement is within one of tw × th on each side.
std::optional<Snapped> snap_minified_image(const Affine& t, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw,
                                           std::uint32_t th);

// Premultiplies whole RGBA pixels in place (a trailing partial pixel is left).
void premultiply_rgba(std::span<std::uint8_t> bytes);

// ----- convolution -----

enum class Filter : std::uint8_t { CatmullRom, Nearest };

// The resampler's configuration: single-threaded, one step, no supersampling.
struct ResamplerConfig {
    Filter filter = Filter::CatmullRom;
};

// A separable resize of 8-bit samples, vertical pass first. Reports the
// scratch it needs (the premultiplied copy of RGBA and the intermediate
// image of the vertical pass when both sides change); RGBA is premultiplied
// before filtering and divided after (alpha-aware).
class ResizePlan {
public:
    static std::optional<ResizePlan> make(std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                          std::uint32_t ch, Filter filter);
    std::uint64_t scratch_bytes() const { return scratch_; }
    // `source` ch × sw × sh bytes, `scratch` scratch_bytes(), `out`
    // ch × tw × th; false when a size does not match.
    bool run(std::span<const std::uint8_t> source, std::span<std::uint8_t> scratch, std::span<std::uint8_t> out) const;
    // The same for gray or RGB with the source given a row at a time:
    // `row(r, out)` writes row r's ch × sw bytes, false when it cannot.
    // Every row is asked for once, in order (the last ones too, when no
    // output row needs them); only the rows a destination row's taps still
    // reach are held. False when a row fails or the samples are RGBA.
    bool run_rows(const std::function<bool(std::size_t, std::span<std::uint8_t>)>& row,
                  std::span<std::uint8_t> out) const;

    struct Axis {
        std::vector<std::uint32_t> starts;
        std::vector<std::uint32_t> offsets;  // into `weights`, one more than the pixels
        std::vector<std::int16_t> weights;   // 2.14 fixed point, summing to 16,384
    };

private:
    std::uint32_t sw_ = 0, sh_ = 0, tw_ = 0, th_ = 0, ch_ = 0;
    std::uint64_t scratch_ = 0;
    bool nearest_ = false;  // a direct pick of the source pixel under each centre
    Axis x_, y_;
};

// Fixed point of the convolution weights.
inline constexpr int FILTER_SHIFT = 14;

// The weights of one axis for the filter (exposed for tests).
std::optional<ResizePlan::Axis> filter_axis(std::uint32_t source, std::uint32_t destination, Filter filter);

// Convolution resize of gray, RGB or straight RGBA: the resampler when
// `interpolate`, nearest neighbour otherwise; on failure (logged) the input.
// The same with gray or RGB samples given a row at a time (as in
// `ResizePlan::run_rows`): the same bytes as `resized_image_data` of the
// rows read whole, or nothing (not logged) where it gives nothing or a row
// fails.
std::optional<Resized> resized_image_rows(const ResamplerConfig& config,
                                          const std::function<bool(std::size_t, std::span<std::uint8_t>)>& row,
                                          std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                          Format format, bool interpolate);
// Black with an alpha plane (sw × sh bytes) as `resize_image_data` resizes
// its straight RGBA and it is then premultiplied: the colour stays 0 through
// every step, so only the alpha is resized, as gray, without the RGBA image
// and its scratch. Nothing (not logged) where the RGBA resize is refused or
// memory runs out.
std::optional<Bytes> resized_black_rgba(const ResamplerConfig& config, std::span<const std::uint8_t> alpha,
                                        std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                        bool interpolate);
// The same with the alpha plane given a row at a time (as in
// `ResizePlan::run_rows`): only the rows the filter's taps reach are held.
std::optional<Bytes> resized_black_rgba_rows(const ResamplerConfig& config,
                                             const std::function<bool(std::size_t, std::span<std::uint8_t>)>& alpha_row,
                                             std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                             bool interpolate);
Resized resize_image_data(const ResamplerConfig& config, Bytes samples, std::uint32_t sw, std::uint32_t sh,
                          std::uint32_t tw, std::uint32_t th, Format format, bool interpolate);
// The same reading the samples in place; nothing (not logged) on failure.
std::optional<Resized> resized_image_data(const ResamplerConfig& config, std::span<const std::uint8_t> samples,
                                          std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                          Format format, bool interpolate);

}  // namespace lurra::resample
