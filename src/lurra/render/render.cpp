// The page drawing entry, and the interpreter's copies for the page
// renderer's device: the operator loop, the content windows, the annotation
// passes and Type 3 glyphs are compiled for `Renderer` here only.
#include "lurra/render/render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lurra/interpret/font/type3_render.h"
#include "lurra/interpret/interpret/annotation.h"
#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/ocg.h"
#include "lurra/interpret/pattern.h"
#include "lurra/render/renderer.h"
#include "sprent/common/stroke.h"
#include "lurra/syntax/filter/jbig2.h"
#include "lurra/syntax/page.h"
#include "lurra/syntax/page/content_reader.h"
#include "platform/cpu_features.h"

namespace lurra_interpret::interpret {
template void interpret_window<lurra::renderer::Renderer>(TypedIter&, const Resources&, Context&,
                                                          lurra::renderer::Renderer&);
template void interpret<lurra::renderer::Renderer>(TypedIter, const Resources&, Context&, lurra::renderer::Renderer&);
template void interpret<font::type3::Type3ShapeGlyphDevice<lurra::renderer::Renderer>>(
    TypedIter, const Resources&, Context&, font::type3::Type3ShapeGlyphDevice<lurra::renderer::Renderer>&);
template void interpret<pattern::StencilPatternDevice<lurra::renderer::Renderer>>(
    TypedIter, const Resources&, Context&, pattern::StencilPatternDevice<lurra::renderer::Renderer>&);
}  // namespace lurra_interpret::interpret

namespace lurra {

std::shared_ptr<const OutlinePath> OutlineMap::find(const lurra_interpret::cache::Key128& key) const {
    std::shared_lock lock(mutex_);
    const auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    it->second.used.store(inserts_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return it->second.path;
}

std::shared_ptr<const OutlinePath> OutlineMap::insert(const lurra_interpret::cache::Key128& key,
                                                      std::shared_ptr<const OutlinePath> path) {
    // An entry's bookkeeping: its map node, key, counts and the outline's
    // shared block.
    constexpr std::size_t kEntryBytes = sizeof(Entry) + sizeof(key) + 64;
    std::unique_lock lock(mutex_);
    auto [it, inserted] = map_.try_emplace(key);
    Entry& e = it->second;
    const std::uint64_t now = inserts_.fetch_add(1, std::memory_order_relaxed) + 1;
    e.used.store(now, std::memory_order_relaxed);
    if (!inserted) return e.path;
    e.bytes = kEntryBytes + (path ? path->capacity() * sizeof(lurra_interpret::types::PathEl) : 0);
    e.path = std::move(path);
    bytes_ += e.bytes;
    if (bytes_ > budget_) trim(e);
    return e.path;
}

void OutlineMap::trim(const Entry& keep) {
    // Caller holds the lock exclusively. Oldest first, down to three
    // quarters of the budget; the entry just kept stays.
    std::vector<std::pair<std::uint64_t, decltype(map_)::const_iterator>> order;
    order.reserve(map_.size());
    for (auto it = map_.cbegin(); it != map_.cend(); ++it)
        if (&it->second != &keep) order.emplace_back(it->second.used.load(std::memory_order_relaxed), it);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t goal = budget_ / 4 * 3;
    for (const auto& [used, it] : order) {
        if (bytes_ <= goal) break;
        bytes_ -= it->second.bytes;
        map_.erase(it);
    }
}

std::size_t OutlineMap::size() const {
    std::shared_lock lock(mutex_);
    return map_.size();
}

std::size_t OutlineMap::bytes() const {
    std::shared_lock lock(mutex_);
    return bytes_;
}

std::vector<std::shared_ptr<const OutlinePath>> OutlineMap::values() const {
    std::shared_lock lock(mutex_);
    std::vector<std::shared_ptr<const OutlinePath>> out;
    out.reserve(map_.size());
    for (const auto& [key, entry] : map_) out.push_back(entry.path);
    return out;
}

namespace {

namespace li = lurra_interpret;
using li::interpret::InterpreterWarning;
using li::types::Affine;
using li::types::PathEl;

std::uint16_t saturated(float v) {
    if (!(v > 0)) return 0;
    if (v >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(v);
}

sprent_common::Level simd_level() {
    if (dovel_platform::cpu_features().avx2) return sprent_common::kLevelAvx2;
    if (dovel_platform::cpu_features().sse42) return sprent_common::kLevelSse42;
    return sprent_common::kLevelScalar;
}

Affine device_transform(const lurra_syntax::page::Page& page, const RenderSettings& s) {
    const auto m = page.initial_transform(true);
    const double xs = s.x_scale, ys = s.y_scale;
    return Affine{{xs * m[0], ys * m[1], xs * m[2], ys * m[3], xs * m[4] - s.x_offset, ys * m[5] - s.y_offset}};
}

}  // namespace

std::pair<std::uint16_t, std::uint16_t> render_size(const lurra_syntax::page::Page& page,
                                                    const RenderSettings& settings) {
    const auto [w, h] = page.render_dimensions();
    const std::uint16_t width = settings.width.value_or(saturated(std::floor(w * settings.x_scale)));
    const std::uint16_t height = settings.height.value_or(saturated(std::floor(h * settings.y_scale)));
    return {width, height};
}

namespace renderer {

void draw_type3_glyph(const li::font::Type3Glyph& glyph, const Affine& t, const Affine& gt, const Paint& paint,
                      Renderer& dev) {
    li::font::type3::render_glyph(glyph, t, gt, paint, dev);
}

namespace {


// The pattern's content drawn on `dev` under `placed` (pattern space to the
// device's pixels), inside the BBox: coloured content as it is, uncoloured
// content in the pattern's colour. Nothing when the nesting budgets or the
// content budget refuse it.
void draw_cell_content(Renderer& dev, const li::pattern::TilingPattern& pattern, std::span<const Affine> placements,
                       const li::types::Rect& device_box, bool stroke) {
    const std::uint32_t depth = pattern.nesting_depth;
    if (depth >= MAX_PATTERN_DEPTH || !li::context::take_nested_paint(depth)) return;
    auto content = li::context::decode_content(pattern.stream);
    if (!content) return;
    auto resources = pattern.resources;
    if (auto d = pattern.stream.dict.get<lurra_syntax::object::Dict>("Resources"))
        resources = lurra_syntax::page::Resources::from_parent(*d, resources);
    const auto& b = pattern.bbox;
    const li::types::Path bbox{PathEl::move_to({b.x0, b.y0}), PathEl::line_to({b.x1, b.y0}),
                               PathEl::line_to({b.x1, b.y1}), PathEl::line_to({b.x0, b.y1}), PathEl::close()};
    for (const Affine& placed : placements) {
        auto ictx = li::context::Context::new_with(placed, device_box, pattern.cache, pattern.xref, pattern.settings,
                                                   li::interpret::state::State(placed), depth);
        dev.push_clip_path(li::types::transform_path(bbox, placed), li::types::FillRule::NonZero);
        lurra_syntax::content::TypedIter it(content->bytes());
        if (pattern.colored) {
            li::interpret::interpret(std::move(it), resources, ictx, dev);
        } else {
            const auto& c = stroke ? pattern.stroke_color : pattern.fill_color;
            li::types::Paint paint{
                li::types::PaintColor{std::make_shared<const li::color::ColorSpace>(c.space), c.components, c.opacity},
                nullptr};
            li::pattern::StencilPatternDevice<Renderer> stencil(dev, std::move(paint));
            li::interpret::interpret(std::move(it), resources, ictx, stencil);
        }
        dev.pop_clip_path();
    }
}

}  // namespace

void reset_paint_pixels() { RENDER_BUDGETS.paint_pixels_left = PAGE_PAINT_PIXELS; }

void reset_page_budgets() {
    RENDER_BUDGETS.paint_pixels_left = PAGE_PAINT_PIXELS;
    RENDER_BUDGETS.mask_pixels_left = PAGE_MASK_PIXELS;
    RENDER_BUDGETS.canvas_refused = false;
}

bool take_paint_pixels(std::uint64_t pixels) {
    auto& left = RENDER_BUDGETS.paint_pixels_left;
    const bool within = pixels <= left;
    left = within ? left - pixels : 0;
    return within;
}

std::shared_ptr<const sprent_common::pixmap::Pixmap> Renderer::tiling_cell(const li::pattern::TilingPattern& pattern,
                                                                         const std::optional<TilingCellKey>& key,
                                                                         std::uint16_t width, std::uint16_t height,
                                                                         const Affine& cell, bool stroke,
                                                                         std::array<std::uint16_t, 2> wraps) {
    if (key)
        for (const auto& [k, pixmap] : *tiling_cells)
            if (k == *key) return pixmap;
    ++cells_drawn;
    // Past the page's allowance, and inside its own drawing, a cell is one
    // transparent pixel.
    auto& drawing = tiling_cells->drawing;
    if ((key && std::find(drawing.begin(), drawing.end(), *key) != drawing.end()) ||
        !take_paint_pixels(std::uint64_t(width) * height))
        return std::make_shared<const sprent_common::pixmap::Pixmap>(sprent_common::pixmap::Pixmap::from_parts_with_opacity(
            std::vector<sprent_common::pixmap::Rgba8>(1, sprent_common::pixmap::Rgba8{0, 0, 0, 0}), 1, 1, true));
    if (key) drawing.push_back(*key);
    sprent_cpu::render::RenderContext rc(width, height,
                                         sprent_cpu::render::RenderSettings{ctx.render_settings.level, 0, 0});
    Renderer dev(rc, outline_cache, std::nullopt, skip_tiny_images);
    dev.in_tiling_cell = true;
    dev.tiling_cells = tiling_cells;
    {
        // The earlier cells first, the cell itself on top.
        std::vector<Affine> placements;
        for (int j = wraps[1] - 1; j >= 0; --j)
            for (int i = wraps[0] - 1; i >= 0; --i)
                placements.push_back(Affine{{1, 0, 0, 1, -double(i) * width, -double(j) * height}} * cell);
        draw_cell_content(dev, pattern, placements, li::types::Rect{0, 0, double(width), double(height)}, stroke);
    }
    auto pixmap = sprent_common::pixmap::Pixmap::from_parts_with_opacity(
        std::vector<sprent_common::pixmap::Rgba8>(std::size_t(width) * height, sprent_common::pixmap::Rgba8{0, 0, 0, 0}),
        width, height, true);
    if (key) drawing.erase(std::find(drawing.begin(), drawing.end(), *key));
    rc.render_to_pixmap(sprent_cpu::render::Resources{}, pixmap);
    auto shared = std::make_shared<const sprent_common::pixmap::Pixmap>(std::move(pixmap));
    // A nested cell of the same key (a pattern drawing itself) may have been
    // kept meanwhile: the key is kept once.
    const auto kept = [&] {
        for (const auto& [k, pixmap] : *tiling_cells)
            if (k == *key) return true;
        return false;
    };
    if (key && !kept()) {
        if (tiling_cells->size() >= TILING_CELL_CACHE) tiling_cells->erase(tiling_cells->begin());
        tiling_cells->emplace_back(*key, shared);
    }
    return shared;
}

void Renderer::draw_single_cell(const li::pattern::TilingPattern& pattern, const Path& path, const Affine& placed,
                                bool stroke) {
    ++cells_drawn;
    const auto blend = ctx.blend_mode;
    const auto transform = ctx.transform;
    const auto rule = ctx.fill_rule;
    const auto mask = soft_mask;
    const Affine t{transform.m};
    if (stroke) {
        // The stroke's outline (user space) is the clip.
        namespace sf = sprent_common::flatten;
        const double scale = std::max({std::hypot(t.m[0], t.m[1]), std::hypot(t.m[2], t.m[3]), 1.0});
        sf::StrokeCtx outline;
        const auto user = converted(path);
        sf::expand_stroke(std::vector<sf::PathEl>(user.begin(), user.end()), ctx.stroke, 0.25 / scale, outline);
        Path clip;
        clip.reserve(outline.output.size());
        for (const sf::PathEl& e : outline.output) {
            PathEl o;
            o.verb = static_cast<li::types::PathVerb>(e.verb);
            for (std::size_t i = 0; i < 3; ++i) o.p[i] = {e.p[i].x, e.p[i].y};
            clip.push_back(o);
        }
        push_clip_path(li::types::transform_path(clip, t), li::types::FillRule::NonZero);
    } else {
        push_clip_path(li::types::transform_path(path, t), rule == sprent_common::strip::FillRule::EvenOdd
                                                               ? li::types::FillRule::EvenOdd
                                                               : li::types::FillRule::NonZero);
    }
    const bool was_cell = std::exchange(in_tiling_cell, true);
    const Affine one[] = {placed};
    // Below full alpha the cell's content is one group faded as a whole.
    const float alpha = std::isfinite(pattern.opacity) ? std::clamp(pattern.opacity, 0.0f, 1.0f) : 1.0f;
    if (alpha < 1) push_transparency_group(alpha, nullptr, li::types::BlendMode::Normal);
    draw_cell_content(*this, pattern, one, li::types::Rect{0, 0, double(ctx.width), double(ctx.height)}, stroke);
    if (alpha < 1) pop_transparency_group();
    pop_clip_path();
    in_tiling_cell = was_cell;
    soft_mask = mask;
    ctx.set_blend_mode(blend);
    ctx.set_transform(transform);
    ctx.set_fill_rule(rule);
}

}  // namespace renderer

namespace {

// Page boxes reaching further than this on the canvas keep their exact edges.
constexpr double MAX_CLIP_COORDINATE = 1'000'000;

// The page box on the canvas. Where it falls on whole pixels along both
// axes (any page the device transform only scales, turns or flips) its
// edges are rounded out to them: the canvas holds the box's partial last
// row and column, and what the page paints there covers them in full
// rather than fading into the background.
li::types::Path page_clip(const lurra_syntax::page::Page& page, const Affine& transform) {
    const auto box = page.intersected_crop_box();
    const li::types::Path box_path{PathEl::move_to({box.x0, box.y0}), PathEl::line_to({box.x1, box.y0}),
                                   PathEl::line_to({box.x1, box.y1}), PathEl::line_to({box.x0, box.y1}),
                                   PathEl::close()};
    auto path = li::types::transform_path(box_path, transform);
    const auto& m = transform.m;
    if (!((m[1] == 0 && m[2] == 0) || (m[0] == 0 && m[3] == 0))) return path;
    double x0 = path[0].p[0].x, x1 = x0, y0 = path[0].p[0].y, y1 = y0;
    for (std::size_t i = 1; i < 4; ++i) {
        x0 = std::min(x0, path[i].p[0].x), x1 = std::max(x1, path[i].p[0].x);
        y0 = std::min(y0, path[i].p[0].y), y1 = std::max(y1, path[i].p[0].y);
    }
    for (double v : {x0, x1, y0, y1})
        if (!std::isfinite(v) || std::abs(v) > MAX_CLIP_COORDINATE) return path;
    // An edge within this much of a pixel boundary stays on it.
    constexpr double kNear = 1.0 / 1024;
    x0 = std::floor(x0 + kNear), y0 = std::floor(y0 + kNear);
    x1 = std::ceil(x1 - kNear), y1 = std::ceil(y1 - kNear);
    return li::types::Path{PathEl::move_to({x0, y0}), PathEl::line_to({x1, y0}), PathEl::line_to({x1, y1}),
                           PathEl::line_to({x0, y1}), PathEl::close()};
}

// A page whose own group blends in DeviceCMYK: its content composited in
// inks over `area`, each ink pass of each band running the content afresh
// (the content was charged to the page once, before). False, with nothing
// drawn, when some band has no ink form or the page needs more than
// MAX_PAGE_INK_BANDS bands. `cut` and `reader_cut` gather what
// the content runs met at the window limit and at the reader's output limit.
bool page_content_in_inks(const lurra_syntax::page::Page& page, const lurra_syntax::xref::XRef* xref,
                          const Affine& transform, const li::types::Rect& area,
                          const li::cache::InterpreterCache& interpreter_cache,
                          const li::interpret::InterpreterSettings& interpreter_settings, renderer::Renderer& dev,
                          bool& cut, bool& reader_cut) {
    const double width = std::ceil(area.x1) - std::floor(area.x0), height = std::ceil(area.y1) - std::floor(area.y0);
    const std::uint64_t band_pixels = renderer::RENDER_BUDGETS.cmyk_band_pixels;
    const double rows = band_pixels >= width ? std::floor(double(band_pixels) / width) : 1;
    if (!(width > 0 && height > 0) || std::ceil(height / rows) > double(renderer::MAX_PAGE_INK_BANDS)) return false;
    return dev.composite_in_inks(area, [&](double x, double y, renderer::Renderer& ink) {
        const Affine placed = Affine{{1, 0, 0, 1, -x, -y}} * transform;
        auto pass = li::context::Context::new_with(placed, li::types::Rect{area.x0 - x, area.y0 - y, area.x1 - x,
                                                                           area.y1 - y},
                                                   interpreter_cache, xref, interpreter_settings,
                                                   li::interpret::state::State(placed), 0);
        auto reader = page.content_reader();
        // A pass that met content without ink form is thrown away: its
        // remaining windows are not run.
        cut = li::interpret::interpret_page_windows(reader, page.resources(), pass, ink,
                                                    [&ink] { return ink.ink_unsupported; }) ||
              cut;
        reader_cut = reader.truncated() || reader_cut;
    });
}

}  // namespace

void render_into(const lurra_syntax::page::Page& page, const lurra_syntax::xref::XRef* xref, RenderCache& cache,
                 const li::interpret::InterpreterSettings& interpreter_settings, const RenderSettings& settings,
                 std::span<std::uint8_t> buffer) {
    const auto [w, h] = render_size(page, settings);
    if (buffer.size() != std::size_t(w) * h * 4) return;
    renderer::reset_page_budgets();
    // The thread's layer sets hold the document's store: a drawn page lets
    // them go, so that the document can go as soon as its caller lets go of
    // it (before a picture of the page is encoded, say) rather than when the
    // thread draws its next page.
    struct ForgetLayerSets {
        ~ForgetLayerSets() { li::ocg::OcgSets::reset_page(); }
    } forget_layer_sets;
    const Affine transform = device_transform(page, settings);
    auto ctx = li::context::Context::new_page(transform, li::types::Rect{0, 0, double(w), double(h)},
                                              cache.interpreter_cache, xref, interpreter_settings);
    sprent_cpu::render::RenderContext rc(w, h, sprent_cpu::render::RenderSettings{simd_level(), 0, 0});
    renderer::Renderer dev(rc, cache.outline_cache, settings.color_replacement,
                           interpreter_settings.image_cache_variant);
    if (settings.max_coverage) rc.set_max_coverage(*settings.max_coverage);
    const bool group_first = settings.color_replacement.has_value();
    if (group_first) dev.push_transparency_group(1, nullptr, li::types::BlendMode::Normal);

    rc.set_paint(sprent_cpu::render::SolidBrush{settings.background});
    rc.set_transform(sprent_common::flatten::Affine{});
    rc.fill_rect(0, 0, w, h);

    dev.push_clip_path(page_clip(page, transform), li::types::FillRule::NonZero);
    if (!group_first) dev.push_transparency_group(1, nullptr, li::types::BlendMode::Normal);

    {
        // JBIG2 work is limited for this page only.
        li::interpret::PageJbig2Work jbig2;
        lurra_syntax::filter::jbig2::set_page_jbig2_work(interpreter_settings.jbig2_page_work);
        auto reader = page.content_reader();
        li::context::charge_content(reader.decoded_in_advance());
        bool cut = false, reader_cut = false, inked = false;
        if (!settings.color_replacement && li::x_object::blends_in_device_cmyk(page.dict())) {
            inked = page_content_in_inks(page, xref, transform, li::types::Rect{0, 0, double(w), double(h)},
                                         cache.interpreter_cache, interpreter_settings, dev, cut, reader_cut);
            if (!inked) {
                // Declined: the page is drawn as it would have been without
                // the attempt, with its allowances afresh (a band canvas
                // refused on the way is still reported).
                cut = reader_cut = false;
                const bool refused = renderer::RENDER_BUDGETS.canvas_refused;
                ctx = li::context::Context::new_page(transform, li::types::Rect{0, 0, double(w), double(h)},
                                                     cache.interpreter_cache, xref, interpreter_settings);
                renderer::reset_page_budgets();
                renderer::RENDER_BUDGETS.canvas_refused = refused;
                lurra_syntax::filter::jbig2::set_page_jbig2_work(interpreter_settings.jbig2_page_work);
                reader = page.content_reader();
                li::context::charge_content(reader.decoded_in_advance());
            }
        }
        // Past the scene's budget nothing more is drawn: the rest of the
        // content is not run.
        if (!inked)
            cut = li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev,
                                                        [&rc] { return rc.coverage_full(); });
        if (cut || reader_cut || reader.truncated() || li::context::content_was_truncated())
            interpreter_settings.warn(InterpreterWarning::ContentTruncated);
        if (li::context::take_color_fallback()) interpreter_settings.warn(InterpreterWarning::ColorFallback);

        if (interpreter_settings.draw_annotations) {
            dev.in_annotations = true;
            li::interpret::draw_annotations(page.dict(), page.resources(), page.rotation(), ctx, dev,
                                            [&] { return rc.coverage_full(); });
            dev.in_annotations = false;
        }
    }
    if (rc.coverage_full() || renderer::RENDER_BUDGETS.canvas_refused)
        interpreter_settings.warn(InterpreterWarning::ContentTruncated);

    if (group_first) {
        dev.pop_clip_path();
        dev.pop_transparency_group();
    } else {
        dev.pop_transparency_group();
        dev.pop_clip_path();
    }
    rc.render_to_buffer(sprent_cpu::render::Resources{}, buffer, w, h, 0);
}

}  // namespace lurra
