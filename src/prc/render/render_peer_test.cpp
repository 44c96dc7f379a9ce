// The renderer's pixels against mutool's: generated models of opaque flat
// triangles at distinct depths, drawn unlit and orthographic looking down −z
// with a world unit per pixel, and the same triangles filled as paths far to
// near on a PDF page drawn by `mutool draw -A 0 -r 72` (all pages in one
// run). Pixels may differ only along triangle edges: mutool's fill without
// anti-aliasing does not decide a pixel by its centre (a triangle whose
// bottom edge lies at y = 10.3 loses its whole bottom row, whose centres at
// 10.5 are inside), so edge pixels differ by its rule, never inner ones.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "prc/render/assemble.h"
#include "prc/render/render.h"
#include "prc/render/test_meshes.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/png_read.h"

namespace render_peer_tests {

using dovel_prc_render::Colour;
using dovel_prc_render::WorldMesh;
using dovel_prc_render::vec::Vec3;

constexpr int kModels = 200;
constexpr int kTriangles = 12;
constexpr std::uint32_t kSide = 256;
// How far from an edge a differing pixel's centre may lie, and the least
// share of equal pixels in each image (measured: the worst model 98.14%).
constexpr double kEdgeReach = 1.5;
constexpr double kLeastEqual = 0.98;

struct Model {
    std::vector<std::array<Vec3, 3>> triangles;  // each at its own depth
    std::vector<Colour> colours;
};

std::vector<Model> models() {
    std::mt19937 rng(20270101);
    std::uniform_real_distribution<double> coordinate(-20, kSide + 20);
    std::uniform_int_distribution<int> level(0, 5);  // channels in steps of 51: exact in PDF
    std::vector<Model> out(kModels);
    for (auto& m : out) {
        std::vector<int> depth(kTriangles);
        for (int i = 0; i < kTriangles; ++i) depth[i] = i;
        std::shuffle(depth.begin(), depth.end(), rng);
        for (int i = 0; i < kTriangles; ++i) {
            std::array<Vec3, 3> t;
            for (auto& p : t) p = {coordinate(rng), coordinate(rng), double(depth[i])};
            m.triangles.push_back(t);
            m.colours.push_back({static_cast<std::uint8_t>(51 * level(rng)), static_cast<std::uint8_t>(51 * level(rng)),
                                 static_cast<std::uint8_t>(51 * level(rng)), 255});
        }
    }
    return out;
}

// Distance from (px, py) to the segment a–b.
double to_segment(double px, double py, const Vec3& a, const Vec3& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((px - a[0]) * dx + (py - a[1]) * dy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a[0] + t * dx), py - (a[1] + t * dy));
}

TEST(PrcRenderPeer, PixelsAgreeWithMutool) {
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool is not installed";
    const auto all = models();
    // One PDF page per model, triangles far (low z) to near.
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < kModels; ++i) {
        const auto& m = all[i];
        std::vector<int> order(kTriangles);
        for (int k = 0; k < kTriangles; ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](int x, int y) { return m.triangles[x][0][2] < m.triangles[y][0][2]; });
        std::string content;
        for (int k : order) {
            const auto& t = m.triangles[k];
            const auto& c = m.colours[k];
            content += fmt::format("{} {} {} rg {:.17g} {:.17g} m {:.17g} {:.17g} l {:.17g} {:.17g} l h f\n", c[0] / 255.0,
                                   c[1] / 255.0, c[2] / 255.0, t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1]);
        }
        const auto page = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", page + 1));
        b.stream(page + 1, "", content);
        kids += fmt::format("{} 0 R ", page);
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 {} {}] >>", kids, kModels, kSide, kSide));
    const dovel_testing::TempDir dir;
    const auto pdf = dir / "models.pdf";
    const std::string text = b.build();
    ASSERT_TRUE(dovel_testing::write_file(pdf, text.data(), text.size()));
    const auto run = dovel_testing::run_tool(
        {"mutool", "draw", "-q", "-A", "0", "-r", "72", "-c", "rgb", "-o", (dir / "p%d.png").string(), pdf.string()}, "",
        300);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    dovel_prc_render::render::Camera camera;
    camera.projection = dovel_prc_render::render::Orthographic{double(kSide)};
    camera.eye = {kSide / 2.0, kSide / 2.0, 1000};
    camera.target = {kSide / 2.0, kSide / 2.0, 0};
    camera.up = {0, 1, 0};
    dovel_prc_render::render::RenderOptions options;
    options.width = options.height = kSide;
    options.unlit = 1;
    double worst = 1, farthest = 0;
    std::size_t off_edge = 0, total_equal = 0;
    for (int i = 0; i < kModels; ++i) {
        WorldMesh w = dovel_prc_render::test_meshes::mesh_of(all[i].triangles);
        w.triangle_colours.emplace();
        for (const auto& c : all[i].colours) w.triangle_colours->push_back(c);
        auto ours = dovel_prc_render::render::render({w}, camera, options);
        ASSERT_TRUE(ours) << ours.error().message();
        const auto peer = dovel_testing::read_png_rgba(dir / fmt::format("p{}.png", i + 1));
        ASSERT_TRUE(peer) << i;
        ASSERT_EQ(peer->width, kSide);
        ASSERT_EQ(peer->height, kSide);
        std::size_t equal = 0;
        for (std::uint32_t y = 0; y < kSide; ++y) {
            for (std::uint32_t x = 0; x < kSide; ++x) {
                const std::size_t at = (std::size_t{y} * kSide + x) * 4;
                if (std::equal(ours->rgba.begin() + at, ours->rgba.begin() + at + 3, peer->rgba.begin() + at)) {
                    ++equal;
                    continue;
                }
                // World coordinates of the pixel centre.
                const double px = x + 0.5, py = kSide - (y + 0.5);
                double nearest = 1e9;
                for (const auto& t : all[i].triangles)
                    for (int k = 0; k < 3; ++k) nearest = std::min(nearest, to_segment(px, py, t[k], t[(k + 1) % 3]));
                farthest = std::max(farthest, nearest);
                if (nearest > kEdgeReach) {
                    ++off_edge;
                    ADD_FAILURE() << fmt::format("model {} pixel ({}, {}) differs {:.2f} px from any edge", i, x, y,
                                                 nearest);
                }
            }
        }
        const double share = double(equal) / (kSide * kSide);
        worst = std::min(worst, share);
        total_equal += equal;
        EXPECT_GE(share, kLeastEqual) << "model " << i;
    }
    EXPECT_EQ(off_edge, 0u);
    std::cout << fmt::format("pixels equal to mutool's: worst model {:.4f}%, all {:.4f}%; farthest from an edge {:.2f} px\n",
                             worst * 100, 100.0 * total_equal / (double(kSide) * kSide * kModels), farthest);
}

}  // namespace render_peer_tests
