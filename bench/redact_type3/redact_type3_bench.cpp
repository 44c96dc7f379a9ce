// The Type 3 clean-up beside mutool on the same files: `unlink_type3` over
// every corpus file whose page tree names a Type 3 font, and over a
// generated file of 1,000 pages showing text in 20 Type 3 fonts, each in a
// process of its own (open, clean up), against `mutool draw -F txt -o
// /dev/null` of the whole file (both read every content stream): "ratio" is
// our processor time over mutool's, "peak_ratio" our peak memory over its,
// the best of three interleaved runs each (mutool within 2 GiB and 60 s of
// processor time: "peer_failed" where it doesn't finish). The growth: in this process, 10x
// the pages (10,000 pages, 20 fonts) and 10x the fonts (1,000 pages, 200
// fonts) over the 1,000-page file, beside the growth of listing the pages
// and reading their content alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "redact/page.h"
#include "redact/type3.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
namespace type3 = dovel_redact::type3;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

dovel_cos::bytes::Buffer buffer_of(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// `pages` pages sharing one resource dictionary of `fonts` Type 3 fonts of
// 26 glyphs (A to Z, each a small path); each page shows a line of text in
// every font (20 of the 26 letters), so each font keeps 20 glyphs.
std::string type3_file(int pages, int fonts) {
    dovel_testing::PdfBuilder b;
    std::uint32_t next = 4;
    std::string font_entries;
    for (int f = 0; f < fonts; ++f) {
        const std::uint32_t font = next++;
        font_entries += fmt::format("/T{} {} 0 R ", f, font);
        std::string procs, widths, differences = "65";
        for (int g = 0; g < 26; ++g) {
            procs += fmt::format("/g{} {} 0 R ", g, next);
            widths += "600 ";
            differences += fmt::format(" /g{}", g);
            b.stream(next++, "", fmt::format("600 0 0 0 600 700 d1 {} 0 m 500 {} l 300 700 l h f", g * 10, g * 20));
        }
        b.object(font, fmt::format("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 600 700] /FontMatrix [0.001 0 0 "
                                   "0.001 0 0] /FirstChar 65 /LastChar 90 /Widths [{}] /Encoding << /Type /Encoding "
                                   "/Differences [{}] >> /CharProcs << {}>> /Resources << /ProcSet [/PDF] >> >>",
                                   widths, differences, procs));
    }
    b.object(3, fmt::format("<< /Font << {}>> >>", font_entries));
    std::string content = "BT ";
    for (int f = 0; f < fonts; ++f)
        content += fmt::format("/T{} 10 Tf 20 {} Td (ABCDEFGHIJKLMNOPQRST) Tj ", f, f % 2 ? -12 : 12);
    content += "ET";
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        const std::uint32_t stream = next++, page = next++;
        b.stream(stream, "", content);
        kids += fmt::format("{} 0 R ", page);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 3 0 R /Contents "
                                   "{} 0 R >>",
                                   stream));
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    return b.build();
}

// Whether the document's page tree or its forms name a Type 3 font.
bool names_type3(const Document& doc) {
    const auto holders = type3::resource_holders(doc);
    auto forms = type3::reachable_form_holders(doc, holders);
    type3::FontMap fonts;
    for (const auto& h : holders) {
        auto held = doc.get(h.node.num, h.node.generation);
        if (auto r = type3::resources_of(doc, *held)) (void)type3::collect_type3_fonts(doc, *r, fonts);
    }
    if (forms)
        for (const auto& f : *forms) (void)type3::collect_type3_fonts(doc, f.resources, fonts);
    return !fonts.empty();
}

// The corpus files that name a Type 3 font, found once.
const std::vector<std::filesystem::path>& type3_files() {
    static const std::vector<std::filesystem::path> files = [] {
        std::vector<std::filesystem::path> out;
        for (const auto& p : dovel_testing::corpus_pdfs()) {
            auto bytes = dovel_testing::read_file(p);
            if (!bytes) continue;
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (doc && names_type3(*doc)) out.push_back(p);
        }
        return out;
    }();
    return files;
}

// `--clean FILE`: the file opened and cleaned up in a process of its own.
int clean(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 1;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return 1;
    auto done = type3::unlink_type3(*doc);
    return done ? 0 : 3;
}

// mutool runs under these limits: on a file whose Type 3 glyphs draw each
// other it recurses until memory runs out.
constexpr const char* kPeerMemory = "--as=2147483648";
constexpr const char* kPeerSeconds = "--cpu=60";

void compare(benchmark::State& state, const std::filesystem::path& file) {
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    dovel_testing::MeasuredPair pair;
    for (auto _ : state)
        pair = dovel_testing::best_of({self, "--clean", file.string()},
                                      {"prlimit", kPeerMemory, kPeerSeconds, "mutool", "draw", "-F", "txt", "-o",
                                       "/dev/null", file.string()},
                                      3);
    state.counters["refused"] = pair.ours.exit_code == 3 ? 1 : 0;
    state.counters["ours_ms"] = pair.ours.cpu_seconds * 1e3;
    state.counters["peer_ms"] = pair.peer.cpu_seconds * 1e3;
    state.counters["peak_MiB"] = pair.ours.peak_mib;
    state.counters["peer_failed"] = pair.peer.exit_code == 0 ? 0 : 1;
    if (pair.peer.exit_code == 0 && pair.peer.cpu_seconds > 0) {
        state.counters["ratio"] = pair.ratio();
        if (pair.peer.peak_mib > 0) state.counters["peak_ratio"] = pair.ours.peak_mib / pair.peer.peak_mib;
    }
}

void BM_Type3CorpusFiles(benchmark::State& state) {
    const auto& files = type3_files();
    if (files.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= files.size()) {
        state.SkipWithError("fewer Type 3 files");
        return;
    }
    state.SetLabel(files[index].parent_path().filename().string() + "/" + files[index].filename().string());
    compare(state, files[index]);
}
BENCHMARK(BM_Type3CorpusFiles)->DenseRange(0, 17)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Type3GeneratedFile(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const auto path = dir / "type3.pdf";
    const std::string file = type3_file(1000, 20);
    dovel_testing::write_file(path, file.data(), file.size());
    compare(state, path);
}
BENCHMARK(BM_Type3GeneratedFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// Open and clean up in this process: the least time of `runs`.
double cleaned_seconds(const dovel_cos::bytes::Buffer& buffer, int runs) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        auto doc = Document::open(buffer);
        const double start = thread_seconds();
        auto done = type3::unlink_type3(*doc);
        best = std::min(best, thread_seconds() - start);
        benchmark::DoNotOptimize(done);
    }
    return best;
}

// The same documents' pages listed and their content read alone (what
// every walk of the pages costs before any Type 3 work).
double read_seconds(const dovel_cos::bytes::Buffer& buffer, int runs) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        auto doc = Document::open(buffer);
        const double start = thread_seconds();
        const auto pages = dovel_model::pages(*doc);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (auto c = dovel_redact::page_streams(*doc, pages[i].dict, i))
                for (const auto& piece : c->bytes) bytes += piece.size();
        best = std::min(best, thread_seconds() - start);
        benchmark::DoNotOptimize(bytes);
    }
    return best;
}

void BM_Type3Growth(benchmark::State& state) {
    static const auto base = buffer_of(type3_file(1000, 20));
    static const auto pages = buffer_of(type3_file(10000, 20));
    static const auto fonts = buffer_of(type3_file(1000, 200));
    double t[3] = {0, 0, 0}, read[2] = {0, 0};
    for (auto _ : state) {
        t[0] = cleaned_seconds(base, 3);
        t[1] = cleaned_seconds(pages, 3);
        t[2] = cleaned_seconds(fonts, 3);
        read[0] = read_seconds(base, 3);
        read[1] = read_seconds(pages, 3);
    }
    state.counters["reading_growth_10x_pages"] = read[1] / read[0];
    state.counters["ms_1000_pages_20_fonts"] = t[0] * 1e3;
    state.counters["growth_10x_pages"] = t[1] / t[0];
    state.counters["growth_10x_fonts"] = t[2] / t[0];
}
BENCHMARK(BM_Type3Growth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--clean") return clean(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
