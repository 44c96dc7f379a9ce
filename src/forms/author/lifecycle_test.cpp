/*
 * Runs the adding, deleting, duplicating and splitting of form fields on small documents built in
 * memory, then checks what became of them. A fixture maps object numbers to PDF source text, the
 * call under test edits the resulting document in place, and the result is read back in two ways:
 * as fields through the form reader, and as raw dictionaries and reference arrays by object
 * number. Expected values are therefore mostly object numbers from the fixture and key lists in
 * stored order. The last part drives the batched addition and the single one over the same
 * requests and compares answers and saved bytes.
 */
#include "forms/author/lifecycle.h"

#include <gtest/gtest.h>

#include <set>

#include <cmath>
#include <limits>

#include "cos/full_save.h"
#include "forms/author/tree.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "forms/values/test_form.h"

namespace dovel_forms::author::lifecycle {
namespace {

using dovel_cos::object::Object;
using read::testing::dict_at;
using read::testing::doc_of;

// Keys come out in the dictionary's own iteration order, which is not sorted: a new widget yields
// Type, Subtype, Rect, P. Comparing the vector with an expected list thus pins the order in which
// entries are written as well as their presence, so reordering the writes in the code under test
// breaks these tests.
std::vector<std::string> keys_of(const Dict& d) {
    std::vector<std::string> out;
    for (const auto& [k, v] : d) out.push_back(k);
    return out;
}

// Pages 3, 6 and 7 (three pages), no form unless objects add one.
Document three_pages(std::map<std::uint32_t, std::string> objects = {}, const std::string& catalog = "") {
    // emplace leaves an existing entry alone, so an object the test passes under 2, 3, 6 or 7 wins
    // over the default here. That is how a test gives page 3 its own Annots or replaces the page
    // tree. The Kids order fixes the page indexes: object 3 is page 0, object 6 is page 1 and
    // object 7 is page 2.
    objects.emplace(2, "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 3 >>");
    objects.emplace(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    objects.emplace(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    objects.emplace(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    return doc_of(objects, catalog);
}

// Gives the first field with exactly this full name, or null when there is none. The result points
// into the given vector rather than to a copy, and the tests check it for null before reading
// through it.
const Field* named(const std::vector<Field>& fields, std::string_view name) {
    for (const auto& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// The corners are given in reverse, upper right before lower left, so using this rectangle also
// exercises the reordering: it describes a box 50 wide and 50 high from (50, 650) to (100, 700).
constexpr std::array<double, 4> kRect{100, 700, 50, 650};

// Checks the exact message of each refusal and, where a request has two faults, which one is
// reported. The last case pairs a missing page with a bad name and expects the page to be named,
// so the page test has to stay ahead of the name test.
TEST(AddField, RefusalsInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::uint64_t page;
        std::array<double, 4> rect;
        NewField kind;
        std::optional<std::string> name;
        const char* message;
    };
    // Page arguments count from 0 while messages count from 1: index 3 in a document of three
    // pages is reported as page 4. The sizes of 3.9 sit just under kMinFieldSize, one in width and
    // one in height. A NaN or infinite coordinate has to get the message about range, not the one
    // about size.
    const std::vector<Case> cases = {
        {"page past the end", 3, kRect, NewField::Text{}, std::nullopt, "page 4 does not exist"},
        {"3.9 wide", 0, {0, 0, 3.9, 10}, NewField::Text{}, std::nullopt, "the field is too small"},
        {"3.9 high", 0, {0, 0, 10, 3.9}, NewField::Text{}, std::nullopt, "the field is too small"},
        {"NaN", 0, {0, 0, nan, 10}, NewField::Text{}, std::nullopt,
         "the field's rectangle is out of range: a coordinate is nan"},
        {"infinite", 0, {0, 0, inf, 10}, NewField::Text{}, std::nullopt,
         "the field's rectangle is out of range: a coordinate is inf"},
        {"half a point", 0, {0, 0, 0.5, 10}, NewField::Text{}, std::nullopt, "the field is too small"},
        {"empty part", 0, kRect, NewField::Text{}, "a..b",
         "field names can't be empty, or have an empty part between periods"},
        {"radio Off", 0, kRect, NewField::Radio{"Off", std::nullopt}, std::nullopt,
         "a radio button needs an export value other than Off"},
        {"radio blank", 0, kRect, NewField::Radio{"  ", std::nullopt}, std::nullopt,
         "a radio button needs an export value other than Off"},
        {"page checked before the name", 5, kRect, NewField::Text{}, "a..b", "page 6 does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document for each case keeps the cases independent, so their order in the table
        // doesn't matter.
        auto doc = three_pages();
        auto r = add_field(doc, c.page, c.rect, c.kind, c.name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // A side of exactly 4 is accepted, so the size limit is inclusive: 3.9 is refused above and 4
    // passes here.
    auto doc = three_pages();
    EXPECT_TRUE(add_field(doc, 0, {0, 0, 4, 4}, NewField::Text{}, std::nullopt));
    // The export value is compared with Off as it stands, case included and without trimming. A
    // leading space or a small letter makes it a different value, although a value of nothing but
    // blanks is refused above.
    for (auto ok : {" Off", "off"}) {
        auto d = three_pages();
        EXPECT_TRUE(add_field(d, 0, kRect, NewField::Radio{ok, std::nullopt}, std::nullopt)) << ok;
    }
}

TEST(AddField, DefaultNamesAndNormalisedRect) {
    auto doc = three_pages();
    EXPECT_EQ(add_field(doc, 0, kRect, NewField::Text{}, std::nullopt), "Text1");
    EXPECT_EQ(add_field(doc, 0, kRect, NewField::Text{}, std::nullopt), "Text2");
    // Numbering runs separately for each default prefix: two Text fields exist by now, yet the
    // first check box still gets 1.
    EXPECT_EQ(add_field(doc, 1, kRect, NewField::CheckBox{}, std::nullopt), "Check Box1");
    // Blanks around a given name are removed before it is stored, and the later request for Amount
    // without blanks clashes with it.
    EXPECT_EQ(add_field(doc, 1, kRect, NewField::Text{}, "  Amount  "), "Amount");
    // A name made only of blanks counts as no name at all and falls back to the default. Text1 and
    // Text2 are taken and Amount does not use up a number, so the next one is Text3.
    EXPECT_EQ(add_field(doc, 1, kRect, NewField::Text{}, "   "), "Text3");
    auto clash = add_field(doc, 1, kRect, NewField::Text{}, "Amount");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message(), "a field named \"Amount\" already exists");
    auto fields = read::fields(doc);
    const Field* t1 = named(fields, "Text1");
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->widgets[0].page, 0u);
    const Dict d = dict_at(doc, t1->reference.num);
    const auto* rect = d.get("Rect")->as_array();
    ASSERT_EQ(rect->size(), 4u);
    // The stored Rect is lower left then upper right, whatever corner came first: {100, 700, 50,
    // 650} becomes [50 650 100 700].
    EXPECT_EQ((*rect)[0].as_f64(), 50);
    EXPECT_EQ((*rect)[1].as_f64(), 650);
    EXPECT_EQ((*rect)[2].as_f64(), 100);
    EXPECT_EQ((*rect)[3].as_f64(), 700);
    // Coordinates are stored as reals even when the value is a whole number such as 50.
    EXPECT_EQ((*rect)[0].kind(), Object::Kind::Real);
    EXPECT_EQ(named(fields, "Check Box1")->widgets[0].page, 1u);
}

TEST(AddField, TopLevelNodeWithKidsTakesItsName) {
    // Object 11 has a name, an empty Kids and no field type, yet its name still counts as taken.
    // Numbering must pass over both Text1 and Text2; going by typed fields alone would give a
    // second top-level node called Text2.
    auto doc = three_pages({{4, "<< /Fields [10 0 R 11 0 R] >>"},
                            {10, "<< /T (Text1) /FT /Tx >>"},
                            {11, "<< /T (Text2) /Kids [] >>"}},
                           "/AcroForm 4 0 R");
    EXPECT_EQ(add_field(doc, 0, kRect, NewField::Text{}, std::nullopt), "Text3");
}

// Pins the exact entries of a new field of each kind. The common widget entries come first, then
// those of the kind, then T, and AP last because the drawing follows the naming. A kind's optional
// entries show up as missing keys: plain text has no Ff, while the other text variant has one.
TEST(AddField, EachKindsEntriesInOrder) {
    struct Case {
        NewField kind;
        const char* name;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> widget = {"Type", "Subtype", "Rect", "P", "F", "MK", "BS"};
    // Works on a copy of the common list, so the lists built for the different kinds don't add to
    // one another.
    auto with = [&](std::vector<std::string> extra) {
        auto k = widget;
        k.insert(k.end(), extra.begin(), extra.end());
        return k;
    };
    const std::vector<Case> cases = {
        {NewField::Text{false}, "Text1", with({"FT", "DA", "T", "AP"})},
        {NewField::Text{true}, "Text1", with({"FT", "DA", "Ff", "T", "AP"})},
        {NewField::Date{}, "Date1", with({"FT", "DA", "AA", "T", "AP"})},
        {NewField::CheckBox{}, "Check Box1", with({"FT", "V", "AS", "DA", "T", "AP"})},
        {NewField::Combo{{"a", "b"}, true}, "Dropdown1", with({"FT", "DA", "Ff", "Opt", "T", "AP"})},
        {NewField::List{{"a"}, false}, "List Box1", with({"FT", "DA", "Ff", "Opt", "T", "AP"})},
        {NewField::Button{"Go"}, "Button1", with({"FT", "Ff", "DA", "T", "AP"})},
        {NewField::Image{}, "Image1", with({"FT", "Ff", "DA", "A", "T", "AP"})},
        {NewField::Signature{}, "Signature1", with({"FT", "T", "AP"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default names in the table all end in 1, which holds only because each kind is added
        // to a document without earlier fields.
        auto doc = three_pages();
        auto r = add_field(doc, 0, kRect, c.kind, std::nullopt);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, c.name);
        auto fields = read::fields(doc);
        ASSERT_EQ(fields.size(), 1u);
        const Dict d = dict_at(doc, fields[0].reference.num);
        EXPECT_EQ(keys_of(d), c.keys);
        EXPECT_TRUE(d.get("AP")->as_dict()->contains("N"));
        values::testing::expect_qpdf_check(doc);
    }
}

TEST(AddField, KindDetails) {
    auto doc = three_pages();
    // Adds one field and returns its dictionary as stored, looked up by the full name the addition
    // returned. The calls below share one document, so default numbers go on rising and the name
    // can't be assumed. If the field isn't found, an empty dictionary comes back and the checks
    // that follow fail.
    auto entries = [&](const NewField& kind) {
        auto r = add_field(doc, 0, kRect, kind, std::nullopt);
        EXPECT_TRUE(r);
        for (const auto& f : read::fields(doc))
            if (f.name == *r) return dict_at(doc, f.reference.num);
        return Dict{};
    };
    const Dict list = entries(NewField::List{{"x"}, false});
    // A list without its option still writes Ff, with the value 0, whereas plain text leaves the
    // key out.
    EXPECT_EQ(list.int_("Ff"), 0);
    // These are PDF field flags, one bit each. 2097152 is 2^21, multiple selection in a list.
    // 131072 is 2^17, which makes a choice field a combo box, and 393216 is 131072 + 262144, the
    // same bit plus 2^18 for an editable one.
    EXPECT_EQ(entries(NewField::List{{}, true}).int_("Ff"), 2097152);
    EXPECT_EQ(entries(NewField::Combo{{}, false}).int_("Ff"), 131072);
    EXPECT_EQ(entries(NewField::Combo{{}, true}).int_("Ff"), 393216);
    // With no choices given, Opt is written as an empty array instead of being left out.
    EXPECT_TRUE(entries(NewField::Combo{{}, false}).get("Opt")->as_array()->empty());
    const Dict image = entries(NewField::Image{});
    const Dict* mk = image.get("MK")->as_dict();
    // An image button's MK holds nothing but TP, so it has no border or background colour, unlike
    // the push button checked below. In PDF, TP 1 shows the icon without a caption.
    EXPECT_EQ(keys_of(*mk), (std::vector<std::string>{"TP"}));
    EXPECT_EQ(mk->int_("TP"), 1);
    EXPECT_EQ(image.get("A")->as_dict()->get("JS")->as_string()->to_text(), "event.target.buttonImportIcon();");
    const Dict date = entries(NewField::Date{});
    const Dict* aa = date.get("AA")->as_dict();
    // F is the format action and K the keystroke action. The order in AA is format first.
    EXPECT_EQ(keys_of(*aa), (std::vector<std::string>{"F", "K"}));
    EXPECT_EQ(aa->get("F")->as_dict()->get("JS")->as_string()->to_text(), "AFDate_FormatEx(\"mm/dd/yyyy\");");
    EXPECT_EQ(aa->get("K")->as_dict()->get("JS")->as_string()->to_text(), "AFDate_KeystrokeEx(\"mm/dd/yyyy\");");
    EXPECT_EQ(keys_of(*aa->get("K")->as_dict()), (std::vector<std::string>{"S", "JS"}));
    // A font size of 0 in DA is PDF's way of asking for a size fitted to the field.
    EXPECT_EQ(date.get("DA")->as_string()->to_text(), "/Helv 0 Tf 0 g");
    const Dict button = entries(NewField::Button{""});
    const Dict* bmk = button.get("MK")->as_dict();
    EXPECT_EQ(keys_of(*bmk), (std::vector<std::string>{"BC", "BG", "CA"}));
    EXPECT_EQ((*bmk->get("BG")->as_array())[0].as_f64(), 0.86);
    EXPECT_TRUE(bmk->get("CA")->as_string()->bytes.empty());
    const Dict text = entries(NewField::Text{});
    const Dict* tmk = text.get("MK")->as_dict();
    EXPECT_EQ((*tmk->get("BC")->as_array())[1].as_f64(), 0.55);
    EXPECT_EQ(text.get("BS")->as_dict()->int_("W"), 1);
    // Bit 4 of an annotation's F entry is the print flag, so new fields appear on paper as well as
    // on screen.
    EXPECT_EQ(text.int_("F"), 4);
}

// A name with periods is a path in the field tree: a and b become parent nodes and the leaf stores
// just its last part, c, as T. The reader still reports one field, since the parents are not
// fields themselves. Asking next for a.b.c.d is refused because it would turn the existing field
// a.b.c into a parent.
TEST(AddField, DottedNameMakesItsNodes) {
    auto doc = three_pages();
    auto r = add_field(doc, 0, kRect, NewField::Text{}, "a.b.c");
    ASSERT_TRUE(r);
    auto fields = read::fields(doc);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "a.b.c");
    EXPECT_EQ(dict_at(doc, fields[0].reference.num).get("T")->as_string()->to_text(), "c");
    auto under = add_field(doc, 0, kRect, NewField::Text{}, "a.b.c.d");
    ASSERT_FALSE(under);
    EXPECT_EQ(under.error().message(), "\"a.b.c.d\" can't be used beside the field \"a.b.c\"");
}

// Follows one group through four additions. The first makes Size and the second joins it. The
// third also joins it, and the name Colour is ignored because the group already exists. The fourth
// finds no group Shade, so a new one is made, and there the given name Colour wins over the
// group's.
TEST(AddField, RadioGroupsMadeAndJoined) {
    auto doc = three_pages();
    EXPECT_EQ(add_field(doc, 0, kRect, NewField::Radio{"S", "Size"}, std::nullopt), "Size");
    EXPECT_EQ(add_field(doc, 1, kRect, NewField::Radio{"M", "Size"}, std::nullopt), "Size");
    EXPECT_EQ(add_field(doc, 1, kRect, NewField::Radio{"L", "Size"}, "Colour"), "Size");
    EXPECT_EQ(add_field(doc, 1, kRect, NewField::Radio{"R", "Shade"}, "Colour"), "Colour");
    auto fields = read::fields(doc);
    const Field* size = named(fields, "Size");
    ASSERT_TRUE(size);
    ASSERT_EQ(size->widgets.size(), 3u);
    // Widgets keep the order of addition: S, M, L. Each button's on state is its export value, and
    // new buttons are appended to the group's Kids.
    EXPECT_EQ(size->widgets[0].on_state, "S");
    EXPECT_EQ(size->widgets[2].on_state, "L");
    const Dict group = dict_at(doc, size->reference.num);
    // The group holds what the buttons share (type, flags, value, default appearance) and nothing
    // of a widget, not even when it has a single button.
    EXPECT_EQ(keys_of(group), (std::vector<std::string>{"FT", "Ff", "V", "DA", "Kids", "T"}));
    // 49152 is 32768 + 16384, the PDF flags for a radio button and for a group whose chosen button
    // can't be switched off by a click.
    EXPECT_EQ(group.int_("Ff"), 49152);
    EXPECT_EQ(group.get("Kids")->as_array()->size(), 3u);
    const Dict w = dict_at(doc, size->widgets[1].reference.num);
    // A button carries its own state and Parent but no FT, T or DA, which it takes from the group.
    EXPECT_EQ(keys_of(w), (std::vector<std::string>{"Type", "Subtype", "Rect", "P", "F", "MK", "BS", "AS", "Parent",
                                                    "AP"}));
    EXPECT_TRUE(named(fields, "Colour"));
    values::testing::expect_qpdf_check(doc);

    // A text field named Size is not a group to join.
    auto text = three_pages();
    ASSERT_TRUE(add_field(text, 0, kRect, NewField::Text{}, "Size"));
    auto r = add_field(text, 0, kRect, NewField::Radio{"S", "Size"}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a field named \"Size\" already exists");
}

// Group 10 starts as its own widget, with field and annotation entries in one dictionary. A second
// button needs Kids, so the widget entries must first move to an object of their own. The field
// keeps number 10, and references to it as a field stay valid.
TEST(AddField, JoiningAMergedGroupSplitsItFirst) {
    auto doc = three_pages(
        {{4, "<< /Fields [10 0 R] >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>"},
         {10, "<< /T (G) /FT /Btn /Ff 49152 /V /Off /Type /Annot /Subtype /Widget /Rect [0 0 20 20] /P 3 0 R "
              "/AS /Off /AP << /N << /A 11 0 R /Off 11 0 R >> >> >>"},
         {11, "<< /BBox [0 0 20 20] /Length 0 >>stream\n\nendstream"}},
        "/AcroForm 4 0 R");
    ASSERT_EQ(add_field(doc, 1, kRect, NewField::Radio{"B", "G"}, std::nullopt), "G");
    const Dict group = dict_at(doc, 10);
    EXPECT_FALSE(group.contains("Rect"));
    const auto* kids = group.get("Kids")->as_array();
    ASSERT_EQ(kids->size(), 2u);
    const ObjRef split = *(*kids)[0].as_ref();
    EXPECT_NE(split.num, 10u);
    // The page's Annots entry is changed to the split widget in its old place. Left at 10, the
    // page would list a dictionary that no longer has a Rect.
    EXPECT_EQ(dict_at(doc, 3).get("Annots")->as_array()->at(0).as_ref(), split);
    auto fields = read::fields(doc);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].widgets.size(), 2u);
}

// Two pages of widgets: field 10 with kids 11 (page 3) and 12 (page 7),
// field 20 (merged, page 3), the chain x.a.b (30, 31, 32), CO listing them.
Document deletion_doc(const std::string& co = "/CO [10 0 R 20 0 R 32 0 R 31 0 R]") {
    // The two pages store Annots differently: page 3 has the array inline, with a direct
    // dictionary and the text annotation 40 among the widgets, and page 7 refers to array object
    // 8. None of the widgets has a P entry, so a deletion has to find them by looking through the
    // pages. CO also lists 31, which is a parent node and not a field.
    return three_pages({{4, "<< /Fields [10 0 R 20 0 R 30 0 R] " + co + " >>"},
                        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [11 0 R << /Subtype "
                            "/Square >> 20 0 R 40 0 R] >>"},
                        {7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>"},
                        {8, "[12 0 R 32 0 R]"},
                        {10, "<< /T (two) /FT /Tx /Kids [11 0 R 12 0 R] >>"},
                        {11, "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [0 0 50 20] >>"},
                        {12, "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [0 0 50 20] >>"},
                        {20, "<< /T (one) /FT /Tx /Type /Annot /Subtype /Widget /Rect [0 0 50 20] >>"},
                        {30, "<< /T (x) /Kids [31 0 R] >>"},
                        {31, "<< /T (a) /Parent 30 0 R /Kids [32 0 R] >>"},
                        {32, "<< /T (b) /FT /Tx /Parent 31 0 R /Type /Annot /Subtype /Widget /Rect [0 0 9 9] >>"},
                        {40, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>"}},
                       "/AcroForm 4 0 R");
}

// Gives the object numbers in an array, with 0 for an element that isn't a reference, so inline
// dictionaries keep their place in the list. Null or a value that isn't an array gives an empty
// list, the same as an empty array; tests for which that matters check separately that the key is
// present.
std::vector<std::uint32_t> ref_nums(const Object* array) {
    std::vector<std::uint32_t> out;
    if (!array || !array->as_array()) return out;
    for (const auto& e : *array->as_array()) out.push_back(e.as_ref() ? e.as_ref()->num : 0);
    return out;
}

TEST(DeleteField, UnlinksWidgetsEverywhereAndKeepsOtherAnnotations) {
    auto doc = deletion_doc();
    ASSERT_TRUE(delete_field(doc, "two"));
    // The 0 is the inline Square annotation and 40 the text annotation. Neither belongs to the
    // field, so both stay, in their old order.
    EXPECT_EQ(ref_nums(dict_at(doc, 3).get("Annots")), (std::vector<std::uint32_t>{0, 20, 40}));
    EXPECT_EQ(ref_nums(doc.get(8, 0).get()), (std::vector<std::uint32_t>{32}));
    // Widget 12 was listed through array object 8. That array is rewritten and the page dictionary
    // that refers to it is left alone.
    EXPECT_FALSE(doc.is_edited(7));
    EXPECT_EQ(ref_nums(dict_at(doc, 4).get("Fields")), (std::vector<std::uint32_t>{20, 30}));
    EXPECT_EQ(ref_nums(dict_at(doc, 4).get("CO")), (std::vector<std::uint32_t>{20, 32, 31}));
    // Deleting unlinks the field but doesn't free it: object 10 can still be read, though a second
    // deletion by name no longer finds it.
    EXPECT_TRUE(doc.get(10, 0)->as_dict());
    auto missing = delete_field(doc, "two");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "there is no field named \"two\"");
}

// A form that lists a radio group's widgets in Fields, but not the group
// their Parent names: deleting the group or one widget takes them out of
// Fields too, so the deleted buttons are no longer read as a field.
TEST(DeleteField, WidgetsListedInFieldsGoWithTheirField) {
    // Object 21, the group, appears nowhere in Fields and is reached through the Parent of its
    // buttons. Removing only the group's own reference from Fields would therefore change nothing.
    const std::map<std::uint32_t, std::string> objects = {
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [22 0 R 23 0 R 24 0 R] >>"},
        {4, "<< /Fields [24 0 R 22 0 R 23 0 R] /DA (/Helv 0 Tf 0 g) >>"},
        {21, "<< /FT /Btn /Ff 49152 /T (veg) /V /a /Kids [22 0 R 23 0 R] >>"},
        {22, "<< /Type /Annot /Subtype /Widget /Parent 21 0 R /Rect [0 0 20 20] /AP << /N << /a 9 0 R /Off 9 0 R >> >> >>"},
        {23, "<< /Type /Annot /Subtype /Widget /Parent 21 0 R /Rect [30 0 50 20] /AP << /N << /b 9 0 R /Off 9 0 R >> >> >>"},
        {24, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (keep) /Rect [0 40 90 60] >>"},
        {9, "<< /Length 0 >>\nstream\n\nendstream"},
    };
    auto whole = doc_of(objects, "/AcroForm 4 0 R");
    ASSERT_TRUE(named(read::fields(whole), "veg"));
    ASSERT_TRUE(delete_field(whole, "veg"));
    EXPECT_FALSE(named(read::fields(whole), "veg"));
    EXPECT_EQ(ref_nums(dict_at(whole, 4).get("Fields")), (std::vector<std::uint32_t>{24}));
    EXPECT_EQ(ref_nums(dict_at(whole, 3).get("Annots")), (std::vector<std::uint32_t>{24}));

    auto one = doc_of(objects, "/AcroForm 4 0 R");
    // Widget indexes count from 0, so 1 is button 23. Its entry leaves Fields while 24 and 22 keep
    // their order.
    ASSERT_TRUE(delete_widget(one, "veg", 1));
    EXPECT_EQ(ref_nums(dict_at(one, 4).get("Fields")), (std::vector<std::uint32_t>{24, 22}));
    const Field* left = named(read::fields(one), "veg");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->widgets.size(), 1u);

    // A form that lists none of the widgets is not rewritten.
    auto plain = deletion_doc();
    ASSERT_TRUE(delete_widget(plain, "one", 0));
    EXPECT_FALSE(named(read::fields(plain), "one"));
}

// Removing 32 empties the Kids of 31, removing 31 empties 30, and 30 then leaves Fields. The
// calculation order loses 31 along with 32, so a removed parent is dropped from there too and not
// only the field that was named.
TEST(DeleteField, EmptiedParentsGoUpTheTree) {
    auto doc = deletion_doc();
    ASSERT_TRUE(delete_field(doc, "x.a.b"));
    EXPECT_EQ(ref_nums(dict_at(doc, 4).get("Fields")), (std::vector<std::uint32_t>{10, 20}));
    EXPECT_EQ(ref_nums(dict_at(doc, 4).get("CO")), (std::vector<std::uint32_t>{10, 20}));
    EXPECT_EQ(ref_nums(doc.get(8, 0).get()), (std::vector<std::uint32_t>{12}));
    EXPECT_EQ(read::fields(doc).size(), 2u);
}

// Covers three places for the calculation order: an array object of its own, an inline array in
// the form object, and an array in a form that is itself inline in the catalog.
TEST(DeleteField, CalculationOrderWhereverItLives) {
    {
        auto doc = deletion_doc("/CO 9 0 R");
        // The fixture refers to object 9 without defining it, so the array is written here, with
        // 20 ahead of 10.
        doc.set(9, 0, Object(dovel_cos::object::Array{Object::reference(20, 0), Object::reference(10, 0)}));
        doc.update_dict({4, 0}, [](Dict& d) { d.set("CO", Object::reference(9, 0)); });
        ASSERT_TRUE(delete_field(doc, "one"));
        EXPECT_EQ(ref_nums(doc.get(9, 0).get()), (std::vector<std::uint32_t>{10}));
        // The array object is edited where it is; CO must remain a reference and not turn into an
        // inline copy.
        EXPECT_TRUE(dict_at(doc, 4).reference("CO"));
    }
    {
        // CO lists only a field that isn't deleted, so its content has to come through unchanged.
        auto doc = deletion_doc("/CO [10 0 R]");
        ASSERT_TRUE(delete_field(doc, "x.a.b"));
        EXPECT_EQ(ref_nums(dict_at(doc, 4).get("CO")), (std::vector<std::uint32_t>{10}));
    }
    {
        auto doc = three_pages({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [20 0 R] >>"},
                                {20, "<< /T (one) /FT /Tx /Type /Annot /Subtype /Widget /Rect [0 0 50 20] >>"}},
                               "/AcroForm << /Fields [20 0 R] /CO [20 0 R] >>");
        ASSERT_TRUE(delete_field(doc, "one"));
        const Dict catalog = dict_at(doc, 1);
        const Dict* form = catalog.get("AcroForm")->as_dict();
        ASSERT_TRUE(form);
        EXPECT_EQ(ref_nums(form->get("CO")), std::vector<std::uint32_t>{});
        // An emptied CO or Fields stays as an empty array. The list comparison alone couldn't show
        // this, because ref_nums gives the same answer for a missing key.
        ASSERT_TRUE(form->get("CO"));
        EXPECT_EQ(ref_nums(form->get("Fields")), std::vector<std::uint32_t>{});
        ASSERT_TRUE(form->get("Fields"));
    }
}

TEST(DeleteField, ByObjectReference) {
    auto doc = deletion_doc();
    ASSERT_TRUE(delete_field_object(doc, {20, 0}));
    EXPECT_EQ(read::fields(doc).size(), 2u);
    // Object 12 is a widget of the field two, not a field, so it isn't accepted in place of its
    // field. The message shows the reference itself where a name would stand.
    auto missing = delete_field_object(doc, {12, 0});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "there is no field named \"ObjRef { num: 12, generation: 0 }\"");
}

// Objects 100 to 2099 are pages that all refer to array 8. Dropping 20 must change that one array,
// leave 21 in it and not touch the page dictionaries; page 100 stands for the rest.
TEST(DropFromPages, SharedAnnotsArrayRewrittenOnce) {
    std::map<std::uint32_t, std::string> objects;
    std::string kids;
    constexpr int kPages = 2000;
    for (int i = 0; i < kPages; ++i) {
        const auto n = static_cast<std::uint32_t>(100 + i);
        objects[n] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>";
        kids += std::to_string(n) + " 0 R ";
    }
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
    objects[8] = "[20 0 R 21 0 R]";
    auto doc = doc_of(objects);
    ASSERT_TRUE(drop_from_pages(doc, {{20, 0}}));
    EXPECT_EQ(ref_nums(doc.get(8, 0).get()), (std::vector<std::uint32_t>{21}));
    EXPECT_FALSE(doc.is_edited(100));
}

// A radio group 10 of three buttons (on states a, b, c) with Opt.
Document radio_doc(const std::string& group_extra, const std::array<const char*, 3>& states) {
    // group_extra goes into the group's dictionary, for entries such as Opt, V and DV. states sets
    // the AS of the three buttons in order, independently of their on states, which are fixed as
    // a, b and c.
    std::map<std::uint32_t, std::string> objects{
        {4, "<< /Fields [10 0 R] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [11 0 R 12 0 R 13 0 R] >>"},
        {10, "<< /T (r) /FT /Btn /Ff 49152 /Kids [11 0 R 12 0 R 13 0 R] " + group_extra + " >>"}};
    const char* on[] = {"a", "b", "c"};
    // Buttons get objects 11 to 13, so button i has the same index in Kids, in Opt and in the
    // states given.
    for (int i = 0; i < 3; ++i) {
        objects[11 + i] = std::string("<< /Type /Annot /Subtype /Widget /Parent 10 0 R /P 3 0 R /Rect [0 0 20 20] ") +
                          "/AS /" + states[i] + " /AP << /N << /" + on[i] + " 20 0 R /Off 20 0 R >> >> >>";
    }
    objects[20] = "<< /BBox [0 0 20 20] /Length 0 >>stream\n\nendstream";
    return doc_of(objects, "/AcroForm 4 0 R");
}

// Removing button 1 also removes entry 1 of Opt, since the two lists match by position: (A) (B)
// (C) becomes (A) (C), and button c keeps its own label. No remaining button has the on state b,
// so V and DV, which both named it, go to Off.
TEST(DeleteWidget, AdjustsOptValueAndDefault) {
    auto doc = radio_doc("/Opt [(A) (B) (C)] /V /b /DV /b", {"Off", "b", "Off"});
    ASSERT_TRUE(delete_widget(doc, "r", 1));
    const Dict g = dict_at(doc, 10);
    EXPECT_EQ(ref_nums(g.get("Kids")), (std::vector<std::uint32_t>{11, 13}));
    ASSERT_EQ(g.get("Opt")->as_array()->size(), 2u);
    EXPECT_EQ(g.get("Opt")->as_array()->at(1).as_string()->to_text(), "C");
    EXPECT_EQ(g.name("V"), std::optional<std::string_view>("Off"));
    EXPECT_EQ(g.name("DV"), std::optional<std::string_view>("Off"));
    EXPECT_EQ(ref_nums(dict_at(doc, 3).get("Annots")), (std::vector<std::uint32_t>{11, 13}));

    // Two widgets are left, with indexes 0 and 1. Index 2 is refused, and the message counts from
    // 1.
    auto refused = delete_widget(doc, "r", 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "r has no widget 3");
}

// Both buttons share the on state a. After one is deleted the other can still show it, so V and DV
// must stay; resetting them whenever the deleted button was the chosen one would lose a valid
// value.
TEST(DeleteWidget, ButtonsInUnisonKeepValueAndDefault) {
    auto doc = three_pages(
        {{4, "<< /Fields [10 0 R] >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [11 0 R 12 0 R] >>"},
         {10, "<< /T (r) /FT /Btn /Ff 49152 /Kids [11 0 R 12 0 R] /V /a /DV /a >>"},
         {11, "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /P 3 0 R /Rect [0 0 20 20] /AS /a /AP << /N << /a 20 "
              "0 R /Off 20 0 R >> >> >>"},
         {12, "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /P 3 0 R /Rect [0 0 20 20] /AS /a /AP << /N << /a 20 "
              "0 R /Off 20 0 R >> >> >>"},
         {20, "<< /BBox [0 0 20 20] /Length 0 >>stream\n\nendstream"}},
        "/AcroForm 4 0 R");
    ASSERT_TRUE(delete_widget(doc, "r", 0));
    const Dict g = dict_at(doc, 10);
    EXPECT_EQ(g.name("V"), std::optional<std::string_view>("a"));
    EXPECT_EQ(g.name("DV"), std::optional<std::string_view>("a"));
    EXPECT_EQ(ref_nums(g.get("Kids")), (std::vector<std::uint32_t>{12}));
}

// A field without widgets isn't kept: taking away the last one deletes the whole field.
TEST(DeleteWidget, LastWidgetTakesTheField) {
    auto doc = deletion_doc();
    ASSERT_TRUE(delete_widget(doc, "one", 0));
    EXPECT_FALSE(named(read::fields(doc), "one"));
}

TEST(DuplicateField, SplitsThenCopiesOntoNewPagesOnly) {
    auto doc = three_pages(
        {{4, "<< /Fields [10 0 R] >>"},
         {6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>"},
         {10, "<< /T (d) /FT /Tx /V (v) /Type /Annot /Subtype /Widget /Rect [5 5 90 25] /P 6 0 R /StructParent 3 "
              "/AA << /K << /S /JavaScript /JS (1;) >> /Fo << /S /JavaScript /JS (2;) >> >> >>"}},
        "/AcroForm 4 0 R");
    // Page index 2 exists and 3 doesn't. The whole list is checked before anything is changed, so
    // the call makes no copy on the good page, and field 10 isn't even split.
    auto refused = duplicate_field(doc, "d", {2, 3});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "page 4 does not exist");
    EXPECT_FALSE(doc.is_edited(10));
    auto made = duplicate_field(doc, "d", {1, 2});
    ASSERT_TRUE(made) << made.error().message();
    // The field is already on page 1 (object 6), so only page 2 (object 7) gets a copy and the
    // count is 1.
    EXPECT_EQ(*made, 1u);
    const Dict field = dict_at(doc, 10);
    EXPECT_FALSE(field.contains("Rect"));
    // The split divides the triggers: the keystroke script K belongs to the field, and the focus
    // script Fo goes with the widget.
    EXPECT_EQ(keys_of(*field.get("AA")->as_dict()), (std::vector<std::string>{"K"}));
    const auto kids = ref_nums(field.get("Kids"));
    ASSERT_EQ(kids.size(), 2u);
    const Dict split = dict_at(doc, kids[0]);
    EXPECT_EQ(keys_of(*split.get("AA")->as_dict()), (std::vector<std::string>{"Fo"}));
    const Dict copy = dict_at(doc, kids[1]);
    // StructParent is a widget's own key into the document's structure tree. The original keeps
    // it, and a copy with the same number would claim the original's place there.
    EXPECT_FALSE(copy.contains("StructParent"));
    EXPECT_TRUE(split.contains("StructParent"));
    EXPECT_EQ(copy.reference("P"), (ObjRef{7, 0}));
    EXPECT_EQ(copy.reference("Parent"), (ObjRef{10, 0}));
    // Page 6 now lists the split widget where it listed the merged field, and page 7 gains the
    // copy.
    EXPECT_EQ(ref_nums(dict_at(doc, 6).get("Annots")), (std::vector<std::uint32_t>{kids[0]}));
    EXPECT_EQ(ref_nums(dict_at(doc, 7).get("Annots")), (std::vector<std::uint32_t>{kids[1]}));
    auto fields = read::fields(doc);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].widgets.size(), 2u);
    // Asking again changes nothing: both pages hold the field by now, so the count is 0, which is
    // a success and not an error.
    EXPECT_EQ(duplicate_field(doc, "d", {1, 2}), 0u);
    values::testing::expect_qpdf_check(doc);
}

TEST(DuplicateField, PagesSharingAnAnnotsArrayGetOneCopyEach) {
    // Pages 2 and 3 list one Annots array: a copy appended to it would show
    // on both, so each page gets an array of its own with its copy.
    auto doc = three_pages(
        {{4, "<< /Fields [10 0 R] >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>"},
         {6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 9 0 R >>"},
         {7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 9 0 R >>"},
         {9, "[]"},
         {10, "<< /T (d) /FT /Tx /Type /Annot /Subtype /Widget /Rect [5 5 90 25] /P 3 0 R >>"}},
        "/AcroForm 4 0 R");
    auto made = duplicate_field(doc, "d", {0, 1, 2});
    ASSERT_TRUE(made) << made.error().message();
    // Page 0 already holds the field, so three requested pages give two copies.
    EXPECT_EQ(*made, 2u);
    auto fields = read::fields(doc);
    const Field* d = named(fields, "d");
    ASSERT_TRUE(d);
    std::set<std::uint64_t> pages;
    for (const auto& w : d->widgets)
        if (w.page) pages.insert(*w.page);
    EXPECT_EQ(pages, (std::set<std::uint64_t>{0, 1, 2}));
    // Resolves the entry first, so the page's array is read whether it is inline or an object of
    // its own.
    auto annots_of = [&](std::uint32_t page) {
        auto listed = doc.resolve(*dict_at(doc, page).get("Annots"));
        return ref_nums(listed.get());
    };
    EXPECT_EQ(annots_of(6).size(), 1u);
    EXPECT_EQ(annots_of(7).size(), 1u);
    // One widget on each page isn't enough as proof, since a shared array with one entry would
    // pass that too; the two lists must also differ.
    EXPECT_NE(annots_of(6), annots_of(7));
    values::testing::expect_qpdf_check(doc);
}

TEST(DuplicateField, FieldListedAsAPageIsRefused) {
    // A damaged page tree lists the merged field d among its pages. Giving d
    // the Kids of its copies would make that entry a page-tree node: the
    // copy placed on it would vanish and the pages after it would move.
    for (const char* kids : {"[3 0 R 10 0 R 6 0 R]", "[3 0 R 6 0 R 10 0 R]"}) {
        SCOPED_TRACE(kids);
        auto doc = three_pages(
            {{2, std::string("<< /Type /Pages /Kids ") + kids + " /Count 3 >>"},
             {4, "<< /Fields [10 0 R] >>"},
             {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>"},
             {10, "<< /T (d) /FT /Tx /Type /Annot /Subtype /Widget /Rect [5 5 90 25] /P 3 0 R >>"}},
            "/AcroForm 4 0 R");
        // Confirms the starting point: object 10 really is counted as a page before the call, and
        // the same count must hold after the refusal.
        ASSERT_EQ(read::page_refs(doc).size(), 3u);
        auto made = duplicate_field(doc, "d", {0, 1, 2});
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(), "the page list holds d itself, so it can't be copied onto pages");
        EXPECT_FALSE(doc.is_edited(10));
        EXPECT_FALSE(doc.is_edited(6));
        EXPECT_EQ(read::page_refs(doc).size(), 3u);
    }
    // A widget of the field listed as a page gains no Kids: copying works
    // and every copy is found on its page.
    auto doc = three_pages(
        {{2, "<< /Type /Pages /Kids [3 0 R 11 0 R 6 0 R] /Count 3 >>"},
         {4, "<< /Fields [10 0 R] >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [11 0 R] >>"},
         {10, "<< /T (d) /FT /Tx /Kids [11 0 R] >>"},
         {11, "<< /Parent 10 0 R /Type /Annot /Subtype /Widget /Rect [5 5 90 25] /P 3 0 R >>"}},
        "/AcroForm 4 0 R");
    auto made = duplicate_field(doc, "d", {0, 1, 2});
    ASSERT_TRUE(made) << made.error().message();
    // Widget 11 sits on page 0, so copies go to index 1, which is object 11 itself acting as a
    // page, and to index 2.
    EXPECT_EQ(*made, 2u);
    const auto fields = read::fields(doc);
    ASSERT_TRUE(named(fields, "d"));
    std::set<std::uint64_t> pages;
    for (const auto& w : named(fields, "d")->widgets)
        if (w.page) pages.insert(*w.page);
    EXPECT_EQ(pages, (std::set<std::uint64_t>{0, 1, 2}));
}

// Triggers are divided by key and keep their order within each half. A half with no entries is
// absent rather than an empty dictionary, as with E and X alone.
TEST(SplitTriggers, WidgetAndFieldParts) {
    Dict aa;
    aa.set("E", Object::integer(1));
    aa.set("X", Object::integer(2));
    auto [w, f] = split_triggers(aa);
    ASSERT_TRUE(w);
    EXPECT_EQ(keys_of(*w), (std::vector<std::string>{"E", "X"}));
    EXPECT_FALSE(f);
    aa.set("K", Object::integer(3));
    aa.set("PV", Object::integer(4));
    aa.set("Zz", Object::integer(5));
    auto [w2, f2] = split_triggers(aa);
    // PV (page visible) belongs to the widget. K goes to the field, and so does the unknown key
    // Zz: whatever isn't a known widget trigger stays with the field.
    EXPECT_EQ(keys_of(*w2), (std::vector<std::string>{"E", "X", "PV"}));
    EXPECT_EQ(keys_of(*f2), (std::vector<std::string>{"K", "Zz"}));
}

// Starts from a field holding both sorts of entries and checks that each ends up on one side, in
// its old order. AA is the exception and appears on both, divided by trigger. Kids on the field
// and Parent on the widget are added last and tie the two together.
TEST(SplitMerged, WidgetKeysMoveAndFieldKeysStay) {
    auto doc = three_pages(
        {{4, "<< /Fields [10 0 R] >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>"},
         {8, "[10 0 R]"},
         {10, "<< /T (t) /FT /Tx /V (v) /DA (/Helv 0 Tf 0 g) /Ff 1 /Type /Annot /Subtype /Widget /Rect [0 0 9 9] "
              "/P 3 0 R /AS /Off /MK << >> /F 4 /BS << >> /Border [0 0 1] /H /P /StructParent 1 /A << /S /JavaScript "
              "/JS (x) >> /AA << /K 1 /Fo 2 /Bl 3 >> >>"}},
        "/AcroForm 4 0 R");
    auto fields = read::fields(doc);
    auto nw = split_merged(doc, fields[0], 0);
    ASSERT_TRUE(nw);
    const Dict f = dict_at(doc, 10);
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"T", "FT", "V", "DA", "Ff", "AA", "Kids"}));
    EXPECT_EQ(keys_of(*f.get("AA")->as_dict()), (std::vector<std::string>{"K"}));
    const Dict w = dict_at(doc, nw->num);
    EXPECT_EQ(keys_of(w), (std::vector<std::string>{"Type", "Subtype", "Rect", "P", "AS", "MK", "F", "BS", "Border",
                                                    "H", "StructParent", "A", "AA", "Parent"}));
    // The page lists its annotations through array 8, so the replacement has to happen in that
    // object: 10 gives way to the new widget's number.
    EXPECT_EQ(ref_nums(doc.get(8, 0).get()), (std::vector<std::uint32_t>{nw->num}));
}


// A run of additions through one reading of the form gives, step by step,
// the names, refusals and written document that adding each field on its own
// gives: every fixture with every run of requests.
struct RunRequest {
    std::uint64_t page;
    std::array<double, 4> rect;
    NewField kind;
    std::optional<std::string> name;
};

// Writes the whole document with default options, so two documents can be compared byte for byte.
// A failed write is recorded as a test failure before the empty vector is returned; two failed
// writes would otherwise compare as equal.
std::vector<std::uint8_t> saved_bytes(const Document& doc) {
    auto written = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    EXPECT_TRUE(written.has_value());
    return written ? std::vector<std::uint8_t>(written->begin(), written->end()) : std::vector<std::uint8_t>{};
}

// Turns results into text that can be compared and printed. The prefix keeps a returned name apart
// from an error message with the same wording.
std::vector<std::string> answers_of(const std::vector<Result<std::string>>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r ? "ok " + *r : "refused " + r.error().message());
    return out;
}

TEST(AddRun, SameAnswersAndBytesAsOneByOne) {
    const std::string pages3 = "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 3 >>";
    auto page = [](const std::string& extra) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + extra + " >>";
    };
    struct Fixture {
        const char* what;
        std::map<std::uint32_t, std::string> objects;
        std::string catalog;
    };
    const std::string text_field = "/Type /Annot /Subtype /Widget /FT /Tx /Rect [10 10 90 30] /P 3 0 R";
    // The fixtures vary what a list of remembered names depends on: whether a form exists and
    // where it is stored, named nodes that aren't fields, references to absent objects, and
    // widgets on a page that no form lists. Others vary how pages hold Annots, including object 3
    // standing as both page 0 and page 2.
    const std::vector<Fixture> fixtures = {
        {"no form", {{2, pages3}, {3, page("")}, {6, page("")}, {7, page("")}}, ""},
        {"form with fields, a branch and a loose named node",
         {{2, pages3},
          {3, page("/Annots [10 0 R 12 0 R]")},
          {6, page("")},
          {7, page("")},
          {8, "<< /Fields [10 0 R 11 0 R 13 0 R] /NeedAppearances true /DA (/Helv 9 Tf 0 g) /Q 1 >>"},
          {10, "<< " + text_field + " /T (Name) /V (x) >>"},
          {11, "<< /T (Parent) /Kids [12 0 R] >>"},
          {12, "<< " + text_field + " /T (kid) /Parent 11 0 R >>"},
          {13, "<< /T (Loose) >>"}},
         "/AcroForm 8 0 R"},
        {"pages sharing an Annots array",
         {{2, pages3},
          {3, page("/Annots 20 0 R")},
          {6, page("/Annots 20 0 R")},
          {7, page("/Annots 21 0 R")},
          {20, "[]"},
          {21, "[]"}},
         ""},
        {"a page listed twice",
         {{2, "<< /Type /Pages /Kids [3 0 R 6 0 R 3 0 R] /Count 3 >>"},
          {3, page("/Annots 20 0 R")},
          {6, page("")},
          {20, "[]"}},
         ""},
        {"form in the catalog, Fields an indirect array",
         {{2, pages3}, {3, page("/Annots [10 0 R]")}, {6, page("")}, {7, page("")}, {9, "[10 0 R]"},
          {10, "<< " + text_field + " /T (Name) >>"}},
         "/AcroForm << /Fields 9 0 R >>"},
        {"AcroForm naming no dictionary", {{2, pages3}, {3, page("")}, {6, page("")}, {7, page("")}, {8, "5"}},
         "/AcroForm 8 0 R"},
        {"entries naming objects that do not exist",
         {{2, pages3},
          {3, page("/Annots [40 0 R 41 0 R]")},
          {6, page("")},
          {7, page("")},
          {8, "<< /Fields [42 0 R 43 0 R] >>"}},
         "/AcroForm 8 0 R"},
        {"a page widget of no field", {{2, pages3}, {3, page("/Annots [30 0 R]")}, {6, page("")}, {7, page("")},
          {30, "<< " + text_field + " /T (Orphan) >>"}}, ""},
    };
    const NewField text = NewField::Text{false};
    const std::array<double, 4> r1{10, 700, 110, 720}, r2{120, 700, 220, 720}, r3{10, 600, 110, 620};
    struct Run {
        const char* what;
        std::vector<RunRequest> requests;
    };
    // No expected answers are written down, since they depend on the fixture: Name is free in a
    // document without a form and taken in one that has such a field. The requirement is that both
    // ways of adding agree. Unnamed fields and other kinds sit between plain cells to check that
    // names added the long way are known to the later short additions.
    const std::vector<Run> runs = {
        {"cells on every page",
         {{0, r1, text, "Qty_1"}, {1, r2, text, "Qty_2"}, {2, r3, text, "Qty_3"}, {0, r2, text, "Qty_4"},
          {1, r1, NewField::Text{true}, "  Qty_5  "}, {2, r1, text, "Qty_6"}}},
        {"a repeated name is refused", {{0, r1, text, "A"}, {0, r2, text, "B"}, {1, r1, text, "A"}}},
        {"names of the form's own nodes",
         {{0, r1, text, "First"}, {0, r2, text, "Parent"}}},
        {"beside a kid", {{0, r1, text, "First"}, {0, r2, text, "Parent.kid2"}, {0, r3, text, "Third"}}},
        {"the loose node's name", {{0, r1, text, "Loose"}}},
        {"an existing field's name", {{0, r1, text, "Name"}}},
        {"the page widget's name", {{0, r1, text, "Orphan"}}},
        {"other kinds between cells",
         {{0, r1, text, "One"},
          {0, r2, NewField::CheckBox{}, "Box"},
          {1, r1, text, std::nullopt},
          {1, r2, text, "Two"},
          {2, r1, NewField::Radio{"On", "Group"}, std::nullopt},
          {2, r2, text, "   "},
          {2, r3, text, "Three"},
          {0, r3, NewField::Combo{{"a", "b"}, true}, "Four"},
          {1, r3, text, "Text1"}}},
        {"refusals after additions",
         {{0, r1, text, "Fine"}, {9, r1, text, "Lost"}}},
        {"too small after additions", {{0, r1, text, "Fine"}, {0, {0, 0, 3.9, 10}, text, "Small"}}},
        {"dotted and unnamed", {{0, r1, text, "x.y"}, {0, r2, text, "x"}, {0, r3, text, "x.z"}}},
    };
    for (const auto& fixture : fixtures) {
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(fixture.what) + " / " + run.what);
            Document alone = doc_of(fixture.objects, fixture.catalog);
            // Copied before the first addition, so both ways start from the same document.
            Document batched = alone;
            std::vector<Result<std::string>> one_by_one, through_run;
            for (const auto& q : run.requests) {
                one_by_one.push_back(add_field(alone, q.page, q.rect, q.kind, q.name));
                // Stops at the first refusal, as does the loop below, so each list of answers ends
                // with the refusal if there was one and the saved files show the state right after
                // it.
                if (!one_by_one.back()) break;
            }
            // A new run for each pair, because the names it keeps describe one document.
            AddRun add_run;
            for (const auto& q : run.requests) {
                through_run.push_back(add_run.add(batched, q.page, q.rect, q.kind, q.name));
                if (!through_run.back()) break;
            }
            EXPECT_EQ(answers_of(through_run), answers_of(one_by_one));
            // Equal answers could still hide differences in object numbers or entry order; equal
            // files rule that out. A mismatch prints this message instead of the contents.
            EXPECT_TRUE(saved_bytes(batched) == saved_bytes(alone)) << "the saved files differ";
        }
    }
}

// The point of the run: a table of clean cells reads the form once.
TEST(AddRun, CleanCellsReadTheFormOnce) {
    auto doc = three_pages({{8, "<< /Fields [10 0 R] >>"},
                            {10, "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [1 1 9 9] /T (Name) /P 3 0 R >>"}},
                           "/AcroForm 8 0 R");
    AddRun run;
    // Spreads the cells over the three pages and gives each a strip 8 high, 10 above the last:
    // cell 20 lands on page 2 from y 200 to 208.
    for (int k = 1; k <= 20; ++k) {
        auto r = run.add(doc, static_cast<std::uint64_t>(k % 3), {10, 10.0 * k, 60, 10.0 * k + 8}, NewField::Text{},
                         "Cell" + std::to_string(k));
        ASSERT_TRUE(r) << r.error().message();
    }
    // The first addition reads the form and the other 19 rely on the names kept from it, with none
    // of them going through add_field.
    EXPECT_EQ(run.readings(), 1u);
    EXPECT_EQ(run.full_adds(), 0u);
    const auto fields = read::fields(doc);
    // 20 cells and the field Name that was there before. New fields go to the end of the form's
    // list, so the last one read is the last one added.
    ASSERT_EQ(fields.size(), 21u);
    EXPECT_EQ(fields.back().name, "Cell20");
    EXPECT_EQ(fields.back().widgets.at(0).page, 20u % 3);
    // A clash goes through the one-by-one addition, which refuses it.
    auto again = run.add(doc, 0, {10, 10, 60, 18}, NewField::Text{}, "Cell7");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "a field named \"Cell7\" already exists");
    // The long way is counted even when it ends in a refusal.
    EXPECT_EQ(run.full_adds(), 1u);
}

}  // namespace
}  // namespace dovel_forms::author::lifecycle
