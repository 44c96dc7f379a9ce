// The page renderer's drawing device: the interpreter's device operations
// on one CPU render context. Paths that cannot reach the canvas are culled
// before any paint is prepared; paints are recoloured for reading; strokes
// get minimum and maximum widths and a guard against runaway dash
// patterns; glyph outlines are cached by glyph key across pages.
//
// Drawn here: solid colours on paths, rectangles and glyphs, clips,
// transparency groups with opacity and blend mode, Type 3 glyphs, images
// and stencil masks (image.cpp: decoded at the size they appear, reduced or
// resampled within the limits of resample.h, with their alpha planes),
// shadings and tiling patterns (paint_setup.cpp: axial and radial shadings
// as exact gradients where blending allows, other shadings sampled into an
// image paint over the painted area; a tiling pattern's cell drawn once
// offscreen at the size it appears and repeated as an image paint, coloured
// cells kept in a small cache per renderer), soft masks (transparency.cpp:
// the mask's group drawn once per device and key on a canvas-sized offscreen
// device, luminosity or alpha, through its transfer function), non-isolated
// groups (a layer that starts as a copy of its backdrop, so that blend modes
// inside it see the page, faded back by the mask and opacity), knockout
// groups (every object replaces what the group holds beneath it; objects of
// another blend mode than the pass's only clear their area and are drawn in
// a pass of their own) and CMYK blending groups (drawn offscreen in bands,
// once for the C, M and Y inks and once for K, with every paint an ink
// colour, and recombined through the CMYK colour transform; a group with
// content that has no ink form is declined and drawn as ordinary content;
// a page whose own group blends in DeviceCMYK has its content composited
// the same way by the page driver).
// Offscreen canvases are reserved fallibly within per-thread limits; a
// refused one draws without the mask (or the group as ordinary content) and
// the page reports its content cut short.
//
// Mapping of names: the ink pass operation `Renderer::ink_pass` is
// `Renderer::render_ink_pass` (the field `ink_pass` keeps its name).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <vector>

#include <unordered_map>

#include "lurra/interpret/device.h"
#include "lurra/interpret/x_object.h"
#include "lurra/render/render.h"
#include "lurra/render/resample.h"
#include "sprent/common/flatten.h"
#include "sprent/common/mask.h"
#include "sprent/cpu/render.h"

namespace lurra_interpret::font {
struct Type3Glyph;
struct OutlineGlyph;
class Glyph;
}  // namespace lurra_interpret::font

namespace lurra_interpret::pattern {
struct ShadingPattern;
struct TilingPattern;
}  // namespace lurra_interpret::pattern

namespace lurra_interpret::cmyk_group {
class CmykGroup;
}

namespace lurra::renderer {

using lurra_interpret::types::Affine;
using lurra_interpret::types::BlendMode;
using lurra_interpret::types::FillRule;
using lurra_interpret::types::Paint;
using lurra_interpret::types::Path;
using lurra_interpret::types::PathDrawMode;
using lurra_interpret::types::Rect;
using lurra_interpret::types::StrokeProps;

// A stroke estimated to cut more dashes than this is stroked solid.
inline constexpr double MAX_DASH_SEGMENTS = 250'000;
// Thinnest device width of a stroke: paths and glyph outlines.
inline constexpr float MIN_STROKE_PIXELS = 1.0f;
inline constexpr float MIN_TEXT_STROKE_PIXELS = 0.25f;
// Thinnest user width a stroke is taken to have.
inline constexpr float MIN_LINE_WIDTH = 0.01f;
// Device pixels the culling box of a path is widened by.
inline constexpr double CULL_MARGIN_PIXELS = 2;

// What a fill or stroke does with its paint: nothing, draw, or draw inside
// the paint's clip (device space).
enum class Outcome : std::uint8_t { Skip, Draw, DrawClipped };

// Cells of tiling patterns kept per renderer, oldest dropped first.
inline constexpr std::size_t TILING_CELL_CACHE = 8;
// A cell is at most this many pixels along each axis of its bounding box.
inline constexpr float MAX_CELL_PIXELS = 3000;
// Cells before a repeated cell whose overlap is drawn into it, per axis.
inline constexpr std::uint16_t MAX_CELL_WRAPS = 4;
// Pixels of tiling cells and sampled shadings one page may make in all (its
// nested cells included; they are all held until the page is rasterised):
// cells past it are one transparent pixel, shadings past it are not drawn.
inline constexpr std::uint64_t PAGE_PAINT_PIXELS = 67'108'864;
// Starts the page's allowance of paint pixels on the calling thread.
void reset_paint_pixels();
// Takes pixels from the allowance; false (and nothing left) when they do
// not fit.
bool take_paint_pixels(std::uint64_t pixels);
// Patterns nested this deep draw nothing.
inline constexpr std::uint32_t MAX_PATTERN_DEPTH = 17;
// The colour tolerance of exact gradients.
inline constexpr float GRADIENT_TOLERANCE = 0.01f;

// Offscreen canvases (soft masks, CMYK bands and their composite) of more
// pixels than this are refused.
inline constexpr std::uint64_t MAX_OFFSCREEN_PIXELS = std::uint64_t(1) << 28;
// Pixels of soft masks one page may draw in all (they are held until the
// page is rasterised); masks past it are refused.
inline constexpr std::uint64_t PAGE_MASK_PIXELS = std::uint64_t(1) << 28;
// The largest band of a CMYK blending group, in pixels (at least one row).
inline constexpr std::uint64_t DEFAULT_CMYK_BAND_PIXELS = 16'777'216;
// A page whose own group blends in DeviceCMYK runs its content twice a
// band: past this many bands it is blended in sRGB instead.
inline constexpr std::uint64_t MAX_PAGE_INK_BANDS = 8;

// The renderer's per-thread allowances beside the interpreter's: the
// pixels of tiling cells and sampled shadings and of soft masks left to the
// page, whether an offscreen canvas was refused on it (the page then reports
// its content cut short), and the limits of offscreen canvases and CMYK
// bands, which no page changes.
struct RenderBudgets {
    std::uint64_t paint_pixels_left = PAGE_PAINT_PIXELS;
    std::uint64_t mask_pixels_left = PAGE_MASK_PIXELS;
    bool canvas_refused = false;
    std::uint64_t offscreen_pixel_limit = MAX_OFFSCREEN_PIXELS;
    std::uint64_t cmyk_band_pixels = DEFAULT_CMYK_BAND_PIXELS;
};
extern thread_local RenderBudgets RENDER_BUDGETS;
// Starts a page's allowances (the limits are kept).
void reset_page_budgets();
// An offscreen canvas of `pixels` zeroed premultiplied pixels, reserved
// fallibly within the limit; nothing (and the page's refusal noted) when it
// cannot be had.
std::optional<std::vector<sprent_common::pixmap::Rgba8>> offscreen_pixels(std::uint64_t pixels);

// CMYK bytes (4 per pixel) to sRGB bytes (3 per pixel) with the bytes
// `cmyk_to_srgb8` gives for the whole span, converting each run of equal
// pixels once (CMYK groups are mostly flat areas of ink). `runs`,
// `firsts` and `first_rgb` are scratch space of at least as many pixels
// (1, 4 and 3 bytes a pixel). False when the conversion fails.
bool cmyk_runs_to_srgb8(std::span<const std::uint8_t> cmyk, std::span<std::uint8_t> rgb,
                        std::span<std::uint32_t> runs, std::span<std::uint8_t> firsts,
                        std::span<std::uint8_t> first_rgb);

// One pass of a knockout group: the blend modes met that differ from the
// pass's own, the number of open groups at which it runs, the blend mode it
// draws and the blend mode last set inside it.
struct KnockoutPass {
    std::vector<BlendMode> blend_modes;
    std::uint64_t depth = 0;
    BlendMode first_blend = BlendMode::Normal;
    BlendMode current_blend = BlendMode::Normal;
};

using MaskRef = std::shared_ptr<const sprent_common::mask::Mask>;

// What identifies a coloured pattern's cell: the scales of the cell
// transform (bit for bit), the digest of the pattern's definition, the cell
// size, whether it is a single padded cell, and whether it paints a stroke.
struct TilingCellKey {
    std::uint64_t scale_x = 0, scale_y = 0;
    lurra_interpret::cache::Key128 identity{};
    std::uint16_t width = 0, height = 0;
    std::uint8_t single = 0;
    std::uint8_t stroke = 0;
    friend bool operator==(const TilingCellKey&, const TilingCellKey&) = default;
};

// A path's control-point box, NaN coordinates ignored; `points` false for a
// path without points.
struct PathBounds {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool points = false;
};
PathBounds path_bounds(const Path& path);

// True when the path's control-point box (NaN coordinates ignored),
// widened by `extent` + 0.5 path units and mapped by `t`, widened by 2
// pixels, meets the canvas, or has a coordinate that is not finite. A path
// without points paints nothing.
bool may_paint_canvas(const Path& path, const Affine& t, double extent, std::uint16_t width, std::uint16_t height);
// The same for a path whose box is `bounds`.
bool bounds_may_paint_canvas(const PathBounds& bounds, const Affine& t, double extent, std::uint16_t width,
                             std::uint16_t height);

// Whether a device rectangle (x0, y0, x1, y1) may paint a canvas: always
// when a coordinate is not finite.
bool paints_canvas(const std::array<double, 4>& rect, std::uint16_t width, std::uint16_t height);

// Straight sRGB of a paint colour through its colour space.
std::array<float, 4> rgba_of(const lurra_interpret::types::PaintColor& c);

// The stroke's dash pattern after the guard: empty (solid) for a dash entry
// that is negative, infinite or NaN, a sum that is not positive and finite,
// or an estimated count of dashes past MAX_DASH_SEGMENTS.
std::vector<double> guarded_dashes(const Path& path, std::span<const float> dashes);

// The user-space line width after the minimum (`min_pixels` in device
// space, unless `keep_thin`) and the maximum of 4 × (width + height) device
// pixels.
float stroke_width(float line_width, const Affine& t, float min_pixels, bool keep_thin, std::uint16_t width,
                   std::uint16_t height);

class Renderer : public lurra_interpret::device::DeviceDefaults<Renderer> {
public:
    Renderer(sprent_cpu::render::RenderContext& ctx, std::shared_ptr<OutlineMap> outline_cache,
             std::optional<ColorReplacement> color_replacement, bool skip_tiny_images);

    // Device operations.
    void set_soft_mask(lurra_interpret::device::SoftMaskRef mask);
    void set_blend_mode(BlendMode b);
    void push_clip_path(const Path& path, FillRule rule);
    void pop_clip_path();
    void push_transparency_group(float opacity, lurra_interpret::device::SoftMaskRef mask, BlendMode b);
    void pop_transparency_group();
    // A non-isolated group composited with Normal blending: its content
    // blends with what lies beneath it (a Screen or Multiply object inside
    // it sees the page), and the mask and opacity then fade between that
    // and the backdrop. Inside a knockout group or its shape pass it is
    // opened as an ordinary group.
    void push_non_isolated_group(float opacity, lurra_interpret::device::SoftMaskRef mask);
    bool in_knockout_group() const { return !knockout_groups.empty() && knockout_groups.back() == 1; }
    void mark_knockout_group();
    // The shape pass of a group inside a knockout group: every shape only
    // clears its area, groups are counted instead of opened.
    bool in_shape_pass() const { return knockout_probe; }
    void begin_shape_pass();
    void end_shape_pass();
    void begin_knockout_pass(BlendMode b);
    std::vector<BlendMode> end_knockout_pass();
    void knockout_image(const lurra_interpret::x_object::DeviceImage& image, const Affine& t);
    // Clears a device-space area of what the innermost knockout group holds.
    void knockout_shape(const Path& path);
    bool draw_isolated_cmyk_group(lurra_interpret::device::CmykGroupRef group);
    // Content that blends in DeviceCMYK, run again on each ink pass's device
    // for the band whose device origin is (x, y): it draws there with every
    // transform followed by the translation (−x, −y).
    using InkContent = std::function<void(double x, double y, Renderer& dev)>;
    // Composites such content over the device-space area `area` (clamped
    // to the canvas) in inks, band by band, and draws the result as one
    // image; false with nothing drawn when some band has no ink form, the
    // device recolours, is itself an ink pass or probes a knockout shape.
    // Form groups and a page's own group both come this way.
    bool composite_in_inks(lurra_interpret::types::Rect area, const InkContent& content);
    void note_non_cmyk_blending();
    void draw_path(const Path& path, const Affine& t, const Paint& paint, const PathDrawMode& mode);
    void draw_rect(const Rect& r, const Affine& t, const Paint& paint, const PathDrawMode& mode);
    void draw_glyph(const lurra_interpret::font::Glyph& glyph, const Affine& t, const Affine& gt, const Paint& paint,
                    const lurra_interpret::types::GlyphDrawMode& mode);

    void fill_path(const Path& path, const Affine& t, const Paint& paint, FillRule rule, bool text);
    // The same for a path whose box is `bounds`.
    void fill_path(const Path& path, const PathBounds& bounds, const Affine& t, const Paint& paint, FillRule rule,
                   bool text);
    void stroke_path(const Path& path, const Affine& t, const Paint& paint, const StrokeProps& stroke, bool text);
    void fill_glyph(const lurra_interpret::font::Glyph& glyph, const Affine& t, const Affine& gt, const Paint& paint);
    void stroke_glyph(const lurra_interpret::font::Glyph& glyph, const Affine& t, const Affine& gt,
                      const Paint& paint, const StrokeProps& stroke);
    // The glyph's outline in glyph space, from the outline cache.
    std::shared_ptr<const Path> cached_outline(const lurra_interpret::font::OutlineGlyph& glyph);
    std::shared_ptr<const Path> cached_outline(const lurra_interpret::font::OutlineGlyph& glyph,
                                               const lurra_interpret::cache::Key128& key);
    // The box of the outline `path` the outline cache gave for `key`, worked
    // out once per outline object for the first OUTLINE_BOUNDS_KEPT outlines
    // this renderer fills.
    PathBounds outline_bounds(const lurra_interpret::cache::Key128& key, const std::shared_ptr<const Path>& path);
    static constexpr std::size_t OUTLINE_BOUNDS_KEPT = 4096;
    // Glyph identifier keys hashed by `fill_glyph` on this thread.
    static std::uint64_t glyph_keys_made();
    // Images: the device operation, and the steps image.cpp builds it of.
    void draw_image(const lurra_interpret::x_object::DeviceImage& image, const Affine& t);
    // Nothing when the image cannot reach the canvas (or is too small under
    // `skip_tiny_images`); else the decode size hint.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> image_draw_size(std::uint32_t width,
                                                                           std::uint32_t height, const Affine& t);
    // The draw size an image is decoded for, given its hint: for JPEG data
    // decoded scaled (`x_object::decode::decoded_scaled`), the lengths of its
    // drawn sides in pixels; else the hint.
    static std::pair<std::uint32_t, std::uint32_t> decode_size(const lurra_interpret::x_object::ImageXObject& image,
                                                                const Affine& t,
                                                                std::pair<std::uint32_t, std::uint32_t> hint);
    // Decoded samples under the render context's transform, with an
    // optional alpha plane.
    void draw_image(lurra_interpret::x_object::DecodedRaster colour,
                    std::optional<lurra_interpret::x_object::DecodedMask> alpha);
    // Samples read where they are: gray or RGB rows of width × height, or
    // with `uniform` one pixel's bytes colouring every pixel (a stencil's
    // fill, never spread into a buffer of its own).
    struct ImageColour {
        std::span<const std::uint8_t> pixels;
        lurra_interpret::x_object::RasterForm form = lurra_interpret::x_object::RasterForm::Rgb;
        std::uint32_t width = 0, height = 0;
        bool interpolate = false;
        bool uniform = false;
        // Rows of `form` given a row at a time (`pixels` empty; read whole
        // only where the drawing needs every byte).
        const lurra_interpret::x_object::RasterRows* rows = nullptr;
    };
    // An alpha plane of width × height bytes, or a stencil given a row at a
    // time (`rows`; read whole only where the drawing needs every byte).
    struct ImageAlpha {
        std::span<const std::uint8_t> bytes;
        std::uint32_t width = 0, height = 0;
        bool interpolate = false;
        const lurra_interpret::x_object::MaskRows* rows = nullptr;
    };
    void draw_samples(const ImageColour& colour, std::optional<ImageAlpha> alpha);
    void draw_samples_with_alpha_mask(const ImageColour& colour, ImageAlpha alpha);
    // A stencil's plane (rows read a row at a time, or a whole plane) in a
    // colour, under `base` with the plane's scale (`tm`: both).
    void draw_stencil_rows(const lurra_interpret::x_object::MaskRows& rows, const Paint& paint,
                           const sprent_common::flatten::Affine& base);
    void draw_stencil_plane(const ImageAlpha& plane, const Paint& paint, const sprent_common::flatten::Affine& tm);
    // An image past the whole decode's pixel limit drawn from the part of it
    // the canvas shows (`x_object::decode_window`); false when that part
    // cannot be read so (the image is then drawn, or refused, as any other).
    bool draw_image_window(const lurra_interpret::x_object::DeviceImage& image, const Affine& t);
    void draw_pixmap(std::shared_ptr<const sprent_common::pixmap::Pixmap> pixmap, std::uint8_t quality,
                     const sprent_common::flatten::Affine& transform);

    // The paint actually used: a colour recoloured (and quantised to 8 bits
    // as DeviceRGB) when a replacement applies.
    Paint replaced(const Paint& paint, bool text) const;
    // Makes the paint the render context's current paint for drawing `path`
    // (user space, under the context's transform; `stroke` when it is
    // stroked with the context's stroke): solid colours, ink colours in a
    // CMYK ink pass, gradients, sampled shadings and tiling cells. For
    // DrawClipped the clip is in `paint_clip`.
    Outcome paint_setup(const Paint& paint, const Path& path, bool stroke);
    // The paint of one fill or stroke inside the knockout bookkeeping: an
    // object of another blend mode than its knockout pass's, and every
    // object of a shape pass, only clears its area; shadings in knockout
    // groups go through `knockout_shading`; everything else is
    // `paint_setup`.
    Outcome set_paint(const Paint& paint, const Path& path, bool stroke);
    // A shading paint in a knockout group: what the group holds is erased
    // where the shading paints, then (with `draw`) the shading is drawn
    // there. The caller treats the path as drawn.
    void knockout_shading(const Paint& paint, const Path& path, bool stroke, bool draw);
    // One ink pass of a CMYK group over a band (device origin x, y; width
    // × height pixels): premultiplied pixels of the pass's ink colours, or
    // nothing when the content has no ink form or the band cannot be had.
    std::optional<std::vector<sprent_common::pixmap::Rgba8>> render_ink_pass(const InkContent& content,
                                                                            std::uint8_t pass, double x, double y,
                                                                            std::uint16_t width,
                                                                            std::uint16_t height);
    // The cell of a tiling pattern, `width` × `height` pixels drawn under
    // the cell transform `cell` (pattern space to cell pixels); with a key,
    // from or into the cache. A repeated cell whose BBox is larger than one
    // step also gets the content of the `wraps` − 1 cells before it on each
    // axis, shifted by whole cells, so that overlapping cells are whole.
    std::shared_ptr<const sprent_common::pixmap::Pixmap> tiling_cell(
        const lurra_interpret::pattern::TilingPattern& pattern, const std::optional<TilingCellKey>& key,
        std::uint16_t width, std::uint16_t height, const Affine& cell, bool stroke,
        std::array<std::uint16_t, 2> wraps = {1, 1});

    sprent_cpu::render::RenderContext& ctx;
    std::vector<std::uint8_t> knockout_groups;
    std::vector<KnockoutPass> knockout_passes;
    // Soft masks this device drew, by key (a refused one as none).
    std::unordered_map<lurra_interpret::cache::Key128, MaskRef, lurra_interpret::cache::Key128Hash> mask_cache;
    std::uint64_t masks_drawn = 0;
    std::uint64_t mask_cache_hits = 0;
    std::uint64_t skipped_groups = 0;
    std::vector<bool> layer_effects;
    // One entry per open clip of `push_clip_path`: whether it clipped
    // nothing and was not handed to the render context.
    std::vector<bool> clips_skipped;
    std::optional<ColorReplacement> color_replacement;
    std::shared_ptr<OutlineMap> outline_cache;
    bool ink_unsupported = false;
    std::uint8_t ink_pass = 2;
    bool in_annotations = false;
    bool in_tiling_cell = false;
    bool in_type3_glyph = false;
    bool skip_tiny_images = false;
    bool knockout_probe = false;
    MaskRef soft_mask;
    resample::ResamplerConfig resampler;
    // Coloured cells by key, oldest first; shared with the renderers of
    // nested cells, so that a pattern drawing itself (or patterns drawing
    // each other) draws each cell once per page rather than once per path
    // through the nesting.
    // A cell whose drawing reaches a cell of its own key (a pattern drawing
    // itself at the same scale) would repeat itself down to the nesting
    // limit: the inner one is transparent at once (`drawing` holds the keys
    // being drawn).
    struct TilingCells : std::vector<std::pair<TilingCellKey, std::shared_ptr<const sprent_common::pixmap::Pixmap>>> {
        std::vector<TilingCellKey> drawing;
    };
    std::shared_ptr<TilingCells> tiling_cells = std::make_shared<TilingCells>();
    // Type 3 glyph images this renderer made, by their pixels: a glyph drawn
    // again with the same pixels shares the first one's pixmap instead of
    // holding a copy until the page is rasterised.
    std::unordered_map<lurra_interpret::cache::Key128, std::vector<std::shared_ptr<const sprent_common::pixmap::Pixmap>>,
                       lurra_interpret::cache::Key128Hash>
        glyph_images;
    std::size_t glyph_images_kept = 0;
    // Boxes of filled glyph outlines by their cache key, each with the
    // outline it was worked out on (held weakly: an outline the cache let go
    // and made again is measured again).
    struct KeptBounds {
        std::weak_ptr<const Path> path;
        PathBounds bounds;
    };
    std::unordered_map<lurra_interpret::cache::Key128, KeptBounds, lurra_interpret::cache::Key128Hash>
        outline_boxes;
    // The glyphs last filled, in places picked by font and glyph number:
    // each one's outline-cache key, its outline (held weakly, as the cache
    // may let it go) and that outline's box, so that a glyph filled again
    // neither hashes its identifier nor looks its outline and box up.
    struct RecentGlyph {
        lurra_interpret::cache::Key128 font_key;
        std::uint32_t glyph_id = 0;
        bool valid = false;
        lurra_interpret::cache::Key128 key;
        std::weak_ptr<const Path> path;
        PathBounds bounds;
    };
    static constexpr std::size_t RECENT_GLYPHS = 256;
    std::vector<RecentGlyph> recent_glyphs;
    // The entry of `glyph`, its outline in `path`.
    const RecentGlyph& recent_glyph(const lurra_interpret::font::OutlineGlyph& glyph, std::shared_ptr<const Path>& path);
    // The pixmap of `pixels` (w × h): for a small Type 3 glyph image, one
    // with the same pixels, sides and opacity flag made before if any.
    std::shared_ptr<const sprent_common::pixmap::Pixmap> glyph_pixmap(std::vector<sprent_common::pixmap::Rgba8> pixels,
                                                                      std::uint16_t w, std::uint16_t h,
                                                                      bool opacities);
    Path paint_clip;
    // Cells drawn (not found in the cache) by this renderer.
    std::uint64_t cells_drawn = 0;
    // Alpha planes given a row at a time that this renderer (or the staging
    // of an alpha mask it drew) read whole.
    std::uint64_t alpha_rows_read_whole = 0;
    // Stencils in one colour averaged down from their rows' bits, never
    // spread to a byte a pixel.
    std::uint64_t stencils_shrunk_from_bits = 0;

private:
    Outcome shading_setup(const lurra_interpret::pattern::ShadingPattern& pattern, const Path& path, bool stroke,
                          Outcome clipped);
    Outcome tiling_setup(const lurra_interpret::pattern::TilingPattern& pattern, const Path& path, bool stroke);
    // A fill or stroke that can meet only one cell: the cell's content drawn
    // on this renderer under `placed` (pattern space to device pixels),
    // clipped to the path or to the stroke's outline, without a pixmap.
    void draw_single_cell(const lurra_interpret::pattern::TilingPattern& pattern, const Path& path,
                          const Affine& placed, bool stroke);
    // Runs `draw` as the outcome says: not at all, plainly, or inside the
    // paint's clip.
    template <class Draw>
    void draw_painted(Outcome outcome, Draw&& draw);
    void draw_stencil_with_pattern(const lurra_interpret::x_object::DecodedMask& mask, const Paint& paint);
    // The path in the render context's element type.
    std::span<const sprent_common::flatten::PathEl> converted(const Path& path);
    // The path mapped by a transform.
    std::vector<sprent_common::flatten::PathEl> scratch_;
};

static_assert(lurra_interpret::device::Device<Renderer>);

template <class Draw>
void Renderer::draw_painted(Outcome outcome, Draw&& draw) {
    if (outcome == Outcome::Skip) return;
    if (outcome == Outcome::Draw) {
        draw();
        return;
    }
    const auto rule = ctx.fill_rule;
    const auto transform = ctx.transform;
    ctx.set_fill_rule(sprent_common::strip::FillRule::NonZero);
    ctx.set_transform(sprent_common::flatten::Affine{});
    ctx.push_clip_path(converted(paint_clip));
    ctx.set_fill_rule(rule);
    ctx.set_transform(transform);
    draw();
    ctx.pop_clip_path();
}

// The mask of a soft mask for a device: from its cache, or drawn and kept
// there; none when its canvas was refused.
MaskRef mask_for(Renderer& device, const lurra_interpret::soft_mask::SoftMask& mask);
// The soft mask's group drawn on a fresh width × height device (its own
// outline map and caches) over its backdrop, made a luminosity or alpha
// mask and mapped through its transfer function; none when the canvas
// cannot be had.
MaskRef draw_soft_mask(const lurra_interpret::soft_mask::SoftMask& mask, const sprent_cpu::render::RenderSettings& settings,
                       std::uint16_t width, std::uint16_t height, bool skip_tiny_images);

// Runs a Type 3 glyph's procedure into the device (defined beside the
// interpreter's copies for the device, render.cpp).
void draw_type3_glyph(const lurra_interpret::font::Type3Glyph& glyph, const Affine& t, const Affine& gt,
                      const Paint& paint, Renderer& dev);

}  // namespace lurra::renderer
