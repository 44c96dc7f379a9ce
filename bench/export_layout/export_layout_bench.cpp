// The office export page model against the text reader it is built from.
// On every page of the text and large corpus categories: the model's
// export sequence (tables, paragraphs, reading order) of the page against
// `reading_blocks_checked` of the same page (goal: at most 0.5 times its
// time), both summed over the category's pages, best of 3. Peak heap of the
// sequence against the page model's own size (goal: at most 3 times), the
// largest ratio over the pages. Then generated pages: 200 and 2,000 blocks
// (goal: 10 times the blocks within 12 times the time, greedy ordering) and
// 5,000 and 50,000 blocks (sorted ordering, linear-logarithmic).
//
// Counters: model_ms, reader_ms, vs_reader; peak_vs_model; per size, ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "edit/text/blocks.h"
#include "export/layout.h"
#include "testing/corpus.h"
#include "testing/heap/heap_count.h"
#include "testing/office/office_page.h"

namespace {

namespace fs = std::filesystem;
namespace l = dovel_export::layout;
using dovel_cos::document::Document;
using Clock = std::chrono::steady_clock;

struct Loaded {
    std::vector<std::unique_ptr<Document>> docs;
    std::vector<std::pair<const Document*, std::uint64_t>> pages;
    std::vector<l::Page> models;
};

Loaded load(const std::string& category) {
    Loaded out;
    for (const fs::path& file : dovel_testing::corpus_pdfs(category)) {
        auto bytes = dovel_testing::read_file(file);
        if (!bytes) continue;
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!doc) continue;
        out.docs.push_back(std::make_unique<Document>(std::move(*doc)));
        const Document& d = *out.docs.back();
        for (std::uint64_t p = 0;; ++p) {
            auto model = dovel_testing::office::page_model(d, p);
            if (!model) break;
            out.pages.emplace_back(&d, p);
            out.models.push_back(std::move(*model));
        }
    }
    return out;
}

// Bytes a page model holds.
std::size_t model_bytes(const l::Page& page) {
    std::size_t n = sizeof page + page.blocks.capacity() * sizeof(l::Block) + page.rules.capacity() * sizeof(l::Rule) +
                    page.images.capacity() * sizeof(l::Image);
    for (const auto& b : page.blocks) n += b.text.capacity() > 15 ? b.text.capacity() + 1 : 0;
    return n;
}

template <class F>
double best_ms(F&& f) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

void CorpusCategory(benchmark::State& state, const std::string& category) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError("no corpus");
        return;
    }
    const Loaded loaded = load(category);
    for (auto _ : state) {
        const double reader = best_ms([&] {
            for (const auto& [doc, p] : loaded.pages)
                benchmark::DoNotOptimize(dovel_edit::text::blocks::reading_blocks_checked(*doc, p));
        });
        const double model = best_ms([&] {
            for (const auto& page : loaded.models) {
                const std::vector<l::Page> one{page};
                benchmark::DoNotOptimize(l::items(one));
            }
        });
        double worst_peak = 0;
        for (const auto& page : loaded.models) {
            const std::vector<l::Page> one{page};
            const auto size = static_cast<double>(model_bytes(page));
            dovel_testing::heap::PeakMeter meter;
            benchmark::DoNotOptimize(l::items(one));
            worst_peak = std::max(worst_peak, static_cast<double>(meter.peak()) / size);
        }
        state.counters["pages"] = static_cast<double>(loaded.models.size());
        state.counters["model_ms"] = model;
        state.counters["reader_ms"] = reader;
        state.counters["vs_reader"] = model / reader;
        state.counters["peak_vs_model"] = worst_peak;
    }
}

// A page of `n` blocks in two columns of lines, with a table-like grid.
l::Page generated(std::size_t n) {
    l::Page page;
    for (std::size_t i = 0; i < n; ++i) {
        const double column = (i % 2) ? 320 : 72;
        const double top = 100000 - static_cast<double>(i / 2) * 12;
        l::Block b;
        b.text = fmt::format("line {} of the page with some words", i);
        b.rect = {column, top - 10, column + 220, top};
        b.size = 10;
        page.blocks.push_back(std::move(b));
    }
    return page;
}

void Scaling(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<l::Page> pages{generated(n)};
    for (auto _ : state) benchmark::DoNotOptimize(l::items(pages));
    state.counters["blocks"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK_CAPTURE(CorpusCategory, text, std::string("text"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorpusCategory, large, std::string("large"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Scaling)->Arg(200)->Arg(2000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
