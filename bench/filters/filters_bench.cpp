// Decoding speed of the stream filters: Flate through the chain runner
// against zlib's inflate called directly, PNG predictors, LZW, ASCII85 and
// ASCIIHex; the JBIG2 encoders beside our Group 4 encoder on two pages.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>

#include "filters/ascii.h"
#include "filters/ccitt.h"
#include "filters/jbig2/encode.h"
#include "filters/encode.h"
#include "filters/flate.h"
#include "filters/lzw.h"
#include "filters/pipeline.h"
#include "filters/predictor.h"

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
template <typename Encode>
void encode_page(benchmark::State& state, const std::vector<std::uint8_t>& page, Encode encode) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = encode(page, 2'550, 3'300);
        if (!r) state.SkipWithError("the page did not encode");
        bytes = r->size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["coded_KB"] = double(bytes) / 1e3;
}

void BM_Jbig2GenericEncode(benchmark::State& state) {
    encode_page(state, text_page(), dovel_filters::jbig2::encode_jbig2_generic);
}
BENCHMARK(BM_Jbig2GenericEncode)->Unit(benchmark::kMillisecond);

// The shortest of the generic and symbol codings of the same page.
void BM_Jbig2Encode(benchmark::State& state) { encode_page(state, text_page(), dovel_filters::jbig2::encode_jbig2); }
BENCHMARK(BM_Jbig2Encode)->Unit(benchmark::kMillisecond);

// Our Group 4 encoder on the same page.
void BM_CcittG4EncodeSamePage(benchmark::State& state) {
    encode_page(state, text_page(), dovel_filters::ccitt::encode_g4);
}
BENCHMARK(BM_CcittG4EncodeSamePage)->Unit(benchmark::kMillisecond);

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
    encode_page(state, letter_page(), dovel_filters::jbig2::encode_jbig2_generic);
}
BENCHMARK(BM_Jbig2GenericEncodeLetters)->Unit(benchmark::kMillisecond);

void BM_Jbig2EncodeLetters(benchmark::State& state) {
    encode_page(state, letter_page(), dovel_filters::jbig2::encode_jbig2);
}
BENCHMARK(BM_Jbig2EncodeLetters)->Unit(benchmark::kMillisecond);

void BM_CcittG4EncodeLetters(benchmark::State& state) {
    encode_page(state, letter_page(), dovel_filters::ccitt::encode_g4);
}
BENCHMARK(BM_CcittG4EncodeLetters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
