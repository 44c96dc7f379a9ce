// Rewriting a 490-character paragraph of eight Helvetica lines through the
// whole paragraph replacement (the page read, the paragraph found, the
// content rewritten and committed): with three style ranges (a bold face, a
// colour, a size), which takes the styled road, against the same text
// without ranges, which takes the plain road, in the same run (each checked
// by the paragraph marker only the styled road writes). The counters give
// the peak resident size and the text's length.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "edit/test_util.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"
#include "edit/text/rewrite.h"

namespace {

using dovel_edit::text::blocks::BlockStyle;
using dovel_edit::text::blocks::RangeStyle;

constexpr const char* kLines[] = {
    "The committee met on Tuesday to review the proposals for the new",
    "library wing, the restoration of the reading room and the plans for",
    "a garden behind the hall, which the town council had asked for in",
    "the spring. Each proposal was read aloud and discussed at length by",
    "the members present, who then voted on the order in which the work",
    "should be carried out over the next three years of the programme.",
    "The chairman thanked the members for their patience and the clerk",
    "for the minutes.",
};

dovel_cos::document::Document paragraph_page() {
    std::string content = "BT /F1 11 Tf 14 TL 40 700 Td";
    for (const char* l : kLines) content += std::string(" (") + l + ") Tj T*";
    content += " ET";
    auto b = dovel_edit::testing::page_with("4 0 R");
    b.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources <</Font <</F1 5 0 R>>>>>>")
        .stream(4, "", content)
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>");
    return dovel_edit::testing::open_pdf(b.build());
}

// The new text: the old one with a few words changed, about 500 characters.
std::string new_text() {
    std::string out;
    for (const char* l : kLines) out += (out.empty() ? "" : " ") + std::string(l);
    out.replace(out.find("Tuesday"), 7, "Thursday");
    out.replace(out.find("garden"), 6, "courtyard");
    return out;
}

BlockStyle three_ranges(const std::string& text) {
    BlockStyle s;
    RangeStyle bold;
    bold.start = 0, bold.end = 13;
    bold.standard_font = RangeStyle::StandardFont{"Helvetica", true, false};
    RangeStyle red;
    red.start = text.find("library"), red.end = red.start + 7;
    red.colour = std::array<double, 3>{0.8, 0, 0};
    RangeStyle big;
    big.start = text.find("courtyard"), big.end = big.start + 9;
    big.size = 14;
    s.ranges = {bold, red, big};
    return s;
}

void run(benchmark::State& state, bool styled) {
    const auto doc = paragraph_page();
    const std::string text = new_text();
    const BlockStyle style = styled ? three_ranges(text) : BlockStyle{};
    for (auto _ : state) {
        auto copy = doc.clone();
        auto r = dovel_edit::text::rewrite::rewrite_block(copy, 0, 0, std::string_view(text), style);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(copy);
    }
    // The road taken: only the styled one marks the paragraph.
    auto check = doc.clone();
    (void)dovel_edit::text::rewrite::rewrite_block(check, 0, 0, std::string_view(text), style);
    auto page = dovel_edit::text::lines::page_dict(check, 0);
    std::string content;
    if (auto streams = dovel_edit::text::lines::content_streams(check, page->dict))
        for (const auto& c : *streams) content.append(c.data.begin(), c.data.end());
    if ((content.find("/P BMC") != std::string::npos) != styled) state.SkipWithError("the other road was taken");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["chars"] = static_cast<double>(text.size());
}

void BM_StyledRewriteThreeRanges(benchmark::State& state) { run(state, true); }
void BM_PlainRewriteSameParagraph(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_PlainRewriteSameParagraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyledRewriteThreeRanges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
