// The accessibility tools beside the library calls they wrap: the check of
// every tagged corpus file through accessibility_check and through the
// document's own check; one page of accessibility_tags from generated trees
// of 10^4 and 10^5 elements; and accessibility_review_record of two
// 500-page documents beside one check of one of them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "a11y/rules.h"
#include "automation/automation.h"
#include "engine/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using nlohmann::json;
using dovel_automation::Automation;

// Copies the generated text into the shared byte buffer that the session's open call takes.
std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Documents of the tagged corpus opened in one automation object.
std::vector<dovel_automation::DocId> open_tagged(Automation& a) {
    std::vector<dovel_automation::DocId> ids;
    for (const auto& path : dovel_testing::corpus_pdfs("tagged")) {
        auto opened = a.call("doc_open", {{"path", path.string()}});
        // A file the tool can't open is passed over, so the list may be shorter than the corpus.
        // The reply's first part has to hold JSON, as std::get throws for another alternative; its
        // "doc" value is the id that later calls use.
        if (opened) ids.push_back(std::get<json>(opened->front())["doc"].get<dovel_automation::DocId>());
    }
    return ids;
}

void BM_CheckThroughTool(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) return state.SkipWithError(dovel_testing::kNoCorpus);
    Automation a;
    // Opening happens once, ahead of the loop, so an iteration is one check of each opened
    // document and nothing else.
    const auto ids = open_tagged(a);
    for (auto _ : state)
        for (auto id : ids) benchmark::DoNotOptimize(a.call("accessibility_check", {{"doc", id}}));
    // Counts the documents that opened, which are the ones checked, not the files found in the
    // corpus.
    state.counters["files"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_CheckThroughTool)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Set up just like BM_CheckThroughTool, with the same files opened through the same tool, so the
// difference between the two times is what the tool call adds around the check. Keep the two
// setups alike, or that comparison loses its meaning.
void BM_CheckLibrary(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) return state.SkipWithError(dovel_testing::kNoCorpus);
    Automation a;
    const auto ids = open_tagged(a);
    // Default options, built once outside the timed loop.
    const dovel_a11y::Options options;
    for (auto _ : state)
        for (auto id : ids) benchmark::DoNotOptimize(a.session().get(id)->accessibility_check(options));
    state.counters["files"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_CheckLibrary)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One page with a flat tree of n paragraphs under a Document element.
std::string tree_pdf(std::size_t n) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>");
    b.stream(4, "", "");
    b.object(5, "<< /Type /StructTreeRoot /K 6 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < n; ++i) {
        // Elements take the numbers from 7 up, right after the Document element at 6: with n = 3
        // they are 7, 8 and 9. The numbers here and in the next line must agree, or the kids would
        // point at other objects.
        kids += fmt::format("{} 0 R ", 7 + i);
        b.object(static_cast<std::uint32_t>(7 + i), "<< /Type /StructElem /S /P /P 6 0 R >>");
    }
    // Object 6 comes last because its /K array needs the references gathered in the loop.
    b.object(6, "<< /Type /StructElem /S /Document /P 5 0 R /K [" + kids + "] >>");
    return b.build();
}

void BM_TagsPage(benchmark::State& state) {
    Automation a;
    const auto id = *a.session().open("t.pdf", std::nullopt, shared(tree_pdf(state.range(0))), std::nullopt);
    // The offset of 5000 lies inside both trees, the smaller having 10,000 paragraphs, so both
    // sizes ask for a page starting at the same place and a difference in time comes from the size
    // of the tree.
    for (auto _ : state) benchmark::DoNotOptimize(a.call("accessibility_tags", {{"doc", id}, {"offset", 5000}}));
}
BENCHMARK(BM_TagsPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

std::string pages_pdf(std::size_t n) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Pages take the even numbers from 10 and their content streams the odd number after each:
    // page 1 is object 10 with stream 11, page 500 is 1008 with stream 1009. The second loop
    // repeats this formula and must stay in step with it.
    for (std::size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < n; ++i) {
        const auto page = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 3 "
                                   "0 R >> >> /Contents {} 0 R >>",
                                   page + 1));
        // Each page shows its own number, so the content streams are not all identical; the font
        // is the single object 3, shared by all pages.
        b.stream(page + 1, "", fmt::format("BT /F 12 Tf 72 700 Td (Page {}) Tj ET", i + 1));
    }
    return b.build();
}

void BM_ReviewRecord(benchmark::State& state) {
    Automation a;
    const auto bytes = shared(pages_pdf(500));
    // Both documents are opened from one buffer under different names, so the record compares two
    // documents of equal content and the time reflects the work on 500 pages twice, not the
    // handling of differences.
    const auto before = *a.session().open("a.pdf", std::nullopt, bytes, std::nullopt);
    const auto after = *a.session().open("b.pdf", std::nullopt, bytes, std::nullopt);
    // Declared outside the loop so the directory outlasts the calls that are given a path in it;
    // every iteration passes the same path.
    dovel_testing::TempDir dir;
    const std::string out = (dir / "record.json").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(a.call("accessibility_review_record", {{"before", before}, {"after", after}, {"path", out}}));
}
BENCHMARK(BM_ReviewRecord)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The yardstick for BM_ReviewRecord: it uses the same generated 500 pages and goes through the
// tool interface as well, so the cost of a tool call is present on both sides.
void BM_OneCheck500(benchmark::State& state) {
    Automation a;
    const auto id = *a.session().open("a.pdf", std::nullopt, shared(pages_pdf(500)), std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(a.call("accessibility_check", {{"doc", id}}));
}
BENCHMARK(BM_OneCheck500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
