// Jobs of a realm with 50 document-level scripts (the corpus's JavaScript
// texts, repeated to 50): the first job builds the realm, installs the API
// and runs the scripts; a second job in the kept realm runs only its event
// script (at most 1/20 of the first); an English re-run builds its own
// context each time (at most 1.5× a first job). BM_ThousandJobs reports the
// heap after the 10th and the 1,000th job of a one-line script.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "js/corpus_scripts_test.h"
#include "js/job.h"

namespace {

using namespace dovel_js;

const std::vector<std::string>& doc_scripts() {
    static const std::vector<std::string> scripts = [] {
        std::set<std::string> unique;
        if (dovel_testing::corpus_available())
            for (const auto& path : dovel_testing::corpus_pdfs())
                for (auto& s : testing::corpus_file_scripts(path))
                    if (!s.empty()) unique.insert(std::move(s));
        std::vector<std::string> out;
        for (std::size_t i = 0; out.size() < 50; ++i) {
            if (unique.empty()) {
                out.push_back("function f" + std::to_string(i) + "(a) { var s = 0; for (var k = 0; k < a; k++) s += k;"
                              " return s; } var g" + std::to_string(i) + " = f" + std::to_string(i) + "(100);");
                continue;
            }
            auto it = unique.begin();
            std::advance(it, i % unique.size());
            // Each copy its own function scope, so redefinitions cost alike.
            out.push_back("(function () {\n" + *it + "\n});");
        }
        return out;
    }();
    return scripts;
}

session::Job job(std::string source) {
    session::Job j;
    j.event = model::Event::field("Keystroke", "f", "v");
    j.source = std::move(source);
    j.doc_scripts = doc_scripts();
    return j;
}

void BM_FirstJob(benchmark::State& state) {
    doc_scripts();  // reads the corpus once, outside the timing
    for (auto _ : state) {
        session::Realm realm;
        benchmark::DoNotOptimize(realm.run_job(job("event.rc = true")));
    }
}
BENCHMARK(BM_FirstJob)->Unit(benchmark::kMillisecond);

void BM_KeptRealmJob(benchmark::State& state) {
    session::Realm realm;
    realm.run_job(job("event.rc = true"));
    for (auto _ : state) benchmark::DoNotOptimize(realm.run_job(job("event.rc = true")));
}
BENCHMARK(BM_KeptRealmJob)->Unit(benchmark::kMillisecond);

void BM_EnglishRerun(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(session::english_rerun(job("event.rc = true")));
}
BENCHMARK(BM_EnglishRerun)->Unit(benchmark::kMillisecond);

void BM_ThousandJobs(benchmark::State& state) {
    for (auto _ : state) {
        session::Realm realm;
        double after10 = 0;
        for (int i = 1; i <= 1000; ++i) {
            realm.run_job(job("console.println('x' + event.value)"));
            if (i == 10) after10 = static_cast<double>(realm.context()->memory_used());
        }
        state.counters["heap_after_10"] = after10;
        state.counters["heap_after_1000"] = static_cast<double>(realm.context()->memory_used());
    }
}
BENCHMARK(BM_ThousandJobs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
