// Text operators on the text state: line moves, the text clip accumulator
// and showing strings: each code of a string is read, mapped and drawn by
// the text rendering mode (fill, stroke, both as one group, invisible, and
// the same with the glyph's outline added to the text clip), then the text
// position advances by the code's width.
#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "lurra/interpret/context.h"
#include "lurra/interpret/device.h"
#include "lurra/interpret/font/font.h"
#include "lurra/interpret/interpret/paint.h"
#include "lurra/interpret/interpret/path.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::interpret::text {

using context::Context;

// Glyphs looked up and handed to a device on this thread (a work count
// for tests and benchmarks; never reset here).
extern constinit thread_local std::uint64_t GLYPHS_PLACED;

// Td and friends: the line matrix moved by (tx, ty), the text matrix set
// to it.
void next_line(Context& ctx, double tx, double ty);

// Appends a glyph outline (user space) to the text clip accumulator; refused,
// with the content-truncated flag, when the accumulator would pass the save
// limit's size (the accumulator is copied by every save).
bool append_text_clip(Context& ctx, const types::Path& outline);

// The text position moved past a shown code of `length` bytes: the font's
// width, character spacing, word spacing for the one-byte code 32, and
// horizontal scaling in horizontal writing.
void apply_code_advance(Context& ctx, const font::Font& font, std::uint32_t code, std::uint32_t length);

// A glyph's outline mapped by its glyph transform (user space); nothing for
// a Type 3 glyph.
types::Path glyph_clip_path(const font::Glyph& glyph, const types::Affine& glyph_transform);
// Whether a path draws: a line, a curve, or a close joining two different
// points.
bool has_drawing_segment(const types::Path& path);
// Adds a glyph's outline to the text clip accumulator (when it draws).
void clip_glyph(Context& ctx, const font::Glyph& glyph, const types::Affine& glyph_transform);

namespace detail {

// Fill then stroke of one glyph (modes 2 and 6): two draw_glyph calls at the
// same place, the fill paint in fill mode first, then the stroke paint in
// stroke mode with the state's stroke settings.
template <device::Device D>
void fill_then_stroke(Context& ctx, D& dev, const font::PlacedGlyph& g, const types::StrokeProps& props) {
    const types::Affine ctm = ctx.get().ctm;
    dev.draw_glyph(g.glyph, ctm, g.glyph_transform, get_paint(ctx, false), types::GlyphDrawMode{});
    dev.draw_glyph(g.glyph, ctm, g.glyph_transform, get_paint(ctx, true),
                   types::GlyphDrawMode{types::GlyphDrawMode::Kind::Stroke, props});
}

// A device whose `kIgnoresGlyphPaint` is true reads only the kind of a
// glyph's draw mode, never its paint: for it the paint of a glyph that is
// filled, stroked, hidden or only clips is not worked out (fill and stroke
// as one object keeps both paints).
template <class D>
constexpr bool ignores_glyph_paint() {
    if constexpr (requires { D::kIgnoresGlyphPaint; })
        return D::kIgnoresGlyphPaint;
    else
        return false;
}

template <device::Device D>
types::Paint glyph_paint(const Context& ctx, bool stroke) {
    if constexpr (ignores_glyph_paint<D>())
        return types::Paint{};
    else
        return get_paint(ctx, stroke);
}

template <device::Device D>
void draw_placed_glyph(Context& ctx, D& dev, const font::PlacedGlyph& g) {
    using Mode = types::GlyphDrawMode::Kind;
    const auto& gs = ctx.get().graphics_state;
    dev.set_soft_mask(gs.soft_mask);
    dev.set_blend_mode(gs.blend_mode);
    const types::Affine ctm = ctx.get().ctm;
    std::uint8_t mode = ctx.get().text_state.render_mode;
    // Type 3 glyphs are only filled, hidden, or (mode 7) clip nothing.
    if (g.glyph.type3_glyph() && mode != 3 && mode != 7) mode = 0;
    if (mode >= 4) clip_glyph(ctx, g.glyph, g.glyph_transform);
    // The stroke settings are read only for the modes that stroke.
    switch (mode) {
        case 0:
        case 4:
            dev.draw_glyph(g.glyph, ctm, g.glyph_transform, glyph_paint<D>(ctx, false), types::GlyphDrawMode{});
            break;
        case 1:
        case 5:
            dev.draw_glyph(g.glyph, ctm, g.glyph_transform, glyph_paint<D>(ctx, true),
                           types::GlyphDrawMode{Mode::Stroke, ctx.stroke_props()});
            break;
        case 3:
            dev.draw_glyph(g.glyph, ctm, g.glyph_transform, glyph_paint<D>(ctx, false),
                           types::GlyphDrawMode{Mode::Invisible, {}});
            break;
        case 7:
            dev.draw_glyph(g.glyph, ctm, g.glyph_transform, glyph_paint<D>(ctx, false),
                           types::GlyphDrawMode{Mode::Clip, {}});
            break;
        default: {  // 2 and 6: fill and stroke as one object
            const types::StrokeProps props = ctx.stroke_props();
            if (path::needs_group(ctx) && !dev.in_knockout_group()) {
                auto& gm = ctx.get_mut().graphics_state;
                auto mask = std::move(gm.soft_mask);
                gm.soft_mask = nullptr;
                const types::BlendMode blend = std::exchange(gm.blend_mode, types::BlendMode::Normal);
                dev.set_soft_mask(nullptr);
                dev.push_transparency_group(1.0f, mask, blend);
                dev.mark_knockout_group();
                dev.set_blend_mode(types::BlendMode::Normal);
                fill_then_stroke(ctx, dev, g, props);
                dev.pop_transparency_group();
                auto& g2 = ctx.get_mut().graphics_state;
                g2.soft_mask = std::move(mask);
                g2.blend_mode = blend;
                dev.set_soft_mask(g2.soft_mask);
            } else {
                fill_then_stroke(ctx, dev, g, props);
            }
            break;
        }
    }
}

}  // namespace detail

namespace detail {

// The device-space box a glyph's origin must lie in for the device to keep
// the glyph, for glyphs whose glyph space maps by `ctm` × `glyph_transform`
// (only its linear part counts): outside it the glyph would be dropped
// unseen and without any other effect, whatever the glyph. Nothing when the
// device has no such box (it is given every glyph).
template <class D>
std::optional<types::Rect> glyph_origin_window(D& dev, const types::Affine& ctm, const types::Affine& glyph_transform) {
    if constexpr (requires {
                      { dev.glyph_origin_window(ctm, glyph_transform) } -> std::convertible_to<std::optional<types::Rect>>;
                  })
        return dev.glyph_origin_window(ctm, glyph_transform);
    else
        return std::nullopt;
}

// Whether the device reads the glyph ids of outline glyphs. A device that
// reads glyphs by their codes alone (their texts and advances) says
// kReadsGlyphIds = false, and is given glyph id 0 for them where no text
// clip needs their outlines: looking a code's glyph up can take a font's
// whole name index.
template <class D>
constexpr bool reads_glyph_ids() {
    if constexpr (requires { D::kReadsGlyphIds; })
        return D::kReadsGlyphIds;
    else
        return true;
}

inline bool inside(const types::Rect& r, types::Point p) {
    return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
}

// The advances of one font's one-byte codes as a long string meets them
// (each asked of the font once).
class AdvanceMemo {
public:
    font::CodeAdvance get(const font::Font& font, std::uint32_t code) {
        if (code > 255) return font.code_advance(code);
        if (!known_[code]) {
            known_.set(code);
            values_[code] = font.code_advance(code);
        }
        return values_[code];
    }

private:
    std::bitset<256> known_;
    std::array<font::CodeAdvance, 256> values_;
};
// Strings at least this long keep an advance memo.
inline constexpr std::size_t ADVANCE_MEMO_MIN_BYTES = 256;

}  // namespace detail

// One string operand of Tj, ', " or TJ shown with the text state's font.
// No font: nothing is drawn and the position stays. The Helvetica
// replacement does not draw a string holding a byte of 0x80 or more, but
// advances over it. A glyph the device would drop for its place alone is
// not looked up or drawn.
template <device::Device D>
void show_text_string(Context& ctx, D& dev, const lurra_syntax::page::Resources& resources,
                      std::span<const std::uint8_t> bytes) {
    const auto& slot = ctx.get().text_state.font;
    if (!slot.font) return;
    const font::FontRef font = slot.font;
    bool draw = true;
    if (slot.replacement)
        for (std::uint8_t b : bytes)
            if (b >= 0x80) draw = false;
    // Glyphs off the device's view are skipped, except in modes that add to
    // the text clip; the window is the same for every glyph of the string.
    const bool may_skip = ctx.get().text_state.render_mode < 4;
    // Type 3 glyphs run the procedure of their id; modes 4 to 7 clip to the
    // outlines.
    const bool ids = detail::reads_glyph_ids<D>() || !may_skip || font->as<font::type3::Type3>() != nullptr;
    std::optional<types::Rect> window;
    bool window_made = false;
    // On the heap, made only for a long string: a memo held in place would
    // be cleared (2 KiB) for every string shown.
    std::unique_ptr<detail::AdvanceMemo> memo;
    if (bytes.size() >= detail::ADVANCE_MEMO_MIN_BYTES) memo = std::make_unique<detail::AdvanceMemo>();
    for (std::size_t pos = 0; pos < bytes.size();) {
        const font::CodeRead rc = font->read_code(bytes, pos);
        if (draw && ctx.visible()) {
            const auto d = font->origin_displacement(rc.code);
            const auto& ts = ctx.get().text_state;
            const types::Affine& ctm = ctx.get().ctm;
            const types::Affine t =
                font::glyph_transform({ts.text_matrix, ts.font_size, ts.horizontal_scaling, ts.rise}, d.x, d.y);
            if (may_skip && !window_made) {
                window = detail::glyph_origin_window(dev, ctm, t);
                window_made = true;
            }
            if (!window || detail::inside(*window, ctm.apply({t.m[4], t.m[5]}))) {
                const std::uint32_t glyph_id = ids ? font->map_code(rc.code) : 0;
                const font::PlacedGlyph g = font::get_glyph(font, glyph_id, rc.code, ctx, resources, d.x, d.y);
                detail::draw_placed_glyph(ctx, dev, g);
                ++GLYPHS_PLACED;
            }
        }
        if (memo) {
            const font::CodeAdvance a = memo->get(*font, rc.code);
            ctx.get_mut().text_state.apply_advance(a.width, a.vertical, rc.length == 1 && rc.code == 32);
        } else {
            apply_code_advance(ctx, *font, rc.code, rc.length);
        }
        pos += rc.length;
    }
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
