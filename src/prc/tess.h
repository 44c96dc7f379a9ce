// The tessellation section of a PRC file structure: every 3D tessellation
// as a TriangleMesh; wires as polylines; markups and highly compressed
// tessellations read through and kept as entries without triangles.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "prc/container.h"
#include "prc/error.h"
#include "prc/mesh.h"
#include "prc/triangulate.h"

namespace dovel_prc::tess {

struct Wire {
    std::vector<std::vector<Point>> polylines;
    bool operator==(const Wire&) const = default;
};
struct Markup {
    bool operator==(const Markup&) const = default;
};
// A highly compressed tessellation: only the triangles it declares.
struct Compressed {
    std::uint64_t triangles = 0;
    bool operator==(const Compressed&) const = default;
};

struct Tessellation : std::variant<TriangleMesh, Wire, Markup, Compressed> {
    using variant::variant;
};

// Coordinates three at a time; "{n} coordinates are not whole points" when
// their number is not a multiple of 3.
std::expected<std::vector<Point>, PrcError> points(std::span<const double> coordinates);
// Normal coordinates and corner triples as the mesh keeps them: both
// dropped when either does not fit.
void stored_normals(std::span<const double> coordinates, std::vector<Triangle> corners, std::size_t triangles,
                    TriangleMesh& mesh);
// Texture coordinates two at a time and each set's triples that fit.
void stored_uvs(std::span<const double> coordinates, std::vector<std::vector<std::optional<Triangle>>> corners,
                TriangleMesh& mesh);

}  // namespace dovel_prc::tess
