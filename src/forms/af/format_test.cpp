/*
 * Checks how form values are shown under a format and how typed text is checked, first through the
 * free functions and then through Actions, which adds an XFA date flag. Most tests are tables
 * whose loop feeds each row to the code and prints the row's input on a mismatch. Unreadable text
 * is expected back unchanged when shown, but is refused with a message when typed, unless the XFA
 * flag is set. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "forms/af/actions.h"
#include "forms/af/format.h"

namespace dovel_forms::af::format {
namespace {

Format number(std::uint8_t decimals, std::uint8_t separator, std::uint8_t negative = 0,
              std::string currency = "", bool prepend = true) {
    // The braces follow the field order of Format::Number, which differs from the parameter order.
    // Decimals, separator and negative are neighbours of one type, so a swap would still compile.
    return Format::Number{std::move(currency), prepend, decimals, separator, negative};
}

TEST(AfFormats, ValuesShownInTheirFormat) {
    struct Case {
        Format format;
        std::string value;
        std::string shown;
    };
    // Separator 9 gives the same text as 0. Halves round away from zero (2.5 gives 3, -2.5 gives
    // -3), yet 1.005 gives 1.00 because the nearest double lies just below it. Negative styles 2
    // and 3 use parentheses in place of the minus sign. A percent multiplies by 100 before
    // rounding, so 0.125 with one decimal is 12.5%.
    const Case cases[] = {
        {number(2, 0), "1234.5", "1,234.50"},
        {number(2, 1), "1234.5", "1234.50"},
        {number(2, 2), "1234.5", "1.234,50"},
        {number(2, 3), "1234.5", "1234,50"},
        {number(2, 4), "1234.5", "1'234.50"},
        {number(2, 9), "1234.5", "1,234.50"},
        {number(0, 0), "2.5", "3"},
        {number(0, 0), "-2.5", "-3"},
        {number(2, 0), "1.005", "1.00"},
        {number(2, 0, 3, "\xE2\x82\xAC", false), "-5", "(5.00\xE2\x82\xAC)"},
        {number(2, 0, 1, "\xE2\x82\xAC", false), "-5", "-5.00\xE2\x82\xAC"},
        {number(2, 0, 0, "$", true), "-1234.5", "-$1,234.50"},
        {number(2, 0, 2, "$", true), "-1234.5", "($1,234.50)"},
        {number(2, 0, 4, "$", true), "-1234.5", "-$1,234.50"},
        {number(2, 0, 0, "$", true), "1234.5", "$1,234.50"},
        {number(2, 0), "abc", "abc"},
        {number(2, 0), "", ""},
        {Format::Percent{2, 0}, "0.5", "50.00%"},
        {Format::Percent{2, 0}, "-0.5", "-50.00%"},
        {Format::Percent{2, 0}, "x", "x"},
        {Format::Percent{1, 0}, "0.125", "12.5%"},
        {Format::Percent{0, 0}, "123.45", "12,345%"},
        {Format::Special{0}, "123456", "123456"},
        {Format::Special{0}, "12345", "12345"},
        {Format::Special{1}, "123456789", "12345-6789"},
        {Format::Special{2}, "5551234567", "(555) 123-4567"},
        {Format::Special{3}, "123-45-6789", "123-45-6789"},
        {Format::Special{3}, "123456789", "123-45-6789"},
        {Format::Special{200}, "123456789", "123-45-6789"},
        {Format::Mask{"AA-99"}, "ab12", "ab-12"},
        {Format::Mask{"AA-99"}, "a123", "a123"},
        {Format::Date{"mm/dd/yyyy"}, "3/5/2024", "03/05/2024"},
        {Format::Date{"dddd, mmmm d, yyyy"}, "3/5/2024", "Tuesday, March 5, 2024"},  // numbers fill the name fields
        {Format::Date{"d-mmm-yyyy"}, "5 march 2024", "5-Mar-2024"},
        {Format::Date{"mm/dd/yyyy"}, "not a date", "not a date"},
        {Format::Time{"h:MM tt"}, "14:05", "2:05 pm"},
        {Format::Time{"HH:MM"}, "2:05 pm", "14:05"},
        {Format::Time{"HH:MM"}, "25:00", "25:00"},
        {Format::None{}, "  x ", "  x "},
        {Format::None{}, "", ""},
        {Format::Date{"yyyy"}, "", ""},
    };
    // Both entry points must agree: format_value takes no names and has to give the same text as
    // format_value_in with the English ones.
    for (const auto& c : cases) {
        EXPECT_EQ(format_value_in(c.format, c.value, DateNames::english()), c.shown)
            << c.format.index() << " " << c.value;
        EXPECT_EQ(format_value(c.format, c.value), c.shown) << c.format.index() << " " << c.value;
    }
}

TEST(AfFormats, DatesShownWithTheGivenNames) {
    DateNames names = DateNames::english();
    // Months count from 0, so index 2 is March. The abbreviated names stay English here.
    names.months[2] = "M\xC3\xA4rz";
    EXPECT_EQ(format_value_in(Format::Date{"d mmmm yyyy"}, "5/3/2024", names), "5 M\xC3\xA4rz 2024");
    // The names rule the output but do not stop the English word from being read: "march" is still
    // found although months[2] now holds another word.
    EXPECT_EQ(format_value_in(Format::Date{"d mmmm yyyy"}, "5 march 2024", names),
              "5 M\xC3\xA4rz 2024");
    // The changed copy must not leak into shared state, so a call without names still writes
    // English.
    EXPECT_EQ(format_value(Format::Date{"d mmmm yyyy"}, "5 march 2024"), "5 March 2024");
}

TEST(AfFormats, NumbersOutOfRangeStayBounded) {
    // decimals 255 with 1e308: the product is not finite, so the number is
    // written unrounded; the text stays within the digits of a double.
    const std::string big = format_value(number(255, 1), "1e308");
    // 1e308 has 309 digits before the point, then come the point and 255 decimals, the most a
    // std::uint8_t can ask for. Separator 1 does not group, so no commas add to the sum.
    EXPECT_EQ(big.size(), 309u + 1 + 255);
    const std::string percent = format_value(Format::Percent{2, 0}, "1e308");
    // 1e308 times 100 passes the largest double, about 1.8e308. The test bounds the length and
    // leaves the exact text open.
    EXPECT_LT(percent.size(), 40u);
    // Ten mebibytes of nines are far beyond a double. An unchanged length also shows that no
    // grouping commas went in, although separator 0 groups.
    EXPECT_EQ(format_value(number(2, 0), std::string(10 << 20, '9')).size(), 10u << 20);
}

TEST(AfFormats, KeystrokeChecks) {
    const std::string refused = "The value entered does not match the format of the field [ Amount ]";
    struct Case {
        Format format;
        std::string field;
        std::string value;
        // Holds the accepted text or, through std::unexpected, the message of a refusal, so one
        // column covers both outcomes.
        KeystrokeResult result;
    };
    // Accepted numbers come back in plain form: "1,234.50" becomes 1234.5, "($5)" becomes -5 and
    // "-0" loses its sign. Blank text becomes empty under the number and date formats, whereas
    // Format::None keeps the blanks. Special, mask, date and time formats return the trimmed text
    // as typed, so the mask AA-99 accepts "ab 12" with a blank where the dash stands. 2/29/2024
    // passes because 2024 is a leap year.
    const Case cases[] = {
        {number(2, 0), "Amount", "1,234.50", "1234.5"},
        {number(2, 0), "Amount", "($5)", "-5"},
        {number(2, 0), "Amount", "abc", std::unexpected(refused)},
        {number(2, 0), "Amount", "1e20", "100000000000000000000"},
        {number(2, 0), "Amount", "-0", "0"},
        {Format::Percent{2, 0}, "Amount", "50%", "50"},
        {Format::Percent{2, 0}, "Amount", "x%", std::unexpected(refused)},
        {number(2, 0), "Amount", "  ", ""},
        {Format::Date{"m/d/yyyy"}, "Amount", "\t", ""},
        {Format::None{}, "Amount", "  ", "  "},
        {Format::None{}, "Amount", "abc", "abc"},
        {Format::Special{1}, "Zip", "123456789", "123456789"},
        {Format::Special{1}, "Zip", " 12345-6789 ", "12345-6789"},
        {Format::Special{1}, "Zip", "12345-678",
         std::unexpected(std::string("The value entered does not match the format of the field [ Zip ]"))},
        {Format::Special{0}, "Zip", "1234a",
         std::unexpected(std::string("The value entered does not match the format of the field [ Zip ]"))},
        {Format::Mask{"AA-99"}, "Code", " ab 12 ", "ab 12"},
        {Format::Mask{"AA-99"}, "Code", "ab 123",
         std::unexpected(std::string("The value entered does not match the format of the field [ Code ]"))},
        {Format::Date{"m/d/yyyy"}, "Due", "2/30/2024",
         std::unexpected(std::string("Invalid date/time: please ensure that the date/time exists. "
                                     "Field [ Due ] should match format m/d/yyyy"))},
        {Format::Date{"m/d/yyyy"}, "Due", " 2/29/2024 ", "2/29/2024"},
        {Format::Time{"HH:MM"}, "At", "25:00",
         std::unexpected(std::string("Invalid date/time: please ensure that the date/time exists. "
                                     "Field [ At ] should match format HH:MM"))},
        {Format::Time{"HH:MM"}, "At", "9", "9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keystroke(c.format, c.field, c.value), c.result) << c.format.index() << " " << c.value;
}

// A date field with its format and keystroke scripts.
Actions date_field(std::string pattern, bool xfa) {
    Actions a;
    a.format = Format::Date{std::move(pattern)};
    // The keystroke check uses typed and the display uses format, so both must be set. The copy is
    // taken after the pattern has been moved in, so the two hold the same pattern.
    a.typed = a.format;
    a.xfa_date = xfa;
    return a;
}

TEST(AfFieldFormats, XfaDateFields) {
    struct Case {
        bool xfa;
        std::string pattern;
        std::string value;
        std::string shown;
    };
    // With the flag set, text that already fits the pattern stays as it is, an ISO date with or
    // without dashes is rewritten in the pattern, and other text is left alone. So 3/5/2024 stays
    // unpadded with the flag but becomes 03/05/2024 without it.
    const Case cases[] = {
        {true, "mm/dd/yyyy", "2024-03-05", "03/05/2024"},
        {true, "mm/dd/yyyy", "20240305", "03/05/2024"},
        {true, "mm/dd/yyyy", " 2024-03-05 ", "03/05/2024"},
        {true, "mm/dd/yyyy", "03/05/2024", "03/05/2024"},
        {true, "mm/dd/yyyy", " 03/05/2024 ", " 03/05/2024 "},  // unchanged, not trimmed
        {true, "mm/dd/yyyy", "hello", "hello"},
        {true, "mm/dd/yyyy", "2023-02-29", "2023-02-29"},       // not a date
        {true, "dd-mmm-yyyy", "05-MAR-2024", "05-MAR-2024"},    // its own format, case aside
        {true, "dd-mmm-yyyy", "2024-03-05", "05-Mar-2024"},
        {true, "yyyy-mm-dd", "2024-03-05", "2024-03-05"},
        {false, "mm/dd/yyyy", "2024-03-05", "2024-03-05"},      // the pattern cannot read it
        {false, "mm/dd/yyyy", "3/5/2024", "03/05/2024"},
        {true, "mm/dd/yyyy", "3/5/2024", "3/5/2024"},           // a date, not in the pattern, not ISO
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_field(c.pattern, c.xfa).format_value_in(c.value, DateNames::english()), c.shown)
            << c.xfa << " " << c.value;

    DateNames names = DateNames::english();
    // The pattern field mmm takes its name from short_months, while mmmm takes it from months.
    names.short_months[2] = "M\xC3\xA4r";
    EXPECT_EQ(date_field("dd mmm yyyy", true).format_value_in("2024-03-05", names),
              "05 M\xC3\xA4r 2024");

    // Other formats go through the format alone, the XFA flag aside.
    Actions money;
    money.format = number(2, 0, 0, "$", true);
    money.xfa_date = true;
    // 2024 is read as an amount and not as a year, in spite of the flag.
    EXPECT_EQ(money.format_value_in("2024", DateNames::english()), "$2,024.00");
    Actions time;
    time.format = Format::Time{"HH:MM"};
    time.xfa_date = true;
    EXPECT_EQ(time.format_value_in("2:05 pm", DateNames::english()), "14:05");
}

TEST(AfFieldFormats, XfaDateFieldsAcceptWhatTheCheckRefuses) {
    const std::string refused = "Invalid date/time: please ensure that the date/time exists. Field "
                                "[ Due ] should match format mm/dd/yyyy";
    EXPECT_EQ(date_field("mm/dd/yyyy", true).keystroke("Due", "2024-03-05"), "2024-03-05");
    // Text that fails the check comes back untouched, outer blanks included, while text that
    // passes it is trimmed, as the next line expects.
    EXPECT_EQ(date_field("mm/dd/yyyy", true).keystroke("Due", " junk "), " junk ");
    EXPECT_EQ(date_field("mm/dd/yyyy", true).keystroke("Due", " 3/5/2024 "), "3/5/2024");
    EXPECT_EQ(date_field("mm/dd/yyyy", false).keystroke("Due", "2024-03-05"),
              KeystrokeResult(std::unexpected(refused)));
    Actions zip;
    zip.format = Format::Special{0};
    zip.typed = zip.format;
    zip.xfa_date = true;
    // In the keystroke check the flag also lifts the refusal for a format that is not a date,
    // although display ignores it for the money and time formats above.
    EXPECT_EQ(zip.keystroke("Zip", "12"), "12");
    zip.xfa_date = false;
    EXPECT_FALSE(zip.keystroke("Zip", "12").has_value());
    // Without a keystroke script the format checks nothing.
    Actions shown_only;
    // With typed unset, 3/15/2024 passes although it does not fit yyyy-mm-dd.
    shown_only.format = Format::Date{"yyyy-mm-dd"};
    EXPECT_EQ(shown_only.keystroke("Due", "3/15/2024"), "3/15/2024");
}

}  // namespace
}  // namespace dovel_forms::af::format
