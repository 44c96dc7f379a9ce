// The redaction readers beside qpdf on the same files: every page's content
// of the long corpus files read with page_streams (qpdf: a QDF rewrite with
// generalised decoding), marks read from generated files of 1,000 and
// 10,000 pages with 20 marks a page (the growth of ten times the pages),
// and a 10,000-page file inheriting its resources from 100 nodes localised
// (qpdf: --check). "ratio" is our processor time over qpdf's.
// The redaction walk: every page of the long corpus files walked with a mark
// over the upper half of its crop box (mutool: draw -F stext, which also
// places every glyph; "ratio" is our time over mutool's, "peak_ratio" our
// peak memory over its), and a generated page walked with 1x and 10x the
// operations and 1x and 10x the marks (the growth of each).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "cos/image_budget.h"
#include "redact/interp/walk.h"
#include "redact/mark.h"
#include "redact/page.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

using dovel_cos::document::Document;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

dovel_cos::bytes::Buffer buffer_of(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// A file from numbered object bodies (1 is the catalog).
std::string assemble(const std::vector<std::string>& bodies) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", k + 1, bodies[k]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies.size() + 1);
    for (auto o : offsets) out += fmt::format("{:010} 00000 n \n", o);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, xref);
    return out;
}

// `pages` pages with `marks` Redact annotations each (QuadPoints of two
// quadrilaterals, overlay text, /DA and /IC).
std::string marked_file(int pages, int marks) {
    std::vector<std::string> b = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        const std::size_t page = b.size() + 1;
        kids += fmt::format("{} 0 R ", page);
        std::string annots;
        for (int m = 0; m < marks; ++m) annots += fmt::format("{} 0 R ", page + 1 + m);
        b.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots));
        for (int m = 0; m < marks; ++m)
            b.push_back(fmt::format("<< /Type /Annot /Subtype /Redact /Rect [10 {0} 200 {1}] /QuadPoints [10 {1} 200 "
                                    "{1} 10 {0} 200 {0} 10 {2} 90 {2} 10 {1} 90 {1}] /OverlayText (Exempt b6) "
                                    "/DA (/Helv 10 Tf 1 0 0 rg) /IC [0 0 0] /Q 1 >>",
                                    30 * m, 30 * m + 12, 30 * m + 24));
    }
    b[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
    return assemble(b);
}

// `pages` pages under `nodes` intermediate nodes, each node holding a direct
// resource dictionary its pages inherit.
std::string inheriting_file(int pages, int nodes) {
    std::vector<std::string> b = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string node_refs;
    const int per = pages / nodes;
    for (int n = 0; n < nodes; ++n) {
        const std::size_t node = b.size() + 1;
        node_refs += fmt::format("{} 0 R ", node);
        b.emplace_back();
        std::string kids;
        for (int p = 0; p < per; ++p) {
            kids += fmt::format("{} 0 R ", b.size() + 1);
            b.push_back(fmt::format("<< /Type /Page /Parent {} 0 R >>", node));
        }
        b[node - 1] = fmt::format(
            "<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count {} /Resources << /Font << /F1 3 0 R >> /ProcSet [/PDF "
            "/Text] >> >>",
            kids, per);
    }
    b[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", node_refs, per * nodes);
    return assemble(b);
}

std::string written(const dovel_testing::TempDir& dir, const std::string& name, const std::string& bytes) {
    const auto p = dir / name;
    dovel_testing::write_file(p, bytes.data(), bytes.size());
    return p.string();
}

// The long corpus file the benchmark's argument picks, with its bytes; none
// (the benchmark skipped) without the corpus.
std::optional<std::pair<std::filesystem::path, dovel_cos::bytes::Buffer>> long_file(benchmark::State& state) {
    const auto files = dovel_testing::corpus_pdfs("large");
    if (files.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return std::nullopt;
    }
    const auto& file = files[static_cast<std::size_t>(state.range(0)) % files.size()];
    state.SetLabel(file.filename().string());
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) {
        state.SkipWithError("the file can't be read");
        return std::nullopt;
    }
    return std::pair{file, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes))};
}

void BM_PageStreamsLongFiles(benchmark::State& state) {
    const auto picked = long_file(state);
    if (!picked) return;
    const auto& [file, buffer] = *picked;
    double ours = 1e9;
    std::size_t largest = 0, pages = 0, refused = 0;
    for (auto _ : state) {
        const double start = thread_seconds();
        auto doc = Document::open(buffer);
        if (!doc) {
            state.SkipWithError("the file does not open");
            return;
        }
        const auto list = dovel_model::pages(*doc);
        pages = list.size();
        refused = 0;
        for (std::size_t k = 0; k < list.size(); ++k) {
            auto content = dovel_redact::page_streams(*doc, list[k].dict, k);
            if (!content) {
                ++refused;
                continue;
            }
            std::size_t size = 0;
            for (const auto& piece : content->bytes) size += piece.size();
            largest = std::max(largest, size);
        }
        ours = std::min(ours, thread_seconds() - start);
    }
    dovel_testing::TempDir dir;
    const auto out = (dir / "out.pdf").string();
    const auto peer = dovel_testing::run_measured({"qpdf", "--qdf", "--object-streams=disable",
                                                   "--decode-level=generalized", file.string(), out});
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["largest_page_MiB"] = static_cast<double>(largest) / (1 << 20);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    if (peer.exit_code == 0 || peer.exit_code == 3) state.counters["ratio"] = ours / peer.cpu_seconds;
}
BENCHMARK(BM_PageStreamsLongFiles)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MarksChecked(benchmark::State& state) {
    static const auto small = buffer_of(marked_file(1000, 20));
    static const auto large = buffer_of(marked_file(10000, 20));
    double times[2] = {1e9, 1e9};
    std::size_t counts[2] = {0, 0};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            auto doc = Document::open(k == 0 ? small : large);
            const double start = thread_seconds();
            auto [marks, unusable] = dovel_redact::marks_checked(*doc);
            times[k] = std::min(times[k], thread_seconds() - start);
            counts[k] = marks.size();
        }
    }
    state.counters["marks_1000_pages"] = static_cast<double>(counts[0]);
    state.counters["ms_1000_pages"] = times[0] * 1e3;
    state.counters["growth_10x_pages"] = times[1] / times[0];
}
BENCHMARK(BM_MarksChecked)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LocalizeTenThousandPages(benchmark::State& state) {
    static const std::string file = inheriting_file(10000, 100);
    const auto buffer = buffer_of(file);
    std::vector<std::size_t> all(10000);
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
    double ours = 1e9;
    for (auto _ : state) {
        auto doc = Document::open(buffer);
        const double start = thread_seconds();
        auto done = dovel_redact::localize_resources(*doc, all);
        ours = std::min(ours, thread_seconds() - start);
        if (!done) state.SkipWithError(done.error().message().c_str());
    }
    dovel_testing::TempDir dir;
    const auto peer = dovel_testing::run_measured({"qpdf", "--check", written(dir, "inherit.pdf", file)});
    if (peer.exit_code == 0) state.counters["ratio"] = ours / peer.cpu_seconds;
}
BENCHMARK(BM_LocalizeTenThousandPages)->Unit(benchmark::kMillisecond)->Iterations(3);

// One apply walk over a page's content with the given marks.
std::uint64_t walk_page(Document& doc, const dovel_cos::object::Dict& page,
                        const std::vector<std::vector<std::uint8_t>>& pieces,
                        const std::vector<dovel_redact::Rect>& marks) {
    using namespace dovel_redact::interp;
    dovel_cos::object::Dict resources;
    if (const auto* r = page.get("Resources")) {
        auto held = doc.resolve(*r);
        if (const auto* d = dovel_redact::dict_of(held.get())) resources = *d;
    }
    Tally tally;
    dovel_cos::budget::ImageBudget images(doc);
    Scope scope(marks, false, tally, dovel_redact::DecodeBudget::page(), images);
    Output out;
    process(out, doc, scope, pieces, resources);
    scope.flush();
    return tally.glyphs_removed + tally.paths_removed;
}

void BM_WalkLongFiles(benchmark::State& state) {
    const auto picked = long_file(state);
    if (!picked) return;
    const auto& [file, buffer] = *picked;
    double ours = 1e9;
    std::uint64_t removed = 0;
    for (auto _ : state) {
        const double start = thread_seconds();
        auto doc = Document::open(buffer);
        if (!doc) {
            state.SkipWithError("the file does not open");
            return;
        }
        const auto list = dovel_model::pages(*doc);
        removed = 0;
        for (std::size_t k = 0; k < list.size(); ++k) {
            auto content = dovel_redact::page_streams(*doc, list[k].dict, k);
            if (!content) continue;
            const auto crop = list[k].crop(*doc);
            removed += walk_page(*doc, list[k].dict, content->bytes,
                                 {{crop[0], (crop[1] + crop[3]) / 2, crop[2], crop[3]}});
        }
        ours = std::min(ours, thread_seconds() - start);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = static_cast<double>(usage.ru_maxrss) / 1024;
    const auto peer = dovel_testing::run_measured({"mutool", "draw", "-F", "stext", "-o", "/dev/null", file.string()});
    state.counters["removed"] = static_cast<double>(removed);
    state.counters["peak_MiB"] = peak;
    if (peer.exit_code == 0 && peer.cpu_seconds > 0) {
        state.counters["ratio"] = ours / peer.cpu_seconds;
        state.counters["peak_ratio"] = peak / peer.peak_mib;
    }
}
BENCHMARK(BM_WalkLongFiles)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

// A page of `units` times a block of text, paths and a shading, walked with
// `marks` marks spread over it.
void BM_WalkGrowth(benchmark::State& state) {
    const int units = static_cast<int>(state.range(0));
    const int mark_count = static_cast<int>(state.range(1));
    std::string content;
    for (int u = 0; u < units; ++u)
        content += fmt::format("q BT /F1 9 Tf {} {} Td (Some words of text on a line) Tj [(Kerned) -120 (text)] TJ ET "
                               "0.5 w {} {} m {} {} l S {} {} 20 10 re f Q ",
                               20 + u % 50 * 10, 20 + u % 70 * 10, u % 600, u % 800, u % 600 + 30, u % 800 + 5,
                               u % 580, u % 780);
    std::vector<dovel_redact::Rect> marks;
    for (int m = 0; m < mark_count; ++m)
        marks.push_back({double(m % 10 * 60), double(m / 10 % 10 * 80), double(m % 10 * 60 + 8),
                         double(m / 10 % 10 * 80 + 6)});
    const std::string file = assemble({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                                       "<< /F1 4 0 R >> >> >>",
                                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    auto doc = Document::open(buffer_of(file));
    const auto list = dovel_model::pages(*doc);
    const std::vector<std::vector<std::uint8_t>> pieces = {{content.begin(), content.end()}};
    std::uint64_t removed = 0;
    for (auto _ : state) removed = walk_page(*doc, list[0].dict, pieces, marks);
    state.counters["removed"] = static_cast<double>(removed);
}
BENCHMARK(BM_WalkGrowth)
    ->Args({1000, 10})
    ->Args({10000, 10})
    ->Args({1000, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
