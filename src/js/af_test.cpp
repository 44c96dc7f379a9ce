// The AF functions as script globals give what the form layer gives for
// the same literal call: formats, keystroke checks and ranges with several
// argument forms each, checked against hand-computed values as well.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "forms/af/format.h"
#include "forms/af/script.h"
#include "js/job.h"

namespace dovel_js {
namespace {

namespace af = dovel_forms::af;

enum class Kind { Format, Keystroke, Validate };

// A row is checked twice: the script's outcome must equal the form layer's on the same call, and
// the form layer's must equal `want`. The second check catches a mistake that both sides share.
struct Case {
    Kind kind;
    const char* call;   // as the script writes it
    const char* value;  // the event's value
    // The rows below write a bare "!" for a refusal, which asks only that the result starts with
    // "REFUSED: ". The message text itself is still compared, between the literal and the scripted
    // side.
    const char* want;   // the value after the call, or "REFUSED: " and the message
};

// The form layer on the literal call: the format's text, the keystroke's
// stored text or refusal, the range's refusal.
std::string literal(const Case& c) {
    const std::string_view call = c.call;
    if (c.kind == Kind::Validate) {
        const auto range = af::script::parse_validate(call);
        // "UNREAD" is a marker the test rejects by name, so a row whose call the reader can't
        // parse fails outright instead of being compared as a value.
        if (!range) return "UNREAD";
        // `validate` gives a message only when the value is out of range. An accepted value comes
        // back unchanged, which is also what the event holds after an accepted call.
        if (auto m = af::format::validate(*range, c.value)) return "REFUSED: " + *m;
        return c.value;
    }
    std::string as(call);
    // `parse_format` is the only reader used for keystroke calls, so the name is turned into its
    // format twin: "AFDate_Keystroke(2)" is read as "AFDate_Format(2)". The open parenthesis in
    // the AFSpecial pair keeps it from matching "AFSpecial_KeystrokeEx", which has no pair here
    // and reaches the reader under its own name.
    for (auto [from, to] : {std::pair{"AFNumber_Keystroke", "AFNumber_Format"},
                            {"AFPercent_Keystroke", "AFPercent_Format"},
                            {"AFDate_KeystrokeEx", "AFDate_FormatEx"},
                            {"AFDate_Keystroke(", "AFDate_Format("},
                            {"AFTime_KeystrokeEx", "AFTime_FormatEx"},
                            {"AFTime_Keystroke(", "AFTime_Format("},
                            {"AFSpecial_Keystroke(", "AFSpecial_Format("}})
        if (as.starts_with(from)) as = to + as.substr(std::string_view(from).size());
    const auto format = af::script::parse_format(as);
    if (!format) return "UNREAD";
    if (c.kind == Kind::Format) return af::format::format_value(*format, c.value);
    // The field name has to be the "f" that `scripted` uses, because the two refusals are compared
    // as whole strings and a message may carry the name.
    auto typed = af::format::keystroke(*format, "f", c.value);
    if (!typed) return "REFUSED: " + typed.error();
    return *typed;
}

// Runs the call as a one-statement job and folds the outcome into the same strings `literal`
// returns: the plain value, or "REFUSED: " and a message. A script error gets its own "ERROR: "
// prefix, so a throw can't pass for a refusal.
std::string scripted(session::Realm& realm, const Case& c) {
    session::Job j;
    const char* event = c.kind == Kind::Format ? "Format" : c.kind == Kind::Keystroke ? "Keystroke" : "Validate";
    j.event = model::Event::field(event, "f", c.value);
    j.source = std::string(c.call) + ";";
    model::FieldState f;
    f.name = "f";
    // The snapshot of the field holds the same value as the event, so a function reading either
    // one sees the same input.
    f.values = {c.value};
    j.fields = std::make_shared<const std::vector<model::FieldState>>(std::vector{f});
    auto out = realm.run_job(std::move(j));
    if (out.error) return "ERROR: " + *out.error;
    // A cleared rc is what marks the refusal; the text is that of the last message. If rc is
    // cleared without any message, the result is a bare "REFUSED: " and the comparison shows the
    // missing alert.
    if (!out.rc) return "REFUSED: " + (out.messages.empty() ? std::string() : out.messages.back().text);
    return out.value;
}

TEST(AfGlobals, ScriptCallsGiveTheLiteralCallsResults) {
    const Case cases[] = {
        // numbers: decimals, separator styles 0 to 4, negative styles, currency
        {Kind::Format, "AFNumber_Format(2, 0, 0, 0, '', true)", "1234.5", "1,234.50"},
        {Kind::Format, "AFNumber_Format(2, 1, 0, 0, '\\u20AC', false)", "1234.5", "1234.50\u20AC"},
        {Kind::Format, "AFNumber_Format(0, 2, 0, 0, '$', true)", "1234567.4", "$1.234.567"},
        {Kind::Format, "AFNumber_Format(2, 3, 0, 0, ' EUR', false)", "1234.5", "1234,50 EUR"},
        {Kind::Format, "AFNumber_Format(1, 0, 2, 0, '$', true)", "-12.34", "($12.3)"},
        {Kind::Format, "AFNumber_Format(1, 0, 0, 0, '$', true)", "-12.34", "-$12.3"},
        {Kind::Format, "AFNumber_Format('1', '0', 0, 0, '', true)", "3.14159", "3.1"},
        {Kind::Format, "AFNumber_Format(2, 0, 0, 0, '', true)", "1.005", "1.00"},
        {Kind::Format, "AFNumber_Format(2, 0, 0, 0, '', true)", "", ""},
        {Kind::Format, "AFNumber_Format(0, 0, 0, 0, '', false)", "(7)", "-7"},
        // percentages
        {Kind::Format, "AFPercent_Format(1, 0)", "0.125", "12.5%"},
        {Kind::Format, "AFPercent_Format(0, 1)", "12.34", "1234%"},
        {Kind::Format, "AFPercent_Format(2, 0)", "1234.5", "123,450.00%"},
        // dates: patterns, the numbered formats, names
        {Kind::Format, "AFDate_FormatEx('yyyy-mm-dd')", "2024-3-5", "2024-03-05"},
        {Kind::Format, "AFDate_FormatEx(\"mmmm d, yyyy\")", "mar 5, 2024", "March 5, 2024"},
        {Kind::Format, "AFDate_FormatEx('dd.mm.yy')", "31.12.1999", "31.12.99"},
        {Kind::Format, "AFDate_FormatEx('yyyy-mm-dd')", "3/15/2024", "3/15/2024"},
        {Kind::Format, "AFDate_Format(2)", "7/4/2021", "07/04/21"},
        {Kind::Format, "AFDate_Format(11)", "7/4/2021", "July 4, 2021"},
        {Kind::Format, "AFDate_Format('4')", "4-jul", "4-Jul"},
        // times
        {Kind::Format, "AFTime_FormatEx('HH:MM')", "2:05 pm", "14:05"},
        {Kind::Format, "AFTime_Format(1)", "14:05", "2:05 pm"},
        {Kind::Format, "AFTime_Format(2)", "9:07:30", "09:07:30"},
        {Kind::Format, "AFTime_FormatEx('h:MM:ss tt')", "23:59:59", "11:59:59 pm"},
        // special formats and masks
        {Kind::Format, "AFSpecial_Format(0)", "12345", "12345"},
        {Kind::Format, "AFSpecial_Format(1)", "123456789", "12345-6789"},
        {Kind::Format, "AFSpecial_Format(2)", "5551234567", "(555) 123-4567"},
        {Kind::Format, "AFSpecial_Format(3)", "123456789", "123-45-6789"},
        {Kind::Format, "AFSpecial_Format('3')", "123456789", "123-45-6789"},
        // keystroke checks at the commit
        {Kind::Keystroke, "AFNumber_Keystroke(2, 0, 0, 0, '', true)", "12.5", "12.5"},
        {Kind::Keystroke, "AFNumber_Keystroke(2, 0, 0, 0, '', true)", "abc", "!"},
        {Kind::Keystroke, "AFPercent_Keystroke(1, 0)", "x%", "!"},
        {Kind::Keystroke, "AFDate_KeystrokeEx('yyyy-mm-dd')", "2024-03-15", "2024-03-15"},
        {Kind::Keystroke, "AFDate_KeystrokeEx('yyyy-mm-dd')", "someday", "!"},
        {Kind::Keystroke, "AFTime_Keystroke(0)", "25:99", "!"},
        {Kind::Keystroke, "AFSpecial_Keystroke(0)", "1234", "!"},
        {Kind::Keystroke, "AFSpecial_Keystroke(3)", "123-45-6789", "123-45-6789"},
        {Kind::Keystroke, "AFSpecial_KeystrokeEx('999-AA')", "12xy", "!"},
        // ranges, with booleans and numbers in several forms
        {Kind::Validate, "AFRange_Validate(true, 0, true, 100)", "50", "50"},
        {Kind::Validate, "AFRange_Validate(true, 0, true, 100)", "150", "!"},
        {Kind::Validate, "AFRange_Validate(true, 10, false, 0)", "5", "!"},
        {Kind::Validate, "AFRange_Validate(false, 0, true, '20')", "25", "!"},
        {Kind::Validate, "AFRange_Validate(1, 10, 0, 0)", "12", "12"},
    };
    // One realm serves all rows, so a job that leaves something behind for the next one can show
    // up as a mismatch in a later row.
    session::Realm realm;
    for (const Case& c : cases) {
        const std::string want_literal = literal(c);
        EXPECT_NE(want_literal, "UNREAD") << c.call;
        // Refusals are compared with their full message here; the "!" check below looks at the
        // prefix alone.
        EXPECT_EQ(scripted(realm, c), want_literal) << c.call << " on " << c.value;
        // Hand-computed: a refusal's message is the form layer's; "!" marks one.
        if (std::string_view(c.want) == "!")
            EXPECT_TRUE(want_literal.starts_with("REFUSED: ")) << c.call << " on " << c.value << ": " << want_literal;
        else
            EXPECT_EQ(want_literal, c.want) << c.call << " on " << c.value;
    }
}

// These scripts are judged by the value of their last expression, not by the event, so they can
// cover functions that return something and scripts that go on working after a format call.
TEST(AfGlobals, MakeNumberMergeChangeAndCustomScripts) {
    struct Script {
        const char* source;
        const char* result;
    };
    // In '1.234,5' the comma comes last and is the decimal sign, giving 1234.5. Merging 'X' over
    // positions 1 to 3 of 'abcd' replaces "bc" and gives "aXd", while a commit returns the value
    // as it is. "function64" is three parts joined as text: the type, then the declared argument
    // counts 6 and 4.
    const Script scripts[] = {
        {"AFMakeNumber('1.234,5')", "1234.5"},
        {"AFMakeNumber('$ 12.50')", "12.5"},
        {"AFMakeNumber('(12)')", "-12"},
        {"AFMakeNumber(7) + AFMakeNumber('')", "7"},
        {"String(AFMakeNumber('abc'))", "null"},
        {"AFMergeChange({value: 'abcd', change: 'X', selStart: 1, selEnd: 3, willCommit: false})", "aXd"},
        {"AFMergeChange({value: 'abcd', change: 'X', selStart: 4, selEnd: 4, willCommit: false})", "abcdX"},
        {"AFMergeChange({value: 'abcd', change: 'X', selStart: 0, selEnd: 0, willCommit: true})", "abcd"},
        {"event.value = AFMakeNumber(getField('f').value) * 2; event.value", "42"},
        {"AFNumber_Format(1, 0, 0, 0, '', false); event.value = event.value + ' kg'; event.value", "21.0 kg"},
        {"typeof AFNumber_Format + AFNumber_Format.length + AFRange_Validate.length", "function64"},
    };
    session::Realm realm;
    for (const Script& s : scripts) {
        session::Job j;
        // Event and field both start at "21", so doubling the field gives 42. The AFNumber_Format
        // row turns the event's value into "21.0" before the next statement appends ' kg', which
        // shows that the change is visible within the same script.
        j.event = model::Event::field("Format", "f", "21");
        j.source = s.source;
        model::FieldState f;
        f.name = "f";
        f.values = {"21"};
        j.fields = std::make_shared<const std::vector<model::FieldState>>(std::vector{f});
        auto out = realm.run_job(std::move(j));
        EXPECT_FALSE(out.error) << s.source << ": " << out.error.value_or("");
        EXPECT_EQ(out.result.value_or("<none>"), s.result) << s.source;
    }
}

}  // namespace
}  // namespace dovel_js
