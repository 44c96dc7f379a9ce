/*
 * Tests the classification of later changes from its smallest parts up to the whole verdict, on
 * documents built in memory. The first group covers object comparison and the walks over
 * references with their limits; the next checks the inventory, which records what the signed pages
 * use. That inventory feeds the classifier, which names the kind of change for one object, and the
 * last test runs classify_changes over whole documents. Most later tests start from Pair, a signed
 * version and its clone: what is set in the old document after construction must be cloned again,
 * or it shows up as a difference.
 */
#include "sign/pdf/changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {
namespace change_tests {

using namespace dovel_sign::pdf::changes;
namespace types = dovel_sign::pdf::types;
using dovel_cos::object::Array;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

Object ref(std::uint32_t n, std::uint16_t g = 0) { return Object(ObjRef{n, g}); }
Object name(const char* n) { return Object::name(n); }
Object num(std::int64_t i) { return Object(i); }
// Gives a direct array of references, all of generation 0.
Object refs_array(std::vector<std::uint32_t> ns) {
    Array a;
    for (auto n : ns) a.push_back(ref(n));
    return Object(std::move(a));
}

// Takes the entries by value so that each object can be moved into the dictionary.
Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}
Object obj(std::vector<std::pair<std::string, Object>> entries) { return Object(dict(std::move(entries))); }

// A document over an empty buffer: nothing is parsed, and what it holds comes from the set calls
// and the trailer entries of each test.
Document empty_doc() { return Document{std::make_shared<const std::vector<std::uint8_t>>()}; }

Object stream_of(Dict d, std::string data) {
    return Object(Stream::from_raw(std::move(d), std::vector<std::uint8_t>(data.begin(), data.end())));
}

TEST(ObjectComparison, SameObject) {
    struct Case {
        Object a, b;
        bool same;
    };
    // Numbers compare by value, so 3 equals 3.0, but NaN equals nothing, not even itself. Strings
    // compare by their bytes: "AB" equals 0x41 0x42. Key order in a dictionary is ignored and
    // element order in an array counts. No document is passed in, so references compare by number
    // and generation without being followed.
    const Case cases[] = {
        {num(3), Object(3.0), true},
        {Object(3.0), num(3), true},
        {num(3), Object(3.5), false},
        {num(3), Object(std::nan("")), false},
        {Object(std::nan("")), Object(std::nan("")), false},
        {Object(PdfString::from_bytes("AB")), Object(PdfString({0x41, 0x42}, true)), true},
        {Object(PdfString::from_bytes("AB")), Object(PdfString::from_bytes("AC")), false},
        {obj({{"A", num(1)}, {"B", num(2)}}), obj({{"B", Object(2.0)}, {"A", num(1)}}), true},
        {obj({{"A", num(1)}}), obj({{"A", num(1)}, {"B", num(2)}}), false},
        {Object(Array{num(1), num(2)}), Object(Array{num(2), num(1)}), false},
        {Object(Array{num(1), Object(2.0)}), Object(Array{num(1), num(2)}), true},
        {ref(3), ref(3), true},
        {ref(3), ref(3, 1), false},
        {name("A"), Object(PdfString::from_bytes("A")), false},
        {stream_of(dict({{"A", num(1)}}), "xy"), stream_of(dict({{"A", Object(1.0)}}), "xy"), true},
        {stream_of(dict({{"A", num(1)}}), "xy"), stream_of(dict({{"A", num(1)}}), "xz"), false},
        {Object(), Object(), true},
    };
    for (const Case& c : cases) EXPECT_EQ(same_object(c.a, c.b), c.same);
}

TEST(ObjectComparison, SameEntriesIgnoresKeysAndOrder) {
    // Keys named here are left out on both sides; the two pages differ in /Annots alone, so
    // ignoring it makes them equal.
    const std::string_view annots[] = {"Annots"};
    Dict a = dict({{"Type", name("Page")}, {"Annots", refs_array({1})}, {"Z", num(1)}});
    Dict b = dict({{"Z", num(1)}, {"Type", name("Page")}, {"Annots", refs_array({2})}});
    EXPECT_FALSE(same_entries(a, b));
    EXPECT_TRUE(same_entries(a, b, annots));
    Dict c = dict({{"B", num(1)}, {"AB", num(2)}, {"A", num(3)}});
    // Sorting is by byte order, so "AB" comes between "A" and "B" whatever the order of insertion.
    auto sorted = same_entries_sorted(c, {});
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].first, "A");
    EXPECT_EQ(sorted[1].first, "AB");
    EXPECT_EQ(sorted[2].first, "B");
}

// An array has grown when each old element is found among the new ones, in any order; a dictionary
// when each old entry is still there. Repeated elements can't be matched twice: [1 1 2] against [2
// 1] has three elements to place in two.
TEST(ObjectComparison, OnlyGrew) {
    Document doc = empty_doc();
    struct Case {
        Object old, now;
        bool grew;
    };
    // Both large pairs gain a single element at 10,001 entries. The array of numbers is expected
    // to be refused and the array of references accepted, which fixes that the size limit spares
    // references.
    Array big;
    for (int i = 0; i < 10001; ++i) big.push_back(num(i));
    Array bigger = big;
    bigger.push_back(num(-1));
    Array big_refs, bigger_refs;
    for (std::uint32_t i = 1; i <= 10001; ++i) big_refs.push_back(ref(i));
    bigger_refs = big_refs;
    bigger_refs.push_back(ref(20000));
    const Case cases[] = {
        {refs_array({1, 2}), refs_array({2, 3, 1}), true},
        {refs_array({1, 2}), refs_array({1}), false},
        {refs_array({1, 1, 2}), refs_array({2, 1}), false},  // more elements than now
        {obj({{"A", num(1)}}), obj({{"A", num(1)}, {"B", num(2)}}), true},
        {obj({{"A", num(1)}, {"B", num(2)}}), obj({{"A", num(1)}}), false},
        {obj({}), obj({{"A", num(1)}}), true},
        {Object(Array{num(1), name("x")}), Object(Array{name("x"), num(2), Object(1.0)}), true},
        {Object(big), Object(bigger), false},
        {Object(big_refs), Object(bigger_refs), true},
        {num(1), Object(1.0), true},
        {stream_of(Dict{}, "a"), stream_of(Dict{}, "a"), true},
    };
    // The documents are passed with the current one first, the objects with the old one first.
    // Here one empty document serves as both.
    for (const Case& c : cases) EXPECT_EQ(only_grew(doc, doc, c.old, c.now), c.grew);
}

TEST(ObjectComparison, OnlyGrewDescendsFourLevels) {
    // Chains of /X links in both documents, where only the last dictionary gained a key.
    for (int levels = 1; levels <= 6; ++levels) {
        Document old_doc = empty_doc(), new_doc = empty_doc();
        // The chain reached from the new object uses numbers 100 higher than the old one, so the
        // references never match by number and have to be followed to be compared.
        for (int i = 1; i < levels; ++i) {
            old_doc.set(i, 0, obj({{"X", ref(i + 1)}, {"N", num(i)}}));
            new_doc.set(i, 0, obj({{"X", ref(i + 100)}, {"N", num(i)}}));
            new_doc.set(i + 100, 0, obj({{"X", ref(i + 101)}, {"N", num(i)}}));
        }
        old_doc.set(levels, 0, obj({{"K", num(1)}}));
        new_doc.set(levels + 100, 0, obj({{"K", num(1)}, {"L", num(2)}}));
        Object o = obj({{"X", ref(1)}});
        Object n = obj({{"X", ref(101)}});
        if (levels == 1) n = obj({{"X", ref(101)}});
        // With levels 4 the old chain runs through objects 1, 2, 3 and 4 and the gained key /L is
        // still accepted; a fifth link is one too many and the answer is false, although nothing
        // was lost.
        const bool want = levels <= 4;
        EXPECT_EQ(only_grew(new_doc, old_doc, o, n), want) << levels;
    }
}

// The walk collects distinct references and returns false when it meets a limit, so a caller can't
// mistake a partial set for a complete one.
TEST(ObjectComparison, ReferenceWalkLimits) {
    RefSet set;
    EXPECT_TRUE(references::walk(obj({{"A", refs_array({1, 2})}, {"B", ref(3)}}), 0, set));
    EXPECT_EQ(set.size(), 3u);
    // Sixty-five nested arrays are one level too deep; the 64 built further down still pass.
    Object deep = ref(9);
    for (int i = 0; i < 65; ++i) deep = Object(Array{deep});
    RefSet s2;
    EXPECT_FALSE(references::walk(deep, 0, s2));
    Object shallow = ref(9);
    for (int i = 0; i < 64; ++i) shallow = Object(Array{shallow});
    EXPECT_TRUE(references::walk(shallow, 0, s2));
    // More than 4,194,304 distinct references.
    Array many;
    many.reserve(references::kMaxReferences + 1);
    // The loop includes the limit itself, so it makes kMaxReferences + 1 distinct references, the
    // smallest number that must be refused.
    for (std::uint32_t i = 0; i <= references::kMaxReferences; ++i) many.push_back(ref(i + 1));
    RefSet s3;
    EXPECT_FALSE(references::walk(Object(std::move(many)), 0, s3));
    // A document with an unreadable object or a deep one has no reference set.
    Document doc = empty_doc();
    // Object 2 is never set. It still belongs in the set, because a reference counts whether or
    // not its target exists.
    doc.set(1, 0, obj({{"A", ref(2)}}));
    doc.trailer.set("Root", ref(1));
    auto got = references::of_document(doc);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->contains(ObjRef{1, 0}));
    EXPECT_TRUE(got->contains(ObjRef{2, 0}));
    // One object that is too deep leaves the whole document without a set; the references found
    // elsewhere aren't returned.
    doc.set(3, 0, deep);
    EXPECT_FALSE(references::of_document(doc));
}

TEST(ObjectComparison, RefsAndAnnotRefsBudget) {
    Document doc = empty_doc();
    // The number among the references is dropped from the result, but it still takes up a place in
    // the array when the budget is charged.
    doc.set(5, 0, Object(Array{ref(1), num(3), ref(2)}));
    EXPECT_EQ(refs(doc, nullptr), std::vector<ObjRef>{});
    const Object five = ref(5);
    EXPECT_EQ(refs(doc, &five), (std::vector<ObjRef>{{1, 0}, {2, 0}}));
    // Traced: the array in object 5 has three elements, so 4 falls to 1 although two references
    // come back. The next array needs 2, is refused and leaves the 1 alone; the array of one
    // element then uses it up. A value that isn't an array costs nothing, so the last call works
    // with a budget of 0.
    std::uint64_t budget = 4;
    EXPECT_EQ(annot_refs(doc, &five, budget), (std::vector<ObjRef>{{1, 0}, {2, 0}}));
    EXPECT_EQ(budget, 1u);  // the whole length is charged
    const Object longer = refs_array({1, 2});
    EXPECT_FALSE(annot_refs(doc, &longer, budget));
    EXPECT_EQ(budget, 1u);  // untouched
    const Object one = refs_array({7});
    EXPECT_EQ(annot_refs(doc, &one, budget), (std::vector<ObjRef>{{7, 0}}));
    EXPECT_EQ(budget, 0u);
    const Object text = name("x");
    EXPECT_EQ(annot_refs(doc, &text, budget), std::vector<ObjRef>{});
}

// A signed version and a current document in memory: catalog 1, pages 2,
// pages 3 and 4, fonts 7, /Annots of page 3 at 20.
struct Pair {
    // Page 3 holds its /Contents, /Annots and font dictionary by reference and page 4 has its
    // /Contents as a direct array, so the inventory meets both forms without further setup.
    Document old_doc = empty_doc();
    Document now = empty_doc();
    Pair() {
        for (Document* d : {&old_doc}) {
            d->trailer.set("Root", ref(1));
            d->set(1, 0, obj({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
            d->set(2, 0, obj({{"Type", name("Pages")}, {"Kids", refs_array({3, 4})}, {"Count", num(2)}}));
            d->set(3, 0, obj({{"Type", name("Page")}, {"Parent", ref(2)}, {"Contents", ref(5)}, {"Annots", ref(20)},
                              {"Resources", obj({{"Font", ref(6)}})}}));
            d->set(4, 0, obj({{"Type", name("Page")}, {"Parent", ref(2)}, {"Contents", refs_array({8, 9})}}));
            d->set(5, 0, stream_of(Dict{}, "q Q"));
            d->set(6, 0, obj({{"F1", ref(7)}}));
            d->set(7, 0, obj({{"Type", name("Font")}}));
            d->set(8, 0, stream_of(Dict{}, "a"));
            d->set(9, 0, stream_of(Dict{}, "b"));
            d->set(20, 0, refs_array({21, 22}));
            d->set(21, 0, obj({{"Type", name("Annot")}, {"Subtype", name("Text")}, {"Rect", Object(Array{})}}));
            d->set(22, 0, obj({{"Type", name("Annot")}, {"Subtype", name("Widget")}, {"FT", name("Tx")}}));
        }
        // The clone is made once, at construction. A test that changes old_doc and wants the same
        // state in now has to clone it again.
        now = old_doc.clone();
    }
    // Starts from a full budget at each call, so calling it again after a change to now gives an
    // independent result. Tests about the budget call take_inventory themselves.
    Inventory inventory() {
        std::uint64_t budget = kAnnotBudget;
        return take_inventory(now, old_doc, budget);
    }
};

// The flag stored with a resource tells a container from a resource: object 6, the /Font
// dictionary held by reference, is true, and the font 7 inside it is false.
TEST(SignedInventory, PagesContentsAnnotsTreeAndResources) {
    Pair p;
    auto inv = p.inventory();
    EXPECT_EQ(inv.pages, (NumberSet{3, 4}));
    EXPECT_EQ(inv.contents, (NumberSet{5, 8, 9}));
    EXPECT_EQ(inv.annots_arrays, (NumberSet{20}));
    EXPECT_EQ(inv.annotations, (NumberSet{21, 22}));
    EXPECT_TRUE(inv.annotations_complete);
    EXPECT_EQ(inv.tree_nodes, (NumberSet{2}));
    EXPECT_FALSE(inv.tree_overflow);
    // Checked with an assertion because at() throws for a missing key.
    ASSERT_TRUE(inv.resources.contains(6));
    EXPECT_TRUE(inv.resources.at(6));  // a category dictionary held by reference
    ASSERT_TRUE(inv.resources.contains(7));
    EXPECT_FALSE(inv.resources.at(7));
}

TEST(SignedInventory, ContentsByReferenceToAnArrayAndSharedAnnots) {
    Pair p;
    // Page 4 now reaches streams 8 and 9 through the array object 10, and that array has to count
    // as contents as well: changing it changes what the page draws.
    p.old_doc.set(4, 0, obj({{"Type", name("Page")}, {"Parent", ref(2)}, {"Contents", ref(10)}, {"Annots", ref(20)}}));
    p.old_doc.set(10, 0, refs_array({8, 9}));
    std::uint64_t budget = kAnnotBudget;
    auto inv = take_inventory(p.old_doc, p.old_doc, budget);
    EXPECT_EQ(inv.contents, (NumberSet{5, 8, 9, 10}));
    EXPECT_EQ(budget, kAnnotBudget - 2);  // the shared /Annots is read once
    // The array in object 20 has two entries, so a budget of 1 can't pay for it. The inventory is
    // still returned, marked as incomplete.
    budget = 1;
    auto short_budget = take_inventory(p.old_doc, p.old_doc, budget);
    EXPECT_FALSE(short_budget.annotations_complete);
}

TEST(SignedInventory, PageTreeCyclesAndParentSearch) {
    Pair p;
    // /Kids forming a cycle: each node once.
    p.old_doc.set(2, 0, obj({{"Type", name("Pages")}, {"Kids", refs_array({3, 11})}}));
    p.old_doc.set(11, 0, obj({{"Type", name("Pages")}, {"Kids", ref(12)}, {"Parent", ref(2)}}));
    p.old_doc.set(12, 0, refs_array({2, 11}));
    std::uint64_t budget = kAnnotBudget;
    auto inv = take_inventory(p.old_doc, p.old_doc, budget);
    EXPECT_EQ(inv.tree_nodes, (NumberSet{2, 11}));
    EXPECT_EQ(inv.kids_arrays, (NumberSet{12}));
    // Resources inherited from the grandparent are found; beyond 63 ancestors not.
    for (int chain : {2, 70}) {
        Document d = empty_doc();
        d.set(100, 0, obj({{"Type", name("Page")}, {"Parent", ref(101)}}));
        for (int i = 1; i < chain; ++i)
            d.set(100 + i, 0, obj({{"Parent", ref(101 + i)}}));
        d.set(100 + chain, 0, obj({{"Resources", ref(50)}}));
        d.set(50, 0, obj({{"Font", obj({{"F", ref(51)}})}}));
        d.set(51, 0, obj({}));
        ResourceMap map;
        const ObjRef page{100, 0};
        signed_page_resources(d, std::span(&page, 1), map);
        EXPECT_EQ(map.contains(50), chain == 2) << chain;
        EXPECT_EQ(map.contains(51), chain == 2) << chain;
    }
}

TEST(SignedInventory, ReachStopsAtDepthAndExcludedNumbers) {
    Document d = empty_doc();
    // A chain of 40 objects, each pointing to the next, is long enough that the depth limit ends
    // the walk before the chain does.
    for (std::uint32_t i = 1; i <= 40; ++i) d.set(i, 0, obj({{"Next", ref(i + 1)}}));
    ResourceMap map;
    const NumberSet excluded{30};
    signed_page_resources_reach(d, ref(1), 0, excluded, map);
    EXPECT_TRUE(map.contains(1));
    EXPECT_TRUE(map.contains(17));  // each reference costs two levels (dictionary, value)
    EXPECT_FALSE(map.contains(30));
    EXPECT_FALSE(map.contains(31));
    // Object 5 is already recorded as a container. Reaching it as a resource has to overwrite the
    // flag, or its changes would go on being judged by the container's rule.
    ResourceMap flagged{{5, true}};
    signed_page_resources_reach(d, ref(5), 0, {}, flagged);
    EXPECT_FALSE(flagged.at(5));  // reached as a resource: no longer a container
}

TEST(SignedInventory, DssAdditionsAreValidationData) {
    Pair p;
    // The store is new in the current document: 30 is the dictionary, 31 its array of
    // certificates, 32 the /VRI dictionary, 34 one entry of it and 33 the certificate stream.
    p.now.set(1, 0, obj({{"Type", name("Catalog")}, {"Pages", ref(2)}, {"DSS", ref(30)}}));
    p.now.set(30, 0, obj({{"Certs", ref(31)}, {"VRI", ref(32)}}));
    p.now.set(31, 0, refs_array({33}));
    p.now.set(32, 0, obj({{"ABC", ref(34)}}));
    p.now.set(33, 0, stream_of(Dict{}, "cert"));
    p.now.set(34, 0, obj({{"Cert", refs_array({33})}, {"TU", Object(PdfString::from_bytes("x"))}}));
    auto walked = dss_walk(p.now);
    // The next line reads the first element, and the walk is expected to start with the store's
    // own dictionary.
    ASSERT_FALSE(walked.empty());
    EXPECT_EQ(walked[0], (std::pair{ObjRef{30, 0}, DssRole::Dss}));
    auto inv = p.inventory();
    EXPECT_EQ(inv.accepted_dss, (NumberSet{30, 31, 32, 34}));  // items are never accepted
    // Another key, or a direct string among the certificates, is not.
    p.now.set(30, 0, obj({{"Certs", ref(31)}, {"VRI", ref(32)}, {"JS", num(1)}}));
    p.now.set(31, 0, Object(Array{ref(33), Object(PdfString::from_bytes("x"))}));
    inv = p.inventory();
    EXPECT_EQ(inv.accepted_dss, (NumberSet{32, 34}));
    // A signed /DSS whose /Certs lost a certificate didn't only grow.
    Pair q;
    for (Document* d : {&q.old_doc, &q.now}) {
        d->set(1, 0, obj({{"Type", name("Catalog")}, {"Pages", ref(2)}, {"DSS", ref(30)}}));
        d->set(33, 0, stream_of(Dict{}, "cert"));
        d->set(35, 0, stream_of(Dict{}, "cert2"));
    }
    q.old_doc.set(30, 0, obj({{"Certs", refs_array({33, 35})}}));
    q.now.set(30, 0, obj({{"Certs", refs_array({33})}}));
    EXPECT_FALSE(q.inventory().accepted_dss.contains(30));
    q.now.set(30, 0, obj({{"Certs", refs_array({35, 33, 36})}}));
    q.now.set(36, 0, stream_of(Dict{}, "cert3"));
    EXPECT_TRUE(q.inventory().accepted_dss.contains(30));
}

TEST(FormChanges, AddedAnnotsAndAnnotsChange) {
    Pair p;
    // These are set before the inventory is taken and are reached only through the lists passed in
    // below; no page names them.
    p.now.set(40, 0, obj({{"Subtype", name("Widget")}, {"FT", name("Sig")}}));
    p.now.set(41, 0, obj({{"Subtype", name("Widget")}, {"FT", name("Tx")}}));
    p.now.set(42, 0, obj({{"Subtype", name("Text")}}));
    const std::vector<ObjRef> sig{{40, 0}}, mixed{{40, 0}, {41, 0}}, text{{42, 0}};
    // The result depends on all the widgets together: signature widgets alone give kSignature, and
    // one other widget among them makes it kFormFill. An empty list gives kComments.
    EXPECT_EQ(added_annots(p.now, {}), kComments);
    EXPECT_EQ(added_annots(p.now, sig), kSignature);
    EXPECT_EQ(added_annots(p.now, mixed), kFormFill);
    EXPECT_EQ(added_annots(p.now, text), kComments);

    auto inv = p.inventory();
    std::uint64_t budget = kAnnotBudget;
    ChangedObjectClassifier c(p.now, p.old_doc, inv, budget);
    // Object 21 is a text annotation and 22 a text field's widget, so the cases can tell the
    // removal of a comment from the removal of a widget.
    const std::vector<ObjRef> had{{21, 0}, {22, 0}};
    struct Case {
        std::vector<ObjRef> now;
        std::optional<std::string_view> want;
    };
    // No value means there is nothing to report. Object 99 doesn't exist, so listing it adds
    // nothing.
    const Case cases[] = {
        {{{21, 0}, {22, 0}}, std::nullopt},
        {{{21, 0}, {22, 0}, {42, 0}}, kComments},
        {{{21, 0}, {22, 0}, {40, 0}}, kSignature},
        {{{21, 0}, {22, 0}, {41, 0}, {40, 0}}, kFormFill},
        {{{22, 0}, {21, 0}}, kComments},      // reordered
        {{{22, 0}}, kComments},               // a comment removed
        {{{21, 0}}, kOtherChanges},           // a widget removed
        {{{21, 0}, {22, 0}, {99, 0}}, std::nullopt},  // a dangling entry is ignored
    };
    for (const Case& k : cases) EXPECT_EQ(c.annots_change(had, k.now), k.want);
    // An annotation of page 3 now listed on page 4 moved.
    const std::vector<ObjRef> none;
    // Object 21 was already an annotation in the signed version, so it isn't new, only listed in
    // another place. The list that had nothing gains it, and the kind is still kComments.
    const std::vector<ObjRef> moved{{21, 0}};
    EXPECT_EQ(c.annots_change(none, moved), kComments);
}

TEST(FormChanges, CatalogAndFormKinds) {
    Pair p;
    const Dict cat = *p.old_doc.dict(ref(1));
    // Builds a changed catalog from the signed one, so each case differs by the given keys alone.
    auto with = [&](std::vector<std::pair<std::string, Object>> more) {
        Dict d = cat;
        for (auto& [k, v] : more) d.set(k, std::move(v));
        return d;
    };
    EXPECT_EQ(catalog_kind(p.now, p.old_doc, with({{"DSS", ref(30)}, {"Metadata", ref(31)}}), cat), kMetadata);
    EXPECT_EQ(catalog_kind(p.now, p.old_doc, with({{"Perms", obj({})}}), cat), kSignature);
    EXPECT_EQ(catalog_kind(p.now, p.old_doc, with({{"OpenAction", refs_array({3})}}), cat), kDocumentStructure);
    // Used in both directions: dropping /ISO from the extensions counts as document structure,
    // while adding it is metadata.
    const Dict ext = with({{"Extensions", obj({{"ADBE", num(1)}, {"ISO", num(2)}})}});
    EXPECT_EQ(catalog_kind(p.now, p.old_doc, with({{"Extensions", obj({{"ADBE", num(1)}})}}), ext),
              kDocumentStructure);
    EXPECT_EQ(catalog_kind(p.now, p.old_doc, ext, with({{"Extensions", obj({{"ADBE", num(1)}})}})), kMetadata);

    // Forms: fields 22 (text) and 23 (signature, its own widget).
    p.old_doc.set(23, 0, obj({{"Subtype", name("Widget")}, {"FT", name("Sig")}}));
    p.now = p.old_doc.clone();
    // The signed form lists field 22. Losing it gives kOtherChanges; gaining 23, a signature
    // field, gives kSignature; gaining 21, which isn't one, gives kFormFill.
    const Dict form = dict({{"Fields", refs_array({22})}});
    auto form_with = [&](std::vector<std::pair<std::string, Object>> more) {
        Dict d = form;
        for (auto& [k, v] : more) d.set(k, std::move(v));
        return d;
    };
    EXPECT_EQ(acroform_kind(p.now, p.old_doc, form_with({{"SigFlags", num(3)}}), form), kSignature);
    EXPECT_EQ(acroform_kind(p.now, p.old_doc, form_with({{"NeedAppearances", Object(true)}}), form), kFormFill);
    EXPECT_EQ(acroform_kind(p.now, p.old_doc, dict({{"Fields", refs_array({})}}), form), kOtherChanges);
    EXPECT_EQ(acroform_kind(p.now, p.old_doc, dict({{"Fields", refs_array({22, 23})}}), form), kSignature);
    EXPECT_EQ(acroform_kind(p.now, p.old_doc, dict({{"Fields", refs_array({22, 21})}}), form), kFormFill);
}

TEST(ChangeKind, RulesForOneObject) {
    Pair p;
    // The catalog, information dictionary and form name objects 60 to 63, so the inventory can
    // give each its role. That role, more than the object's own type, decides the kind: streams 5
    // and 63 are both plain streams, yet one is page content and the other form data.
    p.old_doc.set(1, 0, obj({{"Type", name("Catalog")}, {"Pages", ref(2)}, {"Metadata", ref(60)}, {"AcroForm", ref(61)}}));
    p.old_doc.trailer.set("Info", ref(62));
    p.old_doc.set(60, 0, stream_of(dict({{"Type", name("Metadata")}}), "<x/>"));
    // In an XFA array a name comes before its stream, so "datasets" is what marks stream 63 as the
    // form's data.
    p.old_doc.set(61, 0, obj({{"Fields", refs_array({22})}, {"XFA", Object(Array{Object(PdfString::from_bytes("datasets")), ref(63)})}}));
    p.old_doc.set(62, 0, obj({{"Title", Object(PdfString::from_bytes("t"))}}));
    p.old_doc.set(63, 0, stream_of(Dict{}, "<data/>"));
    p.old_doc.set(64, 0, obj({{"Type", name("Font")}}));  // used by no page
    p.old_doc.set(65, 0, obj({{"Type", name("Annot")}, {"Subtype", name("Link")}, {"Rect", Object(Array{})}}));
    p.old_doc.set(66, 0, num(5));
    p.old_doc.set(67, 0, obj({{"Type", name("Annot")}, {"Subtype", name("Widget")}, {"FT", name("Sig")}, {"V", ref(68)}, {"Rect", refs_array({})}}));
    p.old_doc.set(68, 0, obj({{"Type", name("Sig")}}));
    p.old_doc.set(69, 0, stream_of(dict({{"Type", name("XRef")}}), ""));
    // The clone must follow the last change to old_doc, and the inventory must follow the clone.
    p.now = p.old_doc.clone();
    auto inv = p.inventory();
    EXPECT_EQ(inv.xfa, (NumberSet{63}));
    std::uint64_t budget = kAnnotBudget;
    ChangedObjectClassifier c(p.now, p.old_doc, inv, budget);
    auto old_of = [&](std::uint32_t n) { return p.old_doc.get(n, 0); };
    // A null pointer tells change_kind that the object is new; a signed object that is null is
    // treated the same way. The local old keeps the signed object alive during the call.
    auto kind = [&](std::uint32_t n, Object now) {
        auto old = old_of(n);
        return c.change_kind(n, now, old && !old->is_null() ? old.get() : nullptr);
    };
    const Dict widget = *p.old_doc.dict(ref(22));
    // Starts from the signed widget and changes one key, so the verdict can be traced to that key:
    // /V is form fill, /Rect page content and /FT other changes.
    auto widget_with = [&](const char* k, Object v) {
        Dict d = widget;
        d.set(k, std::move(v));
        return Object(std::move(d));
    };
    struct Case {
        const char* what;
        std::uint32_t n;
        Object now;
        std::optional<std::string_view> want;
    };
    // No value means a change that isn't reported by itself, as with a new plain stream: what
    // matters is the object that comes to refer to it. The same edit can differ by use: font 7 is
    // drawn on a page and gives kPageContent, font 64 is on no page and gives kOtherChanges.
    // Likewise the font dictionary 6 may lose nothing a page needs, so dropping /F1 is worse than
    // gaining /F2.
    const Case cases[] = {
        {"new stream", 90, stream_of(Dict{}, "x"), std::nullopt},
        {"signed content", 5, stream_of(Dict{}, "changed"), kPageContent},
        {"new font", 91, obj({{"Type", name("Font")}}), kFormFill},
        {"used font changed", 7, obj({{"Type", name("Font")}, {"X", num(1)}}), kPageContent},
        {"unused font changed", 64, obj({{"Type", name("Font")}, {"X", num(1)}}), kOtherChanges},
        {"font dictionary gained", 6, obj({{"F1", ref(7)}, {"F2", ref(91)}}), kOtherChanges},
        {"font dictionary lost", 6, obj({}), kPageContent},
        {"widget value", 22, widget_with("V", Object(PdfString::from_bytes("v"))), kFormFill},
        {"widget rect", 22, widget_with("Rect", refs_array({})), kPageContent},
        {"widget type", 22, widget_with("FT", name("Ch")), kOtherChanges},
        {"new signature", 92, obj({{"Type", name("Sig")}}), kSignature},
        {"new signature widget", 93, obj({{"Subtype", name("Widget")}, {"FT", name("Sig")}}), kSignature},
        {"signed signature widget", 67, obj({{"Type", name("Annot")}, {"Subtype", name("Widget")}, {"FT", name("Sig")}, {"V", ref(68)}, {"Rect", refs_array({})}, {"M", num(1)}}), kPageContent},
        {"text annotation", 21, obj({{"Type", name("Annot")}, {"Subtype", name("Text")}, {"Rect", Object(Array{})}, {"C", num(1)}}), kComments},
        {"link", 65, obj({{"Type", name("Annot")}, {"Subtype", name("Link")}, {"Rect", Object(Array{num(1)})}}), kLinks},
        {"new link", 94, obj({{"Subtype", name("Link")}}), kLinks},
        {"info", 62, obj({{"Title", Object(PdfString::from_bytes("u"))}}), kMetadata},
        {"xmp", 60, stream_of(dict({{"Type", name("Metadata")}}), "<y/>"), kMetadata},
        {"xfa datasets", 63, stream_of(Dict{}, "<other/>"), kFormFill},
        {"new xref stream", 95, stream_of(dict({{"Type", name("XRef")}}), ""), std::nullopt},
        {"replaced xref stream", 69, stream_of(dict({{"Type", name("XRef")}}), "1"), std::nullopt},
        {"tree node", 2, obj({{"Type", name("Pages")}, {"Kids", refs_array({3})}}), kPagesAddedOrRemoved},
        {"new pages", 96, obj({{"Type", name("Pages")}}), kDocumentStructure},
        {"number", 66, num(6), kOtherChanges},
        {"new number", 97, num(6), std::nullopt},
        {"annots array gained", 20, refs_array({21, 22, 93}), kSignature},
        {"page annots unchanged", 3, *p.old_doc.get(3, 0), std::nullopt},
        {"page rotated", 3, [&] { Dict d = *p.old_doc.dict(ref(3)); d.set("Rotate", num(90)); return Object(d); }(), kPageContent},
        {"form gained sig flags", 61, [&] { Dict d = *p.old_doc.dict(ref(61)); d.set("SigFlags", num(3)); return Object(d); }(), kSignature},
    };
    // The case where array 20 gains entry 93 looks this object up to see that it is a signature
    // widget. It has to be set before the loop, since an entry that leads nowhere is ignored.
    p.now.set(93, 0, obj({{"Subtype", name("Widget")}, {"FT", name("Sig")}}));
    for (const Case& k : cases) EXPECT_EQ(kind(k.n, k.now), k.want) << k.what;
}

TEST(ChangeClassification, GenerationsAndDeletedObjects) {
    Pair p;
    p.old_doc.set(70, 0, obj({{"Type", name("Font")}}));                  // unused
    p.old_doc.set(71, 0, stream_of(dict({{"Type", name("ObjStm")}}), ""));
    p.now = p.old_doc.clone();
    // The baseline: an unchanged clone gives no changes, so what the cases below report comes from
    // their own edits.
    EXPECT_EQ(classify_changes(p.now, p.old_doc, false, 0), types::Modification::allowed({}));
    // Deleting what draws a signed page, an unused font, an old object stream.
    auto without = [&](std::uint32_t n) {
        // Works on a fresh clone each time, so the deletions don't add up.
        Document d = p.old_doc.clone();
        d.free(n, 0);
        return classify_changes(d, p.old_doc, false, 0);
    };
    // Stream 5 is the content of page 3, font 70 is used by no page, and 71 was merely a container
    // for other objects, so its loss isn't a change.
    EXPECT_EQ(without(5), types::Modification::disallowed({"page content"}));
    EXPECT_EQ(without(70), types::Modification::disallowed({"other changes"}));
    EXPECT_EQ(without(71), types::Modification::allowed({}));
    // An object under a new generation was replaced.
    Document regen = p.old_doc.clone();
    // Number 7 stays in use but under generation 1, so the page's reference to generation 0 no
    // longer finds its font. That counts as a change to the page even though the new body is
    // identical.
    regen.free(7, 0);
    regen.set(7, 1, obj({{"Type", name("Font")}}));
    EXPECT_EQ(classify_changes(regen, p.old_doc, false, 0), types::Modification::disallowed({"page content"}));
    // A trailer whose /Root changed.
    Document rooted = p.old_doc.clone();
    // The number is the same and only the generation differs, which is enough to make it another
    // root.
    rooted.trailer.set("Root", ref(1, 1));
    auto got = classify_changes(rooted, p.old_doc, false, 0);
    EXPECT_EQ(got.kind, types::Modification::Kind::Disallowed);
    // Only the first kind is checked, since losing the catalog may bring further kinds after it.
    EXPECT_EQ(got.changes.front(), "document structure");
}

}  // namespace change_tests
}  // namespace
