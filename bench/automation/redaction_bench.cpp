// The redaction tools. `redact_mark` with "find" over every page of each
// large/ corpus file with a cold page-text cache (the longest word of page 1
// as pdftotext prints it), beside pdftotext of the whole file in the same
// run (the child's processor time); the word is the longest of the first
// 10 pages. Ours is reported as wall time with its processor time as the
// counter "cpu_ms" (the extraction runs on up to 8 threads). With a warm cache, a search of words that match nothing (no
// edit, so the cache stays warm) over 10 and 100 pages, and of 10 and 100
// words. And `redact_apply` through the MCP server beside the session's
// edit it runs and the redaction operation itself, on the same marked file.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/mcp.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "engine/edit.h"
#include "redact/apply.h"
#include "redact/interp/page_words.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

std::vector<fs::path> large_files() {
    static const auto files = dovel_testing::corpus_pdfs("large");
    return files;
}

Bytes bytes_of(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    return std::make_shared<const std::vector<std::uint8_t>>(bytes ? std::move(*bytes) : std::vector<std::uint8_t>{});
}

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The longest token of letters of the first 10 pages as pdftotext prints
// them (a rare word: the search, not the marks, is timed).
std::string rare_word(const fs::path& path) {
    const auto r = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", "-f", "1", "-l", "10", path.string(), "-"});
    std::istringstream in(r.out);
    std::string best;
    for (std::string w; in >> w;) {
        bool letters = true;
        for (unsigned char c : w) letters = letters && ((c | 32) >= 'a' && (c | 32) <= 'z');
        if (letters && w.size() > best.size()) best = w;
    }
    return best.empty() ? "the" : best;
}

void BM_MarkFindCold(benchmark::State& state) {
    const auto files = large_files();
    if (static_cast<std::size_t>(state.range(0)) >= files.size()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const auto& path = files[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    const Bytes bytes = bytes_of(path);
    const std::string word = rare_word(path);
    double cpu = 0;
    std::uint64_t marked = 0;
    for (auto _ : state) {
        dovel_automation::Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt, bytes, std::nullopt);
        if (!id) {
            state.SkipWithError("the file does not open");
            return;
        }
        const double c0 = cpu_now();
        const auto start = std::chrono::steady_clock::now();
        auto r = a.call("redact_mark", {{"doc", *id}, {"find", word}});
        const auto end = std::chrono::steady_clock::now();
        cpu += cpu_now() - c0;
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        marked = std::get<Json>(r->front())["marked"].get<std::uint64_t>();
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["marks"] = static_cast<double>(marked);
    state.SetLabel(path.filename().string() + " \"" + word + "\"");
}
BENCHMARK(BM_MarkFindCold)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Pdftotext(benchmark::State& state) {
    const auto files = large_files();
    if (static_cast<std::size_t>(state.range(0)) >= files.size()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const auto& path = files[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    for (auto _ : state) {
        auto c = dovel_testing::run_measured({"pdftotext", "-enc", "UTF-8", path.string(), "/dev/null"});
        if (c.exit_code != 0) {
            state.SkipWithError("pdftotext failed or is not installed");
            return;
        }
        state.SetIterationTime(c.cpu_seconds);
    }
}
BENCHMARK(BM_Pdftotext)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A search over `pages` pages of a made document for `words` words that
// match nothing, its page texts cached by a first search.
void BM_MarkWarm(benchmark::State& state) {
    const auto pages = static_cast<std::size_t>(state.range(0));
    const auto words = static_cast<std::size_t>(state.range(1));
    std::vector<std::string> contents;
    for (std::size_t p = 0; p < pages; ++p) {
        std::string c = "BT /F 10 Tf 12 TL 50 750 Td";
        for (int line = 0; line < 50; ++line)
            c += fmt::format(" (Line {} of page {}: the quick brown fox jumps over the lazy dog) '", line, p);
        contents.push_back(c + " ET");
    }
    const std::string pdf = dovel_testing::PdfBuilder::helvetica_pages(contents).build();
    dovel_automation::Automation a;
    auto id = a.session().open("made.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()),
                               std::nullopt);
    if (!id) {
        state.SkipWithError("the made file does not open");
        return;
    }
    Json list = Json::array();
    for (std::size_t w = 0; w < words; ++w) list.push_back(fmt::format("zebra{}", w));
    const Json args{{"doc", *id}, {"words", list}};
    if (a.call("redact_mark", args)) {
        state.SkipWithError("the words matched");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(a.call("redact_mark", args));
    state.SetLabel(fmt::format("{} pages, {} words", pages, words));
}
BENCHMARK(BM_MarkWarm)->Args({10, 10})->Args({100, 10})->Args({10, 100})->Unit(benchmark::kMillisecond);

// The first of the long documents and basic's median file (in that order)
// that pdftotext reads and the redaction operation applies, with a mark over
// every third word pdftotext lists on its first 10 pages with text.
std::string marked_name;

std::optional<std::vector<std::uint8_t>> marked_file() {
    for (const fs::path& file : dovel_testing::long_and_median_pdfs()) {
        marked_name = file.filename().string();
        const auto text = dovel_testing::run_tool({"pdftotext", "-bbox", "-cropbox", "-q", file.string(), "-"}, "", 600);
        if (text.exit_code != 0) continue;
        auto doc = dovel_cos::document::Document::open(bytes_of(file));
        if (!doc) continue;
        const auto words = dovel_redact::interp::page_words::words_of(text.out);
        if (dovel_redact::interp::page_words::mark_words(*doc, words, 10, "Withheld").empty()) continue;
        auto written = dovel_cos::writer::write_incremental(*doc, {});
        if (!written) continue;
        auto check = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(written->begin(), written->end()));
        if (!check || !dovel_redact::apply(*check, std::nullopt)) continue;
        return std::move(*written);
    }
    return std::nullopt;
}

const std::optional<Bytes>& marked() {
    static const std::optional<Bytes> file = []() -> std::optional<Bytes> {
        auto b = marked_file();
        if (!b) return std::nullopt;
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(*b));
    }();
    return file;
}

void BM_ApplyOperation(benchmark::State& state) {
    const auto& file = marked();
    if (!file) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    state.SetLabel(marked_name);
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = dovel_cos::document::Document::open(*file);
        state.ResumeTiming();
        if (!doc) {
            state.SkipWithError("the marked file does not open");
            return;
        }
        auto applied = dovel_redact::apply(*doc, std::nullopt);
        if (!applied) {
            state.SkipWithError(applied.error().message().c_str());
            return;
        }
    }
}
BENCHMARK(BM_ApplyOperation)->Unit(benchmark::kMillisecond);

// The same marks applied by the session's "Apply redactions" edit (what
// redact_apply runs), without the tool and the server.
void BM_ApplySession(benchmark::State& state) {
    const auto& file = marked();
    if (!file) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    state.SetLabel(marked_name);
    for (auto _ : state) {
        state.PauseTiming();
        dovel_automation::Automation a;
        auto id = a.session().open("marked.pdf", std::nullopt, *file, std::nullopt);
        state.ResumeTiming();
        if (!id) {
            state.SkipWithError("the marked file does not open");
            return;
        }
        if (!a.session().apply(*id, dovel_engine::edit::ApplyRedactions{})) {
            state.SkipWithError("applying failed");
            return;
        }
    }
}
BENCHMARK(BM_ApplySession)->Unit(benchmark::kMillisecond);

void BM_ApplyOverMcp(benchmark::State& state) {
    const auto& file = marked();
    if (!file) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const Json request{{"id", 1}, {"jsonrpc", "2.0"}, {"method", "tools/call"},
                       {"params", {{"arguments", {{"doc", 1}}}, {"name", "redact_apply"}}}};
    state.SetLabel(marked_name);
    for (auto _ : state) {
        state.PauseTiming();
        dovel_automation::mcp::McpServer server;
        auto id = server.automation().session().open("marked.pdf", std::nullopt, *file, std::nullopt);
        state.ResumeTiming();
        if (!id) {
            state.SkipWithError("the marked file does not open");
            return;
        }
        auto answer = server.handle(request);
        if (!answer || (*answer)["result"].value("isError", true)) {
            state.SkipWithError("redact_apply failed");
            return;
        }
    }
}
BENCHMARK(BM_ApplyOverMcp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
