// Inflation never holds more than its limit plus a small constant, also when
// its output grows near the limit or past it (a decode bomb). Live heap
// bytes are counted by replacing the global allocation functions in this
// test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <zlib.h>

#include "filters/flate.h"
#include "filters/pipeline.h"
#include "filters/test_util.h"
#include "testing/heap/heap_count.h"

namespace dovel_filters {
namespace {

using dovel_testing::heap::PeakMeter;

constexpr std::int64_t kSlack = 1 << 20;  // the small constant: zlib state, scratch

// Every stream, whichever compressor wrote it (one call up to 4 MiB, zlib in
// pieces beyond), has the zlib header of a 32 KiB window at the default
// level with a valid check, and every size reads back through zlib itself,
// on both sides of the switch.
TEST(FlateEncode, HeaderDeclaresA32KWindow) {
    const std::size_t sizes[] = {0, 1, 100, 512, 513, 5'000, 16'384, 16'385, 40'000, 65'536, 300'000,
                                 (4u << 20), (4u << 20) + 1};
    for (const std::size_t size : sizes) {
        ByteVec plain(size);
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<std::uint8_t>((i * 7919) % 251 ^ (i / 97));
        const ByteVec z = flate::encode(plain);
        ASSERT_GE(z.size(), 6u);
        EXPECT_EQ(z[0], 0x78) << size;  // deflate, 15-bit window
        EXPECT_EQ((z[1] >> 6) & 3, 2) << size;  // the default level
        EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0) << size;
        EXPECT_EQ(z[1] & 0x20, 0) << size;  // no preset dictionary
        ByteVec back(size + 1);
        uLongf length = back.size();
        ASSERT_EQ(uncompress(back.data(), &length, z.data(), z.size()), Z_OK) << size;
        back.resize(length);
        EXPECT_EQ(back, plain) << size;
    }
}

// zlib's two codings share the thread's compressor: each reads back
// through zlib at every size, and each codes the same bytes whatever the
// thread coded before (the quick matching never carries over into level 9,
// nor one stream's state into the next).
TEST(FlateEncode, ZlibCodingsReadBackWhateverCameBefore) {
    const std::size_t sizes[] = {0, 1, 100, 65'536, 300'000, (4u << 20) + 1};
    for (const std::size_t size : sizes) {
        ByteVec plain(size);
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<std::uint8_t>((i * 7919) % 251 ^ (i / 97));
        ByteVec fresh9, fresh_quick;
        std::thread([&] { fresh9 = flate::encode_zlib_level9(plain); }).join();
        std::thread([&] { fresh_quick = flate::encode_zlib_quick(plain); }).join();
        for (int round = 0; round < 2; ++round) {
            const ByteVec quick = flate::encode_zlib_quick(plain);
            const ByteVec nine = flate::encode_zlib_level9(plain);
            EXPECT_EQ(quick, fresh_quick) << size << " round " << round;
            EXPECT_EQ(nine, fresh9) << size << " round " << round;
            for (const ByteVec* z : {&quick, &nine}) {
                ByteVec back(size + 1);
                uLongf length = back.size();
                ASSERT_EQ(uncompress(back.data(), &length, z->data(), z->size()), Z_OK) << size;
                back.resize(length);
                EXPECT_EQ(back, plain) << size;
            }
        }
    }
}

// Encoding output that outgrows its first buffer goes to pieces joined once,
// so a large stream that compresses poorly holds its output about twice at
// the peak (pieces and the joined copy) instead of the three or four times
// that doubling and trimming one buffer hold; every size reads back through
// zlib, pieces joined in order.
TEST(FlateMemory, EncodingOutputIsJoinedOnce) {
    constexpr std::size_t kPiece = 4u << 20;
    const struct {
        std::size_t size;
        unsigned alphabet;  // 256: incompressible, fewer: compressible, 0: zeros
    } cases[] = {
        {24u << 20, 256}, {(8u << 20) + 1, 256}, {kPiece - 1, 256}, {kPiece * 2, 256}, {24u << 20, 4}, {24u << 20, 0},
    };
    for (const auto& c : cases) {
        const ByteVec plain = c.alphabet == 0 ? ByteVec(c.size, 0) : testing::random_bytes(c.size, 7, c.alphabet);
        PeakMeter meter;
        const ByteVec z = flate::encode(plain);
        const std::int64_t peak = meter.peak();
        EXPECT_LE(peak, 2 * std::int64_t(z.size()) + std::int64_t(kPiece) + kSlack) << c.size << " " << c.alphabet;
        ByteVec back(c.size + 1);
        uLongf length = back.size();
        ASSERT_EQ(uncompress(back.data(), &length, z.data(), z.size()), Z_OK) << c.size;
        back.resize(length);
        EXPECT_TRUE(back == plain) << c.size << " " << c.alphabet;
    }
}

// A stream that inflates within one call (an object stream, a small
// content stream) holds its output and zlib's state, without the 32 KiB
// sliding window a stream read in several calls keeps.
TEST(FlateMemory, OneCallStreamHoldsNoWindow) {
    constexpr std::int64_t kState = 12 * 1024;  // zlib's inflate state, with room
    const std::size_t sizes[] = {100, 5'000, 12'000, 40'000, 200'000};
    // The per-thread scratch is made by the first inflation, before any meter.
    ASSERT_TRUE(flate::inflate_raw(testing::raw_deflate(ByteVec(10, 1)), 1 << 20));
    for (const std::size_t size : sizes) {
        const ByteVec plain = testing::random_bytes(size, 11, 16);
        const ByteVec z = testing::raw_deflate(plain);
        PeakMeter meter;
        auto r = flate::inflate_raw(z, 64u << 20);
        const std::int64_t peak = meter.peak();
        ASSERT_TRUE(r) << size;
        EXPECT_TRUE(*r == plain) << size;
        EXPECT_LE(peak, std::int64_t(size) + kState) << size;
    }
}

// Whole-stream inflation takes a thread buffer that outlives the call (let
// go past 8 MiB) and allocates only its output's copy: a short stream once
// cost a zeroed buffer of at least 256 KiB. Every size reads back exactly,
// also a short one after a stream that outgrew the kept buffer.
TEST(FlateMemory, ExactInflationAllocatesItsOutputOnly) {
    const std::size_t sizes[] = {100, 5'000, 300'000, 9u << 20, 100};
    for (const std::size_t size : sizes) {
        const ByteVec plain = testing::random_bytes(size, 11, 16);
        const ByteVec packed = flate::encode(plain);
        ASSERT_EQ(flate::inflate_zlib_exact(packed, 64u << 20), plain) << size;
        PeakMeter meter;
        auto again = flate::inflate_zlib_exact(packed, 64u << 20);
        ASSERT_TRUE(again) << size;
        EXPECT_EQ(*again, plain) << size;
        if (size <= 300'000) EXPECT_LE(meter.peak(), std::int64_t(size) + 4096) << size;
    }
}

// A stream that inflates many times over is inflated in one pass on a fresh
// thread, up to the 8 MiB the thread keeps: each pass of a guess that proved
// short wrote (and faulted in) its whole buffer for nothing. Past 8 MiB the
// buffer doubles; a view reads the same bytes as the copy.
TEST(FlateMemory, ExactInflationOfAFewMegabytesIsOnePass) {
    struct Case {
        std::size_t size;
        std::uint64_t passes;
    };
    for (const Case c : {Case{100, 1}, Case{300'000, 1}, Case{3u << 20, 1}, Case{8u << 20, 1}, Case{20u << 20, 3}}) {
        ByteVec plain(c.size);
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>("0 0 m 10 10 l S\n"[i % 16]);
        const ByteVec packed = flate::encode(plain);
        std::jthread([&] {
            const auto before = flate::exact_inflate_passes();
            auto view = flate::inflate_zlib_exact_view(packed, 64u << 20);
            ASSERT_TRUE(view) << c.size;
            EXPECT_TRUE(std::equal(view->begin(), view->end(), plain.begin(), plain.end())) << c.size;
            EXPECT_EQ(flate::exact_inflate_passes() - before, c.passes) << c.size;
            flate::trim_inflate_view();
            EXPECT_EQ(flate::inflate_zlib_exact(packed, 64u << 20), plain) << c.size;
        });
    }
}

TEST(FlateMemory, BombStaysWithinLimit) {
    constexpr std::uint64_t kLimit = 24u << 20;
    const ByteVec bomb = testing::zeros_deflated(128, false);  // 512 MiB
    PeakMeter meter;
    auto r = flate::inflate_raw(bomb, kLimit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error, FilterError::limit(kLimit));
    EXPECT_LE(meter.peak(), std::int64_t(kLimit) + kSlack);
}

// Outputs just under the limit: allocated once at their size, whether the
// rest is inflated on from where growth stopped or again from the start.
TEST(FlateMemory, NearTheLimit) {
    // Semi-compressible data (about 3:1) and highly compressible zeros.
    ByteVec mixed = testing::random_bytes(3u << 19, 5, 4);
    struct Case {
        ByteVec plain;
        std::uint64_t limit;
    };
    Case cases[] = {
        {mixed, 5u << 19},
        {mixed, (3u << 19) + 10},
        {ByteVec(8u << 20, 0), 8u << 20},
        {ByteVec(8u << 20, 0), (8u << 20) + 1},
    };
    for (const Case& c : cases) {
        const ByteVec z = flate::encode(c.plain);
        PeakMeter meter;
        auto r = flate::inflate_raw(ByteView(z).subspan(2), c.limit);
        const std::int64_t peak = meter.peak();
        ASSERT_TRUE(r) << r.error().error.message();
        EXPECT_EQ(*r, c.plain);
        EXPECT_LE(peak, std::int64_t(c.limit) + kSlack) << c.limit;
        auto over = flate::inflate_raw(ByteView(z).subspan(2), c.plain.size() - 1);
        EXPECT_EQ(over.error().error, FilterError::limit(c.plain.size() - 1));
    }
    // A damaged stream measured near the limit keeps its prefix.
    ByteVec z = flate::encode(mixed);
    z.resize(z.size() * 3 / 4);
    auto cut = flate::inflate_raw(ByteView(z).subspan(2), 2u << 20);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().error.detail(), "unexpected end of deflate data");
    ASSERT_GT(cut.error().partial.size(), 1u << 19);
    EXPECT_TRUE(std::equal(cut.error().partial.begin(), cut.error().partial.end(), mixed.begin()));
}

// Outputs on both sides of the first piece's 256 KiB (inflated into scratch
// and copied out) come back whole, at their limits and one byte under them,
// and cut short keep what was inflated before the cut.
TEST(FlateMemory, AroundTheFirstPiece) {
    constexpr std::size_t kPiece = 256 * 1024;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece}) {
        const ByteVec plain = testing::random_bytes(size, size + 1, 8);
        const ByteVec z = flate::encode(plain);
        const ByteView raw = ByteView(z).subspan(2);
        auto whole = flate::inflate_raw(raw, size);
        ASSERT_TRUE(whole) << size;
        EXPECT_EQ(*whole, plain) << size;
        if (size < kPiece) {
            EXPECT_EQ(whole->capacity(), size);  // exact, from the scratch
        }
        if (size > 0) {
            auto over = flate::inflate_raw(raw, size - 1);
            ASSERT_FALSE(over) << size;
            EXPECT_EQ(over.error().error, FilterError::limit(size - 1)) << size;
            EXPECT_TRUE(over.error().partial.empty()) << size;
        }
        if (z.size() > 12) {
            auto cut = flate::inflate_raw(raw.first(raw.size() / 2), size);
            ASSERT_FALSE(cut) << size;
            EXPECT_EQ(cut.error().error.detail(), "unexpected end of deflate data") << size;
            ASSERT_LT(cut.error().partial.size(), size);
            EXPECT_TRUE(std::equal(cut.error().partial.begin(), cut.error().partial.end(), plain.begin())) << size;
        }
    }
}

}  // namespace
}  // namespace dovel_filters
