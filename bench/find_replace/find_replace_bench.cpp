// Paragraph features over every page of each long corpus document (large/),
// processor time, best of 3:
// - find and replace: `plan_replace` of one word (the first word of 6 to 12
//   letters of the document's first paragraphs) by its reverse over all
//   pages, against reading every page's paragraphs once (`text_blocks`);
//   the planning cost per rewritten paragraph (the plan's time less one
//   reading, divided by the rewrites) is reported too;
// - the tagging preview of every page against `text_blocks` of the same
//   pages.
//
// Counters: pages, blocks_ms, plan_ms, plan_ratio, rewrites, ms_per_rewrite,
// preview_ms, preview_ratio. Needs the corpus (../shared/corpus).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <filesystem>

#include "edit/text/blocks.h"
#include "engine/find_replace.h"
#include "engine/session.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
namespace fr = dovel_engine::find_replace;

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F>
double best_of_3(F&& f) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const double t0 = cpu_now();
        f();
        best = std::min(best, cpu_now() - t0);
    }
    return best;
}

std::string a_word(const std::vector<dovel_edit::text::blocks::TextBlock>& blocks) {
    for (const auto& b : blocks) {
        std::string w;
        for (char c : b.text + " ") {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                w += c;
                continue;
            }
            if (w.size() >= 6 && w.size() <= 12) return w;
            w.clear();
        }
    }
    return "document";
}

void BM_ParagraphFeatures(benchmark::State& state, const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    dovel_engine::session::Session s;
    const dovel_engine::document::Document* doc = nullptr;
    if (bytes) {
        auto id = s.open(file.filename().string(), std::nullopt,
                         std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (id) doc = s.get(*id);
    }
    if (!doc || !doc->editor) {
        state.SkipWithError("the file does not open for editing");
        return;
    }
    const auto& cos = doc->editor->cos;
    const std::uint64_t pages = doc->info().page_count();
    std::vector<std::uint64_t> all(pages);
    for (std::uint64_t p = 0; p < pages; ++p) all[p] = p;
    std::string word = "document";
    for (std::uint64_t p = 0; p < pages && word == "document"; ++p)
        if (auto b = dovel_edit::text::blocks::text_blocks(cos, p); b && !b->empty()) word = a_word(*b);
    std::string reversed(word.rbegin(), word.rend());
    double blocks = 0, plan = 0, preview = 0;
    std::uint64_t rewrites = 0;
    for (auto _ : state) {
        blocks = best_of_3([&] {
            for (std::uint64_t p = 0; p < pages; ++p) benchmark::DoNotOptimize(dovel_edit::text::blocks::text_blocks(cos, p));
        });
        plan = best_of_3([&] {
            auto r = doc->plan_replace(all, {word, reversed, false, false}, fr::All{}, std::nullopt);
            if (r && r->edit)
                if (const auto* batch = std::get_if<dovel_engine::edit::Batch>(&r->edit->v)) rewrites = batch->edits.size();
            benchmark::DoNotOptimize(r);
        });
        preview = best_of_3([&] {
            for (std::uint64_t p = 0; p < pages; ++p) benchmark::DoNotOptimize(doc->autotag_preview(p));
        });
        state.SetIterationTime(plan + preview);
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["blocks_ms"] = blocks * 1000;
    state.counters["plan_ms"] = plan * 1000;
    state.counters["plan_ratio"] = blocks > 0 ? plan / blocks : 0;
    state.counters["rewrites"] = static_cast<double>(rewrites);
    state.counters["ms_per_rewrite"] = rewrites ? (plan - blocks) * 1000 / static_cast<double>(rewrites) : 0;
    state.counters["preview_ms"] = preview * 1000;
    state.counters["preview_ratio"] = blocks > 0 ? preview / blocks : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (dovel_testing::corpus_available())
        for (const fs::path& f : dovel_testing::corpus_pdfs("large"))
            benchmark::RegisterBenchmark(("BM_ParagraphFeatures/" + f.filename().string()).c_str(), BM_ParagraphFeatures, f)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
