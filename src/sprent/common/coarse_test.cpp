/*
 * Feeds mostly hand-written strips to `Wide::generate` and checks the commands, ranges, attributes
 * and layer boxes left in the tiles. Each test builds its own canvas and, where needed, fills the
 * public layer, clip and buffer stacks directly instead of going through layer operations. The
 * last test runs a flattened path through the strip generator and looks for overlapping commands.
 * Grid size, tile access faults and box expansion are tested on their own.
 */
#include "sprent/common/coarse.h"

#include <gtest/gtest.h>

#include "sprent/common/fault.h"
#include "sprent/common/mask.h"
#include "sprent/common/strip_generator.h"

namespace sprent_common::coarse {
namespace {

using strip::Strip;

// Alpha 1 makes this paint opaque, so it can replace a tile's commands by a background colour.
// `kHalf` cannot, which is why tests that count commands mostly draw with it.
const paint::Paint kRed = paint::PremulColor{{1, 0, 0, 1}, 0xff0000ffu};
const paint::Paint kHalf = paint::PremulColor{{0.5, 0, 0, 0.5}, 0x80000080u};

// `a` is an index into the coverage bytes, four per column, so a strip's width follows from the
// next strip's `a`: 100 then 116 means 4 columns. `gap` asks for a solid fill between the previous
// strip and this one.
Strip S(std::uint16_t x, std::uint16_t y, std::uint32_t a, bool gap = false) {
    return Strip::make(x, y, a, gap);
}

TEST(Wide, GridIsRowMajorWithCeilingSides) {
    struct Case {
        std::uint16_t w, h;
        std::size_t cols, rows;
    };
    for (const Case c : {Case{1000, 1000, 4, 250}, Case{256, 4, 1, 1}, Case{257, 5, 2, 2}, Case{0, 100, 0, 25},
                         Case{100, 0, 1, 0}}) {
        Wide w(c.w, c.h);
        EXPECT_EQ(w.tiles.size(), c.w && c.h ? c.cols * c.rows : 0u) << c.w << "x" << c.h;
        if (!w.tiles.empty()) {
            // The modulo picks tile 0 when the grid has a single tile. With several columns, tile
            // 1 lies at x 256, which shows that columns run fastest.
            EXPECT_EQ(w.tiles[1 % w.tiles.size()].x, c.cols > 1 ? 256 : 0);
            EXPECT_EQ(w.tiles.back().y, (c.rows - 1) * 4);
        }
        EXPECT_EQ(w.filter_node_stack, std::vector<std::size_t>{0});
    }
}

TEST(Wide, EmptyCanvasOnlyRecordsTheAttributes) {
    Wide w(0, 0);
    // Both strips lie at or past width 0, so the walk skips them before it asks for a tile; the
    // attributes and the dirty flag are set earlier.
    const std::vector<Strip> s = {S(0, 0, 0), S(strip::kEndStripX, 0, 16, true)};
    w.generate(s, kRed, {}, 0, nullptr, {});
    EXPECT_EQ(w.attrs.fill.size(), 1u);
    EXPECT_TRUE(w.tiles_dirty);
    Wide e(300, 8);
    // Without strips the call returns before it touches anything, so even the dirty flag stays
    // false.
    e.generate({}, kRed, {}, 0, nullptr, {});
    EXPECT_TRUE(e.attrs.fill.empty());
    EXPECT_FALSE(e.tiles_dirty);
}

TEST(Wide, StripsBecomeAlphaFillsAndGapsFills) {
    Wide w(600, 8);
    // One strip at x 8 (4 columns), solid gap to x 300 (a strip of 4 columns),
    // then the row's end with a solid rest.
    const std::vector<Strip> s = {S(8, 4, 100), S(300, 4, 116, true), S(strip::kEndStripX, 4, 132, false)};
    w.generate(s, kHalf, {}, 0, nullptr, {});
    const auto& t0 = w.get_mut(0, 1).cmds;
    ASSERT_EQ(t0.size(), 2u);
    // The offset is 0 and not 100, because it counts from the path's first coverage byte, kept as
    // the entry's base.
    EXPECT_EQ(std::get<CmdAlphaFill>(t0[0]), (CmdAlphaFill{8, 4, 0, 0}));
    // The gap runs from 12 to 300 and is cut at 256: 244 columns here and 44 in the next tile.
    EXPECT_EQ(std::get<CmdFill>(t0[1]), (CmdFill{12, 244, 0}));
    const auto& t1 = w.get_mut(1, 1).cmds;
    ASSERT_EQ(t1.size(), 2u);
    EXPECT_EQ(std::get<CmdFill>(t1[0]), (CmdFill{0, 44, 0}));
    // x 300 is column 44 of tile 1, and its coverage starts 116 - 100 = 16 bytes after the base.
    EXPECT_EQ(std::get<CmdAlphaFill>(t1[1]), (CmdAlphaFill{44, 4, 16, 0}));
    EXPECT_TRUE(w.get_mut(0, 0).cmds.empty());
    // The end strip carries no gap flag, so nothing is drawn after x 304.
    EXPECT_TRUE(w.get_mut(2, 1).cmds.empty());
    const auto& r = w.get_mut(0, 1).layer_cmd_ranges.at(0);
    EXPECT_EQ(r.full_range, (CmdRange{0, 2}));
    EXPECT_EQ(r.render_range, (CmdRange{0, 2}));
}

TEST(Wide, ZeroWidthStripsAndStripsPastTheCanvas) {
    // The first two strips share alpha index 0, which gives the first one width 0; the gap from 10
    // to 20 is still filled, and the second strip adds the third command.
    Wide w(600, 4);
    // Width 0 inside a tile: one alpha fill of width 0; on a boundary: none.
    const std::vector<Strip> inside = {S(10, 0, 0), S(20, 0, 0, true), S(strip::kEndStripX, 0, 16)};
    w.generate(inside, kHalf, {}, 0, nullptr, {});
    const auto& c = w.get_mut(0, 0).cmds;
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(std::get<CmdAlphaFill>(c[0]).width, 0);
    EXPECT_EQ(std::get<CmdFill>(c[1]), (CmdFill{10, 10, 0}));
    Wide b(600, 4);
    // x 256 with width 0 gives the column range 1 to 1, which is empty, while x 10 gave 0 to 1.
    const std::vector<Strip> edge = {S(256, 0, 0), S(strip::kEndStripX, 0, 0)};
    b.generate(edge, kHalf, {}, 0, nullptr, {});
    EXPECT_TRUE(b.get_mut(1, 0).cmds.empty());
    Wide p(100, 4);
    // A strip that starts past the canvas is skipped together with the gap after it, though x 120
    // still falls inside tile 0.
    const std::vector<Strip> past = {S(120, 0, 0), S(strip::kEndStripX, 0, 16, true)};
    p.generate(past, kHalf, {}, 0, nullptr, {});
    EXPECT_TRUE(p.get_mut(0, 0).cmds.empty());
}

TEST(Wide, OpaqueFullTileSpanBecomesTheBackground) {
    Wide w(768, 4);
    // Puts one alpha fill into tile 1, so that the opaque span drawn next has a command to clear.
    const std::vector<Strip> early = {S(300, 0, 0), S(strip::kEndStripX, 0, 16)};
    w.generate(early, kHalf, {}, 0, nullptr, {});
    ASSERT_EQ(w.get_mut(1, 0).cmds.size(), 1u);
    // The gap runs from 4 to 600. It covers tile 1 from 256 to 512 in full, but tile 0 only from
    // 4, so tile 0 keeps its commands.
    const std::vector<Strip> full = {S(0, 0, 16), S(600, 0, 32, true), S(strip::kEndStripX, 0, 48)};
    w.generate(full, kRed, {}, 0, nullptr, {});
    EXPECT_TRUE(w.get_mut(1, 0).cmds.empty());
    EXPECT_EQ(w.get_mut(1, 0).bg, std::get<paint::PremulColor>(kRed));
    EXPECT_FALSE(w.get_mut(0, 0).cmds.empty());
    // An opaque image paint keeps a fill command over a transparent background.
    Wide i(512, 4);
    encode::EncodedImage opaque_image;
    opaque_image.may_have_opacities = false;
    const std::vector<encode::EncodedPaint> enc = {encode::EncodedGradient{}, opaque_image};
    // The gap runs from 4 to 508, so tile 0 is filled from column 4 and tile 1 up to column 252,
    // and each also holds one alpha fill.
    const std::vector<Strip> gap = {S(0, 0, 0), S(508, 0, 16, true), S(strip::kEndStripX, 0, 32)};
    i.generate(gap, paint::IndexedPaint{1}, {}, 0, nullptr, enc);
    ASSERT_EQ(i.get_mut(0, 0).cmds.size(), 2u);  // the alpha fill and the gap's fill
    ASSERT_EQ(i.get_mut(1, 0).cmds.size(), 2u);
    // A gradient never counts as opaque.
    Wide g(512, 4);
    g.generate(gap, paint::IndexedPaint{0}, {}, 0, nullptr, enc);
    EXPECT_EQ(std::get<CmdFill>(g.get_mut(0, 0).cmds[1]).width, 252);
}

TEST(Wide, OutOfGridTileIsAnInternalFault) {
    Wide w(300, 8);
    try {
        // A 300 by 8 canvas has two columns and two rows, so column 2 here and row 2 below are the
        // first indices outside.
        w.get_mut(2, 0);
        FAIL();
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(), "attempted to access out-of-bounds wide tile");
    }
    EXPECT_THROW(w.get_mut(0, 2), InternalFault);
}

TEST(Wide, OpenLayerCountPastItsRecordsIsAnInternalFault) {
    // The count of layers needing buffers names a prefix of their records; a
    // count past the records is the slice fault, thrown before any command or
    // buffer is added to the tile.
    struct Case {
        const char* name;
        std::size_t records, len;
        bool fault;
    };
    const Case cases[] = {
        {"count within the records", 2, 2, false},
        {"count below the records", 2, 1, false},
        {"count past the records", 1, 2, true},
        {"count with no records", 0, 1, true},
    };
    for (const auto& c : cases) {
        NeedsBufLayerStack needs;
        // Regular layers get no command range of their own, so the tile's changes are just the
        // push commands and the buffer count.
        for (std::size_t i = 0; i < c.records; ++i)
            needs.stack.push_back({{LayerKind::Regular, std::uint32_t(i + 1)}, {}});
        needs.len = c.len;
        WideTile t(0, 0);
        if (c.fault) {
            try {
                t.ensure_layer_stack_bufs(needs, 0);
                ADD_FAILURE() << c.name << ": no fault";
            } catch (const InternalFault& f) {
                EXPECT_STREQ(f.what(), "range end index out of range for slice") << c.name;
            }
            EXPECT_TRUE(t.cmds.empty()) << c.name;
            EXPECT_EQ(t.n_bufs, 0u) << c.name;
        } else {
            t.ensure_layer_stack_bufs(needs, 0);
            EXPECT_EQ(t.cmds.size(), c.len) << c.name;
            EXPECT_EQ(t.n_bufs, c.len) << c.name;
        }
    }
}

TEST(Wide, ClipBoxLimitsRowsAndZeroClipTilesOnlyGrowTheLayerBox) {
    Wide w(600, 16);
    Clip c;
    // The box holds column 1 in rows 1 and 2.
    c.clip_bbox = {{1, 1, 2, 3}};
    w.clip_stack.push_back(c);
    Layer l;
    l.layer_id = 1;
    w.layer_stack.push_back(l);
    // Any count above 0 holds back commands in this tile, as it is not in a clipped filter layer.
    w.get_mut(1, 2).n_zero_clip = 1;
    // Row 0 lies above the box. In rows 1 and 2 the coverage stays within tile 0, left of the box,
    // and the gap behind it reaches tile 1. Row 3 ends the walk.
    const std::vector<Strip> s = {S(0, 0, 0), S(0, 4, 1024, true), S(strip::kEndStripX, 4, 1040, true),
                                  S(0, 8, 1040), S(strip::kEndStripX, 8, 2064, true), S(0, 12, 2064),
                                  S(strip::kEndStripX, 12, 3088, true)};
    w.generate(s, kHalf, {}, 0, nullptr, {});
    EXPECT_TRUE(w.get_mut(0, 1).cmds.empty());  // left of the box
    EXPECT_FALSE(w.get_mut(1, 1).cmds.empty());
    EXPECT_TRUE(w.get_mut(1, 2).cmds.empty());  // zero clip
    EXPECT_TRUE(w.get_mut(1, 3).cmds.empty());  // below the box
    // Row 2 is part of the layer's box although its only tile inside the clip took no command.
    EXPECT_EQ(w.layer_stack.back().wtile_bbox, (WideTilesBbox{{1, 1, 2, 3}}));
}

TEST(Wide, OpenLayerBuffersArePushedWhereDrawingLands) {
    Wide w(512, 4);
    // The record says that layer 7 needs a buffer, but no tile has one yet; `generate` pushes it
    // on the first drawing in a tile.
    w.layers_needing_buf_stack.stack.push_back({{LayerKind::Filtered, 7}, {}});
    w.layers_needing_buf_stack.len = 1;
    Layer l;
    l.layer_id = 7;
    w.layer_stack.push_back(l);
    const std::vector<Strip> s = {S(4, 0, 0), S(strip::kEndStripX, 0, 16)};
    w.generate(s, kHalf, {}, 0, nullptr, {});
    const auto& t = w.get_mut(0, 0);
    ASSERT_EQ(t.cmds.size(), 2u);
    EXPECT_EQ(std::get<CmdPushBuf>(t.cmds[0]).kind, (LayerKind{LayerKind::Filtered, 7}));
    EXPECT_EQ(t.layer_cmd_ranges.at(7).full_range, (CmdRange{0, 2}));
    // Command 0 is the push, so the render range begins at the alpha fill behind it.
    EXPECT_EQ(t.layer_cmd_ranges.at(7).render_range, (CmdRange{1, 2}));
    EXPECT_EQ(w.layers_needing_buf_stack.stack[0].occupied_tiles, std::vector<std::size_t>{0});
    EXPECT_TRUE(w.get_mut(1, 0).cmds.empty());
}

// A later path drawn like a recent one shares its attributes; its alpha
// fills then count from that entry's coverage base, so base + offset must
// still land on the later path's own coverage bytes.
TEST(Wide, PathsDrawnAlikeShareAttributesAndKeepTheirCoverage) {
    const auto mask = std::make_shared<const mask::Mask>();
    // The two zeros compare equal as floats but differ in their sign bit, so these paints must not
    // share an entry.
    const paint::Paint negative_zero = paint::PremulColor{{-0.0f, 0, 0, 0.5}, 0x80000080u};
    const paint::Paint zero = paint::PremulColor{{0.0f, 0, 0, 0.5}, 0x80000080u};
    struct Draw {
        paint::Paint paint;
        paint::BlendMode blend;
        MaskRef mask;
    };
    struct Case {
        const char* name;
        std::vector<Draw> earlier;
        Draw later;
        std::size_t entries;   // fill attributes after both
        std::uint32_t shared;  // the later path's attributes index
    };
    const paint::BlendMode multiply{1, paint::kComposeSrcOver};
    const paint::Paint indexed = paint::IndexedPaint{3};
    // The last two cases sit on either side of the look-back limit. With four entries the match at
    // index 0 is the oldest one still examined; with five, index 0 is out of reach and a sixth
    // entry is added at index 5.
    const std::vector<Case> cases = {
        {"same colour", {{kHalf, {}, nullptr}}, {kHalf, {}, nullptr}, 1, 0},
        {"same indexed paint", {{indexed, {}, nullptr}}, {indexed, {}, nullptr}, 1, 0},
        {"same mask", {{kHalf, {}, mask}}, {kHalf, {}, mask}, 1, 0},
        {"other colour", {{kHalf, {}, nullptr}}, {kRed, {}, nullptr}, 2, 1},
        {"other index", {{indexed, {}, nullptr}}, {paint::IndexedPaint{4}, {}, nullptr}, 2, 1},
        {"colour against index", {{kHalf, {}, nullptr}}, {indexed, {}, nullptr}, 2, 1},
        {"other blend", {{kHalf, {}, nullptr}}, {kHalf, multiply, nullptr}, 2, 1},
        {"mask against none", {{kHalf, {}, nullptr}}, {kHalf, {}, mask}, 2, 1},
        {"signed zero", {{negative_zero, {}, nullptr}}, {zero, {}, nullptr}, 2, 1},
        {"four back", {{kHalf, {}, nullptr}, {kRed, {}, nullptr}, {indexed, {}, nullptr}, {zero, {}, nullptr}},
         {kHalf, {}, nullptr}, 4, 0},
        {"five back",
         {{kHalf, {}, nullptr}, {kRed, {}, nullptr}, {indexed, {}, nullptr}, {zero, {}, nullptr},
          {negative_zero, {}, nullptr}},
         {kHalf, {}, nullptr}, 6, 5},
    };
    for (const auto& c : cases) {
        Wide w(600, 8);
        // Every draw uses 16 bytes, so the later path starts at 16 times the number of earlier
        // ones: 64 in "four back", where the shared base is 0 and the offset has to be 64.
        std::uint32_t a = 0;
        for (const auto& d : c.earlier) {
            const std::vector<Strip> s = {S(8, 0, a), S(strip::kEndStripX, 0, a + 16)};
            w.generate(s, d.paint, d.blend, 0, d.mask, {});
            a += 16;
        }
        // Drawn in row 1, away from the earlier paths, so that its tile holds this one command.
        const std::vector<Strip> s = {S(40, 4, a), S(strip::kEndStripX, 4, a + 16)};
        w.generate(s, c.later.paint, c.later.blend, 0, c.later.mask, {});
        ASSERT_EQ(w.attrs.fill.size(), c.entries) << c.name;
        const auto& cmds = w.get_mut(0, 1).cmds;
        ASSERT_EQ(cmds.size(), 1u) << c.name;
        const auto& fill = std::get<CmdAlphaFill>(cmds[0]);
        EXPECT_EQ(fill.attrs_idx, c.shared) << c.name;
        EXPECT_EQ(w.attrs.fill[fill.attrs_idx].alpha_base_idx + fill.alpha_offset, a) << c.name;
        EXPECT_EQ(w.attrs.fill[fill.attrs_idx].mask, c.later.mask) << c.name;
    }
}

TEST(WideTilesBbox, ExpandByPixels) {
    const WideTilesBbox b{{2, 5, 3, 6}};
    // One pixel already costs a whole tile on each side: columns 2 to 3 become 1 to 4, rows 5 to 6
    // become 4 to 7.
    EXPECT_EQ(b.expand_by_pixels({-1, -1, 1, 1}, 4, 10), (WideTilesBbox{{1, 4, 4, 7}}));
    EXPECT_EQ(b.expand_by_pixels({-1000, -100, 1000, 100}, 4, 10), (WideTilesBbox{{0, 0, 4, 10}}));
    // Amounts that point inward count as 0, so the box stays as it was.
    EXPECT_EQ(b.expand_by_pixels({5, 5, -5, -5}, 4, 10), b);
}

// Strips of a real path through the wide tiles: every covered pixel is
// named by exactly one command.
TEST(Wide, PathStripsCoverTheirPixelsOnce) {
    strip_generator::StripGenerator g(700, 40, kLevelScalar);
    std::vector<flatten::PathEl> p = {flatten::PathEl::move_to(3.5, 2), flatten::PathEl::line_to(690, 10),
                                      flatten::PathEl::line_to(20, 37)};
    g.flatten(p, {});
    strip_generator::StripStorage st;
    g.generate_with_clip({}, st, strip::FillRule::NonZero);
    Wide w(700, 40);
    // A translucent paint keeps wholly covered tiles as fill commands; an opaque one would turn
    // them into background colour, which the count below does not see.
    w.generate(st.strips, kHalf, {}, 0, nullptr, {});
    for (std::uint32_t r = 0; r < w.height_tiles(); ++r)
        for (std::uint32_t c = 0; c < w.width_tiles(); ++c) {
            std::vector<int> seen(256, 0);
            for (const auto& cmd : w.get_mut(c, r).cmds) {
                std::uint32_t x = 0, wd = 0;
                if (auto* f = std::get_if<CmdFill>(&cmd)) x = f->x, wd = f->width;
                if (auto* a = std::get_if<CmdAlphaFill>(&cmd)) {
                    x = a->x, wd = a->width;
                    EXPECT_LE(a->alpha_offset + 4 * wd, st.alphas.size());
                }
                // Has to hold before the loop below, which indexes the 256 counters with these
                // columns.
                ASSERT_LE(x + wd, 256u);
                for (std::uint32_t i = x; i < x + wd; ++i) ++seen[i];
            }
            // Pixels outside the triangle stay at 0, so the test is for an upper bound: a count of
            // 2 would blend the paint twice.
            for (int v : seen) EXPECT_LE(v, 1);
        }
}

}  // namespace
}  // namespace sprent_common::coarse
