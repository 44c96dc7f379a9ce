// CMap parsing and lookups: Adobe-Japan1-UCS2 and UniJIS-UCS2-H from
// poppler-data's text, from that text in the encoded form ("bcmap", as the
// bundle once held every CMap) and from the bundle's table form; lookups in
// UniJIS-UCS2-H. Skips without poppler-data.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lurra/interpret/cmap_bundle/bundle.h"
#include "lurra/interpret/font/cmap.h"

namespace {

using lurra_interpret::font::cmap::CMap;

// A file that can't be opened gives an empty vector, not an error; the callers take empty as not
// installed.
std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_ParseText(benchmark::State& state, const char* path) {
    const auto bytes = read_file(path);
    if (bytes.empty()) {
        state.SkipWithError("poppler-data is not installed");
        return;
    }
    std::size_t memory = 0;
    for (auto _ : state) {
        auto m = CMap::parse(bytes, nullptr, 0);
        // Keeps the size from the latest parse, or 0 if it failed. Divided by the text's length
        // below, a ratio of 2 would mean that the parsed map takes twice the bytes of its source.
        memory = m ? m->memory_bytes() : 0;
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["memory_to_text"] = static_cast<double>(memory) / static_cast<double>(bytes.size());
}
BENCHMARK_CAPTURE(BM_ParseText, adobe_japan1_ucs2, "/usr/share/poppler/cMap/Adobe-Japan1/Adobe-Japan1-UCS2")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseText, unijis_ucs2_h, "/usr/share/poppler/cMap/Adobe-Japan1/UniJIS-UCS2-H")
    ->Unit(benchmark::kMillisecond);

// Builds the encoded form once, ahead of the loop, so compression isn't in the time: the five
// bytes "bcmap", then the whole text as one zlib stream.
void BM_ParseEncoded(benchmark::State& state, const char* path) {
    const auto text = read_file(path);
    if (text.empty()) {
        state.SkipWithError("poppler-data is not installed");
        return;
    }
    // compressBound gives the largest size the output can reach. compress2 reads n as the room
    // available and writes back the size used, so n means something different after the call.
    uLongf n = compressBound(text.size());
    std::vector<std::uint8_t> bytes(5 + n);
    std::copy_n("bcmap", 5, bytes.begin());
    if (compress2(bytes.data() + 5, &n, text.data(), text.size(), 9) != Z_OK) {
        state.SkipWithError("compress failed");
        return;
    }
    // Cuts the unused room off the end, so the parser is given the tag and the stream and no
    // padding.
    bytes.resize(5 + n);
    for (auto _ : state) benchmark::DoNotOptimize(CMap::parse(bytes, nullptr, 0));
}
BENCHMARK_CAPTURE(BM_ParseEncoded, adobe_japan1_ucs2, "/usr/share/poppler/cMap/Adobe-Japan1/Adobe-Japan1-UCS2")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseEncoded, unijis_ucs2_h, "/usr/share/poppler/cMap/Adobe-Japan1/UniJIS-UCS2-H")
    ->Unit(benchmark::kMillisecond);

void BM_ParseBundled(benchmark::State& state, const char* name) {
    auto bytes = lurra_interpret::cmap_bundle::load(name);
    if (!bytes) {
        state.SkipWithError("no bundle");
        return;
    }
    // Loading is done before the loop, so this times the parse alone. The first star unwraps the
    // load result and the second reaches the bytes it points to.
    for (auto _ : state) benchmark::DoNotOptimize(CMap::parse(**bytes, nullptr, 0));
}
BENCHMARK_CAPTURE(BM_ParseBundled, adobe_japan1_ucs2, "Adobe-Japan1-UCS2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseBundled, unijis_ucs2_h, "UniJIS-UCS2-H")->Unit(benchmark::kMillisecond);

// The map is parsed once before the loop. A failed load and a failed parse both leave m empty and
// end in the same skip.
void BM_LookupCid(benchmark::State& state) {
    auto bytes = lurra_interpret::cmap_bundle::load("UniJIS-UCS2-H");
    auto m = bytes ? CMap::parse(**bytes, nullptr, 0) : std::nullopt;
    if (!m) {
        state.SkipWithError("no bundle");
        return;
    }
    std::uint32_t code = 0x3000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m->lookup_cid(code, 2));
        // Walks the two-byte codes 0x3000 to 0x9FFF and starts again, 28,672 different codes, so
        // consecutive lookups don't repeat one code.
        code = code == 0x9FFF ? 0x3000 : code + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupCid);

}  // namespace
BENCHMARK_MAIN();
