// Tiles: the lines of one path become the sorted 4 × 4 pixel tile locations
// they pass through, each naming its line. Geometry left of the canvas makes
// no tiles; its winding is kept per tile row in the culled windings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "sprent/common/flatten.h"
#include "sprent/common/simd.h"

namespace sprent_common::tile {

inline constexpr std::uint32_t kTileSize = 4;
// Lines of one path past this many are not tiled.
inline constexpr std::uint32_t kMaxTiledLines = 1u << 27;
// Cap of the tile column and row in the single-tile and vertical cases.
inline constexpr std::uint32_t kMaxTileCoord = 16383;
// Tiles of one path (8 bytes each) past which the path is dropped whole:
// a line between infinite points spans every tile of every row, and curves
// with huge control points make thousands of canvas-wide lines, so without
// this one path could ask for billions of tiles. Every tile of an 8,192 ×
// 8,192 canvas (32 MiB); drawn pages stay far below it (a page at 300 dpi has
// about 530,000 tiles, and a path's edges pass through a small share of them).
inline constexpr std::size_t kMaxPathTiles = std::size_t{1} << 22;
// A path whose box holds at most this many locations a tile (and at least
// 64) has its tiles sorted by location in one counting pass.
inline constexpr std::size_t kSortCellsPerTile = 4;
inline constexpr const char* kLogTarget = "sprent_common::tile";
inline constexpr const char* kTooManyTilesWarning = "A path makes too many tiles, ignoring it.";

struct Tile {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint32_t packed_winding_line_idx = 0;

    static Tile make(std::uint16_t x, std::uint16_t y, std::uint32_t line_idx, bool winding) {
        return {x, y, (line_idx << 5) | (winding ? 16u : 0u)};
    }
    std::uint32_t line_idx() const { return packed_winding_line_idx >> 5; }
    bool winding() const { return (packed_winding_line_idx & 16u) != 0; }
    friend auto operator<=>(const Tile& a, const Tile& b) {
        return std::tie(a.y, a.x, a.packed_winding_line_idx) <=>
               std::tie(b.y, b.x, b.packed_winding_line_idx);
    }
    friend bool operator==(const Tile&, const Tile&) = default;
};

struct CulledWindings {
    std::vector<std::array<float, 4>> partial;
    std::vector<std::int8_t> coarse;
    std::vector<std::uint32_t> active;
    bool culled = false;

    explicit CulledWindings(std::uint16_t height = 0);
    void clear();
    bool row_active(std::size_t r) const { return (active[r / 32] >> (r % 32)) & 1u; }
};

class Tiles {
public:
    std::vector<Tile> tile_buf;
    Level level = kLevelScalar;
    bool sorted = false;
    CulledWindings windings;

    Tiles(Level lvl = kLevelScalar, std::uint16_t height = 0) : level(lvl), windings(height) {}

    bool make_tiles_analytic_aa(Level lvl, std::span<const flatten::Line> lines,
                                std::uint16_t width, std::uint16_t height);
    void sort_tiles();
    void clear();
    std::size_t size() const { return tile_buf.size(); }
    bool empty() const { return tile_buf.empty(); }
    // Read access; both need the container sorted when it holds tiles.
    const Tile& get(std::size_t i) const;
    std::span<const Tile> iter() const;

private:
    // Sorting scratch, kept between paths.
    std::vector<Tile> scratch_;
    std::vector<std::size_t> counts_;
    void drop_path();
};

namespace testing_hooks {
// Lowers the tile limit of paths tiled on this thread (tests of the limit);
// 0 restores kMaxPathTiles.
void set_max_path_tiles(std::size_t limit);
}  // namespace testing_hooks

}  // namespace sprent_common::tile
