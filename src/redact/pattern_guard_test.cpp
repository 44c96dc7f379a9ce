// The pattern guard: tiling patterns reachable from the checked pages judged
// by their content, resources and properties, every doubt refused, budgets of
// steps, depth, hops and decoded bytes held, the page-tree pass and the
// pruned patterns that stay reachable.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "filters/encode.h"
#include "redact/pattern_guard.h"
#include "redact/test_util.h"

namespace {
namespace pattern_guard_test {

using namespace dovel_redact;
using namespace dovel_redact::pattern_guard;

// An engaged data makes the object a stream, even when it is an empty string. Leaving data out
// makes it a plain object, so a case has to write std::string("") to get a stream of zero length.
struct Body {
    std::uint32_t num;
    std::string text;  // an object body, or a stream's dictionary entries
    std::optional<std::string> data = std::nullopt;
};

// Bare dictionary entries without the angle brackets, because a stream body takes its entries that
// way. /Resources is left out on purpose of the cases: each adds its own, and the "no /Resources"
// case adds none and must be refused.
const std::string kTiling = "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10";

// Three pages; the third holds `resources` (and `page_extra`); the objects
// from 10 on are the caller's.
Document three_pages(const std::string& resources, const std::vector<Body>& bodies,
                     const std::string& page_extra = "", const std::string& pages_extra = "") {
    // Numbers 1 to 5 are taken by the catalog, the tree root and the three pages, so a caller's
    // body must not reuse them. Object 5 is the third page, which has index 2 in the page lists
    // given to check.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // What pages_extra adds lands on the root of the page tree. The first two pages have no
    // /Resources and inherit one placed here, while the third page has its own entry that takes
    // precedence.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 " + pages_extra + " >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources + " " + page_extra +
                    " >>");
    for (const Body& body : bodies) {
        // This tests whether data is present, not whether it has any bytes, so an empty stream
        // stays a stream.
        if (body.data)
            b.stream(body.num, body.text, *body.data);
        else
            b.object(body.num, body.text);
    }
    return test_util::open_built(b);
}

// The problem `check` of the third page reports, or none.
Problem third_page(const Document& doc, bool whole = false) {
    // Page lists hold indexes from zero, while errors carry page numbers from one: index 2 here
    // comes back as page 3 below.
    const std::vector<std::size_t> pages{2};
    auto r = check(doc, pages, whole);
    // Success is mapped to an empty Problem, so one comparison in the caller covers both accepted
    // and refused documents.
    if (r) return std::nullopt;
    const auto* unsafe = r.error().as<RedactError::UnsafePattern>();
    // EXPECT is used because the ASSERT macros return void and can't stand in a function with a
    // result. An error of another kind is therefore recorded as a failure here, before the empty
    // return that could otherwise pass for acceptance.
    EXPECT_NE(unsafe, nullptr) << r.error().message();
    if (!unsafe) return std::nullopt;
    EXPECT_EQ(unsafe->page, 3u);
    return unsafe->problem;
}

// The name /P1 leads to object 10, so a test using this puts the pattern it wants judged under
// that number.
const char* kP1 = "<< /Pattern << /P1 10 0 R >> >>";

// Each copy keeps its own trailing separator: repeat("/AHx ", 3) gives three names that stay apart
// inside an array. A count of zero gives an empty string.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The pages have no /Contents, so nothing ever paints with /P1. Being named in the page's
// resources is enough for the pattern to be judged, and an empty want means it is accepted.
TEST(PatternGuard, JudgesATilingPatternsContentAndResources) {
    struct Case {
        const char* name;
        std::string entries;  // the pattern's dictionary after kTiling
        std::string content;
        std::vector<Body> more;
        Problem want;
    };
    // A 1 by 1 image at one bit per component needs a single data byte. The space after the escape
    // matters to the C++ compiler too: without it the E of EI would be read as another hex digit
    // of the byte.
    const std::string inline_image = "BI /W 1 /H 1 /BPC 1 /CS /G ID \x01 EI";
    // Cases near a limit come in pairs that pin its exact place: 8 filters pass and 9 don't,
    // 1,048,576 bytes pass and one more is over budget. Those contents are blanks, so no operator
    // can cause the refusal instead of the size. When moving a limit, change both sides of its
    // pair.
    const std::vector<Case> cases = {
        {"paths and shadings pass", "/Resources << >>", "0 0 5 5 re f q 1 0 0 rg 0 0 m 5 5 l S Q /Sh0 sh", {}, {}},
        {"one Tj", "/Resources << >>", "BT /F1 9 Tf (a) Tj ET", {}, PatternProblem::CarriesTextOrImages},
        {"one single quote", "/Resources << >>", "BT (a) ' ET", {}, PatternProblem::CarriesTextOrImages},
        {"one double quote", "/Resources << >>", "BT 1 2 (a) \" ET", {}, PatternProblem::CarriesTextOrImages},
        {"one TJ", "/Resources << >>", "BT [(a)] TJ ET", {}, PatternProblem::CarriesTextOrImages},
        {"an inline image", "/Resources << >>", inline_image, {}, PatternProblem::CarriesTextOrImages},
        {"an unknown operator", "/Resources << >>", "0 0 5 5 re xyz f", {}, PatternProblem::Unreadable},
        {"stray bytes in the content", "/Resources << >>", "0 0 5 5 re f ] ) f", {}, PatternProblem::Unreadable},
        {"an image XObject it never paints", "/Resources << /XObject << /Im0 11 0 R >> >>", "0 0 5 5 re f",
         {{11, "/Subtype /Image /Width 1 /Height 1", std::string("x")}}, PatternProblem::CarriesTextOrImages},
        {"a form with /Ref", "/Resources << /XObject << /Fm0 11 0 R >> >>", "/Fm0 Do",
         {{11, "/Subtype /Form /BBox [0 0 1 1] /Ref << >>", std::string("")}}, PatternProblem::Unreadable},
        {"a form with /Subtype2", "/Resources << /XObject << /Fm0 11 0 R >> >>", "/Fm0 Do",
         {{11, "/Subtype /Form /Subtype2 /PS /BBox [0 0 1 1]", std::string("")}}, PatternProblem::Unreadable},
        {"a form drawing text inside the pattern", "/Resources << /XObject << /Fm0 11 0 R >> >>", "/Fm0 Do",
         {{11, "/Subtype /Form /BBox [0 0 1 1]", std::string("(a) Tj")}}, PatternProblem::CarriesTextOrImages},
        {"replacement text in a BDC", "/Resources << >>", "/Span <</ActualText (x)>> BDC 0 0 1 1 re f EMC", {},
         PatternProblem::CarriesTextOrImages},
        {"a BDC without replacement text", "/Resources << >>", "/Span <</Lang (en)>> BDC 0 0 1 1 re f EMC", {}, {}},
        {"replacement text in the properties", "/Resources << /Properties << /MC0 << /Alt (x) >> >> >>", "", {},
         PatternProblem::CarriesTextOrImages},
        {"properties of another kind", "/Resources << /Properties << /MC0 5 >> >>", "", {}, PatternProblem::Unreadable},
        {"a cycle of two forms", "/Resources << /XObject << /A 11 0 R >> >>", "/A Do",
         {{11, "/Subtype /Form /Resources << /XObject << /B 12 0 R >> >>", std::string("/B Do")},
          {12, "/Subtype /Form /Resources << /XObject << /A 11 0 R >> >>", std::string("/A Do")}},
         PatternProblem::Unreadable},
        {"no /Resources", "", "0 0 1 1 re f", {}, PatternProblem::Unreadable},
        {"/Resources not a dictionary", "/Resources 5", "0 0 1 1 re f", {}, PatternProblem::Unreadable},
        {"17 filters", "/Resources << >> /Filter [" + repeat("/AHx ", 17) + "]", "", {}, PatternProblem::Unreadable},
        // From 9 to 16 filters the chain is read, and the decoder refuses it.
        {"8 filters", "/Resources << >> /Filter [" + repeat("/AHx ", 8) + "]", "", {}, {}},
        {"9 filters", "/Resources << >> /Filter [" + repeat("/AHx ", 9) + "]", "", {}, PatternProblem::Unreadable},
        {"16 filters", "/Resources << >> /Filter [" + repeat("/AHx ", 16) + "]", "", {}, PatternProblem::Unreadable},
        {"parameters of another length", "/Resources << >> /Filter [/AHx /AHx] /DecodeParms [null]", "", {},
         PatternProblem::Unreadable},
        {"predictor 5", "/Resources << >> /Filter /FlateDecode /DecodeParms << /Predictor 5 >>", "", {},
         PatternProblem::Unreadable},
        {"3 bits per component", "/Resources << >> /Filter /FlateDecode /DecodeParms << /BitsPerComponent 3 >>", "",
         {}, PatternProblem::Unreadable},
        {"an unknown filter", "/Resources << >> /Filter /Foo", "", {}, PatternProblem::Unreadable},
        {"damaged hex data", "/Resources << >> /Filter /AHx", "zz", {}, PatternProblem::Unreadable},
        {"hex data through a referenced filter name", "/Resources << >> /Filter [11 0 R]", "302030203120312072652066>",
         {{11, "/AHx"}}, {}},
        {"external data", "/Resources << >> /F (data.bin)", "", {}, PatternProblem::Unreadable},
        {"content of 1 MiB and one byte", "/Resources << >>", std::string(1'048'577, ' '), {},
         PatternProblem::OverBudget},
        {"content of 1 MiB", "/Resources << >>", std::string(1'048'576, ' '), {}, {}},
        {"a soft mask /Foo", "/Resources << /ExtGState << /G0 << /SMask /Foo >> >> >>", "", {},
         PatternProblem::Unreadable},
    };
    // Every case gets a document of its own, so no budget spent or object visited in one case can
    // affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Body> bodies = c.more;
        // Content is passed in every case, also when it is empty, so object 10 is a stream
        // throughout this table. Patterns that are no stream have their own test below.
        bodies.push_back({10, kTiling + " " + c.entries, c.content});
        const Document doc = three_pages(kP1, bodies);
        EXPECT_EQ(third_page(doc), c.want);
    }
}

// The type and the shape of the object have to agree: type 1 must be a stream and type 2 a plain
// dictionary. A real number counts when its value is whole, so 1.0 is read as 1 and 1.5 is
// refused, and a null entry counts as no pattern at all.
TEST(PatternGuard, PatternKindsAndTheirShapes) {
    struct Case {
        const char* name;
        Body pattern;
        Problem want;
    };
    const std::vector<Case> cases = {
        {"a shading pattern dictionary", {10, "<< /PatternType 2 /Shading << >> >>"}, {}},
        {"a stream of type 2", {10, "/PatternType 2 /Resources << >>", std::string("")}, PatternProblem::Unreadable},
        {"a dictionary of type 1", {10, "<< /PatternType 1 /Resources << >> >>"}, PatternProblem::Unreadable},
        {"type 1.5", {10, "/PatternType 1.5 /Resources << >>", std::string("")}, PatternProblem::Unreadable},
        {"type 1.0 counts as 1", {10, "/PatternType 1.0 /Resources << >>", std::string("0 0 1 1 re f")}, {}},
        {"no type", {10, "/Resources << >>", std::string("")}, PatternProblem::Unreadable},
        {"a pattern that is a number", {10, "4"}, PatternProblem::Unreadable},
        {"a null pattern entry", {10, "null"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(third_page(three_pages(kP1, {c.pattern})), c.want);
    }
}

// Text, images and replacement text on the page itself are no reason to refuse, since they count
// only inside a tiling pattern. Broken resources are still refused, because a pattern might be
// hidden behind a dictionary that can't be read.
TEST(PatternGuard, OutsidePatternsOnlyNavigates) {
    struct Case {
        const char* name;
        std::string resources;
        std::vector<Body> bodies;
        Problem want;
    };
    // Several cases mirror the ones inside patterns with the opposite result. Forms 11 and 12
    // naming each other pass here but make a pattern unreadable. A missing object read as null is
    // accepted for the whole /XObject entry, but not for a single font.
    const std::vector<Case> cases = {
        {"page properties with replacement text are not examined", "<< /Properties << /MC0 << /ActualText (x) >> >> >>",
         {}, {}},
        {"an image on the page passes", "<< /XObject << /Im0 11 0 R >> >>",
         {{11, "/Subtype /Image /Width 1 /Height 1", std::string("x")}}, {}},
        {"a form cycle outside patterns is walked once", "<< /XObject << /A 11 0 R >> >>",
         {{11, "/Subtype /Form /Resources << /XObject << /B 12 0 R >> >>", std::string("(text) Tj")},
          {12, "/Subtype /Form /Resources << /XObject << /A 11 0 R >> >>", std::string("/A Do")}},
         {}},
        {"a pattern behind a form", "<< /XObject << /A 11 0 R >> >>",
         {{11, "/Subtype /Form /Resources << /Pattern << /P 12 0 R >> >>", std::string("")},
          {12, kTiling + " /Resources << >>", std::string("(a) Tj")}},
         PatternProblem::CarriesTextOrImages},
        {"a pattern in a Type 3 font's resources", "<< /Font << /T3 11 0 R >> >>",
         {{11, "<< /Type /Font /Subtype /Type3 /Resources << /Pattern << /P 12 0 R >> >> >>"},
          {12, kTiling + " /Resources << >>", std::string("BI /W 1 /H 1 ID \x01 EI")}},
         PatternProblem::CarriesTextOrImages},
        {"a font that is not a dictionary", "<< /Font << /F1 7 >> >>", {}, PatternProblem::Unreadable},
        {"a null /Font", "<< /Font null >>", {}, PatternProblem::Unreadable},
        {"a soft mask /None", "<< /ExtGState << /G0 << /SMask /None >> >> >>", {}, {}},
        {"a soft mask /Foo", "<< /ExtGState << /G0 << /SMask /Foo >> >> >>", {}, PatternProblem::Unreadable},
        {"a soft mask without /G", "<< /ExtGState << /G0 << /SMask << /S /Luminosity >> >> >> >>", {},
         PatternProblem::Unreadable},
        {"a soft mask group with a pattern", "<< /ExtGState << /G0 << /SMask << /S /Alpha /G 11 0 R >> >> >> >>",
         {{11, "/Subtype /Form /Resources << /Pattern << /P 12 0 R >> >>", std::string("")},
          {12, kTiling + " /Resources << >>", std::string("(a) Tj")}},
         PatternProblem::CarriesTextOrImages},
        {"a reference to an object the file doesn't have reads as null", "<< /XObject 99 0 R >>", {}, {}},
        {"a font that is such a reference", "<< /Font << /F1 99 0 R >> >>", {}, PatternProblem::Unreadable},
        {"resources that are a number", "7", {}, PatternProblem::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's resources become the third page's own entry, so they may be any object, such
        // as the number 7 in the last case.
        EXPECT_EQ(third_page(three_pages(c.resources, c.bodies)), c.want);
    }
}

TEST(PatternGuard, ReferenceChainsResolveUpTo511Hops) {
    // The reference in /P1 is itself a hop. For 511, objects 100 to 609 are 510 plain references
    // and the pattern is object 610, which makes 511 references in all. For 512 the pattern moves
    // to 611.
    for (const std::uint32_t hops : {511u, 512u}) {
        SCOPED_TRACE(hops);
        std::vector<Body> bodies;
        // /P1 is 100 0 R; each object refers to the next; the last is the pattern.
        for (std::uint32_t i = 0; i + 1 < hops; ++i) bodies.push_back({100 + i, fmt::format("{} 0 R", 101 + i)});
        // The number has to equal the target of the last reference: with 511 hops the loop ends at
        // i = 509, which points to 101 + 509 = 610, the same as 100 + 511 - 1.
        bodies.push_back({100 + hops - 1, kTiling + " /Resources << >>", std::string("0 0 1 1 re f")});
        const Document doc = three_pages("<< /Pattern << /P1 100 0 R >> >>", bodies);
        // The pattern's content is harmless, so the length of the chain is the sole difference
        // between the two results.
        EXPECT_EQ(third_page(doc), hops == 511 ? Problem{} : Problem{PatternProblem::OverBudget});
    }
}

// Each pattern decodes to 1,000,000 bytes, below the limit for a single one. Nine together are
// refused and eight pass, so the shared limit lies between 8,000,000 and 9,000,000 bytes.
TEST(PatternGuard, DecodedBytesOfOnePageShareOneBudget) {
    std::string resources = "<< /Pattern <<";
    std::vector<Body> bodies;
    for (std::uint32_t i = 0; i < 9; ++i) {
        resources += fmt::format(" /P{} {} 0 R", i, 10 + i);
        bodies.push_back({10 + i, kTiling + " /Resources << >>", std::string(1'000'000, ' ')});
    }
    resources += " >> >>";
    EXPECT_EQ(third_page(three_pages(resources, bodies)), PatternProblem::OverBudget) << "9 MB in all";
    // Shrinking the list drops object 18. The resources are written anew because the first string
    // is already closed, and they name just the eight patterns that are left.
    bodies.resize(8);
    resources = "<< /Pattern << /P0 10 0 R /P1 11 0 R /P2 12 0 R /P3 13 0 R /P4 14 0 R /P5 15 0 R /P6 16 0 R "
                "/P7 17 0 R >> >>";
    EXPECT_EQ(third_page(three_pages(resources, bodies)), Problem{}) << "8 MB fit";
}

TEST(PatternGuard, StepsAndDepthAreBounded) {
    // A form nested inside itself 600 times, each a new object.
    std::vector<Body> bodies;
    // Every form is a separate object with empty data, so neither a repeated visit nor decoded
    // bytes can stop the walk. The last form, 699, names object 700, which isn't there, but the
    // budget has to run out before that.
    for (std::uint32_t i = 0; i < 600; ++i)
        bodies.push_back({100 + i, fmt::format("/Subtype /Form /Resources << /XObject << /X {} 0 R >> >>", 101 + i),
                          std::string("")});
    EXPECT_EQ(third_page(three_pages("<< /XObject << /X 100 0 R >> >>", bodies)), PatternProblem::OverBudget);
    // 17,000 font entries spend more steps than one proof has.
    std::string fonts = "<< /Font <<";
    // All the entries name the same object 10. The count of entries uses up the steps, so looking
    // again at a known font still has to cost something.
    for (int i = 0; i < 17'000; ++i) fonts += fmt::format(" /F{} 10 0 R", i);
    fonts += " >> >>";
    EXPECT_EQ(third_page(three_pages(fonts, {{10, "<< /Type /Font /Subtype /Type1 >>"}})), PatternProblem::OverBudget);
}

// The page's own resources are empty, so the single way to the pattern runs from /Annots to
// annotation 10, its normal appearance 11 and that form's resources. Skipping any link would let
// the page pass.
TEST(PatternGuard, AnnotationAppearancesAreFollowed) {
    const Document doc = three_pages(
        "<< >>",
        {{10, "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 11 0 R >> >>"},
         {11, "/Subtype /Form /BBox [0 0 10 10] /Resources << /Pattern << /P 12 0 R >> >>", std::string("/Pattern cs /P scn 0 0 9 9 re f")},
         {12, kTiling + " /Resources << >>", std::string("BT (x) Tj ET")}},
        "/Annots [10 0 R]");
    EXPECT_EQ(third_page(doc), PatternProblem::CarriesTextOrImages);
}

TEST(PatternGuard, TheMessageNamesThePage) {
    const Document doc = three_pages(kP1, {{10, kTiling + " /Resources << >>", std::string("(a) Tj")}});
    // The first page is listed too and has nothing wrong with it. The message must name the page
    // at fault, not the first one in the list.
    const std::vector<std::size_t> pages{0, 2};
    auto r = check(doc, pages, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "page 3 cannot be redacted safely: a tiling pattern carries text or images that cannot be removed "
              "safely; nothing was changed");
    // Index 3 is one past the last of three pages. It must give an error about page 4, not be
    // skipped and not read out of range.
    const std::vector<std::size_t> beyond{0, 3};
    auto past = check(doc, beyond, false);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "page 4 has content that can't be read, so it can't be redacted safely");
}

// The text-carrying pattern sits in the tree root's resources, which the third page overrides with
// an empty dictionary. Only the flag in the last argument makes check look at such inner nodes for
// a page that doesn't inherit from them.
TEST(PatternGuard, ThePageTreePassReadsResourcesOfInnerNodes) {
    const Document doc = three_pages("<< >>", {{10, kTiling + " /Resources << >>", std::string("(a) Tj")}}, "",
                                     "/Resources " + std::string(kP1));
    const std::vector<std::size_t> third{2};
    EXPECT_TRUE(check(doc, third, false).has_value()) << "the third page has resources of its own";
    auto whole = check(doc, third, true);
    ASSERT_FALSE(whole);
    ASSERT_NE(whole.error().as<RedactError::UnsafePattern>(), nullptr);
    // An inner node has no page number, so the error carries the first page of the list, although
    // that page doesn't use the pattern.
    EXPECT_EQ(whole.error().as<RedactError::UnsafePattern>()->page, 3u) << "the first listed page";
    const std::vector<std::size_t> first{0};
    EXPECT_FALSE(check(doc, first, false).has_value()) << "the first page inherits them";
    EXPECT_TRUE(check(doc, {}, true).has_value()) << "no pages listed: no pass";
}

// The tree loops both ways. Downwards, node 2 has 6 as a kid and 6 has 2. Upwards, 2 leads to 6,
// then to a dictionary written directly inside it, and from there back to 2. A walk without a
// record of visited nodes would never end.
TEST(PatternGuard, ThePageTreePassSurvivesParentLoops) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 1 /Parent 6 0 R >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>");
    b.object(6, "<< /Type /Pages /Kids [2 0 R] /Parent << /Parent 2 0 R /Resources << >> >> >>");
    const Document doc = test_util::open_built(b);
    auto holders = tree_holders(doc);
    ASSERT_TRUE(holders);
    // The one holder is a direct dictionary without an object number, so visited nodes and holders
    // can't be told apart by object numbers alone.
    EXPECT_EQ(holders->size(), 1u) << "the direct parent dictionary's resources";
    const std::vector<std::size_t> first{0};
    EXPECT_TRUE(check(doc, first, true).has_value());
}

// Both patterns carry text, but no resources name object 11. It is accepted on its own for that
// reason, and object 10 is refused because the third page still leads to it.
TEST(PatternGuard, PrunedPatternsAreCheckedOnlyWhileReachable) {
    const Document doc = three_pages(kP1, {{10, kTiling + " /Resources << >>", std::string("(a) Tj")},
                                           {11, kTiling + " /Resources << >>", std::string("(b) Tj")}});
    const std::vector<ObjRef> unreachable{ObjRef{11, 0}};
    // The last argument is a page number counted from one and goes into the message as it is,
    // unlike the indexes given to check.
    EXPECT_TRUE(check_pruned_unreachable(doc, unreachable, 2).has_value());
    EXPECT_TRUE(check_pruned_unreachable(doc, {}, 2).has_value());
    // The unreachable pattern comes first, so stopping at the first entry would miss the one that
    // matters.
    const std::vector<ObjRef> reachable{ObjRef{11, 0}, ObjRef{10, 0}};
    auto r = check_pruned_unreachable(doc, reachable, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "page 2 cannot be redacted safely: a tiling pattern carries text or images that cannot be removed "
              "safely; nothing was changed");
}

// A single filter name and a referenced parameter dictionary must come back as two arrays of equal
// length, with the reference resolved. The real 3.0 must turn into an integer, so a later reader
// of the stream needs neither the document nor any number conversion.
TEST(NormalizedStream, LinesParametersUpWithFilters) {
    const Document doc = three_pages("<< >>", {{10, "<< /Predictor 12 /Colors 3.0 >>"}, {11, "8"}});
    dovel_cos::object::Stream s;
    s.dict.set("Filter", Object::name("FlateDecode"));
    s.dict.set("DecodeParms", Object(ObjRef{10, 0}));
    auto n = normalized_stream(doc, s);
    ASSERT_TRUE(n);
    const auto* parms = n->dict.get("DecodeParms")->as_array();
    ASSERT_NE(parms, nullptr);
    ASSERT_EQ(parms->size(), 1u);
    EXPECT_EQ((*parms)[0].as_dict()->get("Colors")->kind(), Object::Kind::Integer) << "written back resolved";
    EXPECT_EQ(n->dict.get("Filter")->as_array()->size(), 1u);
    // The same stream is used again with its filter kept, so what changes in the result comes from
    // the missing parameters alone.
    s.dict.remove("DecodeParms");
    n = normalized_stream(doc, s);
    ASSERT_TRUE(n);
    EXPECT_TRUE((*n->dict.get("DecodeParms")->as_array())[0].is_null()) << "one null per filter";
    Dict bpc;
    bpc.set("BitsPerComponent", Object(ObjRef{11, 0}));
    EXPECT_TRUE(normalized_entry(doc, Object(bpc)).has_value());
    // The dictionary was accepted a moment ago, so the value 2 for /EarlyChange is the sole cause
    // of the refusal. An entry that is no dictionary, such as the number 5, is refused in the same
    // way.
    bpc.set("EarlyChange", Object(2));
    EXPECT_EQ(normalized_entry(doc, Object(bpc)).error(), PatternProblem::Unreadable);
    EXPECT_EQ(normalized_entry(doc, Object(5)).error(), PatternProblem::Unreadable);
}

}  // namespace pattern_guard_test
}  // namespace
