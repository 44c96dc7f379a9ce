// Every bare CFF program embedded in the font and CJK corpus folders (taken
// out with `mutool extract`), reordered: FreeType reads the new program, and
// each of its glyphs has the outline and advance of the source glyph it was
// made from, CID-keyed programs (with their Font DICTs) included.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H

#include "fonts/cff_order.h"
#include "fonts/corpus_programs.h"
#include "fonts/pdf/sfnt.h"
#include "testing/corpus.h"

namespace dovel_fonts::cff {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SourceOutline {
    long advance = 0;
    std::vector<std::pair<long, long>> points;
    friend bool operator==(const SourceOutline&, const SourceOutline&) = default;
};

std::optional<SourceOutline> load_outline(FT_Face f, std::uint32_t index) {
    if (FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return std::nullopt;
    SourceOutline o{f->glyph->advance.x, {}};
    for (int i = 0; i < f->glyph->outline.n_points; ++i)
        o.points.emplace_back(f->glyph->outline.points[i].x, f->glyph->outline.points[i].y);
    return o;
}

TEST(CffOrderCorpus, ReorderedGlyphsKeepTheirOutlines) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool is not installed";
    // Programs excused, by file and extracted name, with the reason.
    const std::map<std::string, std::string> excused = {};
    std::size_t programs = 0, cid_keyed = 0, agreed = 0;
    std::vector<std::string> differences;
    for (const auto& [label, program] : testing::extracted_programs({"fonts", "text-rtl-cjk"}, {".cff", ".cid"})) {
        auto source = pdf::FtFace::open(program);
        if (!source || source->num_glyphs() < 2) continue;  // counted when FreeType reads it
        ++programs;
        if (excused.contains(label)) continue;
        FT_Face src = reinterpret_cast<FT_Face>(source->handle());
        FT_Bool is_cid = 0;
        FT_Get_CID_Is_Internally_CID_Keyed(src, &is_cid);
        cid_keyed += is_cid ? 1 : 0;
        // The glyph count (FreeType counts CIDs for a CID-keyed program).
        std::uint32_t glyphs = source->num_glyphs();
        if (is_cid) {
            FT_UInt cid = 0;
            glyphs = 0;
            while (FT_Get_CID_From_Glyph_Index(src, glyphs, &cid) == 0 && glyphs < 0x10000) ++glyphs;
        }
        // Glyphs from the last to the first, then .notdef and the first again.
        std::vector<std::uint32_t> order;
        for (std::uint32_t g = glyphs; g-- > 0 && order.size() < 300;) order.push_back(g);
        order.push_back(0);
        order.push_back(order.front());
        auto made = reorder(program, order);
        if (!made) {
            differences.push_back(label + ": refused: " + made.error().message());
            continue;
        }
        auto out = pdf::FtFace::open(*made);
        if (!out || out->num_glyphs() != order.size() + 1) {
            differences.push_back(label + ": FreeType does not read the new program whole");
            continue;
        }
        FT_Face dst = reinterpret_cast<FT_Face>(out->handle());
        std::string problem;
        for (std::size_t k = 1; k <= order.size() && problem.empty(); ++k) {
            // A bare CID-keyed program is addressed by CID in FreeType.
            FT_UInt index = order[k - 1];
            if (is_cid && FT_Get_CID_From_Glyph_Index(src, order[k - 1], &index) != 0) index = order[k - 1];
            auto want = load_outline(src, index);
            auto got = load_outline(dst, static_cast<std::uint32_t>(k));
            if (want.has_value() != got.has_value() || (want && *want != *got))
                problem = fmt::format("glyph {} differs from source glyph {}", k, order[k - 1]);
        }
        if (problem.empty()) ++agreed;
        else differences.push_back(label + ": " + problem);
    }
    std::string listed;
    for (const auto& d : differences) listed += d + "\n";
    std::printf("CFF programs %zu (%zu CID-keyed), excused %zu, agreeing %zu\n", programs, cid_keyed, excused.size(),
                agreed);
    EXPECT_GT(programs, 10u);
    EXPECT_GT(cid_keyed, 2u);
    EXPECT_EQ(agreed + excused.size(), programs) << listed;
}

}  // namespace
}  // namespace dovel_fonts::cff
