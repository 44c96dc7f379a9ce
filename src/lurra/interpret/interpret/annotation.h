// What the page driver asks of each annotation before drawing its
// appearance: whether NoRotate keeps it upright, and whether its subtype is
// a standard one (which decides what the Invisible flag means for it); the
// number arrays of an annotation, and the drawing of a Highlight that has
// no appearance stream.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lurra/interpret/interpret/paint.h"
#include "lurra/interpret/interpret/path.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::interpret {

// False exactly for /Subtype Link and Widget; true for any other name, and
// when /Subtype is missing, not a name, or its references do not end in a
// name within 33 fetches.
bool no_rotate_applies(const lurra_syntax::object::Dict& annotation);

// One of the 28 standard annotation subtypes, byte for byte.
bool is_standard_annotation_type(std::span<const std::uint8_t> subtype);
bool is_standard_annotation_type(std::string_view subtype);

// The numbers of the array under `key` as 32-bit floats (an empty array
// gives an empty list); nothing when the key is missing, its value is not
// an array, or an element is not a number.
std::optional<std::vector<float>> number_array(const lurra_syntax::object::Dict& annotation, std::string_view key);

// The fill of a Highlight without appearance: one closed quadrilateral per
// eight QuadPoints numbers (points 1, 2, 4, 3) in the colour C (1, 3 or 4
// numbers: DeviceGray, DeviceRGB, DeviceCMYK), with the opacity CA clamped
// to [0, 1] (1 when absent), blend mode Multiply and no soft mask; nothing
// when QuadPoints is not a non-empty multiple of 8 numbers or C has another
// length.
struct HighlightFill {
    types::Path path;
    types::Components color;
    float opacity = 1;
};
std::optional<HighlightFill> highlight_fill(const lurra_syntax::object::Dict& annotation);

// Draws a Highlight annotation that has no appearance stream, in page
// space, within a saved and restored graphics state.
template <device::Device D>
void draw_highlight_without_appearance(const lurra_syntax::object::Dict& annotation, context::Context& ctx, D& dev) {
    auto fill = highlight_fill(annotation);
    if (!fill) return;
    ctx.save_state();
    auto& gs = ctx.get_mut().graphics_state;
    gs.fill_color_space = share(space_of(nullptr, fill->color.size()));
    gs.fill_color = fill->color;
    gs.fill_pattern = nullptr;
    gs.fill_alpha = fill->opacity;
    gs.soft_mask = nullptr;
    gs.blend_mode = types::BlendMode::Multiply;
    path::fill_path_impl(ctx, dev, types::FillRule::NonZero, &fill->path);
    ctx.restore_state(dev);
}

}  // namespace lurra_interpret::interpret
