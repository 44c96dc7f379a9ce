/*
 * Feeds usable_quads lists that mix good and bad groups and checks which survive.
 */
#include "geom/quad_points.h"

#include <gtest/gtest.h>

#include <limits>

namespace dovel_geom::quad_points {
namespace {

using V = std::optional<double>;

TEST(UsableQuads, KeepsCompleteFiniteGroupsInOrder) {
    std::vector<V> values;
    for (int k = 0; k < 8; ++k) values.push_back(k);          // kept
    // One gap drops its own group only; the groups around it keep their boundaries.
    for (int k = 0; k < 8; ++k) values.push_back(k == 3 ? V{} : V{1.0});  // gap: dropped
    for (int k = 0; k < 8; ++k) values.push_back(k == 5 ? 1e39 : 2.5);   // overflows float
    for (int k = 0; k < 8; ++k) values.push_back(0.1);        // kept, narrowed
    values.push_back(1);                                      // trailing short group
    auto quads = usable_quads(values);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0], (Quad{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(quads[1][0], 0.1f);
}

TEST(UsableQuads, NanAndShortInput) {
    std::vector<V> nan(8, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(usable_quads(nan).empty());
    EXPECT_TRUE(usable_quads(std::vector<V>(7, 1.0)).empty());
    // 3.4e38 lies just under the largest float, about 3.4028e38, so it survives narrowing where
    // 1e39 above does not.
    EXPECT_EQ(usable_quads(std::vector<V>(8, 3.4e38)).size(), 1u);
}

}  // namespace
}  // namespace dovel_geom::quad_points
