// How well the code-order list (apps/dovel-cli/hot-code.txt, written by
// apps/dovel-cli/hot_code.py under callgrind) still serves the program as it
// is. The linker lays the listed functions out first; a function the jobs
// came to run since the list was made sits where its object put it and costs
// a 64 KiB window of code of its own. Counters, read from callgrind's
// per-instruction profile (neither the page cache nor the machine's load
// changes them):
//   BM_ListedNamesRemaining  "remaining": the share of listed names that
//                            still name a function of the program.
//   BM_WindowsPastTheList    "past": for `info`, `text --page 1` and
//                            `render --page 1` of a one-page file, the code
//                            windows run past the listed functions' end (a
//                            list made for the program as it is leaves 0-1).
//   BM_SessionWindows        "windows": the code windows a session's opening
//                            and signature listing of that file run (31 with
//                            a list made for the program as it is).
// When "remaining" falls below 0.7, "past" grows past 2 or "windows" past 34,
// run apps/dovel-cli/hot_code.py again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/program_code.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;
using dovel_testing::ProgramCode;

const ProgramCode* program() {
    static const auto code = dovel_testing::read_program_code(DOVEL_CLI_PATH);
    return code ? &*code : nullptr;
}

const std::vector<std::string>& listed() {
    static const auto hot = dovel_testing::hot_code_list(DOVEL_SOURCE_ROOT);
    return hot;
}

// A one-page file in a folder of its own, made once.
const dovel_testing::TempDir& folder() {
    static dovel_testing::TempDir dir;
    static const bool made = [] {
        dovel_testing::write_file(
            dir / "hello.pdf",
            dovel_testing::PdfBuilder::helvetica_pages({"BT /F 12 Tf 72 700 Td (Hello, world) Tj ET"}).build());
        return true;
    }();
    (void)made;
    return dir;
}

bool usable(benchmark::State& state) {
    if (!program() || program()->functions.empty()) {
        state.SkipWithError("the program has no symbol table");
        return false;
    }
    if (!dovel_testing::linked_by_lld(*program())) {
        state.SkipWithError("the program was not linked with lld, which alone orders its code");
        return false;
    }
    if (listed().empty()) {
        state.SkipWithError("apps/dovel-cli/hot-code.txt is missing");
        return false;
    }
    return true;
}

void BM_ListedNamesRemaining(benchmark::State& state) {
    if (!usable(state)) return;
    std::size_t found = 0;
    for (auto _ : state) {
        found = std::count_if(listed().begin(), listed().end(),
                              [](const std::string& name) { return program()->functions.contains(name); });
        benchmark::DoNotOptimize(found);
    }
    state.counters["listed"] = static_cast<double>(listed().size());
    state.counters["remaining"] = static_cast<double>(found) / static_cast<double>(listed().size());
}
BENCHMARK(BM_ListedNamesRemaining)->Iterations(1);

void BM_WindowsPastTheList(benchmark::State& state) {
    if (!usable(state)) return;
    std::uint64_t listed_end = 0;
    for (const auto& name : listed())
        if (auto it = program()->functions.find(name); it != program()->functions.end())
            listed_end = std::max(listed_end, it->second + program()->sizes.at(it->second));
    const auto& dir = folder();
    const std::string file = (dir / "hello.pdf").string();
    const std::vector<std::vector<std::string>> runs = {
        {"info", file},
        {"text", file, "--page", "1"},
        {"render", file, "--page", "1", "--out", (dir / "page.png").string()},
    };
    const char* const names[] = {"info_past", "text_past", "render_past"};
    for (auto _ : state) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto windows = dovel_testing::code_windows_run(*program(), DOVEL_CLI_PATH, runs[i], dir.path());
            if (!windows) {
                state.SkipWithError("valgrind missing: the code a run executes cannot be traced here");
                return;
            }
            state.counters[names[i]] = static_cast<double>(std::count_if(
                windows->begin(), windows->end(), [&](std::uint64_t window) { return window > listed_end / 65536; }));
        }
    }
}
BENCHMARK(BM_WindowsPastTheList)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SessionWindows(benchmark::State& state) {
    if (!usable(state)) return;
    const auto& dir = folder();
    const fs::path steps = dir / "steps.json";
    dovel_testing::write_file(steps, R"([{"tool":"doc_open","args":{"path":")" + (dir / "hello.pdf").string() +
                                         R"("}},{"tool":"sign_list","args":{"doc":1}}])");
    for (auto _ : state) {
        const auto windows = dovel_testing::code_windows_run(
            *program(), DOVEL_CLI_PATH, {"run", "--script", steps.string(), "--root", dir.path().string()},
            dir.path());
        if (!windows) {
            state.SkipWithError("valgrind missing: the code a run executes cannot be traced here");
            return;
        }
        state.counters["windows"] = static_cast<double>(windows->size());
    }
}
BENCHMARK(BM_SessionWindows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
