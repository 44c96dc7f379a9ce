// Bookmark tools on large documents.
//
// Against qpdf, in the same run, on one generated file of 100,000 bookmarks
// (1,000 chapters of 99 sections over 100 pages):
//   - `bookmark_export` to a file and `bookmark_import` of that file with
//     replace, each as a step file of `dovel-cli run --script` (opening the
//     document included), against `qpdf --json=2 --json-key=outlines`;
//   - opening the document alone, to show its share.
// Each run is a child process; its time is the child's processor time (user
// plus system, from wait4), so the shared machine's load counts less;
// "peak_MB" is the child's largest resident size.
//
// In process: `page_number`'s "labels" on 25,000 to 100,000 pages and a
// `bookmark_list` page at offset 99% of an outline of 25,000 to 100,000
// bookmarks, each expected linear (the Complexity fit).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/outline_io.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Builds a flat page tree: each page is a direct child of the one Pages node, has no content
// stream and differs from the others only in its object number. This keeps page content out of
// what the benchmarks measure.
Document base(std::uint32_t pages) {
    Document doc = Document::new_empty();
    auto root = doc.root().value();
    Array kids;
    // The pages need this number for Parent before they are added, and the tree gets its Kids only
    // after the loop, because each kid's object number is known only once doc.add has returned it.
    const std::uint32_t tree = doc.get(root.num, root.generation)->as_dict()->reference("Pages")->num;
    for (std::uint32_t i = 0; i < pages; ++i) {
        Dict p;
        p.set("Type", Object::name("Page"));
        p.set("Parent", Object(ObjRef{tree, 0}));
        p.set("MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)}));
        kids.push_back(Object(ObjRef{doc.add(Object(std::move(p))), 0}));
    }
    (void)doc.update_dict(ObjRef{tree, 0}, [&](Dict& d) {
        // The array is moved out of the enclosing function, so this callback can fill in the tree
        // only once.
        d.set("Kids", Object(std::move(kids)));
        // Count is the number of leaf pages below the node. It equals the length of Kids here
        // because the tree has no intermediate nodes.
        d.set("Count", Object(static_cast<std::int64_t>(pages)));
    });
    return doc;
}

Bytes saved(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    // A constant date, so the clock does not supply this value.
    options.mod_date = "D:20261218000000Z";
    return std::make_shared<const std::vector<std::uint8_t>>(
        dovel_cos::writer::write_full(doc, options).value());
}

// `chapters` chapters of 99 sections each, over 100 pages.
Bytes outline_file(std::size_t chapters) {
    // The page indexes below are taken modulo this 100, so they stay in 0 to 99 for any number of
    // chapters.
    Document d = base(100);
    std::vector<dovel_organize::outline_io::OutlineNode> nodes(chapters);
    for (std::size_t c = 0; c < nodes.size(); ++c) {
        nodes[c].title = "Chapter " + std::to_string(c + 1);
        nodes[c].page = c % 100;
        // Chapters alternate between open and closed, so the outline holds both kinds.
        nodes[c].open = c % 2 == 0;
        // The third XYZ value is the zoom; leaving it unset means the viewer keeps its current
        // one.
        nodes[c].view = {"XYZ", {72.0, 700.0, std::nullopt}};
        nodes[c].children.resize(99);
        for (std::size_t s = 0; s < 99; ++s) {
            nodes[c].children[s].title = "Section " + std::to_string(s + 1);
            // The first section shares its chapter's page and the rest follow, wrapping at the
            // end: for c = 250 the chapter is on page index 50, section s = 0 on 50 and s = 98 on
            // 348 % 100 = 48.
            nodes[c].children[s].page = (c + s) % 100;
            nodes[c].children[s].view = {"Fit", {}};
        }
    }
    (void)dovel_organize::outline_io::import_outline(d, {}, 0, std::move(nodes), true);
    return saved(d);
}

// ---- child processes ---------------------------------------------------------

struct Usage {
    double seconds = 0;
    // Holds run_measured's peak_mib unchanged. The bookmark file sizes are divided by 1024 * 1024,
    // so both counters are in the same unit and can be compared.
    double peak_mb = 0;
    bool ok = false;
};

// Time and peak are copied whatever the exit code, so a command that is expected to be refused can
// still be measured; ok is true only for exit code 0.
Usage run(const std::vector<std::string>& argv) {
    const dovel_testing::ChildRun c = dovel_testing::run_measured(argv);
    Usage u;
    u.seconds = c.cpu_seconds;
    u.peak_mb = c.peak_mib;
    u.ok = c.exit_code == 0;
    return u;
}

// The generated file, the bookmark file exported from it and the step files,
// in a scratch folder kept for the whole run.
struct Files {
    dovel_testing::TempDir dir;
    fs::path pdf, exported, open_only, export_steps, import_steps;
    // Bookmark files of 100,000 bookmarks with 1,000-byte titles (about
    // 110 MB), and of 1,000,000 bookmarks (over the limit, refused).
    fs::path long_titles, too_many, long_steps, too_many_steps;
    double long_mb = 0, too_many_mb = 0;
    // Set from the export run in the constructor; measure() skips its benchmark when it is false.
    bool ok = false;
    Files();
};

// The temporary stream is closed before the function returns, so a child started afterwards finds
// the whole text on disk.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The order matters: the PDF and the export steps must be on disk before the CLI runs, and that
// run creates the bookmark file that the import steps name.
Files::Files() {
    Files& out = *this;
    {
        out.pdf = out.dir.path() / "outline.pdf";
        // 1,000 chapters, each counting itself and its 99 sections, make 100,000 bookmarks.
        const Bytes bytes = outline_file(1000);
        std::ofstream(out.pdf, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        out.exported = out.dir.path() / "outline.json";
        // One step without the surrounding brackets, so it can stand alone or be followed by a
        // second step. Those second steps refer to the document opened here as doc 1.
        const std::string open = R"({"tool": "doc_open", "args": {"path": ")" + out.pdf.string() + "\"}}";
        out.open_only = out.dir.path() / "open.json";
        write_text(out.open_only, "[" + open + "]");
        out.export_steps = out.dir.path() / "export.json";
        write_text(out.export_steps, "[" + open + R"(, {"tool": "bookmark_export", "args": {"doc": 1, "out": ")" +
                                         out.exported.string() + "\"}}]");
        out.import_steps = out.dir.path() / "import.json";
        write_text(out.import_steps, "[" + open + R"(, {"tool": "bookmark_import", "args": {"doc": 1, "file": ")" +
                                         out.exported.string() + R"(", "replace": true}}])");
        // An untimed export that does two jobs: it writes the input of the import benchmark, and
        // it shows that the CLI can open and export the document at all.
        out.ok = run({DOVEL_CLI_PATH, "run", "--script", out.export_steps.string()}).ok;

        // Writes node by node, so this process never holds the whole file, and returns the size in
        // MiB. A node is 24 bytes plus its title: 1,000,000 one-letter titles, with two separator
        // bytes each, come to about 25.7 MiB.
        const auto bookmark_file = [&](const fs::path& path, std::size_t count, std::size_t title) {
            std::ofstream f(path, std::ios::binary);
            f << "{\"bookmarks\": [";
            const std::string node = "{\"title\": \"" + std::string(title, 'x') + "\", \"page\": 1}";
            // The comma goes before each node except the first, which leaves none after the last
            // one, as JSON requires.
            for (std::size_t i = 0; i < count; ++i) f << (i ? ",\n" : "\n") << node;
            f << "]}";
            f.flush();
            return static_cast<double>(f.tellp()) / (1024.0 * 1024.0);
        };
        out.long_titles = out.dir.path() / "long.json";
        out.long_mb = bookmark_file(out.long_titles, 100000, 1000);
        out.too_many = out.dir.path() / "many.json";
        out.too_many_mb = bookmark_file(out.too_many, 1000000, 1);
        // Both files are imported into the same generated PDF, with its existing outline replaced,
        // so only the bookmark file differs between the two runs.
        const auto import_of = [&](const fs::path& steps, const fs::path& file) {
            write_text(steps, "[" + open + R"(, {"tool": "bookmark_import", "args": {"doc": 1, "file": ")" +
                                  file.string() + R"(", "replace": true}}])");
        };
        out.long_steps = out.dir.path() / "import-long.json";
        import_of(out.long_steps, out.long_titles);
        out.too_many_steps = out.dir.path() / "import-many.json";
        import_of(out.too_many_steps, out.too_many);
    }
}

// Everything is built on the first call and shared by all the child process benchmarks. The cost
// of building stays out of the results, since they report only the times handed to
// SetIterationTime.
const Files& files() {
    static const Files f;
    return f;
}

// Runs the command once per iteration and reports the child's processor time and the highest peak
// of all iterations. A benchmark using it must be registered with UseManualTime, or the time set
// here is not the one reported. With must_succeed false, a failing exit code still counts as a
// measurement.
void measure(benchmark::State& state, const std::vector<std::string>& argv, bool must_succeed = true) {
    if (!files().ok) {
        state.SkipWithError("the bookmark file could not be exported");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        const Usage u = run(argv);
        if (!u.ok && must_succeed) {
            state.SkipWithError("the command failed");
            return;
        }
        peak = std::max(peak, u.peak_mb);
        state.SetIterationTime(u.seconds);
    }
    state.counters["peak_MB"] = peak;
}

void BM_Outline100k_Open_Dovel(benchmark::State& state) {
    // The baseline for the next two benchmarks, whose step files start with this same open step.
    measure(state, {DOVEL_CLI_PATH, "run", "--script", files().open_only.string()});
}
void BM_Outline100k_Export_Dovel(benchmark::State& state) {
    measure(state, {DOVEL_CLI_PATH, "run", "--script", files().export_steps.string()});
}
void BM_Outline100k_Import_Dovel(benchmark::State& state) {
    // Replaces the outline with the bookmarks exported from the same document. No step saves the
    // result, so writing a PDF is not part of the time.
    measure(state, {DOVEL_CLI_PATH, "run", "--script", files().import_steps.string()});
}
void BM_Outline100k_Json_Qpdf(benchmark::State& state) {
    // Tested before files() is called, so a machine without qpdf gets this message and does not
    // build the files for this benchmark.
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    measure(state, {"qpdf", "--json=2", "--json-key=outlines", files().pdf.string()});
}
// Memory of the streamed reader: peak_MB against file_MB.
void BM_ImportLongTitles_Dovel(benchmark::State& state) {
    measure(state, {DOVEL_CLI_PATH, "run", "--script", files().long_steps.string()});
    state.counters["file_MB"] = files().long_mb;
}
void BM_ImportTooMany_Dovel(benchmark::State& state) {
    // The import is expected to be refused, so a failing exit code must not end the benchmark: the
    // time and memory spent until the refusal are the result.
    measure(state, {DOVEL_CLI_PATH, "run", "--script", files().too_many_steps.string()}, false);
    state.counters["file_MB"] = files().too_many_mb;
}
BENCHMARK(BM_ImportLongTitles_Dovel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportTooMany_Dovel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Outline100k_Open_Dovel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Outline100k_Export_Dovel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Outline100k_Import_Dovel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Outline100k_Json_Qpdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- in process ----------------------------------------------------------------

using dovel_automation::Automation;

// Returns null when the session does not open the bytes, which callers must check. The document is
// the first one in a new Automation, and the benchmarks address it as doc 1.
std::unique_ptr<Automation> opened(const Bytes& bytes) {
    auto a = std::make_unique<Automation>();
    if (!a->session().open("bench.pdf", std::nullopt, bytes, std::nullopt)) return nullptr;
    return a;
}

// "labels" of page_number: one walk over the label ranges for every page.
void BM_PageNumberLabels(benchmark::State& state) {
    const auto pages = static_cast<std::uint32_t>(state.range(0));
    auto a = opened(saved(base(pages)));
    if (!a) {
        state.SkipWithError("the document did not open");
        return;
    }
    const nlohmann::json args{{"doc", 1}, {"from", 1}, {"to", 2}, {"style", "lower-roman"}};
    for (auto _ : state) {
        auto r = a->call("page_number", args);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
        // Undoing the edit outside the timed part makes each iteration start from the same labels
        // instead of building on the previous call's change.
        state.PauseTiming();
        (void)a->call("edit_undo", {{"doc", 1}});
        state.ResumeTiming();
    }
    state.SetComplexityN(pages);
}
// The library runs both ends of the range and the powers of two between them: 25,000, 32,768,
// 65,536 and 100,000 pages.
BENCHMARK(BM_PageNumberLabels)
    ->RangeMultiplier(2)
    ->Range(25000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The last page of the outline: every bookmark before it is walked once.
void BM_BookmarkListLastPage(benchmark::State& state) {
    // A chapter accounts for 100 bookmarks, so the division rounds down to whole chapters: 32,768
    // gives 327.
    const auto chapters = static_cast<std::size_t>(state.range(0)) / 100;
    auto a = opened(outline_file(chapters));
    if (!a) {
        state.SkipWithError("the document did not open");
        return;
    }
    // The real bookmark count after that rounding, 32,700 for 327 chapters. The offset and the
    // complexity fit use it instead of the requested size.
    const auto total = static_cast<std::int64_t>(chapters * 100);
    // Starts at the last hundredth: of 100,000 bookmarks it skips 99,000 and the limit covers
    // exactly the remaining 1,000. Of 25,000 it skips 24,750, leaving 250, fewer than the limit.
    const nlohmann::json args{{"doc", 1}, {"offset", total - total / 100}, {"limit", 1000}};
    for (auto _ : state) {
        auto r = a->call("bookmark_list", args);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetComplexityN(total);
}
BENCHMARK(BM_BookmarkListLastPage)
    ->RangeMultiplier(2)
    ->Range(25000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
