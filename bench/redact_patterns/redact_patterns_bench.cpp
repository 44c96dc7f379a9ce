// The sensitive-data finders: every built-in pattern over the text of all
// corpus pages joined (pdftotext's reading) and over ten copies of it, and
// over generated texts of 10 and 100 million characters, so the growth of
// ten times the text shows beside the time; the heap each search needs
// beyond the text and its result is printed first. Then the three user
// expressions of the corpus check run page by page against `grep -o -E` with
// the same expression over the same text in a file, in the same run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "redact/patterns.h"
#include "redact/user_regex.h"
#include "testing/corpus.h"

namespace {

// Heap bytes in use through operator new, and the most since last reset.
std::size_t heap_now = 0, heap_peak = 0;

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    heap_now += malloc_usable_size(p);
    heap_peak = std::max(heap_peak, heap_now);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    heap_now -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using namespace dovel_redact;

// Every corpus page's text (pdftotext -raw), as UTF-8, pages apart.
const std::vector<std::string>& corpus_pages() {
    static const std::vector<std::string> pages = [] {
        std::vector<std::string> out;
        if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("pdftotext")) return out;
        for (const fs::path& file : dovel_testing::corpus_pdfs()) {
            if (file.filename() == "pdfjs_bomb_giant.pdf") continue;  // pdftotext runs for minutes on it
            auto run = dovel_testing::peer_run({"pdftotext", "-raw", "-enc", "UTF-8", file.string(), "-"}, 120);
            if (run.exit_code != 0) continue;
            std::size_t from = 0;
            while (from < run.out.size()) {
                std::size_t to = run.out.find('\f', from);
                if (to == std::string::npos) to = run.out.size();
                out.push_back(run.out.substr(from, to - from));
                from = to + 1;
            }
        }
        return out;
    }();
    return pages;
}

const std::u32string& corpus_text(int copies) {
    static const std::u32string one = [] {
        std::string all;
        for (const std::string& p : corpus_pages()) all += p + " ";
        return dovel_redact::patterns::chars(all);
    }();
    static const std::u32string ten = [] {
        std::u32string t;
        t.reserve(one.size() * 10);
        for (int k = 0; k < 10; ++k) t += one;
        return t;
    }();
    return copies == 1 ? one : ten;
}

// Words, numbers, dates, phone numbers, addresses and IBANs in random order.
std::u32string generated(std::size_t size) {
    static const std::u32string_view pieces[] = {
        U"the ", U"report ", U"Müller ", U"2020-03-05 ", U"5 March 2020 ", U"(555) 123-4567 ", U"+49 30 1234567 ",
        U"jane.doe@example.com ", U"4111 1111 1111 1111 ", U"123-45-6789 ", U"DE89 3704 0044 0532 0130 00 ",
        U"12,345.67 ", U"page 7 of 12 ", U"Tel: 5551234567 ", U"\u65e5\u672c\u8a9e ", U"a.b.c ",
    };
    std::mt19937 random(7);
    std::u32string out;
    out.reserve(size + 64);
    while (out.size() < size) out += pieces[random() % std::size(pieces)];
    out.resize(size);
    return out;
}

const std::u32string& generated_text(std::size_t millions) {
    static const std::u32string ten = generated(10'000'000), hundred = generated(100'000'000);
    return millions == 10 ? ten : hundred;
}

void BM_PatternCorpus(benchmark::State& state) {
    const patterns::Pattern p(patterns::kPatterns[state.range(0)]);
    const std::u32string& text = corpus_text(static_cast<int>(state.range(1)));
    if (text.empty()) {
        state.SkipWithError("no corpus or pdftotext");
        return;
    }
    state.SetLabel(fmt::format("{} x{}", p.id(), state.range(1)));
    std::size_t found = 0;
    for (auto _ : state) found = patterns::find(p, text).size();
    state.counters["matches"] = static_cast<double>(found);
    state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PatternCorpus)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 10}})->Unit(benchmark::kMillisecond);

void BM_PatternGenerated(benchmark::State& state) {
    const patterns::Pattern p(patterns::kPatterns[state.range(0)]);
    const std::u32string& text = generated_text(static_cast<std::size_t>(state.range(1)));
    state.SetLabel(fmt::format("{} {}M", p.id(), state.range(1)));
    std::size_t found = 0;
    for (auto _ : state) found = patterns::find(p, text).size();
    state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_PatternGenerated)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {10, 100}})->Unit(benchmark::kMillisecond);

const char* kExpressions[] = {"(?i)\\bthe\\b", "[0-9]+", "(?i)united\\s+states"};
// The same expressions as grep reads them.
const std::vector<std::string> kGrep[] = {
    {"grep", "-o", "-i", "-E", "\\bthe\\b"},
    {"grep", "-o", "-E", "[0-9]+"},
    {"grep", "-o", "-i", "-E", "united[[:space:]]+states"},
};

void BM_UserRegex(benchmark::State& state) {
    const auto& pages = corpus_pages();
    if (pages.empty()) {
        state.SkipWithError("no corpus or pdftotext");
        return;
    }
    std::vector<std::u32string> texts;
    for (const std::string& p : pages) texts.push_back(dovel_redact::patterns::chars(p));
    auto re = user_regex::UserRegex::compile(kExpressions[state.range(0)]);
    if (!re) {
        state.SkipWithError("refused");
        return;
    }
    state.SetLabel(kExpressions[state.range(0)]);
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto& t : texts)
            if (auto r = re->find(t)) found += r->size();
    }
    state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_UserRegex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Grep(benchmark::State& state) {
    const auto& pages = corpus_pages();
    if (pages.empty() || !dovel_testing::have_tool("grep")) {
        state.SkipWithError("no corpus, pdftotext or grep");
        return;
    }
    static dovel_testing::TempDir dir;
    const std::string path = (dir / "pages.txt").string();
    if (!fs::exists(path)) {
        std::string all;
        for (const std::string& p : pages) all += p + "\n";
        dovel_testing::write_file(path, all.data(), all.size());
    }
    auto argv = kGrep[state.range(0)];
    argv.push_back(path);
    state.SetLabel(kExpressions[state.range(0)]);
    std::size_t lines = 0;
    for (auto _ : state) {
        auto run = dovel_testing::run_tool(argv, "", 600);
        lines = static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
    }
    state.counters["matches"] = static_cast<double>(lines);
}
BENCHMARK(BM_Grep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heap one search holds at its deepest beyond its result, on the
// generated texts of 10 and 100 million characters (counted by this
// program's operator new).
void report_memory() {
    for (std::size_t millions : {std::size_t{10}, std::size_t{100}}) {
        const std::u32string& text = generated_text(millions);
        for (patterns::Pattern::Value v : patterns::kPatterns) {
            const std::size_t before = heap_now;
            heap_peak = before;
            const auto result = patterns::find(v, text);
            // The result grows by doubling: as it moves, its old buffer (half
            // the new one) is held too.
            const std::size_t result_bytes = result.capacity() * sizeof(patterns::Range) * 3 / 2;
            const std::size_t beyond = heap_peak - before > result_bytes ? heap_peak - before - result_bytes : 0;
            fmt::print("{}M characters, {}: {} matches, heap beyond the text and the result {} bytes\n", millions,
                       patterns::Pattern(v).id(), result.size(), beyond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    report_memory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
