/*
 * Drives the set through insert and size alone. One test walks a fixed list of steps around the
 * edges of the one-bit table, the other puts many references into both stores and then repeats a
 * sample.
 */
#include "model/ref_set.h"

#include <gtest/gtest.h>

namespace dovel_model {
namespace {

using dovel_cos::object::ObjRef;

TEST(RefSet, EachReferenceIsAddedOnce) {
    // Numbers on both sides of the one-bit table's bound, generations other
    // than 0 for numbers that also appear with 0, and repeats.
    constexpr std::uint32_t kBound = RefSet::kDenseLimit;
    struct Step {
        ObjRef ref;
        bool added;
    };
    // 63 and 64 fall in different 64-bit words of the bit table. The largest reference, 4294967295
    // with 65535, has the key 2^48, so adding 1 does not wrap to the empty mark.
    const Step steps[] = {
        {{1, 0}, true},          {{1, 0}, false},         {{1, 1}, true},
        {{1, 1}, false},         {{0, 0}, true},          {{63, 0}, true},
        {{64, 0}, true},         {{64, 0}, false},        {{kBound - 1, 0}, true},
        {{kBound - 1, 0}, false}, {{kBound, 0}, true},     {{kBound, 0}, false},
        {{kBound, 7}, true},     {{4294967295u, 65535}, true}, {{4294967295u, 65535}, false},
        {{4294967295u, 0}, true}, {{200000, 0}, true},     {{200000, 0}, false},
    };
    RefSet set;
    std::size_t added = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(set.insert(s.ref), s.added) << s.ref.num << " " << s.ref.generation;
        added += s.added;
        EXPECT_EQ(set.size(), added);
    }
}

TEST(RefSet, ManyReferencesOfBothKinds) {
    RefSet set;
    for (std::uint32_t n = 0; n < 50000; ++n) {
        ASSERT_TRUE(set.insert({n, 0}));
        ASSERT_TRUE(set.insert({n, 1}));
        ASSERT_TRUE(set.insert({RefSet::kDenseLimit + n, 0}));
    }
    // A refused repeat must leave the size at 3 × 50,000.
    for (std::uint32_t n = 0; n < 50000; n += 97) {
        EXPECT_FALSE(set.insert({n, 0}));
        EXPECT_FALSE(set.insert({n, 1}));
        EXPECT_FALSE(set.insert({RefSet::kDenseLimit + n, 0}));
    }
    EXPECT_EQ(set.size(), 150000u);
}

}  // namespace
}  // namespace dovel_model
