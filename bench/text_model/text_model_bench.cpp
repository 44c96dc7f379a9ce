// The paragraphs of every page of each long corpus document (large/):
// `text_blocks` of every page in a fresh child process of this program
// against `pdftotext -bbox-layout FILE /dev/null`, in the same run, best of 3
// processor times (user + system) and peak resident memory, as ratios to
// pdftotext. A second benchmark splits our work on each file, in this
// process, into content interpretation, line building and grouping.
//
// Counters: ours_ms, peer_ms, ratio (ours / pdftotext), ours_MiB, peer_MiB,
// mem_ratio; interpret_ms, lines_ms, group_ms, pages, lines, paragraphs.
// Needs the corpus (../shared/corpus) and pdftotext; without them nothing runs.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "edit/text/blocks.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using dovel_testing::ChildRun;

// Three runs to a side inside one iteration; times of 41, 38 and 40 ms leave 38.
constexpr int kRuns = 3;
// main looks for this flag before anything else, so one binary is both the benchmark driver and
// the child it measures.
constexpr const char* kChildFlag = "--blocks-of";

// Processor time of the whole process in seconds, user and system, without time spent waiting or
// in child processes. Only the difference of two readings means anything.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Gives nullopt both for a file that can't be read and for one that doesn't parse. The bytes are
// moved into shared, read-only storage, so a long document isn't copied on the way.
std::optional<dovel_cos::document::Document> open(const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The child's work: every page's paragraphs.
int blocks_of(const char* file) {
    // The exit code is the child's only answer to the parent: 2 when the file doesn't open, 1 when
    // no paragraph was found, 0 otherwise.
    auto doc = open(file);
    if (!doc) return 2;
    std::size_t paragraphs = 0;
    // No page count is asked for; the walk ends at the first index that gives no result.
    for (std::uint64_t p = 0;; ++p) {
        auto blocks = dovel_edit::text::blocks::text_blocks(*doc, p);
        if (!blocks) break;
        paragraphs += blocks->size();
    }
    // Finding nothing is a failure, so that an empty result can't pass for a very fast run.
    return paragraphs > 0 ? 0 : 1;
}

// The link gives the full path of the running binary, whatever argv[0] or the working directory
// is. Linux only, as it needs /proc.
std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

void BM_BlocksVsPdftotext(benchmark::State& state, const fs::path& file) {
    ChildRun ours, peer;
    for (auto _ : state) {
        // Larger than any real time, so the first run always replaces it.
        ours.cpu_seconds = peer.cpu_seconds = 1e300;
        for (int i = 0; i < kRuns; ++i) {
            // The two programs take turns within each run, so a change in machine load touches
            // both. `who` points at the outer record, so what is written through it outlives the
            // temporary pair.
            for (auto [who, argv] : {std::pair{&ours, std::vector<std::string>{self(), kChildFlag, file.string()}},
                                     std::pair{&peer, std::vector<std::string>{"pdftotext", "-bbox-layout", file.string(), "/dev/null"}}}) {
                const ChildRun c = dovel_testing::run_measured(argv);
                // Time keeps the lowest run and memory the highest: 40, 37, 39 ms give 37, while
                // 50, 52, 51 MiB give 52.
                who->cpu_seconds = std::min(who->cpu_seconds, c.cpu_seconds);
                who->peak_mib = std::max(who->peak_mib, c.peak_mib);
                who->exit_code = c.exit_code;
            }
        }
        state.SetIterationTime(ours.cpu_seconds);
    }
    if (ours.exit_code != 0 || peer.exit_code != 0) state.SkipWithError("a program failed on the file");
    state.counters["ours_ms"] = ours.cpu_seconds * 1000;
    state.counters["peer_ms"] = peer.cpu_seconds * 1000;
    // Below 1 means we used less time: 30 ms against 120 ms gives 0.25. A zero peer time gives 0
    // instead of a division by zero.
    state.counters["ratio"] = peer.cpu_seconds > 0 ? ours.cpu_seconds / peer.cpu_seconds : 0;
    state.counters["ours_MiB"] = ours.peak_mib;
    state.counters["peer_MiB"] = peer.peak_mib;
    state.counters["mem_ratio"] = peer.peak_mib > 0 ? ours.peak_mib / peer.peak_mib : 0;
}

// Runs the stages by hand, each feeding the next: the shows from interpretation go to build_lines,
// and its lines go to group_layout. Opening the document comes before the loop and is in none of
// the times.
void BM_Stages(benchmark::State& state, const fs::path& file) {
    namespace lines = dovel_edit::text::lines;
    auto doc = open(file);
    if (!doc) {
        state.SkipWithError("the file does not open");
        return;
    }
    double interpret = 0, build = 0, group = 0;
    std::size_t pages = 0, line_count = 0, paragraphs = 0;
    for (auto _ : state) {
        // Cleared in each iteration, so the counters set after the loop describe one pass over the
        // document, not a sum of passes.
        interpret = build = group = 0;
        pages = line_count = paragraphs = 0;
        for (std::size_t p = 0;; ++p) {
            auto page = dovel_model::page_at(*doc, p);
            if (!page) break;
            ++pages;
            const double t0 = cpu_now();
            // One walk serves the whole page: its budget goes to the stream collection and the
            // font cache, and interpretation gets the walk itself through the options. A new one
            // for each page keeps one page's use from counting against the next.
            lines::FormWalk walk;
            auto streams = lines::content_streams_within(*doc, page->dict, walk.budget);
            // Such a page is already in the page count but adds nothing to the times, lines or
            // paragraphs.
            if (!streams) continue;
            const auto all = lines::joined(*streams);
            const auto parsed = all.parse();
            // Stays empty when the page has no Resources or they don't resolve to a dictionary;
            // interpretation runs all the same.
            dovel_cos::object::Dict resources;
            if (const auto* r = page->dict.get("Resources"))
                if (auto d = doc->dict(*r)) resources = std::move(*d);
            // Made anew for each page and after t0, so setting it up belongs to the interpret
            // time.
            dovel_edit::text::interp::FontCache fonts(*doc, walk.budget);
            dovel_edit::text::interp::Carry carry;
            std::vector<dovel_edit::text::interp::Show> shows;
            dovel_edit::text::interp::Options options;
            options.forms = &walk;
            options.properties = true;
            dovel_edit::text::interp::interpret(parsed.ops, resources, fonts, carry, shows, options);
            // Each reading ends one stage and starts the next, so no work falls between them:
            // readings of 10, 14, 15 and 17 ms give 4, 1 and 2.
            const double t1 = cpu_now();
            auto built = lines::build_lines(shows, all, parsed.ops);
            const double t2 = cpu_now();
            auto blocks = dovel_edit::text::blocks::group_layout(built, true);
            const double t3 = cpu_now();
            interpret += t1 - t0;
            build += t2 - t1;
            group += t3 - t2;
            line_count += built.size();
            paragraphs += blocks.size();
        }
        state.SetIterationTime(interpret + build + group);
    }
    state.counters["interpret_ms"] = interpret * 1000;
    state.counters["lines_ms"] = build * 1000;
    state.counters["group_ms"] = group * 1000;
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["lines"] = static_cast<double>(line_count);
    state.counters["paragraphs"] = static_cast<double>(paragraphs);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the benchmark set-up: the child then does nothing but the paragraph work,
    // and the library never sees the flag.
    if (argc == 3 && std::string(argv[1]) == kChildFlag) return blocks_of(argv[2]);
    if (dovel_testing::corpus_available() && dovel_testing::have_tool("pdftotext")) {
        for (const fs::path& f : dovel_testing::corpus_pdfs("large")) {
            const std::string name = f.filename().string();
            // One iteration, as the function repeats the runs itself. Manual time, because the
            // work happens in children whose processor time the library's own timer wouldn't show.
            benchmark::RegisterBenchmark(("BM_BlocksVsPdftotext/" + name).c_str(), BM_BlocksVsPdftotext, f)
                ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_Stages/" + name).c_str(), BM_Stages, f)
                ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
