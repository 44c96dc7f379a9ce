// The savers on a generated 5,000-page document: a full save with a classic
// table and with object streams, an incremental update after one small edit,
// one step of an edit history (copy the handle, edit, save incrementally),
// and `qpdf in.pdf out.pdf` on the same file for comparison. Peak memory of
// one full save is measured before the benchmarks run and reported with the
// full-save figures. Then, on every file of the corpus's large/ and images/
// categories, a full save with a classic table against `mutool clean in.pdf
// out.pdf` in the same run, with the ratio of the two per file at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "filters/flate.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using namespace dovel_cos::writer;

constexpr std::uint32_t kPages = 5000;
constexpr std::uint32_t kPerNode = 100;

std::string deflate(const std::string& s) {
    auto z = dovel_filters::flate::encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    return {z.begin(), z.end()};
}

std::string content(std::uint32_t page) {
    std::string s = "BT /F1 11 Tf 72 720 Td 14 TL\n";
    for (int line = 0; line < 12; ++line)
        s += fmt::format("(Page {} line {}: generated text for the save benchmark) '\n", page, line);
    return s + "ET\n0 0 1 RG 72 72 468 648 re S\n";
}

// Catalog 1, root pages 2, font 3, info 4; then one node per 100 pages, and
// per page its dictionary, content stream and a link annotation.
std::string generate() {
    std::vector<std::uint64_t> offsets;
    std::string text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    auto obj = [&](std::uint32_t n, const std::string& body) {
        if (offsets.size() <= n) offsets.resize(n + 1, 0);
        offsets[n] = text.size();
        text += fmt::format("{} 0 obj\n{}\nendobj\n", n, body);
    };
    const std::uint32_t nodes = kPages / kPerNode;
    const std::uint32_t first_node = 5, first_page = first_node + nodes;
    std::string kids;
    for (std::uint32_t k = 0; k < nodes; ++k) kids += fmt::format("{} 0 R ", first_node + k);
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    obj(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    obj(4, "<< /Producer (save benchmark) /Title (Five thousand pages) >>");
    for (std::uint32_t k = 0; k < nodes; ++k) {
        std::string pk;
        for (std::uint32_t p = 0; p < kPerNode; ++p) pk += fmt::format("{} 0 R ", first_page + 3 * (k * kPerNode + p));
        obj(first_node + k, fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count {} >>", pk, kPerNode));
    }
    for (std::uint32_t p = 0; p < kPages; ++p) {
        const std::uint32_t n = first_page + 3 * p;
        obj(n, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                           "/Contents {} 0 R /Annots [{} 0 R] >>",
                           first_node + p / kPerNode, n + 1, n + 2));
        std::string z = deflate(content(p));
        obj(n + 1, fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", z.size(), z));
        obj(n + 2, fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0] "
                               "/A << /S /URI /URI (https://example.com/page/{}) >> >>", p));
    }
    const std::uint64_t xref = text.size();
    text += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size());
    for (std::size_t n = 1; n < offsets.size(); ++n) text += fmt::format("{:010} 00000 n \n", offsets[n]);
    text += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 4 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size(), xref);
    return text;
}

struct Fixture {
    dovel_testing::TempDir dir;
    std::string path;
    std::optional<Document> doc;
    std::size_t file_size = 0;
    double peak_mb = 0, output_mb = 0, limit_mb = 0;

    Fixture() {
        std::string bytes = generate();
        file_size = bytes.size();
        path = (dir / "in.pdf").string();
        std::ofstream(path, std::ios::binary) << bytes;
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
        if (opened) doc = std::move(*opened);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Peak resident growth during one full save (the high-water mark is reset
// first), against the allowance of twice the output plus the document.
void measure_peak() {
    Fixture& f = fixture();
    dovel_testing::reset_peak_resident();
    const double before = dovel_testing::status_mib("VmRSS:");
    auto out = write_full(*f.doc, {});
    f.peak_mb = dovel_testing::status_mib("VmHWM:") - before;
    f.output_mb = out ? out->size() / 1048576.0 : 0;
    f.limit_mb = 2 * f.output_mb + f.file_size / 1048576.0;
    fmt::print("full save peak memory: {:.1f} MB over the resident set (output {:.1f} MB, document {:.1f} MB, "
               "allowance 2 x output + document = {:.1f} MB)\n",
               f.peak_mb, f.output_mb, f.file_size / 1048576.0, f.limit_mb);
}

void BM_FullSave(benchmark::State& state) {
    Fixture& f = fixture();
    WriteOptions o;
    o.object_streams = state.range(0) != 0;
    std::size_t size = 0;
    for (auto _ : state) {
        auto out = write_full(*f.doc, o);
        size = out ? out->size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.counters["output_bytes"] = static_cast<double>(size);
    state.counters["peak_MB"] = f.peak_mb;
    state.counters["peak_allowance_MB"] = f.limit_mb;
}
BENCHMARK(BM_FullSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IncrementalAfterOneEdit(benchmark::State& state) {
    Fixture& f = fixture();
    Document edited = *f.doc;
    (void)edited.update_dict({4, 0}, [](dovel_cos::object::Dict& d) {
        d.set("Subject", Object(dovel_cos::object::PdfString::from_bytes("edited")));
    });
    WriteOptions o;
    o.mod_date = "D:20261217000000Z";
    for (auto _ : state) {
        auto out = write_incremental(edited, o);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_IncrementalAfterOneEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of an edit history: copy the handle, change the Info dictionary in
// the copy, write the copy incrementally. Arg 1 starts from a handle whose
// overlay already holds 5,000 edited pages, so the copy's cost shows.
void BM_CopyEditSave(benchmark::State& state) {
    Fixture& f = fixture();
    Document base = *f.doc;
    if (state.range(0) != 0) {
        const std::uint32_t first_page = 5 + kPages / kPerNode;
        for (std::uint32_t p = 0; p < kPages; ++p)
            (void)base.update_dict({first_page + 3 * p, 0},
                                   [](dovel_cos::object::Dict& d) { d.set("Rotate", Object(90)); });
    }
    WriteOptions o;
    o.mod_date = "D:20261217000000Z";
    std::int64_t step = 0;
    for (auto _ : state) {
        Document copy = base;
        (void)copy.update_dict({4, 0}, [&](dovel_cos::object::Dict& d) {
            d.set("Subject", Object(dovel_cos::object::PdfString::from_bytes(fmt::format("step {}", ++step))));
        });
        auto out = write_incremental(copy, o);
        benchmark::DoNotOptimize(out);
    }
    state.counters["overlay_slots"] = static_cast<double>(base.overlay.size());
}
BENCHMARK(BM_CopyEditSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

// ---- corpus files against mutool clean ------------------------------------

struct CorpusFile {
    std::string name;
    std::string path;
    std::optional<Document> doc;
};

std::vector<CorpusFile>& corpus_files() {
    static std::vector<CorpusFile> files = [] {
        std::vector<CorpusFile> out;
        for (const char* category : {"large", "images"}) {
            for (const auto& path : dovel_testing::corpus_pdfs(category)) {
                auto bytes = dovel_testing::read_file(path);
                if (!bytes) continue;
                auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
                if (!doc) continue;
                out.push_back({std::string(category) + "/" + path.filename().string(), path.string(), std::move(*doc)});
            }
        }
        return out;
    }();
    return files;
}

void BM_CorpusFullSave(benchmark::State& state, const CorpusFile* file) {
    for (auto _ : state) {
        auto out = write_full(*file->doc, {});
        if (!out) {
            state.SkipWithError("the full save was declined");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
}

void BM_CorpusMutoolClean(benchmark::State& state, const CorpusFile* file, std::string out) {
    for (auto _ : state) {
        auto run = dovel_testing::run_tool({"mutool", "clean", file->path, out});
        if (run.exit_code != 0) {
            state.SkipWithError("mutool clean failed");
            return;
        }
    }
}

// Keeps each run's time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                times[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    dovel_testing::TempDir scratch;
    const bool with_mutool = dovel_testing::have_tool("mutool");
    for (const CorpusFile& file : corpus_files()) {
        benchmark::RegisterBenchmark(("CorpusFullSave/" + file.name).c_str(), BM_CorpusFullSave, &file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (with_mutool)
            benchmark::RegisterBenchmark(("CorpusMutoolClean/" + file.name).c_str(), BM_CorpusMutoolClean, &file,
                                         (scratch / "mutool-out.pdf").string())
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    if (!fixture().doc) {
        fmt::print(stderr, "the generated document did not open\n");
        return 1;
    }
    measure_peak();
    // Freed memory stays mapped, so repeated saves time the writer rather
    // than the kernel handing out fresh pages.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double worst = 0;
    std::size_t compared = 0;
    for (const CorpusFile& file : corpus_files()) {
        auto ours = reporter.times.find("CorpusFullSave/" + file.name);
        auto theirs = reporter.times.find("CorpusMutoolClean/" + file.name);
        if (ours == reporter.times.end() || theirs == reporter.times.end() || theirs->second <= 0) continue;
        const double ratio = ours->second / theirs->second;
        worst = std::max(worst, ratio);
        ++compared;
        fmt::print("{:<70} full save {:8.2f} ms, mutool clean {:8.2f} ms, ratio {:.2f}\n", file.name,
                   ours->second * 1e3, theirs->second * 1e3, ratio);
    }
    if (compared > 0) fmt::print("{} files compared; highest ratio {:.2f}\n", compared, worst);
    return 0;
}
