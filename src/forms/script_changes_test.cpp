/*
 * Drives apply_changes, js_color and widget_mk_refs against small PDF documents built in memory,
 * then reads the resulting dictionaries back. A typical test describes its fields as raw
 * dictionary text, fills in FieldChange records through change_of, applies them with apply_error
 * and compares either single entries or the whole saved document. Comparing saved output before
 * and after is how the tests prove that nothing was written. Widgets from single_widgets are
 * numbered from object 10 in the order given, so the object numbers in the assertions depend on
 * that order. Several tests reuse one document, so later steps see what earlier ones wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forms/read/reader.h"
#include "forms/script_looks.h"
#include "forms/scripting.h"
#include "forms/values/test_form.h"

namespace dovel_forms::scripting {
namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using read::testing::dict_at;
using values::testing::Form;
using values::testing::saved;
using values::testing::single_widgets;
using values::testing::widget_field;
using Texts = std::vector<std::string>;

// Folds the result into one string so that success and failure can be compared the same way: an
// empty string means the changes were applied, otherwise it is the error message. An error does
// not imply an untouched document, which is why some tests also check what was written.
std::string apply_error(dovel_cos::document::Document& doc, const std::vector<FieldChange>& changes,
                        const std::string& source = "", std::optional<ObjRef> source_ref = std::nullopt) {
    NoScripts none;
    auto r = apply_changes(doc, changes, source, source_ref, none);
    return r ? "" : r.error().message();
}

FieldChange change_of(std::string name) {
    FieldChange c;
    c.name = std::move(name);
    return c;
}

// The dash keeps an absent or non-string entry apart from an empty string, which comes back as "".
// It also avoids a null dereference in assertions when the key is gone.
std::string text_at(const dovel_cos::object::Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    return v && v->as_string() ? v->as_string()->to_text() : "-";
}

// Returns -1 when the entry is absent or not an integer, so a stored -1 would look the same as a
// missing one. The flag values expected here are all zero or more.
std::int64_t int_at(const dovel_cos::object::Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    return v && v->as_int() ? *v->as_int() : -1;
}

// Yields null when MK is absent or is not a dictionary held directly in the widget. The pointer
// reaches into the widget passed in, so that dictionary must outlive it; callers keep a named copy
// or use the result within the same expression.
const dovel_cos::object::Dict* mk_of(const dovel_cos::object::Dict& widget) {
    const Object* mk = widget.get("MK");
    return mk ? mk->as_dict() : nullptr;
}

// Components may carry surrounding blanks, a sign or an exponent, but the colour space name must
// match exactly: "rgb" and " G" are refused. The number of components must fit the space as well,
// so "T" with a component fails just like "RGB" with two.
TEST(ScriptColors, ConvertTheFourFormsAndRefuseTheRest) {
    struct Case {
        Texts color;
        // Two levels are needed because there are three outcomes. An empty outer value means
        // refused, an empty inner value means accepted but transparent (the "T" form), and a full
        // one holds the expected colour.
        std::optional<std::optional<ScriptRgb>> rgb;  // none: refused
    };
    using R = std::optional<ScriptRgb>;
    // The third case pins the CMYK rule: black is added to each ink, capped at 1, and subtracted
    // from 1. Cyan 0.5 with black 0.75 gives 1 - min(1, 1.25) = 0 for red, while green and blue
    // give 1 - 0.75 = 0.25. Multiplying the complements would give 0.125 for red and fail.
    const Case cases[] = {
        {{"G", "0.5"}, R(ScriptRgb{0.5, 0.5, 0.5})},
        {{"CMYK", "0", "0", "0", "1"}, R(ScriptRgb{0, 0, 0})},
        {{"CMYK", "0.5", "0", "0", "0.75"}, R(ScriptRgb{0, 0.25, 0.25})},
        {{"RGB", " 1 ", "\t0.25", "0 "}, R(ScriptRgb{1, 0.25, 0})},
        {{"RGB", "-0", "+1", "1e-1"}, R(ScriptRgb{0, 1, 0.1})},
        {{"T"}, R()},
        {{"T", "0"}, std::nullopt},
        {{"RGB", "0", "0"}, std::nullopt},
        {{"RGB", "0", "2", "0"}, std::nullopt},
        {{"RGB", "0", "x", "0"}, std::nullopt},
        {{"RGB", "0", "nan", "0"}, std::nullopt},
        {{"RGB", "0", "inf", "0"}, std::nullopt},
        {{"RGB", "0", "-0.1", "0"}, std::nullopt},
        {{"RGB", "0", "", "0"}, std::nullopt},
        {{"rgb", "0", "0", "0"}, std::nullopt},
        {{" G", "0"}, std::nullopt},
        {{}, std::nullopt},
        {{"CMYK", "0", "0", "0", "0", "0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = js_color(c.color);
        const std::string shown = fmt::format("{}", fmt::join(c.color, ","));
        if (!c.rgb) {
            ASSERT_FALSE(r.has_value()) << shown;
            EXPECT_EQ(r.error().message(), "JavaScript field colours must be T, G, RGB or CMYK arrays with finite "
                                           "components between 0 and 1");
            continue;
        }
        ASSERT_TRUE(r.has_value()) << shown;
        ASSERT_EQ(r->has_value(), c.rgb->has_value()) << shown;
        if (*r) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR((**r)[i], (**c.rgb)[i], 1e-12) << shown;
            // EXPECT_NEAR treats -0 and 0 as equal, so the sign needs its own check. The "-0"
            // input sits in the red component for this reason.
            EXPECT_FALSE(std::signbit((**r)[0])) << shown;
        }
    }
}

TEST(ScriptColors, MkChainsStopAtSixtyFourReferencesAndAtRepeats) {
    Form f = single_widgets({"/FT /Tx /T (long) /MK 100 0 R", "/FT /Tx /T (loop) /MK 300 0 R",
                             "/FT /Tx /T (inline) /MK << /BG [1] >>"});
    // Objects 100 to 199 each hold just a reference to the next, ending at the dictionary in
    // object 200. The walk from widget 10 must give up long before that: 64 entries starting at
    // 100 end at 163.
    for (std::uint32_t i = 0; i < 100; ++i) f.objects[100 + i] = std::to_string(101 + i) + " 0 R";
    f.objects[200] = "<< /BG [0] >>";
    f.objects[300] = "301 0 R";
    f.objects[301] = "300 0 R";
    auto doc = f.build();
    const auto chain = widget_mk_refs(doc, ObjRef{10, 0});
    ASSERT_EQ(chain.size(), kMaxMkChain);
    EXPECT_EQ(chain.front(), (ObjRef{100, 0}));
    EXPECT_EQ(chain.back(), (ObjRef{163, 0}));
    // In a loop each reference is listed once and the walk ends at the first repeat. An inline MK,
    // or a widget number with no object behind it, gives an empty chain and not an error.
    EXPECT_EQ(widget_mk_refs(doc, ObjRef{11, 0}), (std::vector<ObjRef>{{300, 0}, {301, 0}}));
    EXPECT_TRUE(widget_mk_refs(doc, ObjRef{12, 0}).empty());
    EXPECT_TRUE(widget_mk_refs(doc, ObjRef{99, 0}).empty());
}

// The bad colour is in the second change, while the first is valid and would write a value and a
// flag. An unchanged document shows that the colours of the whole batch are checked before the
// first change is applied.
TEST(ScriptChanges, ColoursAreCheckedBeforeAnythingIsWritten) {
    auto doc = single_widgets({"/FT /Tx /T (a)", "/FT /Tx /T (b)"}).build();
    const auto before = saved(doc);
    auto first = change_of("a");
    first.values = Texts{"new"};
    first.read_only = true;
    auto second = change_of("b");
    second.fill_color = Texts{"RGB", "0", "0", "NaN"};
    EXPECT_EQ(apply_error(doc, {first, second}),
              "JavaScript field colours must be T, G, RGB or CMYK arrays with finite components between 0 and 1");
    EXPECT_EQ(saved(doc), before);
}

TEST(ScriptChanges, UnknownFieldsAreSkippedAndSourceValuesLeftToTheCaller) {
    auto doc = single_widgets({"/FT /Tx /T (a)", "/FT /Tx /T (b)", "/FT /Tx /T (b)"}).build();
    auto ghost = change_of("nobody");
    ghost.values = Texts{"x"};
    // This is the source field, so its value must not be written, yet its other properties still
    // are: required becomes bit 2 in Ff while V stays absent.
    auto self = change_of("a");
    self.values = Texts{"mine"};
    self.required = true;
    // Two fields share the name b. The reference picks object 12, the second of them, where the
    // name alone would pick object 11.
    auto picked = change_of("b");
    picked.field_ref = ObjRef{12, 0};
    picked.values = Texts{"second"};
    // Name and reference disagree here, since object 11 is called b. The change is skipped without
    // an error, and object 11 gets no value.
    auto wrong_ref = change_of("a");
    wrong_ref.field_ref = ObjRef{11, 0};
    wrong_ref.values = Texts{"no"};
    EXPECT_EQ(apply_error(doc, {ghost, self, picked, wrong_ref}, "a", ObjRef{10, 0}), "");
    EXPECT_FALSE(dict_at(doc, 10).contains("V"));
    EXPECT_EQ(int_at(dict_at(doc, 10), "Ff"), 2);
    EXPECT_FALSE(dict_at(doc, 11).contains("V"));
    EXPECT_EQ(text_at(dict_at(doc, 12), "V"), "second");
    // Without a source reference the source is known by its name.
    auto by_name = change_of("b");
    by_name.values = Texts{"first"};
    EXPECT_EQ(apply_error(doc, {by_name}, "b"), "");
    EXPECT_FALSE(dict_at(doc, 11).contains("V"));
    // The same change as before, now with a different source name, is written. This shows that the
    // earlier skip came from the source match and not from the change itself.
    EXPECT_EQ(apply_error(doc, {by_name}, "a"), "");
    EXPECT_EQ(text_at(dict_at(doc, 11), "V"), "first");
}

// Setting a field to the value it already has must leave the saved document identical. The
// reformat request does not override that.
TEST(ScriptChanges, EqualValuesWriteNothingEvenWhenReformatted) {
    auto doc = single_widgets({"/FT /Tx /T (a) /V (same)"}).build();
    const auto before = saved(doc);
    auto same = change_of("a");
    same.values = Texts{"same"};
    same.reformat = true;
    EXPECT_EQ(apply_error(doc, {same}), "");
    EXPECT_EQ(saved(doc), before);
}

// One batch covers text, choice, radio, check box and push button, because each stores its value
// differently: strings for text and choice, names mirrored in the widget's AS for radio and check
// box, nothing for a push button.
TEST(ScriptChanges, ValuesByKind) {
    Form f = single_widgets({"/FT /Tx /T (t) /V (x) /Ff 1", "/FT /Ch /Ff 131072 /T (c) /Opt [(p) (q)]",
                             "/FT /Btn /Ff 65536 /T (push)"});
    // A radio group that may not be turned off, and a check box.
    f.roots.push_back(20);
    f.widgets.insert(f.widgets.end(), {21, 22, 23});
    // 49152 is 32768 + 16384, the radio flag plus the one that forbids turning the group off.
    // Clearing it from a script must work all the same.
    f.objects[20] = "<< /FT /Btn /Ff 49152 /T (r) /V /a /Kids [21 0 R 22 0 R] >>";
    f.objects[21] = widget_field("/Parent 20 0 R /AS /a /AP << /N << /a 6 0 R /Off 6 0 R >> >>");
    // The key beside Off under /AP /N is the widget's on state, so the two kids stand for the
    // choices a and b. Object 6 is an empty stream shared by all these states.
    f.objects[22] = widget_field("/Parent 20 0 R /AS /Off /AP << /N << /b 6 0 R /Off 6 0 R >> >>");
    f.roots.push_back(23);
    f.objects[23] = widget_field("/FT /Btn /T (k) /AS /Off /AP << /N << /Yes 6 0 R /Off 6 0 R >> >>");
    f.objects[6] = "<< /Length 0 >>\nstream\n\nendstream";
    auto doc = f.build();
    auto text = change_of("t");  // read-only fields are still written by scripts
    text.values = Texts{};
    auto choice = change_of("c");
    choice.values = Texts{"q"};
    auto radio = change_of("r");
    radio.values = Texts{};
    auto check = change_of("k");
    check.values = Texts{"Yes"};
    auto push = change_of("push");
    push.values = Texts{"ignored"};
    EXPECT_EQ(apply_error(doc, {text, choice, radio, check, push}), "");
    // Clearing a text field may either store an empty string or remove V; both are accepted.
    EXPECT_TRUE(text_at(dict_at(doc, 10), "V") == "" || text_at(dict_at(doc, 10), "V") == "-");
    EXPECT_EQ(text_at(dict_at(doc, 11), "V"), "q");
    // A value for a push button is dropped silently: no error, and no V entry.
    EXPECT_FALSE(dict_at(doc, 12).contains("V"));
    EXPECT_TRUE(dict_at(doc, 20).get("V")->is_name("Off"));
    EXPECT_TRUE(dict_at(doc, 21).get("AS")->is_name("Off"));
    EXPECT_TRUE(dict_at(doc, 23).get("V")->is_name("Yes"));
    EXPECT_TRUE(dict_at(doc, 23).get("AS")->is_name("Yes"));
    // The flag the script bypassed is still on the field.
    EXPECT_EQ(int_at(dict_at(doc, 20), "Ff"), 49152);
}

// The kid has no Ff of its own and inherits 2 from its parent. Making it read-only must start from
// that inherited value, so 2 | 1 = 3 goes on the kid, while the parent keeps 2 and any other kids
// would be unaffected.
TEST(ScriptChanges, FlagsAreWrittenOnTheFieldItself) {
    Form f;
    f.roots = {20, 11};
    f.widgets = {10, 11};
    f.objects[20] = "<< /T (p) /FT /Tx /Ff 2 /Kids [10 0 R] >>";
    f.objects[10] = widget_field("/Parent 20 0 R /T (kid)");
    f.objects[11] = widget_field("/FT /Tx /T (b) /Ff 3");
    auto doc = f.build();
    auto ro = change_of("p.kid");
    ro.read_only = true;
    auto off = change_of("b");
    off.read_only = false;
    off.required = false;
    EXPECT_EQ(apply_error(doc, {ro, off}), "");
    EXPECT_EQ(int_at(dict_at(doc, 10), "Ff"), 3);
    EXPECT_EQ(int_at(dict_at(doc, 20), "Ff"), 2);
    EXPECT_EQ(int_at(dict_at(doc, 11), "Ff"), 0);
    // Flags already as asked are not written.
    const auto before = saved(doc);
    EXPECT_EQ(apply_error(doc, {ro}), "");
    EXPECT_EQ(saved(doc), before);
}

// The display mode replaces the bits 2 (hidden), 4 (print) and 32 (no view) and keeps the others.
// Mode 0 sets 4, mode 1 sets 6, mode 2 sets none and mode 3 sets 36; an unknown mode such as 7
// acts like 0. For example, 130 is 128 + 2, and mode 1 turns it into 128 + 6 = 134.
TEST(ScriptChanges, DisplayModesSetTheWidgetFlags) {
    struct Case {
        std::string f;  // the widget's F entry, empty for none
        std::uint32_t display;
        std::int64_t written;  // -1: left alone
    };
    const Case cases[] = {
        {"4", 2, 0},    {"", 1, 6},     {"6", 0, 4},   {"4", 0, -1},   {"0", 3, 36},
        {"130", 1, 134}, {"38", 7, 4},  {"4.0", 1, 6}, {"/X", 2, -1},  {"64", 2, -1},
    };
    for (const auto& c : cases) {
        auto doc = single_widgets({"/FT /Tx /T (a)" + (c.f.empty() ? std::string() : " /F " + c.f)}).build();
        auto change = change_of("a");
        change.display = c.display;
        const auto before = saved(doc);
        EXPECT_EQ(apply_error(doc, {change}), "") << c.f;
        // Cases whose flags already fit the mode must cause no write, so the whole saved document
        // is compared. Reading F would not tell an untouched entry from one rewritten with the
        // same value. An F that is not a number counts as 0 and is left in place when the result
        // is 0 too.
        if (c.written < 0) {
            EXPECT_EQ(saved(doc), before) << c.f << " " << c.display;
        } else {
            EXPECT_EQ(int_at(dict_at(doc, 10), "F"), c.written) << c.f << " " << c.display;
        }
    }
}

// An item whose two strings are equal is stored as a plain string, any other as a pair of export
// value and shown text. Items are applied before values within one change, so "b" can be selected
// although the old list did not have it.
TEST(ScriptChanges, ItemsBecomeTheOptionList) {
    auto doc = single_widgets({"/FT /Ch /T (list) /Opt [(old)] /I [0]", "/FT /Tx /T (text)"}).build();
    auto items = change_of("list");
    items.items = std::vector<std::pair<std::string, std::string>>{{"a", "a"}, {"b", "Bee"}};
    items.values = Texts{"b"};
    EXPECT_EQ(apply_error(doc, {items}), "");
    const auto d = dict_at(doc, 10);
    const auto* opt = d.get("Opt")->as_array();
    ASSERT_TRUE(opt && opt->size() == 2);
    EXPECT_EQ((*opt)[0].as_string()->to_text(), "a");
    ASSERT_TRUE((*opt)[1].as_array());
    EXPECT_EQ((*(*opt)[1].as_array())[0].as_string()->to_text(), "b");
    EXPECT_EQ((*(*opt)[1].as_array())[1].as_string()->to_text(), "Bee");
    EXPECT_FALSE(d.contains("I") && d.get("I")->as_array()->size() == 1 && *(*d.get("I")->as_array())[0].as_int() == 0);
    EXPECT_EQ(text_at(d, "V"), "b");  // the value step saw the new items

    auto text = change_of("text");
    // The list is empty but present, which still counts as a request to set items, so a text field
    // refuses it.
    text.items = std::vector<std::pair<std::string, std::string>>{};
    EXPECT_EQ(apply_error(doc, {text}), "text is not a combo box or list box: it has no items to set");

    // Exactly the limit is accepted, with all duplicates kept; one item more is refused.
    std::vector<std::pair<std::string, std::string>> many(kMaxScriptItems, {"x", "x"});
    auto full = change_of("list");
    full.items = many;
    EXPECT_EQ(apply_error(doc, {full}), "");
    EXPECT_EQ(dict_at(doc, 10).get("Opt")->as_array()->size(), kMaxScriptItems);
    many.emplace_back("y", "y");
    full.items = many;
    EXPECT_EQ(apply_error(doc, {full}), "a script may give a field at most 10000 items");
}

// Mouse and focus triggers go into the AA of every widget, while Format goes into the AA of the
// field itself as F. Existing entries for other triggers must survive on both.
TEST(ScriptChanges, ActionTriggers) {
    Form f;
    f.roots = {20};
    f.widgets = {21, 22};
    f.objects[20] = "<< /FT /Tx /T (t) /Kids [21 0 R 22 0 R] >>";
    f.objects[21] = widget_field("/Parent 20 0 R /AA << /U 40 0 R >>");
    f.objects[22] = widget_field("/Parent 20 0 R /AA 41 0 R");
    f.objects[40] = "<< /S /JavaScript /JS (up) >>";
    f.objects[41] = "<< /E 40 0 R >>";
    auto doc = f.build();
    auto c = change_of("t");
    // MouseDown is given twice, and the later script wins. Both still become action objects.
    c.actions = {{"MouseDown", "one()"}, {"MouseDown", "two()"}, {"OnBlur", "blur()"}, {"Format", "fmt()"}};
    EXPECT_EQ(apply_error(doc, {c}), "");
    const auto a21 = *dict_at(doc, 21).get("AA")->as_dict();
    const auto a22 = *dict_at(doc, 22).get("AA")->as_dict();
    ASSERT_TRUE(a21.reference("D") && a22.reference("D"));
    EXPECT_EQ(*a21.reference("D"), *a22.reference("D"));  // one action object for every widget
    EXPECT_EQ(text_at(dict_at(doc, a21.reference("D")->num), "JS"), "two()");
    // Relies on new objects being numbered consecutively: the action for the first MouseDown is
    // created directly before the second, so it sits one number below. Creating another object
    // between the two would break this assertion.
    EXPECT_EQ(text_at(dict_at(doc, a21.reference("D")->num - 1), "JS"), "one()");
    EXPECT_TRUE(dict_at(doc, a21.reference("D")->num).get("S")->is_name("JavaScript"));
    EXPECT_EQ(*a21.reference("Bl"), *a22.reference("Bl"));
    EXPECT_TRUE(a21.contains("U"));
    EXPECT_TRUE(a22.contains("E"));  // the indirect AA was copied inline with its entries
    const auto field = dict_at(doc, 20);
    const Object* field_aa = field.get("AA");
    ASSERT_TRUE(field_aa && field_aa->as_dict() && field_aa->as_dict()->contains("F"));

    auto bad = change_of("t");
    // Trigger names are case-sensitive, so "mouseDown" fails. Unlike colours, triggers are checked
    // as they are reached, and the OnFocus action before it has already been stored.
    bad.actions = {{"OnFocus", "ok()"}, {"mouseDown", "x"}};
    EXPECT_EQ(apply_error(doc, {bad}), "unknown action trigger \"mouseDown\"");
    EXPECT_TRUE(dict_at(doc, 21).get("AA")->as_dict()->contains("Fo"));  // earlier steps stay written
}

// Widgets 10 and 11 share object 30 directly, and widget 12 reaches it through object 31. Writing
// red into the shared dictionary would recolour all three, so the other two must first receive
// copies that still hold the blue [0 0 1].
TEST(ScriptChanges, SharedMkIsSeparatedBeforeAColourChange) {
    Form f = single_widgets({"/FT /Tx /T (a) /MK 30 0 R /DA (/Helv 0 Tf 0 g)",
                             "/FT /Tx /T (b) /MK 30 0 R /DA (/Helv 0 Tf 0 g)",
                             "/FT /Tx /T (c) /MK 31 0 R /DA (/Helv 0 Tf 0 g)"});
    f.objects[30] = "<< /BG [0 0 1] >>";
    f.objects[31] = "30 0 R";
    auto doc = f.build();
    auto c = change_of("a");
    c.fill_color = Texts{"RGB", "1", "0", "0"};
    EXPECT_EQ(apply_error(doc, {c}), "");
    for (std::uint32_t other : {11u, 12u}) {
        const auto w = dict_at(doc, other);
        const auto* mk = mk_of(w);
        ASSERT_TRUE(mk) << other;  // its own inline copy
        const auto* bg = mk->get("BG")->as_array();
        ASSERT_TRUE(bg && bg->size() == 3);
        EXPECT_EQ((*bg)[2].as_f64(), 1.0) << other;
        EXPECT_EQ((*bg)[0].as_f64(), 0.0) << other;
    }
    // The field's own MK now carries red.
    auto a = dict_at(doc, 10);
    dovel_cos::object::Dict mk;
    // The changed field may hold its MK inline or by reference; the test accepts both and only
    // requires the red background.
    if (const auto* inline_mk = mk_of(a)) {
        mk = *inline_mk;
    } else {
        mk = dict_at(doc, a.reference("MK")->num);
    }
    ASSERT_TRUE(mk.get("BG") && mk.get("BG")->as_array());
    EXPECT_EQ((*mk.get("BG")->as_array())[0].as_f64(), 1.0);
}

// An empty tooltip removes TU rather than storing an empty string, and a text size rewrites the
// size operand in DA. Out-of-range widths and sizes are refused with a message, not clamped.
TEST(ScriptChanges, AppearanceProperties) {
    auto doc = single_widgets({"/FT /Tx /T (a) /DA (/Helv 0 Tf 0 g) /TU (tip)"}).build();
    const auto before = saved(doc);
    auto clear_text = change_of("a");
    clear_text.text_color = Texts{"T"};
    EXPECT_EQ(apply_error(doc, {clear_text}), "");
    EXPECT_EQ(saved(doc), before);  // a transparent text colour alone asks nothing

    auto no_fill = change_of("a");
    no_fill.fill_color = Texts{"T"};
    no_fill.tooltip = "";
    no_fill.text_size = 9;
    EXPECT_EQ(apply_error(doc, {no_fill}), "");
    const auto w = dict_at(doc, 10);
    EXPECT_FALSE(w.contains("TU"));
    EXPECT_NE(text_at(w, "DA").find("9 Tf"), std::string::npos) << text_at(w, "DA");

    auto styled = change_of("a");
    styled.border_style = "dotted";
    auto first = change_of("a");
    first.tooltip = "written";
    // The unsupported style comes second, and the first change's tooltip is still written. Only
    // the part before the failing change is guaranteed to be in the document after such an error.
    EXPECT_EQ(apply_error(doc, {first, styled}), "unsupported borderStyle");
    EXPECT_EQ(text_at(dict_at(doc, 10), "TU"), "written");

    auto wide = change_of("a");
    wide.stroke_width = 13;
    EXPECT_EQ(apply_error(doc, {wide}), "border width must be between 0 and 12 points");
    auto tiny = change_of("a");
    tiny.text_size = -1;
    EXPECT_EQ(apply_error(doc, {tiny}), "font size must be a finite, non-negative number");
}

// Coordinates are accepted up to 10,000,000 in either direction, inclusive. A rectangle of zero
// width is valid, but reversed corners are refused instead of swapped. A field without a widget
// reports an error, since it has no Rect to change.
TEST(ScriptChanges, RectanglesMoveTheFirstWidget) {
    Form f = single_widgets({"/FT /Tx /T (a)"});
    f.roots.push_back(20);
    f.objects[20] = "<< /FT /Tx /T (none) >>";
    auto doc = f.build();
    struct Case {
        std::array<double, 4> rect;
        std::string error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {{5, 5, 5, 40}, ""},
        {{-10'000'000, 0, 10'000'000, 1}, ""},
        {{0, 0, 10'000'001, 1}, "invalid script rectangle"},
        {{0, 0, 1e300, 1}, "invalid script rectangle"},
        {{0, 0, inf, 1}, "invalid script rectangle"},
        {{0, std::nan(""), 1, 1}, "invalid script rectangle"},
        {{2, 0, 1, 1}, "invalid script rectangle"},
        {{0, 2, 1, 1}, "invalid script rectangle"},
    };
    for (const auto& c : cases) {
        auto change = change_of("a");
        change.rect = c.rect;
        EXPECT_EQ(apply_error(doc, {change}), c.error) << c.rect[2];
        if (c.error.empty()) {
            const auto w = dict_at(doc, 10);
            const auto* r = w.get("Rect")->as_array();
            ASSERT_TRUE(r && r->size() == 4);
            for (int i = 0; i < 4; ++i) EXPECT_EQ((*r)[i].as_f64(), c.rect[i]);
        }
    }
    auto none = change_of("none");
    none.rect = std::array<double, 4>{0, 0, 1, 1};
    EXPECT_EQ(apply_error(doc, {none}), "field has no widget rectangle");
}

TEST(ScriptChanges, ButtonIconsAndCaptions) {
    Form f = single_widgets({"/FT /Btn /Ff 65536 /T (b) /MK << /CA (old) >>", "/FT /Tx /T (t)"});
    f.objects[12] = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>\nstream\n\nendstream";
    f.objects[13] = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Length 0 >>\nstream\n\nendstream";
    auto doc = f.build();
    auto set = change_of("b");
    // An icon handle is the object number times 65536 plus the generation, so this one means
    // object 12, generation 0.
    set.icon = std::uint64_t{12} * 65536;
    set.caption = "Go";
    EXPECT_EQ(apply_error(doc, {set}), "");
    {
        const auto w = dict_at(doc, 10);
        const auto* mk = mk_of(w);
        ASSERT_TRUE(mk);
        EXPECT_EQ(*mk->reference("I"), (ObjRef{12, 0}));
        EXPECT_EQ(text_at(*mk, "CA"), "Go");
    }
    auto cleared = change_of("b");
    cleared.icon = FieldChange::IconCleared{};
    EXPECT_EQ(apply_error(doc, {cleared}), "");
    ASSERT_TRUE(mk_of(dict_at(doc, 10)));
    EXPECT_FALSE(mk_of(dict_at(doc, 10))->contains("I"));

    struct Case {
        std::string field;
        FieldChange::Icon icon;
        std::string error;
    };
    // The handle 1 << 48 would need object number 2^32, which does not fit 32 bits, so it is
    // invalid in itself. The later handles are well formed but do not lead to a form: 13 is an
    // image, and 12 * 65536 + 1 asks for generation 1 of an object that has generation 0.
    const Case cases[] = {
        {"t", std::uint64_t{12} * 65536, "icons require a push button"},
        {"b", std::uint64_t{1} << 48, "invalid button icon handle"},
        {"b", std::uint64_t{13} * 65536, "button icon is not a form in this document"},
        {"b", std::uint64_t{12} * 65536 + 1, "button icon is not a form in this document"},
        {"b", std::uint64_t{999} * 65536, "button icon is not a form in this document"},
        {"b", std::uint64_t{3} * 65536, "button icon is not a form in this document"},
    };
    for (const auto& c : cases) {
        auto change = change_of(c.field);
        change.icon = c.icon;
        EXPECT_EQ(apply_error(doc, {change}), c.error) << c.field;
    }
    auto caption = change_of("t");
    caption.caption = "x";
    EXPECT_EQ(apply_error(doc, {caption}), "t is not a push button");
}

TEST(ScriptChanges, LongListsAndLongChains) {
    Form f = single_widgets({"/FT /Tx /T (a) /MK 100 0 R"});
    // 1,000 references, the last pointing back into the chain.
    for (std::uint32_t i = 0; i < 999; ++i) f.objects[100 + i] = std::to_string(101 + i) + " 0 R";
    f.objects[1099] = "500 0 R";
    auto doc = f.build();
    EXPECT_EQ(widget_mk_refs(doc, ObjRef{10, 0}).size(), kMaxMkChain);
    const auto before = saved(doc);
    // A large batch for a name that no field has must pass through without an error and without a
    // change to the document.
    std::vector<FieldChange> many(100000, change_of("nobody"));
    for (auto& c : many) c.values = Texts{"x"};
    EXPECT_EQ(apply_error(doc, many), "");
    EXPECT_EQ(saved(doc), before);
    auto colour = change_of("a");
    colour.fill_color = Texts{"RGB", "0", "0", "0"};
    auto value = change_of("a");
    value.values = Texts{"written"};
    // The valid value goes to the very front and the bad grey of 1.5 to the very end, 100,000
    // changes later. The value must still not be written, so the colour check has to cover the
    // full list first.
    many.insert(many.begin(), value);
    many.push_back(colour);
    many.back().border_color = Texts{"G", "1.5"};
    EXPECT_NE(apply_error(doc, many), "");
    EXPECT_EQ(saved(doc), before);
    // A colour change through a looping chain still separates and writes.
    EXPECT_EQ(apply_error(doc, {colour}), "");
}

}  // namespace
}  // namespace dovel_forms::scripting
