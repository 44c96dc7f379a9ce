/*
 * Checks the form tree functions on small documents written out as object text, reading the
 * resulting objects back. The tests cover building the form and its fonts, splitting and choosing
 * names, placing and detaching fields, inheritance, and adding widgets to pages. In the documents
 * object 1 is the catalog and 3 a page, and tree_doc adds a form as object 4. Several tests make
 * further calls on the document an earlier call changed, so the order of the steps within them
 * matters.
 */
#include "forms/author/tree.h"

#include <gtest/gtest.h>

#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"

namespace dovel_forms::author::tree {
namespace {

using read::testing::dict_at;
using read::testing::doc_of;

// Keeps the dictionary's own order, so comparing with a list checks the order of the keys as well
// as their presence.
std::vector<std::string> keys_of(const Dict& d) {
    std::vector<std::string> out;
    for (const auto& [k, v] : d) out.push_back(k);
    return out;
}

// Starts without any form, so all defaults have to be made, then runs the call again to see that
// nothing is added.
TEST(EnsureForm, MakesAnIndirectFormWithDefaultsAndStandardFontsOnce) {
    auto doc = doc_of({});
    auto form = ensure_form(doc);
    ASSERT_TRUE(form) << form.error().message();
    const Dict f = dict_at(doc, form->num);
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"Fields", "DA", "DR"}));
    EXPECT_EQ(f.get("DA")->as_string()->to_text(), "/Helv 0 Tf 0 g");
    EXPECT_FALSE(f.get("DA")->as_string()->hex);
    // DR and Font did not exist, so both were stored directly in the form rather than as objects.
    const Dict* fonts = f.get("DR")->as_dict()->get("Font")->as_dict();
    ASSERT_TRUE(fonts);
    EXPECT_EQ(keys_of(*fonts), (std::vector<std::string>{"Helv", "TiRo", "Cour"}));
    const std::pair<const char*, const char*> bases[] = {{"Helv", "Helvetica"}, {"TiRo", "Times-Roman"},
                                                         {"Cour", "Courier"}};
    for (auto [name, base] : bases) {
        auto ref = fonts->reference(name);
        ASSERT_TRUE(ref) << name;
        // The form object is added before the fonts, so their numbers are higher.
        EXPECT_GT(ref->num, form->num);
        const Dict font = dict_at(doc, ref->num);
        EXPECT_EQ(keys_of(font), (std::vector<std::string>{"Type", "Subtype", "BaseFont", "Encoding"}));
        EXPECT_EQ(font.name("BaseFont"), std::optional<std::string_view>(base));
    }
    EXPECT_EQ(dict_at(doc, 1).reference("AcroForm"), *form);
    // If the second call made fonts or a form again, the highest object number would rise, even
    // with an equal form dictionary.
    const auto highest = doc.highest_reference();
    auto again = ensure_form(doc);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *form);
    EXPECT_EQ(dict_at(doc, form->num), f);
    EXPECT_EQ(doc.highest_reference(), highest);
}

// Covers the three kinds of AcroForm entry: a direct dictionary, a reference to one, and a value
// that is neither.
TEST(EnsureForm, KeepsWhatIsThereAndMovesADirectFormOut) {
    struct Case {
        const char* what;
        std::map<std::uint32_t, std::string> objects;
        std::string catalog;
        std::string expect_da;
        std::optional<std::uint32_t> expect_helv;
    };
    // The empty DA must stay empty, since the key is present. Font object 5 must remain the Helv
    // entry instead of being replaced by a new font, and the number 7 must give way to a fresh
    // form.
    const std::vector<Case> cases = {
        {"direct form with an empty DA", {}, "/AcroForm << /Fields [] /DA () /X 1 >>", "", std::nullopt},
        {"indirect form with its own Helv",
         {{4, "<< /Fields [] /DR << /Font << /Helv 5 0 R >> >> >>"}, {5, "<< /Type /Font /Subtype /Type1 >>"}},
         "/AcroForm 4 0 R", "/Helv 0 Tf 0 g", 5},
        {"AcroForm naming a number", {}, "/AcroForm 7", "/Helv 0 Tf 0 g", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = doc_of(c.objects, c.catalog);
        auto form = ensure_form(doc);
        ASSERT_TRUE(form);
        const Dict f = dict_at(doc, form->num);
        EXPECT_EQ(f.get("DA")->as_string()->to_text(), c.expect_da);
        if (c.expect_helv) {
            EXPECT_EQ(f.get("DR")->as_dict()->get("Font")->as_dict()->reference("Helv")->num, *c.expect_helv);
        }
        // In each case the catalog ends up with a reference, also where it held the dictionary
        // itself before.
        EXPECT_EQ(dict_at(doc, 1).reference("AcroForm"), *form);
    }
    // X stands for an entry the code knows nothing about; it has to come along when the dictionary
    // moves into its own object.
    auto direct = doc_of({}, "/AcroForm << /Fields [] /X 1 >>");
    auto form = ensure_form(direct);
    ASSERT_TRUE(form);
    EXPECT_EQ(dict_at(direct, form->num).int_("X"), 1);
}

// Font sits behind a reference and holds Helv as a direct dictionary, so two rules meet: the font
// becomes an object of its own, and the list is rewritten in object 6.
TEST(EnsureForm, IndirectFontDictionaryRewrittenInPlace) {
    auto doc = doc_of({{4, "<< /Fields [] /DA (x) /DR << /Font 6 0 R >> >>"},
                       {6, "<< /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"}},
                      "/AcroForm 4 0 R");
    ASSERT_TRUE(ensure_form(doc));
    const Dict fonts = dict_at(doc, 6);
    ASSERT_TRUE(fonts.reference("Helv"));
    EXPECT_EQ(dict_at(doc, fonts.reference("Helv")->num).name("BaseFont"), std::optional<std::string_view>("Helvetica"));
    EXPECT_TRUE(fonts.reference("TiRo"));
    // The direct DR must still name object 6, not a copy of the fonts.
    EXPECT_EQ(dict_at(doc, 4).get("DR")->as_dict()->reference("Font"), (ObjRef{6, 0}));
}

TEST(EnsureForm, NoRootRefused) {
    auto doc = doc_of({});
    // Without Root there is no catalog to hang a form on, so the call fails instead of making one.
    doc.trailer.remove("Root");
    auto r = ensure_form(doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the document has no form fields");
}

// Covers the limit from both sides and the places where a part can be empty: at the start, in the
// middle, at the end, and as the whole name.
TEST(NameParts, SplitsAndRefuses) {
    std::string thirty_two, thirty_three;
    // Builds "p.p.p" and so on with 32 parts and 31 periods; one more ".p" passes the limit.
    for (int i = 0; i < 32; ++i) thirty_two += (i ? ".p" : "p");
    thirty_three = thirty_two + ".p";
    const std::string empty_part = "field names can't be empty, or have an empty part between periods";
    struct Case {
        std::string name;
        std::vector<std::string> parts;
        std::string error;
    };
    // Spaces around a part are kept, but a part of nothing but spaces is empty. The ideographic
    // space U+3000 counts as a space here too.
    const std::vector<Case> cases = {
        {"a.b.c", {"a", "b", "c"}, ""},
        {" a . b ", {" a ", " b "}, ""},
        {"a..b", {}, empty_part},
        {".a", {}, empty_part},
        {"a.", {}, empty_part},
        {"   ", {}, empty_part},
        {"", {}, empty_part},
        {"a.\u3000", {}, empty_part},
        {thirty_two, std::vector<std::string>(32, "p"), ""},
        {thirty_three, {}, "field names can have at most 32 parts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = name_parts(c.name);
        // An empty error text marks the cases that must succeed.
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(std::vector<std::string>(r->begin(), r->end()), c.parts);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

TEST(Clash, EqualUnderAndBeside) {
    struct Case {
        const char* fresh;
        const char* existing;
        std::optional<std::string> message;
    };
    // The pairs "ab" and "a", and "a" and "abc", share a beginning but no period, so they may
    // stand side by side. Names differing in case alone are different, and a quote inside a name
    // is escaped in the message.
    const std::vector<Case> cases = {
        {"a", "a", "a field named \"a\" already exists"},
        {"a.b", "a", "\"a.b\" can't be used beside the field \"a\""},
        {"a", "a.b", "\"a\" can't be used beside the field \"a.b\""},
        {"ab", "a", std::nullopt},
        {"a", "abc", std::nullopt},
        {"a\"b", "a\"b", "a field named \"a\\\"b\" already exists"},
        {"A", "a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clash(c.fresh, c.existing), c.message) << c.fresh << " / " << c.existing;
}

TEST(FreeName, SkipsTopNamesFieldsAndPrefixes) {
    std::vector<Field> fields(2);
    fields[0].name = "Text1";
    fields[1].name = "Text2.x";
    // Text1 is a field, Text2 is the node above "Text2.x" and Text3 is a top-level name, so 4 is
    // the first free number.
    EXPECT_EQ(free_name("Text", {"Text3"}, fields), "Text4");
    EXPECT_EQ(free_name("Check Box", {}, fields), "Check Box1");
    // "Text20" starts with "Text2" but is another name, so Text2 is free.
    fields[1].name = "Text20";
    EXPECT_EQ(free_name("Text", {}, fields), "Text2");
}

// All numbers up to 100000 are taken. Looking through the whole list again for each candidate
// would take about ten billion comparisons, while gathering the names once keeps it to one lookup
// each.
TEST(FreeName, ManyDefaultNamesStayCheap) {
    std::vector<Field> fields(100000);
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].name = "Text" + std::to_string(i + 1);
    EXPECT_EQ(free_name("Text", {}, fields), "Text100001");
}

// Catalog 1, page tree 2, page 3, form 4; fields from 10.
dovel_cos::document::Document tree_doc(const std::map<std::uint32_t, std::string>& fields, const std::string& top) {
    auto objects = fields;
    objects[4] = "<< /Fields [" + top + "] /DA (/Helv 0 Tf 0 g) >>";
    return doc_of(objects, "/AcroForm 4 0 R");
}

// Node a exists and has flags, b is missing, and the field comes in without a name.
TEST(Attach, CreatesMissingNodesAndZeroesFlagsUnderFlaggedAncestors) {
    auto doc = tree_doc({{10, "<< /T (a) /Kids [] /Ff 2 >>"}, {11, "<< /FT /Tx >>"}, {12, "<< /FT /Tx /Ff 4096 >>"}},
                        "10 0 R");
    auto parts = name_parts("a.b.c");
    ASSERT_TRUE(parts);
    ASSERT_TRUE(attach(doc, {4, 0}, {11, 0}, *parts));
    const Dict field = dict_at(doc, 11);
    EXPECT_EQ(field.get("T")->as_string()->to_text(), "c");
    // Field 11 had no flags, so it gets its own 0 instead of taking the 2 from a. Q is set to 0 as
    // well, although a holds only Ff.
    EXPECT_EQ(field.int_("Ff"), 0);
    EXPECT_EQ(field.int_("Q"), 0);
    auto b = field.reference("Parent");
    ASSERT_TRUE(b);
    const Dict bnode = dict_at(doc, b->num);
    // The node made for b holds no flags or values of its own, just its place in the tree.
    EXPECT_EQ(keys_of(bnode), (std::vector<std::string>{"T", "Kids", "Parent"}));
    EXPECT_EQ(bnode.reference("Parent"), (ObjRef{10, 0}));
    // Reading the form back shows that the links hold in the other direction too, from Fields down
    // through both Kids lists.
    auto names = read::fields(doc);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, "a.b.c");

    auto p2 = name_parts("a.d");
    ASSERT_TRUE(attach(doc, {4, 0}, {12, 0}, *p2));
    // The field's own 4096 is kept; just the missing Q is filled in.
    EXPECT_EQ(dict_at(doc, 12).int_("Ff"), 4096);
    EXPECT_EQ(dict_at(doc, 12).int_("Q"), 0);

    // The name is now taken by field 12 itself, and that counts as a clash like any other.
    auto again = attach(doc, {4, 0}, {12, 0}, *p2);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "a field named \"a.d\" already exists");
}

// Node p holds a V that a field under it would take over; q holds just DA and Q, which do not
// block. The check leaves the document alone, so one document serves all the calls.
TEST(CheckPlace, NodeHoldingAValueBlocksUnlessTheFieldHasItsOwn) {
    auto doc = tree_doc({{10, "<< /T (p) /Kids [] /V (x) >>"}, {11, "<< /T (q) /Kids [] /DA (y) /Q 1 >>"},
                         {12, "<< /FT /Tx >>"}},
                        "10 0 R 11 0 R");
    auto under_p = name_parts("p.f");
    auto blocked = check_place(doc, {4, 0}, {12, 0}, *under_p, {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "\"p\" holds a value for the fields under it, so \"p.f\" can't be put there");
    // With its own V the field no longer takes the one from p, so the same place is allowed.
    EXPECT_TRUE(check_place(doc, {4, 0}, {12, 0}, *under_p, {{"V", Object(dovel_cos::object::PdfString::text("z"))}}));
    // A null V is the same as none, so p blocks again.
    EXPECT_FALSE(check_place(doc, {4, 0}, {12, 0}, *under_p, {{"V", Object::null()}}));
    EXPECT_TRUE(check_place(doc, {4, 0}, {12, 0}, *name_parts("q.f"), {}));
    auto none = check_place(doc, {4, 0}, {12, 0}, {}, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "field names can't be empty");
}

// Goes through the three places a field can be listed: a parent's Kids, the Fields of a form
// object, and the Fields of a form held in the catalog.
TEST(Detach, LeavesEmptyKidsAndWritesFields) {
    auto doc = tree_doc({{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T (b) /Parent 10 0 R /FT /Tx >>"}}, "10 0 R");
    ASSERT_TRUE(detach(doc, {11, 0}));
    EXPECT_TRUE(dict_at(doc, 10).get("Kids")->as_array()->empty());
    // The field keeps its old Parent after it is taken out; attach sets or removes that entry
    // later.
    EXPECT_EQ(dict_at(doc, 11).reference("Parent"), (ObjRef{10, 0}));

    // This form has no Fields at all, and detaching still succeeds and writes an empty list.
    auto bare = doc_of({{4, "<< /DA () >>"}, {10, "<< /T (a) >>"}}, "/AcroForm 4 0 R");
    ASSERT_TRUE(detach(bare, {10, 0}));
    ASSERT_TRUE(dict_at(bare, 4).get("Fields"));
    EXPECT_TRUE(dict_at(bare, 4).get("Fields")->as_array()->empty());

    auto direct = doc_of({{10, "<< /T (a) >>"}, {9, "<< /T (b) >>"}}, "/AcroForm << /Fields [10 0 R 9 0 R] >>");
    ASSERT_TRUE(detach(direct, {10, 0}));
    const Dict catalog = dict_at(direct, 1);
    const auto* fields = catalog.get("AcroForm")->as_dict()->get("Fields")->as_array();
    ASSERT_EQ(fields->size(), 1u);
    // The other entry keeps its place in the list; the form also stays direct in the catalog.
    EXPECT_EQ((*fields)[0].as_ref(), (ObjRef{9, 0}));
}

// Object 12 lies two levels below a button root, 21 below a choice field, and 30 and 31 name each
// other as Parent.
TEST(Inherited, NearestAncestorWinsAndOptOnlyForButtons) {
    auto doc = tree_doc({{10, "<< /T (r) /FT /Btn /Ff 49152 /Opt [(a) (b)] /Kids [11 0 R] /DA (outer) >>"},
                         {11, "<< /Parent 10 0 R /DA (inner) /Kids [12 0 R] >>"},
                         {12, "<< /Parent 11 0 R /AS /Off >>"},
                         {20, "<< /T (c) /FT /Ch /Opt [(a)] /Kids [21 0 R] >>"},
                         {21, "<< /Parent 20 0 R >>"},
                         {30, "<< /Parent 31 0 R >>"},
                         {31, "<< /Parent 30 0 R /V (x) >>"}},
                        "10 0 R 20 0 R");
    const Dict radio = inherited(doc, {12, 0});
    // The order shows the walk: DA comes from the nearer node 11, then FT, Ff and Opt from 10,
    // whose own DA is skipped. Opt stays because the flags 49152 do not mark a push button.
    EXPECT_EQ(keys_of(radio), (std::vector<std::string>{"DA", "FT", "Ff", "Opt"}));
    EXPECT_EQ(radio.get("DA")->as_string()->to_text(), "inner");
    const Dict choice = inherited(doc, {21, 0});
    // The choice field's Opt is collected and then dropped, as the type is not a button.
    EXPECT_EQ(keys_of(choice), (std::vector<std::string>{"FT"}));
    // The loop must end: from 30 the walk reads 31, then 30, and stops on meeting 31 again, with V
    // found on the way.
    EXPECT_EQ(keys_of(inherited(doc, {30, 0})), (std::vector<std::string>{"V"}));
    EXPECT_TRUE(ancestor_sets(doc, {30, 0}, "V"));
    // The key is nowhere in the loop, so this returns just because repeated parents are noticed.
    EXPECT_FALSE(ancestor_sets(doc, {31, 0}, "MaxLen"));
}

TEST(AddToPage, ThroughAnIndirectArrayOrOnThePage) {
    auto doc = doc_of({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>"}, {8, "[9 0 R]"}});
    const Dict before = dict_at(doc, 3);
    ASSERT_TRUE(add_to_page(doc, {3, 0}, 40));
    // The widget goes into array object 8, so the page dictionary must stay equal and must not
    // even be marked as edited.
    EXPECT_EQ(dict_at(doc, 3), before);
    EXPECT_EQ(doc.get(8, 0)->as_array()->size(), 2u);
    EXPECT_FALSE(doc.is_edited(3));

    auto plain = doc_of({});
    // The first call makes the array and the second appends to it. The same widget is listed
    // twice, since duplicates are not looked for.
    ASSERT_TRUE(add_to_page(plain, {3, 0}, 40));
    ASSERT_TRUE(add_to_page(plain, {3, 0}, 40));
    EXPECT_EQ(dict_at(plain, 3).get("Annots")->as_array()->size(), 2u);
}

TEST(AddToPage, AnArraySharedWithAnotherPageStaysTheOtherPages) {
    // Pages 3 and 4 list one Annots array: a widget added to page 3 goes
    // into an array of its own, and page 4 keeps the shared one unchanged.
    auto doc = doc_of({{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>"},
                       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>"},
                       {8, "[9 0 R]"}});
    EXPECT_EQ(shared_annots(doc, read::page_refs(doc)), (std::unordered_set<ObjRef>{{8, 0}}));
    ASSERT_TRUE(add_to_page(doc, {3, 0}, 40));
    // The shared array still has its single entry, while page 3 has a copy of that entry followed
    // by the new widget.
    EXPECT_EQ(doc.get(8, 0)->as_array()->size(), 1u);
    const Object* own = dict_at(doc, 3).get("Annots");
    ASSERT_TRUE(own && own->as_array());
    EXPECT_EQ(own->as_array()->size(), 2u);
    EXPECT_EQ((*own->as_array())[1].as_ref(), std::optional<ObjRef>(ObjRef{40, 0}));
    EXPECT_EQ(dict_at(doc, 4).reference("Annots"), std::optional<ObjRef>(ObjRef{8, 0}));
    // Once page 3 has its own, the array is page 4's alone and is appended to.
    ASSERT_TRUE(add_to_page(doc, {4, 0}, 41));
    EXPECT_EQ(doc.get(8, 0)->as_array()->size(), 2u);
}

}  // namespace
}  // namespace dovel_forms::author::tree
