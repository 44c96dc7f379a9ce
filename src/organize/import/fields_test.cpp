/*
 * Checks the field functions on small documents built from PDF object text. A test stores objects
 * under fixed numbers, calls one function and compares the returned renames or the stored objects
 * with what it expects. Numbers from 50 up mostly stand for imported fields, which are placed in
 * the target document before the call, because the functions take references into it.
 */
#include "organize/import/fields.h"

#include <gtest/gtest.h>

#include "organize/test_fixture.h"

namespace dovel_organize::import::fields {
namespace {

using dovel_cos::object::Object;
using fixture::Doc;
using fixture::parse;

ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

// The object must have a /T, as the looked-up entry is used without a test; for nameless nodes the
// tests ask contains("T") instead.
std::string t_of(const Document& doc, ObjRef r) {
    const auto* s = fixture::dict_at(doc, r).get("T")->as_string();
    return s ? s->to_text() : std::string();
}

// A target with fields named by `existing` (top-level, listed in /AcroForm
// /Fields as objects 10..) and imported fields (objects 50..).
struct Case {
    std::vector<std::string> existing;
    std::vector<std::string> imported;
    // Matches `imported` index by index, including the fields that keep their name.
    std::vector<std::string> expected_names;
    // Holds only the fields that change, in the order they were planned.
    Renames expected_renames;
};

TEST(FieldConflicts, RenamesFollowCountersAndAvoidIncomingNames) {
    // Row four shows Name skipping Name-1 because another incoming field bears it; row five shows
    // two imports clashing with each other in an empty target. The literals are split before "e"
    // because it is a hex digit and would otherwise be read as part of the \x9F escape.
    const Case cases[] = {
        {{"Name"}, {"Name"}, {"Name-1"}, {{"Name", "Name-1"}}},
        {{"Name", "Name-1"}, {"Name"}, {"Name-2"}, {{"Name", "Name-2"}}},
        {{"Name"}, {"Name", "Name"}, {"Name-1", "Name-2"}, {{"Name", "Name-1"}, {"Name", "Name-2"}}},
        {{"Name"}, {"Name", "Name-1"}, {"Name-2", "Name-1"}, {{"Name", "Name-2"}}},
        {{}, {"Same", "Same"}, {"Same", "Same-1"}, {{"Same", "Same-1"}}},
        {{"Other"}, {"Name"}, {"Name"}, {}},
        {{"Gr\xC3\xB6\xC3\x9F" "e"}, {"Gr\xC3\xB6\xC3\x9F" "e"}, {"Gr\xC3\xB6\xC3\x9F" "e-1"},
         {{"Gr\xC3\xB6\xC3\x9F" "e", "Gr\xC3\xB6\xC3\x9F" "e-1"}}},
    };
    for (const auto& k : cases) {
        Doc d = fixture::pages_doc(1);
        std::string list;
        for (std::size_t i = 0; i < k.existing.size(); ++i) {
            d.doc.set(10 + i, 0, parse("<< /FT /Tx >>"));
            // /T is set through PdfString::text rather than in the parsed text, so names beyond
            // ASCII are encoded the same way as when a rename writes them.
            d.doc.update_dict(R(10 + i), [&](Dict& f) { f.set("T", Object(dovel_cos::object::PdfString::text(k.existing[i]))); }).value();
            list += std::to_string(10 + i) + " 0 R ";
        }
        d.put(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + list + "] >> >>");
        std::vector<ObjRef> imported;
        for (std::size_t i = 0; i < k.imported.size(); ++i) {
            d.doc.set(50 + i, 0, parse("<< /FT /Tx >>"));
            d.doc.update_dict(R(50 + i), [&](Dict& f) { f.set("T", Object(dovel_cos::object::PdfString::text(k.imported[i]))); }).value();
            imported.push_back(R(50 + i));
        }
        // No page list or kept names are passed, so the function walks the pages itself and reads
        // the whole target.
        auto renames = resolve_field_conflicts(d.doc, imported);
        ASSERT_TRUE(renames);
        EXPECT_EQ(*renames, k.expected_renames) << k.imported[0];
        for (std::size_t i = 0; i < imported.size(); ++i) {
            EXPECT_EQ(t_of(d.doc, imported[i]), k.expected_names[i]) << i;
        }
    }
}

TEST(FieldConflicts, GroupsMoveWholeAndNamelessNodesPassThrough) {
    Doc d = fixture::pages_doc(1);
    // The target's field addr.zip is found through the widget on its page.
    d.put(3, "<< /Type /Page /Parent 2 0 R /Annots [12 0 R] >>");
    d.put(11, "<< /T (addr) /Kids [12 0 R] >>");
    // Climbing from this widget reaches 11, so the target holds "addr" and "addr.zip".
    d.put(12, "<< /Subtype /Widget /Rect [0 0 1 1] /FT /Tx /T (zip) /Parent 11 0 R >>");
    d.put(50, "<< /T (addr) /Kids [51 0 R 52 0 R] >>");
    d.put(51, "<< /FT /Tx /T (street) /Parent 50 0 R >>");
    d.put(52, "<< /FT /Tx /T (city) /Parent 50 0 R >>");
    d.put(60, "<< /Kids [61 0 R] >>");  // no /T
    d.put(61, "<< /FT /Tx /T (zip) /Parent 60 0 R >>");
    auto renames = resolve_field_conflicts(d.doc, {R(50), R(60)});
    ASSERT_TRUE(renames);
    // Only the group is renamed: street and city are then checked as addr-1.street and
    // addr-1.city, which are free.
    EXPECT_EQ(*renames, (Renames{{"addr", "addr-1"}}));
    EXPECT_EQ(t_of(d.doc, R(50)), "addr-1");
    EXPECT_EQ(t_of(d.doc, R(51)), "street");
    EXPECT_EQ(t_of(d.doc, R(61)), "zip");  // named as the top-level "zip": free
    EXPECT_FALSE(fixture::dict_at(d.doc, R(60)).contains("T"));
}

TEST(FieldConflicts, NodesDeeperThan32LevelsAreNotNamed) {
    Doc d = fixture::pages_doc(1);
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 11 0 R] >> >>");
    d.put(10, "<< /FT /Tx /T (shallow) >>");
    d.put(11, "<< /FT /Tx /T (deep) >>");
    // An imported chain of nameless nodes: "shallow" at depth 32, "deep" at 33.
    for (std::uint32_t i = 0; i < 33; ++i) d.put(100 + i, "<< /Kids [" + std::to_string(101 + i) + " 0 R] >>");
    // Replaces the last nameless node the loop made. Object 100 is at depth 0, so 132 is at depth
    // 32, the last level followed, and 133 is at 33.
    d.put(132, "<< /T (shallow) /Kids [133 0 R] >>");
    d.put(133, "<< /T (deep) >>");
    auto renames = resolve_field_conflicts(d.doc, {R(100)});
    ASSERT_TRUE(renames);
    // "deep" is taken in the target as well, but the walk stops above object 133, so no rename is
    // planned for it.
    EXPECT_EQ(*renames, (Renames{{"shallow", "shallow-1"}}));
}

TEST(RegisterFields, CreatesOrExtendsTheFormDictionary) {
    Doc none;  // no catalog at all
    // An empty list returns before the catalog is looked up; one field is enough to bring the
    // error.
    EXPECT_TRUE(register_fields(none.doc, {}));
    EXPECT_EQ(register_fields(none.doc, {R(5)}).error().message(), "the document has no page tree");

    Doc d = fixture::pages_doc(1);
    ASSERT_TRUE(register_fields(d.doc, {R(50), R(51), R(50)}));
    auto form = fixture::dict_at(d.doc, R(1)).reference("AcroForm");
    ASSERT_TRUE(form);
    // 50 was passed twice and is listed once.
    EXPECT_EQ(*fixture::dict_at(d.doc, *form).get("Fields"), parse("[50 0 R 51 0 R]"));
    // A newly created form holds /Fields and nothing else.
    EXPECT_EQ(fixture::dict_at(d.doc, *form).size(), 1u);

    Doc e = fixture::pages_doc(1);
    e.put(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 9 0 R /DA (/Helv 0 Tf) >> >>");
    e.put(9, "[50 0 R]");
    ASSERT_TRUE(register_fields(e.doc, {R(50), R(52)}));
    auto moved = fixture::dict_at(e.doc, R(1)).reference("AcroForm");
    ASSERT_TRUE(moved);  // the direct form dictionary became an object of its own
    // The array in object 9 was resolved and copied into the form, where 50 is not repeated and 52
    // follows it.
    EXPECT_EQ(*fixture::dict_at(e.doc, *moved).get("Fields"), parse("[50 0 R 52 0 R]"));
    EXPECT_TRUE(fixture::dict_at(e.doc, *moved).contains("DA"));
}

TEST(FieldAndWidget, SplitsKeysAndAdditionalActions) {
    Doc d;
    auto merged = parse(
        "<< /FT /Tx /T (a) /V (x) /Subtype /Widget /Rect [0 0 10 10] /F 4 /AA << /K 7 0 R /Fo 8 0 R >> >>");
    auto [field, widget] = field_and_widget(d.doc, *merged.as_dict());
    EXPECT_EQ(Object(field), parse("<< /FT /Tx /T (a) /V (x) /AA << /K 7 0 R >> >>"));
    // /Fo is a widget trigger and /K is not, so each half gets an /AA of its own.
    EXPECT_EQ(Object(widget), parse("<< /Subtype /Widget /Rect [0 0 10 10] /F 4 /AA << /Fo 8 0 R >> >>"));
    // Here /AA has no widget trigger, so the widget half gets no /AA, while the empty /MK is still
    // carried over like other widget keys.
    auto only_field = parse("<< /FT /Btn /AA << /C 1 0 R >> /MK << >> >>");
    auto [f2, w2] = field_and_widget(d.doc, *only_field.as_dict());
    EXPECT_EQ(Object(f2), parse("<< /FT /Btn /AA << /C 1 0 R >> >>"));
    EXPECT_EQ(Object(w2), parse("<< /MK << >> >>"));
}

TEST(AddKid, AppendsToTheDirectOrIndirectKids) {
    Doc d;
    // Covers three parents: 5 with an indirect /Kids, 7 with none, and 8, which is a number.
    d.put(5, "<< /T (p) /Kids 6 0 R >>").put(6, "[10 0 R]").put(7, "<< /T (q) >>").put(8, "7");
    ASSERT_TRUE(add_kid(d.doc, R(5), 11));
    EXPECT_EQ(fixture::at(d.doc, R(6)), parse("[10 0 R 11 0 R]"));
    // The parent still refers to object 6; only the array there has grown.
    EXPECT_EQ(fixture::at(d.doc, R(5)), parse("<< /T (p) /Kids 6 0 R >>"));
    ASSERT_TRUE(add_kid(d.doc, R(7), 12));
    EXPECT_EQ(fixture::at(d.doc, R(7)), parse("<< /T (q) /Kids [12 0 R] >>"));
    EXPECT_EQ(add_kid(d.doc, R(8), 13).error().message(), "object 8 0 R is not a dictionary");
}

}  // namespace
}  // namespace dovel_organize::import::fields
