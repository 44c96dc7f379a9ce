/*
 * Checks `reorder` on the CFF table of an installed Inter font by letting FreeType read both
 * programs and comparing glyphs, then checks that malformed tables and glyph numbers out of range
 * are refused. The comparisons with real font data need that font; without it the first test is
 * skipped and the second runs on its handmade inputs only.
 */
#include "fonts/cff_order.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "fonts/pdf/sfnt.h"
#include "fonts/trelk.h"

namespace dovel_fonts::cff {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outline {
    long advance;
    std::vector<std::pair<long, long>> points;
    std::vector<short> ends;
    friend bool operator==(const Outline&, const Outline&) = default;
};

// Unscaled and unhinted loading gives the outline in font units, so the two programs can be
// compared exactly.
Outline load(const pdf::FtFace& face, std::uint32_t gid) {
    FT_Face f = reinterpret_cast<FT_Face>(face.handle());
    EXPECT_EQ(FT_Load_Glyph(f, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0) << gid;
    Outline o{f->glyph->advance.x, {}, {}};
    for (int i = 0; i < f->glyph->outline.n_points; ++i)
        o.points.emplace_back(f->glyph->outline.points[i].x, f->glyph->outline.points[i].y);
    for (int i = 0; i < f->glyph->outline.n_contours; ++i) o.ends.push_back(f->glyph->outline.contours[i]);
    return o;
}

TEST(CffOrder, GlyphKIsTheKthChosenGlyph) {
    const auto& program = trelk::INTER_REGULAR_FACE.program();
    if (program->empty()) GTEST_SKIP() << "fonts-inter is not installed";
    auto table = pdf::sfnt_table(*program, pdf::tag("CFF "));
    ASSERT_TRUE(table);
    auto source = pdf::FtFace::open(Bytes(table->begin(), table->end()));
    ASSERT_TRUE(source);
    // Covers repeated glyphs, the source's last glyph and .notdef chosen as an ordinary glyph.
    const std::vector<std::uint32_t> order = {36, 36, 5, 1, source->num_glyphs() - 1, 200, 0, 36};
    auto out = reorder(*table, order);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_LT(out->size(), table->size());
    auto made = pdf::FtFace::open(*out);
    ASSERT_TRUE(made);
    // One more than was asked for, because .notdef is put in front.
    ASSERT_EQ(made->num_glyphs(), order.size() + 1);
    EXPECT_EQ(load(*made, 0), load(*source, 0));
    for (std::size_t k = 1; k <= order.size(); ++k) EXPECT_EQ(load(*made, k), load(*source, order[k - 1])) << k;
}

TEST(CffOrder, DamagedOrUnsuitableProgramsAreRefused) {
    const auto& program = trelk::INTER_REGULAR_FACE.program();
    // Nothing at all, a header with no Name INDEX behind it, a major version other than 1, and
    // bytes that are all FF.
    std::vector<Bytes> inputs = {{}, {1, 0, 4, 4}, {2, 0, 4, 4, 0, 0}, Bytes(64, 0xFF)};
    if (!program->empty()) {
        auto table = *pdf::sfnt_table(*program, pdf::tag("CFF "));
        for (std::size_t cut : {std::size_t{10}, std::size_t{200}, table.size() / 2})
            inputs.emplace_back(table.begin(), table.begin() + static_cast<long>(cut));
    }
    const std::uint32_t order[] = {1, 2};
    for (const Bytes& in : inputs) EXPECT_FALSE(reorder(in, order)) << in.size();
    if (!program->empty()) {
        auto table = *pdf::sfnt_table(*program, pdf::tag("CFF "));
        // An INDEX counts at most 65535 glyphs, so 1 << 20 is out of range for every source.
        // Comparing the message shows that the glyph was refused, not the table.
        const std::uint32_t beyond[] = {1, 1u << 20};
        EXPECT_EQ(reorder(table, beyond).error().message(), "a mapped glyph is not in the font program");
    }
}

}  // namespace
}  // namespace dovel_fonts::cff
