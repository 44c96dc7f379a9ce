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
#include <variant>

#include "sprent/common/mask.h"
#include "sprent/common/paint.h"
#include "sprent/cpu/region.h"

namespace sprent_cpu::fine::lowp {

using Rgba8 = std::array<std::uint8_t, 4>;

inline constexpr std::size_t kTileBytes = 4096;  // 256 columns × 4 rows × 4 bytes

// Eight pixels: two columns of four, the first column first.
using PixelGroup = std::array<std::uint8_t, 32>;

// Compose operators, as numbered in a blend mode's compose byte. Clear,
// Copy, SrcIn, DestIn, SrcOut and DestAtop change the backdrop even where the
// source is empty (`kUnboundedComposeMask` over the compose number).
enum Compose : std::uint8_t {
    Clear = 0,
    Copy = 1,
    Dest = 2,
    SrcOver = 3,
    DestOver = 4,
    SrcIn = 5,
    DestIn = 6,
    SrcOut = 7,
    DestOut = 8,
    SrcAtop = 9,
    DestAtop = 10,
    Xor = 11,
    Plus = 12,
    PlusLighter = 13,
};
inline constexpr std::uint8_t kComposeCount = 14;
inline constexpr std::uint32_t kUnboundedComposeMask = 0x4E3;
inline bool is_unbounded(std::uint8_t compose) {
    return compose < kComposeCount && ((kUnboundedComposeMask >> compose) & 1) != 0;
}

namespace compose {
// One group composed by the blend mode's compose operator; with a coverage
// group each byte moves from the backdrop towards the result by its coverage.
PixelGroup compose(sprent_common::paint::BlendMode mode, const PixelGroup& src, const PixelGroup& backdrop,
                   const PixelGroup* coverage);
}  // namespace compose

// The 8-bit entry of the float mix: bytes to floats (× 0.003921569), mixed
// one column at a time, back to bytes as ⌊r·255 + 0.5⌋.
PixelGroup mix(const PixelGroup& src, const PixelGroup& backdrop, std::uint8_t mix);

// Where the blend path's source groups come from: one colour repeated, or a
// painted buffer read 32 bytes at a time.
using BlendSource = std::variant<Rgba8, std::span<const std::uint8_t>>;

namespace fill {
// Source-over of one colour: c + d(v·(255 − ca)).
void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 color);
// Source-over of a painted span: s + d(v·(255 − sa)).
void alpha_composite(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src);
// The blend path without coverage: mix (unless Normal), then compose.
void blend(std::span<std::uint8_t> dest, const BlendSource& src, sprent_common::paint::BlendMode mode);
}  // namespace fill

namespace alpha_fill {
// With coverage m: (v·(255 − t) + c·m + 255) >> 8, t = d(ca·m).
void alpha_composite_solid(std::span<std::uint8_t> dest, Rgba8 color, std::span<const std::uint8_t> coverage);
void alpha_composite(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                     std::span<const std::uint8_t> coverage);
// The blend path with one coverage byte per pixel.
void blend(std::span<std::uint8_t> dest, const BlendSource& src, sprent_common::paint::BlendMode mode,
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
    // The blend path over one region whose first pixel lies at canvas
    // column x, row y: coverage and mask combine as (a·m + 255) >> 8, a mask
    // reads 255 outside its width and height. A coverage list whose length is
    // not a multiple of 8 is an internal fault.
    static void blend(std::span<std::uint8_t> dest, std::uint16_t x, std::uint16_t y, const BlendSource& src,
                      sprent_common::paint::BlendMode mode, std::optional<std::span<const std::uint8_t>> coverage,
                      const sprent_common::mask::Mask* mask);
    // Every byte scaled by q = ⌊o·255 + 0.5⌋, o clamped to 0 … 1 (NaN gives
    // 0); an opacity of exactly 1 changes nothing.
    static void apply_opacity(std::span<std::uint8_t> tile, float opacity);
    // Every pixel of a tile buffer at wide tile (tx, ty) scaled by the mask
    // value at its canvas position, 0 outside the mask.
    static void apply_mask(std::span<std::uint8_t> tile, std::uint16_t tx, std::uint16_t ty,
                           const sprent_common::mask::Mask& mask);
    // A backdrop layer's buffer `top` moved from the buffer `below` it
    // towards itself: every byte b + (t − b)·q / 255 rounded to nearest, q
    // as `apply_opacity` takes it (an opacity of exactly 1 changes
    // nothing), or the mask value at each pixel as `apply_mask` reads it.
    static void fade_by_opacity(std::span<std::uint8_t> top, std::span<const std::uint8_t> below, float opacity);
    static void fade_by_mask(std::span<std::uint8_t> top, std::span<const std::uint8_t> below, std::uint16_t tx,
                             std::uint16_t ty, const sprent_common::mask::Mask& mask);
    // Tile buffer to region and back; a full region's rows hold exactly 1024
    // bytes (else an internal fault).
    static void pack(std::span<const std::uint8_t, kTileBytes> tile, region::Region& region);
    static void unpack(std::span<std::uint8_t, kTileBytes> tile, region::Region& region);
};

}  // namespace sprent_cpu::fine::lowp
