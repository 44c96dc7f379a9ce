// Path construction on the context's current path, and painting: fills,
// strokes and fill-and-stroke handed to the device with the rules for
// figures without area or length, rectangles, transparency grouping and the
// clip requested by W / W* applied after the paint.
#pragma once

#include "lurra/interpret/context.h"
#include "lurra/interpret/device.h"
#include "lurra/interpret/interpret/paint.h"
#include "lurra/interpret/util.h"
#include "lurra/syntax/content.h"

namespace lurra_interpret::interpret::path {

using context::Context;
using types::Affine;
using types::FillRule;
using types::Path;
using types::PathDrawMode;
using types::PathEl;
using types::PathVerb;
using types::Point;

// Elements the current path may hold: a page of "0 0 l" grows the path ten
// times faster than its content, so past this a segment is dropped and the
// content counts as cut short.
inline constexpr std::size_t MAX_PATH_ELEMENTS = 2'097'152;

// Appends a close and moves to the subpath start, unless the path is empty
// or already closed.
void close_path(Context& ctx);
// After a close, a new subpath starts at the current point.
void begin_subpath_after_close(Context& ctx);
void move_to(Context& ctx, Point p);
void line_to(Context& ctx, Point p);
void curve_to(Context& ctx, Point c1, Point c2, Point p);
// v: the first control point is the current point.
void curve_v(Context& ctx, Point c2, Point p);
// y: the second control point is the end point.
void curve_y(Context& ctx, Point c1, Point p);
// re: a closed rectangle; current point and subpath start become (x, y).
void rectangle(Context& ctx, double x, double y, double w, double h);
// The construction operators (m, l, c, v, y, h and re) applied to the
// current path as above; false, with nothing done, for any other.
bool construct(Context& ctx, const lurra_syntax::content::TypedInstruction& ins);

// The hairline a fill of no area draws.
types::StrokeProps hairline();

// The device calls of a fill of `p` (whose fast bounding box is `b`) under
// `t` in `paint`, after the soft mask and blend mode are set.
template <device::Device D>
void fill_path_with(D& dev, const Path& p, const types::Rect& b, const Affine& t, const types::Paint& paint,
                    FillRule rule) {
    if (auto area = util::degenerate_fill_area(p, t)) {
        if (auto r = util::path_as_rect(*area))
            dev.draw_rect(*r, Affine::identity(), paint, PathDrawMode::fill(FillRule::NonZero));
        else
            dev.draw_path(*area, Affine::identity(), paint, PathDrawMode::fill(FillRule::NonZero));
        return;
    }
    if (b.x1 - b.x0 != 0 && b.y1 - b.y0 != 0) {
        if (auto r = util::path_as_rect(p))
            dev.draw_rect(*r, t, paint, PathDrawMode::fill(rule));
        else
            dev.draw_path(p, t, paint, PathDrawMode::fill(rule));
        return;
    }
    const Path line{PathEl::move_to({b.x0, b.y0}), PathEl::line_to({b.x1, b.y1})};
    dev.draw_path(line, t, paint, PathDrawMode::stroked(hairline()));
}

template <device::Device D>
void fill_path_impl(Context& ctx, D& dev, FillRule rule, const Path* given = nullptr) {
    if (!ctx.visible()) return;
    const Affine t = ctx.get().ctm;
    const types::Paint paint = get_paint(ctx, false);
    dev.set_soft_mask(ctx.get().graphics_state.soft_mask);
    dev.set_blend_mode(ctx.get().graphics_state.blend_mode);
    const Path& p = given ? *given : ctx.path;
    fill_path_with(dev, p, util::fast_bounding_box(p), t, paint, rule);
}

template <device::Device D>
void stroke_path_impl(Context& ctx, D& dev) {
    if (!ctx.visible()) return;
    const Affine t = ctx.get().ctm;
    types::StrokeProps props = ctx.stroke_props();
    dev.set_soft_mask(ctx.get().graphics_state.soft_mask);
    dev.set_blend_mode(ctx.get().graphics_state.blend_mode);
    const types::Paint paint = get_paint(ctx, true);
    const auto resolved = util::resolve_degenerate_subpaths(ctx.path, props.line_cap, props.line_width);
    const Path& p = resolved ? *resolved : ctx.path;
    if (p.empty()) return;
    if (auto r = util::path_as_rect(p))
        dev.draw_rect(*r, t, paint, PathDrawMode::stroked(std::move(props)));
    else
        dev.draw_path(p, t, paint, PathDrawMode::stroked(std::move(props)));
}

template <device::Device D>
void apply_pending_clip(Context& ctx, D& dev) {
    const std::optional<FillRule> rule = std::exchange(ctx.pending_clip, std::nullopt);
    if (!rule || ctx.path.empty()) return;
    const Affine t = ctx.get().ctm;
    if (auto area = util::degenerate_fill_area(ctx.path, t)) {
        ctx.push_clip_path(*area, FillRule::NonZero, dev);
        return;
    }
    ctx.push_clip_path(types::transform_path(ctx.path, t), *rule, dev);
}

// Whether a fill-and-stroke must be drawn as one group.
bool needs_group(const Context& ctx);

template <device::Device D>
void fill_stroke_path(Context& ctx, D& dev, FillRule rule) {
    if (ctx.visible() && needs_group(ctx) && !dev.in_knockout_group()) {
        auto& g = ctx.get_mut().graphics_state;
        auto mask = std::move(g.soft_mask);
        g.soft_mask = nullptr;
        const types::BlendMode blend = std::exchange(g.blend_mode, types::BlendMode::Normal);
        dev.set_soft_mask(nullptr);
        dev.push_transparency_group(1.0f, mask, blend);
        dev.mark_knockout_group();
        fill_path_impl(ctx, dev, rule);
        stroke_path_impl(ctx, dev);
        dev.pop_transparency_group();
        auto& g2 = ctx.get_mut().graphics_state;
        g2.soft_mask = std::move(mask);
        g2.blend_mode = blend;
        dev.set_soft_mask(g2.soft_mask);
    } else {
        fill_path_impl(ctx, dev, rule);
        stroke_path_impl(ctx, dev);
    }
    apply_pending_clip(ctx, dev);
    ctx.path.clear();
}

// After S, s, f, F, f*, n: the pending clip, then the path is emptied.
template <device::Device D>
void end_path(Context& ctx, D& dev) {
    apply_pending_clip(ctx, dev);
    ctx.path.clear();
}

}  // namespace lurra_interpret::interpret::path
