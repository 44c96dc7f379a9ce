// Text search. On each long corpus document (large/), `text_find` of a word
// found only on the last page with text (through `dovel-cli run --script`:
// open, then find) against `dovel-cli text` of the same file and against
// the pipeline `mutool draw -F txt -o - FILE | grep -c WORD` (run by sh, so
// both processes count), interleaved in one run, best of 3 processor times.
// The matcher alone over plain text and over page text of 6.4 MiB and
// 64 MiB (also with a hyphen at every line end, three passes), in MB/s of
// haystack, and the time of the larger over the smaller. Peak memory of a
// `text_find` call of 10,000 matches against one of 1 match on the same
// document, its page texts read beforehand in both.
//
// Counters: find_ms, text_ms, pipeline_ms, vs_text, vs_pipeline; MB/s;
// big_over_small; one_MiB, many_MiB, mem_ratio.
// The corpus benchmarks need ../shared/corpus and mutool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/text.h"
#include "render/text/search.h"
#include "script_runs.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using bench_text::keep_best;
using bench_text::Script;
using nlohmann::json;
using Child = dovel_testing::ChildRun;

constexpr int kRuns = 3;

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A word of 5 or more ASCII letters on the last page with one that appears
// nowhere before it (as a piece of any text), and that page's number.
std::pair<std::string, std::size_t> last_page_word(const fs::path& file) {
    const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "text", file.string()}, "", 300);
    std::vector<std::string> pages;
    for (std::size_t a = 0;;) {
        const auto b = r.out.find('\f', a);
        pages.push_back(lower_ascii(r.out.substr(a, b == std::string::npos ? std::string::npos : b - a)));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    std::string before;
    for (const auto& p : pages) before += p + "\n";
    for (std::size_t n = pages.size(); n-- > 0;) {
        before.resize(before.size() - pages[n].size() - 1);
        std::string word;
        for (std::size_t i = 0; i <= pages[n].size(); ++i) {
            const char c = i < pages[n].size() ? pages[n][i] : ' ';
            if (c >= 'a' && c <= 'z') {
                word += c;
                continue;
            }
            if (word.size() >= 5 && before.find(word) == std::string::npos &&
                pages[n].find(word) == pages[n].rfind(word))
                return {word, n + 1};
            word.clear();
        }
    }
    return {"", 0};
}



void BM_FindLastPageWord(benchmark::State& state, const fs::path& file) {
    const auto [word, page] = last_page_word(file);
    if (word.empty()) {
        state.SkipWithError("no word found only on one page");
        return;
    }
    const Script find(json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}},
                                   {{"tool", "text_find"}, {"args", {{"doc", 1}, {"query", word}}}}}));
    const std::vector<std::string> text = {DOVEL_CLI_PATH, "text", file.string()};
    const std::vector<std::string> pipeline = {
        "sh", "-c", fmt::format("mutool draw -q -F txt -o - '{}' | grep -c '{}'", file.string(), word)};
    Child f, t, p;
    for (auto _ : state) {
        for (Child* c : {&f, &t, &p}) {
            c->cpu_seconds = 1e300;
            c->exit_code = 0;
        }
        for (int i = 0; i < kRuns; ++i) {
            keep_best(f, dovel_testing::run_measured(find.argv()));
            keep_best(t, dovel_testing::run_measured(text));
            keep_best(p, dovel_testing::run_measured(pipeline));
        }
        state.SetIterationTime(f.cpu_seconds);
    }
    if (f.exit_code != 0) state.SkipWithError(fmt::format("text_find failed ({})", f.exit_code).c_str());
    state.SetLabel(fmt::format("\"{}\" on page {}", word, page));
    state.counters["find_ms"] = f.cpu_seconds * 1000;
    state.counters["text_ms"] = t.cpu_seconds * 1000;
    state.counters["pipeline_ms"] = p.cpu_seconds * 1000;
    state.counters["vs_text"] = t.cpu_seconds > 0 ? f.cpu_seconds / t.cpu_seconds : 0;
    state.counters["vs_pipeline"] = p.cpu_seconds > 0 ? f.cpu_seconds / p.cpu_seconds : 0;
}

// ---- the matcher alone ----

constexpr std::size_t kSmall = 6'710'886;  // 6.4 MiB
constexpr std::size_t kLarge = 67'108'864;  // 64 MiB

// Words of English-like text, none of them the query.
std::string prose(std::size_t bytes) {
    static constexpr const char* kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                             "lorem", "ipsum", "dolor", "sit", "amet", "consectetur"};
    std::string out;
    out.reserve(bytes + 16);
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += kWords[(i * 7 + i / 13) % std::size(kWords)];
        out += i % 11 == 10 ? '\n' : ' ';
    }
    out.resize(bytes);
    return out;
}

// Page text of the given size: glyphs of 63 letters and a hyphen or a
// space, one glyph to a line.
dovel_render::text::PageText page(std::size_t bytes, bool hyphens) {
    dovel_render::text::PageText p;
    const std::string words = prose(bytes);
    for (std::size_t at = 0, line = 0; at < words.size(); at += 64, ++line) {
        dovel_render::text::TextGlyph g;
        g.text = words.substr(at, 63);
        std::replace(g.text.begin(), g.text.end(), '\n', ' ');
        g.text += hyphens ? '-' : ' ';
        const float y = 12.0f * static_cast<float>(line % 60);
        g.bbox = {0, y, 300, y + 10};
        g.quad = {0, y + 10, 300, y + 10, 300, y, 0, y};
        p.glyphs.push_back(std::move(g));
        p.lines.push_back(static_cast<std::uint32_t>(line));
        p.space_before.push_back(0);
    }
    return p;
}

constexpr const char* kQuery = "lazy dogs";

double seconds_of(const auto& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FindInText(benchmark::State& state) {
    const std::string text = prose(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(dovel_render::text::find_in_text(text, kQuery, false, false, UINT64_MAX));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_PageFind(benchmark::State& state) {
    const auto p = page(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(p.find(kQuery));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The 64 MiB search's time over the 6.4 MiB one's, best of 3 each.
void BM_GrowthLargeOverSmall(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));  // 0 plain text, 1 page, 2 page with hyphens
    double small = 1e300, large = 1e300;
    for (auto _ : state) {
        for (const std::size_t bytes : {kSmall, kLarge}) {
            double& best = bytes == kSmall ? small : large;
            if (kind == 0) {
                const std::string text = prose(bytes);
                for (int i = 0; i < kRuns; ++i)
                    best = std::min(best, seconds_of([&] {
                        benchmark::DoNotOptimize(dovel_render::text::find_in_text(text, kQuery, false, false, UINT64_MAX));
                    }));
            } else {
                const auto p = page(bytes, kind == 2);
                for (int i = 0; i < kRuns; ++i)
                    best = std::min(best, seconds_of([&] { benchmark::DoNotOptimize(p.find(kQuery)); }));
            }
        }
        state.SetIterationTime(large);
    }
    state.SetLabel(kind == 0 ? "plain text" : kind == 1 ? "page text" : "page text, hyphen at every line end");
    state.counters["small_ms"] = small * 1000;
    state.counters["large_ms"] = large * 1000;
    state.counters["big_over_small"] = small > 0 ? large / small : 0;
}

// ---- memory of many matches ----

void BM_ManyMatchesMemory(benchmark::State& state, const fs::path& file) {
    auto script = [&](int limit) {
        return json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}},
                            {{"tool", "text_extract"}, {"args", {{"doc", 1}}}},
                            {{"tool", "text_find"}, {"args", {{"doc", 1}, {"query", "e"}, {"limit", limit}}}}});
    };
    const Script one(script(1)), many(script(10000));
    Child a, b;
    for (auto _ : state) {
        a.cpu_seconds = b.cpu_seconds = 1e300;
        a.exit_code = b.exit_code = 0;
        a.peak_mib = b.peak_mib = 0;
        for (int i = 0; i < kRuns; ++i) {
            keep_best(a, dovel_testing::run_measured(one.argv()));
            keep_best(b, dovel_testing::run_measured(many.argv()));
        }
        state.SetIterationTime(b.cpu_seconds);
    }
    if (a.exit_code != 0 || b.exit_code != 0) state.SkipWithError("text_find failed");
    state.counters["one_MiB"] = a.peak_mib;
    state.counters["many_MiB"] = b.peak_mib;
    state.counters["mem_ratio"] = a.peak_mib > 0 ? b.peak_mib / a.peak_mib : 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const auto bytes : {kSmall, kLarge}) {
        benchmark::RegisterBenchmark("BM_FindInText", BM_FindInText)->Arg(static_cast<std::int64_t>(bytes))
            ->Unit(benchmark::kMillisecond);
        for (const int hyphens : {0, 1})
            benchmark::RegisterBenchmark("BM_PageFind", BM_PageFind)
                ->Args({static_cast<std::int64_t>(bytes), hyphens})
                ->Unit(benchmark::kMillisecond);
    }
    for (const int kind : {0, 1, 2})
        benchmark::RegisterBenchmark("BM_GrowthLargeOverSmall", BM_GrowthLargeOverSmall)
            ->Arg(kind)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    if (!dovel_testing::corpus_available()) {
        std::fprintf(stderr, "%s\n", dovel_testing::kNoCorpus);
    } else if (!dovel_testing::have_tool("mutool")) {
        std::fprintf(stderr, "mutool not found: the comparisons are skipped\n");
    } else {
        for (const auto& f : dovel_testing::corpus_pdfs("large")) {
            const std::string name = "large/" + f.filename().string();
            benchmark::RegisterBenchmark(("BM_FindLastPageWord/" + name).c_str(), BM_FindLastPageWord, f)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        }
        const auto big = dovel_testing::corpus_dir() / "large/pdfjs_freeculture.pdf";
        if (fs::exists(big))
            benchmark::RegisterBenchmark("BM_ManyMatchesMemory/large/pdfjs_freeculture.pdf", BM_ManyMatchesMemory, big)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
