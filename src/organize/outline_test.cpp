/*
 * Exercises reading, editing, exporting and importing of PDF bookmarks on small documents built in
 * memory. The fixture lays out a catalog, pages and an optional outline root under fixed object
 * numbers, and tests add bookmarks with raw dictionary entries, including malformed ones. Results
 * are checked through the listing, which shows what a reader sees, and through the stored
 * dictionaries, which show what was written. Several tests fix the order of error checks by
 * passing two faulty arguments and expecting one particular message.
 */
#include "organize/outline.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "organize/outline_io.h"
#include "organize/pages.h"

namespace outline_test {
namespace {

using namespace dovel_organize;
using namespace dovel_organize::outline;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::PdfString;
using outline_io::OutlineNode;

Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
Object name(const char* n) { return Object::name(n); }
Object str(std::string_view s) { return Object(PdfString::from_bytes(s)); }

// The list is taken by value so that its objects can be moved into the dictionary.
Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

// Catalog 1, page tree 2 with pages 100.., outline root 10 when made.
struct Doc {
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    // Numbers for added bookmarks start above the fixed ones, so they do not collide with the
    // catalog, the pages or the root. They rise by one per add, which lets a test predict them.
    std::uint32_t next = 500;
    explicit Doc(std::uint32_t pages = 3, bool with_outline = true) {
        doc.trailer.set("Root", ref(1));
        Array kids;
        for (std::uint32_t i = 0; i < pages; ++i) {
            doc.set(100 + i, 0, Object(dict({{"Type", name("Page")}})));
            kids.push_back(ref(100 + i));
        }
        doc.set(2, 0, Object(dict({{"Type", name("Pages")}, {"Kids", Object(std::move(kids))}})));
        Dict cat = dict({{"Type", name("Catalog")}, {"Pages", ref(2)}});
        if (with_outline) {
            cat.set("Outlines", ref(10));
            doc.set(10, 0, Object(dict({{"Type", name("Outlines")}})));
        }
        doc.set(1, 0, Object(std::move(cat)));
    }
    // The reference stays valid until the next call, which replaces `keep`; tests that modify a
    // dictionary therefore copy it first. An object that is no dictionary reads as an empty one.
    const Dict& d(std::uint32_t n) {
        keep = doc.get(n, 0);
        static Dict empty;
        return keep->as_dict() ? *keep->as_dict() : empty;
    }
    const Dict& d(ObjRef r) { return d(r.num); }
    // Adds a bookmark with these entries as the last child of `parent`.
    std::uint32_t add(std::uint32_t parent, std::string title,
                      std::vector<std::pair<std::string, Object>> extra = {}) {
        std::uint32_t n = next++;
        Dict b = dict({{"Title", str(title)}});
        // Extra entries are set after the title, so a test can pass its own "Title" to replace it.
        for (auto& [k, v] : extra) b.set(k, std::move(v));
        doc.set(n, 0, Object(std::move(b)));
        auto kids = children(doc, ObjRef{parent, 0});
        kids.push_back(ObjRef{n, 0});
        // Links the bookmark but does not recount, so Count values stay exactly as the test gave
        // them.
        EXPECT_TRUE(relink(doc, ObjRef{parent, 0}, kids).has_value());
        return n;
    }
    // One string per listed bookmark, its path and then its title: the first child of the first
    // bookmark, titled A1, reads "0.0.A1".
    std::vector<std::string> titles(std::uint64_t depth = kListingDepth) {
        std::vector<std::string> out;
        for (auto& b : list(doc, depth, 0, std::numeric_limits<std::uint64_t>::max()).second) {
            std::string s;
            for (auto i : b.path) s += std::to_string(i) + ".";
            out.push_back(s + b.title);
        }
        return out;
    }
    // Owns the object behind the last reference returned by d().
    std::shared_ptr<const Object> keep;
};

using Strings = std::vector<std::string>;

TEST(BookmarkRead, NoOutline) {
    Doc d(3, false);
    EXPECT_TRUE(d.titles().empty());
    EXPECT_EQ(resolve_path(d.doc, {0}).error().message(), "there is no bookmark at [0]");
    auto cat = d.d(1);
    Dict c = cat;
    c.set("Outlines", Object(dict({{"First", ref(20)}})));  // direct: not taken
    d.doc.set(1, 0, Object(c));
    EXPECT_FALSE(outline_root(d.doc).has_value());
}

TEST(BookmarkRead, LoopsAndBrokenChains) {
    Doc d;
    auto a = d.add(10, "A");
    auto b = d.add(10, "B");
    d.add(a, "A1");
    // B's /Next loops back to A.
    Dict bd = d.d(b);
    bd.set("Next", ref(a));
    d.doc.set(b, 0, Object(bd));
    // Each bookmark appears once: the walk stops when the chain returns to A instead of listing it
    // again.
    EXPECT_EQ(d.titles(), (Strings{"0.A", "0.0.A1", "1.B"}));
    // A /Next to a non-dictionary ends the level.
    Dict ad = d.d(a);
    ad.set("Next", ref(77));
    d.doc.set(77, 0, Object(3));
    d.doc.set(a, 0, Object(ad));
    // B is lost although its object still exists, because it was reachable only through A's Next.
    EXPECT_EQ(d.titles(), (Strings{"0.A", "0.0.A1"}));
    EXPECT_EQ(resolve_path(d.doc, {1}).error().message(), "there is no bookmark at [1]");
    // A, B and A1 were added in that order, so A1 has A's number plus 2.
    EXPECT_EQ(resolve_path(d.doc, {0, 0}).value().first.num, a + 2);
    // The empty path stands for the outline as a whole, which is not a bookmark.
    EXPECT_EQ(resolve_path(d.doc, {}).error().message(), "there is no bookmark at []");
}

TEST(BookmarkRead, RecordFields) {
    Doc d;
    // The length is given because the text holds NUL bytes: 1 NUL, 1 space, 9 characters, 1 space
    // and 1 NUL make 13. The listing strips both ends.
    std::string title = std::string("\0 Chapter 1 \0", 13);
    // Whole reals count as integers, so Count 3.0 means open. The colour component -1 is raised to
    // 0, and F 3 sets both styles.
    auto a = d.add(10, title, {{"Count", Object(3.0)}, {"C", Object(Array{Object(2), Object(0.5), Object(-1)})}, {"F", Object(3)},
                               {"Dest", Object(Array{ref(102), name("XYZ"), Object(), Object(700), Object(0)})}});
    // A negative Count means closed, and an all-zero colour reads as none. The destination names
    // its page by index, and 5 is past the three pages, so the view is dropped along with the
    // page.
    d.add(10, "b", {{"Count", Object(-2)}, {"C", Object(Array{Object(0), Object(0), Object(0)})}, {"F", Object(2.0)},
                    {"Dest", Object(Array{Object(5), name("Fit")})}});
    // Count 2.5 and F 2.5 are not whole and are ignored, as is a colour with two components. Page
    // index 2 exists and is accepted in place of a reference.
    d.add(10, "c", {{"Count", Object(2.5)}, {"C", Object(Array{Object(1), Object(0)})}, {"F", Object(2.5)},
                    {"Dest", Object(Array{Object(2), name("Fit")})}});
    // Dest points to an object that is no page, so the GoTo action is used instead. Its
    // destination has no view kind, hence a page without a view.
    d.add(10, "d", {{"Dest", Object(Array{ref(900), name("Fit")})},
                    {"A", Object(dict({{"S", name("GoTo")}, {"D", Object(Array{ref(101)})}}))}});
    // A title stored as a name is still read, with the invalid byte 0xFF turned into U+FFFD. A URI
    // action gives no page even though it carries a D entry.
    d.add(10, "e", {{"Title", name("N\xFF")}, {"A", Object(dict({{"S", name("URI")}, {"D", Object(Array{ref(101)})}}))}});
    auto [next, recs] = list(d.doc, 32, 0, 10);
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_FALSE(next.has_value());
    EXPECT_EQ(recs[0].title, "Chapter 1");
    EXPECT_EQ(recs[0].object.num, a);
    EXPECT_TRUE(recs[0].open);
    EXPECT_EQ(recs[0].colour, (std::array<float, 3>{1, 0.5f, 0}));
    EXPECT_TRUE(recs[0].bold && recs[0].italic);
    EXPECT_EQ(recs[0].page, 2u);
    ASSERT_TRUE(recs[0].view.has_value());
    EXPECT_EQ(recs[0].view->first, "XYZ");
    EXPECT_EQ(recs[0].view->second, (std::vector<std::optional<double>>{std::nullopt, 700.0, 0.0}));
    EXPECT_FALSE(recs[1].open);
    EXPECT_FALSE(recs[1].colour.has_value());
    EXPECT_TRUE(recs[1].bold && !recs[1].italic);
    EXPECT_FALSE(recs[1].page.has_value());
    EXPECT_FALSE(recs[1].view.has_value());
    EXPECT_FALSE(recs[2].open);
    EXPECT_FALSE(recs[2].colour.has_value());
    EXPECT_FALSE(recs[2].bold);
    EXPECT_EQ(recs[2].page, 2u);
    EXPECT_EQ(recs[3].page, 1u);  // the action's page
    ASSERT_TRUE(recs[3].view.has_value() == false);
    EXPECT_EQ(recs[4].title, "N\xEF\xBF\xBD");
    EXPECT_FALSE(recs[4].page.has_value());
}

TEST(BookmarkRead, NamedDestinations) {
    Doc d;
    Dict cat = d.d(1);
    cat.set("Dests", Object(dict({{"legacy", Object(Array{ref(101), name("Fit")})},
                                  {"both", Object(Array{ref(100), name("Fit")})}})));
    cat.set("Names", Object(dict({{"Dests", ref(30)}})));
    d.doc.set(1, 0, Object(cat));
    // The name tree node lists itself among its kids, so the lookup has to survive a cycle.
    d.doc.set(30, 0, Object(dict({{"Kids", Object(Array{ref(31), ref(30)})}})));
    // "both" is also in the catalog's Dests with page 0; the expected page 2 shows that the name
    // tree wins for a string. "chain" leads to another name, which is then found in Dests, giving
    // page 1.
    d.doc.set(31, 0, Object(dict({{"Names", Object(Array{str("both"), Object(dict({{"D", Object(Array{ref(102)})}})),
                                                         str("chain"), str("legacy")})}})));
    d.add(10, "legacy", {{"Dest", name("legacy")}});
    d.add(10, "both", {{"Dest", str("both")}});
    d.add(10, "chain", {{"Dest", str("chain")}});
    auto recs = list(d.doc, 32, 0, 10).second;
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].page, 1u);
    EXPECT_EQ(recs[1].page, 2u);
    EXPECT_EQ(recs[2].page, 1u);
    // Nine steps of indirection at most.
    Targets t;
    Object loop = str("self");
    Dict c2 = d.d(1);
    // A name that resolves to itself must end with no destination rather than loop.
    c2.set("Dests", Object(dict({{"self", str("self")}})));
    d.doc.set(1, 0, Object(c2));
    EXPECT_FALSE(explicit_dest(d.doc, t, loop, 0).has_value());
}

TEST(BookmarkRead, DepthAndPaging) {
    Doc d;
    std::uint32_t parent = 10;
    for (int level = 1; level <= 34; ++level) parent = d.add(parent, fmt::format("L{}", level));
    // The depth counts levels below the top, so 0 lists level 1 alone and 32 lists levels 1 to 33.
    EXPECT_EQ(d.titles(0).size(), 1u);
    EXPECT_EQ(d.titles(32).size(), 33u);  // level 34 not listed
    Doc many;
    for (int i = 0; i < 25; ++i) many.add(10, std::to_string(i));
    // The arguments after the depth are the offset and the limit. Of 25 bookmarks, offset 20
    // leaves 5 and no next offset, while offset 10 fills its page of 10 and gives 20 as next.
    auto p1 = list(many.doc, 32, 20, 10);
    EXPECT_EQ(p1.second.size(), 5u);
    EXPECT_FALSE(p1.first.has_value());
    auto p2 = list(many.doc, 32, 10, 10);
    EXPECT_EQ(p2.second.size(), 10u);
    EXPECT_EQ(p2.first, 20u);
    EXPECT_EQ(p2.second.front().path, (Path{10}));
    EXPECT_TRUE(list(many.doc, 32, 30, 10).second.empty());
    auto p3 = list(many.doc, 32, 15, 10);
    EXPECT_FALSE(p3.first.has_value());  // exactly the last ten: no next
    EXPECT_EQ(top_level_bookmarks(many.doc).size(), 25u);
}

TEST(BookmarkEdit, AddCreatesTheRootAndOpensParents) {
    Doc d(3, false);
    EXPECT_EQ(add_bookmark_at(d.doc, {}, 0, "First", 0, std::nullopt, 700).value(), (Path{0}));
    auto root = outline_root(d.doc).value();
    // This reference ends with the next d.d() call below, so the root is fully checked first.
    const Dict& r = d.d(root);
    EXPECT_EQ(*r.get("Type"), name("Outlines"));
    EXPECT_EQ(*r.get("Count"), Object(1));
    EXPECT_EQ(r.reference("First"), r.reference("Last"));
    auto first = *r.reference("First");
    // The missing left value and the zoom are written as null; the given top value of 700 is kept.
    EXPECT_EQ(*d.d(first).get("Dest"),
              Object(Array{ref(100), name("XYZ"), Object(), Object(700.0), Object()}));
    EXPECT_EQ(add_bookmark_at(d.doc, {}, 1, "Second", 1, 1.0, 2.0).value(), (Path{1}));
    // Position 99 is clamped to the end, giving index 2. The title is stored with its spaces, and
    // the listing strips them.
    EXPECT_EQ(add_bookmark_at(d.doc, {}, 99, " Third ", 2, std::nullopt, std::nullopt).value(), (Path{2}));
    EXPECT_EQ(list(d.doc, 32, 0, 10).second[2].title, "Third");
    EXPECT_EQ(*d.d(resolve_path(d.doc, {2})->first).get("Title"), str(" Third "));
    EXPECT_EQ(add_bookmark_at(d.doc, {}, 0, " \t", 0, std::nullopt, std::nullopt).error().message(),
              "the title must not be empty");
    // Parent {7} does not exist either; the page is checked first. Index 5 is reported as page 6
    // because messages count from 1.
    EXPECT_EQ(add_bookmark_at(d.doc, {7}, 0, "x", 5, std::nullopt, std::nullopt).error().message(),
              "page 6 does not exist");
    EXPECT_EQ(add_bookmark_at(d.doc, {}, 0, "x", 0, NAN, std::nullopt).error().message(),
              "a bookmark's position must be a finite number");
    // Adding under a closed bookmark opens it.
    ASSERT_TRUE(add_bookmark_at(d.doc, {0}, 0, "Child", 0, std::nullopt, std::nullopt).has_value());
    auto zero = resolve_path(d.doc, {0})->first;
    EXPECT_EQ(*d.d(zero).get("Count"), Object(1));
    // Three top-level bookmarks plus the child that is now visible.
    EXPECT_EQ(*d.d(root).get("Count"), Object(4));
}

// /Outlines naming a missing (freed) object or one that is no dictionary is
// no outline: nothing is listed, and the first bookmark gets a new root
// instead of failing on the old reference.
TEST(BookmarkEdit, AddReplacesAnOutlineReferenceToNothing) {
    // No value means that object 95 is never created, so the catalog's reference leads nowhere.
    const std::pair<const char*, std::optional<Object>> cases[] = {
        {"missing object", std::nullopt}, {"integer", Object(7)}, {"array", Object(Array{ref(100)})}};
    for (const auto& [what, target] : cases) {
        Doc d(3, false);
        Dict c = d.d(1);
        c.set("Outlines", ref(95));
        d.doc.set(1, 0, Object(c));
        if (target) d.doc.set(95, 0, *target);
        EXPECT_FALSE(outline_root(d.doc).has_value()) << what;
        EXPECT_TRUE(list(d.doc, 32, 0, 10).second.empty()) << what;
        auto added = add_bookmark_at(d.doc, {}, 0, "First", 0, std::nullopt, std::nullopt);
        ASSERT_TRUE(added) << what << ": " << added.error().message();
        auto root = outline_root(d.doc);
        ASSERT_TRUE(root) << what;
        // The new root must take another number, leaving whatever is at 95 alone.
        EXPECT_NE(root->num, 95u) << what;
        EXPECT_EQ(list(d.doc, 32, 0, 10).second.at(0).title, "First") << what;
    }
}

TEST(BookmarkEdit, Recount) {
    Doc d;
    auto a = d.add(10, "A", {{"Count", Object(5)}});
    d.add(a, "B");
    d.add(a, "C");
    auto dd = d.add(10, "D", {{"Count", Object(0)}});
    auto e = d.add(dd, "E", {{"Count", Object(9)}});
    ASSERT_TRUE(recount(d.doc).has_value());
    // A, B, C and D are visible; E sits under the closed D and is not counted.
    EXPECT_EQ(*d.d(10).get("Count"), Object(4));
    EXPECT_EQ(*d.d(a).get("Count"), Object(2));
    // Count 0 is not positive, so D is treated as closed; with one child it becomes -1.
    EXPECT_EQ(*d.d(dd).get("Count"), Object(-1));
    // A bookmark without children loses its Count, here 9.
    EXPECT_FALSE(d.d(e).contains("Count"));
    // A second recount writes nothing.
    auto before = d.doc.modified_objects();
    ASSERT_TRUE(recount(d.doc).has_value());
    ASSERT_TRUE(relink(d.doc, ObjRef{10, 0}, children(d.doc, ObjRef{10, 0})).has_value());
    EXPECT_EQ(d.doc.modified_objects(), before);
}

TEST(BookmarkEdit, MoveDeleteRename) {
    Doc d;
    d.add(10, "A");
    auto b = d.add(10, "B");
    d.add(10, "C");
    // The target is named by its path before the move. Taking A out shifts C from 2 to 1, so the
    // result is {1, 0}.
    EXPECT_EQ(move_bookmark(d.doc, {0}, {2}, 0).value(), (Path{1, 0}));
    EXPECT_EQ(d.titles(), (Strings{"0.B", "1.C", "1.0.A"}));
    EXPECT_EQ(move_bookmark(d.doc, {1}, {}, 0).value(), (Path{0}));
    EXPECT_EQ(d.titles(), (Strings{"0.C", "0.0.A", "1.B"}));
    // C has one child, so {0, 1} does not exist; the nesting rule is reported before the missing
    // path.
    EXPECT_EQ(move_bookmark(d.doc, {0}, {0, 1}, 0).error().message(),
              "a bookmark cannot be moved inside itself");
    EXPECT_EQ(move_bookmark(d.doc, {0}, {0}, 0).error().message(),
              "a bookmark cannot be moved inside itself");
    EXPECT_EQ(move_bookmark(d.doc, {}, {}, 0).error().message(),
              "a bookmark cannot be moved inside itself");
    // Within its own parent: the parent is not opened.
    auto c = resolve_path(d.doc, {0})->first;
    d.add(c.num, "A2");
    Dict cd = d.d(c);
    // Set by hand, since add does not recount: closed, with two children.
    cd.set("Count", Object(-2));
    d.doc.set(c.num, 0, Object(cd));
    EXPECT_EQ(move_bookmark(d.doc, {0, 1}, {0}, 0).value(), (Path{0, 0}));
    EXPECT_EQ(*d.d(c).get("Count"), Object(-2));
    // Deleting the only child of a bookmark.
    ASSERT_TRUE(move_bookmark(d.doc, {0, 0}, {1}, 0).has_value());
    ASSERT_TRUE(delete_bookmark(d.doc, {1, 0}).has_value());
    EXPECT_FALSE(d.d(b).contains("First"));
    EXPECT_FALSE(d.d(b).contains("Last"));
    EXPECT_FALSE(d.d(b).contains("Count"));
    // Renaming to the same text writes nothing.
    auto before = d.doc.modified_objects();
    ASSERT_TRUE(rename_bookmark(d.doc, {1}, "B").has_value());
    EXPECT_EQ(d.doc.modified_objects(), before);
    ASSERT_TRUE(rename_bookmark(d.doc, {1}, " New ").has_value());
    EXPECT_EQ(*d.d(b).get("Title"), str(" New "));
    EXPECT_EQ(rename_bookmark(d.doc, {1}, "").error().message(), "the title must not be empty");
    EXPECT_EQ(delete_bookmark(d.doc, {5}).error().message(), "there is no bookmark at [5]");
}

TEST(BookmarkEdit, PageColourStyle) {
    Doc d;
    // Starts with an action and F 1, which is italic, so later steps can show what is removed and
    // what is kept.
    auto a = d.add(10, "A", {{"A", Object(dict({{"S", name("GoTo")}}))}, {"F", Object(1)}});
    ASSERT_TRUE(set_bookmark_page(d.doc, {0}, 2).has_value());
    // The action has to go, as Dest now says where the bookmark leads.
    EXPECT_FALSE(d.d(a).contains("A"));
    EXPECT_EQ((*d.d(a).get("Dest")->as_array())[0], ref(102));
    // There is no bookmark {4}, but the page is checked first.
    EXPECT_EQ(set_bookmark_page(d.doc, {4}, 9).error().message(), "page 10 does not exist");
    ASSERT_TRUE(set_bookmark_color(d.doc, {0}, Colour{1, 0.5, 0}).has_value());
    EXPECT_EQ(*d.d(a).get("C"), Object(Array{Object(1.0), Object(0.5), Object(0.0)}));
    // Black is stored by removing C.
    ASSERT_TRUE(set_bookmark_color(d.doc, {0}, Colour{0, 0, 0}).has_value());
    EXPECT_FALSE(d.d(a).contains("C"));
    EXPECT_EQ(set_bookmark_color(d.doc, {9}, Colour{1.2, 0, 0}).error().message(),
              "a bookmark's colour must be three numbers from 0 to 1");
    EXPECT_EQ(set_bookmark_color(d.doc, {0}, Colour{NAN, 0, 0}).error().message(),
              "a bookmark's colour must be three numbers from 0 to 1");
    // The first flag is bold and the second italic. No value leaves a style alone, so F goes from
    // 1 to 3.
    ASSERT_TRUE(set_bookmark_style(d.doc, {0}, true, std::nullopt).has_value());
    EXPECT_EQ(*d.d(a).get("F"), Object(3));
    ASSERT_TRUE(set_bookmark_style(d.doc, {0}, false, false).has_value());
    EXPECT_FALSE(d.d(a).contains("F"));
    Dict ad = d.d(a);
    ad.set("F", Object(7));
    d.doc.set(a, 0, Object(ad));
    ASSERT_TRUE(set_bookmark_style(d.doc, {0}, false, false).has_value());
    // Of 7, the bold and italic bits are cleared and the remaining bit, 4, is preserved.
    EXPECT_EQ(*d.d(a).get("F"), Object(4));
}

TEST(BookmarkEdit, HeadingTree) {
    Doc d;
    d.add(10, "Old");
    // Each entry ends with its heading level: 1, 2, 2, 1, 3. The jump from 1 to 3 must not leave a
    // gap, so h5 becomes a direct child of h4.
    std::vector<OutlineEntry> entries = {
        {"h1", 0, 700.0, ObjRef{60, 0}, 1}, {"h2", 1, std::nullopt, std::nullopt, 2},
        {"h3", 1, std::nullopt, std::nullopt, 2}, {"h4", 2, std::nullopt, std::nullopt, 1},
        {"h5", 2, std::nullopt, std::nullopt, 3}};
    EXPECT_EQ(add_bookmark_tree(d.doc, "Headings", {}).error().message(),
              "this document has no tagged headings to make bookmarks from");
    auto bad = entries;
    // Index 3 is one past the three pages, so the whole tree is refused.
    bad[3].page = 3;
    EXPECT_EQ(add_bookmark_tree(d.doc, "Headings", bad).error().message(), "page 4 does not exist");
    // The new tree goes in front of the existing bookmark, which moves to index 1.
    EXPECT_EQ(add_bookmark_tree(d.doc, "Headings", entries).value(), (Path{0}));
    EXPECT_EQ(d.titles(), (Strings{"0.Headings", "0.0.h1", "0.0.0.h2", "0.0.1.h3", "0.1.h4",
                                   "0.1.0.h5", "1.Old"}));
    auto recs = list(d.doc, 32, 0, 100).second;
    EXPECT_TRUE(recs[0].open);
    EXPECT_TRUE(recs[1].open);
    EXPECT_TRUE(recs[4].open);
    // SE ties the bookmark to the structure element given with the heading.
    EXPECT_EQ(*d.d(recs[1].object).get("SE"), ref(60));
    EXPECT_EQ(*d.d(recs[1].object).get("Dest"),
              Object(Array{ref(100), name("XYZ"), Object(), Object(700.0), Object()}));
}

TEST(BookmarkExchange, ExportViewsAndTruncation) {
    Doc d(3, false);
    EXPECT_TRUE(outline_io::outline_tree(d.doc, {}).value().nodes.empty());
    EXPECT_EQ(outline_io::outline_tree(d.doc, {0}).error().message(), "there is no bookmark at [0]");
    Doc e;
    // XYZ has two of its three values here, so the export adds a null for the third.
    e.add(10, "xyz", {{"Dest", Object(Array{ref(100), name("XYZ"), Object(10), Object(20)})}});
    auto b = e.add(10, "fith", {{"Dest", Object(Array{ref(101), name("FitH"), Object(700), Object(1), Object(2)})}});
    // FitR with a null and the unknown kind Foo below both export without a view.
    e.add(b, "fitr", {{"Dest", Object(Array{ref(101), name("FitR"), Object(0), Object(), Object(100), Object(100)})}});
    e.add(b, "foo", {{"Dest", Object(Array{ref(101), name("Foo"), Object(1)})}});
    e.add(10, "outside", {{"Dest", Object(Array{ref(900), name("Fit")})}});
    auto tree = outline_io::outline_tree(e.doc, {}).value();
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].view->first, "XYZ");
    EXPECT_EQ(tree.nodes[0].view->second, (std::vector<std::optional<double>>{10.0, 20.0, std::nullopt}));
    EXPECT_EQ(tree.nodes[1].view->second, (std::vector<std::optional<double>>{700.0}));
    ASSERT_EQ(tree.nodes[1].children.size(), 2u);
    EXPECT_FALSE(tree.nodes[1].children[0].view.has_value());
    EXPECT_FALSE(tree.nodes[1].children[1].view.has_value());
    EXPECT_FALSE(tree.nodes[2].page.has_value());
    // The subtree includes the bookmark at the path itself, as the single top node.
    auto sub = outline_io::outline_tree(e.doc, {1}).value();
    ASSERT_EQ(sub.nodes.size(), 1u);
    EXPECT_EQ(sub.nodes[0].title, "fith");
    EXPECT_EQ(sub.nodes[0].children.size(), 2u);
    EXPECT_FALSE(tree.truncated);

    Doc deep;
    std::uint32_t parent = 10;
    for (int level = 1; level <= 34; ++level) parent = deep.add(parent, fmt::format("L{}", level));
    auto dt = outline_io::outline_tree(deep.doc, {}).value();
    // Level 34 is one more than the export reads, and the tree has to say so.
    EXPECT_TRUE(dt.truncated);
}

TEST(BookmarkExchange, RoundTrip) {
    Doc src;
    auto a = src.add(10, "A", {{"Count", Object(1)}, {"F", Object(3)},
                               {"C", Object(Array{Object(1), Object(0), Object(0.25)})},
                               {"Dest", Object(Array{ref(101), name("FitH"), Object(5)})}});
    src.add(a, "A1", {{"Dest", Object(Array{ref(102), name("XYZ"), Object(1), Object(2), Object(3)})}});
    auto b = src.add(10, "B", {{"Count", Object(-1)}});
    src.add(b, "B1");
    src.add(10, "C\xC3\xA9", {{"Count", Object(1)}});
    // Needed for the comparison below: C has a Count but no children and would export as open,
    // while an imported leaf gets no Count and reads as closed.
    ASSERT_TRUE(recount(src.doc).has_value());
    auto tree = outline_io::outline_tree(src.doc, {}).value();
    Doc dst;
    dst.add(10, "gone");
    // Position 5 has no effect with `replace`, because the old bookmarks are dropped before
    // clamping.
    EXPECT_EQ(outline_io::import_outline(dst.doc, {}, 5, tree.nodes, true).value(), (Path{0}));
    auto again = outline_io::outline_tree(dst.doc, {}).value();
    EXPECT_EQ(again.nodes, tree.nodes);
    EXPECT_EQ(dst.titles(), (Strings{"0.A", "0.0.A1", "1.B", "1.0.B1", "2.C\xC3\xA9"}));
    auto root = outline_root(dst.doc).value();
    // A, A1, B and C are visible; B1 is hidden because B stays closed through the round trip.
    EXPECT_EQ(*dst.d(root).get("Count"), Object(4));
}

TEST(BookmarkExchange, ImportChecksAndWrites) {
    Doc d(5);
    auto leaf = [](std::string t) {
        OutlineNode n;
        n.title = std::move(t);
        return n;
    };
    EXPECT_EQ(outline_io::import_outline(d.doc, {}, 0, {}, false).error().message(),
              "there are no bookmarks to add");
    EXPECT_EQ(outline_io::import_outline(d.doc, {0}, 0, {leaf("x")}, true).error().message(),
              "replace applies to the whole outline: leave the parent out");
    // A path of 32 entries puts a new bookmark on level 33, the deepest allowed, and its child on
    // 34.
    Path deep(32, 0);
    OutlineNode with_child = leaf("p");
    with_child.children.push_back(leaf("c"));
    auto too_deep = outline_io::import_outline(d.doc, deep, 0, {with_child}, false);
    EXPECT_EQ(too_deep.error().message(), "bookmarks may nest at most 33 levels deep");
    // The same leaf at that depth passes the checks (and then misses the path).
    EXPECT_EQ(outline_io::import_outline(d.doc, deep, 0, {leaf("p")}, false).error().message(),
              "there is no bookmark at [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]");
    OutlineNode bad_view = leaf("v");
    bad_view.children.push_back(leaf("ok"));
    bad_view.children.push_back(leaf("bad"));
    // Import does not pad: XYZ with two values is refused, where the export would have added a
    // null.
    bad_view.children[1].view = {"XYZ", {1.0, 2.0}};
    EXPECT_EQ(outline_io::import_outline(d.doc, {}, 0, {bad_view}, false).error().message(),
              "the bookmark at [0, 1] has a view that is not a known destination type with its values");
    bad_view.children[1].view = {"FitH", {INFINITY}};
    EXPECT_FALSE(outline_io::import_outline(d.doc, {}, 0, {bad_view}, false).has_value());
    std::vector<OutlineNode> many(100001, leaf("n"));
    // The first of 100001 nodes has a bad colour, yet the count is reported. With exactly 100000
    // nodes, the colour error appears.
    many[0].colour = std::array<float, 3>{2, 0, 0};
    EXPECT_EQ(outline_io::import_outline(d.doc, {}, 0, many, false).error().message(),
              "at most 100000 bookmarks can be added at once");
    many.pop_back();
    EXPECT_EQ(outline_io::import_outline(d.doc, {}, 0, many, false).error().message(),
              "a bookmark's colour must be three numbers from 0 to 1");
    // After all these refusals the outline must still have no children.
    EXPECT_FALSE(outline_root(d.doc).has_value() && !children(d.doc, *outline_root(d.doc)).empty());

    OutlineNode far = leaf("far");
    // Page 7 is outside the five pages: the bookmark is still imported, but without a Dest.
    far.page = 7;
    OutlineNode near = leaf("near");
    near.page = 0;
    near.bold = true;
    near.colour = std::array<float, 3>{0, 0, 0};
    OutlineNode both = leaf("both");
    both.bold = both.italic = true;
    EXPECT_EQ(outline_io::import_outline(d.doc, {}, 0, {far, near, both}, false).value(), (Path{0}));
    auto far_ref = resolve_path(d.doc, {0})->first;
    EXPECT_FALSE(d.d(far_ref).contains("Dest"));
    auto near_ref = resolve_path(d.doc, {1})->first;
    // A node with a page and no view gets XYZ with three nulls.
    EXPECT_EQ(*d.d(near_ref).get("Dest"), Object(Array{ref(100), name("XYZ"), Object(), Object(), Object()}));
    EXPECT_FALSE(d.d(near_ref).contains("C"));
    EXPECT_EQ(*d.d(near_ref).get("F"), Object(2));
    EXPECT_EQ(*d.d(resolve_path(d.doc, {2})->first).get("F"), Object(3));
    // Just the second node is reported: the first has no page at all, and page 0 exists.
    EXPECT_EQ(outline_io::unmapped({leaf("x"), far, near}, 5), (std::vector<Path>{{1}}));
    // Three bookmarks are present, so position 99 is clamped to 3.
    EXPECT_EQ(outline_io::import_outline(d.doc, {}, 99, {leaf("end")}, false).value(), (Path{3}));
    EXPECT_EQ(outline_io::view_arity("FitR"), 4u);
    // Kind names are matched with their exact case.
    EXPECT_EQ(outline_io::view_arity("fit"), std::nullopt);
}

}  // namespace
}  // namespace outline_test
