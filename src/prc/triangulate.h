// The triangles of one PRC face tessellation: which triangulated entities
// (triangles, fans, strips; with one normal or per vertex; textured or not)
// its used-entities flag names, in the fixed order of the table below, how
// their indices are read from the tessellation's triangulated index array,
// and how the point indices become triangles.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "prc/error.h"
#include "prc/mesh.h"

namespace dovel_prc::tess::triangulate {

enum class Kind : std::uint8_t { Triangles, Fans, Strips };

// One row of the entity table.
struct Block {
    std::uint32_t flag = 0;
    Kind kind = Kind::Triangles;
    bool one_normal = false;
    bool textured = false;
    bool operator==(const Block&) const = default;
};

// The twelve rows, in the order a face's data is consumed.
std::span<const Block> blocks();

// What is read for one entity: per vertex its point and normal index, and
// one texture index list per texture-coordinate set.
struct Slots {
    std::vector<std::uint32_t> points;
    std::vector<std::uint32_t> normals;
    std::vector<std::vector<std::uint32_t>> textures;
};

// For the whole tessellation: each triangle's normal index triple, and per
// texture set each triangle's texture index triple (or none).
struct Corners {
    std::vector<Triangle> normals;
    std::vector<std::vector<std::optional<Triangle>>> textures;
};

// A PRC face tessellation as read.
struct Face {
    static constexpr std::uint32_t kMaxTextureSets = 8;

    std::vector<std::uint32_t> line_attributes;
    std::uint32_t used_entities = 0;
    std::uint32_t start = 0;  // of its data in the triangulated index array
    std::vector<std::uint32_t> sizes;
    std::uint32_t texture_sets = 0;
    std::uint16_t behaviour = 0;

    // The entities the used-entities flag names, each with its counts (one
    // triangle count for a triangles row; one point count per fan or strip).
    std::expected<std::vector<std::pair<Block, std::vector<std::uint32_t>>>, PrcError> entities() const;
    // Points and triangles the entities describe (saturating sums).
    std::expected<std::uint64_t, PrcError> point_count() const;
    std::expected<std::uint64_t, PrcError> triangle_count() const;
    std::uint32_t texture_sets_count() const { return texture_sets; }

    // Appends the face's triangles to `mesh` and their corners to
    // `corners`; returns the triangle count of each style entity in order.
    std::expected<std::vector<std::uint64_t>, PrcError> triangulate(std::span<const std::uint32_t> indices,
                                                                   bool normals_present, std::uint64_t point_count,
                                                                   TriangleMesh& mesh, Corners& corners) const;
    // Appends one style per triangle of the face.
    void styles_into(std::span<const std::uint64_t> counts, std::vector<TriangleMesh::Style>& styles) const;
};

// The triangles of one entity's values (fewer than three give none).
void assemble(Kind kind, std::span<const std::uint32_t> values, std::vector<Triangle>& out);

}  // namespace dovel_prc::tess::triangulate
