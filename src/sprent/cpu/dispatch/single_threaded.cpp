/*
 * Turns drawing calls into coverage strips, sorts the strips into command lists per wide tile, and
 * replays those lists into pixels. The coverage bytes gather in `strip_storage.alphas`, which the
 * commands are run against at render time, so they have to stay until `reset`. Clip paths sit on a
 * stack of their own whose top is applied while strips are made, whereas layers are recorded in
 * the tiles as buffers that `pop_layer` closes in reverse order. Without filters the output
 * regions are rendered directly; with filters the render graph is walked and filter layers are
 * rendered into pixmaps.
 */
#include "sprent/cpu/dispatch/single_threaded.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "sprent/common/fault.h"
#include "sprent/cpu/dispatch/clip_layers.h"
#include "sprent/cpu/fine/lowp.h"
#include "sprent/cpu/filter.h"
#include "sprent/cpu/fine.h"
#include "sprent/cpu/layer_manager.h"
#include "sprent/cpu/region.h"

namespace sprent_cpu::dispatch::single_threaded {

namespace sc = sprent_common;
using sc::internal_fault;
using sc::flatten::PathEl;
using sc::flatten::PathPoint;
using sc::flatten::PathVerb;

SingleThreadedDispatcher::SingleThreadedDispatcher(std::uint16_t width, std::uint16_t height, sc::Level lvl)
    : wide_(width, height), strip_generator(width, height, lvl), level(lvl) {
    add_root_node();
    // Two coverage bytes per pixel, up to the limit: an 800 x 600 canvas asks for 960000. The
    // first factor is widened before multiplying, so the product is not formed in `int`.
    const std::size_t reserve = std::min<std::size_t>(2 * std::size_t(width) * height, kCoverageReserveLimit);
    try {
        strip_storage.alphas.reserve(reserve);
        // The capacity really obtained, which may exceed the request. `coverage_held` compares
        // against it to tell the reservation from later growth.
        coverage_reserved = strip_storage.alphas.capacity();
    } catch (const std::bad_alloc&) {
        // Refused address space: the coverage grows as it is stored.
    }
}

// The root covers the whole tile grid under layer id 0. `push_layer` increments before it uses an
// id, so its layers start at 1 and 0 stays with the root. The graph needs this node again after
// each clear, hence the call in `reset`.
void SingleThreadedDispatcher::add_root_node() {
    render_graph.add_node(sc::render_graph::RootLayer{0, {{0, 0, wide_.width_tiles(), wide_.height_tiles()}}});
}

std::string SingleThreadedDispatcher::debug() const {
    return fmt::format(
        "SingleThreadedDispatcher {{ wide: {} x {} wide tiles, clip_context: {} clips, strip_generator: {} x {}, "
        "strip_storage: {} coverage bytes, level: {}, layer_id_next: {}, render_graph: {} nodes, "
        "coverage_full: {}, max_coverage: {} }}",
        wide_.width_tiles(), wide_.height_tiles(), clip_context.clip_stack.size(), strip_generator.width,
        strip_generator.height, strip_storage.alphas.size(), int(level), layer_id_next, render_graph.nodes.size(),
        coverage_full_,
        max_coverage);
}

namespace {

template <class T>
std::size_t held(const std::vector<T>& v) {
    // Capacity rather than size, because cleared vectors keep their memory and it still counts as
    // held.
    return v.capacity() * sizeof(T);
}

std::size_t held(const sprent_common::strip_generator::StripStorage& s) {
    return held(s.strips) + s.alphas.capacity();
}

}  // namespace

// The initial reservation counts only as far as it is filled, while grown storage counts in full.
// With 1000 bytes reserved and 200 stored the result is 200; once the vector has grown to a
// capacity of 2000 it is 2000.
std::size_t SingleThreadedDispatcher::coverage_held() const {
    const auto& a = strip_storage.alphas;
    return a.capacity() > coverage_reserved ? a.capacity() : a.size();
}

// Estimates the heap memory of the recorded scene. The coverage bytes of `strip_storage` are left
// out, since `room_for` adds them through `coverage_held` and they would otherwise count twice. It
// visits all tiles, which is why the sum is not taken on every draw.
std::size_t SingleThreadedDispatcher::scene_bytes() const {
    std::size_t n = held(strip_storage.strips) + held(clip_context.storage) +
                    held(clip_context.temp_storage) + held(clip_context.clip_stack);
    n += held(strip_generator.line_buf) + held(strip_generator.temp_storage) + held(strip_generator.tiles.tile_buf) +
         strip_generator.reuse.held_bytes();
    n += held(wide_.tiles) + held(wide_.attrs.fill) + held(wide_.attrs.clip);
    for (const auto& c : wide_.clip_stack) n += held(c.strips);
    for (const auto& t : wide_.tiles) {
        n += held(t.cmds) + held(t.layer_ids) + held(t.push_buf_indices);
        // Buckets and one node per entry of the range map.
        n += t.layer_cmd_ranges.bucket_count() * sizeof(void*) +
             t.layer_cmd_ranges.size() * (sizeof(std::pair<const std::uint32_t, sprent_common::coarse::LayerCommandRanges>) +
                                           2 * sizeof(void*));
    }
    return n;
}

// Decides whether one more shape may be recorded, given the coverage bytes already stored. Callers
// must ask before generating strips, and on refusal they set `coverage_full_` and leave the shape
// out.
bool SingleThreadedDispatcher::room_for(std::size_t stored) const {
    // Charges the shape in advance with two bytes per canvas pixel, since its real coverage is not
    // known yet. On a 100 x 100 canvas with 5000 bytes stored the cost is 25000, which a limit of
    // 25000 already refuses. The 64-bit type matters: 65535 x 65535 pixels cost 8589672450 bytes,
    // more than 32 bits hold.
    const std::uint64_t cost = 2 * std::uint64_t(strip_generator.width) * strip_generator.height + stored;
    if (cost >= std::min(max_coverage, sc::strip_generator::kCoverageBudgetCap)) return false;
    // The scene is measured once per interval, counting calls that passed the coverage test. Calls
    // in between are judged by the last figure, so a single draw does not pay for a walk over the
    // tiles.
    if (++calls_since_measure_ >= kSceneMeasureInterval) {
        calls_since_measure_ = 0;
        scene_measured_ = scene_bytes() + coverage_held();
    }
    return scene_measured_ < max_scene_bytes;
}

// Gives the strips and coverage of the top clip, or nothing when drawing is unclipped. The top
// alone is enough, because `push_clip_path` intersects a new clip with the one below it. A refused
// clip yields empty spans, which is not the same as no clip. The spans point into
// `clip_context.storage` and must not be kept across a push or pop.
std::optional<sc::clip::StripsRef> SingleThreadedDispatcher::active_clip() const {
    if (clip_context.clip_stack.empty()) return std::nullopt;
    const auto& top = clip_context.clip_stack.back();
    const auto& s = clip_context.storage;
    // A clip records just its start offsets; its data runs to the end of the storage, because a
    // later clip is appended behind it and cut off again when popped.
    return sc::clip::StripsRef{std::span(s.strips).subspan(top.strip_start),
                               std::span(s.alphas).subspan(top.alpha_start)};
}

// The pixel box that drawing can touch. The top box already lies within those of the clips beneath
// it, so there is no need to walk the stack.
sc::geometry::RectU16 SingleThreadedDispatcher::bounds() const {
    if (clip_context.clip_stack.empty()) return {0, 0, strip_generator.width, strip_generator.height};
    return clip_context.clip_stack.back().bbox;
}

// Second half of filling and stroking: it takes the lines that `strip_generator.flatten` has just
// left in the generator, so that call has to come directly before. The strips are handed to the
// wide tiles as a whole and therefore must belong to this shape alone.
void SingleThreadedDispatcher::draw_lines(sc::strip::FillRule rule, std::optional<std::uint8_t> threshold,
                                          const sc::paint::Paint& paint, sc::paint::BlendMode blend,
                                          sc::coarse::MaskRef mask, EncodedPaints encoded) {
    strip_generator.generate_with_clip(threshold, strip_storage, rule, active_clip());
    wide_.generate(strip_storage.strips, paint, blend, 0, std::move(mask), encoded);
}

void SingleThreadedDispatcher::fill_path(Path path, sc::strip::FillRule rule, const sc::flatten::Affine& t,
                                         const sc::paint::Paint& paint, sc::paint::BlendMode blend,
                                         std::optional<std::uint8_t> threshold, sc::coarse::MaskRef mask,
                                         EncodedPaints encoded) {
    // A refused shape is dropped entirely rather than drawn in part, and `coverage_full_` stays
    // set until `reset`. The test has to precede `flatten` so that a full scene does no further
    // work on the path.
    if (!room_for(strip_storage.alphas.size())) {
        coverage_full_ = true;
        return;
    }
    strip_generator.flatten(path, t, bounds());
    draw_lines(rule, threshold, paint, blend, std::move(mask), encoded);
}

namespace {

// Distance from p to the chord c → c + d at the clamped projection.
double chord_distance(PathPoint c, PathPoint d, PathPoint p) {
    const double dd = d.x * d.x + d.y * d.y;
    double t = 0;
    // Clamping measures to the chord's end when the projection falls beyond it. For a chord from
    // (0,0) to (10,0) and the point (12,3), t is 1.2, becomes 1, and the distance is about 3.6
    // instead of 3. A chord of zero length leaves t at 0, which gives the distance to c.
    if (dd > 0) t = std::clamp(((p.x - c.x) * d.x + (p.y - c.y) * d.y) / dd, 0.0, 1.0);
    // Overflowing coordinates can make the quotient infinity over infinity, and `std::clamp` lets
    // a NaN through. The start of the chord is used then.
    if (std::isnan(t)) t = 0;
    return std::hypot(p.x - (c.x + t * d.x), p.y - (c.y + t * d.y));
}

// Tells whether the points an outline really uses are finite; `stroke_path` retries with a cleaned
// path when they are not.
bool finite_outline(std::span<const PathEl> outline) {
    for (const auto& e : outline) {
        // Number of points the verb uses: none for a close, two for a quad, three for a cubic, one
        // for a move or line. The remaining slots of `e.p` are not looked at.
        int n = e.verb == PathVerb::ClosePath ? 0 : e.verb == PathVerb::QuadTo ? 2 : e.verb == PathVerb::CubicTo ? 3 : 1;
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(e.p[std::size_t(k)].x) || !std::isfinite(e.p[std::size_t(k)].y)) return false;
    }
    return true;
}

}  // namespace

// Prepares a path for a second stroke expansion by removing curve shapes that have no usable
// direction: nearly straight curves become lines, and a cubic whose second control point sits on
// its end point gets that point moved slightly. Each input element gives one output element, so
// subpaths and closes keep their places. `tol` is in the path's own units, before the transform.
std::vector<PathEl> clean_stroke_path(Path path, double tol) {
    std::vector<PathEl> out;
    out.reserve(path.size());
    // `cur` is where the next segment begins, and `start` is where the subpath began; a close
    // moves `cur` back there, so a curve following it is measured from the right point.
    PathPoint cur{0, 0}, start{0, 0};
    for (const auto& e : path) {
        PathEl o = e;
        switch (e.verb) {
            case PathVerb::MoveTo:
                start = cur = e.p[0];
                break;
            case PathVerb::LineTo:
                cur = e.p[0];
                break;
            case PathVerb::ClosePath:
                cur = start;
                break;
            case PathVerb::QuadTo: {
                const PathPoint d{e.p[1].x - cur.x, e.p[1].y - cur.y};
                // With tol 0.25 and a chord from (0,0) to (10,0), a control point at (5,0.2) gives
                // a line and one at (5,1) keeps the curve. A NaN distance fails the comparison, so
                // such a curve is kept as well.
                if (chord_distance(cur, d, e.p[0]) <= tol) o = PathEl::line_to(e.p[1].x, e.p[1].y);
                cur = e.p[1];
                break;
            }
            case PathVerb::CubicTo: {
                const PathPoint p1 = e.p[0], p3 = e.p[2];
                PathPoint p2 = e.p[1];
                const PathPoint d{p3.x - cur.x, p3.y - cur.y};
                // Both control points must be close to the chord. As the distance is clamped to
                // the chord's ends, a point at (14,0) on a chord from (0,0) to (10,0) is 4 away,
                // so a curve that overshoots and turns back is not flattened into a line.
                if (chord_distance(cur, d, p1) <= tol && chord_distance(cur, d, p2) <= tol) {
                    o = PathEl::line_to(p3.x, p3.y);
                } else if (p2.x == p3.x && p2.y == p3.y) {
                    const double l1 = std::hypot(p1.x - p3.x, p1.y - p3.y);
                    const double lc = std::hypot(cur.x - p3.x, cur.y - p3.y);
                    if (l1 > tol) {
                        // A second control point lying on the end point leaves the curve without a
                        // direction there, so it is moved by tol towards the first one. With p1
                        // (0,4), p3 (10,4) and tol 0.25, l1 is 10 and p2 becomes (9.75,4).
                        // Requiring l1 to exceed tol also keeps the divisor above zero.
                        p2 = {p3.x + tol * (p1.x - p3.x) / l1, p3.y + tol * (p1.y - p3.y) / l1};
                    } else if (lc > tol) {
                        p2 = {p3.x + tol * (cur.x - p3.x) / lc, p3.y + tol * (cur.y - p3.y) / lc};
                    }
                    o = PathEl::curve_to(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
                }
                cur = p3;
                break;
            }
        }
        out.push_back(o);
    }
    return out;
}

// Expands the stroke into an outline in the path's own space and fills that outline. The transform
// is applied when the outline is flattened, so the stroke's width is scaled along with the path.
void SingleThreadedDispatcher::stroke_path(Path path, const sc::flatten::StrokeStyle& stroke,
                                           const sc::flatten::Affine& t, const sc::paint::Paint& paint,
                                           sc::paint::BlendMode blend, std::optional<std::uint8_t> threshold,
                                           sc::coarse::MaskRef mask, EncodedPaints encoded) {
    if (!room_for(strip_storage.alphas.size())) {
        coverage_full_ = true;
        return;
    }
    const double a = std::abs(t.m[0]);
    const double d = std::isnan(std::abs(t.m[3])) ? a : std::abs(t.m[3]);
    // `fmax` returns the other operand when one is NaN, so with both scales NaN s ends at 1. The
    // lower bound of 1 keeps tol at no more than 0.25 when the path is shrunk.
    const double s = std::fmax(std::fmax(a, d), 1.0);
    // The tolerance is applied before the transform and so shrinks as the scale grows: scales of 4
    // and -2 give s = 4 and tol = 0.0625, which is a quarter pixel again after scaling by 4.
    const double tol = 0.25 / s;
    auto& ctx = strip_generator.stroke_ctx;
    sc::flatten::expand_stroke(path, stroke, tol, ctx);
    // Cleaning changes curves slightly, so it is done only when the first expansion produced an
    // infinite or NaN point. The second expansion uses the same context, whose output is what gets
    // flattened below.
    if (!finite_outline(ctx.output)) {
        const auto cleaned = clean_stroke_path(path, tol);
        sc::flatten::expand_stroke(cleaned, stroke, tol, ctx);
    }
    strip_generator.flatten(ctx.output, t, bounds());
    // The nonzero rule keeps areas filled where the outline runs over itself in the same
    // direction, as it does when a stroke crosses itself; even-odd would leave holes there.
    draw_lines(sc::strip::FillRule::NonZero, threshold, paint, blend, std::move(mask), encoded);
}

// Draws a rectangle without going through a path: the strips are made straight from its edges, so
// neither `flatten` nor `draw_lines` is involved. Under a clip the generator needs both the clip's
// box and its strips.
void SingleThreadedDispatcher::fill_rect_fast(sc::rect::RectF64 rect, const sc::paint::Paint& paint,
                                              sc::paint::BlendMode blend, sc::coarse::MaskRef mask,
                                              EncodedPaints encoded) {
    if (!room_for(strip_storage.alphas.size())) {
        coverage_full_ = true;
        return;
    }
    if (const auto clip = active_clip())
        strip_generator.generate_filled_rect_fast(rect, strip_storage, bounds(), *clip);
    else
        strip_generator.generate_filled_rect_fast(rect, strip_storage);
    wide_.generate(strip_storage.strips, paint, blend, 0, std::move(mask), encoded);
}

namespace {

std::uint16_t clamp_down(double v) {
    // Written as a negation so that NaN also gives 0, along with negative values. Converting a
    // double that does not fit the integer type is undefined, which is why the range is enforced
    // before the cast: 12.7 gives 12 and 70000 gives 65535.
    if (!(v > 0)) return 0;
    return static_cast<std::uint16_t>(std::min(v, 65535.0));
}
std::uint16_t clamp_up(double v) { return clamp_down(std::ceil(v)); }

}  // namespace

// Adds a clip that is already intersected with the current one, so that later drawing has to
// consult the top entry alone. Every call pushes exactly one entry, refused or not, and needs one
// `pop_clip_path`.
void SingleThreadedDispatcher::push_clip_path(Path path, sc::strip::FillRule rule, const sc::flatten::Affine& t,
                                              std::optional<std::uint8_t> threshold) {
    auto& cc = clip_context;
    // The new clip is built in separate storage because `active_clip` hands out spans into
    // `cc.storage`; appending there while they are being read could reallocate the memory beneath
    // them.
    cc.temp_storage.strips.clear();
    cc.temp_storage.alphas.clear();
    // The offsets are taken before anything is appended, so they mark where this clip's data
    // begins and to what size the pop has to cut the storage back.
    const auto s = static_cast<std::uint32_t>(cc.storage.strips.size());
    const auto a = static_cast<std::uint32_t>(cc.storage.alphas.size());
    // Clip coverage is budgeted like drawing: its bytes and the drawn ones
    // together stay below the limit, so the clip storage never reaches the
    // strips' 31-bit coverage index. A refused clip is empty: nothing drawn
    // inside it shows, and its pop stays balanced.
    if (!room_for(strip_storage.alphas.size() + cc.storage.alphas.size())) {
        coverage_full_ = true;
        cc.clip_stack.push_back({a, s, {0, 0, 0, 0}});
        return;
    }
    const auto box = sc::clip::control_point_bbox(path, t);
    sc::geometry::RectU16 nb{clamp_down(box.x0), clamp_down(box.y0), clamp_up(box.x1), clamp_up(box.y1)};
    const auto parent = bounds();
    // Intersecting with the parent keeps the boxes nested, which `bounds` relies on. A clip wholly
    // outside its parent ends with its start beyond its end, for example x0 20 and x1 10, and so
    // contains no pixels.
    nb.x0 = std::max(nb.x0, parent.x0);
    nb.y0 = std::max(nb.y0, parent.y0);
    nb.x1 = std::min(nb.x1, parent.x1);
    nb.y1 = std::min(nb.y1, parent.y1);
    strip_generator.flatten(path, t, parent);
    strip_generator.generate_with_clip(threshold, cc.temp_storage, rule, active_clip());
    cc.storage.extend(cc.temp_storage);
    cc.clip_stack.push_back({a, s, nb});
}

// Cuts the storage back to the popped clip's start offsets, which makes the clip below the tail
// again. Shapes drawn under the clip are unaffected, as their clipped coverage lies in
// `strip_storage`.
void SingleThreadedDispatcher::pop_clip_path() {
    auto& cc = clip_context;
    if (cc.clip_stack.empty()) internal_fault("clip stack underflowed");
    const auto top = cc.clip_stack.back();
    cc.clip_stack.pop_back();
    cc.storage.strips.resize(top.strip_start);
    cc.storage.alphas.resize(top.alpha_start);
}

namespace {

// Drawing reaches a tile outside an open clip only inside a clipped filter
// layer, where the fine stage keeps it out through zero-clip commands.
bool writable(const sc::coarse::WideTile& tile) { return tile.n_zero_clip == 0 || tile.in_clipped_filter_layer; }

}  // namespace

void SingleThreadedDispatcher::push_backdrop_layer(float opacity, sc::coarse::MaskRef mask) {
    // The flag passes the request to `push_layer`, which takes and clears it at once, so the two
    // calls must stay together.
    next_layer_backdrop_ = true;
    push_layer(std::nullopt, sc::strip::FillRule::NonZero, sc::flatten::Affine{}, sc::paint::BlendMode{}, opacity,
               std::nullopt, std::move(mask), nullptr);
}

// Opens a layer; one `pop_layer` has to follow. The order of steps matters: the filter state is
// set up first, then the layer's own buffers, and the clip last, so that clip buffers lie inside
// the layer's buffer and can be closed before it.
void SingleThreadedDispatcher::push_layer(std::optional<Path> clip, sc::strip::FillRule rule,
                                          const sc::flatten::Affine& t, sc::paint::BlendMode blend, float opacity,
                                          std::optional<std::uint8_t> threshold, sc::coarse::MaskRef mask,
                                          sc::coarse::FilterRef filter) {
    // Reading and clearing in one step keeps the request from carrying over to the next layer.
    const bool backdrop = std::exchange(next_layer_backdrop_, false);
    namespace coarse = sc::coarse;
    const std::uint32_t id = ++layer_id_next;
    // A clip path whose coverage would pass the budget is dropped: the layer
    // goes on unclipped so that its pop stays balanced.
    bool has_clip = false;
    if (clip) {
        if (room_for(strip_storage.alphas.size())) {
            strip_generator.flatten(*clip, t, bounds());
            strip_generator.generate_with_clip(threshold, strip_storage, rule, active_clip());
            has_clip = true;
        } else {
            coverage_full_ = true;
        }
    }
    // Without this mark `reset` would skip the tiles, and their commands and clip counts would
    // leak into the next scene.
    wide_.tiles_dirty = true;
    if (filter) {
        // The box starts inverted, which means empty; `close_filter_node` fills in the real one
        // when the layer's content is known.
        const std::size_t node = render_graph.add_node(
            sc::render_graph::FilterLayer{id, filter, {{65535, 65535, 0, 0}}, t});
        if (!wide_.filter_node_stack.empty())
            render_graph.add_edge(node, wide_.filter_node_stack.back(), sc::render_graph::Sequential{id});
        wide_.filter_node_stack.push_back(node);
        // Only clipped filter layers are counted, and only the first of a nest changes the tiles.
        // This has to happen before `push_clip` below, so that the tile state reflects the
        // surrounding clips and not the layer's own.
        if (has_clip && wide_.clipped_filter_layer_depth++ == 0) enter_clipped_filter_layer();
    }
    // A layer that does nothing but clip needs no buffer of its own, since the clip buffers do the
    // work. `pop_layer` repeats this test on the stored layer, and the two must agree or the
    // buffer stack loses its balance. A dropped clip makes the test false in both places.
    const bool pure_clip = blend == sc::paint::BlendMode{} && opacity == 1.0f && !mask && !filter && has_clip;
    if (!pure_clip) {
        auto& needs = wide_.layers_needing_buf_stack;
        // `len` is the number of open entries, and slots beyond it are kept for reuse. That is why
        // the tile list of the slot must be cleared before it serves a new layer.
        if (needs.len == needs.stack.size()) needs.stack.emplace_back();
        auto& slot = needs.stack[needs.len];
        slot.occupied_tiles.clear();
        slot.kind = {filter ? coarse::LayerKind::Filtered : coarse::LayerKind::Regular, id, backdrop && !filter};
        ++needs.len;
        // An unbounded compose mode changes pixels even where the layer drew nothing, so its
        // buffer must exist in all tiles it can reach, not just the drawn ones. Inside a clipped
        // filter layer the whole grid is taken, as the filter reads beyond the clip.
        if (fine::lowp::is_unbounded(blend.compose) || wide_.clipped_filter_layer_depth > 0) {
            coarse::WideTilesBbox box{{0, 0, wide_.width_tiles(), wide_.height_tiles()}};
            if (wide_.clipped_filter_layer_depth == 0 && !wide_.clip_stack.empty())
                box = wide_.clip_stack.back().clip_bbox;
            // Tiles the enclosing clip leaves out (zero clips) are skipped:
            // opened there, the layer would clear what lies outside the clip.
            for (std::uint32_t row = box.y0(); row < box.y1(); ++row)
                for (std::uint32_t col = box.x0(); col < box.x1(); ++col) {
                    auto& tile = wide_.get_mut(col, row);
                    if (writable(tile))
                        tile.ensure_layer_stack_bufs(needs, std::size_t(row) * wide_.width_tiles() + col);
                }
        }
    }
    if (has_clip) clip_layers::push_clip(wide_, strip_storage.strips, id);
    coarse::Layer layer;
    layer.layer_id = id;
    layer.clip = has_clip;
    layer.blend_mode = blend;
    layer.opacity = opacity;
    layer.mask = std::move(mask);
    layer.filter = std::move(filter);
    wide_.layer_stack.push_back(std::move(layer));
}

// The outermost clipped filter layer draws its content unclipped (its filter
// reads beyond the clip) in every tile that the clips around it leave open;
// tiles they close stay closed for the whole layer, so that its zero-clip
// commands come in pairs.
// Tiles outside the box of the clips around it get a zero clip of their own
// for the layer's lifetime.
void SingleThreadedDispatcher::enter_clipped_filter_layer() {
    outside_clipped_filter_layer.clear();
    const std::uint16_t cols = wide_.width_tiles();
    std::optional<sc::coarse::WideTilesBbox> box;
    if (!wide_.clip_stack.empty()) box = wide_.clip_stack.back().clip_bbox;
    for (std::size_t i = 0; i < wide_.tiles.size(); ++i) {
        auto& tile = wide_.tiles[i];
        // Tiles are stored row by row: with 3 columns, index 7 is column 1 of row 2.
        const std::size_t col = i % cols, row = i / cols;
        if (box && (col < box->x0() || col >= box->x1() || row < box->y0() || row >= box->y1())) {
            // The increment comes before the test below, so these tiles count as closed. Their
            // indices are kept because `leave_clipped_filter_layer` must lower exactly the same
            // counts again.
            ++tile.n_zero_clip;
            outside_clipped_filter_layer.push_back(i);
        }
        tile.in_clipped_filter_layer = tile.n_zero_clip == 0;
    }
}

// Undoes `enter_clipped_filter_layer` once the outermost clipped filter layer is closed. Emptying
// the list prevents a later call from lowering the counts twice.
void SingleThreadedDispatcher::leave_clipped_filter_layer() {
    for (auto& tile : wide_.tiles) tile.in_clipped_filter_layer = false;
    for (const std::size_t i : outside_clipped_filter_layer) --wide_.tiles[i].n_zero_clip;
    outside_clipped_filter_layer.clear();
}

// Ends a filter layer's node: grows the layer's box by the filter's reach, limits it to what can
// show, and appends the filter command to the tiles in it. Returns the box so that `pop_layer` can
// pass it on to the enclosing layer.
sc::coarse::WideTilesBbox SingleThreadedDispatcher::close_filter_node(const sc::coarse::Layer& layer) {
    namespace coarse = sc::coarse;
    const std::size_t node_id = wide_.filter_node_stack.back();
    wide_.filter_node_stack.pop_back();
    if (node_id >= render_graph.nodes.size()) internal_fault("index out of bounds");
    auto* node = std::get_if<sc::render_graph::FilterLayer>(&render_graph.nodes[node_id].kind);
    if (!node) return layer.wtile_bbox;
    const auto e = sc::filter::bounds_expansion(*layer.filter, node->transform);
    const std::uint16_t cols = wide_.width_tiles(), rows = wide_.height_tiles();
    // Tiles the layer never drew into can still receive filtered pixels, such as the spread of a
    // blur, so the box must be widened before the commands are handed out.
    auto box = layer.wtile_bbox.expand_by_pixels({e.x0, e.y0, e.x1, e.y1}, cols, rows);
    coarse::WideTilesBbox limit{{0, 0, cols, rows}};
    // The depth still includes the layer being closed, because `pop_layer` lowers it last. Within
    // a clipped filter layer the limit therefore stays at the whole grid.
    if (wide_.clipped_filter_layer_depth == 0 && !wide_.clip_stack.empty()) limit = wide_.clip_stack.back().clip_bbox;
    box.bbox = {std::max(box.x0(), limit.x0()), std::max(box.y0(), limit.y0()), std::min(box.x1(), limit.x1()),
                std::min(box.y1(), limit.y1())};
    node->wtile_bbox = box;
    // Nodes are recorded as their layers close, so an inner filter layer is recorded before the
    // one around it.
    render_graph.record_node_for_execution(node_id);
    auto& needs = wide_.layers_needing_buf_stack;
    // The command stores a plain pointer, so `attrs` has to hold the filter until `reset` clears
    // it after the commands.
    const sc::filter::Filter* filter = wide_.attrs.retain(layer.filter);
    for (std::uint32_t row = box.y0(); row < box.y1(); ++row)
        for (std::uint32_t col = box.x0(); col < box.x1(); ++col) {
            auto& tile = wide_.get_mut(col, row);
            if (!writable(tile)) continue;
            // A tile reached just by the filter's spread may have no buffer for this layer yet,
            // and the filter command needs one to write into.
            tile.ensure_layer_stack_bufs(needs, std::size_t(row) * cols + col);
            tile.had_filter_layer = true;
            tile.cmds.push_back(coarse::CmdFilter{layer.layer_id, filter});
        }
    return box;
}

// Closes the top layer in the reverse order of `push_layer`: filter, clip, then the layer's
// buffers. As the filter command is appended before the clip is popped, the clip cuts the filtered
// result rather than the filter's input.
void SingleThreadedDispatcher::pop_layer() {
    namespace coarse = sc::coarse;
    wide_.tiles_dirty = true;
    if (wide_.layer_stack.empty()) internal_fault("called `Option::unwrap()` on a `None` value");
    coarse::Layer layer = std::move(wide_.layer_stack.back());
    wide_.layer_stack.pop_back();
    coarse::WideTilesBbox box = layer.wtile_bbox;
    if (layer.filter && !wide_.filter_node_stack.empty()) box = close_filter_node(layer);
    // An empty box is not merged, since its placeholder coordinates would stretch the parent's.
    // Otherwise the parent takes the union: {2,1,4,3} with {3,0,6,2} gives {2,0,6,3}.
    if (!wide_.layer_stack.empty() && box.x0() < box.x1() && box.y0() < box.y1()) {
        auto& b = wide_.layer_stack.back().wtile_bbox.bbox;
        const auto& c = box.bbox;
        b = {std::min(b[0], c[0]), std::min(b[1], c[1]), std::max(b[2], c[2]), std::max(b[3], c[3])};
    }
    if (layer.clip) clip_layers::pop_clip(wide_, layer.layer_id);
    const bool pure_clip = layer.blend_mode == sc::paint::BlendMode{} && layer.opacity == 1.0f && !layer.mask &&
                           !layer.filter && layer.clip;
    // Such a layer took no slot in `push_layer`, so going on would close the buffers of an outer
    // layer.
    if (pure_clip) return;
    auto& needs = wide_.layers_needing_buf_stack;
    if (needs.len == 0 || needs.len > needs.stack.size()) internal_fault("called `Option::unwrap()` on a `None` value");
    const bool unbounded = fine::lowp::is_unbounded(layer.blend_mode.compose);
    for (const std::size_t idx : needs.stack[needs.len - 1].occupied_tiles) {
        if (idx >= wide_.tiles.size()) internal_fault("attempted to access out-of-bounds wide tile");
        auto& tile = wide_.tiles[idx];
        if (tile.cmds.empty()) internal_fault("a layer buffer closed in a tile without commands");
        // A push as the last command means that nothing was drawn into the buffer since it was
        // opened. Mask and opacity are then pointless, and `close_buffer` removes the push.
        const bool empty = std::holds_alternative<coarse::CmdPushBuf>(tile.cmds.back());
        if (!empty) {
            if (layer.mask) tile.cmds.push_back(coarse::CmdMask{wide_.attrs.retain(layer.mask)});
            if (layer.opacity != 1.0f) tile.cmds.push_back(coarse::CmdOpacity{layer.opacity});
        }
        // An unbounded mode has to blend even an empty buffer. Its command also hides the push
        // from `close_buffer`, which therefore keeps the buffer. The blend follows mask and
        // opacity because it uses the finished layer.
        if (!empty || unbounded) tile.cmds.push_back(coarse::CmdBlend{layer.blend_mode});
        clip_layers::close_buffer(tile);
        --tile.n_bufs;
    }
    --needs.len;
    // Same condition as the increment in `push_layer`. It runs last because `close_filter_node`
    // and the tiles' clip handling still need the state of the clipped filter layer.
    if (layer.filter && layer.clip && wide_.clipped_filter_layer_depth > 0 && --wide_.clipped_filter_layer_depth == 0)
        leave_clipped_filter_layer();
}

// Returns to the state after construction but keeps the allocated memory for the next scene.
void SingleThreadedDispatcher::reset() {
    if (wide_.tiles_dirty) {
        for (auto& tile : wide_.tiles) {
            tile.bg = {};
            tile.cmds.clear();
            tile.n_zero_clip = tile.n_clip = tile.n_bufs = 0;
            tile.in_clipped_filter_layer = tile.had_filter_layer = tile.surface_is_blend_target = false;
            tile.last_batch_end = 0;
            // Entry 0 is the base of the tile's layer stack, so it is kept here while the push
            // indices and the command range of layer 0 are set up afresh to match.
            tile.layer_ids.resize(1);
            tile.push_buf_indices.assign(1, sc::coarse::kNoPushBuf);
            tile.layer_cmd_ranges.clear();
            tile.layer_cmd_ranges[0] = {};
        }
        wide_.tiles_dirty = false;
    }
    wide_.attrs.clear();
    wide_.layer_stack.clear();
    wide_.layers_needing_buf_stack.len = 0;
    wide_.clip_stack.clear();
    // The bottom entry stays, as filter layers opened later attach to it.
    wide_.filter_node_stack.resize(1);
    wide_.clipped_filter_layer_depth = 0;
    clip_context.clip_stack.clear();
    clip_context.storage.strips.clear();
    clip_context.storage.alphas.clear();
    clip_context.temp_storage.strips.clear();
    clip_context.temp_storage.alphas.clear();
    strip_generator.reset();
    strip_storage.strips.clear();
    strip_storage.alphas.clear();
    layer_id_next = 0;
    coverage_full_ = false;
    // A figure left from a large scene would make `room_for` refuse the first shapes of the next
    // one.
    scene_measured_ = 0;
    calls_since_measure_ = 0;
    outside_clipped_filter_layer.clear();
    render_graph.clear();
    add_root_node();
}

// Runs a tile's whole command list over the pixels that `fine` already holds. The caller has to
// load them first, either with the background or from the target buffer.
void SingleThreadedDispatcher::run_tile(fine::Fine& fine, std::uint16_t tx, std::uint16_t ty, EncodedPaints encoded,
                                        const sc::paint::ImageResolver* images) const {
    if (tx >= wide_.width_tiles() || ty >= wide_.height_tiles())
        internal_fault("attempted to access out-of-bounds wide tile");
    const auto& tile = wide_.tiles[std::size_t(ty) * wide_.width_tiles() + tx];
    fine.begin_tile();
    fine.set_coords(tx, ty);
    for (const auto& cmd : tile.cmds) fine.run_cmd(cmd, strip_storage.alphas, wide_.attrs, encoded, images);
}

void SingleThreadedDispatcher::rasterize(std::span<std::uint8_t> buffer, std::uint8_t, std::uint16_t width,
                                         std::uint16_t height, EncodedPaints encoded,
                                         const sc::paint::ImageResolver* images) const {
    fine::Fine fine(level);
    // With filters, the pixmaps of finished layers are shared between nodes through `layers`,
    // which lives for this one call. `fine` is given a pointer to it before the first node runs.
    if (render_graph.has_filters) {
        layer_manager::LayerManager layers;
        fine.set_layer_manager(&layers);
        for (const std::size_t id : render_graph.execution_order())
            run_node(fine, layers, id, buffer, width, height, encoded, images);
        return;
    }
    auto regions = region::Regions::new_at_offset(width, height, 0, 0, width, height, buffer);
    for (auto& r : regions) {
        if (r.x >= wide_.width_tiles() || r.y >= wide_.height_tiles())
            internal_fault("attempted to access out-of-bounds wide tile");
        const auto& tile = wide_.tiles[std::size_t(r.y) * wide_.width_tiles() + r.x];
        fine.fill_background(tile.bg.premul_u8);
        run_tile(fine, r.x, r.y, encoded, images);
        fine.pack(r);
    }
}

namespace {

// A filter layer's pixmap side for `tiles` wide tiles of `per_tile` pixels,
// held to 16 bits: only the pixel past the largest canvas is lost.
std::uint16_t pixmap_side(int tiles, std::uint32_t per_tile) {
    // Inverted boxes give a negative count and thus an empty pixmap. On the upper side, 256 tiles
    // of 256 pixels make 65536, which is held to 65535.
    if (tiles <= 0) return 0;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t(tiles) * per_tile, 65535));
}

}  // namespace

// Renders one node: the root goes to the output buffer, a filter layer to a pixmap of its own that
// is filtered and registered under its layer id. Inner layers must already be registered when the
// layer around them runs.
void SingleThreadedDispatcher::run_node(fine::Fine& fine, layer_manager::LayerManager& layers, std::size_t id,
                                        std::span<std::uint8_t> buffer, std::uint16_t width, std::uint16_t height,
                                        EncodedPaints encoded, const sc::paint::ImageResolver* images) const {
    if (id >= render_graph.nodes.size()) internal_fault("index out of bounds");
    const auto& kind = render_graph.nodes[id].kind;
    if (const auto* root = std::get_if<sc::render_graph::RootLayer>(&kind)) {
        auto regions = region::Regions::new_at_offset(width, height, 0, 0, width, height, buffer);
        for (auto& r : regions) {
            if (r.x >= wide_.width_tiles() || r.y >= wide_.height_tiles())
                internal_fault("attempted to access out-of-bounds wide tile");
            const auto& tile = wide_.tiles[std::size_t(r.y) * wide_.width_tiles() + r.x];
            process_layer_tile(fine, r.x, r.y, root->layer_id, tile.bg.premul_u8, encoded, images);
            fine.pack(r);
        }
        return;
    }
    const auto& node = std::get<sc::render_graph::FilterLayer>(kind);
    const auto& box = node.wtile_bbox;
    // Wide tiles measure 256 by 4 pixels here. Subtracting as `int` lets an inverted box go
    // negative instead of wrapping around.
    sc::pixmap::Pixmap pixmap(pixmap_side(int(box.x1()) - box.x0(), 256), pixmap_side(int(box.y1()) - box.y0(), 4));
    pixmap.may_have_opacities = true;
    auto regions = region::Regions::new_at_offset(pixmap.width, pixmap.height, 0, 0, pixmap.width, pixmap.height,
                                                  pixmap.data_as_u8_slice_mut());
    for (auto& r : regions) {
        // Regions count from the pixmap's corner and commands from the canvas, so the box origin
        // is added: with x0 = 3, region 1 renders tile 4. The start colour is 0 because the
        // background belongs to the root alone.
        process_layer_tile(fine, std::uint16_t(box.x0() + r.x), std::uint16_t(box.y0() + r.y), node.layer_id, 0,
                           encoded, images);
        fine.pack(r);
    }
    if (node.filter) filter::filter_lowp(*node.filter, pixmap, layers.scratch, node.transform);
    // Registered after filtering, so that the filter command of the enclosing node picks up
    // filtered pixels.
    layers.register_layer(node.layer_id, box, std::move(pixmap));
}

// The commands of one layer in one tile, starting from `start_color`: the
// whole list for the root layer, the layer's render range for a filter
// layer. The content of an inner filter layer is left out: its `Filter`
// command brings in the filtered pixels instead.
void SingleThreadedDispatcher::process_layer_tile(fine::Fine& fine, std::uint16_t tx, std::uint16_t ty,
                                                  std::uint32_t layer_id, std::uint32_t start_color,
                                                  EncodedPaints encoded,
                                                  const sc::paint::ImageResolver* images) const {
    namespace coarse = sc::coarse;
    if (tx >= wide_.width_tiles() || ty >= wide_.height_tiles())
        internal_fault("attempted to access out-of-bounds wide tile");
    const auto& tile = wide_.tiles[std::size_t(ty) * wide_.width_tiles() + tx];
    fine.begin_tile();
    fine.set_coords(tx, ty);
    fine.fill_background(start_color);
    coarse::CmdRange range{0, tile.cmds.size()};
    if (layer_id != 0) {
        const auto it = tile.layer_cmd_ranges.find(layer_id);
        // The layer has no commands in this tile, so it remains at the start colour.
        if (it == tile.layer_cmd_ranges.end()) return;
        range = it->second.render_range;
        range.end = std::min(range.end, tile.cmds.size());
    }
    // Ranges of inner filter layers' content still to be skipped, innermost
    // last.
    std::vector<coarse::CmdRange> skips;
    for (std::size_t i = range.start; i < range.end; ++i) {
        if (!skips.empty() && i == skips.back().start) {
            // The loop still adds one, hence the end minus one. For a skipped range from 5 to 9, i
            // goes from 5 to 8 and the next command run is 9. Empty ranges are not stored, so i
            // cannot step backwards.
            i = skips.back().end - 1;
            skips.pop_back();
            continue;
        }
        const auto& cmd = tile.cmds[i];
        // The layer's own push is exempt, or its content would be skipped too. For an inner filter
        // layer the push itself still runs, since the filter command needs the buffer it opens.
        if (const auto* push = std::get_if<coarse::CmdPushBuf>(&cmd);
            push && push->kind.kind == coarse::LayerKind::Filtered && push->kind.id != layer_id) {
            const auto it = tile.layer_cmd_ranges.find(push->kind.id);
            if (it != tile.layer_cmd_ranges.end()) {
                const auto& inner = it->second.render_range;
                if (inner.start > i && !inner.empty()) skips.push_back(inner);
            }
        }
        fine.run_cmd(cmd, strip_storage.alphas, wide_.attrs, encoded, images);
    }
}

// Draws the scene over what the buffer already contains: a region's pixels are loaded, the tile's
// commands run on top, and the result is written back. No background is filled in, as that would
// wipe out the loaded pixels.
void SingleThreadedDispatcher::composite_at_offset(std::span<std::uint8_t> buffer, std::uint16_t width,
                                                   std::uint16_t height, std::uint16_t x, std::uint16_t y,
                                                   std::uint16_t buffer_width, std::uint16_t buffer_height,
                                                   EncodedPaints encoded,
                                                   const sc::paint::ImageResolver* images) const {
    fine::Fine fine(level);
    auto regions = region::Regions::new_at_offset(width, height, x, y, buffer_width, buffer_height, buffer);
    for (auto& r : regions) {
        fine.unpack(r);
        run_tile(fine, r.x, r.y, encoded, images);
        fine.pack(r);
    }
}

}  // namespace sprent_cpu::dispatch::single_threaded
