// PRC tessellations and the product tree walk: a strip of 10,000 and of
// 100,000 triangles with one normal read from a tessellation section (ten
// times the triangles within eleven times the time), with the peak of the
// read against the bytes the mesh stores; the walk alone over 10,000 and
// 100,000 visits (ten times the visits within eleven times the time), and
// the same walk with its tree read from a file structure; and 100,000 items
// placed under a chain of 64 occurrences against the same items under one
// (the placements share their chains, so the deep walk should hold at most
// three times the memory).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "prc/container.h"
#include "prc/mesh.h"
#include "prc/tess.h"
#include "prc/tree.h"
#include "prc/walk.h"
#include "testing/heap/heap_count.h"
#include "testing/prc.h"
#include "testing/prc_tess.h"
#include "testing/prc_tree.h"

namespace {

namespace enc = dovel_testing::prc::tess;
namespace t = dovel_testing::prc::tree;
using dovel_prc::tree::style::Graphics;

// A file structure whose tessellation section holds one mesh: a strip of
// `n` triangles over n + 2 points with one normal.
dovel_prc::FileStructure strip(std::uint32_t n) {
    enc::Mesh m;
    for (std::uint32_t i = 0; i < n + 2; ++i) m.coordinates.insert(m.coordinates.end(), {double(i), double(i % 2), 0});
    m.normals = {0, 0, 1};
    enc::Face f;
    f.used_entities = 0x0080;
    f.sizes = {1, 0x40000000u | (n + 2)};
    m.faces = {f};
    m.indices.push_back(0);
    for (std::uint32_t i = 0; i < n + 2; ++i) m.indices.push_back(3 * i);
    dovel_testing::prc::BitWriter g;
    dovel_testing::prc::write_schema(g, {});
    dovel_testing::prc::BitWriter w;
    enc::section(w, {[&](dovel_testing::prc::BitWriter& b) { enc::mesh(b, m, 8137, {}); }}, {});
    dovel_prc::FileStructure fs;
    fs.globals = g.data();
    fs.tessellation = w.data();
    fs.authoring_version = 8137;
    return fs;
}

// What a mesh holds in its arrays.
double stored_bytes(const dovel_prc::tess::TriangleMesh& m) {
    return static_cast<double>(m.points.size() * sizeof(m.points[0]) + m.triangles.size() * sizeof(m.triangles[0]) +
                               m.normals.size() * sizeof(m.normals[0]) +
                               m.normal_triangles.size() * sizeof(m.normal_triangles[0]) +
                               m.face_ranges.size() * sizeof(m.face_ranges[0]) + m.styles.size() * sizeof(m.styles[0]) +
                               m.uvs.size() * sizeof(m.uvs[0]));
}

void BM_Strip(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto fs = strip(n);
    std::int64_t held = 0;
    double stored = 0;
    for (auto _ : state) {
        dovel_testing::heap::PeakMeter meter;
        auto r = fs.tessellations_within(&dovel_testing::prc::complete_double_table());
        if (!r || r->size() != 1 || !std::holds_alternative<dovel_prc::tess::TriangleMesh>((*r)[0])) {
            state.SkipWithError("the strip did not read as one mesh");
            return;
        }
        state.PauseTiming();
        held = meter.peak();
        stored = stored_bytes(std::get<dovel_prc::tess::TriangleMesh>((*r)[0]));
        r->clear();
        state.ResumeTiming();
    }
    state.counters["peak_bytes_per_triangle"] = static_cast<double>(held) / n;
    state.counters["stored_bytes_per_triangle"] = stored / n;
    state.counters["peak_over_stored"] = stored > 0 ? static_cast<double>(held) / stored : 0;
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Strip)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One drawn item.
dovel_prc::tree::Item item() {
    dovel_prc::tree::Item it;
    it.graphics = it.graphics.pushed(Graphics{0, 0, Graphics::kShow});
    it.tessellation = 1;
    return it;
}

dovel_prc::tree::Product shown(std::uint32_t part) {
    dovel_prc::tree::Product p;
    p.graphics.behaviour = Graphics::kShow;
    p.part = part;
    return p;
}

// A root whose `n` sons each place part 1 with one item: n + 1 visits.
dovel_prc::tree::Tree flat_tree(std::uint32_t n) {
    dovel_prc::tree::Tree tree;
    tree.parts = {{item()}};
    tree.products.push_back(shown(0));
    for (std::uint32_t i = 0; i < n; ++i) {
        tree.products[0].sons.push_back(i + 1);
        tree.products.push_back(shown(1));
    }
    return tree;
}

// A chain of `depth` occurrences, the last placing part 1 with `items` items.
dovel_prc::tree::Tree chain_tree(std::uint32_t depth, std::uint32_t items) {
    dovel_prc::tree::Tree tree;
    tree.parts = {std::vector<dovel_prc::tree::Item>(items, item())};
    for (std::uint32_t d = 0; d < depth; ++d) {
        tree.products.push_back(shown(d + 1 == depth ? 1 : 0));
        if (d + 1 < depth) tree.products.back().sons.push_back(d + 1);
    }
    return tree;
}

// A walk over a copy of the tree, made before anything is measured.
std::unique_ptr<dovel_prc::tree::walk::Walk> prepared(const dovel_prc::tree::Tree& tree) {
    using dovel_prc::tree::walk::Walk;
    std::vector<Walk::Structure> structures;
    structures.push_back({tree, dovel_prc::UniqueId{1, 1, 1, 1}, {}});
    return std::make_unique<Walk>(std::move(structures),
                                  std::make_shared<const dovel_prc::tree::style::PaintTables>(1));
}

std::vector<dovel_prc::tree::Placement> run(dovel_prc::tree::walk::Walk& w) {
    if (!w.occurrence(0, 0, dovel_prc::geometry::Matrix::identity(), {}, dovel_prc::tree::walk::WalkState{}))
        return {};
    return w.take();
}

void BM_Walk(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto tree = flat_tree(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto w = prepared(tree);
        state.ResumeTiming();
        auto placed = run(*w);
        if (placed.size() != n) {
            state.SkipWithError("the walk did not place every son");
            return;
        }
        benchmark::DoNotOptimize(placed.data());
        state.PauseTiming();
        placed = {};
        w.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Walk)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same walk with the tree section and the model file read from bytes.
void BM_WalkRead(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    t::Structure s;
    dovel_testing::prc::entities::RepItem it;
    it.type = 238;
    it.tessellation = 1;
    s.tree.parts = {{{}, {it}}};
    t::Occurrence root;
    for (std::uint32_t i = 0; i < n; ++i) {
        root.sons.push_back(i + 1);
        t::Occurrence son;
        son.part = 1;
        s.tree.occurrences.push_back(son);
    }
    s.tree.occurrences.insert(s.tree.occurrences.begin(), root);
    const dovel_prc::PrcFile file = t::file({s}, {{dovel_prc::UniqueId{1, 1, 1, 1}, 1}});
    for (auto _ : state) {
        auto placed = file.walk_within(&dovel_testing::prc::complete_double_table());
        if (!placed || placed->size() != n) {
            state.SkipWithError(placed ? "the walk did not place every son" : placed.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(placed->data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WalkRead)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ChainMemory(benchmark::State& state) {
    const auto depth = static_cast<std::uint32_t>(state.range(0));
    constexpr std::uint32_t kItems = 100'000;
    const auto tree = chain_tree(depth, kItems);
    std::int64_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = prepared(tree);
        state.ResumeTiming();
        dovel_testing::heap::PeakMeter meter;
        auto placed = run(*w);
        if (placed.size() != kItems) {
            state.SkipWithError("the walk did not place every item");
            return;
        }
        state.PauseTiming();
        held = meter.peak();
        placed = {};
        w.reset();
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(held) / 1e6;
}
BENCHMARK(BM_ChainMemory)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
