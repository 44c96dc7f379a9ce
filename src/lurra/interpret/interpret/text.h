// Text operators on the text state: line moves, the text clip accumulator
// and showing strings. Glyphs are drawn by the font module once fonts are
// read; until then a string moves the text matrix as the no-font rule says
// (no width, vertical) and draws nothing.
#pragma once

#include <span>

#include "lurra/interpret/context.h"
#include "lurra/interpret/device.h"

namespace lurra_interpret::interpret::text {

using context::Context;

// Td and friends: the line matrix moved by (tx, ty), the text matrix set
// to it.
void next_line(Context& ctx, double tx, double ty);

// Appends a glyph outline (user space) to the text clip accumulator; refused,
// with the content-truncated flag, when the accumulator would pass the save
// limit's size (the accumulator is copied by every save).
bool append_text_clip(Context& ctx, const types::Path& outline);

// Moves the text matrix over the codes of a string shown with no font.
void advance_without_font(Context& ctx, std::span<const std::uint8_t> bytes);

template <device::Device D>
void show_text_string(Context& ctx, D&, std::span<const std::uint8_t> bytes) {
    advance_without_font(ctx, bytes);
}

// ET: the accumulator, transformed by the CTM, becomes a clip when it holds
// a drawing segment; then it is emptied.
template <device::Device D>
void end_text(Context& ctx, D& dev) {
    auto& clip = ctx.get_mut().text_state.text_clip;
    bool drawing = false;
    for (const auto& el : clip)
        if (el.verb != types::PathVerb::MoveTo && el.verb != types::PathVerb::ClosePath) drawing = true;
    if (drawing) {
        types::Path device_clip = types::transform_path(clip, ctx.get().ctm);
        ctx.push_clip_path(device_clip, types::FillRule::NonZero, dev);
    }
    ctx.get_mut().text_state.text_clip.clear();
}

}  // namespace lurra_interpret::interpret::text
