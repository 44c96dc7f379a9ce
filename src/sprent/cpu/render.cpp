/*
 * Turns the current drawing state into calls on the dispatcher. A drawing encodes its paint first,
 * then hands over the geometry with the transform, the mask and the shared list of encoded paints.
 * Paints name entries of that list by index and rasterising reads it again, so entries must stay
 * in place until then. Rendering flushes, requires all layers to be closed, checks the buffer size
 * and only then rasterises.
 */
#include "sprent/cpu/render.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "sprent/common/fault.h"
#include "sprent/common/mask.h"
#include "sprent/cpu/dispatch/single_threaded.h"

namespace sprent_cpu::render {

namespace sc = sprent_common;
using sc::flatten::PathEl;

// An unknown identifier gives null. The shared pointer keeps a found image alive even if its entry
// is later removed.
std::shared_ptr<const sc::pixmap::Pixmap> ImageRegistry::resolve(std::uint32_t id) const {
    const auto it = images.find(id);
    return it == images.end() ? nullptr : it->second;
}

RenderContext::RenderContext(std::uint16_t w, std::uint16_t h, RenderSettings settings)
    : width(w),
      height(h),
      render_settings(settings),
      dispatcher_(std::make_unique<dispatch::single_threaded::SingleThreadedDispatcher>(w, h, settings.level)) {}

namespace {

// Nearly zero: at most 2^-12 in magnitude (a NaN is not).
bool nearly_zero(double v) { return std::abs(v) <= 1.0 / 4096; }

}  // namespace

// Encoding a gradient or image can append to `encoded_paints`, so each drawing calls this once and
// passes the result on.
sc::paint::Paint RenderContext::encode_current_paint() {
    if (const auto* g = std::get_if<GradientBrush>(&paint))
        return sc::encode::encode_into(*g, encoded_paints, sc::encode::compose(transform, paint_transform));
    if (const auto* im = std::get_if<ImageBrush>(&paint))
        return sc::encode::encode_into(*im, encoded_paints, sc::encode::compose(transform, paint_transform),
                                       image_tint.value_or(sc::encode::ImageTint{}));
    // Only the solid brush is left of the variant here; it never touches the encoded list.
    return sc::paint::PremulColor::from_alpha_color(std::get<SolidBrush>(paint).rgba);
}

void RenderContext::fill_path(std::span<const PathEl> path) {
    const auto p = encode_current_paint();
    dispatcher_->fill_path(path, fill_rule, transform, p, blend_mode, aliasing_threshold, mask, encoded_paints);
}

void RenderContext::stroke_path(std::span<const PathEl> path) {
    const auto p = encode_current_paint();
    dispatcher_->stroke_path(path, stroke, transform, p, blend_mode, aliasing_threshold, mask, encoded_paints);
}

void RenderContext::fill_rect(double x0, double y0, double x1, double y1) {
    const auto p = encode_current_paint();
    const auto& m = transform.m;
    // With both off-diagonal terms near zero the mapped rectangle is still a rectangle along the
    // axes. A quarter turn fails this test and takes the path below, as does an aliasing
    // threshold, which the fast call has no parameter for.
    if (nearly_zero(m[1]) && nearly_zero(m[2]) && !aliasing_threshold) {
        const sc::flatten::PathPoint c[4] = {transform.apply({x0, y0}), transform.apply({x1, y0}),
                                             transform.apply({x0, y1}), transform.apply({x1, y1})};
        sc::rect::RectF64 r{c[0].x, c[0].y, c[0].x, c[0].y};
        for (const auto& q : c) {
            // A negative scale swaps the sides: x from 10 to 20 under −1 becomes −10 to −20.
            // Taking the least and greatest over the corners restores x0 ≤ x1, and fmin and fmax
            // pass over a NaN when the other value is a number.
            r.x0 = std::fmin(r.x0, q.x);
            r.y0 = std::fmin(r.y0, q.y);
            r.x1 = std::fmax(r.x1, q.x);
            r.y1 = std::fmax(r.y1, q.y);
        }
        dispatcher_->fill_rect_fast(r, p, blend_mode, mask, encoded_paints);
        return;
    }
    // A member rather than a local, so that its storage is reused by later rectangles.
    temp_path_.clear();
    temp_path_.push_back(PathEl::move_to(x0, y0));
    temp_path_.push_back(PathEl::line_to(x1, y0));
    temp_path_.push_back(PathEl::line_to(x1, y1));
    temp_path_.push_back(PathEl::line_to(x0, y1));
    temp_path_.push_back(PathEl::close());
    dispatcher_->fill_path(temp_path_, fill_rule, transform, p, blend_mode, aliasing_threshold, mask, encoded_paints);
}

void RenderContext::push_layer(std::optional<std::span<const PathEl>> clip_path,
                               std::optional<sc::paint::BlendMode> blend, std::optional<float> opacity,
                               sc::coarse::MaskRef layer_mask, sc::coarse::FilterRef filter) {
    // Only the mask is dropped; the layer is still pushed, so the caller's matching pop_layer()
    // stays balanced.
    if (layer_mask && (layer_mask->width != width || layer_mask->height != height)) layer_mask.reset();
    dispatcher_->push_layer(clip_path, fill_rule, transform, blend.value_or(sc::paint::BlendMode{}),
                            opacity.value_or(1.0f), aliasing_threshold, std::move(layer_mask), std::move(filter));
}

void RenderContext::push_clip_layer(std::span<const PathEl> path) {
    push_layer(path, std::nullopt, std::nullopt, nullptr, nullptr);
}
void RenderContext::push_blend_layer(sc::paint::BlendMode blend) {
    push_layer(std::nullopt, blend, std::nullopt, nullptr, nullptr);
}
void RenderContext::push_mask_layer(sc::coarse::MaskRef layer_mask) {
    push_layer(std::nullopt, std::nullopt, std::nullopt, std::move(layer_mask), nullptr);
}
void RenderContext::push_backdrop_layer(float opacity, sc::coarse::MaskRef layer_mask) {
    // This goes straight to the dispatcher and not through push_layer(), so the mask's size has to
    // be tested here too.
    if (layer_mask && (layer_mask->width != width || layer_mask->height != height)) layer_mask.reset();
    dispatcher_->push_backdrop_layer(opacity, std::move(layer_mask));
}
void RenderContext::pop_layer() { dispatcher_->pop_layer(); }

void RenderContext::push_clip_path(std::span<const PathEl> path) {
    dispatcher_->push_clip_path(path, fill_rule, transform, aliasing_threshold);
}

void RenderContext::pop_clip_path() { dispatcher_->pop_clip_path(); }
void RenderContext::flush() { dispatcher_->flush(encoded_paints); }
void RenderContext::set_max_coverage(std::uint64_t limit) { dispatcher_->set_max_coverage(limit); }
bool RenderContext::coverage_full() const { return dispatcher_->coverage_full(); }

void RenderContext::render_to_buffer(const Resources& resources, std::span<std::uint8_t> buffer, std::uint16_t w,
                                     std::uint16_t h, std::uint8_t render_mode) {
    // Must come before rasterising, so that the dispatcher has been handed everything drawn so
    // far.
    flush();
    if (!dispatcher_->wide().layer_stack.empty()) sc::internal_fault("some layers haven't been popped yet");
    // The size must match exactly: 10 × 10 needs 400 bytes. Widening `w` first keeps the product
    // from overflowing int on large canvases.
    if (buffer.size() != std::size_t(w) * h * 4) {
        const auto msg = fmt::format("provided width ({}) and height ({}) do not match buffer size ({})", w, h,
                                     buffer.size());
        sc::internal_fault(msg.c_str());
    }
    // The image registry reaches the dispatcher only here, so images named by identifier must
    // still be registered when rendering, not just when drawing.
    dispatcher_->rasterize(buffer, render_mode, w, h, encoded_paints, &resources.image_registry);
}

void RenderContext::render_to_pixmap(const Resources& resources, sc::pixmap::Pixmap& pixmap) {
    // The size passed is the pixmap's own, not the context's.
    render_to_buffer(resources, pixmap.data_as_u8_slice_mut(), pixmap.width, pixmap.height,
                     render_settings.render_mode);
}

}  // namespace sprent_cpu::render
