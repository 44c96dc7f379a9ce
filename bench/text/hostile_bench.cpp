// Page text on hostile files, made here: one 268 MB string drawn off the page
// (261 KB compressed), and one page drawing a 64 KiB form 40,000 times (past
// the page's content bounds). `dovel-cli text FILE` against
// `mutool draw -F txt -o /dev/null FILE` in the same run: processor time
// (user + system, wait4) of fresh child processes, one run each, mutool
// stopped after 120 s of wall time (its time is then a lower bound).
//
// Counters: ours_ms, mutool_ms, ratio (ours / mutool), mutool_stopped (1 when
// mutool was stopped), file_KiB.
// Needs mutool; without it only the layouts run.
//
// Hostile layouts, in this process: the reading order of one flow of
// 1,048,576 scattered glyphs, of 100,000 segments in one column and of
// 10,000 colliding runs on one baseline (time per page; the layout budget
// bounds them). Counters: glyphs, lines. And the page text of a page of
// 1,048,576 glyphs in straight runs at 4,096 distinct angles and of a page
// with one curve of 100,000 glyphs (grouping, frames, every flow's layout
// and the flow order). Counters: glyphs, lines, chains (flows of curves and
// oblique rows).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/text/layout.h"
#include "testing/child_run.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;

std::string deflated(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                  9) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// One page of 612 × 792 with Helvetica as /F1 and `form` as /Fx, its
// content and the form's deflated.
std::string page_of(const std::string& content, const std::string& form) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> /XObject << /Fx 6 0 R >> >> >>");
    b.stream(4, "/Filter /FlateDecode", deflated(content));
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode", deflated(form));
    return b.build();
}

std::string off_page_string() {
    return page_of("BT /F1 12 Tf 72 700 Td (on the page) Tj ET BT /F1 12 Tf 10000 10000 Td (" +
                       std::string(268'000'000, 'A') + ") Tj ET\n",
                   "");
}

std::string repeated_form() {
    std::string form;
    while (form.size() + 13 <= 65'536) form += "0 0 1 1 re f\n";
    std::string content = "BT /F1 12 Tf 72 700 Td (on the page) Tj ET\n";
    for (int i = 0; i < 40'000; ++i) content += "/Fx Do\n";
    return page_of(content, form);
}

dovel_testing::ChildRun run(const std::vector<std::string>& argv) { return dovel_testing::run_measured(argv); }

void BM_HostileTextVsMutool(benchmark::State& state, std::string (*make)(), const char* name) {
    const fs::path file = fs::temp_directory_path() / fmt::format("dovel-hostile-{}.pdf", name);
    {
        const std::string bytes = make();
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    dovel_testing::ChildRun ours, mutool;
    for (auto _ : state) {
        ours = run({DOVEL_CLI_PATH, "text", file.string()});
        mutool = run({"timeout", "-s", "KILL", "120", "mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null",
                      file.string()});
        state.SetIterationTime(ours.cpu_seconds);
    }
    if (ours.exit_code != 0) state.SkipWithError(fmt::format("dovel-cli text failed ({})", ours.exit_code).c_str());
    state.counters["ours_ms"] = ours.cpu_seconds * 1000;
    state.counters["mutool_ms"] = mutool.cpu_seconds * 1000;
    state.counters["ratio"] = mutool.cpu_seconds > 0 ? ours.cpu_seconds / mutool.cpu_seconds : 0;
    state.counters["mutool_stopped"] = mutool.exit_code == 0 ? 0 : 1;
    state.counters["file_KiB"] = static_cast<double>(fs::file_size(file)) / 1024;
    fs::remove(file);
}

using dovel_render::text::layout::LayoutGlyph;

const std::string kLetters[] = {"a", "b", "c", "d", "e", "f", "g"};

std::vector<LayoutGlyph> scattered_glyphs() {
    std::vector<LayoutGlyph> out;
    for (std::uint32_t i = 0; i < 1'048'576; ++i) {
        const float x = static_cast<float>((i * 7919u) % 6000) / 10, y = static_cast<float>((i * 104729u) % 7900) / 10;
        out.push_back({kLetters[i % 7], {x, y, x + 0.5f, y + 0.5f}, {}, {1, 0}});
    }
    return out;
}

std::vector<LayoutGlyph> one_column() {
    std::vector<LayoutGlyph> out;
    for (int line = 0; line < 100'000; ++line) {
        const float y = 12.0f * static_cast<float>(line);
        for (int k = 0; k < 2; ++k)
            out.push_back({kLetters[k], {5.0f * static_cast<float>(k), y, 5.0f * static_cast<float>(k) + 5, y + 10}, {}, {1, 0}});
    }
    return out;
}

std::vector<LayoutGlyph> colliding_runs() {
    std::vector<LayoutGlyph> out;
    for (int i = 0; i < 10'000; ++i)
        for (int k = 0; k < 3; ++k) {
            const float x = static_cast<float>(i % 50) + 5.0f * static_cast<float>(k);
            out.push_back({kLetters[(i + k) % 7], {x, 0, x + 5, 10}, {}, {1, 0}});
        }
    return out;
}

void BM_HostileLayout(benchmark::State& state, std::vector<LayoutGlyph> (*make)()) {
    const auto glyphs = make();
    std::size_t lines = 0;
    for (auto _ : state) {
        auto a = dovel_render::text::layout::arrange(glyphs);
        lines = a.lines.empty() ? 0 : a.lines.back() + 1;
        benchmark::DoNotOptimize(a);
    }
    state.counters["glyphs"] = static_cast<double>(glyphs.size());
    state.counters["lines"] = static_cast<double>(lines);
}

[[maybe_unused]] const bool layouts = [] {
    for (auto [name, make] : {std::pair{"scattered_1048576", &scattered_glyphs}, std::pair{"column_100000", &one_column},
                              std::pair{"colliding_10000", &colliding_runs}})
        benchmark::RegisterBenchmark(fmt::format("BM_HostileLayout/{}", name).c_str(), BM_HostileLayout, make)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

using dovel_render::text::device::GlyphEntry;

// A glyph of `text` with its origin on the baseline at (x, y), drawn in
// direction `radians` (clockwise on the page), 5 wide and 10 tall.
GlyphEntry oriented(const std::string& text, double x, double y, double radians) {
    const double dx = std::cos(radians), dy = std::sin(radians), ux = dy, uy = -dx;
    const double p0x = x - 2 * ux, p0y = y - 2 * uy;
    const double px[4] = {p0x, p0x + 5 * dx, p0x + 5 * dx + 10 * ux, p0x + 10 * ux};
    const double py[4] = {p0y, p0y + 5 * dy, p0y + 5 * dy + 10 * uy, p0y + 10 * uy};
    GlyphEntry e;
    e.dir = {dx, dy};
    e.turn = dovel_render::text::device::turn_of(dx, dy);
    e.glyph.text = text;
    e.glyph.dir = {static_cast<float>(dx), static_cast<float>(dy)};
    for (int k = 0; k < 4; ++k) {
        e.glyph.quad[2 * k] = static_cast<float>(px[k]);
        e.glyph.quad[2 * k + 1] = static_cast<float>(py[k]);
    }
    e.glyph.bbox = {static_cast<float>(std::min({px[0], px[1], px[2], px[3]})),
                    static_cast<float>(std::min({py[0], py[1], py[2], py[3]})),
                    static_cast<float>(std::max({px[0], px[1], px[2], px[3]})),
                    static_cast<float>(std::max({py[0], py[1], py[2], py[3]}))};
    return e;
}

// 4,096 straight runs of 256 glyphs, each at its own angle from its own
// place on the page.
std::vector<GlyphEntry> many_angles() {
    std::vector<GlyphEntry> out;
    out.reserve(1'048'576);
    for (std::uint32_t r = 0; r < 4'096; ++r) {
        const double a = 2 * std::numbers::pi * r / 4'096;
        const double x = (r * 7919u) % 600, y = (r * 104729u) % 792;
        for (int k = 0; k < 256; ++k)
            out.push_back(oriented(kLetters[k % 7], x + 6 * k * std::cos(a), y + 6 * k * std::sin(a), a));
    }
    return out;
}

// 100,000 glyphs along a wave, each turned to follow it.
std::vector<GlyphEntry> long_curve() {
    std::vector<GlyphEntry> out;
    out.reserve(100'000);
    double x = 0;
    for (int k = 0; k < 100'000; ++k) {
        const double slope = std::cos(x / 40);  // of y = 40 sin(x / 40)
        out.push_back(oriented(kLetters[k % 7], x, 400 + 40 * std::sin(x / 40), std::atan(slope)));
        x += 6 / std::sqrt(1 + slope * slope);
    }
    return out;
}

void BM_HostilePageText(benchmark::State& state, std::vector<GlyphEntry> (*make)()) {
    const auto glyphs = make();
    std::size_t lines = 0, chains = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = glyphs;
        state.ResumeTiming();
        auto text = dovel_render::text::layout::page_text(std::move(copy), 612, 792);
        lines = text.lines.empty() ? 0 : text.lines.back() + 1;
        benchmark::DoNotOptimize(text);
    }
    chains = dovel_render::text::layout::page_flows(glyphs, 612, 792).chains.size();
    state.counters["glyphs"] = static_cast<double>(glyphs.size());
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["chains"] = static_cast<double>(chains);
}

[[maybe_unused]] const bool pages = [] {
    for (auto [name, make] : {std::pair{"angles_4096", &many_angles}, std::pair{"curve_100000", &long_curve}})
        benchmark::RegisterBenchmark(fmt::format("BM_HostilePageText/{}", name).c_str(), BM_HostilePageText, make)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

bool have_mutool() { return run({"mutool", "-v"}).exit_code == 0; }

[[maybe_unused]] const bool registered = [] {
    if (!have_mutool()) {
        std::fprintf(stderr, "mutool not found: no hostile text benchmark\n");
        return false;
    }
    for (auto [name, make] : {std::pair{"off_page_string", &off_page_string}, std::pair{"repeated_form", &repeated_form}})
        benchmark::RegisterBenchmark(fmt::format("BM_HostileTextVsMutool/{}", name).c_str(), BM_HostileTextVsMutool,
                                     make, name)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
