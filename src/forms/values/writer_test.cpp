/*
 * Checks how a value gets into a PDF form field: which kinds of value a field accepts, the wording
 * of a refusal, and what a write leaves in the dictionaries. Forms are built in memory from raw
 * PDF object text; write() rereads the fields, passes the value on with scripts that do nothing,
 * and v_text and as_of read the outcome back by object number. Where several writes share one
 * document, each starts from what the one before left, so their order matters. Later tests also
 * call the chain, scroll, appearance merging and scripting helpers directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/without_own_faces.h"
#include "forms/appearances.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "forms/values.h"
#include "forms/values/test_form.h"

namespace dovel_forms::values {
namespace {

using dovel_cos::object::Dict;
using read::testing::dict_at;
using testing::Form;
using testing::single_widgets;

using V = FieldValue;

// Returns a reference into `fields`, so the vector has to outlive the result. A name that isn't
// found records a failure without ending the test and falls back to the first field, which needs a
// list that is not empty.
const Field& field_named(const std::vector<Field>& fields, const std::string& name) {
    for (const auto& f : fields)
        if (f.name == name) return f;
    ADD_FAILURE() << "no field " << name;
    return fields.front();
}

// Writes into the field named `name` of a fresh read; the error text, or
// "" on success.
std::string write(Document& doc, const std::string& name, const FieldValue& value) {
    // This runner accepts every event unchanged, so a refusal seen through write() comes from the
    // value checks themselves and not from a script run.
    scripting::NoScripts none;
    // Read again on each call, so that a second write to the same document sees what the first one
    // changed. The vector also has to stay alive here, since field_named hands out a reference
    // into it.
    const auto fields = read::fields(doc);
    auto r = write_value_impl(doc, field_named(fields, name), value, none, false);
    return r ? "" : r.error().message();
}

std::string v_text(const Document& doc, std::uint32_t num) {
    auto d = dict_at(doc, num);
    const auto* v = d.get("V");
    if (!v) return "<none>";
    if (auto n = v->as_name()) return "/" + std::string(*n);
    if (const auto* s = v->as_string()) return s->to_text();
    if (const auto* a = v->as_array()) {
        // An element that isn't a string shows up as "?" in its place, so the number and order of
        // elements stay visible.
        std::string out = "[";
        for (const auto& e : *a) out += (e.as_string() ? e.as_string()->to_text() : "?") + ";";
        return out + "]";
    }
    return "?";
}

std::string as_of(const Document& doc, std::uint32_t num) {
    auto d = dict_at(doc, num);
    auto n = d.name("AS");
    return n ? std::string(*n) : "<none>";
}

// One field per kind, with the single widgets numbered from object 10 in list order: text is 10,
// combo 13, list 14, multi 16 and edit 17. Adding an entry in the middle shifts the numbers that
// ChoicePaths relies on. The edit field's flags, 393216, are the combo flag 131072 plus the edit
// flag 262144.
Form kinds_form() {
    auto f = single_widgets({
        "/FT /Tx /T (text) /MaxLen 3",
        "/FT /Btn /T (check) /AP << /N << /Yes 6 0 R /Off 6 0 R >> >>",
        "/FT /Btn /T (button) /Ff 65536",
        "/FT /Ch /T (combo) /Ff 131072 /Opt [(a) (b)]",
        "/FT /Ch /T (list) /Opt [[(x) (Ex)] [(y) (Why)] (z)]",
        "/FT /Sig /T (sig)",
        "/FT /Ch /T (multi) /Ff 2097152 /Opt [(a) (b) (c)]",
        "/FT /Ch /T (edit) /Ff 393216 /Opt [(a) (b)]",
        "/FT /Ch /T (free)",
    });
    // A radio group of two widgets, options on and off states a and b.
    f.roots.push_back(30);
    f.widgets.insert(f.widgets.end(), {31, 32});
    // The flags 49152 are 32768 (radio) plus 16384 (no toggling to off). The second one is why the
    // table expects clearing this group to be refused with "must keep one option selected".
    f.objects[30] = "<< /FT /Btn /T (radio) /Ff 49152 /V /a /Kids [31 0 R 32 0 R] >>";
    f.objects[31] = testing::widget_field("/Parent 30 0 R /AS /a /AP << /N << /a 6 0 R /Off 6 0 R >> >>");
    f.objects[32] = testing::widget_field("/Parent 30 0 R /AS /Off /AP << /N << /b 6 0 R /Off 6 0 R >> >>");
    // All the on and off states share this one empty form XObject: these tests look at state
    // names, not at what is drawn.
    f.objects[6] = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>\nstream\n\nendstream";
    return f;
}

// Crosses field kinds with value kinds and pins the exact message. Indices in the values count
// from zero while the messages count from one: Widget{1} on the one-button check box is reported
// as button 2, and ChoiceIndices{{5}} on the list as option 6.
TEST(ValueWriter, KindByValueTable) {
    struct Case {
        std::string field;
        FieldValue value;
        std::string message;  // "" accepted
    };
    const Case cases[] = {
        {"text", V::Text{"abc"}, ""},
        {"text", V::Check{true}, "\"text\" is a Text field and can't take Check(true)"},
        {"text", V::Radio{std::nullopt}, "\"text\" is a Text field and can't take Radio(None)"},
        {"text", V::Widget{0}, "\"text\" is a Text field and can't take Widget(0)"},
        {"text", V::Choice{{"a"}}, "\"text\" is a Text field and can't take Choice([\"a\"])"},
        {"text", V::Text{"abcd"}, "\"text\" takes at most 3 characters"},
        {"text", V::Text{"äöü"}, ""},  // three characters, six bytes
        {"check", V::Check{true}, ""},
        {"check", V::Choice{{"x"}}, "\"check\" is a check box: use true or false"},
        {"check", V::ChoiceIndices{{0}}, "\"check\" is a check box: use true or false"},
        {"check", V::Text{"maybe"}, "\"check\" is a check box: use true or false"},
        {"check", V::Widget{1}, "\"check\" has no button 2 with an on state"},
        {"radio", V::Check{true}, "\"radio\" is a radio group: choose one of its options"},
        {"radio", V::Choice{{"a"}}, "\"radio\" is a radio group: choose one of its options"},
        {"radio", V::Text{"c"}, "\"radio\" has no option \"c\" (options: a, b)"},
        {"radio", V::Check{false}, "\"radio\" must keep one option selected"},
        {"radio", V::Radio{std::nullopt}, "\"radio\" must keep one option selected"},
        {"radio", V::Widget{2}, "\"radio\" has no button 3 with an on state"},
        {"radio", V::Text{"b"}, ""},
        {"button", V::Text{"x"}, "\"button\" is a button; it has no value"},
        {"button", V::Check{true}, "\"button\" is a button; it has no value"},
        {"sig", V::Text{"x"}, "\"sig\" is a signature field; sign it with Fill & Sign or a digital ID"},
        {"combo", V::Check{true}, "\"combo\" is a Combo field and can't take Check(true)"},
        {"combo", V::Widget{0}, "\"combo\" is a Combo field and can't take Widget(0)"},
        {"combo", V::Choice{{"a", "b"}}, "\"combo\" takes a single value"},
        {"combo", V::Text{"q"}, "\"combo\" has no option \"q\" (options: a, b)"},
        {"list", V::Choice{{"q"}}, "\"list\" has no option \"q\" (options: Ex, Why, z)"},
        {"list", V::ChoiceIndices{{5}}, "\"list\" has no option 6 (it has 3)"},
        {"list", V::ChoiceIndices{{0, 1}}, "\"list\" takes a single value"},
        {"list", V::Radio{std::string("x")}, "\"list\" is a List field and can't take Radio(Some(\"x\"))"},
        {"multi", V::Choice{{"b", "a"}}, ""},
        {"edit", V::Text{"anything"}, ""},
        {"free", V::Text{"anything"}, ""},
    };
    for (const auto& c : cases) {
        // A fresh form for each case, so an accepted write can't influence the cases after it.
        auto doc = kinds_form().build();
        // The streamed field name and value identify the failing row, since the loop gives every
        // case the same source line.
        EXPECT_EQ(write(doc, c.field, c.value), c.message) << c.field << " " << debug_text(c.value);
    }
}

// Two text fields under a parent that has its own V. The parent's value decides how an empty text
// is stored, and the second field shows that a refusal changes nothing.
TEST(ValueWriter, TextWritesAndLeavesRefusalsUntouched) {
    Form f;
    f.roots = {20};
    f.widgets = {10, 11};
    f.objects[20] = "<< /T (p) /V (inherited) /Kids [10 0 R 11 0 R] >>";
    f.objects[10] = testing::widget_field("/Parent 20 0 R /FT /Tx /T (a) /V (old) /RV (<b>old</b>)");
    f.objects[11] = testing::widget_field("/Parent 20 0 R /FT /Tx /T (b) /V (x) /MaxLen 2");
    auto doc = f.build();
    // The full name joins the partial names with a dot: /T (p) on the parent and /T (a) on the kid
    // give p.a.
    EXPECT_EQ(write(doc, "p.a", V::Text{"new"}), "");
    EXPECT_EQ(v_text(doc, 10), "new");
    // RV is the rich text form of the value. Left in place it would still say "old" beside the new
    // V.
    EXPECT_FALSE(dict_at(doc, 10).contains("RV"));
    // The widget now shows the value in a fresh normal appearance.
    const auto widget = dict_at(doc, 10);
    // `ap` points into `widget`, so the dictionary copy is kept in a named variable instead of
    // being a temporary that ends with the statement.
    auto ap = widget.get("AP");
    ASSERT_TRUE(ap && ap->as_dict() && ap->as_dict()->reference("N"));
    // An empty value under an ancestor with V is an empty string.
    EXPECT_EQ(write(doc, "p.a", V::Text{""}), "");
    // The key must stay, holding an empty string. With V removed, the field would inherit
    // (inherited) from object 20 and show that text instead of nothing.
    EXPECT_EQ(v_text(doc, 10), "");
    // A text over MaxLen is refused before the document is touched.
    const auto before = doc.modified_objects();
    // "xyz" has three characters against /MaxLen 2. Comparing the modified objects before and
    // after shows that the refusal came before any change, including a change that would have left
    // V alone.
    EXPECT_EQ(write(doc, "p.b", V::Text{"xyz"}), "\"p.b\" takes at most 2 characters");
    EXPECT_EQ(doc.modified_objects(), before);
    testing::expect_qpdf_check(doc);
}

// The counterpart of the case above: with no ancestor value to hide, clearing the field drops V
// altogether.
TEST(ValueWriter, EmptyTextWithoutAncestorValueRemovesV) {
    auto doc = single_widgets({"/FT /Tx /T (a) /V (x)"}).build();
    EXPECT_EQ(write(doc, "a", V::Text{""}), "");
    EXPECT_EQ(v_text(doc, 10), "<none>");
}

// Field n has a number keystroke script and a range of 0 to 10, field d only a date format. "abc"
// fails as a number, "11" is a number but out of range, and "5" passes both, which tells the two
// checks apart.
TEST(ValueWriter, KeystrokeAndRangeChecksRefuse) {
    auto doc = single_widgets({
                                  "/FT /Tx /T (n) /AA << /F << /S /JavaScript /JS (AFNumber_Format\\(2, 0, 0, 0, "
                                  "\"\", true\\);) >> /K << /S /JavaScript /JS (AFNumber_Keystroke\\(2, 0, 0, 0, "
                                  "\"\", true\\);) >> /V << /S /JavaScript /JS (AFRange_Validate\\(true, 0, true, "
                                  "10\\);) >> >>",
                                  // A format script alone checks nothing typed.
                                  "/FT /Tx /T (d) /AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"yyyy-mm-dd\"\\);) "
                                  ">> >>",
                              })
                   .build();
    // The text doesn't follow yyyy-mm-dd and is still accepted, because the field has no keystroke
    // script that would check it.
    EXPECT_EQ(write(doc, "d", V::Text{"3/15/2024"}), "");
    EXPECT_NE(write(doc, "n", V::Text{"abc"}), "");
    EXPECT_EQ(write(doc, "n", V::Text{"11"}), "Invalid value: must be greater than or equal to 0 and less than or equal to 10.");
    EXPECT_EQ(write(doc, "n", V::Text{"5"}), "");
    EXPECT_EQ(v_text(doc, 10), "5");
}

// Words match without regard to case or surrounding blanks: " TRUE " switches the box on. An empty
// text counts as off and is not refused, while an unknown word such as "maybe" is.
TEST(ValueWriter, CheckBoxWords) {
    struct Case {
        std::string text;
        std::string state;  // AS after the write, "" refused
    };
    const Case cases[] = {
        {" TRUE ", "Yes"}, {"Checked", "Yes"}, {"x", "Yes"}, {"1", "Yes"}, {"on", "Yes"}, {"Yes", "Yes"},
        {"", "Off"}, {"Unchecked", "Off"}, {"no", "Off"}, {"0", "Off"}, {"maybe", ""},
    };
    for (const auto& c : cases) {
        // Without an appearance there is no on state to take a name from; the expected state is
        // then Yes.
        auto doc = single_widgets({"/FT /Btn /T (c) /AS /Off"}).build();  // no AP: drawn on write
        const auto msg = write(doc, "c", V::Text{c.text});
        if (c.state.empty()) {
            EXPECT_EQ(msg, "\"c\" is a check box: use true or false") << c.text;
            continue;
        }
        EXPECT_EQ(msg, "") << c.text;
        EXPECT_EQ(as_of(doc, 10), c.state) << c.text;
        // V and AS have to name the same state, or the stored value and the button shown would
        // disagree.
        EXPECT_EQ(v_text(doc, 10), "/" + c.state) << c.text;
        EXPECT_TRUE(dict_at(doc, 10).contains("AP")) << c.text;
    }
}

// Widget 10 has the on state A and widget 11 has B, and V is B. Checking a box that is already on
// must keep B; taking the first on state found would move the mark to widget 10.
TEST(ValueWriter, CheckBoxStaysOnItsCurrentOnState) {
    Form f;
    f.roots = {20};
    f.widgets = {10, 11};
    f.objects[20] = "<< /FT /Btn /T (c) /V /B /Kids [10 0 R 11 0 R] >>";
    f.objects[10] = testing::widget_field("/Parent 20 0 R /AS /Off /AP << /N << /A 6 0 R /Off 6 0 R >> >>");
    f.objects[11] = testing::widget_field("/Parent 20 0 R /AS /B /AP << /N << /B 6 0 R /Off 6 0 R >> >>");
    f.objects[6] = "<< /Length 0 >>\nstream\n\nendstream";
    auto doc = f.build();
    EXPECT_EQ(write(doc, "c", V::Check{true}), "");
    EXPECT_EQ(as_of(doc, 10), "Off");
    EXPECT_EQ(as_of(doc, 11), "B");
    EXPECT_EQ(v_text(doc, 20), "/B");
}

// Both widgets call their on state s, so the state name alone can't tell them apart. Choosing the
// second widget of a radio group switches only that one on, whereas in a check box field, the pass
// without the 32768 flag, both follow the shared state.
TEST(ValueWriter, RadioSharedStatesAndWidgetPath) {
    for (const bool radio : {true, false}) {
        Form f;
        f.roots = {20};
        f.widgets = {10, 11};
        f.objects[20] = std::string("<< /FT /Btn /T (r) ") + (radio ? "/Ff 32768 " : "") + "/Kids [10 0 R 11 0 R] >>";
        f.objects[10] = testing::widget_field("/Parent 20 0 R /AS /Off /AP << /N << /s 6 0 R /Off 6 0 R >> >>");
        f.objects[11] = testing::widget_field("/Parent 20 0 R /AS /Off /AP << /N << /s 6 0 R /Off 6 0 R >> >>");
        f.objects[6] = "<< /Length 0 >>\nstream\n\nendstream";
        auto doc = f.build();
        EXPECT_EQ(write(doc, "r", V::Widget{1}), "");
        EXPECT_EQ(as_of(doc, 10), radio ? "Off" : "s") << radio;
        EXPECT_EQ(as_of(doc, 11), "s") << radio;
    }
}

// Only widget 10 is read-only (/Ff 1), yet choosing b is refused for the whole group, since it
// would have to switch that widget from a to Off. Choosing a by its text changes no widget and is
// accepted.
TEST(ValueWriter, ReadOnlyRadioWidgetBlocksTheChange) {
    Form f;
    f.roots = {20};
    f.widgets = {10, 11};
    f.objects[20] = "<< /FT /Btn /T (r) /Ff 32768 /V /a /Kids [10 0 R 11 0 R] >>";
    f.objects[10] =
        testing::widget_field("/Parent 20 0 R /Ff 1 /AS /a /AP << /N << /a 6 0 R /Off 6 0 R >> >>");
    f.objects[11] = testing::widget_field("/Parent 20 0 R /AS /Off /AP << /N << /b 6 0 R /Off 6 0 R >> >>");
    f.objects[6] = "<< /Length 0 >>\nstream\n\nendstream";
    auto doc = f.build();
    EXPECT_EQ(write(doc, "r", V::Text{"b"}), "\"r\" is read-only");
    // Addressing the read-only widget itself is refused even though it is the one already on.
    EXPECT_EQ(write(doc, "r", V::Widget{0}), "\"r\" is read-only");
    EXPECT_EQ(write(doc, "r", V::Text{"a"}), "");  // stays as it is
}

TEST(ValueWriter, ChoicePaths) {
    auto doc = kinds_form().build();
    EXPECT_EQ(write(doc, "multi", V::Choice{{"b", "a", "a"}}), "");
    EXPECT_EQ(v_text(doc, 16), "[b;a;]");
    const auto multi = dict_at(doc, 16);
    auto i = multi.get("I");
    ASSERT_TRUE(i && i->as_array() && i->as_array()->size() == 2);
    EXPECT_EQ((*i->as_array())[0].as_int(), 0);
    EXPECT_EQ((*i->as_array())[1].as_int(), 1);
    EXPECT_EQ(write(doc, "edit", V::Text{"own"}), "");
    EXPECT_EQ(v_text(doc, 17), "own");
    EXPECT_FALSE(dict_at(doc, 17).contains("I"));
    EXPECT_EQ(write(doc, "list", V::Text{"Why"}), "");  // by display text
    // The option is the pair [(y) (Why)]: the display text picks it and the export value y is what
    // gets stored.
    EXPECT_EQ(v_text(doc, 14), "y");
    EXPECT_EQ(write(doc, "combo", V::Text{"b"}), "");
    EXPECT_EQ(dict_at(doc, 13).get("I")->as_array()->size(), 1u);  // read before the copy goes
    EXPECT_EQ(write(doc, "combo", V::Text{""}), "");
    EXPECT_EQ(v_text(doc, 13), "<none>");
    EXPECT_FALSE(dict_at(doc, 13).contains("I"));
    testing::expect_qpdf_check(doc);
}

// Parent links here run in circles. Objects 10 to 90 form one loop of 81, and 100 and 101 point at
// each other, so a walk without a limit or a check for repeats would not end.
TEST(ValueWriter, FieldChainAndUnreadStream) {
    std::map<std::uint32_t, std::string> objects;
    for (std::uint32_t n = 10; n < 90; ++n) objects[n] = "<< /Parent " + std::to_string(n + 1) + " 0 R >>";
    objects[90] = "<< /Parent 10 0 R >>";
    objects[100] = "<< /Parent 101 0 R >>";
    objects[101] = "<< /Parent 100 0 R /V 102 0 R /DV 103 0 R >>";
    objects[102] = "<< /Length 3 >>\nstream\nabc\nendstream";
    objects[103] = "<< /Length 0 >>\nstream\n\nendstream";
    auto doc = read::testing::doc_of(objects);
    EXPECT_EQ(field_chain(doc, {10, 0}).size(), kMaxChainRefs);
    EXPECT_EQ(field_chain(doc, {100, 0}).size(), 2u);  // stops at the repeat
    // Object 100 has no V of its own; it is found on its parent 101, whose V refers to a stream of
    // three bytes. An empty stream and a chain without V both give false.
    EXPECT_TRUE(unread_stream(doc, {100, 0}, "V"));
    EXPECT_FALSE(unread_stream(doc, {100, 0}, "DV"));  // empty stream
    EXPECT_FALSE(unread_stream(doc, {10, 0}, "V"));
}

// A widget 100 high with rows of 13.8 shows 7 whole rows. Selecting index 10 from top 0 scrolls
// just far enough to make it the last visible row: 10 - 7 + 1 = 4. A selection above the top
// becomes the top, and with nothing selected top 5 of 8 options falls back to 8 - 7 = 1. A row
// height of 0 and an infinite height both act like one visible row, giving 3 for index 3.
TEST(WidgetRefresh, WidgetScrollTable) {
    struct Case {
        double height;
        double row;
        std::uint64_t top;
        std::vector<std::uint64_t> selected;
        std::uint64_t options;
        std::uint64_t want;
    };
    const Case cases[] = {
        {100, 13.8, 0, {2, 4}, 20, 0}, {100, 13.8, 0, {10}, 20, 4}, {100, 13.8, 5, {1}, 20, 1},
        {100, 13.8, 0, {7}, 8, 1},     {100, 13.8, 5, {}, 8, 1},    {100, 0, 0, {3}, 20, 3},
        {1e300 * 1e300, 13.8, 0, {3}, 20, 3},
    };
    for (const auto& c : cases) {
        Widget w;
        w.rect = {0, 0, 50, c.height};
        w.list_rows = ListRows{c.top, 3, c.row, 12};
        auto s = widget_scroll(w, c.selected, c.options);
        ASSERT_TRUE(s);
        // The first number is the top row before the change, passed through as it was; the second
        // is the new one.
        EXPECT_EQ(s->first, c.top);
        EXPECT_EQ(s->second, c.want) << c.height << " " << c.row;
    }
    Widget huge;
    huge.rect = {0, 0, 10, 1e9};
    huge.list_rows = ListRows{0, 0, 1, 1};
    // A billion rows of height 1 would fit, so without the kMaxVisibleRows cap index 20000 would
    // already be in view and the top would stay 0.
    EXPECT_EQ(widget_scroll(huge, {20000}, 30000)->second, 20000u - kMaxVisibleRows + 1);
    // A widget without list_rows has nothing to scroll, so no pair comes back.
    EXPECT_FALSE(widget_scroll(Widget{}, {1}, 3));
}

// The old dictionary has down (D) and rollover (R) looks and an unrelated key X. They may stay
// only where they match the states of the new N. A single stream as N has no states, so D and R
// both go, while X is kept.
TEST(WidgetRefresh, MergedAppearanceFiltersDownAndRollover) {
    auto doc = read::testing::doc_of(
        {{10, "<< /AP << /N 11 0 R /D << /Yes 11 0 R /Push 11 0 R >> /R 11 0 R /X 1 >> >>"},
         {11, "<< /Length 0 >>\nstream\n\nendstream"}});
    Dict single;
    single.set("N", dovel_cos::object::Object::reference(11, 0));
    auto merged = merged_appearance(doc, {10, 0}, single);
    EXPECT_FALSE(merged.contains("D"));
    EXPECT_FALSE(merged.contains("R"));
    EXPECT_TRUE(merged.contains("X"));
    Dict states, n;
    n.set("Yes", dovel_cos::object::Object::reference(11, 0));
    n.set("Off", dovel_cos::object::Object::reference(11, 0));
    states.set("N", dovel_cos::object::Object(n));
    // The new N has the states Yes and Off. Of the old D only Yes matches, so one entry remains.
    merged = merged_appearance(doc, {10, 0}, states);
    ASSERT_TRUE(merged.get("D") && merged.get("D")->as_dict());
    EXPECT_EQ(merged.get("D")->as_dict()->size(), 1u);  // Push dropped
    EXPECT_FALSE(merged.contains("R"));                 // a stream, not states
}

// When the fonts at hand lack a character, the widget is marked with DVUndrawn and viewers are
// asked to draw the appearances themselves, except in a document that declares PDF/A. The next
// value that can be drawn takes the mark off again.
TEST(WidgetRefresh, UndrawnCharacterAsksViewersExceptOnPdfa) {
    // The standard fonts alone: the build's own faces would draw the value.
    const dovel_fonts::WithoutOwnFaces none;
    for (const bool pdfa : {false, true}) {
        auto f = single_widgets({"/FT /Tx /T (t)"});
        if (pdfa) {
            f.catalog_extra = "/Metadata 7 0 R";
            // The XML is 20 bytes long and padded with nine spaces to match /Length 29; changing
            // the text means changing the length as well.
            f.objects[7] = "<< /Type /Metadata /Subtype /XML /Length 29 >>\nstream\n<x pdfaid:part=\"1\"/>         \nendstream";
        }
        auto doc = f.build();
        EXPECT_EQ(appearances::declares_pdfa(doc), pdfa);
        EXPECT_EQ(write(doc, "t", V::Text{"\xe4\xb8\xad"}), "");  // a CJK character Helvetica lacks
        EXPECT_TRUE(dict_at(doc, 10).contains("DVUndrawn"));
        EXPECT_EQ(appearances::need_appearances(doc), !pdfa);
        EXPECT_EQ(write(doc, "t", V::Text{"ok"}), "");
        EXPECT_FALSE(dict_at(doc, 10).contains("DVUndrawn"));
    }
}

// The field has the password flag 8192. Its second write must reuse the object number of the first
// appearance stream, so the earlier drawing is overwritten and not left behind as a separate
// object.
TEST(WidgetRefresh, PasswordStreamReplacedInPlace) {
    auto doc = single_widgets({"/FT /Tx /T (p) /Ff 8192"}).build();
    EXPECT_EQ(write(doc, "p", V::Text{"one"}), "");
    // `*first` has to be a value of its own, because the dictionary it is read from is a temporary
    // that is gone after this statement.
    auto first = dict_at(doc, 10).get("AP")->as_dict()->reference("N");  // copied out at once
    EXPECT_EQ(write(doc, "p", V::Text{"two"}), "");
    auto second = dict_at(doc, 10).get("AP")->as_dict()->reference("N");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // A plain text field gets a new stream each time.
    auto plain = single_widgets({"/FT /Tx /T (q)"}).build();
    EXPECT_EQ(write(plain, "q", V::Text{"one"}), "");
    auto a = dict_at(plain, 10).get("AP")->as_dict()->reference("N");
    EXPECT_EQ(write(plain, "q", V::Text{"two"}), "");
    EXPECT_NE(*a, *dict_at(plain, 10).get("AP")->as_dict()->reference("N"));
}

// Pins the neutral result that write() above depends on: the value comes back as given and the
// runner never reports itself stopped.
TEST(Scripting, NoScriptsAcceptsEveryEventUnchanged) {
    scripting::NoScripts none;
    auto doc = single_widgets({"/FT /Tx /T (a)"}).build();
    const auto fields = read::fields(doc);
    using scripting::EventKind;
    for (auto e : {EventKind::Keystroke, EventKind::Validate, EventKind::Calculate, EventKind::Format}) {
        auto r = none.run(e, "x", fields[0], "value", fields, doc);
        EXPECT_EQ(r, (scripting::RunResult{"value", {}, std::nullopt, true, false}));
        EXPECT_FALSE(none.rerun_with_english_dates(e, "x", fields[0], "value", fields, doc));
    }
    EXPECT_FALSE(none.stopped());
    EXPECT_EQ(scripting::event_name(EventKind::Calculate), "Calculate");
    EXPECT_TRUE(scripting::apply_changes(doc, {}, "", std::nullopt, none));
    scripting::FieldChange change;
    change.name = "a";
    // The change carries only a name and no new property, so it succeeds without giving the field
    // a V.
    EXPECT_TRUE(scripting::apply_changes(doc, {change}, "", std::nullopt, none));  // nothing asked, nothing done
    EXPECT_FALSE(dict_at(doc, 10).contains("V"));
}

}  // namespace
}  // namespace dovel_forms::values
