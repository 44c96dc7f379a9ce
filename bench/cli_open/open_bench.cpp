// One page of a large document, as whole processes: `dovel-cli render FILE
// --page N --dpi 96`, `dovel-cli text FILE --page N` and `dovel-cli info
// FILE` paired with `mutool draw -r 96`, `mutool draw -F txt` and `mutool
// info` on the same file, run in turn (best of three each, so that both see
// the same machine load), on page 1 and the middle page of the ten largest
// corpus files, of a generated 5,000-page file, of a generated 600-page
// manual with links on every page, a form and a document script, of a
// generated 2,000-page manual with a large named-destination tree, page
// labels and a deep outline, of a generated 1,335-page file whose CJK
// fonts are in object streams, of a generated three-page file every
// reader rebuilds, whose page tree is missing and whose image stream runs
// into a blanked megabyte, page 1 of the corpus's Japanese files whose
// fonts are not embedded (drawn and read with a substitute face), and the
// corpus's costly kinds: a signed file, an AcroForm file, a dynamic XFA
// form, a long LaTeX manual, a page drawing a large picture, a comment in
// Arabic and form fields drawn without their appearances.
// "ratio" is
// our processor time over the peer's, "peak_ratio" our peak memory over the
// peer's.
// BM_FirstPageGrowth renders page 1 of the 5,000-page file and of a 50-page
// file of the same pages: "growth" is the first's time over the second's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 3;
constexpr std::size_t kLargest = 10;

// The generated shapes: plain pages; a manual with links on every page, a
// form and a script; a long manual with a large name tree, page labels and a
// deep outline; pages using CJK fonts kept in object streams; a rebuilt
// file with a blanked region (its page count is fixed).
enum class Shape { Paged, Form, LongManual, CjkFonts, Blanked };

const fs::path& generated(int pages, Shape shape = Shape::Paged) {
    static dovel_testing::TempDir dir;
    static std::vector<std::pair<std::pair<Shape, int>, fs::path>> made;
    for (const auto& [key, path] : made)
        if (key == std::pair{shape, pages}) return path;
    const char* const names[] = {"paged", "form", "manual", "cjk", "blanked"};
    const auto path = dir / fmt::format("{}-{}.pdf", names[static_cast<int>(shape)], pages);
    const std::string text = shape == Shape::Form         ? dovel_testing::paged_form_file(pages)
                             : shape == Shape::LongManual ? dovel_testing::long_manual_file(pages)
                             : shape == Shape::CjkFonts   ? dovel_testing::cjk_fonts_file(pages)
                             : shape == Shape::Blanked    ? dovel_testing::blanked_region_file()
                                                          : dovel_testing::paged_file(pages);
    dovel_testing::write_file(path, text.data(), text.size());
    made.push_back({{shape, pages}, path});
    return made.back().second;
}

// The corpus's ten largest files, largest first.
std::vector<fs::path> largest() {
    std::vector<std::pair<std::uintmax_t, fs::path>> all;
    if (!dovel_testing::corpus_available()) return {};
    for (const auto& entry : fs::recursive_directory_iterator(dovel_testing::corpus_dir())) {
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            all.emplace_back(entry.file_size(), entry.path());
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < std::min(kLargest, all.size()); ++i) out.push_back(all[i].second);
    return out;
}

// The corpus's one-page Japanese files whose fonts are not embedded.
std::vector<fs::path> japanese_not_embedded() {
    if (!dovel_testing::corpus_available()) return {};
    std::vector<fs::path> out;
    for (const char* name : {"identity", "identity-2", "sjis", "eucjp", "jis7"})
        out.push_back(dovel_testing::corpus_dir() / "text-rtl-cjk" / fmt::format("pdfjs_noembed-{}.pdf", name));
    return out;
}

// A signed file (an enveloping signature and usage rights over a static XFA
// form), an AcroForm file with large images, a dynamic XFA form laid out on
// opening, a 196-page LaTeX manual, a page drawing a 2717 x 3701
// JPEG 2000 picture, and a page whose Arabic free-text comment has no
// appearance (drawn with the build's Arabic face alone) and a form whose
// fields ask for their appearances to be made.
std::vector<fs::path> costly_kinds() {
    if (!dovel_testing::corpus_available()) return {};
    std::vector<fs::path> out;
    for (const char* name : {"signatures/pdfcpu_adbe-pkcs7-detached-usageRights.pdf",
                             "forms-acro/pdflib_with_combed_fields.pdf", "forms-xfa/pdfjs_xfa_filled_imm1344e.pdf",
                             "large/pdfcpu_ECSTR11-01.pdf", "images/opf_balloon_a1b_jp2k.pdf",
                             "annotations/pdfjs_freetext_no_appearance.pdf",
                             "forms-acro/qpdf_need-appearances-utf8.pdf"})
        out.push_back(dovel_testing::corpus_dir() / name);
    return out;
}

struct Job {
    const char* what;
    std::vector<std::string> (*ours)(const std::string& file, const std::string& page, const std::string& out);
    std::vector<std::string> (*peer)(const std::string& file, const std::string& page, const std::string& out);
};

const Job kJobs[] = {
    {"render", [](const std::string& f, const std::string& p, const std::string& out) {
         return std::vector<std::string>{DOVEL_CLI_PATH, "render", f, "--page", p, "--dpi", "96", "--out", out + ".png"};
     },
     [](const std::string& f, const std::string& p, const std::string& out) {
         return std::vector<std::string>{"mutool", "draw", "-q", "-r", "96", "-o", out + "-peer.png", f, p};
     }},
    {"text", [](const std::string& f, const std::string& p, const std::string&) {
         return std::vector<std::string>{DOVEL_CLI_PATH, "text", f, "--page", p};
     },
     [](const std::string& f, const std::string& p, const std::string&) {
         return std::vector<std::string>{"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f, p};
     }},
    {"info", [](const std::string& f, const std::string&, const std::string&) {
         return std::vector<std::string>{DOVEL_CLI_PATH, "info", f};
     },
     [](const std::string& f, const std::string&, const std::string&) {
         return std::vector<std::string>{"mutool", "info", f};
     }},
};

void paired(benchmark::State& state, const Job& job, const fs::path& file, bool middle) {
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool missing");
        return;
    }
    std::string page = "1";
    if (middle) {
        const auto pages = dovel_testing::run_tool({"mutool", "info", file.string()});
        const auto at = pages.out.find("Pages: ");
        const int count = at == std::string::npos ? 1 : std::max(1, std::atoi(pages.out.c_str() + at + 7));
        page = std::to_string((count + 1) / 2);
    }
    static dovel_testing::TempDir out_dir;
    const std::string out = (out_dir / "page").string();
    dovel_testing::MeasuredPair pair;
    for (auto _ : state) pair = dovel_testing::best_of(job.ours(file.string(), page, out), job.peer(file.string(), page, out), kRuns);
    state.counters["ms"] = pair.ours.cpu_seconds * 1000;
    state.counters["peer_ms"] = pair.peer.cpu_seconds * 1000;
    state.counters["ratio"] = pair.ratio();
    state.counters["peak_MiB"] = pair.ours.peak_mib;
    state.counters["peak_ratio"] = pair.peer.peak_mib > 0 ? pair.ours.peak_mib / pair.peer.peak_mib : 0;
    state.counters["exit"] = pair.ours.exit_code;
    state.counters["peer_exit"] = pair.peer.exit_code;
}

void BM_FirstPageGrowth(benchmark::State& state) {
    const std::string out = (generated(50).parent_path() / "growth.png").string();
    auto render = [&](int pages) {
        return std::vector<std::string>{DOVEL_CLI_PATH, "render", generated(pages).string(), "--page", "1", "--out", out};
    };
    dovel_testing::MeasuredPair pair;
    for (auto _ : state) pair = dovel_testing::best_of(render(5000), render(50), kRuns);
    state.counters["ms_5000"] = pair.ours.cpu_seconds * 1000;
    state.counters["ms_50"] = pair.peer.cpu_seconds * 1000;
    state.counters["growth"] = pair.ratio();
}
BENCHMARK(BM_FirstPageGrowth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void register_pairs() {
    std::vector<fs::path> files = largest();
    files.push_back(generated(5000));
    files.push_back(generated(600, Shape::Form));
    files.push_back(generated(2000, Shape::LongManual));
    files.push_back(generated(1335, Shape::CjkFonts));
    files.push_back(generated(3, Shape::Blanked));
    const std::vector<fs::path> one_page = japanese_not_embedded();
    files.insert(files.end(), one_page.begin(), one_page.end());
    for (const auto& file : costly_kinds())
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    for (const auto& file : files) {
        const bool single = std::find(one_page.begin(), one_page.end(), file) != one_page.end();
        for (const Job& job : kJobs) {
            for (const bool middle : {false, true}) {
                if (middle && (single || std::string_view(job.what) == "info")) continue;
                const std::string name =
                    fmt::format("BM_{}/{}/{}", job.what, file.filename().string(), middle ? "middle" : "first");
                benchmark::RegisterBenchmark(name.c_str(), [&job, file, middle](benchmark::State& s) {
                    paired(s, job, file, middle);
                })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_pairs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
