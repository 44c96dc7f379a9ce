// XFA data against xmllint: `parse_datasets` of a generated 50 MB datasets
// packet of 100,000 rows, run as its own process (this program with
// --parse-datasets) against `xmllint --noout` on the same text (processor
// time and peak memory, best of 3; the goals: at most 2x the time and 3x the
// memory); and `data_path` for every field of a template of 10,000 fields
// bound by name in one subform against 100,000 (processor time in this
// process; within 12x).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "testing/child_run.h"
#include "testing/corpus.h"
#include "xfa/data/path.h"
#include "xfa/parse.h"

namespace {

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

int parse_file(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 2;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const auto tree = dovel_xfa::data::path::parse_datasets(text);
    return tree && !tree->children.empty() ? 0 : 5;
}

// A datasets packet of `rows` rows of four values, about 500 bytes and 9
// XML nodes a row (the reader builds at most 1,000,000 for the whole text).
std::string datasets_text(std::size_t rows) {
    std::string t = "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><xfa:datasets "
                    "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>\n";
    t.reserve(rows * 520);
    for (std::size_t i = 0; i < rows; ++i) {
        t += "<row>";
        for (int k = 0; k < 4; ++k)
            t += fmt::format("<column{0}>value {1} of column {0} &amp; some more text of the row's value, and again "
                             "some text of the values</column{0}>",
                             k, i);
        t += "</row>";
    }
    return t + "</form1></xfa:data></xfa:datasets></xdp:xdp>\n";
}

void BM_DatasetsAgainstXmllint(benchmark::State& state) {
    if (!dovel_testing::have_tool("xmllint")) {
        state.SkipWithError("xmllint not installed");
        return;
    }
    const std::string text = datasets_text(100000);
    const auto file = std::filesystem::temp_directory_path() / "dovel_xfa_bench_datasets.xml";
    dovel_testing::write_file(file, text.data(), text.size());
    dovel_testing::MeasuredPair m;
    for (auto _ : state)
        m = dovel_testing::best_of({self_path(), "--parse-datasets", file.string()},
                                   {"xmllint", "--noout", file.string()}, 3);
    std::filesystem::remove(file);
    if (m.ours.exit_code != 0) state.SkipWithError("our reading failed");
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1048576;
    state.counters["ms"] = m.ours.cpu_seconds * 1000;
    state.counters["peer_ms"] = m.peer.cpu_seconds * 1000;
    state.counters["ratio"] = m.ratio();
    state.counters["peak_MB"] = m.ours.peak_mib;
    state.counters["peer_peak_MB"] = m.peer.peak_mib;
    state.counters["peak_ratio"] = m.peer.peak_mib > 0 ? m.ours.peak_mib / m.peer.peak_mib : 0;
}
BENCHMARK(BM_DatasetsAgainstXmllint)->Iterations(1)->Unit(benchmark::kMillisecond);

// The seconds `data_path` takes for every field of a template of `count`
// fields in one subform (best of 5, each on a freshly parsed template).
double data_path_seconds(std::size_t count) {
    std::string t = "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
                    "<subform name=\"s\">";
    for (std::size_t i = 0; i < count; ++i) t += fmt::format("<field name=\"f{}\"/>", i);
    t += "</subform></subform></template>";
    std::vector<std::string> soms;
    for (std::size_t i = 0; i < count; ++i) soms.push_back(fmt::format("form1[0].s[0].f{}[0]", i));
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        auto parsed = dovel_xfa::parse::parse(t);
        if (!parsed) return 0;
        std::size_t steps = 0;
        const double t0 = cpu_now();
        for (const auto& som : soms) steps += dovel_xfa::data::path::data_path(parsed->first.root, som).size();
        best = std::min(best, cpu_now() - t0);
        if (steps != 3 * count) return 0;
    }
    return best;
}

void BM_DataPathsOfAllFields(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = data_path_seconds(10000);
        large = data_path_seconds(100000);
    }
    state.counters["ms_10000"] = small * 1000;
    state.counters["ms_100000"] = large * 1000;
    state.counters["ratio_10x"] = small > 0 ? large / small : 0;
}
BENCHMARK(BM_DataPathsOfAllFields)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--parse-datasets") return parse_file(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
