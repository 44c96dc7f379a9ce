// Parsing and serializing typical PDF objects: page, font, outline and
// information dictionaries, width and coordinate arrays, names with escapes,
// literal and hexadecimal strings, references. About 20 MB of object syntax
// is generated once; each iteration parses (or writes) all of it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cos/parser.h"
#include "cos/writer.h"

namespace {

using dovel_cos::object::Object;

constexpr std::size_t kTargetBytes = 20 * 1024 * 1024;

std::string page(std::mt19937& rng) {
    auto n = [&rng](int hi) { return static_cast<int>(rng() % static_cast<unsigned>(hi)); };
    return fmt::format(
        "<</Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /CropBox [0 0 {}.5 {}.25]"
        " /Resources <</Font <</F1 {} 0 R /F2 {} 0 R>> /XObject <</Im{} {} 0 R>>"
        " /ProcSet [/PDF /Text /ImageB]>> /Contents [{} 0 R {} 0 R] /Annots [{} 0 R {} 0 R {} 0 R]"
        " /Rotate 0 /Group <</S /Transparency /CS /DeviceRGB /I true /K false>>>>",
        n(100), 600 + n(12), 780 + n(12), n(5000), n(5000), n(9), n(5000), n(5000), n(5000),
        n(5000), n(5000), n(5000));
}

std::string font(std::mt19937& rng) {
    std::string widths;
    for (int i = 0; i < 96; ++i) widths += fmt::format("{} ", 200 + rng() % 800);
    return fmt::format(
        "<</Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial#20Bold /FirstChar 32"
        " /LastChar 127 /Widths [{}] /Encoding /WinAnsiEncoding /FontDescriptor {} 0 R>>",
        widths, rng() % 5000);
}

std::string outline(std::mt19937& rng) {
    return fmt::format(
        "<</Title (Chapter {}: Results \\(final\\) and notes) /Parent {} 0 R /Prev {} 0 R"
        " /Next {} 0 R /Dest [{} 0 R /XYZ 72 {}.375 0] /Count -{} /C [0.5 0.25 1]>>",
        rng() % 100, rng() % 5000, rng() % 5000, rng() % 5000, rng() % 5000, rng() % 800,
        rng() % 9);
}

std::string info(std::mt19937& rng) {
    return fmt::format(
        "<</Producer <FEFF0044006F00760065006C> /Creator (Writer {}.{})"
        " /CreationDate (D:20201231235959+01'00') /Keywords (alpha, beta, gamma)"
        " /ID [<0123456789ABCDEF0123456789ABCDEF> <FEDCBA9876543210FEDCBA9876543210>]"
        " /Matrix [1.0 0.0 0.0 1.0 {}.5 -{}.125] /Trapped /False>>",
        rng() % 10, rng() % 10, rng() % 1000, rng() % 1000);
}

const std::string& corpus() {
    static const std::string text = [] {
        std::mt19937 rng(42);
        std::string s;
        s.reserve(kTargetBytes + 4096);
        while (s.size() < kTargetBytes) {
            switch (rng() % 4) {
                case 0: s += page(rng); break;
                case 1: s += font(rng); break;
                case 2: s += outline(rng); break;
                default: s += info(rng); break;
            }
            s += '\n';
        }
        return s;
    }();
    return text;
}

dovel_cos::parser::ByteView view(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<Object> parse_all(const std::string& text) {
    std::vector<Object> out;
    dovel_cos::parser::Lexer lx(view(text), 0);
    for (;;) {
        lx.skip_ws();
        if (lx.at_end()) break;
        auto o = lx.object();
        if (!o) break;
        out.push_back(std::move(*o));
    }
    return out;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = corpus();
    std::size_t objects = 0;
    for (auto _ : state) {
        auto parsed = parse_all(text);
        objects = parsed.size();
        benchmark::DoNotOptimize(parsed.data());
        state.PauseTiming();  // freeing the objects is not parsing
        parsed = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The same parse, each object dropped as soon as it is read (as a reader
// that looks at objects once would do).
void BM_ParseEach(benchmark::State& state) {
    const std::string& text = corpus();
    for (auto _ : state) {
        dovel_cos::parser::Lexer lx(view(text), 0);
        for (;;) {
            lx.skip_ws();
            if (lx.at_end()) break;
            auto o = lx.object();
            if (!o) break;
            benchmark::DoNotOptimize(o->kind());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseEach)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State& state) {
    const auto parsed = parse_all(corpus());
    std::size_t written = 0;
    dovel_cos::writer::Buffer out;
    for (auto _ : state) {
        out.clear();
        for (const auto& o : parsed) {
            dovel_cos::writer::serialize(o, out);
            out.push_back('\n');
        }
        written = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Keep freed memory mapped between iterations: otherwise each iteration of
    // BM_Parse pays for returning ~140 MB to the kernel and faulting it in
    // again, which measures the virtual machine rather than the parser.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
