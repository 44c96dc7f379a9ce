/*
 * Rasterises one tile, 256 pixels wide and 4 high, by running coarse commands against a stack of
 * premultiplied 8-bit RGBA buffers. A tile starts with begin_tile, gets its first pixels from
 * fill_background or unpack, runs its commands through run_cmd, and is written out by pack. Fills
 * draw into the top buffer; clips and blends carry the top buffer into the one below, which a
 * separate pop command then exposes. A flag kept beside each buffer tells whether it began as a
 * copy of its parent, which changes how blending, opacity and masks treat it. Buffers are stored
 * column by column, so horizontal pixel x starts at byte 16 * x.
 */
#include "sprent/cpu/fine.h"

#include <cstring>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "sprent/common/encode.h"
#include "sprent/common/fault.h"
#include "sprent/cpu/fine/common/gradient.h"
#include "sprent/cpu/fine/common/image.h"
#include "sprent/cpu/fine/common/rounded_blurred_rect.h"
#include "sprent/cpu/fine/lowp/gradient.h"
#include "sprent/cpu/fine/lowp/image.h"
#include "sprent/cpu/layer_manager.h"

namespace sprent_cpu::fine {

using sprent_common::internal_fault;
namespace coarse = sprent_common::coarse;
namespace paint = sprent_common::paint;
namespace enc = sprent_common::encode;

namespace {

// The lowest byte is the first channel and the highest is alpha: 0x80004080 becomes {0x80, 0x40,
// 0x00, 0x80}. The channels are already premultiplied, so nothing is scaled here.
lowp::Rgba8 unpacked(std::uint32_t premul_u8) {
    return {std::uint8_t(premul_u8), std::uint8_t(premul_u8 >> 8), std::uint8_t(premul_u8 >> 16),
            std::uint8_t(premul_u8 >> 24)};
}

}  // namespace

// Starts with one cleared buffer and its non-backdrop flag, since the two stacks must stay the
// same height. The scratch paint buffer holds four bytes per entry, the gradient positions one
// float per entry.
Fine::Fine(sprent_common::Level level)
    : bufs_(1), backdrop_(1, 0), paint_buf_(4 * kPaintBufEntries), positions_(kPaintBufEntries), level_(level) {
    bufs_[0].fill(0);
}

// Drops buffers left from the previous tile and leaves any zero clip. The bottom buffer is not
// cleared here, so fill_background or unpack has to overwrite it before commands run, or the last
// tile's pixels would show through.
void Fine::begin_tile() {
    if (bufs_.empty()) bufs_.emplace_back();
    bufs_.resize(1);
    backdrop_.assign(1, 0);
    zero_depth_ = 0;
}

// A backdrop buffer begins as a copy of its parent, so that drawing inside it sees the pixels
// beneath; any other begins transparent. The flag pushed with it is what later commands use to
// avoid counting the parent's pixels twice.
void Fine::push_buf(bool backdrop) {
    if (backdrop && !bufs_.empty()) {
        const TileBuf copy = bufs_.back();
        bufs_.push_back(copy);
    } else {
        bufs_.emplace_back().fill(0);
    }
    backdrop_.push_back(backdrop ? 1 : 0);
}

void Fine::pop_buf() {
    if (!bufs_.empty()) bufs_.pop_back();
    if (!backdrop_.empty()) backdrop_.pop_back();
}

// Overwrites the whole top buffer without blending, so it belongs right after begin_tile, while
// the bottom buffer is the top one.
void Fine::fill_background(std::uint32_t premul_u8) {
    if (bufs_.empty()) internal_fault("the tile buffer stack is empty");
    lowp::U8Kernel::copy_solid(bufs_.back(), unpacked(premul_u8));
}

std::span<const std::uint8_t, lowp::kTileBytes> Fine::top() const {
    if (bufs_.empty()) internal_fault("the tile buffer stack is empty");
    return bufs_.back();
}

TileBuf& Fine::top_mut() {
    if (bufs_.empty()) internal_fault("the tile buffer stack is empty");
    return bufs_.back();
}

TileBuf& Fine::below_top() {
    if (bufs_.size() < 2) internal_fault("a layer operation needs two tile buffers");
    return bufs_[bufs_.size() - 2];
}

void Fine::run_cmd(const coarse::Cmd& cmd, std::span<const std::uint8_t> alphas, const coarse::CommandAttrs& attrs,
                   EncodedPaints encoded, const paint::ImageResolver* images) {
    // Zero clips nest, so a counter is needed rather than a flag: with two pushed, the first pop
    // leaves the depth at 1 and drawing stays off. Buffer pushes and pops still run, so that the
    // stack has the right height when the clip ends.
    if (zero_depth_ > 0) {
        // Outside the clip: only the buffer stack and the zero clips move.
        if (std::holds_alternative<coarse::CmdPushZeroClip>(cmd)) {
            ++zero_depth_;
        } else if (std::holds_alternative<coarse::CmdPopZeroClip>(cmd)) {
            --zero_depth_;
        } else if (std::holds_alternative<coarse::CmdPushBuf>(cmd)) {
            // Drawing and blending are skipped in here, so copying the parent would be wasted work
            // and a cleared buffer will do.
            push_buf(false);
        } else if (std::holds_alternative<coarse::CmdPopBuf>(cmd)) {
            // The bottom buffer is kept, because later fills need something to draw into.
            if (bufs_.size() > 1) pop_buf();
        }
        return;
    }
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, coarse::CmdFill>) {
                if (c.attrs_idx >= attrs.fill.size()) internal_fault("index out of bounds");
                const auto& a = attrs.fill[c.attrs_idx];
                fill(c.x, c.width, a.paint, a.blend_mode, encoded, images, a.mask, std::nullopt);
            } else if constexpr (std::is_same_v<T, coarse::CmdAlphaFill>) {
                if (c.attrs_idx >= attrs.fill.size()) internal_fault("index out of bounds");
                const auto& a = attrs.fill[c.attrs_idx];
                // The command's offset is relative to the base shared through its attributes: base
                // 100 and offset 16 start at byte 116. The subspan runs to the end of all alphas
                // and fill cuts it to the span's width. A start equal to the size is accepted and
                // gives empty coverage.
                const std::size_t start = std::size_t(a.alpha_base_idx) + c.alpha_offset;
                if (start > alphas.size()) internal_fault("range start index out of range for slice");
                fill(c.x, c.width, a.paint, a.blend_mode, encoded, images, a.mask, alphas.subspan(start));
            } else if constexpr (std::is_same_v<T, coarse::CmdPushBuf>) {
                push_buf(c.kind.backdrop);
            } else if constexpr (std::is_same_v<T, coarse::CmdPopBuf>) {
                pop_buf();
            } else if constexpr (std::is_same_v<T, coarse::CmdClipFill>) {
                clip(c.x, c.width, std::nullopt);
            } else if constexpr (std::is_same_v<T, coarse::CmdClipAlphaFill>) {
                if (c.attrs_idx >= attrs.clip.size()) internal_fault("index out of bounds");
                const std::size_t start = std::size_t(attrs.clip[c.attrs_idx].alpha_base_idx) + c.alpha_offset;
                if (start > alphas.size()) internal_fault("range start index out of range for slice");
                clip(c.x, c.width, alphas.subspan(start));
            } else if constexpr (std::is_same_v<T, coarse::CmdBlend>) {
                // below_top faults unless there are two buffers, so it has to come before the
                // reference to the top one.
                auto& dest = below_top();
                const auto& src = bufs_.back();
                // A backdrop buffer already holds the parent's pixels with the group drawn over
                // them, so it replaces the parent outright. Compositing it would apply the
                // parent's pixels a second time.
                if (top_is_backdrop())
                    dest = src;
                else if (c.mode == paint::BlendMode{})
                    lowp::U8Kernel::alpha_composite_buffer(dest, src, std::nullopt);
                else
                    lowp::fill::blend(dest, std::span<const std::uint8_t>(src), c.mode);
            } else if constexpr (std::is_same_v<T, coarse::CmdOpacity>) {
                // Scaling a backdrop buffer's alpha would also fade the pixels copied from the
                // parent, so that case is given the parent buffer to fade towards. The mask
                // command below makes the same choice.
                if (top_is_backdrop())
                    lowp::U8Kernel::fade_by_opacity(top_mut(), below_top(), c.opacity);
                else
                    lowp::U8Kernel::apply_opacity(top_mut(), c.opacity);
            } else if constexpr (std::is_same_v<T, coarse::CmdMask>) {
                if (!c.mask) internal_fault("a mask command without a mask");
                if (top_is_backdrop())
                    lowp::U8Kernel::fade_by_mask(top_mut(), below_top(), tx_, ty_, *c.mask);
                else
                    lowp::U8Kernel::apply_mask(top_mut(), tx_, ty_, *c.mask);
            } else if constexpr (std::is_same_v<T, coarse::CmdPushZeroClip>) {
                ++zero_depth_;
            } else if constexpr (std::is_same_v<T, coarse::CmdPopZeroClip>) {
                // A zero clip is only popped inside one; outside, nothing.
            } else if constexpr (std::is_same_v<T, coarse::CmdFilter>) {
                // With no layer manager, or no region of that layer for this tile, the command
                // draws nothing.
                if (layers_)
                    if (auto r = layers_->layer_tile_region_mut(c.layer_id, tx_, ty_)) composite_region(*r);
            } else {
                // BatchEnd: nothing to do in the tile.
            }
        },
        cmd);
}

// Draws columns x to x + width into the top buffer. Solid colours go straight to a kernel; indexed
// paints are first rendered to scratch, unless they can overwrite the tile directly. A mask or a
// non-default blend mode takes the general blend kernel, and everything else takes the cheaper
// source-over ones.
void Fine::fill(std::size_t x, std::size_t width, const paint::Paint& p, paint::BlendMode blend,
                EncodedPaints encoded, const paint::ImageResolver* images, const coarse::MaskRef& mask,
                std::optional<std::span<const std::uint8_t>> coverage) {
    if (bufs_.empty()) internal_fault("the tile buffer stack is empty");
    if (x + width > 256) internal_fault("range end index out of range for slice");
    const bool default_blend = blend == paint::BlendMode{};
    // Each column is four pixels of four bytes: x = 2 and width = 3 select bytes 32 to 79.
    auto dest = std::span<std::uint8_t>(bufs_.back()).subspan(16 * x, 16 * width);
    std::optional<std::span<const std::uint8_t>> cov;
    // Coverage has one byte per pixel, four per column, and is passed on in whole groups of eight,
    // or two columns. Width 4 uses up to 16 bytes; if only 13 are left, 8 are passed.
    if (coverage) {
        const std::size_t n = std::min(coverage->size(), 4 * width);
        cov = coverage->first(n / 8 * 8);
    }
    // Device position of the span's top left pixel, for the blend kernel: tile column 1 with x = 4
    // gives 260, tile row 2 gives 8.
    const auto cx = static_cast<std::uint16_t>(256u * tx_ + x);
    const auto cy = static_cast<std::uint16_t>(4u * ty_);
    const auto* solid = std::get_if<paint::PremulColor>(&p);
    if (!solid) {
        const auto idx = std::get<paint::IndexedPaint>(p).index;
        if (idx >= encoded.size()) internal_fault("index out of bounds");
        const auto& ep = encoded[idx];
        // An opaque source under source-over replaces what is below, so the paint can be written
        // into the tile without scratch. Coverage, a mask, another blend mode or possible
        // transparency each need the old pixels and rule this out.
        if (!cov && !mask && default_blend && !enc::may_have_opacities(ep)) {
            paint_indexed(ep, x, dest, images);
            return;
        }
        const auto src = std::span<std::uint8_t>(paint_buf_).subspan(16 * x, 16 * width);
        paint_indexed(ep, x, src, images);
        if (default_blend && !mask)
            lowp::U8Kernel::alpha_composite_buffer(dest, src, cov);
        else
            lowp::U8Kernel::blend(dest, cx, cy, lowp::BlendSource{std::span<const std::uint8_t>(src)}, blend, cov,
                                  mask.get());
        return;
    }
    const auto c = unpacked(solid->premul_u8);
    // The order matters: the plain copy further down is right only once blend modes, masks and
    // coverage have been ruled out and alpha is 255.
    if (!default_blend || mask) {
        lowp::U8Kernel::blend(dest, cx, cy, lowp::BlendSource{c}, blend, cov, mask.get());
    } else if (cov) {
        lowp::U8Kernel::alpha_composite_solid(dest, c, cov);
    } else if (c[3] == 255) {
        lowp::U8Kernel::copy_solid(dest, c);
    } else {
        lowp::U8Kernel::alpha_composite_solid(dest, c, std::nullopt);
    }
}

namespace {

void paint_gradient(const enc::EncodedGradient& g, double sx, double sy, std::span<float> positions,
                    std::span<std::uint8_t> dest, sprent_common::Level level) {
    // Fills one position per pixel; both painters below read them, so this has to run first.
    common::gradient::calculate_t_vals(g, sx, sy, positions);
    bool undefined_aware = false;
    // Strip gradients, and focal ones that are not well behaved, can have pixels without a defined
    // position, and go to the f32 painter. All others use the 8-bit table. A radial kind holds
    // just one alternative, so the second test cannot undo the first.
    if (const auto* r = std::get_if<enc::RadialKind>(&g.kind)) {
        if (std::holds_alternative<enc::KindStrip>(*r)) undefined_aware = true;
        if (const auto* f = std::get_if<enc::KindFocal>(r)) undefined_aware = !f->focal_data.is_well_behaved();
    }
    if (undefined_aware)
        common::gradient::GradientPainter(g, g.f32_lut(level), positions).paint_u8(dest);
    else
        lowp::gradient::GradientPainter(g, g.u8_lut(level), positions).paint_u8(dest);
}

void paint_image(const enc::EncodedImage& im, double sx, double sy, std::span<std::uint8_t> dest,
                 const paint::ImageResolver* images) {
    // The shared pointer keeps the pixmap alive while it is sampled. A registered image that has
    // no resolver, or that the resolver does not find, is a fault, whereas a null pointer held by
    // the paint itself falls through to the empty case.
    std::shared_ptr<const sprent_common::pixmap::Pixmap> pm;
    if (const auto* own = std::get_if<std::shared_ptr<const sprent_common::pixmap::Pixmap>>(&im.source)) {
        pm = *own;
    } else {
        const auto id = std::get<paint::RegisteredImage>(im.source).id;
        if (images) pm = images->resolve(id);
        if (!pm) internal_fault(fmt::format("Image ImageId({}) not found in registry", id).c_str());
    }
    // An image without pixels paints nothing.
    if (!pm || pm->width == 0 || pm->height == 0) {
        // The destination may be scratch that still holds an earlier paint, so it is zeroed rather
        // than left alone.
        std::fill(dest.begin(), dest.end(), std::uint8_t(0));
        return;
    }
    const bool aligned = common::image::is_axis_aligned(im);
    if (im.quality == enc::kQualityLow) {
        if (aligned)
            common::image::PlainNNImagePainter(im, *pm, sx, sy).paint_u8(dest);
        else if (common::image::is_quarter_turned(im))
            common::image::QuarterNNImagePainter({im, *pm, sx, sy}).paint_u8(dest);
        else
            common::image::NNImagePainter({im, *pm, sx, sy}).paint_u8(dest);
    } else if (im.quality == enc::kQualityMedium) {
        if (aligned)
            lowp::image::PlainBilinearImagePainter(im, *pm, sx, sy).paint_u8(dest);
        else
            lowp::image::BilinearImagePainter({im, *pm, sx, sy}).paint_u8(dest);
    } else {
        common::image::FilteredImagePainter({im, *pm, sx, sy}).paint_u8(dest);
    }
    // The tint works on the sampled pixels, so it has to follow whichever painter ran.
    lowp::image::apply_tint(dest, im.tint);
}

void paint_blurred_rect(const enc::EncodedBlurredRoundedRect& r, double x, double y, std::span<std::uint8_t> dest) {
    common::rounded_blurred_rect::BlurredRoundedRectFiller filler(r, x, y);
    // Each step takes eight pixels, or two columns, and turns the filler's separate channel lanes
    // into interleaved bytes. A span is covered in full when its width is even.
    for (std::size_t c = 0; c + 32 <= dest.size(); c += 32) {
        const auto lanes = filler.next();
        for (std::size_t lane = 0; lane < 8; ++lane)
            for (std::size_t ch = 0; ch < 4; ++ch) dest[c + 4 * lane + ch] = paint::unit_to_u8(lanes[ch][lane]);
    }
}

}  // namespace

void Fine::paint_indexed(const enc::EncodedPaint& ep, std::size_t x, std::span<std::uint8_t> dest,
                         const paint::ImageResolver* images) {
    // Samples are taken at pixel centres: tile column 1, tile row 2 and x = 4 give (260.5, 8.5).
    // The blurred rectangle filler is given the pixel corner instead, here (260, 8), hence the
    // halves subtracted below.
    const double sx = 256.0 * tx_ + double(x) + 0.5, sy = 4.0 * ty_ + 0.5;
    if (const auto* g = std::get_if<enc::EncodedGradient>(&ep)) {
        paint_gradient(*g, sx, sy, std::span<float>(positions_).first(dest.size() / 4), dest, level_);
    } else if (const auto* im = std::get_if<enc::EncodedImage>(&ep)) {
        paint_image(*im, sx, sy, dest, images);
    } else if (const auto* br = std::get_if<enc::EncodedBlurredRoundedRect>(&ep)) {
        paint_blurred_rect(*br, sx - 0.5, sy - 0.5, dest);
    } else {
        internal_fault("not implemented: External textures are not supported by `sprent_cpu`");
    }
}

// Composites the given columns of the top buffer over the one below, weighted by coverage if there
// is any. Columns no clip command names never reach the lower buffer, which is what cuts them
// away. The top buffer stays on the stack until its own pop command.
void Fine::clip(std::size_t x, std::size_t width, std::optional<std::span<const std::uint8_t>> coverage) {
    if (x + width > 256) internal_fault("range end index out of range for slice");
    auto& dest = below_top();
    const auto src = std::span<const std::uint8_t>(bufs_.back()).subspan(16 * x, 16 * width);
    auto d = std::span<std::uint8_t>(dest).subspan(16 * x, 16 * width);
    if (coverage) {
        const std::size_t n = std::min(coverage->size(), 4 * width);
        lowp::U8Kernel::alpha_composite_buffer(d, src, coverage->first(n / 8 * 8));
    } else {
        lowp::U8Kernel::alpha_composite_buffer(d, src, std::nullopt);
    }
}

void Fine::composite_region(region::Region& r) {
    alignas(32) TileBuf layer;
    // Cleared so that pixels the region does not supply stay transparent and leave the tile
    // unchanged when composited.
    layer.fill(0);
    lowp::U8Kernel::unpack(layer, r);
    lowp::U8Kernel::alpha_composite_buffer(top_mut(), layer, std::nullopt);
}

void Fine::pack(region::Region& r) const { lowp::U8Kernel::pack(top(), r); }

// The reverse of pack: loads a region's pixels into the top buffer, so that a tile can continue
// from existing content instead of a background colour.
void Fine::unpack(region::Region& r) {
    if (bufs_.empty()) internal_fault("the tile buffer stack is empty");
    lowp::U8Kernel::unpack(bufs_.back(), r);
}

}  // namespace sprent_cpu::fine
