#include "prc/render/assemble.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

namespace dovel_prc_render {

using dovel_prc::PrcError;
using dovel_prc::tess::Tessellation;
using dovel_prc::tess::TriangleMesh;
using dovel_prc::tree::Placement;
using dovel_prc::tree::style::Paint;

std::string RenderError::message() const {
    switch (kind_) {
        case Kind::ImageSize:
            return fmt::format("a {}x{} image is empty or larger than the render ceiling", width_, height_);
        case Kind::InvalidCamera: return fmt::format("invalid camera: {}", reason_);
        case Kind::Model: return fmt::format("unreadable model: {}", model_ ? model_->message() : std::string());
        case Kind::TriangleCeiling: return "the placed model has more triangles than the assembly ceiling";
        case Kind::VertexCeiling: return "the placed model has more vertices than the assembly ceiling";
        case Kind::WorkCeiling: return "the render would test more pixels than the work ceiling";
    }
    return {};
}

namespace assemble {

namespace {

// Running totals of triangles and of points + normals + texture
// coordinates, failing past their ceilings (triangles first).
struct Totals {
    std::uint64_t triangles = 0, vertices = 0;
    std::expected<void, RenderError> add(const TriangleMesh& m) {
        triangles += m.triangles.size();
        vertices += m.points.size() + m.normals.size() + m.uvs.size();
        if (triangles > kMaxTriangles) return std::unexpected(RenderError::triangle_ceiling());
        if (vertices > kMaxVertices) return std::unexpected(RenderError::vertex_ceiling());
        return {};
    }
};

struct Reference {
    std::uint64_t table = 0;
    std::uint32_t style = 0;
};

// The chain's entries walked first to last, skipping style 0: a later entry
// replaces the chosen one unless the chosen imposes its colour (0x10) and
// the later does not insist on its own (0x08).
template <class Entries>
Reference resolve(const Entries& entries, const dovel_prc::tree::style::Graphics* extra) {
    using dovel_prc::tree::style::Graphics;
    const Graphics* chosen = nullptr;
    auto step = [&](const Graphics& g) {
        if (g.style == 0) return;
        if (!chosen || !(chosen->behaviour & Graphics::kFatherColourInherited) ||
            (g.behaviour & Graphics::kSonInheritsColour)) {
            chosen = &g;
        }
    };
    for (const auto& g : entries) step(g);
    if (extra) step(*extra);
    return chosen ? Reference{chosen->paint_table, chosen->style} : Reference{};
}

std::optional<Paint> paint_of(const Placement& p, Reference r) {
    if (!p.paint_tables || r.table >= p.paint_tables->size()) return std::nullopt;
    const auto& table = (*p.paint_tables)[r.table];
    if (r.style >= table.size()) return std::nullopt;
    return table[r.style];
}

}  // namespace

Colour colour_of(const Paint& paint) {
    auto channel = [](double v) {
        const double c = std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0);
        return static_cast<std::uint8_t>(std::clamp(std::round(c * 255), 0.0, 255.0));
    };
    return {channel(paint.red), channel(paint.green), channel(paint.blue), channel(paint.alpha)};
}

std::optional<std::vector<std::optional<Paint>>> triangle_colours(const Placement& p, const TriangleMesh& m) {
    if (m.styles.empty() && p.face_styles.empty()) return std::nullopt;
    constexpr std::uint32_t kNoFace = std::numeric_limits<std::uint32_t>::max();
    const std::size_t count = m.triangles.size();
    std::vector<std::uint32_t> face(count, kNoFace);
    bool any_face = false;
    std::uint32_t f = 0;
    for (const auto& [start, end] : m.face_ranges) {
        if (start <= end && end <= count) {
            std::fill(face.begin() + static_cast<std::ptrdiff_t>(start), face.begin() + static_cast<std::ptrdiff_t>(end), f);
            any_face = any_face || start < end;
        }
        if (f < kNoFace) ++f;
    }
    const std::vector<dovel_prc::tree::style::Graphics> chain = p.graphics.items();
    const std::optional<Paint> chain_paint =
        m.styles.empty() ? paint_of(p, resolve(chain, nullptr)) : std::optional<Paint>{};
    std::vector<std::optional<Paint>> out(count);
    for (std::size_t t = 0; t < count; ++t) {
        if (any_face && face[t] != kNoFace && !p.face_styles.empty()) {
            const auto it = std::lower_bound(p.face_styles.begin(), p.face_styles.end(), face[t],
                                             [](const auto& s, std::uint32_t v) { return s.face < v; });
            if (it != p.face_styles.end() && it->face == face[t]) {
                out[t] = paint_of(p, {it->style.paint_table, it->style.style});
                continue;
            }
        }
        if (p.forced_style) {
            out[t] = paint_of(p, {p.forced_style->paint_table, p.forced_style->style});
            continue;
        }
        if (m.styles.empty()) {
            out[t] = chain_paint;
            continue;
        }
        dovel_prc::tree::style::Graphics own;
        own.paint_table = p.file_structure;
        if (t < m.styles.size()) {
            own.style = m.styles[t].line_attribute;
            own.behaviour = m.styles[t].behaviour;
        }
        out[t] = paint_of(p, resolve(chain, &own));
    }
    return out;
}

std::expected<std::vector<WorldMesh>, RenderError> assemble_read(const std::vector<std::vector<Tessellation>>& read,
                                                                 std::optional<std::vector<Placement>> placements) {
    Totals totals;
    std::vector<WorldMesh> out;
    if (!placements) {
        for (const auto& structure : read) {
            for (const auto& t : structure) {
                const auto* mesh = std::get_if<TriangleMesh>(&t);
                if (!mesh) continue;
                if (auto ok = totals.add(*mesh); !ok) return std::unexpected(ok.error());
                out.push_back(WorldMesh{*mesh, std::nullopt, std::nullopt});
            }
        }
        return out;
    }
    for (auto& p : *placements) {
        if (p.file_structure >= read.size() || p.tessellation >= read[p.file_structure].size()) {
            return std::unexpected(RenderError::model(PrcError::malformed(fmt::format(
                "tessellation {} of file structure {}, which has none by that index", p.tessellation,
                p.file_structure))));
        }
        const auto* mesh = std::get_if<TriangleMesh>(&read[p.file_structure][p.tessellation]);
        if (!mesh) continue;
        if (auto ok = totals.add(*mesh); !ok) return std::unexpected(ok.error());
        WorldMesh w;
        if (auto paints = triangle_colours(p, *mesh)) {
            std::vector<std::optional<Colour>> colours(paints->size());
            for (std::size_t i = 0; i < paints->size(); ++i)
                if ((*paints)[i]) colours[i] = colour_of(*(*paints)[i]);
            w.triangle_colours = std::move(colours);
        }
        if (p.colour) {
            const auto& c = *p.colour;
            w.mesh_colour = colour_of(Paint{c[0], c[1], c[2], c[3], false});
        }
        w.mesh = TriangleMesh::transformed(*mesh, p.matrix);
        out.push_back(std::move(w));
        // The placement's styles are no longer needed.
        p = Placement{};
    }
    return out;
}

std::expected<std::vector<WorldMesh>, RenderError> assemble(const dovel_prc::PrcFile& file,
                                                            const dovel_prc::double_table::Table* table) {
    std::vector<std::vector<Tessellation>> read;
    read.reserve(file.file_structures.size());
    std::uint64_t triangles = 0, vertices = 0;
    for (const auto& fs : file.file_structures) {
        auto t = fs.tessellations_within(table);
        if (!t) return std::unexpected(RenderError::model(t.error()));
        for (const auto& one : *t) {
            if (const auto* m = std::get_if<TriangleMesh>(&one)) {
                triangles += m->triangles.size();
                vertices += m->points.size() + m->normals.size() + m->uvs.size();
            }
        }
        if (triangles > assemble::kMaxTriangles) return std::unexpected(RenderError::triangle_ceiling());
        if (vertices > assemble::kMaxVertices) return std::unexpected(RenderError::vertex_ceiling());
        read.push_back(std::move(*t));
    }
    std::optional<std::vector<dovel_prc::tree::Placement>> placements;
    if (file.stores_tree()) {
        auto p = table ? file.walk_within(table) : file.placements_with(false, false);
        if (!p) return std::unexpected(RenderError::model(p.error()));
        placements = std::move(*p);
    }
    return assemble::assemble_read(read, std::move(placements));
}

}  // namespace assemble

}  // namespace dovel_prc_render
