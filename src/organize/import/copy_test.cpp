/*
 * Checks the copier and the named-destination lookups on small documents built in memory, with
 * objects put under fixed numbers. Most tests fill a source, copy a value or reference into an
 * empty target, find the copies through `object_map` and compare them with parsed text.
 * Annotations copied under their own number take a second step: they wait in `annots` until
 * `fix_annotations` rewrites their links. Where pages matter, `page_map` is filled by hand before
 * the links are mapped, and its target page 90 need not exist as an object. The name-tree tests
 * call the lookup functions directly, without a copier.
 */
#include "organize/import/copy.h"

#include <gtest/gtest.h>

#include "organize/test_fixture.h"

namespace dovel_organize::import::copy {
namespace {

using dovel_cos::object::Array;
using fixture::Doc;
using fixture::parse;

// Generation is fixed at 0; the one test that needs another writes it in its parsed text (`6 3
// R`).
ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

Document empty_target() { return Document::new_empty(); }

// Object 5 refers to itself and to 6, 6 refers back to 5, and the array names 6 twice. The copy
// ends only because a source number is mapped before its contents are copied, so three source
// objects give three map entries.
TEST(Copier, CyclesAndSharedObjectsAreCopiedOnce) {
    Doc s;
    s.put(5, "<< /Other 6 0 R /Self 5 0 R >>").put(6, "<< /Back 5 0 R >>");
    s.put(7, "[5 0 R 6 0 R 6 0 R]");
    Document t = empty_target();
    Copier c(s.doc);
    auto r = c.copy_ref(t, 7, 0);
    ASSERT_TRUE(r);
    Object arr = fixture::at(t, *r);
    const Array& a = *arr.as_array();
    ObjRef n5 = *a[0].as_ref(), n6 = *a[1].as_ref();
    EXPECT_EQ(a[2].as_ref(), n6);
    EXPECT_EQ(fixture::dict_at(t, n5).reference("Other"), n6);
    EXPECT_EQ(fixture::dict_at(t, n5).reference("Self"), n5);
    EXPECT_EQ(fixture::dict_at(t, n6).reference("Back"), n5);
    EXPECT_EQ(c.object_map.size(), 3u);
    // The same copier is used again below; levels left on the counter would eat into its limit of
    // 256.
    EXPECT_EQ(c.depth, 0u);
    // A second copy of anything already copied loads and adds nothing.
    auto before = t.object_numbers().size();
    EXPECT_EQ(c.copy_ref(t, 5, 0), n5);
    EXPECT_EQ(t.object_numbers().size(), before);
}

// Builds from the inside out. The innermost empty array is the first level, so `nested(3)` is
// `[[[]]]`.
Object nested(int levels) {
    Object o(Array{});
    for (int i = 1; i < levels; ++i) o = Object(Array{o});
    return o;
}

TEST(Copier, NestingLimitAndItsCounterUndone) {
    struct Case {
        int levels;
        bool ok;
    };
    // The limit is inclusive: 256 levels are the last that copy, 257 the first that fail.
    for (Case k : {Case{256, true}, Case{257, false}}) {
        Doc s;
        Document t = empty_target();
        Copier c(s.doc);
        auto r = c.copy_value(t, nested(k.levels), std::nullopt);
        EXPECT_EQ(r.has_value(), k.ok) << k.levels;
        if (!r) {
            // The text spells out the number, so a change to `kMaxCopyDepth` shows up here as well
            // as in the cases above.
            EXPECT_EQ(r.error().message(), "the pages refer to objects nested more than 256 levels deep");
        }
        // Checked after both outcomes: a failure deep inside must also give back the levels it had
        // entered.
        EXPECT_EQ(c.depth, 0u) << k.levels;
    }
    // Through a reference: the object reserved before the failure stays, Null.
    Doc s;
    // A reference counts as a level too: the outer array (1), the reference to 9 (1) and these 255
    // make 257, one more than allowed.
    s.doc.set(9, 0, nested(255));
    Document t = empty_target();
    Copier c(s.doc);
    auto before = t.object_numbers().size();
    auto r = c.copy_value(t, Object(Array{Object(R(9))}), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(c.depth, 0u);
    ASSERT_TRUE(c.object_map.contains(R(9)));
    // Exactly one number was taken, the one reserved for 9 before its contents were copied. The
    // failure undoes neither the reservation nor the map entry.
    EXPECT_EQ(t.object_numbers().size(), before + 1);
    EXPECT_TRUE(fixture::at(t, c.object_map.at(R(9))).is_null());
}

TEST(Copier, MissingObjectsBecomeNullObjects) {
    Doc s;
    // Object 40 is absent, and 6 exists but not under generation 3; both count as missing.
    s.put(5, "<< /Gone 40 0 R /Wrong 6 3 R >>").put(6, "<< /Kind /Six >>");
    Document t = empty_target();
    Copier c(s.doc);
    auto r = c.copy_ref(t, 5, 0);
    ASSERT_TRUE(r);
    const Dict& d = fixture::dict_at(t, *r);
    for (const char* key : {"Gone", "Wrong"}) {
        // The entries stay references, each to a Null object in the target, rather than being
        // dropped or turned into a direct null.
        auto ref = d.reference(key);
        ASSERT_TRUE(ref) << key;
        EXPECT_TRUE(fixture::at(t, *ref).is_null()) << key;
    }
}

TEST(Copier, AnnotationsLayersAndFieldsAreRecorded) {
    Doc s;
    s.put(5, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /P 3 0 R /StructParent 4 /Dest [3 0 R /Fit] >>");
    // No /Type here: the object still has to be recognised as an annotation, and with /T and no
    // /Parent it is a top-level field as well.
    s.put(6, "<< /Subtype /Widget /Rect [0 0 1 1] /FT /Tx /T (a) /P 3 0 R >>");
    s.put(7, "<< /Type /OCG /Name (Layer) >>");
    s.put(8, "[5 0 R 6 0 R 7 0 R << /Type /OCG /Name (direct) >>]");
    s.put(3, "<< /Type /Page /Contents 9 0 R >>");
    Document t = empty_target();
    Copier c(s.doc);
    auto r = c.copy_ref(t, 8, 0);
    ASSERT_TRUE(r);
    const ObjRef a5 = c.object_map.at(R(5)), a6 = c.object_map.at(R(6)), l7 = c.object_map.at(R(7));
    EXPECT_EQ(c.annots, (std::vector<ObjRef>{a5, a6}));
    EXPECT_EQ(c.fields, (std::vector<ObjRef>{a6}));
    // The direct /OCG dictionary in the array is not recorded: an entry pairs a source reference
    // with a target one, and a direct object has neither.
    ASSERT_EQ(c.layers.size(), 1u);
    EXPECT_EQ(c.layers[0], std::make_pair(R(7), l7));
    const Dict& link = fixture::dict_at(t, a5);
    // Following /P would bring in page 3, and /StructParent is a key into the source's structure
    // tree, which means nothing in the target.
    EXPECT_FALSE(link.contains("P"));
    EXPECT_FALSE(link.contains("StructParent"));
    // Kept as stored until the annotations are fixed; the page was not pulled in.
    EXPECT_EQ(*link.get("Dest"), parse("[3 0 R /Fit]"));
    EXPECT_FALSE(c.object_map.contains(R(3)));
    // The map goes from copied annotation to target page and is separate from `page_map`, which is
    // empty here. `a6` is not in it, and that is no error: `value()` would throw on one.
    c.fix_annotations(t, {{a5, R(77)}}).value();
    const Dict& fixed = fixture::dict_at(t, a5);
    EXPECT_EQ(fixed.reference("P"), R(77));
    EXPECT_FALSE(fixed.contains("Dest"));  // its page was not copied
    EXPECT_TRUE(c.annots.empty());
}

// Copies `value` of a source holding fields 20 (on the copied pages) and 21
// (left behind) with `page_fields` = {20}.
Object copied_with_fields(std::string_view value) {
    Doc s;
    s.put(20, "<< /FT /Tx /T (in) >>").put(21, "<< /FT /Tx /T (out) >>");
    // An indirect array, so that one case reaches its /Fields list through a reference.
    s.put(22, "[21 0 R]");
    Document t = empty_target();
    Copier c(s.doc);
    // The set holds source references, since filtering happens before a field has a target number.
    c.page_fields = std::make_shared<const RefSet>(RefSet{R(20)});
    auto r = c.copy_value(t, parse(value), std::nullopt);
    EXPECT_TRUE(r) << value;
    // A failed copy also returns Null, which some cases expect; the check above is what tells the
    // two apart.
    return r ? *r : Object();
}

// Fields left behind are taken out of /Fields, /T and /Kids. A submit or reset action whose list
// is emptied this way becomes Null, because an empty list would act on something else than the
// listed fields. With /Flags 1 the list names fields to exclude, so the action stays with an empty
// one. Lists that were empty or absent from the start are kept, as are fields given by name, and a
// single /T of a /Hide action comes out as an array.
TEST(Copier, FormActionsAndKidsFollowTheCopiedFields) {
    struct Case {
        const char* value;
        const char* expect_key;  // the key to look at in the copy, or null: the copy is Null
        const char* expect;      // its value
    };
    const Case cases[] = {
        {"<< /S /SubmitForm /Fields [21 0 R] >>", nullptr, nullptr},
        {"<< /S /ResetForm /Fields 22 0 R >>", nullptr, nullptr},
        {"<< /S /SubmitForm /Fields [21 0 R] /Flags 1 >>", "Fields", "[]"},
        {"<< /S /SubmitForm /Fields [21 0 R (name)] >>", "Fields", "[(name)]"},
        {"<< /S /SubmitForm /Fields [] >>", "Fields", "[]"},
        {"<< /S /SubmitForm >>", "S", "/SubmitForm"},
        {"<< /S /SubmitForm /Fields [21 0 R 20 0 R] >>", "Fields", "[1 0 R]"},
        {"<< /S /Hide /T 21 0 R >>", "T", "[]"},
        {"<< /S /Hide /T (name) >>", "T", "[(name)]"},
        {"<< /FT /Btn /Kids [21 0 R] >>", "Kids", "[]"},
        {"<< /T (group) /Kids [21 0 R 20 0 R] >>", "Kids", "[1 0 R]"},
    };
    for (const auto& k : cases) {
        Object o = copied_with_fields(k.value);
        if (!k.expect_key) {
            EXPECT_TRUE(o.is_null()) << k.value;
            continue;
        }
        ASSERT_TRUE(o.as_dict()) << k.value;
        const Object* v = o.as_dict()->get(k.expect_key);
        ASSERT_TRUE(v) << k.value;
        Object want = parse(k.expect);
        // Copied field references get the target's numbers: compare shapes.
        if (auto* a = want.as_array(); a && !a->empty() && (*a)[0].as_ref()) {
            ASSERT_TRUE(v->as_array()) << k.value;
            EXPECT_EQ(v->as_array()->size(), a->size()) << k.value;
            EXPECT_TRUE((*v->as_array())[0].as_ref()) << k.value;
        } else {
            EXPECT_EQ(*v, want) << k.value;
        }
    }
    // Without page_fields nothing is filtered or dropped.
    Doc s;
    s.put(21, "<< /FT /Tx /T (out) >>");
    Document t = empty_target();
    Copier c(s.doc);
    auto r = c.copy_value(t, parse("<< /S /SubmitForm /Fields [21 0 R] >>"), std::nullopt);
    ASSERT_TRUE(r && r->as_dict());
    // The same value as the first case above, which came out Null there: with `page_fields` absent
    // the reference to 21 stays.
    EXPECT_EQ(r->as_dict()->get("Fields")->as_array()->size(), 1u);
}

TEST(Copier, DestinationsMapThroughNamesAndAtMostFourDictionaries) {
    Doc s;
    s.put(1, "<< /Type /Catalog /Names << /Dests 30 0 R >> /Dests << /old [3 0 R /Fit] >> >>");
    s.put(30, "<< /Kids [31 0 R] >>");
    s.put(31, "<< /Names [(chap) 32 0 R (gone) [4 0 R /Fit]] >>");
    s.put(32, "<< /D [3 0 R /XYZ 0 0 0] >>");
    Copier c(s.doc);
    // Only page 3 has a copy. A name such as `(gone)` is found in the tree but still maps to
    // nothing, since it leads to page 4.
    c.page_map.emplace(R(3), R(90));
    struct Case {
        const char* dest;
        bool maps;
    };
    // Strings and names are both looked up in either store, so `(chap)` and `/chap` give the same
    // result. `(chap)` runs through nodes 30 and 31 to dictionary 32 and its /D. An integer page
    // as in `[0 /Fit]` is no reference and cannot be mapped. Four nested /D dictionaries are
    // followed, as `kMaxDestLevel` allows, and a fifth is not.
    const Case cases[] = {
        {"[3 0 R /Fit]", true},
        {"[4 0 R /Fit]", false},
        {"[0 /Fit]", false},
        {"[]", false},
        {"(chap)", true},
        {"/chap", true},
        {"(gone)", false},
        {"/old", true},
        {"(nowhere)", false},
        {"<< /D << /D << /D << /D [3 0 R /Fit] >> >> >> >>", true},
        {"<< /D << /D << /D << /D << /D [3 0 R /Fit] >> >> >> >> >>", false},
        {"32 0 R", true},
    };
    for (const auto& k : cases) {
        auto m = c.map_dest_depth(parse(k.dest), 0);
        EXPECT_EQ(m.has_value(), k.maps) << k.dest;
        if (m) {
            // The first element is the one that changes, from source page 3 to target page 90.
            EXPECT_EQ(*m->as_array()->begin(), Object(R(90))) << k.dest;
        }
    }
}

TEST(NameTree, DepthBoundAndLoops) {
    // The root, object 100, is level 0, so with `levels` intermediate nodes the leaf is object 100
    // + `levels` at that same level.
    auto build = [](int levels) {
        Doc s;
        // Nodes 100.. each with one kid; the leaf holds the key.
        for (int i = 0; i < levels; ++i) {
            s.put(100 + i, "<< /Kids [" + std::to_string(101 + i) + " 0 R] >>");
        }
        s.put(100 + levels, "<< /Names [(key) 7] >>");
        return s;
    };
    std::vector<std::uint8_t> key{'k', 'e', 'y'};
    {
        Doc s = build(32);  // the leaf at level 32
        // Each search starts with its own set: nodes recorded by an earlier one would be passed
        // over as already seen.
        RefSet visited;
        EXPECT_EQ(name_tree_lookup(s.doc, Object(R(100)), key, 0, visited), Object(7));
    }
    {
        Doc s = build(33);  // the leaf at level 33: not searched
        RefSet visited;
        EXPECT_FALSE(name_tree_lookup(s.doc, Object(R(100)), key, 0, visited));
    }
    Doc loop;
    loop.put(100, "<< /Kids [101 0 R 100 0 R] >>").put(101, "<< /Kids [100 0 R] >>");
    RefSet visited;
    // 100 lists itself and 101 leads back to it. The search ends because a visited node is not
    // entered twice, which leaves just those two in the set.
    EXPECT_FALSE(name_tree_lookup(loop.doc, Object(R(100)), key, 0, visited));
    EXPECT_EQ(visited.size(), 2u);
}

TEST(NamedDest, TheIndexGivesWhatTheTreeSearchGives) {
    Doc s;
    // `both` is in this dictionary and in the tree as well (value 9); the dictionary's value is
    // the one expected.
    s.put(1, "<< /Type /Catalog /Names << /Dests 100 0 R >> /Dests << /both [3 0 R /FitH 1] >> >>");
    // Own names before the kids'; a repeated key keeps its first entry in tree order;
    // 110 is reached first through a chain too deep to read, then directly.
    s.put(100, "<< /Names [(top) 1 (dup) 2] /Kids [101 0 R 120 0 R 110 0 R 100 0 R] >>");
    // A key may itself be a reference: 105 holds the string `(byref)`, and its value 106 is
    // indirect too, so both need resolving.
    s.put(101, "<< /Names [(dup) 3 105 0 R 106 0 R (both) 9] /Kids [102 0 R] >>");
    // 999 does not exist. The name is still found, with a null value, which is a different result
    // from a name that is absent.
    s.put(102, "<< /Names [(inner) 4 (dup) 5 (dangling) 999 0 R] >>");
    s.put(105, "(byref)").put(106, "[3 0 R /Fit]");
    for (std::uint32_t i = 0; i < 31; ++i) {  // 120 at level 1 ... 151 at level 32
        s.put(120 + i, "<< /Kids [" + std::to_string(121 + i) + " 0 R] >>");
    }
    // 151 is at level 32, so 110 would be at level 33 here, beyond the bound. Being refused on
    // this path must not mark it as visited, or `(late)` would be lost when 110 is reached again
    // at level 1.
    s.put(151, "<< /Kids [110 0 R] >>");
    s.put(110, "<< /Names [(late) 6 (dup) 7] >>");
    struct Case {
        const char* name;
        const char* want;  // empty: not found
    };
    const Case cases[] = {
        {"top", "1"},     {"dup", "2"},        {"inner", "4"},  {"byref", "[3 0 R /Fit]"},
        {"late", "6"},    {"both", "[3 0 R /FitH 1]"},          {"dangling", "null"},
        {"missing", ""},  {"", ""},
    };
    // One index serves all the cases: the first lookup, `top`, fills it and later ones read from
    // it, while the call without an index searches the tree afresh as the yardstick.
    DestIndex index;
    for (const Case& k : cases) {
        const std::string name = k.name;
        const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        const auto searched = named_dest(s.doc, key);
        const auto indexed = named_dest(s.doc, key, &index);
        EXPECT_EQ(searched, indexed) << k.name;
        if (std::string_view(k.want).empty()) {
            EXPECT_FALSE(indexed) << k.name;
        } else {
            ASSERT_TRUE(indexed) << k.name;
            EXPECT_EQ(*indexed, parse(k.want)) << k.name;
        }
    }
    EXPECT_TRUE(index.built);
    // Keys: top, dup, byref, both, inner, dangling, late.
    EXPECT_EQ(index.entries.size(), 7u);
}

TEST(Copier, FixAnnotationsRewritesActions) {
    Doc s;
    s.put(3, "<< /Type /Page >>").put(4, "<< /Type /Page >>");
    s.put(10, "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D [3 0 R /Fit] /Next 12 0 R >> >>");
    s.put(11, "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D [4 0 R /Fit] >> >>");
    s.put(12, "<< /S /URI /URI (https://example.org) >>");
    s.put(13, "<< /Subtype /Link /Rect [0 0 1 1] /A 12 0 R >>");
    s.put(14, "<< /Subtype /Link /Rect [0 0 1 1] /A 5 >>");
    Document t = empty_target();
    Copier c(s.doc);
    c.page_map.emplace(R(3), R(90));
    // Action 12 is not copied here on purpose; it is reachable only through the annotations that
    // refer to it.
    for (std::uint32_t n : {10u, 11u, 13u, 14u}) ASSERT_TRUE(c.copy_ref(t, n, 0));
    // With an empty page map no annotation has a known page, and their links are rewritten all the
    // same.
    ASSERT_TRUE(c.fix_annotations(t, {}));
    // A mapped /GoTo keeps its destination but not its /Next chain.
    EXPECT_EQ(*fixture::dict_at(t, c.object_map.at(R(10))).get("A"), parse("<< /S /GoTo /D [90 0 R /Fit] >>"));
    EXPECT_FALSE(fixture::dict_at(t, c.object_map.at(R(11))).contains("A"));
    // The source has a reference to 12 here; the fixed annotation holds the action as a direct
    // dictionary.
    EXPECT_EQ(*fixture::dict_at(t, c.object_map.at(R(13))).get("A"),
              parse("<< /S /URI /URI (https://example.org) >>"));
    // An /A that is no action dictionary, here the number 5, is removed.
    EXPECT_FALSE(fixture::dict_at(t, c.object_map.at(R(14))).contains("A"));
}

// A copied object that reaches a source page through a reference other than
// a destination brings the page's copy, or nothing: never the source page
// with its /Parent chain and every other page.
TEST(Copier, PagesReachedThroughOtherReferencesAreNeverCopied) {
    Doc s = fixture::pages_doc(3);
    // Page 5 has no copy and page 3 has one, so the two actions show both outcomes within one
    // dictionary.
    s.put(50, "<< /Subtype /Widget /Rect [0 0 1 1] /FT /Btn /T (b) "
              "/AA << /U << /S /GoTo /D [5 0 R /Fit] >> /D << /S /GoTo /D [3 0 R /Fit] >> >> >>");
    Document t = empty_target();
    Copier c(s.doc);
    c.pages_by_map = true;
    c.page_map.emplace(R(3), R(90));
    auto before = t.object_numbers().size();
    auto r = c.copy_ref(t, 50, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(t.object_numbers().size(), before + 1);  // the widget alone
    const Dict& aa = *fixture::dict_at(t, *r).get("AA")->as_dict();
    // The page element alone turns Null and the array around it stays, unlike a link's /Dest,
    // which is removed whole.
    EXPECT_TRUE(aa.get("U")->as_dict()->get("D")->as_array()->at(0).is_null());
    EXPECT_EQ(aa.get("D")->as_dict()->get("D")->as_array()->at(0), Object(R(90)));
    // copy_ref of a page left behind gives a Null object, not the page.
    auto p = c.copy_ref(t, 4, 0);
    ASSERT_TRUE(p);
    EXPECT_TRUE(fixture::at(t, *p).is_null());
    // For a page that has a copy, `copy_ref` returns the number from `page_map` and makes no new
    // object.
    EXPECT_EQ(c.copy_ref(t, 3, 0), R(90));
}

// Annotations that no list of the copier finishes (copied inside another
// value, or reached only through an action) are finished when copied: their
// destinations name target pages or are gone.
TEST(Copier, AnnotationsCopiedWithoutContextAreFinished) {
    Doc s = fixture::pages_doc(2);
    s.put(60, "<< /Holder [<< /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >> "
              "<< /Subtype /Link /Rect [0 0 1 1] /Dest [4 0 R /Fit] /P 4 0 R >>] >>");
    s.put(61, "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /Launch /F (x) /Show 62 0 R >> >>");
    s.put(62, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [4 0 R /Fit] /A 63 0 R >>");
    s.put(63, "<< /S /GoTo /D [3 0 R /Fit] >>");
    Document t = empty_target();
    Copier c(s.doc);
    c.pages_by_map = true;
    c.page_map.emplace(R(3), R(90));
    auto holder = c.copy_ref(t, 60, 0);
    ASSERT_TRUE(holder);
    const Array& links = *fixture::dict_at(t, *holder).get("Holder")->as_array();
    // These links are direct values without a target number, so `annots` cannot list them; they
    // have to be right as soon as the holder is copied.
    EXPECT_EQ(*links[0].as_dict()->get("Dest"), parse("[90 0 R /Fit]"));
    EXPECT_FALSE(links[1].as_dict()->contains("Dest"));
    EXPECT_FALSE(links[1].as_dict()->contains("P"));

    auto link = c.copy_ref(t, 61, 0);
    ASSERT_TRUE(link);
    // 62 hangs only from the /Launch action of 61, so it is met while that action is copied, not
    // as an annotation of a page.
    ASSERT_TRUE(c.fix_annotations(t, {}));
    const Dict& action = *fixture::dict_at(t, *link).get("A")->as_dict();
    auto inner = action.reference("Show");
    ASSERT_TRUE(inner);
    const Dict& reached = fixture::dict_at(t, *inner);
    // /Dest led to page 4, which has no copy, and goes; /A led to page 3 and now names page 90.
    EXPECT_FALSE(reached.contains("Dest"));
    EXPECT_EQ(*reached.get("A"), parse("<< /S /GoTo /D [90 0 R /Fit] >>"));
}

TEST(Copier, StreamBytesAreSharedNotDecoded) {
    Doc s;
    s.stream(5, "<< /Filter /FlateDecode /Length 3 >>", "xyz");  // not valid Flate: never decoded
    Document t = empty_target();
    Copier c(s.doc);
    auto r = c.copy_ref(t, 5, 0);
    ASSERT_TRUE(r);
    Object o = fixture::at(t, *r);
    ASSERT_TRUE(o.as_stream());
    auto v = o.as_stream()->data.view();
    EXPECT_EQ(std::string(v.begin(), v.end()), "xyz");
    // The filter has to stay with the bytes: they are still encoded, and without it a reader would
    // take them as plain data.
    EXPECT_EQ(*o.as_stream()->dict.get("Filter"), Object::name("FlateDecode"));
}

}  // namespace
}  // namespace dovel_organize::import::copy
