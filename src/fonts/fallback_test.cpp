/*
 * Runs the substitution over a table of requests, then checks the name key and the face lookup in
 * embedding, the lookup being what the built-in step of substitute calls. The lookup is tried on a
 * small local table first and on the carried faces last, so that final part has to change whenever
 * the carried Inter faces do.
 */
#include "fonts/fallback.h"

#include <gtest/gtest.h>

#include "fonts/embedding.h"

namespace {

using namespace dovel_fonts::fallback;
using dovel_fonts::std14::Std14;

TEST(Substitute, ChoosesAndExplains) {
    struct Case {
        const char* family;
        std::optional<std::string_view> ordering;
        std::uint32_t flags;
        bool embedded;
        Kind kind;
        Reason reason;
    };
    // The rows go roughly through the steps of substitute. "Identity" is an ordering but not a CJK
    // one, so that row falls through to the flags, and with no flag set gets Helvetica. kSerif
    // with kFixedPitch gives Courier because fixed pitch is tested first.
    const Case cases[] = {
        {"Helvetica", {}, 0, true, NoSubstitute{}, Reason::None},
        {"Helvetica-Bold", {}, 0, false, Std14(Std14::HelveticaBold), Reason::StandardNamed},
        {"Arial,BoldItalic", {}, 0, false, Std14(Std14::HelveticaBoldOblique), Reason::StandardNamed},
        {"TimesNewRoman", {}, 0, false, Std14(Std14::TimesRoman), Reason::StandardNamed},
        {"Symbol", {}, 0, false, Std14(Std14::Symbol), Reason::StandardNamed},
        {"DejaVuSerif", {}, 0, false, Std14(Std14::TimesRoman), Reason::StandardFromHint},
        {"SourceCodeMono-Bold", {}, 0, false, Std14(Std14::CourierBold), Reason::StandardFromHint},
        {"MS-Mincho", "Japan1", kFixedPitch, false, NoFace{}, Reason::NoFaceForScript},
        {"Batang", "Korea1", 0, false, NoFace{}, Reason::NoFaceForScript},
        {"Other", "Identity", 0, false, Std14(Std14::Helvetica), Reason::StandardFromFlags},
        {"Georgia", {}, kFixedPitch | kForceBold, false, Std14(Std14::CourierBold), Reason::StandardFromFlags},
        {"Georgia", {}, kSerif | kItalic, false, Std14(Std14::TimesItalic), Reason::StandardFromFlags},
        {"Georgia", {}, kSerif | kFixedPitch, false, Std14(Std14::Courier), Reason::StandardFromFlags},
        {"Verdana", {}, kItalic | kForceBold, false, Std14(Std14::HelveticaBoldOblique), Reason::StandardFromFlags},
    };
    for (const auto& c : cases) {
        auto s = substitute({c.family, c.ordering, c.flags, c.embedded});
        EXPECT_EQ(s.kind, c.kind) << c.family;
        EXPECT_EQ(s.reason, c.reason) << c.family;
    }
}

TEST(FaceKey, SubsetTagSpacesAndCase) {
    using dovel_fonts::embedding::face_key;
    EXPECT_EQ(face_key("ABCDEF+Inter-SemiBold"), "intersemibold");
    EXPECT_EQ(face_key("Inter SemiBold"), "intersemibold");
    // The cut is at the last plus sign, not the first: "C d" is left, which loses its space and
    // its capital.
    EXPECT_EQ(face_key("a+b+C d"), "cd");
    EXPECT_EQ(face_key("+"), "");
}

TEST(MatchingFaces, FamilyOrFamilyAndStyleInTableOrder) {
    using dovel_fonts::embedding::matching_faces;
    using dovel_fonts::embedding::matching_faces_in;
    using dovel_fonts::trelk::TrelkFont;
    const TrelkFont table[] = {{"Inter", "Regular", {}, "a"}, {"Inter", "SemiBold", {}, "b"}, {"Other", "Regular", {}, "c"}};
    auto all = matching_faces_in(table, "XYZABC+inter");
    // An assertion that stops the test, since the indexing below would run past a shorter result.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].style, "Regular");
    // Family and style together select one row, where the family alone selected both.
    auto semibold = matching_faces_in(table, "Inter-SemiBold");
    ASSERT_EQ(semibold.size(), 1u);
    EXPECT_EQ(semibold[0].style, "SemiBold");
    auto builtin = matching_faces("Inter");
    ASSERT_EQ(builtin.size(), 2u) << "the built-in Inter Regular and SemiBold faces";
    EXPECT_EQ(builtin[0].style, "Regular");
    EXPECT_EQ(builtin[1].style, "SemiBold");
}

}  // namespace
