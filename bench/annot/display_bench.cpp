// Stamps, text boxes and display copies: one appearance of each kind drawn
// (appearances per second and stream bytes each); display copies of files of
// 1,000 and 10,000 comments of one kind (ten times the comments should take
// at most eleven times the time); and the display copy of a 1,000-page file
// of 20,000 comments of every kind without appearances, in a measured child
// process of this program (a copy drawn and written as an incremental
// update) against `mutool draw -r 9 -o /dev/null` on the same file in the
// same run, which draws the missing appearances itself; then the second
// copy with the cache warm, in process.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <malloc.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "fonts/shaping.h"
#include "child_bench.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;

// Free heap the benchmark's process keeps at the top of its heap.
constexpr int kHeldHeap = 1 << 30;

// A Thai word of four clusters, UTF-16BE hex.
std::string thai_lines(int lines) {
    std::string out = "<FEFF";
    for (int l = 0; l < lines; ++l) {
        for (int w = 0; w < 3; ++w) out += "0E2A0E270E310E2A0E140E350020";
        out += "000A";
    }
    return out + ">";
}

std::string words(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += i % 7 == 0 ? "comment " : "text ";
    return out;
}

// The dictionary body (without Rect and P) of one comment of each kind in
// the cell (x, y)-(x + 100, y + 60).
std::string body_of(int kind, double x, double y) {
    switch (kind) {
        case 0: return "/Subtype /Stamp /DVStamp true /Name /Approved /DVByLine (By Ann)";
        case 1: return "/Subtype /Stamp /DVPicture 3 0 R /DVPictureSize [100 50] /DVByLine (Signed)";
        case 2: return fmt::format("/Subtype /FreeText /DA (/Helv 6 Tf 0 g) /Contents ({})", words(100));
        case 3:
            return fmt::format("/Subtype /FreeText /CL [{} {} {} {}] /RD [30 0 0 0] /LE /OpenArrow "
                               "/Contents (A callout)",
                               x, y, x + 30, y + 30);
        case 4: return "/Subtype /FreeText /DVBorderShape /Circle /Contents (In a circle)";
        default: return fmt::format("/Subtype /FreeText /DA (/Helv 2 Tf 0 g) /Contents {}", thai_lines(20));
    }
}
const char* const kKindNames[] = {"text_stamp", "picture_stamp", "text_box_100_words", "callout",
                                  "circle_text_box", "thai_20_lines"};
constexpr int kKinds = 6;

// The other kinds of the mixed file.
const char* const kMixed[] = {
    "/Subtype /Line /C [0 0 1] /L [{x} {y} {X} {Y}] /LE [/OpenArrow /Circle]",
    "/Subtype /Square /C [1 0 0] /IC [1 1 0]",
    "/Subtype /Circle /C [0 0 1] /BE << /S /C /I 1 >>",
    "/Subtype /Polygon /C [0 0.5 0] /Vertices [{x} {y} {X} {y} {x} {Y}]",
    "/Subtype /Ink /C [0 0 1] /InkList [[{x} {y} {X} {Y} {x} {Y}]]",
    "/Subtype /Highlight /C [1 1 0] /QuadPoints [{x} {Y} {X} {Y} {x} {y} {X} {y}]",
    "/Subtype /Underline /C [1 0 0] /QuadPoints [{x} {Y} {X} {Y} {x} {y} {X} {y}]",
    "/Subtype /Caret /C [0 0 1]",
    "/Subtype /Text /Name /Note",
    "/Subtype /FileAttachment /Name /Paperclip",
    "/Subtype /Stamp /Name /Confidential",
    "/Subtype /Stamp /Name /DVCheck",
    "/Subtype /Redact /OC [1 0 0]",
};

std::string filled(std::string body, double x, double y) {
    const std::pair<const char*, double> keys[] = {{"{x}", x}, {"{y}", y}, {"{X}", x + 100}, {"{Y}", y + 30}};
    for (const auto& [k, v] : keys)
        for (auto at = body.find(k); at != std::string::npos; at = body.find(k))
            body.replace(at, std::string_view(k).size(), fmt::format("{}", v));
    return body;
}

// `count` comments, `per_page` to a page, each from `body(i, x, y)`.
template <class Body>
std::string file_text(std::uint32_t count, std::uint32_t per_page, Body&& body) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::string picture = "0 0 1 RG 2 w 1 1 98 48 re S";
    b.object(3, fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Length {} >>\n"
                            "stream\n{}\nendstream",
                            picture.size() + 1, picture));
    const std::uint32_t pages = (count + per_page - 1) / per_page;
    const std::uint32_t first_page = 10, first_annot = first_page + pages;
    std::string kids;
    for (std::uint32_t p = 0; p < pages; ++p) {
        const std::uint32_t page = first_page + p;
        kids += fmt::format("{} 0 R ", page);
        std::string annots;
        for (std::uint32_t i = 0; i < per_page && p * per_page + i < count; ++i) {
            const std::uint32_t num = first_annot + p * per_page + i;
            // Each page's cells are shifted a little (16 ways), so that the
            // same drawing does not come back page after page.
            const double shift = 0.25 * (p % 16);
            const double x = 6 + shift + 120.0 * (i % 5), y = 6 + shift + 65.0 * (i / 5 % 12);
            b.object(num, fmt::format("<< /Type /Annot {} /Rect [{} {} {} {}] /P {} 0 R >>",
                                      body(p * per_page + i, x, y), x, y, x + 100, y + 60, page));
            annots += fmt::format("{} 0 R ", num);
        }
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>",
                                   annots));
    }
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    return b.build();
}

std::string kind_file(int kind, std::uint32_t count) {
    return file_text(count, 60, [&](std::uint32_t, double x, double y) { return body_of(kind, x, y); });
}

// 1,000 pages of 20 comments: every kind of this program's drawing in turn
// (with or without the Thai text boxes, whose shaped glyphs cost most).
std::string mixed_file(bool thai) {
    const std::size_t own = thai ? kKinds : kKinds - 1;  // the Thai kind is the last
    const std::size_t kinds = own + std::size(kMixed);
    return file_text(20'000, 20, [&](std::uint32_t i, double x, double y) {
        const std::size_t k = i % kinds;
        return k < own ? body_of(static_cast<int>(k), x, y) : filled(kMixed[k - own], x, y);
    });
}

std::optional<Document> open_text(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The Thai face of fonts-thai-tlwg, when installed, for the Thai kind.
void use_thai_face() {
    static const bool done = [] {
        if (auto bytes = dovel_testing::read_file("/usr/share/fonts/truetype/tlwg/Loma.ttf"))
            dovel_fonts::shaping::set_face(dovel_fonts::shaping::ShapedScript::Thai,
                                           std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        return true;
    }();
    (void)done;
}

void BM_Appearance(benchmark::State& state) {
    use_thai_face();
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    auto doc = open_text(kind_file(kind, 1));
    if (!doc) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    const Dict annot = dovel_annot::lookup::annot_dict(*doc, {11, 0});
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto form = dovel_annot::appearance::build_on_page(*doc, annot, std::nullopt);
        if (!form) {
            state.SkipWithError("not drawn");
            return;
        }
        bytes = form->data.size();
        benchmark::DoNotOptimize(form);
    }
    state.counters["stream_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Appearance)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMicrosecond);

// A display copy of a file of comments of one kind, each on the file just
// opened (nothing drawn, nothing loaded yet), as a session's first copy of
// a document is made; the document is let go within the timing. On one
// opening for every round, a file whose objects all fit the document's
// object cache (1,000 comments) would be copied the second time from
// objects already parsed, and a larger one (10,000) not: the figure would
// compare a warm copy with a cold one. And the objects a copy loads are
// freed either as the cache makes room (past its 1,024 entries) or with the
// document: both are timed, so that no size leaves its freeing out.
void BM_DisplayCopyOfKind(benchmark::State& state) {
    use_thai_face();
    const int kind = static_cast<int>(state.range(0));
    const auto count = static_cast<std::uint32_t>(state.range(1));
    state.SetLabel(kKindNames[kind]);
    const std::string text = kind_file(kind, count);
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = open_text(text);
        if (!doc) {
            state.SkipWithError("the generated file does not open");
            return;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(dovel_annot::draw::with_missing_appearances(*doc));
        doc.reset();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// The copies of 1,000 comments take a few tens of milliseconds: they are
// timed over ten times the rounds, so that both sizes are averaged over
// about as long a time.
BENCHMARK(BM_DisplayCopyOfKind)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kKinds - 1, 1), {1'000}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayCopyOfKind)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kKinds - 1, 1), {10'000}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Ten times the comments of one kind against one tenth, in one run: each
// iteration makes ten display copies of the 1,000-comment file and one of
// the 10,000-comment file in turn, each on the file just opened (the
// opening untimed) with the document's release timed, as
// BM_DisplayCopyOfKind does, by the process's processor clock (whatever the
// copy runs counts); "growth" is the mean time of a 10,000 copy over that of
// a 1,000 copy. The two benchmarks above, timed apart, move between runs by
// more than the margin the figure is asked within.
void BM_DisplayCopyGrowth(benchmark::State& state) {
    use_thai_face();
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    const std::string small_text = kind_file(kind, 1'000);
    const std::string large_text = kind_file(kind, 10'000);
    dovel_bench::growth_in_turn(state, [&](bool big) -> std::optional<double> {
        auto doc = open_text(big ? large_text : small_text);
        if (!doc) {
            state.SkipWithError("the generated file does not open");
            return std::nullopt;
        }
        const double start = dovel_bench::processor_seconds(CLOCK_PROCESS_CPUTIME_ID);
        benchmark::DoNotOptimize(dovel_annot::draw::with_missing_appearances(*doc));
        doc.reset();
        return dovel_bench::processor_seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
    });
}
BENCHMARK(BM_DisplayCopyGrowth)
    ->DenseRange(0, kKinds - 1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

const std::string& mixed_path(bool thai) {
    static dovel_testing::TempDir dir;
    static std::map<bool, std::string> paths;
    auto& path = paths[thai];
    if (path.empty()) {
        const auto text = mixed_file(thai);
        path = (dir / fmt::format("mixed-{}.pdf", thai ? "thai" : "latin")).string();
        dovel_testing::write_file(path, text.data(), text.size());
    }
    return path;
}

// The display bytes of a file: a copy drawn and written incrementally (to
// `out` when one is named). The file is read in one call, as a session does.
int display_file(const std::string& path, const char* out = nullptr) {
    use_thai_face();
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return 1;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
    if (!doc) return 1;
    auto copy = dovel_annot::draw::with_missing_appearances(*doc);
    if (!copy) return 1;
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    auto written = dovel_cos::writer::write_incremental(*copy, options);
    if (!written) return 1;
    return !out || dovel_testing::write_file(out, written->data(), written->size()) ? 0 : 1;
}

// Argument: 1 with the Thai text boxes, 0 without.
void BM_DisplayCopy20k(benchmark::State& state) {
    state.SetLabel(state.range(0) ? "with thai" : "latin only");
    dovel_bench::measure_children(state, {"/proc/self/exe", "--display", mixed_path(state.range(0) != 0)},
                               20'000);
}
BENCHMARK(BM_DisplayCopy20k)->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MutoolDraw20k(benchmark::State& state) {
    state.SetLabel(state.range(0) ? "with thai" : "latin only");
    dovel_bench::measure_children(
        state, {"mutool", "draw", "-q", "-r", "9", "-o", "/dev/null", mixed_path(state.range(0) != 0)},
        20'000);
}
BENCHMARK(BM_MutoolDraw20k)->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The second display copy of the same document, with the cache the first
// one filled.
void BM_DisplayCopy20kWarm(benchmark::State& state) {
    use_thai_face();
    state.SetLabel(state.range(0) ? "with thai" : "latin only");
    auto doc = open_text(mixed_file(state.range(0) != 0));
    if (!doc) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    dovel_annot::draw::AppearanceCache cache;
    (void)dovel_annot::draw::with_missing_appearances_cached(*doc, cache);
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    for (auto _ : state) {
        auto copy = dovel_annot::draw::with_missing_appearances_cached(*doc, cache);
        if (!copy) {
            state.SkipWithError("nothing drawn");
            return;
        }
        benchmark::DoNotOptimize(dovel_cos::writer::write_incremental(*copy, options));
    }
    state.counters["cached"] = static_cast<double>(cache.size());
    state.SetItemsProcessed(state.iterations() * 20'000);
}
BENCHMARK(BM_DisplayCopy20kWarm)->Arg(1)->Arg(0)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The child modes: the display bytes of a file, and writing the mixed
    // file for looking at it with other tools.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--display") == 0)
        return display_file(argv[2], argc == 4 ? argv[3] : nullptr);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write") == 0) {
        const auto text = mixed_file(argc == 3);  // a fourth argument: without Thai
        return dovel_testing::write_file(argv[2], text.data(), text.size()) ? 0 : 1;
    }
    // The growth figures compare ten small copies with one large one in the
    // same process. By default the allocator raises its trim threshold to
    // twice the largest mapped block freed, so the small copies' freed heap
    // stays with the process while the large copy's goes back to the system
    // after every run and is faulted in afresh by the next (about 2,000
    // page faults a run at 10,000 stamps, none for 1,000). A fixed threshold
    // above both keeps the freed heap for either size alike.
    mallopt(M_TRIM_THRESHOLD, kHeldHeap);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
