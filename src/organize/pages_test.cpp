/*
 * Checks the page tree code on small documents built in memory. A fixture sets the trailer and
 * lets a test store objects by number; `order` then walks the tree and gives back the page
 * numbers, which the tests compare with the expected page order. Rebuild tests walk first, pass
 * the items back in and then read the stored objects. The last test covers `info`, which looks up
 * entries of the dictionary the trailer names as /Info.
 */
#include "organize/pages.h"

#include <gtest/gtest.h>

#include "organize/info.h"

namespace pages_test {
namespace {

using namespace dovel_organize;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

// There are no file bytes, so a test sees just the objects and trailer entries it sets.
Document empty_doc() {
    return Document(std::make_shared<const std::vector<std::uint8_t>>());
}

Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
Object name(const char* n) { return Object::name(n); }
Object box(int a, int b, int c, int d) {
    return Object(Array{Object(a), Object(b), Object(c), Object(d)});
}

Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

// A document whose catalog (object 1) points at `root` (object 2).
struct Fixture {
    Document doc = empty_doc();
    // Object 1 stays missing until `put` or `catalog_to` stores it; NoUsableRoot relies on this.
    Fixture() { doc.trailer.set("Root", ref(1)); }
    void put(std::uint32_t n, Dict d) { doc.set(n, 0, Object(std::move(d))); }
    void catalog_to(std::uint32_t pages) {
        put(1, dict({{"Type", name("Catalog")}, {"Pages", ref(pages)}}));
    }
    std::vector<std::uint32_t> order() {
        std::vector<std::uint32_t> out;
        auto pages = walk(doc);
        // ASSERT_TRUE would not compile here, since it returns without a value; a failed walk is
        // recorded and gives an empty list.
        EXPECT_TRUE(pages.has_value());
        if (pages) {
            for (auto& p : *pages) out.push_back(p.first.num);
        }
        return out;
    }
};

using Nums = std::vector<std::uint32_t>;

TEST(PageWalk, DamageIsPassedOver) {
    Fixture f;
    f.catalog_to(2);
    // kids: page 3 twice, a direct dict, a missing object, a cycle to the root,
    // then an intermediate node 5 whose /Kids is a number.
    f.put(2, dict({{"Type", name("Pages")},
                   {"Kids", Object(Array{ref(3), ref(3), Object(Dict{}), ref(99), ref(2), ref(5),
                                         ref(4)})}}));
    f.put(3, dict({{"Type", name("Page")}}));
    f.put(4, dict({{"Type", name("Page")}}));
    f.put(5, dict({{"Type", name("Pages")}, {"Kids", Object(7)}}));
    // The second 3 and the 2 are already visited, the direct dictionary is no reference, 99 loads
    // as Null, and the number in 5 is no array. None of them stops the walk before 4.
    EXPECT_EQ(f.order(), (Nums{3, 4}));
    EXPECT_EQ(page_count(f.doc).value(), 2u);
}

TEST(PageWalk, NodeClassification) {
    Fixture f;
    f.catalog_to(2);
    f.put(2, dict({{"Kids", Object(Array{ref(3), ref(4), ref(6)})}}));  // untyped with kids: inner
    f.put(3, dict({{"Type", name("Page")}, {"Kids", Object(Array{ref(7)})}}));  // a page
    f.put(4, dict({{"Type", name("Pages")}}));  // contributes nothing
    f.put(6, dict({}));                          // no /Kids: a page
    f.put(7, dict({{"Type", name("Page")}}));
    // Object 7 does not appear: 3 is typed /Page, so its /Kids is not followed.
    EXPECT_EQ(f.order(), (Nums{3, 6}));
}

TEST(PageWalk, RootThatIsAPage) {
    Fixture f;
    f.catalog_to(2);
    f.put(2, dict({{"Type", name("Page")}}));
    EXPECT_EQ(f.order(), (Nums{2}));
}

TEST(PageTreeRebuild, RootThatIsAPageGetsANewRoot) {
    Fixture f;
    f.catalog_to(2);
    f.put(2, dict({{"Type", name("Page")},
                   {"MediaBox", box(0, 0, 612, 792)},
                   {"Resources", ref(7)},
                   {"Contents", ref(8)}}));
    // Object 2 is both the tree root and the one page listed. Rewriting it in place would make it
    // its own kid.
    auto pages = walk(f.doc).value();
    ASSERT_TRUE(rebuild(f.doc, pages).has_value());
    EXPECT_EQ(f.order(), (Nums{2}));
    auto new_root = pages_root(f.doc).value();
    EXPECT_NE(new_root.num, 2u);
    const Dict& page = *f.doc.get(2, 0)->as_dict();
    EXPECT_EQ(*page.get("MediaBox"), box(0, 0, 612, 792));
    EXPECT_EQ(*page.get("Resources"), ref(7));
    EXPECT_EQ(*page.get("Contents"), ref(8));
    EXPECT_EQ(*page.get("Type"), name("Page"));
    EXPECT_EQ(*page.get("Parent"), Object(new_root));
    // The list went into the new root object and not into the page.
    EXPECT_FALSE(page.contains("Kids"));
    const Dict& root = *f.doc.get(new_root.num, 0)->as_dict();
    EXPECT_EQ(*root.get("Type"), name("Pages"));
    EXPECT_EQ(*root.get("Kids"), Object(Array{ref(2)}));
    EXPECT_EQ(*root.get("Count"), Object(1));
    EXPECT_FALSE(root.contains("Parent"));

    // Rebuilding again keeps the new root; an empty rebuild leaves the page alone.
    ASSERT_TRUE(rebuild(f.doc, walk(f.doc).value()).has_value());
    // The root is now a /Pages node outside the list, so it is reused.
    EXPECT_EQ(pages_root(f.doc).value(), new_root);
    ASSERT_TRUE(rebuild(f.doc, {}).has_value());
    EXPECT_TRUE(f.order().empty());
    // With an empty list no page is rewritten; object 2 just drops out of the tree.
    EXPECT_EQ(*f.doc.get(2, 0)->as_dict()->get("MediaBox"), box(0, 0, 612, 792));
}

TEST(PageWalk, NodeLimitEndsTheWalkQuietly) {
    Fixture f;
    f.catalog_to(2);
    Array kids;
    kids.push_back(ref(3));
    // Objects from 100 on do not exist, but their references count. The root and page 3 take two
    // places, 999998 of these fill the limit, and the next one ends the walk before 4.
    for (std::uint32_t n = 0; n < kMaxPageTreeNodes + 5; ++n) kids.push_back(ref(100 + n));
    kids.push_back(ref(4));  // past the limit
    f.put(2, dict({{"Type", name("Pages")}, {"Kids", Object(std::move(kids))}}));
    f.put(3, dict({{"Type", name("Page")}}));
    f.put(4, dict({{"Type", name("Page")}}));
    EXPECT_EQ(f.order(), (Nums{3}));
}

TEST(PageWalk, NoUsableRoot) {
    Fixture f;
    // The trailer names object 1, which is missing: it loads as Null and offers no /Pages.
    EXPECT_EQ(walk(f.doc).error().message(), "the document has no page tree");
    f.put(1, dict({{"Pages", Object(dict({}))}}));  // /Pages not a reference
    EXPECT_FALSE(page_count(f.doc).has_value());
    Document no_root = empty_doc();
    EXPECT_FALSE(pages_root(no_root).has_value());
}

TEST(PageWalk, InheritedAttributes) {
    Fixture f;
    f.catalog_to(2);
    f.put(2, dict({{"Kids", Object(Array{ref(3), ref(4)})},
                   {"CropBox", box(0, 0, 10, 10)},
                   {"Resources", ref(9)}}));
    f.put(3, dict({{"Type", name("Page")}, {"CropBox", box(1, 1, 5, 5)}}));
    f.put(4, dict({{"Type", name("Page")}, {"Resources", Object()}}));
    auto pages = walk(f.doc).value();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(*pages[0].second.get("CropBox"), box(1, 1, 5, 5));
    EXPECT_EQ(*pages[0].second.get("Resources"), ref(9));  // still a reference
    // The stored Null hides the root's reference 9 instead of falling back to it.
    EXPECT_TRUE(pages[1].second.get("Resources")->is_null());
    EXPECT_EQ(*pages[1].second.get("CropBox"), box(0, 0, 10, 10));
    // No node on the path has /MediaBox, so the key is absent and not Null.
    EXPECT_EQ(pages[1].second.get("MediaBox"), nullptr);
}

TEST(PageTreeRebuild, FlatTreeInTheGivenOrder) {
    Fixture f;
    f.catalog_to(2);
    f.put(2, dict({{"Type", name("Pages")}, {"Kids", Object(Array{ref(3), ref(10)})},
                   {"Rotate", Object(90)}, {"Count", Object(3)}}));
    f.put(3, dict({{"Type", name("Page")}, {"Parent", ref(2)}}));
    f.put(10, dict({{"Type", name("Pages")}, {"Kids", Object(Array{ref(4), ref(5)})},
                    {"MediaBox", box(0, 0, 100, 200)}, {"Parent", ref(2)}}));
    f.put(4, dict({{"Type", name("Page")}, {"Parent", ref(10)}}));
    f.put(5, dict({{"Type", name("Page")}, {"Parent", ref(10)}, {"MediaBox", box(0, 0, 1, 1)}}));
    auto pages = walk(f.doc).value();
    ASSERT_EQ(pages.size(), 3u);
    // The walk gives 3, 4, 5; this order puts 5 first.
    std::vector<PageItem> order = {pages[2], pages[0], pages[1]};
    ASSERT_TRUE(rebuild(f.doc, order).has_value());
    EXPECT_EQ(f.order(), (Nums{5, 3, 4}));
    auto root = f.doc.get(2, 0);
    const Dict& r = *root->as_dict();
    EXPECT_EQ(*r.get("Count"), Object(3));
    for (auto key : {"Resources", "MediaBox", "CropBox", "Rotate", "Parent"}) {
        EXPECT_FALSE(r.contains(key)) << key;
    }
    auto p4 = f.doc.get(4, 0);
    // Page 4 had neither entry: the box comes from node 10, the rotation from root 2, and both are
    // now stored in the page.
    EXPECT_EQ(*p4->as_dict()->get("MediaBox"), box(0, 0, 100, 200));
    EXPECT_EQ(*p4->as_dict()->get("Rotate"), Object(90));
    EXPECT_EQ(*p4->as_dict()->get("Parent"), ref(2));
    EXPECT_EQ(*f.doc.get(5, 0)->as_dict()->get("MediaBox"), box(0, 0, 1, 1));
    ASSERT_TRUE(rebuild(f.doc, {}).has_value());
    EXPECT_EQ(*f.doc.get(2, 0)->as_dict()->get("Count"), Object(0));
    EXPECT_TRUE(f.order().empty());
}

TEST(PageTreeRecovery, Cases) {
    Fixture intact;
    intact.catalog_to(2);
    intact.put(2, dict({{"Kids", Object(Array{ref(3)})}}));
    intact.put(3, dict({{"Type", name("Page")}}));
    // The walk finds page 3, so nothing is recovered and the answer is 0, not the page count.
    EXPECT_EQ(recover_page_tree(intact.doc).value(), 0u);

    Fixture lost;
    lost.put(1, dict({{"Type", name("Catalog")}}));
    lost.put(5, dict({{"Type", name("Page")}}));
    lost.put(4, dict({{"Type", name("Page")}}));
    lost.put(6, dict({{"Type", name("Font")}}));
    EXPECT_EQ(recover_page_tree(lost.doc).value(), 2u);
    // Both pages sort with the same missing offset and index 0, so the object number decides: 4
    // before 5, although 5 was stored first. The font is passed over.
    EXPECT_EQ(lost.order(), (Nums{4, 5}));  // without file positions: by number

    Fixture nothing;
    nothing.put(1, dict({{"Type", name("Catalog")}}));
    // No /Page object exists, so recovery ends before it adds a root.
    EXPECT_EQ(recover_page_tree(nothing.doc).value(), 0u);

    Document no_root = empty_doc();
    EXPECT_EQ(recover_page_tree(no_root).error().message(), "the document has no page tree");
}

TEST(PageIndexCheck, Messages) {
    EXPECT_TRUE(check_pages({0, 2}, 3).has_value());
    // Index 7 is the first one not below 3, and the message counts pages from 1. Index 9 is not
    // reached.
    EXPECT_EQ(check_pages({0, 7, 9}, 3).error().message(), "page 8 does not exist");
    EXPECT_EQ(check_pages({0}, 0).error().message(),
              "the document's page tree lists no pages: the file is damaged");
}

TEST(InfoEntry, StringsOnlyWithContent) {
    Fixture f;
    f.doc.trailer.set("Info", ref(8));
    // The length is given because the constructor without it would stop at the first NUL; the 9
    // bytes are three NULs, two blanks and four letters.
    std::string nul_title("\0\0 Word \0", 9);
    f.put(8, dict({{"Title", Object(PdfString::from_bytes(nul_title))},
                   {"Producer", Object(PdfString::from_bytes(std::string(" \0 ", 3)))},
                   {"Author", name("NotAString")},
                   {"Subject", ref(9)}}));
    f.doc.set(9, 0, Object(PdfString::from_bytes("Indirect")));
    EXPECT_EQ(info(f.doc, "Title"), nul_title);  // unstripped
    EXPECT_EQ(info(f.doc, "Producer"), std::nullopt);  // NUL and blanks only
    EXPECT_EQ(info(f.doc, "Author"), std::nullopt);
    // The entry is a reference, and the string comes from object 9.
    EXPECT_EQ(info(f.doc, "Subject"), "Indirect");
    EXPECT_EQ(info(f.doc, "Keywords"), std::nullopt);
    EXPECT_EQ(info(empty_doc(), "Title"), std::nullopt);
}

}  // namespace
}  // namespace pages_test
