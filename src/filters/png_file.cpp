#include "filters/png_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include <libdeflate.h>
#include <zlib.h>
#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "filters/spliced_deflate.h"
#include "platform/cpu_features.h"

namespace dovel_filters::png_file {

namespace {

// Compressed bytes taken from zlib at a time.
constexpr std::size_t kOutputChunk = 65536;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DOVEL_PNG_FILTER_AVX2 1
// The four PNG filters of 32 bytes at a time in AVX2 lanes; the byte-wise
// unpacking and packing both work within 128-bit halves, so the bytes come
// back in order. Returns how many bytes it filtered (a multiple of 32) and
// adds their sums of magnitudes to `sums`.
__attribute__((target("avx2"))) inline __m256i png_abs16_avx2(__m256i v) {
    return _mm256_abs_epi16(v);
}
__attribute__((target("avx2"))) inline __m256i png_paeth16_avx2(__m256i a, __m256i b, __m256i c) {
    const __m256i bc = _mm256_sub_epi16(b, c), ac = _mm256_sub_epi16(a, c);
    const __m256i pa = png_abs16_avx2(bc), pb = png_abs16_avx2(ac), pc = png_abs16_avx2(_mm256_add_epi16(bc, ac));
    const __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    const __m256i bcsel = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
    return _mm256_blendv_epi8(a, bcsel, not_a);
}
__attribute__((target("avx2"))) inline __m256i png_magnitudes_avx2(__m256i acc, __m256i v) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero));
}
__attribute__((target("avx2"))) std::size_t png_filter_avx2(const std::uint8_t* x, const std::uint8_t* left,
                                                          const std::uint8_t* up, const std::uint8_t* corner,
                                                          std::size_t n, std::uint8_t* const out[4],
                                                          std::uint64_t sums[4]) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    __m256i acc[4] = {zero, zero, zero, zero};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i vx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + i));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(corner + i));
        const __m256i mean =
            _mm256_sub_epi8(_mm256_avg_epu8(va, vb), _mm256_and_si256(_mm256_xor_si256(va, vb), one));
        const __m256i lo = png_paeth16_avx2(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero),
                                            _mm256_unpacklo_epi8(vc, zero));
        const __m256i hi = png_paeth16_avx2(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero),
                                            _mm256_unpackhi_epi8(vc, zero));
        const __m256i f[4] = {_mm256_sub_epi8(vx, va), _mm256_sub_epi8(vx, vb), _mm256_sub_epi8(vx, mean),
                              _mm256_sub_epi8(vx, _mm256_packus_epi16(lo, hi))};
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + i), f[k]);
            acc[k] = png_magnitudes_avx2(acc[k], f[k]);
        }
    }
    for (int k = 0; k < 4; ++k) {
        alignas(32) std::uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[k]);
        sums[k] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    return i;
}
#endif

// PNG rows filtered one by one: each row takes the filter among Sub, Up,
// Average and Paeth whose filtered bytes, read as signed, have the least sum
// of absolute values (the first such in that order).
//
// The row to filter is written at `row()`. The current and previous rows
// each sit after bytes-per-pixel zero bytes, so "left" and "upper left" are
// plain loads at offset −bpp for every byte of the row, and the row becomes
// the previous one by swapping the two buffers.
class RowFilter {
public:
    RowFilter(std::size_t stride, std::size_t bpp)
        : n_(stride),
          bpp_(stride ? std::min(bpp, stride) : 0),
          cur_(bpp_ + stride + kRowSlack, 0),
          prev_(bpp_ + stride + kRowSlack, 0) {
        for (auto& c : cand_) c.resize(stride + 1);
    }

    // Where the next row's bytes go (stride bytes, and kRowSlack more
    // that may be written and are never read).
    std::uint8_t* row() { return cur_.data() + bpp_; }

    // The filtered row (filter byte first) of the row at `row()`; that row
    // becomes the previous one.
    std::span<const std::uint8_t> filter() {
        const std::uint8_t* x = cur_.data() + bpp_;
        const std::uint8_t* up = prev_.data() + bpp_;
        std::size_t best = 1;  // Up
        if (std::memcmp(x, up, n_) == 0) {
            // Up gives only zeros; Sub ties with it (and comes first) only
            // on a row of zeros, whose filtered bytes are zeros too. A row
            // is all zeros when its first byte is and each byte equals the
            // one after it.
            const bool zero = n_ == 0 || (x[0] == 0 && std::memcmp(x, x + 1, n_ - 1) == 0);
            best = zero ? 0 : 1;
            if (!zeroed_[best]) std::memset(cand_[best].data() + 1, 0, n_);
            zeroed_[best] = true;
        } else {
            best = filter_all(x, up);
            zeroed_.fill(false);
        }
        static constexpr std::uint8_t kTypes[4] = {1, 2, 3, 4};  // Sub, Up, Average, Paeth
        cand_[best][0] = kTypes[best];
        cur_.swap(prev_);
        return cand_[best];
    }

private:
    static unsigned magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

    static std::uint8_t paeth_of(int a, int b, int c) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }

    // All four filters of the row; the index of the one with the least sum.
    std::size_t filter_all(const std::uint8_t* x, const std::uint8_t* up) {
        const std::size_t n = n_, bpp = bpp_;
        const std::uint8_t* left = x - bpp;
        const std::uint8_t* corner = up - bpp;
        std::uint8_t* sub = cand_[0].data() + 1;
        std::uint8_t* upf = cand_[1].data() + 1;
        std::uint8_t* avg = cand_[2].data() + 1;
        std::uint8_t* pae = cand_[3].data() + 1;
        std::uint64_t sums[4] = {0, 0, 0, 0};
        std::size_t i = 0;
#if defined(DOVEL_PNG_FILTER_AVX2)
        if (avx2_) {
            std::uint8_t* const outs[4] = {sub, upf, avg, pae};
            i = png_filter_avx2(x, left, up, corner, n, outs, sums);
        }
#endif
#if defined(__SSE2__)
        // Sixteen bytes at a time: the four filters, and each sum of
        // magnitudes as min(v, −v) per byte added up by psadbw into 64-bit
        // lanes, which cannot overflow.
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
        __m128i acc[4] = {zero, zero, zero, zero};
        auto add_magnitudes = [&](__m128i& into, __m128i v) {
            const __m128i mag = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
            into = _mm_add_epi64(into, _mm_sad_epu8(mag, zero));
        };
        // The Paeth predictor of eight 16-bit lanes.
        auto paeth8 = [](__m128i a, __m128i b, __m128i c) {
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i s = _mm_add_epi16(bc, ac);
            const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(_mm_setzero_si128(), bc));
            const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(_mm_setzero_si128(), ac));
            const __m128i pc = _mm_max_epi16(s, _mm_sub_epi16(_mm_setzero_si128(), s));
            // not a: pa > pb or pa > pc; then c when pb > pc, else b.
            const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
            const __m128i bcsel = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
            return _mm_or_si128(_mm_and_si128(not_a, bcsel), _mm_andnot_si128(not_a, a));
        };
        for (; i + 16 <= n; i += 16) {
            const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
            const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(corner + i));
            const __m128i fs = _mm_sub_epi8(vx, va);
            const __m128i fu = _mm_sub_epi8(vx, vb);
            // ⌊(a + b) / 2⌋: the rounded-up average less the odd bit.
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(va, vb), _mm_and_si128(_mm_xor_si128(va, vb), one));
            const __m128i fa = _mm_sub_epi8(vx, mean);
            const __m128i lo = paeth8(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(vc, zero));
            const __m128i hi = paeth8(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(vc, zero));
            const __m128i fp = _mm_sub_epi8(vx, _mm_packus_epi16(lo, hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), fs);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(upf + i), fu);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(avg + i), fa);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pae + i), fp);
            add_magnitudes(acc[0], fs);
            add_magnitudes(acc[1], fu);
            add_magnitudes(acc[2], fa);
            add_magnitudes(acc[3], fp);
        }
        for (int k = 0; k < 4; ++k) {
            alignas(16) std::uint64_t lanes[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc[k]);
            sums[k] += lanes[0] + lanes[1];
        }
#endif
        for (; i < n; ++i) {
            const int v = x[i], a = left[i], b = up[i], c = corner[i];
            sub[i] = static_cast<std::uint8_t>(v - a);
            upf[i] = static_cast<std::uint8_t>(v - b);
            avg[i] = static_cast<std::uint8_t>(v - ((a + b) >> 1));
            pae[i] = static_cast<std::uint8_t>(v - paeth_of(a, b, c));
            sums[0] += magnitude(sub[i]);
            sums[1] += magnitude(upf[i]);
            sums[2] += magnitude(avg[i]);
            sums[3] += magnitude(pae[i]);
        }
        std::size_t best = 0;
        for (std::size_t k = 1; k < 4; ++k)
            if (sums[k] < sums[best]) best = k;
        return best;
    }

    std::size_t n_, bpp_;
#if defined(DOVEL_PNG_FILTER_AVX2)
    bool avx2_ = dovel_platform::cpu_features().avx2;
#endif
    std::vector<std::uint8_t> cur_, prev_;
    std::array<std::vector<std::uint8_t>, 4> cand_;
    // Which candidate rows hold only zeros after the filter type (as a row
    // equal to the one above leaves them), so another such row need not
    // clear them again.
    std::array<bool, 4> zeroed_{};
};

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// The signature, IHDR, and the IDAT chunk's length (0 for now) and type:
// its compressed bytes are appended straight after them.
std::vector<std::uint8_t> png_head(std::uint32_t width, std::uint32_t height, int channels) {
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : channels == 1 ? 0 : 2), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    put_be32(out, 0);
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    return out;
}

// The IDAT chunk that starts at `idat_at` gets its length and CRC, and IEND
// follows. Checksums are libdeflate's, which folds many bytes a step: the
// same CRC-32 as zlib's in a small part of its time.
void png_finish(std::vector<std::uint8_t>& out, std::size_t idat_at) {
    const std::size_t idat_len = out.size() - idat_at - 8;
    for (int k = 0; k < 4; ++k) out[idat_at + k] = static_cast<std::uint8_t>(idat_len >> (24 - 8 * k));
    put_be32(out, libdeflate_crc32(0, out.data() + idat_at + 4, out.size() - idat_at - 4));
    put_chunk(out, "IEND", {});
}

struct PngCompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// This thread's libdeflate compressor at `level` (1 to 12); null when it
// cannot be made.
libdeflate_compressor* png_compressor(int level) {
    thread_local std::array<std::unique_ptr<libdeflate_compressor, PngCompressorFree>, 13> made;
    const auto k = static_cast<std::size_t>(std::clamp(level, 1, 12));
    if (!made[k]) made[k].reset(libdeflate_alloc_compressor(static_cast<int>(k)));
    return made[k].get();
}

// Row y filtered (its filter type first, then width × channels bytes); the
// rows are asked for in order, each once.
using FilteredAt = std::function<std::span<const std::uint8_t>(std::uint32_t y)>;

// Rows [first, end) of the image, which filter to the type byte `type`
// and zeros.
struct ZeroRun {
    std::uint32_t first, end;
    std::uint8_t type;
};

// Whether the n bytes at p are all zeros: the first is, and each equals
// the one after it (a compare the C library makes in wide lanes).
bool all_zero(const std::uint8_t* p, std::size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// Whether the image's last rows `run` are better written as a block of
// their own: at least the settings' bytes, and at least a quarter as many
// bytes as the rows before them, whose compressed blocks are then read
// through to find their end (a cost that grows with those rows, where
// hashing the zeros costs by theirs; over the test files' pages, shorter
// margins saved nothing). Only the last rows are taken so: libdeflate's
// blocks of the rows before come out as they would in one call, where rows
// after a block of ours would start a call of their own, whose blocks can
// come out a few per cent larger or smaller.
bool own_block_pays(const ZeroRun& run, std::uint32_t height, std::size_t line, const Settings& settings) {
    const std::size_t zeros = std::size_t{run.end - run.first} * line;
    return settings.zero_run_bytes > 0 && run.end == height && zeros >= settings.zero_run_bytes &&
           zeros >= std::size_t{run.first} * line / 4;
}

// The file of the whole image's filtered rows at `filtered` whose last
// rows `run` filter to zeros: the rows before compressed by libdeflate in
// one call into `scratch` (`bound` bytes, enough for all the rows), their
// blocks read to find the last and where it ends, that block no longer
// marked last, and the run as one last block after them. Nothing when the
// rows cannot be compressed or read.
std::optional<std::vector<std::uint8_t>> png_file_zero_tail(std::uint32_t width, std::uint32_t height, int channels,
                                                            const std::uint8_t* filtered, const ZeroRun& run,
                                                            libdeflate_compressor* c, std::uint8_t* scratch,
                                                            std::size_t bound) {
    namespace blocks = dovel_filters::spliced_deflate;
    const std::size_t line = std::size_t(width) * static_cast<std::size_t>(channels) + 1;
    std::vector<std::uint8_t> out = png_head(width, height, channels);
    const std::size_t idat_at = out.size() - 8;
    out.push_back(0x78);  // the header libdeflate writes at this level
    out.push_back(0x5E);
    blocks::BitSink sink(out);
    if (run.first > 0) {
        const std::span<const std::uint8_t> rows(
            scratch, libdeflate_deflate_compress(c, filtered, std::size_t{run.first} * line, scratch, bound));
        const auto shape = rows.empty() ? std::nullopt : blocks::shape_of(rows);
        // The rows' stream starts at a byte (after the zlib header), so
        // stored blocks in it keep their place.
        if (!shape) return std::nullopt;
        out.reserve(out.size() + rows.size() + 1024);
        if (!blocks::append_stream(sink, rows, *shape, false)) return std::nullopt;
    }
    blocks::zero_rows_block(sink, run.type, line, run.end - run.first, true);
    sink.align();
    put_be32(out, libdeflate_adler32(1, filtered, line * height));
    png_finish(out, idat_at);
    return out;
}

// The whole image's filtered rows compressed by libdeflate in one call:
// nothing when the image is larger than the settings' whole limit or a
// buffer cannot be had (the caller then streams the rows through zlib).
std::optional<std::vector<std::uint8_t>> png_file_whole(std::uint32_t width, std::uint32_t height, int channels,
                                                        const FilteredAt& filtered_at, const Settings& settings,
                                                        const std::function<void()>& done_reading,
                                                        std::uint8_t* in_place) {
    const std::size_t stride = std::size_t(width) * channels;
    if (stride + 1 > settings.whole_limit / height) return std::nullopt;
    const std::size_t filtered_size = (stride + 1) * height;
    libdeflate_compressor* c = png_compressor(settings.level);
    if (!c) return std::nullopt;
    const std::size_t bound = libdeflate_zlib_compress_bound(c, filtered_size);
    std::unique_ptr<std::uint8_t[]> own(in_place ? nullptr : new (std::nothrow) std::uint8_t[filtered_size]);
    std::uint8_t* const filtered = in_place ? in_place : own.get();
    std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[bound]);
    if (!filtered || !packed) return std::nullopt;
    const std::size_t line = stride + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto f = filtered_at(y);
        std::memcpy(filtered + std::size_t(y) * line, f.data(), line);
    }
    if (done_reading && !in_place) done_reading();
    // The last rows that filter to zeros after one type byte, found from
    // the bottom up.
    ZeroRun run{height, height, filtered[(std::size_t{height} - 1) * line]};
    if (settings.zero_run_bytes > 0)
        while (run.first > 0) {
            const std::uint8_t* row = filtered + std::size_t{run.first - 1} * line;
            if (row[0] != run.type || !all_zero(row + 1, stride)) break;
            --run.first;
        }
    if (own_block_pays(run, height, line, settings))
        if (auto file = png_file_zero_tail(width, height, channels, filtered, run, c, packed.get(), bound)) {
            if (done_reading && in_place) done_reading();
            return file;
        }
    const std::size_t n = libdeflate_zlib_compress(c, filtered, filtered_size, packed.get(), bound);
    if (done_reading && in_place) done_reading();
    // Once the pixels may be gone (or hold filtered rows) a failed call is
    // not retried row by row: the empty file tells the caller.
    if (n == 0) return done_reading || in_place ? std::optional(std::vector<std::uint8_t>{}) : std::nullopt;
    own.reset();
    std::vector<std::uint8_t> out = png_head(width, height, channels);
    const std::size_t idat_at = out.size() - 8;
    out.reserve(out.size() + n + 24);
    out.insert(out.end(), packed.get(), packed.get() + n);
    png_finish(out, idat_at);
    return out;
}

// `count` bytes of one value.
struct ByteRun {
    std::uint8_t value;
    std::size_t count;
};

// A zlib stream of one block of the fixed codes whose only matches repeat
// the byte before (distance 1): a long run costs 13 bits in 258 bytes, and
// finding one takes a compare of eight bytes at a time. Rows of a two-level
// image, filtered, are mostly such runs.
class RunDeflate {
    static constexpr std::size_t kRunBlock = 256;

public:
    explicit RunDeflate(std::vector<std::uint8_t>& out) : out_(out) {
        init_codes();
        out_.push_back(0x78);
        out_.push_back(0x01);
        put(1, 1);  // the last block
        put(1, 2);  // of fixed codes
    }

    // The same as `add` of the bytes the runs stand for, in order (runs of
    // one value may follow each other), without those bytes.
    void add_runs(std::span<const ByteRun> runs) {
        // The checksum's two sums, reduced only at the end, or for a run
        // that might make them overflow.
        constexpr std::uint64_t kBase = 65521, kReduceAt = std::uint64_t{1} << 62;
        std::uint64_t a = adler_ & 0xFFFF, b = adler_ >> 16;
        for (std::size_t r = 0; r < runs.size();) {
            const std::uint8_t v = runs[r].value;
            std::size_t run = 0;
            for (; r < runs.size() && runs[r].value == v; ++r) run += runs[r].count;
            if (run == 0) continue;
            if (run < kBase && a < kReduceAt / kBase && b < kReduceAt) {
                // b grows by run × a plus v × run (run + 1) / 2.
                b += run * a + v * (run * (run + 1) / 2);
                a += run * v;
            } else {
                adler_ = adler_of_run(static_cast<std::uint32_t>((b % kBase) << 16 | a % kBase), v, run);
                a = adler_ & 0xFFFF;
                b = adler_ >> 16;
            }
            if (last_ != v) {
                literal(v);
                last_ = v;
                --run;
            }
            repeat(run);
        }
        adler_ = static_cast<std::uint32_t>((b % kBase) << 16 | a % kBase);
    }

    void add(std::span<const std::uint8_t> data) {
        adler_ = libdeflate_adler32(adler_, data.data(), data.size());
        const std::uint8_t* p = data.data();
        const std::size_t n = data.size();
        std::size_t i = 0;
        while (i < n) {
            if (last_ >= 0 && p[i] == last_) {
                const std::size_t run = run_of(p + i, n - i, static_cast<std::uint8_t>(last_));
                i += run;
                repeat(run);
                continue;
            }
            literal(p[i]);
            last_ = p[i];
            ++i;
        }
    }

    void finish() {
        put(codes_[256], lengths_[256]);
        while (count_ > 0) {
            out_.push_back(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(adler_ >> s));
    }

private:
    // `run` more bytes equal to the last one.
    void repeat(std::size_t run) {
        while (run >= 3) {
            std::size_t len = std::min<std::size_t>(run, 258);
            // Never leave one or two bytes a match cannot take.
            if (const std::size_t rest = run - len; rest == 1 || rest == 2) len -= 3 - rest;
            put(length_bits_[len], length_count_[len]);
            put(0, 5);  // distance 1
            run -= len;
        }
        for (; run > 0; --run) literal(static_cast<std::uint8_t>(last_));
    }

    // The Adler-32 checksum `adler` continued over `count` bytes of `v`:
    // the first sum grows by count × v, the second by count times the
    // first sum before plus v × count (count + 1) / 2.
    static std::uint32_t adler_of_run(std::uint32_t adler, std::uint8_t v, std::size_t count) {
        constexpr std::uint64_t kBase = 65521;
        const std::uint64_t a = adler & 0xFFFF, b = adler >> 16;
        const std::uint64_t n = count % kBase;
        // count (count + 1) / 2 modulo the base, halving the even factor.
        const std::uint64_t half = count % 2 == 0 ? (count / 2) % kBase * ((count + 1) % kBase) % kBase
                                                  : ((count + 1) / 2) % kBase * n % kBase;
        const std::uint64_t a2 = (a + n * v) % kBase;
        const std::uint64_t b2 = (b + n * a % kBase + half * v % kBase) % kBase;
        return static_cast<std::uint32_t>(b2 << 16 | a2);
    }

    static std::uint32_t reversed(std::uint32_t code, int len) {
        std::uint32_t r = 0;
        for (int k = 0; k < len; ++k) r |= ((code >> k) & 1u) << (len - 1 - k);
        return r;
    }

    void init_codes() {
        for (std::uint32_t v = 0; v < 288; ++v) {
            const auto [code, len] = v < 144   ? std::pair<std::uint32_t, int>{0x30 + v, 8}
                                     : v < 256 ? std::pair<std::uint32_t, int>{0x190 + v - 144, 9}
                                     : v < 280 ? std::pair<std::uint32_t, int>{v - 256, 7}
                                               : std::pair<std::uint32_t, int>{0xC0 + v - 280, 8};
            codes_[v] = reversed(code, len);
            lengths_[v] = len;
        }
        static constexpr std::uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (std::size_t len = 3; len <= 258; ++len) {
            std::size_t k = 28;
            if (len < 258)
                while (k > 0 && kBase[k] > len) --k;
            const std::uint32_t sym = 257 + static_cast<std::uint32_t>(k);
            length_bits_[len] = codes_[sym] | (static_cast<std::uint32_t>(len - kBase[k]) << lengths_[sym]);
            length_count_[len] = lengths_[sym] + kExtra[k];
        }
    }

    // How many bytes from `p` (at most n) equal v.
    static std::size_t run_of(const std::uint8_t* p, std::size_t n, std::uint8_t v) {
        const std::uint64_t pattern = 0x0101010101010101ull * v;
        std::size_t i = 0;
        // Long runs (a filtered row of a two-level image is mostly one) a
        // block at a time through memcmp, which compares in wide lanes.
        if (n >= kRunBlock) {
            std::array<std::uint8_t, kRunBlock> block;
            block.fill(v);
            while (i + kRunBlock <= n && std::memcmp(p + i, block.data(), kRunBlock) == 0) i += kRunBlock;
        }
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (const std::uint64_t x = w ^ pattern; x != 0) {
                if constexpr (std::endian::native == std::endian::little)
                    return i + static_cast<std::size_t>(std::countr_zero(x) / 8);
                break;
            }
        }
        while (i < n && p[i] == v) ++i;
        return i;
    }

    void literal(std::uint8_t v) { put(codes_[v], lengths_[v]); }

    void put(std::uint32_t value, int len) {
        bits_ |= static_cast<std::uint64_t>(value) << count_;
        count_ += len;
        if (count_ >= 32) {
            for (int k = 0; k < 4; ++k) out_.push_back(static_cast<std::uint8_t>(bits_ >> (8 * k)));
            bits_ >>= 32;
            count_ -= 32;
        }
    }

    std::vector<std::uint8_t>& out_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
    int last_ = -1;
    std::uint32_t adler_ = 1;
    std::array<std::uint32_t, 288> codes_{};
    std::array<int, 288> lengths_{};
    std::array<std::uint32_t, 259> length_bits_{};
    std::array<int, 259> length_count_{};
};

// Row y filtered, as runs of bytes.
using RunsAt = std::function<std::span<const ByteRun>(std::uint32_t y)>;

// The file of the filtered rows `filtered_at` gives (see `encode`); the
// run encoder takes them from `runs_at` instead when it is given.
std::expected<std::vector<std::uint8_t>, std::string> encode_filtered(std::uint32_t width, std::uint32_t height,
                                                                      int channels, const FilteredAt& filtered_at,
                                                                      const Settings& settings,
                                                                      const std::function<void()>& done_reading,
                                                                      const RunsAt& runs_at = {},
                                                                      std::uint8_t* in_place = nullptr) {
    if (auto whole = png_file_whole(width, height, channels, filtered_at, settings, done_reading, in_place)) {
        if (whole->empty()) return std::unexpected(std::string("PNG encoder: the rows could not be compressed"));
        return std::move(*whole);
    }
    if (settings.runs) {
        std::vector<std::uint8_t> out = png_head(width, height, channels);
        const std::size_t idat_at = out.size() - 8;
        RunDeflate packer(out);
        for (std::uint32_t y = 0; y < height; ++y) {
            if (runs_at)
                packer.add_runs(runs_at(y));
            else
                packer.add(filtered_at(y));
        }
        packer.finish();
        if (done_reading) done_reading();
        png_finish(out, idat_at);
        return out;
    }
    z_stream z{};
    if (deflateInit2(&z, std::clamp(settings.level, 1, 9), Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        return std::unexpected(std::string("PNG encoder: zlib could not start"));
    std::vector<std::uint8_t> out = png_head(width, height, channels);
    const std::size_t idat_at = out.size() - 8;
    std::array<std::uint8_t, kOutputChunk> chunk;
    int rc = Z_OK;
    for (std::uint32_t y = 0; y < height && rc != Z_STREAM_END; ++y) {
        const auto filtered = filtered_at(y);
        z.next_in = const_cast<Bytef*>(filtered.data());
        z.avail_in = static_cast<uInt>(filtered.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) break;
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (rc == Z_STREAM_ERROR) break;
    }
    deflateEnd(&z);
    if (done_reading) done_reading();
    if (rc != Z_STREAM_END) return std::unexpected(std::string("PNG encoder: zlib could not compress the rows"));
    png_finish(out, idat_at);
    return out;
}

// The filtered rows of a two-colour image, from its rows of one bit per
// pixel, as RowFilter filters the RGB rows they stand for.
//
// Past the first row and the first pixel of a row (whose neighbours are
// zero bytes), a pixel's left, upper and upper-left neighbours are each
// one of the two colours too, so each filter's bytes for it depend only on
// the four bits (pixel, left, up, upper left): the sums of magnitudes are
// counts of those sixteen combinations, found 64 pixels at a time, times
// the magnitudes of each; only the chosen filter's bytes are then written.
class TwoLevelFilter {
public:
    TwoLevelFilter(std::uint32_t width, const std::array<std::uint8_t, 3>& zero, const std::array<std::uint8_t, 3>& one)
        : width_(width),
          words_((std::size_t{width} + 63) / 64),
          cur_(words_ + 1, 0),
          prev_(words_ + 1, 0),
          first_(std::size_t{width} * 3, 3),
          out_(std::size_t{width} * 3 + 1) {
        colours_[0] = zero;
        colours_[1] = one;
        for (unsigned combo = 0; combo < 16; ++combo) {
            std::array<std::uint8_t, 12> bytes{};
            for (unsigned ch = 0; ch < 3; ++ch) {
                const int x = colours_[combo & 1][ch], a = colours_[combo >> 1 & 1][ch];
                const int b = colours_[combo >> 2 & 1][ch], c = colours_[combo >> 3 & 1][ch];
                filtered_pixel(x, a, b, c, bytes.data() + ch, 3);
            }
            for (unsigned k = 0; k < 4; ++k) {
                std::copy_n(bytes.data() + 3 * k, 3, bytes_[k][combo].data());
                weight_[k][combo] = magnitude(bytes[3 * k]) + magnitude(bytes[3 * k + 1]) + magnitude(bytes[3 * k + 2]);
            }
        }
    }

    // Row y (⌈width / 8⌉ bytes, the first pixel in the high bit, 1 for the
    // second colour) filtered; rows come in order from 0.
    std::span<const std::uint8_t> filter(std::uint32_t y, const std::uint8_t* bits) {
        load(bits);
        std::span<const std::uint8_t> row;
        if (y == 0) {
            // Above the first row lie zero bytes: filtered as RGB.
            std::uint8_t* rgb = first_.row();
            for (std::uint32_t i = 0; i < width_; ++i) std::copy_n(colours_[bit(cur_, i)].data(), 3, rgb + 3 * i);
            row = first_.filter();
        } else if (same_row()) {
            out_[0] = same_row_type();
            if (!zeroed_) std::memset(out_.data() + 1, 0, out_.size() - 1);
            zeroed_ = true;
            row = out_;
        } else {
            zeroed_ = false;
            row = filtered();
        }
        cur_.swap(prev_);
        return row;
    }

private:
    static unsigned magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }
    static unsigned bit(const std::vector<std::uint64_t>& w, std::size_t i) { return w[i / 64] >> (i % 64) & 1; }

    // The Sub, Up, Average and Paeth bytes of one sample at out, out + step,
    // out + 2 step and out + 3 step.
    static void filtered_pixel(int x, int a, int b, int c, std::uint8_t* out, std::size_t step) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[0] = static_cast<std::uint8_t>(x - a);
        out[step] = static_cast<std::uint8_t>(x - b);
        out[2 * step] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        out[3 * step] = static_cast<std::uint8_t>(x - paeth);
    }

    // The packed row into cur_, pixel i at bit i % 64 of word i / 64.
    void load(const std::uint8_t* bits) {
        static const auto reversed = [] {
            std::array<std::uint8_t, 256> t{};
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned j = 0; j < 8; ++j) t[v] |= static_cast<std::uint8_t>((v >> j & 1) << (7 - j));
            return t;
        }();
        const std::size_t bytes = (std::size_t{width_} + 7) / 8;
        const std::size_t whole = std::endian::native == std::endian::little ? bytes / 8 : 0;
        for (std::size_t k = 0; k < whole; ++k) {
            // Eight bytes at once, the bits of each byte reversed in place.
            std::uint64_t w;
            std::memcpy(&w, bits + 8 * k, 8);
            w = (w >> 4 & 0x0F0F0F0F0F0F0F0Full) | (w & 0x0F0F0F0F0F0F0F0Full) << 4;
            w = (w >> 2 & 0x3333333333333333ull) | (w & 0x3333333333333333ull) << 2;
            w = (w >> 1 & 0x5555555555555555ull) | (w & 0x5555555555555555ull) << 1;
            cur_[k] = w;
        }
        for (std::size_t k = whole; k < words_; ++k) {
            std::uint64_t w = 0;
            const std::size_t first = 8 * k, n = std::min<std::size_t>(8, bytes - first);
            for (std::size_t j = 0; j < n; ++j) w |= std::uint64_t{reversed[bits[first + j]]} << (8 * j);
            cur_[k] = w;
        }
        // Bits past the row's end are left out.
        if (width_ % 64 != 0) cur_[words_ - 1] &= (std::uint64_t{1} << (width_ % 64)) - 1;
    }

    // Whether the row in cur_ is the one in prev_.
    bool same_row() const { return std::memcmp(cur_.data(), prev_.data(), 8 * words_) == 0; }

    // A row equal to the one above: Up gives only zeros, and only a row of
    // zero bytes (every pixel black) lets Sub, which comes first, tie with
    // it. The filter type.
    std::uint8_t same_row_type() const {
        std::uint64_t ones = 0;
        bool any_zero = false;
        for (std::size_t k = 0; k < words_; ++k) {
            ones |= cur_[k];
            const bool last = k + 1 == words_ && width_ % 64 != 0;
            const std::uint64_t valid = last ? (std::uint64_t{1} << (width_ % 64)) - 1 : ~std::uint64_t{0};
            any_zero = any_zero || (~cur_[k] & valid) != 0;
        }
        auto black = [](const std::array<std::uint8_t, 3>& c) { return c[0] == 0 && c[1] == 0 && c[2] == 0; };
        const bool zeros = (!any_zero || black(colours_[0])) && (ones == 0 || black(colours_[1]));
        return zeros ? 1 : 2;
    }

    // The pixels of word k that have two-colour neighbours (all but the
    // first pixel of the row and those past its end).
    std::uint64_t inner(std::size_t k) const {
        std::uint64_t m = ~std::uint64_t{0};
        if (k == 0) m &= ~std::uint64_t{1};
        if (k + 1 == words_ && width_ % 64 != 0) m &= (std::uint64_t{1} << (width_ % 64)) - 1;
        return m;
    }

    // The runs of one combination of the row's pixels past the first, in
    // order (adjacent runs of one combination merged): bit j of `change`
    // is set where pixel j + 1 differs from pixel j in one of the four bits.
    void find_runs() {
        runs_.clear();
        auto push = [this](unsigned combo, std::size_t count) {
            if (!runs_.empty() && runs_.back().combo == combo)
                runs_.back().count += count;
            else
                runs_.push_back({static_cast<std::uint8_t>(combo), count});
        };
        for (std::size_t k = 0; k < words_; ++k) {
            const std::uint64_t m = inner(k);
            const std::uint64_t x = cur_[k], b = prev_[k];
            const std::uint64_t a = x << 1 | (k ? cur_[k - 1] >> 63 : 0);
            const std::uint64_t c = b << 1 | (k ? prev_[k - 1] >> 63 : 0);
            const std::size_t first = k == 0 ? 1 : 64 * k;
            const std::size_t end = std::min<std::size_t>(64 * (k + 1), width_);
            if (first >= end) continue;
            if (((x | a | b | c) & m) == 0) {
                push(0, end - first);
                continue;
            }
            if ((x & a & b & c & m) == m) {
                push(15, end - first);
                continue;
            }
            const std::uint64_t change = (x ^ x >> 1) | (a ^ a >> 1) | (b ^ b >> 1) | (c ^ c >> 1);
            for (std::size_t i = first; i < end;) {
                const unsigned j = static_cast<unsigned>(i % 64);
                const unsigned combo = static_cast<unsigned>((x >> j & 1) | (a >> j & 1) << 1 | (b >> j & 1) << 2 |
                                                             (c >> j & 1) << 3);
                const std::uint64_t ahead = change >> j;
                const std::size_t last = ahead ? i + static_cast<std::size_t>(std::countr_zero(ahead)) + 1 : end;
                const std::size_t stop = std::min(last, end);
                push(combo, stop - i);
                i = stop;
            }
        }
    }

    // The filter of the least sum for the row in cur_ (under prev_), with
    // the first pixel's bytes of each filter; finds the runs.
    std::size_t choose(std::array<std::array<std::uint8_t, 3>, 4>& lead) {
        // The first pixel: its left and upper-left neighbours are zeros.
        std::uint64_t sums[4] = {0, 0, 0, 0};
        const auto& x = colours_[cur_[0] & 1];
        const auto& b = colours_[prev_[0] & 1];
        std::array<std::uint8_t, 12> bytes{};
        for (unsigned ch = 0; ch < 3; ++ch) filtered_pixel(x[ch], 0, b[ch], 0, bytes.data() + ch, 3);
        for (unsigned k = 0; k < 4; ++k) {
            std::copy_n(bytes.data() + 3 * k, 3, lead[k].data());
            sums[k] += magnitude(bytes[3 * k]) + magnitude(bytes[3 * k + 1]) + magnitude(bytes[3 * k + 2]);
        }
        find_runs();
        for (const auto& r : runs_)
            for (unsigned f = 0; f < 4; ++f) sums[f] += r.count * weight_[f][r.combo];
        std::size_t best = 0;
        for (std::size_t f = 1; f < 4; ++f)
            if (sums[f] < sums[best]) best = f;
        return best;
    }

    std::span<const std::uint8_t> filtered() {
        std::array<std::array<std::uint8_t, 3>, 4> lead{};
        const std::size_t best = choose(lead);
        out_[0] = static_cast<std::uint8_t>(best + 1);
        std::copy_n(lead[best].data(), 3, out_.data() + 1);
        std::uint8_t* o = out_.data() + 4;
        for (const auto& r : runs_) {
            fill(o, bytes_[best][r.combo], r.count);
            o += 3 * r.count;
        }
        return out_;
    }

public:
    // Whether both colours are grey: every filtered pixel is then one byte
    // three times, and a row can be given as runs of bytes.
    bool grey() const {
        for (const auto& c : colours_)
            if (c[0] != c[1] || c[1] != c[2]) return false;
        return true;
    }

    // Row y filtered, as runs of bytes (only for grey colours); rows come
    // in order from 0, as for `filter`.
    std::span<const ByteRun> filter_runs(std::uint32_t y, const std::uint8_t* bits) {
        byte_runs_.clear();
        if (y == 0) {
            const auto row = filter(y, bits);
            for (const std::uint8_t v : row) byte_runs_.push_back({v, 1});
            return byte_runs_;
        }
        load(bits);
        if (same_row()) {
            byte_runs_.push_back({same_row_type(), 1});
            byte_runs_.push_back({0, 3 * std::size_t{width_}});
            cur_.swap(prev_);
            return byte_runs_;
        }
        std::array<std::array<std::uint8_t, 3>, 4> lead{};
        const std::size_t best = choose(lead);
        byte_runs_.push_back({static_cast<std::uint8_t>(best + 1), 1});
        byte_runs_.push_back({lead[best][0], 3});
        for (const auto& r : runs_) byte_runs_.push_back({bytes_[best][r.combo][0], 3 * r.count});
        cur_.swap(prev_);
        return byte_runs_;
    }

private:
    // `count` pixels of the three bytes `t` at `o`.
    static void fill(std::uint8_t* o, const std::array<std::uint8_t, 3>& t, std::size_t count) {
        if (t[0] == t[1] && t[1] == t[2]) {
            std::memset(o, t[0], 3 * count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i, o += 3) {
            o[0] = t[0];
            o[1] = t[1];
            o[2] = t[2];
        }
    }

    // Set bits, without a call where the processor's instruction can't be
    // assumed.
    static unsigned ones(std::uint64_t v) {
        v = v - (v >> 1 & 0x5555555555555555ull);
        v = (v & 0x3333333333333333ull) + (v >> 2 & 0x3333333333333333ull);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return static_cast<unsigned>((v * 0x0101010101010101ull) >> 56);
    }

    std::uint32_t width_;
    std::size_t words_;
    std::vector<std::uint64_t> cur_, prev_;
    RowFilter first_;
    std::vector<std::uint8_t> out_;
    std::array<std::array<std::uint8_t, 3>, 2> colours_{};
    std::array<std::array<std::array<std::uint8_t, 3>, 16>, 4> bytes_{};
    std::array<std::array<std::uint64_t, 16>, 4> weight_{};
    struct Run {
        std::uint8_t combo;
        std::size_t count;
    };
    std::vector<Run> runs_;
    std::vector<ByteRun> byte_runs_;
    bool zeroed_ = false;  // out_ holds zeros after its filter type
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode(std::uint32_t width, std::uint32_t height, int channels,
                                                             const RowAt& row_at, const Settings& settings,
                                                             const std::function<void()>& done_reading,
                                                             std::uint8_t* in_place) {
    RowFilter filter(std::size_t(width) * channels, static_cast<std::size_t>(channels));
    return encode_filtered(
        width, height, channels,
        [&](std::uint32_t y) {
            row_at(y, filter.row());
            return filter.filter();
        },
        settings, done_reading, {}, in_place);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_two_level(std::uint32_t width, std::uint32_t height,
                                                                       const std::array<std::uint8_t, 3>& zero,
                                                                       const std::array<std::uint8_t, 3>& one,
                                                                       const BitsAt& bits_at,
                                                                       const Settings& settings) {
    TwoLevelFilter filter(width, zero, one);
    RunsAt runs;
    if (filter.grey()) runs = [&](std::uint32_t y) { return filter.filter_runs(y, bits_at(y)); };
    return encode_filtered(
        width, height, 3, [&](std::uint32_t y) { return filter.filter(y, bits_at(y)); }, settings, {}, runs);
}

std::optional<std::vector<std::uint8_t>> from_filtered_zlib(std::uint32_t width, std::uint32_t height, int channels,
                                                            std::span<const std::uint8_t> zlib) {
    if (width == 0 || height == 0 || (channels != 1 && channels != 3 && channels != 4)) return std::nullopt;
    const std::uint64_t row = std::uint64_t{width} * static_cast<std::uint64_t>(channels) + 1;
    std::uint64_t want;
    if (__builtin_mul_overflow(row, std::uint64_t{height}, &want)) return std::nullopt;
    // The rows are inflated a chunk at a time to check them, never held
    // whole.
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return std::nullopt;
    std::array<std::uint8_t, kOutputChunk> chunk;
    const std::uint8_t* next = zlib.data();
    std::size_t left = zlib.size();
    std::uint64_t produced = 0;
    bool valid = true;
    int rc = Z_OK;
    while (valid && rc != Z_STREAM_END) {
        const auto feed = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = feed;
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t used = feed - z.avail_in;
        next += used;
        left -= used;
        const std::size_t got = chunk.size() - z.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) valid = false;
        if (got > want - produced) valid = false;
        // Every row's first byte is its filter type.
        for (std::uint64_t at = (produced + row - 1) / row * row; valid && at < produced + got; at += row)
            if (chunk[static_cast<std::size_t>(at - produced)] > 4) valid = false;
        produced += got;
        if (valid && rc == Z_OK && got == 0 && left == 0) valid = false;  // the stream ends early
    }
    inflateEnd(&z);
    if (!valid || produced != want) return std::nullopt;
    const std::size_t consumed = zlib.size() - left;
    if (consumed > 0x7FFFFFFF) return std::nullopt;  // past what one chunk may hold
    std::vector<std::uint8_t> out = png_head(width, height, channels);
    const std::size_t idat_at = out.size() - 8;
    out.reserve(out.size() + consumed + 24);
    out.insert(out.end(), zlib.begin(), zlib.begin() + static_cast<std::ptrdiff_t>(consumed));
    png_finish(out, idat_at);
    return out;
}

}  // namespace dovel_filters::png_file
