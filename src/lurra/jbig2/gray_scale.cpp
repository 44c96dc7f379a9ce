/*
 * Rebuilds an array of gray values, one 32-bit number per cell, from bit planes that arrive most
 * significant first. A plane decoder is called once per plane and carries its position in the
 * coded data from call to call, so planes can't be skipped or reordered. Each plane after the
 * first is XORed with the finished plane above it, which undoes the Gray coding, and its set
 * pixels are then ORed into the values. Plain, SSE4.2 and AVX2 versions of these two steps give
 * the same results, and the level picks among them.
 */
#include "lurra/jbig2/gray_scale.h"

#include <immintrin.h>

#include <memory>

#include "lurra/jbig2/decode/generic.h"
#include "platform/cpu_features.h"

namespace lurra_jbig2::gray_scale {
namespace {

using decode::generic::AdaptivePixel;

// The fixed adaptive pixels of gray-scale planes: each template's nominal ones.
constexpr AdaptivePixel kPlanePixels0[4] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
constexpr AdaptivePixel kPlanePixels1[1] = {{3, -1}};
constexpr AdaptivePixel kPlanePixels2[1] = {{2, -1}};

// The byte of plane row bits for cells 8k ... 8k + 7, leftmost cell in bit 7.
inline std::uint32_t group_byte(const std::uint32_t* row, std::uint32_t k) {
    // The leftmost cell is bit 31 of its word. For k = 5 this takes word 1 shifted right by 16,
    // which is cells 40 to 47.
    return (row[k / 4] >> (24 - 8 * (k % 4))) & 0xFF;
}

// ORs 1 << j into the values of the set pixels of one plane row, eight
// cells at a time; the last width mod 8 cells one by one.
void accumulate_plain(const std::uint32_t* row, std::uint32_t width, std::uint32_t j,
                      std::uint32_t* values) {
    const std::uint32_t bit = std::uint32_t(1) << j;
    const std::uint32_t groups = width / 8;
    for (std::uint32_t k = 0; k < groups; ++k) {
        const std::uint32_t byte = group_byte(row, k);
        // A group without set pixels would change nothing, so its eight values aren't touched.
        if (byte == 0) continue;
        std::uint32_t* v = values + 8 * k;
        for (int i = 0; i < 8; ++i) v[i] |= ((byte >> (7 - i)) & 1) ? bit : 0;
    }
    // Width 19 has two full groups, and cells 16 to 18 are left for here. A third group of eight
    // would write into the values of the next row.
    for (std::uint32_t x = groups * 8; x < width; ++x)
        if ((row[x / 32] >> (31 - x % 32)) & 1) values[x] |= bit;
}

void xor_plain(std::uint32_t* words, const std::uint32_t* previous, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) words[i] ^= previous[i];
}

// The target attribute lets this compile in a build without AVX2, so it may be called only after
// the CPU is known to have it. The same goes for the other vector functions.
__attribute__((target("avx2"))) void accumulate_avx2(const std::uint32_t* row, std::uint32_t width,
                                                     std::uint32_t j, std::uint32_t* values) {
    // Lane 0 is the lowest address and tests bit 7, so the leftmost cell meets the first value.
    const __m256i lanes = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
    const __m256i bit = _mm256_set1_epi32(int(std::uint32_t(1) << j));
    const std::uint32_t groups = width / 8;
    for (std::uint32_t k = 0; k < groups; ++k) {
        const std::uint32_t byte = group_byte(row, k);
        if (byte == 0) continue;
        __m256i* v = reinterpret_cast<__m256i*>(values + 8 * k);
        // A lane becomes all ones where its bit is set: byte 0xA0 selects lanes 0 and 2. ANDed
        // with the plane's bit, that leaves either the bit or zero.
        const __m256i set =
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(byte)), lanes), lanes);
        // Unaligned access is needed, since a row's values start at y * width, which can be any
        // multiple of four bytes.
        _mm256_storeu_si256(v, _mm256_or_si256(_mm256_loadu_si256(v), _mm256_and_si256(set, bit)));
    }
    for (std::uint32_t x = groups * 8; x < width; ++x)
        if ((row[x / 32] >> (31 - x % 32)) & 1) values[x] |= std::uint32_t(1) << j;
}

__attribute__((target("avx2"))) void xor_avx2(std::uint32_t* words, const std::uint32_t* previous,
                                              std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* w = reinterpret_cast<__m256i*>(words + i);
        const auto* p = reinterpret_cast<const __m256i*>(previous + i);
        _mm256_storeu_si256(w, _mm256_xor_si256(_mm256_loadu_si256(w), _mm256_loadu_si256(p)));
    }
    // The up to seven words that don't fill a vector.
    for (; i < n; ++i) words[i] ^= previous[i];
}

__attribute__((target("sse4.2"))) void accumulate_sse42(const std::uint32_t* row,
                                                        std::uint32_t width, std::uint32_t j,
                                                        std::uint32_t* values) {
    // Four lanes to a vector, so the byte's upper half serves the first four cells and its lower
    // half the next four.
    const __m128i high = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10);
    const __m128i low = _mm_setr_epi32(0x08, 0x04, 0x02, 0x01);
    const __m128i bit = _mm_set1_epi32(int(std::uint32_t(1) << j));
    const std::uint32_t groups = width / 8;
    for (std::uint32_t k = 0; k < groups; ++k) {
        const std::uint32_t byte = group_byte(row, k);
        if (byte == 0) continue;
        const __m128i b = _mm_set1_epi32(int(byte));
        __m128i* v = reinterpret_cast<__m128i*>(values + 8 * k);
        const __m128i s0 = _mm_cmpeq_epi32(_mm_and_si128(b, high), high);
        const __m128i s1 = _mm_cmpeq_epi32(_mm_and_si128(b, low), low);
        _mm_storeu_si128(v, _mm_or_si128(_mm_loadu_si128(v), _mm_and_si128(s0, bit)));
        _mm_storeu_si128(v + 1, _mm_or_si128(_mm_loadu_si128(v + 1), _mm_and_si128(s1, bit)));
    }
    for (std::uint32_t x = groups * 8; x < width; ++x)
        if ((row[x / 32] >> (31 - x % 32)) & 1) values[x] |= std::uint32_t(1) << j;
}

__attribute__((target("sse4.2"))) void xor_sse42(std::uint32_t* words,
                                                 const std::uint32_t* previous, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* w = reinterpret_cast<__m128i*>(words + i);
        const auto* p = reinterpret_cast<const __m128i*>(previous + i);
        _mm_storeu_si128(w, _mm_xor_si128(_mm_loadu_si128(w), _mm_loadu_si128(p)));
        _mm_storeu_si128(w + 1, _mm_xor_si128(_mm_loadu_si128(w + 1), _mm_loadu_si128(p + 1)));
    }
    for (; i < n; ++i) words[i] ^= previous[i];
}

}  // namespace

Level detect_level() {
    if (dovel_platform::cpu_features().avx2) return Level::Avx2;
    if (dovel_platform::cpu_features().sse42) return Level::Sse42;
    return Level::Plain;
}

Result<std::vector<std::uint32_t>> decode_bitplanes(std::uint32_t bpp, std::uint32_t width,
                                                    std::uint32_t height,
                                                    const PlaneDecoder& planes) {
    return decode_bitplanes(bpp, width, height, planes, detect_level());
}

// Takes the level from the caller, who must name one this CPU supports, since nothing is checked
// here.
Result<std::vector<std::uint32_t>> decode_bitplanes(std::uint32_t bpp, std::uint32_t width,
                                                    std::uint32_t height,
                                                    const PlaneDecoder& planes, Level level) {
    auto* accumulate = level == Level::Avx2    ? accumulate_avx2
                       : level == Level::Sse42 ? accumulate_sse42
                                               : accumulate_plain;
    auto* combine = level == Level::Avx2 ? xor_avx2 : level == Level::Sse42 ? xor_sse42 : xor_plain;
    auto plane = Bitmap::make(width, height);
    if (!plane) return error::fail(plane.error());
    // Widened before multiplying, so the cell count can't wrap at 32 bits. The bitmap was made
    // first, so a size it refuses never reaches this allocation.
    std::vector<std::uint32_t> values(std::size_t(width) * height, 0);
    std::vector<std::uint32_t> previous(plane->words().size(), 0);
    // Runs from bpp - 1 down to 0 without the unsigned index wrapping inside the body. A bpp of 0
    // decodes nothing and returns zeros; above 32 the plane's bit would no longer fit a value.
    for (std::uint32_t j = bpp; j-- > 0;) {
        // The bitmap is reused, and a decoder may leave rows it has no data for untouched, so old
        // pixels must go first.
        plane->clear();
        if (auto s = planes(*plane); !s) return error::fail(s.error());
        auto words = plane->words();
        // The top plane is stored as it is. Coded bits 1, 1, 1 for one cell become 1, then 1 ^ 1 =
        // 0, then 1 ^ 0 = 1, giving the value 5.
        if (j + 1 < bpp) combine(words.data(), previous.data(), words.size());
        for (std::uint32_t y = 0; y < height; ++y)
            accumulate(plane->row(y), width, j, values.data() + std::size_t(y) * width);
        // Saved after the XOR, because the next plane is combined with the finished bits and not
        // with the coded ones.
        std::copy(words.begin(), words.end(), previous.begin());
    }
    return values;
}

PlaneDecoder decode_mmr(Bytes data) {
    // Held by shared pointer so that copies of the returned function advance one common position.
    auto offset = std::make_shared<std::uint64_t>(0);
    return [data, offset](Bitmap& plane) -> Status {
        // Once everything is consumed, later planes get empty input instead of a subspan past the
        // end.
        const Bytes rest = *offset < data.size() ? data.subspan(*offset) : Bytes{};
        auto used = decode::generic::decode_bitmap_mmr(plane, rest);
        if (!used) return error::fail(used.error());
        *offset += *used;
        return {};
    };
}

// The returned function keeps a reference to the decoder and the bare skip pointer, so both must
// outlive it. Each plane goes on from where the previous one left the decoder.
PlaneDecoder decode_arithmetic(ArithmeticDecoder& decoder, ContextStore store,
                               std::uint8_t gb_template, const Bitmap* skip) {
    // Templates 2 and 3 share one pixel position. The spans point at constants with static
    // lifetime, so they stay valid inside the returned function.
    std::span<const AdaptivePixel> at =
        gb_template == 0   ? std::span<const AdaptivePixel>(kPlanePixels0)
        : gb_template == 1 ? std::span<const AdaptivePixel>(kPlanePixels1)
                           : std::span<const AdaptivePixel>(kPlanePixels2);
    return [&decoder, store, gb_template, skip, at](Bitmap& plane) -> Status {
        decode::generic::decode_bitmap_arithmetic_coding(plane, decoder, store, gb_template, false,
                                                         at, skip);
        return {};
    };
}

}  // namespace lurra_jbig2::gray_scale
