// The drawing device: everything the interpreter paints, clips, groups or
// marks reaches a device through these operations. The interpreter is a
// template over the device type (no run-time dispatch): each device type
// gets its own copy of the loop, instantiated in the device's library.
//
// `DeviceDefaults<D>` gives every operation a body that does nothing (the
// queries answer no, an empty list, or decline); a device derives from it and
// defines what it uses. `draw_rect` falls back to `draw_path` with the closed
// path of the rectangle's four corners.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lurra/interpret/types.h"

namespace lurra_interpret::soft_mask {
class SoftMask;
}
namespace lurra_interpret::font {
class Glyph;
}
namespace lurra_interpret::x_object {
class DeviceImage;  // a raster image, or a stencil mask with its paint
}
namespace lurra_interpret::cmyk_group {
class CmykGroup;
}

namespace lurra_interpret::device {

using types::Affine;
using types::BlendMode;
using types::FillRule;
using types::GlyphDrawMode;
using types::Paint;
using types::Path;
using types::PathDrawMode;
using types::Rect;

using SoftMaskRef = std::shared_ptr<const soft_mask::SoftMask>;
using CmykGroupRef = std::shared_ptr<cmyk_group::CmykGroup>;

template <class D>
concept Device = requires(D& d, const Path& path, const Affine& t, const Paint& paint,
                          const PathDrawMode& mode, const Rect& rect, const font::Glyph& glyph,
                          const GlyphDrawMode& gmode, const x_object::DeviceImage& image,
                          SoftMaskRef mask, CmykGroupRef group, std::span<const std::uint8_t> bytes) {
    d.set_soft_mask(mask);
    d.set_blend_mode(BlendMode::Normal);
    d.push_clip_path(path, FillRule::NonZero);
    d.pop_clip_path();
    d.push_transparency_group(1.0f, mask, BlendMode::Normal);
    d.pop_transparency_group();
    { d.in_knockout_group() } -> std::convertible_to<bool>;
    d.mark_knockout_group();
    { d.in_shape_pass() } -> std::convertible_to<bool>;
    d.begin_shape_pass();
    d.end_shape_pass();
    d.begin_knockout_pass(BlendMode::Normal);
    { d.end_knockout_pass() } -> std::convertible_to<std::vector<BlendMode>>;
    d.draw_path(path, t, paint, mode);
    d.draw_rect(rect, t, paint, mode);
    d.draw_glyph(glyph, t, t, paint, gmode);
    d.draw_image(image, t);
    d.knockout_image(image, t);
    d.knockout_shape(path);
    { d.draw_isolated_cmyk_group(group) } -> std::convertible_to<bool>;
    d.note_non_cmyk_blending();
    d.begin_marked_content(bytes, std::optional<std::int32_t>{});
    d.end_marked_content();
    d.actual_text(bytes);
};

// Do-nothing bodies for every operation (CRTP: `D` is the device).
template <class D>
struct DeviceDefaults {
    void set_soft_mask(SoftMaskRef) {}
    void set_blend_mode(BlendMode) {}
    void push_clip_path(const Path&, FillRule) {}
    void pop_clip_path() {}
    void push_transparency_group(float, SoftMaskRef, BlendMode) {}
    void pop_transparency_group() {}
    bool in_knockout_group() { return false; }
    void mark_knockout_group() {}
    bool in_shape_pass() { return false; }
    void begin_shape_pass() {}
    void end_shape_pass() {}
    void begin_knockout_pass(BlendMode) {}
    std::vector<BlendMode> end_knockout_pass() { return {}; }
    void draw_path(const Path&, const Affine&, const Paint&, const PathDrawMode&) {}
    // The rectangle as the closed path of its four corners.
    void draw_rect(const Rect& r, const Affine& t, const Paint& paint, const PathDrawMode& mode) {
        using types::PathEl;
        const Path p{PathEl::move_to({r.x0, r.y0}), PathEl::line_to({r.x1, r.y0}),
                     PathEl::line_to({r.x1, r.y1}), PathEl::line_to({r.x0, r.y1}), PathEl::close()};
        static_cast<D&>(*this).draw_path(p, t, paint, mode);
    }
    void draw_glyph(const font::Glyph&, const Affine&, const Affine&, const Paint&, const GlyphDrawMode&) {}
    void draw_image(const x_object::DeviceImage&, const Affine&) {}
    void knockout_image(const x_object::DeviceImage&, const Affine&) {}
    void knockout_shape(const Path&) {}
    bool draw_isolated_cmyk_group(CmykGroupRef) { return false; }
    void note_non_cmyk_blending() {}
    void begin_marked_content(std::span<const std::uint8_t>, std::optional<std::int32_t>) {}
    void end_marked_content() {}
    void actual_text(std::span<const std::uint8_t>) {}
};

// A device that draws nothing.
struct NullDevice : DeviceDefaults<NullDevice> {};

static_assert(Device<NullDevice>);

}  // namespace lurra_interpret::device
