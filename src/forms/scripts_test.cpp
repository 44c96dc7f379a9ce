#include "forms/scripts.h"

#include <gtest/gtest.h>

#include "forms/read/reader.h"
#include "forms/values/test_form.h"

namespace dovel_forms::scripting {
namespace {

using read::testing::dict_at;
using read::testing::doc_of;
using values::testing::Form;
using values::testing::single_widgets;
using values::testing::widget_field;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string js_at(const dovel_cos::document::Document& doc, const Object* ref) {
    if (!ref || !ref->as_ref()) return "-";
    auto d = dict_at(doc, ref->as_ref()->num);
    const auto* js = d.get("JS");
    return js && js->as_string() ? js->as_string()->to_text() : "?";
}

TEST(FieldScripts, EventsAreStoredWhereTheyBelong) {
    Form f = single_widgets({"/FT /Tx /T (t) /AA 30 0 R"});
    f.objects[30] = "<< /K 31 0 R >>";
    f.objects[31] = "<< /S /JavaScript /JS (k) >>";
    auto doc = f.build();
    ASSERT_TRUE(set_field_script(doc, "t", "format", std::string("fmt")).has_value());
    auto d = dict_at(doc, 10);
    const auto* aa = d.get("AA");
    ASSERT_TRUE(aa && aa->as_dict());
    EXPECT_TRUE(aa->as_dict()->contains("K"));
    EXPECT_EQ(js_at(doc, aa->as_dict()->get("F")), "fmt");
    ASSERT_TRUE(set_field_script(doc, "t", "format", std::nullopt).has_value());
    ASSERT_TRUE(set_field_script(doc, "t", "keystroke", std::nullopt).has_value());
    EXPECT_FALSE(dict_at(doc, 10).contains("AA"));
}

TEST(FieldScripts, UnknownEventsAndFieldsAreRefused) {
    auto doc = single_widgets({"/FT /Tx /T (t)"}).build();
    for (const char* e : {"Keystroke", "mouseup", "MOUSE_UP", ""}) {
        auto r = set_field_script(doc, "t", e, std::string("x"));
        ASSERT_FALSE(r.has_value()) << e;
        EXPECT_EQ(r.error().message(), fmt::format("unknown field event \"{}\" (keystroke, format, validate, "
                                                   "calculate, mouse_up)", e));
    }
    auto missing = set_field_script(doc, "nope", "format", std::string("x"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "there is no field named \"nope\"");
}

TEST(FieldScripts, MouseUpGivesEveryWidgetItsOwnAction) {
    Form f;
    f.roots = {10};
    f.widgets = {11, 12, 13};
    f.objects[10] = "<< /T (r) /FT /Btn /Ff 49152 /Kids [11 0 R 12 0 R 13 0 R] >>";
    for (std::uint32_t w : {11u, 12u, 13u}) f.objects[w] = widget_field("/Parent 10 0 R /AP << /N << /On 5 0 R >> >>");
    auto doc = f.build();
    ASSERT_TRUE(set_field_script(doc, "r", "mouse_up", std::string("go()")).has_value());
    std::set<std::uint32_t> actions;
    for (std::uint32_t w : {11u, 12u, 13u}) {
        auto d = dict_at(doc, w);
        EXPECT_EQ(js_at(doc, d.get("A")), "go()");
        actions.insert(d.get("A")->as_ref()->num);
    }
    EXPECT_EQ(actions.size(), 3u);
}

TEST(FieldScripts, CalculateKeepsTheCalculationOrderInStep) {
    Form f = single_widgets({"/FT /Tx /T (a)", "/FT /Tx /T (b) /AA << /C 30 0 R >>"});
    f.objects[30] = "<< /S /JavaScript /JS (x) >>";
    f.acroform_extra = "/CO [11 0 R 11 0 R]";
    auto doc = f.build();
    ASSERT_TRUE(set_field_script(doc, "a", "calculate", std::string("event.value = 1")).has_value());
    ASSERT_TRUE(set_field_script(doc, "b", "calculate", std::nullopt).has_value());
    const auto form = dict_at(doc, 4);
    const auto* co = form.get("CO");
    ASSERT_TRUE(co && co->as_array());
    ASSERT_EQ(co->as_array()->size(), 1u);
    EXPECT_EQ(co->as_array()->front().as_ref()->num, 10u);
}

TEST(FieldScripts, ChainedScriptsFollowNextDepthFirstAndStop) {
    std::map<std::uint32_t, std::string> objs;
    objs[10] = "<< /S /JavaScript /JS (A) /Next [11 0 R 13 0 R] >>";
    objs[11] = "<< /S /JavaScript /JS (B) /Next 12 0 R >>";
    objs[12] = "<< /S /JavaScript /JS (D) /Next 10 0 R >>";
    objs[13] = "<< /S /URI /URI (x) /Next 14 0 R >>";
    objs[14] = "<< /S /JavaScript /JS (C) >>";
    std::string many;
    for (int i = 0; i < 300; ++i) many += "<< /S /JavaScript /JS (s" + std::to_string(i) + ") >> ";
    objs[20] = "[" + many + "]";
    auto doc = doc_of(objs);
    EXPECT_EQ(chained_scripts(doc, Object(ObjRef{10, 0})), (std::vector<std::string>{"A", "B", "D", "C"}));
    auto lots = chained_scripts(doc, Object(ObjRef{20, 0}));
    EXPECT_EQ(lots.size(), 255u);
    EXPECT_EQ(lots.back(), "s254");
    EXPECT_TRUE(chained_scripts(doc, std::nullopt).empty());
}

TEST(DocumentScripts, NamedScriptsAreSortedAndTreesWalkedOnce) {
    std::map<std::uint32_t, std::string> objs;
    objs[20] = "<< /Kids [21 0 R 21 0 R << /Names [(z) 30 0 R] >> 22 0 R] >>";
    objs[21] = "<< /Names [(b) 30 0 R (a) 31 0 R (odd)] >>";
    objs[22] = "<< /Names [(a) 30 0 R /notastring 31 0 R] >>";
    objs[30] = "<< /S /JavaScript /JS (two) >>";
    objs[31] = "<< /S /JavaScript /JS (one) >>";
    auto doc = doc_of(objs, "/Names << /JavaScript 20 0 R >>");
    EXPECT_EQ(document_scripts_named(doc), (Pairs{{"a", "one"}, {"a", "two"}, {"b", "two"}}));
    EXPECT_EQ(document_scripts(doc), (std::vector<std::string>{"one", "two", "two"}));
}

TEST(DocumentScripts, CyclesAndWideTreesAreBounded) {
    std::map<std::uint32_t, std::string> objs;
    objs[20] = "<< /Kids [21 0 R] >>";
    objs[21] = "<< /Kids [20 0 R 21 0 R] /Names [(x) 30 0 R] >>";
    objs[30] = "<< /S /JavaScript /JS (s) >>";
    auto doc = doc_of(objs, "/Names << /JavaScript 20 0 R >>");
    EXPECT_EQ(document_scripts_named(doc), (Pairs{{"x", "s"}}));
}

TEST(DocumentScripts, SettingWritesOneSortedInlineRoot) {
    auto doc = doc_of({});
    ASSERT_TRUE(set_document_script(doc, "init", std::string("var a = 1;")).has_value());
    ASSERT_TRUE(set_document_script(doc, "b", std::string("b()")).has_value());
    ASSERT_TRUE(set_document_script(doc, "init", std::string("var a = 2;")).has_value());
    EXPECT_EQ(document_scripts_named(doc), (Pairs{{"b", "b()"}, {"init", "var a = 2;"}}));
    auto cat = dict_at(doc, 1);
    const auto* names = cat.get("Names");
    ASSERT_TRUE(names && names->as_dict());
    const auto* tree = names->as_dict()->get("JavaScript");
    ASSERT_TRUE(tree && tree->as_dict());
    EXPECT_EQ(tree->as_dict()->len(), 1u);
    EXPECT_EQ(tree->as_dict()->get("Names")->as_array()->size(), 4u);
    ASSERT_TRUE(set_document_script(doc, "b", std::nullopt).has_value());
    ASSERT_TRUE(set_document_script(doc, "init", std::nullopt).has_value());
    EXPECT_TRUE(document_scripts_named(doc).empty());
    values::testing::expect_qpdf_check(doc);
}

TEST(DocumentScripts, TreesWithKidsAreRefusedUnchanged) {
    std::map<std::uint32_t, std::string> objs;
    objs[20] = "<< /Kids [21 0 R] >>";
    objs[21] = "<< /Names [(a) 30 0 R] >>";
    objs[30] = "<< /S /JavaScript /JS (s) >>";
    auto doc = doc_of(objs, "/Names << /JavaScript 20 0 R /Dests 40 0 R >>");
    auto r = set_document_script(doc, "b", std::string("x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the document's JavaScript name tree has kids; edit it with a full editor");
    EXPECT_TRUE(doc.modified_objects().empty());
}

TEST(DocumentScripts, DocumentActionsByEvent) {
    std::map<std::uint32_t, std::string> objs;
    objs[30] = "<< /S /JavaScript /JS (open) /Next 31 0 R >>";
    objs[31] = "<< /S /JavaScript /JS (more) >>";
    objs[32] = "<< /S /JavaScript /JS (print) >>";
    auto doc = doc_of(objs, "/OpenAction 30 0 R /AA << /WP 32 0 R >>");
    EXPECT_EQ(document_action_scripts(doc, 0), (std::vector<std::string>{"open", "more"}));
    EXPECT_TRUE(document_action_scripts(doc, 1).empty());
    EXPECT_EQ(document_action_scripts(doc, 2), (std::vector<std::string>{"print"}));
}

}  // namespace
}  // namespace dovel_forms::scripting
