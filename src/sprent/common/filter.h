// Filter effects of layers: a graph of filter primitives in the style of SVG
// filters, and its preparation in device pixels for the transform of the
// layer. Only one-primitive graphs of flood, Gaussian blur, drop shadow or
// offset are prepared; anything else is an internal fault ("not
// implemented: …").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "sprent/common/flatten.h"
#include "sprent/common/rect.h"

namespace sprent_common::filter {

// How samples outside an image are read.
enum class EdgeMode : std::uint8_t { Duplicate, Wrap, Mirror, None };

// Primitive kinds, numbered in their variant order.
enum class PrimitiveKind : std::uint8_t {
    Flood = 0,
    GaussianBlur = 1,
    DropShadow = 2,
    ColorMatrix = 3,
    Offset = 4,
    Composite = 5,
    Blend = 6,
    Morphology = 7,
    ConvolveMatrix = 8,
    Turbulence = 9,
    DisplacementMap = 10,
    ComponentTransfer = 11,
    Image = 12,
    Tile = 13,
    DiffuseLighting = 14,
    SpecularLighting = 15,
};

// One primitive: its kind and the fields of the kinds that execute (dx, dy,
// std_deviation, colour R, G, B, A straight, edge mode); the other kinds
// carry their kind only.
struct FilterPrimitive {
    PrimitiveKind kind = PrimitiveKind::Flood;
    float dx = 0, dy = 0, std_deviation = 0;
    std::array<float, 4> color{0, 0, 0, 0};
    EdgeMode edge_mode = EdgeMode::None;
};

struct FilterGraph {
    std::vector<FilterPrimitive> primitives;
    std::uint16_t output = 0;
    std::uint16_t next_id = 0;
    // How far the output may reach beyond the input, in the filter's space
    // (negative x0, y0 extend left and up).
    rect::RectF64 expansion_rect{0, 0, 0, 0};
};

struct Filter {
    std::shared_ptr<const FilterGraph> graph;
};

// The expansion rectangle's corners through the linear part of `t`, boxed
// (a NaN of two compared values gives way to the other).
rect::RectF64 bounds_expansion(const Filter& filter, const flatten::Affine& t);

inline constexpr std::size_t kMaxKernel = 13;
inline constexpr float kMaxUndecimatedVariance = 4.0f;
// Decimation steps of the largest deviation (4^64 passes the largest float).
inline constexpr std::size_t kMaxDecimations = 64;

struct Flood {
    std::array<float, 4> color{0, 0, 0, 0};
};
struct GaussianBlur {
    std::size_t n_decimations = 0;
    float std_deviation = 0;
    std::array<float, kMaxKernel> kernel{};
    std::uint8_t kernel_size = 1;
    EdgeMode edge_mode = EdgeMode::None;
};
struct DropShadow {
    std::array<float, 4> color{0, 0, 0, 0};
    std::size_t n_decimations = 0;
    float dx = 0, dy = 0;
    float std_deviation = 0;
    std::array<float, kMaxKernel> kernel{};
    std::uint8_t kernel_size = 1;
    EdgeMode edge_mode = EdgeMode::None;
};
struct Offset {
    float dx = 0, dy = 0;
};
using PreparedFilter = std::variant<Flood, GaussianBlur, DropShadow, Offset>;

// The device-pixel form of a one-primitive graph under `t`: σ scaled by the
// mean of the transform's singular values (each at least 10^-6), reduced by
// decimation steps while its variance passes 4, and its kernel; offsets
// through the linear part of `t`.
PreparedFilter prepare(const Filter& filter, const flatten::Affine& t);

// The blur of σ in device pixels: decimation steps and normalised kernel.
GaussianBlur blur_kernel(float sigma, EdgeMode edge_mode);

}  // namespace sprent_common::filter
