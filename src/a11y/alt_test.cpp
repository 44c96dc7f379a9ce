/*
 * Checks figure listing, the measuring of marked content, the closing of nested sequences and the
 * alternate-text edit on small documents built in memory. The measuring cases share one document
 * shape and vary only the page content, so each expected box can be worked out from its operators.
 * The edit tests read the object back from the document after each call instead of relying on the
 * returned result alone.
 */
#include "a11y/alt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "a11y/test_docs.h"

namespace dovel_a11y::alt {
namespace alt_test {

using test_docs::open_text;
using test_docs::tagged;

// One entry for each way a `Do` can go: an image, a form with a box, a form without one, and an
// entry that is not a reference. /P0 lets a BDC name its MCID through the resources.
const std::string kResources =
    "/Resources << /XObject << /Im 10 0 R /Fm 11 0 R /NoBox 12 0 R /Direct << >> >> "
    "/Properties << /P0 << /MCID 0 >> >> >>";

// One figure (element 6, MCID 0, on page 1) drawn by `content`.
std::optional<Box> bounds_of(const std::string& content) {
    const auto doc = tagged({{5, "<< /Type /StructTreeRoot /K 6 0 R >>"},
                             {6, "<< /Type /StructElem /S /Figure /P 5 0 R /Pg 3 0 R /K 0 >>"},
                             {10, "<< /Subtype /Image /Width 1 /Height 1 /Length 0 >> stream\n\nendstream"},
                             {11, "<< /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 0 0] /Length 0 >> "
                                  "stream\n\nendstream"},
                             {12, "<< /Subtype /Form /Length 0 >> stream\n\nendstream"}},
                            1, content, kResources);
    const auto list = figures(doc);
    // A box no case expects, so a wrong number of figures fails even where no bounds are expected.
    if (list.size() != 1) return Box{-1, -1, -1, -1};
    return list[0].bounds;
}

TEST(Figures, BoundsFromMarkedContent) {
    // The cases cover the matrix and path rules, content outside the figure, nested, repeated and
    // unclosed sequences, surplus `Q` operators and an MCID the figure does not own. In the first,
    // the unit square under `100 0 0 50 20 30` gives 20 30 to 120 80.
    const struct {
        const char* content;
        std::optional<Box> bounds;
    } cases[] = {
        {"/Figure << /MCID 0 >> BDC q 100 0 0 50 20 30 cm /Im Do Q EMC", Box{20, 30, 120, 80}},
        {"/Figure /P0 BDC q 100 0 0 50 20 30 cm /Im Do Q EMC", Box{20, 30, 120, 80}},
        {"q 1 0 0 1 5 5 cm /Figure << /MCID 0 >> BDC /Fm Do EMC Q", Box{5, 5, 25, 25}},
        {"/Figure << /MCID 0 >> BDC /NoBox Do EMC", std::nullopt},
        {"/Figure << /MCID 0 >> BDC /Direct Do EMC", std::nullopt},
        {"/Im Do /Figure << /MCID 0 >> BDC EMC 0 0 10 10 re f", std::nullopt},
        {"/Figure << /MCID 0 >> BDC /Span BMC 1 2 3 4 re f EMC EMC", Box{1, 2, 4, 6}},
        {"/Figure << /MCID 0 >> BDC 0 0 m 50 50 l n EMC", std::nullopt},
        {"/Figure << /MCID 0 >> BDC 2 0 0 2 0 0 cm 1 1 5 5 re f EMC", Box{2, 2, 12, 12}},
        {"/Figure << /MCID 0 >> BDC 0 0 m 0 100 100 100 100 0 c S EMC", Box{0, 0, 100, 0}},
        {"/Figure << /MCID 0 >> BDC 10 10 m 20 5 l S", Box{10, 5, 20, 10}},
        {"/Figure << /MCID 0 >> BDC Q Q 0 0 m 1 1 l S EMC", Box{0, 0, 1, 1}},
        {"/Figure << /MCID 0 >> BDC BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI EMC", Box{0, 0, 1, 1}},
        {"/Figure << /MCID 1 >> BDC 0 0 10 10 re f EMC", std::nullopt},
        {"/Figure << /MCID 0 >> BDC 0 0 1 1 re f EMC /Figure << /MCID 0 >> BDC 5 5 1 1 re f EMC", Box{0, 0, 6, 6}},
    };
    // The content is printed on failure to show which case it was.
    for (const auto& c : cases) EXPECT_EQ(bounds_of(c.content), c.bounds) << c.content;
}

TEST(Figures, ListingInDocumentOrder) {
    // The tree order 6, 8, 7, 9 differs from the object numbers, so sorting by number would not go
    // unnoticed if 7 and 9 were swapped. The role map sends MyFig to Figure and also tries to send
    // Figure to P; element 7 must be listed all the same.
    const auto doc = tagged({{5, "<< /Type /StructTreeRoot /K [6 0 R 8 0 R 7 0 R 9 0 R] /RoleMap << /MyFig /Figure "
                                 "/Figure /P >> >>"},
                             {6, "<< /S /MyFig /P 5 0 R /Pg 3 0 R /K 0 /Alt (A cat) >>"},
                             {7, "<< /S /Figure /P 5 0 R /Alt <FEFF00E9> >>"},
                             {8, "<< /S /P /P 5 0 R /Pg 3 0 R /K 1 >>"},
                             {9, "<< /S /Figure /P 5 0 R /Pg 30 0 R /Alt 31 0 R >>"},
                             {30, "<< /Type /Page >>"},
                             {31, "(indirect)"}},
                            1, "/P << /MCID 0 >> BDC 0 0 5 5 re f EMC");
    const auto list = figures(doc);
    // Element 8 has type P and is left out.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, (ObjRef{6, 0}));
    EXPECT_EQ(list[0].page_index, 0u);
    EXPECT_EQ(list[0].alt, "A cat");
    EXPECT_EQ(list[0].bounds, (Box{0, 0, 5, 5}));
    EXPECT_EQ(list[1].id, (ObjRef{7, 0}));
    // Element 7 names no page.
    EXPECT_FALSE(list[1].page_index);
    // The UTF-16 string FEFF 00E9 comes back as the UTF-8 bytes C3 A9.
    EXPECT_EQ(list[1].alt, "\xC3\xA9");
    EXPECT_EQ(list[2].id, (ObjRef{9, 0}));
    // Object 30 is a page dictionary, but it is not one of the document's listed pages.
    EXPECT_FALSE(list[2].page_index);
    EXPECT_EQ(list[2].alt, "indirect");
    EXPECT_TRUE(figures(open_text(dovel_testing::PdfBuilder::minimal().build())).empty());
}

TEST(Figures, CloseUnitesIntoEnclosingSequences) {
    // The last entry is the innermost: MCID 2 has a box and MCID 1 around it has drawn nothing
    // itself.
    std::vector<Mark> marks = {{std::int64_t{1}, std::nullopt}, {std::int64_t{2}, Box{0, 0, 1, 1}}};
    std::uint64_t open = 2;
    std::map<std::int64_t, Box> found;
    close(marks, open, found);
    close(marks, open, found);
    // Nothing is open any more; this call must leave the count at zero and not wrap it.
    close(marks, open, found);
    EXPECT_EQ(open, 0u);
    // MCID 1 has its box only from the sequence inside it.
    EXPECT_EQ(found.at(1), (Box{0, 0, 1, 1}));
    EXPECT_EQ(found.at(2), (Box{0, 0, 1, 1}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each NaN gives way to the number opposite, whichever side it is on.
    EXPECT_EQ(unite(Box{nan, 1, 2, nan}, Box{0, 2, 3, 4}), (Box{0, 1, 3, 4}));
}

TEST(SetAlt, SetsClearsAndRefuses) {
    auto doc = tagged({{5, "<< /Type /StructTreeRoot /K [6 0 R 7 0 R] >>"},
                       {6, "<< /S /Figure /P 5 0 R /Alt (old) /K 0 >>"},
                       {7, "<< /S /P /P 5 0 R >>"}});
    // Loads the object anew on each call, so it sees what was stored.
    const auto alt = [&] {
        const auto d = doc.get(6, 0)->as_dict();
        const auto* a = d->get("Alt");
        return a && a->as_string() ? std::optional<std::string>(a->as_string()->to_text()) : std::nullopt;
    };
    ASSERT_TRUE(set_alt(doc, 6, 0, "  A dog \n"));
    EXPECT_EQ(alt(), "A dog");
    EXPECT_FALSE(doc.get(6, 0)->as_dict()->get("Alt")->as_string()->hex);
    ASSERT_TRUE(set_alt(doc, 6, 0, "caf\xC3\xA9"));
    EXPECT_EQ(alt(), "caf\xC3\xA9");
    // Text beyond ASCII is stored as UTF-16 with a byte order mark, whose first byte is FE.
    EXPECT_EQ(doc.get(6, 0)->as_dict()->get("Alt")->as_string()->bytes[0], 0xFE);
    // Blank text removes the entry, as absent text does below.
    ASSERT_TRUE(set_alt(doc, 6, 0, "   "));
    EXPECT_FALSE(alt());
    ASSERT_TRUE(set_alt(doc, 6, 0, std::nullopt));
    EXPECT_FALSE(alt());
    EXPECT_EQ(set_alt(doc, 7, 0, "x").error().message(), "object 7 is not a figure");
    // A number with no object is refused like an object of another type.
    EXPECT_EQ(set_alt(doc, 99, 0, "x").error().message(), "object 99 is not a figure");
    EXPECT_EQ(check_figure(doc, 6, 0)->name("S"), "Figure");
    auto plain = open_text(dovel_testing::PdfBuilder::minimal().build());
    // The lack of a structure tree is reported before the object is looked at.
    EXPECT_EQ(set_alt(plain, 3, 0, "x").error().message(), "the document has no tags");
}

TEST(SetAlt, ErrorMessages) {
    EXPECT_EQ(AltError::page_too_large().message(), "the page has more content than can be edited");
    EXPECT_EQ(AltError::damaged_content().message(),
              "the figure's content may be in a damaged or unreadable content stream, or after the damage, so "
              "nothing was changed");
}

}  // namespace alt_test
}  // namespace dovel_a11y::alt
