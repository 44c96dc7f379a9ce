// Document comparison. On each long corpus document (large/): `doc_compare`
// of the open file with itself and with its copy without page 2 (made by
// qpdf),
// through `dovel-cli run --script` (open both, compare), against
// `dovel-cli text` of the two files (the extraction that dominates), with
// peak memory against `dovel-cli text` of the larger file; interleaved,
// best of 3 processor times. The visual comparison at 72 dpi of the first
// long file of at least 100 pages with its qpdf copy, in this process,
// against `mutool draw -r 72` of both files. And the word alignment alone
// on 1,000,000 words with 1,000 scattered edits.
//
// Counters: compare_ms, text_ms, vs_text (goal at most 2.2), compare_MiB,
// text_MiB, vs_text_MiB (goal at most 2); visual_ms, draw_ms, vs_draw (goal
// at most 1.1); diff_ms, edits. Needs ../shared/corpus, qpdf and mutool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "engine/session.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Child = dovel_testing::ChildRun;

constexpr int kRuns = 3;

fs::path work_dir() {
    const auto dir = fs::temp_directory_path() / fmt::format("dovel-compare-bench-{}", ::getpid());
    fs::create_directories(dir);
    return dir;
}

// The file without its page 2, or a plain rewrite of it, made by qpdf.
fs::path qpdf_copy(const fs::path& file, bool drop_page_two) {
    const fs::path out = work_dir() / fmt::format("{}-{}.pdf", file.stem().string(), drop_page_two ? "no2" : "copy");
    if (!fs::exists(out)) {
        std::vector<std::string> argv = {"qpdf", file.string()};
        if (drop_page_two) argv.insert(argv.end(), {"--pages", file.string(), "1,3-z", "--"});
        argv.push_back(out.string());
        dovel_testing::run_tool(argv);
    }
    return out;
}

struct Steps {
    fs::path path;
    explicit Steps(const json& steps) {
        path = work_dir() / fmt::format("steps-{}.json", std::hash<std::string>{}(steps.dump()));
        std::ofstream(path) << steps.dump();
    }
    std::vector<std::string> argv() const { return {DOVEL_CLI_PATH, "run", "--script", path.string()}; }
};

void keep_best(Child& best, const Child& c) {
    best.cpu_seconds = std::min(best.cpu_seconds, c.cpu_seconds);
    best.peak_mib = std::max(best.peak_mib, c.peak_mib);
    if (c.exit_code != 0) best.exit_code = c.exit_code;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void BM_DocCompare(benchmark::State& state, const fs::path& file, bool deleted) {
    const fs::path other = deleted ? qpdf_copy(file, true) : file;
    // With itself: the one open document as both "doc" and "other".
    const json with_itself = json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}},
                                          {{"tool", "doc_compare"}, {"args", {{"doc", 1}, {"other", 1}, {"limit", 1}}}}});
    const json with_copy = json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}},
                                        {{"tool", "doc_open"}, {"args", {{"path", other.string()}}}},
                                        {{"tool", "doc_compare"}, {"args", {{"doc", 2}, {"other", 1}, {"limit", 1}}}}});
    const Steps steps(deleted ? with_copy : with_itself);
    const std::vector<std::string> text_a = {DOVEL_CLI_PATH, "text", file.string()};
    const std::vector<std::string> text_b = {DOVEL_CLI_PATH, "text", other.string()};
    Child c, ta, tb;
    for (auto _ : state) {
        for (Child* x : {&c, &ta, &tb}) {
            x->cpu_seconds = 1e300;
            x->peak_mib = 0;
            x->exit_code = 0;
        }
        for (int i = 0; i < kRuns; ++i) {
            keep_best(c, dovel_testing::run_measured(steps.argv()));
            keep_best(ta, dovel_testing::run_measured(text_a));
            keep_best(tb, dovel_testing::run_measured(text_b));
        }
        state.SetIterationTime(c.cpu_seconds);
    }
    if (c.exit_code != 0) state.SkipWithError(fmt::format("doc_compare failed ({})", c.exit_code).c_str());
    const double text = ta.cpu_seconds + tb.cpu_seconds;
    const double text_mib = std::max(ta.peak_mib, tb.peak_mib);
    state.counters["compare_ms"] = c.cpu_seconds * 1000;
    state.counters["text_ms"] = text * 1000;
    state.counters["vs_text"] = ratio(c.cpu_seconds, text);
    state.counters["compare_MiB"] = c.peak_mib;
    state.counters["text_MiB"] = text_mib;
    state.counters["vs_text_MiB"] = ratio(c.peak_mib, text_mib);
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_CompareVisual(benchmark::State& state, const fs::path& file) {
    const fs::path copy = qpdf_copy(file, false);
    const std::vector<std::string> draw_a = {"mutool", "draw", "-q", "-r", "72", "-o", "/dev/null", file.string()};
    const std::vector<std::string> draw_b = {"mutool", "draw", "-q", "-r", "72", "-o", "/dev/null", copy.string()};
    auto read = [](const fs::path& p) {
        auto bytes = dovel_testing::read_file(p);
        return std::make_shared<const std::vector<std::uint8_t>>(bytes ? std::move(*bytes) : std::vector<std::uint8_t>{});
    };
    dovel_engine::session::Session s;
    const auto a = s.open(file.filename().string(), file, read(file), std::nullopt);
    const auto b = s.open(copy.filename().string(), copy, read(copy), std::nullopt);
    if (!a || !b) {
        state.SkipWithError("the files did not open");
        return;
    }
    double best = 1e300, draw = 1e300;
    std::size_t regions = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const double start = process_cpu_seconds();
            auto found = s.compare_visual(*a, *b, 72);
            best = std::min(best, process_cpu_seconds() - start);
            regions = found ? found->size() : 0;
            const auto da = dovel_testing::run_measured(draw_a), db = dovel_testing::run_measured(draw_b);
            draw = std::min(draw, da.cpu_seconds + db.cpu_seconds);
        }
        state.SetIterationTime(best);
    }
    state.counters["visual_ms"] = best * 1000;
    state.counters["draw_ms"] = draw * 1000;
    state.counters["vs_draw"] = ratio(best, draw);
    state.counters["pages"] = static_cast<double>(s.get(*a)->info().pages.size());
    state.counters["regions"] = static_cast<double>(regions);
}

void BM_Diff(benchmark::State& state) {
    constexpr std::size_t kWords = 1'000'000, kEdits = 1'000;
    // A vocabulary of 20,000 words with the frequencies of running text:
    // few are unique, so the alignment must find its anchors among them.
    std::mt19937_64 rng(11);
    std::vector<std::uint64_t> vocabulary(20'000);
    for (auto& v : vocabulary) v = rng();
    std::vector<std::uint64_t> a(kWords);
    for (auto& w : a) {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        w = vocabulary[static_cast<std::size_t>(std::pow(u, 3.0) * (vocabulary.size() - 1))];
    }
    for (std::size_t i = 0; i < kWords; i += 97) a[i] = rng();  // some unique words
    std::vector<std::uint64_t> b = a;
    for (std::size_t e = 0; e < kEdits; ++e) b[(e * 7919 + 13) * (kWords / kEdits / 7919 + 1) % kWords] = rng();
    std::size_t edits = 0;
    for (auto _ : state) {
        std::vector<dovel_compare::Op> script;
        script.reserve(kWords);
        dovel_compare::diff(a, b, script, 0);
        edits = static_cast<std::size_t>(std::count(script.begin(), script.end(), dovel_compare::Op::Insert));
        benchmark::DoNotOptimize(script.data());
    }
    state.counters["inserted"] = static_cast<double>(edits);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_Diff/1000000_words_1000_edits", BM_Diff)->Unit(benchmark::kMillisecond);
    if (!dovel_testing::corpus_available()) {
        std::fprintf(stderr, "%s\n", dovel_testing::kNoCorpus);
    } else if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool")) {
        std::fprintf(stderr, "qpdf or mutool not found: the comparisons are skipped\n");
    } else {
        bool visual = false;
        for (const auto& file : dovel_testing::corpus_pdfs("large")) {
            for (bool deleted : {false, true}) {
                const std::string label =
                    fmt::format("BM_DocCompare/{}/{}", file.filename().string(), deleted ? "page2_deleted" : "self");
                benchmark::RegisterBenchmark(label.c_str(), BM_DocCompare, file, deleted)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
            }
            if (!visual && std::string(file.filename()).find("GeoTopo") == std::string::npos) {
                // the first long file: every long file has more than 100 pages
                visual = true;
                const std::string label = fmt::format("BM_CompareVisual/{}", file.filename().string());
                benchmark::RegisterBenchmark(label.c_str(), BM_CompareVisual, file)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / fmt::format("dovel-compare-bench-{}", ::getpid()), ec);
    return 0;
}
