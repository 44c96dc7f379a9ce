// Tag listing and editing: the tags of every tagged file (opening included;
// processor time in this process) beside `qpdf --json` of the same files in
// the same run; the MCID texts of the first page of every tagged file
// beside `pdftotext` of that page; the growth of the tag listing from a
// generated tree to one of ten times its tags; and one tag edit with an
// incremental save beside a full save of the same file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "a11y/headings.h"
#include "a11y/structure.h"
#include "a11y/tags.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

// Reads the whole file into a shared, read-only buffer, or returns null when it can't be read,
// which the callers treat as a file to leave out. They call it before taking their first clock
// value, so reading from disk never counts as measured time.
std::shared_ptr<const std::vector<std::uint8_t>> load(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// Returns false after it has already marked the benchmark as skipped, so a caller only has to
// return before entering its timing loop. The corpus is looked for first, so with both missing the
// reported reason is the corpus.
bool corpus_with(benchmark::State& state, const char* tool) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return false;
    }
    if (!dovel_testing::have_tool(tool)) {
        state.SkipWithError(fmt::format("{} not found", tool).c_str());
        return false;
    }
    return true;
}

void BM_TaggedTags(benchmark::State& state) {
    if (!corpus_with(state, "qpdf")) return;
    const auto files = dovel_testing::corpus_pdfs("tagged");
    // These live outside the loop because the counters are filled in from them after it ends.
    double ours = 0, peer = 0;
    std::size_t read = 0, tags = 0;
    for (auto _ : state) {
        // Cleared on each pass, so the counters describe one pass over the files rather than a sum
        // that grows with the iteration count.
        ours = peer = 0;
        read = tags = 0;
        for (const auto& path : files) {
            const auto buffer = load(path);
            if (!buffer) continue;
            const double t0 = dovel_testing::process_cpu_seconds();
            {
                // The inner block ends the document's life before the clock is read again, so
                // tearing it down is charged to our side along with opening and listing. A file
                // that does not open leaves the loop body here, before either total is touched, so
                // both totals cover the same files.
                auto doc = Document::open(buffer);
                if (!doc) continue;
                tags += dovel_a11y::tags::tags(*doc).size();
            }
            ours += dovel_testing::process_cpu_seconds() - t0;
            // The child runs after our own interval has closed, and its processor time comes from
            // the measurement of the child, so neither side's work lands in the other's total.
            peer += dovel_testing::run_measured({"qpdf", "--json", "--json-key=qpdf", path.string()}).cpu_seconds;
            ++read;
        }
        // Only our total is reported as the iteration time; the peer's time shows up in the
        // counters alone.
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(read);
    state.counters["tags"] = static_cast<double>(tags);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    // Below 1 means less processor time than the peer: 0.2 s against 0.5 s gives 0.4. A peer total
    // of zero, as when no file was read, gives 0 instead of a division by zero.
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
// Manual time is needed for the value passed to SetIterationTime to be used. One iteration is a
// full pass over the corpus, and the five repetitions show the spread.
BENCHMARK(BM_TaggedTags)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_McidTextsFirstPage(benchmark::State& state) {
    if (!corpus_with(state, "pdftotext")) return;
    const auto files = dovel_testing::corpus_pdfs("tagged");
    double ours = 0, peer = 0;
    std::size_t pages = 0, texts = 0;
    for (auto _ : state) {
        ours = peer = 0;
        pages = texts = 0;
        for (const auto& path : files) {
            const auto buffer = load(path);
            if (!buffer) continue;
            const double t0 = dovel_testing::process_cpu_seconds();
            {
                auto doc = Document::open(buffer);
                // A file without a structure tree root is left out before the peer runs, as is one
                // without pages below, which also makes list[0] valid.
                if (!doc || !dovel_a11y::structure::tree_root(*doc)) continue;
                const auto list = dovel_model::pages(*doc);
                if (list.empty()) continue;
                texts += dovel_a11y::headings::mcid_texts(*doc, list[0]).size();
            }
            ours += dovel_testing::process_cpu_seconds() - t0;
            // The page range 1 to 1 holds the peer to the same single page, and writing to
            // /dev/null keeps the cost of an output file out of its time.
            peer += dovel_testing::run_measured({"pdftotext", "-f", "1", "-l", "1", path.string(), "/dev/null"})
                        .cpu_seconds;
            ++pages;
        }
        state.SetIterationTime(ours);
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["mcids"] = static_cast<double>(texts);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_McidTextsFirstPage)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A tagged document of `sections` sections of a heading and eight
// paragraphs with a title each: 10 tags a section.
std::string generated_tree(int sections) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    std::string kids;
    // Numbers from 10 up are handed out in sequence, clear of the fixed objects 1, 2, 3 and 5. The
    // first section is object 10 with children 11 to 19, the second is 20 with 21 to 29.
    std::uint32_t next = 10;
    // Runs on across sections instead of restarting, because all elements point at the same page
    // and an MCID must be unique there: the first section uses 0 to 8, the second 9 to 17.
    int mcid = 0;
    for (int s = 0; s < sections; ++s) {
        const std::uint32_t sect = next++;
        kids += fmt::format("{} 0 R ", sect);
        std::string inner;
        for (int p = 0; p < 9; ++p) {
            const std::uint32_t n = next++;
            pdf.object(n, fmt::format("<< /S /{} /P {} 0 R /Pg 3 0 R /T (t{}) /K {} >>", p == 0 ? "H1" : "P", sect,
                                      n, mcid++));
            inner += fmt::format("{} 0 R ", n);
        }
        // Written after its children, once their references have been collected; the tree root
        // below waits for the list of sections in the same way.
        pdf.object(sect, "<< /S /Sect /P 5 0 R /K [" + inner + "] >>");
    }
    pdf.object(5, "<< /Type /StructTreeRoot /K [" + kids + "] >>");
    return pdf.build();
}

void BM_GeneratedTags(benchmark::State& state) {
    const std::string text = generated_tree(static_cast<int>(state.range(0)));
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    std::size_t tags = 0;
    for (auto _ : state) {
        // Opened anew in each iteration but before the clock starts, so the figure is the listing
        // alone, unlike BM_TaggedTags, which includes opening.
        auto doc = Document::open(buffer);
        if (!doc) {
            state.SkipWithError("generated file does not open");
            break;
        }
        const double t0 = dovel_testing::process_cpu_seconds();
        tags = dovel_a11y::tags::tags(*doc).size();
        state.SetIterationTime(dovel_testing::process_cpu_seconds() - t0);
    }
    state.counters["tags"] = static_cast<double>(tags);
}
// The argument counts sections, so the two runs list trees of 10,000 and 100,000 tags; a listing
// that grows linearly takes about ten times as long on the second.
BENCHMARK(BM_GeneratedTags)
    ->Arg(1000)
    ->Arg(10000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One title edit and an incremental save of every tagged file beside a full
// save of the same opened file.
void BM_TagEditAndSave(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const auto files = dovel_testing::corpus_pdfs("tagged");
    double edit = 0, full = 0;
    std::size_t saved = 0;
    for (auto _ : state) {
        edit = full = 0;
        saved = 0;
        for (const auto& path : files) {
            const auto buffer = load(path);
            if (!buffer) continue;
            auto doc = Document::open(buffer);
            if (!doc) continue;
            // Listed before the clock starts: finding the tag to edit is not part of the edit's
            // cost.
            const auto list = dovel_a11y::tags::tags(*doc);
            if (list.empty()) continue;
            double t0 = dovel_testing::process_cpu_seconds();
            {
                // The edit goes to a copy, since *doc is the input of the full save below. Making
                // and destroying the copy falls inside the timed block and counts towards the
                // edit.
                auto copy = *doc;
                const auto r = dovel_a11y::tags::set_tag_property(copy, list[0].object, list[0].generation,
                                                                  dovel_a11y::tags::TagProperty::Title,
                                                                  std::string("Edited"));
                // A refused edit skips the file before either total grows, so the ratio compares
                // the same files on both sides.
                if (!r) continue;
                benchmark::DoNotOptimize(dovel_cos::writer::write_incremental(copy, {}));
            }
            edit += dovel_testing::process_cpu_seconds() - t0;
            t0 = dovel_testing::process_cpu_seconds();
            benchmark::DoNotOptimize(dovel_cos::writer::write_full(*doc, {}));
            full += dovel_testing::process_cpu_seconds() - t0;
            ++saved;
        }
        // The iteration time is the edit with its incremental save; the full save appears only in
        // the counters.
        state.SetIterationTime(edit);
    }
    state.counters["files"] = static_cast<double>(saved);
    state.counters["ms"] = edit * 1000;
    state.counters["full_save_ms"] = full * 1000;
    state.counters["ratio"] = full > 0 ? edit / full : 0;
}
BENCHMARK(BM_TagEditAndSave)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
