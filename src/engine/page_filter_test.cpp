/*
 * Feeds hand-made page lists to the filter and compares the indices it returns, and pins the
 * build's version string.
 */
#include "engine/page_filter.h"

#include <gtest/gtest.h>

#include "engine/build_info.h"

namespace {

using namespace dovel_engine::page_filter;
using dovel_render::inspect::DocInfo;
using dovel_render::inspect::model::PageInfo;
using V = std::vector<std::size_t>;

// The rotation is only stored; callers pass the size as displayed, already turned.
PageInfo sized(float w, float h, std::uint16_t rot = 0) {
    PageInfo p;
    p.width = w;
    p.height = h;
    p.rotation = rot;
    return p;
}

TEST(FilterPages, SubsetsCountPagesFromOne) {
    DocInfo info;
    info.pages.assign(4, sized(612, 792));
    const V all = {0, 1, 2, 3};
    EXPECT_EQ(filter_pages(info, all, Subset::Even, Orientation::All), (V{1, 3}));
    EXPECT_EQ(filter_pages(info, all, Subset::Odd, Orientation::All), (V{0, 2}));
    EXPECT_EQ(filter_pages(info, V{2, 2}, Subset::All, Orientation::All), (V{2, 2}));
    // Indices 4 and 9 lie past the four pages and are dropped without an error.
    EXPECT_EQ(filter_pages(info, V{3, 4, 9}, Subset::All, Orientation::All), (V{3}));
    EXPECT_TRUE(filter_pages(info, V{}, Subset::All, Orientation::All).empty());
}

TEST(FilterPages, OrientationUsesTheDisplayedSize) {
    DocInfo info;
    // The middle page is 792 by 612 after its turn; swapping the sides again for the 90 degrees
    // would wrongly make it portrait.
    info.pages = {sized(100, 100), sized(792, 612, 90), sized(612, 792)};
    const V all = {0, 1, 2};
    EXPECT_EQ(filter_pages(info, all, Subset::All, Orientation::Landscape), (V{1}));
    EXPECT_EQ(filter_pages(info, all, Subset::All, Orientation::Portrait), (V{0, 2}));
    EXPECT_EQ(filter_pages(info, all, Subset::Odd, Orientation::Portrait), (V{0, 2}));
}

// Has to be changed together with the version.
TEST(BuildInfo, Version) { EXPECT_EQ(dovel_engine::build_info::version(), "0.21.1"); }

}  // namespace
