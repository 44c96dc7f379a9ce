// Field objects: one object per field across runs, the instance stamps, the
// 21 properties with their conversions and limits, the text budget of
// values and colours, and the ten methods with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/document/field.h"
#include "js/interaction.h"
#include "js/job.h"
#include "js/session.h"

namespace dovel_js::field_tests {
namespace {

using model::FieldState;

// Builds a bare snapshot. Identity and stamp stay at their defaults, so tests about object
// identity must set them on the result themselves.
FieldState field(std::string name, std::uint8_t kind = model::kText, std::vector<std::string> values = {}) {
    FieldState f;
    f.name = std::move(name);
    f.kind = kind;
    f.values = std::move(values);
    return f;
}

// The default form of run and run_cases. Its order matters: other tests reach into it by index,
// where 0 is t and 1 is box, so a new field belongs at the end.
std::vector<FieldState> form() {
    std::vector<FieldState> out;
    // The spaces are deliberate. The value reads back as the number 12, which shows that trimming
    // happens before the number test, and the text budget test looks for the same 12 after a
    // refused write.
    out.push_back(field("t", model::kText, {" 12 "}));
    auto box = field("box", model::kCheckbox);
    // On a checkbox the items are the states of its widgets, by widget index: checkThisBox(0)
    // turns on Yes and checkThisBox(1) turns on Other.
    box.items = {{"Yes", "Yes"}, {"Other", "Other"}};
    out.push_back(box);
    auto list = field("list", model::kListbox, {"b"});
    // Each pair is the export value, then the display text. Lower and upper case keep them apart
    // in the results, so getItemAt(-1) gives c while getItemAt(-1, false) gives C.
    list.items = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
    out.push_back(list);
    auto button = field("btn", model::kButton);
    button.caption = "Go";
    button.icon = model::pack_ref(40, 0);
    out.push_back(button);
    // A button with neither caption nor icon, for the cases that expect an empty caption and a
    // null icon.
    auto plain = field("plain", model::kButton);
    out.push_back(plain);
    auto combo = field("combo", model::kCombobox, {"x"});
    // From here on combo gets a distinct value for nearly each property, so that the "combo facts"
    // case would notice two getters that read each other's member.
    combo.items = {{"x", "X"}};
    combo.defaults = {"x"};
    combo.char_limit = 7;
    combo.text_size = 9;
    combo.line_width = 1;
    combo.border_style = "solid";
    combo.user_name = "Tip";
    combo.rect = model::Box{1, 20, 30, 4};
    combo.display = 2;
    combo.read_only = true;
    // A colour is held as texts, but its components come back to a script as numbers: "0.5" is
    // read as 0.5, while the leading "RGB" stays a string.
    combo.text_color = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"RGB", "1", "0", "0.5"});
    out.push_back(combo);
    out.push_back(field("sig", model::kSignature));
    return out;
}

// Holds one realm for its whole life, so globals set by one run are still there in the next run of
// the same Runner. Tests that need a clean start make a new one.
struct Runner {
    session::Realm realm;
    model::Outcome run(std::string source, std::vector<FieldState> fields = form(), std::string event = "Console") {
        session::Job j;
        j.event = model::Event::doc(std::move(event));
        j.source = std::move(source);
        // The job shares a const list, so a script's writes cannot reach the snapshots passed in.
        // They are seen through the outcome's changed list instead.
        j.fields = std::make_shared<const std::vector<FieldState>>(std::move(fields));
        // Clears the host before the job starts, so that one set earlier does not carry over into
        // this run.
        interaction::set_host(std::nullopt);
        return realm.run_job(std::move(j));
    }
};

// Folds an outcome into one string to compare. An error becomes "E:" plus its first line; without
// a newline, find gives npos and substr keeps the whole text. A run with no result gives
// "<undefined>", which stays distinct from an empty string result.
std::string text_of(const model::Outcome& out) {
    if (out.error) return "E:" + out.error->substr(0, out.error->find('\n'));
    return out.result.value_or("<undefined>");
}

// One script and its expected text. A want that begins with "E:" is matched as a prefix of the
// error, and other wants must be equal to the result.
struct Case {
    const char* name;
    const char* source;
    const char* want;
};

// Each case gets its own Runner and its own copy of the fields, so cases may write to fields or
// declare the same globals in any order without affecting each other.
void run_cases(std::initializer_list<Case> cases, std::vector<FieldState> fields = form()) {
    for (const auto& c : cases) {
        Runner r;
        auto got = text_of(r.run(c.source, fields));
        const std::string want = c.want;
        // The prefix match lets a case give just the start of a message. It also means that extra
        // text after the expected part goes unnoticed.
        if (want.starts_with("E:"))
            EXPECT_TRUE(got.starts_with(want)) << c.name << ": " << got;
        else
            EXPECT_EQ(got, want) << c.name;
    }
}

// Several results change shape with the number of values. For currentValueIndices one match is a
// bare number, while none or several give an array. A list value of ['3'] is read as the number 3,
// but two values stay an array. A checkbox value stays text even when it looks like a number, and
// from an array it takes the first entry that is neither empty nor Off. The 21 enumerable
// properties are the data properties; doc and the ten methods are own properties but not
// enumerable.
TEST(FieldProperties, ReadingAndConversions) {
    run_cases({
        {"own property order",
         "Object.getOwnPropertyNames(getField('t')).join()",
         "value,valueAsString,defaultValue,type,name,readonly,required,display,hidden,numItems,charLimit,"
         "exportValues,currentValueIndices,textColor,fillColor,textSize,lineWidth,borderStyle,userName,"
         "strokeColor,rect,getItemAt,isBoxChecked,checkThisBox,setFocus,setAction,setItems,buttonGetIcon,"
         "buttonSetIcon,buttonGetCaption,buttonSetCaption,doc"},
        {"enumerable properties", "Object.keys(getField('t')).length", "21"},
        {"method lengths",
         "var f = getField('t'); [f.getItemAt, f.isBoxChecked, f.checkThisBox, f.setFocus, f.setAction, f.setItems,"
         " f.buttonGetIcon, f.buttonSetIcon, f.buttonGetCaption, f.buttonSetCaption].map(function (m) { return m.length; }).join()",
         "2,1,2,0,2,1,1,2,1,2"},
        {"getter does not read this",
         "var g = Object.getOwnPropertyDescriptor(getField('t'), 'name').get; g.call(getField('box'))", "t"},
        {"getter length", "Object.getOwnPropertyDescriptor(getField('t'), 'value').get.length", "0"},
        {"trimmed number", "typeof getField('t').value + getField('t').value", "number12"},
        {"types", "['t','box','list','btn','combo','sig'].map(function (n) { return getField(n).type; }).join()",
         "text,checkbox,listbox,button,combobox,signature"},
        {"box without values", "getField('box').value + getField('box').valueAsString", "OffOff"},
        {"box assigned 1 stays text", "var b = getField('box'); b.value = '1'; typeof b.value + b.value", "string1"},
        {"box off", "var b = getField('box'); b.value = 'Yes'; b.value = null; b.value", "Off"},
        {"box array", "var b = getField('box'); b.value = ['', 'Off', 'Yes', 'No']; b.value", "Yes"},
        {"list two values", "var l = getField('list'); l.value = ['a', 'b']; JSON.stringify(l.value) + l.valueAsString",
         "[\"a\",\"b\"]a,b"},
        {"list one number", "var l = getField('list'); l.value = ['3']; typeof l.value", "number"},
        {"text keeps first", "var t = getField('t'); t.value = ['x', 'y']; t.value", "x"},
        {"indices one", "getField('list').currentValueIndices", "1"},
        {"indices two", "var l = getField('list'); l.value = ['a', 'c']; JSON.stringify(l.currentValueIndices)", "[0,2]"},
        {"indices none", "var l = getField('list'); l.value = ['z']; JSON.stringify(l.currentValueIndices)", "[]"},
        {"indices no values", "var l = getField('list'); l.value = []; JSON.stringify(l.currentValueIndices)", "[]"},
        {"combo facts",
         "var c = getField('combo'); [c.defaultValue, c.charLimit, c.numItems, c.textSize, c.lineWidth, c.borderStyle,"
         " c.userName, c.rect.join(' '), c.display, c.hidden, c.readonly, c.required, c.exportValues.join()].join('|')",
         "x|7|1|9|1|solid|Tip|1 20 30 4|2|false|true|false|x"},
        {"rect absent", "getField('t').rect === undefined", "true"},
        {"colours", "JSON.stringify([getField('combo').textColor, getField('t').textColor])",
         "[[\"RGB\",1,0,0.5],[\"T\"]]"},
        {"colour written", "var t = getField('t'); t.textColor = ['RGB', 1, 0, 0]; JSON.stringify(t.textColor)",
         "[\"RGB\",1,0,0]"},
        {"colour null", "var t = getField('t'); t.textColor = null; JSON.stringify(t.textColor)", "[]"},
        {"getter-only property", "var t = getField('t'); t.type = 'x'; t.type", "text"},
        {"new arrays", "getField('list').exportValues === getField('list').exportValues", "false"},
        {"charLimit absent", "getField('t').charLimit", "0"},
    });
}

// A text counts as a number only if all of it, after trimming, is a plain finite decimal. Leading
// zeros as in 007, a plus sign, hex, digit grouping and names such as Infinity keep it text, and
// so does 1e400, which overflows a double. Trimming covers Unicode spaces too: U+00A0 before and
// U+3000 after still leave 3.
TEST(FieldProperties, ValueNumberRule) {
    // In the refused rows n is a placeholder that is not compared.
    const struct {
        const char* text;
        bool number;
        double n;
    } cases[] = {
        {" 12 ", true, 12},  {"0.50", true, 0.5},  {"1e3", true, 1000},   {"007", false, 0},
        {"+5", false, 0},    {"0x10", false, 0},   {"1,000", false, 0},   {"Infinity", false, 0},
        {"1e400", false, 0}, {"", false, 0},       {"   ", false, 0},     {"-2.5", true, -2.5},
        {".5", true, 0.5},   {"5.", true, 5},      {"0", true, 0},        {"nan", false, 0},
        {"\u00a03\u3000", true, 3}, {"1e", false, 0}, {".", false, 0},   {"-", false, 0},
    };
    for (const auto& c : cases) {
        // Calls the conversion directly, without a realm, so a failure here points at the rule
        // itself and not at the value getter.
        auto r = document::field::read_number(c.text);
        EXPECT_EQ(r.number, c.number) << c.text;
        if (c.number) EXPECT_EQ(r.n, c.n) << c.text;
    }
}

// Two policies meet here. The display setter never refuses these numbers: it cuts the fraction and
// clamps to 0 through 3, so 2.9 gives 2, 7 gives 3 and NaN gives 0. The textSize and lineWidth
// setters throw outside their inclusive limits, without rounding first, so 300.5 fails. The
// userName limit counts UTF-8 bytes: new Array(2050).join makes 2049 two-byte letters, 4098 bytes,
// which is over 4096. For rect, the range check comes before the order check, equal sides are
// allowed, and a refused write leaves the old value.
TEST(FieldProperties, SettersAndTheirRefusals) {
    run_cases({
        {"display 2.9", "var t = getField('t'); t.display = 2.9; t.display", "2"},
        {"display -1", "var t = getField('t'); t.display = -1; t.display", "0"},
        {"display 7", "var t = getField('t'); t.display = 7; t.display", "3"},
        {"display NaN", "var t = getField('t'); t.display = NaN; t.display", "0"},
        {"hidden false after noView", "var t = getField('t'); t.display = 3; t.hidden = false; t.display", "0"},
        {"hidden true", "var t = getField('t'); t.hidden = 1; t.display + '' + t.hidden", "1true"},
        {"readonly", "var t = getField('t'); t.readonly = 'y'; t.required = 0; t.readonly + '' + t.required", "truefalse"},
        {"textSize bounds", "var t = getField('t'); t.textSize = 0; t.textSize = 300; t.textSize", "300"},
        {"textSize 300.5", "getField('t').textSize = 300.5", "E:TypeError: textSize must be between 0 and 300"},
        {"textSize -0.1", "getField('t').textSize = -0.1", "E:TypeError: textSize must be between 0 and 300"},
        {"textSize Infinity", "getField('t').textSize = Infinity", "E:TypeError: textSize must be between 0 and 300"},
        {"lineWidth 12", "var t = getField('t'); t.lineWidth = 12; t.lineWidth", "12"},
        {"lineWidth 12.01", "getField('t').lineWidth = 12.01", "E:TypeError: lineWidth must be between 0 and 12"},
        {"borderStyle Solid", "getField('t').borderStyle = 'Solid'", "E:TypeError: unsupported borderStyle"},
        {"borderStyle dashed", "var t = getField('t'); t.borderStyle = 'dashed'; t.borderStyle", "dashed"},
        {"userName 4096", "var t = getField('t'); t.userName = new Array(4097).join('a'); t.userName.length", "4096"},
        {"userName 4097", "getField('t').userName = new Array(4098).join('a')", "E:TypeError: userName is too long"},
        {"userName two-byte", "getField('t').userName = new Array(2050).join('\\u00e9')", "E:TypeError: userName is too long"},
        {"userName empty", "var t = getField('t'); t.userName = ''; t.userName.length", "0"},
        {"rect stored", "var t = getField('t'); t.rect = [0, 10, 10, 0]; t.rect.join()", "0,10,10,0"},
        {"rect equal sides", "var t = getField('t'); t.rect = [5, 10, 5, 0]; t.rect.join()", "5,10,5,0"},
        {"rect order", "getField('t').rect = [0, 0, 10, 10]", "E:TypeError: rect must use left, top, right, bottom order"},
        {"rect order 2", "getField('t').rect = [10, 10, 0, 0]", "E:TypeError: rect must use left, top, right, bottom order"},
        {"rect count", "getField('t').rect = [0, 10, 10]", "E:TypeError: rect needs four coordinates"},
        {"rect text", "getField('t').rect = '0,10,10,0'", "E:TypeError: rect needs an array"},
        {"rect object", "getField('t').rect = {length: 4}", "E:TypeError: object is not an Array"},
        {"rect range", "getField('t').rect = [0, 1e8, 10, 0]", "E:TypeError: rect coordinates are out of range"},
        {"rect NaN before order", "getField('t').rect = [0, NaN, 10, 0]", "E:TypeError: rect coordinates are out of range"},
        {"rect refused keeps", "var t = getField('t'); try { t.rect = [0, 0, 10, 10] } catch (e) {} t.rect", "<undefined>"},
        {"gone field", "getField('t'); var x = getField.call(null, 'zz'); x", ""},
    });
}

TEST(FieldProperties, TextBudgetOfValuesAndColours) {
    // A text of n ASCII bytes, built by doubling.
    auto text_of_length = [](std::uint64_t n) {
        // Doubling needs few steps for a huge text. For 33554408 the loop runs 25 times, reaches
        // 33554432 letters, and substring then cuts off the surplus.
        return "var s = 'a'; while (s.length < " + std::to_string(n) + ") s += s; s = s.substring(0, " +
               std::to_string(n) + ");";
    };
    // The largest single value that fits. Each text costs its bytes plus 24, so 33554408 + 24 =
    // 33554432, exactly the limit.
    const std::string fits = text_of_length(33554408);
    Runner r;
    // The second assignment shows that a write replaces the field's earlier share of the budget.
    // If shares added up, it would be refused.
    auto out = r.run(fits + "var t = getField('t'); t.value = s; t.value = s; t.value.length", form());
    EXPECT_EQ(text_of(out), "33554408");
    Runner r2;
    // One byte more than fits: 33554409 + 24 = 33554433. Reading t.value in the handler shows that
    // the refused write left the old value in place.
    out = r2.run(text_of_length(33554409) + "var t = getField('t');"
                 "try { t.value = s; 'no' } catch (e) { e.message + '|' + t.value }",
                 form());
    EXPECT_EQ(text_of(out), "the fields' values and colours hold more than 33554432 bytes of text|12");
    // A refused write must not leave the field marked as changed either.
    EXPECT_TRUE(out.changed.empty());
    Runner r3;
    // Here the value on t uses up the whole budget, so even the one-letter colour on another
    // field, 1 + 24 = 25 bytes, is refused. Values and colours of all fields draw on one shared
    // sum.
    out = r3.run(fits + "getField('t').value = s; try { getField('box').textColor = ['x']; 'no' } catch (e) { e.message }",
                 form());
    EXPECT_EQ(text_of(out), "the fields' values and colours hold more than 33554432 bytes of text");
    // Pins the cost formula the lengths above rest on: 2 + 0 bytes of text and 2 × 24 for the
    // entries, so an empty text still costs something. If the 24 changes, those lengths must
    // change too.
    EXPECT_EQ(document::field::text_size({"ab", ""}), 50u);
}

// Some cases fix the order of checks by planting a getter that throws. The setItems call on a text
// field must fail on the field's kind before it reads length, and an array of 10001 must fail on
// its length before it reads element 0. A pair is display text first, then export value, the
// reverse of the snapshots' items; a lone text serves as both. After setItems the selection stays
// if its value is still in the list, otherwise the first item is selected, and an empty list
// leaves no value. Unchecking a widget whose state is not the current one changes nothing.
TEST(FieldMethods, ItemsBoxesAndActions) {
    run_cases({
        {"getItemAt -1", "getField('list').getItemAt(-1)", "c"},
        {"getItemAt -1 display", "getField('list').getItemAt(-1, false)", "C"},
        {"getItemAt NaN", "getField('list').getItemAt(NaN)", "a"},
        {"getItemAt beyond", "getField('list').getItemAt(9)", "E:TypeError: list has no item 9"},
        {"getItemAt no items", "getField('t').getItemAt(-1)", "E:TypeError: t has no item 0"},
        {"check then isBoxChecked", "var b = getField('box'); b.checkThisBox(0); b.isBoxChecked(0)", "true"},
        {"uncheck", "var b = getField('box'); b.checkThisBox(0); b.checkThisBox(0, false); b.isBoxChecked(0) + b.value",
         "falseOff"},
        {"uncheck other state", "var b = getField('box'); b.checkThisBox(1); b.checkThisBox(0, false); b.value", "Other"},
        {"isBoxChecked 5", "getField('box').isBoxChecked(5)", "false"},
        {"checkThisBox 5", "getField('box').checkThisBox(5)", "E:TypeError: box has no widget 5"},
        {"setAction case", "getField('t').setAction('mouseup', 'x')",
         "E:TypeError: setAction: unknown trigger \"mouseup\"; use one of MouseUp, MouseDown, MouseEnter, MouseExit, "
         "OnFocus, OnBlur, Keystroke, Validate, Calculate, Format"},
        {"setAction too deep", "getField('t').setAction('MouseUp', new Array(2000).join('('))",
         "E:TypeError: setAction: the script is nested too deeply to run safely"},
        {"setItems text field", "getField('t').setItems({get length() { throw 1 }})",
         "E:TypeError: setItems: t is not a combo box or list box"},
        {"setItems not array", "getField('list').setItems('a')", "E:TypeError: setItems needs an array of items"},
        {"setItems 10001", "var a = []; a.length = 10001; Object.defineProperty(a, 0, {get: function () { throw 2 }});"
                           "getField('list').setItems(a)",
         "E:TypeError: setItems: at most 10000 items"},
        {"setItems too long", "getField('list').setItems([new Array(600000).join('a'), new Array(600000).join('b')])",
         "E:TypeError: setItems: the items are too long"},
        {"setItems pairs", "var l = getField('list'); l.setItems([['Disp', 'exp'], ['Only']]);"
                           "l.getItemAt(0) + l.getItemAt(0, false) + l.getItemAt(1) + l.getItemAt(1, false) + l.value",
         "expDispOnlyOnlyexp"},
        {"setItems keeps selection", "var l = getField('list'); l.setItems(['a', 'b']); l.value", "b"},
        {"setItems empty", "var l = getField('list'); l.setItems([]); l.value + l.numItems", "0"},
    });
    Runner r;
    // MouseUp is set twice to show that the later script replaces the earlier one. The extra
    // argument to setFocus is ignored.
    auto out = r.run("var t = getField('t'); t.setAction('MouseUp', 'a'); t.setAction('Format', 'b');"
                     "t.setAction('MouseUp', 'c'); getField('t').setFocus(); getField('btn').setFocus(7)");
    ASSERT_FALSE(out.error) << *out.error;
    // One entry, for t. Asking for the focus on btn is a request and does not count as a change to
    // that field.
    ASSERT_EQ(out.changed.size(), 1u);
    using P = std::pair<std::string, std::string>;
    // One entry is left for each trigger, and Format stands before MouseUp although MouseUp was
    // set first. The comparison depends on that order.
    EXPECT_EQ(out.changed[0].actions, (std::vector<P>{{"Format", "b"}, {"MouseUp", "c"}}));
    ASSERT_EQ(out.requests.size(), 2u);
    // A field without an identity can only be named in the focus request.
    EXPECT_EQ(out.requests[0], model::Request{model::Request::Focus{"t"}});
    auto with_id = form();
    // With an identity the same call yields the other request type, which carries the reference as
    // well as the name.
    with_id[0].identity = model::pack_ref(12, 0);
    Runner r2;
    out = r2.run("getField('t').setFocus()", with_id);
    EXPECT_EQ(out.requests.at(0), (model::Request{model::Request::FocusField{model::pack_ref(12, 0), "t"}}));
}

// A missing argument and an explicit undefined are not the same here. The caption methods accept a
// missing face but refuse undefined, while the icon methods accept undefined as face 0. Likewise
// buttonSetCaption() throws, but buttonSetCaption(undefined) stores an empty caption. The argument
// count is checked before the field's kind, so isBoxChecked() on a text field complains about the
// count. Icons keep their object identity, even when one is set on another button and read back
// from there.
TEST(FieldMethods, CaptionsAndIcons) {
    run_cases({
        {"caption", "getField('btn').buttonGetCaption()", "Go"},
        {"caption none", "getField('plain').buttonGetCaption(0)", ""},
        {"caption not a button", "getField('t').buttonGetCaption()", "E:TypeError: t is not a push button"},
        {"caption undefined face", "getField('btn').buttonGetCaption(undefined)",
         "E:TypeError: only the normal button face (0) is supported"},
        {"set caption", "var b = getField('btn'); b.buttonSetCaption(undefined); b.buttonGetCaption().length", "0"},
        {"set caption undefined face", "getField('btn').buttonSetCaption('x', undefined)",
         "E:TypeError: only the normal button face (0) is supported"},
        {"set caption none", "getField('btn').buttonSetCaption()", "E:TypeError: buttonSetCaption requires a caption argument"},
        {"item with no index", "getField('t').getItemAt()", "E:TypeError: getItemAt needs 1 argument(s)"},
        {"box with no widget", "getField('t').isBoxChecked()", "E:TypeError: isBoxChecked needs 1 argument(s)"},
        {"check with no widget", "getField('t').checkThisBox()", "E:TypeError: checkThisBox needs 1 argument(s)"},
        {"action with no script", "getField('t').setAction('MouseUp')", "E:TypeError: setAction needs 2 argument(s)"},
        {"set caption not a button", "getField('t').buttonSetCaption('x')",
         "E:TypeError: buttonSetCaption is only available on push buttons"},
        {"icon none", "getField('plain').buttonGetIcon() === null", "true"},
        {"icon same object", "var b = getField('btn'); b.buttonGetIcon() === b.buttonGetIcon(undefined)", "true"},
        {"icon name", "var i = getField('btn').buttonGetIcon(); i.name = 4; i.name === null && Object.keys(i).length", "0"},
        {"icon face", "getField('btn').buttonGetIcon(1)", "E:TypeError: only normal icon face 0 is supported"},
        {"icon not a button", "getField('t').buttonGetIcon()", "E:TypeError: icons require a push button"},
        {"set icon plain object", "getField('btn').buttonSetIcon({})",
         "E:TypeError: buttonSetIcon requires an icon from this document"},
        {"set icon undefined", "getField('btn').buttonSetIcon()",
         "E:TypeError: buttonSetIcon requires an icon from this document"},
        {"set icon and undefined face", "var b = getField('btn'); var i = b.buttonGetIcon(); getField('plain').buttonSetIcon(i, undefined);"
                                        "getField('plain').buttonGetIcon() === i",
         "true"},
        {"clear icon", "var b = getField('btn'); b.buttonSetIcon(null); b.buttonGetIcon() === null", "true"},
    });
    Runner r;
    // The same kind of call works in the Console event that run uses by default; the event name
    // alone makes it fail here.
    auto out = r.run("getField('btn').buttonSetCaption('x')", form(), "Format");
    EXPECT_EQ(text_of(out), "E:TypeError: buttonSetCaption is not available in a Format event");
    Runner r2;
    // Two writes to the same field must end up in one changed entry, not in one entry per write.
    out = r2.run("getField('btn').buttonSetCaption('New'); getField('btn').buttonSetIcon(null)");
    ASSERT_EQ(out.changed.size(), 1u);
    EXPECT_EQ(out.changed[0].caption, "New");
    // The two flags say that a member was written. They are needed because an empty icon alone
    // could mean either untouched or cleared; here icon_set together with no icon means cleared.
    EXPECT_TRUE(out.changed[0].caption_set && out.changed[0].icon_set && !out.changed[0].icon);
}

// A Field object is tied to its field by identity and stamp, not by name or by the list it came
// from. The steps below share one realm and one set of records, and each builds on the state left
// by the step before.
TEST(FieldIdentity, ObjectsAcrossRunsAndStamps) {
    // One realm, two runs over the same stamped snapshots: the same object.
    auto fields = form();
    // Stamps are given only to fields with an identity, so both fields need one before
    // stamp_fields runs.
    fields[0].identity = model::pack_ref(5, 0);
    fields[1].identity = model::pack_ref(9, 0);
    session::FieldInstances records;
    host::Fields list = std::make_shared<const std::vector<FieldState>>(fields);
    // Stamping has to come before the first run, because the object kept by the script is bound to
    // the stamp its field has at that moment. The list is passed by reference, so the later runs
    // use the stamped list.
    records.stamp_fields(list);
    Runner r;
    // Goes to the realm directly. Runner::run would wrap the fields in a new list on each call,
    // while these steps need to pass the very same one.
    auto run_list = [&](host::Fields l, std::string src) {
        session::Job j;
        j.event = model::Event::doc("Console");
        j.source = std::move(src);
        j.fields = std::move(l);
        return r.realm.run_job(std::move(j));
    };
    EXPECT_FALSE(run_list(list, "var kept = getField('t'); kept.name").error);
    // The global kept survives from the run before because the realm is the same.
    EXPECT_EQ(run_list(list, "kept === getField('t')").result, "true");
    // A renamed field with the same identity keeps its object; its messages
    // keep the old name.
    auto renamed = *list;
    // The copy was taken from the stamped list, so it has the same identity and stamp, and the
    // name is the only difference.
    renamed[0].name = "t2";
    EXPECT_EQ(run_list(std::make_shared<const std::vector<FieldState>>(renamed), "kept === getField('t2') && kept.name")
                  .result,
              "t2");
    // Stamped without the field, then with it again: the kept object is gone.
    auto without = std::make_shared<const std::vector<FieldState>>(std::vector<FieldState>(list->begin() + 1, list->end()));
    // Stamping a list that lacks the field makes the records forget its identity. The next call
    // then treats it as new and gives it a higher stamp, which the kept object does not match.
    records.stamp_fields(without);
    records.stamp_fields(list);
    // Both a property and a method are tried, since each must notice the stale stamp. The last
    // part shows that getField now hands out a different object for the same name and reference.
    auto out = run_list(list, "var m = ''; try { kept.value } catch (e) { m = e.message }"
                              "try { kept.setFocus() } catch (e) { m += '|' + e.message } m + '|' + (kept === getField('t'))");
    EXPECT_EQ(out.result, "no field named t|no field named t|false");
    // A bad argument is refused before the field is looked for.
    EXPECT_EQ(run_list(list, "try { kept.textSize = 999 } catch (e) { e.message }").result,
              "textSize must be between 0 and 300");
    // The target of a field event is the Field object.
    session::Job j;
    j.event = model::Event::field("Keystroke", "t", "v");
    // The event names its target by reference as well as by name, and the reference is the
    // identity given to t above. The script's && chain yields the name only if the target is the
    // same object that getField returns.
    j.event.target_id = model::pack_ref(5, 0);
    j.source = "event.target === getField('t') && event.target.name";
    j.fields = list;
    EXPECT_EQ(r.realm.run_job(std::move(j)).result, "t");
}

// Stamps tell apart the lives of one identity. An identity keeps its stamp as long as it appears
// in each list stamped, and gets a fresh one when it comes back after an absence.
TEST(FieldIdentity, StampingRule) {
    auto list_of = [](std::vector<std::uint64_t> ids) {
        std::vector<FieldState> v;
        for (auto id : ids) {
            FieldState f;
            f.identity = id;
            v.push_back(f);
        }
        v.push_back(FieldState{});  // one without identity keeps stamp 0
        return host::Fields(std::make_shared<const std::vector<FieldState>>(std::move(v)));
    };
    auto stamps = [](const host::Fields& l) {
        std::vector<std::uint64_t> s;
        for (const auto& f : *l) s.push_back(f.stamp);
        return s;
    };
    session::FieldInstances rec;
    auto a = list_of({5, 9, 5});
    rec.stamp_fields(a);
    // New identities are numbered in ascending order, so 5 gets 1 and 9 gets 2. The repeated 5
    // shares its stamp, and the field without identity stays at 0.
    EXPECT_EQ(stamps(a), (std::vector<std::uint64_t>{1, 2, 1, 0}));
    // A second owner of the list, so that a replacement by stamp_fields would show up as a
    // different pointer.
    auto before = a;
    rec.stamp_fields(a);
    EXPECT_EQ(a.get(), before.get()) << "an unchanged list is neither changed nor copied";
    auto b = list_of({9});
    rec.stamp_fields(b);
    EXPECT_FALSE(rec.stamps.contains(5));
    auto c = list_of({5, 9});
    rec.stamp_fields(c);
    // 9 was in each list and keeps 2. 5 was dropped by the list before, so it gets 3: the number 1
    // is not handed out again, which is what makes old objects recognisable.
    EXPECT_EQ(stamps(c), (std::vector<std::uint64_t>{3, 2, 0}));
    auto d = list_of({9, 5});
    rec.stamp_fields(d);
    // The stamps follow the identity, not the position in the list.
    EXPECT_EQ(stamps(d), (std::vector<std::uint64_t>{2, 3, 0}));
    session::FieldInstances fresh;
    auto e = list_of({9, 5});
    fresh.stamp_fields(e);
    EXPECT_EQ(stamps(e), (std::vector<std::uint64_t>{2, 1, 0})) << "the smaller identity gets the smaller stamp";
    session::FieldInstances top;
    // At the top of the range the counter stays put instead of wrapping. A wrap would reach 0, the
    // stamp that means no identity, so both new identities share the maximum.
    top.last_stamp = UINT64_MAX;
    top.sync({1, 2});
    EXPECT_EQ(top.stamps.at(1), UINT64_MAX);
    EXPECT_EQ(top.stamps.at(2), UINT64_MAX);
}

}  // namespace
}  // namespace dovel_js::field_tests

namespace dovel_js::field_tests {
namespace {

// A field's document, and a parent's name giving the parent itself.
TEST(FieldObjects, DocAndParentFields) {
    // No snapshot is called P or P.c; these parents exist only as prefixes of the dotted names. Q
    // stands in the middle of the list to show that a parent's fields need not be neighbours and
    // that Q is left alone.
    std::vector<FieldState> fields = {field("P.a", model::kText, {"1"}), field("P.b", model::kText, {"2"}),
                                      field("Q", model::kText, {"5"}), field("P.c.d", model::kText, {"3"})};
    // A parent reads from its first terminal field but writes to all of them, at any depth, so
    // P.c.d takes the value too. A name that is neither a field nor a prefix of one gives null.
    run_cases({
                  {"doc is the document", "getField('Q').doc === this", "true"},
                  {"doc of the event's target", "!event.target || event.target.doc === this", "true"},
                  {"a calculation through doc", "getField('Q').doc.getField('P.b').value * 2", "4"},
                  {"doc is not enumerable", "Object.keys(getField('Q')).indexOf('doc')", "-1"},
                  {"a parent's name", "getField('P').name", "P"},
                  {"a parent reads its first field", "getField('P').value", "1"},
                  {"getArray lists the terminal fields",
                   "getField('P').getArray().map(function (f) { return f.name; }).join()", "P.a,P.b,P.c.d"},
                  {"getArray of a nested parent", "getField('P.c').getArray()[0].name", "P.c.d"},
                  {"a parent's value applies to its kids",
                   "getField('P').value = 'x'; [getField('P.a').value, getField('P.b').value, getField('P.c.d').value,"
                   " getField('Q').value].join()",
                   "x,x,x,5"},
                  {"a parent's doc", "getField('P').doc === this", "true"},
                  {"no such parent", "String(getField('P.z'))", "null"},
              },
              fields);
    Runner r;
    // Repeats the parent write outside run_cases, which looks only at the result text, to see the
    // changed list.
    auto out = r.run("getField('P').value = 'y'", fields);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.changed.size(), 3u) << "every terminal field of the parent changed";
}

}  // namespace
}  // namespace dovel_js::field_tests
