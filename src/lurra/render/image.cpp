// Image drawing of the page renderer's device: an image or stencil mask is
// decoded at about the size it appears, reduced (area averaging, or nearest
// neighbour with a separate alpha plane) or resampled to that size within
// the limits of resample.h, snapped onto whole device pixels when it is
// minified without rotation (onto the pixels it touches when it is drawn
// within a pixel of its own size), assembled into premultiplied RGBA8 with its
// alpha and painted as an image paint over its rectangle with hard edges.
// An alpha plane of another size that cannot be merged becomes a layer mask
// drawn on a canvas-sized offscreen context. Whatever cannot be handled is
// skipped with a warning on "lurra::renderer"; a page never fails because of
// an image.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lurra/interpret/x_object/decode.h"
#include "lurra/render/renderer.h"
#include "sprent/common/fault.h"
#include "sprent/common/mask.h"

namespace lurra::renderer {

namespace {

namespace sf = sprent_common::flatten;
namespace rs = resample;
using lurra_interpret::x_object::DecodedMask;
using lurra_interpret::x_object::DecodedRaster;
using lurra_interpret::x_object::RasterForm;
using sprent_common::pixmap::Pixmap;
using sprent_common::pixmap::Rgba8;

// Image messages, all on the log target of resample.h.
constexpr const char* kBadTransform = "Image has an invalid transform and was skipped";
constexpr const char* kBadSource = "Image has invalid or over-limit source dimensions/data and was skipped";
constexpr const char* kBadAlpha = "Image has invalid or over-limit alpha dimensions/data and was skipped";
constexpr const char* kKeepResolution = "Image resampling exceeded its buffer limit; retaining the original resolution";
constexpr const char* kCannotFit =
    "Image resampling exceeded its buffer limit and the original resolution cannot fit the backend; image skipped";
constexpr const char* kNoRgba = "Image RGBA buffer could not be allocated and the image was skipped";
constexpr const char* kOutputTooLarge =
    "Image resampling failed and the original resolution cannot fit the backend; image skipped";
constexpr const char* kPaddingTooLarge = "Image glyph padding exceeded its buffer limit and the image was skipped";
constexpr const char* kNoPadding = "Image glyph padding could not be allocated and the image was skipped";
constexpr const char* kStagingTooLarge =
    "Image alpha-mask staging dimensions exceeded the buffer limit; image skipped";
constexpr const char* kNoStaging = "Image alpha-mask staging buffer could not be allocated; image skipped";
constexpr const char* kStencilTooLarge = "Stencil mask dimensions exceeded the buffer limit; image skipped";
constexpr const char* kNoStencil = "Stencil mask buffer could not be allocated; image skipped";
constexpr const char* kStencilTransform = "Stencil mask has an invalid transform; image skipped";

// Below this device length of an image pixel the image counts as minified.
constexpr double kMinifiedBelow = 1.0 - 0x1p-25;
// Above this it counts as magnified (for the choice of bilinear sampling).
constexpr double kMagnifiedAbove = 1.0100000500679016;
// Magnified images whose smaller side reaches this are sampled bilinearly.
constexpr std::uint32_t kBilinearFromSide = 512;
// Images covering fewer device pixels are skipped under `skip_tiny_images`.
constexpr std::uint64_t kTinyImagePixels = 16;
// Transparent pixels around an image inside a Type 3 glyph.
constexpr std::uint32_t kGlyphPadding = 2;
// Glyph images up to this many bytes are shared between draws of the same
// pixels, at most this many of them per renderer.
constexpr std::size_t kSharedGlyphImageBytes = 64 * 1024;
constexpr std::size_t kMaxSharedGlyphImages = 4096;

void log_image(const char* message) { sprent_common::log::warn(rs::LOG_TARGET, message); }

sf::Affine image_scale(double x, double y) { return sf::Affine{{x, 0, 0, y, 0, 0}}; }
// `outer` after `inner`.
sf::Affine after(const sf::Affine& outer, const sf::Affine& inner) {
    const auto& a = outer.m;
    const auto& b = inner.m;
    return sf::Affine{{a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3],
                       a[1] * b[2] + a[3] * b[3], a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5]}};
}

std::uint32_t saturated_u32(double v) {
    if (!(v > 0)) return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// Resets the aliasing threshold when an image operation ends.
struct ThresholdReset {
    sprent_cpu::render::RenderContext& ctx;
    ~ThresholdReset() { ctx.set_aliasing_threshold(std::nullopt); }
};

bool default_blend(const sprent_common::paint::BlendMode& b) { return b == sprent_common::paint::BlendMode{}; }

// A picture snapped onto whole pixels whose edge ends inside the canvas's
// first or last column or row (a full-page picture on a page that is not a
// whole number of pixels) also covers that partial pixel, with its own edge
// samples, as the peers draw it: rounded to the nearest pixel boundary the
// edge would leave the partial pixel to the background. Quarter-turned
// placements are left as they are.
void reach_partial_canvas_edges(rs::Snapped& s, const sf::Affine& t, std::uint32_t sw, std::uint32_t sh,
                                std::uint32_t canvas_w, std::uint32_t canvas_h) {
    auto& n = s.transform.m;
    if (n[1] != 0 || n[2] != 0) return;
    const auto& m = t.m;
    constexpr double kNear = 1.0 / 1024;
    const auto reach = [&](double from, double span, double& origin, std::uint32_t& extent, double flip,
                           std::uint32_t canvas) {
        const double t0 = std::min(from, from + span), t1 = std::max(from, from + span);
        const double s0 = flip > 0 ? origin : origin - extent, s1 = s0 + extent;
        if (s1 < canvas && t1 > double(canvas) - 1 && t1 > s1 + kNear) {
            ++extent;
            if (flip < 0) origin += 1;
        }
        if (s0 > 0 && t0 < 1 && t0 < s0 - kNear) {
            ++extent;
            if (flip > 0) origin -= 1;
        }
    };
    reach(m[4], double(sw) * m[0], n[4], s.width, n[0], canvas_w);
    reach(m[5], double(sh) * m[3], n[5], s.height, n[3], canvas_h);
}

// Gray or RGB samples (or already premultiplied RGBA) as pixmap pixels.
std::optional<std::vector<Rgba8>> widened(std::span<const std::uint8_t> samples, std::uint32_t ch, std::size_t pixels) {
    std::vector<Rgba8> out;
    try {
        out.resize(pixels);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    if (samples.size() < pixels * ch) return std::nullopt;
    const std::uint8_t* s = samples.data();
    switch (ch) {
        case 1: {
            std::size_t i = 0;
#if defined(__SSE2__)
            // Sixteen grey bytes at a time: each doubled, and paired with an
            // opaque alpha, then the pairs interleaved.
            auto* o = reinterpret_cast<__m128i*>(out.data());
            const __m128i opaque = _mm_set1_epi8(-1);
            for (; i + 16 <= pixels; i += 16, o += 4) {
                const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                const __m128i twice[2] = {_mm_unpacklo_epi8(g, g), _mm_unpackhi_epi8(g, g)};
                const __m128i alpha[2] = {_mm_unpacklo_epi8(g, opaque), _mm_unpackhi_epi8(g, opaque)};
                for (int h = 0; h < 2; ++h) {
                    _mm_storeu_si128(o + 2 * h, _mm_unpacklo_epi16(twice[h], alpha[h]));
                    _mm_storeu_si128(o + 2 * h + 1, _mm_unpackhi_epi16(twice[h], alpha[h]));
                }
            }
#endif
            for (; i < pixels; ++i) out[i] = {s[i], s[i], s[i], 255};
            break;
        }
        case 3:
            for (std::size_t i = 0; i < pixels; ++i, s += 3) out[i] = {s[0], s[1], s[2], 255};
            break;
        default: std::memcpy(out.data(), s, pixels * 4); break;
    }
    return out;
}

// Straight RGBA of colour samples (or one colour) and an alpha plane of the
// same size.
std::optional<rs::Bytes> assembled(const Renderer::ImageColour& colour, const Renderer::ImageAlpha& alpha) {
    const std::size_t n = std::size_t(colour.width) * colour.height;
    auto out = rs::image_buffer(n * 4);
    if (!out) return std::nullopt;
    out->resize(n * 4);
    std::uint8_t* o = out->data();
    const std::uint8_t* c = colour.pixels.data();
    const std::uint8_t* a = alpha.bytes.data();
    const std::size_t step = colour.uniform ? 0 : 1;
    if (colour.form == RasterForm::Luma) {
        for (std::size_t i = 0; i < n; ++i, o += 4) o[0] = o[1] = o[2] = c[i * step], o[3] = a[i];
    } else {
        for (std::size_t i = 0; i < n; ++i, o += 4, c += 3 * step) o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = a[i];
    }
    return out;
}

// Whether each row is one bit a pixel, every pixel `table[0]` or `table[1]`.
bool one_bit_rows(const lurra_interpret::x_object::MaskRows& rows) {
    using Form = lurra_interpret::x_object::MaskRows::Form;
    return rows.bits == 1 && (rows.form == Form::Packed || rows.form == Form::Bits);
}

// One colour through rows of one bit averaged down to tw × th, counted from
// the rows' bits; a row whose bytes are not all there is read as `row`
// gives it and packed again.
std::optional<rs::Bytes> shrunk_from_bits(std::span<const std::uint8_t> colour, rs::Format format,
                                          const lurra_interpret::x_object::MaskRows& rows, std::uint32_t sw,
                                          std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
    rs::Bytes bytes, packed;
    try {
        bytes.resize(sw);
        packed.resize((std::size_t(sw) + 7) / 8);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    const std::uint8_t zero = rows.table[0], one = rows.table[1];
    const auto bits = [&](std::size_t y) -> const std::uint8_t* {
        if (const std::uint8_t* b = rows.bits_row(std::uint32_t(y))) return b;
        rows.row(std::uint32_t(y), bytes);
        std::fill(packed.begin(), packed.end(), 0);
        if (zero != one)
            for (std::size_t x = 0; x < sw; ++x)
                if (bytes[x] == one) packed[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        return packed.data();
    };
    return rs::area_shrink_stencil_bits(colour, format, bits, zero, one, sw, sh, tw, th);
}

Renderer::ImageColour colour_of(const DecodedRaster& r) {
    return Renderer::ImageColour{r.pixels, r.form, r.width, r.height, r.interpolate, false};
}

Renderer::ImageAlpha alpha_of(const DecodedMask& m) { return Renderer::ImageAlpha{m.bytes, m.width, m.height, m.interpolate}; }

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> Renderer::image_draw_size(std::uint32_t w, std::uint32_t h,
                                                                                 const Affine& t) {
    const double fw = w, fh = h;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& p : {t.apply({-0.5, -0.5}), t.apply({fw + 0.5, -0.5}), t.apply({-0.5, fh + 0.5}),
                          t.apply({fw + 0.5, fh + 0.5})}) {
        x0 = std::fmin(x0, p.x), y0 = std::fmin(y0, p.y), x1 = std::fmax(x1, p.x), y1 = std::fmax(y1, p.y);
    }
    if (!paints_canvas({x0 - CULL_MARGIN_PIXELS, y0 - CULL_MARGIN_PIXELS, x1 + CULL_MARGIN_PIXELS,
                        y1 + CULL_MARGIN_PIXELS},
                       ctx.width, ctx.height))
        return std::nullopt;
    const auto& m = t.m;
    if (skip_tiny_images) {
        const std::uint64_t p = saturated_u32(std::ceil(std::hypot(m[0], m[1]) * fw));
        const std::uint64_t q = saturated_u32(std::ceil(std::hypot(m[2], m[3]) * fh));
        if (p * q <= 0xFFFFFFFFu && p * q < kTinyImagePixels) return std::nullopt;
    }
    const auto pw = t.apply({fw, 0}), ph = t.apply({0, fh});
    return std::pair{saturated_u32(std::ceil(std::hypot(pw.x, pw.y))), saturated_u32(std::ceil(std::hypot(ph.x, ph.y)))};
}

std::pair<std::uint32_t, std::uint32_t> Renderer::decode_size(const lurra_interpret::x_object::ImageXObject& image,
                                                               const Affine& t,
                                                               std::pair<std::uint32_t, std::uint32_t> hint) {
    if (!lurra_interpret::x_object::decode::decoded_scaled(image)) return hint;
    const auto& m = t.m;
    return {saturated_u32(std::ceil(std::hypot(m[0], m[1]) * double(image.width))),
            saturated_u32(std::ceil(std::hypot(m[2], m[3]) * double(image.height)))};
}

void Renderer::draw_image(const lurra_interpret::x_object::DeviceImage& image, const Affine& t) {
    if (ink_pass != 2) {
        ink_unsupported = true;
        return;
    }
    if (knockout_probe) return;
    const auto& xo = image.image();
    auto hint = image_draw_size(xo.width, xo.height, t);
    if (!hint) return;
    hint = decode_size(xo, t, *hint);
    ctx.set_paint_transform(sf::Affine{});
    ctx.set_aliasing_threshold(1);
    ThresholdReset reset{ctx};
    if (xo.windowed_when_large &&
        std::uint64_t(xo.width) * xo.height > lurra_interpret::x_object::decode::IMAGE_PIXEL_LIMIT &&
        draw_image_window(image, t))
        return;
    const sf::Affine base{t.m};
    if (!image.is_stencil()) {
        // A large raster is converted a row at a time where its form and
        // data allow; data that turns out not to read as its whole decode
        // does is drawn from that decode instead.
        auto streamed = lurra_interpret::x_object::raster_rows(xo, hint);
        if (streamed.failed) return;
        if (const auto& rows = streamed.rows) {
            ctx.set_transform(after(base, image_scale(rows->scale[0], rows->scale[1])));
            draw_samples(ImageColour{{}, rows->form, rows->width, rows->height, rows->interpolate, false, &*rows},
                         rows->alpha ? std::optional(alpha_of(*rows->alpha)) : std::nullopt);
            if (!rows->decode_whole()) {
                rows->report_warnings();
                return;
            }
        }
        const auto raster = image.decoded_raster(hint);
        if (!raster) return;
        ctx.set_transform(after(base, image_scale(raster->scale[0], raster->scale[1])));
        // An alpha plane kept coded is read from its code a row at a time.
        std::optional<lurra_interpret::x_object::MaskRows> coded;
        std::optional<ImageAlpha> alpha;
        if (raster->alpha) {
            alpha = alpha_of(*raster->alpha);
        } else if (raster->coded_alpha) {
            coded = lurra_interpret::x_object::rows_of_coded(raster->coded_alpha);
            alpha = ImageAlpha{{}, coded->width, coded->height, coded->interpolate, &*coded};
        }
        draw_samples(colour_of(*raster), alpha);
        return;
    }
    const Paint paint = replaced(*image.paint(), false);
    // A large stencil in a colour is read a row at a time, its CCITT data
    // too where it can be; any other is decoded whole through the cache.
    // Rows of data that turn out to stop early are drawn from the whole
    // decode's rows instead.
    std::optional<lurra_interpret::x_object::MaskRows> rows;
    if (!paint.is_pattern()) {
        auto streamed = lurra_interpret::x_object::stencil_rows(xo, hint, true);
        if (streamed.failed) return;
        rows = std::move(streamed.rows);
        if (rows && rows->streamed) {
            draw_stencil_rows(*rows, paint, base);
            if (!rows->decode_whole()) return;
            streamed = lurra_interpret::x_object::stencil_rows(xo, hint, false);
            if (streamed.failed) return;
            rows = std::move(streamed.rows);
        }
    }
    if (rows) {
        draw_stencil_rows(*rows, paint, base);
        return;
    }
    const auto mask = image.decoded_mask(hint);
    if (!mask) return;
    const sf::Affine tm = after(base, image_scale(mask->scale[0], mask->scale[1]));
    if (paint.is_pattern()) {
        ctx.set_transform(tm);
        draw_stencil_with_pattern(*mask, paint);
        return;
    }
    draw_stencil_plane(alpha_of(*mask), paint, tm);
}

bool Renderer::draw_image_window(const lurra_interpret::x_object::DeviceImage& image, const Affine& t) {
    const auto& xo = image.image();
    const auto& m = t.m;
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!std::isfinite(det) || !(std::fabs(det) > 0)) return false;
    // The canvas's corners in the image's samples, a margin of samples
    // around them for the drawing's filters.
    constexpr double kMargin = 2;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& [px, py] : {std::pair{0.0, 0.0}, std::pair{double(ctx.width), 0.0},
                                 std::pair{0.0, double(ctx.height)}, std::pair{double(ctx.width), double(ctx.height)}}) {
        const double dx = px - m[4], dy = py - m[5];
        const double x = (m[3] * dx - m[2] * dy) / det, y = (m[0] * dy - m[1] * dx) / det;
        x0 = std::fmin(x0, x), y0 = std::fmin(y0, y), x1 = std::fmax(x1, x), y1 = std::fmax(y1, y);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return false;
    const double c0 = std::clamp(std::floor(x0 - kMargin), 0.0, double(xo.width));
    const double c1 = std::clamp(std::ceil(x1 + kMargin), 0.0, double(xo.width));
    const double r0 = std::clamp(std::floor(y0 - kMargin), 0.0, double(xo.height));
    const double r1 = std::clamp(std::ceil(y1 + kMargin), 0.0, double(xo.height));
    if (!(c1 > c0) || !(r1 > r0)) return true;
    const auto col = std::uint32_t(c0), row = std::uint32_t(r0);
    const auto window = lurra_interpret::x_object::decode_window(xo, col, row, std::uint32_t(c1 - c0),
                                                                 std::uint32_t(r1 - r0));
    if (!window) return false;
    const sf::Affine tm = after(sf::Affine{t.m}, sf::Affine{{1, 0, 0, 1, double(col), double(row)}});
    if (window->raster) {
        const auto& r = *window->raster;
        ctx.set_transform(after(tm, image_scale(r.scale[0], r.scale[1])));
        draw_samples(colour_of(r), std::nullopt);
        return true;
    }
    if (!window->mask || !image.is_stencil()) return false;
    const Paint paint = replaced(*image.paint(), false);
    if (paint.is_pattern()) {
        ctx.set_transform(tm);
        draw_stencil_with_pattern(*window->mask, paint);
        return true;
    }
    draw_stencil_plane(alpha_of(*window->mask), paint, tm);
    return true;
}

void Renderer::draw_stencil_rows(const lurra_interpret::x_object::MaskRows& rows, const Paint& paint,
                                 const sf::Affine& base) {
    draw_stencil_plane(ImageAlpha{{}, rows.width, rows.height, rows.interpolate, &rows}, paint,
                       after(base, image_scale(rows.scale[0], rows.scale[1])));
}

void Renderer::draw_stencil_plane(const ImageAlpha& plane, const Paint& paint, const sf::Affine& tm) {
    const auto rgba = rgba_of(paint.color);
    const std::uint8_t r = sprent_common::paint::unit_to_u8(rgba[0]), g = sprent_common::paint::unit_to_u8(rgba[1]),
                       b = sprent_common::paint::unit_to_u8(rgba[2]), a = sprent_common::paint::unit_to_u8(rgba[3]);
    const std::uint64_t pixels = std::uint64_t(plane.width) * plane.height;
    if (pixels == 0 || pixels > rs::MAX_IMAGE_PIXELS) {
        log_image(kStencilTooLarge);
        return;
    }
    // The fill colour is one pixel's bytes standing for every pixel; a grey
    // colour (black, most often) is one gray byte, as gray samples widen to
    // the same pixels as RGB ones.
    const bool grey = r == g && g == b;
    const std::array<std::uint8_t, 3> fill{r, g, b};
    const ImageColour colour{std::span(fill.data(), grey ? 1 : 3), grey ? RasterForm::Luma : RasterForm::Rgb,
                             plane.width, plane.height, plane.interpolate, true};
    ctx.set_transform(tm);
    const bool layer = a != 255 || !default_blend(ctx.blend_mode);
    if (layer) ctx.push_layer(std::nullopt, ctx.blend_mode, a / 255.0f, nullptr, nullptr);
    const auto rule = ctx.fill_rule;
    ctx.set_fill_rule(sprent_common::strip::FillRule::NonZero);
    draw_samples(colour, plane);
    ctx.set_fill_rule(rule);
    if (layer) ctx.pop_layer();
}

void Renderer::draw_image(DecodedRaster colour, std::optional<DecodedMask> alpha) {
    draw_samples(colour_of(colour), alpha ? std::optional(alpha_of(*alpha)) : std::nullopt);
}

void Renderer::draw_samples(const ImageColour& colour_in, std::optional<ImageAlpha> alpha) {
    const lurra_interpret::x_object::MaskRows* const alpha_rows = alpha ? alpha->rows : nullptr;
    const sf::Affine t = ctx.transform;
    const auto& m = t.m;
    for (double v : m)
        if (!std::isfinite(v)) {
            log_image(kBadTransform);
            return;
        }
    const double sx = std::hypot(m[0], m[1]), sy = std::hypot(m[2], m[3]);
    const float fsx = float(sx), fsy = float(sy);
    if (!(double(fsx) > 0x1p-150) || !(double(fsy) > 0x1p-150) || !std::isfinite(fsx) || !std::isfinite(fsy)) {
        log_image(kBadTransform);
        return;
    }
    // A uniform colour without an alpha plane of its size to carry it is
    // spread over a buffer of its own, as the plain paths read every pixel.
    ImageColour colour = colour_in;
    rs::Bytes spread;
    const bool carried = alpha && alpha->width == colour.width && alpha->height == colour.height &&
                         alpha->interpolate == colour.interpolate;
    if (colour.uniform && !carried) {
        const std::size_t one = colour.pixels.size();
        const std::uint64_t bytes = std::uint64_t(colour.width) * colour.height * one;
        auto b = bytes <= rs::MAX_IMAGE_PIXELS * 3 ? rs::image_buffer(bytes) : std::nullopt;
        if (!b) {
            log_image(kNoStencil);
            return;
        }
        spread = std::move(*b);
        for (std::uint64_t i = 0; i < bytes; i += one) spread.insert(spread.end(), colour.pixels.begin(), colour.pixels.end());
        colour.pixels = spread;
        colour.uniform = false;
    }
    const std::uint32_t width = colour.width, height = colour.height;
    const std::uint32_t ch = colour.form == RasterForm::Luma ? 1 : 3;
    const std::uint64_t area = std::uint64_t(width) * height;
    if (width == 0 || height == 0 || area > rs::MAX_IMAGE_PIXELS ||
        (!colour.rows && colour.pixels.size() != (colour.uniform ? ch : ch * area))) {
        log_image(kBadSource);
        return;
    }
    // Samples given a row at a time, read whole where a path needs them; a
    // row that cannot be converted leaves the image out, as its whole decode
    // would.
    rs::Bytes colour_whole;
    const auto read_colour = [&]() -> bool {
        if (!colour.rows) return true;
        const std::size_t row = std::size_t(ch) * width;
        auto b = rs::image_buffer(row * height);
        if (!b) {
            log_image(kBadSource);
            return false;
        }
        colour_whole = std::move(*b);
        colour_whole.resize(row * height);
        for (std::uint32_t y = 0; y < height; ++y)
            if (!colour.rows->row(y, std::span(colour_whole.data() + y * row, row))) return false;
        colour.pixels = colour_whole;
        colour.rows = nullptr;
        return true;
    };
    const bool interpolate = colour.interpolate;
    const bool minified = sx < kMinifiedBelow || sy < kMinifiedBelow;
    const bool area_reduction =
        minified && !interpolate && !in_type3_glyph && std::max(width, height) <= rs::MAX_SOURCE_SIDE;

    bool merged = false;
    bool opacities = soft_mask != nullptr || (!layer_effects.empty() && layer_effects.back()) ||
                     !default_blend(ctx.blend_mode);
    rs::Bytes enlarged;
    // A plane given a row at a time, read whole where a path needs it.
    rs::Bytes whole;
    const auto read_whole = [&]() -> bool {
        if (!alpha || !alpha->rows) return true;
        const std::size_t w = alpha->width, bytes = w * alpha->height;
        auto b = rs::image_buffer(bytes);
        if (!b) {
            log_image(kNoStencil);
            return false;
        }
        whole = std::move(*b);
        whole.resize(bytes);
        ++alpha_rows_read_whole;
        for (std::uint32_t y = 0; y < alpha->height; ++y)
            alpha->rows->row(y, std::span(whole.data() + std::size_t(y) * w, w));
        alpha->bytes = whole;
        alpha->rows = nullptr;
        return true;
    };
    if (alpha) {
        const std::uint64_t aa = std::uint64_t(alpha->width) * alpha->height;
        if (alpha->width == 0 || alpha->height == 0 || aa > rs::MAX_IMAGE_PIXELS ||
            (!alpha->rows && alpha->bytes.size() != aa)) {
            log_image(kBadAlpha);
            return;
        }
        if (alpha->width == width && alpha->height == height && alpha->interpolate == interpolate) {
            merged = true;
        } else if (area_reduction && alpha->width <= width && alpha->height <= height) {
            if (!read_whole()) return;
            if (auto big = rs::enlarge_alpha(alpha->bytes, alpha->width, alpha->height, width, height,
                                             alpha->interpolate)) {
                enlarged = std::move(*big);
                alpha->bytes = enlarged;
                alpha->width = width, alpha->height = height;
                merged = true;
            }
        }
        if (!merged) {
            // Colour given a row at a time is read so there too, and the
            // staging image of a plane given so reads it so.
            draw_samples_with_alpha_mask(colour, *alpha);
            return;
        }
        opacities = true;
    }

    std::uint32_t tw = width, th = height;
    if (minified) {
        tw = std::uint32_t(std::clamp(std::ceil(fsx * float(width)), 1.0f, float(rs::MAX_MINIFIED_SIDE)));
        th = std::uint32_t(std::clamp(std::ceil(fsy * float(height)), 1.0f, float(rs::MAX_MINIFIED_SIDE)));
    }
    if (!rs::resampling_byte_len(width, height, tw, th, ch, ch * area, interpolate).first) {
        if (width > rs::MAX_TARGET_SIDE || height > rs::MAX_TARGET_SIDE || area > rs::MAX_IMAGE_PIXELS) {
            log_image(kCannotFit);
            return;
        }
        log_image(kKeepResolution);
        tw = width, th = height;
    }

    std::uint8_t quality = interpolate ? sprent_common::encode::kQualityMedium : sprent_common::encode::kQualityLow;
    if (interpolate && in_type3_glyph && minified) quality = sprent_common::encode::kQualityHigh;
    if (!interpolate && !in_type3_glyph && (sx > kMagnifiedAbove || sy > kMagnifiedAbove))
        quality = std::min(width, height) >= kBilinearFromSide ? sprent_common::encode::kQualityMedium
                                                               : sprent_common::encode::kQualityLow;

    // Placed on whole pixels: a minified image reduced to about its drawn
    // size, its edges rounded to the nearest pixel; and an image drawn
    // within a pixel of its own size, on the pixels it touches (its samples
    // spread over one pixel more where it touches one more: sampled where it
    // falls with hard edges, its fine detail would move by up to half a
    // pixel, and a row or column would drop out where it is drawn a
    // fraction short).
    std::optional<rs::Snapped> snapped;
    bool on_touched_pixels = false;
    if (minified && (area_reduction || interpolate) && !in_type3_glyph && (tw != width || th != height)) {
        snapped = rs::snap_minified_image(t, width, height, tw, th);
        if (snapped) reach_partial_canvas_edges(*snapped, t, width, height, ctx.width, ctx.height);
        if (snapped) tw = snapped->width, th = snapped->height;
    } else if (!interpolate && !in_type3_glyph && tw == width && th == height && sx <= kMagnifiedAbove &&
               sy <= kMagnifiedAbove) {
        snapped = rs::snap_onto_touched_pixels(t, width, height);
        on_touched_pixels = true;
    }
    if (area_reduction) tw = std::min(tw, width), th = std::min(th, height);
    const bool resizing = tw != width || th != height;
    // Black through an alpha plane (a stencil's fill, an alpha mask's
    // staging) resized by convolution: only the alpha changes, and a plane
    // given a row at a time is resized so.
    const bool black = merged && colour.uniform &&
                       std::all_of(colour.pixels.begin(), colour.pixels.end(), [](std::uint8_t b) { return b == 0; });
    const bool black_rows = black && resizing && !area_reduction && interpolate && alpha->rows != nullptr;
    if (!(merged && resizing && area_reduction) && !black_rows && !read_whole()) return;
    // Rows resized by convolution are read a row at a time too (gray or RGB
    // without an alpha plane to merge).
    const bool resized_rows = !merged && resizing && !area_reduction && colour.rows != nullptr;
    if (!(resizing && area_reduction) && !resized_rows && !read_colour()) return;

    // The pixels at the output size: premultiplied RGBA, or gray / RGB, made
    // here (`made`) or read where they are.
    rs::Bytes made;
    std::span<const std::uint8_t> out;
    std::uint32_t ow = width, oh = height, och = ch;
    const rs::Format format = ch == 1 ? rs::Format::Gray : rs::Format::Rgb;
    const auto take = [&](rs::Bytes bytes, std::uint32_t w, std::uint32_t h) {
        made = std::move(bytes);
        out = made;
        ow = w, oh = h;
    };
    if (merged) {
        std::optional<rs::Bytes> direct;
        bool converted = true;
        if (resizing && !area_reduction && !interpolate)
            direct = rs::nearest_premultiplied_rgba(colour.pixels, format, alpha->bytes, width, height, tw, th);
        else if (resizing && area_reduction && alpha->rows) {
            if (colour.uniform && one_bit_rows(*alpha->rows)) {
                direct = shrunk_from_bits(colour.pixels, format, *alpha->rows, width, height, tw, th);
                if (direct) ++stencils_shrunk_from_bits;
            }
            if (!direct)
                direct = rs::area_shrink_premultiplied_rows(
                    colour.pixels, format,
                    [&](std::size_t y, std::span<std::uint8_t> row) { alpha->rows->row(std::uint32_t(y), row); },
                    width, height, tw, th);
        }
        else if (resizing && area_reduction && colour.rows)
            direct = rs::area_shrink_premultiplied_colour_rows(
                [&](std::size_t y, std::span<std::uint8_t> row) {
                    converted = colour.rows->row(std::uint32_t(y), row);
                    return converted;
                },
                format, alpha->bytes, width, height, tw, th);
        else if (resizing && area_reduction)
            direct = rs::area_shrink_premultiplied(colour.pixels, format, alpha->bytes, width, height, tw, th);
        bool done = direct.has_value();
        if (direct) {
            take(std::move(*direct), tw, th);
        } else {
            if (black_rows)
                if (auto r = rs::resized_black_rgba_rows(
                        resampler,
                        [&](std::size_t y, std::span<std::uint8_t> row) {
                            alpha->rows->row(std::uint32_t(y), row);
                            return true;
                        },
                        width, height, tw, th, interpolate)) {
                    take(std::move(*r), tw, th);
                    done = true;
                }
            if (!done) {
                if (!converted || !read_whole() || !read_colour()) return;
                if (black && resizing && !area_reduction)
                    if (auto r = rs::resized_black_rgba(resampler, alpha->bytes, width, height, tw, th, interpolate)) {
                        take(std::move(*r), tw, th);
                        done = true;
                    }
            }
        }
        if (!done) {
            auto rgba = assembled(colour, *alpha);
            if (!rgba) {
                log_image(kNoRgba);
                return;
            }
            rs::Bytes().swap(spread);
            rs::Bytes().swap(enlarged);
            rs::Bytes().swap(whole);
            alpha.reset();
            if (resizing && area_reduction) {
                rs::premultiply_rgba(*rgba);
                auto r = rs::area_resize(std::move(*rgba), width, height, tw, th, rs::Format::Rgba);
                take(std::move(r.samples), r.width, r.height);
            } else if (resizing) {
                auto r = rs::resize_image_data(resampler, std::move(*rgba), width, height, tw, th, rs::Format::Rgba,
                                               interpolate);
                rs::premultiply_rgba(r.samples);
                take(std::move(r.samples), r.width, r.height);
            } else {
                rs::premultiply_rgba(*rgba);
                take(std::move(*rgba), width, height);
            }
        }
        och = 4;
    } else if (resizing && area_reduction && colour.rows) {
        bool converted = true;
        const auto row = [&](std::size_t y, std::span<std::uint8_t> out) {
            converted = colour.rows->row(std::uint32_t(y), out);
            return converted;
        };
        if (auto r = rs::area_resized_rows(row, width, height, tw, th, format)) {
            take(std::move(r->samples), r->width, r->height);
        } else {
            if (!converted || !read_colour()) return;
            log_image(rs::AREA_FAILED);
            out = colour.pixels;
        }
    } else if (resizing && area_reduction) {
        if (auto r = rs::area_resized(colour.pixels, width, height, tw, th, format)) {
            take(std::move(r->samples), r->width, r->height);
        } else {
            log_image(rs::AREA_FAILED);
            out = colour.pixels;
        }
    } else if (resized_rows) {
        bool converted = true;
        const auto row = [&](std::size_t y, std::span<std::uint8_t> out) {
            converted = colour.rows->row(std::uint32_t(y), out);
            return converted;
        };
        if (auto r = rs::resized_image_rows(resampler, row, width, height, tw, th, format, interpolate)) {
            take(std::move(r->samples), r->width, r->height);
        } else {
            if (!converted || !read_colour()) return;
            if (auto w = rs::resized_image_data(resampler, colour.pixels, width, height, tw, th, format, interpolate)) {
                take(std::move(w->samples), w->width, w->height);
            } else {
                log_image(rs::RESIZE_FAILED);
                out = colour.pixels;
            }
        }
    } else if (resizing) {
        if (auto r = rs::resized_image_data(resampler, colour.pixels, width, height, tw, th, format, interpolate)) {
            take(std::move(r->samples), r->width, r->height);
        } else {
            log_image(rs::RESIZE_FAILED);
            out = colour.pixels;
        }
    } else {
        out = colour.pixels;
    }
    alpha.reset();
    // What was made of rows read a row at a time is drawn only once their
    // data is confirmed to be the whole decode's.
    if (colour_in.rows && !colour_in.rows->confirmed()) return;
    if (alpha_rows && !alpha_rows->confirmed()) return;

    if (ow == 0 || oh == 0 || ow > rs::MAX_TARGET_SIDE || oh > rs::MAX_TARGET_SIDE ||
        std::uint64_t(ow) * oh > rs::MAX_IMAGE_PIXELS) {
        log_image(kOutputTooLarge);
        return;
    }
    auto pixels = widened(out, och, std::size_t(ow) * oh);
    if (!pixels) {
        log_image(kNoRgba);
        return;
    }
    out = {};
    rs::Bytes().swap(made);
    rs::Bytes().swap(spread);
    rs::Bytes().swap(enlarged);
    rs::Bytes().swap(whole);
    rs::Bytes().swap(colour_whole);

    std::uint32_t pw = ow, ph = oh;
    if (in_type3_glyph) {
        pw = ow + 2 * kGlyphPadding, ph = oh + 2 * kGlyphPadding;
        if (pw > rs::MAX_TARGET_SIDE || ph > rs::MAX_TARGET_SIDE || std::uint64_t(pw) * ph > rs::MAX_IMAGE_PIXELS) {
            log_image(kPaddingTooLarge);
            return;
        }
        std::vector<Rgba8> padded;
        try {
            padded.assign(std::size_t(pw) * ph, Rgba8{0, 0, 0, 0});
        } catch (const std::bad_alloc&) {
            log_image(kNoPadding);
            return;
        }
        for (std::uint32_t y = 0; y < oh; ++y)
            std::copy_n(pixels->begin() + std::size_t(y) * ow, ow,
                        padded.begin() + std::size_t(y + kGlyphPadding) * pw + kGlyphPadding);
        *pixels = std::move(padded);
        opacities = true;
    }

    sf::Affine s = image_scale(double(width) / ow, double(height) / oh);
    if (in_type3_glyph) s = after(s, sf::Affine{{1, 0, 0, 1, -double(kGlyphPadding), -double(kGlyphPadding)}});
    // A minified image's snapped pixels hold exactly its pixmap; the pixels
    // an image about its own size touches hold its pixmap, or one pixel more
    // on a side, over which it is spread bilinearly.
    const bool fills_snapped =
        snapped && (on_touched_pixels ? pw <= snapped->width && snapped->width - pw <= 1 && ph <= snapped->height &&
                                            snapped->height - ph <= 1
                                      : snapped->width == pw && snapped->height == ph);
    if (fills_snapped && (pw != snapped->width || ph != snapped->height))
        quality = sprent_common::encode::kQualityMedium;
    const sf::Affine placement =
        fills_snapped ? after(snapped->transform, image_scale(double(snapped->width) / pw, double(snapped->height) / ph))
                      : after(t, s);
    auto pixmap = in_type3_glyph ? glyph_pixmap(std::move(*pixels), std::uint16_t(pw), std::uint16_t(ph), opacities)
                                 : std::make_shared<const Pixmap>(Pixmap::from_parts_with_opacity(
                                       std::move(*pixels), std::uint16_t(pw), std::uint16_t(ph), opacities));
    draw_pixmap(std::move(pixmap), quality, placement);
}

std::shared_ptr<const Pixmap> Renderer::glyph_pixmap(std::vector<Rgba8> pixels, std::uint16_t w, std::uint16_t h,
                                                     bool opacities) {
    const auto make = [&] {
        return std::make_shared<const Pixmap>(Pixmap::from_parts_with_opacity(std::move(pixels), w, h, opacities));
    };
    const std::size_t bytes = pixels.size() * sizeof(Rgba8);
    if (bytes > kSharedGlyphImageBytes) return make();
    const auto key =
        lurra_interpret::cache::key_of_bytes(std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()), bytes));
    const auto found = glyph_images.find(key);
    if (found != glyph_images.end())
        for (const auto& p : found->second)
            if (p->width == w && p->height == h && p->may_have_opacities == opacities && p->data == pixels) return p;
    if (glyph_images_kept >= kMaxSharedGlyphImages) return make();
    auto p = make();
    glyph_images[key].push_back(p);
    ++glyph_images_kept;
    return p;
}

void Renderer::draw_samples_with_alpha_mask(const ImageColour& colour, ImageAlpha alpha) {
    const std::uint64_t pixels = std::uint64_t(alpha.width) * alpha.height;
    if (pixels == 0 || pixels > rs::MAX_IMAGE_PIXELS) {
        log_image(kStagingTooLarge);
        return;
    }
    const sf::Affine t = ctx.transform;
    const sf::Affine mt = after(t, image_scale(double(colour.width) / alpha.width, double(colour.height) / alpha.height));
    if (std::hypot(mt.m[0], mt.m[1]) < 1 || std::hypot(mt.m[2], mt.m[3]) < 1) alpha.interpolate = true;
    // The staging image is black everywhere: one pixel standing for all.
    static constexpr std::array<std::uint8_t, 3> kBlack{0, 0, 0};
    const ImageColour staging{kBlack, RasterForm::Rgb, alpha.width, alpha.height, alpha.interpolate, true};

    sprent_cpu::render::RenderContext off_ctx(ctx.width, ctx.height, ctx.render_settings);
    Renderer off(off_ctx, outline_cache, std::nullopt, skip_tiny_images);
    off.resampler = resampler;
    Pixmap canvas(ctx.width, ctx.height);
    off_ctx.set_transform(mt);
    off.draw_samples(staging, alpha);
    alpha_rows_read_whole += off.alpha_rows_read_whole;
    stencils_shrunk_from_bits += off.stencils_shrunk_from_bits;
    off_ctx.flush();
    off_ctx.render_to_pixmap(sprent_cpu::render::Resources{}, canvas);
    // The picture covers a part of the page: only that part's window is kept
    // with the page's drawing until it is rendered.
    auto mask = sprent_common::mask::Mask::alpha_window(canvas);

    ctx.push_layer(std::nullopt, std::nullopt, std::nullopt, std::move(mask), nullptr);
    layer_effects.push_back(true);
    ctx.set_transform(t);
    draw_samples(colour, std::nullopt);
    layer_effects.pop_back();
    ctx.pop_layer();
}

void Renderer::draw_stencil_with_pattern(const DecodedMask& mask, const Paint& paint) {
    const std::uint64_t pixels = std::uint64_t(mask.width) * mask.height;
    if (pixels == 0 || pixels > rs::MAX_IMAGE_PIXELS) {
        log_image(kStencilTooLarge);
        return;
    }
    const sf::Affine t = ctx.transform;
    const double w = mask.width, h = mask.height;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool finite = true;
    for (const auto& p : {t.apply({0, 0}), t.apply({w, 0}), t.apply({0, h}), t.apply({w, h})}) {
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    x0 -= 2, y0 -= 2, x1 += 2, y1 += 2;
    if (!finite || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        log_image(kStencilTransform);
        return;
    }
    const auto saved_blend = ctx.blend_mode;
    ctx.set_transform(sf::Affine{});
    const sf::PathEl box[] = {sf::PathEl::move_to(x0, y0), sf::PathEl::line_to(x1, y0), sf::PathEl::line_to(x1, y1),
                              sf::PathEl::line_to(x0, y1), sf::PathEl::close()};
    ctx.push_clip_layer(box);
    ctx.push_layer(std::nullopt, saved_blend, std::nullopt, nullptr, nullptr);
    ctx.set_transform(t);
    using lurra_interpret::types::PathEl;
    const Path area{PathEl::move_to({0, 0}), PathEl::line_to({w, 0}), PathEl::line_to({w, h}),
                    PathEl::line_to({0, h}), PathEl::close()};
    draw_painted(set_paint(paint, area, false), [&] { ctx.fill_rect(0, 0, w, h); });

    ctx.set_blend_mode(sprent_common::paint::BlendMode{});
    ctx.set_paint_transform(sf::Affine{});
    constexpr std::uint8_t kComposeDestIn = 6;
    ctx.push_blend_layer(sprent_common::paint::BlendMode{sprent_common::paint::kMixNormal, kComposeDestIn});
    ctx.set_transform(t);
    const bool was_glyph = in_type3_glyph;
    in_type3_glyph = false;
    // White everywhere, one pixel standing for all, through the mask.
    static constexpr std::array<std::uint8_t, 3> kWhite{255, 255, 255};
    draw_samples(ImageColour{kWhite, RasterForm::Rgb, mask.width, mask.height, mask.interpolate, true},
                 alpha_of(mask));
    in_type3_glyph = was_glyph;
    ctx.pop_layer();
    ctx.set_blend_mode(saved_blend);
    ctx.pop_layer();
    ctx.pop_layer();
}

void Renderer::draw_pixmap(std::shared_ptr<const Pixmap> pixmap, std::uint8_t quality, const sf::Affine& transform) {
    ctx.set_transform(transform);
    const double w = pixmap->width, h = pixmap->height;
    ctx.set_paint(sprent_cpu::render::ImageBrush{std::move(pixmap), sprent_common::encode::kExtendPad,
                                                 sprent_common::encode::kExtendPad, quality, 1.0f});
    ctx.set_image_tint(std::nullopt);
    ctx.fill_rect(0, 0, w, h);
}

}  // namespace lurra::renderer
