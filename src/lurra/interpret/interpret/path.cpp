/*
 * Builds the context's current path from the construction operators, keeping the element list, the
 * current point and the subpath start in step. construct reads the operands and calls the matching
 * function, which checks for room before changing anything, so a refused segment leaves all three
 * as they were. The remaining functions serve painting: the hairline style and the test for
 * grouping a fill with its stroke.
 */
#include "lurra/interpret/interpret/path.h"

namespace lurra_interpret::interpret::path {

namespace {

// Room for `n` more elements; otherwise the content is cut short.
bool room(Context& ctx, std::size_t n) {
    // interpret_page_content turns the note into a ContentTruncated warning once the page has run.
    if (ctx.path.size() + n <= MAX_PATH_ELEMENTS) return true;
    context::note_content_truncated();
    return false;
}

}  // namespace

void close_path(Context& ctx) {
    if (ctx.path.empty() || ctx.path.back().verb == PathVerb::ClosePath || !room(ctx, 1)) return;
    ctx.path.push_back(PathEl::close());
    ctx.current_point = ctx.subpath_start;
}

void begin_subpath_after_close(Context& ctx) {
    if (ctx.path.empty() || ctx.path.back().verb != PathVerb::ClosePath || !room(ctx, 1)) return;
    // After a rectangle at (10, 20), a line to (50, 60) first gets a move to (10, 20); a later
    // close then returns there.
    ctx.subpath_start = ctx.current_point;
    ctx.path.push_back(PathEl::move_to(ctx.current_point));
}

void move_to(Context& ctx, Point p) {
    if (!room(ctx, 1)) return;
    ctx.subpath_start = p;
    ctx.current_point = p;
    ctx.path.push_back(PathEl::move_to(p));
}

void line_to(Context& ctx, Point p) {
    // The empty test matters because clearing the path leaves the old current point behind. Room
    // for two covers the move that may come first, so the pair goes in whole or not at all.
    if (ctx.path.empty() || !room(ctx, 2)) return;
    begin_subpath_after_close(ctx);
    ctx.path.push_back(PathEl::line_to(p));
    ctx.current_point = p;
}

void curve_to(Context& ctx, Point c1, Point c2, Point p) {
    if (ctx.path.empty() || !room(ctx, 2)) return;
    begin_subpath_after_close(ctx);
    ctx.path.push_back(PathEl::curve_to(c1, c2, p));
    ctx.current_point = p;
}

void curve_v(Context& ctx, Point c2, Point p) {
    if (ctx.path.empty()) return;
    const Point c1 = ctx.current_point;
    curve_to(ctx, c1, c2, p);
}

void curve_y(Context& ctx, Point c1, Point p) { curve_to(ctx, c1, p, p); }

void rectangle(Context& ctx, double x, double y, double w, double h) {
    // All five elements or none, so a rectangle is never left open. Negative sizes are kept: x 10
    // with w -5 runs from 10 to 5.
    if (!room(ctx, 5)) return;
    ctx.path.push_back(PathEl::move_to({x, y}));
    ctx.path.push_back(PathEl::line_to({x + w, y}));
    ctx.path.push_back(PathEl::line_to({x + w, y + h}));
    ctx.path.push_back(PathEl::line_to({x, y + h}));
    ctx.path.push_back(PathEl::close());
    // As PDF defines re: the current point and subpath start are (x, y).
    ctx.current_point = {x, y};
    ctx.subpath_start = {x, y};
}

types::StrokeProps hairline() {
    types::StrokeProps s;
    s.line_width = 0.001f;
    s.miter_limit = 10;
    s.line_cap = types::LineCap::Butt;
    s.line_join = types::LineJoin::Bevel;
    return s;
}

bool needs_group(const Context& ctx) {
    const auto& g = ctx.get().graphics_state;
    auto pattern_space = [](const types::ColorSpaceRef& s) {
        return s && s->kind() == color::ColorSpaceKind::Pattern;
    };
    // At alpha 0.5, a fill and a stroke painted separately would cover 0.75 where they overlap.
    // Patterns count even at full alpha, and a null space handle means a device space, so it does
    // not.
    return g.stroke_alpha < 1 || g.fill_alpha < 1 || g.soft_mask != nullptr ||
           g.blend_mode != types::BlendMode::Normal || g.stroke_pattern != nullptr || g.fill_pattern != nullptr ||
           pattern_space(g.stroke_color_space) || pattern_space(g.fill_color_space);
}

// True means only that the operator belongs here: a segment dropped for want of room or of a
// starting point still gives true.
bool construct(Context& ctx, const lurra_syntax::content::TypedInstruction& ins) {
    using lurra_syntax::content::Kind;
    auto pt = [&](std::size_t k) { return Point{ins.number(k), ins.number(k + 1)}; };
    switch (ins.kind) {
        case Kind::BeginSubpath: move_to(ctx, pt(0)); return true;
        case Kind::AppendLine: line_to(ctx, pt(0)); return true;
        case Kind::AppendCurve: curve_to(ctx, pt(0), pt(2), pt(4)); return true;
        case Kind::AppendCurveInitialReplicated: curve_v(ctx, pt(0), pt(2)); return true;
        case Kind::AppendCurveFinalReplicated: curve_y(ctx, pt(0), pt(2)); return true;
        case Kind::CloseSubpath: close_path(ctx); return true;
        case Kind::AppendRectangle: rectangle(ctx, ins.number(0), ins.number(1), ins.number(2), ins.number(3)); return true;
        default: return false;
    }
}

}  // namespace lurra_interpret::interpret::path
