/*
 * Checks how push button actions are named, decoded from PDF objects, listed for a field and
 * written back. Each test builds a small document with the Form helper, in which a field or its
 * widget refers to actions by object number, and then calls the reading or writing functions on
 * it. The set tests look at the raw dictionaries first and then read through the public calls, so
 * both the stored shape and the decoded meaning are pinned. Both also run expect_qpdf_check on the
 * edited document at their end.
 */
#include "forms/actions/actions.h"

#include <gtest/gtest.h>

#include "forms/read/lookups.h"
#include "forms/values/test_form.h"

namespace dovel_forms::actions {
namespace {

using read::testing::dict_at;
using values::testing::Form;
using values::testing::single_widgets;
using values::testing::widget_field;
using dovel_cos::object::Object;
using A = FieldAction;

TEST(TriggerIds, MatchedByteForByte) {
    for (auto t : kTriggers) EXPECT_EQ(Trigger::from_id(Trigger(t).id()), Trigger(t));
    EXPECT_EQ(Trigger::from_id("on_blur"), Trigger(Trigger::OnBlur));
    // An id must match exactly: other case, a hyphen, a leading space and the empty string all
    // give no trigger.
    for (const char* bad : {"ON_BLUR", "on-blur", " on_blur", ""}) EXPECT_FALSE(Trigger::from_id(bad)) << bad;
}

TEST(TriggerIds, EventNamesAndPresses) {
    const std::pair<Trigger::Value, const char*> names[] = {
        {Trigger::MouseUp, "Mouse Up"},       {Trigger::MouseDown, "Mouse Down"}, {Trigger::MouseEnter, "Mouse Enter"},
        {Trigger::MouseExit, "Mouse Exit"},   {Trigger::OnFocus, "Focus"},         {Trigger::OnBlur, "Blur"}};
    for (const auto& [t, name] : names) {
        EXPECT_EQ(Trigger(t).event_name(), name);
        EXPECT_EQ(Trigger(t).pressed(), t == Trigger::MouseUp || t == Trigger::MouseDown) << name;
    }
}

TEST(ReadAction, EachTypeDecodes) {
    struct Case {
        std::string action;
        std::optional<A> expected;
    };
    // An expected nullopt means that no action is decoded, which differs from an action whose text
    // is empty. A missing or wrongly typed detail often still decodes: /URI /name gives an empty
    // address, and /H 0 is not a boolean, so hide stays true. A /GoTo has no such fallback: a
    // named destination or a reference to something other than a page gives nothing.
    const std::vector<Case> cases = {
        {"<< /S /JavaScript /JS (x=1) >>", A::JavaScript{"x=1"}},
        {"<< /S /JavaScript >>", A::JavaScript{""}},
        {"<< /S /URI /URI (http://a) >>", A::URI{"http://a"}},
        {"<< /S /URI /URI /name >>", A::URI{""}},
        {"<< /S /ResetForm /Fields [(a) (b)] >>", A::ResetForm{{"a", "b"}}},
        {"<< /S /ResetForm >>", A::ResetForm{}},
        {"<< /S /Named /N /NextPage >>", A::Named{"NextPage"}},
        {"<< /S /Named /N 41 0 R >>", A::Named{""}},
        {"<< /S /GoTo /D [3 0 R /Fit] >>", A::GoTo{0}},
        {"<< /S /GoTo /D (named) >>", std::nullopt},
        {"<< /S /GoTo /D [41 0 R /Fit] >>", std::nullopt},
        {"<< /S /Hide /T [(a)] /H false >>", A::Hide{{"a"}, false}},
        {"<< /S /Hide /T (a) /H 0 >>", A::Hide{{"a"}, true}},
        {"<< /S /SubmitForm /F << /FS /URL /F (http://s) >> >>", A::SubmitForm{"http://s"}},
        {"<< /S /SubmitForm /F (http://t) >>", A::SubmitForm{"http://t"}},
        {"<< /S /Launch >>", A::Other{"Launch"}},
        {"<< /S 41 0 R >>", std::nullopt},
        {"[1 2]", std::nullopt},
    };
    for (const auto& c : cases) {
        Form f = single_widgets({"/FT /Btn /Ff 65536 /T (b) /A 40 0 R"});
        f.objects[40] = c.action;
        // Object 41 is a name rather than a page or an action. Cases that refer to it show that /N
        // and /S do not take their name through a reference.
        f.objects[41] = "/NextPage";
        auto doc = f.build();
        auto budget = read::form_budget();
        EXPECT_EQ(read(doc, Object(dovel_cos::object::ObjRef{40, 0}), read::page_refs(doc), budget), c.expected)
            << c.action;
    }
}

TEST(FieldActions, FirstWidgetOnlyAndAWinsOverU) {
    Form f;
    f.roots = {10};
    f.widgets = {11, 12};
    f.objects[10] = "<< /T (b) /FT /Btn /Ff 65536 /Kids [11 0 R 12 0 R] >>";
    // This widget has both /A and /AA /U, which compete for MouseUp; the listing must show Print
    // and not the URI.
    f.objects[11] = widget_field("/Parent 10 0 R /A << /S /Named /N /Print >> /AA << /U << /S /URI /URI (u) >> "
                                 "/Fo << /S /JavaScript /JS (f) >> >>");
    // The second widget's blur script must not show up in the listing, which is taken from the
    // first kid alone.
    f.objects[12] = widget_field("/Parent 10 0 R /AA << /Bl << /S /JavaScript /JS (blur) >> >>");
    auto doc = f.build();
    auto listed = field_actions(doc, "b");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, (TriggerActions{{Trigger::MouseUp, A::Named{"Print"}}, {Trigger::OnFocus, A::JavaScript{"f"}}}));
    EXPECT_EQ(field_actions(doc, "x").error().message(), "there is no field named \"x\"");
}

TEST(SetFieldActions, CompleteSetReplacesKeepsAndRemoves) {
    // Each action is an object of its own, so the object number left in /AA later tells whether an
    // entry was kept or replaced.
    Form f = single_widgets({"/FT /Btn /Ff 65536 /T (b) /A 30 0 R /AA << /Bl 31 0 R /Fo 32 0 R /E 33 0 R >>"});
    f.objects[30] = "<< /S /JavaScript /JS (up) >>";
    f.objects[31] = "<< /S /JavaScript /JS (blur) >>";
    f.objects[32] = "<< /S /JavaScript /JS (old) /Next 34 0 R >>";
    f.objects[33] = "<< /S /Launch >>";
    f.objects[34] = "<< /S /JavaScript /JS (tail) >>";
    auto doc = f.build();
    // The list is the whole wanted state: MouseUp is not in it, so /A goes. Of the two OnFocus
    // entries the first wins. Other keeps whatever is stored, even though its "x" differs from the
    // stored Launch.
    auto r = set_field_actions(doc, "b",
                               {{Trigger::OnBlur, A::JavaScript{"blur"}},
                                {Trigger::OnFocus, A::JavaScript{"new"}},
                                {Trigger::OnFocus, A::JavaScript{"ignored"}},
                                {Trigger::MouseEnter, A::Other{"x"}}});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    auto d = dict_at(doc, 10);
    EXPECT_FALSE(d.contains("A"));
    const auto* aa = d.get("AA")->as_dict();
    EXPECT_EQ(aa->get("Bl")->as_ref()->num, 31u);  // equal: untouched
    EXPECT_EQ(aa->get("E")->as_ref()->num, 33u);   // Other keeps
    auto focus = dict_at(doc, aa->get("Fo")->as_ref()->num);
    EXPECT_EQ(focus.get("JS")->as_string()->to_text(), "new");
    // Replacing the focus script must carry over /Next, or the chained action in object 34 would
    // be lost.
    EXPECT_EQ(focus.get("Next")->as_ref()->num, 34u);
    EXPECT_EQ(widget_scripts(doc, {10, 0}, Trigger::OnFocus), (std::vector<std::string>{"new", "tail"}));

    ASSERT_TRUE(set_field_actions(doc, "b", {}).has_value());
    d = dict_at(doc, 10);
    EXPECT_FALSE(d.contains("A"));
    // With no entries left /AA itself is removed, not left behind as an empty dictionary.
    EXPECT_FALSE(d.contains("AA"));
    values::testing::expect_qpdf_check(doc);
}

TEST(SetFieldActions, WrittenActionsReadBackAndUMovesToA) {
    Form f = single_widgets({"/FT /Btn /Ff 65536 /T (b) /AA << /U << /S /Launch >> >>"});
    auto doc = f.build();
    const TriggerActions wanted = {
        {Trigger::MouseUp, A::SubmitForm{""}},  {Trigger::MouseDown, A::ResetForm{}},
        {Trigger::MouseEnter, A::Hide{{}, false}}, {Trigger::MouseExit, A::GoTo{0}},
        {Trigger::OnFocus, A::URI{"http://\xc3\xa9"}}, {Trigger::OnBlur, A::JavaScript{"\xc3\xa9t\xc3\xa9"}},
    };
    ASSERT_TRUE(set_field_actions(doc, "b", wanted).has_value());
    auto d = dict_at(doc, 10);
    // MouseUp is written to /A, and the old /U has to leave /AA so that the event is not stored
    // twice.
    EXPECT_FALSE(d.get("AA")->as_dict()->contains("U"));
    auto submit = dict_at(doc, d.get("A")->as_ref()->num);
    EXPECT_EQ(submit.get("Flags")->as_int(), 4);
    EXPECT_EQ(*field_actions(doc, "b"), wanted);
    // GoTo counts pages from 0 while the message counts from 1, so GoTo{1} is reported as page 2.
    auto page = set_field_actions(doc, "b", {{Trigger::MouseUp, A::GoTo{1}}});
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().message(), "the document has no page 2");
    values::testing::expect_qpdf_check(doc);
}

}  // namespace
}  // namespace dovel_forms::actions
