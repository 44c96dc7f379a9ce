// The redaction readers beside qpdf on the same files: every page's content
// of the long corpus files read with page_streams (qpdf: a QDF rewrite with
// generalised decoding), marks read from generated files of 1,000 and
// 10,000 pages with 20 marks a page (the growth of ten times the pages),
// and a 10,000-page file inheriting its resources from 100 nodes localised
// (qpdf: --check). "ratio" is our processor time over qpdf's.
// The redaction walk: every page of the long corpus files walked with a mark
// over the upper half of its crop box (mutool: draw -F stext, which also
// places every glyph; "ratio" is our time over mutool's, "peak_ratio" our
// peak memory over its, each measured in a process of its own), and a generated page walked with 1x and 10x the
// operations and 1x and 10x the marks (the growth of each).
// Images and forms: a band across the middle third of each image the first
// page with images of every images/ file draws, each image cleared alone
// (pdfimages -png of the same page: "ratio" our time over its, with the
// largest image's decoded size beside our peak memory); a generated 1-bit
// image and one of 10x the pixels cleared (the growth); a page drawing a
// form 100 and 1,000 times under marks (the growth).
// Unlinking: `unlink_doomed` on each long corpus file with the first image
// each page draws taken as doomed (every page's content is read and
// scanned), beside `mutool draw -F txt` of the file, which also reads every
// page's content; "peak_ratio" is the peak memory of a fresh process doing
// the unlinking over mutool's.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "content/matrix.h"
#include "content/ops.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "cos/image_budget.h"
#include "redact/image.h"
#include "redact/interp/unlink.h"
#include "redact/interp/walk.h"
#include "redact/mark.h"
#include "redact/page.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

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

// Every page of the document walked with a mark over the upper half of its
// crop box; the glyphs and paths removed, or none when it does not open.
std::optional<std::uint64_t> walk_every_page(const dovel_cos::bytes::Buffer& buffer) {
    auto doc = Document::open(buffer);
    if (!doc) return std::nullopt;
    const auto list = dovel_model::pages(*doc);
    std::uint64_t removed = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        auto content = dovel_redact::page_streams(*doc, list[k].dict, k);
        if (!content) continue;
        const auto crop = list[k].crop(*doc);
        removed += walk_page(*doc, list[k].dict, content->bytes, {{crop[0], (crop[1] + crop[3]) / 2, crop[2], crop[3]}});
    }
    return removed;
}

// The peak memory of one walk of every page, as `--measure-walk FILE` in a
// fresh process of this program (the whole process, as the peer's is), so
// that no earlier file's heap counts.
int measure_walk(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 1;
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    if (!walk_every_page(buffer)) return 1;
    // The high-water mark of this process's own memory: the rusage figure
    // would also hold that of the process that started it.
    fmt::print("{:.3f}\n", dovel_testing::status_mib("VmHWM:"));
    return 0;
}

void BM_WalkLongFiles(benchmark::State& state) {
    const auto picked = long_file(state);
    if (!picked) return;
    const auto& [file, buffer] = *picked;
    double ours = 1e9;
    std::uint64_t removed = 0;
    for (auto _ : state) {
        const double start = thread_seconds();
        const auto walked = walk_every_page(buffer);
        if (!walked) {
            state.SkipWithError("the file does not open");
            return;
        }
        removed = *walked;
        ours = std::min(ours, thread_seconds() - start);
    }
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const auto measured = dovel_testing::run_tool({self, "--measure-walk", file.string()}, "", 600);
    const double peak = measured.exit_code == 0 ? std::stod(measured.out) : 0.0;
    const auto peer = dovel_testing::run_measured({"mutool", "draw", "-F", "stext", "-o", "/dev/null", file.string()});
    state.counters["removed"] = static_cast<double>(removed);
    state.counters["peak_MiB"] = peak;
    if (peer.exit_code == 0 && peer.cpu_seconds > 0) {
        state.counters["ratio"] = ours / peer.cpu_seconds;
        if (peak > 0) state.counters["peak_ratio"] = peak / peer.peak_mib;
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

// The images the page's own content draws, with their matrices.
std::vector<std::pair<dovel_cos::object::ObjRef, dovel_content::Matrix>> page_images(
    const Document& doc, const dovel_cos::object::Dict& page, const std::vector<std::vector<std::uint8_t>>& pieces) {
    std::vector<std::pair<dovel_cos::object::ObjRef, dovel_content::Matrix>> out;
    dovel_cos::object::Dict resources;
    if (const auto* r = page.get("Resources")) {
        auto held = doc.resolve(*r);
        if (const auto* d = dovel_redact::dict_of(held.get())) resources = *d;
    }
    const auto xobjects = dovel_redact::interp::res_dict(doc, resources, "XObject");
    std::vector<dovel_content::Matrix> stack;
    dovel_content::Matrix ctm;
    for (const auto& piece : pieces) {
        for (const auto& op : dovel_content::parse(piece).ops) {
            if (op.operator_ == "q") stack.push_back(ctm);
            if (op.operator_ == "Q" && !stack.empty()) {
                ctm = stack.back();
                stack.pop_back();
            }
            if (op.operator_ == "cm")
                if (auto m = op.nums<6>()) ctm = dovel_content::Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}.then(ctm);
            if (op.operator_ != "Do") continue;
            const auto name = op.name_back(0);
            const auto* v = name ? xobjects.get(*name) : nullptr;
            const auto ref = v ? v->as_ref() : std::nullopt;
            if (!ref) continue;
            auto held = doc.get(ref->num, ref->generation);
            if (held->as_stream() && held->as_stream()->dict.name("Subtype") == "Image") out.emplace_back(*ref, ctm);
        }
    }
    return out;
}

// A band across the middle third of the image's box, wider than the box.
dovel_redact::Rect band(const dovel_content::Matrix& ctm) {
    const auto b = ctm.bbox(0, 0, 1, 1);
    const double third = (b[3] - b[1]) / 3;
    return {b[0] - 1, b[1] + third, b[2] + 1, b[3] - third};
}

void BM_ClearImagesOfImageFiles(benchmark::State& state) {
    const auto files = dovel_testing::corpus_pdfs("images");
    if (files.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const auto& file = files[static_cast<std::size_t>(state.range(0)) % files.size()];
    state.SetLabel(file.filename().string());
    auto bytes = dovel_testing::read_file(file);
    auto doc = bytes ? Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)))
                     : std::expected<Document, dovel_cos::CosError>(std::unexpected(dovel_cos::CosError::missing(0)));
    if (!doc) {
        state.SkipWithError("the file does not open");
        return;
    }
    const auto list = dovel_model::pages(*doc);
    std::size_t page = list.size();
    std::vector<std::pair<dovel_cos::object::ObjRef, dovel_content::Matrix>> images;
    for (std::size_t k = 0; k < list.size() && page == list.size(); ++k) {
        auto content = dovel_redact::page_streams(*doc, list[k].dict, k);
        if (!content) continue;
        images = page_images(*doc, list[k].dict, content->bytes);
        if (!images.empty()) page = k;
    }
    if (images.empty()) {
        state.SkipWithError("no page draws an image");
        return;
    }
    double ours = 1e9;
    std::size_t replaced = 0;
    double largest = 0;
    for (auto _ : state) {
        replaced = 0;
        const double start = thread_seconds();
        for (const auto& [ref, ctm] : images) {
            auto held = doc->get(ref.num, ref.generation);
            dovel_cos::budget::ImageBudget budget(*doc);
            const std::vector<dovel_redact::Rect> marks = {band(ctm)};
            const auto out = dovel_redact::image::clear(*doc, *held->as_stream(), ctm, marks, budget);
            if (out.kind == dovel_redact::image::Outcome::Kind::Replaced) {
                ++replaced;
                const auto& d = held->as_stream()->dict;
                largest = std::max(largest, double(d.int_("Width").value_or(0)) * double(d.int_("Height").value_or(0)) *
                                                double(dovel_redact::image::components(*doc, d).value_or(1)) *
                                                double(d.int_("BitsPerComponent").value_or(1)) / 8);
            }
        }
        ours = std::min(ours, thread_seconds() - start);
    }
    dovel_testing::TempDir dir;
    const std::string n = std::to_string(page + 1);
    double peer = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto p = dovel_testing::run_measured({"pdfimages", "-png", "-f", n, "-l", n, file.string(), (dir / "i").string()});
        if (p.exit_code == 0) peer = std::min(peer, p.cpu_seconds);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["images"] = static_cast<double>(images.size());
    state.counters["replaced"] = static_cast<double>(replaced);
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["largest_decoded_MiB"] = largest / (1 << 20);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    if (peer < 1e9 && peer > 0) state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_ClearImagesOfImageFiles)->DenseRange(0, 90)->Unit(benchmark::kMillisecond)->Iterations(3);

// A generated 1-bit image of `side` x `side` pixels (stripes and noise,
// Flate), cleared under a band across it.
void BM_ClearBilevelGrowth(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t row = (side + 7) / 8;
    std::vector<std::uint8_t> rows(std::size_t{row} * side);
    std::uint32_t seed = 1;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < row; ++x) {
            seed = seed * 1103515245u + 12345u;
            rows[std::size_t{y} * row + x] = (y / 16 + x) % 5 == 0 ? static_cast<std::uint8_t>(seed >> 24) : 0xFF;
        }
    dovel_cos::object::Dict dict;
    dict.set("Subtype", dovel_cos::object::Object::name("Image"));
    dict.set("Width", dovel_cos::object::Object(static_cast<std::int64_t>(side)));
    dict.set("Height", dovel_cos::object::Object(static_cast<std::int64_t>(side)));
    dict.set("ColorSpace", dovel_cos::object::Object::name("DeviceGray"));
    dict.set("BitsPerComponent", dovel_cos::object::Object(1));
    const auto image = dovel_cos::object::Stream::flate(dict, rows);
    Document doc = Document::new_empty();
    const dovel_content::Matrix m{500, 0, 0, 500, 50, 50};
    const std::vector<dovel_redact::Rect> marks = {band(m)};
    double ours = 1e9;
    for (auto _ : state) {
        dovel_cos::budget::ImageBudget budget(doc);
        const double start = thread_seconds();
        const auto out = dovel_redact::image::clear(doc, image, m, marks, budget);
        ours = std::min(ours, thread_seconds() - start);
        benchmark::DoNotOptimize(out.kind);
    }
    state.counters["pixels_M"] = double(side) * side / 1e6;
    state.counters["ours_ms"] = ours * 1e3;
}
BENCHMARK(BM_ClearBilevelGrowth)->Arg(1500)->Arg(4743)->Arg(2000)->Arg(6325)->Unit(benchmark::kMillisecond)->Iterations(3);

// A page drawing one form (text, a path, an image) `draws` times under marks.
void BM_FormDrawsGrowth(benchmark::State& state) {
    const int draws = static_cast<int>(state.range(0));
    std::string content;
    for (int d = 0; d < draws; ++d) content += fmt::format("q 1 0 0 1 {} {} cm /Fm Do Q\n", d % 20 * 25, d / 20 % 30 * 25);
    const std::string image(64, 'x');
    std::vector<std::string> b = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm 4 "
                                  "0 R >> >> >>",
                                  ""};
    const std::string form = "BT /F1 8 Tf 2 2 Td (Form text) Tj ET 0 0 20 20 re S q 10 0 0 10 5 5 cm /Im Do Q";
    b[3] = fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 24 24] /Resources << /Font << /F1 5 0 R >> "
                       "/XObject << /Im 6 0 R >> >> /Length {} >>\nstream\n{}\nendstream",
                       form.size(), form);
    b.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.push_back(fmt::format("<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8 /Length 64 >>\nstream\n{}\nendstream",
                            image));
    const auto buffer = buffer_of(assemble(b));
    std::vector<dovel_redact::Rect> marks;
    for (int m = 0; m < 20; ++m) marks.push_back({double(m * 25 + 8), 0, double(m * 25 + 12), 792});
    const std::vector<std::vector<std::uint8_t>> pieces = {{content.begin(), content.end()}};
    double ours = 1e9;
    std::uint64_t rewritten = 0;
    for (auto _ : state) {
        auto doc = Document::open(buffer);
        const auto list = dovel_model::pages(*doc);
        const double start = thread_seconds();
        using namespace dovel_redact::interp;
        Tally tally;
        dovel_cos::budget::ImageBudget images(*doc);
        Scope scope(marks, false, tally, dovel_redact::DecodeBudget::page(), images);
        Output out;
        dovel_cos::object::Dict resources = *dovel_redact::dict_of(doc->resolve(*list[0].dict.get("Resources")).get());
        process(out, *doc, scope, pieces, resources);
        ours = std::min(ours, thread_seconds() - start);
        rewritten = tally.forms_rewritten;
    }
    state.counters["forms_rewritten"] = static_cast<double>(rewritten);
    state.counters["ours_ms"] = ours * 1e3;
}
BENCHMARK(BM_FormDrawsGrowth)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first image each page draws by a name of its resources.
std::vector<dovel_cos::object::ObjRef> first_images(const Document& doc) {
    std::vector<dovel_cos::object::ObjRef> out;
    const auto list = dovel_model::pages(doc);
    for (std::size_t k = 0; k < list.size(); ++k) {
        auto content = dovel_redact::page_streams(doc, list[k].dict, k);
        if (!content) continue;
        dovel_cos::object::Dict xobjects;
        if (const auto* r = list[k].dict.get("Resources")) {
            auto held = doc.resolve(*r);
            if (const auto* d = dovel_redact::dict_of(held.get())) xobjects = dovel_redact::interp::res_dict(doc, *d, "XObject");
        }
        for (const auto& piece : content->bytes) {
            auto reader = dovel_content::ops(piece);
            dovel_content::Op op;
            bool found = false;
            while (!found && reader.next_into(op)) {
                if (op.operator_ != "Do") continue;
                const auto name = op.name_back(0);
                const auto* v = name ? xobjects.get(*name) : nullptr;
                const auto ref = v ? v->as_ref() : std::nullopt;
                if (!ref) continue;
                auto held = doc.get(ref->num, ref->generation);
                const auto* s = held ? held->as_stream() : nullptr;
                if (s && s->dict.name("Subtype") == "Image") {
                    out.push_back(*ref);
                    found = true;
                }
            }
            if (found) break;
        }
    }
    return out;
}

// `--measure-unlink FILE`: the peak memory of the unlinking in a fresh
// process.
int measure_unlink(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 1;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return 1;
    const auto doomed = first_images(*doc);
    if (!dovel_redact::interp::prune::unlink_doomed(*doc, doomed, {})) return 1;
    fmt::print("{:.3f}\n", dovel_testing::status_mib("VmHWM:"));
    return 0;
}

void BM_UnlinkDoomedLongFiles(benchmark::State& state) {
    const auto picked = long_file(state);
    if (!picked) return;
    const auto& [file, buffer] = *picked;
    auto opened = Document::open(buffer);
    if (!opened) {
        state.SkipWithError("the file does not open");
        return;
    }
    const auto doomed = first_images(*opened);
    double ours = 1e9;
    for (auto _ : state) {
        Document doc = *opened;
        const double start = thread_seconds();
        auto done = dovel_redact::interp::prune::unlink_doomed(doc, doomed, {});
        ours = std::min(ours, thread_seconds() - start);
        if (!done) {
            state.SkipWithError(done.error().message().c_str());
            return;
        }
    }
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const auto measured = dovel_testing::run_tool({self, "--measure-unlink", file.string()}, "", 600);
    const double peak = measured.exit_code == 0 ? std::stod(measured.out) : 0.0;
    double peer_seconds = 1e9, peer_peak = 0;
    for (int run = 0; run < 3; ++run) {
        const auto peer = dovel_testing::run_measured({"mutool", "draw", "-F", "txt", "-o", "/dev/null", file.string()});
        // mutool ends with 1 when some page had errors, having read them all.
        if (peer.exit_code != 0 && peer.exit_code != 1) continue;
        peer_seconds = std::min(peer_seconds, peer.cpu_seconds);
        peer_peak = std::max(peer_peak, peer.peak_mib);
    }
    state.counters["doomed"] = static_cast<double>(doomed.size());
    state.counters["ours_s"] = ours;
    state.counters["peak_MiB"] = peak;
    if (peer_seconds < 1e9) {
        state.counters["mutool_s"] = peer_seconds;
        if (peer_seconds > 0) state.counters["ratio"] = ours / peer_seconds;
        if (peer_peak > 0 && peak > 0) state.counters["peak_ratio"] = peak / peer_peak;
    }
}
BENCHMARK(BM_UnlinkDoomedLongFiles)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--measure-walk") return measure_walk(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--measure-unlink") return measure_unlink(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
