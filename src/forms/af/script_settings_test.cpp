/*
 * Runs tables of script texts through the readers of AF calls and compares what comes back with
 * plain settings values. Format, validate and calculate settings also go the other way: they are
 * written as script text, compared with the exact expected text and, where the reader can take
 * them back, read again and compared with the start value. Button scripts and ISO dates are
 * checked with the same pattern of a local row type, a table and one loop. The rows share no
 * state, so a row can be added or moved without touching the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "forms/af/script.h"

namespace dovel_forms::af {
namespace {

using script::Arg;

// A call counts when its name is a whole word, is not a member of something else and is followed
// by an opening parenthesis, with blanks and comments allowed between. Text inside comments and
// string literals is not code, so it never matches. A longer name is passed over and the search
// goes on, as with AFDate_FormatEx before AFDate_Format. A matching call whose arguments cannot be
// read ends the search instead: x as an argument gives nothing, although a readable call follows.
// A dotted name must be written without blanks around the dot.
TEST(AfScriptCall, FindsTheFirstWholeCall) {
    struct Case {
        std::string script;
        std::string name;
        std::optional<std::size_t> args;  // argument count of the call found
    };
    const Case cases[] = {
        {"AFNumber_Format(2, 0)", "AFNumber_Format", 2},
        {"x.AFNumber_Format(2)", "AFNumber_Format", std::nullopt},
        {"AFNumber_Format (2)", "AFNumber_Format", 1},
        {"AFNumber_Format/*c*/(2)", "AFNumber_Format", 1},
        {"AFNumber_Format\n// c\n(2)", "AFNumber_Format", 1},
        {"AFDate_FormatEx('mm')", "AFDate_Format", std::nullopt},
        {"AFDate_FormatEx('mm'); AFDate_Format(1)", "AFDate_Format", 1},
        {"/* AFNumber_Format(2) */", "AFNumber_Format", std::nullopt},
        {"// AFNumber_Format(2)", "AFNumber_Format", std::nullopt},
        {"s = 'AFNumber_Format(2)'", "AFNumber_Format", std::nullopt},
        {"AFNumber_Format; (2)", "AFNumber_Format", std::nullopt},
        {"AFNumber_Format(x); AFNumber_Format(1)", "AFNumber_Format", std::nullopt},
        {"this.resetForm(['a'])", "this.resetForm", 1},
        {"this . resetForm(['a'])", "this.resetForm", std::nullopt},
        {"a.this.resetForm()", "this.resetForm", std::nullopt},
        {"f(); AFNumber_Format(1, 2, 3)", "AFNumber_Format", 3},
    };
    for (const auto& c : cases) {
        const auto args = script::call(c.script, c.name);
        // The argument list is reduced to its size so that a missing call stays nullopt, which is
        // different from 0, a call with empty parentheses.
        EXPECT_EQ(args ? std::optional<std::size_t>(args->size()) : std::nullopt, c.args)
            << c.script;
    }
}

// Numbers are cut and clamped rather than refused: 2.7 decimals become 2, 300 becomes 255, a
// negative style of -3 becomes 0 and AFSpecial_Format(7) becomes index 3. A numeric string such as
// '1' counts as its number. Table indexes behave differently at the two ends: AFDate_Format(-5)
// uses entry 0, while 14, one past the last entry, reads as no format.
TEST(AfScriptFormat, Reading) {
    struct Case {
        std::string script;
        // An empty optional means that no format was recognised, which is not the same as a Format
        // holding None.
        std::optional<Format> format;
    };
    // The prepend argument is true when it is left out. Its truth test is not JavaScript's own,
    // since [] counts as false here and [0] as true. Failures also differ by function:
    // AFNumber_Format(2, x) is passed over and the percent call after it is used, but
    // AFDate_FormatEx with a missing or non-text pattern ends the reading, and the
    // AFDate_Format(1) behind it is not tried.
    const Case cases[] = {
        {"AFNumber_Format(2, 0, 0, 0, '\xE2\x82\xAC', true);",
         Format::Number{"\xE2\x82\xAC", true, 2, 0, 0}},
        {"AFNumber_Format(2.7, '1', -3)", Format::Number{"", true, 2, 1, 0}},
        {"AFNumber_Format(300, 1, 2, 0, 5, false)", Format::Number{"5", false, 255, 1, 2}},
        {"AFNumber_Format(1, 0, 0, 0, '$', 0)", Format::Number{"$", false, 1, 0, 0}},
        {"AFNumber_Format(1, 0, 0, 0, '$', [])", Format::Number{"$", false, 1, 0, 0}},
        {"AFNumber_Format(1, 0, 0, 0, '$', [0])", Format::Number{"$", true, 1, 0, 0}},
        {"AFNumber_Format(1, 0, 0, 0, true)", Format::Number{"", true, 1, 0, 0}},
        {"x.AFNumber_Format(2)", std::nullopt},
        {"AFNumber_Format (2)", Format::Number{"", true, 2, 0, 0}},
        {"AFNumber_Format/*c*/(2)", Format::Number{"", true, 2, 0, 0}},
        {"AFNumber_Format(2, x); AFPercent_Format(1, 0);", Format::Percent{1, 0}},
        {"AFPercent_Format(2)", Format::Percent{2, 0}},
        {"AFDate_Format(14)", std::nullopt},
        {"AFDate_Format(13)", Format::Date{"m/d/yy HH:MM"}},
        {"AFDate_Format(0)", Format::Date{"m/d"}},
        {"AFDate_Format(-5)", Format::Date{"m/d"}},
        {"AFDate_Format(6)", Format::Date{"dd-mmm-yy"}},
        {"AFDate_Format(11)", Format::Date{"mmmm d, yyyy"}},
        {"AFTime_Format('1')", Format::Time{"h:MM tt"}},
        {"AFTime_Format(3)", Format::Time{"h:MM:ss tt"}},
        {"AFTime_Format(4)", std::nullopt},
        {"AFSpecial_Format(7)", Format::Special{3}},
        {"AFSpecial_Format(2)", Format::Special{2}},
        {"AFDate_FormatEx(true); AFDate_Format(1);", std::nullopt},
        {"AFDate_FormatEx(); AFDate_Format(1);", std::nullopt},
        {"AFDate_FormatEx('yyyy-mm-dd')", Format::Date{"yyyy-mm-dd"}},
        {"AFTime_FormatEx(\"HH:MM\")", Format::Time{"HH:MM"}},
        {"AFSpecial_KeystrokeEx('999-AAA')", Format::Mask{"999-AAA"}},
        {"AFSpecial_KeystrokeEx()", std::nullopt},
        {"AFNumber_Keystroke(2, 0, 0, 0, '', true)", std::nullopt},
        // The earlier function of the search order decides, wherever it stands.
        {"AFSpecial_Format(1); AFNumber_Format(0)", Format::Number{"", true, 0, 0, 0}},
        {"event.value = 1;", std::nullopt},
        {"", std::nullopt},
    };
    // The comparison covers the kind as well as the members, so a Date and a Time with the same
    // pattern would not match.
    for (const auto& c : cases) EXPECT_EQ(script::parse_format(c.script), c.format) << c.script;
}

// The keystroke reader gives the same Format values as the format reader, so the two scripts of a
// field can be compared directly. AFTime_Keystroke(2) becomes the pattern HH:MM:ss, just as if the
// pattern had been written out. Further code matters here: once event.rc is assigned after a
// readable call, the script no longer reads as that call alone and the result is empty.
TEST(AfScriptKeystroke, Reading) {
    struct Case {
        std::string script;
        std::optional<Format> format;
    };
    const Case cases[] = {
        {"AFNumber_Keystroke(2, 0, 0, 0, '', true);", Format::Number{"", true, 2, 0, 0}},
        {"AFDate_KeystrokeEx('yyyy-mm-dd')", Format::Date{"yyyy-mm-dd"}},
        {"AFTime_Keystroke(2)", Format::Time{"HH:MM:ss"}},
        {"AFTime_Keystroke('1')", Format::Time{"h:MM tt"}},
        {"AFDate_Keystroke(6)", Format::Date{"dd-mmm-yy"}},
        // A pattern given where a table index belongs is the pattern checked
        // (a form in the wild: AFTime_Keystroke("HH:MM:ss") takes 00:34:56).
        {"AFTime_Keystroke(\"HH:MM:ss\");", Format::Time{"HH:MM:ss"}},
        {"AFDate_Keystroke('yyyy-mm-dd')", Format::Date{"yyyy-mm-dd"}},
        // A format call alone checks nothing that is typed.
        {"AFDate_FormatEx('yyyy-mm-dd')", std::nullopt},
        {"AFTime_Keystroke(2); event.rc = false;", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(script::parse_keystroke(c.script), c.format) << c.script;
}

TEST(AfScriptFormat, Writing) {
    struct Case {
        Format format;
        std::string format_script;
        std::string keystroke_script;
    };
    const Case cases[] = {
        {Format::Number{"\xE2\x82\xAC", true, 2, 0, 0},
         "AFNumber_Format(2, 0, 0, 0, \"\\u20AC\", true);",
         "AFNumber_Keystroke(2, 0, 0, 0, \"\\u20AC\", true);"},
        {Format::Number{"$", false, 0, 4, 3}, "AFNumber_Format(0, 4, 3, 0, \"$\", false);",
         "AFNumber_Keystroke(0, 4, 3, 0, \"$\", false);"},
        {Format::Percent{1, 2}, "AFPercent_Format(1, 2);", "AFPercent_Keystroke(1, 2);"},
        {Format::Date{"mm/dd/yy"}, "AFDate_FormatEx(\"mm/dd/yy\");",
         "AFDate_KeystrokeEx(\"mm/dd/yy\");"},
        {Format::Time{"h:MM tt"}, "AFTime_FormatEx(\"h:MM tt\");",
         "AFTime_KeystrokeEx(\"h:MM tt\");"},
        {Format::Special{3}, "AFSpecial_Format(3);", "AFSpecial_Keystroke(3);"},
        {Format::Mask{"9\"9"}, "", "AFSpecial_KeystrokeEx(\"9\\\"9\");"},
    };
    for (const auto& c : cases) {
        const auto js = script::format_js(c.format);
        // The assertion has to stop the test here, because the lines below dereference the result.
        ASSERT_TRUE(js) << c.format_script;
        EXPECT_EQ(js->first, c.format_script);
        EXPECT_EQ(js->second, c.keystroke_script);
        // Written settings read back equal, from the keystroke script for a mask.
        EXPECT_EQ(script::parse_format(c.format_script.empty() ? js->second : js->first), c.format);
    }
    // A default Format holds None, for which there is no call to write, so the result is empty
    // rather than a pair of empty strings.
    EXPECT_FALSE(script::format_js(Format{}));
    // An index form comes back in the pattern form.
    const auto index = script::parse_format("AFDate_Format(2);");
    // This guards the dereference in the next line.
    ASSERT_TRUE(index);
    // Reading index 2 keeps only the pattern mm/dd/yy and not the index, so the writer can produce
    // nothing but the pattern form.
    EXPECT_EQ(script::format_js(*index)->first, "AFDate_FormatEx(\"mm/dd/yy\");");
}

// A bound is looked at only when its flag is true. That is why 'abc' fails as a switched-on lower
// bound and is ignored behind false.
TEST(AfScriptValidate, ReadingAndWriting) {
    struct Case {
        std::string script;
        std::optional<Validate> range;
    };
    // Flags follow the truth test of the format calls: 1 and 'yes' switch a bound on, 0 and []
    // leave it off. Bounds are converted to numbers, so ' 2.5 ' gives 2.5, true gives 1 and false
    // gives 0. A missing bound, an array or a value too large for a double, such as 1e999, makes
    // the whole call unreadable. Empty parentheses are still a valid call and give a Range without
    // bounds, not an empty result.
    const Case cases[] = {
        {"AFRange_Validate(true, 0, false, 0)", Validate::Range{0.0, std::nullopt}},
        {"AFRange_Validate(true, 'abc', false, 0)", std::nullopt},
        {"AFRange_Validate(false, 'abc', true, 10)", Validate::Range{std::nullopt, 10.0}},
        {"AFRange_Validate(true)", std::nullopt},
        {"AFRange_Validate()", Validate::Range{}},
        {"AFRange_Validate(1, ' 2.5 ', 'yes', true)", Validate::Range{2.5, 1.0}},
        {"AFRange_Validate(true, [1], false, 0)", std::nullopt},
        {"AFRange_Validate(true, '1e999', false, 0)", std::nullopt},
        {"AFRange_Validate(0, 0, [], 0)", Validate::Range{}},
        {"AFRange_Validate(true, -1, true, false)", Validate::Range{-1.0, 0.0}},
        {"AFRange_Validate(x)", std::nullopt},
        {"event.rc = true;", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(script::parse_validate(c.script), c.range) << c.script;

    // An empty script is expected only for a Validate holding None. A Range without bounds is
    // still written as a call.
    struct Write {
        Validate range;
        std::optional<std::string> script;
    };
    // An open side is written as false, 0. Large numbers are spelled out in full digits, so 1e21
    // becomes a 1 with 21 zeros and no exponent.
    const Write writes[] = {
        {Validate::Range{0.0, std::nullopt}, "AFRange_Validate(true, 0, false, 0);"},
        {Validate::Range{-0.25, 1e21},
         "AFRange_Validate(true, -0.25, true, 1000000000000000000000);"},
        {Validate::Range{std::nullopt, 0.1}, "AFRange_Validate(false, 0, true, 0.1);"},
        {Validate::Range{}, "AFRange_Validate(false, 0, false, 0);"},
        {Validate{}, std::nullopt},
    };
    for (const auto& w : writes) {
        EXPECT_EQ(script::validate_js(w.range), w.script);
        if (w.script) {
            // Doubles are compared exactly, so 0.1 and -0.25 must survive the trip through text
            // without any rounding difference.
            EXPECT_EQ(script::parse_validate(*w.script), w.range) << *w.script;
        }
    }
}

// The operation code must match in case, and the second argument must be a string or an array. A
// number, a boolean, a variable or nothing at all makes the call unreadable.
TEST(AfScriptCalculate, Reading) {
    using S = Calculate::Simple;
    struct Case {
        std::string script;
        std::optional<Calculate> calculation;
    };
    // A string list and an array treat empty names differently. The string 'a, b,,c ' is split at
    // commas, trimmed and stripped of empty items, which leaves a, b, c. The array ['a', true, [],
    // '', 'b'] keeps the empty string and drops only the boolean and the inner array; a number in
    // an array becomes its text. A notation wins over a call in the same script, but both of its
    // markers must stand in one comment, and markers inside a string literal do not count.
    const Case cases[] = {
        {"AFSimple_Calculate('SUM', 'a, b,,c ')", S{CalcOp::Sum, {"a", "b", "c"}}},
        {"AFSimple_Calculate('sum', 'a')", std::nullopt},
        {"AFSimple_Calculate('AVG', new Array('x', 2))", S{CalcOp::Average, {"x", "2"}}},
        {"AFSimple_Calculate('MAX', 5)", std::nullopt},
        {"AFSimple_Calculate('MIN', true)", std::nullopt},
        {"AFSimple_Calculate('MIN')", std::nullopt},
        {"AFSimple_Calculate()", std::nullopt},
        {"AFSimple_Calculate('PRD', ['a', true, [], '', 'b'])", S{CalcOp::Product, {"a", "", "b"}}},
        {"AFSimple_Calculate('PRD', [])", S{CalcOp::Product, {}}},
        {"AFSimple_Calculate('SUM', names)", std::nullopt},
        {"AFSimple_Calculate(1, 'a')", std::nullopt},
        {"/** BVCALC a + b EVCALC **/ AFSimple_Calculate('SUM', 'c');",
         Calculate::Notation{"a + b"}},
        {"s = 'BVCALC a EVCALC'; AFSimple_Calculate('SUM', 'c');", S{CalcOp::Sum, {"c"}}},
        {"/** BVCALC   EVCALC **/", Calculate::Notation{""}},
        {"// BVCALC x*2 EVCALC", Calculate::Notation{"x*2"}},
        {"/* BVCALC x */ /* EVCALC */", std::nullopt},
        {"event.value = 1;", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(script::parse_calculate(c.script), c.calculation) << c.script;
}

// Names are written as a new Array list whichever form they were read from. A notation is written
// twice, as text in a comment and as the code that computes it. A custom script goes out as it is,
// unless it is blank, when there is nothing to write.
TEST(AfScriptCalculate, Writing) {
    struct Case {
        Calculate calculation;
        std::optional<std::string> script;
    };
    const Case cases[] = {
        {Calculate::Simple{CalcOp::Product, {"a", "b"}},
         "AFSimple_Calculate(\"PRD\", new Array(\"a\", \"b\"));"},
        {Calculate::Simple{CalcOp::Sum, {}}, "AFSimple_Calculate(\"SUM\", new Array());"},
        {Calculate::Notation{"Price * Qty"},
         "/** BVCALC Price * Qty EVCALC **/ event.value = "
         "AFMakeNumber(this.getField(\"Price\").value) * "
         "AFMakeNumber(this.getField(\"Qty\").value);"},
        {Calculate::Script{"event.value = 1;"}, "event.value = 1;"},
        {Calculate::Script{" \n "}, std::nullopt},
        {Calculate{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(script::calculate_js(c.calculation), c.script);
        // Index 3, Script, is left out because the reader recognises only the standard forms and
        // returns nothing for event.value = 1;. None, index 0, drops out by having no script.
        if (c.script && c.calculation.index() <= 2) {
            EXPECT_EQ(script::parse_calculate(*c.script), c.calculation) << *c.script;
        }
    }
}

TEST(AfScriptCalculate, StorableNotations) {
    struct Case {
        std::string notation;
        bool storable;
    };
    const Case cases[] = {
        {"Price * Qty", true},
        {"", false},
        {"   ", false},
        {"a */ b", false},
        {"a EVCALC b", false},
        {"a\\", false},
        {"(a + b) / 2", true},
        {"Sub\\ Total--1", true},
        {"1", true},
        {"a BVCALC b", true},
        {"\xC3\xA9t\xC3\xA9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(script::notation_storable(c.notation), c.storable) << c.notation;
}

// A script that is not recognised comes back as JavaScript with the blanks around it removed, so
// the result is an action even for empty text.
TEST(AfButtonScript, Recognised) {
    using B = ButtonAction;
    struct Case {
        std::string script;
        ButtonAction action;
    };
    // Recognition depends on the exact form: this.pageNum = 0 is the first page, but pageNum=0
    // without this stays a script. A print call is found after an earlier statement, though not
    // behind an if. Reset takes names from a string or an array, turns 1 into "1" and skips true;
    // an argument of another type, such as 3, gives an empty list. An alert or a link needs
    // literal text, otherwise the script is kept.
    const Case cases[] = {
        {"this.print({bUI: true});", B::Named{"Print"}},
        {"  print(true)", B::Named{"Print"}},
        {"x = 1;this.print()", B::Named{"Print"}},
        {"x = 1; this.print()", B::Named{"Print"}},
        {"if (x) print(1)", B::JavaScript{"if (x) print(1)"}},
        {"this.resetForm(['a', 'b']);", B::ResetForm{{"a", "b"}, false}},
        {"this.resetForm('a');", B::ResetForm{{"a"}, false}},
        {"resetForm();", B::ResetForm{{}, false}},
        {"resetForm(3);", B::ResetForm{{}, false}},
        {"this.resetForm([1, true, 'c']);", B::ResetForm{{"1", "c"}, false}},
        {"x.resetForm();", B::JavaScript{"x.resetForm();"}},
        {"app.alert('Hi', 3);", B::Alert{"Hi"}},
        {"app.alert();", B::JavaScript{"app.alert();"}},
        {"app.alert(true);", B::JavaScript{"app.alert(true);"}},
        {"app.launchURL('https://example.org', true);", B::URI{"https://example.org"}},
        {"app.launchURL(u);", B::JavaScript{"app.launchURL(u);"}},
        {" this.pageNum ++ ; ; ", B::Named{"NextPage"}},
        {"pageNum++", B::Named{"NextPage"}},
        {"this.pageNum--;", B::Named{"PrevPage"}},
        {"pageNum --", B::Named{"PrevPage"}},
        {"this.pageNum = 0;", B::Named{"FirstPage"}},
        {"pageNum=0", B::JavaScript{"pageNum=0"}},
        {"event.target.buttonImportIcon();", B::ImportIcon{}},
        {"\n  event.target.buttonImportIcon()\n", B::ImportIcon{}},
        {"  submit();  ", B::JavaScript{"submit();"}},
        {"", B::JavaScript{""}},
    };
    for (const auto& c : cases) EXPECT_EQ(button_script(c.script), c.action) << c.script;
}

// Both the hyphenated and the eight-digit form are accepted, with months and days at full width.
// The day is checked against the calendar, so 29 February passes in 2024 and fails in 2023. The
// year 0099 is refused, and so is anything left over after the date.
TEST(AfIsoDate, Dates) {
    struct Case {
        std::string text;
        std::optional<format::DateParts> date;
    };
    const Case cases[] = {
        {"2024-02-29", format::DateParts{2024, 2, 29}},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-1-01", std::nullopt},
        {"0099-01-01", std::nullopt},
        {"20240315", format::DateParts{2024, 3, 15}},
        {"2024-03-15T", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_date(c.text), c.date) << c.text;
}

}  // namespace
}  // namespace dovel_forms::af
