#include "engine/export.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <zlib.h>
#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif
#include <tiffio.h>

namespace dovel_engine::export_ {

namespace {

// Rows of one TIFF strip.
constexpr std::uint32_t TIFF_ROWS_PER_STRIP = 16;
constexpr int PNG_ZLIB_LEVEL = 3;
// Images whose filtered rows take at most this many bytes are filtered whole
// into one buffer and compressed by libdeflate in one call (at
// PNG_ZLIB_LEVEL, in about half zlib's time); larger ones are filtered and
// compressed by zlib a row at a time, so that no copy of a large page is
// held.
constexpr std::size_t PNG_WHOLE_LIMIT = std::size_t{4} << 20;
// Compressed bytes taken from zlib at a time.
constexpr std::size_t PNG_OUTPUT_CHUNK = 65536;
// Bytes after each PNG row buffer that a row writer may overrun.
constexpr std::size_t PNG_ROW_SLACK = 16;

// Each colour byte composited over white: c + (255 − alpha), capped.
std::vector<std::uint8_t> flattened_on_white(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> out(rgba.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
        const unsigned lift = 255u - rgba[i + 3];
        for (int c = 0; c < 3; ++c) out[o + c] = static_cast<std::uint8_t>(std::min(255u, rgba[i + c] + lift));
    }
    return out;
}

// Pixels are read as 32-bit words and ANDed together in blocks, so the
// loop runs in vector lanes; the alpha byte of the result is 255 only when
// every alpha of the block is.
bool all_opaque(std::span<const std::uint8_t> rgba) {
    constexpr std::size_t kOpaqueBlock = 1024;
    const std::size_t pixels = rgba.size() / 4;
    for (std::size_t start = 0; start < pixels; start += kOpaqueBlock) {
        const std::size_t end = std::min(pixels, start + kOpaqueBlock);
        std::uint32_t acc = 0xFFFFFFFFu;
        for (std::size_t i = start; i < end; ++i) {
            std::uint32_t w;
            std::memcpy(&w, rgba.data() + i * 4, 4);
            acc &= w;
        }
        std::uint8_t bytes[4];
        std::memcpy(bytes, &acc, 4);
        if (bytes[3] != 255) return false;
    }
    return true;
}

// The colour bytes of `width` RGBA pixels, alpha dropped. On little-endian
// machines four pixels are packed at a time from two 64-bit words into
// twelve bytes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DOVEL_PNG_RGB_SSSE3 1
// Four pixels a shuffle: sixteen bytes stored for twelve, so `out` needs four
// bytes to spare after the row. Returns how many pixels it packed.
__attribute__((target("ssse3"))) std::uint32_t png_rgb_row_ssse3(const std::uint8_t* in, std::uint8_t* out,
                                                            std::uint32_t width) {
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + std::size_t(x) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t(x) * 3), _mm_shuffle_epi8(v, pick));
    }
    return x;
}
#endif

// `out` has four bytes to spare after the row's 3 × width.
void png_rgb_row_of_rgba(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
    std::uint32_t x = 0;
#if defined(DOVEL_PNG_RGB_SSSE3)
    if (__builtin_cpu_supports("ssse3")) {
        x = png_rgb_row_ssse3(in, out, width);
        in += std::size_t(x) * 4;
        out += std::size_t(x) * 3;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= width; x += 4, in += 16, out += 12) {
            std::uint64_t lo, hi;
            std::memcpy(&lo, in, 8);
            std::memcpy(&hi, in + 8, 8);
            const std::uint64_t w0 = (lo & 0xFFFFFFull) | ((lo >> 8) & 0xFFFFFF000000ull) | (hi << 48);
            const std::uint32_t w1 = static_cast<std::uint32_t>(((hi >> 16) & 0xFFull) | ((hi >> 24) & 0xFFFFFF00ull));
            std::memcpy(out, &w0, 8);
            std::memcpy(out + 8, &w1, 4);
        }
    }
    for (; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
}

// The integer nearest to v (halves away from zero), clamped to [0, hi].
template <class T>
T rounded_clamped(double v, double hi) {
    if (std::isnan(v)) return 0;
    return static_cast<T>(std::clamp(std::round(v), 0.0, hi));
}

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
          cur_(bpp_ + stride + PNG_ROW_SLACK, 0),
          prev_(bpp_ + stride + PNG_ROW_SLACK, 0) {
        for (auto& c : cand_) c.resize(stride + 1);
    }

    // Where the next row's bytes go (stride bytes, and PNG_ROW_SLACK more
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
            // on a row of zeros, whose filtered bytes are zeros too.
            bool zero = true;
            for (std::size_t i = 0; i < n_ && zero; ++i) zero = x[i] == 0;
            best = zero ? 0 : 1;
            std::memset(cand_[best].data() + 1, 0, n_);
        } else {
            best = filter_all(x, up);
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
    bool avx2_ = __builtin_cpu_supports("avx2");
#endif
    std::vector<std::uint8_t> cur_, prev_;
    std::array<std::vector<std::uint8_t>, 4> cand_;
};

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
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
// follows.
void png_finish(std::vector<std::uint8_t>& out, std::size_t idat_at) {
    const std::size_t idat_len = out.size() - idat_at - 8;
    for (int k = 0; k < 4; ++k) out[idat_at + k] = static_cast<std::uint8_t>(idat_len >> (24 - 8 * k));
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, out.data() + idat_at + 4, static_cast<uInt>(out.size() - idat_at - 4))));
    put_chunk(out, "IEND", {});
}

struct PngCompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// This thread's libdeflate compressor at PNG_ZLIB_LEVEL; null when it cannot
// be made.
libdeflate_compressor* png_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, PngCompressorFree> c(
        libdeflate_alloc_compressor(PNG_ZLIB_LEVEL));
    return c.get();
}

// The whole image's filtered rows compressed by libdeflate in one call:
// nothing when the image is larger than PNG_WHOLE_LIMIT or a buffer cannot
// be had (the caller then streams the rows through zlib).
template <class RowAt>
std::optional<std::vector<std::uint8_t>> png_file_whole(std::uint32_t width, std::uint32_t height, int channels,
                                                        RowAt& row_at, const DoneReading& done_reading) {
    const std::size_t stride = std::size_t(width) * channels;
    if (stride + 1 > PNG_WHOLE_LIMIT / height) return std::nullopt;
    const std::size_t filtered_size = (stride + 1) * height;
    libdeflate_compressor* c = png_compressor();
    if (!c) return std::nullopt;
    const std::size_t bound = libdeflate_zlib_compress_bound(c, filtered_size);
    std::unique_ptr<std::uint8_t[]> filtered(new (std::nothrow) std::uint8_t[filtered_size]);
    std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[bound]);
    if (!filtered || !packed) return std::nullopt;
    RowFilter filter(stride, static_cast<std::size_t>(channels));
    for (std::uint32_t y = 0; y < height; ++y) {
        row_at(y, filter.row());
        const auto f = filter.filter();
        std::memcpy(filtered.get() + std::size_t(y) * (stride + 1), f.data(), stride + 1);
    }
    if (done_reading) done_reading();
    const std::size_t n = libdeflate_zlib_compress(c, filtered.get(), filtered_size, packed.get(), bound);
    // Once the pixels may be gone a failed call is not retried row by row:
    // the empty file tells the caller.
    if (n == 0) return done_reading ? std::optional(std::vector<std::uint8_t>{}) : std::nullopt;
    filtered.reset();
    std::vector<std::uint8_t> out = png_head(width, height, channels);
    const std::size_t idat_at = out.size() - 8;
    out.reserve(out.size() + n + 24);
    out.insert(out.end(), packed.get(), packed.get() + n);
    png_finish(out, idat_at);
    return out;
}

// The PNG file of 8-bit rows of `channels` samples, each row written by
// `row_at(y, out)`: IHDR, one IDAT of the filtered rows deflated at
// PNG_ZLIB_LEVEL, IEND. Images up to PNG_WHOLE_LIMIT go through
// `png_file_whole`; larger rows are made, filtered and compressed one at a
// time.
template <class RowAt>
std::expected<std::vector<std::uint8_t>, std::string> png_file(std::uint32_t width, std::uint32_t height,
                                                               int channels, RowAt&& row_at,
                                                               const DoneReading& done_reading) {
    if (auto whole = png_file_whole(width, height, channels, row_at, done_reading)) {
        if (whole->empty()) return std::unexpected(std::string("PNG encoder: the rows could not be compressed"));
        return std::move(*whole);
    }
    const std::size_t stride = std::size_t(width) * channels;
    z_stream z{};
    if (deflateInit2(&z, PNG_ZLIB_LEVEL, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        return std::unexpected(std::string("PNG encoder: zlib could not start"));
    std::vector<std::uint8_t> out = png_head(width, height, channels);
    const std::size_t idat_at = out.size() - 8;
    std::array<std::uint8_t, PNG_OUTPUT_CHUNK> chunk;
    RowFilter filter(stride, static_cast<std::size_t>(channels));
    int rc = Z_OK;
    for (std::uint32_t y = 0; y < height && rc != Z_STREAM_END; ++y) {
        row_at(y, filter.row());
        const auto filtered = filter.filter();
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

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

bool jpeg_encode(JpegError& err, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb,
                 std::uint8_t quality, std::uint16_t density, unsigned char** out, unsigned long* out_len) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.emit_message = jpeg_quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_len);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = density;
    cinfo.Y_density = density;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// A TIFF file written into memory.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->pos >= f->bytes.size()) return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->bytes.size() - f->pos);
    std::memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size < 0) return 0;
    const auto end = f->pos + static_cast<std::uint64_t>(size);
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<std::size_t>(size));
    f->pos = end;
    return size;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(f->pos);
    else if (whence == SEEK_END) base = static_cast<std::int64_t>(f->bytes.size());
    const std::int64_t to = base + static_cast<std::int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    f->pos = static_cast<std::uint64_t>(to);
    return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// The writer stores resolutions as its own nearest fraction: the two
// resolution entries of the first directory are set to exactly r / 100.
void set_resolution_fraction(std::vector<std::uint8_t>& b, std::uint32_t r100) {
    auto u16 = [&](std::size_t at) { return at + 2 <= b.size() ? std::uint32_t(b[at] | b[at + 1] << 8) : 0u; };
    auto u32 = [&](std::size_t at) { return at + 4 <= b.size() ? (u16(at) | u16(at + 2) << 16) : 0u; };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::size_t ifd = u32(4);
    const std::uint32_t n = u16(ifd);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t e = ifd + 2 + std::size_t(i) * 12;
        const std::uint32_t tag = u16(e);
        if ((tag != TIFFTAG_XRESOLUTION && tag != TIFFTAG_YRESOLUTION) || u16(e + 2) != TIFF_RATIONAL) continue;
        const std::size_t at = u32(e + 8);
        if (at + 8 > b.size()) continue;
        put32(at, r100);
        put32(at + 4, 100);
    }
}

thread_local std::string t_tiff_error;
void tiff_error(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (t_tiff_error.empty()) t_tiff_error = module ? fmt::format("{}: {}", module, buf) : std::string(buf);
}
void tiff_warning(const char*, const char*, va_list) {}

}  // namespace

std::expected<void, std::string> check_raster(std::uint32_t width, std::uint32_t height, std::size_t len) {
    if (width == 0 || height == 0) return std::unexpected(fmt::format("a {}\u00d7{} raster has no pixels", width, height));
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels >= MAX_RASTER_PIXELS) return std::unexpected(fmt::format("a {}\u00d7{} raster is too large", width, height));
    if (len != pixels * 4)
        return std::unexpected(fmt::format("a {}\u00d7{} raster is {} bytes of RGBA, got {}", width, height, pixels * 4, len));
    return {};
}

Encoded encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                   const DoneReading& done_reading) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    const std::uint8_t* px = rgba.data();
    if (all_opaque(rgba)) {
        return png_file(
            width, height, 3,
            [&](std::uint32_t y, std::uint8_t* out) {
                const std::uint8_t* in = px + std::size_t(y) * width * 4;
                png_rgb_row_of_rgba(in, out, width);
            },
            done_reading);
    }
    return png_file(width, height, 4, [&](std::uint32_t y, std::uint8_t* out) {
        const std::uint8_t* in = px + std::size_t(y) * width * 4;
        std::memcpy(out, in, std::size_t(width) * 4);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out + x * 4;
            const unsigned a = p[3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    }, done_reading);
}

Encoded encode_png_grey(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> grey) {
    if (width == 0 || height == 0) return std::unexpected(fmt::format("a {}\u00d7{} raster has no pixels", width, height));
    if (grey.size() != std::uint64_t{width} * height)
        return std::unexpected(fmt::format("a {}\u00d7{} raster is {} bytes of grey, got {}", width, height,
                                           std::uint64_t{width} * height, grey.size()));
    return png_file(width, height, 1, [&](std::uint32_t y, std::uint8_t* out) {
        std::memcpy(out, grey.data() + std::size_t(y) * width, width);
    }, {});
}

Encoded encode_png_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    const std::uint8_t* px = rgba.data();
    return png_file(width, height, 4, [&](std::uint32_t y, std::uint8_t* out) {
        std::memcpy(out, px + std::size_t(y) * width * 4, std::size_t(width) * 4);
    }, {});
}

Encoded encode_jpeg(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                    std::uint8_t quality, double dpi) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    const auto rgb = flattened_on_white(rgba);
    const std::uint8_t q = std::clamp<std::uint8_t>(quality, 1, 100);
    const auto density = rounded_clamped<std::uint16_t>(dpi, 65535);
    JpegError err{};
    unsigned char* mem = nullptr;
    unsigned long len = 0;
    const bool ok = jpeg_encode(err, width, height, rgb.data(), q, density, &mem, &len);
    if (!ok) {
        std::free(mem);
        return std::unexpected(std::string(err.message));
    }
    std::vector<std::uint8_t> out(mem, mem + len);
    std::free(mem);
    return out;
}

Encoded encode_tiff(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, double dpi) {
    if (auto r = check_raster(width, height, rgba.size()); !r) return std::unexpected(r.error());
    auto rgb = flattened_on_white(rgba);
    const auto r100 = rounded_clamped<std::uint32_t>(dpi * 100.0, 4294967295.0);
    TIFFSetErrorHandler(tiff_error);
    TIFFSetWarningHandler(tiff_warning);
    t_tiff_error.clear();
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("page.tif", "wl", &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                               mem_unmap);
    auto failed = [&](std::string_view what) -> Encoded {
        return std::unexpected(t_tiff_error.empty() ? std::string(what) : t_tiff_error);
    };
    if (!tif) return failed("TIFF writer: the file could not be started");
    const float res = static_cast<float>(r100 / 100.0);
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) && TIFFSetField(tif, TIFFTAG_PREDICTOR, 1) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min(height, TIFF_ROWS_PER_STRIP)) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) && TIFFSetField(tif, TIFFTAG_XRESOLUTION, res) &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, res);
    for (std::uint32_t y = 0; ok && y < height; ++y)
        ok = TIFFWriteScanline(tif, rgb.data() + std::size_t(y) * width * 3, y, 0) >= 0;
    if (ok) ok = TIFFWriteDirectory(tif) != 0;
    TIFFClose(tif);
    if (!ok) return failed("TIFF writer: the image could not be written");
    set_resolution_fraction(file.bytes, r100);
    return std::move(file.bytes);
}

Encoded encode_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                     ImageFormat format, std::uint8_t quality, double dpi, const DoneReading& done_reading) {
    if (format == kPng) return encode_png(width, height, rgba, done_reading);
    auto encoded = format == kJpeg ? encode_jpeg(width, height, rgba, quality, dpi) : encode_tiff(width, height, rgba, dpi);
    if (done_reading) done_reading();
    return encoded;
}

}  // namespace dovel_engine::export_
