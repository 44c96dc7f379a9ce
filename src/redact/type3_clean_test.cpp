// The Type 3 clean-up of a document: glyph-name tables, glyph procedures
// dropped, font and form resources pruned, fonts unlinked from holders, and
// the refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "content/ops.h"
#include "redact/test_util.h"
#include "redact/type3.h"

namespace {
namespace type3_clean {

using namespace dovel_redact;
using namespace dovel_redact::type3;

// One extra object for a test document. Whether `data` is present decides the kind: an empty
// string still makes a stream, and leaving it out makes a plain object.
struct Body {
    std::uint32_t num;
    std::string text;            // dictionary entries for a stream, else the object
    std::optional<std::string> data;  // present for a stream
};

// Catalog 1, pages 2, page 3 with `page_entries` drawing content 4.
Document build(const std::string& page_entries, const std::string& content, const std::vector<Body>& bodies) {
    // Numbers 1 to 4 are taken here, so the bodies have to use others.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " + page_entries + " >>");
    b.stream(4, "", content);
    for (const auto& body : bodies) {
        if (body.data)
            b.stream(body.num, body.text, *body.data);
        else
            b.object(body.num, body.text);
    }
    return test_util::open_built(b);
}

// Font 10 with glyphs a, b, c (codes 97-99); a draws ImA, b draws ImB, c
// draws nothing.
std::vector<Body> abc_font(const std::string& extra = "") {
    // The order matters to callers: several tests replace entry 0, the font, or entry 2, the
    // procedure of glyph a. /CharProcs is held by reference, so that a test can tell whether the
    // font kept the shared object 11 or received a direct copy.
    return {
        {10, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding << /Differences [97 /a /b /c] "
             ">> /CharProcs 11 0 R /Resources << /XObject << /ImA 30 0 R /ImB 31 0 R >> >> " +
                 extra + " >>"},
        {11, "<< /a 20 0 R /b 21 0 R /c 22 0 R >>"},
        {20, "", "0 0 d0 /ImA Do"},
        {21, "", "0 0 d0 /ImB Do"},
        {22, "", "0 0 d0"},
        {30, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "x"},
        {31, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "y"},
    };
}

// Lists the names in a dictionary after resolving a reference. A missing value, a value of another
// kind and an empty dictionary give the same empty list, so tests that care about the difference
// also check the entry itself.
std::vector<std::string> keys(const Document& doc, const Object* value) {
    std::vector<std::string> out;
    if (!value) return out;
    auto resolved = doc.resolve(*value);
    if (const Dict* d = dict_of(resolved.get()))
        for (const auto& [k, v] : *d) out.emplace_back(k.view());
    return out;
}

// Also used for pages, tree nodes and form streams, since dict_of reaches the dictionary of a
// stream as well. The result refers to the document's object, so tests take it after the run, or
// copy it if they clean the font later.
const Dict& font_of(const Document& doc, std::uint32_t num = 10) { return *dict_of(doc.get(num, 0).get()); }

// An empty string stands for success, which lets tests compare the outcome in one step and see the
// message when a run is refused.
std::string run_error(Document& doc) {
    auto done = unlink_type3(doc);
    return done ? std::string() : done.error().message();
}

// Checks glyph_table on its own, without a clean-up run: how /Differences lies over each base, and
// which encodings are refused.
TEST(Type3Tables, Encodings) {
    struct Case {
        const char* name;
        std::string encoding;
        std::vector<std::pair<int, std::optional<std::string>>> codes;
        std::optional<std::string> error;
    };
    const std::string prefix = "syntax error at byte 0: redaction could not establish safe Type 3 font cleanup: ";
    // In the second case x is at 300 and dropped, y takes 255, z would take 256 and is dropped,
    // and code 65 is set twice so that q wins. Code 44 shows the base still filling the gaps. A
    // case with an `error` expects a refusal and has no codes to compare.
    const std::vector<Case> cases = {
        {"differences over StandardEncoding", "<< /Differences [65 /a /b] >>",
         {{65, "a"}, {66, "b"}, {67, "C"}, {32, "space"}, {194, "acute"}, {200, "dieresis"}, {128, std::nullopt}}, {}},
        {"codes out of range ignored, later names win", "<< /Differences [300 /x 255 /y /z 65 /p 65 /q] >>",
         {{255, "y"}, {65, "q"}, {44, "comma"}}, {}},
        {"negative codes ignored", "<< /Differences [-1 /x /y] >>", {{0, "y"}}, {}},
        {"WinAnsi space, hyphen and unnamed codes", "/WinAnsiEncoding",
         {{160, "space"}, {173, "hyphen"}, {127, std::nullopt}, {129, std::nullopt}, {141, std::nullopt},
          {143, std::nullopt}, {144, std::nullopt}, {157, std::nullopt}, {128, "Euro"}, {65, "A"}},
         {}},
        {"MacRoman currency", "/MacRomanEncoding", {{219, "currency"}, {65, "A"}}, {}},
        {"MacExpert", "<< /BaseEncoding /MacExpertEncoding >>", {{65, std::nullopt}}, {}},
        {"base through a reference ignored", "<< /BaseEncoding 50 0 R /Differences [1 /one] >>",
         {{1, "one"}, {65, "A"}}, {}},
        {"Symbol refused", "/Symbol", {}, prefix + "unsupported BaseEncoding: Symbol"},
        {"invalid UTF-8 replaced", "/Sym#ffbol", {}, prefix + "unsupported BaseEncoding: Sym\xEF\xBF\xBD" "bol"},
        {"dictionary base refused", "<< /BaseEncoding /Identity-H >>", {}, prefix + "unsupported BaseEncoding: Identity-H"},
        {"stream encoding refused", "51 0 R", {}, prefix + "invalid Encoding object"},
        {"array encoding refused", "[/a]", {}, prefix + "invalid Encoding object"},
        {"missing encoding", "", {}, prefix + "missing Encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = build("", "", {{50, "/WinAnsiEncoding"}, {51, "/Differences [1 /a]", "x"}});
        Dict font;
        font.set("Subtype", Object::name("Type3"));
        // An empty string means the font gets no /Encoding entry, which is the missing-encoding
        // case.
        if (!c.encoding.empty()) {
            auto b = test_util::one_page("");
            // The encoding is parsed as the value of /E in a helper object. Taking it out with get
            // leaves a reference such as 51 0 R unresolved, so glyph_table has to resolve it, as
            // with a real font.
            b.object(90, "<< /E " + c.encoding + " >>");
            // Objects 50 and 51 must exist in this document too, because it replaces the one built
            // above.
            b.object(50, "/WinAnsiEncoding");
            b.stream(51, "/Differences [1 /a]", "x");
            doc = test_util::open_built(b);
            font.set("Encoding", *doc.get(90, 0)->as_dict()->get("E"));
        }
        auto table = glyph_table(doc, font);
        if (c.error) {
            ASSERT_FALSE(table);
            EXPECT_EQ(table.error().message(), *c.error);
            continue;
        }
        ASSERT_TRUE(table) << table.error().message();
        // Only the listed codes are compared. An expected nullopt means that neither /Differences
        // nor the base names the code.
        for (const auto& [code, name] : c.codes) EXPECT_EQ((*table)[code], name) << "code " << code;
    }
}

// The code counter runs far past 255 here. The first 256 names fill the table and the rest must be
// stepped over without being stored.
TEST(Type3Tables, DifferencesOfAMillionEntries) {
    std::string diffs = "<< /E << /Differences [0";
    for (int i = 0; i < 1'000'000; ++i) diffs += " /g";
    diffs += "] >> >>";
    auto b = test_util::one_page("");
    b.object(90, diffs);
    Document doc = test_util::open_built(b);
    Dict font;
    font.set("Encoding", *doc.get(90, 0)->as_dict()->get("E"));
    auto table = glyph_table(doc, font);
    ASSERT_TRUE(table);
    // Code 255 is the last one that the list can fill, so it shows that the names up to the limit
    // were taken.
    EXPECT_EQ((*table)[255], "g");
}

// Feeds one operator of each kind to record_used, mixed with some that must leave no trace.
TEST(Type3Usage, RecordUsed) {
    // Not recorded: T, because its Tf has no size operand; M, because a dictionary follows it; X,
    // because a number follows it; and Z, which is a key value inside an inline image. The sets
    // compared below would show an additional name if one of these slipped through.
    const std::string content =
        "/Im Do /Sp cs /Sq CS /P scn 1 /Q SCN /Sh sh /G gs /F 12 Tf /T Tf /M <<>> BDC /Pr BDC /D DP /X 1 Do BI /CS /Z ID "
        "x EI";
    auto reader = dovel_content::ops(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    UsedInGlyphs used;
    dovel_content::Op op;
    while (reader.next_into(op)) record_used(op, used);
    using S = std::set<std::string>;
    EXPECT_EQ(used.sets[UsedInGlyphs::XObject], (S{"Im"}));
    // The stroking and the non-stroking operator feed the same set, as they do for patterns below.
    EXPECT_EQ(used.sets[UsedInGlyphs::ColorSpace], (S{"Sp", "Sq"}));
    EXPECT_EQ(used.sets[UsedInGlyphs::Pattern], (S{"P", "Q"}));
    EXPECT_EQ(used.sets[UsedInGlyphs::Shading], (S{"Sh"}));
    EXPECT_EQ(used.sets[UsedInGlyphs::ExtGState], (S{"G"}));
    EXPECT_EQ(used.sets[UsedInGlyphs::Font], (S{"F"}));
    EXPECT_EQ(used.sets[UsedInGlyphs::Properties], (S{"Pr", "D"}));
}

// Fonts that still show something: the dropped glyphs leave /CharProcs, and the images drawn just
// by them leave the font's resources.
TEST(Type3Clean, PartlyShownFont) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> procs;
        bool procs_rewritten;
        std::vector<std::string> xobjects;
    };
    // Codes 97 to 99 map to a, b and c, so the text in each content stream names the glyphs
    // directly. Showing only c leaves no image in use, because its procedure draws nothing.
    const std::vector<Case> cases = {
        {"only b shown", "BT /T1 12 Tf (b) Tj ET", {"b"}, true, {"ImB"}},
        {"all shown: CharProcs kept, resources pruned", "BT /T1 12 Tf (abc) Tj ET", {"a", "b", "c"}, false, {"ImA", "ImB"}},
        {"c only: font loses its XObjects", "BT /T1 12 Tf (c) Tj ET", {"c"}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = build("/Resources << /Font << /T1 10 0 R >> >>", c.content, abc_font());
        ASSERT_EQ(run_error(doc), "");
        const Dict& font = font_of(doc);
        EXPECT_EQ(keys(doc, font.get("CharProcs")), c.procs);
        // A direct dictionary means that the font was given a smaller copy. With all three glyphs
        // shown, the entry must still be the reference to object 11.
        EXPECT_EQ(font.get("CharProcs")->as_dict() != nullptr, c.procs_rewritten);
        if (c.xobjects.empty()) {
            EXPECT_EQ(font.get("Resources"), nullptr) << "a font pruned to nothing loses /Resources";
        } else {
            // /Resources may be direct or a reference after the clean-up, so it is resolved before
            // its /XObject is read.
            EXPECT_EQ(keys(doc, dict_of(doc.resolve(*font.get("Resources")).get())->get("XObject")), c.xobjects);
        }
        // Object 11 must keep its three glyphs even when the font drops some, since another font
        // could refer to it.
        EXPECT_EQ(keys(doc, doc.get(11, 0).get()), (std::vector<std::string>{"a", "b", "c"})) << "shared /CharProcs kept";
        EXPECT_NE(font.get("FontMatrix"), nullptr);
    }
}

// Covers the path on which no glyph remains: the font loses its procedures and resources, and its
// names leave the page and the tree node.
TEST(Type3Clean, FontShowingNothingIsUnlinked) {
    // The page tree node 2 holds resources shared (object 40) with another
    // holder; the page its own naming the font twice.
    auto bodies = abc_font();
    bodies.push_back({40, "<< /Font << /F1 10 0 R /F2 10 0 R >> >>"});
    bodies.push_back({41, "<< /Font << /F1 10 0 R /F9 42 0 R >> >>"});
    bodies.push_back({42, "<< /Subtype /Type1 /BaseFont /Helvetica >>"});
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Node 2 is a holder through object 41, and page 5, which has no resources of its own,
    // inherits from it. Page 3 is a separate holder through object 40.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /Resources 41 0 R >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 40 0 R >>");
    // Code 122 maps to a glyph name that the font has no procedure for, so a, b and c are all
    // unshown although the font is selected and used.
    b.stream(4, "", "BT /F1 12 Tf (zzz) Tj ET");
    b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    for (const auto& body : bodies)
        if (body.data)
            b.stream(body.num, body.text, *body.data);
        else
            b.object(body.num, body.text);
    Document doc = test_util::open_built(b);
    ASSERT_EQ(run_error(doc), "");
    const Dict& font = font_of(doc);
    EXPECT_EQ(font.get("CharProcs"), nullptr);
    EXPECT_EQ(font.get("Resources"), nullptr);
    // The font object itself is kept, and entries other than /CharProcs and /Resources stay in it.
    EXPECT_NE(font.get("Encoding"), nullptr);
    EXPECT_NE(font.get("FontMatrix"), nullptr);
    const Dict& page = font_of(doc, 3);
    ASSERT_NE(page.get("Resources")->as_dict(), nullptr) << "the holder gets a direct copy";
    EXPECT_EQ(page.get("Resources")->as_dict()->get("Font"), nullptr) << "an emptied /Font is removed";
    EXPECT_EQ(keys(doc, doc.get(40, 0).get()), (std::vector<std::string>{"Font"})) << "shared dictionary unchanged";
    // Object 40 still names the font twice. The removal applies to the page's direct copy, from
    // which both F1 and F2 must be gone.
    EXPECT_EQ(keys(doc, dict_of(doc.get(40, 0).get())->get("Font")), (std::vector<std::string>{"F1", "F2"}));
    const Dict& node = font_of(doc, 2);
    // Just the names of the emptied font are taken out: F1 pointed to it, while F9 points to the
    // Type 1 font and stays.
    EXPECT_EQ(keys(doc, node.get("Resources")->as_dict()->get("Font")), (std::vector<std::string>{"F9"}));
}

TEST(Type3Clean, FontListedUnderAMillionNames) {
    // One font showing nothing under 1,000,000 names of a shared /Font: every
    // name leaves the holder's copy (each removal once, not one at a time
    // over the whole dictionary) and the shared dictionary stays as it was.
    std::string names = "<< /Font << ";
    for (int i = 0; i < 1'000'000; ++i) names += fmt::format("/F{} 10 0 R ", i);
    names += "/H 42 0 R >> >>";
    auto bodies = abc_font();
    bodies.push_back({40, names});
    bodies.push_back({42, "<< /Subtype /Type1 /BaseFont /Helvetica >>"});
    // The text selects the font by the last of its names, F999999, and shows a glyph that it
    // doesn't have, so the font ends up with nothing shown.
    Document doc = build("/Resources 40 0 R", "BT /F999999 12 Tf (zzz) Tj ET", bodies);
    ASSERT_EQ(run_error(doc), "");
    EXPECT_EQ(font_of(doc).get("CharProcs"), nullptr);
    const Dict& page = font_of(doc, 3);
    ASSERT_NE(page.get("Resources")->as_dict(), nullptr);
    EXPECT_EQ(keys(doc, page.get("Resources")->as_dict()->get("Font")), (std::vector<std::string>{"H"}));
    // The million F names plus H.
    EXPECT_EQ(keys(doc, dict_of(doc.get(40, 0).get())->get("Font")).size(), 1'000'001u);
}

// The page names form 60 but its content is empty, so no page scan reaches the form. The extra
// pass over undrawn forms has to find glyph a in it.
TEST(Type3Clean, GlyphShownByAnUndrawnFormCounts) {
    auto bodies = abc_font();
    bodies.push_back({60, "/Subtype /Form /Resources << /Font << /T 10 0 R >> >>", "BT /T 1 Tf (a) Tj ET"});
    Document doc = build("/Resources << /XObject << /Fm 60 0 R >> >>", "", bodies);
    ASSERT_EQ(run_error(doc), "");
    // Without that pass the font would count as showing nothing and lose its procedures. With it,
    // a stays and b and c are dropped.
    EXPECT_EQ(keys(doc, font_of(doc).get("CharProcs")), (std::vector<std::string>{"a"}));
}

// The appearance has no /Resources, so T1 is found through those of the page. The page shows a,
// the appearance shows c, and both must survive while b goes.
TEST(Type3Clean, GlyphShownByAnAppearanceCounts) {
    auto bodies = abc_font();
    bodies.push_back({70, "<< /Subtype /Square /Rect [0 0 1 1] /AP << /N 71 0 R >> >>"});
    bodies.push_back({71, "/Subtype /Form /BBox [0 0 1 1]", "BT /T1 1 Tf (c) Tj ET"});
    Document doc = build("/Resources << /Font << /T1 10 0 R >> >> /Annots [70 0 R]", "BT /T1 1 Tf (a) Tj ET", bodies);
    ASSERT_EQ(run_error(doc), "");
    EXPECT_EQ(keys(doc, font_of(doc).get("CharProcs")), (std::vector<std::string>{"a", "c"}));
}

// Fonts are collected from the holders and from the forms reachable through them. One named just
// by an appearance or by another font is not collected, so it must come out untouched.
TEST(Type3Clean, FontsOnlyInAppearancesOrGlyphsStayUnchanged) {
    auto bodies = abc_font();
    // Font 12 only in an appearance's own resources, font 13 only in font
    // 10's resources.
    bodies[0].text = "<< /Type /Font /Subtype /Type3 /Encoding /StandardEncoding /CharProcs << /a 20 0 R >> /Resources "
                     "<< /Font << /In 13 0 R >> >> >>";
    bodies.push_back({12, "<< /Type /Font /Subtype /Type3 /Encoding /StandardEncoding /CharProcs << /a 20 0 R /b 21 0 R "
                          ">> >>"});
    // Font 13 has no /Encoding, so glyph_table would refuse the run if this font were collected.
    // The empty error below therefore also shows that it was left alone.
    bodies.push_back({13, "<< /Type /Font /Subtype /Type3 /CharProcs << /b 21 0 R >> >>"});
    bodies.push_back({70, "<< /Subtype /Square /Rect [0 0 1 1] /AP << /N 71 0 R >> >>"});
    // The appearance selects font 12 without showing a glyph. If the font were cleaned, it would
    // lose both procedures.
    bodies.push_back({71, "/Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /A 12 0 R >> >>", "BT /A 1 Tf ET"});
    Document doc = build("/Resources << /Font << /T1 10 0 R >> >> /Annots [70 0 R]", "BT /T1 1 Tf (a) Tj ET", bodies);
    ASSERT_EQ(run_error(doc), "");
    EXPECT_EQ(keys(doc, font_of(doc, 12).get("CharProcs")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(keys(doc, font_of(doc, 13).get("CharProcs")), (std::vector<std::string>{"b"}));
    // Glyph a is shown, so /CharProcs is not rewritten. Its procedure uses no font, which makes
    // the /Font category of font 10 the single thing to remove.
    EXPECT_EQ(doc.modified_objects(), (std::vector<std::uint32_t>{10})) << "only font 10 lost its unused /Font";
}

// Documents on which the run must end early, without an error and without modifying an object.
TEST(Type3Clean, NothingToDo) {
    struct Case {
        const char* name;
        std::string catalog;
        std::string page_entries;
    };
    // The first case gives no holder, because the walk of the page tree needs a reference to start
    // from. The second has a holder but no Type 3 font, so the run returns before the pages are
    // scanned.
    const std::vector<Case> cases = {
        {"catalog without a /Pages reference", "<< /Type /Catalog /Pages << /Kids [] >> >>", "/Resources << >>"},
        {"no Type 3 font: unreadable content not even read", "<< /Type /Catalog /Pages 2 0 R >>",
         "/Resources << /Font << /F 42 0 R >> >>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dovel_testing::PdfBuilder b;
        b.object(1, c.catalog);
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + c.page_entries + " >>");
        // The filter is unknown, so reading this content would end in a refusal. An empty error
        // shows that it was not read.
        b.stream(4, "/Filter /NoSuchFilter", "x");
        b.object(42, "<< /Subtype /Type1 >>");
        Document doc = test_util::open_built(b);
        EXPECT_EQ(run_error(doc), "");
        EXPECT_TRUE(doc.modified_objects().empty());
    }
    Document doc = test_util::open_built(test_util::one_page(""));
    // With a /Root that is a number there is no page tree to start from, and the result must again
    // be success, not an error.
    doc.trailer.set("Root", Object(1));
    EXPECT_EQ(run_error(doc), "");
}

// Each case breaks one thing and expects the exact message. Those with an empty `error` are
// counterparts that look similar but must succeed.
TEST(Type3Clean, Refusals) {
    const std::string prefix = "syntax error at byte 0: redaction could not establish safe Type 3 font cleanup: ";
    struct Case {
        const char* name;
        std::string page_entries;
        std::string content;
        std::vector<Body> bodies;
        std::string error;
    };
    const std::string t1 = "/Resources << /Font << /T1 10 0 R >> >>";
    const std::string shows_a = "BT /T1 1 Tf (a) Tj ET";
    // Builds font 10 from the entries a case is about. StandardEncoding maps code 97 to a, so
    // `shows_a` marks that glyph as shown and keeps the run off the path for emptied fonts.
    const auto font = [](const std::string& entries) {
        return Body{10, "<< /Type /Font /Subtype /Type3 /Encoding /StandardEncoding " + entries + " >>"};
    };
    // Two cases succeed because of the order of steps. A /CharProcs value of 5 passes without
    // /Resources, since glyph procedures are not read then. The form with null /Resources has an
    // unknown filter but passes, because it is skipped before it would be decoded.
    const std::vector<Case> cases = {
        {"direct Type 3 in /Font", "/Resources << /Font << /T1 << /Subtype /Type3 >> >> >>", "", {},
         prefix + "a Type 3 font is not an indirect object"},
        {"missing CharProcs", t1, shows_a, {font("")}, prefix + "missing CharProcs"},
        {"CharProcs an array", t1, shows_a, {font("/CharProcs [1 2]")}, prefix + "CharProcs is not a dict"},
        {"CharProc not a stream", t1, shows_a, {font("/CharProcs << /a 5 >> /Resources << >>")},
         prefix + "CharProc is not a stream"},
        {"CharProc not a stream is fine without resources", t1, shows_a, {font("/CharProcs << /a 5 >>")}, ""},
        {"damaged glyph procedure", t1, shows_a, {font("/CharProcs << /a 20 0 R >> /Resources << >>"), {20, "", "0 0 d0 ) x"}},
         "syntax error at byte 0: redaction could not fully inspect glyph stream syntax"},
        {"undecodable glyph procedure", t1, shows_a,
         {font("/CharProcs << /a 20 0 R >> /Resources << >>"), {20, "/Filter /NoSuchFilter", "x"}}, "decode"},
        {"form below the font with bad /Resources", t1, shows_a,
         {font("/CharProcs << /a 20 0 R >> /Resources << /XObject << /X 60 0 R >> >>"), {20, "", "/X Do"},
          {60, "/Subtype /Form /Resources 5", "x"}},
         prefix + "a form's /Resources is not a dictionary"},
        {"form below the font with null /Resources skipped", t1, shows_a,
         {font("/CharProcs << /a 20 0 R >> /Resources << /XObject << /X 60 0 R >> >>"), {20, "", "/X Do"},
          {60, "/Subtype /Form /Resources null /Filter /NoSuchFilter", "x"}},
         ""},
        {"damaged page", t1, "BT ] ET", {font("/CharProcs << /a 20 0 R >>"), {20, "", "0 0 d0"}},
         "syntax error at byte 0: redaction could not fully inspect content stream syntax"},
        {"unreadable page", t1, "", {font("/CharProcs << >>")}, "unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = build(c.page_entries, c.content, c.bodies);
        // "unreadable" and "decode" are markers, not messages. This one needs a page content
        // stream with a filter, which build() can't make, so the document is put together here;
        // the font must be the first body of the case.
        if (c.error == "unreadable") {
            dovel_testing::PdfBuilder b;
            b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
            b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
            b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + c.page_entries + " >>");
            b.stream(4, "/Filter /NoSuchFilter", "x");
            b.object(10, c.bodies[0].text);
            doc = test_util::open_built(b);
            // The scan counts pages from 0, while the message names them from 1.
            EXPECT_EQ(run_error(doc), "page 1 has content that can't be read, so it can't be redacted safely");
            continue;
        }
        const std::string error = run_error(doc);
        // This message comes from the decoder, so the test looks for a fragment of it instead of
        // fixing the wording.
        if (c.error == "decode")
            EXPECT_NE(error.find("decod"), std::string::npos) << error;
        else
            EXPECT_EQ(error, c.error);
    }
}

// Pruning goes on below the font: glyph a draws form 60, which draws Im1 and form 61, which draws
// nothing.
TEST(Type3Clean, FormsBelowTheFont) {
    auto bodies = abc_font();
    bodies[0].text = "<< /Type /Font /Subtype /Type3 /Encoding /StandardEncoding /CharProcs << /a 20 0 R >> /Resources << "
                     "/XObject << /X 60 0 R >> >> >>";
    bodies[2] = {20, "", "0 0 d0 /X Do"};
    // Im2 and Cs1 are not used by the content and must go. DefaultRGB isn't named there either,
    // but must stay, because device colours use it implicitly.
    bodies.push_back({60,
                      "/Subtype /Form /Resources << /XObject << /Im1 30 0 R /Im2 31 0 R /Y 61 0 R >> /ColorSpace << "
                      "/DefaultRGB /DeviceGray /Cs1 /DeviceGray >> >>",
                      "/Im1 Do /Y Do"});
    bodies.push_back({61, "/Subtype /Form /Resources << /XObject << /Im2 31 0 R >> >>", "0 0 m"});
    Document doc = build("/Resources << /Font << /T1 10 0 R >> >>", "BT /T1 1 Tf (a) Tj ET", bodies);
    ASSERT_EQ(run_error(doc), "");
    const Dict& form = font_of(doc, 60);
    const Dict* res = form.get("Resources")->as_dict();
    // The stored /Resources is direct, as the form was rewritten with its pruned copy.
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(keys(doc, res->get("XObject")), (std::vector<std::string>{"Im1", "Y"}));
    EXPECT_EQ(keys(doc, res->get("ColorSpace")), (std::vector<std::string>{"DefaultRGB"}));
    const Dict& inner = font_of(doc, 61);
    // This differs from a font, which loses the key when its resources are pruned to nothing.
    ASSERT_NE(inner.get("Resources"), nullptr) << "a form pruned to nothing keeps an empty /Resources";
    EXPECT_TRUE(keys(doc, inner.get("Resources")).empty());
}

// Finds the exact limit by running the same chain with one level more.
TEST(Type3Clean, FormsNestTooDeepBelowTheFont) {
    // Forms chained below the font's resources, the last one naming an image.
    const auto doc_with = [](int levels) {
        auto bodies = abc_font();
        bodies[0].text = "<< /Type /Font /Subtype /Type3 /Encoding /StandardEncoding /CharProcs << /a 20 0 R >> "
                         "/Resources << /XObject << /X 100 0 R >> >> >>";
        bodies[2] = {20, "", "0 0 d0 /X Do"};
        // Form 100+i names form 101+i, and the last one names image 30. Each form draws its X, so
        // nothing is pruned along the way and the chain is followed to its end.
        for (int i = 0; i < levels; ++i)
            bodies.push_back({static_cast<std::uint32_t>(100 + i),
                              fmt::format("/Subtype /Form /Resources << /XObject << /X {} 0 R >> >>",
                                          i + 1 < levels ? 101 + i : 30),
                              "/X Do"});
        return build("/Resources << /Font << /T1 10 0 R >> >>", "BT /T1 1 Tf (a) Tj ET", bodies);
    };
    // The 64 forms lie at depths 0 to 63 and the image at 64, which is still accepted.
    Document ok = doc_with(64);
    EXPECT_EQ(run_error(ok), "");
    // One more form moves the image to depth 65. It is the image that goes over the limit, since
    // depth is checked before the kind of object.
    Document deep = doc_with(65);
    EXPECT_EQ(run_error(deep),
              "syntax error at byte 0: redaction could not establish safe Type 3 font cleanup: forms nest too deep");
}

// Calls clean_type3_font twice with the same GlyphReads, so the second call has to take the usage
// from the cache.
TEST(Type3Clean, SharedGlyphProcedureReadOnce) {
    auto bodies = abc_font();
    Document doc = build("/Resources << /Font << /T1 10 0 R >> >>", "", bodies);
    // A copy, because the first call rewrites font 10 in the document. The second call then starts
    // from the same entries, with /CharProcs still pointing to the three glyphs of object 11.
    const Dict font = font_of(doc);
    GlyphReads reads;
    DecodeBudget allowance{kRunAllowance, dovel_cos::budget::kUnbounded};
    // No holders or forms are passed; with a and b shown, the path that needs them isn't taken.
    ASSERT_TRUE(clean_type3_font(doc, {}, {}, {10, 0}, font, {"a", "b"}, reads, allowance));
    const auto after_first = reads.budget.remaining;
    // One entry each for the procedures of a and b. That of c was dropped before the reading
    // began.
    EXPECT_EQ(reads.cache.size(), 2u);
    ASSERT_TRUE(clean_type3_font(doc, {}, {}, {10, 0}, font, {"a", "b"}, reads, allowance));
    // An unchanged remainder shows that the second call decoded no glyph procedure again.
    EXPECT_EQ(reads.budget.remaining, after_first);
}

// Form 60 is reached through the font's resources and is decoded on the run's allowance, so an
// allowance with nothing left must end in an error and not in an unpruned form.
TEST(Type3Clean, SpentAllowanceRefusesFormDecodes) {
    auto bodies = abc_font();
    bodies[0].text = "<< /Type /Font /Subtype /Type3 /Encoding /StandardEncoding /CharProcs << /a 20 0 R >> /Resources << "
                     "/XObject << /X 60 0 R >> >> >>";
    bodies[2] = {20, "", "0 0 d0 /X Do"};
    // The empty dictionary matters: without /Resources the form would be skipped before its
    // content is decoded.
    bodies.push_back({60, "/Subtype /Form /Resources << >>", "0 0 m"});
    Document doc = build("/Resources << /Font << /T1 10 0 R >> >>", "BT /T1 1 Tf (a) Tj ET", bodies);
    DecodeBudget allowance{1, dovel_cos::budget::kUnbounded};
    // Page content and glyph procedures have budgets of their own, so the run gets as far as the
    // form before the empty allowance is felt.
    allowance.remaining = 0;
    auto done = unlink_type3(doc, allowance);
    ASSERT_FALSE(done);
    // The cause must still be reachable as a CosError inside the RedactError, so that a caller can
    // tell a decode failure from other refusals by its kind.
    ASSERT_NE(done.error().as<CosError>(), nullptr);
    EXPECT_EQ(done.error().as<CosError>()->kind(), CosError::Kind::Decode) << done.error().message();
}

}  // namespace type3_clean
}  // namespace
