/*
 * Draws paths, rectangles and glyphs into a sprent CPU context. A draw sets the context's
 * transform and fill rule, drops shapes whose grown bounds miss the canvas, runs the paint through
 * the colour replacement, and hands the drawing call to draw_painted. Outline glyphs join the same
 * route after a lookup through a small table of recent glyphs, then the shared outline map. The
 * context's state and one scratch path are reused from draw to draw, so a draw sets what it needs
 * instead of relying on what the last one left. Clip pushes and pops must pair up, since clips
 * that cut nothing are counted but not passed on.
 */
#include "lurra/render/renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lurra/interpret/color.h"
#include "lurra/interpret/font/font.h"
#include "lurra/interpret/interpret/paint.h"

namespace lurra {

// Blends between the two replacement colours by luminance: black becomes the text colour, white
// the background, and alpha is kept. With white text on a black background, grey 128 has l of
// about 0.502 and becomes 255 * 0.498, or 127. Hue is lost, as the result depends on luminance
// alone.
std::array<std::uint8_t, 4> ColorReplacement::map(std::array<std::uint8_t, 4> rgba, bool text) const {
    if (!text && !all_paths) return rgba;
    const float l = (0.2126f * rgba[0] + 0.7152f * rgba[1] + 0.0722f * rgba[2]) / 255.0f;
    // With dark_only set, lighter colours pass unchanged; one exactly at the threshold is still
    // replaced.
    if (l > DARK_LUMINANCE && dark_only) return rgba;
    for (int c = 0; c < 3; ++c) {
        const float v = text_color[c] * (1.0f - l) + background_color[c] * l;
        rgba[c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    }
    return rgba;
}

}  // namespace lurra

namespace lurra::renderer {

namespace {

namespace sf = sprent_common::flatten;
using lurra_interpret::types::PathEl;
using lurra_interpret::types::PathVerb;

sf::Affine to_sprent(const Affine& t) { return sf::Affine{t.m}; }

sprent_common::strip::FillRule to_sprent(FillRule r) {
    return r == FillRule::EvenOdd ? sprent_common::strip::FillRule::EvenOdd : sprent_common::strip::FillRule::NonZero;
}

// v × 255 + 0.5, clamped to 0 … 255 and truncated; NaN gives 0.
std::uint8_t quantised(float v) {
    const float x = v * 255.0f + 0.5f;
    if (!(x > 0)) return 0;
    return static_cast<std::uint8_t>(std::min(x, 255.0f));
}

double dist(const lurra_interpret::types::Point& a, const lurra_interpret::types::Point& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The length of the path's control polygon and its count of moves and
// closes.
std::pair<double, double> polygon_length(const Path& path) {
    // A curve is no longer than its control polygon, so this length errs on the high side, which
    // suits the limit in guarded_dashes.
    double len = 0, marks = 0;
    lurra_interpret::types::Point cur{}, start{};
    for (const PathEl& e : path) {
        switch (e.verb) {
            case PathVerb::MoveTo:
                cur = start = e.p[0];
                ++marks;
                break;
            case PathVerb::LineTo:
                len += dist(cur, e.p[0]);
                cur = e.p[0];
                break;
            case PathVerb::QuadTo:
                len += dist(cur, e.p[0]) + dist(e.p[0], e.p[1]);
                cur = e.p[1];
                break;
            case PathVerb::CurveTo:
                len += dist(cur, e.p[0]) + dist(e.p[0], e.p[1]) + dist(e.p[1], e.p[2]);
                cur = e.p[2];
                break;
            case PathVerb::ClosePath:
                // Closing draws the edge back to the start, and a segment that follows without a
                // move is measured from there.
                len += dist(cur, start);
                cur = start;
                ++marks;
                break;
        }
    }
    return {len, marks};
}

// The longer of the images of the two unit vectors, so scaling by 2 across and 3 down gives 3.
// stroke_width uses it to turn path units into pixels.
float column_scale(const Affine& t) {
    const float a = static_cast<float>(t.m[0]), b = static_cast<float>(t.m[1]);
    const float c = static_cast<float>(t.m[2]), d = static_cast<float>(t.m[3]);
    return std::max(std::sqrt(a * a + b * b), std::sqrt(c * c + d * d));
}

Path rect_path(const Rect& r) {
    return Path{PathEl::move_to({r.x0, r.y0}), PathEl::line_to({r.x1, r.y0}), PathEl::line_to({r.x1, r.y1}),
                PathEl::line_to({r.x0, r.y1}), PathEl::close()};
}

}  // namespace

std::array<float, 4> rgba_of(const lurra_interpret::types::PaintColor& c) {
    const auto space = lurra_interpret::interpret::space_of(c.space, c.components.size());
    return space.to_rgba(c.components.span(), c.opacity, false);
}

// Takes a box as left, top, right, bottom. A non-finite side counts as painting, so a doubtful
// shape is drawn and not dropped. The tests are strict: a box ending at 0 or starting at the width
// misses the canvas.
bool paints_canvas(const std::array<double, 4>& r, std::uint16_t width, std::uint16_t height) {
    for (double v : r)
        if (!std::isfinite(v)) return true;
    return r[0] < width && r[1] < height && r[2] > 0 && r[3] > 0;
}

// Control points count too, so the box may be larger than the curve itself. A path without points
// keeps inverted infinite bounds and `points` false, which the canvas test checks first.
PathBounds path_bounds(const Path& path) {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    bool points = false;
    for (const PathEl& e : path) {
        const std::size_t n = e.point_count();
        points = points || n > 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The bounds of fmin and fmax, without their calls: the bounds are
            // never NaN, so a NaN coordinate fails both tests and leaves them.
            const double x = e.p[i].x, y = e.p[i].y;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
        }
    }
    return {x0, y0, x1, y1, points};
}

bool may_paint_canvas(const Path& path, const Affine& t, double extent, std::uint16_t width, std::uint16_t height) {
    return bounds_may_paint_canvas(path_bounds(path), t, extent, width, height);
}

// Answers whether a shape could reach the canvas; false lets the caller skip it, so doubtful cases
// must give true. The box is grown in path units, its four corners are transformed, and a margin
// in pixels is added around the result. Using all four corners keeps the box right under rotation
// and skew.
bool bounds_may_paint_canvas(const PathBounds& bounds, const Affine& t, double extent, std::uint16_t width,
                             std::uint16_t height) {
    if (!bounds.points) return false;
    double x0 = bounds.x0, y0 = bounds.y0, x1 = bounds.x1, y1 = bounds.y1;
    const double grow = extent + 0.5;
    x0 -= grow, y0 -= grow, x1 += grow, y1 += grow;
    std::array<double, 4> box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const auto& p : {t.apply({x0, y0}), t.apply({x1, y0}), t.apply({x1, y1}), t.apply({x0, y1})}) {
        // NaN has to be caught here: std::min and std::max would return the old bound and hide it.
        if (std::isnan(p.x) || std::isnan(p.y)) return true;
        box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y);
        box[2] = std::max(box[2], p.x), box[3] = std::max(box[3], p.y);
    }
    box[0] -= CULL_MARGIN_PIXELS, box[1] -= CULL_MARGIN_PIXELS, box[2] += CULL_MARGIN_PIXELS,
        box[3] += CULL_MARGIN_PIXELS;
    return paints_canvas(box, width, height);
}

// Returns the dashes as doubles, or an empty list when they are unusable or would cut the path
// into too many pieces.
std::vector<double> guarded_dashes(const Path& path, std::span<const float> dashes) {
    if (dashes.empty()) return {};
    double sum = 0;
    for (float d : dashes) {
        if (!std::isfinite(d) || d < 0) return {};
        sum += d;
    }
    const bool odd = dashes.size() % 2 == 1;
    // An odd list takes two passes to get back to "on": {3} means 3 on, 3 off, a cycle of 6.
    if (odd) sum *= 2;
    // Dashes that are all zero have no cycle length to divide by.
    if (!std::isfinite(sum) || !(sum > 0)) return {};
    const double k = static_cast<double>(dashes.size()) * (odd ? 2 : 1);
    const auto [len, marks] = polygon_length(path);
    // Entries per cycle times the cycles along the path, plus one cycle for each move or close. A
    // 600-unit line with dashes {3} gives 2 * (600 / 6 + 1) = 202.
    const double estimate = k * (len / sum + marks);
    if (!std::isfinite(estimate) || estimate > MAX_DASH_SEGMENTS) return {};
    return std::vector<double>(dashes.begin(), dashes.end());
}

// Gives the width in path units, while both limits are in pixels, hence the conversions through
// the scale c.
float stroke_width(float line_width, const Affine& t, float min_pixels, bool keep_thin, std::uint16_t width,
                   std::uint16_t height) {
    const float c = column_scale(t);
    float w = std::max(line_width, MIN_LINE_WIDTH);
    // Widens a thin line to the minimum: width 0.1 at scale 2 covers 0.2 pixels, and a minimum of
    // 1 makes it 0.1 / 0.2 * 1 = 0.5, which covers one pixel. keep_thin turns this off inside
    // tiling cells and Type 3 glyphs.
    if (w * c < min_pixels && !keep_thin) w = w / (w * c) * min_pixels;
    // Four times the canvas's width plus height: 5600 pixels on a 600 by 800 canvas. The scale
    // must be finite and positive before it divides the cap.
    const float cap = 4.0f * (static_cast<float>(width) + static_cast<float>(height));
    if (std::isfinite(c) && c > 0 && w * c > cap) w = cap / c;
    return w;
}

// A null outline map is replaced by a new one, so later code can use outline_cache without a null
// check. Passing the same map to several renderers shares their outlines.
Renderer::Renderer(sprent_cpu::render::RenderContext& context, std::shared_ptr<OutlineMap> outlines,
                   std::optional<ColorReplacement> replacement, bool skip_tiny)
    : ctx(context),
      color_replacement(replacement),
      outline_cache(outlines ? std::move(outlines) : std::make_shared<OutlineMap>()),
      skip_tiny_images(skip_tiny) {}

// The span views scratch_, so the next call overwrites it; use it before converting another path.
std::span<const sf::PathEl> Renderer::converted(const Path& path) {
    // Each element is written in place, field by field: one built whole and
    // then copied is read back in parts from where it was just stored, which
    // stalls the copy of every glyph's outline.
    scratch_.resize(path.size());
    for (std::size_t k = 0; k < path.size(); ++k) {
        const PathEl& e = path[k];
        sf::PathEl& o = scratch_[k];
        // The cast needs both PathVerb enums to list their verbs with the same values.
        o.verb = static_cast<sf::PathVerb>(e.verb);
        for (std::size_t i = 0; i < 3; ++i) {
            o.p[i].x = e.p[i].x;
            o.p[i].y = e.p[i].y;
        }
    }
    return scratch_;
}

namespace {

// Accepts four corners, closed explicitly, by a line back to the start, or left open. Any other
// shape returns false and is clipped normally, which costs time but not correctness. Coordinates
// are compared with the canvas directly, so the path must already be in pixels.
bool clip_holds_canvas(const Path& path, std::uint16_t width, std::uint16_t height) {
    if (path.size() < 4 || path.size() > 5 || path[0].verb != PathVerb::MoveTo) return false;
    for (std::size_t i = 1; i < 4; ++i)
        if (path[i].verb != PathVerb::LineTo) return false;
    if (path.size() == 5 && path[4].verb != PathVerb::ClosePath &&
        !(path[4].verb == PathVerb::LineTo && path[4].p[0].x == path[0].p[0].x && path[4].p[0].y == path[0].p[0].y))
        return false;
    double x0 = path[0].p[0].x, x1 = x0, y0 = path[0].p[0].y, y1 = y0;
    for (std::size_t i = 1; i < 4; ++i) {
        x0 = std::min(x0, path[i].p[0].x);
        x1 = std::max(x1, path[i].p[0].x);
        y0 = std::min(y0, path[i].p[0].y);
        y1 = std::max(y1, path[i].p[0].y);
    }
    // Every edge runs along one axis between two corners.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& a = path[i].p[0];
        const auto& b = path[(i + 1) % 4].p[0];
        if ((a.x != x0 && a.x != x1) || (a.y != y0 && a.y != y1)) return false;
        // Exactly one coordinate must change along an edge; this rejects diagonals and zero-length
        // edges.
        if ((a.x == b.x) == (a.y == b.y)) return false;
    }
    // Edges within this much of the canvas edge still give its pixels full
    // coverage (a page box at a scale computed in single precision falls a
    // few millionths of a pixel short).
    constexpr double kSlack = 1.0 / 1024;
    // On a canvas 600 wide, a right edge at 599.9995 passes, as the limit is about 599.999.
    return x0 <= kSlack && y0 <= kSlack && x1 >= width - kSlack && y1 >= height - kSlack;
}

}  // namespace

void Renderer::push_clip_path(const Path& path, FillRule rule) {
    // A rectangle holding the whole canvas (a page's crop box, a page-sized
    // form) clips nothing: it is only counted, so that its pop matches.
    ctx.set_fill_rule(to_sprent(rule));
    if (clip_holds_canvas(path, ctx.width, ctx.height)) {
        clips_skipped.push_back(true);
        return;
    }
    // One flag is kept per push, skipped or not, so that pop_clip_path can tell which kind it is
    // undoing.
    clips_skipped.push_back(false);
    const sf::Affine saved = ctx.transform;
    // Clip paths arrive in pixels, so the transform is set to identity for the push and put back
    // after it. The fill rule is not put back.
    ctx.set_transform(sf::Affine{});
    ctx.push_clip_path(converted(path));
    ctx.set_transform(saved);
}

// Takes the newest flag first, matching nested pushes. A skipped clip has nothing on the context
// to pop; popping there would remove an outer clip.
void Renderer::pop_clip_path() {
    if (!clips_skipped.empty()) {
        const bool skipped = clips_skipped.back();
        clips_skipped.pop_back();
        if (skipped) return;
    }
    ctx.pop_clip_path();
}

// Leaves the paint as it is without a replacement, in annotations and for patterns, which have no
// single colour to map.
Paint Renderer::replaced(const Paint& paint, bool text) const {
    if (!color_replacement || in_annotations || paint.is_pattern()) return paint;
    const auto rgba = rgba_of(paint.color);
    const auto mapped =
        color_replacement->map({quantised(rgba[0]), quantised(rgba[1]), quantised(rgba[2]), quantised(rgba[3])}, text);
    // The colour goes through 8-bit RGBA, so even one that map() leaves alone may shift slightly:
    // grey 0.5 becomes 128, then 128 / 255, about 0.502.
    Paint out;
    out.color.components = {mapped[0] / 255.0f, mapped[1] / 255.0f, mapped[2] / 255.0f};
    out.color.opacity = mapped[3] / 255.0f;
    return out;
}

void Renderer::fill_path(const Path& path, const Affine& t, const Paint& paint, FillRule rule, bool text) {
    fill_path(path, path_bounds(path), t, paint, rule, text);
}

// `bounds` must be those of `path` before `t` is applied. The overload above computes them;
// fill_glyph passes kept ones to save a walk over the outline. The cull comes before the paint is
// set up, so an off-canvas shape costs neither paint nor conversion.
void Renderer::fill_path(const Path& path, const PathBounds& bounds, const Affine& t, const Paint& paint,
                         FillRule rule, bool text) {
    ctx.set_fill_rule(to_sprent(rule));
    ctx.set_transform(to_sprent(t));
    if (!bounds_may_paint_canvas(bounds, t, 0, ctx.width, ctx.height)) return;
    draw_painted(set_paint(replaced(paint, text), path, false), [&] { ctx.fill_path(converted(path)); });
}

void Renderer::stroke_path(const Path& path, const Affine& t, const Paint& paint, const StrokeProps& stroke,
                           bool text) {
    ctx.set_transform(to_sprent(t));
    auto dashes = guarded_dashes(path, stroke.dash_array.span());
    // Text strokes have their own minimum width.
    const float w = stroke_width(stroke.line_width, t, text ? MIN_TEXT_STROKE_PIXELS : MIN_STROKE_PIXELS,
                                 in_tiling_cell || in_type3_glyph, ctx.width, ctx.height);
    sf::StrokeStyle style;
    style.width = w;
    style.miter_limit = stroke.miter_limit;
    style.dash_pattern = std::move(dashes);
    // A non-finite offset falls back to starting the pattern at its beginning.
    style.dash_offset = std::isfinite(stroke.dash_offset) ? stroke.dash_offset : 0.0;
    // Joins and caps are cast by value, so both sides' enums must stay in the same order.
    style.join = static_cast<sf::Join>(stroke.line_join);
    style.start_cap = style.end_cap = static_cast<sf::Cap>(stroke.line_cap);
    ctx.set_stroke(std::move(style));
    // How far the stroke can reach beyond the path, in path units: width 2 with miter limit 10
    // gives 10. The floor of sqrt(2) covers the corners of square caps. A non-finite limit gives
    // an infinite reach, so the stroke is not culled.
    const double extent = std::isfinite(stroke.miter_limit)
                              ? 0.5 * w * std::max<double>(std::abs(stroke.miter_limit), std::sqrt(2.0))
                              : std::numeric_limits<double>::infinity();
    if (!may_paint_canvas(path, t, extent, ctx.width, ctx.height)) return;
    // Replaces the rule an earlier fill or clip may have left, as even-odd could open holes where
    // a stroke overlaps itself.
    ctx.set_fill_rule(sprent_common::strip::FillRule::NonZero);
    draw_painted(set_paint(replaced(paint, text), path, true), [&] { ctx.stroke_path(converted(path)); });
}

void Renderer::draw_path(const Path& path, const Affine& t, const Paint& paint, const PathDrawMode& mode) {
    if (mode.kind == PathDrawMode::Kind::Stroke) stroke_path(path, t, paint, mode.stroke, false);
    else fill_path(path, t, paint, mode.rule, false);
}

// A filled rectangle goes to the context's fill_rect; its path serves the canvas test and the
// paint. A stroked one is handled as an ordinary path.
void Renderer::draw_rect(const Rect& r, const Affine& t, const Paint& paint, const PathDrawMode& mode) {
    const Path path = rect_path(r);
    if (mode.kind == PathDrawMode::Kind::Stroke) {
        stroke_path(path, t, paint, mode.stroke, false);
        return;
    }
    ctx.set_fill_rule(to_sprent(mode.rule));
    ctx.set_transform(to_sprent(t));
    if (!may_paint_canvas(path, t, 0, ctx.width, ctx.height)) return;
    draw_painted(set_paint(replaced(paint, false), path, false), [&] { ctx.fill_rect(r.x0, r.y0, r.x1, r.y1); });
}

// A mode that is neither fill nor stroke draws nothing.
void Renderer::draw_glyph(const lurra_interpret::font::Glyph& glyph, const Affine& t, const Affine& gt,
                          const Paint& paint, const lurra_interpret::types::GlyphDrawMode& mode) {
    using Kind = lurra_interpret::types::GlyphDrawMode::Kind;
    if (mode.kind == Kind::Fill) fill_glyph(glyph, t, gt, paint);
    else if (mode.kind == Kind::Stroke) stroke_glyph(glyph, t, gt, paint, mode.stroke);
}

std::shared_ptr<const Path> Renderer::cached_outline(const lurra_interpret::font::OutlineGlyph& glyph) {
    return cached_outline(glyph, glyph.identifier().cache_key());
}

// Keeps bounds by glyph key, but trusts an entry only for the very outline object it was computed
// from.
PathBounds Renderer::outline_bounds(const lurra_interpret::cache::Key128& key, const std::shared_ptr<const Path>& path) {
    auto it = outline_boxes.find(key);
    if (it != outline_boxes.end()) {
        // The same outline object: its control block is the one the entry
        // holds, which stays allocated (never reused) while it is held.
        const auto& kept = it->second.path;
        if (!kept.owner_before(path) && !path.owner_before(kept)) return it->second.bounds;
        // The key now has another outline object, so the entry is recomputed in place.
        it->second = {path, path_bounds(*path)};
        return it->second.bounds;
    }
    const PathBounds bounds = path_bounds(*path);
    // Once full, the table takes no new keys; their bounds are computed at each call.
    if (outline_boxes.size() < OUTLINE_BOUNDS_KEPT) outline_boxes.emplace(key, KeptBounds{path, bounds});
    return bounds;
}

// Returns the kept outline or builds and inserts it. The key must belong to this glyph, since a
// hit returns without looking at the glyph.
std::shared_ptr<const Path> Renderer::cached_outline(const lurra_interpret::font::OutlineGlyph& glyph,
                                                     const lurra_interpret::cache::Key128& key) {
    if (auto kept = outline_cache->find(key)) return kept;
    namespace ol = lurra_interpret::font::outline;
    const ol::OutlinePath outline = glyph.outline();
    Path path;
    path.reserve(outline.size());
    for (const ol::Element& e : outline.elements()) {
        // Coordinates lie flat as x, y pairs, so a cubic uses all six numbers.
        const auto& p = e.p;
        switch (e.verb) {
            case ol::Verb::MoveTo: path.push_back(PathEl::move_to({p[0], p[1]})); break;
            case ol::Verb::LineTo: path.push_back(PathEl::line_to({p[0], p[1]})); break;
            case ol::Verb::QuadTo: path.push_back(PathEl::quad_to({p[0], p[1]}, {p[2], p[3]})); break;
            case ol::Verb::CurveTo: path.push_back(PathEl::curve_to({p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]})); break;
            case ol::Verb::Close: path.push_back(PathEl::close()); break;
        }
    }
    // Uses the pointer insert returns, so the caller holds what the map hands back.
    return outline_cache->insert(key, std::make_shared<const Path>(std::move(path)));
}

void Renderer::fill_glyph(const lurra_interpret::font::Glyph& glyph, const Affine& t, const Affine& gt,
                          const Paint& paint) {
    if (const auto* t3 = glyph.type3_glyph()) {
        // The old value is restored instead of false, so a Type 3 glyph drawn inside another
        // leaves the outer one's flag set. stroke_path reads the flag to keep thin lines thin.
        const bool was = in_type3_glyph;
        in_type3_glyph = true;
        draw_type3_glyph(*t3, t, gt, paint, *this);
        in_type3_glyph = was;
        return;
    }
    if (const auto* ol = glyph.outline_glyph()) {
        // This pointer keeps the outline alive during the fill, as the table entry does not own
        // it. The bounds are copied because a later lookup may reuse the entry.
        std::shared_ptr<const Path> path;
        const PathBounds bounds = recent_glyph(*ol, path).bounds;
        fill_path(*path, bounds, t * gt, paint, FillRule::NonZero, true);
    }
}

namespace {
// Counted per thread, over all renderers on it; it rises when recent_glyph has to make a key.
thread_local std::uint64_t t_glyph_keys_made = 0;
}  // namespace

std::uint64_t Renderer::glyph_keys_made() { return t_glyph_keys_made; }

// Finds a glyph's key, outline and bounds without hashing a new key when it was drawn recently.
// Each glyph has one possible slot, and a newcomer overwrites what is there. `path` must come in
// empty, since a non-null one is taken as a hit. The returned reference holds good until another
// glyph takes the slot.
const Renderer::RecentGlyph& Renderer::recent_glyph(const lurra_interpret::font::OutlineGlyph& glyph,
                                                    std::shared_ptr<const Path>& path) {
    const lurra_interpret::cache::Key128& font_key = glyph.font->cache_key();
    if (recent_glyphs.empty()) recent_glyphs.resize(RECENT_GLYPHS);
    const std::uint64_t mix = ((font_key.lo ^ font_key.hi) + glyph.glyph_id) * 0x9E3779B97F4A7C15ull;
    // The top eight bits choose the slot, so at most 256 slots can be reached.
    RecentGlyph& r = recent_glyphs[(mix >> 56) % RECENT_GLYPHS];
    const bool same = r.valid && r.glyph_id == glyph.glyph_id && r.font_key == font_key;
    // The lock gives null once the outline has been freed; the key is then still good, and only
    // the outline and bounds are fetched again.
    if (same) path = r.path.lock();
    if (path) return r;
    if (!same) {
        r.font_key = font_key;
        r.glyph_id = glyph.glyph_id;
        r.key = lurra_interpret::font::glyph_identifier_key(glyph.glyph_id, font_key);
        r.valid = true;
        ++t_glyph_keys_made;
    }
    path = cached_outline(glyph, r.key);
    r.bounds = outline_bounds(r.key, path);
    r.path = path;
    return r;
}

// The outline is moved by `gt` first and stroked under `t` alone, so the line width is not scaled
// by the glyph matrix. With a `gt` of 0.01, a width of 2 stays 2; under t * gt it would shrink to
// 0.02.
void Renderer::stroke_glyph(const lurra_interpret::font::Glyph& glyph, const Affine& t, const Affine& gt,
                            const Paint& paint, const StrokeProps& stroke) {
    if (const auto* t3 = glyph.type3_glyph()) {
        draw_type3_glyph(*t3, t, gt, paint, *this);
        return;
    }
    if (const auto* ol = glyph.outline_glyph())
        stroke_path(lurra_interpret::types::transform_path(*cached_outline(*ol), gt), t, paint, stroke, true);
}

}  // namespace lurra::renderer
