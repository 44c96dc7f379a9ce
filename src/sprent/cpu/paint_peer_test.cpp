// Gradient and image paints against an independent renderer: pages of 64 × 64
// points filled with an axial or radial shading, or showing a grey image one
// image pixel per device pixel, drawn by mutool at 72 dpi (grey) and by the
// render context with the same geometry; no pixel differs by more than the
// case's bar and the mean difference stays under its own. Ours follow the
// exact gradient parameter (one step of the 256-entry table is one grey
// level); mutool departs by up to 4 levels on axial ramps and, near the end
// circle of a radial one, by up to 16 (it draws 255 where the parameter is
// 0.94), which sets those bars. The image is the same byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <fmt/format.h>

#include "sprent/common/encode.h"
#include "sprent/common/peer_support.h"
#include "sprent/cpu/render.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace sprent_cpu::render {
namespace {

namespace sc = sprent_common;
namespace enc = sprent_common::encode;

constexpr int kPaintSide = 64;

struct PaintCase {
    std::string name;
    std::string resources;  // the page's resource entries
    std::string content;
    std::string image;      // image XObject data, when the page shows one
    Brush brush;
    int bar;                // largest grey difference allowed
    double mean_bar;        // largest mean difference allowed
};

enc::Gradient paint_grey_ramp(enc::GradientGeometry g) {
    enc::Gradient r;
    r.kind = g;
    r.stops = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
    return r;
}

std::string ramp_shading(int type, const std::string& coords) {
    return fmt::format("/Shading << /Sh0 << /ShadingType {} /ColorSpace /DeviceGray /Coords [{}] /Extend [true true] "
                       "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>",
                       type, coords);
}

std::uint8_t image_grey(int x, int y) { return static_cast<std::uint8_t>((x * 5 + y * 3 + (x ^ y)) & 0xFF); }

std::vector<PaintCase> paint_cases() {
    std::vector<PaintCase> c;
    // PDF space is y-up; the page is symmetric about y = 32 where it matters.
    c.push_back({"axial", ramp_shading(2, "8 0 56 0"), "/Sh0 sh", "",
                 paint_grey_ramp(enc::LinearGeometry{{8, 0}, {56, 0}}), 4, 1.5});
    c.push_back({"axial, diagonal", ramp_shading(2, "4 60 60 4"), "/Sh0 sh", "",
                 paint_grey_ramp(enc::LinearGeometry{{4, 4}, {60, 60}}), 4, 2.0});
    c.push_back({"radial, concentric", ramp_shading(3, "32 32 0 32 32 28"), "/Sh0 sh", "",
                 paint_grey_ramp(enc::RadialGeometry{{32, 32}, 0, {32, 32}, 28}), 8, 2.25});
    c.push_back({"radial, start circle inside the end circle", ramp_shading(3, "24 32 4 36 32 26"), "/Sh0 sh", "",
                 paint_grey_ramp(enc::RadialGeometry{{24, 32}, 4, {36, 32}, 26}), 16, 2.5});
    std::string data;
    std::vector<sc::pixmap::Rgba8> px;
    for (int y = 0; y < kPaintSide; ++y)
        for (int x = 0; x < kPaintSide; ++x) {
            const auto v = image_grey(x, y);
            data.push_back(char(v));
            px.push_back({v, v, v, 255});
        }
    enc::ImageBrush img;
    img.source = std::make_shared<const sc::pixmap::Pixmap>(
        sc::pixmap::Pixmap::from_parts_with_opacity(std::move(px), kPaintSide, kPaintSide, false));
    c.push_back({"image at one pixel per pixel", "/XObject << /Im0 5 0 R >>", "q 64 0 0 64 0 0 cm /Im0 Do Q", data,
                 img, 0, 0});
    return c;
}

// mutool's grey image of one case, or the reason it failed.
std::optional<sc::peer_support::Grey> mutool_page(const PaintCase& c, std::string& error) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {0} {0}] /Contents 4 0 R "
                            "/Resources << {1} >> >>",
                            kPaintSide, c.resources));
    b.stream(4, "", c.content);
    if (!c.image.empty())
        b.stream(5,
                 fmt::format("/Type /XObject /Subtype /Image /Width {0} /Height {0} /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8",
                             kPaintSide),
                 c.image);
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("sprent-paint-peer-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto pdf = dir / "page.pdf", pgm = dir / "page.pgm";
    std::ofstream(pdf, std::ios::binary) << b.build();
    const auto run =
        dovel_testing::run_tool({"mutool", "draw", "-q", "-r", "72", "-F", "pgm", "-o", pgm.string(), pdf.string()});
    auto g = run.exit_code == 0 ? sc::peer_support::read_pgm(pgm) : std::nullopt;
    if (!g) error = run.err.empty() ? "no image" : run.err;
    std::filesystem::remove_all(dir);
    return g;
}

TEST(PaintPeer, GradientsAndImagesMatchMutool) {
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool not found; skipping the paint comparison";
    for (const auto& c : paint_cases()) {
        std::string error;
        const auto theirs = mutool_page(c, error);
        ASSERT_TRUE(theirs) << c.name << ": " << error;
        ASSERT_EQ(theirs->width, kPaintSide);
        RenderContext ctx(kPaintSide, kPaintSide);
        ctx.set_paint(c.brush);
        ctx.fill_rect(0, 0, kPaintSide, kPaintSide);
        std::vector<std::uint8_t> buf(kPaintSide * kPaintSide * 4);
        ctx.render_to_buffer({}, buf, kPaintSide, kPaintSide, 0);
        int worst = 0, wx = 0, wy = 0;
        double sum = 0;
        for (int y = 0; y < kPaintSide; ++y)
            for (int x = 0; x < kPaintSide; ++x) {
                const int ours = buf[std::size_t(y * kPaintSide + x) * 4];  // grey: R = G = B, opaque
                const int d = std::abs(ours - int(theirs->pixels[std::size_t(y * kPaintSide + x)]));
                sum += d;
                if (d > worst) worst = d, wx = x, wy = y;
            }
        EXPECT_LE(worst, c.bar) << c.name << ": pixel (" << wx << ", " << wy << ") ours " << int(buf[std::size_t(wy * kPaintSide + wx) * 4]) << " theirs " << int(theirs->pixels[std::size_t(wy * kPaintSide + wx)]);
        const double mean = sum / (kPaintSide * kPaintSide);
        EXPECT_LE(mean, c.mean_bar) << c.name;
        std::printf("%s: largest difference %d, mean %.2f\n", c.name.c_str(), worst, mean);
    }
}

}  // namespace
}  // namespace sprent_cpu::render
