// doc_optimize over MCP against the optimiser plus a full save measured
// alone, on the same files in the same run (processor time, median of three
// runs a file, summed over the files):
// - the Standard preset over MCP (copy, password clearing, the optimiser,
//   the resource merge, the full save and the file written) against
//   opening the bytes, the optimiser and `write_full` with object streams;
// - the session's job alone (`optimized_bytes`: no file, no report);
// - a size target no copy reaches (all five steps, six runs) against one
//   run over MCP;
// - the peak memory above what was resident before, of one call over MCP
//   and of the size-target call, against the optimiser run alone plus the
//   output's size.
// Files: every unencrypted file of the corpus's images category, then the
// long documents and basic's median file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "automation/mcp.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "optimize/lib.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

namespace fs = std::filesystem;
using dovel_cos::document::Document;
using nlohmann::json;

struct File {
    fs::path path;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

std::vector<File> files(bool long_ones) {
    std::vector<File> out;
    if (!dovel_testing::corpus_available()) return out;
    const auto paths = long_ones ? dovel_testing::long_and_median_pdfs() : dovel_testing::corpus_pdfs("images");
    for (const auto& p : paths) {
        auto b = dovel_testing::read_file(p);
        if (!b) continue;
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*b));
        auto doc = Document::open(shared);
        if (!doc || doc->security || doc->trailer.contains("Encrypt")) continue;
        out.push_back(File{p, shared});
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What one way of making the copy costs: processor seconds and MiB above the
// resident size before.
struct Cost {
    double seconds = 0;
    double mib = 0;
};

template <class F>
Cost measure(F&& run) {
    std::vector<double> times;
    double peak = 0;
    for (int k = 0; k < 3; ++k) {
        const double base = dovel_testing::status_mib("VmRSS:");
        dovel_testing::reset_peak_resident();
        const double t0 = dovel_testing::process_cpu_seconds();
        run();
        times.push_back(dovel_testing::process_cpu_seconds() - t0);
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - base);
    }
    return {median(times), peak};
}

std::uint64_t alone(const File& f) {
    auto doc = Document::open(f.bytes);
    if (!doc) return 0;
    const auto settings = dovel_optimize::Preset(dovel_optimize::Preset::Standard).settings();
    if (!dovel_optimize::optimize_with_progress(*doc, settings, {})) return 0;
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    auto out = dovel_cos::writer::write_full(std::move(*doc), options);
    return out ? out->size() : 0;
}

json call(dovel_automation::mcp::McpServer& server, const std::string& tool, const json& args) {
    static int id = 0;
    auto answer = server.handle({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                                 {"params", {{"name", tool}, {"arguments", args}}}});
    return answer ? (*answer)["result"] : json();
}

void run_set(benchmark::State& state, bool long_ones) {
    const auto all = files(long_ones);
    if (all.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    dovel_testing::TempDir dir;
    const std::string out = (dir / "out.pdf").string();
    for (auto _ : state) {
        Cost one, job, target, session;
        double memory_ratio = 0, target_memory_ratio = 0;
        std::string worst, worst_target;
        std::size_t used = 0;
        for (const File& f : all) {
            dovel_automation::mcp::McpServer server;
            const fs::path in = dir / "in.pdf";
            dovel_testing::write_file(in, f.bytes->data(), f.bytes->size());
            const auto opened = call(server, "doc_open", {{"path", in.string()}});
            if (opened.value("isError", true)) continue;
            const int doc = opened["structuredContent"]["doc"];
            std::uint64_t size = 0;
            const Cost a = measure([&] { size = alone(f); });
            bool ok = true;
            const Cost j = measure([&] {
                ok = !call(server, "doc_optimize", {{"doc", doc}, {"path", out}}).value("isError", true) && ok;
            });
            const Cost sj = measure([&] {
                auto made = server.automation().session().optimized_bytes(
                    static_cast<dovel_automation::DocId>(doc),
                    dovel_optimize::Preset(dovel_optimize::Preset::Standard).settings(), {});
                benchmark::DoNotOptimize(made);
            });
            const Cost t = measure([&] {
                call(server, "doc_optimize", {{"doc", doc}, {"path", out}, {"target_bytes", 1}});
            });
            if (!ok || size == 0) continue;
            ++used;
            one.seconds += a.seconds;
            job.seconds += j.seconds;
            session.seconds += sj.seconds;
            target.seconds += t.seconds;
            const double allowed = 2 * a.mib + static_cast<double>(size) / 1048576.0;
            if (allowed > 0) {
                if (j.mib / allowed > memory_ratio) memory_ratio = j.mib / allowed, worst = f.path.filename().string();
                if (t.mib / allowed > target_memory_ratio) {
                    target_memory_ratio = t.mib / allowed;
                    worst_target = fmt::format("{}: {:.1f} MiB against {:.1f}", f.path.filename().string(), t.mib, allowed);
                }
            }
        }
        state.counters["alone_s"] = one.seconds;
        state.counters["mcp_s"] = job.seconds;
        state.counters["target_s"] = target.seconds;
        state.counters["session_s"] = session.seconds;
        std::cout << fmt::format(
            "{}: {} files; optimiser and full save alone {:.3f} s, doc_optimize over MCP {:.3f} s ({:.2f}x; the session's job alone {:.3f} s), with "
            "a target reached by no step {:.3f} s ({:.2f}x one call); peak memory at most {:.2f} (one call) and "
            "{:.2f} (the target) of twice the run alone plus the output (worst {}; {})\n",
            long_ones ? "long files and basic's median" : "images category", used, one.seconds, job.seconds,
            one.seconds > 0 ? job.seconds / one.seconds : 0, session.seconds, target.seconds,
            job.seconds > 0 ? target.seconds / job.seconds : 0, memory_ratio, target_memory_ratio, worst, worst_target);
    }
}

void BM_ImagesCategory(benchmark::State& state) { run_set(state, false); }
void BM_LongFiles(benchmark::State& state) { run_set(state, true); }

}  // namespace

BENCHMARK(BM_ImagesCategory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LongFiles)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
