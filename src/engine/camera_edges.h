// Finding the sheet of paper in a photographed page: the picture is reduced
// to a small luminance grid, strong straight edges are found with a Hough
// transform over whole degrees, every quadrilateral two near-horizontal and
// two near-vertical lines form is scored by how well real edges back its
// sides, and the best one is refined by a least-squares fit of its sides.
//
// Everything works on a grid of at most `kGridSide` cells along the longer
// side, whatever the photo's size, so the work after the grid is built is
// bounded by constants.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dovel_engine::camera_edges {

// Cells along the longer side of the grid, at most.
inline constexpr std::uint32_t kGridSide = 400;
// Photos narrower or lower than this are refused.
inline constexpr std::uint32_t kMinSide = 16;
// Lines kept from the transform, at most.
inline constexpr std::size_t kMaxLines = 24;
// The smallest threshold of an edge cell's gradient.
inline constexpr float kMinThreshold = 24;
// Smallest share of the grid a sheet covers.
inline constexpr double kMinArea = 0.12;
// Smallest share of a side's samples that must meet an edge.
inline constexpr double kMinSupport = 0.55;
// Farthest a refined corner may move, in cells.
inline constexpr double kMaxRefineShift = 6;

// Mean luminance of square blocks of pixels, row-major (0 black, 255 white).
struct LumaGrid {
    std::vector<float> values;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
};

// The gradient of one cell: its strength and the direction of increasing
// brightness (radians from +x towards +y, y down).
struct Edge {
    float magnitude = 0;
    float angle = 0;
};

// A line x·cos θ + y·sin θ = ρ in grid cells; θ is a whole number of degrees.
struct HoughLine {
    double theta = 0;
    double rho = 0;
};

using Point = std::array<double, 2>;
using Corners = std::array<Point, 4>;

// The grid blurred by the 3 × 3 kernel 1 2 1 / 2 4 2 / 1 2 1 (÷ 16), the
// border cells repeated outwards.
LumaGrid blur(const LumaGrid& grid);

// The sheet's corners in pixels of an RGBA bitmap (premultiplied, rows top
// to bottom), top-left first and clockwise on screen; nothing when the
// bitmap is refused or no sheet is found.
std::optional<Corners> detect_document(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height);

}  // namespace dovel_engine::camera_edges
