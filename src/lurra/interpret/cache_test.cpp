/*
 * Checks which PDF values share a key, then drives the resource cache and the decoded-image cache
 * through hits, failures, clearing and release. The fake decoders count their runs, so a cache hit
 * shows as a counter that did not move. Image charges are claimed rather than allocated, which
 * lets the budget tests reach 64 MiB with tiny buffers. The last test also sets the thread's
 * stream-limit flag by hand, because its decoders do not.
 */
#include "lurra/interpret/cache.h"

#include <gtest/gtest.h>

#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::cache {
namespace {

using interpret::InterpreterWarning;
using lurra_syntax::object::Object;

// Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. On a parse
// failure the test is marked failed and goes on with a default object.
Object parse(std::string_view text) {
    lurra_syntax::byte_reader::Reader r(lurra_syntax::testing::bytes_of(text));
    auto o = Object::read(r, {});
    EXPECT_TRUE(o) << text;
    return o ? *o : Object();
}

TEST(CacheKeys, SourceBytesNumbersAndNames) {
    EXPECT_EQ(key_of_object(parse("2")), key_of_object(parse("2.0")));
    // A name and a string with the same bytes are meant to collide, since only the bytes are
    // hashed.
    EXPECT_EQ(key_of_object(parse("/A")), key_of_object(parse("(A)")));
    EXPECT_NE(key_of_object(parse("/A")), key_of_object(parse("/B")));
    // Identical text shares a key; any difference, white space included, not.
    EXPECT_EQ(key_of_object(parse("<</N 3>>")), key_of_object(parse("<</N 3>>")));
    EXPECT_NE(key_of_object(parse("<</N 3>>")), key_of_object(parse("<< /N 3>>")));
    EXPECT_EQ(key_of_object(parse("null")), key_of_object(Object()));
    EXPECT_NE(key_of_object(parse("true")), key_of_object(parse("false")));
    // Byte strings are length-prefixed: "ab" + "c" differs from "a" + "bc".
    EXPECT_NE(KeyHasher().str("ab").str("c").finish(), KeyHasher().str("a").str("bc").finish());
}

TEST(ResourceCache, BuildsOnceAndRemembersFailures) {
    Cache c;
    int builds = 0;
    auto build_ok = [&]() -> std::optional<int> {
        ++builds;
        return 42;
    };
    auto build_fail = [&]() -> std::optional<int> {
        ++builds;
        return std::nullopt;
    };
    EXPECT_EQ(c.get_or_insert_with<int>({1, 1}, build_ok), 42);
    EXPECT_EQ(c.get_or_insert_with<int>({1, 1}, build_ok), 42);
    EXPECT_FALSE(c.get_or_insert_with<int>({2, 2}, build_fail));
    // build_ok would succeed, but the empty entry left by build_fail answers first, so it never
    // runs.
    EXPECT_FALSE(c.get_or_insert_with<int>({2, 2}, build_ok));
    // The entry holds an int, so asking for a double finds the key but fails the cast, and the
    // answer is empty.
    EXPECT_FALSE(c.get_or_insert_with<double>({1, 1}, [] { return std::optional<double>(1.0); }));
    EXPECT_EQ(builds, 2);
}

using Raster = std::shared_ptr<const std::vector<std::uint8_t>>;
using Decode = std::function<std::optional<DecodedImageCache::Decoded<Raster>>(const interpret::WarningSink&)>;

// The raster is one byte long whatever charge it claims. The runs pointer must outlive the
// returned function.
Decode decoding(std::uint64_t charge, int* runs) {
    return [charge, runs](const interpret::WarningSink&) -> std::optional<DecodedImageCache::Decoded<Raster>> {
        ++*runs;
        return DecodedImageCache::Decoded<Raster>{std::make_shared<const std::vector<std::uint8_t>>(1), charge};
    };
}

// Only the dictionary hash varies; all other fields keep their defaults, so keys differ exactly
// when lo or hi does.
DecodedImageKey key(std::uint64_t lo, std::uint64_t hi) {
    DecodedImageKey k;
    k.dict_hash = {lo, hi};
    return k;
}

TEST(DecodedImages, ClearAllAtSixtyFourMebibytes) {
    DecodedImageCache c;
    int runs = 0;
    const interpret::WarningSink none;
    const std::uint64_t mib = 1 << 20;
    EXPECT_TRUE(c.get_or_decode<Raster>(key(1, 0), none, decoding(40 * mib, &runs)));
    EXPECT_TRUE(c.get_or_decode<Raster>(key(2, 0), none, decoding(30 * mib, &runs)));
    // 40 + 30 = 70 MiB passes the limit, so storing key 2 first cleared key 1 and left 30 MiB in
    // one entry.
    EXPECT_EQ(c.total(), 30 * mib);
    EXPECT_EQ(c.size(), 1u);
    // Over 64 MiB: returned, never stored.
    EXPECT_TRUE(c.get_or_decode<Raster>(key(3, 0), none, decoding(70 * mib, &runs)));
    EXPECT_TRUE(c.get_or_decode<Raster>(key(3, 0), none, decoding(70 * mib, &runs)));
    // Keys 1 and 2 ran once each and key 3 twice, as its 70 MiB result was not kept.
    EXPECT_EQ(runs, 4);
    // Key 2 is still held: an oversized result skips store and so does not trigger the clear.
    EXPECT_TRUE(c.get_or_decode<Raster>(key(2, 0), none, decoding(30 * mib, &runs)));
    EXPECT_EQ(runs, 4);
}

TEST(ResourceCache, StartsAfreshPastItsEntries) {
    Cache c;
    int builds = 0;
    const auto get = [&](std::uint64_t k) {
        // The stored value is the number of the build that made it, so key k holds k + 1 after the
        // filling loop and a rebuild shows as a higher number.
        return c.get_or_insert_with<int>(Key128{k, 0}, [&] { return std::optional<int>(++builds); });
    };
    for (std::uint64_t k = 0; k < RESOURCE_CACHE_ENTRIES; ++k) get(k);
    EXPECT_EQ(c.size(), RESOURCE_CACHE_ENTRIES);
    EXPECT_EQ(get(0), 1);  // held: not built again
    EXPECT_EQ(c.size(), RESOURCE_CACHE_ENTRIES);
    get(RESOURCE_CACHE_ENTRIES);  // one more: the map starts afresh
    EXPECT_EQ(c.size(), 1u);
    // The loop made 4,096 builds and the extra key one more, so rebuilding key 0 gives 4,098.
    EXPECT_EQ(get(0), int(RESOURCE_CACHE_ENTRIES) + 2);
}

TEST(DecodedImages, ReleaseUntouchedKeepsWhatTheLastRoundUsed) {
    DecodedImageCache c;
    int runs = 0;
    const interpret::WarningSink none;
    const std::uint64_t mib = 1 << 20;
    // Round 1 decodes 1 and 2; round 2 uses 2 again and decodes 3; round 3
    // uses 2 and 1 (decoded again: round 2 let it go); round 4 uses nothing.
    const struct {
        // The runs are cumulative, while size and total are read after the release. As key k is
        // charged k MiB, the total tells which keys stayed: 5 MiB is 2 and 3, 3 MiB is 1 and 2.
        std::vector<std::uint64_t> used;
        int runs;
        std::size_t size;
        std::uint64_t total;
    } rounds[] = {
        {{1, 2}, 2, 2, 3 * mib},
        {{2, 3}, 3, 2, 5 * mib},
        {{2, 1}, 4, 2, 3 * mib},
        {{}, 4, 0, 0},
    };
    for (const auto& r : rounds) {
        for (std::uint64_t k : r.used) EXPECT_TRUE(c.get_or_decode<Raster>(key(k, 0), none, decoding(k * mib, &runs)));
        // In round 2 the map holds 1, 2 and 3, 6 MiB in all, until this call drops the untouched
        // key 1 and leaves 5.
        c.release_untouched();
        EXPECT_EQ(runs, r.runs);
        EXPECT_EQ(c.size(), r.size);
        EXPECT_EQ(c.total(), r.total);
    }
}

TEST(DecodedImages, FailureBitsReplayInOrder) {
    DecodedImageCache c;
    std::vector<InterpreterWarning> seen;
    const interpret::WarningSink sink = [&](InterpreterWarning w) { seen.push_back(w); };
    // Raises its warnings in the reverse of replay order, so the later comparison can tell a
    // replay from a recording of the original sequence.
    const Decode failing = [](const interpret::WarningSink& s) -> std::optional<DecodedImageCache::Decoded<Raster>> {
        s(InterpreterWarning::MalformedIndexedTable);
        s(InterpreterWarning::ImageNotDecoded);
        return std::nullopt;
    };
    EXPECT_FALSE(c.get_or_decode<Raster>(key(9, 9), sink, failing));
    // The first call passed the warnings on live; clearing leaves only what the replay adds.
    seen.clear();
    int runs = 0;
    // This decoder would succeed, so an empty answer with no run proves that the failure record
    // was used.
    EXPECT_FALSE(c.get_or_decode<Raster>(key(9, 9), sink, decoding(1, &runs)));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(seen, (std::vector{InterpreterWarning::ImageNotDecoded, InterpreterWarning::MalformedIndexedTable}));

    // A truncation failure is stored only when a stream limit stopped it.
    const Decode truncated = [](const interpret::WarningSink& s) -> std::optional<DecodedImageCache::Decoded<Raster>> {
        s(InterpreterWarning::ContentTruncated);
        return std::nullopt;
    };
    // Set explicitly because the flag belongs to the thread and keeps whatever earlier work left
    // in it.
    LEFT_OUT_BY_STREAM_LIMIT = false;
    EXPECT_FALSE(c.get_or_decode<Raster>(key(5, 5), sink, truncated));
    // Nothing was recorded for key 5, so this call decodes and succeeds.
    EXPECT_TRUE(c.get_or_decode<Raster>(key(5, 5), sink, decoding(1, &runs)));
    LEFT_OUT_BY_STREAM_LIMIT = true;
    // With the flag set the failure is stored, as 0x04 | 0x80 = 0x84.
    EXPECT_FALSE(c.get_or_decode<Raster>(key(6, 6), sink, truncated));
    // Cleared so that the final check can only pass if the lookup itself sets the flag again.
    LEFT_OUT_BY_STREAM_LIMIT = false;
    EXPECT_FALSE(c.get_or_decode<Raster>(key(6, 6), sink, decoding(1, &runs)));
    EXPECT_TRUE(stream_limited());  // replayed from the record's 0x80 bit
}

}  // namespace
}  // namespace lurra_interpret::cache
