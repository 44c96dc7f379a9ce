/*
 * Checks the form reader on small documents built from text: stored values and indices, parsed
 * scripts and button actions, page and name lookups, and tab order. Where a test runs a table, it
 * builds a fresh document for each case and prints the case's text on failure. The tests of
 * on-states need no document, as check_field fills a Field in memory.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <string>

#include "cos/document/document.h"
#include "forms/read/actions.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/read/values.h"
#include "forms/tab_order.h"
#include "forms/read/test_docs.h"
#include "testing/pdf_builder.h"

namespace dovel_forms::read {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using testing::dict_at;
using testing::doc_of;



TEST(FormValues, ValuesOfTable) {
    auto doc = doc_of({{10, "<< /Length 5 >>\nstream\nhello\nendstream"}, {11, "(Off)"}});
    auto budget = form_budget();
    struct Case {
        std::string body;
        std::vector<std::string> want;
    };
    // Off as a lone value gives nothing, directly or through object 11, while the same entry
    // inside an array is kept. Object 10 is a stream whose five bytes become one value, and a
    // number such as 42 gives none.
    const Case cases[] = {
        {"/Off", {}}, {"()", {}}, {"(x)", {"x"}}, {"/A#23b", {"A#23b"}}, {"[/Off () (y)]", {"Off", "", "y"}},
        {"10 0 R", {"hello"}}, {"11 0 R", {}}, {"[11 0 R]", {"Off"}}, {"42", {}},
    };
    for (const auto& c : cases) {
        auto d = doc_of({{10, "<< /Length 5 >>\nstream\nhello\nendstream"}, {11, "(Off)"}, {12, "<< /V " + c.body + " >>"}});
        auto holder = dict_at(d, 12);
        EXPECT_EQ(values_of(d, holder.get("V"), budget), c.want) << c.body;
    }
    EXPECT_TRUE(values_of(doc, nullptr, budget).empty());
}

TEST(FormValues, ListedIndicesAndSelection) {
    struct Case {
        std::string i;
        std::optional<std::vector<std::uint64_t>> want;
    };
    // With three options, 0 0 repeats, 1 0 descends, 3 is one past the last position and 0.5 is
    // not whole, while 1.0 counts as 1. Four elements are too many for three options, and an empty
    // array is a valid empty list, not none.
    const Case cases[] = {{"[0 0]", std::nullopt}, {"[1 0]", std::nullopt}, {"[3]", std::nullopt},
                          {"[0.5]", std::nullopt}, {"[1.0 2]", std::vector<std::uint64_t>{1, 2}},
                          {"[0 1 2 2]", std::nullopt}, {"[]", std::vector<std::uint64_t>{}}};
    for (const auto& c : cases) {
        auto d = doc_of({{12, "<< /I " + c.i + " >>"}});
        EXPECT_EQ(listed_indices(d, dict_at(d, 12), 3), c.want) << c.i;
    }
    const std::vector<std::pair<std::string, std::string>> opts{{"a", "A"}, {"b", "B"}};
    EXPECT_EQ(selected_options(opts, {"b", "a"}, std::vector<std::uint64_t>{0, 1}), (std::vector<std::uint64_t>{0, 1}));
    // A is the second text of its option, and only the first one is compared with values.
    EXPECT_TRUE(selected_options(opts, {"A"}, std::nullopt).empty());
    EXPECT_EQ(selected_options({{"a", "1"}, {"a", "2"}}, {"a"}, std::nullopt), (std::vector<std::uint64_t>{0}));
    // Index 0 names a, not b, so the indices are set aside and the value b is looked up instead.
    EXPECT_EQ(selected_options(opts, {"b"}, std::vector<std::uint64_t>{0}), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(option_positions_in({1, 0}, {{"a", "A"}, {"a", "A"}}, {{"a", "A"}, {"a", "A"}}),
              (std::optional<std::vector<std::uint64_t>>{{0, 1}}));
    EXPECT_EQ(option_positions_in({2}, {{"a", "A"}}, {{"a", "A"}}), std::nullopt);
}

// Builds a check box field with one widget per on-state; an empty optional makes a widget without
// one. Each option gets the same text for both of its strings.
Field check_field(std::vector<std::optional<std::string>> on, std::vector<std::string> options = {}) {
    Field f;
    f.kind = FieldKind::CheckBox;
    for (auto& s : on) {
        Widget w;
        w.on_state = s;
        f.widgets.push_back(w);
    }
    for (auto& o : options) f.options.emplace_back(o, o);
    return f;
}

TEST(FormValues, OnStatesAndExportValues) {
    Field f = check_field({"0", "1"}, {"a", "b"});
    // Option a belongs to the first widget, whose on-state is 0. The text 1 is an on-state itself,
    // and Yes is neither, so it becomes a plain check.
    EXPECT_EQ(f.check_box_value("a"), FieldValue(FieldValue::Text{"0"}));
    EXPECT_EQ(f.check_box_value("1"), FieldValue(FieldValue::Text{"1"}));
    EXPECT_EQ(f.check_box_value("Yes"), FieldValue(FieldValue::Check{true}));
    EXPECT_EQ(f.check_box_value("Off"), FieldValue(FieldValue::Check{false}));
    EXPECT_EQ(f.export_for_state("1"), "b");
    f.values = {"1"};
    EXPECT_EQ(f.export_values(), (std::vector<std::string>{"b"}));
    // Three widgets, two options: no per-widget exports.
    Field g = check_field({"x", "y", "z"}, {"1", "2"});
    // The text 1 is the first option, but with three widgets the two options don't pair with them;
    // only an on-state such as y is found.
    EXPECT_EQ(g.state_for("1"), std::nullopt);
    EXPECT_EQ(g.state_for("y"), std::optional<std::string>("y"));
    EXPECT_EQ(g.state_for_number(1), std::nullopt);
    // Repeated export value whose first widget lacks an on-state.
    Field h = check_field({std::nullopt, "s"}, {"x", "x"});
    EXPECT_EQ(h.state_for_export("x"), std::optional<std::string>("s")) << "falls back to state_for";
    Field n = check_field({"p", "q", "r"}, {"1.0", " 02 ", "x"});
    // Exports are compared as numbers, so 1.0 matches 1, and 02 between spaces matches 2.
    EXPECT_EQ(n.state_for_number(1), std::optional<std::string>("p"));
    EXPECT_EQ(n.state_for_number(2), std::optional<std::string>("q"));
    EXPECT_EQ(n.state_for_number(9007199254740992.0), std::nullopt);
    EXPECT_EQ(n.state_for_number(std::nan("")), std::nullopt);
    EXPECT_EQ(n.export_of(1), std::optional<std::string>(" 02 "));
    EXPECT_EQ(n.export_of(5), std::nullopt);
}

TEST(FormValues, WidgetOnForRadioGroups) {
    Field f = check_field({"A", "A"});
    f.kind = FieldKind::Radio;
    f.values = {"A"};
    // Both widgets share the on-state A; without the unison flag only the first of them is on.
    EXPECT_TRUE(f.widget_on(0));
    EXPECT_FALSE(f.widget_on(1));
    f.flags = kFlagRadiosInUnison;
    EXPECT_TRUE(f.widget_on(1));
    f.flags = 0;
    f.widgets[1].state = "A";
    EXPECT_FALSE(f.widget_on(0));
    EXPECT_TRUE(f.widget_on(1));
    // A widget's own appearance state decides whatever V says.
    f.widgets[1].state = "Off";
    f.values = {};
    EXPECT_FALSE(f.widget_on(1));
}

TEST(FormActions, ScriptsAreParsedFromTheFieldOrItsOnlyWidget) {
    // The backslashes are doubled for C++, so the document holds escaped parentheses inside its
    // script strings. Object 10 has all four scripts, 12 has none, and 14 mixes calls with further
    // code or a comment.
    auto doc = doc_of({{10, "<< /AA << /F << /S /JavaScript /JS (AFNumber_Format\\(2, 0, 0, 0, \"\", true\\);) >> "
                            "/K << /JS (custom\\(\\);) >> /V << /JS ( \\n ) >> /C << /JS (x = 1;) >> >> >>"},
                       {11, "<< /AA << /K << /JS (AFSpecial_KeystrokeEx\\(\"999\"\\);) >> >> >>"},
                       {12, "<< >>"},
                       {13, "<< /AA << /V << /JS (custom\\(\\);) >> >> >>"},
                       {14, "<< /AA << /F << /JS (AFNumber_Format\\(1, 0, 0, 0, '', false\\); event.value += ' kg';) >> "
                            "/K << /JS (AFNumber_Keystroke\\(1, 0, 0, 0, '', false\\);) >> "
                            "/V << /JS (AFRange_Validate\\(true, 0, false, 0\\); /* lower bound */) >> >> >>"}});
    auto budget = form_budget();
    auto a = actions_of(doc, dict_at(doc, 10), {}, budget);
    EXPECT_TRUE(std::holds_alternative<af::Format::Number>(a.format.v));
    // The keystroke script is read beside a standard format: a custom one
    // runs, and nothing checks typed values natively.
    EXPECT_EQ(a.keystroke_text, std::optional<std::string>("custom();"));
    EXPECT_TRUE(a.typed.is_none());
    // Object 10's validate script is only white space, so it is not listed.
    EXPECT_EQ(a.unrecognised, (std::vector<std::string>{"keystroke", "calculate"}));
    EXPECT_EQ(a.calculate_text, std::optional<std::string>("x = 1;"));
    // Object 12 has no scripts, so those of its single widget are taken.
    auto one = actions_of(doc, dict_at(doc, 12), {ObjRef{11, 0}}, budget);
    EXPECT_TRUE(std::holds_alternative<af::Format::Mask>(one.format.v));
    // With two widgets, neither one's scripts stand for the field.
    auto two = actions_of(doc, dict_at(doc, 12), {ObjRef{11, 0}, ObjRef{13, 0}}, budget);
    EXPECT_TRUE(two.format.is_none());
    auto v = actions_of(doc, dict_at(doc, 13), {}, budget);
    EXPECT_EQ(v.unrecognised, (std::vector<std::string>{"validate"}));
    // A format script that does more than the call runs as written; the
    // keystroke call is the check; a comment after a call leaves it alone.
    auto kg = actions_of(doc, dict_at(doc, 14), {}, budget);
    EXPECT_TRUE(kg.format.is_none());
    EXPECT_EQ(kg.format_text, std::optional<std::string>("AFNumber_Format(1, 0, 0, 0, '', false); event.value += ' kg';"));
    EXPECT_TRUE(std::holds_alternative<af::Format::Number>(kg.typed.v));
    EXPECT_TRUE(kg.range.has_value());
    EXPECT_EQ(kg.unrecognised, (std::vector<std::string>{"format"}));
}

TEST(FormActions, ButtonActionTable) {
    struct Case {
        std::string action;
        std::optional<af::ButtonAction> want;
    };
    // None is wanted for Launch and for an entry of the wrong type, such as the number 5 as URI.
    // Object 30 is the third kid of the page tree, so its index is 2. Flags 1.0 sets the reset
    // flag, while 1.5 and 2 don't. Object 40 is named through its parent, giving top.kid. In the
    // layer list OFF holds for both 52 and 53, and 51 is dropped with the unknown Foo before it.
    const Case cases[] = {
        {"<< /S /URI /URI /www.x#2Fy >>", af::ButtonAction::URI{"www.x/y"}},
        {"<< /S /URI /URI 5 >>", std::nullopt},
        {"<< /S /GoTo /D [30 0 R /Fit] >>", af::ButtonAction::GoTo{2}},
        {"<< /S /GoTo /D (named) >>", std::nullopt},
        {"<< /S /ResetForm /Flags 1.0 >>", af::ButtonAction::ResetForm{{}, true}},
        {"<< /S /ResetForm /Flags 1.5 /Fields [(a) 40 0 R] >>", af::ButtonAction::ResetForm{{"a", "top.kid"}, false}},
        {"<< /S /ResetForm /Flags 2 >>", af::ButtonAction::ResetForm{{}, false}},
        {"<< /S /Named /N /Print >>", af::ButtonAction::Named{"Print"}},
        {"<< /S /Hide /T (a) /H false >>", af::ButtonAction::Hide{{"a"}, false}},
        {"<< /S /SubmitForm /F << /F (http://s) >> >>", af::ButtonAction::SubmitForm{"http://s"}},
        {"<< /S /SubmitForm >>", af::ButtonAction::SubmitForm{""}},
        {"<< /S /SetOCGState /State [/ON 50 0 R /Foo 51 0 R /OFF 52 0 R 53 0 R] >>",
         af::ButtonAction::SetOCGState{{{af::LayerOp::On, {50, 0}}, {af::LayerOp::Off, {52, 0}},
                                        {af::LayerOp::Off, {53, 0}}},
                                       true}},
        {"<< /S /Launch >>", std::nullopt},
    };
    for (const auto& c : cases) {
        auto doc = doc_of({{2, "<< /Type /Pages /Kids [3 0 R 20 0 R 30 0 R] /Count 3 >>"},
                           {20, "<< /Type /Page /Parent 2 0 R >>"},
                           {30, "<< /Type /Page /Parent 2 0 R >>"},
                           {40, "<< /T (kid) /Parent 41 0 R >>"},
                           {41, "<< /T (top) >>"},
                           {10, "<< /A " + c.action + " >>"}});
        auto budget = form_budget();
        EXPECT_EQ(button_action(doc, dict_at(doc, 10), {}, budget), c.want) << c.action;
    }
}

TEST(FormActions, ImportIconWinsOverTheAction) {
    // Both fields have the same Print action and differ only in name and in the DVXfaImage value,
    // so only a true entry can cause ImportIcon.
    auto doc = doc_of({{10, "<< /FT /Btn /Ff 65536 /T (b) /DVXfaImage true /A << /S /Named /N /Print >> >>"},
                       {11, "<< /FT /Btn /Ff 65536 /T (c) /DVXfaImage false /A << /S /Named /N /Print >> >>"}},
                      "/AcroForm << /Fields [10 0 R 11 0 R] >>");
    auto f = enumerate(doc);
    ASSERT_EQ(f.fields.size(), 2u);
    EXPECT_EQ(f.fields[0].button, std::optional<af::ButtonAction>(af::ButtonAction::ImportIcon{}));
    EXPECT_EQ(f.fields[1].button, std::optional<af::ButtonAction>(af::ButtonAction::Named{"Print"}));
}

TEST(FormLookups, PagesNamesAndScripts) {
    auto doc = doc_of({{2, "<< /Type /Pages /Kids [3 0 R 3 0 R 2 0 R 5 0 R 6 0 R] /Count 3 >>"},
                       {5, "<< /Parent 2 0 R >>"},
                       {6, "<< /Type /Page /Kids [7 0 R] >>"},
                       {7, "<< /Type /Page >>"},
                       {10, "<< /T (a) >>"},
                       {11, "<< /T (b) /Parent 10 0 R >>"},
                       {12, "<< /Parent 12 0 R >>"},
                       {13, "<< /JS 14 0 R >>"},
                       {14, std::string("<< /Length 4 >>\nstream\n\xFE\xFF", 25) + std::string(1, '\0') +
                                "A\nendstream"},
                       {15, "<< /JS <FEFF0041> >>"}});
    // The repeated 3 counts once, and the tree's link to itself is not followed again. Object 5
    // has no Type but is taken as a page, and 6 is a page despite its Kids, so 7 is not listed.
    EXPECT_EQ(page_refs(doc), (std::vector<ObjRef>{{3, 0}, {5, 0}, {6, 0}}));
    EXPECT_EQ(qualified_name(doc, {11, 0}), std::optional<std::string>("a.b"));
    // Object 12 is its own parent and has no T: the climb has to end, with no name.
    EXPECT_EQ(qualified_name(doc, {12, 0}), std::nullopt);
    auto budget = form_budget();
    auto stream_script = script(doc, dovel_cos::object::Object(ObjRef{13, 0}), budget);
    // The stream's bytes are FE FF 00 41. The first two are not valid UTF-8 and each becomes the
    // three-byte replacement character, hence the length of 6; the zero byte and the A follow
    // unchanged.
    EXPECT_EQ(stream_script, std::optional<std::string>(std::string("\xEF\xBF\xBD\xEF\xBF\xBD", 6) + '\0' + "A"))
        << "read as UTF-8";
    // The same four bytes in a string are read as UTF-16 after the byte order mark.
    EXPECT_EQ(script(doc, dovel_cos::object::Object(ObjRef{15, 0}), budget), std::optional<std::string>("A"));
    // A catalog given directly in the trailer: no form, no pages.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>").object(3, "<< /Type /Page /Parent 2 0 R >>");
    std::string pdf = b.build();
    auto direct = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(direct);
    // The empty dictionary replaces the reference to object 1, so the page tree still in the file
    // must not be found by other means.
    direct->trailer.set("Root", dovel_cos::object::Object(dovel_cos::object::Dict{}));
    EXPECT_TRUE(page_refs(*direct).empty());
    EXPECT_EQ(acroform(*direct), std::nullopt);
}

TEST(FormTabs, OrdersOfPagesAndRanking) {
    // Only the exact names R, C and S choose an order of their own; W, the longer name Rows and a
    // number all give Annotations. The last case is a reference to object 9, which holds R.
    const std::pair<std::string, tab_order::TabOrder> tabs[] = {
        {"/R", tab_order::TabOrder::Row},          {"/C", tab_order::TabOrder::Column},
        {"/S", tab_order::TabOrder::Structure},    {"/W", tab_order::TabOrder::Annotations},
        {"/Rows", tab_order::TabOrder::Annotations}, {"1", tab_order::TabOrder::Annotations},
        {"9 0 R", tab_order::TabOrder::Row}};
    for (const auto& [value, want] : tabs) {
        auto doc = doc_of({{3, "<< /Type /Page /Parent 2 0 R /Tabs " + value + " >>"}, {9, "/R"}});
        EXPECT_EQ(tab_order::of_page(doc, {3, 0}), want) << value;
    }
    // Tops 700, 699 and 690, height 20: the first two share a row.
    auto rows = [](const std::string& extra_page, const std::string& catalog) {
        auto doc = doc_of({{3, "<< /Type /Page /Parent 2 0 R /Tabs /R /Annots [10 0 R 11 0 R 12 0 R] " + extra_page + ">>"},
                           {10, "<< /Subtype /Widget /FT /Tx /T (low) /Rect [0 670 10 690] >>"},
                           {11, "<< /Subtype /Widget /FT /Tx /T (right) /Rect [200 680 210 700] >>"},
                           {12, "<< /Subtype /Widget /FT /Tx /T (left) /Rect [100 679 110 699] >>"}},
                          catalog + " /AcroForm << /Fields [10 0 R 11 0 R 12 0 R] >>");
        auto f = enumerate(doc);
        std::vector<std::uint64_t> tabs;
        for (const auto& field : f.fields) tabs.push_back(field.widgets.at(0).tab);
        return tabs;
    };
    // Fields come back as low, right, left. Left starts at 100 and right at 200 in the shared
    // upper row, so left ranks 0, right 1 and low 2.
    EXPECT_EQ(rows("", ""), (std::vector<std::uint64_t>{2, 1, 0}));
    // Right-to-left reading swaps the two in the row: right ranks 0 and left 1, while low stays
    // last.
    EXPECT_EQ(rows("", "/ViewerPreferences << /Direction /R2L >>"), (std::vector<std::uint64_t>{2, 0, 1}));
}

}  // namespace
}  // namespace dovel_forms::read
