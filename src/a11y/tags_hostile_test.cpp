// Hostile tagged documents for the tag readers and edits: huge pages, cycles,
// parent trees naming non-elements, figures drawn inside Forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "a11y/artifact.h"
#include "a11y/headings.h"
#include "a11y/tags.h"
#include "a11y/test_docs.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_a11y {
namespace tags_hostile_test {

using test_docs::canon;
using test_docs::tagged;
using test_docs::written;

const std::string kFont =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
    ">> /XObject << /Fm 12 0 R >> >>";

TEST(TagsHostile, TenMillionGlyphsStayWithinTheTextCap) {
    const std::string content = "/P << /MCID 0 >> BDC BT /F1 1 Tf (" + std::string(10'000'000, 'a') + ") Tj ET EMC";
    const auto doc = tagged({{5, "<< /Type /StructTreeRoot /K 6 0 R >>"}, {6, "<< /S /H1 /P 5 0 R /Pg 3 0 R /K 0 >>"}},
                            1, content, kFont);
    const auto pages = dovel_model::pages(doc);
    const auto texts = headings::mcid_texts(doc, pages.at(0));
    // The text kept for MCID 0 ends one past kMaxMcidText, however many of the ten million glyphs
    // follow.
    EXPECT_EQ(texts.at(0).size(), headings::kMaxMcidText + 1);
    const auto list = headings::headings(doc);
    ASSERT_EQ(list.size(), 1u);
    // The heading is cut again, to kMaxHeadingChars. The glyphs are all the ASCII letter a, so
    // size() equals the character count.
    EXPECT_EQ(list[0].text.size(), headings::kMaxHeadingChars);
}

TEST(TagsHostile, CyclesInKidsAndParents) {
    // Object 6 names itself as parent and lists itself and the root 5 as kids; 7 and 8 list
    // themselves, and 8 also points back to 6. A walk that followed each reference again would
    // never end.
    auto doc = tagged({{5, "<< /Type /StructTreeRoot /K [6 0 R] >>"},
                       {6, "<< /S /Sect /P 6 0 R /K [7 0 R 8 0 R 6 0 R 5 0 R] >>"},
                       {7, "<< /S /P /P 7 0 R /K [7 0 R 0] >>"},
                       {8, "<< /S /P /P 6 0 R /K [8 0 R 6 0 R] >>"}});
    const auto list = tags::tags(doc);
    ASSERT_EQ(list.size(), 3u);
    // Tag 7 has /K [7 0 R 0]: the self-reference is not marked content, which leaves MCID 0.
    EXPECT_EQ(tags::tag_content(doc, 7, 0)->size(), 1u);
    // Tag 6 lists both, but 7 has itself as /P while 8 has 6, so they do not agree on a parent.
    const auto r = tags::move_tag(doc, {8, 0}, {7, 0}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "both tags must be distinct, reachable, direct children of the same structure parent");
    EXPECT_TRUE(headings::headings(doc).empty());
    EXPECT_EQ(artifact::mark_tag_artifact(doc, 6, 0).error().message(),
              "the tag has child structure elements; mark a leaf tag instead");
    EXPECT_TRUE(doc.modified_objects().empty());
}

TEST(TagsHostile, ParentTreeNamingNonElements) {
    // In /Nums the key 0 has a value three times, 1.5 is not an integer key, 41 is not an array
    // and the last 0 has no value.
    auto doc = tagged({{5, "<< /Type /StructTreeRoot /K [6 0 R 7 0 R] /ParentTree 40 0 R >>"},
                       {6, "<< /S /Figure /P 5 0 R /Pg 3 0 R /K 0 >>"},
                       {7, "<< /S /P /P 5 0 R /Pg 3 0 R /K 1 >>"},
                       {40, "<< /Nums [0 [3 0 R (x) 6 0 R << /S /P >>] 0 7 0 R 1.5 [6 0 R] 0 41 0 R 0] >>"},
                       {41, "<< /Not /AnArray >>"}},
                      1, "/Figure << /MCID 0 >> BDC 0 0 1 1 re f EMC /P << /MCID 1 >> BDC EMC",
                      "/StructParents 0");
    ASSERT_TRUE(artifact::mark_decorative(doc, 6, 0));
    // Only the 6 0 R in the array under key 0, the page's /StructParents, becomes null; the one
    // under 1.5 stays. A null instead of a removal keeps the later items at their index.
    EXPECT_EQ(written(*doc.get(40, 0)->as_dict()->get("Nums")),
              canon("[0 [3 0 R (x) null << /S /P >>] 0 7 0 R 1.5 [6 0 R] 0 41 0 R 0]"));
    EXPECT_EQ(written(*doc.get(41, 0)), canon("<< /Not /AnArray >>"));
}

TEST(TagsHostile, FigureDrawnInsideAForm) {
    const std::map<std::uint32_t, std::string> objects = {
        {5, "<< /Type /StructTreeRoot /K [6 0 R] >>"},
        {6, "<< /S /Sect /P 5 0 R /K [7 0 R 8 0 R] >>"},
        {7, "<< /S /Figure /P 6 0 R /Pg 3 0 R /K 0 >>"},
        {8, "<< /S /P /P 6 0 R /Pg 3 0 R /K 1 >>"},
        {12, "<< /Subtype /Form /BBox [0 0 9 9] /Length 40 >> stream\n/Figure << /MCID 0 >> BDC 0 0 9 9 re f EMC\n"
             "endstream"},
    };
    const std::string content = "/Fm Do /P << /MCID 1 >> BDC EMC";
    auto strict = tagged(objects, 1, content, kFont);
    // The page's own content marks only MCID 1. MCID 0 is marked inside the Form, so this edit
    // finds nothing to change on the page.
    EXPECT_EQ(artifact::mark_tag_artifact(strict, 7, 0).error().message(),
              "the tag's marked content was not found on its page");
    auto tolerant = tagged(objects, 1, content, kFont);
    // The same document is accepted here: 7 leaves the /K of 6, and /Contents still points at
    // object 4.
    ASSERT_TRUE(artifact::mark_decorative(tolerant, 7, 0));
    EXPECT_EQ(written(*tolerant.get(6, 0)->as_dict()->get("K")), canon("[8 0 R]"));
    EXPECT_EQ(written(*tolerant.get(3, 0)->as_dict()->get("Contents")), canon("4 0 R"));
}

}  // namespace tags_hostile_test
}  // namespace dovel_a11y
