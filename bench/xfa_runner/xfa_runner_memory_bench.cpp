// The script tree of a generated form of 200,000 objects at most: the live
// form's heap against the peak while its script tree is built (at most 2x),
// counted by the replaced allocation functions of this program alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/xfa/to_js.h"
#include "testing/heap/heap_count.h"
#include "xfa/form_testing.h"
#include "xfa/script.h"

namespace {

namespace xfa = dovel_engine::xfa;

// Counts the node itself and, by recursion, all its descendants: a leaf gives 1, a parent with two
// leaves gives 3. The recursion goes as deep as the tree.
std::size_t nodes(const dovel_xfa::script::FormNode& n) {
    std::size_t count = 1;
    for (const auto& c : n.children) count += nodes(c);
    return count;
}

void BM_ScriptTreeMemory(benchmark::State& state) {
    // Sections of rows, as many as the builder takes before its cut.
    const auto rows = static_cast<std::size_t>(state.range(0));
    // Built on the first call only, so the repetitions share one generated file; the captured row
    // count is read just that once.
    static const std::string pdf = [rows] {
        dovel_xfa::form_testing::DynamicForm shape;
        shape.rows = rows;
        shape.sections = 40;
        return dovel_xfa::form_testing::dynamic_form_pdf(shape);
    }();
    auto doc = std::move(*dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end())));
    auto parsed = dovel_xfa::script::template_of(doc);
    if (!parsed) return state.SkipWithError("the generated form does not read");
    const auto data = dovel_xfa::script::data_of(doc);
    const auto overrides = dovel_xfa::script::overrides(doc);
    const auto uses = dovel_xfa::script::page_area_uses(doc, parsed->root);
    // Declared outside the loop because the counters are filled in after it; each pass overwrites
    // them, so they show the last one.
    std::int64_t live_bytes = 0, live_peak = 0, tree_bytes = 0, tree_peak = 0;
    std::size_t objects = 0;
    bool cut = false;
    for (auto _ : state) {
        namespace heap = dovel_testing::heap;
        std::optional<dovel_xfa::script::LiveForm> live;
        {
            // The form is held by `live`, outside this block, so its memory is still allocated
            // when the difference from this reading is taken.
            const std::int64_t before = heap::live_bytes();
            heap::PeakMeter meter;
            live = dovel_xfa::script::form_tree_paged(parsed->root, data ? &*data : nullptr,
                                                      overrides, uses);
            live_peak = meter.peak();
            live_bytes = heap::live_bytes() - before;
        }
        // A template of its own: every set converted, nothing kept.
        dovel_xfa::model::Template fresh;
        {
            const std::int64_t before = heap::live_bytes();
            heap::PeakMeter meter;
            // `tree` has to be alive when `tree_bytes` is read below; it is freed only at the end
            // of the block.
            auto tree = xfa::to_js::tree(live->root, fresh);
            tree_peak = meter.peak();
            tree_bytes = heap::live_bytes() - before;
            benchmark::DoNotOptimize(tree);
        }
        // Counted after both measuring blocks, though still within the timed loop, so the walk
        // adds to the reported milliseconds.
        objects = nodes(live->root);
        cut = live->truncated;
    }
    std::cerr << objects << " objects" << (cut ? ", cut short" : "") << "\n";
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["cut_short"] = cut ? 1 : 0;
    state.counters["live_MB"] = static_cast<double>(live_bytes) / 1e6;
    state.counters["live_peak_MB"] = static_cast<double>(live_peak) / 1e6;
    state.counters["tree_MB"] = static_cast<double>(tree_bytes) / 1e6;
    state.counters["tree_peak_MB"] = static_cast<double>(tree_peak) / 1e6;
    // The tree's peak over the form's retained heap: a peak of 450 MB over 300 MB live gives 1.5.
    // Zero stands in when no growth was measured, avoiding a division by zero.
    state.counters["tree_peak_per_live"] =
        live_bytes > 0 ? static_cast<double>(tree_peak) / static_cast<double>(live_bytes) : 0;
}

BENCHMARK(BM_ScriptTreeMemory)
    ->Unit(benchmark::kMillisecond)
    ->Arg(624)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
