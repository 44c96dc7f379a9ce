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
            } else if constexpr (std::is_same_v<T, coarse::CmdBatchEnd>) {
            } else {
                internal_fault("not implemented: layers");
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
    if (!default_blend || mask) internal_fault("not implemented: blend modes and masks");
    auto dest = std::span<std::uint8_t>(bufs_.back()).subspan(16 * x, 16 * width);
    const auto c = unpacked(solid->premul_u8);
    if (coverage) {
        const std::size_t n = std::min(coverage->size(), 4 * width);
        lowp::U8Kernel::alpha_composite_solid(dest, c, coverage->first(n / 8 * 8));
    } else if (c[3] == 255) {
        lowp::U8Kernel::copy_solid(dest, c);
    } else {
        lowp::U8Kernel::alpha_composite_solid(dest, c, std::nullopt);
    }
}

void Fine::pack(region::Region& r) const { lowp::U8Kernel::pack(top(), r); }

void Fine::unpack(region::Region& r) {
    if (bufs_.empty()) internal_fault("the tile buffer stack is empty");
    lowp::U8Kernel::unpack(bufs_.back(), r);
}

}  // namespace sprent_cpu::fine
