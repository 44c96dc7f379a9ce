// Transparency of the page renderer's device: soft masks drawn offscreen and
// cached per device, the group and blend-mode bookkeeping of knockout groups
// (passes, shape passes, erasing images, shapes and shadings), and CMYK
// blending groups drawn in ink passes over bands and recombined through the
// CMYK colour transform.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "lurra/interpret/cmyk_group.h"
#include "lurra/interpret/color.h"
#include "lurra/interpret/color/icc.h"
#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/pattern.h"
#include "lurra/interpret/soft_mask.h"
#include "lurra/interpret/x_object.h"
#include "lurra/render/renderer.h"
#include "sprent/common/encode.h"

namespace lurra::renderer {

// One set of budgets per thread: what a mask drawn on one thread uses up is not taken from another
// thread's allowance.
thread_local RenderBudgets RENDER_BUDGETS;

namespace {

namespace sf = sprent_common::flatten;
namespace sp = sprent_common::paint;
using sprent_common::pixmap::Pixmap;
using sprent_common::pixmap::Rgba8;

// Values for the second field of sp::BlendMode. Copy replaces what lies beneath, so with a
// transparent brush it erases; DestOut removes what lies beneath in proportion to the source's
// alpha and adds no colour.
constexpr std::uint8_t kComposeCopyMode = 1;
constexpr std::uint8_t kComposeDestOutMode = 8;
// CMYK pixels converted to sRGB at a time.
constexpr std::size_t kInkConvertChunk = 4096;

// Casts the blend mode's number straight to a mix number, so both enumerations have to number
// their modes alike.
sp::BlendMode group_blend(BlendMode b, std::uint8_t compose = sp::kComposeSrcOver) {
    return sp::BlendMode{static_cast<std::uint8_t>(b), compose};
}
constexpr sp::BlendMode kKnockoutCopy{sp::kMixNormal, kComposeCopyMode};
constexpr sp::BlendMode kPlainSrcOver{sp::kMixNormal, sp::kComposeSrcOver};

// v × 255 + 0.5, clamped to 0 … 255 and truncated; NaN gives 0.
std::uint8_t backdrop_byte(float v) { return sp::unit_to_u8(v); }

bool is_shading_paint(const Paint& paint) { return paint.is_pattern() && paint.pattern->shading() != nullptr; }

// The 256 values of a mask mapped through a transfer function: the first
// output at v / 255 (0 when it fails or gives none), clamped to 0 … 1.
std::array<std::uint8_t, 256> mask_transfer_table(const lurra_interpret::function::Function& f) {
    // A mask byte has 256 possible values, so tabulating them costs 256 evaluations of the
    // function, however many pixels the mask has.
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        const float in[] = {static_cast<float>(v) / 255.0f};
        const auto out = f.eval(in);
        float y = out && !out->empty() ? (*out)[0] : 0.0f;
        // NaN is tested before the clamp because std::clamp would hand it through. An output of
        // 0.5 becomes 0.5 · 255 + 0.5 = 128.
        y = std::isnan(y) ? 0.0f : std::clamp(y, 0.0f, 1.0f);
        table[v] = backdrop_byte(y);
    }
    return table;
}

// Returns an empty vector with room for n elements, or nullopt when the memory is refused or n
// exceeds what a vector can hold. Callers resize within that room afterwards, which cannot
// allocate again.
template <class T>
std::optional<std::vector<T>> fallible_reserve(std::size_t n) {
    try {
        std::vector<T> v;
        v.reserve(n);
        return v;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

// Sets a flag on the thread's budgets that no function here clears, so an empty result caused by
// memory or a limit can be told from one with nothing to draw.
void note_canvas_refused() { RENDER_BUDGETS.canvas_refused = true; }

}  // namespace

// Gives a fully transparent canvas, or nullopt with the refusal noted when the limit is exceeded
// or the allocation fails. The limit holds for each canvas on its own, not for their sum.
std::optional<std::vector<Rgba8>> offscreen_pixels(std::uint64_t pixels) {
    if (pixels > RENDER_BUDGETS.offscreen_pixel_limit) {
        note_canvas_refused();
        return std::nullopt;
    }
    auto v = fallible_reserve<Rgba8>(pixels);
    if (!v) {
        note_canvas_refused();
        return std::nullopt;
    }
    v->resize(pixels, Rgba8{0, 0, 0, 0});
    return v;
}

// Soft masks.

MaskRef draw_soft_mask(const lurra_interpret::soft_mask::SoftMask& mask, const sprent_cpu::render::RenderSettings& settings,
                       std::uint16_t width, std::uint16_t height, bool skip_tiny_images) {
    // Widened before multiplying: two uint16_t operands would be promoted to int, which 65535 ×
    // 65535 = 4294836225 overflows.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels == 0) return nullptr;
    auto& left = RENDER_BUDGETS.mask_pixels_left;
    if (pixels > left) {
        // One mask too large for the budget uses up all of it. With 1000 pixels left, a mask of
        // 1200 is refused, and so is a later one of 100 as long as the budget stays at 0.
        left = 0;
        note_canvas_refused();
        return nullptr;
    }
    // Charged before the allocations and not given back if one of them fails.
    left -= pixels;
    // Both canvas-sized buffers before any drawing.
    auto canvas = offscreen_pixels(pixels);
    if (!canvas) return nullptr;
    auto bytes = fallible_reserve<std::uint8_t>(pixels);
    if (!bytes) {
        note_canvas_refused();
        return nullptr;
    }
    std::optional<sprent_cpu::render::RenderContext> rc;
    try {
        rc.emplace(width, height, sprent_cpu::render::RenderSettings{settings.level, 0, settings.render_mode});
    } catch (const std::bad_alloc&) {
        note_canvas_refused();
        return nullptr;
    }
    Renderer dev(*rc, std::make_shared<OutlineMap>(), std::nullopt, skip_tiny_images);
    const auto rgba = mask.background_color().to_rgba();
    // Compared as bytes, so a background that rounds to opaque black counts as black.
    const bool black = backdrop_byte(rgba[0]) == 0 && backdrop_byte(rgba[1]) == 0 && backdrop_byte(rgba[2]) == 0 &&
                       backdrop_byte(rgba[3]) == 255;
    // Black needs no fill: the canvas holds premultiplied colours, so a pixel drawn over nothing
    // has the same colour bytes, and the same luminance, as over opaque black.
    if (black) {
        mask.interpret(dev);
    } else {
        rc->set_paint(sprent_cpu::render::SolidBrush{rgba});
        rc->set_transform(sf::Affine{});
        rc->fill_rect(0, 0, width, height);
        // The mask's content is drawn in a layer of its own, so that blend modes inside it do not
        // see the background; the finished layer is then laid over the fill.
        rc->push_layer(std::nullopt, kPlainSrcOver, 1.0f, nullptr, nullptr);
        mask.interpret(dev);
        rc->pop_layer();
    }
    auto pixmap = Pixmap::from_parts_with_opacity(std::move(*canvas), width, height, true);
    rc->render_to_pixmap(sprent_cpu::render::Resources{}, pixmap);
    // Frees the context before the mask bytes are worked out. The device above still refers to it,
    // so it must not draw after this.
    rc.reset();
    const bool alpha = mask.kind == lurra_interpret::soft_mask::SoftMaskKind::Alpha;
    // The reservation holds every byte, so the resize does not allocate.
    bytes->resize(pixmap.data.size());
    std::uint8_t* out = bytes->data();
    const std::size_t count = pixmap.data.size();
    // An alpha mask takes only the coverage of each pixel; the colours drawn do not matter.
    if (alpha) {
        for (std::size_t i = 0; i < count; ++i) out[i] = pixmap.data[i][3];
    } else {
        // Mask groups are mostly runs of one colour: the luminance of the
        // last pixel met is kept (alpha included in the comparison, which
        // only makes it stricter).
        // Grey pixels (a mask group drawn in grey, its shading's every
        // step) read the luminance from a table of the 256 greys.
        static_assert(sizeof(Rgba8) == 4);
        // Built once, at the first luminosity mask, and shared by later calls.
        static const std::array<std::uint8_t, 256> greys = [] {
            std::array<std::uint8_t, 256> t{};
            for (int v = 0; v < 256; ++v)
                t[v] = sprent_common::mask::luminance(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v));
            return t;
        }();
        // The starting pair must match: pixel 0 is transparent black and its value is the
        // luminance of black, so a canvas that begins unpainted is right without a first lookup.
        std::uint32_t last_pixel = 0;
        std::uint8_t last_value = sprent_common::mask::luminance(0, 0, 0);
        const Rgba8* px = pixmap.data.data();
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t pixel;
            // Copied as one 32-bit word so that a single comparison covers all four channels.
            std::memcpy(&pixel, px + i, 4);
            if (pixel != last_pixel) {
                last_pixel = pixel;
                const Rgba8& p = px[i];
                last_value = p[0] == p[1] && p[1] == p[2] ? greys[p[0]]
                                                          : sprent_common::mask::luminance(p[0], p[1], p[2]);
            }
            out[i] = last_value;
        }
    }
    // Applied to the whole mask, unpainted pixels included: a function that inverts its input
    // turns the 0 of an empty area into 255.
    if (mask.transfer_function) {
        const auto table = mask_transfer_table(*mask.transfer_function);
        for (std::size_t i = 0; i < count; ++i) out[i] = table[out[i]];
    }
    return sprent_common::mask::Mask::from_parts(std::move(*bytes), width, height);
}

// The key is the identifier alone, without the size, because every mask in this cache is drawn at
// the device's own width and height.
MaskRef mask_for(Renderer& device, const lurra_interpret::soft_mask::SoftMask& mask) {
    if (auto it = device.mask_cache.find(mask.identifier); it != device.mask_cache.end()) {
        ++device.mask_cache_hits;
        return it->second;
    }
    ++device.masks_drawn;
    MaskRef m = draw_soft_mask(mask, device.ctx.render_settings, device.ctx.width, device.ctx.height,
                               device.skip_tiny_images);
    // A null result is cached as well, so a mask that was refused is not tried again on this
    // device and later requests count as hits.
    device.mask_cache.emplace(mask.identifier, m);
    return m;
}

void Renderer::set_soft_mask(lurra_interpret::device::SoftMaskRef mask) {
    if (!mask) {
        soft_mask = nullptr;
        ctx.reset_mask();
        return;
    }
    // The member and the context's mask change together; a mask that comes back null leaves both
    // cleared, as passing no mask does.
    soft_mask = mask_for(*this, *mask);
    if (soft_mask) ctx.set_mask(soft_mask);
    else ctx.reset_mask();
}

// Blend modes and groups.

void Renderer::set_blend_mode(BlendMode b) {
    // 0 stands for no group or an ordinary one, 1 for a group marked by mark_knockout_group. Only
    // the innermost group counts.
    const std::uint8_t top = knockout_groups.empty() ? 0 : knockout_groups.back();
    if (!knockout_probe && top == 1 && !knockout_passes.empty() &&
        knockout_passes.back().depth == knockout_groups.size())
        knockout_passes.back().current_blend = b;
    // Directly inside a knockout group each object replaces what earlier ones left, so the context
    // gets Copy whatever mode is asked for. The mode itself survives only in the pass record,
    // where set_paint compares it.
    ctx.set_blend_mode(top != 0 ? kKnockoutCopy : group_blend(b));
}

void Renderer::push_transparency_group(float opacity, lurra_interpret::device::SoftMaskRef mask, BlendMode b) {
    // In a shape pass no layer is opened, so the group's contents act on the layer beneath. The
    // count lets pop_transparency_group skip the matching pop.
    if (knockout_probe) {
        ++skipped_groups;
        return;
    }
    sp::BlendMode blend = group_blend(b);
    // This pass paints objects of first_blend only. A group directly in the knockout group with
    // another mode is listed once for end_knockout_pass to return.
    if (in_knockout_group() && !knockout_passes.empty() && knockout_passes.back().depth == knockout_groups.size() &&
        b != knockout_passes.back().first_blend) {
        auto& modes = knockout_passes.back().blend_modes;
        if (std::find(modes.begin(), modes.end(), b) == modes.end()) modes.push_back(b);
        // The group only punches its shape out of what lies beneath it.
        blend = sp::BlendMode{sp::kMixNormal, kComposeDestOutMode};
        // Full opacity and no mask, so that the shape is removed whole: at an opacity of 0.5 half
        // of what lies beneath would remain.
        opacity = 1.0f;
        mask = nullptr;
    }
    // A group without effects of its own still inherits the flag from the group around it.
    const bool effects =
        mask != nullptr || b != BlendMode::Normal || (!layer_effects.empty() && layer_effects.back());
    MaskRef layer_mask = mask ? mask_for(*this, *mask) : nullptr;
    ctx.push_layer(std::nullopt, blend, opacity, std::move(layer_mask), nullptr);
    // layer_effects, knockout_groups and the context's layers grow by one entry each and must
    // shrink together in pop_transparency_group.
    layer_effects.push_back(effects);
    // A new group starts as an ordinary one, even inside a knockout group, until
    // mark_knockout_group is called.
    knockout_groups.push_back(0);
}

void Renderer::push_non_isolated_group(float opacity, lurra_interpret::device::SoftMaskRef mask) {
    // Inside a knockout group, during a shape pass or while any knockout pass is open, the group
    // is pushed through push_transparency_group, which does the bookkeeping of passes and skipped
    // groups.
    if (knockout_probe || (!knockout_groups.empty() && knockout_groups.back() != 0) || !knockout_passes.empty()) {
        push_transparency_group(opacity, std::move(mask), BlendMode::Normal);
        return;
    }
    const bool effects = mask != nullptr || (!layer_effects.empty() && layer_effects.back());
    MaskRef layer_mask = mask ? mask_for(*this, *mask) : nullptr;
    ctx.push_backdrop_layer(opacity, std::move(layer_mask));
    layer_effects.push_back(effects);
    knockout_groups.push_back(0);
}

void Renderer::pop_transparency_group() {
    // Skipped groups are the innermost ones, so they are counted down first; a real layer is
    // popped only once none are left.
    if (knockout_probe && skipped_groups > 0) {
        --skipped_groups;
        return;
    }
    if (!layer_effects.empty()) layer_effects.pop_back();
    if (!knockout_groups.empty()) knockout_groups.pop_back();
    ctx.pop_layer();
}

// Marks the innermost open group, so it belongs after that group's push and before its contents.
void Renderer::mark_knockout_group() {
    if (knockout_probe || knockout_groups.empty()) return;
    knockout_groups.back() = 1;
}

// Until end_shape_pass, set_paint turns each paint into an eraser, and group pushes, knockout
// marks and knockout passes are ignored.
void Renderer::begin_shape_pass() {
    knockout_probe = true;
    skipped_groups = 0;
}

void Renderer::end_shape_pass() {
    knockout_probe = false;
    skipped_groups = 0;
}

void Renderer::begin_knockout_pass(BlendMode b) {
    if (knockout_probe) return;
    // The current number of groups ties the pass to the group open now. Objects in groups nested
    // deeper do not match that depth and are painted as usual.
    knockout_passes.push_back(KnockoutPass{{}, knockout_groups.size(), b, BlendMode::Normal});
}

std::vector<BlendMode> Renderer::end_knockout_pass() {
    // Groups opened during the pass must be popped first: at another depth this returns an empty
    // list and leaves the pass on the stack.
    if (knockout_probe || knockout_passes.empty() || knockout_passes.back().depth != knockout_groups.size())
        return {};
    // Moved out before pop_back destroys the record that holds the list.
    auto modes = std::move(knockout_passes.back().blend_modes);
    knockout_passes.pop_back();
    return modes;
}

// Knockout drawing.

Outcome Renderer::set_paint(const Paint& paint, const Path& path, bool stroke) {
    // Outcome::Skip tells the caller not to draw the path: either nothing is to be painted or
    // knockout_shading has already done it here. After any other outcome the caller draws with the
    // paint set up.
    const std::size_t n = knockout_groups.size();
    const std::uint8_t top = n ? knockout_groups.back() : 0;
    bool erase = knockout_probe;
    if (n > 0 && top == 1 && !knockout_passes.empty() && knockout_passes.back().depth == n && !knockout_probe) {
        auto& pass = knockout_passes.back();
        // An object in a mode other than this pass's is listed for the caller and only cuts its
        // shape out, so that it still knocks out the objects painted before it.
        if (pass.current_blend != pass.first_blend) {
            if (std::find(pass.blend_modes.begin(), pass.blend_modes.end(), pass.current_blend) ==
                pass.blend_modes.end())
                pass.blend_modes.push_back(pass.current_blend);
            erase = true;
        }
    }
    if (!erase) {
        // A shading may leave parts of the path unpainted, where Copy would erase what lies
        // beneath, so it takes the two steps of knockout_shading.
        if (top != 0 && is_shading_paint(paint)) {
            knockout_shading(paint, path, stroke, true);
            return Outcome::Skip;
        }
        return paint_setup(paint, path, stroke);
    }
    if (is_shading_paint(paint)) {
        knockout_shading(paint, path, stroke, false);
        return Outcome::Skip;
    }
    // Copy with a transparent brush empties the path's area. The paint transform is reset so that
    // none from an earlier paint lingers.
    ctx.set_blend_mode(kKnockoutCopy);
    ctx.set_paint(sprent_cpu::render::SolidBrush{{0, 0, 0, 0}});
    ctx.set_paint_transform(sf::Affine{});
    return Outcome::Draw;
}

void Renderer::knockout_shading(const Paint& paint, const Path& path, bool stroke, bool draw) {
    // The shape is cut out with an opaque copy of the shading. At opacity 0.5, DestOut would take
    // an alpha of 200 beneath only down to 100 instead of 0.
    Paint opaque = paint;
    if (const auto* shading = paint.is_pattern() ? paint.pattern->shading() : nullptr) {
        // The pattern is shared and const, so a copy is altered and wrapped in a new pattern.
        auto copy = *shading;
        copy.opacity = 1.0f;
        opaque.pattern = std::make_shared<const lurra_interpret::pattern::Pattern>(std::move(copy));
    }
    const Outcome first = paint_setup(opaque, path, stroke);
    // A shading that paints nothing knocks nothing out either.
    if (first == Outcome::Skip) return;
    const bool clipped = first == Outcome::DrawClipped;
    if (clipped) {
        // The clip is pushed with the identity transform and the nonzero rule, then the path's own
        // transform and rule come back before it is drawn. The one clip holds for both paintings
        // below.
        const auto rule = ctx.fill_rule;
        const auto transform = ctx.transform;
        ctx.set_fill_rule(sprent_common::strip::FillRule::NonZero);
        ctx.set_transform(sf::Affine{});
        ctx.push_clip_path(converted(paint_clip));
        ctx.set_fill_rule(rule);
        ctx.set_transform(transform);
    }
    const auto paint_path = [&] {
        if (stroke) ctx.stroke_path(converted(path));
        else ctx.fill_path(converted(path));
    };
    // DestOut takes away only what the shading covers; pixels outside its extent keep what they
    // had.
    ctx.set_blend_mode(sp::BlendMode{sp::kMixNormal, kComposeDestOutMode});
    paint_path();
    // The paint is set up again because the opaque copy is still in place. Over the emptied area
    // SrcOver places the shading with its real opacity. With draw false the hole is all that is
    // wanted.
    if (draw && paint_setup(paint, path, stroke) != Outcome::Skip) {
        ctx.set_blend_mode(kPlainSrcOver);
        paint_path();
    }
    if (clipped) ctx.pop_clip_path();
    // Puts back the mode that set_blend_mode gives inside a knockout group, for the object that
    // follows.
    ctx.set_blend_mode(kKnockoutCopy);
}

// Takes a path already in device coordinates, hence the identity transform. Transform and fill
// rule are restored, but the transparent brush and Copy stay set, so the next object has to set
// its own paint.
void Renderer::knockout_shape(const Path& path) {
    if (!in_knockout_group()) return;
    const auto transform = ctx.transform;
    const auto rule = ctx.fill_rule;
    ctx.set_transform(sf::Affine{});
    ctx.set_fill_rule(sprent_common::strip::FillRule::NonZero);
    ctx.set_blend_mode(kKnockoutCopy);
    ctx.set_paint(sprent_cpu::render::SolidBrush{{0, 0, 0, 0}});
    ctx.set_paint_transform(sf::Affine{});
    ctx.fill_path(converted(path));
    ctx.set_transform(transform);
    ctx.set_fill_rule(rule);
}

void Renderer::knockout_image(const lurra_interpret::x_object::DeviceImage& image, const Affine& t) {
    if (!in_knockout_group()) return;
    const auto& xo = image.image();
    auto hint = image_draw_size(xo.width, xo.height, t);
    if (!hint) return;
    hint = decode_size(xo, t, *hint);
    // Decoded before anything is erased: an image that yields no pixels must not leave a hole in
    // the group. The hint asks for the size the drawing would use.
    if (image.is_stencil() ? !image.decoded_mask(hint) : !image.decoded_raster(hint)) return;
    using lurra_interpret::types::PathEl;
    const double w = xo.width, h = xo.height;
    // The area is in image pixels, not the unit square, so t has to map pixels to the device:
    // under a scale of 2 a 100 × 50 image erases 200 × 100.
    const Path area{PathEl::move_to({0, 0}), PathEl::line_to({w, 0}), PathEl::line_to({w, h}),
                    PathEl::line_to({0, h}), PathEl::close()};
    knockout_shape(lurra_interpret::types::transform_path(area, t));
}

// CMYK blending groups.

void Renderer::note_non_cmyk_blending() {
    // ink_pass is 2 outside ink passes, 0 in the CMY pass and 1 in the K pass. The flag makes
    // render_ink_pass give up its result.
    if (ink_pass != 2) ink_unsupported = true;
}

std::optional<std::vector<Rgba8>> Renderer::render_ink_pass(const InkContent& content, std::uint8_t pass, double x,
                                                            double y, std::uint16_t width, std::uint16_t height) {
    auto pixels = offscreen_pixels(std::uint64_t(width) * height);
    if (!pixels) return std::nullopt;
    std::optional<sprent_cpu::render::RenderContext> rc;
    try {
        rc.emplace(width, height, sprent_cpu::render::RenderSettings{ctx.render_settings.level, 0, 0});
    } catch (const std::bad_alloc&) {
        note_canvas_refused();
        return std::nullopt;
    }
    // Shares the outline cache with this device, so both ink passes and all bands can reuse
    // outlines.
    Renderer dev(*rc, outline_cache, std::nullopt, skip_tiny_images);
    // These settings have to be in place before content draws, as it reads them from the device it
    // is handed.
    dev.ink_pass = pass;
    dev.in_annotations = in_annotations;
    dev.in_tiling_cell = in_tiling_cell;
    dev.resampler = resampler;
    rc->push_layer(std::nullopt, kPlainSrcOver, 1.0f, nullptr, nullptr);
    content(x, y, dev);
    rc->pop_layer();
    // Checked before rasterising, so unsupported content does not cost a rendered canvas. The
    // nullopt makes composite_in_inks return false.
    if (dev.ink_unsupported) return std::nullopt;
    auto pixmap = Pixmap::from_parts_with_opacity(std::move(*pixels), width, height, true);
    rc->render_to_pixmap(sprent_cpu::render::Resources{}, pixmap);
    return std::move(pixmap.data);
}

namespace {

// An ink byte from one channel of a pass: 255 minus the channel
// un-premultiplied, 0 where the pass painted nothing.
inline std::uint8_t ink_byte(std::uint8_t v, std::uint8_t alpha) {
    // Nothing painted means no ink, and the division below needs an alpha above 0.
    if (alpha == 0) return 0;
    // Opaque: (255·v + 127) / 255 is v.
    if (alpha == 255) return static_cast<std::uint8_t>(255u - v);
    // With v = 64 and alpha = 128 this is (16320 + 64) / 128 = 128, an ink of 127. The minimum
    // guards against a channel larger than its alpha, which would wrap round.
    const unsigned straight = (255u * v + alpha / 2u) / alpha;
    return static_cast<std::uint8_t>(255u - std::min(straight, 255u));
}

// Premultiplies a byte by α as ⌊(c·α + 127) / 255⌋; opaque keeps it.
inline std::uint8_t ink_premultiplied(std::uint8_t c, unsigned alpha) {
    if (alpha == 255) return c;
    // For c = 200 and alpha = 128 this is 25727 / 255, cut to 100.
    return static_cast<std::uint8_t>((c * alpha + 127u) / 255u);
}

}  // namespace

// Converts one pixel for each run of equal neighbours and spreads the result: pixels A A B A give
// firsts A B A and runs 0 0 1 2. The spans must hold as many pixels as cmyk; if one is too short
// it returns false before writing.
bool cmyk_runs_to_srgb8(std::span<const std::uint8_t> cmyk, std::span<std::uint8_t> rgb,
                        std::span<std::uint32_t> runs, std::span<std::uint8_t> firsts,
                        std::span<std::uint8_t> first_rgb) {
    const std::size_t n = cmyk.size() / 4;
    if (rgb.size() < 3 * n || runs.size() < n || firsts.size() < 4 * n || first_rgb.size() < 3 * n) return false;
    std::size_t unique = 0;
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t pixel;
        std::memcpy(&pixel, cmyk.data() + 4 * i, 4);
        // The first pixel opens a run even when it equals the initial 0 of last; without that
        // test, unique − 1 would wrap below zero.
        if (i == 0 || pixel != last) {
            std::memcpy(firsts.data() + 4 * unique, &pixel, 4);
            ++unique;
            last = pixel;
        }
        runs[i] = static_cast<std::uint32_t>(unique - 1);
    }
    // The colour transform takes another (optimised) path for runs longer
    // than DIRECT_RUN_LIMIT pixels: the run's first pixels are padded to
    // such a length when the whole was one, so that each pixel converts as
    // it would have among all of them.
    std::size_t converted = unique;
    if (n > lurra_interpret::color::icc::DIRECT_RUN_LIMIT && unique <= lurra_interpret::color::icc::DIRECT_RUN_LIMIT) {
        // Still fits the scratch, since n is at least this large. The padding repeats the last
        // run's pixel, and no entry of runs points at its results.
        converted = lurra_interpret::color::icc::DIRECT_RUN_LIMIT + 1;
        for (std::size_t i = unique; i < converted; ++i)
            std::memcpy(firsts.data() + 4 * i, firsts.data() + 4 * (unique - 1), 4);
    }
    if (!lurra_interpret::color::cmyk_to_srgb8(firsts.first(converted * 4), first_rgb.first(converted * 3)))
        return false;
    // The transform's output goes to first_rgb and is copied from there, so rgb must be a separate
    // buffer.
    for (std::size_t i = 0; i < n; ++i) std::memcpy(rgb.data() + 3 * i, first_rgb.data() + 3 * std::size_t(runs[i]), 3);
    return true;
}

bool Renderer::draw_isolated_cmyk_group(lurra_interpret::device::CmykGroupRef group) {
    if (!group) return false;
    // The contents are interpreted anew for both ink passes of every band. The negative offset
    // moves the band's corner to the origin of its canvas.
    return composite_in_inks(group->device_bbox(), [&group](double x, double y, Renderer& dev) {
        auto ictx = group->context_at(-x, -y);
        lurra_interpret::x_object::interpret_form_contents(group->resources, *group->form, ictx, dev);
    });
}

// False means that nothing was drawn and the page is unchanged, so the caller can still draw the
// content another way. True also covers an area that is empty or off the page.
bool Renderer::composite_in_inks(lurra_interpret::types::Rect b, const InkContent& content) {
    // Content already inside an ink pass is not split into inks a second time.
    if (color_replacement || ink_pass != 2 || knockout_probe) return false;
    const double cw = ctx.width, ch = ctx.height;
    // NaN is tested by hand because std::max(NaN, 0.0) returns NaN; an unknown edge falls back to
    // the edge of the canvas.
    b.x0 = std::isnan(b.x0) ? 0 : std::max(b.x0, 0.0);
    b.y0 = std::isnan(b.y0) ? 0 : std::max(b.y0, 0.0);
    b.x1 = std::isnan(b.x1) ? cw : std::min(b.x1, cw);
    b.y1 = std::isnan(b.y1) ? ch : std::min(b.y1, ch);
    // Keeps the box from turning inside out: with x0 = −20 and x1 = −5, x0 is clamped to 0 and x1
    // is raised to 0, so the width is 0 and nothing is drawn.
    b.x1 = std::max(b.x1, b.x0);
    b.y1 = std::max(b.y1, b.y0);
    if (!(b.x1 - b.x0 > 0) || !(b.y1 - b.y0 > 0)) return true;
    // The box grows outwards to whole pixels: 10.4 … 20.2 starts at 10 and is 21 − 10 = 11 wide.
    const double x0 = std::floor(b.x0), y0 = std::floor(b.y0);
    const auto side = [](double v) {
        return static_cast<std::uint16_t>(std::min(std::max(v, 0.0), 65535.0));
    };
    const std::uint16_t width = side(std::ceil(b.x1) - x0), height = side(std::ceil(b.y1) - y0);
    if (width == 0 || height == 0) return true;
    const std::uint64_t band_pixels = RENDER_BUDGETS.cmyk_band_pixels;
    // A budget of 1000000 pixels at a width of 3000 gives bands of 333 rows. A width beyond the
    // budget still gets one row, so the loop below advances.
    const std::uint32_t rows =
        band_pixels >= width ? static_cast<std::uint32_t>(std::min<std::uint64_t>(height, band_pixels / width)) : 1;

    // Each band's pixels, held until every band is done: a band without
    // ink form leaves the page untouched.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const Pixmap>>> bands;
    std::array<std::uint8_t, kInkConvertChunk * 3> rgb{};
    // Run scratch of the conversion: a run index per pixel, then the first
    // pixel of each run and its sRGB bytes.
    auto scratch = fallible_reserve<std::uint32_t>(kInkConvertChunk * 3);
    if (!scratch) {
        note_canvas_refused();
        return false;
    }
    scratch->resize(kInkConvertChunk * 3);
    // The scratch is split into three parts of kInkConvertChunk words: run indices, four bytes per
    // CMYK pixel, which fill their part exactly, and three bytes per sRGB pixel, which leave some
    // of theirs unused.
    const std::span<std::uint32_t> runs(scratch->data(), kInkConvertChunk);
    const std::span<std::uint8_t> firsts(reinterpret_cast<std::uint8_t*>(scratch->data() + kInkConvertChunk),
                                         kInkConvertChunk * 4);
    const std::span<std::uint8_t> first_rgb(reinterpret_cast<std::uint8_t*>(scratch->data() + 2 * kInkConvertChunk),
                                            kInkConvertChunk * 3);
    for (std::uint32_t r = 0; r < height; r += rows) {
        // The last band takes the rows left over: a height of 700 in bands of 300 gives 300, 300
        // and 100.
        const auto h = static_cast<std::uint16_t>(std::min<std::uint32_t>(rows, height - r));
        auto cmy = render_ink_pass(content, 0, x0, y0 + r, width, h);
        if (!cmy) return false;
        auto k = render_ink_pass(content, 1, x0, y0 + r, width, h);
        if (!k) return false;
        const std::size_t n = std::min(cmy->size(), k->size());
        // The inks go into the K pass's pixels in place (C, M, Y, K bytes).
        for (std::size_t i = 0; i < n; ++i) {
            const Rgba8 p = (*cmy)[i];
            Rgba8& q = (*k)[i];
            // Black is read from the first channel of the K pass before the same pixel is
            // overwritten with the four inks.
            const std::uint8_t kk = ink_byte(q[0], q[3]);
            q = Rgba8{ink_byte(p[0], p[3]), ink_byte(p[1], p[3]), ink_byte(p[2], p[3]), kk};
        }
        auto out = offscreen_pixels(std::size_t(width) * h);
        if (!out) return false;
        const auto* inks = reinterpret_cast<const std::uint8_t*>(k->data());
        for (std::size_t at = 0; at < n; at += kInkConvertChunk) {
            const std::size_t m = std::min(kInkConvertChunk, n - at);
            if (!cmyk_runs_to_srgb8(std::span(inks + at * 4, m * 4), std::span(rgb.data(), m * 3), runs, firsts,
                                    first_rgb))
                return false;
            for (std::size_t i = 0; i < m; ++i) {
                // Coverage comes from the CMY pass, because the K pass's alpha byte now holds ink.
                const unsigned a = (*cmy)[at + i][3];
                (*out)[at + i] = Rgba8{ink_premultiplied(rgb[i * 3], a), ink_premultiplied(rgb[i * 3 + 1], a),
                                       ink_premultiplied(rgb[i * 3 + 2], a), static_cast<std::uint8_t>(a)};
            }
        }
        bands.emplace_back(r, std::make_shared<const Pixmap>(
                                  Pixmap::from_parts_with_opacity(std::move(*out), width, h, true)));
    }

    // From here on nothing returns false, so the device's state may change. The bands are painted
    // without a soft mask and with a plain blend, and this state remains set afterwards.
    soft_mask = nullptr;
    ctx.reset_mask();
    ctx.set_blend_mode(in_knockout_group() ? kKnockoutCopy : kPlainSrcOver);
    // Keeps the pass record in line with the mode just set on the context, as set_blend_mode
    // would.
    if (!knockout_probe && !knockout_passes.empty() && knockout_passes.back().depth == knockout_groups.size())
        knockout_passes.back().current_blend = BlendMode::Normal;
    ctx.set_paint_transform(sf::Affine{});
    // x0 and y0 + r are whole numbers, so each band pixel falls on one page pixel and the bands
    // meet without seams.
    for (auto& [r, pixmap] : bands)
        draw_pixmap(std::move(pixmap), sprent_common::encode::kQualityLow, sf::Affine{{1, 0, 0, 1, x0, y0 + r}});
    return true;
}

}  // namespace lurra::renderer
