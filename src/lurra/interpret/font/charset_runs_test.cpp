// The charset runs against a plain table per glyph and a map keeping the
// first glyph of each CID: ranges, scattered CIDs, repeated and overlapping
// CIDs, the ends of the 32-bit range.
#include "lurra/interpret/font/charset_runs.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace lurra_interpret::font::charset_runs {
namespace {

// Every glyph past the end and every CID from 0 to a little past the highest
// (and the ones near the top of the range) answer as the plain tables do.
void expect_same_as_tables(const std::vector<std::uint32_t>& cids, const std::string& what) {
    // The map's emplace keeps the first glyph stored for a CID and ignores later ones, which is
    // the rule glyph_of must follow.
    CharsetRuns runs;
    std::map<std::uint32_t, std::uint32_t> first_glyph;
    for (std::uint32_t g = 0; g < cids.size(); ++g) {
        runs.push(cids[g]);
        first_glyph.emplace(cids[g], g);
    }
    runs.finish();
    ASSERT_EQ(runs.size(), cids.size()) << what;
    // Three glyphs past the end are asked as well and must give nothing, also for the empty
    // charset.
    for (std::uint32_t g = 0; g < cids.size() + 3; ++g) {
        const auto want = g < cids.size() ? std::optional(cids[g]) : std::nullopt;
        ASSERT_EQ(runs.cid_of(g), want) << what << " glyph " << g;
    }
    std::vector<std::uint32_t> probe;
    std::uint32_t top = 0;
    for (auto c : cids) top = std::max(top, c);
    // The dense probe stops at 200,000 because a case may hold CIDs near 0xFFFFFFFF. Higher CIDs
    // are covered by the neighbours probed below.
    for (std::uint32_t c = 0; c <= std::min<std::uint32_t>(top, 200'000); ++c) probe.push_back(c);
    // The sums are taken in 64 bits, so that two below CID 0 or two above 0xFFFFFFFF is dropped
    // instead of wrapping to the other end.
    for (auto c : cids)
        for (std::int64_t d = -2; d <= 2; ++d)
            if (std::int64_t{c} + d >= 0 && std::int64_t{c} + d <= 0xFFFF'FFFFll)
                probe.push_back(static_cast<std::uint32_t>(c + d));
    // Probed for each list, so the highest CID is asked even where no glyph is near it.
    probe.push_back(0xFFFF'FFFFu);
    for (auto c : probe) {
        auto it = first_glyph.find(c);
        const auto want = it == first_glyph.end() ? std::nullopt : std::optional(it->second);
        ASSERT_EQ(runs.glyph_of(c), want) << what << " cid " << c;
    }
}

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t n) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < n; ++i) v.push_back(from + i);
    return v;
}

std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST(CharsetRuns, AnswersAsATablePerGlyphAndTheFirstGlyphOfEachCid) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> cids;
    };
    // In "a later range over an earlier one", CIDs 5 to 9 are carried by glyphs 5 to 9 and again
    // by glyphs 10 to 14. The lower glyphs must answer, while CIDs 10 to 14 belong to glyphs 15 to
    // 19.
    const Case cases[] = {
        {"empty", {}},
        {"notdef only", {0}},
        {"one range", range(0, 1000)},
        {"ranges with gaps", join({range(0, 10), range(100, 5), range(50, 20)})},
        {"scattered", {0, 7, 3, 900, 12, 13, 14, 2}},
        {"repeated CID", {0, 5, 5, 5, 6}},
        {"a later range over an earlier one", join({range(0, 10), range(5, 10)})},
        {"a later range inside an earlier one", join({range(0, 10), range(3, 2)})},
        {"a later range around earlier ones", join({{0, 4, 8}, range(2, 10)})},
        {"touching ranges in CID order", join({range(10, 5), range(0, 10), range(15, 3)})},
        {"descending", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"the top of the range", {0, 0xFFFF'FFFEu, 0xFFFF'FFFFu, 0, 1}},
        {"the top, then wrapping", {0xFFFF'FFFFu, 0, 1, 2}},
    };
    for (const auto& c : cases) expect_same_as_tables(c.cids, c.what);
}

TEST(CharsetRuns, SeededChainsOfShortRangesWithRepeats) {
    // The fixed seed gives the same charsets on each run, so a failing round can be repeated. Up
    // to 40 pieces of up to 30 CIDs fall within 0 to 328, which makes overlaps frequent.
    std::mt19937 rng(81);
    for (int round = 0; round < 60; ++round) {
        std::vector<std::uint32_t> cids;
        const int pieces = 1 + static_cast<int>(rng() % 40);
        for (int p = 0; p < pieces; ++p) {
            const auto from = static_cast<std::uint32_t>(rng() % 300);
            const auto n = static_cast<std::uint32_t>(1 + rng() % 30);
            auto r = range(from, n);
            cids.insert(cids.end(), r.begin(), r.end());
        }
        expect_same_as_tables(cids, "round " + std::to_string(round));
    }
}

TEST(CharsetRuns, AFullCharsetInRangesHoldsOneEntryPerRangeEachWay) {
    CharsetRuns runs;
    // The sizes add up to 65,536 glyphs. The third range ends at CID 30,000, where the second one
    // begins, so in CID order it must be cut to 20,000 to 29,999, leaving three runs each way.
    for (auto c : join({range(0, 20'000), range(30'000, 35'535), range(20'000, 10'001)})) runs.push(c);
    runs.finish();
    EXPECT_EQ(runs.size(), 65'536u);
    EXPECT_EQ(runs.run_count(), 6u);
    EXPECT_EQ(runs.glyph_of(29'999), 20'000u + 35'535u + 9'999u);
    // CID 30,000 is carried by glyph 20,000 and again by the last glyph.
    EXPECT_EQ(runs.glyph_of(30'000), 20'000u);
}

}  // namespace
}  // namespace lurra_interpret::font::charset_runs
