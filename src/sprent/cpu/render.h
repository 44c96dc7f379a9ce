// The render context: the drawing state (paint, transforms, stroke, fill
// rule, blend mode, mask, aliasing threshold), the list of encoded paints and
// the dispatcher every drawing goes to; pixels come out of `render_to_buffer`
// as premultiplied RGBA8 rows. Gradient and image brushes are encoded anew by
// every drawing that uses them, under the transform after the paint
// transform; an image takes the image tint set at that moment. Layers group drawing
// under a clip path, blend mode, opacity and mask; a mask of another size
// than the canvas is dropped and the layer pushed without it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "sprent/common/coarse.h"
#include "sprent/common/encode.h"
#include "sprent/common/flatten.h"
#include "sprent/common/paint.h"
#include "sprent/common/pixmap.h"
#include "sprent/common/simd.h"
#include "sprent/common/stroke.h"
#include "sprent/common/strip.h"
#include "sprent/cpu/dispatch.h"

namespace sprent_cpu::render {

struct RenderSettings {
    sprent_common::Level level = sprent_common::kLevelScalar;
    std::uint16_t num_threads = 0;
    std::uint8_t render_mode = 0;
};

// A straight (not premultiplied) sRGB colour, nominally 0 to 1.
struct SolidBrush {
    std::array<float, 4> rgba{0, 0, 0, 1};
};
using GradientBrush = sprent_common::encode::Gradient;
using ImageBrush = sprent_common::encode::ImageBrush;
using Brush = std::variant<SolidBrush, GradientBrush, ImageBrush>;

// Registered images by identifier, found through the image resolver.
class ImageRegistry final : public sprent_common::paint::ImageResolver {
public:
    std::unordered_map<std::uint32_t, std::shared_ptr<const sprent_common::pixmap::Pixmap>> images;
    std::shared_ptr<const sprent_common::pixmap::Pixmap> resolve(std::uint32_t id) const override;
};

struct Resources {
    ImageRegistry image_registry;
};

class RenderContext {
public:
    std::uint16_t width;
    std::uint16_t height;
    RenderSettings render_settings;
    Brush paint = SolidBrush{};
    sprent_common::flatten::Affine paint_transform;
    sprent_common::flatten::Affine transform;
    sprent_common::flatten::StrokeStyle stroke;
    sprent_common::strip::FillRule fill_rule = sprent_common::strip::FillRule::NonZero;
    sprent_common::paint::BlendMode blend_mode;
    std::optional<std::uint8_t> aliasing_threshold;
    sprent_common::coarse::MaskRef mask;
    // Alpha-mask (mode 0) or multiply (mode 1) tint of image paints; none
    // when absent.
    std::optional<sprent_common::encode::ImageTint> image_tint;
    std::vector<sprent_common::encode::EncodedPaint> encoded_paints;

    RenderContext(std::uint16_t w, std::uint16_t h, RenderSettings settings = {});
    static RenderContext new_with(std::uint16_t w, std::uint16_t h, RenderSettings settings = {}) {
        return RenderContext(w, h, settings);
    }

    void set_paint(Brush brush) { paint = std::move(brush); }
    void set_stroke(sprent_common::flatten::StrokeStyle s) { stroke = std::move(s); }
    void set_transform(const sprent_common::flatten::Affine& t) { transform = t; }
    void set_paint_transform(const sprent_common::flatten::Affine& t) { paint_transform = t; }
    void set_fill_rule(sprent_common::strip::FillRule r) { fill_rule = r; }
    void set_blend_mode(sprent_common::paint::BlendMode b) { blend_mode = b; }
    void set_aliasing_threshold(std::optional<std::uint8_t> t) { aliasing_threshold = t; }
    void set_mask(sprent_common::coarse::MaskRef m) { mask = std::move(m); }
    void reset_mask() { mask.reset(); }
    void set_image_tint(std::optional<sprent_common::encode::ImageTint> t) { image_tint = t; }

    // The paint of the next drawing: a solid colour premultiplied, as floats
    // and as bytes ⌊v·255 + 0.5⌋ clamped to 0 … 255 (NaN gives 0); a
    // gradient or image appended to the encoded paints and named by index.
    sprent_common::paint::Paint encode_current_paint();

    void fill_path(std::span<const sprent_common::flatten::PathEl> path);
    void stroke_path(std::span<const sprent_common::flatten::PathEl> path);
    // (x0, y0, x1, y1) in path space; axis-aligned under the transform (|b|,
    // |c| ≤ 2^-12) and without an aliasing threshold it skips flattening.
    void fill_rect(double x0, double y0, double x1, double y1);
    // Opens a layer; a missing blend mode is source-over with Normal, a
    // missing opacity 1. The clip path is filled with the current fill rule
    // under the current transform.
    void push_layer(std::optional<std::span<const sprent_common::flatten::PathEl>> clip_path,
                    std::optional<sprent_common::paint::BlendMode> blend, std::optional<float> opacity,
                    sprent_common::coarse::MaskRef layer_mask, sprent_common::coarse::FilterRef filter);
    void push_clip_layer(std::span<const sprent_common::flatten::PathEl> path);
    void push_blend_layer(sprent_common::paint::BlendMode blend);
    void push_mask_layer(sprent_common::coarse::MaskRef layer_mask);
    // Opens a non-isolated layer: it starts as a copy of what lies beneath
    // it, so that its content blends with that, and when popped moves what
    // lies beneath towards its content by the mask and opacity (Normal
    // blending).
    void push_backdrop_layer(float opacity, sprent_common::coarse::MaskRef layer_mask);
    void pop_layer();
    void push_clip_path(std::span<const sprent_common::flatten::PathEl> path);
    void pop_clip_path();
    void flush();
    void set_max_coverage(std::uint64_t limit);
    bool coverage_full() const;
    // Rasterises everything drawn into `buffer` (width × height × 4 bytes,
    // else an internal fault).
    void render_to_buffer(const Resources& resources, std::span<std::uint8_t> buffer, std::uint16_t w,
                          std::uint16_t h, std::uint8_t render_mode);
    void render_to_pixmap(const Resources& resources, sprent_common::pixmap::Pixmap& pixmap);

    const dispatch::Dispatcher& dispatcher() const { return *dispatcher_; }

private:
    std::vector<sprent_common::flatten::PathEl> temp_path_;
    std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

}  // namespace sprent_cpu::render
