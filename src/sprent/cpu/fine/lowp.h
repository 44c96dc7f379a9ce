// The 8-bit pipeline's kernels: premultiplied RGBA8 pixels in column-major
// tile order (16 bytes per column of four pixels), coverage one byte per
// pixel in the same order. An 8-bit value v is scaled by m as
// (v·m + 255) >> 8; work runs in whole groups of 8 pixels (32 bytes), the
// solid source-over without coverage in blocks of 16 pixels (64 bytes), and
// bytes after the last whole group are left unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sprent/cpu/region.h"

namespace sprent_cpu::fine::lowp {

using Rgba8 = std::array<std::uint8_t, 4>;

inline constexpr std::size_t kTileBytes = 4096;  // 256 columns × 4 rows × 4 bytes

namespace fill {
// Source-over of one colour: c + d(v·(255 − ca)).
void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 color);
// Source-over of a painted span: s + d(v·(255 − sa)).
void alpha_composite(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src);
}  // namespace fill

namespace alpha_fill {
// With coverage m: (v·(255 − t) + c·m + 255) >> 8, t = d(ca·m).
void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 color, std::span<const std::uint8_t> coverage);
void alpha_composite(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                     std::span<const std::uint8_t> coverage);
}  // namespace alpha_fill

struct U8Kernel {
    // Every pixel of `dest` becomes `color`.
    static void copy_solid(std::span<std::uint8_t> dest, Rgba8 color);
    // Source-over of one colour with or without coverage; a coverage list
    // whose length is not a multiple of 8 is an internal fault.
    static void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 color,
                                      std::optional<std::span<const std::uint8_t>> coverage);
    // Source-over of a buffer onto another, through a coverage mask when
    // given (its length a multiple of 8, else an internal fault).
    static void alpha_composite_buffer(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                                       std::optional<std::span<const std::uint8_t>> mask);
    // Tile buffer to region and back; a full region's rows hold exactly 1024
    // bytes (else an internal fault).
    static void pack(std::span<const std::uint8_t, kTileBytes> tile, region::Region& region);
    static void unpack(std::span<std::uint8_t, kTileBytes> tile, region::Region& region);
};

}  // namespace sprent_cpu::fine::lowp
