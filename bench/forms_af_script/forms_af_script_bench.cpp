// AF script reading: the tokenizer over the field scripts of the corpus's
// form and annotation files concatenated (collected through qpdf's JSON
// once) and over generated scripts of alternating divisions and regular
// expressions of 16 MiB and 64 MiB (linear cost); the three setting readers
// of a typical AFNumber_Format script against one tokenizer pass over it;
// SUM over 1,000 and 10,000 field names with a hash-map lookup.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "forms/af/calc.h"
#include "forms/af/qpdf_objects_test.h"
#include "forms/af/script.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_forms::af;

// Collected on the first call and kept. Without the corpus or qpdf the text is empty, which
// `Tokens` reports as an error instead of timing nothing.
const std::string& corpus_scripts() {
    static const std::string all = [] {
        std::string out;
        if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf")) return out;
        for (const char* category : {"forms-acro", "forms-xfa", "annotations"})
            for (const auto& path : dovel_testing::corpus_pdfs(category)) {
                const auto j = qpdf_json::read(path.string(), std::nullopt);
                if (!j) continue;
                // In qpdf's JSON the second element of the "qpdf" array holds the objects. `objs`
                // points into `*j`, so `j` must outlive it.
                const qpdf_json::Objects objs{&(*j)["qpdf"][1]};
                for (const auto& [key, obj] : objs.all->items()) {
                    const nlohmann::json* d = objs.dict(obj);
                    if (!d || !d->contains("/JS")) continue;
                    // The newline keeps the last token of one script from running into the next,
                    // and ends a line comment left open at the end.
                    if (auto js = objs.script((*d)["/JS"])) out += *js + "\n";
                }
            }
        return out;
    }();
    return all;
}

std::string generated(std::size_t bytes) {
    // A slash after a name or `++` divides, while one after the `if (...)` starts an expression.
    // The expression itself holds a slash in a class and an escaped one, neither of which ends it.
    const std::string piece = "a = b / c / 2; if (x) /re[/]+\\/x/gi.test(s); n = m++ / 4;\n";
    std::string s;
    // The result may exceed `bytes` by less than one piece; reserving that much avoids any
    // regrowth.
    s.reserve(bytes + piece.size());
    while (s.size() < bytes) s += piece;
    return s;
}

void Tokens(benchmark::State& state, const std::string& text) {
    if (text.empty()) {
        state.SkipWithError("no corpus scripts (corpus or qpdf missing)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(calc::js_tokens(text).tokens.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TokensCorpusScripts(benchmark::State& state) {
    Tokens(state, corpus_scripts());
}
BENCHMARK(BM_TokensCorpusScripts)->Unit(benchmark::kMillisecond);

void BM_TokensGenerated(benchmark::State& state) {
    // The library may call the function several times while it settles the iteration count, so
    // each text is kept by its size in MiB.
    static std::unordered_map<std::int64_t, std::string> texts;
    auto& text = texts[state.range(0)];
    // The shift turns MiB into bytes: 16 becomes 16,777,216.
    if (text.empty()) text = generated(static_cast<std::size_t>(state.range(0)) << 20);
    Tokens(state, text);
}
BENCHMARK(BM_TokensGenerated)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

constexpr const char* kNumberScript = "AFNumber_Format(2, 0, 0, 0, \"\\u20AC \", true);";

void BM_TokensNumberScript(benchmark::State& state) {
    const std::string_view s = kNumberScript;
    for (auto _ : state) benchmark::DoNotOptimize(calc::js_tokens(s).tokens.size());
}
BENCHMARK(BM_TokensNumberScript);

// One iteration is the sum of all three readers, not the time of one.
void BM_SettingsOfNumberScript(benchmark::State& state) {
    const std::string_view s = kNumberScript;
    for (auto _ : state) {
        benchmark::DoNotOptimize(script::parse_format(s));
        benchmark::DoNotOptimize(script::parse_validate(s));
        benchmark::DoNotOptimize(script::parse_calculate(s));
    }
}
BENCHMARK(BM_SettingsOfNumberScript);

void BM_SumOverNames(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::unordered_map<std::string, std::vector<std::string>> values;
    Calculate::Simple sum{CalcOp::Sum, {}};
    for (std::size_t i = 0; i < n; ++i) {
        sum.names.push_back("field" + std::to_string(i));
        // Values repeat every 100 names: field107 holds "7.25". For 1,000 names they add up to
        // 49,750.
        values[sum.names.back()] = {std::to_string(i % 100) + ".25"};
    }
    // Each call builds a string key and returns a copy of the values, so both are part of the
    // measured time. An unknown name gives an empty list.
    const calc::ValueLookup lookup = [&](std::string_view name) {
        const auto it = values.find(std::string(name));
        return it == values.end() ? std::vector<std::string>{} : it->second;
    };
    const Calculate c = sum;
    for (auto _ : state) benchmark::DoNotOptimize(calc::calculate(c, lookup));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SumOverNames)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
