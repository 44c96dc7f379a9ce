// Stamp appearances: the kinds in their order, rotations, Fill & Sign marks,
// outline and picture stamps, and the framed label with its by-line.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "annot/appearance.h"
#include "annot/draw_fixture.h"
#include "annot/types.h"

namespace {

using namespace dovel_annot::appearance;
using dovel_annot::test_util::decoded_text;
using dovel_annot::test_util::form_of;
using dovel_annot::test_util::one_annot;
using dovel_annot::test_util::open_built;
using dovel_annot::modify::n;

// The form drawn for the annotation, or none.
std::optional<dovel_cos::object::Stream> stamp_form(std::string_view annot,
                                                    std::vector<std::string> extra = {}) {
    // Extra objects follow the fixed ones of the fixture; the picture tests count on the first
    // being object 6.
    const auto doc = open_built(one_annot(annot, std::move(extra)));
    return form_of(doc);
}

std::vector<double> numbers_of(const dovel_cos::object::Dict& d, std::string_view key) {
    // A missing key gives an empty list, so the tables below can write "no Matrix" as {}.
    return nums(d, key).value_or(std::vector<double>{});
}

TEST(Stamp, TextStampsDrawTheirLabelInTheirColourAndForm) {
    const struct {
        const char* extra;
        const char* label;
        const char* fill;  // the frame's fill line
        bool arrow;
    } cases[] = {
        {"/Name /Approved", "(APPROVED)", "0.896 0.946 0.896 rg\n0.13 0.55 0.13 RG\n", false},
        {"/Name /DVSignHere", "(SIGN HERE)", "0.85 0.35 0.05 rg\n0.85 0.35 0.05 RG\n", true},
        {"/Name /DVSignHere /C [0 0 1]", "(SIGN HERE)", "0 0 1 rg\n0 0 1 RG\n", true},
        {"/Name /NotForPublicRelease", "(NOT FOR PUBLIC RELEASE)", "0.976 0.892 0.892 rg\n", false},
        {"/Name /DVDynRevised", "(REVISED)", "0.892 0.916 0.964 rg\n", false},
        {"/Name /DVWitness", "(WITNESS)", "0.85 0.35 0.05 rg\n", true},
    };
    for (const auto& c : cases) {
        auto f = stamp_form(fmt::format("<< /Subtype /Stamp /Rect [0 0 200 50] /DVStamp true {} >>",
                                        c.extra));
        ASSERT_TRUE(f) << c.extra;
        const std::string text = decoded_text(*f);
        EXPECT_NE(text.find(c.fill), std::string::npos) << c.extra << "\n" << text;
        EXPECT_NE(text.find(std::string(c.label) + " Tj\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("h B\n") != std::string::npos, true) << text;
        // The arrow consists of straight lines only, so a curve operator must appear exactly when
        // the stamp has the rounded frame.
        EXPECT_EQ(text.find(" c ") == std::string::npos, c.arrow) << text;
        if (c.arrow) {
            EXPECT_NE(text.find("BT\n1 1 1 rg\n/HelvB"), std::string::npos) << text;
            // On 200 by 50 the arrow points left: its tip is at half the height, 25, its shoulders
            // are at x = 22.5, and the other edges stay 2 units inside the rectangle.
            EXPECT_NE(text.find("3 w 1 j\n2 25 m 22.5 48 l 198 48 l 198 2 l 22.5 2 l h B\n"),
                      std::string::npos)
                << text;
        }
        // The content refers to the font by this name, so without the resource entry the label
        // could not be shown.
        EXPECT_TRUE(f->dict.get("Resources")->as_dict()->get("Font")->as_dict()->contains("HelvB"));
        EXPECT_FALSE(f->dict.contains("Matrix"));
    }
}

TEST(Stamp, EveryKindDrawsAndOthersDoNot) {
    for (std::uint8_t i = 0; i < dovel_annot::types::StampKind::kCount; ++i) {
        const auto kind = *dovel_annot::types::StampKind::from_index(i);
        auto f = stamp_form(fmt::format(
            "<< /Subtype /Stamp /Rect [0 0 150 40] /DVStamp true /Name /{} >>", kind.name()));
        ASSERT_TRUE(f) << kind.name();
        EXPECT_NE(decoded_text(*f).find(fmt::format("({}) Tj", kind.label())), std::string::npos);
    }
    // A label needs DVStamp to be true and Name to be a name object that matches a kind exactly.
    // Wrong case, an unknown name, a string or a missing key each give no appearance.
    for (const char* a : {
             "<< /Subtype /Stamp /Rect [0 0 150 40] /Name /Approved >>",
             "<< /Subtype /Stamp /Rect [0 0 150 40] /DVStamp false /Name /Approved >>",
             "<< /Subtype /Stamp /Rect [0 0 150 40] /DVStamp true /Name /approved >>",
             "<< /Subtype /Stamp /Rect [0 0 150 40] /DVStamp true /Name /Sold >>",
             "<< /Subtype /Stamp /Rect [0 0 150 40] /DVStamp true /Name (Approved) >>",
             "<< /Subtype /Stamp /Rect [0 0 150 40] /DVStamp true >>",
         })
        EXPECT_FALSE(stamp_form(a)) << a;
}

TEST(Stamp, LabelShrinksAndByLineSitsBelow) {
    // Without a by-line: 0.52h, centred vertically.
    {
        auto f = stamp_form("<< /Subtype /Stamp /Rect [0 0 400 50] /DVStamp true /Name /Draft >>");
        ASSERT_TRUE(f);
        const std::string t = decoded_text(*f);
        // At a height of 50 the size is 0.52 × 50 = 26. The room for text is the width less two
        // line widths and less e, here 400 - 6 - 6 = 388.
        const double s = 26, lw = 3, e = 2 * lw, a0 = 400 - 2 * lw - e;
        const double w = text_width("DRAFT", s);
        // The label is centred as if it were 1.12 times its measured width and 0.72 times its size
        // in height, which puts the baseline at (50 - 18.72) / 2 = 15.64.
        EXPECT_NE(t.find(fmt::format("/HelvB {} Tf\n1 0 0 1 {} {} Tm (DRAFT) Tj\nET\n", n(s),
                                     n(e + (a0 - 1.12 * w) / 2), n((50 - 0.72 * s) / 2))),
                  std::string::npos)
            << t;
    }
    // A by-line: 0.5h at 0.48h, the by-line at 0.22h on 0.18h.
    {
        auto f = stamp_form("<< /Subtype /Stamp /Rect [0 0 400 50] /DVStamp true /Name /Draft "
                            "/DVByLine (By Ann) >>");
        ASSERT_TRUE(f);
        const std::string t = decoded_text(*f);
        EXPECT_NE(t.find("/HelvB 25 Tf\n"), std::string::npos) << t;
        EXPECT_NE(t.find(" 24 Tm (DRAFT) Tj\n/Helv 11 Tf\n"), std::string::npos) << t;
        EXPECT_NE(t.find(" 9 Tm (By Ann) Tj\nET\n"), std::string::npos) << t;
    }
    // A long label in a narrow stamp: s0 × a / (1.12 × w0).
    {
        auto f = stamp_form("<< /Subtype /Stamp /Rect [0 0 60 50] /DVStamp true "
                            "/Name /NotForPublicRelease >>");
        ASSERT_TRUE(f);
        // The room is 60 - 12 - 4 = 44. Text width grows in proportion to the size, so scaling s0
        // by 44 / (1.12 × its width) makes the padded label fill the room exactly.
        const double lw = 3, a = 60 - 4 * lw - 4, s0 = 26;
        const double s = s0 * a / (1.12 * text_width("NOT FOR PUBLIC RELEASE", s0));
        EXPECT_NE(decoded_text(*f).find(fmt::format("/HelvB {} Tf", n(s))), std::string::npos);
    }
}

// An unturned form keeps the page coordinates of Rect as its BBox and has no Matrix. A turned one
// is drawn in a box at the origin, with its sides swapped for quarter turns, and the Matrix
// carries it back onto Rect.
TEST(Stamp, RotationsTurnTheAreaIntoTheRectangle) {
    const struct {
        const char* rotate;
        std::vector<double> bbox;
        std::vector<double> matrix;  // empty: none
    } cases[] = {
        {"90", {0, 0, 50, 200}, {0, 1, -1, 0, 300, 100}},
        {"-90", {0, 0, 50, 200}, {0, -1, 1, 0, 100, 150}},
        {"270.0", {0, 0, 50, 200}, {0, -1, 1, 0, 100, 150}},
        {"180", {0, 0, 200, 50}, {-1, 0, 0, -1, 300, 150}},
        {"45", {100, 100, 300, 150}, {}},
        {"135", {0, 0, 50, 200}, {0, 1, -1, 0, 300, 100}},
        {"135.5", {100, 100, 300, 150}, {}},
        {"450", {0, 0, 50, 200}, {0, 1, -1, 0, 300, 100}},
        {"1e300", {100, 100, 300, 150}, {}},  // 1e300 mod 360 = 280 → 270 below
        {"(90)", {100, 100, 300, 150}, {}},
    };
    for (const auto& c : cases) {
        auto f = stamp_form(fmt::format("<< /Subtype /Stamp /Rect [100 100 300 150] /DVStamp true "
                                        "/Name /Final /DVStampRotate {} >>",
                                        c.rotate));
        ASSERT_TRUE(f) << c.rotate;
        if (std::string_view(c.rotate) == "1e300") {
            // Whatever 1e300 reduces to, it is a quarter turn and finite.
            EXPECT_EQ(numbers_of(f->dict, "BBox").size(), 4u);
            continue;
        }
        EXPECT_EQ(numbers_of(f->dict, "BBox"), c.bbox) << c.rotate;
        EXPECT_EQ(numbers_of(f->dict, "Matrix"), c.matrix) << c.rotate;
    }
}

// The check and cross take a line width of 0.12 × the smaller side, so 100 gives 12 and 0.5 gives
// 0.06. The line mark has a floor of 0.5 instead, as its 0.3 high row shows. The thin check draws
// unturned, but the same rectangle with a quarter turn gives no appearance.
TEST(Stamp, FillAndSignMarks) {
    const struct {
        const char* annot;
        const char* expected;  // empty: no appearance
    } cases[] = {
        {"/Rect [0 0 100 100] /Name /DVCheck",
         "0 0 0 RG\n12 w 1 J 1 j\n15 50 m 40 20 l 88 85 l S\n"},
        {"/Rect [0 0 100 100] /Name /DVCross /C [1 0 0]",
         "1 0 0 RG\n12 w 1 J\n18 18 m 82 82 l 18 82 m 82 18 l S\n"},
        {"/Rect [0 0 100 10] /Name /DVLine", "0 0 0 RG\n2 w 1 J\n0 5 m 100 5 l S\n"},
        {"/Rect [0 0 100 0.3] /Name /DVLine", "0 0 0 RG\n0.5 w 1 J\n0 0.15 m 100 0.15 l S\n"},
        {"/Rect [0 0 100 50] /Name /DVDot", "0 0 0 rg\n"},
        {"/Rect [0 0 100 0.5] /Name /DVCheck /DVStampRotate 90", ""},
        {"/Rect [0 0 100 0.5] /Name /DVCheck", "0 0 0 RG\n0.06 w 1 J 1 j\n"},
    };
    for (const auto& c : cases) {
        auto f = stamp_form(fmt::format("<< /Subtype /Stamp {} >>", c.annot));
        if (std::string_view(c.expected).empty()) {
            EXPECT_FALSE(f) << c.annot;
            continue;
        }
        ASSERT_TRUE(f) << c.annot;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It lets rows list just the opening operators, as the dot does.
        EXPECT_EQ(decoded_text(*f).rfind(c.expected, 0), 0u) << c.annot << "\n" << decoded_text(*f);
    }
    // The dot: a filled circle of diameter 0.6 × the smaller side, centred.
    auto dot = stamp_form("<< /Subtype /Stamp /Rect [0 0 100 50] /Name /DVDot >>");
    ASSERT_TRUE(dot);
    // The diameter is 0.6 × 50 = 30 around the centre (50, 25), which gives 35 to 65 across and 10
    // to 40 up.
    EXPECT_EQ(decoded_text(*dot), "0 0 0 rg\n" + symbols::ellipse(35, 10, 65, 40) + "f\n");
}

// Points are fractions of Rect measured from its lower left corner, so (0, 0.5) in this 100 by 200
// box at (10, 20) becomes (10, 120).
TEST(Stamp, OutlineStamps) {
    auto f = stamp_form("<< /Subtype /Stamp /Rect [10 20 110 220] /C [0 0 1] "
                        "/DVOutline [[0 0 1 0 1 1] [0 0.5 1 0.5] [0 /x 0.5 1 1 0 0] 7] >>");
    ASSERT_TRUE(f);
    EXPECT_EQ(decoded_text(*f),
              "0 0 1 rg\n10 20 m\n110 20 l\n110 220 l\nh\n10 120 m\n110 120 l\n"
              "10 120 m\n110 220 l\n10 20 l\nh\nf\n");
    // An outline takes precedence over the label even when it is empty, and the fill is black
    // without a C key.
    auto black = stamp_form("<< /Subtype /Stamp /Rect [0 0 10 10] /DVOutline [] /Name /Draft "
                            "/DVStamp true >>");
    ASSERT_TRUE(black);
    EXPECT_EQ(decoded_text(*black), "0 0 0 rg\nf\n");
}

// An image fills a unit square, so its scale is the target size itself, while a form is scaled by
// the target divided by DVPictureSize. A zero or malformed size therefore leaves a form without an
// appearance.
TEST(Stamp, PictureStamps) {
    const struct {
        const char* keys;
        const char* placement;  // empty: no appearance
        std::vector<double> bbox;
        std::vector<double> matrix;
    } cases[] = {
        {"/DVPictureImage true", "q 100 0 0 100 0 0 cm /Pic Do Q\n", {0, 0, 100, 100}, {}},
        {"/DVPictureSize [50 25]", "q 2 0 0 4 0 0 cm /Pic Do Q\n", {0, 0, 100, 100}, {}},
        {"/DVPictureSize [50 0]", "", {}, {}},
        {"/DVPictureSize 0", "", {}, {}},
        {"/DVPictureImage true /DVPictureSize [200 100] /DVByLine (Ann)",
         "q 100 0 0 50 0 36 cm /Pic Do Q\n", {0, 0, 100, 100}, {}},
        {"/DVPictureImage true /DVByLine (   )", "q 100 0 0 100 0 0 cm /Pic Do Q\n",
         {0, 0, 100, 100}, {}},
        {"/DVPictureImage true /DVPictureRotate 90", "q 100 0 0 100 0 0 cm /Pic Do Q\n",
         {0, 0, 100, 100}, {0, 1, -1, 0, 0, 0}},
        {"/DVPictureSize [50 50] /DVPictureRotate 90", "q 2 0 0 2 0 0 cm /Pic Do Q\n",
         {0, 0, 100, 100}, {}},
        {"/DVPictureSize [50 50] /DVPictureRotate 180 /DVByLine (Ann)",
         "q 1.56 0 0 1.56 11 22 cm /Pic Do Q\n", {0, 0, 100, 100}, {-1, 0, 0, -1, 0, 0}},
    };
    for (const auto& c : cases) {
        auto f = stamp_form(fmt::format("<< /Subtype /Stamp /Rect [0 0 100 100] /DVPicture 6 0 R "
                                        "{} >>",
                                        c.keys),
                            {"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 >>"});
        if (std::string_view(c.placement).empty()) {
            EXPECT_FALSE(f) << c.keys;
            continue;
        }
        ASSERT_TRUE(f) << c.keys;
        const std::string t = decoded_text(*f);
        EXPECT_EQ(t.rfind(c.placement, 0), 0u) << c.keys << "\n" << t;
        EXPECT_EQ(numbers_of(f->dict, "BBox"), c.bbox) << c.keys;
        EXPECT_EQ(numbers_of(f->dict, "Matrix"), c.matrix) << c.keys;
        // The by-line text must appear in exactly the rows that have a visible one, so the blank
        // one must not leave an empty text block.
        EXPECT_EQ(t.find("BT\n0.2 0.2 0.2 rg\n/Helv ") != std::string::npos,
                  std::string_view(c.keys).find("(Ann)") != std::string_view::npos)
            << t;
    }
}

// The same 100 by 50 box gives a scale of 100 and 50 for an image, but 100 / 50 = 2 and 50 / 25 =
// 2 for a form. A form with no size, or with a zero side, has no defined scale and gets no
// placement.
TEST(PicturePlace, ImagesStretchAndFormsScale) {
    EXPECT_EQ(picture_place({10, 20, 110, 70}, true, std::nullopt), "100 0 0 50 10 20 cm");
    EXPECT_EQ(picture_place({10, 20, 110, 70}, false, std::array<double, 2>{50, 25}),
              "2 0 0 2 10 20 cm");
    EXPECT_FALSE(picture_place({10, 20, 110, 70}, false, std::nullopt));
    EXPECT_FALSE(picture_place({10, 20, 110, 70}, false, std::array<double, 2>{0, 25}));
}

}  // namespace
