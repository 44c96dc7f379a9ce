// The fine stage: one wide tile's commands become pixels in a 256 × 4 tile
// buffer (column-major, premultiplied RGBA8), which is then packed into the
// tile's region of the target. Solid colours under the default blend
// (source-over) without a mask are copied when opaque and full, else
// composited with their coverage; any other blend mode or a mask goes through
// the blend path. Layers are a stack of tile buffers: a pushed buffer starts
// transparent, a clip composites its span onto the buffer below through the
// clip coverage, and a layer's opacity, mask and blend apply to the whole
// buffer before it is popped. Between a zero clip's push and pop nothing
// reaches a buffer's pixels (the tile lies outside that clip), while buffers
// are still pushed and popped. A `Filter` command composites the filtered
// pixmap of its layer for this tile from the layer manager, when one is set.
// Gradients, images and blurred rounded rectangles are painted into the
// paint scratch and composited from there, or straight into the tile when
// nothing beneath can show through.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sprent/common/coarse.h"
#include "sprent/common/paint.h"
#include "sprent/common/simd.h"
#include "sprent/cpu/fine/lowp.h"
#include "sprent/cpu/region.h"

namespace sprent_cpu::layer_manager {
class LayerManager;
}

namespace sprent_cpu::fine {

using TileBuf = std::array<std::uint8_t, lowp::kTileBytes>;

// Paint buffer entries: one 4-byte pixel per pixel of a tile; the position
// scratch holds one gradient parameter per pixel.
inline constexpr std::size_t kPaintBufEntries = 1024;

using EncodedPaints = std::span<const sprent_common::encode::EncodedPaint>;

class Fine {
public:
    explicit Fine(sprent_common::Level level);

    void set_coords(std::uint16_t tx, std::uint16_t ty) {
        tx_ = tx;
        ty_ = ty;
    }
    // Where `Filter` commands find the filtered layers (none: they do
    // nothing).
    void set_layer_manager(layer_manager::LayerManager* layers) { layers_ = layers; }
    // Back to one buffer outside any zero clip, for the next tile.
    void begin_tile();
    // Fills the whole top buffer with one packed premultiplied colour
    // (R | G<<8 | B<<16 | A<<24).
    void fill_background(std::uint32_t premul_u8);
    void run_cmd(const sprent_common::coarse::Cmd& cmd, std::span<const std::uint8_t> alphas,
                 const sprent_common::coarse::CommandAttrs& attrs,
                 EncodedPaints encoded_paints, const sprent_common::paint::ImageResolver* images);
    // Fills columns x … x + width − 1 of the top buffer, with coverage bytes
    // (4 per column) when given. An indexed paint is an entry of
    // `encoded_paints`; registered images are found through `images`.
    void fill(std::size_t x, std::size_t width, const sprent_common::paint::Paint& paint,
              sprent_common::paint::BlendMode blend, EncodedPaints encoded_paints,
              const sprent_common::paint::ImageResolver* images, const sprent_common::coarse::MaskRef& mask,
              std::optional<std::span<const std::uint8_t>> coverage);
    // The same for solid colours.
    void fill(std::size_t x, std::size_t width, const sprent_common::paint::Paint& paint,
              sprent_common::paint::BlendMode blend, const sprent_common::coarse::MaskRef& mask,
              std::optional<std::span<const std::uint8_t>> coverage) {
        fill(x, width, paint, blend, {}, nullptr, mask, coverage);
    }
    // Composites columns x … x + width − 1 of the top buffer onto the buffer
    // below it, through the clip coverage when given.
    void clip(std::size_t x, std::size_t width, std::optional<std::span<const std::uint8_t>> coverage);
    // Source-over of a region's pixels onto the top buffer.
    void composite_region(region::Region& r);
    void pack(region::Region& r) const;
    void unpack(region::Region& r);

    std::span<const std::uint8_t, lowp::kTileBytes> top() const;
    std::size_t depth() const { return bufs_.size(); }
    sprent_common::Level level() const { return level_; }

private:
    TileBuf& top_mut();
    TileBuf& below_top();
    void push_buf(bool backdrop);
    void pop_buf();
    bool top_is_backdrop() const { return !backdrop_.empty() && backdrop_.back() != 0; }
    // Paints an encoded paint into `dest` (the span's own bytes of the paint
    // scratch, or of the tile when painted directly).
    void paint_indexed(const sprent_common::encode::EncodedPaint& paint, std::size_t x, std::span<std::uint8_t> dest,
                       const sprent_common::paint::ImageResolver* images);

    std::vector<TileBuf> bufs_;
    // Per buffer: 1 when it is a backdrop layer's (a copy of the buffer
    // beneath it at its push), whose opacity and mask move it back towards
    // that buffer and whose blend replaces that buffer with it.
    std::vector<std::uint8_t> backdrop_;
    std::vector<std::uint8_t> paint_buf_;  // scratch of painted spans, laid out as a tile
    std::vector<float> positions_;         // gradient parameters of a span
    std::uint16_t tx_ = 0, ty_ = 0;
    std::size_t zero_depth_ = 0;  // open zero clips
    layer_manager::LayerManager* layers_ = nullptr;
    sprent_common::Level level_;
};

}  // namespace sprent_cpu::fine
