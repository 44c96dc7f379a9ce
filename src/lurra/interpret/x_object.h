// XObjects: form XObjects drawn as nested content (matrix, BBox clip,
// transparency group, knockout passes, under the recursion guard and the
// nesting limits) and images handed to the device inside a group of their
// own. Generic over the device; `Do` and inline images come here from the
// operator loop, soft masks draw their group through
// `draw_form_xobject_once`. The device asks a drawn image for its decoded
// raster or stencil mask at the size it draws it (x_object/raster.cpp,
// through the decoded-image cache; samples and Decode arrays in
// x_object/decode, alpha planes in x_object/alpha).
//
// Mapping of names: `FormXObject::new`, `ImageXObject::new` and
// `XObject::new` are `make`.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/color.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/device.h"
#include "lurra/interpret/interpret/paint.h"
#include "lurra/interpret/ocg.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::interpret {
// The interpretation entry (interpret/interpret.h).
template <device::Device D>
void interpret(lurra_syntax::content::TypedIter iter, const lurra_syntax::page::Resources& resources,
               context::Context& ctx, D& dev);
}  // namespace lurra_interpret::interpret

namespace lurra_interpret::x_object {

using context::Context;
using lurra_syntax::object::Dict;
using lurra_syntax::object::ObjectIdentifier;
using lurra_syntax::object::Stream;
using lurra_syntax::page::Resources;
using types::Affine;
using types::BlendMode;
using types::FillRule;
using types::Path;

class FormXObject {
public:
    // Nothing when the content cannot be decoded within the page's content
    // allowance or BBox is not exactly four numbers.
    static std::optional<FormXObject> make(const Stream& stream);

    // Object number and generation of the stream, when it is an indirect
    // object.
    std::optional<ObjectIdentifier> identity() const { return id; }
    std::span<const std::uint8_t> content() const { return decoded ? decoded->bytes() : std::span<const std::uint8_t>(); }
    // The BBox outline mapped by `t`.
    Path bbox_path(const Affine& t) const;

    std::shared_ptr<const context::DecodedContent> decoded;
    bool has_resources = false;
    std::optional<Dict> resources;
    Affine matrix;
    std::array<float, 4> bbox{};
    Dict dict;
    bool is_group = false;
    bool isolated = false;
    bool knockout = false;
    std::optional<ObjectIdentifier> id;
};

// Whether the stream dictionary's Group is a dictionary with a CS key.
bool names_a_blending_space(const Dict& dict);
// Whether the Group's CS (a name, references followed) is CMYK or DeviceCMYK.
bool blends_in_device_cmyk(const Dict& dict);

// The CMYK blending group of a form as the context draws it now (cmyk_group.h).
device::CmykGroupRef make_cmyk_group(const FormXObject& form, const Resources& resources, const Context& ctx);

// The width and height in device pixels at which an image will be drawn.
using DrawSize = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// A one-byte-per-pixel plane (0 transparent to 255 opaque): a stencil, an
// image's alpha, a soft mask stream.
struct DecodedMask {
    std::vector<std::uint8_t> bytes;
    std::array<float, 2> scale{1.0f, 1.0f};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interpolate = false;
};

enum class RasterForm : std::uint8_t { Rgb, Luma };

namespace decode {
struct DecodeContext;
}

// A stencil read a row at a time, each row the bytes `decode_mask` gives it,
// so that a large one can be drawn reduced without its whole plane: the
// image's data stays as its filters gave it (a CCITT one packed eight
// pixels to a byte).
struct GeneralRows;
struct StreamedRows;
struct StreamedMask;
struct CodedMask;
struct CodedRows;

class MaskRows {
public:
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // the rows the data fills
    std::array<float, 2> scale{1.0f, 1.0f};
    bool interpolate = false;
    // Row `y`'s `width` bytes into `out`.
    void row(std::uint32_t y, std::span<std::uint8_t> out) const;
    // Row `y`'s samples packed a bit a pixel as the data holds them (0 for
    // `table[0]`, 1 for `table[1]`), for rows of one bit whose bytes are
    // all there; else nothing (`row` then gives it).
    const std::uint8_t* bits_row(std::uint32_t y) const;

    // Rows read from packed samples of 1, 2 or 4 bits (`Packed`), from CCITT
    // rows packed a bit a pixel that stand for bytes 0 and 255 (`Bits`), or
    // from a byte a sample (`Bytes`), each value through `table`; or a
    // plane's rows from its run-length code (`Coded`, see `rows_of_coded`).
    enum class Form : std::uint8_t { Packed, Bits, Bytes, Coded };
    std::shared_ptr<const decode::DecodeContext> context;
    Form form = Form::Bytes;
    std::uint8_t bits = 8;
    std::array<std::uint8_t, 256> table{};
    // Packed forms: the bytes of the samples of each byte value, 8 a value.
    std::vector<std::uint8_t> spread;
    void spread_table();

    // CCITT rows read from the data a row at a time, as the whole decode
    // packs them (`Bits`), rather than from `context`'s data: `height` is
    // then the image's, and once read the rows are drawn only when
    // `confirmed()`; `decode_whole()` tells that the data stopped before
    // them (the stencil is then to be read from its whole decode).
    std::shared_ptr<StreamedMask> streamed;
    bool decode_whole() const;
    bool confirmed() const;

    // `Coded`: the code, and where each row read so far starts in it.
    std::shared_ptr<CodedRows> coded;
};

// A large raster read a row at a time, each row the bytes `decode_raster`
// gives it: in the general form (samples unpacked, decoded and converted,
// as 1-bit scans and palettes are) as RGB, or in the fast form (8-bit grey,
// RGB, CMYK or ICC samples) straight from data read a row at a time
// (`StreamedRows`: one Flate step or a JPEG), as grey or RGB, with the
// image's soft mask, if any, decoded whole.
class RasterRows {
public:
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // the rows the data fills
    std::array<float, 2> scale{1.0f, 1.0f};
    bool interpolate = false;
    RasterForm form = RasterForm::Rgb;
    std::optional<DecodedMask> alpha;
    // Row `y`'s bytes (3 or 1 a pixel, by `form`) into `out`; false when
    // its colours cannot be converted (the whole decode then gives no image)
    // or its data cannot be read (see `decode_whole`).
    bool row(std::uint32_t y, std::span<std::uint8_t> out) const;
    // Data read a row at a time turned out not to be what the whole decode
    // reads (cut short, failing, an inflate pass that does not end), or was
    // not read to its end: the image is to be drawn from its whole decode
    // instead.
    bool decode_whole() const;
    // Every row was read and the data confirmed (always, for data decoded
    // whole): only then may what was made of the rows be drawn.
    bool confirmed() const;
    // The warnings raised while the alpha plane was made, held back until
    // the rows are drawn (a whole decode raises them again).
    void report_warnings() const;

    std::shared_ptr<const decode::DecodeContext> context;
    std::shared_ptr<GeneralRows> general;
    std::shared_ptr<StreamedRows> streamed;
};

// What `stencil_rows` answers: the rows; or that this stencil is decoded
// whole (`decoded_mask`), found before its data was read or when its
// samples take the general form; or that its data could not be read (its
// warnings raised as `decoded_mask` raises them; nothing is drawn).
struct StencilRows {
    std::optional<MaskRows> rows;
    bool failed = false;
};

// Decoded pixels: three bytes (R, G, B) or one grey byte per pixel, rows in
// the order of the image data; `height` is the rows the data filled.
struct DecodedRaster {
    RasterForm form = RasterForm::Rgb;
    std::vector<std::uint8_t> pixels;
    std::array<float, 2> scale{1.0f, 1.0f};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interpolate = false;
    std::optional<DecodedMask> alpha;
    // The alpha plane kept run-length coded instead of `alpha`: a mask
    // reduced from its capped copy (Flate-coded one-bit masks of long runs,
    // drawn at several sizes, are a small part of their planes so).
    std::shared_ptr<const CodedMask> coded_alpha;
};

// One image ready to be drawn (an image XObject or an inline image, with
// what was in force when it was drawn). Cheap to copy.
class ImageXObject {
public:
    // An image XObject: short keys first, Default colour spaces with their
    // marker, warning 4 for unusable (no image) or approximated (drawn)
    // Indexed spaces; nothing when W/Width or H/Height is missing or 0. For
    // a device that never reads an image's samples (`samples_unread`), an
    // ICC profile that cannot make the space Indexed is not parsed
    // (`ColorSpace::for_unread_samples`).
    static std::optional<ImageXObject> make(const Stream& stream, const Context& ctx,
                                            color::DefaultColorSpaces& defaults, bool samples_unread = false);
    // An image from parts already read (inline images).
    static ImageXObject from_parts(const Stream& stream, const Context& ctx, std::optional<color::ColorSpace> space,
                                   std::optional<cache::Key128> default_key, std::uint32_t width,
                                   std::uint32_t height, bool interpolate, bool image_mask);

    // The dictionary has SMaskInData, SMask or Mask (whatever the value).
    bool has_mask() const;
    // The stencil or mask plane through the decoded-image cache; nothing for
    // an image without the mask role.
    std::shared_ptr<const DecodedMask> decoded_mask(DrawSize draw_size) const;
    const Dict& dict() const { return stream.dict; }

    std::optional<cache::Key128> color_space_key;  // the Default colour-space marker
    std::shared_ptr<cache::DecodedImageCache> image_cache;
    std::uint8_t cache_variant = 0;
    std::shared_ptr<const interpret::WarningSink> warning_sink;
    std::optional<interpret::state::ActiveTransferFunction> transfer_function;
    cache::InterpreterCache caches;
    Stream stream;
    std::optional<color::ColorSpace> color_space;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interpolate = false;
    bool mask_role = false;
    bool image_mask = false;
    bool attached_mask = false;
    // Past the whole decode's pixel limit, the part of the picture a
    // drawing shows may be read for it alone (`decode_window`).
    bool windowed_when_large = false;
};

// The image's pixels with their alpha plane through the decoded-image
// cache; nothing for a stencil or mask object, or when the image cannot be
// decoded (its warnings raised, again on every later use). Shared with the
// cache: read in place.
std::shared_ptr<const DecodedRaster> decoded_raster(const ImageXObject& image, DrawSize draw_size);
// The decode itself, without the cache.
std::optional<DecodedRaster> decode_raster(const ImageXObject& image, DrawSize draw_size);
// The mask plane of a stencil or mask object, without the cache.
std::optional<DecodedMask> decode_mask(const ImageXObject& image, DrawSize draw_size);

// The columns [col, col + cols) of the rows [row, row + rows) of an image
// of more than IMAGE_PIXEL_LIMIT pixels, up to WINDOWED_IMAGE_PIXEL_LIMIT,
// read a row at a time from its data, only the window's samples kept: the
// raster `decode_raster` would give of that part (`mask` for a stencil, as
// `decode_mask` would), at the image's own resolution. The window holds at
// most IMAGE_PIXEL_LIMIT pixels. Rows the data stops before are left out
// (the window is shorter). Nothing, without a warning, when the data cannot
// be read a row at a time, the image has a mask or a transfer function, or
// it is decoded at another size than its dictionary gives.
struct ImageWindow {
    std::optional<DecodedRaster> raster;
    std::optional<DecodedMask> mask;
};
// Through the image's decoded-image cache, the whole-width rows of a
// window are kept for the next window of the same image (within
// decode::WINDOW_ROWS_BYTES), which reads the data on from there: windows
// taken row by row down the image read its data once.
std::optional<ImageWindow> decode_window(const ImageXObject& image, std::uint32_t col, std::uint32_t row,
                                         std::uint32_t cols, std::uint32_t rows);
// The rows of image data read for windows so far in this process, all
// threads together: the work windows take, for tests and benchmarks.
std::uint64_t window_rows_read();
// The mask plane averaged down to at most `target` (each side at least 1), as
// `decode::shrink_luma_within` of `decode_mask` gives it, without the cache.
std::optional<DecodedMask> shrunk_mask(const ImageXObject& image, DrawSize draw_size,
                                       std::pair<std::uint32_t, std::uint32_t> target);
// A JBIG2 mask averaged down to at most `target` from its page as the
// decoded-image cache keeps it, packed a bit a pixel: what `shrunk_mask`
// gives, without the page's plane of a byte a pixel. Nothing with `failed`
// set when the page cannot be decoded; nothing else when its samples do not
// take the packed form.
std::optional<DecodedMask> shrunk_packed_page(const ImageXObject& mask, DrawSize draw_size,
                                              std::pair<std::uint32_t, std::uint32_t> target, bool& failed);
// A stencil of more than STREAMED_STENCIL_PIXELS pixels, neither JPEG nor
// JPEG 2000 data, read a row at a time (see `StencilRows`). Such a stencil
// is not kept by the decoded-image cache, but for JBIG2 data, whose page the
// cache keeps packed a bit a pixel and whose rows are read from it.
inline constexpr std::uint64_t STREAMED_STENCIL_PIXELS = 524'288;
// Rasters of more pixels than this are read a row at a time where they can
// be (whole, even a raster of a few megabytes would be held at its own
// resolution however small it is drawn).
inline constexpr std::uint64_t STREAMED_RASTER_PIXELS = 262'144;
// A streamed raster drawn again is decoded whole and kept up to this many
// pixels (4 bytes each: a quarter of the decoded-image cache).
inline constexpr std::uint64_t REPEATED_RASTER_PIXELS = 4'194'304;
// With `stream_data`, CCITT data that can be read a row at a time is read
// so (see `MaskRows::streamed`).
StencilRows stencil_rows(const ImageXObject& image, DrawSize draw_size, bool stream_data = false);
// A raster of more than STREAMED_RASTER_PIXELS pixels without a transfer
// function, read a row at a time; the same three answers. The general form
// needs data that is neither JBIG2 nor JPEG 2000 and no mask; the fast form
// data of one Flate step (no predictor) or a JPEG, and no mask but a soft
// mask without Matte. Any other raster is decoded whole. Rows read so are
// not kept by the decoded-image cache; a raster of at most
// REPEATED_RASTER_PIXELS drawn again (the cache's `drawn_again`) is decoded
// whole through it instead.
struct RasterRowsAnswer {
    std::optional<RasterRows> rows;
    bool failed = false;
};
RasterRowsAnswer raster_rows(const ImageXObject& image, DrawSize draw_size);
// The mask object reduced to at most `target`, through the cache.
std::shared_ptr<const DecodedMask> reduced_mask(const ImageXObject& mask, DrawSize draw_size,
                                                std::pair<std::uint32_t, std::uint32_t> target);
// A mask plane of a byte a pixel kept run-length coded, row after row
// (PackBits: a count byte n, then n + 1 bytes as they are when n < 128, or
// one byte given 257 - n times when n > 128; no run crosses a row's end).
// The reduced copy of a large mask is mostly long runs of one value, a small
// part of its plane. A plane that is not whole (its bytes not width ×
// height) is kept as its bytes, `whole` clear.
struct CodedMask {
    std::vector<std::uint8_t> code;
    bool whole = true;
    std::array<float, 2> scale{1.0f, 1.0f};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interpolate = false;
};
CodedMask coded(const DecodedMask& plane);
// The plane again.
DecodedMask plane_of(const CodedMask& mask);
// What `decode::shrunk_luma_of` gives of the plane, read from the code a row
// at a time.
std::optional<DecodedMask> shrunk_coded(const CodedMask& mask, std::uint32_t largest_width,
                                        std::uint32_t largest_height);
// The same, coded a row at a time as the reduction finishes it (no plane is
// held); nothing when the mask is not whole or keeps its size, or memory
// runs out (`shrunk_coded` then gives the plane).
std::optional<CodedMask> coded_shrunk(const CodedMask& mask, std::uint32_t largest_width,
                                      std::uint32_t largest_height);
// The rows of a whole coded plane, read a row at a time from its code, in
// any order (each row from the start of the one before it at worst); the
// code is shared, not copied.
MaskRows rows_of_coded(std::shared_ptr<const CodedMask> mask);
// `reduced_mask` kept coded in the cache: the same plane, in its code.
std::shared_ptr<const CodedMask> reduced_coded_mask(const ImageXObject& mask, DrawSize draw_size,
                                                    std::pair<std::uint32_t, std::uint32_t> target);
// The cache key; nothing while a transfer function is in force. The draw
// size is normalised in place (kept for JPEG 2000 data, rounded up to powers
// of two when a mask is larger than the image, else dropped).
std::optional<cache::DecodedImageKey> decode_key(const ImageXObject& image, std::uint8_t variant, bool attached,
                                                 DrawSize& draw_size);
// A copy sharing every part, its warnings sent to `sink`.
ImageXObject reporting_to(const ImageXObject& image, std::shared_ptr<const interpret::WarningSink> sink);

// What `draw_image` receives: a stencil (the image and the paint of its set
// samples) or a raster (the image in its own colours).
class DeviceImage {
public:
    static DeviceImage raster(std::shared_ptr<const ImageXObject> image) { return DeviceImage(std::move(image), {}); }
    static DeviceImage stencil(std::shared_ptr<const ImageXObject> image, types::Paint paint) {
        return DeviceImage(std::move(image), std::move(paint));
    }
    const ImageXObject& image() const { return *image_; }
    bool is_stencil() const { return paint_.has_value(); }
    const types::Paint* paint() const { return paint_ ? &*paint_ : nullptr; }
    // What the page renderer draws: the raster of a raster image, the mask
    // of a stencil, at the size it will draw them.
    std::shared_ptr<const DecodedRaster> decoded_raster(DrawSize draw_size) const {
        return x_object::decoded_raster(*image_, draw_size);
    }
    std::shared_ptr<const DecodedMask> decoded_mask(DrawSize draw_size) const {
        return image_->decoded_mask(draw_size);
    }
    // The same image as a stencil painted with `paint` (the shape
    // wrappers' own paint); nothing for a raster.
    std::optional<DeviceImage> with_paint(types::Paint paint) const {
        if (!is_stencil()) return std::nullopt;
        return stencil(image_, std::move(paint));
    }

private:
    DeviceImage(std::shared_ptr<const ImageXObject> image, std::optional<types::Paint> paint)
        : image_(std::move(image)), paint_(std::move(paint)) {}
    std::shared_ptr<const ImageXObject> image_;
    std::optional<types::Paint> paint_;
};

using XObject = std::variant<ImageXObject, FormXObject>;

// Subtype Image or Form (references followed); anything else nothing.
std::optional<XObject> make_x_object(const Stream& stream, const Context& ctx, color::DefaultColorSpaces& defaults,
                                     bool samples_unread = false);

// Whether a device never reads the samples of the images it is given (only
// their size and place): its `kReadsNoImageSamples`.
template <class D>
constexpr bool reads_no_image_samples() {
    if constexpr (requires { D::kReadsNoImageSamples; })
        return D::kReadsNoImageSamples;
    else
        return false;
}

namespace detail {

inline bool plain_state(const Context& ctx) {
    const auto& g = ctx.get().graphics_state;
    return g.fill_alpha >= 1.0f && g.stroke_alpha >= 1.0f && !g.soft_mask && g.blend_mode == BlendMode::Normal;
}

inline void lower_depth(Context& ctx) {
    if (ctx.nesting_depth > 0) --ctx.nesting_depth;
}

inline Resources form_resources(const FormXObject& form, const Resources& enclosing) {
    return Resources::for_form(form.resources, enclosing);
}

inline lurra_syntax::content::TypedIter content_iter(const FormXObject& form) {
    return lurra_syntax::content::TypedIter(form.content());
}

}  // namespace detail

// The form's content clipped to its BBox (on the device directly), with the
// state's soft mask and blend mode handed to the device first.
template <device::Device D>
void interpret_form_contents(const Resources& form_resources, const FormXObject& form, Context& ctx, D& dev) {
    dev.set_soft_mask(ctx.get().graphics_state.soft_mask);
    dev.set_blend_mode(ctx.get().graphics_state.blend_mode);
    dev.push_clip_path(form.bbox_path(ctx.get().ctm), FillRule::NonZero);
    interpret::interpret(detail::content_iter(form), form_resources, ctx, dev);
    dev.pop_clip_path();
}

// A knockout group that is not isolated, under a plain state: one pass per
// blend mode the first pass found, Normal first, each starting from the
// visibility stack the form found.
template <device::Device D>
void draw_knockout_passes(const FormXObject& form, const Resources& enclosing, Context& ctx, D& dev) {
    const Path p = form.bbox_path(ctx.get().ctm);
    const std::vector<bool> v = ctx.ocg_state.visibility();
    std::vector<BlendMode> modes{BlendMode::Normal};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        ctx.ocg_state.set_visibility(v);
        ctx.save_state();
        dev.push_transparency_group(1.0f, nullptr, modes[i]);
        dev.mark_knockout_group();
        dev.begin_knockout_pass(modes[i]);
        dev.set_soft_mask(nullptr);
        dev.set_blend_mode(BlendMode::Normal);
        dev.push_clip_path(p, FillRule::NonZero);
        interpret::interpret(detail::content_iter(form), detail::form_resources(form, enclosing), ctx, dev);
        dev.pop_clip_path();
        std::vector<BlendMode> found = dev.end_knockout_pass();
        dev.pop_transparency_group();
        ctx.restore_state(dev);
        ctx.path.clear();
        if (i == 0)
            for (BlendMode m : found)
                if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
    }
    ctx.ocg_state.set_visibility(v);
}

// The form without the recursion guard.
template <device::Device D>
void draw_form_xobject_once(const Resources& enclosing, const FormXObject& form, Context& ctx, D& dev) {
    if (!ctx.visible()) return;
    if (!ctx.begin_nested_interpretation()) return;
    const bool pushed = ocg::xobject_oc(form.dict, ctx);
    if (!ctx.visible()) {
        if (pushed) ctx.ocg_state.end_marked_content();
        detail::lower_depth(ctx);
        return;
    }
    ctx.path.clear();
    ctx.save_state();
    ctx.pre_concat_affine(form.matrix);
    ctx.push_root_transform();
    const bool plain = detail::plain_state(ctx);
    bool group = false;
    bool passes = false;
    if (form.is_group) {
        if (dev.in_knockout_group() && !dev.in_shape_pass()) {
            // The whole shape of the group first knocks out what the
            // enclosing knockout group holds beneath it.
            ctx.save_state();
            dev.begin_shape_pass();
            dev.push_clip_path(form.bbox_path(ctx.get().ctm), FillRule::NonZero);
            interpret::interpret(detail::content_iter(form), detail::form_resources(form, enclosing), ctx, dev);
            dev.pop_clip_path();
            dev.end_shape_pass();
            ctx.restore_state(dev);
            ctx.path.clear();
            group = true;
        } else if (plain && form.knockout && !form.isolated) {
            passes = true;
        } else if (!plain || form.isolated || form.knockout) {
            group = true;
        }
    }
    if (passes) {
        draw_knockout_passes(form, enclosing, ctx, dev);
    } else {
        if (group) {
            auto& g = ctx.get_mut().graphics_state;
            device::SoftMaskRef mask = std::exchange(g.soft_mask, nullptr);
            const BlendMode blend = std::exchange(g.blend_mode, BlendMode::Normal);
            // A non-isolated group's content blends with its backdrop, where
            // the device can give it one.
            bool opened = false;
            if constexpr (requires { dev.push_non_isolated_group(1.0f, mask); }) {
                if (form.is_group && !form.isolated && !form.knockout && blend == BlendMode::Normal &&
                    !dev.in_shape_pass()) {
                    dev.push_non_isolated_group(g.fill_alpha, std::move(mask));
                    opened = true;
                }
            }
            if (!opened) dev.push_transparency_group(g.fill_alpha, std::move(mask), blend);
            g.fill_alpha = 1.0f;
            g.stroke_alpha = 1.0f;
            if (form.knockout) dev.mark_knockout_group();
        }
        const Resources resources = detail::form_resources(form, enclosing);
        if (form.is_group && form.isolated && names_a_blending_space(form.dict) && !blends_in_device_cmyk(form.dict))
            dev.note_non_cmyk_blending();
        // An isolated group blending in DeviceCMYK is offered to the device,
        // which composites it in inks or declines; declined, it is drawn as
        // ordinary content.
        bool drawn = false;
        if (group && form.isolated && !form.knockout && blends_in_device_cmyk(form.dict))
            drawn = dev.draw_isolated_cmyk_group(make_cmyk_group(form, resources, ctx));
        if (!drawn) interpret_form_contents(resources, form, ctx, dev);
        if (group) dev.pop_transparency_group();
    }
    if (!ctx.root_transforms.empty()) ctx.root_transforms.pop_back();
    ctx.restore_state(dev);
    if (pushed && ctx.ocg_state.depth() > 0) ctx.ocg_state.end_marked_content();
    detail::lower_depth(ctx);
}

// The form under the recursion guard: a form already being drawn on this
// thread is refused (and the content marked truncated).
template <device::Device D>
void draw_form_xobject(const Resources& enclosing, const FormXObject& form, Context& ctx, D& dev) {
    const auto id = form.identity();
    if (!ctx.enter_form(id)) return;
    draw_form_xobject_once(enclosing, form, ctx, dev);
    ctx.leave_form(id);
}

// An image inside a group of its own carrying the state's opacity, soft
// mask and blend mode; drawn at full opacity with Normal blending.
template <device::Device D>
void draw_image_xobject(const ImageXObject& image, Context& ctx, D& dev) {
    if (!ctx.visible()) return;
    const bool pushed = ocg::xobject_oc(image.dict(), ctx);
    if (!ctx.visible()) {
        if (pushed) ctx.ocg_state.end_marked_content();
        return;
    }
    ctx.save_state();
    const double w = image.width, h = image.height;
    ctx.pre_concat_affine(Affine{{1.0 / w, 0, 0, -1.0 / h, 0, 1}});
    const Affine t = ctx.get().ctm;
    const bool own_mask = image.has_mask();
    auto& g = ctx.get_mut().graphics_state;
    device::SoftMaskRef mask = std::exchange(g.soft_mask, nullptr);
    const BlendMode blend = std::exchange(g.blend_mode, BlendMode::Normal);
    auto shared = std::make_shared<const ImageXObject>(image);
    if (own_mask) {
        mask = nullptr;
    } else if (!image.image_mask && dev.in_knockout_group()) {
        dev.knockout_image(DeviceImage::raster(shared), t);
    }
    dev.push_transparency_group(g.fill_alpha, std::move(mask), blend);
    dev.set_soft_mask(nullptr);
    dev.set_blend_mode(BlendMode::Normal);
    g.fill_alpha = 1.0f;
    if (image.image_mask) {
        // A pattern paint keeps only the group's opacity.
        dev.draw_image(DeviceImage::stencil(shared, interpret::image_mask_paint(ctx)), t);
    } else {
        dev.draw_image(DeviceImage::raster(shared), t);
    }
    dev.pop_transparency_group();
    ctx.restore_state(dev);
    if (pushed && ctx.ocg_state.depth() > 0) ctx.ocg_state.end_marked_content();
}

// Do: the named XObject of the resources, drawn.
template <device::Device D>
void draw_named_x_object(std::string_view name, const Resources& resources, Context& ctx, D& dev,
                         color::DefaultColorSpaces& defaults) {
    auto stream = resources.get_x_object(name);
    if (!stream) return;
    auto x = make_x_object(*stream, ctx, defaults, reads_no_image_samples<D>());
    if (!x) return;
    if (auto* image = std::get_if<ImageXObject>(&*x)) draw_image_xobject(*image, ctx, dev);
    else draw_form_xobject(resources, std::get<FormXObject>(*x), ctx, dev);
}

}  // namespace lurra_interpret::x_object
