// Type 3 fonts: merging usage, collecting a resource dictionary's fonts,
// unlinking a font from a holder, storing a font's resources, and the small
// lookups the scanner uses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "redact/test_util.h"
#include "redact/type3.h"

namespace {
namespace type3_refs {

using namespace dovel_redact;
using namespace dovel_redact::type3;
using dovel_cos::object::Array;

// A document with the given numbered objects beside a one-page tree whose
// page holds `page_entries`.
Document doc_with(const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                  const std::string& page_entries = "") {
    // The extra objects are added after the page tree, so tests pick numbers such as 10 and 90
    // that stay clear of the page's object 3.
    auto b = test_util::one_page(page_entries);
    for (const auto& [n, body] : objects) b.object(n, body);
    return test_util::open_built(b);
}

const char* kT3 = "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] >>";

TEST(Type3Usage, MergeUnitesEverySet) {
    UsedInGlyphs a;
    UsedInGlyphs b;
    a.sets[UsedInGlyphs::Font] = {"F2"};
    b.sets[UsedInGlyphs::Font] = {"F1"};
    a.sets[UsedInGlyphs::XObject] = {"Im1"};
    b.sets[UsedInGlyphs::XObject] = {"Im2"};
    b.sets[UsedInGlyphs::Properties] = {"P0"};
    // A copy taken before the merge, to prove that merging leaves its argument as it was.
    const UsedInGlyphs before_b = b;
    a.merge(b);
    EXPECT_EQ(a.sets[UsedInGlyphs::Font], (std::set<std::string>{"F1", "F2"}));
    EXPECT_EQ(a.sets[UsedInGlyphs::XObject], (std::set<std::string>{"Im1", "Im2"}));
    // This set was filled in b alone, so it checks that merge also fills a set that was empty in
    // a.
    EXPECT_EQ(a.sets[UsedInGlyphs::Properties], (std::set<std::string>{"P0"}));
    EXPECT_TRUE(a.sets[UsedInGlyphs::ColorSpace].empty());
    EXPECT_EQ(b, before_b);
}

TEST(Type3Collect, FontsOfResources) {
    struct Case {
        const char* name;
        std::string resources;
        // The expected keys in the map's own order. A case with an error leaves this empty, and
        // the loop does not look at the map after a refusal.
        std::vector<FontKey> keys;
        std::optional<std::string> error;
    };
    // An inline Type 3 font has no object number to serve as a FontKey, so it refuses the
    // collection even beside good entries, while an inline TrueType font is passed over. Object 13
    // reaches /Type3 through a reference to object 15, which is not followed for the subtype.
    // /Font itself may be a reference, as with object 14.
    const std::vector<Case> cases = {
        {"one font under two names collects once", "<< /Font << /T1 10 0 R /T2 10 0 R >> >>", {{10, 0}}, {}},
        {"inline Type 3 refuses beside indirect ones",
         "<< /Font << /T1 10 0 R /T2 << /Subtype /Type3 >> >> >>",
         {},
         std::string("syntax error at byte 0: redaction could not establish safe Type 3 font cleanup: a Type 3 font is "
                     "not an indirect object")},
        {"inline TrueType skipped", "<< /Font << /F1 << /Subtype /TrueType >> /T1 11 0 R >> >>", {{11, 0}}, {}},
        {"other subtypes and dangling references skipped", "<< /Font << /F1 12 0 R /F2 99 0 R /F3 5 >> >>", {}, {}},
        {"ExtGState fonts after /Font", "<< /ExtGState << /G1 << /Font [11 0 R 12] >> /G2 << /Font [] >> >> >>",
         {{11, 0}}, {}},
        {"ExtGState inline Type 3 refuses", "<< /ExtGState << /G1 << /Font [<< /Subtype /Type3 >> 12] >> >> >>", {},
         std::string("syntax error at byte 0: redaction could not establish safe Type 3 font cleanup: a Type 3 font is "
                     "not an indirect object")},
        {"subtype through a reference does not count", "<< /Font << /T1 13 0 R >> >>", {}, {}},
        {"/Font as a reference", "<< /Font 14 0 R >>", {{10, 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Object 90 holds the resources under test, and object 99 is left out so that /F2 dangles.
        Document doc = doc_with({{10, kT3},
                                 {11, kT3},
                                 {12, "<< /Type /Font /Subtype /TrueType >>"},
                                 {13, "<< /Type /Font /Subtype 15 0 R >>"},
                                 {14, "<< /T1 10 0 R >>"},
                                 {15, "/Type3"},
                                 {90, c.resources}});
        FontMap fonts;
        auto done = collect_type3_fonts(doc, *doc.get(90, 0)->as_dict(), fonts);
        if (c.error) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message(), *c.error);
            continue;
        }
        ASSERT_TRUE(done) << done.error().message();
        std::vector<FontKey> keys;
        for (const auto& [k, d] : fonts) keys.push_back(k);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(Type3Collect, FirstCopyStays) {
    Document doc = doc_with({{10, kT3}});
    FontMap fonts;
    Dict first;
    // Object 10 has no Marker key, so finding it afterwards proves that the map kept the earlier
    // copy and did not reload the font. Changes already made to a collected font thus survive
    // meeting it again.
    first.set("Marker", Object(1));
    fonts.emplace(FontKey{10, 0}, first);
    ASSERT_TRUE(collect_font(doc, Object(ObjRef{10, 0}), fonts));
    EXPECT_NE(fonts.at(FontKey{10, 0}).get("Marker"), nullptr);
}

TEST(Type3Holders, RemoveFontFromHolder) {
    struct Case {
        const char* name;
        std::string resources;
        FontKey font;
        // The return value that tells the caller whether resources were modified.
        bool changed;
        std::optional<std::vector<std::string>> left;  // none: no /Font
    };
    // Matching is by full reference, so 10 1 R does not match font 10 0, and a direct dictionary
    // has no reference to match. /Font is dropped when the removal empties it, but a /Font that
    // was empty from the start stays and counts as unchanged.
    const std::vector<Case> cases = {
        {"two names of three removed", "<< /Font << /F1 10 0 R /F2 10 0 R /F3 11 0 R >> >>", {10, 0}, true,
         std::vector<std::string>{"F3"}},
        {"only entry removes /Font", "<< /Font << /F1 10 0 R >> /XObject << >> >>", {10, 0}, true, std::nullopt},
        {"other generation unchanged", "<< /Font << /F1 10 1 R >> >>", {10, 0}, false,
         std::vector<std::string>{"F1"}},
        {"direct font dictionaries stay", "<< /Font << /F1 << /Subtype /Type3 >> /F2 10 0 R >> >>", {10, 0}, true,
         std::vector<std::string>{"F1"}},
        {"empty /Font unchanged", "<< /Font << >> >>", {10, 0}, false, std::vector<std::string>{}},
        {"shared /Font becomes direct", "<< /Font 14 0 R >>", {10, 0}, true, std::vector<std::string>{"F9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = doc_with({{10, kT3}, {11, kT3}, {14, "<< /F1 10 0 R /F9 11 0 R >>"}, {90, c.resources}});
        // Worked on as a copy, so the removal changes this dictionary and not object 90 in the
        // document.
        Dict resources = *doc.get(90, 0)->as_dict();
        const bool changed = remove_font_from_holders(c.font, doc, resources);
        EXPECT_EQ(changed, c.changed);
        const Object* font = resources.get("Font");
        if (!c.left) {
            EXPECT_EQ(font, nullptr);
            // Dropping /Font must leave the other categories in place, even an empty one.
            EXPECT_NE(resources.get("XObject"), nullptr);
            continue;
        }
        ASSERT_NE(font, nullptr);
        if (changed) {
            // After a change /Font must be a direct dictionary, even where it began as a reference
            // to object 14.
            ASSERT_NE(font->as_dict(), nullptr) << "written directly";
        }
        // res_dict resolves a reference, so the names can be read in the same way whether or not
        // /Font was rewritten.
        const Dict left = res_dict(doc, resources, "Font");
        std::vector<std::string> keys;
        for (const auto& [k, v] : left) keys.emplace_back(k.view());
        EXPECT_EQ(keys, *c.left);
    }
    // The shared dictionary itself stays as it was.
    Document doc = doc_with({{10, kT3}, {11, kT3}, {14, "<< /F1 10 0 R /F9 11 0 R >>"}});
    Dict resources;
    resources.set("Font", Object(ObjRef{14, 0}));
    ASSERT_TRUE(remove_font_from_holders({10, 0}, doc, resources));
    // Other holders may refer to object 14, so it must keep both fonts; the shortened dictionary
    // lives in these resources alone.
    EXPECT_EQ(doc.get(14, 0)->as_dict()->size(), 2u);
}

TEST(Type3Holders, StoreFontResources) {
    Document doc = doc_with({{10, "<< /Type /Font /Subtype /Type3 /Resources << /XObject << /Im1 5 0 R >> >> >>"},
                             {11, "[1 2]"}});
    // Storing an empty dictionary removes the /Resources key instead of writing an empty one.
    ASSERT_TRUE(store_font_resources(doc, {10, 0}, Dict()));
    EXPECT_EQ(doc.get(10, 0)->as_dict()->get("Resources"), nullptr);
    Dict pruned;
    pruned.set("ProcSet", Object(Array{Object::name("PDF")}));
    // The key was removed above, so this checks that storing also adds /Resources again, as a
    // direct dictionary.
    ASSERT_TRUE(store_font_resources(doc, {10, 0}, pruned));
    ASSERT_NE(doc.get(10, 0)->as_dict()->get("Resources"), nullptr);
    EXPECT_NE(doc.get(10, 0)->as_dict()->get("Resources")->as_dict(), nullptr);
    // Object 11 is an array and cannot hold a key, so the store reports an error that names the
    // object.
    auto bad = store_font_resources(doc, {11, 0}, pruned);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "object 11 0 R is not a dictionary");
}

TEST(Type3Lookups, ResDictAndFontSelection) {
    // Objects 20 and 21 are ExtGStates reached by reference, one with an indirect font and one
    // with an inline font. Object 30 is a stream, used to check that a category pointing at a
    // stream is read through its dictionary.
    Document doc = doc_with({{10, kT3},
                             {11, "<< /Subtype /TrueType >>"},
                             {20, "<< /Font [10 0 R 12] >>"},
                             {21, "<< /Font [<< /Subtype /Type3 >> 12] >>"},
                             {30, "<< /Length 0 /Marker 1 >>\nstream\n\nendstream"},
                             {90, "<< /Font << /T1 10 0 R /F1 11 0 R /D << /Subtype /Type3 >> >> /ExtGState << /G1 20 0 R "
                                  "/G2 21 0 R /G3 << /LW 1 >> >> /XObject 30 0 R /Pattern 7 >>"}});
    const Dict res = *doc.get(90, 0)->as_dict();
    EXPECT_NE(res_dict(doc, res, "XObject").get("Marker"), nullptr) << "a stream gives its dictionary";
    EXPECT_TRUE(res_dict(doc, res, "Pattern").empty()) << "an integer gives an empty dictionary";
    EXPECT_TRUE(res_dict(doc, res, "Shading").empty());

    struct Case {
        const char* name;
        // Chooses the lookup: true goes through /ExtGState and its /Font array, false through
        // /Font by name.
        bool extgstate;
        const char* key;
        std::optional<FontKey> font;
    };
    const std::vector<Case> cases = {
        {"Tf of an indirect Type 3", false, "T1", FontKey{10, 0}},
        {"Tf of a TrueType", false, "F1", std::nullopt},
        {"Tf of a direct Type 3", false, "D", std::nullopt},
        {"Tf of a missing name", false, "Nope", std::nullopt},
        {"gs whose /Font starts with a Type 3 reference", true, "G1", FontKey{10, 0}},
        {"gs whose /Font is direct", true, "G2", std::nullopt},
        {"gs without /Font", true, "G3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = c.extgstate ? resolve_extgstate_font(doc, res, c.key) : resolve_font_in_res(doc, res, c.key);
        // The lookups return a pair whose first part is the key; the font dictionary beside it is
        // not compared here.
        EXPECT_EQ(got ? std::optional<FontKey>(got->first) : std::nullopt, c.font);
    }
    EXPECT_TRUE(is_type3(doc, Object(ObjRef{10, 0})));
    EXPECT_FALSE(is_type3(doc, Object(ObjRef{11, 0})));
    // Object 99 does not exist, so a dangling ExtGState gives no font instead of an error.
    EXPECT_FALSE(gs_font_object(doc, Object(ObjRef{99, 0})).has_value());
}

TEST(Type3Lookups, AppearanceStreams) {
    Document doc = doc_with({{40, "<< /Subtype /Widget /AP << /N << /On 5 0 R /Off 6 0 R /X << >> >> /D 7 0 R >> >>"},
                             {41, "<< /AP << /N 8 0 R /R 9 0 R >> >>"},
                             {8, "<< /Length 0 >>\nstream\n\nendstream"},
                             {9, "<< /On 5 0 R >>"},
                             {42, "<< /Subtype /Text >>"}});
    // /N and /D are both collected, with the states in the order written: /On and /Off give 5 and
    // 6, then /D gives 7. The state /X is a direct dictionary without a reference and adds
    // nothing.
    EXPECT_EQ(appearance_streams(doc, Object(ObjRef{40, 0})), (std::vector<ObjRef>{{5, 0}, {6, 0}, {7, 0}}));
    // Both entries are references here, so the target decides: object 8 is a stream and is
    // returned itself, while object 9 is a dictionary of states and gives its member 5.
    EXPECT_EQ(appearance_streams(doc, Object(ObjRef{41, 0})), (std::vector<ObjRef>{{8, 0}, {5, 0}}));
    EXPECT_TRUE(appearance_streams(doc, Object(ObjRef{42, 0})).empty());
    // An integer is not an annotation dictionary and gives an empty list, just like an annotation
    // without /AP.
    EXPECT_TRUE(appearance_streams(doc, Object(3)).empty());
}

}  // namespace type3_refs
}  // namespace
