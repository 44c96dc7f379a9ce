#include "sprent/cpu/fine/lowp.h"

#include <algorithm>
#include <cstring>

#include "sprent/common/fault.h"

namespace sprent_cpu::fine::lowp {
namespace {

using sprent_common::internal_fault;

inline std::uint32_t d(std::uint32_t x) { return (x + 255) >> 8; }

void check_coverage(std::span<const std::uint8_t> coverage) {
    if (coverage.size() % 8 != 0) internal_fault("coverage length is not a multiple of 8");
}

}  // namespace

namespace fill {

void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 c) {
    const std::uint16_t inv = static_cast<std::uint16_t>(255u - c[3]);
    // One block of the colour, so that the loop over a block has no index
    // arithmetic and runs in 16-bit lanes.
    std::array<std::uint8_t, 64> block;
    for (std::size_t i = 0; i < 64; ++i) block[i] = c[i % 4];
    const std::size_t n = dest.size() / 64 * 64;
    std::uint8_t* p = dest.data();
    for (std::size_t at = 0; at < n; at += 64)
        for (std::size_t i = 0; i < 64; ++i)
            p[at + i] = static_cast<std::uint8_t>(block[i] + ((std::uint16_t(p[at + i] * inv) + 255u) >> 8));
}

void alpha_composite(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src) {
    const std::size_t n = std::min(dest.size() / 32, src.size() / 32) * 32;
    for (std::size_t p = 0; p < n; p += 4) {
        const std::uint32_t inv = 255u - src[p + 3];
        for (std::size_t ch = 0; ch < 4; ++ch)
            dest[p + ch] = static_cast<std::uint8_t>(src[p + ch] + d(std::uint32_t(dest[p + ch]) * inv));
    }
}

}  // namespace fill

namespace alpha_fill {

void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 c, std::span<const std::uint8_t> coverage) {
    const std::size_t pixels = std::min(dest.size() / 32, coverage.size() / 8) * 8;
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint32_t m = coverage[p];
        const std::uint32_t t = d(std::uint32_t(c[3]) * m);
        for (std::size_t ch = 0; ch < 4; ++ch) {
            const std::uint32_t v = dest[4 * p + ch];
            dest[4 * p + ch] = static_cast<std::uint8_t>(std::min<std::uint32_t>(d(v * (255 - t) + c[ch] * m), 255));
        }
    }
}

void alpha_composite(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                     std::span<const std::uint8_t> coverage) {
    const std::size_t pixels = std::min({dest.size() / 32, src.size() / 32, coverage.size() / 8}) * 8;
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint32_t m = coverage[p];
        const std::uint32_t t = d(std::uint32_t(src[4 * p + 3]) * m);
        for (std::size_t ch = 0; ch < 4; ++ch) {
            const std::uint32_t v = dest[4 * p + ch];
            dest[4 * p + ch] =
                static_cast<std::uint8_t>(std::min<std::uint32_t>(d(v * (255 - t) + src[4 * p + ch] * m), 255));
        }
    }
}

}  // namespace alpha_fill

void U8Kernel::copy_solid(std::span<std::uint8_t> dest, Rgba8 c) {
    for (std::size_t i = 0; i + 4 <= dest.size(); i += 4) std::memcpy(dest.data() + i, c.data(), 4);
}

void U8Kernel::alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 c,
                                     std::optional<std::span<const std::uint8_t>> coverage) {
    if (!coverage) return fill::alpha_composite_solid(dest, c);
    check_coverage(*coverage);
    alpha_fill::alpha_composite_solid(dest, c, *coverage);
}

void U8Kernel::alpha_composite_buffer(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                                      std::optional<std::span<const std::uint8_t>> mask) {
    if (!mask) return fill::alpha_composite(dest, src);
    check_coverage(*mask);
    alpha_fill::alpha_composite(dest, src, *mask);
}

namespace {

// Copies between a tile buffer and a region, in either direction.
template <bool ToRegion>
void transpose(std::uint8_t* tile, region::Region& r) {
    if (r.width == 256 && r.height == 4) {
        for (std::size_t k = 0; k < 4; ++k)
            if (r.areas[k].size() != 1024) internal_fault("assertion failed: full region rows hold 1024 bytes");
    }
    for (std::size_t k = 0; k < 4; ++k) {
        auto row = r.areas[k];
        if (row.size() < 4) continue;
        const std::size_t n = std::min<std::size_t>(row.size() / 4, 256);
        for (std::size_t j = 0; j < n; ++j) {
            if constexpr (ToRegion)
                std::memcpy(row.data() + 4 * j, tile + 16 * j + 4 * k, 4);
            else
                std::memcpy(tile + 16 * j + 4 * k, row.data() + 4 * j, 4);
        }
    }
}

}  // namespace

void U8Kernel::pack(std::span<const std::uint8_t, kTileBytes> tile, region::Region& r) {
    transpose<true>(const_cast<std::uint8_t*>(tile.data()), r);
}

void U8Kernel::unpack(std::span<std::uint8_t, kTileBytes> tile, region::Region& r) { transpose<false>(tile.data(), r); }

}  // namespace sprent_cpu::fine::lowp
