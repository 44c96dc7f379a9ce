// Page marks on large files, each against the peer tool doing the same
// kind of work on the same file in the same run.
//
//   BM_HeaderFooter: a header "Page <<1>> of <<n>>" on every page of a
//     generated 5,000-page file, opened from its bytes, stamped and saved in
//     full, in-process; against `qpdf in.pdf --overlay hf.pdf --repeat=1 --
//     out.pdf` with a one-page overlay carrying the same text. Processor
//     time of both ("ms", "peer_ms", "ratio", goal at most 1.0) and peak
//     resident memory ("peak_MB" the growth of ours, "peer_peak_MB",
//     "mem_ratio", goal at most 1.5).
//   BM_Background: a light yellow background behind every page of the same
//     file (backdrops looked for and turned off) and saved; against
//     `qpdf --underlay bg.pdf --repeat=1`. The same counters and goals.
//   BM_Backdrops: the backdrop listing of every page of each large/ corpus
//     file (opened from its bytes) against `pdfinfo -f 1 -l N` of the same
//     files; goal at most 1.0. Skipped without the corpus.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <numeric>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/apply.h"
#include "edit/backdrop.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;
namespace fs = std::filesystem;

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

fs::path scratch(const std::string& name) { return fs::temp_directory_path() / ("dovel_marks_bench_" + name); }

// The generated 5,000-page file on disk (its pages paint a white backdrop
// first through their content).
const fs::path& big_file() {
    static const fs::path path = [] {
        const auto p = scratch("5000.pdf");
        const std::string pdf = dovel_testing::paged_file(5000, 100);
        dovel_testing::write_file(p, pdf.data(), pdf.size());
        return p;
    }();
    return path;
}

dovel_edit::marks::HeaderFooter header() {
    dovel_edit::marks::HeaderFooter hf;
    hf.texts[1] = "Page <<1>> of <<n>>";
    return hf;
}

// A one-page overlay made by this program from a blank page of the same
// size with the mark on it, saved.
fs::path overlay(const std::string& name, bool background) {
    const auto p = scratch(name);
    auto doc = Document::open(shared(dovel_testing::paged_file(1, 1)));
    if (!doc) throw std::runtime_error("the overlay page did not open");
    const std::uint64_t one[] = {0};
    if (background) {
        dovel_edit::marks::Background bg;
        bg.color = {1, 1, 0.8};
        if (!dovel_edit::apply::add_background(*doc, one, bg, false)) throw std::runtime_error("no background");
    } else if (!dovel_edit::apply::add_header_footer(*doc, one, header(), false, {2026, 1, 1})) {
        throw std::runtime_error("no header");
    }
    auto out = dovel_cos::writer::write_full(*doc, dovel_cos::writer::WriteOptions{});
    if (!out) throw std::runtime_error("the overlay did not save");
    dovel_testing::write_file(p, out->data(), out->size());
    return p;
}

template <class Stamp>
void against_qpdf(benchmark::State& state, const std::string& option, bool background, Stamp&& stamp) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    const fs::path& in = big_file();
    const fs::path mark = overlay(background ? "bg.pdf" : "hf.pdf", background);
    const auto bytes = dovel_testing::read_file(in);
    std::vector<std::uint64_t> every(5000);
    std::iota(every.begin(), every.end(), 0);
    std::vector<double> ours, peer;
    double peak = 0, peer_peak = 0;
    for (auto _ : state) {
        dovel_testing::reset_peak_resident();
        const double rss = dovel_testing::status_mib("VmRSS:");
        const double t0 = cpu_now();
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*bytes));
        if (!doc || !stamp(*doc, every)) {
            state.SkipWithError("stamping failed");
            return;
        }
        auto out = dovel_cos::writer::write_full(*doc, dovel_cos::writer::WriteOptions{});
        if (!out) {
            state.SkipWithError("saving failed");
            return;
        }
        dovel_testing::write_file(scratch("out.pdf"), out->data(), out->size());
        ours.push_back(cpu_now() - t0);
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - rss);
        const auto run = dovel_testing::run_measured(
            {"qpdf", in.string(), option, mark.string(), "--repeat=1", "--", scratch("peer.pdf").string()});
        peer.push_back(run.cpu_seconds);
        peer_peak = std::max(peer_peak, run.peak_mib);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    };
    const double o = median(ours), p = median(peer);
    state.counters["ms"] = o * 1000;
    state.counters["peer_ms"] = p * 1000;
    state.counters["ratio"] = p > 0 ? o / p : 0;
    state.counters["peak_MB"] = peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["mem_ratio"] = peer_peak > 0 ? peak / peer_peak : 0;
}

void BM_HeaderFooter(benchmark::State& state) {
    against_qpdf(state, "--overlay", false, [](Document& doc, const std::vector<std::uint64_t>& pages) {
        return dovel_edit::apply::add_header_footer(doc, pages, header(), false, {2026, 1, 1}).has_value();
    });
}
BENCHMARK(BM_HeaderFooter)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Background(benchmark::State& state) {
    against_qpdf(state, "--underlay", true, [](Document& doc, const std::vector<std::uint64_t>& pages) {
        dovel_edit::marks::Background bg;
        bg.color = {1, 1, 0.8};
        return dovel_edit::apply::add_background(doc, pages, bg, false).has_value();
    });
}
BENCHMARK(BM_Background)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Backdrops(benchmark::State& state) {
    const auto files = dovel_testing::corpus_pdfs("large");
    if (files.empty() || !dovel_testing::have_tool("pdfinfo")) {
        state.SkipWithError("no large/ corpus files or no pdfinfo");
        return;
    }
    std::vector<double> ours, peer;
    std::size_t found = 0;
    for (auto _ : state) {
        double o = 0, p = 0;
        found = 0;
        for (const auto& file : files) {
            auto bytes = dovel_testing::read_file(file);
            if (!bytes) continue;
            const double t0 = cpu_now();
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (!doc) continue;
            const std::size_t count = dovel_model::pages(*doc).size();
            std::vector<std::uint64_t> every(count);
            std::iota(every.begin(), every.end(), 0);
            for (const auto& k : dovel_edit::backdrop::page_backdrops(*doc, every)) found += k.has_value();
            o += cpu_now() - t0;
            p += dovel_testing::run_measured({"pdfinfo", "-f", "1", "-l", std::to_string(std::max<std::size_t>(count, 1)),
                                              file.string()})
                     .cpu_seconds;
        }
        ours.push_back(o);
        peer.push_back(p);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    const double o = ours[ours.size() / 2], p = peer[peer.size() / 2];
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["backdrops"] = static_cast<double>(found);
    state.counters["ms"] = o * 1000;
    state.counters["peer_ms"] = p * 1000;
    state.counters["ratio"] = p > 0 ? o / p : 0;
}
BENCHMARK(BM_Backdrops)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
