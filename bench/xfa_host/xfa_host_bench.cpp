// The XFA host's hot paths, each beside its yardstick in the same run:
// building the node table of a form snapshot of 10,000 and 100,000 fields
// against copying the cached table for a later run (at most 0.2× of the
// build; 10× the nodes within 12× the time), and value writes through the
// keyed index: 10,000 and 100,000 writes of one field, one write to each of
// 1,000 and 10,000 fields (10× the writes within 12× the time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "js/xfa/host.h"

namespace {

namespace host = dovel_js::xfa::host;

// Root subform > groups of 8 fields, `fields` fields in all.
std::shared_ptr<const host::XfaNode> snapshot(std::size_t fields) {
    auto root = std::make_shared<host::XfaNode>();
    root->name = "form1";
    root->som = "form1[0]";
    root->kind = host::kSubform;
    std::size_t made = 0;
    for (std::size_t g = 0; made < fields; ++g) {
        host::XfaNode group;
        group.name = "Group";
        group.som = fmt::format("form1[0].Group[{}]", g);
        group.instance_index = g;
        group.kind = host::kSubform;
        for (int k = 0; k < 8 && made < fields; ++k, ++made) {
            host::XfaNode f;
            f.name = fmt::format("Field{}", k);
            f.som = fmt::format("{}.Field{}[0]", group.som, k);
            f.value = "12.50";
            f.kind = host::kField;
            group.children.push_back(std::move(f));
        }
        root->children.push_back(std::move(group));
    }
    return root;
}

void BM_BuildTable(benchmark::State& state) {
    const auto form = snapshot(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        host::XHost h(form, false, "", {});
        benchmark::DoNotOptimize(h.nodes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildTable)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CopyCachedTable(benchmark::State& state) {
    const auto form = snapshot(static_cast<std::size_t>(state.range(0)));
    { host::XHost warm(form, true, "", {}); }
    for (auto _ : state) {
        host::XHost h(form, true, "", {});
        benchmark::DoNotOptimize(h.nodes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyCachedTable)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WritesOneField(benchmark::State& state) {
    const auto form = snapshot(16);
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        host::XHost h(form, true, "", {});
        state.ResumeTiming();
        for (std::size_t i = 0; i < n; ++i) h.set_value(3, "42");
        benchmark::DoNotOptimize(h.effects.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WritesOneField)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WritesManyFields(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto form = snapshot(n);
    { host::XHost warm(form, true, "", {}); }
    for (auto _ : state) {
        state.PauseTiming();
        host::XHost h(form, true, "", {});
        state.ResumeTiming();
        for (std::size_t i = 0; i < h.nodes.size(); ++i)
            if (h.nodes[i].kind == host::kField) h.set_value(i, "42");
        benchmark::DoNotOptimize(h.effects.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WritesManyFields)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
