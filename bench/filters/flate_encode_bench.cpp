// Flate compression at level 6 on real content: zlib's deflate against
// libdeflate's one-call compressor (the one `flate::encode` uses up to its
// size limit) and `flate::encode` itself. The input is every Flate stream of
// the corpus files of a category, inflated, in size classes: small streams
// (comment appearances, Form XObjects: under 4 KiB), medium (most page
// contents: 4-256 KiB) and large (256 KiB-4 MiB). Reports the compressed
// size of each as a counter, so speed and size compare in one run.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/flate.h"
#include "testing/corpus.h"

namespace {

using dovel_filters::ByteVec;

// Inflates a zlib stream starting at `p`, up to 16 MiB; empty when it isn't one.
ByteVec flate_bench_inflate(const std::uint8_t* p, std::size_t n) {
    ByteVec out(64 * 1024);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    std::size_t used = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (used == out.size()) {
            if (out.size() >= (16u << 20)) break;
            out.resize(out.size() * 2);
        }
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        rc = inflate(&z, Z_NO_FLUSH);
        used = out.size() - z.avail_out;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    out.resize(used);
    return out;
}

struct FlateBenchSet {
    std::vector<ByteVec> streams;
    std::size_t bytes = 0;
};

// Every stream whose data starts a zlib stream, by size class.
const std::vector<FlateBenchSet>& flate_bench_sets() {
    static const std::vector<FlateBenchSet> sets = [] {
        std::vector<FlateBenchSet> s(3);
        const std::filesystem::path root = dovel_testing::corpus_dir();
        std::error_code ec;
        for (const char* category : {"annotations", "basic", "large", "graphics", "text"}) {
            for (const auto& entry : std::filesystem::directory_iterator(root / category, ec)) {
                if (entry.path().extension() != ".pdf") continue;
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                for (std::size_t at = file.find("stream"); at != std::string::npos; at = file.find("stream", at + 6)) {
                    std::size_t begin = at + 6;
                    if (begin < file.size() && file[begin] == '\r') ++begin;
                    if (begin >= file.size() || file[begin] != '\n') continue;
                    ++begin;
                    ByteVec plain = flate_bench_inflate(reinterpret_cast<const std::uint8_t*>(file.data()) + begin,
                                                        std::min<std::size_t>(file.size() - begin, 64u << 20));
                    if (plain.empty() || plain.size() > (4u << 20)) continue;
                    const std::size_t k = plain.size() < 4096 ? 0 : plain.size() < 256 * 1024 ? 1 : 2;
                    s[k].bytes += plain.size();
                    s[k].streams.push_back(std::move(plain));
                }
            }
        }
        return s;
    }();
    return sets;
}

template <class Encode>
void flate_bench_run(benchmark::State& state, Encode encode) {
    const FlateBenchSet& set = flate_bench_sets()[static_cast<std::size_t>(state.range(0))];
    if (set.streams.empty()) {
        state.SkipWithError("no Flate streams (corpus absent?)");
        return;
    }
    std::size_t out = 0;
    for (auto _ : state) {
        out = 0;
        for (const ByteVec& s : set.streams) out += encode(s);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(set.bytes));
    state.counters["streams"] = double(set.streams.size());
    state.counters["in_bytes"] = double(set.bytes);
    state.counters["out_bytes"] = double(out);
}

void BM_FlateEncodeZlib(benchmark::State& state) {
    ByteVec buf;
    flate_bench_run(state, [&](const ByteVec& s) {
        buf.resize(compressBound(static_cast<uLong>(s.size())));
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = const_cast<Bytef*>(s.data());
        z.avail_in = static_cast<uInt>(s.size());
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        deflate(&z, Z_FINISH);
        const std::size_t n = z.total_out;
        deflateEnd(&z);
        benchmark::DoNotOptimize(buf.data());
        return n;
    });
}
BENCHMARK(BM_FlateEncodeZlib)->DenseRange(0, 2)->ArgName("class")->Unit(benchmark::kMillisecond);

// zlib with the window (and hash table) cut to the data's size, as small as
// 512 bytes: cheaper set-up for small streams, a header that varies.
void BM_FlateEncodeZlibFittedWindow(benchmark::State& state) {
    ByteVec buf;
    flate_bench_run(state, [&](const ByteVec& s) {
        int window = 9;
        while (window < 15 && (std::size_t{1} << window) < s.size()) ++window;
        buf.resize(compressBound(static_cast<uLong>(s.size())));
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, window, std::max(1, window - 7), Z_DEFAULT_STRATEGY);
        z.next_in = const_cast<Bytef*>(s.data());
        z.avail_in = static_cast<uInt>(s.size());
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        deflate(&z, Z_FINISH);
        const std::size_t n = z.total_out;
        deflateEnd(&z);
        benchmark::DoNotOptimize(buf.data());
        return n;
    });
}
BENCHMARK(BM_FlateEncodeZlibFittedWindow)->DenseRange(0, 2)->ArgName("class")->Unit(benchmark::kMillisecond);

void BM_FlateEncodeLibdeflate(benchmark::State& state) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    ByteVec buf;
    flate_bench_run(state, [&](const ByteVec& s) {
        buf.resize(libdeflate_zlib_compress_bound(c, s.size()));
        const std::size_t n = libdeflate_zlib_compress(c, s.data(), s.size(), buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
        return n;
    });
    libdeflate_free_compressor(c);
}
BENCHMARK(BM_FlateEncodeLibdeflate)->DenseRange(0, 2)->ArgName("class")->Unit(benchmark::kMillisecond);

void BM_FlateEncodeOurs(benchmark::State& state) {
    flate_bench_run(state, [&](const ByteVec& s) {
        const ByteVec z = dovel_filters::flate::encode(s);
        benchmark::DoNotOptimize(z.data());
        return z.size();
    });
}
BENCHMARK(BM_FlateEncodeOurs)->DenseRange(0, 2)->ArgName("class")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
