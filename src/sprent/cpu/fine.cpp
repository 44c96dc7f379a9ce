#include "sprent/cpu/fine.h"

#include <cstring>
#include <type_traits>
#include <variant>

#include "sprent/common/fault.h"

namespace sprent_cpu::fine {

using sprent_common::internal_fault;
namespace coarse = sprent_common::coarse;
namespace paint = sprent_common::paint;

namespace {

lowp::Rgba8 unpacked(std::uint32_t premul_u8) {
    return {std::uint8_t(premul_u8), std::uint8_t(premul_u8 >> 8), std::uint8_t(premul_u8 >> 16),
            std::uint8_t(premul_u8 >> 24)};
}

}  // namespace

Fine::Fine(sprent_common::Level level) : bufs_(1), paint_buf_(kPaintBufEntries), level_(level) {
    bufs_[0].fill(0);
}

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
                   std::span<const sprent_common::encode::EncodedPaintKind>, const paint::ImageResolver*) {
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, coarse::CmdFill>) {
                if (c.attrs_idx >= attrs.fill.size()) internal_fault("index out of bounds");
                const auto& a = attrs.fill[c.attrs_idx];
                fill(c.x, c.width, a.paint, a.blend_mode, a.mask, std::nullopt);
            } else if constexpr (std::is_same_v<T, coarse::CmdAlphaFill>) {
                if (c.attrs_idx >= attrs.fill.size()) internal_fault("index out of bounds");
                const auto& a = attrs.fill[c.attrs_idx];
                const std::size_t start = std::size_t(a.alpha_base_idx) + c.alpha_offset;
                if (start > alphas.size()) internal_fault("range start index out of range for slice");
                fill(c.x, c.width, a.paint, a.blend_mode, a.mask, alphas.subspan(start));
            } else if constexpr (std::is_same_v<T, coarse::CmdPushBuf>) {
                bufs_.emplace_back().fill(0);
            } else if constexpr (std::is_same_v<T, coarse::CmdPopBuf>) {
                if (!bufs_.empty()) bufs_.pop_back();
            } else if constexpr (std::is_same_v<T, coarse::CmdClipFill>) {
                clip(c.x, c.width, std::nullopt);
            } else if constexpr (std::is_same_v<T, coarse::CmdClipAlphaFill>) {
                if (c.attrs_idx >= attrs.clip.size()) internal_fault("index out of bounds");
                const std::size_t start = std::size_t(attrs.clip[c.attrs_idx].alpha_base_idx) + c.alpha_offset;
                if (start > alphas.size()) internal_fault("range start index out of range for slice");
                clip(c.x, c.width, alphas.subspan(start));
            } else if constexpr (std::is_same_v<T, coarse::CmdBlend>) {
                auto& dest = below_top();
                const auto& src = bufs_.back();
                if (c.mode == paint::BlendMode{})
                    lowp::U8Kernel::alpha_composite_buffer(dest, src, std::nullopt);
                else
                    lowp::fill::blend(dest, std::span<const std::uint8_t>(src), c.mode);
            } else if constexpr (std::is_same_v<T, coarse::CmdOpacity>) {
                lowp::U8Kernel::apply_opacity(top_mut(), c.opacity);
            } else if constexpr (std::is_same_v<T, coarse::CmdMask>) {
                if (!c.mask) internal_fault("a mask command without a mask");
                lowp::U8Kernel::apply_mask(top_mut(), tx_, ty_, *c.mask);
            } else if constexpr (std::is_same_v<T, coarse::CmdPushZeroClip> ||
                                 std::is_same_v<T, coarse::CmdPopZeroClip>) {
                internal_fault("internal error: entered unreachable code");
            } else {
                // Filter and BatchEnd: nothing to do in the tile.
            }
        },
        cmd);
}

void Fine::fill(std::size_t x, std::size_t width, const paint::Paint& p, paint::BlendMode blend,
                const coarse::MaskRef& mask, std::optional<std::span<const std::uint8_t>> coverage) {
    if (bufs_.empty()) internal_fault("the tile buffer stack is empty");
    if (x + width > 256) internal_fault("range end index out of range for slice");
    const auto* solid = std::get_if<paint::PremulColor>(&p);
    if (!solid) internal_fault("not implemented: gradient and image paints");
    const bool default_blend = blend == paint::BlendMode{};
    auto dest = std::span<std::uint8_t>(bufs_.back()).subspan(16 * x, 16 * width);
    const auto c = unpacked(solid->premul_u8);
    std::optional<std::span<const std::uint8_t>> cov;
    if (coverage) {
        const std::size_t n = std::min(coverage->size(), 4 * width);
        cov = coverage->first(n / 8 * 8);
    }
    if (!default_blend || mask) {
        const auto cx = static_cast<std::uint16_t>(256u * tx_ + x);
        const auto cy = static_cast<std::uint16_t>(4u * ty_);
        lowp::U8Kernel::blend(dest, cx, cy, lowp::BlendSource{c}, blend, cov, mask.get());
    } else if (cov) {
        lowp::U8Kernel::alpha_composite_solid(dest, c, cov);
    } else if (c[3] == 255) {
        lowp::U8Kernel::copy_solid(dest, c);
    } else {
        lowp::U8Kernel::alpha_composite_solid(dest, c, std::nullopt);
    }
}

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

void Fine::pack(region::Region& r) const { lowp::U8Kernel::pack(top(), r); }

void Fine::unpack(region::Region& r) {
    if (bufs_.empty()) internal_fault("the tile buffer stack is empty");
    lowp::U8Kernel::unpack(bufs_.back(), r);
}

}  // namespace sprent_cpu::fine
