/*
 * Checks how a picture is cut into tiles and clipped to its buffer, and that a short buffer is
 * refused. A table gives the expected tiles in row-major order, while the clipped case is checked
 * by its count and by pointers into the buffer.
 */
#include "sprent/cpu/region.h"

#include <gtest/gtest.h>

#include <vector>

#include "sprent/common/fault.h"

namespace sprent_cpu::region {
namespace {

TEST(Regions, NewAtOffset) {
    struct Want {
        std::uint16_t x, y, width, height;
    };
    struct Case {
        const char* name;
        std::uint16_t w, h, x, y, bw, bh;
        std::vector<Want> regions;
    };
    const Case cases[] = {
        {"300 x 7", 300, 7, 0, 0, 300, 7, {{0, 0, 256, 4}, {1, 0, 44, 4}, {0, 1, 256, 3}, {1, 1, 44, 3}}},
        {"257 x 5", 257, 5, 0, 0, 257, 5, {{0, 0, 256, 4}, {1, 0, 1, 4}, {0, 1, 256, 1}, {1, 1, 1, 1}}},
        {"offset leaves 70 columns", 100, 100, 50, 0, 120, 100, {}},
        {"offset at the buffer's edge", 100, 100, 120, 0, 120, 100, {}},
        {"zero width", 0, 10, 0, 0, 10, 10, {}},
        {"zero height", 10, 0, 0, 0, 10, 10, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buf(std::size_t(c.bw) * c.bh * 4);
        const auto r = Regions::new_at_offset(c.w, c.h, c.x, c.y, c.bw, c.bh, buf);
        // This case leaves its table list empty and is checked here instead, so it must skip the
        // general comparison.
        if (std::string(c.name) == "offset leaves 70 columns") {
            ASSERT_EQ(r.size(), 25u) << c.name;  // one tile column, 25 rows
            EXPECT_EQ(r[0].width, 70);
            // 50 pixels of 4 bytes put the first column at byte 200.
            EXPECT_EQ(r[0].areas[0].data(), buf.data() + 200);
            // The second tile starts four buffer rows of 120 pixels further down.
            EXPECT_EQ(r[1].areas[0].data(), buf.data() + 4 * 120 * 4 + 200);
            continue;
        }
        ASSERT_EQ(r.size(), c.regions.size()) << c.name;
        for (std::size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].x, c.regions[i].x) << c.name << i;
            EXPECT_EQ(r[i].y, c.regions[i].y) << c.name << i;
            EXPECT_EQ(r[i].width, c.regions[i].width) << c.name << i;
            EXPECT_EQ(r[i].height, c.regions[i].height) << c.name << i;
            // Slices past a tile's height must be empty, as in the last tile row of 300 × 7, which
            // has three rows.
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_EQ(r[i].areas[k].size(), k < r[i].height ? r[i].width * 4u : 0u) << c.name << i << k;
        }
    }
}

TEST(Regions, ShortBufferIsAnInternalFault) {
    // One byte short: nine rows fit, and the tenth would end at byte 400 of 399.
    std::vector<std::uint8_t> buf(10 * 10 * 4 - 1);
    try {
        Regions::new_at_offset(10, 10, 0, 0, 10, 10, buf);
        FAIL();
    } catch (const sprent_common::InternalFault& f) {
        EXPECT_STREQ(f.what(), "mid > len");
    }
    std::vector<std::uint8_t> tiny(4);
    // Row 5 starts at byte 200, beyond the 4 bytes, so the check of the start fails before any row
    // is cut.
    EXPECT_THROW(Regions::new_at_offset(10, 10, 0, 5, 10, 10, tiny), sprent_common::InternalFault);
}

}  // namespace
}  // namespace sprent_cpu::region
