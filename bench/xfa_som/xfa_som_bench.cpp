// SOM resolution and the property objects of XFA scripts, each size beside
// ten times that size in the same run: "..name" over node tables of 10,000
// and 100,000 fields, "item[*]" over 1,000 and 10,000 instances (10× the
// nodes within 12× the time), and 10,000 against 100,000 property reads
// through property objects in one script (within 12×, the engine's heap
// flat: every object is made fresh and released).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "js/engine.h"
#include "js/xfa/host.h"
#include "js/xfa/nodes.h"
#include "js/xfa/objects.h"
#include "js/xfa/props.h"

namespace {

namespace host = dovel_js::xfa::host;
namespace nodes = dovel_js::xfa::nodes;
namespace props = dovel_js::xfa::props;

// The node table of a snapshot: form > form1 > groups of 8 fields,
// `fields` fields in all (built as a run builds it, names shared).
std::vector<host::HNode> groups(std::size_t fields) {
    host::XfaNode root;
    root.name = "form1";
    root.som = "form1[0]";
    root.kind = host::kSubform;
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
            f.kind = host::kField;
            group.children.push_back(std::move(f));
        }
        root.children.push_back(std::move(group));
    }
    return host::flattened(root);
}

void BM_DescendantName(benchmark::State& state) {
    const auto t = groups(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nodes::resolve_som(t, 0, "..Field7"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DescendantName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AllInstances(benchmark::State& state) {
    std::vector<host::HNode> t(2);
    t[0].name = "form";
    t[0].children = {1};
    t[1].name = "form1";
    t[1].parent = 0;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        host::HNode n;
        n.name = "item";
        n.parent = 1;
        t.push_back(n);
        t[1].children.push_back(t.size() - 1);
    }
    for (auto _ : state) benchmark::DoNotOptimize(nodes::resolve_som(t, 1, "item[*]"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AllInstances)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PropertyReads(benchmark::State& state) {
    auto t = groups(16);
    auto border = std::make_shared<props::XfaProps>();
    border->children.push_back(props::XfaProp{"border", {}, {props::XfaProp{"edge", {{"thickness", "2pt"}}, {}, nullptr}}, nullptr});
    t[3].properties = border;
    const std::string script = fmt::format(
        "var s = 0; for (var i = 0; i < {}; i++) {{ s += F.border.edge.thickness.length; }} s", state.range(0));
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto ctx = dovel_js::engine::Context::make(dovel_js::engine::Hooks::NoCodeFromStrings);
        ctx->set_limits(10000000, 256);
        host::install(*ctx, std::make_shared<host::XHost>(t, "", host::Settings{}));
        (void)ctx->protect([&] {
            duk_push_global_object(ctx->duk());
            nodes::node_object(ctx->duk(), 3);
            duk_put_prop_string(ctx->duk(), -2, "F");
            duk_pop(ctx->duk());
        });
        const std::size_t before = ctx->memory_used();
        state.ResumeTiming();
        auto r = ctx->evaluate(script);
        state.PauseTiming();
        if (!r) state.SkipWithError(r.error().display.c_str());
        peak = std::max(peak, ctx->memory_used() - std::min(before, ctx->memory_used()));
        state.ResumeTiming();
    }
    state.counters["heap_growth_bytes"] = static_cast<double>(peak);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropertyReads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
