// Soft masks, CMYK blending groups and knockout groups: `dovel-cli render
// --page 1` against `mutool draw` of the same file in the same run, and
// against itself. Generated Letter pages: 100 text runs under one soft mask
// at 150 dpi (the mask drawn once: masks drawn and cache hits of one
// renderer are counted in this process), a full-page DeviceCMYK group with
// Multiply at 300 dpi, the same inks in the page's own DeviceCMYK group, a
// page whose own CMYK group is declined against the same page without one,
// and a knockout group of 1,000 overlapping objects
// against the same group without knockout at 150 dpi. Processor time and
// peak memory of fresh processes, medians of 11 run alternately with the
// peer's, with the ratios.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/render/renderer.h"
#include "lurra/syntax/pdf.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "letter_page.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace li = lurra_interpret;

constexpr int kRuns = 11;

using render_bench::letter_page;

const char* const kGroup = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency ";

// 100 lines of text under one luminosity mask (a radial-looking ramp of
// grey bands).
std::string masked_text_page() {
    std::string content = "/M gs BT /F1 9 Tf 0 0 0.6 rg ";
    for (int i = 0; i < 100; ++i)
        content += fmt::format("1 0 0 1 36 {} Tm (Line {} of the text drawn under one soft mask, the same mask "
                               "for every run.) Tj ",
                               760 - i * 7.4, i + 1);
    content += "ET";
    std::string mask;
    for (int i = 0; i < 20; ++i) mask += fmt::format("{} g {} 0 {} 792 re f ", 0.05 * i, 30.6 * i, 30.6);
    return letter_page("/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /ExtGState << /M << "
                       "/SMask << /S /Luminosity /G 10 0 R >> >> >>",
                       content, {{std::string(kGroup) + "/CS /DeviceGray >>", mask}});
}

// A page-sized isolated DeviceCMYK group: ink bands and Multiply panels.
std::string cmyk_group_page() {
    std::string inks;
    for (int i = 0; i < 12; ++i)
        inks += fmt::format("{} {} {} {} k {} 0 51 792 re f ", int(i % 4 == 0), int(i % 4 == 1), int(i % 4 == 2),
                            0.3 * (i % 4 == 3), 51 * i);
    inks += "/X gs";
    for (int i = 0; i < 10; ++i) inks += fmt::format(" 0.{} 0.3 0.{} 0.1 k 20 {} 572 60 re f", i, 9 - i, 20 + 77 * i);
    return letter_page("/XObject << /G 10 0 R >>", "/G Do",
                       {{std::string(kGroup) + "/CS /DeviceCMYK /I true >> /Resources << /ExtGState << /X << /BM "
                                               "/Multiply >> >> >>",
                         inks}});
}

// The same inks drawn by the page itself, its own group blending in
// DeviceCMYK (or naming no blending space); with `rgb` one more fill in
// DeviceRGB, which has no ink form, so the page is blended in sRGB after a
// wasted run of its content.
std::string cmyk_page_group_page(bool group, bool rgb) {
    std::string inks;
    for (int i = 0; i < 12; ++i)
        inks += fmt::format("{} {} {} {} k {} 0 51 792 re f ", int(i % 4 == 0), int(i % 4 == 1), int(i % 4 == 2),
                            0.3 * (i % 4 == 3), 51 * i);
    inks += "/X gs";
    for (int i = 0; i < 10; ++i) inks += fmt::format(" 0.{} 0.3 0.{} 0.1 k 20 {} 572 60 re f", i, 9 - i, 20 + 77 * i);
    if (rgb) inks += " 1 0 0 rg 300 300 10 10 re f";
    auto pdf = letter_page("/ExtGState << /X << /BM /Multiply >> >>", inks);
    const std::string page = "/Type /Page ";
    if (group) pdf.replace(pdf.find(page), page.size(), page + "/Group << /S /Transparency /CS /DeviceCMYK >> ");
    return pdf;
}

// 1,000 overlapping half-transparent squares in one form, a knockout group
// or a plain one.
std::string thousand_objects_page(bool knockout) {
    std::string content = "/H gs ";
    for (int i = 0; i < 1000; ++i)
        content += fmt::format("{} {} {} rg {} {} 60 60 re f ", (i % 7) / 6.0, (i % 11) / 10.0, (i % 13) / 12.0,
                               (i * 37) % 540, (i * 53) % 720);
    return letter_page("/XObject << /K 10 0 R >>", "0.9 0.9 0.6 rg 0 0 612 792 re f /K Do",
                       {{std::string(kGroup) + (knockout ? "/K true " : "") +
                             ">> /Resources << /ExtGState << /H << /ca 0.6 >> >> >>",
                         content}});
}

fs::path generated(const std::string& name, const std::string& pdf) { return render_bench::generated_page(name, pdf); }

struct Median {
    double cpu = 0, peak = 0;
    bool ok = true;
};

Median median_of(const std::vector<std::string>& argv) {
    std::vector<double> cpu, peak;
    Median m;
    for (int i = 0; i < kRuns; ++i) {
        const auto r = dovel_testing::run_measured(argv);
        m.ok = m.ok && r.exit_code == 0;
        cpu.push_back(r.cpu_seconds);
        peak.push_back(r.peak_mib);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(peak.begin(), peak.end());
    m.cpu = cpu[kRuns / 2];
    m.peak = peak[kRuns / 2];
    return m;
}

std::vector<std::string> ours(const fs::path& file, int dpi, const std::string& out) {
    return {DOVEL_CLI_PATH, "render", file.string(), "--page", "1", "--dpi", std::to_string(dpi), "--out", out};
}

// Medians of two commands run alternately, so that a change in the
// machine's load falls on both.
std::pair<Median, Median> medians_alternating(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<double> cpu[2], peak[2];
    std::pair<Median, Median> m;
    for (int i = 0; i < kRuns; ++i)
        for (int which = 0; which < 2; ++which) {
            const auto r = dovel_testing::run_measured(which == 0 ? a : b);
            (which == 0 ? m.first : m.second).ok &= r.exit_code == 0;
            cpu[which].push_back(r.cpu_seconds);
            peak[which].push_back(r.peak_mib);
        }
    for (int which = 0; which < 2; ++which) {
        std::sort(cpu[which].begin(), cpu[which].end());
        std::sort(peak[which].begin(), peak[which].end());
        (which == 0 ? m.first : m.second).cpu = cpu[which][kRuns / 2];
        (which == 0 ? m.first : m.second).peak = peak[which][kRuns / 2];
    }
    return m;
}

void BM_AgainstMutool(benchmark::State& state, const fs::path& file, int dpi) {
    dovel_testing::TempDir dir;
    Median us, peer;
    for (auto _ : state)
        std::tie(us, peer) = medians_alternating(ours(file, dpi, (dir / "ours.png").string()),
                                                 {"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o",
                                                  (dir / "mutool.png").string(), file.string(), "1"});
    if (!us.ok || !peer.ok) state.SkipWithError("a render failed");
    state.counters["cpu_ms"] = us.cpu * 1000;
    state.counters["mutool_cpu_ms"] = peer.cpu * 1000;
    state.counters["cpu_ratio"] = us.cpu / peer.cpu;
    state.counters["peak_mib"] = us.peak;
    state.counters["mutool_peak_mib"] = peer.peak;
    state.counters["peak_ratio"] = us.peak / peer.peak;
}

// A page whose own CMYK group is declined (DeviceRGB content) against the
// same page without a blending space.
void BM_DeclinedPageGroupAgainstNone(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const auto declined = generated("cmyk_page_group_rgb", cmyk_page_group_page(true, true));
    const auto none = generated("page_group_none_rgb", cmyk_page_group_page(false, true));
    Median d, n;
    for (auto _ : state)
        std::tie(d, n) = medians_alternating(ours(declined, 300, (dir / "d.png").string()),
                                             ours(none, 300, (dir / "n.png").string()));
    if (!d.ok || !n.ok) state.SkipWithError("a render failed");
    state.counters["declined_cpu_ms"] = d.cpu * 1000;
    state.counters["none_cpu_ms"] = n.cpu * 1000;
    state.counters["cpu_ratio"] = d.cpu / n.cpu;
    state.counters["declined_peak_mib"] = d.peak;
    state.counters["none_peak_mib"] = n.peak;
}

void BM_KnockoutAgainstPlainGroup(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const auto knockout = generated("knockout_1000", thousand_objects_page(true));
    const auto plain = generated("plain_1000", thousand_objects_page(false));
    Median k, p;
    for (auto _ : state) {
        k = median_of(ours(knockout, 150, (dir / "k.png").string()));
        p = median_of(ours(plain, 150, (dir / "p.png").string()));
    }
    if (!k.ok || !p.ok) state.SkipWithError("a render failed");
    state.counters["knockout_cpu_ms"] = k.cpu * 1000;
    state.counters["plain_cpu_ms"] = p.cpu * 1000;
    state.counters["cpu_ratio"] = k.cpu / p.cpu;
}

// The masked text page drawn at 150 dpi by one renderer: masks drawn and
// cache hits.
void BM_MaskedTextMaskCache(benchmark::State& state) {
    const auto file = generated("masked_text", masked_text_page());
    auto bytes = dovel_testing::read_file(file);
    auto doc = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(bytes ? std::move(*bytes) : std::vector<std::uint8_t>{}), {});
    if (!doc) return state.SkipWithError("not opened");
    const auto& page = (*doc)->pages.get(0);
    constexpr double kScale = 150.0 / 72;
    const auto m = page.initial_transform(true);
    const li::types::Affine t{{kScale * m[0], kScale * m[1], kScale * m[2], kScale * m[3], kScale * m[4],
                               kScale * m[5]}};
    std::uint64_t drawn = 0, hits = 0;
    for (auto _ : state) {
        sprent_cpu::render::RenderContext rc(1275, 1650);
        lurra::renderer::Renderer dev(rc, nullptr, std::nullopt, false);
        auto ctx = li::context::Context::new_page(t, li::types::Rect{0, 0, 1275, 1650}, li::cache::InterpreterCache(),
                                                  &(*doc)->xref, {});
        lurra::renderer::reset_page_budgets();
        auto reader = page.content_reader();
        li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev);
        std::vector<std::uint8_t> px(std::size_t(1275) * 1650 * 4);
        rc.render_to_buffer(sprent_cpu::render::Resources{}, px, 1275, 1650, 0);
        drawn = dev.masks_drawn;
        hits = dev.mask_cache_hits;
    }
    state.counters["masks_drawn"] = double(drawn);
    state.counters["mask_cache_hits"] = double(hits);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_AgainstMutool/masked_text_150dpi", BM_AgainstMutool,
                                 generated("masked_text", masked_text_page()), 150)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_AgainstMutool/cmyk_multiply_group_300dpi", BM_AgainstMutool,
                                 generated("cmyk_group", cmyk_group_page()), 300)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_AgainstMutool/cmyk_multiply_page_group_300dpi", BM_AgainstMutool,
                                 generated("cmyk_page_group", cmyk_page_group_page(true, false)), 300)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_DeclinedPageGroupAgainstNone/300dpi", BM_DeclinedPageGroupAgainstNone)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_KnockoutAgainstPlainGroup/1000_objects_150dpi", BM_KnockoutAgainstPlainGroup)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_MaskedTextMaskCache", BM_MaskedTextMaskCache)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
