// The renderer's reader: reading objects (dictionaries checked, arrays
// skipped), Dict::get of an indexed key, Flate against plain zlib, the
// tolerant inflater, LZW.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "lurra/syntax/codec_fixtures.h"
#include "lurra/syntax/filter/jpx.h"
#include "lurra/syntax/filter/lzw_flate.h"
#include "lurra/syntax/filter/lzw_flate/flate/fallback.h"
#include "lurra/syntax/object.h"

namespace {

using namespace lurra_syntax;
using byte_reader::Bytes;
using byte_reader::Reader;

// The result is a pointer and a length into s, not a copy, so the string must outlive every reader
// built on it.
Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Page, resource and font dictionaries as a page tree writes them.
std::string page_objects(int pages) {
    std::string s;
    for (int k = 0; k < pages; ++k) {
        // Numbers advance by 4 per page: page 0 writes objects 10, 11 and 13, page 1 writes 14, 15
        // and 17. The content streams, 12 and 16, are referred to but not written.
        const int n = 10 + k * 4;
        s += std::to_string(n) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [0 0 612 792] "
             "/Rotate 0 /Resources " + std::to_string(n + 1) + " 0 R /Contents " + std::to_string(n + 2) +
             " 0 R /Annots [" + std::to_string(n + 3) + " 0 R] /Group << /S /Transparency /CS /DeviceRGB >> >>\nendobj\n";
        s += std::to_string(n + 1) + " 0 obj\n<< /ProcSet [/PDF /Text /ImageB /ImageC] /Font << /F1 5 0 R /F2 6 0 R "
             "/F3 7 0 R >> /XObject << /Im1 8 0 R /Fm1 9 0 R >> /ExtGState << /GS1 3 0 R /GS2 4 0 R >> "
             "/ColorSpace << /CS0 [/ICCBased 11 0 R] >> >>\nendobj\n";
        s += std::to_string(n + 3) + " 0 obj\n<< /Type /Annot /Subtype /Link /Rect [72.5 700.25 300 720] /Border [0 0 0] "
             "/A << /S /URI /URI (https://example.com/page" + std::to_string(k) + ") >> /F 4 >>\nendobj\n";
    }
    return s;
}

void BM_ReadObjects(benchmark::State& state) {
    const std::string text = page_objects(2000);
    for (auto _ : state) {
        Reader r(bytes_of(text));
        std::size_t n = 0;
        for (;;) {
            // White space goes first, so that the newline after the last object leads to the end
            // test and not to a failed read.
            r.skip_white_spaces_and_comments();
            if (r.at_end()) break;
            auto o = object::indirect::read_indirect<object::Object>(r, {});
            if (!o) break;
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadObjects);

void BM_DictGetIndexedKey(benchmark::State& state) {
    static const std::string text =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Resources 11 0 R /Contents 12 0 R "
        "/UserUnit 1 /Tabs /S /StructParents 4 >>";
    Reader r(bytes_of(text));
    auto d = object::Dict::read(r, {});
    const std::string_view keys[] = {"Rotate", "StructParents", "UserUnit", "Type"};
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask cycles through the keys and works because there are four of them. Type holds a
        // name, so one request in four asks for an integer where there is none.
        benchmark::DoNotOptimize(d->get<std::int32_t>(keys[k++ & 3]));
    }
}
BENCHMARK(BM_DictGetIndexedKey);

std::string sample(std::size_t n) {
    std::string s;
    std::uint32_t x = 1;
    while (s.size() < n) {
        // Wraps at 32 bits, so the text is the same on every run. The first x is 1103527590, which
        // gives the position 38 254, the image /Im8 and the string "text 590".
        x = x * 1103515245 + 12345;
        s += "q 1 0 0 1 " + std::to_string((x >> 16) % 600) + " " + std::to_string((x >> 8) % 800) +
             " cm /Im" + std::to_string((x >> 20) % 9) + " Do Q BT /F1 12 Tf (text " +
             std::to_string(x % 1000) + ") Tj ET\n";
    }
    // Cuts the text to exactly n bytes, possibly in the middle of an operator.
    s.resize(n);
    return s;
}

const std::string& plain() {
    static const std::string s = sample(8 << 20);
    return s;
}

const std::string& compressed() {
    static const std::string z = [] {
        // n starts as the upper bound for the output; compress2 replaces it with the true length,
        // to which the string is then cut.
        uLongf n = compressBound(plain().size());
        std::string out(n, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain().data()),
                  plain().size(), 6);
        out.resize(n);
        return out;
    }();
    return z;
}

// zlib into a fresh buffer of the known size, as a decoder handing out its
// result allocates one.
void BM_PlainZlib(benchmark::State& state) {
    for (auto _ : state) {
        // Allocating and zero-filling the buffer is part of the measured time.
        std::vector<std::uint8_t> out(plain().size());
        uLongf n = out.size();
        uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(compressed().data()), compressed().size());
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts decompressed bytes, as in the other Flate benchmarks here, so their
    // figures compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain().size()));
}
BENCHMARK(BM_PlainZlib);

// zlib streaming into a growing vector: what any decoder that does not know
// the output size does.
void BM_PlainZlibGrowing(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        // inflateInit reads the allocator fields and the input pointer, so they must be zeroed
        // first; null allocators select zlib's own.
        z_stream z{};
        inflateInit(&z);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed().data()));
        z.avail_in = static_cast<uInt>(compressed().size());
        std::uint8_t chunk[65536];
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            rc = inflate(&z, Z_NO_FLUSH);
            // Runs before the loop tests rc, so the last, partly filled chunk is kept when inflate
            // reports the end of the stream. With 1,000 bytes of room left, 64,536 are appended.
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain().size()));
}
BENCHMARK(BM_PlainZlibGrowing);

void BM_Flate(benchmark::State& state) {
    for (auto _ : state) {
        auto out = filter::lzw_flate::flate_decode(bytes_of(compressed()), {}, filter::STEP_OUTPUT_LIMIT, false, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain().size()));
}
BENCHMARK(BM_Flate);

void BM_TolerantInflater(benchmark::State& state) {
    for (auto _ : state) {
        // The vector starts empty in each iteration, so the cost of its growth is measured too.
        std::vector<std::uint8_t> out;
        filter::lzw_flate::flate::fallback::FlateState s(bytes_of(compressed()));
        s.decode_into(bytes_of(compressed()), out, filter::STEP_OUTPUT_LIMIT);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain().size()));
}
BENCHMARK(BM_TolerantInflater);

// 9- to 12-bit LZW codes with early change, clear codes when the table fills.
std::string lzw_encode(const std::string& s) {
    std::map<std::string, unsigned> dict;
    auto reset = [&] {
        dict.clear();
        for (unsigned k = 0; k < 256; ++k) dict[std::string(1, static_cast<char>(k))] = k;
    };
    reset();
    // Codes 0 to 255 are the single bytes, 256 clears the table and 257 ends the data, so the
    // first new string gets 258.
    unsigned next = 258;
    std::string out;
    std::uint64_t acc = 0;
    int n = 0;
    auto put = [&](unsigned code, unsigned table) {
        // Early change widens the code one entry sooner than the numbers need: with table at 510 a
        // code takes 9 bits, at 511 already 10.
        const int w = table + 1 < 512 ? 9 : table + 1 < 1024 ? 10 : table + 1 < 2048 ? 11 : 12;
        acc = (acc << w) | code;
        n += w;
        // Fewer than 8 bits remain after each call, so at most 19 are pending and older bits
        // shifted off the top do not matter. The opening clear code, 256 in 9 bits, writes 0x80
        // and leaves one zero bit.
        while (n >= 8) {
            out += static_cast<char>((acc >> (n - 8)) & 0xFF);
            n -= 8;
        }
    };
    put(256, 258);
    std::string w;
    for (char c : s) {
        std::string wc = w + c;
        if (dict.count(wc)) {
            w = wc;
            continue;
        }
        // The decoder's table lags one entry behind, hence next - 1. Right after a clear the
        // decoder adds nothing for the first code, and the maximum keeps the size at 258.
        put(dict[w], std::max(258u, next - 1));
        dict[wc] = next++;
        w = std::string(1, c);
        // The highest code given out is then 4093, so codes stay within 12 bits. The clear code
        // must go out at the old width, before next is reset.
        if (next == 4094) {
            put(256, next - 1);
            reset();
            next = 258;
        }
    }
    put(dict[w], std::max(258u, next - 1));
    // The last data code has let the decoder catch up by one entry, so the end code is sized by
    // next itself.
    put(257, next);
    // Pads the last byte with zero bits on the right: 3 pending bits are shifted up by 5.
    if (n > 0) out += static_cast<char>((acc << (8 - n)) & 0xFF);
    return out;
}

void BM_Lzw(benchmark::State& state) {
    static const std::string text = plain().substr(0, 2 << 20);
    static const std::string codes = lzw_encode(text);
    for (auto _ : state) {
        auto out = filter::lzw_flate::lzw_codes(bytes_of(codes), 1, filter::STEP_OUTPUT_LIMIT);
        if (!out || out->size() != text.size()) state.SkipWithError("LZW round trip failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lzw);

// A JPEG 2000 codestream whose size marker declares more and more tiles over
// the same 256 x 256 image: the decoder's work grew with the declared tiles,
// not with the data, until each tile-component was charged to the image's
// output cap before decoding. The argument is the tile side: 256 (1 tile)
// and 4 (4,096 tiles) decode; 2 (16,384) and 1 (65,536) are refused.
void BM_JpxDeclaredTiles(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> plane(1);
    for (unsigned i = 0; i < 256u * 256u; ++i) plane[0].push_back(static_cast<std::uint8_t>(i * 7));
    std::vector<std::uint8_t> j2k = codec_fixtures::encode_jpx(plane, 256, 256, OPJ_CLRSPC_GRAY, false, false);
    const auto side = static_cast<std::uint32_t>(state.range(0));
    // The offsets count from the start of a bare codestream, so they would miss the fields if the
    // encoder wrapped it in a file format. The values are big-endian: a side of 4 becomes 0, 0, 0,
    // 4. The tile data itself is not touched.
    for (std::size_t at : {24u, 28u})  // XTsiz, YTsiz of the size marker
        for (int k = 0; k < 4; ++k) j2k[at + std::size_t(k)] = std::uint8_t(side >> (24 - 8 * k));
    bool decoded = false;
    for (auto _ : state) {
        auto r = filter::jpx::decode(j2k, object::Dict(), filter::ImageHints{});
        // A refusal is an expected outcome for the small tiles, so it is reported as a counter of
        // 0 and not as an error.
        decoded = r.has_value();
        benchmark::DoNotOptimize(r);
    }
    state.counters["decoded"] = decoded ? 1 : 0;
    // Exact because each side used divides 256: a side of 4 gives 64 by 64, or 4,096. Other sides
    // would need rounding up.
    state.counters["tiles"] = static_cast<double>((256 / side) * (256 / side));
}
BENCHMARK(BM_JpxDeclaredTiles)->Arg(256)->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
