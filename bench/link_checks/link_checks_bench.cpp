// The link checks' hot paths:
//   - find_text_links over every page of each large/ file, the page texts
//     extracted beforehand (MB/s of page text), against `dovel-cli text` of
//     the same file in the same run (CPU time of the child, manual time);
//   - document_url and trelk_docpath's resolve (both forms) at 1,000 and
//     10,000 addresses or paths (items per second);
//   - read_remote_document of a 512 MiB file in a child of this program
//     against `cat` of the same file to /dev/null (CPU time and peak memory
//     of each child; the file is sparse, so neither touches the disk).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/links.h"
#include "engine/text_links.h"
#include "render/raster.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "trelk/docpath/docpath.h"

namespace {

// The list is built on the first call and kept for the whole run, so an index i means the same
// file in BM_FindTextLinks and BM_DovelText, and their rows can be set side by side.
const std::vector<std::filesystem::path>& large_files() {
    static const auto files = dovel_testing::corpus_pdfs("large");
    return files;
}

// The extracted input of one file. The byte count is the sum of the glyphs' text sizes, not the
// size of the PDF, so the MB/s figure measures text scanned.
struct Pages {
    std::vector<dovel_render::text::PageText> texts;
    std::size_t bytes = 0;
};

// The library may call a benchmark function several times while it settles on an iteration count;
// the cache makes the costly extraction happen once per file. Returned references stay good
// because std::map doesn't move its nodes when others are added. The index must be below
// large_files().size(), which the caller checks first.
const Pages& pages_of(std::size_t i) {
    static std::map<std::size_t, Pages> cache;
    // The entry goes in empty before the file is read. A file that can't be read therefore stays
    // as an empty Pages and isn't tried again.
    auto [it, fresh] = cache.try_emplace(i);
    if (!fresh) return it->second;
    auto bytes = dovel_testing::read_file(large_files()[i]);
    if (!bytes) return it->second;
    dovel_render::raster::PageRenderer renderer(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                                                {});
    for (std::size_t p = 0; p < renderer.page_count(); ++p) {
        auto page = renderer.render(dovel_render::raster::RenderRequest::text(p));
        if (!page.text) continue;
        for (const auto& g : page.text->glyphs) it->second.bytes += g.text.size();
        it->second.texts.push_back(*page.text);
    }
    return it->second;
}

void BM_FindTextLinks(benchmark::State& state) {
    const auto i = static_cast<std::size_t>(state.range(0));
    // The range 0 to 5 is fixed at registration, before the corpus is looked at, so an index past
    // the end has to be turned away here.
    if (i >= large_files().size()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const Pages& pages = pages_of(i);
    std::size_t found = 0;
    for (auto _ : state) {
        for (const auto& page : pages.texts) found += dovel_engine::text_links::find_text_links(page).size();
    }
    benchmark::DoNotOptimize(found);
    // One iteration scans every extracted page of the file, so the bytes done are the iterations
    // times the file's text size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pages.bytes));
    state.SetLabel(large_files()[i].filename().string());
}
BENCHMARK(BM_FindTextLinks)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_DovelText(benchmark::State& state) {
    const auto i = static_cast<std::size_t>(state.range(0));
    if (i >= large_files().size()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    for (auto _ : state) {
        // The child's whole life is measured, with process start and opening the file, whereas
        // BM_FindTextLinks starts from text already extracted.
        const auto run = dovel_testing::run_measured({DOVEL_CLI_PATH, "text", large_files()[i].string()});
        if (run.exit_code != 0) state.SkipWithError("dovel-cli text failed");
        state.SetIterationTime(run.cpu_seconds);
    }
    state.SetLabel(large_files()[i].filename().string());
}
BENCHMARK(BM_DovelText)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Cycles through the eight forms and appends k, so no two addresses are equal: k = 0 gives
// "...page.html?q=1#top0" and k = 8 the same form ending in "#top8". The modulus 8 has to match
// the number of forms.
std::vector<std::string> addresses(std::size_t n) {
    static const char* kForms[] = {
        "https://www.example.com/path/to/page.html?q=1#top",
        "  http://user@example.org:8080/a/b  ",
        "mailto:ann@example.com?subject=Hello%20there&body=See%20you",
        "https://b\u00FCcher.example.de/katalog",
        "http://[2001:db8::1]/index",
        "ftp://files.example.com/x",
        "mailto:bob@example.com?attach=%22C:/x%22",
        "https://example.com/\u200Bhidden",
    };
    std::vector<std::string> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(std::string(kForms[k % 8]) + std::to_string(k));
    return out;
}

void BM_DocumentUrl(benchmark::State& state) {
    const auto list = addresses(static_cast<std::size_t>(state.range(0)));
    std::size_t accepted = 0;
    for (auto _ : state) {
        // Adding up the accepted addresses uses each result, and DoNotOptimize after the loop
        // keeps the compiler from dropping the calls.
        for (const auto& a : list) accepted += dovel_engine::links::document_url(a).has_value();
    }
    benchmark::DoNotOptimize(accepted);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_DocumentUrl)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Works as addresses() does, with ".pdf" after the number: k = 2 gives "C:\work\docs\a2.pdf" and k
// = 10 gives "C:\work\docs\a10.pdf".
std::vector<std::string> specs(std::size_t n) {
    static const char* kForms[] = {
        "docs/chapter", "..\\shared\\report", "C:\\work\\docs\\a", "\\\\server\\share\\dir\\b",
        "file:///C:/My%20Docs/c", "/srv/files/d", "sub/./x/../e", "nul",
    };
    std::vector<std::string> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(std::string(kForms[k % 8]) + std::to_string(k) + ".pdf");
    return out;
}

void BM_Resolve(benchmark::State& state) {
    const auto list = specs(static_cast<std::size_t>(state.range(0)));
    // The second argument picks the form, 0 for Windows and 1 for Posix. The base path is written
    // in that same form, while the list mixes Windows paths, POSIX paths and a file URL under
    // both.
    const auto form = state.range(1) == 0 ? trelk_docpath::Form::Windows : trelk_docpath::Form::Posix;
    const std::string base = form == trelk_docpath::Form::Windows ? "C:\\work\\b.pdf" : "/home/ann/docs/b.pdf";
    std::size_t resolved = 0;
    for (auto _ : state) {
        for (const auto& s : list) resolved += trelk_docpath::resolve(form, s, base).has_value();
    }
    benchmark::DoNotOptimize(resolved);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
    state.SetLabel(form == trelk_docpath::Form::Windows ? "windows" : "linux");
}
// The product gives four runs: 1,000 and 10,000 paths, each in both forms.
BENCHMARK(BM_Resolve)->ArgsProduct({{1'000, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond);

// 512 x 1,048,576 bytes. The parent gives the file this length and the child in main() checks for
// it, so both must use this constant.
constexpr std::uint64_t kBigFile = 536'870'912;

// The file is made on the first call, so the child started with --read-remote-document, which gets
// its path as an argument, doesn't make another. The directory is declared before the path, so it
// exists when the path is built inside it.
const std::string& big_file() {
    static dovel_testing::TempDir dir;
    static const std::string path = [] {
        const auto p = (dir / "big.pdf").string();
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Extending an empty file sets its length without writing data; reads of the gap
            // return zeros.
            if (::ftruncate(fd, static_cast<off_t>(kBigFile)) != 0) std::perror("ftruncate");
            ::close(fd);
        }
        return p;
    }();
    return path;
}

// Runs argv once per iteration and reports the child's CPU time as the iteration's time, which
// UseManualTime at registration requires. Time this process spends starting and waiting isn't
// counted.
void report_child(benchmark::State& state, const std::vector<std::string>& argv) {
    double peak = 0;
    for (auto _ : state) {
        const auto run = dovel_testing::run_measured(argv);
        if (run.exit_code != 0) state.SkipWithError("the child failed");
        state.SetIterationTime(run.cpu_seconds);
        // Memory is reported as the highest peak of all the children, not as a mean, so one large
        // run shows.
        peak = std::max(peak, run.peak_mib);
    }
    state.counters["peak_MiB"] = peak;
    state.counters["file_MiB"] = static_cast<double>(kBigFile) / 1048576.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}

void BM_ReadRemoteDocument(benchmark::State& state) {
    // On Linux /proc/self/exe names the running program, so the child is this same binary and
    // takes the early branch in main().
    report_child(state, {"/proc/self/exe", "--read-remote-document", big_file()});
}
BENCHMARK(BM_ReadRemoteDocument)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CatToDevNull(benchmark::State& state) { report_child(state, {"cat", big_file()}); }
BENCHMARK(BM_CatToDevNull)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The child's branch has to come before the benchmark library is set up; otherwise the child would
// run the benchmarks and start children of its own.
int main(int argc, char** argv) {
    // The child of BM_ReadRemoteDocument: one read, then exit.
    if (argc == 3 && std::strcmp(argv[1], "--read-remote-document") == 0) {
        const auto bytes = dovel_engine::links::read_remote_document(argv[2]);
        // The size check makes a short read count as a failure. The exit code is how the parent's
        // report_child learns of it.
        return bytes && bytes->size() == kBigFile ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
