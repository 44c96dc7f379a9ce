// Assembly of a parsed PRC file into world-space meshes: the placed
// tessellations of the product tree (or every mesh when the file has no
// tree), each with its triangle and mesh colours, under the triangle and
// vertex ceilings. RenderError is the error of assembly, camera and
// rendering alike.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "prc/container.h"
#include "prc/error.h"
#include "prc/mesh.h"
#include "prc/tess.h"
#include "prc/tree.h"

namespace dovel_prc::double_table {
class Table;
}

namespace dovel_prc_render {

class RenderError {
public:
    enum class Kind { ImageSize, InvalidCamera, Model, TriangleCeiling, VertexCeiling, WorkCeiling };

    static RenderError image_size(std::uint32_t width, std::uint32_t height) {
        RenderError e(Kind::ImageSize);
        e.width_ = width, e.height_ = height;
        return e;
    }
    // `reason` is one of the fixed reason texts.
    static RenderError invalid_camera(std::string reason) {
        RenderError e(Kind::InvalidCamera);
        e.reason_ = std::move(reason);
        return e;
    }
    static RenderError model(dovel_prc::PrcError error) {
        RenderError e(Kind::Model);
        e.model_ = std::move(error);
        return e;
    }
    static RenderError triangle_ceiling() { return RenderError(Kind::TriangleCeiling); }
    static RenderError vertex_ceiling() { return RenderError(Kind::VertexCeiling); }
    static RenderError work_ceiling() { return RenderError(Kind::WorkCeiling); }

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    std::string message() const;

private:
    explicit RenderError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::uint32_t width_ = 0, height_ = 0;
    std::string reason_;
    std::optional<dovel_prc::PrcError> model_;
};

// Red, green, blue, alpha (straight).
using Colour = std::array<std::uint8_t, 4>;

struct WorldMesh {
    dovel_prc::tess::TriangleMesh mesh;  // in world coordinates
    std::optional<std::vector<std::optional<Colour>>> triangle_colours;
    std::optional<Colour> mesh_colour;
};

namespace assemble {

// Most triangles, and most points + normals + texture coordinates, read or
// placed.
inline constexpr std::uint64_t kMaxTriangles = 16'777'216;
inline constexpr std::uint64_t kMaxVertices = 16'777'216;

// Each channel clamped to 0 … 1, scaled to 255 and rounded half away from
// zero.
Colour colour_of(const dovel_prc::tree::style::Paint& paint);

// The paint of every triangle of `mesh` as placed by `placement`; absent
// when neither the mesh nor the placement styles single faces.
std::optional<std::vector<std::optional<dovel_prc::tree::style::Paint>>> triangle_colours(
    const dovel_prc::tree::Placement& placement, const dovel_prc::tess::TriangleMesh& mesh);

// The world meshes from tessellations already read (one list per file
// structure) and the placements of the tree (none when the file stores no
// tree). Ceilings are tested before each copy.
std::expected<std::vector<WorldMesh>, RenderError> assemble_read(
    const std::vector<std::vector<dovel_prc::tess::Tessellation>>& tessellations,
    std::optional<std::vector<dovel_prc::tree::Placement>> placements);

// Reads every file structure's tessellations and the tree of `file` and
// assembles them; doubles decode with `table` (the build's by default).
std::expected<std::vector<WorldMesh>, RenderError> assemble(const dovel_prc::PrcFile& file,
                                                            const dovel_prc::double_table::Table* table = nullptr);

}  // namespace assemble

}  // namespace dovel_prc_render
