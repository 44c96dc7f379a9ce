// The accessibility checker's structure reading: the element list plus the
// structure pass over every file of the tagged category (opening included;
// processor time in this process and the peak resident memory it added)
// beside `qpdf --json` of the same files in the same run; the content walk
// of every page of the tagged, pdfa and basic files beside `mutool trace`
// of the same files; and the growth from a generated tree to one of ten
// times its elements.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "a11y/structure.h"
#include "a11y/structure_checks.h"
#include "a11y/untagged.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

// Null stands for an unreadable file and makes the callers skip it. The buffer is shared with the
// opened document and outlives it in the callers, which still need its size after the document is
// gone.
std::shared_ptr<const std::vector<std::uint8_t>> load(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// The work timed for one file: the page list, the element list and the structure pass with the
// rules of `Options::all()`. Elements and findings are added into one number, so 200 elements with
// 5 findings give 205. Returning it keeps both results in use.
std::size_t structure_work(const Document& doc) {
    const auto pages = dovel_model::pages(doc);
    std::size_t n = dovel_a11y::structure::elements(doc).size();
    for (const auto& [rule, found] : dovel_a11y::structure_checks::run(doc, pages, dovel_a11y::Options::all().rules))
        n += found.total;
    return n;
}

void BM_TaggedStructure(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not found");
        return;
    }
    const auto files = dovel_testing::corpus_pdfs("tagged");
    double ours = 0, peer = 0, our_peak = 0, peer_peak = 0, worst_memory = 0;
    std::size_t read = 0, items = 0;
    for (auto _ : state) {
        // Cleared on each pass, so the counters report the last pass alone.
        ours = peer = our_peak = peer_peak = worst_memory = 0;
        read = items = 0;
        for (const auto& path : files) {
            const auto buffer = load(path);
            if (!buffer) continue;
            // Order matters: the buffer is loaded first and so belongs to the baseline, then the
            // peak is reset, then the clock starts. Resetting later would lose part of the
            // opening, and not resetting would carry over the peak of an earlier file.
            const double base = dovel_testing::status_mib("VmRSS:");
            dovel_testing::reset_peak_resident();
            const double t0 = dovel_testing::process_cpu_seconds();
            double added = 0;
            {
                auto doc = Document::open(buffer);
                // Skips the peer run as well, which keeps both totals over the same set of files.
                if (!doc) continue;
                items += structure_work(*doc);
                added = dovel_testing::status_mib("VmHWM:") - base;
            }
            // The document is destroyed at the end of the block above, so its teardown is
            // included.
            ours += dovel_testing::process_cpu_seconds() - t0;
            // `--json-key=qpdf` limits the peer's output to its dump of the file's objects.
            const auto run = dovel_testing::run_measured({"qpdf", "--json", "--json-key=qpdf", path.string()});
            peer += run.cpu_seconds;
            // The peer's whole-process peak holds the file too.
            added += static_cast<double>(buffer->size()) / 1048576.0;
            our_peak = std::max(our_peak, added);
            peer_peak = std::max(peer_peak, run.peak_mib);
            if (run.peak_mib > 0) worst_memory = std::max(worst_memory, added / run.peak_mib);
            ++read;
        }
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(read);
    state.counters["elements_and_findings"] = static_cast<double>(items);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    // Below 1 means less processor time than the peer: 0.5 s against 2 s gives 0.25. Zero stands
    // for no peer time at all, as when no file could be read.
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_MB"] = our_peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["worst_file_memory_ratio"] = worst_memory;
}
BENCHMARK(BM_TaggedStructure)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ContentWalk(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    std::vector<std::filesystem::path> files;
    for (const char* category : {"tagged", "pdfa", "basic"})
        for (auto& p : dovel_testing::corpus_pdfs(category)) files.push_back(std::move(p));
    double ours = 0, peer = 0;
    std::size_t pages = 0, untagged_pages = 0;
    for (auto _ : state) {
        ours = peer = 0;
        pages = untagged_pages = 0;
        for (const auto& path : files) {
            const auto buffer = load(path);
            if (!buffer) continue;
            const double t0 = dovel_testing::process_cpu_seconds();
            {
                auto doc = Document::open(buffer);
                if (!doc) continue;
                const auto list = dovel_model::pages(*doc);
                // One `Scan` collects the results of all pages of a file, so its size is read
                // once, after the loop. A new one for each file keeps page indexes, which start at
                // 0 in every file, from mixing.
                dovel_a11y::untagged::Scan scan;
                for (std::size_t i = 0; i < list.size(); ++i)
                    dovel_a11y::untagged::scan_page(*doc, list[i].dict, i, scan);
                pages += list.size();
                untagged_pages += scan.untagged.size();
            }
            // Covers opening, listing the pages, walking them and teardown, but not reading the
            // file from disk, whereas the peer's process reads the file itself.
            ours += dovel_testing::process_cpu_seconds() - t0;
            peer += dovel_testing::run_measured({"mutool", "trace", path.string()}).cpu_seconds;
        }
        state.SetIterationTime(ours);
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["untagged_pages"] = static_cast<double>(untagged_pages);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_ContentWalk)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A tagged document of `sections` sections, each a heading, eight
// paragraphs with an MCID each, a figure without alternate text and a
// two-row table: 15 elements a section.
std::string generated_tree(int sections) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    std::string kids;
    // Numbers up to 5 are used for the fixed objects, so generated ones start at 10. Each section
    // takes 16 numbers: the first has section 10, heading 11, paragraphs 12 to 19, figure 20,
    // cells 21 and 22, rows 23 and 24 and table 25, and the next section is 26.
    std::uint32_t next = 10;
    // Runs on across sections because every element shares the one page, where an MCID must be
    // unique. A section uses 13, so the first has 0 to 12 and the second starts at 13.
    int mcid = 0;
    for (int s = 0; s < sections; ++s) {
        // The number is reserved before the children are written, since their /P entries refer to
        // it. The section object itself can only be written at the end, once `inner` lists all its
        // children.
        const std::uint32_t sect = next++;
        kids += fmt::format("{} 0 R ", sect);
        std::string inner;
        // Writes an object and also lists it as a direct child of the section. Cells and rows must
        // not go through it, or they would hang from both the section and their table.
        const auto add = [&](const std::string& body) {
            const std::uint32_t n = next++;
            pdf.object(n, body);
            inner += fmt::format("{} 0 R ", n);
            return n;
        };
        // Heading levels cycle with the section: 0, 1, 2, 3 give H1, H2, H3, H1.
        add(fmt::format("<< /S /H{} /P {} 0 R /Pg 3 0 R /K {} >>", 1 + s % 3, sect, mcid++));
        for (int p = 0; p < 8; ++p) add(fmt::format("<< /S /P /P {} 0 R /Pg 3 0 R /K {} >>", sect, mcid++));
        add(fmt::format("<< /S /Figure /P {} 0 R /Pg 3 0 R /K {} >>", sect, mcid++));
        // All four numbers are taken before the table calls `add`, which draws from the same
        // counter.
        const std::uint32_t td1 = next++, td2 = next++, tr1 = next++, tr2 = next++;
        pdf.object(td1, fmt::format("<< /S /TD /K {} >>", mcid++));
        pdf.object(td2, fmt::format("<< /S /TD /K {} >>", mcid++));
        pdf.object(tr1, fmt::format("<< /S /TR /K [{} 0 R {} 0 R] >>", td1, td2));
        // This row holds its cell as a dictionary inside the array, while the row before refers to
        // its cells by object number, so the reader meets both forms of child.
        pdf.object(tr2, fmt::format("<< /S /TR /K [<< /S /TD /K {} >>] >>", mcid++));
        add(fmt::format("<< /S /Table /K [{} 0 R {} 0 R] >>", tr1, tr2));
        pdf.object(sect, "<< /S /Sect /K [" + inner + "] >>");
    }
    // Written last because `kids` is complete only after the final section.
    pdf.object(5, "<< /Type /StructTreeRoot /K [" + kids + "] >>");
    return pdf.build();
}

void BM_GeneratedTree(benchmark::State& state) {
    const std::string text = generated_tree(static_cast<int>(state.range(0)));
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    std::size_t elements = 0, runs = 0;
    double list_ms = 0, pass_ms = 0;
    for (auto _ : state) {
        // A new document for each iteration, opened before the first clock reading: opening is not
        // timed, and nothing held by an earlier document object can shorten the run.
        auto doc = Document::open(buffer);
        if (!doc) {
            state.SkipWithError("generated file does not open");
            break;
        }
        const double t0 = dovel_testing::process_cpu_seconds();
        elements = dovel_a11y::structure::elements(*doc).size();
        const double t1 = dovel_testing::process_cpu_seconds();
        // The page list is built inside this call, so its cost falls into the pass time and not
        // into the list time.
        benchmark::DoNotOptimize(dovel_a11y::structure_checks::run(*doc, dovel_model::pages(*doc),
                                                                   dovel_a11y::Options::all().rules));
        const double t2 = dovel_testing::process_cpu_seconds();
        list_ms += (t1 - t0) * 1000;
        pass_ms += (t2 - t1) * 1000;
        ++runs;
        state.SetIterationTime(t2 - t0);
    }
    state.counters["elements"] = static_cast<double>(elements);
    // The sums cover all iterations, so they are divided by the completed runs: 20 ms over 4 runs
    // gives 5. If the file did not open, `runs` is 0 and the counter stays 0.
    state.counters["list_ms"] = runs ? list_ms / static_cast<double>(runs) : 0;
    state.counters["pass_ms"] = runs ? pass_ms / static_cast<double>(runs) : 0;
}
// Ten times the sections gives ten times the elements below the root, so a time ratio well above
// ten points to growth worse than linear.
BENCHMARK(BM_GeneratedTree)
    ->Arg(1000)
    ->Arg(10000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
