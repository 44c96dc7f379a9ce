// A 3D tessellation as triangles: points in the file structure's own
// coordinates, triangles over them, the triangles of each PRC face, corner
// normals, texture coordinates and the line style of each triangle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "prc/geometry.h"

namespace dovel_prc::tess {

using Point = std::array<double, 3>;
using Triangle = std::array<std::uint32_t, 3>;

struct TriangleMesh {
    // The line attribute (a style index as stored) and behaviour of a
    // triangle's face.
    struct Style {
        std::uint32_t line_attribute = 0;
        std::uint16_t behaviour = 0;
        bool operator==(const Style&) const = default;
    };

    std::vector<Point> points;
    std::vector<Triangle> triangles;
    // Half-open ranges of `triangles`, one per face in face order.
    std::vector<std::pair<std::size_t, std::size_t>> face_ranges;
    std::vector<Point> normals;  // as stored, not normalised
    // One normal index triple per triangle, or empty with `normals`.
    std::vector<Triangle> normal_triangles;
    // One per triangle when some face has line attributes, else empty.
    std::vector<Style> styles;
    std::vector<std::array<double, 2>> uvs;
    // Per texture-coordinate set, per triangle: its texture index triple.
    std::vector<std::vector<std::optional<Triangle>>> uv_triangles;
    bool recalculate_normals = false;

    // The mesh placed by `m` (points divided by w, normals by the cofactor
    // matrix and renormalised, winding reversed by a mirroring matrix).
    static TriangleMesh transformed(const TriangleMesh& mesh, const geometry::Matrix& m);

    bool operator==(const TriangleMesh&) const = default;
};

}  // namespace dovel_prc::tess
