// Filling, resetting and focusing fields through the dispatch: the value
// conversions, the messages, one undo step per fill, overflow warnings.
#include "automation/forms/form_fill.h"

#include <gtest/gtest.h>

#include "automation/json.h"
#include "engine/document.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
// A named namespace: the unity batch joins anonymous namespaces of test
// files that share helper names.
namespace form_fill_tool_test {

using nlohmann::json;

// The automation and the id of the form opened in it, so each test works on its own session. The
// id stays 0 until open_form has succeeded.
struct Opened {
    Automation a;
    std::int64_t id = 0;
};

// A page with text fields t (DV d) and small (a tiny box), a check box c,
// a radio group r of options 1 and 2, a multi-select list l and a
// read-only ro.
void open_form(Opened& o) {
    // The helper fills its argument and returns void because ASSERT_TRUE below needs a void
    // function. Most fields are merged with their widget, so one object stands in both /Annots and
    // /Fields; the radio group has its field in object 20 and its widgets in 21 and 22.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 21 0 R 22 0 R "
                "13 0 R 14 0 R] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R 20 0 R 13 0 R 14 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    b.object(10, "<< " + w + "/Rect [10 10 200 30] /FT /Tx /T (t) /DV (d) >>");
    // The box is 20 by 10 units with a fixed 12 point font, so a longer text overflows it. Field t
    // uses the form's default size 0, which means automatic sizing.
    b.object(11, "<< " + w + "/Rect [10 40 30 50] /FT /Tx /T (small) /DA (/Helv 12 Tf 0 g) >>");
    b.object(12, "<< " + w + "/Rect [10 60 30 80] /FT /Btn /T (c) /AP << /N << /Yes 6 0 R /Off 6 0 R >> >> >>");
    // The options 1 and 2 belong to the states 0 and 1. The shifted names expose a mix-up: option
    // "1" has to select state "0", although a state called "1" exists as well.
    b.object(20, "<< /FT /Btn /Ff 49152 /T (r) /Opt [(1) (2)] /Kids [21 0 R 22 0 R] >>");
    b.object(21, "<< " + w + "/Parent 20 0 R /Rect [10 90 30 110] /AP << /N << /0 6 0 R /Off 6 0 R >> >> >>");
    b.object(22, "<< " + w + "/Parent 20 0 R /Rect [40 90 60 110] /AP << /N << /1 6 0 R /Off 6 0 R >> >> >>");
    b.object(13, "<< " + w + "/Rect [10 120 100 200] /FT /Ch /Ff 2097152 /T (l) /Opt [(a) (b) (c)] >>");
    b.object(14, "<< " + w + "/Rect [10 210 100 230] /FT /Tx /Ff 1 /T (ro) >>");
    // One empty stream serves as the appearance for the on and off states of the check box and
    // both radio buttons.
    b.object(6, "<< /Length 0 >>\nstream\n\nendstream");
    const std::string text = b.build();
    auto id = o.a.session().open("f.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt);
    ASSERT_TRUE(id);
    o.id = static_cast<std::int64_t>(*id);
}

// Reduces a result to a string, so that a comparison with "ok" prints the tool's message when a
// call fails unexpectedly.
std::string err(const Output& r) { return r ? "ok" : r.error().message(); }

// Looks the field up in the document as it is now, so call it again after an edit instead of
// keeping the reference. An unknown name records a failure and returns the first field, since a
// reference must be returned.
const dovel_forms::Field& field(const Opened& o, const std::string& name) {
    const auto* doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    for (const auto& f : *doc->fields)
        if (f.name == name) return f;
    ADD_FAILURE() << name;
    return doc->fields->front();
}

TEST(FormFillTool, ValueForTable) {
    Opened o;
    open_form(o);
    using V = dovel_forms::FieldValue;
    // want holds either the converted value or the full error text; which of the two it holds
    // tells the loop whether the conversion should succeed.
    struct Case {
        std::string field;
        json value;
        std::variant<V, std::string> want;
    };
    // Written out again because the constant in form_fill.cpp is local to that file; a change to
    // the wording there makes this test fail.
    const std::string r1 =
        "use a string (text, radio option, choice), true/false (check box) or an array (multi-select list)";
    // The numeric radio rows show that 1, 1.0 and 1e0 all reach state "0" through option "1",
    // while 1.5 matches nothing and is passed on as text. A null clears a radio group but is
    // refused elsewhere.
    const Case cases[] = {
        {"t", 12345, V(V::Text{"12345"})},
        {"t", true, V(V::Text{"true"})},
        {"t", 2.5, V(V::Text{"2.5"})},
        {"t", nullptr, "t: " + r1},
        {"t", json::array(), "t: " + r1},
        {"c", true, V(V::Check{true})},
        {"c", "Yes", V(V::Text{"Yes"})},
        {"c", nullptr, "c: " + r1},
        {"c", json{{"widget", 1}}, V(V::Widget{0})},
        {"c", json{{"widget", 0}}, std::string("c: use {\"widget\": n} with n from 1")},
        {"c", json{{"widget", 1.5}}, std::string("c: use {\"widget\": n} with n from 1")},
        {"r", nullptr, V(V::Radio{std::nullopt})},
        {"r", 1, V(V::Radio{std::string("0")})},
        {"r", 1.0, V(V::Radio{std::string("0")})},
        {"r", json::parse("1e0"), V(V::Radio{std::string("0")})},
        {"r", 1.5, V(V::Radio{std::string("1.5")})},
        {"r", "2", V(V::Radio{std::string("1")})},
        {"r", false, V(V::Text{"false"})},
        {"r", json{{"widget", 9}}, std::string("r: there is no button 9 with an on state (the field has 2)")},
        {"l", "", V(V::Choice{})},
        {"l", json::array({"a", "c"}), V(V::Choice{{"a", "c"}})},
        {"l", json::array({"a", 1}), std::string("l: list values must be strings")},
        {"l", json{{"widget", 1}}, "l: " + r1},
    };
    // value_for only converts and writes nothing, so the rows can share one open form without
    // affecting one another.
    for (const auto& c : cases) {
        auto got = forms::value_for(field(o, c.field), c.value);
        if (const auto* want = std::get_if<V>(&c.want)) {
            ASSERT_TRUE(got) << c.field << " " << c.value.dump() << ": " << got.error().message();
            EXPECT_EQ(*got, *want) << c.field << " " << c.value.dump();
        } else {
            ASSERT_FALSE(got) << c.field << " " << c.value.dump();
            EXPECT_EQ(got.error().message(), std::get<std::string>(c.want));
            EXPECT_EQ(got.error().kind(), ToolError::Kind::Argument);
        }
    }
}

TEST(FormFillTool, NumberOption) {
    EXPECT_EQ(forms::number_option(json(3.0)), "3");
    EXPECT_EQ(forms::number_option(json(3)), "3");
    EXPECT_EQ(forms::number_option(json(-2.0)), "-2");
    // Negative zero passes through an integer and loses its sign.
    EXPECT_EQ(forms::number_option(json(-0.0)), "0");
    EXPECT_EQ(forms::number_option(json(2.5)), "2.5");
    // This is 2^53, the first magnitude that is not shortened, so it keeps the ".0" of the JSON
    // writer.
    EXPECT_EQ(forms::number_option(json(9007199254740992.0)), "9007199254740992.0");
}

TEST(FormFillTool, ArgumentMessages) {
    Opened o;
    open_form(o);
    struct Case {
        json args;
        std::string message;
    };
    // The first row has a bad id and empty values together, which pins the order: the document is
    // looked up before the values are examined. The rows for ro and r convert without error and
    // are refused when the edit is applied.
    const Case cases[] = {
        {{{"doc", 99}, {"values", json::object()}}, "no open document with id 99 (see doc_list)"},
        {{{"doc", o.id}}, "form_fill: missing argument values"},  // the dispatch's schema check
        {{{"doc", o.id}, {"values", json::array()}}, "values must be an object of field name → value"},
        {{{"doc", o.id}, {"values", "x"}}, "values must be an object of field name → value"},
        {{{"doc", o.id}, {"values", json::object()}}, "values is empty"},
        {{{"doc", o.id}, {"values", {{"t", "x"}, {"zz", "y"}}}}, "there is no field named \"zz\" (see form_fields)"},
        {{{"doc", o.id}, {"values", {{"ro", "x"}}}}, "\"ro\" is read-only"},
        {{{"doc", o.id}, {"values", {{"r", "3"}}}}, "\"r\" has no option \"3\" (options: 1, 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(o.a.call("form_fill", c.args)), c.message) << c.args.dump();
    // One row pairs a good value for t with the unknown name zz. t must still be empty, since the
    // names are resolved before any edit is applied.
    EXPECT_EQ(field(o, "t").values, std::vector<std::string>{});  // nothing applied
}

TEST(FormFillTool, FillsInOneUndoStepAndWarnsOfOverflow) {
    Opened o;
    open_form(o);
    // A single value takes the path without a batch, and becomes the earlier undo step that the
    // end of the test relies on.
    auto one = o.a.call("form_fill", {{"doc", o.id}, {"values", {{"t", "hello"}}}});
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(std::get<json>(one->front())["filled"], 1);
    // Four values go through the batch. The number 2 for r means option "2", which is stored as
    // state "1".
    auto many = o.a.call("form_fill", {{"doc", o.id},
                                       {"values", {{"c", true}, {"l", json::array({"c", "a"})}, {"r", 2},
                                                   {"small", "a text far too long for its box"}}}});
    ASSERT_TRUE(many) << many.error().message();
    const json& result = std::get<json>(many->front());
    EXPECT_EQ(result["filled"], 4);
    ASSERT_TRUE(result.contains("warnings"));
    // Just the small box overflows, so the three other fields must add no warning.
    ASSERT_EQ(result["warnings"].size(), 1u);
    const std::string warning = result["warnings"][0];
    // rfind with position 0 tests for a prefix. The rest of the message depends on the measured
    // overflow and is checked only for its fixed ending.
    EXPECT_EQ(warning.rfind("form field \"small\" (page 1): ", 0), 0u) << warning;
    EXPECT_NE(warning.find(", so the box shows only part of it (the whole value is saved)"), std::string::npos);
    EXPECT_EQ(field(o, "t").values, std::vector<std::string>{"hello"});
    EXPECT_EQ(field(o, "c").values, std::vector<std::string>{"Yes"});
    // The list keeps the order given in the call, c before a, not the order of its options.
    EXPECT_EQ(field(o, "l").values, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(field(o, "r").values, std::vector<std::string>{"1"});
    // One undo takes the whole second fill back.
    ASSERT_EQ(err(o.a.call("edit_undo", {{"doc", o.id}})), "ok");
    // Had the batch left one step per field, a single undo would have left some of the four values
    // in place. The value of t shows that the first fill is a separate step.
    EXPECT_TRUE(field(o, "c").values.empty());
    EXPECT_EQ(field(o, "t").values, std::vector<std::string>{"hello"});
}

// Checks the lookup for many names against the lookup for one name, so that both give the same
// answer for the same field.
TEST(FormFillTool, OverflowsOfManyNamesThroughOneIndex) {
    Opened o;
    open_form(o);
    ASSERT_EQ(err(o.a.call("form_fill", {{"doc", o.id}, {"values", {{"t", "x"}, {"small", "a long value"}}}})), "ok");
    const auto* doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    ASSERT_TRUE(doc);
    // A partial name, an unknown name and a repeated name among them.
    const std::vector<std::string> names = {"small", "t", "nope", "smal", "", "c", "small"};
    // "smal" and the empty string are prefixes of a real name and must not match it. The repeated
    // "small" is answered in both of its places, and unknown names give an empty slot instead of
    // an error.
    const std::vector<bool> overflows = {true, false, false, false, false, false, true};
    const auto got = doc->field_overflows(names);
    ASSERT_EQ(got.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(got[i].has_value(), overflows[i]) << names[i];
        const auto one = doc->field_overflow(names[i]);
        ASSERT_EQ(one.has_value(), got[i].has_value()) << names[i];
        // Past this point both optionals hold a value, because their presence was just compared
        // and this one is set.
        if (!one) continue;
        EXPECT_EQ(one->first.reference, got[i]->first.reference);
        EXPECT_EQ(one->second, got[i]->second);
        // Pages count from 0 here; the warning text adds 1 and shows "page 1".
        EXPECT_EQ(got[i]->first.page, std::optional<std::uint64_t>(0));
    }
    EXPECT_TRUE(doc->field_overflows({}).empty());
}

TEST(FormFillTool, ResetAndFocus) {
    Opened o;
    open_form(o);
    ASSERT_EQ(err(o.a.call("form_fill", {{"doc", o.id}, {"values", {{"t", "x"}, {"small", "y"}}}})), "ok");
    // Naming t restores its /DV value "d", and small keeps "y" because it was not named.
    ASSERT_EQ(err(o.a.call("form_reset", {{"doc", o.id}, {"fields", {"t"}}})), "ok");
    EXPECT_EQ(field(o, "t").values, std::vector<std::string>{"d"});
    EXPECT_EQ(field(o, "small").values, std::vector<std::string>{"y"});
    // With no names the whole form is reset; small has no /DV, so it ends up empty.
    ASSERT_EQ(err(o.a.call("form_reset", {{"doc", o.id}})), "ok");
    EXPECT_TRUE(field(o, "small").values.empty());
    // This message comes from applying the reset, not from form_fill.cpp, and has no "(see
    // form_fields)" hint.
    EXPECT_EQ(err(o.a.call("form_reset", {{"doc", o.id}, {"fields", {"nope"}}})), "there is no field named \"nope\"");
    struct Case {
        json args;
        std::string message;
    };
    // The event is compared with its case, so "Enter" is refused. Field t has one widget, so 0 and
    // 2 lie just outside the range on either side.
    const Case cases[] = {
        {{{"doc", o.id}, {"event", "Enter"}, {"field", "t"}}, "event must be enter or exit, not \"Enter\""},
        {{{"doc", o.id}, {"event", "enter"}, {"field", "zz"}}, "there is no field named \"zz\" (see form_fields)"},
        {{{"doc", o.id}, {"event", "exit"}, {"field", "t"}, {"widget", 2}}, "widget must be 1 to 1 for \"t\""},
        {{{"doc", o.id}, {"event", "enter"}, {"field", "t"}, {"widget", 0}}, "widget must be 1 to 1 for \"t\""},
    };
    for (const auto& c : cases) EXPECT_EQ(err(o.a.call("form_focus", c.args)), c.message) << c.args.dump();
    // Leaves out the widget, which then defaults to 1. Field t has no scripts, so the lists are
    // empty and nothing changes, yet all five keys are still present.
    auto focus = o.a.call("form_focus", {{"doc", o.id}, {"event", "enter"}, {"field", "t"}});
    ASSERT_TRUE(focus) << focus.error().message();
    EXPECT_EQ(dovel_automation::json::write_compact(std::get<json>(focus->front())),
              R"({"alerts":[],"changed":false,"console":[],"errors":[],"requests":[]})");
}

}  // namespace form_fill_tool_test
}  // namespace dovel_automation
