// Document store hot paths: loading every object of a large file once its
// index is read, answering objects from the shared cache, looking one
// object up in the index, and copying a handle.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "filters/flate.h"

namespace {

using dovel_cos::document::CompactSection;
using dovel_cos::document::Document;
using dovel_cos::document::xref::XrefIndex;
using dovel_cos::object::Object;

constexpr std::uint32_t kPerStream = 100;

std::string body(std::uint32_t n) {
    switch (n % 4) {
        case 0: return fmt::format("<< /Type /Annot /Subtype /Link /Rect [0 0 {} 20] /Border [0 0 0] /P 3 0 R >>", n % 600);
        case 1: return fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R >>", n + 1);
        case 2: return fmt::format("[{} 0 R /XYZ 0 792 null]", n);
        default: return fmt::format("(Object number {} with some text)", n);
    }
}

std::string deflate(const std::string& s) {
    auto z = dovel_filters::flate::encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    return {z.begin(), z.end()};
}

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A file of `count` objects in Flate object streams of 100, indexed by one
// Flate cross-reference stream; answers the document with its index read.
Document generate(std::uint32_t count) {
    std::string text = "%PDF-1.7\n";
    std::uint32_t streams = (count + kPerStream - 1) / kPerStream;
    std::uint32_t first_container = count + 1;
    std::vector<std::uint64_t> container_at(streams);
    for (std::uint32_t s = 0; s < streams; ++s) {
        std::string head, data;
        for (std::uint32_t k = 0; k < kPerStream && s * kPerStream + k < count; ++k) {
            std::uint32_t n = s * kPerStream + k + 1;
            head += fmt::format("{} {} ", n, data.size());
            data += body(n) + "\n";
        }
        std::string all = deflate(head + data);
        container_at[s] = text.size();
        std::uint32_t members = std::min(kPerStream, count - s * kPerStream);
        text += fmt::format("{} 0 obj\n<< /Type /ObjStm /N {} /First {} /Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream\nendobj\n",
                            first_container + s, members, head.size(), all.size(), all);
    }
    std::uint32_t xref_num = first_container + streams;
    std::vector<std::uint8_t> rows;
    put_be(rows, 0, 1), put_be(rows, 0, 4), put_be(rows, 65535, 2);
    for (std::uint32_t n = 1; n <= count; ++n) {
        put_be(rows, 2, 1), put_be(rows, first_container + (n - 1) / kPerStream, 4), put_be(rows, (n - 1) % kPerStream, 2);
    }
    for (std::uint32_t s = 0; s < streams; ++s) put_be(rows, 1, 1), put_be(rows, container_at[s], 4), put_be(rows, 0, 2);
    std::uint64_t xref_at = text.size();
    put_be(rows, 1, 1), put_be(rows, xref_at, 4), put_be(rows, 0, 2);
    std::string packed = deflate(std::string(rows.begin(), rows.end()));
    text += fmt::format("{} 0 obj\n<< /Type /XRef /W [1 4 2] /Size {} /Root 1 0 R /Filter /FlateDecode /Length {} >>\nstream\n",
                        xref_num, xref_num + 1, packed.size());
    text += packed;
    text += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref_at);
    Document d(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    auto read = d.read_compact_section(xref_at);
    if (!read || !std::holds_alternative<CompactSection>(*read)) std::abort();
    auto& sec = std::get<CompactSection>(*read);
    d.xref = std::make_shared<const XrefIndex>(XrefIndex::from_sections({{std::move(sec.section), std::nullopt}}));
    d.trailer = sec.trailer;
    return d;
}

const Document& file_100k() {
    static const Document d = generate(100000);
    return d;
}

// Loads every object of the 100,000-object file through a handle whose
// shared stores start empty.
void BM_LoadEveryObject(benchmark::State& state) {
    const Document& base = file_100k();
    std::int64_t loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Document d = base;
        d.reset_stores();
        state.ResumeTiming();
        for (std::uint32_t n = 1; n <= 100000; ++n) {
            auto r = d.try_get(n);
            if (!r || (*r)->is_null()) state.SkipWithError("object failed to load");
            benchmark::DoNotOptimize(r);
        }
        loaded += 100000;
    }
    state.SetItemsProcessed(loaded);
    state.counters["file_MB"] = static_cast<double>(base.file->size()) / 1e6;
}
BENCHMARK(BM_LoadEveryObject)->Unit(benchmark::kMillisecond);

// Cache hits: `n` objects of the 100,000-object file loaded once, then
// asked for again in a shuffled order (every answer comes from the shared
// object cache).
void BM_CachedObjects(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Document d = file_100k();
    d.reset_stores();
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i + 1;
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    for (std::uint32_t k : order) benchmark::DoNotOptimize(d.try_get(k));
    for (auto _ : state) {
        for (std::uint32_t k : order) {
            auto r = d.try_get(k);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_CachedObjects)->Arg(100)->Arg(1000);

// One index lookup in a cross-reference stream section of `n` objects.
void BM_IndexLookup(benchmark::State& state) {
    auto n = static_cast<std::uint32_t>(state.range(0));
    static std::map<std::uint32_t, Document> docs;
    if (!docs.contains(n)) docs.emplace(n, generate(n));
    const Document& d = docs.at(n);
    std::mt19937 rng(7);
    std::vector<std::uint32_t> probes(4096);
    for (auto& p : probes) p = 1 + rng() % n;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.xref->lookup(probes[i++ & 4095], d.bytes()));
    }
}
BENCHMARK(BM_IndexLookup)->RangeMultiplier(10)->Range(1000, 1000000);

// The same lookup in a merged index (a map) of `n` objects.
void BM_MergedLookup(benchmark::State& state) {
    auto n = static_cast<std::uint32_t>(state.range(0));
    dovel_cos::document::xref::EntryMap map;
    for (std::uint32_t i = 1; i <= n; ++i) map.emplace(i, dovel_cos::document::XrefEntry::in_use(i * 40, 0));
    XrefIndex idx = XrefIndex::merged(std::move(map));
    std::mt19937 rng(7);
    std::vector<std::uint32_t> probes(4096);
    for (auto& p : probes) p = 1 + rng() % n;
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(idx.lookup(probes[i++ & 4095], {}));
}
BENCHMARK(BM_MergedLookup)->RangeMultiplier(10)->Range(1000, 1000000);

// Copying a handle of the 100,000-object file whose overlay holds `n` objects.
void BM_CopyHandle(benchmark::State& state) {
    Document d = file_100k();
    for (std::int64_t i = 0; i < state.range(0); ++i) d.set(static_cast<std::uint32_t>(i + 1), 0, Object(i));
    for (auto _ : state) {
        Document copy = d;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyHandle)->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
