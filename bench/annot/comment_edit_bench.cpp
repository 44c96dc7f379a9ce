// Comment edits on generated files:
// - a page of 100,000 annotations holding one comment with 10,000 (and
//   100,000) replies, half of them review-state replies of one author:
//   delete_annotation (the whole thread goes) and last_state_reply, each on
//   a copy of the opened document, against `qpdf in.pdf out.pdf` on the same
//   file in the same run (the child's processor time);
// - set_style and move_annotation on one comment of each kind, document copy
//   included, beside set_appearance of the same comment on a copy;
// - erase_ink with a 1,000-point eraser of radius 2 over drawings of 100,000
//   and 1,000,000 points, on copies of the opened file and on the file
//   opened afresh.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "child_bench.h"
#include "cos/document/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

const dovel_annot::types::Meta kBenchMeta{"bench", "D:20260101000000Z"};

Document opened(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    return doc ? std::move(*doc) : Document::new_empty();
}

// ---- threads ----

constexpr std::uint32_t kPageAnnots = 100'000;

// Object 10 is the comment; replies follow, then plain squares up to
// kPageAnnots entries (more when the thread alone is larger).
const std::string& thread_text(std::uint32_t replies) {
    static std::map<std::uint32_t, std::string> texts;
    auto& t = texts[replies];
    if (!t.empty()) return t;
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const std::uint32_t total = std::max(kPageAnnots, replies + 1);
    std::string annots;
    annots.reserve(total * 9);
    for (std::uint32_t i = 0; i < total; ++i) annots += fmt::format("{} 0 R ", 10 + i);
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>");
    b.object(10, "<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] >>");
    for (std::uint32_t i = 1; i <= replies; ++i) {
        if (i % 2 == 0) {
            // Each state answers the previous one of the same author.
            const std::uint32_t answers = i >= 4 ? 10 + i - 2 : 10;
            b.object(10 + i, fmt::format("<< /Type /Annot /Subtype /Text /Rect [0 0 0 0] /IRT {} 0 R /T (Ann) "
                                         "/StateModel (Review) /State (Accepted) /F 30 >>",
                                         answers));
        } else {
            b.object(10 + i, "<< /Type /Annot /Subtype /Text /Rect [0 0 0 0] /IRT 10 0 R /T (Bob) /Contents (ok) >>");
        }
    }
    for (std::uint32_t i = replies + 1; i < total; ++i) {
        b.object(10 + i, "<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] >>");
    }
    t = b.build();
    return t;
}

const Document& thread_doc(std::uint32_t replies) {
    static std::map<std::uint32_t, Document> docs;
    auto it = docs.find(replies);
    if (it == docs.end()) it = docs.emplace(replies, opened(thread_text(replies))).first;
    return it->second;
}

void BM_DeleteThread(benchmark::State& state) {
    const auto replies = static_cast<std::uint32_t>(state.range(0));
    const Document& doc = thread_doc(replies);
    for (auto _ : state) {
        Document copy = doc;
        auto r = dovel_annot::modify::delete_annotation(copy, 0, 0);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * (replies + 1));
}
BENCHMARK(BM_DeleteThread)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_LastStateReply(benchmark::State& state) {
    const auto replies = static_cast<std::uint32_t>(state.range(0));
    const Document& doc = thread_doc(replies);
    auto pages = dovel_annot::lookup::page_refs(doc);
    for (auto _ : state) {
        Document copy = doc;
        auto r = dovel_annot::modify::last_state_reply(copy, pages->front(), {10, 0}, "Ann", "Review");
        if (!r) {
            state.SkipWithError("no state reply found");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * (replies + 1));
}
BENCHMARK(BM_LastStateReply)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_QpdfRewrite(benchmark::State& state) {
    const auto replies = static_cast<std::uint32_t>(state.range(0));
    static dovel_testing::TempDir dir;
    const auto& text = thread_text(replies);
    const std::string in = dovel_bench::written(dir, fmt::format("thread{}.pdf", replies),
                                                std::vector<std::uint8_t>(text.begin(), text.end()));
    dovel_bench::measure_children(state, {"qpdf", in, (dir / "out.pdf").string()}, replies + 1);
}
BENCHMARK(BM_QpdfRewrite)->Arg(10'000)->Arg(100'000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- restyling and moving one comment of each kind ----

const char* const kEditKindNames[] = {"square", "circle", "line", "polygon", "polyline", "ink",
                                      "highlight", "textbox", "callout", "note", "caret"};
const char* const kEditBodies[] = {
    "/Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /IC [1 1 0] /BS << /W 2 >>",
    "/Subtype /Circle /Rect [100 100 200 200] /C [1 0 0] /BS << /W 2 >>",
    "/Subtype /Line /Rect [90 90 210 210] /L [100 100 200 200] /LE [/OpenArrow /None] /C [0 0 1]",
    "/Subtype /Polygon /Rect [90 90 210 210] /Vertices [100 100 200 100 150 200] /C [0 0 1] /BE << /S /C /I 1 >>",
    "/Subtype /PolyLine /Rect [90 90 210 210] /Vertices [100 100 200 100 150 200] /C [0 0 1]",
    "/Subtype /Ink /Rect [90 90 210 210] /InkList [[100 100 120 150 150 120 200 200]] /C [0 0 0] /BS << /W 1 >>",
    "/Subtype /Highlight /Rect [100 100 200 120] /QuadPoints [100 120 200 120 100 100 200 100] /C [1 1 0]",
    "/Subtype /FreeText /Rect [100 500 300 600] /Contents (A text box of a few words) /DA (0 0 0 rg /Helv 12 Tf)",
    "/Subtype /FreeText /IT /FreeTextCallout /Rect [50 50 300 200] /RD [50 50 0 0] /CL [60 60 80 120 100 150] "
    "/Contents (Callout) /DA (0 0 0 rg /Helv 12 Tf) /LE /OpenArrow",
    "/Subtype /Text /Rect [100 100 120 120] /C [1 1 0] /Name /Comment",
    "/Subtype /Caret /Rect [100 100 110 110] /C [0 0 1]",
};
constexpr int kEditKinds = static_cast<int>(std::size(kEditBodies));

const Document& kind_doc(int kind) {
    static std::map<int, Document> docs;
    auto it = docs.find(kind);
    if (it != docs.end()) return it->second;
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>");
    b.object(4, fmt::format("<< /Type /Annot {} /P 3 0 R >>", kEditBodies[kind]));
    return docs.emplace(kind, opened(b.build())).first->second;
}

template <class Op>
void per_kind(benchmark::State& state, Op&& op) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kEditKindNames[kind]);
    const Document& doc = kind_doc(kind);
    for (auto _ : state) {
        Document copy = doc;
        auto r = op(copy);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SetStyle(benchmark::State& state) {
    per_kind(state, [](Document& d) {
        return dovel_annot::modify::set_style(d, 0, 0, {dovel_annot::types::Rgb{1, 0, 0}, 0.5, 3.0, std::nullopt},
                                              kBenchMeta);
    });
}
BENCHMARK(BM_SetStyle)->DenseRange(0, kEditKinds - 1)->Unit(benchmark::kMicrosecond);

void BM_MoveAnnotation(benchmark::State& state) {
    per_kind(state, [](Document& d) { return dovel_annot::modify::move_annotation(d, 0, 0, 10, 10, kBenchMeta); });
}
BENCHMARK(BM_MoveAnnotation)->DenseRange(0, kEditKinds - 1)->Unit(benchmark::kMicrosecond);

void BM_SetAppearance(benchmark::State& state) {
    per_kind(state, [](Document& d) { return dovel_annot::draw::set_appearance(d, {4, 0}); });
}
BENCHMARK(BM_SetAppearance)->DenseRange(0, kEditKinds - 1)->Unit(benchmark::kMicrosecond);

// ---- erasing ink ----

// Rows of 1,000 points one unit apart, as many rows as the points need: the
// file's bytes.
using FileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
const FileBytes& ink_file(std::uint32_t points) {
    static std::map<std::uint32_t, FileBytes> files;
    auto it = files.find(points);
    if (it != files.end()) return it->second;
    const std::string text = dovel_testing::PdfBuilder::ink_drawing(points / 1000).build();
    return files.emplace(points, std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()))
        .first->second;
}

// The file opened once, for BM_EraseInk's copies.
const Document& ink_doc(std::uint32_t points) {
    static std::map<std::uint32_t, Document> docs;
    auto it = docs.find(points);
    if (it == docs.end()) {
        auto doc = Document::open(ink_file(points));
        it = docs.emplace(points, doc ? std::move(*doc) : Document::new_empty()).first;
    }
    return it->second;
}

// A diagonal stroke of 1,000 points across the drawing.
std::vector<dovel_annot::types::Point> diagonal_eraser(std::uint32_t points) {
    const double rows = points / 1000.0;
    std::vector<dovel_annot::types::Point> eraser;
    for (int i = 0; i < 1000; ++i) eraser.push_back({i * 1.0, rows * i / 1000.0});
    return eraser;
}

// Each erase on a copy of the opened document. The copies share its object
// cache: the 100,000-point drawing is found there, while the 1,000,000-point
// one, past the cache's budget, is read from the file every time.
void BM_EraseInk(benchmark::State& state) {
    const auto points = static_cast<std::uint32_t>(state.range(0));
    const Document& doc = ink_doc(points);
    const auto eraser = diagonal_eraser(points);
    for (auto _ : state) {
        Document copy = doc;
        auto r = dovel_annot::modify::erase_ink(copy, 0, 0, eraser, 2, kBenchMeta);
        if (!r || !*r) {
            state.SkipWithError(r ? "nothing erased" : r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_EraseInk)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Each erase on the document opened afresh, as one erase from the command
// line is: the drawing is read from the file every time at both sizes.
void BM_EraseInkOpened(benchmark::State& state) {
    const auto points = static_cast<std::uint32_t>(state.range(0));
    const FileBytes& file = ink_file(points);
    const auto eraser = diagonal_eraser(points);
    for (auto _ : state) {
        auto doc = Document::open(file);
        if (!doc) return state.SkipWithError("the drawing did not open");
        auto r = dovel_annot::modify::erase_ink(*doc, 0, 0, eraser, 2, kBenchMeta);
        if (!r || !*r) {
            state.SkipWithError(r ? "nothing erased" : r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(*doc);
    }
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_EraseInkOpened)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Reading the drawing's InkList from the file opened afresh: the yardstick
// of the erase's peak memory (each run alone, its peak resident size).
void BM_ReadInkList(benchmark::State& state) {
    const FileBytes& file = ink_file(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto doc = Document::open(file);
        if (!doc) return state.SkipWithError("the drawing did not open");
        const auto annot = doc->resolve(dovel_cos::object::Object::reference(4, 0));
        const dovel_cos::object::Dict* d = annot ? annot->as_dict() : nullptr;
        const dovel_cos::object::Object* ink = d ? d->get("InkList") : nullptr;
        if (!ink || !ink->as_array()) return state.SkipWithError("no InkList");
        benchmark::DoNotOptimize(ink->as_array()->size());
    }
}
BENCHMARK(BM_ReadInkList)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
