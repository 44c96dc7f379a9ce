// Shaping 10,000 words of one script with a system face, against hb-shape
// shaping the same words from one file in one run (CPU time of the child,
// reported as a manual time), and Thai appearance lines at two counts.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fonts/shaped_text.h"
#include "fonts/source_shaping.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

constexpr int kWords = 10'000;

struct Script {
    const char* name;
    const char* font;
    std::vector<std::string> words;
};

const Script kScripts[] = {
    {"Latin", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", {"office", "Wave", "shaping", "difficult"}},
    {"Arabic", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", {"سلام", "العربية", "مُحَمَّد", "كتاب"}},
    {"Hebrew", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", {"שלום", "עִבְרִית", "ספר", "מילה"}},
    {"Thai", "/usr/share/fonts/truetype/tlwg/Loma.ttf", {"ภาษาไทย", "น้ำ", "ปั่น", "สวัสดี"}},
    {"Devanagari", "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", {"हिन्दी", "क्षत्रिय", "र्क", "कि"}},
};

const Script& script(std::int64_t i) { return kScripts[static_cast<std::size_t>(i)]; }

// The script's 10,000 words, one a line, in a file kept for the run.
std::string words_file(const Script& s) {
    static dovel_testing::TempDir dir;
    const auto path = dir / (std::string(s.name) + ".txt");
    std::ofstream f(path);
    for (int i = 0; i < kWords; ++i) f << s.words[i % s.words.size()] << "\n";
    return path.string();
}

// Shapes the script's 10,000 words per iteration, each with a program made
// ready for that word, or (kept) with one made ready per iteration as
// hb-shape does once per process.
void shape_words(benchmark::State& state, bool kept) {
    const Script& s = script(state.range(0));
    auto program = dovel_testing::read_file(s.font);
    if (!program) {
        state.SkipWithError("the face is not installed");
        return;
    }
    state.SetLabel(s.name);
    using namespace dovel_fonts::source_shaping;
    for (auto _ : state) {
        std::optional<Shaper> shaper;
        if (kept) shaper.emplace(*program);
        for (int i = 0; i < kWords; ++i) {
            const std::string& word = s.words[i % s.words.size()];
            auto r = shaper ? shape_inner(*shaper, word, false) : shape_inner(*program, word, false);
            benchmark::DoNotOptimize(r);
        }
    }
}

void BM_ShapeInner(benchmark::State& state) { shape_words(state, false); }
BENCHMARK(BM_ShapeInner)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ShapeInnerKept(benchmark::State& state) { shape_words(state, true); }
BENCHMARK(BM_ShapeInnerKept)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_HbShape(benchmark::State& state) {
    const Script& s = script(state.range(0));
    const std::string words = words_file(s);
    state.SetLabel(s.name);
    for (auto _ : state) {
        auto c = dovel_testing::run_measured({"hb-shape", "--text-file=" + words, s.font});
        if (c.exit_code != 0) {
            state.SkipWithError("hb-shape failed or is not installed");
            return;
        }
        state.SetIterationTime(c.cpu_seconds);
    }
}
BENCHMARK(BM_HbShape)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

// Thai appearance lines split into pieces with their Type 3 fonts, with the
// Thai face installed for the run; the two counts show the growth.
void BM_AppearanceLines(benchmark::State& state) {
    auto program = dovel_testing::read_file(kScripts[3].font);
    if (!program) {
        state.SkipWithError("the Thai face is not installed");
        return;
    }
    using dovel_fonts::shaping::ShapedScript;
    dovel_fonts::shaping::set_face(ShapedScript::Thai,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*program)));
    std::vector<std::string> lines;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        lines.push_back(kScripts[3].words[static_cast<std::size_t>(i) % kScripts[3].words.size()] + " " +
                        std::to_string(i));
    for (auto _ : state) {
        dovel_cos::object::Dict fonts;
        auto out = dovel_fonts::shaped_text::appearance_lines(lines, lines.size(), fonts);
        benchmark::DoNotOptimize(out);
    }
    dovel_fonts::shaping::set_face(ShapedScript::Thai, nullptr);
}
BENCHMARK(BM_AppearanceLines)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_AppearanceLinesThaiWidth(benchmark::State& state) {
    std::vector<std::string> lines;
    for (std::int64_t i = 0; i < state.range(0); ++i) lines.push_back("ภาษาไทย " + std::to_string(i));
    for (auto _ : state)
        for (const auto& l : lines) benchmark::DoNotOptimize(dovel_fonts::shaped_text::thai_width(l, 10));
}
BENCHMARK(BM_AppearanceLinesThaiWidth)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
