// Patterns: shading patterns (a shading with its matrix, opacity and
// transfer function) and tiling patterns (a cell of content kept with
// everything needed to draw it later), and the wrapper device through which
// the cell of an uncoloured tiling pattern is drawn in its given colour.
//
// Mapping of names: `Pattern::new` is `Pattern::make`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/color.h"
#include "lurra/interpret/device.h"
#include "lurra/interpret/encode.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/interpret/interpret/state.h"
#include "lurra/interpret/shading.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/page.h"

namespace lurra_syntax::xref {
class XRef;
}
namespace lurra_interpret::context {
class Context;
}

namespace lurra_interpret::pattern {

using types::Affine;
using types::Rect;

// XStep and YStep of at most this (in absolute value) make no pattern.
inline constexpr float MIN_TILING_STEP = 0.00390625f;

struct ShadingPattern {
    std::optional<interpret::state::ActiveTransferFunction> transfer_function;
    shading::ShadingRef shading;
    Affine matrix;  // shading space to device space once placed
    float opacity = 1;

    // Prepared for painting `bounds` (device pixels; none: the whole
    // 65536-pixel square for meshes). Never fails.
    encode::EncodedShadingPattern encode_within(const std::optional<Rect>& bounds) const;
};

struct TilingPattern {
    Rect bbox_context;  // the drawing context's clip box, device space
    Rect bbox;
    // The definition's identity: the dictionary's source bytes and the
    // stored stream data, so patterns of equal dictionaries but different
    // content differ.
    cache::Key128 content_digest;
    Affine matrix;
    std::uint64_t id = 0;
    color::Color stroke_color;
    color::Color fill_color;
    lurra_syntax::object::Stream stream;
    const lurra_syntax::xref::XRef* xref = nullptr;
    lurra_syntax::page::Resources resources;
    cache::InterpreterCache cache;
    interpret::InterpreterSettings settings;
    float x_step = 0, y_step = 0;
    // The fill's or stroke's alpha where the pattern paints, applied to
    // the painted cells as to any fill (set when the paint is placed).
    float opacity = 1;
    std::uint32_t nesting_depth = 0;
    bool colored = true;
};

// The process-wide serial number of tiling patterns: the next id.
std::uint64_t next_tiling_id();

class Pattern {
  public:
    using Variant = std::variant<ShadingPattern, std::shared_ptr<const TilingPattern>>;

    explicit Pattern(Variant v) : v_(std::move(v)) {}
    // A dictionary is a shading pattern, a stream a tiling pattern; nothing
    // for anything else or a malformed pattern.
    static std::optional<Pattern> make(const lurra_syntax::object::Object& object,
                                       const context::Context& ctx,
                                       const lurra_syntax::page::Resources& resources,
                                       color::DefaultColorSpaces& defaults);

    const ShadingPattern* shading() const { return std::get_if<ShadingPattern>(&v_); }
    const TilingPattern* tiling() const {
        const auto* t = std::get_if<std::shared_ptr<const TilingPattern>>(&v_);
        return t ? t->get() : nullptr;
    }
    Variant& variant() { return v_; }
    // A shading pattern's opacity 1; a tiling pattern's colours opaque.
    Pattern without_opacity() const;

  private:
    Variant v_;
};

// The shapes of content drawn with one paint: paths, rectangles and image
// masks in the wrapper's paint, glyphs as given, clips forwarded; groups,
// blend modes, knockout and marked content dropped. Soft masks are
// forwarded when `KeepSoftMask` (shape glyphs), dropped otherwise (pattern
// cells). The wrappers never report being in a knockout group and decline
// CMYK groups, so such forms are drawn as ordinary content through them.
template <device::Device Inner, bool KeepSoftMask>
class ShapeDevice : public device::DeviceDefaults<ShapeDevice<Inner, KeepSoftMask>> {
  public:
    ShapeDevice(Inner& inner, types::Paint paint) : inner_(inner), paint_(std::move(paint)) {}

    void set_soft_mask(device::SoftMaskRef mask) {
        if constexpr (KeepSoftMask) inner_.set_soft_mask(std::move(mask));
    }
    void push_clip_path(const types::Path& p, types::FillRule r) { inner_.push_clip_path(p, r); }
    void pop_clip_path() { inner_.pop_clip_path(); }
    void draw_path(const types::Path& p, const Affine& t, const types::Paint&,
                   const types::PathDrawMode& mode) {
        inner_.draw_path(p, t, paint_, mode);
    }
    void draw_rect(const Rect& r, const Affine& t, const types::Paint&,
                   const types::PathDrawMode& mode) {
        using types::PathEl;
        const types::Path p{PathEl::move_to({r.x0, r.y0}), PathEl::line_to({r.x1, r.y0}),
                            PathEl::line_to({r.x1, r.y1}), PathEl::line_to({r.x0, r.y1}),
                            PathEl::close()};
        inner_.draw_path(p, t, paint_, mode);
    }
    void draw_glyph(const font::Glyph& g, const Affine& t, const Affine& gt,
                    const types::Paint& paint, const types::GlyphDrawMode& mode) {
        inner_.draw_glyph(g, t, gt, paint, mode);
    }
    void draw_image(const x_object::DeviceImage& image, const Affine& t) {
        if (auto stencil = image.with_paint(paint_)) inner_.draw_image(*stencil, t);
    }

  private:
    Inner& inner_;
    types::Paint paint_;
};

// An uncoloured tiling pattern's cell drawn in the pattern's given colour.
template <device::Device Inner>
using StencilPatternDevice = ShapeDevice<Inner, false>;

}  // namespace lurra_interpret::pattern
