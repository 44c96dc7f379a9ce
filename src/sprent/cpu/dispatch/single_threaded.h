// The single-threaded dispatcher: owns the canvas's wide tiles, clip stack,
// strip generator and strip storage (whose coverage bytes keep growing until
// `reset`), tests the coverage budget before every fill, stroke, fast
// rectangle, clip path and layer clip, opens and closes layers in the wide
// tiles (buffers only in tiles that receive content, or in every tile of the
// enclosing clip for compose modes that change the backdrop where the layer
// is empty), and rasterises the wide tiles tile by tile. A filter layer
// becomes a node of the render graph: at rasterisation it is drawn into a
// pixmap over its wide tiles widened by the filter's reach, filtered, and
// composited by its `Filter` commands when the layer around it is drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "sprent/common/clip.h"
#include "sprent/common/geometry.h"
#include "sprent/common/render_graph.h"
#include "sprent/common/simd.h"
#include "sprent/common/strip_generator.h"
#include "sprent/cpu/dispatch.h"
#include "sprent/cpu/fine.h"
#include "sprent/cpu/layer_manager.h"

namespace sprent_cpu::dispatch::single_threaded {

// Bytes a page's recorded scene may hold in all (its coverage bytes, strips,
// wide-tile commands and bookkeeping, as allocated): past it nothing more is
// recorded, as past the coverage budget, so that a page of endless paths
// costs this much memory and no more. The heaviest pages seen in practice
// hold well under a tenth of it at 300 dpi.
inline constexpr std::size_t kSceneBytesBudget = std::size_t{256} << 20;
// The scene's size is measured again after this many recording calls (the
// measure walks every wide tile): between two measures a scene grows by
// that many calls' worth at most.
inline constexpr std::uint32_t kSceneMeasureInterval = 64;
// Address space taken at once for a canvas's coverage bytes: 2·W·H (the
// room the coverage budget sets aside for the canvas), at most this. Pages
// are touched only as bytes are stored, so the reserve costs no memory, and
// coverage that stays within it is never copied to a larger buffer nor
// touched anew page by page, as growing by an eighth at a time does.
inline constexpr std::size_t kCoverageReserveLimit = std::size_t{64} << 20;

struct ClipData {
    std::uint32_t alpha_start = 0;
    std::uint32_t strip_start = 0;
    sprent_common::geometry::RectU16 bbox;
    bool operator==(const ClipData&) const = default;
};

struct ClipContext {
    sprent_common::strip_generator::StripStorage storage;
    sprent_common::strip_generator::StripStorage temp_storage;
    std::vector<ClipData> clip_stack;
};

class SingleThreadedDispatcher final : public Dispatcher {
public:
    // Its root node covers the whole grid; every filter layer adds a node.
    sprent_common::render_graph::RenderGraph render_graph;
    sprent_common::coarse::Wide wide_;
    ClipContext clip_context;
    sprent_common::strip_generator::StripGenerator strip_generator;
    sprent_common::strip_generator::StripStorage strip_storage;
    sprent_common::Level level;
    std::uint32_t layer_id_next = 0;
    bool coverage_full_ = false;
    // The next `push_layer` opens a backdrop layer (`push_backdrop_layer`).
    bool next_layer_backdrop_ = false;
    std::uint64_t max_coverage = ~std::uint64_t{0};
    std::size_t max_scene_bytes = kSceneBytesBudget;
    // The capacity reserved for `strip_storage`'s coverage bytes at the
    // start (0 when the system refused it).
    std::size_t coverage_reserved = 0;

    SingleThreadedDispatcher(std::uint16_t width, std::uint16_t height, sprent_common::Level lvl);

    std::string debug() const override;
    const sprent_common::coarse::Wide& wide() const override { return wide_; }
    void fill_path(Path path, sprent_common::strip::FillRule rule, const sprent_common::flatten::Affine& t,
                   const sprent_common::paint::Paint& paint, sprent_common::paint::BlendMode blend,
                   std::optional<std::uint8_t> aliasing_threshold, sprent_common::coarse::MaskRef mask,
                   EncodedPaints encoded) override;
    void stroke_path(Path path, const sprent_common::flatten::StrokeStyle& stroke,
                     const sprent_common::flatten::Affine& t, const sprent_common::paint::Paint& paint,
                     sprent_common::paint::BlendMode blend, std::optional<std::uint8_t> aliasing_threshold,
                     sprent_common::coarse::MaskRef mask, EncodedPaints encoded) override;
    void fill_rect_fast(sprent_common::rect::RectF64 rect, const sprent_common::paint::Paint& paint,
                        sprent_common::paint::BlendMode blend, sprent_common::coarse::MaskRef mask,
                        EncodedPaints encoded) override;
    void push_clip_path(Path path, sprent_common::strip::FillRule rule, const sprent_common::flatten::Affine& t,
                        std::optional<std::uint8_t> aliasing_threshold) override;
    void pop_clip_path() override;
    void push_layer(std::optional<Path> clip, sprent_common::strip::FillRule rule,
                    const sprent_common::flatten::Affine& t, sprent_common::paint::BlendMode blend, float opacity,
                    std::optional<std::uint8_t> aliasing_threshold, sprent_common::coarse::MaskRef mask,
                    sprent_common::coarse::FilterRef filter) override;
    void push_backdrop_layer(float opacity, sprent_common::coarse::MaskRef mask) override;
    void pop_layer() override;
    void reset() override;
    void flush(EncodedPaints) override {}
    bool coverage_full() const override { return coverage_full_; }
    void set_max_coverage(std::uint64_t limit) override { max_coverage = limit; }
    void rasterize(std::span<std::uint8_t> buffer, std::uint8_t render_mode, std::uint16_t width,
                   std::uint16_t height, EncodedPaints encoded,
                   const sprent_common::paint::ImageResolver* images) const override;
    void composite_at_offset(std::span<std::uint8_t> buffer, std::uint16_t width, std::uint16_t height,
                             std::uint16_t x, std::uint16_t y, std::uint16_t buffer_width,
                             std::uint16_t buffer_height, EncodedPaints encoded,
                             const sprent_common::paint::ImageResolver* images) const override;

    // The coverage budget: 2·W·H + `stored` below min(max_coverage, 2^31),
    // and the whole scene, as last measured, below `max_scene_bytes`.
    bool room_for(std::size_t stored) const;
    // Bytes the recorded scene holds beside its coverage bytes: strips, wide
    // tiles with their commands and bookkeeping, fill attributes, clip
    // storage and the generator's scratch (allocated capacity, not size).
    std::size_t scene_bytes() const;
    // Bytes `strip_storage`'s coverage holds: those stored while they fit
    // the reserve (its untouched rest costs nothing), else the capacity.
    std::size_t coverage_held() const;

private:
    // The scene's size at its last measure, and the recording calls since.
    mutable std::size_t scene_measured_ = 0;
    mutable std::uint32_t calls_since_measure_ = 0;

    // Tiles closed for the outermost open clipped filter layer by the clips
    // around it.
    std::vector<std::size_t> outside_clipped_filter_layer;

    void add_root_node();
    std::optional<sprent_common::clip::StripsRef> active_clip() const;
    sprent_common::geometry::RectU16 bounds() const;
    void draw_lines(sprent_common::strip::FillRule rule, std::optional<std::uint8_t> aliasing_threshold,
                    const sprent_common::paint::Paint& paint, sprent_common::paint::BlendMode blend,
                    sprent_common::coarse::MaskRef mask, EncodedPaints encoded);
    void enter_clipped_filter_layer();
    void leave_clipped_filter_layer();
    // Pops the layer's render-graph node, sets its box and writes its
    // `Filter` commands; returns the box.
    sprent_common::coarse::WideTilesBbox close_filter_node(const sprent_common::coarse::Layer& layer);
    void run_node(::sprent_cpu::fine::Fine& fine, layer_manager::LayerManager& layers, std::size_t id,
                  std::span<std::uint8_t> buffer, std::uint16_t width, std::uint16_t height, EncodedPaints encoded,
                  const sprent_common::paint::ImageResolver* images) const;
    void process_layer_tile(::sprent_cpu::fine::Fine& fine, std::uint16_t tx, std::uint16_t ty,
                            std::uint32_t layer_id, std::uint32_t start_color, EncodedPaints encoded,
                            const sprent_common::paint::ImageResolver* images) const;
    void run_tile(::sprent_cpu::fine::Fine& fine, std::uint16_t tx, std::uint16_t ty, EncodedPaints encoded,
                  const sprent_common::paint::ImageResolver* images) const;
};

// The stroke's input path with nearly straight curves made lines and a cubic
// whose last control point sits on its end moved back by one tolerance.
std::vector<sprent_common::flatten::PathEl> clean_stroke_path(Path path, double tolerance);

}  // namespace sprent_cpu::dispatch::single_threaded
