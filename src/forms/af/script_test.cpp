/*
 * Checks how text becomes a quoted script literal, how four hex digits are read and when two
 * settings values count as equal. The equality part matters beyond these tests, because parsed
 * settings are compared as whole values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "forms/af/script.h"
#include "forms/af/settings.h"

namespace dovel_forms::af {
namespace {

using namespace std::string_literals;

TEST(AfScriptText, StringLiterals) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
        {"\b", "\"\\u0008\""},
        {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},
        {"it's a/b", "\"it's a/b\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"\xC3\xA9", "\"\\u00E9\""},
        {"\x7F", "\"\\u007F\""},
        {"\0"s, "\"\\u0000\""},
        {"\xFF", "\"\\uFFFD\""},  // not UTF-8
        {"\xEF\xBF\xBF", "\"\\uFFFF\""},
    };
    for (const auto& c : cases) EXPECT_EQ(script::js_str(c.text), c.literal) << c.literal;
}

// Exactly four digits are required, in either case: 00e9 is 14 * 16 + 9 = 233. Blanks are not
// skipped.
TEST(AfScriptText, FourHexDigits) {
    struct Case {
        std::string digits;
        std::optional<std::uint16_t> value;
    };
    const Case cases[] = {
        {"00e9", 233}, {"00E9", 233}, {"00G9", std::nullopt}, {"FFFF", 0xFFFF},
        {"0000", 0},   {"abc", std::nullopt}, {"12345", std::nullopt}, {" 123", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(script::hex4(c.digits), c.value) << c.digits;
}

TEST(AfSettings, Equality) {
    const Format dollar = Format::Number{"$", true, 2, 0, 0};
    const Format dollar_blank = Format::Number{"$ ", true, 2, 0, 0};
    EXPECT_NE(dollar, dollar_blank);
    EXPECT_EQ(dollar, Format(Format::Number{"$", true, 2, 0, 0}));
    EXPECT_NE(Format(Format::Date{"mm"}), Format(Format::Time{"mm"}));
    EXPECT_EQ(Format(), Format(Format::None{}));
    EXPECT_TRUE(Format().is_none());
    // The positions are fixed here because is_none() and other code test the index as a number, so
    // reordering a variant's kinds would change their meaning.
    EXPECT_EQ(Format(Format::Date{}).index(), 3u);
    EXPECT_EQ(Format(Format::Time{}).index(), 4u);
    EXPECT_EQ(Format(Format::Mask{}).index(), 6u);

    EXPECT_EQ(Validate(Validate::Range{}), Validate(Validate::Range{}));
    EXPECT_NE(Validate(Validate::Range{}), Validate());
    EXPECT_NE(Validate(Validate::Range{1.0, {}}), Validate(Validate::Range{{}, 1.0}));
    // NaN is unequal to itself, so a range holding it does not even equal an identical one.
    EXPECT_NE(Validate(Validate::Range{NAN, {}}), Validate(Validate::Range{NAN, {}}));

    EXPECT_EQ(Calculate(), Calculate(Calculate::None{}));
    // An empty custom script is still a script and differs from no calculation.
    EXPECT_NE(Calculate(), Calculate(Calculate::Script{""}));
    EXPECT_NE(Calculate(Calculate::Notation{"a"}), Calculate(Calculate::Script{"a"}));
    EXPECT_EQ(Calculate(Calculate::Simple{CalcOp::Sum, {"a", "b"}}),
              Calculate(Calculate::Simple{CalcOp::Sum, {"a", "b"}}));
    EXPECT_NE(Calculate(Calculate::Simple{CalcOp::Sum, {"a", "b"}}),
              Calculate(Calculate::Simple{CalcOp::Sum, {"b", "a"}}));
    EXPECT_NE(Calculate(Calculate::Simple{CalcOp::Sum, {"a"}}),
              Calculate(Calculate::Simple{CalcOp::Product, {"a"}}));

    // The codes are C strings, so they are compared by content and not by pointer.
    EXPECT_STREQ(code(CalcOp::Sum), "SUM");
    EXPECT_STREQ(code(CalcOp::Product), "PRD");
    EXPECT_STREQ(code(CalcOp::Average), "AVG");
    EXPECT_STREQ(code(CalcOp::Minimum), "MIN");
    EXPECT_STREQ(code(CalcOp::Maximum), "MAX");
}

}  // namespace
}  // namespace dovel_forms::af
