#include "sprent/cpu/layer_manager.h"

#include <gtest/gtest.h>

namespace sprent_cpu::layer_manager {
namespace {

TEST(LayerManager, TileRegionsOfRegisteredLayers) {
    LayerManager m;
    EXPECT_EQ(m.next_id, 1u);
    // A layer over wide tiles (1, 2) … (2, 3): a 512 × 8 pixmap, its right
    // column only 300 pixels wide here.
    sprent_common::pixmap::Pixmap p(300, 7);
    m.register_layer(5, {{1, 2, 3, 4}}, p);
    EXPECT_EQ(m.next_id, 6u);
    EXPECT_FALSE(m.layer_tile_region_mut(4, 1, 2));      // no such layer
    EXPECT_FALSE(m.layer_tile_region_mut(5, 0, 2));      // left of the box
    EXPECT_FALSE(m.layer_tile_region_mut(5, 3, 2));      // right of the box
    EXPECT_FALSE(m.layer_tile_region_mut(5, 1, 4));      // below the box
    const auto a = m.layer_tile_region_mut(5, 1, 2);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 256);
    EXPECT_EQ(a->height, 4);
    EXPECT_EQ(a->areas[0].size(), 1024u);
    const auto b = m.layer_tile_region_mut(5, 2, 3);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 44);
    EXPECT_EQ(b->height, 3);
    EXPECT_EQ(b->x, 1);
    EXPECT_EQ(b->y, 1);
    EXPECT_TRUE(b->areas[3].empty());
    // Writing through the region reaches pixel (256 + 43, 4 + 2) of the pixmap.
    b->areas[2][43 * 4 + 3] = 9;
    EXPECT_EQ(m.layers.at(5).first.data[6 * 300 + 299][3], 9);
    // A later pixmap under the same id replaces the first; ids below keep
    // the next id.
    m.register_layer(5, {{0, 0, 1, 1}}, sprent_common::pixmap::Pixmap(1, 1));
    EXPECT_EQ(m.layers.at(5).first.width, 1);
    m.register_layer(2, {{0, 0, 1, 1}}, sprent_common::pixmap::Pixmap(1, 1));
    EXPECT_EQ(m.next_id, 6u);
    // An empty pixmap has no region.
    m.register_layer(7, {{0, 0, 1, 1}}, sprent_common::pixmap::Pixmap(0, 0));
    EXPECT_FALSE(m.layer_tile_region_mut(7, 0, 0));
}

}  // namespace
}  // namespace sprent_cpu::layer_manager
