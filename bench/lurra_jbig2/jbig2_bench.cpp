// JBIG2 decoding: the corpus's JBIG2 images against pdfimages extracting
// the same images (its processor time, PBM writing included); a text-region
// page against the same page as one generic region; and MMR regions against
// the CCITT decoder on the same bitmap coded as Group 4.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "filters/ccitt.h"
#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/image.h"
#include "lurra/jbig2/mq_encoder_test_util.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace lurra_jbig2;

struct Image {
    std::vector<std::uint8_t> data;
    std::optional<std::vector<std::uint8_t>> globals;
};
struct File {
    fs::path path;
    std::vector<Image> images;
};

// The files of images/ whose every image pdfimages lists is a JBIG2 image
// (no soft masks), with those images' data and globals, read with qpdf.
const std::vector<File>& jbig2_files() {
    // The lambda runs once, on the first call, and starts one pdfimages and several qpdf processes
    // per file. Both benchmarks that use the list fetch it before their timed loops, so none of
    // this is measured. A missing corpus or tool gives an empty list, which those benchmarks
    // report as skipped.
    static const std::vector<File> files = [] {
        std::vector<File> out;
        if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf") ||
            !dovel_testing::have_tool("pdfimages"))
            return out;
        // Captures the type, the encoding and the object number, and accepts generation 0 only. A
        // row such as "1 0 image 2550 3300 gray 1 1 jbig2 no 12 0" gives "image", "jbig2" and
        // "12".
        static const std::regex row(R"(^\s*\d+\s+\d+\s+(\S+)\s+\d+\s+\d+\s+\S+\s+\d+\s+\d+\s+(\S+)\s+\S+\s+(\d+)\s+0)");
        static const std::regex globals_ref(R"(/JBIG2Globals (\d+) 0 R)");
        for (const fs::path& f : dovel_testing::corpus_pdfs("images")) {
            const auto list = dovel_testing::run_tool({"pdfimages", "-list", f.string()});
            std::istringstream lines(list.out);
            std::string line;
            File file{f, {}};
            bool only_jbig2 = true;
            while (std::getline(lines, line)) {
                std::smatch m;
                // The table's heading and its dashed rule do not begin with numbers, so they fail
                // the match and are passed over.
                if (!std::regex_search(line, m, row)) continue;
                // One row of another type or encoding rules out the whole file: pdfimages extracts
                // everything in a file, and its time would otherwise include work that the decoder
                // here never does.
                if (m[1].str() != "image" && m[1].str() != "stencil") only_jbig2 = false;
                if (m[2].str() != "jbig2") only_jbig2 = false;
                if (!only_jbig2) break;
                const std::string object = m[3].str();
                // The raw stream keeps the JBIG2 coding, which is the input the decoder needs.
                const auto raw = dovel_testing::run_tool(
                    {"qpdf", "--show-object=" + object, "--raw-stream-data", f.string()});
                const auto dict =
                    dovel_testing::run_tool({"qpdf", "--show-object=" + object, f.string()});
                if (raw.exit_code != 0) {
                    only_jbig2 = false;
                    break;
                }
                Image image{{raw.out.begin(), raw.out.end()}, std::nullopt};
                std::smatch g;
                if (std::regex_search(dict.out, g, globals_ref)) {
                    // The globals are asked for with their filters undone, unlike the image data,
                    // because their stream may itself be compressed, for example with Flate.
                    const auto gl = dovel_testing::run_tool({"qpdf", "--show-object=" + g[1].str(),
                                                             "--filtered-stream-data", f.string()});
                    image.globals.emplace(gl.out.begin(), gl.out.end());
                }
                file.images.push_back(std::move(image));
            }
            // Images gathered before a disqualifying row are dropped here together with their
            // file.
            if (only_jbig2 && !file.images.empty()) out.push_back(std::move(file));
        }
        return out;
    }();
    return files;
}

// Decodes one image as the COS layer does: opened, decoded within a budget
// and written to packed rows.
bool decode_rows(const Image& i, std::uint64_t& pixels) {
    auto image = lurra_jbig2::Image::new_embedded(
        i.data, i.globals ? std::optional<Bytes>(*i.globals) : std::nullopt);
    if (!image) return false;
    dovel_filters::ccitt::Rows rows(image->width(), image->height());
    // Each image gets a full budget of its own, so the work spent on one image does not count
    // against the next.
    std::uint64_t budget = kMaxDecodeWork * 4;
    if (!image->decode_within(rows, budget)) return false;
    // Reached only after a complete decode, so failed images add nothing to the pixel rate. The
    // product is taken in 64 bits.
    pixels += std::uint64_t(image->width()) * image->height();
    benchmark::DoNotOptimize(rows.take());
    return true;
}

void BM_DecodeJbig2Images(benchmark::State& state) {
    const auto& files = jbig2_files();
    if (files.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    std::uint64_t pixels = 0, images = 0;
    for (auto _ : state)
        for (const File& f : files)
            for (const Image& i : f.images) {
                if (!decode_rows(i, pixels)) state.SkipWithError("an image failed to decode");
                ++images;
            }
    state.counters["files"] = double(files.size());
    // The images of all passes are summed, then divided by the passes, which gives the number in
    // one pass over the files.
    state.counters["images"] = double(images) / double(state.iterations());
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
}
// Processor time of the whole process, all threads included, is what compares with the child
// processor time taken for pdfimages below.
BENCHMARK(BM_DecodeJbig2Images)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// User plus system time of the child processes that have ended and been waited for. The value only
// accumulates over the life of this process, so callers must take the difference of two readings.
// User 1.5 s and system 0.25 s give 1.75.
double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// pdfimages writing the same images as PBM; the time is its processor time.
void BM_PdfimagesJbig2Images(benchmark::State& state) {
    const auto& files = jbig2_files();
    if (files.empty()) {
        state.SkipWithError("no corpus, qpdf or pdfimages");
        return;
    }
    dovel_testing::TempDir dir;
    for (auto _ : state) {
        // Read inside the loop, after jbig2_files() has run its own tools, so the difference
        // covers just the extractions of this pass.
        const double before = children_cpu_seconds();
        // The files share one output prefix, so later extractions write over the images of earlier
        // ones instead of filling the directory.
        for (const File& f : files)
            if (dovel_testing::run_tool({"pdfimages", f.path.string(), (dir / "img").string()})
                    .exit_code != 0)
                state.SkipWithError("pdfimages failed");
        // With UseManualTime the library knows no other time for the iteration, so this must be
        // set on every pass.
        state.SetIterationTime(children_cpu_seconds() - before);
    }
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_PdfimagesJbig2Images)->Unit(benchmark::kMillisecond)->UseManualTime();

// The page of one image, as the renderer decodes it.
Result<Bitmap> decode_page(const std::vector<std::uint8_t>& data) {
    // No globals are passed: the generated pages carry their symbol dictionary as a segment of
    // their own data.
    auto image = lurra_jbig2::Image::new_embedded(data, std::nullopt);
    if (!image) return error::fail(image.error());
    DecoderContext context;
    std::uint64_t budget = kMaxDecodeWork * 4;
    if (auto st = image->decode_page_within(context, budget); !st) return error::fail(st.error());
    // The decoded page is left in the context, a local, so it is moved out rather than copied.
    return std::move(context.page);
}

// A 2,550 x 3,300 page of 80 lines of text-like symbols: one arithmetic
// symbol dictionary of 64 symbols and one text region of 6,400 instances.
std::vector<std::uint8_t> text_page_data() {
    using testing::encode_integer;
    using testing::put32;
    std::vector<Bitmap> symbols;
    for (std::uint32_t i = 0; i < 64; ++i)
        symbols.push_back(testing::sample_bitmap(12 + i % 16, 20 + i % 12, 100 + i));
    // These offsets are used twice, for coding the symbols and in the dictionary header. The two
    // must agree, or the decoder forms other contexts than the encoder did and reads noise.
    const decode::generic::AdaptivePixel at[4] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    // The dictionary: one height class per symbol, all exported.
    testing::MqEncoder e;
    // Each kind of integer adapts its own statistics over the whole segment, so these live outside
    // the loop. gb holds one state for each of the 65,536 contexts of the 16-pixel template 0.
    std::vector<std::uint8_t> iadh, iadw, iaex, gb(1u << 16, 0);
    std::int64_t height = 0;
    for (const Bitmap& b : symbols) {
        // A class height is coded as the change from the class before, and may be negative: symbol
        // 11 is 31 high and symbol 12 is 20, which codes -11.
        encode_integer(e, iadh, std::int64_t(b.height()) - height);
        height = b.height();
        // Widths are coded as changes within a class, starting from 0. With one symbol per class
        // the change is the full width.
        encode_integer(e, iadw, b.width());
        testing::encode_generic_to(e, gb, b, 0, false, at);
        // The out-of-band value ends the height class; without it the decoder would look for
        // another symbol of the same height.
        encode_integer(e, iadw, std::nullopt);
    }
    // Export flags are run lengths that begin with the symbols not exported: a run of 0, then a
    // run of 64 exported.
    encode_integer(e, iaex, 0);
    encode_integer(e, iaex, 64);
    std::vector<std::uint8_t> dict = {0x00, 0x00};
    // Offsets are stored as signed bytes, so -3 becomes 0xFD.
    for (const auto& p : at) dict.insert(dict.end(), {std::uint8_t(p.x), std::uint8_t(p.y)});
    // The counts of exported and of new symbols. Both must follow the size of the symbols vector
    // and the export run above.
    put32(dict, 64);
    put32(dict, 64);
    const auto dict_coded = e.finish();
    dict.insert(dict.end(), dict_coded.begin(), dict_coded.end());
    // The text region: a strip per line, symbols 2 to 6 pixels apart.
    testing::MqEncoder t;
    std::vector<std::uint8_t> iadt, iafs, iads, iaid;
    std::uint32_t seed = 7;
    // A linear congruential generator that wraps at 32 bits. The fixed seed gives the same page on
    // every run.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // The starting strip position. Each line then adds 40, so the lines sit at 40, 80 and so on to
    // 3,200, inside the 3,300 rows. The tallest symbol has 31 rows, so lines do not overlap.
    encode_integer(t, iadt, 0);
    std::int64_t first_s = 0;
    for (int line = 0; line < 80; ++line) {
        encode_integer(t, iadt, 40);
        const std::int64_t fs = 100 + std::int64_t(next() % 8);
        // A line's first position is coded against the first position of the line before, not
        // against its last symbol: 103 after 106 codes -3.
        encode_integer(t, iafs, fs - first_s);
        first_s = fs;
        for (int k = 0; k < 80; ++k) {
            // The first symbol of a line takes its position from the value above, so gaps are
            // coded from the second on.
            if (k > 0) encode_integer(t, iads, 2 + std::int64_t(next() % 5));
            // The code length is 6 because 64 symbols need 6 bits. The decoder derives it from the
            // number of symbols, so a change of that number must change it here too.
            testing::encode_symbol_id(t, iaid, 6, next() % 64);
        }
        // The out-of-band value ends the strip.
        encode_integer(t, iads, std::nullopt);
    }
    std::vector<std::uint8_t> text;
    for (std::uint32_t v : {2'550u, 3'300u, 0u, 0u}) put32(text, v);
    text.insert(text.end(), {0x00, 0x00, 0x10});
    // Must equal the number of instances coded by the two loops above.
    put32(text, 80 * 80);
    const auto text_coded = t.finish();
    text.insert(text.end(), text_coded.begin(), text_coded.end());

    std::vector<std::uint8_t> info;
    // The page information begins with the same four numbers as the region, but here the zeros are
    // resolutions left unknown, not a position.
    for (std::uint32_t v : {2'550u, 3'300u, 0u, 0u}) put32(info, v);
    info.insert(info.end(), {0, 0, 0});
    std::vector<std::uint8_t> out = testing::segment(0, 48, {}, info);
    // The dictionary comes before the text region, which names segment 1 as the source of its
    // symbols. Types 0, 6 and 49 are symbol dictionary, immediate text region and end of page.
    for (const auto& part : {testing::segment(1, 0, {}, dict), testing::segment(2, 6, {1}, text),
                             testing::segment(3, 49, {}, {})})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The same page as one generic region (template 0 with typical prediction).
std::vector<std::uint8_t> generic_page_data(const Bitmap& page) {
    using testing::put32;
    const decode::generic::AdaptivePixel at[4] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    std::vector<std::uint8_t> region;
    for (std::uint32_t v : {page.width(), page.height(), 0u, 0u}) put32(region, v);
    // The second byte turns on typical prediction and leaves template 0 selected; both must match
    // the arguments of encode_generic below.
    region.insert(region.end(), {0x00, 0x08});
    for (const auto& p : at) region.insert(region.end(), {std::uint8_t(p.x), std::uint8_t(p.y)});
    const auto coded = testing::encode_generic(page, 0, true, at);
    region.insert(region.end(), coded.begin(), coded.end());
    std::vector<std::uint8_t> info;
    for (std::uint32_t v : {page.width(), page.height(), 0u, 0u}) put32(info, v);
    info.insert(info.end(), {0, 0, 0});
    std::vector<std::uint8_t> out = testing::segment(0, 48, {}, info);
    for (const auto& part : {testing::segment(1, 38, {}, region), testing::segment(2, 49, {}, {})})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// same becomes true only when both codings decode to equal bitmaps, so a failure at either step
// leaves it false. If the text page does not decode, generic stays empty.
struct Pages {
    std::vector<std::uint8_t> text, generic;
    bool same = false;
};

const Pages& pages() {
    static const Pages p = [] {
        Pages out;
        out.text = text_page_data();
        auto page = decode_page(out.text);
        if (!page) return out;
        // Coded from the decoded text page, so both benchmarks produce the same pixels by
        // different routes.
        out.generic = generic_page_data(*page);
        auto again = decode_page(out.generic);
        out.same = again && *again == *page;
        return out;
    }();
    return p;
}

void decode_page_bench(benchmark::State& state, const std::vector<std::uint8_t>& data) {
    if (!pages().same) {
        state.SkipWithError("the two codings of the page differ");
        return;
    }
    for (auto _ : state) {
        // Each iteration opens the data afresh with a new context, so the text page's time
        // includes decoding its symbol dictionary, not just placing the instances.
        auto page = decode_page(data);
        if (!page) state.SkipWithError("the page failed to decode");
        benchmark::DoNotOptimize(page);
    }
    state.counters["coded_KB"] = double(data.size()) / 1e3;
}

void BM_TextRegionPage(benchmark::State& state) { decode_page_bench(state, pages().text); }
BENCHMARK(BM_TextRegionPage)->Unit(benchmark::kMillisecond);

void BM_GenericRegionPageSameBitmap(benchmark::State& state) {
    decode_page_bench(state, pages().generic);
}
BENCHMARK(BM_GenericRegionPageSameBitmap)->Unit(benchmark::kMillisecond);

// A 2,550 x 3,300 page of text-like blobs, coded as Group 4.
const std::vector<std::uint8_t>& g4_page() {
    // An empty vector stands for a failed encoding, which BM_MmrRegion checks before its loop.
    static const std::vector<std::uint8_t> coded = [] {
        const Bitmap page = testing::sample_bitmap(2'550, 3'300, 9);
        auto g4 = dovel_filters::ccitt::encode_g4(testing::white_is_one(page), 2'550, 3'300);
        return g4 ? *g4 : std::vector<std::uint8_t>{};
    }();
    return coded;
}

void BM_MmrRegion(benchmark::State& state) {
    const auto& coded = g4_page();
    if (coded.empty()) {
        state.SkipWithError("the page did not code");
        return;
    }
    Bitmap out = *Bitmap::make(2'550, 3'300);
    for (auto _ : state) {
        out.clear();
        // The Group 4 bytes go in unchanged, without a region header, since MMR coding in JBIG2 is
        // the same two-dimensional scheme.
        auto used = decode::generic::decode_bitmap_mmr(out, coded);
        if (!used) state.SkipWithError("MMR decoding failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["coded_KB"] = double(coded.size()) / 1e3;
}
BENCHMARK(BM_MmrRegion)->Unit(benchmark::kMillisecond);

void BM_CcittGroup4SameBitmap(benchmark::State& state) {
    const auto& coded = g4_page();
    dovel_filters::ccitt::FaxParams p;
    // A negative K selects Group 4 coding.
    p.k = -1;
    p.columns = 2'550;
    p.rows = 3'300;
    p.black_is_1 = true;
    for (auto _ : state) {
        // Set anew in each iteration, and so large that the work limit plays no part in the
        // timing.
        std::uint64_t work = UINT64_MAX / 2;
        auto rows = dovel_filters::ccitt::decode_ccitt_within(coded, p, 3'300, work);
        if (!rows) state.SkipWithError("CCITT decoding failed");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_CcittGroup4SameBitmap)->Unit(benchmark::kMillisecond);

// Arithmetic generic decoding of the same page (template 0, nominal pixels).
void BM_ArithmeticGenericPage(benchmark::State& state) {
    static const std::vector<std::uint8_t> coded = [] {
        const Bitmap page = testing::sample_bitmap(2'550, 3'300, 9);
        const decode::generic::AdaptivePixel at[4] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
        return testing::encode_generic(page, 0, true, at);
    }();
    const decode::generic::AdaptivePixel at[4] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    Bitmap out = *Bitmap::make(2'550, 3'300);
    std::vector<std::uint8_t> store(1u << 16);
    for (auto _ : state) {
        out.clear();
        // Decoding adapts these states, while the encoder began from fresh ones. States left over
        // from the last iteration would make the decoder go astray.
        std::fill(store.begin(), store.end(), 0);
        ArithmeticDecoder d(coded);
        // The template, typical prediction and pixel offsets must repeat those given to
        // encode_generic.
        decode::generic::decode_bitmap_arithmetic_coding(out, d, store, 0, true, at);
        benchmark::DoNotOptimize(out);
    }
    // The value is for one iteration, 8.415 Mpixel, and the library multiplies it by the
    // iterations before dividing by time. At 10 ms per page it reports 841.5.
    state.counters["Mpixel/s"] =
        benchmark::Counter(2'550.0 * 3'300 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ArithmeticGenericPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
