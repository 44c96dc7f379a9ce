// Redacted words beyond the page. The scrub of document information and XMP
// plus the count of leftovers with 1,000 collected texts on each file of
// large/ and annotations/, opening included, beside qpdf --json of the same
// file ("ratio": our processor time over qpdf's; "peak_ratio": our peak
// memory over its, each measured in a process of its own). The two matching
// tests with 1x and 10x the terms, and the XMP test on packets of 1x and 10x
// the size (the growth of each).
#include <benchmark/benchmark.h>

#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/elsewhere.h"
#include "redact/metadata.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;
using dovel_redact::metadata::Search;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<std::string> collected(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(fmt::format("Person{} Surname{:04} of Street {}", k, k * 7, k % 97));
    return out;
}

std::vector<std::filesystem::path> files() {
    auto out = dovel_testing::corpus_pdfs("large");
    for (auto& f : dovel_testing::corpus_pdfs("annotations")) out.push_back(f);
    return out;
}

// Opens the bytes, scrubs a copy and counts the leftovers; false when the
// file does not open.
bool scrub_and_find(const dovel_cos::bytes::Buffer& bytes, const std::vector<std::string>& texts) {
    const bool trace = std::getenv("DOVEL_BENCH_BASELINE") != nullptr;
    auto doc = Document::open(bytes);
    if (!doc) return false;
    if (trace) std::fprintf(stderr, "opened %.3f\n", dovel_testing::status_mib("VmHWM:"));
    auto copy = *doc;
    const auto scrubbed = dovel_redact::metadata::scrub(copy, texts, true);
    if (trace) std::fprintf(stderr, "scrubbed %.3f\n", dovel_testing::status_mib("VmHWM:"));
    const auto left = dovel_redact::elsewhere::find(copy, texts, true);
    benchmark::DoNotOptimize(scrubbed);
    benchmark::DoNotOptimize(left);
    return true;
}

int measure(const std::string& path) {
    if (std::getenv("DOVEL_BENCH_BASELINE")) std::fprintf(stderr, "start %.3f\n", dovel_testing::status_mib("VmHWM:"));
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 1;
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    if (!scrub_and_find(buffer, collected(1000))) return 1;
    fmt::print("{:.3f}\n", dovel_testing::status_mib("VmHWM:"));
    return 0;
}

void BM_ScrubAndFind(benchmark::State& state) {
    const auto all = files();
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= all.size()) {
        state.SkipWithError("no such corpus file");
        return;
    }
    const auto& file = all[index];
    state.SetLabel(file.parent_path().filename().string() + "/" + file.filename().string());
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) {
        state.SkipWithError("unreadable");
        return;
    }
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    const auto texts = collected(1000);
    double ours = 1e9;
    for (auto _ : state) {
        const double start = thread_seconds();
        if (!scrub_and_find(buffer, texts)) {
            state.SkipWithError("the file does not open");
            return;
        }
        ours = std::min(ours, thread_seconds() - start);
    }
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const auto measured = dovel_testing::run_tool({self, "--measure", file.string()}, "", 600);
    const double peak = measured.exit_code == 0 ? std::stod(measured.out) : 0.0;
    dovel_testing::ChildRun peer;
    peer.cpu_seconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto run = dovel_testing::run_measured({"qpdf", "--json", file.string()});
        if (run.cpu_seconds < peer.cpu_seconds) peer = run;
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["qpdf_ms"] = peer.cpu_seconds * 1000;
    state.counters["peak_MiB"] = peak;
    state.counters["qpdf_peak_MiB"] = peer.peak_mib;
    if (peer.cpu_seconds > 0) state.counters["ratio"] = ours / peer.cpu_seconds;
    if (peak > 0 && peer.peak_mib > 0) state.counters["peak_ratio"] = peak / peer.peak_mib;
}
BENCHMARK(BM_ScrubAndFind)->DenseRange(0, 63)->Unit(benchmark::kMillisecond)->Iterations(3);

// `mentions` and `within` of a 2 KiB value against the terms of `texts`
// collected texts (about three terms each).
void BM_MatchGrowth(benchmark::State& state) {
    const auto texts = collected(static_cast<std::size_t>(state.range(0)));
    std::string value;
    while (value.size() < 2048) value += "Nothing of interest is said in this sentence at all. ";
    std::size_t terms = 0;
    for (auto _ : state) {
        Search search(texts, true);
        terms = search.terms()->terms.size();
        const double start = thread_seconds();
        for (int i = 0; i < 20; ++i) {
            search.terms_mut()->allowance = dovel_redact::metadata::kAllowance;  // each test paid in full
            benchmark::DoNotOptimize(search.holds(value));
        }
        state.SetIterationTime(thread_seconds() - start);
    }
    state.counters["terms"] = static_cast<double>(terms);
}
BENCHMARK(BM_MatchGrowth)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The XMP test of a packet of `entries` creator entries, each of the same
// size, so that ten times the entries are ten times the bytes.
void BM_XmpGrowth(benchmark::State& state) {
    std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description rdf:about=''>";
    for (int i = 0; i < state.range(0); ++i)
        xmp += fmt::format("<dc:creator a='{:05}'>Author number {:05} &amp; co<!-- note {:05} --></dc:creator>", i, i, i);
    xmp += "</rdf:Description></rdf:RDF></x:xmpmeta>";
    auto doc = Document::new_empty();
    const auto num = doc.add(dovel_cos::object::Object(
        dovel_cos::object::Stream::from_raw(dovel_cos::object::Dict(), std::vector<std::uint8_t>(xmp.begin(), xmp.end()))));
    // Few enough texts that the larger packet stays within one allowance.
    const auto texts = collected(5);
    for (auto _ : state) {
        Search search(texts, true);
        const double start = thread_seconds();
        benchmark::DoNotOptimize(search.xmp(doc, dovel_cos::object::Object::reference(num, 0)));
        state.SetIterationTime(thread_seconds() - start);
        if (search.terms()->allowance == 0) state.SkipWithError("the allowance ran out");
    }
    state.counters["bytes"] = static_cast<double>(xmp.size());
}
BENCHMARK(BM_XmpGrowth)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
