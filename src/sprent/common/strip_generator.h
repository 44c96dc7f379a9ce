// The strip generator: per-canvas scratch of the front of the pipeline (lines,
// flattening scratch, tiles) and the steps after flattening, into a strip
// storage owned by the caller, which also answers the coverage-budget test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sprent/common/clip.h"
#include "sprent/common/flatten.h"
#include "sprent/common/geometry.h"
#include "sprent/common/rect.h"
#include "sprent/common/simd.h"
#include "sprent/common/stroke.h"
#include "sprent/common/strip.h"
#include "sprent/common/strip_reuse.h"
#include "sprent/common/tile.h"

namespace sprent_common::strip_generator {

// The coverage budget never exceeds the strips' 31-bit alpha index.
inline constexpr std::uint64_t kCoverageBudgetCap = std::uint64_t{1} << 31;

struct Replace {};
struct Append {};
struct ReplaceAfter {
    std::size_t n = 0;
};
using GenerationMode = std::variant<Replace, Append, ReplaceAfter>;

struct StripStorage {
    std::vector<strip::Strip> strips;
    std::vector<std::uint8_t> alphas;
    GenerationMode generation_mode = Replace{};

    // 2·width·height + stored coverage bytes below min(max, 2^31).
    bool room_for_path_within(std::uint16_t width, std::uint16_t height, std::uint64_t max) const;
    void extend(const StripStorage& other);
    void apply_generation_mode();
};

class StripGenerator {
public:
    Level level;
    std::vector<flatten::Line> line_buf;
    flatten_simd::FlattenCtx flatten_ctx;
    flatten::StrokeCtx stroke_ctx;
    StripStorage temp_storage;
    tile::Tiles tiles;
    std::uint16_t width;
    std::uint16_t height;
    // Strips of recent paths, for paths that repeat one moved by whole tiles;
    // `reused_paths` counts those drawn so.
    strip_reuse::StripReuse reuse;
    std::uint64_t reused_paths = 0;
    // Paths whose strips lie in the clip's solid runs, so that they pass
    // through it unchanged.
    std::uint64_t passed_clips = 0;

    StripGenerator(std::uint16_t w, std::uint16_t h, Level lvl);
    void reset();
    // Flattens `path` into `line_buf` within the canvas, or within `bounds`.
    void flatten(std::span<const flatten::PathEl> path, const flatten::Affine& transform);
    void flatten(std::span<const flatten::PathEl> path, const flatten::Affine& transform,
                 geometry::RectU16 bounds);
    // Strips of the lines in `line_buf`, intersected with `clip` when given.
    void generate_with_clip(std::optional<std::uint8_t> aliasing_threshold, StripStorage& storage,
                            strip::FillRule rule, std::optional<clip::StripsRef> clip = std::nullopt);
    // Strips of an axis-aligned rectangle in device pixels, clamped to the
    // canvas (or to `clip_box`) and intersected with `clip` when given.
    void generate_filled_rect_fast(rect::RectF64 rect, StripStorage& storage);
    void generate_filled_rect_fast(rect::RectF64 rect, StripStorage& storage, geometry::RectU16 clip_box,
                                   clip::StripsRef clip);
};

}  // namespace sprent_common::strip_generator
