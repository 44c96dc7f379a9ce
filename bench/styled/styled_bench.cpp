// Preparing, shaping and wrapping a mixed-script paragraph (Latin,
// Cyrillic, Greek, Arabic, Hebrew) of 2,000 and 20,000 characters on a page
// whose paragraph font is DejaVu Sans, complete and embedded, against
// hb-shape shaping the same runs from one file in one run (processor time
// of the child, reported as a manual time). The counters give the shapings
// made and the pieces measured.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "edit/test_util.h"
#include "edit/text/fallback.h"
#include "edit/text/lines.h"
#include "edit/text/styled.h"
#include "fonts/embedding.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_edit::text::regions::styled;

constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::vector<std::string> kWords = {"office", "Привет", "Γειά", "مرحبا", "שלום", "paragraph", "мир",
                                         "العالم", "עולם", "σου", "wrapping", "שורה"};

// Words joined by spaces up to `chars` characters.
std::string paragraph(std::size_t chars) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; count < chars; ++i) {
        // Mostly distinct words, so that few runs repeat.
        const std::string w = kWords[i % kWords.size()] + std::to_string(i % 97);
        if (!out.empty()) {
            out += ' ';
            ++count;
        }
        out += w;
        count += dovel_edit::text::fallback::chars_of(w).size();
    }
    return out;
}

struct Page {
    dovel_cos::document::Document doc;
    TextLine line;
    Dict fonts;
};

std::optional<Page> dejavu_page() {
    auto program = dovel_testing::read_file(kFace);
    if (!program) return std::nullopt;
    auto b = dovel_edit::testing::page_with("4 0 R");
    b.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources <</Font <</F1 5 0 R>>>>>>")
        .stream(4, "", "BT /F1 12 Tf 20 700 Td (Hello world) Tj ET")
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>");
    Page p{dovel_edit::testing::open_pdf(b.build()), {}, {}};
    auto lines = dovel_edit::text::lines::text_lines(p.doc, 0);
    if (!lines || lines->empty()) return std::nullopt;
    p.line = lines->front();
    auto page = dovel_edit::text::lines::page_dict(p.doc, 0);
    p.fonts = *page->dict.get("Resources")->as_dict()->get("Font")->as_dict();
    auto name = dovel_fonts::embedding::embed(p.doc, p.fonts, *program, "DejaVuSans");
    if (!name) return std::nullopt;
    p.line.font = *name;
    p.line.font_name = "DejaVuSans";
    return p;
}

// One styled paragraph through preparation, wrapping at 300 points and the
// shaped rows.
void BM_PrepareShapeWrap(benchmark::State& state) {
    auto page = dejavu_page();
    if (!page) {
        state.SkipWithError("DejaVu Sans (fonts-dejavu-core) is not installed");
        return;
    }
    const std::string text = paragraph(static_cast<std::size_t>(state.range(0)));
    std::size_t calls = 0, pieces = 0;
    for (auto _ : state) {
        Dict fonts = page->fonts;
        FontMetrics metrics;
        for (const auto& [k, v] : fonts)
            if (auto d = page->doc.resolve(v); d && d->as_dict()) metrics.emplace(k, Metrics::from_dict(page->doc, *d->as_dict()));
        const std::vector<TextLine> lines{page->line};
        const BlockStyle style;
        const std::unordered_map<std::size_t, RangeStyle> none;
        auto prepared = CharacterPreparation::prepare(
            CharacterPreparation{{{0, text.size(), 0}}, page->doc, page->line, lines, text, style, none, fonts, metrics});
        if (!prepared) {
            state.SkipWithError(prepared.error().message().c_str());
            return;
        }
        Measures m(page->doc, fonts, prepared->shaping, metrics, lines, page->line, none, style);
        pieces = 0;
        auto rows = wrap_styled_rows(prepared->characters, 300, [&](std::span<const PreparedChar> cs) {
            ++pieces;
            return m.piece_width(cs);
        });
        if (!rows) {
            state.SkipWithError(rows.error().message().c_str());
            return;
        }
        auto shaped = prepare_shaped_rows(m, rows->rows, {});
        benchmark::DoNotOptimize(shaped);
        calls = m.shape_calls;
    }
    state.counters["shapings"] = static_cast<double>(calls);
    state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_PrepareShapeWrap)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

// hb-shape over the same words, one a line.
void BM_HbShapeSameRuns(benchmark::State& state) {
    static dovel_testing::TempDir dir;
    const std::string text = paragraph(static_cast<std::size_t>(state.range(0)));
    const auto path = dir / ("runs" + std::to_string(state.range(0)) + ".txt");
    {
        std::ofstream f(path);
        std::size_t start = 0;
        while (start <= text.size()) {
            const auto sp = text.find(' ', start);
            f << text.substr(start, sp == std::string::npos ? std::string::npos : sp - start) << "\n";
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
    }
    for (auto _ : state) {
        auto c = dovel_testing::run_measured({"hb-shape", "--text-file=" + path.string(), kFace});
        if (c.exit_code != 0) {
            state.SkipWithError("hb-shape failed or is not installed");
            return;
        }
        state.SetIterationTime(c.cpu_seconds);
    }
}
BENCHMARK(BM_HbShapeSameRuns)->Arg(2'000)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
