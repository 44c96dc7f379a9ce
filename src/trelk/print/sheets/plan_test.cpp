/*
 * Runs plan on a few hand-made sheets, or on none, and checks the edits it returns or the exact
 * error sentence. Tests without shrink cover turns and size mismatches; tests with shrink cover
 * the scale, the shift and the handling of margins. Success is asserted before edits are read, as
 * a failed ASSERT leaves the test at once.
 */
#include "trelk/print/sheets/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace trelk_print::sheets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both boxes get the same rectangle; plan reads only the crop box and the rotation.
Sheet sheet(double x0, double y0, double x1, double y1, std::uint32_t rotate = 0) {
    Sheet s;
    s.media_box = s.crop_box = Rect{x0, y0, x1, y1};
    s.rotate = rotate;
    return s;
}

// With shrink off the sheet must also match the paper after its turn, so every row has a size that
// fits. The turn is added to the sheet's own rotation modulo 360: 90 + 270 gives 0 in the first
// row, and 270 + 270 gives 180 in the row that wraps.
TEST(Plan, TurnsOnlyWhatTheOrientationNeeds) {
    struct Case {
        const char* what;
        double w, h;
        Sheet sheet;
        std::optional<std::uint32_t> rotate;  // none: no edit
    };
    const Case cases[] = {
        {"A4 sheet displayed landscape on A4", 595.28, 841.89, sheet(0, 0, 595.28, 841.89, 90), 0},
        {"portrait sheet on landscape letter", 792, 612, sheet(0, 0, 612, 792, 0), 90},
        {"landscape sheet rotated to portrait", 792, 612, sheet(0, 0, 792, 612, 90), 180},
        {"already displayed landscape", 792, 612, sheet(0, 0, 612, 792, 270), std::nullopt},
        {"landscape sheet on portrait paper", 612, 792, sheet(0, 0, 792, 612, 0), 270},
        {"landscape sheet turned by 270 wraps", 612, 792, sheet(0, 0, 612, 792, 270), 180},
        {"matching sheet", 612, 792, sheet(0, 0, 612, 792, 0), std::nullopt},
        {"square sheet on square paper", 600, 600, sheet(0, 0, 600, 600, 0), std::nullopt},
        {"sides within the dead band", 600, 600.5, sheet(0, 0, 600.5, 600, 0), std::nullopt},
        {"offset crop box", 612, 792, sheet(10, 20, 622, 812, 180), std::nullopt},
    };
    for (const Case& c : cases) {
        auto edits = plan({c.sheet}, c.w, c.h, false, 0);
        // The streamed message is evaluated only when the assertion fails, so error() isn't called
        // on a result that holds edits.
        ASSERT_TRUE(edits) << c.what << ": " << edits.error();
        if (!c.rotate) {
            EXPECT_TRUE(edits->empty()) << c.what;
            continue;
        }
        ASSERT_EQ(edits->size(), 1u) << c.what;
        EXPECT_EQ((*edits)[0], (Edit{std::nullopt, 0, *c.rotate})) << c.what;
    }
}

// At 300 x 300.4 the sides differ by less than the 0.5 slack, so neither orientation asks for a
// turn. An edit still comes back, because the sheet is smaller than the paper and has to be
// centred.
TEST(Plan, SquareSheetsNeverTurnOnAnyPaper) {
    for (auto [w, h] : {std::pair{792.0, 612.0}, {612.0, 792.0}}) {
        auto edits = plan({sheet(0, 0, 300, 300.4)}, w, h, true, 0);
        ASSERT_TRUE(edits);
        ASSERT_EQ(edits->size(), 1u);
        EXPECT_EQ((*edits)[0].rotate, 0u);
        ASSERT_TRUE((*edits)[0].fit);
    }
}

TEST(Plan, MixedSizesFailAtTheFirstSheetWithoutShrink) {
    // Both sides are off by exactly 0.5, the largest difference that still matches.
    auto ok = plan({sheet(0, 0, 612.5, 792.5)}, 612, 792, false, 0);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->empty());
    // 612.51 is just past the slack. The error names sheet 2, counted from 1, and the third sheet
    // is never reached.
    auto bad = plan({sheet(0, 0, 612, 792), sheet(0, 0, 612.51, 792), sheet(0, 0, 1, 1)}, 612, 792, false, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "Windows prints one paper size per job: sheet 2 is 8.51 \u00D7 11.00 in, the job's paper 8.50 \u00D7 "
              "11.00 in; print the sheets of each size separately");
    // The oriented size is named: a turned A3 sheet on landscape letter.
    auto turned = plan({sheet(0, 0, 841.89, 1190.55)}, 792, 612, false, 0);
    ASSERT_FALSE(turned);
    EXPECT_EQ(turned.error(),
              "Windows prints one paper size per job: sheet 1 is 16.54 \u00D7 11.69 in, the job's paper 11.00 \u00D7 "
              "8.50 in; print the sheets of each size separately");
}

TEST(Plan, UnusablePapersFailBeforeAnySheet) {
    const std::pair<double, double> papers[] = {{0, 792}, {612, 0}, {-612, 792}, {kInf, 792},
                                                {612, kNaN}, {kNaN, kNaN}, {612, -kInf}};
    for (auto [w, h] : papers) {
        // With no sheets at all, the error can only come from the paper check that runs before the
        // loop.
        auto edits = plan({}, w, h, true, 12);
        ASSERT_FALSE(edits) << w << " x " << h;
        EXPECT_EQ(edits.error(), "the printer reported a paper size that is not usable");
    }
}

TEST(Plan, ShrinkScalesByTheMarginAndCentres) {
    const double W = 612, H = 792;
    struct Case {
        const char* what;
        Sheet sheet;
        double margin;
        std::optional<PaperFit> fit;  // none: no edit
    };
    // 588 / 612 is about 0.961, below 768 / 792 at about 0.970, so the width sets the scale. The
    // shift is then 12 across and about 15.5 up.
    const double s12 = (W - 24) / W;  // the smaller quotient for letter
    const Case cases[] = {
        {"exact size, no margin", sheet(0, 0, 612, 792), 0, std::nullopt},
        {"exact size, 12 pt margin", sheet(0, 0, 612, 792), 12,
         PaperFit{{0, 0, 612, 792}, {612, 792}, {s12, 0, 0, s12, (W - W * s12) / 2, (H - H * s12) / 2}}},
        {"smaller sheet is centred, not enlarged", sheet(0, 0, 300, 400), 12,
         PaperFit{{0, 0, 300, 400}, {612, 792}, {1, 0, 0, 1, 156, 196}}},
        {"offset corner is placed", sheet(10, 20, 310, 420), 0,
         PaperFit{{10, 20, 300, 400}, {612, 792}, {1, 0, 0, 1, 146, 176}}},
        {"margin of half the shorter side is ignored", sheet(0, 0, 612, 792), 306, std::nullopt},
        {"negative margin is ignored", sheet(0, 0, 612, 792), -5, std::nullopt},
        {"infinite margin is ignored", sheet(0, 0, 612, 792), kInf, std::nullopt},
        {"NaN margin is ignored", sheet(0, 0, 612, 792), kNaN, std::nullopt},
        {"twice the paper", sheet(0, 0, 1224, 1584), 0,
         PaperFit{{0, 0, 1224, 1584}, {612, 792}, {0.5, 0, 0, 0.5, 0, 0}}},
    };
    for (const Case& c : cases) {
        auto edits = plan({c.sheet}, W, H, true, c.margin);
        ASSERT_TRUE(edits) << c.what;
        if (!c.fit) {
            EXPECT_TRUE(edits->empty()) << c.what;
            continue;
        }
        ASSERT_EQ(edits->size(), 1u) << c.what;
        const Edit& e = (*edits)[0];
        EXPECT_EQ(e.rotate, 0u) << c.what;
        ASSERT_TRUE(e.fit) << c.what;
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(e.fit->crop[k], c.fit->crop[k]) << c.what << " crop " << k;
        for (int k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(e.fit->paper_size[k], c.fit->paper_size[k]) << c.what;
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(e.fit->matrix[k], c.fit->matrix[k], 1e-9) << c.what << " matrix " << k;
    }
}

TEST(Plan, ShrinkOfATurnedSheetUsesThePaperInTheSheetsFrame) {
    // A4 portrait sheet on landscape A4 paper: turned by 90, the paper seen
    // from the sheet is portrait again.
    auto edits = plan({sheet(0, 0, 595.28, 841.89), sheet(0, 0, 700, 900, 0)}, 841.89, 595.28, true, 10);
    ASSERT_TRUE(edits);
    ASSERT_EQ(edits->size(), 2u);
    const Edit& a = (*edits)[0];
    EXPECT_EQ(a.sheet, 0u);
    EXPECT_EQ(a.rotate, 90u);
    ASSERT_TRUE(a.fit);
    EXPECT_DOUBLE_EQ(a.fit->paper_size[0], 595.28);
    EXPECT_DOUBLE_EQ(a.fit->paper_size[1], 841.89);
    // The turned sheet lies with its long side along the paper's long side; the second quotient,
    // 575.28 / 595.28, is the smaller.
    const double s = std::min((841.89 - 20) / 841.89, (595.28 - 20) / 595.28);
    EXPECT_DOUBLE_EQ(a.fit->matrix[0], s);
    EXPECT_DOUBLE_EQ(a.fit->matrix[3], s);
    // The short side sets the scale, so this shift equals the margin: (595.28 - 575.28) / 2 = 10.
    EXPECT_NEAR(a.fit->matrix[4], (595.28 - 595.28 * s) / 2, 1e-9);
    EXPECT_NEAR(a.fit->matrix[5], (841.89 - 841.89 * s) / 2, 1e-9);
    // The scaled sheet stays at least the margin from each edge.
    EXPECT_GE(a.fit->matrix[4], 10 - 1e-9);
    EXPECT_EQ((*edits)[1].sheet, 1u);
    // The 700 x 900 sheet is portrait as well, so it takes the same turn; its edit carries its own
    // index.
    EXPECT_EQ((*edits)[1].rotate, 90u);
}

// Twice a margin of 1e308 overflows to infinity, which fails the bound in plan, so the margin
// counts as 0. The scale is about 6.12e-306: tiny, but not rounded down to 0.
TEST(Plan, HugeSheetsShrinkToAPositiveScale) {
    auto edits = plan({sheet(0, 0, 1e308, 1e308)}, 612, 792, true, 1e308);
    ASSERT_TRUE(edits);
    ASSERT_EQ(edits->size(), 1u);
    ASSERT_TRUE((*edits)[0].fit);
    EXPECT_GT((*edits)[0].fit->matrix[0], 0);
    EXPECT_LE((*edits)[0].fit->matrix[0], 1);
}

}  // namespace
}  // namespace trelk_print::sheets
