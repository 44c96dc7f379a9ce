/*
 * Checks the text forms of the form model: name escaping in both directions, quoting, debug
 * strings and error messages, mostly through tables of input and expected text. The name tests
 * also send results back through the inverse function, so a change to one side alone shows up. The
 * last test covers copying and default values of a field.
 */
#include <gtest/gtest.h>

#include <string>

#include "forms/error.h"
#include "forms/field.h"
#include "forms/value.h"

namespace dovel_forms {
namespace {

using namespace std::string_literals;

// The expected texts cover both forms of name_text: a space or line feed stays in valid UTF-8 but
// is escaped once another byte of the name is invalid.
TEST(FormNames, NameTextAndBack) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // "\xFF" and "A" are separate literals because a hex escape would otherwise take in the A as a
    // further digit. The s suffix keeps the NUL byte, where a plain literal would convert to an
    // empty string.
    const Case cases[] = {
        {"a#b", "a#23b"},
        {"\xFF" "A", "#FFA"},
        {"a b", "a b"},
        {"", ""},
        {"\n", "\n"},                      // valid UTF-8: control characters stay
        {"caf\xC3\xA9", "caf\xC3\xA9"},    // valid UTF-8 stays as it is
        {"\xC3\xA9 #\xFF", "#C3#A9#20#23#FF"},
        {"\xC0\xAF", "#C0#AF"},            // overlong: not UTF-8
        {"\xED\xA0\x80", "#ED#A0#80"},     // a surrogate: not UTF-8
        {"\x0A\xFF", "#0A#FF"},
        {"\0"s, "\0"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_text(c.bytes), c.text) << c.text;
        EXPECT_EQ(name_bytes(name_text(c.bytes)), c.bytes) << c.text;
    }
}

// These texts need not come from name_text, so they include cut-off and malformed escapes,
// lower-case digits, and an escape followed by more text.
TEST(FormNames, NameBytesOfTypedText) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"#4", "#4"},   {"#4g", "#4g"}, {"#4a", "J"},   {"ab#2", "ab#2"},
        {"##41", "#A"}, {"#", "#"},     {"#20x", " x"}, {"#ff", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_bytes(c.text), c.bytes) << c.text;
}

// The string of all 256 bytes is not valid UTF-8 and takes the hex form. Single bytes below 0x80
// take the other form, so both are tested.
TEST(FormNames, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(name_bytes(name_text(all)), all);
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        // The '#' between two copies checks that following characters are not mistaken for its
        // digits: "2#2" is written "2#232", where only "#23" decodes, giving "2#2" again.
        const std::string two = one + "#" + one;
        EXPECT_EQ(name_bytes(name_text(one)), one) << b;
        EXPECT_EQ(name_bytes(name_text(two)), two) << b;
    }
}

// Covers the short escapes, the hex form for other control and format characters, and text left
// alone, such as an apostrophe or an accented letter.
TEST(FormNames, QuotedForm) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"a", "\"a\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"\t\r\n", "\"\\t\\r\\n\""},
        {"\0"s, "\"\\0\""},
        {"\x01\x7F", "\"\\u{1}\\u{7f}\""},
        {"it's", "\"it's\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"\xE2\x80\x8B", "\"\\u{200b}\""},  // zero-width space: a format character
        {"\xC2\x85", "\"\\u{85}\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.shown) << c.shown;
}

TEST(FormModel, DebugTexts) {
    EXPECT_EQ(debug_text(FieldKind::Text), "Text");
    EXPECT_EQ(debug_text(FieldKind::CheckBox), "CheckBox");
    EXPECT_EQ(debug_text(FieldKind::Radio), "Radio");
    EXPECT_EQ(debug_text(FieldKind::PushButton), "PushButton");
    EXPECT_EQ(debug_text(FieldKind::Combo), "Combo");
    EXPECT_EQ(debug_text(FieldKind::List), "List");
    EXPECT_EQ(debug_text(FieldKind::Signature), "Signature");
    // Pins the enumerator's number, so inserting a kind before it or reordering the kinds fails
    // here.
    EXPECT_EQ(static_cast<int>(FieldKind::Signature), 6);

    struct Case {
        FieldValue value;
        std::string shown;
    };
    // Empty cases matter too: a radio without a state shows None, and a choice without entries
    // shows an empty list.
    const Case cases[] = {
        {FieldValue::Text{"a\"b"}, "Text(\"a\\\"b\")"},
        {FieldValue::Check{true}, "Check(true)"},
        {FieldValue::Check{false}, "Check(false)"},
        {FieldValue::Radio{}, "Radio(None)"},
        {FieldValue::Radio{"x"}, "Radio(Some(\"x\"))"},
        {FieldValue::Widget{3}, "Widget(3)"},
        {FieldValue::Choice{{"a", "b"}}, "Choice([\"a\", \"b\"])"},
        {FieldValue::Choice{}, "Choice([])"},
        {FieldValue::ChoiceIndices{{0, 2}}, "ChoiceIndices([0, 2])"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.shown);
    // A default value is an empty text, not a separate "no value" state.
    EXPECT_EQ(debug_text(FieldValue{}), "Text(\"\")");
}

TEST(FormModel, ErrorMessages) {
    struct Case {
        FormError error;
        FormError::Kind kind;
        std::string message;
    };
    // Names are quoted inside the message, while invalid and keystroke messages pass through
    // unchanged. The expected text of the wrapped error is taken from that error itself, so its
    // wording is not repeated here.
    const Case cases[] = {
        {FormError::no_fields(), FormError::Kind::NoFields, "the document has no form fields"},
        {FormError::no_such_field("a\"b"), FormError::Kind::NoSuchField,
         "there is no field named \"a\\\"b\""},
        {FormError::read_only("f.g"), FormError::Kind::ReadOnly, "\"f.g\" is read-only"},
        {FormError::invalid("bad value"), FormError::Kind::Invalid, "bad value"},
        {FormError::keystroke("refused"), FormError::Kind::Keystroke, "refused"},
        {FormError(dovel_cos::CosError(dovel_cos::CosError::Missing{12})), FormError::Kind::Cos,
         dovel_cos::CosError(dovel_cos::CosError::Missing{12}).message()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.kind(), c.kind);
    }
}

TEST(FormModel, CopiesHoldEverything) {
    Field f;
    f.name = "a.b";
    f.values = {"1"};
    f.options = {{"e", "d"}};
    Widget w;
    w.on_state = "On";
    w.rect = {1, 2, 3, 4};
    w.list_rows = ListRows{1, 3.0, 11.5, 10.0};
    f.widgets.push_back(w);
    f.actions.format = af::Format::Date{"mm/dd/yyyy"};
    f.button = af::ButtonAction{af::ButtonAction::Named{"Print"}};
    Field copy = f;
    // The original is changed after copying, so a copy that shared its widgets or actions would
    // show the new values below.
    f.widgets[0].on_state = "Off";
    f.actions.format = af::Format{};
    EXPECT_EQ(copy.widgets[0].on_state, "On");
    // Index 3 is the Date alternative, still held by the copy after the original was reset.
    EXPECT_EQ(copy.actions.format.index(), 3u);
    // The appearance string and the tab were not set above, so these two lines check their
    // defaults.
    EXPECT_EQ(copy.da, "/Helv 0 Tf 0 g");
    EXPECT_EQ(copy.widgets[0].tab, kNoTab);
    EXPECT_NE(copy, f);
}

}  // namespace
}  // namespace dovel_forms
