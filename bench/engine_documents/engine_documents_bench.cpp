// Opening and saving documents through the tools, on a generated 5,000-page
// file: `doc_open` against `pdfinfo`, and a full `doc_save` (write,
// verification, adoption) against `qpdf in.pdf out.pdf`. Before the
// benchmarks run, the resident memory after opening a generated 200 MB file
// is measured against the allowance of 1.25 times its size plus the idle
// resident set.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "filters/flate.h"
#include "testing/corpus.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kPages = 5000;
constexpr std::uint32_t kPerNode = 100;
constexpr std::size_t kLargeBytes = 200u << 20;

std::string deflate(const std::string& s) {
    auto z = dovel_filters::flate::encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    return {z.begin(), z.end()};
}

// Each `'` operator moves down by the 14-point leading before it shows its string, so the twelve
// lines sit at 706 down to 720 - 12 * 14 = 552. The page number in the text makes every page's
// stream different.
std::string content(std::uint32_t page) {
    std::string s = "BT /F1 11 Tf 72 720 Td 14 TL\n";
    for (int line = 0; line < 12; ++line)
        s += fmt::format("(Page {} line {}: generated text for the document benchmark) '\n", page, line);
    return s + "ET\n";
}

// A page tree of `pages` pages in nodes of 100; each page draws its content
// stream, made by `stream` (already encoded, with its dictionary entries).
template <class Stream>
std::string generate(std::uint32_t pages, Stream stream) {
    // Indexed by object number. Slot 0 is never written by an object and stands for the head of
    // the free list in the cross-reference table.
    std::vector<std::uint64_t> offsets;
    std::string text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Records where the object starts before appending it, so every object has to be written
    // through here for the cross-reference table to be right. Objects may come in any order, since
    // the table grows to the highest number seen.
    auto obj = [&](std::uint32_t n, const std::string& body) {
        if (offsets.size() <= n) offsets.resize(n + 1, 0);
        offsets[n] = text.size();
        text += fmt::format("{} 0 obj\n", n);
        text += body;
        text += "\nendobj\n";
    };
    // Rounds up, so a partly filled last node still counts: 5,000 pages give 50 nodes, and 50
    // pages give (50 + 99) / 100 = 1.
    const std::uint32_t nodes = (pages + kPerNode - 1) / kPerNode;
    // Objects 1 to 4 are fixed, then come the nodes, then a pair for each page: the page and its
    // content stream. With 5,000 pages the nodes are 5 to 54, page p is 55 + 2p and its content 56
    // + 2p. The Kids, Parent and Contents references below all rest on this numbering.
    const std::uint32_t first_node = 5, first_page = first_node + nodes;
    std::string kids;
    for (std::uint32_t k = 0; k < nodes; ++k) kids += fmt::format("{} 0 R ", first_node + k);
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    obj(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    obj(4, "<< /Producer (document benchmark) >>");
    for (std::uint32_t k = 0; k < nodes; ++k) {
        std::string pk;
        // The last node may hold fewer than 100 pages, and its /Count has to match the kids it
        // lists.
        std::uint32_t here = std::min(kPerNode, pages - k * kPerNode);
        for (std::uint32_t p = 0; p < here; ++p) pk += fmt::format("{} 0 R ", first_page + 2 * (k * kPerNode + p));
        obj(first_node + k, fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count {} >>", pk, here));
    }
    for (std::uint32_t p = 0; p < pages; ++p) {
        const std::uint32_t n = first_page + 2 * p;
        // Page 250, for example, is object 555 with parent 5 + 250 / 100 = 7 and content 556.
        obj(n, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                           "/Contents {} 0 R >>",
                           first_node + p / kPerNode, n + 1));
        obj(n + 1, stream(p));
    }
    // Taken before the table is appended, because startxref must point at the word "xref" itself.
    const std::uint64_t xref = text.size();
    text += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size());
    // Every entry must be exactly 20 bytes, as readers may seek straight to one: ten digits, a
    // space, five digits, a space, the letter, a space and the newline. The trailing space is
    // therefore needed.
    for (std::size_t n = 1; n < offsets.size(); ++n) text += fmt::format("{:010} 00000 n \n", offsets[n]);
    text += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 4 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size(), xref);
    return text;
}

struct Fixture {
    dovel_testing::TempDir dir;
    std::string path;
    Fixture() {
        path = (dir / "in.pdf").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any benchmark opens the path.
        std::ofstream(path, std::ios::binary) << generate(kPages, [](std::uint32_t p) {
            std::string z = deflate(content(p));
            return fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", z.size(), z);
        });
    }
};

// Built at the first call and then shared. Each benchmark calls it ahead of its timing loop, so
// generating the file is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The key must match at the start of the line. std::stol skips the blanks after it and
        // stops before the unit, so "VmRSS:   5120 kB" gives 5120. A key that is not found gives
        // 0.
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return 0;
}

// Resident memory after opening a generated file of about 200 MB (50 pages
// of 4 MB uncompressed content each), against 1.25 x its size plus the
// resident set of the idle automation object.
void measure_large_open() {
    dovel_testing::TempDir dir;
    const std::string path = (dir / "large.pdf").string();
    {
        const std::uint32_t pages = 50;
        // 209,715,200 / 50 = 4,194,304 bytes for each page.
        const std::size_t each = kLargeBytes / pages;
        // Lives in this inner block, so that it is destroyed before the idle reading is taken
        // below.
        std::string body(each, ' ');
        // The operator string is exactly 16 bytes, so the copies join without gaps. The strict
        // comparison leaves the last 16 bytes as the spaces they began as.
        for (std::size_t i = 0; i + 16 < each; i += 16) std::memcpy(&body[i], "0 0 m 10 10 l S\n", 16);
        std::ofstream(path, std::ios::binary) << generate(pages, [&](std::uint32_t) {
            return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", body.size(), body);
        });
    }
    const double size_mb = std::filesystem::file_size(path) / 1048576.0;
    dovel_automation::Automation a;
    // Read after the automation object is made, so its own cost falls in the idle figure and not
    // in the growth.
    const long idle = status_kb("VmRSS:");
    auto opened = a.call("doc_open", {{"path", path}});
    // Read while `a` and `opened` are both alive, so the growth includes the open document and the
    // returned result.
    const long after = status_kb("VmRSS:");
    const double used = (after - idle) / 1024.0;
    // The idle set is already taken off the growth, so the allowance shown is 1.25 times the size
    // alone: 250 MB for a 200 MB file. The figures are printed and nothing fails on them.
    fmt::print("open of a {:.1f} MB file: {} ; resident growth {:.1f} MB (allowance 1.25 x size = {:.1f} MB)\n",
               size_mb, opened ? "opened" : opened.error().message(), used, 1.25 * size_mb);
}

void BM_DocOpen(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // A new object for each iteration, so no open finds the document of an earlier one. Making
        // and destroying it are part of the time.
        dovel_automation::Automation a;
        auto out = a.call("doc_open", {{"path", f.path}});
        if (!out) state.SkipWithError(out.error().message().c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DocOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdfinfo(benchmark::State& state) {
    Fixture& f = fixture();
    if (!dovel_testing::have_tool("pdfinfo")) {
        state.SkipWithError("pdfinfo not found");
        return;
    }
    for (auto _ : state) {
        auto run = dovel_testing::run_tool({"pdfinfo", f.path});
        if (run.exit_code != 0) state.SkipWithError("pdfinfo failed");
    }
}
// Wall time is needed because the work happens in a child process, whose processor time the
// default measure of this process leaves out.
BENCHMARK(BM_Pdfinfo)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full save to another file: writing, reopening with the page check,
// the atomic replacement and the adoption of the saved bytes.
void BM_DocSaveFull(benchmark::State& state) {
    Fixture& f = fixture();
    dovel_automation::Automation a;
    auto opened = a.call("doc_open", {{"path", f.path}});
    if (!opened) {
        state.SkipWithError(opened.error().message().c_str());
        return;
    }
    const std::string out = (f.dir / "saved.pdf").string();
    for (auto _ : state) {
        // Document 1 is the one opened above, the first of this new automation object. Each
        // iteration saves it again to the same path, so from the second on an existing file is
        // replaced.
        auto saved = a.call("doc_save", {{"doc", 1}, {"path", out}, {"full", true}});
        if (!saved) state.SkipWithError(saved.error().message().c_str());
    }
}
BENCHMARK(BM_DocSaveFull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfRewrite(benchmark::State& state) {
    Fixture& f = fixture();
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not found");
        return;
    }
    const std::string out = (f.dir / "qpdf-out.pdf").string();
    for (auto _ : state) {
        auto run = dovel_testing::run_tool({"qpdf", f.path, out});
        if (run.exit_code != 0) state.SkipWithError("qpdf failed");
    }
}
BENCHMARK(BM_QpdfRewrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the memory measurement can come first. At that
// point fixture() has not been called, so building the 5,000-page file has not yet touched the
// resident set. The measurement runs whichever benchmarks are selected.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    measure_large_open();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
