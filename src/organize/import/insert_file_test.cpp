/*
 * Checks page insertion with its bookmark, and the reading, filtering and writing of carried
 * outlines. Small documents are built object by object with fixed numbers, so that expectations
 * can name pages and bookmarks by reference. Results are then read back through the outline
 * functions or straight from the stored dictionaries.
 */
#include "organize/import/insert_file.h"

#include <gtest/gtest.h>

#include "organize/import/carry.h"
#include "organize/outline.h"
#include "organize/pages.h"

namespace insert_file_test {
namespace {

using namespace dovel_organize;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }

// The entries are taken by value so that their values can be moved into the dictionary.
Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

// Catalog 1, root 2, pages 10.. with a MediaBox; top-level bookmarks (one
// per entry of `marks`: a title and a 0-based page, or none) as objects
// 100.. under outline root 99.
Document make(std::uint32_t pages, std::vector<std::pair<std::string, std::optional<std::uint32_t>>> marks,
              double width = 612) {
    // The document starts from an empty byte buffer; its objects are all set by hand below.
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    doc.trailer.set("Root", ref(1));
    Dict cat = dict({{"Type", Object::name("Catalog")}, {"Pages", ref(2)}});
    if (!marks.empty()) cat.set("Outlines", ref(99));
    doc.set(1, 0, Object(std::move(cat)));
    Array kids;
    for (std::uint32_t i = 0; i < pages; ++i) {
        // Page i is object 10 + i, which stays clear of the outline root at 99 for up to 89 pages.
        doc.set(10 + i, 0,
                Object(dict({{"Type", Object::name("Page")}, {"Parent", ref(2)},
                             {"MediaBox", Object(Array{Object(0), Object(0), Object(width), Object(792)})}})));
        kids.push_back(ref(10 + i));
    }
    doc.set(2, 0, Object(dict({{"Type", Object::name("Pages")}, {"Kids", Object(std::move(kids))},
                              {"Count", Object(static_cast<std::int64_t>(pages))}})));
    if (!marks.empty()) {
        const auto n = static_cast<std::uint32_t>(marks.size());
        for (std::uint32_t i = 0; i < n; ++i) {
            Dict b = dict({{"Title", Object(PdfString::text(marks[i].first))}, {"Parent", ref(99)}});
            // A mark without a page gets no Dest, which gives the placement tests a bookmark that
            // leads nowhere.
            if (marks[i].second) b.set("Dest", Object(Array{ref(10 + *marks[i].second), Object::name("Fit")}));
            // The ends of the chain stay open: the first bookmark has no Prev and the last no
            // Next.
            if (i > 0) b.set("Prev", ref(100 + i - 1));
            if (i + 1 < n) b.set("Next", ref(100 + i + 1));
            doc.set(100 + i, 0, Object(std::move(b)));
        }
        doc.set(99, 0, Object(dict({{"Type", Object::name("Outlines")}, {"First", ref(100)},
                                   {"Last", ref(100 + n - 1)}, {"Count", Object(static_cast<std::int64_t>(n))}})));
    }
    return doc;
}

// Titles in outline order let the tests compare placement without knowing the new bookmark's
// object number.
std::vector<std::string> top_titles(const Document& doc) {
    std::vector<std::string> out;
    for (const auto& b : outline::top_level_bookmarks(doc)) out.push_back(b.title);
    return out;
}

TEST(InsertFilePages, NewBookmarkPlacedBeforeTheFirstAfterTheBlock) {
    Document target = make(3, {{"one", 0}, {"two", 1}, {"three", 2}});
    Document source = make(2, {{"s1", 0}, {"s2", 1}}, 500);
    // The block takes pages 1 and 2, so the first page after it is 3. "one" stays on 0 and "two"
    // moves from 1 to 3, which puts "Report" between them.
    auto r = import::insert_file_pages(target, source, "Report", {0, 1}, 1, false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->new_pages.size(), 2u);
    EXPECT_EQ(page_count(target).value(), 5u);
    EXPECT_EQ(top_titles(target), (std::vector<std::string>{"one", "Report", "two", "three"}));
    auto top = outline::top_level_bookmarks(target);
    EXPECT_EQ(top[1].page, 1u);
    EXPECT_FALSE(top[1].open);
    EXPECT_EQ(top[2].page, 3u);
    // The source's bookmarks under the new one, leading to the inserted pages.
    auto [next, all] = outline::list(target, 1, 0, 100);
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> got;
    for (const auto& b : all) got.emplace_back(b.title, b.page);
    // The carried bookmarks lead to positions in the target: s1 from source page 0 to 1, s2 from
    // source page 1 to 2.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
                       {"one", 0}, {"Report", 1}, {"s1", 1}, {"s2", 2}, {"two", 3}, {"three", 4}}));
    auto mark = target.get(top[1].object.num, top[1].object.generation);
    // Minus two: closed, with s1 and s2 beneath it.
    EXPECT_EQ(*mark->as_dict()->get("Count"), Object(-2));
}

TEST(InsertFilePages, PlacementCases) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::optional<std::uint32_t>>> target_marks;
        std::uint64_t at;
        std::vector<std::string> want;
    };
    // Each target has 2 pages and gains 1. At 9 the position is cut to 2 and no bookmark leads to
    // page 3 or later, so the new one goes last. At 0 the first page after the block is 1, where
    // "one" now leads. In the third case "x" has no page to compare, so the new bookmark lands
    // before "two", now on page 2.
    const Case cases[] = {
        {"after the last page", {{"one", 0}, {"two", 1}}, 9, {"one", "two", "F\xC3\xBCr"}},
        {"at the start", {{"one", 0}, {"two", 1}}, 0, {"F\xC3\xBCr", "one", "two"}},
        {"no destination passed over", {{"x", std::nullopt}, {"two", 1}}, 0, {"x", "F\xC3\xBCr", "two"}},
        {"no outline yet", {}, 1, {"F\xC3\xBCr"}},
    };
    for (const auto& c : cases) {
        Document target = make(2, c.target_marks);
        Document source = make(1, {{"s", 0}});
        ASSERT_TRUE(import::insert_file_pages(target, source, "F\xC3\xBCr", {0}, c.at, false)) << c.what;
        EXPECT_EQ(top_titles(target), c.want) << c.what;
    }
    // A non-ASCII title is UTF-16BE with a byte-order mark.
    Document target = make(1, {});
    Document source = make(1, {{"s", 0}});
    ASSERT_TRUE(import::insert_file_pages(target, source, "F\xC3\xBCr", {0}, 0, false));
    auto b = outline::top_level_bookmarks(target).at(0);
    auto title = target.get(b.object.num, 0)->as_dict()->get("Title")->as_string();
    ASSERT_TRUE(title);
    // 0xFE 0xFF is the big-endian byte-order mark; the ü in the title is what makes it non-ASCII.
    EXPECT_EQ(title->bytes[0], 0xFE);
    EXPECT_EQ(title->bytes[1], 0xFF);
}

TEST(InsertFilePages, NoBookmarkWhenNothingIsCarried) {
    // A source without bookmarks: the target's outline is not even created.
    Document target = make(2, {});
    Document plain = make(2, {});
    // The pages are asked for in reverse order; both are still inserted, making 4 in all.
    auto r = import::insert_file_pages(target, plain, "x", {1, 0}, 1, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(page_count(target).value(), 4u);
    EXPECT_FALSE(target.get(1, 0)->as_dict()->contains("Outlines"));
    // Only page 1 inserted while the source's bookmark leads to page 2.
    Document source = make(2, {{"s", 1}});
    // The same target is used again. Source page 1 is not in the page map, so its bookmark is
    // dropped and no outline is created.
    ASSERT_TRUE(import::insert_file_pages(target, source, "x", {0}, 0, false));
    EXPECT_FALSE(target.get(1, 0)->as_dict()->contains("Outlines"));
    // A page past the source's end.
    auto missing = import::insert_file_pages(target, source, "x", {2}, 0, false);
    ASSERT_FALSE(missing);
    // Page indexes count from 0 but the message counts from 1, so index 2 is reported as page 3.
    EXPECT_EQ(missing.error().message(), "page 3 does not exist");
}

TEST(CarriedOutline, ReadingLimitsAndFiltering) {
    // A chain whose third bookmark points back to the first.
    Document source = make(3, {{"a", 0}, {"b", 1}, {"c", 2}});
    Dict third = *source.get(102, 0)->as_dict();
    // Bookmark 102 now leads back to 100, so a reader that did not remember visited bookmarks
    // would never finish.
    third.set("Next", ref(100));
    source.set(102, 0, Object(third));
    // Keys are the source's page objects, values the pages that stand for them in the target.
    std::unordered_map<ObjRef, ObjRef> all = {{{10, 0}, {50, 0}}, {{11, 0}, {51, 0}}, {{12, 0}, {52, 0}}};
    auto nodes = import::carry::source_outline(source, all);
    ASSERT_EQ(nodes.size(), 3u);
    // The destination's page is rewritten through the map, from object 10 to 50, while the rest of
    // the array is kept.
    EXPECT_EQ(*nodes[0].dest, Object(Array{ref(50), Object::name("Fit")}));
    // Only page 1 copied: the others disappear.
    auto some = import::carry::source_outline(source, {{{10, 0}, {50, 0}}});
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(*some[0].title, Object(PdfString::text("a")));

    // A parent kept for its child; a parent without destination whose child goes, gone.
    std::vector<import::carry::OutlineNode> tree(2);
    // Neither parent has a destination. The first one's child has one and keeps its parent alive;
    // the second one's child has none, so both go.
    tree[0].children.resize(1);
    tree[0].children[0].dest = Object(1);
    tree[1].children.resize(1);
    auto kept = import::carry::kept_bookmarks(tree);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].children.size(), 1u);
}

TEST(CarriedOutline, DepthAndCountLimits) {
    // 40 levels, each bookmark the only child of the one above.
    Document deep = make(1, {{"l0", 0}});
    // Each turn reopens the bookmark written by the turn before and gives it a First, so objects
    // 100 to 140 form one descending line.
    for (std::uint32_t i = 0; i < 40; ++i) {
        Dict b = *deep.get(100 + i, 0)->as_dict();
        b.set("First", ref(101 + i));
        deep.set(100 + i, 0, Object(b));
        deep.set(101 + i, 0, Object(dict({{"Title", Object(PdfString::text("l"))}, {"Parent", ref(100 + i)},
                                         {"Dest", Object(Array{ref(10), Object::name("Fit")})}})));
    }
    auto nodes = import::carry::source_outline(deep, {{{10, 0}, {50, 0}}});
    std::size_t levels = 0;
    for (const auto* level = &nodes; !level->empty(); level = &level->front().children) ++levels;
    // Levels 0 to 32 are read, which makes 33; deeper bookmarks are left out.
    EXPECT_EQ(levels, 33u);

    Document many = make(1, {});
    // make() without marks writes no Outlines entry, so the catalog is replaced by one pointing to
    // 99.
    many.set(1, 0, Object(dict({{"Type", Object::name("Catalog")}, {"Pages", ref(2)}, {"Outlines", ref(99)}})));
    const std::uint32_t n = 12000;
    for (std::uint32_t i = 0; i < n; ++i) {
        Dict b = dict({{"Title", Object(PdfString::text("b"))}, {"Parent", ref(99)},
                       {"Dest", Object(Array{ref(10), Object::name("Fit")})}});
        if (i + 1 < n) b.set("Next", ref(1000 + i + 1));
        many.set(1000 + i, 0, Object(std::move(b)));
    }
    many.set(99, 0, Object(dict({{"First", ref(1000)}, {"Last", ref(1000 + n - 1)}})));
    // Of 12000 siblings, the first 10000 are kept and reading stops without an error.
    EXPECT_EQ(import::carry::source_outline(many, {{{10, 0}, {50, 0}}}).size(), 10000u);
}

TEST(CarriedOutline, WritingCountsAndLinks) {
    Document target = make(1, {});
    std::vector<import::carry::OutlineNode> nodes(2);
    nodes[0].title = Object(PdfString::text("open"));
    nodes[0].open = true;
    nodes[0].children.resize(3);
    nodes[1].title = Object(PdfString::text("closed"));
    nodes[1].children.resize(3);
    // Object 1 serves here only as the reference to be written as Parent.
    auto w = import::carry::write_outline_level(target, ObjRef{1, 0}, nodes);
    ASSERT_TRUE(w);
    // Only the two nodes of this level are counted, not the three children under each.
    EXPECT_EQ(w->count, 2u);
    ASSERT_TRUE(w->ends);
    auto first = target.get(w->ends->first.num, 0);
    auto last = target.get(w->ends->second.num, 0);
    // The sign carries the open state: 3 for the open node, -3 for the closed one.
    EXPECT_EQ(*first->as_dict()->get("Count"), Object(3));
    EXPECT_EQ(*last->as_dict()->get("Count"), Object(-3));
    EXPECT_EQ(*first->as_dict()->get("Next"), Object(w->ends->second));
    EXPECT_EQ(*last->as_dict()->get("Prev"), Object(w->ends->first));
    EXPECT_EQ(*last->as_dict()->get("Parent"), ref(1));
    std::vector<std::string> keys;
    for (const auto& e : *first->as_dict()) keys.emplace_back(e.first);
    // The first sibling has no Prev, and a node without a destination gets no Dest.
    EXPECT_EQ(keys, (std::vector<std::string>{"Title", "Parent", "First", "Last", "Count", "Next"}));
}

}  // namespace
}  // namespace insert_file_test
