// Comment appearances: one appearance of each kind drawn by the dispatch
// (appearances per second and content bytes each), and whole files of
// 10,000 and 100,000 comments of one kind without appearances redrawn with
// set_appearance, against `mutool draw -r 9 -o /dev/null` on the same file
// in the same run (which draws the missing appearances itself). Both sides
// of the file comparison run as measured child processes (this program
// with --redraw FILE, and mutool), so CPU time and peak memory compare alike.
// The redraw child keeps the allocator's defaults; with DOVEL_REDRAW_HEAP=one-job
// in the environment it sets its heap up as the command line's one-job
// commands do (child mode --redraw-one-job-heap FILE).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "platform/input.h"
#include "platform/process.h"
#include "child_bench.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;

constexpr std::uint32_t kPerPage = 100;

// The dictionary body (without Rect and P) of one comment of each kind
// inside the cell (x, y)-(x + 100, y + 60).
std::string body_of(int kind, double x, double y) {
    const double X = x + 100, Y = y + 60;
    switch (kind) {
        case 0:
            return fmt::format("/Subtype /Line /C [0 0 1] /IC [1 0 0] /L [{} {} {} {}] "
                               "/LE [/OpenArrow /ClosedArrow] /LL 8 /Cap true /Contents (12.5 cm)",
                               x, y + 20, X, y + 20);
        case 1: return "/Subtype /Square /C [1 0 0] /IC [1 1 0] /BS << /W 2 >>";
        case 2: {
            std::string v;
            for (int i = 0; i < 50; ++i) {
                const double t = i * 6.283185307179586 / 50;
                v += fmt::format(" {} {}", x + 50 + 40 * std::cos(t), y + 30 + 25 * std::sin(t));
            }
            return fmt::format("/Subtype /Polygon /C [0 0 1] /IC [0.8 0.8 1] /BE << /S /C /I 1 >> "
                               "/Vertices [{}]",
                               v);
        }
        case 3: {
            std::string v;
            for (int i = 0; i < 200; ++i) v += fmt::format(" {} {}", x + i * 0.5, y + 30 + 20 * std::sin(i * 0.1));
            return fmt::format("/Subtype /Ink /C [0 0 1] /BS << /W 2 >> /InkList [[{}]]", v);
        }
        case 4: {
            std::string q;
            for (int i = 0; i < 10; ++i) {
                const double top = Y - 6 * i, bottom = top - 5;
                q += fmt::format(" {} {} {} {} {} {} {} {}", x, top, X, top, x, bottom, X, bottom);
            }
            return fmt::format("/Subtype /Highlight /C [1 1 0] /QuadPoints [{}]", q);
        }
        case 5: return "/Subtype /Caret /C [0 0 1] /Sy /P";
        default: return "/Subtype /Text /Name /Comment /C [1 1 0]";
    }
}

const char* const kKindNames[] = {"line", "rectangle", "cloudy_polygon", "ink", "markup", "caret", "icon"};
constexpr int kKinds = 7;

// A file of `count` comments of one kind, kPerPage to a page, no two on
// one page or on neighbouring pages at the same place.
std::string file_text(int kind, std::uint32_t count) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::uint32_t pages = (count + kPerPage - 1) / kPerPage;
    const std::uint32_t first_annot = 3 + pages;
    std::string kids;
    for (std::uint32_t p = 0; p < pages; ++p) {
        const std::uint32_t page = 3 + p;
        kids += fmt::format("{} 0 R ", page);
        std::string annots;
        for (std::uint32_t i = 0; i < kPerPage && p * kPerPage + i < count; ++i) {
            const std::uint32_t num = first_annot + p * kPerPage + i;
            // Each page's cells are shifted a little (16 ways), so that the
            // same drawing does not come back page after page.
            const double shift = 0.25 * (p % 16);
            const double x = 6 + shift + 120.0 * (i % 5), y = 6 + shift + 39.0 * (i / 5 % 20);
            b.object(num, fmt::format("<< /Type /Annot {} /Rect [{} {} {} {}] /P {} 0 R >>",
                                      body_of(kind, x, y), x, y, x + 100, y + 60, page));
            annots += fmt::format("{} 0 R ", num);
        }
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>",
                                   annots));
    }
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    return b.build();
}

const std::string& file_of(int kind, std::uint32_t count) {
    static dovel_testing::TempDir dir;
    static std::map<std::pair<int, std::uint32_t>, std::string> paths;
    auto& path = paths[{kind, count}];
    if (path.empty()) {
        const auto text = file_text(kind, count);
        path = (dir / fmt::format("{}-{}.pdf", kKindNames[kind], count)).string();
        dovel_testing::write_file(path, text.data(), text.size());
    }
    return path;
}

// Opens the file and redraws every comment of every page; the count
// redrawn. With `out`, the document is then saved in full there. The file
// is read as the command line reads its input (a large file into large
// pages).
std::size_t redraw_file(const std::string& path, const char* out = nullptr) {
    auto bytes = dovel_platform::input::read_input_bytes(path);
    if (!bytes) return 0;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return 0;
    auto pages = dovel_annot::lookup::page_refs(*doc);
    if (!pages) return 0;
    std::size_t done = 0;
    for (const auto& page : *pages)
        for (const auto& item : dovel_annot::lookup::annots(*doc, page))
            if (auto ref = item.as_ref(); ref && dovel_annot::draw::set_appearance(*doc, *ref)) ++done;
    if (out) {
        auto written = dovel_cos::writer::write_full(*doc, dovel_cos::writer::WriteOptions{});
        if (!written || !dovel_testing::write_file(out, written->data(), written->size())) return 0;
    }
    return done;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

void BM_Appearance(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    const auto text = file_text(kind, 1);
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    if (!doc) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    const Dict annot = dovel_annot::lookup::annot_dict(*doc, {4, 0});
    const std::array<double, 4> crop{0, 0, 612, 792};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto form = dovel_annot::appearance::build_on_page(*doc, annot, crop);
        if (!form) {
            state.SkipWithError("not drawn");
            return;
        }
        bytes = form->data.size();
        benchmark::DoNotOptimize(form);
    }
    auto form = dovel_annot::appearance::build_on_page(*doc, annot, crop);
    auto content = form->decoded();
    state.counters["content_bytes"] = content ? static_cast<double>(content->size()) : 0;
    state.counters["stream_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Appearance)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMicrosecond);

// Runs the command of (kind, count) as a measured child, its CPU time as the
// iteration time and its peak memory as a counter.
template <class Argv>
void measure_child(benchmark::State& state, Argv&& argv_of) {
    const int kind = static_cast<int>(state.range(0));
    const auto count = static_cast<std::uint32_t>(state.range(1));
    state.SetLabel(kKindNames[kind]);
    dovel_bench::measure_children(state, argv_of(file_of(kind, count)), count);
}

// Whether the redraw children set their heap up as the one-job commands do.
bool one_job_heap_children() {
    const char* heap = std::getenv("DOVEL_REDRAW_HEAP");
    return heap != nullptr && std::strcmp(heap, "one-job") == 0;
}

// Redrawing a whole file in a child process of this program.
void BM_RedrawFile(benchmark::State& state) {
    measure_child(state, [](const std::string& file) {
        return std::vector<std::string>{self_path(), one_job_heap_children() ? "--redraw-one-job-heap" : "--redraw",
                                        file};
    });
}
BENCHMARK(BM_RedrawFile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kKinds - 1, 1), {10'000, 100'000}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_MutoolDraw(benchmark::State& state) {
    measure_child(state, [](const std::string& file) {
        return std::vector<std::string>{"mutool", "draw", "-q", "-r", "9", "-o", "/dev/null", file};
    });
}
BENCHMARK(BM_MutoolDraw)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kKinds - 1, 1), {10'000}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The two child modes: redrawing a file (and saving it in full to a
    // third argument), and writing one (kind, count, path) for looking at
    // it with other tools.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--redraw") == 0)
        return redraw_file(argv[2], argc == 4 ? argv[3] : nullptr) > 0 ? 0 : 1;
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--redraw-one-job-heap") == 0) {
        dovel_platform::process::prepare_heap_for_one_job();
        return redraw_file(argv[2], argc == 4 ? argv[3] : nullptr) > 0 ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
        const auto text = file_text(std::atoi(argv[2]) % kKinds, static_cast<std::uint32_t>(std::atol(argv[3])));
        return dovel_testing::write_file(argv[4], text.data(), text.size()) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("redraw_child_heap", one_job_heap_children() ? "one-job" : "allocator defaults");
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
