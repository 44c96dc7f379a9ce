// Coarse rasterisation: the canvas is cut into wide tiles of 256 × 4 pixels,
// each with a list of drawing commands. A path's strips become alpha-fill
// commands (pointing into the coverage bytes) and the solid runs between them
// fill commands; a full-tile opaque solid span replaces the tile's commands by
// its background colour. Layer and clip bookkeeping lives in the same records
// for the layer operations built on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "sprent/common/encode.h"
#include "sprent/common/paint.h"
#include "sprent/common/strip.h"

namespace sprent_common::mask {
struct Mask;
}
namespace sprent_common::filter {
struct Filter;
}

namespace sprent_common::coarse {

inline constexpr std::uint32_t kWideTileWidth = 256;
inline constexpr std::uint32_t kWideTileHeight = 4;
// The largest wide-tile column coordinate (65535 / 256).
inline constexpr std::uint32_t kMaxWideTileColumn = 255;
// An opaque solid fill over part of a tile looks back over at most this many
// of the tile's last commands for ones it hides.
inline constexpr std::size_t kHiddenLookBack = 8;
// A path drawn with the paint, blend mode, mask and thread of one of the
// last this many fill attributes shares that entry instead of adding one.
inline constexpr std::size_t kAttrsLookBack = 4;

using MaskRef = std::shared_ptr<const mask::Mask>;
using FilterRef = std::shared_ptr<const filter::Filter>;

struct WideTilesBbox {
    std::array<std::uint16_t, 4> bbox{0, 0, 0, 0};  // x0, y0, x1, y1, half-open
    std::uint16_t x0() const { return bbox[0]; }
    std::uint16_t y0() const { return bbox[1]; }
    std::uint16_t x1() const { return bbox[2]; }
    std::uint16_t y1() const { return bbox[3]; }
    // Grows the box by how far content may spread (left by −x0, up by −y0,
    // right by x1, down by y1 pixels) within a grid of `cols` × `rows`.
    WideTilesBbox expand_by_pixels(std::array<double, 4> expansion, std::uint16_t cols,
                                   std::uint16_t rows) const;
    friend bool operator==(const WideTilesBbox&, const WideTilesBbox&) = default;
};

struct LayerKind {
    enum Kind : std::uint8_t { Regular, Filtered, Clip } kind = Regular;
    std::uint32_t id = 0;
    // The layer's buffer starts as a copy of the one beneath it (a
    // non-isolated group) instead of empty; see `Fine::run_cmd`.
    bool backdrop = false;
    friend bool operator==(const LayerKind&, const LayerKind&) = default;
};

struct CmdFill {
    std::uint16_t x = 0;
    std::uint16_t width = 0;
    std::uint32_t attrs_idx = 0;
    friend bool operator==(const CmdFill&, const CmdFill&) = default;
};
struct CmdAlphaFill {
    std::uint16_t x = 0;
    std::uint16_t width = 0;
    std::uint32_t alpha_offset = 0;
    std::uint32_t attrs_idx = 0;
    friend bool operator==(const CmdAlphaFill&, const CmdAlphaFill&) = default;
};
struct CmdPushBuf {
    LayerKind kind;
};
struct CmdPopBuf {};
struct CmdClipFill {
    std::uint16_t x = 0;
    std::uint16_t width = 0;
};
struct CmdClipAlphaFill {
    std::uint16_t x = 0;
    std::uint16_t width = 0;
    std::uint32_t alpha_offset = 0;
    std::uint32_t attrs_idx = 0;
};
struct CmdPushZeroClip {
    std::uint32_t layer_id = 0;
};
struct CmdPopZeroClip {};
// The layer's filter and mask are held by the command attributes (see
// `CommandAttrs::retain`) for as long as the scene, so a command carries
// them by address; packed to 4 bytes so that every command is 16 bytes.
#pragma pack(push, 4)
struct CmdFilter {
    std::uint32_t layer_id = 0;
    const filter::Filter* filter = nullptr;
};
struct CmdBlend {
    paint::BlendMode mode;
};
struct CmdOpacity {
    float opacity = 1;
};
struct CmdMask {
    const mask::Mask* mask = nullptr;
};
#pragma pack(pop)
struct CmdBatchEnd {};

// Variants in order: Fill, AlphaFill, PushBuf, PopBuf, ClipFill, ClipStrip,
// PushZeroClip, PopZeroClip, Filter, Blend, Opacity, Mask, BatchEnd.
using Cmd = std::variant<CmdFill, CmdAlphaFill, CmdPushBuf, CmdPopBuf, CmdClipFill, CmdClipAlphaFill,
                         CmdPushZeroClip, CmdPopZeroClip, CmdFilter, CmdBlend, CmdOpacity, CmdMask, CmdBatchEnd>;
static_assert(sizeof(Cmd) == 16, "wide-tile commands are 16-byte values");

struct FillAttrs {
    std::uint8_t thread_idx = 0;
    paint::Paint paint;
    paint::BlendMode blend_mode;
    MaskRef mask;
    std::uint32_t alpha_base_idx = 0;
};
struct ClipAttrs {
    std::uint8_t thread_idx = 0;
    std::uint32_t alpha_base_idx = 0;
};
struct CommandAttrs {
    std::vector<FillAttrs> fill;
    std::vector<ClipAttrs> clip;
    // The masks and filters that `Mask` and `Filter` commands name.
    std::vector<MaskRef> masks;
    std::vector<FilterRef> filters;
    void clear() {
        fill.clear();
        clip.clear();
        masks.clear();
        filters.clear();
    }
    // Keeps a mask (a filter) alive with the scene and returns its address
    // for commands; the last one retained is not retained twice.
    const mask::Mask* retain(const MaskRef& m) {
        if (masks.empty() || masks.back() != m) masks.push_back(m);
        return m.get();
    }
    const filter::Filter* retain(const FilterRef& f) {
        if (filters.empty() || filters.back() != f) filters.push_back(f);
        return f.get();
    }
};

// A half-open range of command indices; empty while start ≥ end.
struct CmdRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return start >= end; }
    friend bool operator==(const CmdRange&, const CmdRange&) = default;
};
struct LayerCommandRanges {
    CmdRange full_range;
    CmdRange render_range;
    friend bool operator==(const LayerCommandRanges&, const LayerCommandRanges&) = default;
};

struct Layer {
    std::uint32_t layer_id = 0;
    bool clip = false;
    paint::BlendMode blend_mode;
    float opacity = 1;
    MaskRef mask;
    FilterRef filter;
    WideTilesBbox wtile_bbox{{65535, 65535, 0, 0}};
};

struct LayerKindAndOccupiedTiles {
    LayerKind kind;
    std::vector<std::size_t> occupied_tiles;
};
struct NeedsBufLayerStack {
    std::vector<LayerKindAndOccupiedTiles> stack;
    std::size_t len = 0;
};

struct Clip {
    WideTilesBbox clip_bbox;
    std::vector<strip::Strip> strips;
    std::uint8_t thread_idx = 0;
};

inline constexpr std::size_t kNoPushBuf = static_cast<std::size_t>(-1);

struct WideTile {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    paint::PremulColor bg;
    std::vector<Cmd> cmds;
    std::size_t n_zero_clip = 0;
    std::size_t n_clip = 0;
    std::size_t n_bufs = 0;
    bool in_clipped_filter_layer = false;
    std::unordered_map<std::uint32_t, LayerCommandRanges> layer_cmd_ranges{{0, {}}};
    std::vector<LayerKind> layer_ids{LayerKind{LayerKind::Regular, 0}};
    std::vector<std::size_t> push_buf_indices{kNoPushBuf};
    bool had_filter_layer = false;
    bool surface_is_blend_target = false;
    std::uint32_t last_batch_end = 0;

    WideTile(std::uint16_t px, std::uint16_t py) : x(px), y(py) {}
    // Pushes the buffers of open layers this tile lacks.
    void ensure_layer_stack_bufs(NeedsBufLayerStack& needs, std::size_t tile_index);
    // Range bookkeeping for a command about to be appended into the buffer
    // of `layer_id` (the tile's innermost open buffer: drawing of a layer
    // without a buffer of its own lands in the one around it).
    void update_ranges(std::uint32_t layer_id);
};

class Wide {
public:
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<WideTile> tiles;
    CommandAttrs attrs;
    std::vector<Layer> layer_stack;
    NeedsBufLayerStack layers_needing_buf_stack;
    std::vector<Clip> clip_stack;
    std::vector<std::size_t> filter_node_stack{0};
    std::uint32_t clipped_filter_layer_depth = 0;
    std::uint32_t batch_count = 0;
    bool enable_bg_optimization = true;
    bool tiles_dirty = false;

    Wide(std::uint16_t w, std::uint16_t h);
    std::uint16_t width_tiles() const { return static_cast<std::uint16_t>((std::uint32_t(width) + 255) / 256); }
    std::uint16_t height_tiles() const { return static_cast<std::uint16_t>((std::uint32_t(height) + 3) / 4); }
    // The tile at (column, row); an internal fault outside the grid.
    WideTile& get_mut(std::uint32_t col, std::uint32_t row);

    // Adds one filled path: its strips (ending with an end strip), paint,
    // blend mode, thread index and optional mask (taken over); the encoded
    // paints are read only to judge whether an indexed paint is opaque.
    void generate(std::span<const strip::Strip> strips, const paint::Paint& paint, paint::BlendMode blend_mode,
                  std::uint8_t thread_idx, MaskRef mask, std::span<const encode::EncodedPaint> encoded_paints);

private:
    // The index of fill attributes for a path whose coverage starts at
    // `alpha_base`: a recent matching entry, or a new one.
    std::uint32_t fill_attrs_for(std::uint8_t thread_idx, const paint::Paint& paint, paint::BlendMode blend_mode,
                                 MaskRef&& mask, std::uint32_t alpha_base);
    // The fill attributes the last path used (stale after a reset: the
    // lookup checks it against the list's length).
    std::uint32_t last_shared_ = 0;
    bool paint_is_opaque(const paint::Paint& paint, bool has_mask,
                         std::span<const encode::EncodedPaint> encoded_paints) const;
};

}  // namespace sprent_common::coarse
