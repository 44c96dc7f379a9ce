/*
 * Checks number reading and writing, mask fitting and range messages, mostly through tables of
 * inputs and expected results that name the failing case. Reading also gets tests of its own for
 * heap use and for the exact length limit, because it has to work inside a fixed buffer however
 * long the text is. The two positional writers are tested apart because they differ on negative
 * zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "forms/af/number.h"
#include "testing/heap/heap_count.h"

namespace dovel_forms::af::format {
namespace {

TEST(AfNumbers, ReadingNumbers) {
    struct Case {
        std::string text;
        std::optional<double> number;
    };
    // Covers the choice of decimal mark from several sides: "1,234" groups, "12,5" and "1,2345"
    // have a decimal comma, and "1.234,5" goes by whichever mark comes last. Literals such as
    // "\xC2\xA3" "3" are split because the hex escape would otherwise take in the digit.
    const Case cases[] = {
        {" $1,234.56 ", 1234.56}, {"(1,234)", -1234},  {"1.234,56", 1234.56},
        {"1,234", 1234},          {"12,5", 12.5},      {"1,2345", 1.2345},
        {"1,23,456", 123456},     {"50%", 50},         {"\xE2\x82\xAC 12", 12},
        {"1e3", 1000},            {"(5", 5},           {"abc", std::nullopt},
        {"inf", std::nullopt},    {"--5", std::nullopt}, {"1.2.3", std::nullopt},
        {"", std::nullopt},       {"   ", std::nullopt}, {"1.234,5", 1234.5},
        {"1,234.5", 1234.5},      {"+7", 7},           {"-7", -7},
        {"1e400", std::nullopt},  {"nan", std::nullopt}, {"\xC2\xA3" "3", 3},
        {"\xC2\xA5\xE2\x80\x83" "4", 4},  // yen and an em space dropped
        {"1'000", 1000},          {"1e", std::nullopt}, {"+-1", std::nullopt},
        {"()", std::nullopt},     {"\xFF" "1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(make_number(c.text), c.number) << c.text;
}

TEST(AfNumbers, ReadingAllocatesNothing) {
    // The 5000 digits exceed the buffer and the 10000 blanks are all dropped, so both refusals are
    // measured along with normal reads. The strings are built before counting starts, so their own
    // allocations stay out of the comparison.
    const std::string texts[] = {" $1,234.56 ", "(1,234)", "1.234,56", std::string(5000, '1'),
                                 std::string(10000, ' ')};
    for (const auto& t : texts) {
        const auto before = dovel_testing::heap::allocations();
        auto n = make_number(t);
        EXPECT_EQ(dovel_testing::heap::allocations(), before) << t.substr(0, 20);
        (void)n;
    }
}

TEST(AfNumbers, BoundedOnHugeTexts) {
    EXPECT_EQ(make_number(std::string(10 << 20, '7')), std::nullopt);
    // This has 4097 characters and is refused although its value would be 1. The next text has
    // 4096, fills the buffer exactly and is read.
    EXPECT_EQ(make_number(std::string(kMaxNumberChars, '0') + "1"), std::nullopt);
    EXPECT_EQ(make_number(std::string(kMaxNumberChars - 1, '0') + "1"), 1.0);
}

TEST(AfNumbers, WritingNumbers) {
    struct Case {
        double number;
        int decimals;
        int separator;
        std::string text;
    };
    // The sign is not written, so -2.5 and 2.5 both give "3". 1.005 gives "1.00" because the
    // nearest double lies slightly below it, and scaling by 100 does not reach 100.5. Separator 9
    // behaves like 0.
    const Case cases[] = {
        {1234.5, 2, 0, "1,234.50"},
        {1234.5, 2, 1, "1234.50"},
        {1234.5, 2, 2, "1.234,50"},
        {1234.5, 2, 3, "1234,50"},
        {1234.5, 2, 4, "1'234.50"},
        {1234.5, 2, 9, "1,234.50"},
        {1234567.891, 2, 0, "1,234,567.89"},
        {2.5, 0, 0, "3"},
        {-2.5, 0, 0, "3"},
        {1.005, 2, 0, "1.00"},
        {0.125, 2, 0, "0.13"},
        {123, 0, 0, "123"},
        {123456, 0, 2, "123.456"},
        {0, 3, 0, "0.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_text(c.number, static_cast<std::uint8_t>(c.decimals),
                              static_cast<std::uint8_t>(c.separator)),
                  c.text)
            << c.number;
    // Not rounded when the scaled product is not finite; bounded length.
    const std::string big = number_text(1e308, 255, 1);
    EXPECT_EQ(big.size(), 309u + 1 + 255);
    EXPECT_EQ(big.substr(0, 3), "100");
}

TEST(AfNumbers, PlainNumberTexts) {
    struct Case {
        double number;
        std::string text;
    };
    // 999999999999999 is the largest whole number written through the integer path, and 1e15 is
    // the first to take the shortest-digits path; both must look alike. Negative zero loses its
    // sign here. For 5e-324 the point lies 323 places before the single digit, hence the 323
    // zeros.
    const Case cases[] = {
        {-3, "-3"},        {0, "0"},          {-0.0, "0"},       {2.5, "2.5"},
        {1e15, "1000000000000000"},           {0.000001, "0.000001"},
        {999999999999999, "999999999999999"}, {100, "100"},      {-0.5, "-0.5"},
        // The fewest digits, not the double's exact decimal expansion.
        {1e23, "100000000000000000000000"},   {1e308, "1" + std::string(308, '0')},
        {1.5e300, "15" + std::string(299, '0')}, {0.1 + 0.2, "0.30000000000000004"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_number_text(c.number), c.text) << c.text;
}

TEST(AfNumbers, ShortestDecimals) {
    struct Case {
        double number;
        std::string text;
    };
    // Here negative zero keeps its sign, unlike in plain_number_text. The last case has 17
    // significant digits, and zeros fill the remaining three places, so the text differs from the
    // literal but reads back as the same double.
    const Case cases[] = {
        {2, "2"},         {2.5, "2.5"},          {-0.25, "-0.25"}, {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"}, {-0.0, "-0"},        {0, "0"},         {123.456, "123.456"},
        {1e23, "100000000000000000000000"}, {-1.25e-3, "-0.00125"}, {12345678901234567890.0, "12345678901234567000"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.number), c.text) << c.text;
}

TEST(AfNumbers, Masks) {
    struct Case {
        std::string mask;
        std::string value;
        std::optional<std::string> out;
    };
    // Separators in the output come from the mask, not the value: "ab 12" becomes "ab-12". Too few
    // and too many characters both fail. An empty mask accepts "-.-" because nothing alphanumeric
    // is left over, but refuses "a".
    const Case cases[] = {
        {"99999-9999", "123456789", "12345-6789"},
        {"(999) 999-9999", "(555) 123 4567", "(555) 123-4567"},
        {"(999) 999-9999", "5551234567", "(555) 123-4567"},
        {"99999", "1234", std::nullopt},
        {"99999", "123456", std::nullopt},
        {"999-99-9999", "123-45-6789", "123-45-6789"},
        {"AA-99", "ab 12", "ab-12"},
        {"AA-99", "a1 12", std::nullopt},
        {"OX", "\xC3\xA9\xD9\xA3", "\xC3\xA9\xD9\xA3"},  // a letter and an Arabic-Indic digit
        {"9", "\xD9\xA3", std::nullopt},                  // "9" takes ASCII digits only
        {"", "", ""},
        {"", "-.-", ""},
        {"", "a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_mask(c.mask, c.value), c.out) << c.mask << " " << c.value;
    EXPECT_EQ(special_mask(0), "99999");
    EXPECT_EQ(special_mask(1), "99999-9999");
    EXPECT_EQ(special_mask(2), "(999) 999-9999");
    EXPECT_EQ(special_mask(3), "999-99-9999");
    // Any index past the listed ones uses the last mask.
    EXPECT_EQ(special_mask(200), "999-99-9999");
}

TEST(AfNumbers, RangeChecks) {
    const Validate both = Validate::Range{0.0, 100.0};
    const Validate lower = Validate::Range{2.5, std::nullopt};
    const Validate upper = Validate::Range{std::nullopt, 10.0};
    const std::string both_msg =
        "Invalid value: must be greater than or equal to 0 and less than or equal to 100.";
    struct Case {
        const Validate* range;
        std::string value;
        std::optional<std::string> message;
    };
    const Validate none;
    // A range without limits refuses nothing, and neither does a default Validate.
    const Validate open = Validate::Range{};
    // A lower limit of negative zero must be quoted as "0", and 1e20 must be written out without
    // an exponent.
    const Validate negzero = Validate::Range{-0.0, 1e20};
    // Values equal to a limit pass, which shows that both ends are inclusive. Blank and unreadable
    // texts give no message, since the check covers just values that read as numbers.
    const Case cases[] = {
        {&both, "50", std::nullopt},
        {&both, "100", std::nullopt},
        {&both, "0", std::nullopt},
        {&both, "abc", std::nullopt},
        {&both, "", std::nullopt},
        {&both, "  ", std::nullopt},
        {&both, "101", both_msg},
        {&both, "-1", both_msg},
        {&lower, "1", "Invalid value: must be greater than or equal to 2.5."},
        {&lower, "2.5", std::nullopt},
        {&upper, "11", "Invalid value: must be less than or equal to 10."},
        {&upper, "-1e300", std::nullopt},
        {&none, "-5", std::nullopt},
        {&open, "-5", std::nullopt},
        {&negzero, "-1",
         "Invalid value: must be greater than or equal to 0 and less than or equal to "
         "100000000000000000000."},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(*c.range, c.value), c.message) << c.value;
}

}  // namespace
}  // namespace dovel_forms::af::format
