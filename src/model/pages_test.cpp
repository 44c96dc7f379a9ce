/*
 * Exercises the page-tree walk on small object graphs built in memory, where object 1 is usually
 * the catalog and object 2 the tree root. Damaged trees must still give the remaining pages in
 * order, and the two lookups by index must agree with the full list. Further tests pin the limits
 * that end a walk, one on the weight of inherited values and one on the number of references
 * visited, along with the weights and rectangle reading they rest on.
 */
#include "model/pages.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "model/memory_source.h"

namespace dovel_model {
namespace pages_test {
namespace {

using dovel_cos::object::Array;

Object ref(std::uint32_t n) { return Object::reference(n, 0); }
Object name(const char* n) { return Object::name(n); }
Object array(std::initializer_list<Object> items) { return Object(Array(items)); }

Dict dict(std::initializer_list<std::pair<const char*, Object>> entries) {
    Dict d;
    for (const auto& [k, v] : entries) d.set(k, v);
    return d;
}

// A document whose catalog (object 1) points at /Pages object 2.
MemorySource document(Object pages_root) {
    MemorySource doc;
    doc.trailer_dict.set("Root", ref(1));
    doc.put(1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
    doc.put(2, std::move(pages_root));
    return doc;
}

// Reduces pages to their object numbers, so one comparison checks both which pages were found and
// their order.
std::vector<std::uint32_t> numbers(const std::vector<Page>& pages) {
    std::vector<std::uint32_t> n;
    for (const auto& p : pages) n.push_back(p.reference.num);
    return n;
}

using N = std::vector<std::uint32_t>;

TEST(Pages, DocumentOrderAndDamage) {
    // Pages 3 and 4 under node 5; 4 listed twice; node 5 lists its parent.
    auto doc = document(dict({{"Type", name("Pages")}, {"Kids", array({ref(5), ref(6), ref(2)})}}));
    doc.put(5, dict({{"Type", name("Pages")}, {"Kids", array({ref(3), ref(4), ref(4), ref(2), ref(99)})}}));
    doc.put(3, dict({{"Type", name("Page")}}));
    doc.put(4, dict({{"Type", name("Page")}}));
    doc.put(6, dict({{"Type", name("Page")}, {"Kids", array({ref(7)})}}));  // a page despite /Kids
    doc.put(7, dict({{"Type", name("Page")}}));
    // The second 4 and both mentions of 2 were visited before, and 99 loads as null. Object 7
    // stays out because 6 counts as a page, so its /Kids are not walked.
    EXPECT_EQ(numbers(pages(doc)), (N{3, 4, 6}));
}

TEST(Pages, PageAtIsTheWalksPageAtThatIndex) {
    auto doc = document(dict({{"Type", name("Pages")}, {"Kids", array({ref(5), ref(6), ref(2)})}}));
    // The /Rotate here is inherited by pages 3 and 4 but not by 6, so comparing whole dictionaries
    // also checks that both routes fill in the same entries.
    doc.put(5, dict({{"Type", name("Pages")}, {"Kids", array({ref(3), ref(4), ref(4), ref(99)})},
                     {"Rotate", Object(90)}}));
    doc.put(3, dict({{"Type", name("Page")}}));
    doc.put(4, dict({{"Type", name("Page")}}));
    doc.put(6, dict({{"Type", name("Page")}}));
    const auto all = pages(doc);
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t k = 0; k < all.size(); ++k) {
        auto one = page_at(doc, k);
        ASSERT_TRUE(one) << k;
        EXPECT_EQ(one->reference, all[k].reference) << k;
        EXPECT_EQ(one->dict, all[k].dict) << k;
    }
    // Index 3 is one past the last page, so the walk runs dry before reaching it.
    EXPECT_FALSE(page_at(doc, 3));
    EXPECT_FALSE(page_at(MemorySource{}, 0));
}

TEST(Pages, CursorAnswersAsPageAtInAnyOrder) {
    // Four pages, one listed twice and a missing kid between them.
    auto doc = document(dict({{"Type", name("Pages")}, {"Kids", array({ref(5), ref(6), ref(2)})}}));
    doc.put(5, dict({{"Type", name("Pages")}, {"Kids", array({ref(3), ref(4), ref(4), ref(99), ref(7)})},
                     {"Rotate", Object(90)}}));
    doc.put(3, dict({{"Type", name("Page")}}));
    doc.put(4, dict({{"Type", name("Page")}}));
    doc.put(6, dict({{"Type", name("Page")}}));
    doc.put(7, dict({{"Type", name("Page")}, {"Rotate", Object(180)}}));
    // A repeated index is answered from the kept page and a falling one restarts the walk. Indices
    // from 4 up run off the end, and a valid index after that must restart it. For SIZE_MAX, index
    // + 1 wraps to 0 and equals the cursor's starting position, so only the check that a page is
    // kept stops a wrong early answer.
    const std::vector<std::vector<std::size_t>> orders = {
        {0, 1, 2, 3},       {3, 2, 1, 0}, {1, 1, 3, 0, 2, 2}, {4, 0, 4, 3, 5, 1},
        {2, 9, 2, 0, 3, 4}, {0, 0, 0},    {SIZE_MAX, 1, 0},
    };
    for (const auto& order : orders) {
        // One cursor serves a whole order, because the state left by earlier lookups is what is
        // under test.
        PageCursor cursor(doc);
        for (std::size_t k : order) {
            auto want = page_at(doc, k);
            auto got = cursor.at(k);
            ASSERT_EQ(got.has_value(), want.has_value()) << k;
            if (!want) continue;
            EXPECT_EQ(got->reference, want->reference) << k;
            EXPECT_EQ(got->dict, want->dict) << k;
        }
    }
    // Without a /Root the cursor has no place to start, and at returns nothing before making a
    // walk.
    const MemorySource empty;
    PageCursor none(empty);
    EXPECT_FALSE(none.at(0));
}

TEST(Pages, WrongTypesAndShapes) {
    // /Pages pointing straight at a page dictionary.
    EXPECT_EQ(numbers(pages(document(dict({{"MediaBox", array({0, 0, 1, 1})}})))), N{2});
    // /Type /Pages without /Kids yields nothing.
    EXPECT_TRUE(pages(document(dict({{"Type", name("Pages")}}))).empty());
    // Direct dictionaries inside /Kids are skipped; integers and strings too.
    auto direct = document(dict({{"Type", name("Pages")},
                                 {"Kids", array({Object(dict({{"Type", name("Page")}})), 7, ref(3)})}}));
    // The direct dictionary and the 7 are not references, so the walk passes over them; this one
    // is followed but leads to no dictionary.
    direct.put(3, Object(42));  // not a dictionary
    EXPECT_TRUE(pages(direct).empty());
    // /Kids as a reference to an array.
    auto indirect = document(dict({{"Type", name("Pages")}, {"Kids", ref(8)}}));
    // The walk loads the referenced array and keeps it as the level itself, so its elements are
    // read directly and not through a /Kids entry.
    indirect.put(8, array({ref(3), ref(4)}));
    indirect.put(3, dict({{"Type", name("Page")}}));
    // With neither /Type nor /Kids, a dictionary counts as a page.
    indirect.put(4, dict({}));
    EXPECT_EQ(numbers(pages(indirect)), (N{3, 4}));
    // No usable /Root or /Pages.
    MemorySource empty;
    EXPECT_TRUE(pages(empty).empty());
    empty.trailer_dict.set("Root", ref(1));
    // /Pages must be a reference; a direct dictionary gives no tree root and so an empty list.
    empty.put(1, dict({{"Pages", dict({})}}));
    EXPECT_TRUE(pages(empty).empty());
}

TEST(Pages, InheritedAttributesAreAppended) {
    auto doc = document(dict({{"Type", name("Pages")},
                              {"Kids", array({ref(3), ref(4)})},
                              {"Rotate", 90},
                              {"MediaBox", array({0, 0, 612, 792})}}));
    doc.put(3, dict({{"Type", name("Page")}, {"Parent", ref(2)}}));
    doc.put(4, dict({{"Type", name("Page")}, {"Rotate", 180}}));
    auto p = pages(doc);
    ASSERT_EQ(p.size(), 2u);
    // Inherited entries follow the page's own /Type and /Parent in the fixed order of the slots,
    // so /MediaBox comes before /Rotate although the parent lists them the other way round.
    const auto& entries = p[0].dict.iter();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].first, "MediaBox");
    EXPECT_EQ(entries[3].first, "Rotate");
    EXPECT_EQ(p[0].dict.int_("Rotate"), 90);
    EXPECT_EQ(p[1].dict.int_("Rotate"), 180);
    // Its own /Type and /Rotate plus the inherited /MediaBox; an entry the page already has is not
    // added again.
    EXPECT_EQ(p[1].dict.iter().size(), 3u);
}

TEST(Pages, InheritanceAllowanceEndsTheWalk) {
    // A value nested past the weighing depth weighs the largest value, which
    // no walk can pay: the page that would inherit it ends the walk.
    Object deep = Object(Array{});
    // 300 wrappers put the innermost arrays deeper than the 256 levels that weight descends, and
    // one such value saturates the whole sum.
    for (int k = 0; k < 300; ++k) deep = Object(Array{std::move(deep)});
    EXPECT_EQ(weight(deep, 0), std::numeric_limits<std::uint64_t>::max());
    auto doc = document(dict({{"Type", name("Pages")}, {"Kids", array({ref(3), ref(4), ref(5)})}, {"Resources", deep}}));
    doc.put(3, dict({{"Type", name("Page")}, {"Resources", dict({})}}));  // its own: no charge
    doc.put(4, dict({{"Type", name("Page")}}));
    doc.put(5, dict({{"Type", name("Page")}, {"Resources", dict({})}}));
    // Page 5 has its own /Resources and would cost nothing, but the failed charge for page 4
    // clears the stack, so the walk never gets there.
    EXPECT_EQ(numbers(pages(doc)), N{3});
}

TEST(Pages, AllowanceIsSpentAcrossPages) {
    // Inherited resources weighing 600 units against an allowance of 1000:
    // the first page pays, the second ends the walk (as 600 MB against 1 GiB).
    Object resources = Object(dict({{"X", Object::name(std::string(600 - 56 - 1 - 56, 'n'))}}));
    // The dictionary counts 56, its key 1, and the name 56 plus its 487 characters: 600 in total.
    ASSERT_EQ(weight(resources, 0), 600u);
    auto doc = document(dict({{"Type", name("Pages")}, {"Kids", array({ref(3), ref(4)})}, {"Resources", resources}}));
    doc.put(3, dict({{"Type", name("Page")}}));
    doc.put(4, dict({{"Type", name("Page")}}));
    // The first page leaves 1000 - 600 = 400, too little for the second charge of 600.
    PageTree walk(doc, ObjRef{2, 0}, 1000);
    auto first = walk.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first->dict.get("Resources"), resources);
    EXPECT_FALSE(walk.next());
    // The end is lasting: the stack is empty, so a further call finds nothing to resume.
    EXPECT_FALSE(walk.next());
    EXPECT_EQ(pages(doc).size(), 2u);  // the real allowance pays for both
}

// Catalog 1, /Pages 2 listing `fillers` references to non-dictionaries and
// then page 3; every other number loads as an integer.
class VisitSource : public Source {
public:
    // Filler numbers start at 10, clear of objects 1 to 3, and are all different, so each one adds
    // an entry to the visited set.
    explicit VisitSource(std::uint32_t fillers) {
        trailer_.set("Root", ref(1));
        catalog_ = std::make_shared<const Object>(dict({{"Pages", ref(2)}}));
        Array kids;
        kids.reserve(fillers + 1);
        for (std::uint32_t k = 0; k < fillers; ++k) kids.push_back(ref(10 + k));
        kids.push_back(ref(3));
        Dict root;
        root.set("Type", name("Pages"));
        root.set("Kids", Object(std::move(kids)));
        root_ = std::make_shared<const Object>(std::move(root));
        page_ = std::make_shared<const Object>(dict({{"Type", name("Page")}}));
        // A single integer stands behind all the fillers, so nearly a million references need no
        // object each.
        filler_ = std::make_shared<const Object>(7);
    }
    const Dict& trailer() const override { return trailer_; }
    SharedObject load(ObjRef r) const override {
        switch (r.num) {
            case 1: return catalog_;
            case 2: return root_;
            case 3: return page_;
            // The walk counts a reference before loading it, so a filler uses up the visit limit
            // though it yields no page.
            default: return filler_;
        }
    }

private:
    Dict trailer_;
    SharedObject catalog_, root_, page_, filler_;
};

TEST(Pages, VisitLimitEndsTheWalk) {
    // The root node and 999,998 fillers leave room for the page; one more
    // filler and the walk ends before it.
    EXPECT_EQ(numbers(pages(VisitSource(kMaxVisited - 1))), N{3});
    // The limit is tested before each new reference is added: root and fillers now make 1,000,000
    // entries, more than 999,999, when the page's turn comes. With one filler less the count is
    // exactly 999,999 and the page still passes.
    EXPECT_TRUE(pages(VisitSource(kMaxVisited)).empty());
}

// A value starts at 56. Names add their length, so Font gives 60; arrays add their elements, and
// dictionaries add key lengths and values.
TEST(Weight, Estimates) {
    EXPECT_EQ(weight(Object(3), 0), 56u);
    EXPECT_EQ(weight(name("Font"), 0), 60u);
    EXPECT_EQ(weight(array({1, 2}), 0), 56u + 112u);
    EXPECT_EQ(weight(Object(dict({{"Ab", 1}})), 0), 56u + 2u + 56u);
    // Depth 256 is the last one weighed; at 257 even a plain integer answers the largest value.
    EXPECT_EQ(weight(Object(3), 257), std::numeric_limits<std::uint64_t>::max());
}

TEST(Rect, ReadsAndNormalises) {
    MemorySource doc;
    doc.put(9, Object(100));
    // The reference inside the array checks that single numbers are resolved as well as the array
    // itself.
    doc.put(10, array({0, 0, 10, ref(9)}));
    // The corners are given upper right first, and rect sorts each axis on its own.
    Object normal = array({612, 792, 0, 0});
    EXPECT_EQ(rect(doc, &normal), (Rect{0, 0, 612, 792}));
    Object through = ref(10);
    EXPECT_EQ(rect(doc, &through), (Rect{0, 0, 10, 100}));
    Object with_string = array({0, 0, Object(dovel_cos::object::PdfString::from_bytes("x")), 1});
    Object five = array({0, 0, 1, 1, 1});
    Object inf = array({0, 0, std::numeric_limits<double>::infinity(), 1});
    // One bad element, a wrong length or an infinite number rejects the whole rectangle; no
    // partial result is returned.
    for (const Object* bad : {&with_string, &five, &inf}) EXPECT_FALSE(rect(doc, bad));
    EXPECT_FALSE(rect(doc, nullptr));
}

}  // namespace
}  // namespace pages_test
}  // namespace dovel_model
