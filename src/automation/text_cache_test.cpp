/*
 * Checks the cache's bookkeeping through its public methods: stamps, size estimates, eviction and
 * the dropping of stale pages. Texts are mostly built with a chosen number of empty glyphs, so
 * their estimated size can be worked out by hand, and buffers hold a single byte because their
 * identity counts and not their content. set_clock brings the stamp overflow within reach.
 */
#include "automation/text_cache.h"

#include <gtest/gtest.h>

namespace dovel_automation::text_cache {
namespace {

using dovel_render::text::PageText;

SharedText text_of(std::size_t glyphs) {
    auto t = std::make_shared<PageText>();
    t->glyphs.resize(glyphs);
    return t;
}

std::shared_ptr<const Buffer> buffer() {
    return std::make_shared<const Buffer>(Buffer{1});
}

TEST(TextCache, StampsStartAtOneAndOverflowEmptiesTheCache) {
    TextCache cache;
    EXPECT_EQ(cache.stamp(), 1u);
    cache.insert(1, 0, buffer(), text_of(1));
    cache.set_clock(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(cache.stamp(), 1u);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(TextCache, EstimateCountsReservedCapacity) {
    PageText t;
    t.glyphs.reserve(10);
    t.lines.reserve(10);
    t.space_before.reserve(10);
    t.glyphs.push_back({std::string(100, 'x'), {}});
    EXPECT_EQ(estimate(t), 96u + 800u + 40u + 10u + t.glyphs[0].text.capacity());
}

TEST(TextCache, LeastRecentlyUsedPageGoesFirst) {
    TextCache cache;
    const auto source = buffer();
    // 4096 empty texts are estimated at 96 bytes each, 393,216 in total, so the page limit and not
    // the byte budget forces the eviction.
    for (std::size_t page = 0; page < kMaxPages; ++page) cache.insert(1, page, source, text_of(0));
    EXPECT_EQ(cache.size(), kMaxPages);
    EXPECT_TRUE(cache.lookup(1, 0));  // restamped: survives
    cache.insert(1, kMaxPages, source, text_of(0));
    EXPECT_EQ(cache.size(), kMaxPages);
    EXPECT_TRUE(cache.contains(1, 0));
    EXPECT_FALSE(cache.contains(1, 1));
}

TEST(TextCache, TooLargeIsReturnedButNotCached) {
    TextCache cache;
    const auto source = buffer();
    cache.insert(1, 0, source, text_of(1));
    // 67,108,864 / 80 + 1 is 838,861 glyphs, which at 80 bytes each make 67,108,880: just over the
    // budget before the base is added.
    cache.insert(1, 1, source, text_of(kTextBudget / 80 + 1));
    EXPECT_FALSE(cache.contains(1, 1));
    EXPECT_TRUE(cache.contains(1, 0));
}

TEST(TextCache, StaleSourcesAreDroppedPerDocument) {
    TextCache cache;
    auto old_bytes = buffer();
    const auto other = buffer();
    cache.insert(1, 0, old_bytes, text_of(1));
    cache.insert(1, 1, old_bytes, text_of(1));
    cache.insert(2, 0, other, text_of(1));
    // Holds the same byte as old_bytes but is another buffer, so the pages of document 1 must go.
    const auto new_bytes = buffer();
    cache.invalidate(1, new_bytes);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains(2, 0));
    cache.invalidate(2, other);
    EXPECT_TRUE(cache.contains(2, 0));
    cache.remove_page(2, 0);
    EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
}  // namespace dovel_automation::text_cache
