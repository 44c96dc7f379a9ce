// PRC entities: a globals entity of 10,000 and of 100,000 colours, styles
// and materials, and a representation tree of 10,000 and of 100,000 items,
// read through the entity context (the work should grow with the entities:
// ten times the entities within eleven times the time), with the bytes held
// per stored entry; and 100,000 items inside sets nested 64 deep against the
// same items at depth 1 (the items share their sets' chains, so the deep
// tree should hold at most three times the memory).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "prc/entity.h"
#include "prc/schema.h"
#include "testing/heap/heap_count.h"
#include "testing/prc.h"
#include "testing/prc_entities.h"

namespace {

namespace enc = dovel_testing::prc::entities;
using dovel_prc::BitReader;
using dovel_prc::entity::Ctx;
using dovel_testing::prc::BitWriter;

std::vector<std::uint8_t> globals_bytes(std::uint32_t n) {
    enc::GlobalsRecord g;
    for (std::uint32_t i = 0; i < n; ++i) {
        g.colours.push_back({0.5, 0.25, 1});
        enc::MaterialRecord m;
        m.indices = {1, 3 * (i % 7) + 1, 1, 1};
        g.materials.push_back(m);
        enc::StyleRecord s;
        s.index = 3 * (i % 5) + 1;
        s.transparency = static_cast<std::uint8_t>(i);
        g.styles.push_back(s);
    }
    BitWriter w;
    dovel_testing::prc::write_schema(w, {});
    enc::globals(w, g, {});
    return w.data();
}

// `n` leaves, in one set at depth 1 or inside sets nested `depth` deep
// (the innermost holding all the leaves).
std::vector<std::uint8_t> tree_bytes(std::uint32_t n, int depth) {
    enc::RepItem inner;
    inner.type = 239;
    inner.tessellation = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        enc::RepItem leaf;
        leaf.type = 238;
        leaf.graphics.ref.unique_id = i;
        leaf.coordinate_system = 1;
        inner.members.push_back(leaf);
    }
    for (int d = 1; d < depth; ++d) {
        enc::RepItem outer;
        outer.type = 239;
        outer.tessellation = 0;
        outer.coordinate_system = 2;
        outer.members.push_back(std::move(inner));
        inner = std::move(outer);
    }
    BitWriter w;
    dovel_testing::prc::write_schema(w, {});
    enc::representation_item(w, inner, {});
    return w.data();
}

Ctx context(const std::vector<std::uint8_t>& bytes) {
    BitReader r(bytes);
    r.use_double_table(dovel_testing::prc::complete_double_table());
    auto schema = dovel_prc::Schema::read(r);
    return Ctx(r, std::make_shared<const dovel_prc::Schema>(std::move(*schema)), 8137);
}

void BM_Globals(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto bytes = globals_bytes(n);
    std::int64_t held = 0;
    for (auto _ : state) {
        Ctx c = context(bytes);
        dovel_testing::heap::PeakMeter meter;
        auto g = c.globals();
        if (!g) {
            state.SkipWithError(g.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(g->styles.size());
        state.PauseTiming();
        held = meter.peak();
        g.value() = {};
        state.ResumeTiming();
    }
    state.counters["bytes_per_entry"] = static_cast<double>(held) / (3.0 * n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Globals)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ItemTree(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const int depth = static_cast<int>(state.range(1));
    const auto bytes = tree_bytes(n, depth);
    std::int64_t held = 0;
    for (auto _ : state) {
        Ctx c = context(bytes);
        dovel_testing::heap::PeakMeter meter;
        std::vector<dovel_prc::tree::Item> items;
        if (auto r = c.representation_item({}, items, 0); !r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(items.size());
        state.PauseTiming();
        held = meter.peak();
        items.clear();
        items.shrink_to_fit();
        state.ResumeTiming();
    }
    state.counters["peak_bytes_per_item"] = static_cast<double>(held) / n;
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ItemTree)->Args({10'000, 1})->Args({100'000, 1})->Args({100'000, 64})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
