#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "prc/container.h"
#include "prc/render/assemble.h"
#include "prc/tess.h"
#include "prc/tree.h"
#include "testing/prc.h"

namespace assemble_tests {

using dovel_prc::tess::Tessellation;
using dovel_prc::tess::TriangleMesh;
using dovel_prc::tree::FaceStyle;
using dovel_prc::tree::ForcedStyle;
using dovel_prc::tree::Placement;
using dovel_prc::tree::style::Graphics;
using dovel_prc::tree::style::Paint;
using dovel_prc::tree::style::PaintTables;
using dovel_prc_render::Colour;
using dovel_prc_render::assemble::assemble_read;
using dovel_prc_render::assemble::colour_of;
using dovel_prc_render::assemble::triangle_colours;

// A paint whose red channel names the style index, so results read back.
Paint tag(int style) { return Paint{style / 100.0, 0, 0, 1, false}; }

// Two paint tables of 12 styles each (style 0 absent in both, style 11
// absent in table 1), each paint tagged with its style (table 1 in green).
std::shared_ptr<const PaintTables> tables() {
    PaintTables t(2);
    for (int s = 0; s < 12; ++s) {
        t[0].push_back(s == 0 ? std::nullopt : std::optional<Paint>(tag(s)));
        t[1].push_back(s == 0 || s == 11 ? std::nullopt : std::optional<Paint>(Paint{0, s / 100.0, 0, 1, false}));
    }
    return std::make_shared<const PaintTables>(std::move(t));
}

TriangleMesh strip(std::size_t triangles) {
    TriangleMesh m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.triangles.assign(triangles, {0, 1, 2});
    return m;
}

Placement placed(std::vector<Graphics> chain) {
    Placement p;
    for (auto& g : chain) p.graphics = p.graphics.pushed(g);
    p.paint_tables = tables();
    return p;
}

// The style tag of each triangle: red × 100 (table 0), green × 100 + 100
// (table 1), -1 for none; empty for an absent result.
std::vector<int> tags(const std::optional<std::vector<std::optional<Paint>>>& r) {
    std::vector<int> out;
    if (!r) return out;
    for (const auto& p : *r) {
        if (!p) out.push_back(-1);
        else if (p->red > 0) out.push_back(static_cast<int>(p->red * 100 + 0.5));
        else out.push_back(static_cast<int>(p->green * 100 + 0.5) + 100);
    }
    return out;
}

TEST(PrcAssembly, TriangleColours) {
    struct Case {
        const char* name;
        std::vector<Graphics> chain;
        std::vector<TriangleMesh::Style> styles;  // per triangle (mesh of 3)
        std::vector<FaceStyle> faces;
        std::optional<ForcedStyle> forced;
        std::vector<int> want;
    };
    const std::vector<Case> cases{
        {"no styles anywhere: absent", {{0, 4, 0}}, {}, {}, std::nullopt, {}},
        {"imposed, then a plain son: the father's", {{0, 4, 0x10}, {0, 9, 0}}, {{0, 0}, {0, 0}, {0, 0}}, {},
         std::nullopt, {4, 4, 4}},
        {"imposed, then a son insisting: the son's", {{0, 4, 0x10}, {0, 9, 0x08}}, {{0, 0}, {0, 0}, {0, 0}}, {},
         std::nullopt, {9, 9, 9}},
        {"not imposed: the last", {{0, 4, 0}, {0, 9, 0}}, {{0, 0}, {0, 0}, {0, 0}}, {}, std::nullopt, {9, 9, 9}},
        {"style 0 entries skipped", {{0, 4, 0}, {0, 0, 0x08}}, {{0, 0}, {0, 0}, {0, 0}}, {}, std::nullopt,
         {4, 4, 4}},
        {"line attributes extend the chain", {{0, 4, 0}}, {{0, 0}, {7, 0}, {3, 0}}, {}, std::nullopt, {4, 7, 3}},
        {"an imposed chain keeps its colour over line attributes", {{0, 4, 0x10}}, {{7, 0}, {7, 0x08}, {0, 0}}, {},
         std::nullopt, {4, 7, 4}},
        {"no chosen entry: table 0 style 0, no paint", {}, {{0, 0}, {0, 0}, {0, 0}}, {}, std::nullopt, {-1, -1, -1}},
        {"face styles by face, others from the chain", {{0, 4, 0}}, {}, {{1, {1, 5, 0}}}, std::nullopt,
         {4, 105, 4}},
        {"forced style for faces without their own", {{0, 4, 0}}, {}, {{2, {0, 2, 0}}}, ForcedStyle{1, 6, 0},
         {106, 106, 2}},
        {"a reference past its table or to an absent entry: none", {{0, 4, 0}}, {}, {{0, {5, 1, 0}}, {1, {1, 11, 0}}, {2, {0, 99, 0}}},
         std::nullopt, {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TriangleMesh m = strip(3);
        m.face_ranges = {{0, 1}, {1, 2}, {2, 3}};
        m.styles = c.styles;
        Placement p = placed(c.chain);
        p.face_styles = c.faces;
        p.forced_style = c.forced;
        EXPECT_EQ(tags(triangle_colours(p, m)), c.want);
    }
}

TEST(PrcAssembly, FaceRangesThatAreNotWellFormed) {
    TriangleMesh m = strip(4);
    // Face 0 runs backwards, face 1 past the end, face 2 owns triangle 3.
    m.face_ranges = {{2, 1}, {3, 9}, {3, 4}};
    Placement p = placed({{0, 4, 0}});
    p.face_styles = {{0, {0, 1, 0}}, {1, {0, 2, 0}}, {2, {0, 3, 0}}};
    EXPECT_EQ(tags(triangle_colours(p, m)), (std::vector<int>{4, 4, 4, 3}));
}

TEST(PrcAssembly, PaintToColour) {
    struct Case {
        Paint paint;
        Colour want;
    };
    const std::vector<Case> cases{
        {{1.2, 0.5, -0.1, 1, false}, {255, 128, 0, 255}},
        {{0.5 / 255, 1.5 / 255, 0, 0, false}, {1, 2, 0, 0}},
        {{std::nan(""), 1e308, -1e308, 0.25, false}, {0, 255, 0, 64}},
    };
    for (const auto& c : cases) EXPECT_EQ(colour_of(c.paint), c.want);
}

Placement at(std::uint64_t fs, std::uint32_t tess) {
    Placement p;
    p.file_structure = fs;
    p.tessellation = tess;
    return p;
}

TEST(PrcAssembly, PlacementsAndTheirMeshes) {
    TriangleMesh m = strip(1);
    std::vector<std::vector<Tessellation>> read(1);
    read[0].push_back(m);
    read[0].push_back(dovel_prc::tess::Wire{});
    read[0].push_back(dovel_prc::tess::Markup{});

    auto bad = assemble_read(read, std::vector<Placement>{at(0, 7)});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "unreadable model: malformed PRC: tessellation 7 of file structure 0, which has none by that index");
    auto bad_fs = assemble_read(read, std::vector<Placement>{at(1, 0)});
    ASSERT_FALSE(bad_fs);
    EXPECT_EQ(bad_fs.error().message(),
              "unreadable model: malformed PRC: tessellation 0 of file structure 1, which has none by that index");

    // Wires and markups yield nothing; a mesh placed twice appears twice,
    // moved by its matrix, with the placement's colour as its mesh colour.
    Placement moved = at(0, 0);
    moved.matrix.at(0, 3) = 5;
    moved.colour = std::array<double, 4>{1, 0, 0, 0.5};
    auto out = assemble_read(read, std::vector<Placement>{at(0, 1), at(0, 2), moved, at(0, 0)});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].mesh.points[1], (dovel_prc::tess::Point{6, 0, 0}));
    EXPECT_EQ((*out)[0].mesh_colour, (Colour{255, 0, 0, 128}));
    EXPECT_FALSE((*out)[0].triangle_colours);
    EXPECT_EQ((*out)[1].mesh.points, m.points);
    EXPECT_FALSE((*out)[1].mesh_colour);

    // Without a tree: every mesh as stored, no colours.
    auto untreed = assemble_read(read, std::nullopt);
    ASSERT_TRUE(untreed);
    ASSERT_EQ(untreed->size(), 1u);
    EXPECT_EQ((*untreed)[0].mesh, m);
    EXPECT_FALSE((*untreed)[0].triangle_colours || (*untreed)[0].mesh_colour);
}

TEST(PrcAssembly, CeilingsOfPlacedInstances) {
    using dovel_prc_render::assemble::kMaxTriangles;
    using dovel_prc_render::assemble::kMaxVertices;
    struct Case {
        const char* name;
        std::size_t triangles, uvs;
        int placed;
        std::string want;
    };
    const std::string tri = "the placed model has more triangles than the assembly ceiling";
    const std::string ver = "the placed model has more vertices than the assembly ceiling";
    const std::vector<Case> cases{
        {"triangles at the ceiling", kMaxTriangles, 0, 1, "ok"},
        {"half the triangles placed twice, one over", kMaxTriangles / 2 + 1, 0, 2, tri},
        {"vertices placed twice", 1, kMaxVertices / 2, 2, ver},
        {"both over: triangles first", kMaxTriangles / 2 + 1, kMaxVertices / 2, 2, tri},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TriangleMesh m = strip(c.triangles);
        m.uvs.resize(c.uvs);
        std::vector<std::vector<Tessellation>> read(1);
        read[0].push_back(std::move(m));
        auto r = assemble_read(read, std::vector<Placement>(c.placed, at(0, 0)));
        EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.want);
    }
}

TEST(PrcAssembly, EveryFileStructureIsRead) {
    // A structure whose tessellation section is empty fails the whole
    // assembly, placed or not.
    dovel_prc::PrcFile f;
    dovel_testing::prc::BitWriter g;
    dovel_testing::prc::write_schema(g, std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>{});
    dovel_prc::FileStructure fs;
    fs.globals = g.data();
    fs.authoring_version = 8137;
    f.file_structures.push_back(fs);
    auto r = dovel_prc_render::assemble::assemble(f, &dovel_testing::prc::complete_double_table());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), dovel_prc_render::RenderError::Kind::Model);
    EXPECT_EQ(r.error().message().rfind("unreadable model: PRC data truncated while reading ", 0), 0u)
        << r.error().message();
}

}  // namespace assemble_tests
