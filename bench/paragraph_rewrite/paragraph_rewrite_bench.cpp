// Rewriting paragraph 1 of a page through an editing session, on up to 40
// pages spread evenly over each long corpus document (large/), against
// `pdftotext -f N -l N -bbox-layout FILE /dev/null` for the same page in the
// same run: the medians over the pages of our processor time to open the
// session, to measure a proposal (layout) and to commit it, each against
// the peer's median (a process per page), and their ratios. End to end: the
// same rewrite as an MCP `tools/call` of `text_edit` answered by the server
// in process (each undone with `edit_undo`, outside the timing), its median
// against the median of open + layout + commit. Peak memory: the page of
// each file with the most decoded content rewritten in a fresh child
// process of this program, against that content × 4 + 64 MiB.
//
// Counters: pages, open_ms, layout_ms, commit_ms, peer_ms, open_ratio,
// layout_ratio, commit_ratio, mcp_ms, mcp_ratio, peak_MiB, budget_MiB.
// Needs the corpus (../shared/corpus) and pdftotext.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "automation/mcp.h"
#include "cos/document/document.h"
#include "edit/text/rewrite.h"
#include "edit/text/session.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace {

namespace fs = std::filesystem;
using dovel_cos::document::Document;
using dovel_edit::text::session::TextSession;

constexpr const char* kChildFlag = "--rewrite-paragraph-of";
constexpr const char* kText = "A rewritten first paragraph of the page";
// Pages of one file measured at most, spread over the whole file.
constexpr std::uint64_t kPagesPerFile = 40;

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::optional<Document> open(const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

std::uint64_t content_size(const Document& doc, std::uint64_t page) {
    auto p = dovel_edit::text::lines::page_dict(doc, page);
    if (!p) return 0;
    auto streams = dovel_edit::text::lines::content_streams(doc, p->dict);
    std::uint64_t n = 0;
    if (streams)
        for (const auto& s : *streams) n += s.data.size();
    return n;
}

int rewrite_in_child(const char* file, const char* page) {
    auto doc = open(file);
    if (!doc) return 2;
    auto r = dovel_edit::text::rewrite::rewrite_block(*doc, std::strtoull(page, nullptr, 10), 0, kText, {});
    return r ? 0 : 1;
}

void BM_ParagraphRewriteVsPdftotext(benchmark::State& state, const fs::path& file) {
    auto doc = open(file);
    if (!doc) {
        state.SkipWithError("the file does not open");
        return;
    }
    std::uint64_t page_count = 0;
    while (dovel_edit::text::lines::page_dict(*doc, page_count)) ++page_count;
    const std::uint64_t step = std::max<std::uint64_t>(1, (page_count + kPagesPerFile - 1) / kPagesPerFile);
    dovel_automation::mcp::McpServer server;
    std::uint64_t id = 0;
    auto call = [&](const std::string& tool, const std::string& arguments) {
        return server.handle_line(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                                              ++id, tool, arguments));
    };
    const auto opened_doc = call("doc_open", nlohmann::json({{"path", file.string()}}).dump());
    if (!opened_doc || opened_doc->find("\"isError\":true") != std::string::npos) {
        state.SkipWithError("the MCP server does not open the file");
        return;
    }
    std::vector<double> opened, laid, committed, peer, mcp, direct;
    std::vector<std::uint64_t> measured;
    std::uint64_t biggest_page = 0, biggest = 0;
    for (auto _ : state) {
        opened.clear(), laid.clear(), committed.clear(), peer.clear(), mcp.clear(), direct.clear(), measured.clear();
        for (std::uint64_t p = 0; p < page_count; p += step) {
            Document copy = doc->clone();
            const double t0 = cpu_now();
            auto session = TextSession::open(copy, p, 0);
            const double t1 = cpu_now();
            if (!session) continue;  // no paragraph on the page
            auto layout = session->layout(kText, {});
            const double t2 = cpu_now();
            auto done = session->commit_with_limit(copy, kText, {});
            const double t3 = cpu_now();
            benchmark::DoNotOptimize(layout);
            benchmark::DoNotOptimize(done);
            opened.push_back(t1 - t0);
            laid.push_back(t2 - t1);
            committed.push_back(t3 - t2);
            measured.push_back(p);
            if (const auto size = content_size(*doc, p); size > biggest) biggest = size, biggest_page = p;
            if (!done) continue;
            const double m0 = cpu_now();
            const auto answer = call("text_edit", fmt::format(R"({{"doc":1,"page":{},"paragraph":1,"text":"{}"}})", p + 1, kText));
            const double m1 = cpu_now();
            if (!answer || answer->find("\"isError\":true") != std::string::npos) continue;
            mcp.push_back(m1 - m0);
            direct.push_back(t3 - t0);
            call("edit_undo", R"({"doc":1})");
        }
        // The peer's processes start after every timing of ours: a fork
        // write-protects all of this process's memory, and the first writes
        // after it (whatever call came next) would each pay a page fault.
        for (const std::uint64_t p : measured) {
            const std::string n = std::to_string(p + 1);
            peer.push_back(
                dovel_testing::run_measured({"pdftotext", "-f", n, "-l", n, "-bbox-layout", file.string(), "/dev/null"})
                    .cpu_seconds);
        }
        double total = 0;
        for (std::size_t i = 0; i < opened.size(); ++i) total += opened[i] + laid[i] + committed[i];
        state.SetIterationTime(total);
    }
    const double q = dovel_testing::median_of(peer);
    const double o = dovel_testing::median_of(opened), l = dovel_testing::median_of(laid),
                 c = dovel_testing::median_of(committed);
    const auto child = dovel_testing::run_measured({self(), kChildFlag, file.string(), std::to_string(biggest_page)});
    state.counters["pages"] = static_cast<double>(opened.size());
    state.counters["open_ms"] = o * 1000;
    state.counters["layout_ms"] = l * 1000;
    state.counters["commit_ms"] = c * 1000;
    state.counters["peer_ms"] = q * 1000;
    state.counters["open_ratio"] = q > 0 ? o / q : 0;
    state.counters["layout_ratio"] = q > 0 ? l / q : 0;
    state.counters["commit_ratio"] = q > 0 ? c / q : 0;
    const double e = dovel_testing::median_of(mcp), d = dovel_testing::median_of(direct);
    state.counters["mcp_pages"] = static_cast<double>(mcp.size());
    state.counters["mcp_ms"] = e * 1000;
    state.counters["mcp_ratio"] = d > 0 ? e / d : 0;
    state.counters["peak_MiB"] = child.peak_mib;
    state.counters["budget_MiB"] = static_cast<double>(biggest) * 4 / 1048576 + 64;
}


// Probe (not a benchmark): `--probe FILE PAGE CALLS` runs text_edit + edit_undo
// CALLS times on PAGE (1-based) and prints each text_edit's processor time;
// PAGE 0 lists one call per measured page of the file.
int probe(const char* file, std::uint64_t page, int calls) {
    dovel_automation::mcp::McpServer server;
    std::uint64_t id = 0;
    auto call = [&](const std::string& tool, const std::string& arguments) {
        return server.handle_line(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                                              ++id, tool, arguments));
    };
    call("doc_open", nlohmann::json({{"path", std::string(file)}}).dump());
    const bool with_fork = std::getenv("DOVEL_PROBE_FORK") != nullptr;
    auto one = [&](std::uint64_t p) {
        if (with_fork) dovel_testing::run_measured({"true"});
        const double m0 = cpu_now();
        const auto answer = call("text_edit", fmt::format(R"({{"doc":1,"page":{},"paragraph":1,"text":"{}"}})", p, kText));
        const double m1 = cpu_now();
        const bool ok = answer && answer->find("\"isError\":true") == std::string::npos;
        if (ok) call("edit_undo", R"({"doc":1})");
        return ok ? m1 - m0 : -1.0;
    };
    if (page == 0) {
        auto doc = open(file);
        std::uint64_t page_count = 0;
        while (dovel_edit::text::lines::page_dict(*doc, page_count)) ++page_count;
        const std::uint64_t step = std::max<std::uint64_t>(1, (page_count + kPagesPerFile - 1) / kPagesPerFile);
        for (std::uint64_t p = 0; p < page_count; p += step) fmt::print("page {} {:.3f} ms\n", p + 1, one(p + 1) * 1000);
        return 0;
    }
    std::vector<double> t;
    for (int i = 0; i < calls; ++i) t.push_back(one(page));
    fmt::print("median {:.3f} ms over {} calls\n", dovel_testing::median_of(t) * 1000, t.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--probe") return probe(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == kChildFlag) return rewrite_in_child(argv[2], argv[3]);
    if (dovel_testing::corpus_available() && dovel_testing::have_tool("pdftotext"))
        for (const fs::path& f : dovel_testing::corpus_pdfs("large"))
            benchmark::RegisterBenchmark(("BM_ParagraphRewriteVsPdftotext/" + f.filename().string()).c_str(),
                                         BM_ParagraphRewriteVsPdftotext, f)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
