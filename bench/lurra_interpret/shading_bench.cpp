// Shadings painted over a Letter page at 150 dpi (1275 x 1650 pixels): an
// axial and a radial shading evaluated at every pixel, a Coons mesh of
// 65,536 patches tessellated, sampled within the page's triangle budget and
// looked up at every pixel, a lattice of two triangles over the page, and a
// lattice of 1,398 triangles piled over one another (a hostile file's). Each case reads its one-page file, the file a
// peer draws for the same picture.
//
//   lurra_shading_bench [benchmark options]   the benchmarks
//   lurra_shading_bench --pdf DIR             writes axial.pdf, radial.pdf and
//                                             coons.pdf for the peer
//   lurra_shading_bench --once NAME           one painting of a case, for
//                                             timing the whole process
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "lurra/interpret/context.h"
#include "lurra/interpret/pattern.h"
#include "lurra/syntax/pdf.h"
#include "testing/pdf_builder.h"

namespace {

using namespace lurra_interpret;
namespace obj = lurra_syntax::object;

constexpr int kWidth = 1275, kHeight = 1650;
constexpr double kScale = 150.0 / 72.0;

std::string coons_data() {
    // 256 x 256 patches over the page, each a square cell of the grid with
    // straight sides; 16-bit coordinates, 8-bit colours.
    std::string d;
    auto u16 = [&](int v) { d += {char(v >> 8), char(v & 0xff)}; };
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i) {
            d.push_back(0);
            const int x0 = i * 256, y0 = j * 256, s = 255;
            const int pts[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                    {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
            for (const auto& p : pts) u16(x0 + p[0] * s / 3), u16(y0 + p[1] * s / 3);
            for (int c = 0; c < 4; ++c) d += {char(i), char(j), char((i + j + c * 64) & 0xff)};
        }
    return d;
}

// A lattice of two rows of 700 vertices at pseudo-random places over the
// page and around it, 8-bit coordinates and colours: 1,398 triangles piled
// over one another, the work of a hostile 7 KB mesh.
std::string piled_data() {
    std::string d;
    std::uint32_t seed = 5;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return char((seed >> 16) & 0xff);
    };
    for (int k = 0; k < 1400 * 5; ++k) d.push_back(next());
    return d;
}

// Two triangles over the page, one colour at each corner.
std::string lattice_data() {
    const unsigned char d[] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

std::string file_of(const std::string& name) {
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
        "/Shading << /S 5 0 R "
        ">> >> >>";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, page).stream(4, "", "/S sh");
    const std::string rgb =
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 1 >>";
    if (name == "axial")
        b.object(5,
                 "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 100 560 700] /Extend [true "
                 "true] " +
                     rgb + " >>");
    else if (name == "radial")
        b.object(5,
                 "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 300 10 320 420 400] "
                 "/Extend [true true] " +
                     rgb + " >>");
    else if (name == "lattice" || name == "piled")
        b.stream(5,
                 "/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
                 "/VerticesPerRow 2 " +
                     std::string(name == "piled" ? "/Decode [-612 1224 -792 1584 0 1 0 1 0 1]"
                                                 : "/Decode [0 612 0 792 0 1 0 1 0 1]"),
                 name == "piled" ? piled_data() : lattice_data());
    else
        b.stream(5,
                 "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                 "/BitsPerFlag 8 "
                 "/Decode [0 612 0 792 0 1 0 1 0 1]",
                 coons_data());
    return b.build();
}

struct Case {
    std::shared_ptr<const lurra_syntax::pdf::Pdf> pdf;
    shading::ShadingRef shading;
};

Case load(const std::string& name) {
    const std::string text = file_of(name);
    Case c;
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), {});
    if (!pdf) return c;
    c.pdf = std::move(*pdf);
    const auto& page = c.pdf->pages.get(0);
    auto object = page.resources().get_shading("S");
    color::DefaultColorSpaces defaults(nullptr, nullptr);
    if (object)
        if (auto s = shading::Shading::from_object(*object, nullptr, defaults)) c.shading = *s;
    return c;
}

// One painting: a new page, the pattern placed at 150 dpi (y down), encoded
// over the page and evaluated at every pixel centre into RGBA bytes.
std::uint64_t paint(const Case& c, std::vector<std::uint8_t>& out) {
    auto page = context::Context::new_page(
        types::Affine::identity(), types::Rect{0, 0, kWidth, kHeight}, cache::InterpreterCache(),
        nullptr, interpret::InterpreterSettings());
    const pattern::ShadingPattern p{std::nullopt, c.shading,
                                    types::Affine{{kScale, 0, 0, -kScale, 0, kHeight}}, 1.0f};
    const auto e = p.encode_within(types::Rect{0, 0, kWidth, kHeight});
    out.resize(std::size_t(kWidth) * kHeight * 4);
    std::uint64_t sum = 0;
    std::uint8_t* px = out.data();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x, px += 4) {
            const auto rgba = e.eval_at_device(x + 0.5, y + 0.5).value_or(encode::Rgba{0, 0, 0, 0});
            for (int k = 0; k < 4; ++k) px[k] = color::to_byte(rgba[k]);
            sum += px[0];
        }
    return sum;
}

void BM_Paint(benchmark::State& state, const char* name) {
    const Case c = load(name);
    if (!c.shading) {
        state.SkipWithError("the shading did not build");
        return;
    }
    std::vector<std::uint8_t> out;
    for (auto _ : state) benchmark::DoNotOptimize(paint(c, out));
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}
BENCHMARK_CAPTURE(BM_Paint, axial, "axial")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, radial, "radial")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, coons_65536, "coons")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, lattice_2, "lattice")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, piled_1398, "piled")->Unit(benchmark::kMillisecond);

// Many meshes one after another: what one encoding holds is given back.
void BM_ManyMeshes(benchmark::State& state) {
    const Case c = load("coons");
    std::vector<std::uint8_t> out;
    for (auto _ : state)
        for (int k = 0; k < state.range(0); ++k) {
            auto page = context::Context::new_page(
                types::Affine::identity(), types::Rect{0, 0, 100, 100}, cache::InterpreterCache(),
                nullptr, interpret::InterpreterSettings());
            const pattern::ShadingPattern p{std::nullopt, c.shading,
                                            types::Affine{{0.1, 0, 0, 0.1, 0, 0}}, 1.0f};
            benchmark::DoNotOptimize(p.encode_within(types::Rect{0, 0, 100, 100}));
        }
}
BENCHMARK(BM_ManyMeshes)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--pdf") == 0) {
        for (const char* name : {"axial", "radial", "coons", "lattice", "piled"})
            std::ofstream(std::string(argv[2]) + "/" + name + ".pdf", std::ios::binary)
                << file_of(name);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        const Case c = load(argv[2]);
        if (!c.shading) return 1;
        std::vector<std::uint8_t> out;
        std::printf("%llu\n", static_cast<unsigned long long>(paint(c, out)));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
