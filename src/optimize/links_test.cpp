// Broken links and bookmark targets, and unused named destinations.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "optimize/links.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize::links {
namespace {

using namespace fixture;
using dovel_cos::object::Array;

// The fixture's pages are objects 3, 4, 5 and so on with generation 0, after the catalog (1) and
// the page tree (2). The list passed to remove_invalid() decides what counts as a page.
std::vector<ObjRef> page_list(std::size_t n) {
    std::vector<ObjRef> out;
    for (std::uint32_t k = 0; k < n; ++k) out.push_back({3 + k, 0});
    return out;
}

// The /Annots of a page as the numbers of the references it holds.
std::vector<std::uint32_t> annots(const Document& doc, std::uint32_t page) {
    std::vector<std::uint32_t> out;
    const Object* a = dict_at(doc, page).get("Annots");
    // A missing /Annots, one given by reference and an empty array all give an empty list, so a
    // test that must tell them apart looks at the entry itself.
    if (a == nullptr || a->as_array() == nullptr) return out;
    for (const Object& e : *a->as_array())
        if (auto r = e.as_ref()) out.push_back(r->num);
    return out;
}

// A document of `pages` pages whose first page holds link 10 with the given
// entries; the catalog adds `catalog`.
Doc one_link(std::size_t pages, const std::string& link, const std::string& catalog = "") {
    // `pages` must be at least 1, since the first page's entries are set right after.
    std::vector<std::string> entries(pages, "");
    entries[0] = "/Annots [10 0 R]";
    Doc d = pages_doc(entries);
    // Object 1 is written again so that a case can add its /Dests or /Names to the catalog.
    d.put(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    d.put(10, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] " + link + " >>");
    return d;
}

struct LinkCase {
    const char* link;
    std::size_t pages;
    bool removed;
};

void expect_links(const std::vector<LinkCase>& cases, const std::string& catalog,
                  const std::string& extra_objects = "") {
    for (const LinkCase& c : cases) {
        // remove_invalid() changes the document, so each case builds its own.
        Doc d = one_link(c.pages, c.link, catalog);
        // Object 20 is where the catalogs of the named-destination cases point for their name
        // tree.
        if (!extra_objects.empty()) d.put(20, extra_objects);
        // Page 3 is compared whole for a link that stays: the clean-up must leave the page object
        // as it was, not write an equal list in another form.
        const Object before = at(d.doc, 3);
        auto r = remove_invalid(d.doc, page_list(c.pages));
        ASSERT_TRUE(r.has_value()) << c.link;
        EXPECT_EQ(r->first, c.removed ? 1u : 0u) << c.link << " in " << c.pages << " pages";
        EXPECT_EQ(annots(d.doc, 3).empty(), c.removed) << c.link;
        if (!c.removed) EXPECT_EQ(at(d.doc, 3), before) << c.link;
    }
}

// With three pages, objects 3 to 5 and indexes 0 to 2 are pages; with two, 5 0 R and index 2 are
// not. Without /Dest, a link is judged by a GoTo's /D, and one that has neither is left alone. A
// /Dest that is present but null, a number or empty counts as broken.
TEST(RemoveInvalid, ExplicitDestinationsAndActions) {
    expect_links(
        {
            {"/Dest [3 0 R /Fit]", 3, false},
            {"/Dest [5 0 R /Fit]", 3, false},
            {"/Dest [5 0 R /Fit]", 2, true},  // object 5 is not a page of two
            {"/Dest [5 1 R /Fit]", 3, true},  // another generation
            {"/Dest [99 0 R /Fit]", 3, true},
            {"/Dest [2 /XYZ 0 0 0]", 3, false},
            {"/Dest [2 /XYZ 0 0 0]", 2, true},
            {"/Dest [-1 /Fit]", 3, true},
            {"/Dest [2.0 /Fit]", 3, true},
            {"/Dest []", 3, true},
            {"/Dest [(x) /Fit]", 3, true},
            {"/Dest 30 0 R", 3, true},  // a missing object
            {"/Dest null", 3, true},
            {"/Dest 7", 3, true},
            {"/Dest << /D [3 0 R /Fit] >>", 3, false},
            {"/Dest << /D [9 0 R /Fit] >>", 3, true},
            {"/Dest [3 0 R /Fit] /A << /S /URI /URI (http://x) >>", 3, false},
            {"/A << /S /GoTo /D [4 0 R /Fit] >>", 3, false},
            {"/A << /S /GoTo /D [40 0 R /Fit] >>", 3, true},
            {"/A << /S /GoTo >>", 3, false},
            {"/A << /S /URI /URI (http://example.com) >>", 3, false},
            {"/A << /S /GoToR /F (other.pdf) /D [0 /Fit] >>", 3, false},
            {"/A << /S /Launch /F (x.exe) >>", 3, false},
            {"", 3, false},
        },
        "");
}

TEST(RemoveInvalid, NamedDestinationsFromTheDictionaryAndTheTree) {
    // /Alias shows that a name is looked up once: its value is the name /Good, not an explicit
    // destination, so a link to it goes although /Good itself works.
    const std::string catalog =
        "/Dests << /Good [3 0 R /Fit] /Bad [99 0 R /Fit] /Wrapped << /D [4 0 R /Fit] >> /Alias /Good >> "
        "/Names << /Dests 20 0 R >>";
    // Index 7 lies outside the three pages, so TreeBad is defined but broken. Chap1 is stored as a
    // string and asked for as a name, which works because only the bytes are compared.
    const std::string tree = "<< /Names [(InTree) [2 /Fit] (TreeBad) [7 /Fit] (Chap1) [3 0 R /Fit]] >>";
    expect_links(
        {
            {"/Dest /Good", 3, false},
            {"/Dest (Good)", 3, false},
            {"/Dest <476F6F64>", 3, false},  // the same bytes, hexadecimal
            {"/Dest /Wrapped", 3, false},
            {"/Dest /Bad", 3, true},
            {"/Dest /Alias", 3, true},  // maps to another name
            {"/Dest /Nowhere", 3, true},
            {"/Dest (InTree)", 3, false},
            {"/Dest /Chap1", 3, false},
            {"/Dest (TreeBad)", 3, true},
            {"/A << /S /GoTo /D (InTree) >>", 3, false},
            {"/A << /S /GoTo /D (Nowhere) >>", 3, true},
        },
        catalog, tree);
}

// The five entries of the first document cover a broken link by reference, an annotation that is
// no link, a broken link written directly in the array, an entry that is a number, and a link that
// works. The first and third go, hence a count of 2.
TEST(RemoveInvalid, OtherAnnotationsStayAndAnEmptiedListStaysAnArray) {
    Doc d = pages_doc({"/Annots 12 0 R", ""});
    d.put(12, "[10 0 R 11 0 R << /Subtype /Link /Dest [77 0 R] >> 13 0 R 14 0 R]");
    d.put(10, "<< /Subtype /Link /Dest [50 0 R /Fit] >>");
    d.put(11, "<< /Subtype /Text /Dest [50 0 R /Fit] >>");  // not a link
    d.put(13, "42");
    d.put(14, "<< /Subtype /Link /Dest [4 0 R /Fit] >>");
    auto r = remove_invalid(d.doc, page_list(2));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->first, 2u);
    // The direct entry never shows in this list, as annots() collects references; its removal is
    // seen in the count. The order of what remains is unchanged.
    EXPECT_EQ(annots(d.doc, 3), (std::vector<std::uint32_t>{11, 13, 14}));
    // The referenced array became a direct one; the old array object stays.
    EXPECT_TRUE(dict_at(d.doc, 3).get("Annots")->as_array());
    // The array object may be shared, and the clean-up leaves it with its five entries while the
    // page gets a list of its own.
    EXPECT_EQ(at(d.doc, 12).as_array()->size(), 5u);

    Doc all = pages_doc({"/Annots [10 0 R 11 0 R]"});
    all.put(10, "<< /Subtype /Link /Dest [50 0 R /Fit] >>");
    all.put(11, "<< /Subtype /Link /Dest /Missing >>");
    auto r2 = remove_invalid(all.doc, page_list(1));
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(r2->first, 2u);
    // When the last annotation goes, /Annots is kept as an empty array, not removed.
    const Object* left = dict_at(all.doc, 3).get("Annots");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(left->as_array(), nullptr);
    EXPECT_TRUE(left->as_array()->empty());
}

// An outline of items 10.. in one /Next chain, each with the given entries.
Doc outline_doc(const std::vector<std::string>& items, std::size_t pages = 2) {
    Doc d = pages_doc(std::vector<std::string>(pages, ""));
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R >>");
    // Items are numbered from 10, so three of them are objects 10, 11 and 12 and /Last is 9 + 3 =
    // 12.
    d.put(9, fmt::format("<< /Type /Outlines /First 10 0 R /Last {} 0 R >>", 9 + items.size()));
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::uint32_t n = 10 + static_cast<std::uint32_t>(k);
        // The last item gets no /Next, which ends the chain.
        std::string next = k + 1 < items.size() ? fmt::format("/Next {} 0 R", n + 1) : "";
        d.put(n, fmt::format("<< /Title (item {}) /Parent 9 0 R {} {} >>", k, next, items[k]));
    }
    return d;
}

TEST(RemoveInvalid, OutlineItemsLoseBrokenTargetsAndKeepTheRest) {
    Doc d = outline_doc({
        "/Dest [40 0 R /Fit] /A << /S /URI /URI (http://x) >>",  // broken /Dest: both go
        "/Dest [3 0 R /Fit] /A << /S /GoTo /D [40 0 R] >>",      // valid /Dest: left alone
        "/A << /S /GoTo /D [40 0 R] >>",                         // broken GoTo: /A goes
        "/A << /S /GoTo /D [4 0 R] >> /First 20 0 R /Count 1",   // valid
        "/A << /S /URI /URI (http://x) >>",
    });
    // The child hangs under item 13 through /First. Its page index 1 is the second of two pages,
    // so its /Dest must survive.
    d.put(20, "<< /Title (child) /Parent 13 0 R /Dest [1 /Fit] >>");
    auto r = remove_invalid(d.doc, page_list(2));
    ASSERT_TRUE(r.has_value());
    // Items 10 and 12 are the two cleared. Item 10 loses two entries but counts once, as the
    // figure is of items, not of entries.
    EXPECT_EQ(r->second, 2u);
    EXPECT_FALSE(dict_at(d.doc, 10).contains("Dest"));
    EXPECT_FALSE(dict_at(d.doc, 10).contains("A"));
    EXPECT_TRUE(dict_at(d.doc, 10).contains("Title"));
    EXPECT_TRUE(dict_at(d.doc, 10).contains("Next"));
    EXPECT_TRUE(dict_at(d.doc, 11).contains("A"));
    EXPECT_FALSE(dict_at(d.doc, 12).contains("A"));
    EXPECT_TRUE(dict_at(d.doc, 13).contains("A"));
    EXPECT_TRUE(dict_at(d.doc, 13).contains("First"));
    EXPECT_TRUE(dict_at(d.doc, 20).contains("Dest"));
    EXPECT_TRUE(dict_at(d.doc, 14).contains("A"));
}

TEST(RemoveInvalid, OutlineLoopsStopAndTheWalkIsBounded) {
    Doc loop = outline_doc({"/Dest [40 0 R]", "/Dest [40 0 R] /First 10 0 R"});
    // Replaces the second item with one whose /Next and /First both lead back to the first, so the
    // walk meets item 10 again by either way.
    loop.put(11, "<< /Title (b) /Dest [40 0 R] /Next 10 0 R /First 10 0 R >>");
    auto r = remove_invalid(loop.doc, page_list(2));
    ASSERT_TRUE(r.has_value());
    // Each of the two items is cleared and counted once despite the loop.
    EXPECT_EQ(r->second, 2u);

    // 100,001 broken items: the last one in walk order stays unexamined.
    std::vector<std::string> items(kMaxOutlineItems + 1, "/Dest [40 0 R]");
    Doc big = outline_doc(items);
    auto rb = remove_invalid(big.doc, page_list(2));
    ASSERT_TRUE(rb.has_value());
    EXPECT_EQ(rb->second, kMaxOutlineItems);
    // The items are objects 10 to 100,010. The walk takes them in chain order and stops after
    // 100,000, so the last one still has its broken /Dest.
    EXPECT_TRUE(dict_at(big.doc, 10 + static_cast<std::uint32_t>(kMaxOutlineItems)).contains("Dest"));
}

TEST(RemoveInvalid, DirectRootGivesNoCatalog) {
    Doc d = pages_doc({"/Annots [10 0 R 11 0 R]"});
    // The root is a dictionary in the trailer instead of a reference. The code then works as if
    // there were no catalog, so neither the names in /Dests nor the outline is seen.
    d.doc.trailer.set("Root", parse("<< /Type /Catalog /Pages 2 0 R /Dests << /Good [3 0 R] >> /Outlines 9 0 R >>"));
    d.put(9, "<< /First 12 0 R >>");
    d.put(12, "<< /Title (x) /Dest [40 0 R] >>");
    d.put(10, "<< /Subtype /Link /Dest /Good >>");
    d.put(11, "<< /Subtype /Link /Dest [3 0 R] >>");
    auto r = remove_invalid(d.doc, page_list(1));
    ASSERT_TRUE(r.has_value());
    // The link to /Good goes because no names are known, while the explicit one to page 3 needs no
    // catalog and stays. The bookmark is broken but never reached, hence 0.
    EXPECT_EQ(*r, (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
    EXPECT_EQ(annots(d.doc, 3), (std::vector<std::uint32_t>{11}));
    EXPECT_TRUE(dict_at(d.doc, 12).contains("Dest"));
    auto n = remove_unreferenced_dests(d.doc);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);
}

TEST(RemoveInvalid, APageListedTwiceCountsItsLinksOnce) {
    Doc d = pages_doc({"/Annots [10 0 R]"});
    d.put(10, "<< /Subtype /Link /Dest [40 0 R] >>");
    // The same page is passed twice, as happens when a page tree lists one object in two places.
    auto r = remove_invalid(d.doc, {ObjRef{3, 0}, ObjRef{3, 0}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->first, 1u);  // the second visit finds nothing left to drop
}

// ---- unreferenced named destinations ----

std::vector<std::string> tree_names(const Document& doc, std::uint32_t node) {
    std::vector<std::string> out;
    const Object* names = dict_at(doc, node).get("Names");
    if (names == nullptr || !names->as_array()) return out;
    const Array& a = *names->as_array();
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        // The rebuilt tree must hold its keys as literal strings, not hexadecimal ones. The
        // expectation does not stop the test, so the next line checks again before it reads the
        // bytes.
        EXPECT_TRUE(a[i].as_string() && !a[i].as_string()->hex);
        if (a[i].as_string()) out.emplace_back(a[i].as_string()->bytes.begin(), a[i].as_string()->bytes.end());
    }
    return out;
}

// Gives 0 when there is no /Names or its /Dests is not a reference. Object 0 is never an ordinary
// object in a PDF, so 0 cannot be taken for a node.
std::uint32_t tree_root(const Document& doc) {
    const Object* names = dict_at(doc, 1).get("Names");
    if (names == nullptr) return 0;
    // /Names may stand in the catalog or be an object of its own; one of the tests uses the second
    // form.
    const Dict* nd = names->as_dict() ? names->as_dict() : &dict_at(doc, names->as_ref()->num);
    auto r = nd->reference("Dests");
    return r ? r->num : 0;
}

// The names in use are looked for only in a document that has named
// destinations, in its name tree or its catalog's /Dests.
TEST(RemoveUnreferencedDests, NamesInUseAreWalkedForOnlyWhereNamesAre) {
    struct Case {
        const char* what;
        const char* catalog;
        // Serves as two expectations: the number of walks, and the number of names removed, since
        // a document with names has exactly one unused name, "b".
        std::uint64_t walks;
    };
    const Case cases[] = {
        {"none", "<< /Type /Catalog /Pages 2 0 R >>", 0},
        {"a name tree of other kinds", "<< /Type /Catalog /Pages 2 0 R /Names << /JavaScript 20 0 R >> >>", 0},
        {"a name tree", "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 20 0 R >> >>", 1},
        {"a /Dests dictionary", "<< /Type /Catalog /Pages 2 0 R /Dests << /a [3 0 R] /b [3 0 R] >> >>", 1},
    };
    for (const Case& c : cases) {
        Doc d = pages_doc({"/Annots [10 0 R]"});
        d.put(1, c.catalog);
        // Put in each document, but reached as destinations by the third case alone; the second
        // case refers to it as a tree of another kind.
        d.put(20, "<< /Names [(a) [3 0 R] (b) [3 0 R]] >>");
        d.put(10, "<< /Subtype /Link /Dest (a) >>");
        // The counter runs for the whole process, so the test compares the difference across one
        // call rather than the value itself.
        const std::uint64_t before = used_name_walks();
        auto n = remove_unreferenced_dests(d.doc);
        ASSERT_TRUE(n.has_value()) << c.what;
        EXPECT_EQ(*n, c.walks) << c.what;  // "b" goes where names are
        EXPECT_EQ(used_name_walks() - before, c.walks) << c.what;
    }
}

TEST(RemoveUnreferencedDests, RebuildsOneSortedNodeOfUsedNames) {
    Doc d = pages_doc({"/Annots [10 0 R 11 0 R]"});
    // (B) has no link; the opening action alone keeps it in use.
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 20 0 R >> /OpenAction << /S /GoTo /D (B) >> >>");
    d.put(20, "<< /Kids [21 0 R 22 0 R] >>");
    // /NameKey is a name where a string is required, so the tree reader skips it: it is neither
    // counted as removed nor carried into the new node.
    d.put(21, "<< /Names [(ab) [3 0 R] (unused) [3 0 R] /NameKey [3 0 R]] /Limits [(ab) (unused)] >>");
    d.put(22, "<< /Names [(a) [3 0 R] (B) [3 0 R] (remote) [3 0 R]] >>");
    d.put(10, "<< /Subtype /Link /Dest (a) >>");
    // Uses "ab" as a name although the tree stores a string. The chained GoToR names a destination
    // in another file, so "remote" stays unused here.
    d.put(11, "<< /Subtype /Link /A << /S /GoTo /D /ab /Next << /S /GoToR /D (remote) /F (x.pdf) >> >> >>");
    auto n = remove_unreferenced_dests(d.doc);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 2u);  // "unused" and "remote"; the name key was never read
    const std::uint32_t node = tree_root(d.doc);
    ASSERT_NE(node, 20u);
    // The keys are sorted by bytes, as a name tree requires: 'B' is 0x42 and 'a' is 0x61, and "a"
    // comes before the longer "ab". The old nodes held them in the order ab, a, B.
    EXPECT_EQ(tree_names(d.doc, node), (std::vector<std::string>{"B", "a", "ab"}));
    EXPECT_FALSE(dict_at(d.doc, node).contains("Kids"));
    // A root that holds its names itself carries no /Limits, so the one from node 21 must not be
    // copied over.
    EXPECT_FALSE(dict_at(d.doc, node).contains("Limits"));
    // The old nodes stay as they were.
    EXPECT_EQ(dict_at(d.doc, 21).get("Names")->as_array()->size(), 6u);
}

TEST(RemoveUnreferencedDests, DictionaryEntriesAndNothingReferenced) {
    Doc d = pages_doc({""});
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Dests 30 0 R /Names 31 0 R >>");
    d.put(30, "<< /One [3 0 R] /Two [3 0 R] >>");
    d.put(31, "<< /Dests << /Names [(x) [3 0 R]] >> >>");
    auto n = remove_unreferenced_dests(d.doc);
    ASSERT_TRUE(n.has_value());
    // Two entries of the /Dests dictionary and one of the tree: the two stores are added up in one
    // figure.
    EXPECT_EQ(*n, 3u);
    // The /Dests given by reference is replaced at its reference, emptied.
    EXPECT_TRUE(dict_at(d.doc, 30).empty());
    EXPECT_EQ(dict_at(d.doc, 1).reference("Dests"), (ObjRef{30, 0}));
    // The tree becomes one node with an empty /Names, set in the /Names object.
    auto node = dict_at(d.doc, 31).reference("Dests");
    // The tree was written directly inside object 31 before; afterwards /Dests there is a
    // reference to a new node.
    ASSERT_TRUE(node.has_value());
    ASSERT_TRUE(dict_at(d.doc, node->num).get("Names")->as_array());
    EXPECT_TRUE(dict_at(d.doc, node->num).get("Names")->as_array()->empty());

    // A direct /Dests dictionary is rewritten in the catalog.
    Doc direct = pages_doc({"/Annots [10 0 R]"});
    direct.put(1, "<< /Type /Catalog /Pages 2 0 R /Dests << /Keep [3 0 R] /Drop [3 0 R] >> >>");
    direct.put(10, "<< /Subtype /Link /Dest /Keep >>");
    auto m = remove_unreferenced_dests(direct.doc);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, 1u);
    const Dict* dests = dict_at(direct.doc, 1).get("Dests")->as_dict();
    ASSERT_NE(dests, nullptr);
    EXPECT_TRUE(dests->contains("Keep"));
    EXPECT_FALSE(dests->contains("Drop"));
}

TEST(RemoveUnreferencedDests, ATreeWhollyInUseIsNotRewritten) {
    Doc d = pages_doc({"/Annots [10 0 R]"});
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 20 0 R >> >>");
    d.put(20, "<< /Names [(a) [3 0 R]] >>");
    d.put(10, "<< /Subtype /Link /Dest (a) >>");
    auto n = remove_unreferenced_dests(d.doc);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);
    // With nothing to remove, the catalog must still point at the original node, not at a rebuilt
    // copy with the same names.
    EXPECT_EQ(tree_root(d.doc), 20u);
}

// A name tree that cannot be read whole is neither judged nor rebuilt.
TEST(UnreadableNameTree, LinksToUnseenNamesStayAndTheTreeIsKept) {
    // Two ways to lose a node: object 99 does not exist, and object 23 exists but is a string.
    for (const char* lost : {"99 0 R", "23 0 R"}) {
        Doc d = pages_doc({"/Annots [10 0 R 11 0 R 12 0 R]"});
        d.put(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 20 0 R >> /Dests << /Old [3 0 R] >> >>");
        d.put(20, fmt::format("<< /Kids [21 0 R {}] >>", lost));
        d.put(21, "<< /Names [(seen) [3 0 R] (broken) [40 0 R] (unused) [3 0 R]] >>");
        d.put(23, "(a string, not a node)");
        d.put(10, "<< /Subtype /Link /Dest (seen) >>");
        d.put(11, "<< /Subtype /Link /Dest (inTheLostNode) >>");
        d.put(12, "<< /Subtype /Link /Dest (broken) >>");
        auto r = remove_invalid(d.doc, page_list(1));
        ASSERT_TRUE(r.has_value());
        // "broken" was read and leads to no page, so its link goes even though the tree is
        // incomplete. "inTheLostNode" was not found, which proves nothing here, so that link
        // stays.
        EXPECT_EQ(r->first, 1u) << lost;
        EXPECT_EQ(annots(d.doc, 3), (std::vector<std::uint32_t>{10, 11})) << lost;
        auto n = remove_unreferenced_dests(d.doc);
        ASSERT_TRUE(n.has_value());
        // The name "unused" was read and nothing uses it, yet it stays, because rebuilding from
        // the readable nodes would lose whatever the lost one holds. /Dests is a separate
        // dictionary, read whole, and is still cleaned.
        EXPECT_EQ(*n, 1u) << "only /Dests' /Old goes: " << lost;
        EXPECT_EQ(tree_root(d.doc), 20u);
    }
}

TEST(UnreadableNameTree, NodesBelowTheDeepestLevel) {
    // A chain of 70 nodes, the names at the bottom.
    Doc d = pages_doc({"/Annots [10 0 R]"});
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 100 0 R >> >>");
    // Objects 100 to 169 each point to the next, so object 170 with the name is at level 70.
    // Reading stops after level 64, which is object 164.
    for (std::uint32_t k = 0; k < 70; ++k) d.put(100 + k, fmt::format("<< /Kids [{} 0 R] >>", 101 + k));
    d.put(170, "<< /Names [(deep) [3 0 R]] >>");
    d.put(10, "<< /Subtype /Link /Dest (deep) >>");
    TreeEntries read = tree_entries(d.doc, Object(ObjRef{100, 0}));
    EXPECT_FALSE(read.complete);
    EXPECT_TRUE(read.entries.empty());
    auto r = remove_invalid(d.doc, page_list(1));
    ASSERT_TRUE(r.has_value());
    // The link to "deep" finds no such name, but the incomplete read keeps it from being judged
    // broken.
    EXPECT_EQ(r->first, 0u);
    auto n = remove_unreferenced_dests(d.doc);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);

    // 64 levels below the root are still read.
    Doc ok = pages_doc({""});
    // Objects 100 to 163 are levels 0 to 63, so the name in object 164 sits exactly at the deepest
    // level that is read.
    for (std::uint32_t k = 0; k < 64; ++k) ok.put(100 + k, fmt::format("<< /Kids [{} 0 R] >>", 101 + k));
    ok.put(164, "<< /Names [(deep) [3 0 R]] >>");
    TreeEntries whole = tree_entries(ok.doc, Object(ObjRef{100, 0}));
    EXPECT_TRUE(whole.complete);
    ASSERT_EQ(whole.entries.size(), 1u);
    EXPECT_EQ(whole.entries[0].name, "deep");
}

TEST(TreeEntries, BreadthFirstCyclesAndOddPairs) {
    Doc d;
    // Three oddities in one root: the key (odd) has no value, /Kids lists the root itself, and
    // node 21 is also a child of 22. None of them makes the read incomplete.
    d.put(20, "<< /Names [(r1) 1 (r2) 2 (odd)] /Kids [21 0 R 22 0 R 20 0 R] >>");
    d.put(21, "<< /Kids [23 0 R] /Names [(k1) 3] >>");
    d.put(22, "<< /Names [(k2) 4] /Kids [21 0 R] >>");
    d.put(23, "<< /Names [(g1) 5] >>");
    TreeEntries read = tree_entries(d.doc, Object(ObjRef{20, 0}));
    EXPECT_TRUE(read.complete);
    std::vector<std::string> names;
    for (const TreeEntry& e : read.entries) names.push_back(e.name);
    // Level by level: r1 and r2 from the root, k1 and k2 from nodes 21 and 22, then g1 from 23. A
    // depth-first walk would put g1 before k2, and k1 appears once although 21 is listed twice.
    EXPECT_EQ(names, (std::vector<std::string>{"r1", "r2", "k1", "k2", "g1"}));
}

}  // namespace
}  // namespace dovel_optimize::links
