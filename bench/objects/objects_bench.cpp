// Page objects against poppler and qpdf, on page 1 of every file of basic/,
// images/ and text/:
//
//   BM_ListObjects: the page's objects listed (editable_objects) in-process,
//     against `pdftotext -bbox-layout -f 1 -l 1 file -` plus
//     `pdfimages -list -f 1 -l 1 file` for that page; processor time on both
//     sides; counters: our and the peers' totals ("ms", "peer_ms"), their
//     ratio ("ratio", goal at most 1.0), the worst page's ratio and the pages
//     that took longer than the peers' and than the goal allows.
//   BM_CopyPaste: every object of the page copied and pasted through the
//     engine's clipboard onto a blank page of another document (the copied
//     resources imported), against `qpdf --empty --pages file 1 -- out.pdf`
//     (that page copied into a new file); counters as above (goal at most 2.0).
#include <benchmark/benchmark.h>

#include <ctime>
#include <optional>
#include <string>

#include "cos/document/document.h"
#include "edit/objects/clipboard.h"
#include "edit/objects/objects.h"
#include "edit/text/lines.h"
#include "engine/object_clip.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
namespace objects = dovel_edit::objects;

const char* kObjectCategories[] = {"basic", "images", "text"};

double objects_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::optional<Document> open_file(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::vector<std::filesystem::path> object_files() {
    std::vector<std::filesystem::path> out;
    for (const char* c : kObjectCategories)
        for (auto& f : dovel_testing::corpus_pdfs(c)) out.push_back(std::move(f));
    return out;
}

Document blank_document() {
    const std::string text = dovel_testing::PdfBuilder()
                                 .object(1, "<</Type /Catalog /Pages 2 0 R>>")
                                 .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
                                 .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R>>")
                                 .stream(4, "", "")
                                 .build();
    return *Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
}

struct Totals {
    double goal = 1.0;  // the largest ratio a page may take
    double ours = 0, peer = 0, worst = 0;
    std::size_t pages = 0, over = 0, over_goal = 0;
    std::string worst_page;
    void add(double t, double p, const std::string& name) {
        ours += t;
        peer += p;
        ++pages;
        if (t > p) ++over;
        if (t > goal * p) ++over_goal;
        if (p > 0 && t / p > worst) worst = t / p, worst_page = name;
    }
    void report(benchmark::State& state) const {
        state.SetLabel("worst: " + worst_page);
        state.counters["pages"] = static_cast<double>(pages);
        state.counters["ms"] = ours * 1000;
        state.counters["peer_ms"] = peer * 1000;
        state.counters["ratio"] = peer > 0 ? ours / peer : 0;
        state.counters["worst_page_ratio"] = worst;
        state.counters["pages_over_peer"] = static_cast<double>(over);
        state.counters["pages_over_goal"] = static_cast<double>(over_goal);
    }
};

bool objects_ready(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return false;
    }
    for (const char* tool : {"pdftotext", "pdfimages", "qpdf"})
        if (!dovel_testing::have_tool(tool)) {
            state.SkipWithError("a peer tool is not installed");
            return false;
        }
    return true;
}

void BM_ListObjects(benchmark::State& state) {
    if (!objects_ready(state)) return;
    const auto files = object_files();
    Totals totals;
    for (auto _ : state) {
        totals = {};
        for (const auto& path : files) {
            auto doc = open_file(path);
            if (!doc) continue;
            const double t0 = objects_cpu_seconds();
            benchmark::DoNotOptimize(objects::editable_objects(*doc, 0));
            const double t = objects_cpu_seconds() - t0;
            const auto text = dovel_testing::run_measured(
                {"pdftotext", "-q", "-bbox-layout", "-f", "1", "-l", "1", path.string(), "-"});
            const auto images = dovel_testing::run_measured({"pdfimages", "-list", "-f", "1", "-l", "1", path.string()});
            totals.add(t, text.cpu_seconds + images.cpu_seconds, path.filename().string());
        }
        state.SetIterationTime(totals.ours);
    }
    totals.report(state);
}
BENCHMARK(BM_ListObjects)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CopyPaste(benchmark::State& state) {
    if (!objects_ready(state)) return;
    const auto files = object_files();
    dovel_testing::TempDir tmp;
    const std::string out = (tmp / "page.pdf").string();
    Totals totals;
    for (auto _ : state) {
        totals = {};
        totals.goal = 2.0;
        for (const auto& path : files) {
            auto doc = open_file(path);
            if (!doc) continue;
            auto listed = objects::editable_objects(*doc, 0);
            if (!listed || listed->empty() || listed->size() > objects::kMaxSelection) continue;
            std::vector<objects::ObjectTarget> all;
            for (const auto& o : *listed) all.push_back(o.target);
            Document target = blank_document();
            const double t0 = objects_cpu_seconds();
            auto copied = dovel_edit::clipboard::copy_objects(*doc, 0, all);
            if (copied) {
                const dovel_engine::object_clip::ObjectClip clip{std::move(*copied), *doc, 1, 0};
                benchmark::DoNotOptimize(dovel_engine::object_clip::paste(target, 0, clip, {0, 0}));
            }
            const double t = objects_cpu_seconds() - t0;
            if (!copied) continue;
            const auto peer = dovel_testing::run_measured({"qpdf", "--empty", "--pages", path.string(), "1", "--", out});
            totals.add(t, peer.cpu_seconds, path.filename().string());
        }
        state.SetIterationTime(totals.ours);
    }
    totals.report(state);
}
BENCHMARK(BM_CopyPaste)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
