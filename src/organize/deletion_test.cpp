/*
 * Builds small documents object by object, runs delete_pages or drop_widgets on them and reads the
 * objects back to see what was rewritten. The cases rely on the numbering of pages_doc: the
 * catalog is object 1, the root of the page tree object 2, and the page at index i is object i +
 * 3, so deleting index 1 removes object 4. Objects put under those numbers replace the fixture's
 * own. Several tests end with a qpdf check, which covers the structure of the result beyond the
 * entries compared one by one.
 */
#include "organize/deletion.h"

#include <gtest/gtest.h>

#include "organize/labels.h"
#include "organize/test_fixture.h"

namespace dovel_organize {
namespace {

using fixture::Doc;
using fixture::parse;
using Indices = std::vector<std::uint64_t>;

ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

// Matches the object number alone, whatever its generation, so a freed number has to be gone from
// the list to count as not live.
bool live(const Document& doc, std::uint32_t n) {
    auto nums = doc.object_numbers();
    return std::find(nums.begin(), nums.end(), n) != nums.end();
}

TEST(DeletePages, RefusalsChangeNothing) {
    struct Case {
        std::uint32_t pages;
        Indices indices;
        const char* message;
    };
    // Indices count from 0 but messages count from 1: index 5 is reported as page 6. In the second
    // case 1 exists and 7 is the first one missing, so the text names page 8 and not 10. With an
    // empty tree the answer depends on the indices: asking for a page reports damage, asking for
    // nothing reports the one-page rule.
    const Case cases[] = {
        {3, {5}, "page 6 does not exist"},
        {3, {1, 7, 9}, "page 8 does not exist"},
        {3, {0, 1, 2}, "a document must keep at least one page"},
        {0, {0}, "the document's page tree lists no pages: the file is damaged"},
        {0, {}, "a document must keep at least one page"},
    };
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(k.pages);
        auto before = d.doc.overlay.size();
        auto r = delete_pages(d.doc, k.indices);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), k.message);
        EXPECT_EQ(d.doc.overlay.size(), before);
    }
}

TEST(DeletePages, PagesGoAndTheirNumbersAreFreed) {
    Doc d = fixture::pages_doc(3);
    d.put(2, "<< /Type /Pages /Kids [8 0 R] /Count 3 >>");
    // The pages hang from an inner node that also holds their MediaBox. Flattening takes this node
    // out of the tree, so the inherited box has to be written into each remaining page.
    d.put(8, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 9 9] >>");
    d.put(3, "<< /Type /Page /Parent 8 0 R /Contents 100 0 R >>");
    d.put(4, "<< /Type /Page /Parent 8 0 R /Contents 101 0 R /Annots [40 0 R] >>");
    d.put(40, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>");
    // The same index twice removes one page, not two.
    ASSERT_TRUE(delete_pages(d.doc, {1, 1}));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(2)).get("Kids"), parse("[3 0 R 5 0 R]"));
    EXPECT_FALSE(live(d.doc, 4));
    // Freeing raises the generation, so an old reference 4 0 R no longer matches whatever takes
    // the number next.
    EXPECT_EQ(d.doc.generation(4), 1);
    EXPECT_TRUE(live(d.doc, 40));  // unreferenced, not freed
    EXPECT_EQ(*fixture::dict_at(d.doc, R(3)).get("MediaBox"), parse("[0 0 9 9]"));
    fixture::expect_qpdf_check(d.doc);
    // No index: the tree is only flattened.
    Doc e = fixture::pages_doc(2);
    ASSERT_TRUE(delete_pages(e.doc, {}));
    EXPECT_EQ(*fixture::dict_at(e.doc, R(2)).get("Kids"), parse("[3 0 R 4 0 R]"));
}

TEST(DeletePages, LabelRangesShiftTheLaterOneWinning) {
    using labels::LabelRange;
    using labels::LabelStyle;
    struct Case {
        std::vector<LabelRange> before;
        Indices deleted;
        std::vector<LabelRange> after;
    };
    // A range's new start is its old start less the deleted pages before it. In the first case
    // pages 1 and 2 lie before start 3, so it moves to 1, and its first number stays 1 although
    // its own first pages went too. In the second, starts 2 and 4 both land on 2 and the later
    // range replaces the earlier. In the third nothing before 9 is deleted, so that range stays at
    // 9 even though the last page is now 8.
    const Case cases[] = {
        {{{0, LabelStyle::LowerRoman, "", 1}, {3, LabelStyle::Decimal, "", 1}},
         {1, 2, 3, 4, 5},
         {{0, LabelStyle::LowerRoman, "", 1}, {1, LabelStyle::Decimal, "", 1}}},
        {{{0, LabelStyle::Decimal, "", 1}, {2, LabelStyle::UpperAlpha, "A-", 1}, {4, LabelStyle::LowerAlpha, "", 3}},
         {2, 3},
         {{0, LabelStyle::Decimal, "", 1}, {2, LabelStyle::LowerAlpha, "", 3}}},
        {{{0, LabelStyle::Decimal, "", 1}, {9, LabelStyle::UpperRoman, "", 1}},
         {9},
         {{0, LabelStyle::Decimal, "", 1}, {9, LabelStyle::UpperRoman, "", 1}}},
    };
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(10);
        ASSERT_TRUE(labels::set_page_label_ranges(d.doc, k.before));
        ASSERT_TRUE(delete_pages(d.doc, k.deleted));
        EXPECT_EQ(labels::checked_ranges(d.doc).value(), k.after);
    }
    // Unreadable labels: the pages still go, the labels stay as they were.
    Doc d = fixture::pages_doc(3);
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /D /St 9999999999 >>] >> >>");
    ASSERT_TRUE(delete_pages(d.doc, {0}));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(1)).get("PageLabels"), parse("<< /Nums [0 << /S /D /St 9999999999 >>] >>"));
}

TEST(DeletePages, WidgetsLeaveTheFieldTree) {
    Doc d = fixture::pages_doc(3);
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>");
    // /Fields is a reference to array 10 here. The check further down finds the shortened array
    // directly in object 9.
    d.put(9, "<< /Fields 10 0 R >>").put(10, "[20 0 R 30 0 R 50 0 R]");
    d.put(3, "<< /Type /Page /Parent 2 0 R /Annots [22 0 R 23 0 R 31 0 R 50 0 R] >>");
    d.put(4, "<< /Type /Page /Parent 2 0 R /Annots [32 0 R] >>");
    // A group 20 holding radio group 21, whose two widgets are on page 1.
    d.put(20, "<< /T (group) /Kids [21 0 R] >>");
    d.put(21, "<< /FT /Btn /T (radio) /Parent 20 0 R /Kids [22 0 R 23 0 R] >>");
    d.put(22, "<< /Subtype /Widget /Parent 21 0 R /Rect [0 0 1 1] >>");
    d.put(23, "<< /Subtype /Widget /Parent 21 0 R /Rect [0 0 1 1] >>");
    // A field with a widget on page 1 and one on page 2.
    d.put(30, "<< /FT /Tx /T (both) /Kids [31 0 R 32 0 R] >>");
    d.put(31, "<< /Subtype /Widget /Parent 30 0 R /Rect [0 0 1 1] >>");
    d.put(32, "<< /Subtype /Widget /Parent 30 0 R /Rect [0 0 1 1] >>");
    // A merged field-and-widget listed in the indirect /Fields.
    d.put(50, "<< /Subtype /Widget /FT /Tx /T (alone) /Rect [0 0 1 1] >>");
    ASSERT_TRUE(delete_pages(d.doc, {0}));
    // Emptiness climbs the tree: 21 loses both widgets and so leaves 20, which is then empty and
    // leaves /Fields. Field 30 still has widget 32 on a kept page and stays.
    EXPECT_EQ(*fixture::dict_at(d.doc, R(21)).get("Kids"), parse("[]"));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(20)).get("Kids"), parse("[]"));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(30)).get("Kids"), parse("[32 0 R]"));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(9)).get("Fields"), parse("[30 0 R]"));
    fixture::expect_qpdf_check(d.doc);
}

TEST(DropWidgets, OnlyArraysHoldingTheWidget) {
    auto w = R(7);
    // The widget is listed twice and both entries must go. The array below holds 7 1 R, which has
    // the same number but another generation and so does not match.
    auto arr = parse("[7 0 R 8 0 R 7 0 R (x)]");
    EXPECT_EQ(Object(*drop_widgets(&arr, w)), parse("[8 0 R (x)]"));
    auto other = parse("[7 1 R 8 0 R]");
    EXPECT_FALSE(drop_widgets(&other, w));
    auto number = parse("7");
    EXPECT_FALSE(drop_widgets(&number, w));
    EXPECT_FALSE(drop_widgets(nullptr, w));
}

// Page 2 (object 4) is deleted; page 1 (3) and 3 (5) stay.
Doc destinations_doc() {
    Doc d = fixture::pages_doc(3);
    // All the places that can hold a destination hang from the catalog or from page 1: the
    // outline, the name tree, the older /Dests dictionary, the opening action and the links.
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 60 0 R /Names << /Dests 70 0 R >> "
             "/Dests 80 0 R /OpenAction [4 0 R /Fit] >>");
    d.put(60, "<< /Type /Outlines /First 61 0 R /Last 64 0 R >>");
    d.put(61, "<< /Title (to deleted) /Parent 60 0 R /Next 62 0 R /Dest [4 0 R /XYZ 0 792 0] /First 65 0 R /Last 65 0 R >>");
    d.put(62, "<< /Title (by number) /Parent 60 0 R /Prev 61 0 R /Next 63 0 R /Dest [1 /Fit] >>");
    d.put(63, "<< /Title (named) /Parent 60 0 R /Prev 62 0 R /Next 64 0 R /Dest /chap2 >>");
    d.put(64, "<< /Title (loop) /Parent 60 0 R /Prev 63 0 R /Next 61 0 R /A << /S /GoTo /D (legacy) >> >>");
    // /Next leads back to 61, so a walk along the siblings ends only if it remembers where it has
    // been.
    d.put(65, "<< /Title (child) /Parent 61 0 R /Dest [5 0 R /Fit] >>");
    d.put(70, "<< /Kids [71 0 R 72 0 R] >>");
    // /Kids points back to the root 70, a cycle in the name tree.
    d.put(71, "<< /Limits [(chap2) (chap2)] /Names [(chap2) << /D [4 0 R /Fit] >>] /Kids [70 0 R] >>");
    // Holds a pair whose key is a name instead of a string, and a last key with no value.
    d.put(72, "<< /Names [(keep) [5 0 R /Fit] /asname [4 0 R /Fit] (odd)] >>");
    d.put(80, "<< /legacy [4 0 R /Fit] /other [3 0 R /Fit] >>");
    d.put(3, "<< /Type /Page /Parent 2 0 R /Annots [90 0 R 91 0 R 92 0 R 93 0 R "
             "<< /Subtype /Link /Rect [0 0 1 1] /Dest [4 0 R /Fit] >>] >>");
    d.put(90, "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (chap2) >> >>");
    d.put(91, "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D [5 0 R /Fit] >> >>");
    // The action opens a URI while /Dest goes to the deleted page, so the two entries need
    // separate decisions.
    d.put(92, "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (https://x) >> /Dest [4 0 R /Fit] >>");
    d.put(93, "<< /Subtype /Link /Rect [0 0 1 1] /Dest /asname >>");
    return d;
}

TEST(DropDestinations, EveryKindOfDestinationToADeletedPage) {
    Doc d = destinations_doc();
    ASSERT_TRUE(delete_pages(d.doc, {1}));
    auto has = [&](std::uint32_t n, const char* key) { return fixture::dict_at(d.doc, R(n)).contains(key); };
    EXPECT_FALSE(has(61, "Dest"));
    EXPECT_TRUE(has(61, "Title"));
    // Only the destination is taken from the bookmark. It stays in the outline, because its child
    // 65 is reached through it.
    EXPECT_TRUE(has(61, "First"));
    EXPECT_TRUE(has(62, "Dest"));   // a page number is never affected
    // Bookmark 63 uses the name chap2 and never mentions page 4, so names must be pruned before
    // the entries that use them.
    EXPECT_FALSE(has(63, "Dest"));  // the name's entry was dropped
    EXPECT_FALSE(has(64, "A"));     // the legacy entry was dropped
    EXPECT_TRUE(has(65, "Dest"));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(71)).get("Names"), parse("[]"));
    // The limits are left as written even when the node's last pair goes.
    EXPECT_EQ(*fixture::dict_at(d.doc, R(71)).get("Limits"), parse("[(chap2) (chap2)]"));
    EXPECT_EQ(*fixture::dict_at(d.doc, R(72)).get("Names"), parse("[(keep) [5 0 R /Fit] (odd)]"));
    EXPECT_EQ(fixture::at(d.doc, R(80)), parse("<< /other [3 0 R /Fit] >>"));
    EXPECT_FALSE(has(1, "OpenAction"));
    EXPECT_FALSE(has(90, "A"));
    EXPECT_TRUE(has(91, "A"));
    EXPECT_TRUE(has(92, "A"));
    EXPECT_FALSE(has(92, "Dest"));
    EXPECT_TRUE(has(93, "Dest"));  // a name-keyed pair is dropped without its name
    const auto& annots = *fixture::dict_at(d.doc, R(3)).get("Annots")->as_array();
    EXPECT_TRUE(annots[4].as_dict()->contains("Dest"));  // written directly: not inspected
    fixture::expect_qpdf_check(d.doc);
}

TEST(DropDestinations, OpeningActionsOfOtherKindsStay) {
    Doc d = fixture::pages_doc(2);
    // The /D entry counts as a destination only in a GoTo action. This one names the deleted page
    // too, but its kind is JavaScript, so it stays.
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (x) /D [4 0 R /Fit] >> >>");
    ASSERT_TRUE(delete_pages(d.doc, {1}));
    EXPECT_TRUE(fixture::dict_at(d.doc, R(1)).contains("OpenAction"));
    Doc e = fixture::pages_doc(2);
    e.put(1, "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /GoTo /D [4 0 R /Fit] >> >>");
    ASSERT_TRUE(delete_pages(e.doc, {1}));
    EXPECT_FALSE(fixture::dict_at(e.doc, R(1)).contains("OpenAction"));
}

}  // namespace
}  // namespace dovel_organize
