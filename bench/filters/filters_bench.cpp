// Decoding speed of the stream filters: Flate through the chain runner
// against zlib's inflate called directly, PNG predictors, LZW, ASCII85 and
// ASCIIHex; the JBIG2 encoders beside our Group 4 encoder on two made-up
// pages and on pages of real text: page 1 of several Letter-size corpus
// files, drawn by our own renderer at 300 dpi (2,550 x 3,300) and set to
// one bit a pixel at 50% grey when the benchmark first needs them. A file
// missing from ../shared/corpus is skipped with a message. With
// DOVEL_BENCH_PBM_DIR set, each text page is also written there as
// <name>.pbm when first drawn, to look at or to give other encoders, and
// each encoder's last coding of a page as <benchmark name>[-<page>].out.
// encode_jbig2 makes its candidate codings side by side on several threads,
// so every encoder's time is taken by the clock.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "filters/ascii.h"
#include "filters/ccitt.h"
#include "filters/jbig2/encode.h"
#include "filters/encode.h"
#include "filters/flate.h"
#include "filters/lzw.h"
#include "filters/pipeline.h"
#include "filters/predictor.h"
#include "render/raster.h"
#include "testing/corpus.h"

namespace {

using dovel_filters::ByteVec;

// Page-content-like text, about 4 MiB.
const ByteVec& content() {
    static const ByteVec data = [] {
        ByteVec v;
        std::uint32_t x = 12345;
        while (v.size() < (4u << 20)) {
            x = x * 1103515245 + 12345;
            const std::string op = "BT /F" + std::to_string(x % 7) + " " + std::to_string(9 + x % 5) + " Tf " +
                                   std::to_string(x % 600) + " " + std::to_string((x >> 8) % 800) +
                                   " Td (Lorem ipsum dolor " + std::to_string(x % 1000) + ") Tj ET\n";
            v.insert(v.end(), op.begin(), op.end());
        }
        return v;
    }();
    return data;
}

// A smooth RGB image of 1024 x 1024 pixels.
const ByteVec& image() {
    static const ByteVec data = [] {
        ByteVec v(1024 * 1024 * 3);
        for (std::size_t y = 0; y < 1024; ++y)
            for (std::size_t x = 0; x < 1024; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    v[(y * 1024 + x) * 3 + c] = static_cast<std::uint8_t>((x * (c + 1) + y * 2 + (x * y) / 97) & 0xFF);
        return v;
    }();
    return data;
}

void BM_FlatePipeline(benchmark::State& state) {
    const ByteVec z = dovel_filters::encode_flate(content());
    const dovel_filters::Chain chain{{dovel_filters::Filter::Flate, {}}};
    for (auto _ : state) {
        auto r = dovel_filters::decode(chain, z, 1u << 30);
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(content().size()));
}
BENCHMARK(BM_FlatePipeline);

// zlib's inflate into a buffer of the known decoded size: the floor.
void BM_FlateZlibDirect(benchmark::State& state) {
    const ByteVec z = dovel_filters::encode_flate(content());
    for (auto _ : state) {
        ByteVec out(content().size());
        z_stream s{};
        inflateInit(&s);
        s.next_in = const_cast<Bytef*>(z.data());
        s.avail_in = static_cast<uInt>(z.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        inflate(&s, Z_FINISH);
        inflateEnd(&s);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(content().size()));
}
BENCHMARK(BM_FlateZlibDirect);

void BM_PngPredictor(benchmark::State& state) {
    const dovel_filters::Params p{10 + state.range(0), 3, 8, 1024, 1};
    const ByteVec predicted = *dovel_filters::predictor::encode(p, image());
    for (auto _ : state) {
        state.PauseTiming();
        ByteVec input = predicted;  // decoding works in place on its own copy
        state.ResumeTiming();
        auto r = dovel_filters::predictor::decode(p, std::move(input), "FlateDecode", std::nullopt);
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image().size()));
}
BENCHMARK(BM_PngPredictor)->Arg(2)->Arg(4)->ArgName("type");

void BM_LzwDecode(benchmark::State& state) {
    const ByteVec enc = dovel_filters::lzw::encode(content(), 1);
    for (auto _ : state) {
        auto r = dovel_filters::lzw::decode(enc, 1u << 30, 1);
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(content().size()));
}
BENCHMARK(BM_LzwDecode);

void BM_Ascii85Decode(benchmark::State& state) {
    const ByteVec enc = dovel_filters::ascii85::encode(image());
    for (auto _ : state) {
        auto r = dovel_filters::ascii85::decode(enc, 1u << 30);
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(enc.size()));
}
BENCHMARK(BM_Ascii85Decode);

void BM_AsciiHexDecode(benchmark::State& state) {
    const ByteVec enc = dovel_filters::ascii_hex::encode(image());
    for (auto _ : state) {
        auto r = dovel_filters::ascii_hex::decode(enc, 1u << 30);
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(enc.size()));
}
BENCHMARK(BM_AsciiHexDecode);

// A 2,550 x 3,300 text-like page (1 = white): 80 lines of glyph-sized
// blobs with white between them.
const std::vector<std::uint8_t>& text_page() {
    static const std::vector<std::uint8_t> page = [] {
        constexpr std::uint32_t w = 2'550, h = 3'300, row = (w + 7) / 8;
        std::vector<std::uint8_t> p(std::size_t(row) * h, 0xFF);
        std::uint32_t s = 11;
        auto next = [&] { return s = s * 1664525u + 1013904223u; };
        for (std::uint32_t line = 0; line < 80; ++line)
            for (std::uint32_t x = 100; x + 30 < w - 100;) {
                const std::uint32_t gw = 10 + next() % 16, gh = 18 + next() % 10;
                const std::uint32_t top = 100 + line * 40 + (28 - gh);
                for (std::uint32_t y = top; y < top + gh; ++y)
                    for (std::uint32_t i = 0; i < gw; ++i)
                        if ((next() >> 7) % 3 == 0) p[std::size_t(y) * row + (x + i) / 8] &= std::uint8_t(~(0x80 >> ((x + i) % 8)));
                x += gw + 2 + next() % 5;
            }
        return p;
    }();
    return page;
}

// Times an encoder of a 2,550 x 3,300 page, reporting its output size.
// With DOVEL_BENCH_PBM_DIR set, the coded bytes are written there as
// <name>.out, to compare codings across builds.
template <typename Encode>
void encode_page(benchmark::State& state, const std::string& name, const std::vector<std::uint8_t>& page,
                 Encode encode) {
    ByteVec coded;
    for (auto _ : state) {
        auto r = encode(page, 2'550, 3'300);
        if (!r) return state.SkipWithError("the page did not encode");
        benchmark::DoNotOptimize(r);
        coded = std::move(*r);
    }
    state.counters["coded_KB"] = double(coded.size()) / 1e3;
    if (const char* dir = std::getenv("DOVEL_BENCH_PBM_DIR"); dir && *dir)
        std::ofstream(std::filesystem::path(dir) / (name + ".out"), std::ios::binary)
            .write(reinterpret_cast<const char*>(coded.data()), std::streamsize(coded.size()));
}

void BM_Jbig2GenericEncode(benchmark::State& state) {
    encode_page(state, "BM_Jbig2GenericEncode", text_page(), dovel_filters::jbig2::encode_jbig2_generic);
}
BENCHMARK(BM_Jbig2GenericEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shortest of the generic and symbol codings of the same page.
void BM_Jbig2Encode(benchmark::State& state) {
    encode_page(state, "BM_Jbig2Encode", text_page(), dovel_filters::jbig2::encode_jbig2);
}
BENCHMARK(BM_Jbig2Encode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our Group 4 encoder on the same page.
void BM_CcittG4EncodeSamePage(benchmark::State& state) {
    encode_page(state, "BM_CcittG4EncodeSamePage", text_page(), dovel_filters::ccitt::encode_g4);
}
BENCHMARK(BM_CcittG4EncodeSamePage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 2,550 x 3,300 page set in 70 letter shapes (1 = white): 75 lines of
// words, each letter a connected shape of 14 to 27 x 20 to 31 pixels.
const std::vector<std::uint8_t>& letter_page() {
    static const std::vector<std::uint8_t> page = [] {
        constexpr std::uint32_t w = 2'550, h = 3'300, row = (w + 7) / 8;
        std::vector<std::uint8_t> p(std::size_t(row) * h, 0xFF);
        std::uint32_t s = 7;
        auto next = [&] { return (s = s * 1664525u + 1013904223u) >> 8; };
        struct Letter {
            std::uint32_t w, h;
            std::vector<std::uint8_t> bits;
        };
        std::vector<Letter> letters;
        for (int k = 0; k < 70; ++k) {
            Letter l{14 + next() % 14, 20 + next() % 12, {}};
            l.bits.assign(l.w * l.h, 0);
            // A stem, then pixels touching one set before them.
            for (std::uint32_t y = 0; y < l.h; ++y) l.bits[y * l.w] = l.bits[y * l.w + 1] = 1;
            for (std::uint32_t y = 0; y < l.h; ++y)
                for (std::uint32_t x = 2; x < l.w; ++x)
                    l.bits[y * l.w + x] =
                        (l.bits[y * l.w + x - 1] || (y && l.bits[(y - 1) * l.w + x])) && next() % 8 < 5;
            letters.push_back(std::move(l));
        }
        for (std::uint32_t line = 0; line < 75; ++line)
            for (std::uint32_t x = 150; x < w - 200;) {
                const Letter& l = letters[next() % letters.size()];
                const std::uint32_t base = 150 + line * 40 + 32;
                for (std::uint32_t y = 0; y < l.h; ++y)
                    for (std::uint32_t i = 0; i < l.w; ++i)
                        if (l.bits[y * l.w + i]) {
                            const std::uint32_t px = x + i, py = base - l.h + y;
                            p[std::size_t(py) * row + px / 8] &= std::uint8_t(~(0x80 >> (px % 8)));
                        }
                x += l.w + 3 + (next() % 6 == 0 ? 18 : 0);
            }
        return p;
    }();
    return page;
}

// The letter page: generic, the shortest coding, and Group 4.
void BM_Jbig2GenericEncodeLetters(benchmark::State& state) {
    encode_page(state, "BM_Jbig2GenericEncodeLetters", letter_page(), dovel_filters::jbig2::encode_jbig2_generic);
}
BENCHMARK(BM_Jbig2GenericEncodeLetters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jbig2EncodeLetters(benchmark::State& state) {
    encode_page(state, "BM_Jbig2EncodeLetters", letter_page(), dovel_filters::jbig2::encode_jbig2);
}
BENCHMARK(BM_Jbig2EncodeLetters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CcittG4EncodeLetters(benchmark::State& state) {
    encode_page(state, "BM_CcittG4EncodeLetters", letter_page(), dovel_filters::ccitt::encode_g4);
}
BENCHMARK(BM_CcittG4EncodeLetters)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pages of real text: corpus files whose page 1 is a Letter page of text,
// by a short name.
constexpr std::pair<const char*, const char*> kTextPages[] = {
    {"ml-lines", "text/pdfminer_pr-00530-ml-lines.pdf"},
    {"ligatures", "text/pdfbox_PDFBOX-3044-010197-p5-ligatures.pdf"},
    {"tracemonkey", "basic/pdfjs_tracemonkey.pdf"},
    {"unencrypted", "basic/pdfbox_unencrypted.pdf"},
    {"lorem-ipsum", "basic/opf_lorem-ipsum-pages-09-4.1-923.pdf"},
    {"overlay", "basic/pdfbox_OverlayTestBaseRot0.pdf"},
};
constexpr std::uint32_t kPageWidth = 2'550, kPageHeight = 3'300;

// Page 1 of `file` drawn at 300 dpi on white and packed at one bit a pixel
// (1 = white: grey at or above 50%), placed at the top left of a 2,550 x
// 3,300 raster (a page of another size is cut or padded with white); empty
// when the file is missing or does not draw.
std::vector<std::uint8_t> rendered_page(const std::string& file) {
    std::ifstream in(dovel_testing::corpus_dir() / file, std::ios::binary);
    if (!in) return {};
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                  std::istreambuf_iterator<char>());
    dovel_render::raster::PageRenderer renderer(bytes, {});
    dovel_render::raster::RenderRequest request;
    request.scale = 300.0f / 72.0f;
    const auto drawn = renderer.render(request);
    if (drawn.error || drawn.pixels.empty()) return {};
    constexpr std::uint32_t row = (kPageWidth + 7) / 8;
    std::vector<std::uint8_t> page(std::size_t(row) * kPageHeight, 0xFF);
    const auto rgba = drawn.pixels.bytes();
    for (std::uint32_t y = 0; y < std::min(drawn.height, kPageHeight); ++y)
        for (std::uint32_t x = 0; x < std::min(drawn.width, kPageWidth); ++x) {
            const std::uint8_t* p = &rgba[(std::size_t(y) * drawn.width + x) * 4];
            const unsigned grey = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
            if (grey < 128) page[std::size_t(y) * row + x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
        }
    return page;
}

// The raster of a text page, drawn once (and written out, see above).
const std::vector<std::uint8_t>& text_page_of(const std::string& name, const std::string& file) {
    static std::map<std::string, std::vector<std::uint8_t>> drawn;
    auto it = drawn.find(file);
    if (it != drawn.end()) return it->second;
    it = drawn.emplace(file, rendered_page(file)).first;
    const char* dir = std::getenv("DOVEL_BENCH_PBM_DIR");
    if (dir && *dir && !it->second.empty()) {
        // PBM stores 1 for black: the raster inverted.
        std::ofstream out(std::filesystem::path(dir) / (name + ".pbm"), std::ios::binary);
        out << "P4\n" << kPageWidth << " " << kPageHeight << "\n";
        for (const std::uint8_t b : it->second) out.put(char(~b));
    }
    return it->second;
}

// One encoder on a page of real text; skipped when the page is not there.
template <typename Encode>
void encode_text_page(benchmark::State& state, const std::string& benchmark_name, const std::string& name,
                      const std::string& file, Encode encode) {
    const auto& page = text_page_of(name, file);
    if (page.empty()) return state.SkipWithError(("no page 1 drawn from corpus file " + file).c_str());
    encode_page(state, benchmark_name + "-" + name, page, encode);
}

// Registers `benchmark_name`/<page> for one encoder and page.
template <typename Encode>
void register_text_page(const std::string& benchmark_name, const std::string& name, const std::string& file,
                        Encode encode) {
    benchmark::RegisterBenchmark((benchmark_name + "/" + name).c_str(), [=](benchmark::State& s) {
        encode_text_page(s, benchmark_name, name, file, encode);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Each page's three encoders one after the other.
const bool text_pages_registered = [] {
    for (const auto& [name, file] : kTextPages) {
        register_text_page("BM_Jbig2GenericEncodeText", name, file, dovel_filters::jbig2::encode_jbig2_generic);
        register_text_page("BM_Jbig2EncodeText", name, file, dovel_filters::jbig2::encode_jbig2);
        register_text_page("BM_CcittG4EncodeText", name, file, dovel_filters::ccitt::encode_g4);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
