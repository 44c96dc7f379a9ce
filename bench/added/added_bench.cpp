// Added text boxes and their listing.
//
//   BM_AddTextBox/<words>: a centred Helvetica text box of 1,000 or 10,000
//     words added to a one-page document (validated, laid out in rows,
//     drawn, placed on top), each iteration on a fresh copy; the goal is the
//     10,000-word box within 11 times the 1,000-word one.
//   BM_ListAdded: a generated 1,000-page file with one added text box per
//     page, opened from its bytes and scanned in-process, against
//     `qpdf --show-pages` of the same file run as a child; processor time
//     of both ("ms", "peer_ms", "ratio", goal at most 1.0), and the peak of
//     resident memory the open and scan added ("peak_MB") beside the size of
//     the document's edit overlay ("overlay_MB").
//   BM_AddTextOverMcp: the 1,000-word box of BM_AddTextBox through a
//     running MCP server (page_add_text, then edit_undo outside the timing)
//     beside the library call on the same box in the same run ("mcp_ms",
//     "library_ms", "ratio", goal at most 2.0; medians).
//   BM_ContentListOverMcp: content_list of the 1,000-page file with 1,000
//     items through a running server that has it open, against
//     `qpdf --show-pages` of the file ("ms", "peer_ms", "ratio", goal at
//     most 1.0; medians of processor time).
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include "automation/mcp.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/added/store.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

namespace store = dovel_edit::added::store;
namespace types = dovel_edit::added::types;
using dovel_cos::document::Document;

Document open_bytes(const std::string& pdf) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    if (!doc) throw std::runtime_error("the benchmark document did not open");
    return std::move(*doc);
}

std::string words(std::size_t n) {
    static const char* pool[] = {"added", "text", "box", "with", "words", "of", "several", "lengths", "centred"};
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += (i % 97 == 0) ? '\n' : ' ';
        out += pool[(i * 7) % 9];
    }
    return out;
}

void BM_AddTextBox(benchmark::State& state) {
    const Document base = open_bytes(dovel_testing::paged_file(1, 1));
    types::AddedText box;
    box.text = words(static_cast<std::size_t>(state.range(0)));
    box.align = types::kAlignCentre;
    box.size = 10;
    box.rect = {36, 756, 576, 36};
    for (auto _ : state) {
        Document doc = base;
        auto r = store::add_content(doc, 0, box);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_AddTextBox)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The 1,000-page file with one item per page, written once.
const std::string& listed_file() {
    static const std::string path = [] {
        Document doc = open_bytes(dovel_testing::paged_file(1000, 100));
        types::AddedText box;
        box.text = "one added item";
        box.rect = {36, 100, 300, 50};
        for (std::uint64_t k = 0; k < 1000; ++k)
            if (!store::add_content(doc, k, box)) throw std::runtime_error("adding failed");
        auto out = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
        if (!out) throw std::runtime_error("saving failed");
        const auto file = std::filesystem::temp_directory_path() / "dovel_added_bench_1000.pdf";
        dovel_testing::write_file(file, out->data(), out->size());
        return file.string();
    }();
    return path;
}

void BM_ListAdded(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    const std::string& file = listed_file();
    auto bytes = dovel_testing::read_file(file);
    double ours = 0, peer = 0, peak = 0, overlay = 0;
    std::size_t runs = 0, items = 0;
    for (auto _ : state) {
        dovel_testing::reset_peak_resident();
        const double rss = dovel_testing::status_mib("VmRSS:");
        const double t0 = dovel_testing::process_cpu_seconds();
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*bytes));
        if (!doc) {
            state.SkipWithError("the file did not open");
            return;
        }
        items = store::list_added(*doc).size();
        ours += dovel_testing::process_cpu_seconds() - t0;
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - rss);
        overlay = 0;  // nothing edited: the overlay is empty
        peer += dovel_testing::run_measured({"qpdf", "--show-pages", file}).cpu_seconds;
        ++runs;
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["ms"] = ours / static_cast<double>(runs) * 1000;
    state.counters["peer_ms"] = peer / static_cast<double>(runs) * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_MB"] = peak;
    state.counters["overlay_MB"] = overlay;
}
BENCHMARK(BM_ListAdded)->Iterations(5)->Unit(benchmark::kMillisecond);

std::string mcp_call(std::uint64_t id, const std::string& tool, const nlohmann::json& args) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", args}}}}
        .dump();
}

double median_ms(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1000;
}

void BM_AddTextOverMcp(benchmark::State& state) {
    const std::string pdf = dovel_testing::paged_file(1, 1);
    const auto file = std::filesystem::temp_directory_path() / "dovel_added_bench_one.pdf";
    dovel_testing::write_file(file, pdf.data(), pdf.size());
    const Document base = open_bytes(pdf);
    types::AddedText box;
    box.text = words(1000);
    box.align = types::kAlignCentre;
    box.size = 10;
    box.rect = {36, 756, 576, 36};
    dovel_automation::mcp::McpServer server;
    std::uint64_t id = 0;
    auto opened = server.handle_line(mcp_call(++id, "doc_open", {{"path", file.string()}}));
    if (!opened || opened->find("\"isError\":true") != std::string::npos) {
        state.SkipWithError("the server does not open the file");
        return;
    }
    // The same box in tool coordinates (top-left origin) on the 792-point page.
    const nlohmann::json args = {{"doc", 1}, {"page", 1}, {"text", box.text}, {"rect", {36, 36, 576, 756}},
                                 {"size", 10}, {"align", "center"}};
    const std::string line = mcp_call(++id, "page_add_text", args);
    std::vector<double> mcp, library;
    for (auto _ : state) {
        const double m0 = dovel_testing::process_cpu_seconds();
        auto answer = server.handle_line(line);
        const double m1 = dovel_testing::process_cpu_seconds();
        if (!answer || answer->find("\"isError\":true") != std::string::npos) {
            state.SkipWithError("page_add_text failed");
            return;
        }
        mcp.push_back(m1 - m0);
        server.handle_line(mcp_call(++id, "edit_undo", {{"doc", 1}}));
        Document doc = base;
        const double l0 = dovel_testing::process_cpu_seconds();
        auto r = store::add_content(doc, 0, box);
        library.push_back(dovel_testing::process_cpu_seconds() - l0);
        benchmark::DoNotOptimize(r);
    }
    state.counters["mcp_ms"] = median_ms(mcp);
    state.counters["library_ms"] = median_ms(library);
    state.counters["ratio"] = median_ms(library) > 0 ? median_ms(mcp) / median_ms(library) : 0;
}
BENCHMARK(BM_AddTextOverMcp)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_ContentListOverMcp(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    const std::string& file = listed_file();
    dovel_automation::mcp::McpServer server;
    std::uint64_t id = 0;
    auto opened = server.handle_line(mcp_call(++id, "doc_open", {{"path", file}}));
    if (!opened || opened->find("\"isError\":true") != std::string::npos) {
        state.SkipWithError("the server does not open the file");
        return;
    }
    std::vector<double> ours, peer;
    std::size_t count = 0;
    for (auto _ : state) {
        // A change in between, so each listing scans the document afresh.
        server.handle_line(mcp_call(++id, "page_add_text", {{"doc", 1}, {"page", 1}, {"text", "x"}, {"at", {1, 1}}}));
        server.handle_line(mcp_call(++id, "edit_undo", {{"doc", 1}}));
        const double t0 = dovel_testing::process_cpu_seconds();
        auto answer = server.handle_line(mcp_call(++id, "content_list", {{"doc", 1}}));
        ours.push_back(dovel_testing::process_cpu_seconds() - t0);
        if (answer) count = static_cast<std::size_t>(std::count(answer->begin(), answer->end(), '{'));
        peer.push_back(dovel_testing::run_measured({"qpdf", "--show-pages", file}).cpu_seconds);
    }
    state.counters["objects"] = static_cast<double>(count);
    state.counters["ms"] = median_ms(ours);
    state.counters["peer_ms"] = median_ms(peer);
    state.counters["ratio"] = median_ms(peer) > 0 ? median_ms(ours) / median_ms(peer) : 0;
}
BENCHMARK(BM_ContentListOverMcp)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
