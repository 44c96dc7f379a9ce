// Test-only world meshes made of whole triangles.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "prc/render/assemble.h"
#include "prc/render/vec.h"

namespace dovel_prc_render::test_meshes {

// One mesh of the given triangles (three points each) with an optional
// mesh colour.
inline WorldMesh mesh_of(const std::vector<std::array<vec::Vec3, 3>>& triangles,
                         std::optional<Colour> colour = std::nullopt) {
    WorldMesh w;
    for (const auto& t : triangles) {
        const auto at = static_cast<std::uint32_t>(w.mesh.points.size());
        for (const auto& p : t) w.mesh.points.push_back(p);
        w.mesh.triangles.push_back({at, at + 1, at + 2});
    }
    w.mesh_colour = colour;
    return w;
}

}  // namespace dovel_prc_render::test_meshes
