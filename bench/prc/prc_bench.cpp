// PRC reading: the container's sections inflated by PrcFile::parse against
// zlib-flate (qpdf's) over the same section bytes, one child process per
// section, its processor time taken (and, apart, the time of its start on
// an empty stream); and the bit reader's values and array forms at two
// sizes ten times apart, to show that the work grows with the bits.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "prc/arrays.h"
#include "prc/bits.h"
#include "prc/container.h"
#include "testing/corpus.h"
#include "testing/prc.h"

namespace {

namespace prc = dovel_testing::prc;
using dovel_prc::BitReader;
using prc::Bytes;

// Section contents like a tessellation's: little-endian floats of a smooth
// surface with some noise, about 6 MiB each.
Bytes surface(std::uint32_t seed) {
    // The seed alone decides the noise, so the six sections of the fixture differ from each other
    // yet are the same in every run, which keeps timings comparable.
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(6 << 20);
    // Four bytes are added per pass and 6 << 20 is a multiple of four, so the loop stops at
    // exactly 6,291,456 bytes (1,572,864 floats) and the reserved space is never outgrown.
    for (std::uint32_t i = 0; b.size() < (6u << 20); ++i) {
        const float v = std::sin(static_cast<float>(i) * 0.001f) * 100.0f + static_cast<float>(rng() % 16) * 0.01f;
        std::uint32_t u;
        // The float's bit pattern is copied out and then emitted by shifts, lowest byte first, so
        // the section is little-endian whatever the host's byte order.
        std::memcpy(&u, &v, 4);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
    }
    return b;
}

// The written container with what both sides of the comparison need: `inflated` is the total
// uncompressed size, used for throughput, and `ranges` holds the start and end offset (end
// excluded) of each compressed section within file.bytes.
struct Fixture {
    prc::Written file;
    std::uint64_t inflated = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

const Fixture& fixture() {
    // Built on the first call and then shared, so the parser and zlib-flate work on the same
    // bytes; callers fetch it ahead of their timed loops to keep its cost out of the results.
    static const Fixture f = [] {
        Fixture f;
        prc::ContainerLayout layout;
        // A reference into `layout`: the sections assigned through it are what write_container
        // receives, and it is read again afterwards for the size.
        auto& fs = layout.file_structures[0];
        fs.globals = surface(1);
        fs.tree = surface(2);
        fs.tessellation = surface(3);
        fs.geometry = surface(4);
        fs.extra_geometry = surface(5);
        layout.model_file = surface(6);
        f.file = prc::write_container(layout);
        // Holds only while all six surfaces have the same length: 6 × 6,291,456 = 37,748,736
        // bytes. A section of another size would need a real sum here.
        f.inflated = 6 * fs.globals.size();
        // Each section ends where the next one starts; the fifth ends at the model file, which is
        // the sixth range. The order matches the order of the offsets, and o[0] is not used.
        const auto& o = f.file.offsets[0];
        f.ranges = {{o[1], o[2]}, {o[2], o[3]}, {o[3], o[4]}, {o[4], o[5]}, {o[5], f.file.model_start},
                    {f.file.model_start, f.file.model_end}};
        return f;
    }();
    return f;
}

void BM_ParseContainer(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto parsed = dovel_prc::PrcFile::parse(f.file.bytes);
        if (!parsed) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parsed);
    }
    // Counts uncompressed bytes, as the zlib-flate benchmark does, so the two rates can be set
    // side by side.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.inflated));
}

// Processor time of `zlib-flate -uncompress` reading a file on its standard
// input, its output thrown away.
double zlib_flate_seconds(const std::string& input) {
    // The child only redirects its streams and becomes zlib-flate. It leaves through _exit on
    // failure, so that buffers and exit handlers inherited from the benchmark do not run a second
    // time; status 127 then reaches the parent as a failure.
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("zlib-flate", "zlib-flate", "-uncompress", static_cast<char*>(nullptr));
        _exit(127);
    }
    // wait4 reports the usage of this one child, where a running total over all children would mix
    // the sections. The pid is tested first because wait4 with -1 would wait for any child. The
    // result -1 cannot be mistaken for a time, which is never negative.
    struct rusage usage {};
    int status = 0;
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// With `empty` set, the same number of processes is started but each gets a stream that holds no
// data; that time is the start-up share contained in the other measurement.
void zlib_flate(benchmark::State& state, bool empty) {
    if (!dovel_testing::have_tool("zlib-flate")) {
        state.SkipWithError("zlib-flate missing");
        return;
    }
    const auto& f = fixture();
    dovel_testing::TempDir dir;
    std::vector<std::string> files;
    // A zlib stream wrapping zero bytes, not a file of zero length, so the tool still has a stream
    // to read.
    const Bytes nothing = prc::zlib(Bytes());
    for (std::size_t i = 0; i < f.ranges.size(); ++i) {
        const auto path = (dir / ("section" + std::to_string(i))).string();
        const auto [start, end] = f.ranges[i];
        if (empty) {
            dovel_testing::write_file(path, nothing.data(), nothing.size());
        } else {
            dovel_testing::write_file(path, f.file.bytes.data() + start, end - start);
        }
        files.push_back(path);
    }
    for (auto _ : state) {
        double total = 0;
        for (const auto& file : files) {
            const double s = zlib_flate_seconds(file);
            if (s < 0) state.SkipWithError("zlib-flate failed");
            total += s;
        }
        // The floor of one microsecond keeps the manual time above zero should the system account
        // no processor time to the children.
        state.SetIterationTime(std::max(1e-6, total));
    }
    if (!empty) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.inflated));
}
void BM_ZlibFlateSections(benchmark::State& state) { zlib_flate(state, false); }
void BM_ZlibFlateStartOnEmptySections(benchmark::State& state) { zlib_flate(state, true); }

// A stream of n values written by `write`, read back by `read` n times.
template <class Write, class Read>
void values(benchmark::State& state, Write write, Read read) {
    // The stream is written once, before timing, from a fixed seed. `read` must consume just what
    // `write` produced for a value, or every later read starts at the wrong bit.
    const auto n = static_cast<std::size_t>(state.range(0));
    prc::BitWriter w;
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < n; ++i) write(w, rng);
    for (auto _ : state) {
        // A fresh reader per iteration starts again at the first bit. The double table is set for
        // all value kinds, a cost paid once against n reads.
        BitReader r(w.data());
        r.use_double_table(prc::complete_double_table());
        for (std::size_t i = 0; i < n; ++i) {
            if (!read(r)) {
                state.SkipWithError("read failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["bits"] = static_cast<double>(w.size_bits());
}

void BM_UnsignedIntegers(benchmark::State& state) {
    // The shift runs from 31 to 63, so the magnitudes cover all widths: a shift of 63 leaves 0 or
    // 1, while 31 leaves 33 bits, of which the cast keeps 32.
    values(state, [](prc::BitWriter& w, auto& rng) { w.unsigned_integer(static_cast<std::uint32_t>(rng() >> (rng() % 33 + 31))); },
           [](BitReader& r) { return r.unsigned_integer().has_value(); });
}
void BM_Integers(benchmark::State& state) {
    // The shift of the signed value keeps its sign and varies its size; at 31 only 0 or -1
    // remains.
    values(state, [](prc::BitWriter& w, auto& rng) { w.integer(static_cast<std::int32_t>(rng()) >> (rng() % 32)); },
           [](BitReader& r) { return r.integer().has_value(); });
}
void BM_Doubles(benchmark::State& state) {
    values(state,
           [](prc::BitWriter& w, auto& rng) {
               // Multiples of 1/64 from -700 to about 862.5, all exact in binary; a quarter of the
               // draws are replaced by 1.0.
               const double v = static_cast<double>(rng() % 100000) / 64.0 - 700.0;
               w.double_(rng() % 4 == 0 ? 1.0 : v);
           },
           [](BitReader& r) { return r.double_().has_value(); });
}

// One array of n elements in the form `write` gives, read by `read`.
template <class Write, class Read>
void array(benchmark::State& state, Write write, Read read) {
    const auto n = static_cast<std::size_t>(state.range(0));
    prc::BitWriter w;
    std::mt19937 rng(7);
    write(w, n, rng);
    for (auto _ : state) {
        BitReader r(w.data());
        auto v = read(r);
        // The length is compared as well, so a reader that stops early or misreads the count
        // cannot pass as a fast one.
        if (!v || v->size() != n) state.SkipWithError("array failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["bits"] = static_cast<double>(w.size_bits());
}

// Values from 0 to range - 1, so `range` must be positive. Taking the smaller of two draws favours
// low values: with a range of 200, about three quarters fall below 100.
std::vector<std::int32_t> small_values(std::size_t n, std::mt19937& rng, int range) {
    std::vector<std::int32_t> v(n);
    // Skewed, as tessellation deltas are.
    for (auto& x : v) x = static_cast<std::int32_t>(std::min<std::uint32_t>(rng() % range, rng() % range));
    return v;
}

void BM_HuffmanArray(benchmark::State& state) {
    array(state,
          [](prc::BitWriter& w, std::size_t n, std::mt19937& rng) {
              // Symbols stay below 200 and so fit the width of 8, which must equal the width given
              // to the reader. The leaves are derived from the symbols, so these are filled in
              // first.
              prc::Huffman h;
              h.width = 8;
              h.symbols = small_values(n, rng, 200);
              h.leaves = prc::fixed_length_leaves(h.symbols);
              prc::write_huffman(w, h);
          },
          [](BitReader& r) { return dovel_prc::arrays::huffman(r, 8, false); });
}
void BM_CharacterArray(benchmark::State& state) {
    array(state,
          [](prc::BitWriter& w, std::size_t n, std::mt19937& rng) {
              prc::write_plain_characters(w, small_values(n, rng, 256));
          },
          [](BitReader& r) { return dovel_prc::arrays::character_array(r, 8, dovel_prc::arrays::Mode::Plain, false); });
}
void BM_ShortArray(benchmark::State& state) {
    array(state,
          [](prc::BitWriter& w, std::size_t n, std::mt19937& rng) {
              // This leading zero bit belongs to the form that short_array reads; character_array
              // is told its form by a Mode argument instead, and its stream has no such bit.
              w.bit(false);
              prc::write_plain_shorts(w, small_values(n, rng, 65536));
          },
          [](BitReader& r) { return dovel_prc::arrays::short_array(r, 16); });
}
// The stream is bare bits with no count in front, so the reader has to be told n.
void BM_BoolArray(benchmark::State& state) {
    array(state, [](prc::BitWriter& w, std::size_t n, std::mt19937& rng) {
              for (std::size_t i = 0; i < n; ++i) w.bit(rng() & 1);
          },
          [n = state.range(0)](BitReader& r) { return dovel_prc::arrays::bool_array(r, static_cast<std::uint64_t>(n)); });
}
void BM_IndexArray(benchmark::State& state) {
    array(state,
          [](prc::BitWriter& w, std::size_t n, std::mt19937& rng) {
              // Differences between successive bit widths: the first sets 12 and the zeros keep it
              // there, in agreement with the 12 passed to integer_vbn for every step. Needs n of
              // at least 1.
              std::vector<std::int32_t> deltas(n, 0);
              deltas[0] = 12;
              prc::write_plain_characters(w, deltas);
              std::int64_t index = 0;
              for (std::size_t i = 0; i < n; ++i) {
                  std::int64_t step = i == 0 ? 1000 : static_cast<std::int64_t>(rng() % 1000) - 500;
                  // Turns a step round when it would take the index below zero: at index 200, a
                  // step of -300 becomes +300 and the index moves to 500. The stream holds the
                  // steps, not the indices.
                  if (index + step < 0) step = -step;
                  w.integer_vbn(step, 12);
                  index += step;
              }
          },
          [](BitReader& r) { return dovel_prc::arrays::compressed_indice_array(r, dovel_prc::arrays::Mode::Plain); });
}
void BM_IntegerArray(benchmark::State& state) {
    array(state,
          [](prc::BitWriter& w, std::size_t n, std::mt19937& rng) {
              w.bit(false);
              // Widths from 0 to 32 are written first, as one array, and the values follow in the
              // same order, each in its own width.
              const auto widths = small_values(n, rng, 33);
              prc::write_plain_characters(w, widths);
              // The value stays below 2^(width - 1), leaving one bit for the sign: width 8 shifts
              // by 25 and leaves 7 bits. Widths 0 and 1 have no room for a magnitude, so they
              // carry zero.
              for (auto width : widths) w.integer_vbn(width > 1 ? static_cast<std::int64_t>(rng() >> (33 - width)) : 0, width);
          },
          [](BitReader& r) { return dovel_prc::arrays::compressed_integer_array(r); });
}

}  // namespace

BENCHMARK(BM_ParseContainer)->Unit(benchmark::kMillisecond);
// Manual time is needed because the work happens in child processes, outside this process's own
// processor time. The fixed count limits a run to 10 × 6 process starts.
BENCHMARK(BM_ZlibFlateSections)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ZlibFlateStartOnEmptySections)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
// In this and the following pairs, linear work shows as about ten times the time at about the same
// items per second.
BENCHMARK(BM_UnsignedIntegers)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integers)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Doubles)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HuffmanArray)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharacterArray)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortArray)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoolArray)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexArray)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntegerArray)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
