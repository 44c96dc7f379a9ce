/*
 * Pins the text rules of the number readers and the writer, the key lookup, and the variant's tag
 * order and copy behaviour. Tables pair a source text or a value with the expected result, and on
 * failure the input is printed to tell which row broke.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "trelk/print/sheets/obj.h"

namespace trelk_print::sheets::obj_test {
namespace {

// The rows around the 64-bit limits differ by one in the last digit, so an overflow check that is
// off by one fails here. A leading zero is fine, but a point or an exponent makes the text no
// integer even when its value is whole.
TEST(ObjInt, OnlySignAndDigitsWithinRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"12", 12},
        {"+12", 12},
        {"-12", -12},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"3.0", std::nullopt},
        {"1e3", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--4", std::nullopt},
        {"+-4", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Obj{Number{c.text}}.int_(), c.value) << c.text;
    // The digits alone don't count: a name, a string or a reference holding 12 gives no integer.
    EXPECT_EQ(Obj{Name{"12"}}.int_(), std::nullopt);
    EXPECT_EQ(Obj{String{"(12)"}}.int_(), std::nullopt);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ((Obj{Ref{12, 0}}.int_()), std::nullopt);
}

TEST(ObjReal, SignDigitsAndOnePoint) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"612", 612}, {"0.5", 0.5}, {"-.5", -0.5}, {"612.", 612}, {"+1.25", 1.25}, {".", std::nullopt},
        {"1.2.3", std::nullopt}, {"--4", std::nullopt}, {"+-4", std::nullopt}, {"4-", std::nullopt},
        {"-", std::nullopt},     };
    for (const Case& c : cases) EXPECT_EQ(real(Number{c.text}), c.value) << c.text;
    EXPECT_EQ(real(Number{std::string(400, '9')}), std::nullopt);  // not finite
}

TEST(Number, FourDecimalsWithoutTrailingZeros) {
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {
        {612, "612"},
        {1.5, "1.5"},
        {0.00004, "0"},
        {-0.00004, "0"},
        {-0.00001, "0"},
        {12.30001, "12.3"},
        {100, "100"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {0.12345, "0.1235"},  // rounded to four decimals (0.12345 is just above in binary)
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    // number returns a std::string, so the comparison is by content, not by pointer.
    for (const Case& c : cases) EXPECT_EQ(number(c.x), c.text) << c.x;
}

TEST(RectObj, FourNumbersInOrder) {
    const Obj o = rect_obj(Rect{0, -1.5, 612, 792.25});
    const Array* a = o.as<Array>();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 4u);
    const char* want[] = {"0", "-1.5", "612", "792.25"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*a)[i], Obj{Number{want[i]}});
}

TEST(Get, FirstEntryWithTheKey) {
    Dict d;
    d.emplace_back("A", Obj{Number{"1"}});
    d.emplace_back("B", Obj{Number{"2"}});
    d.emplace_back("A", Obj{Number{"3"}});  // not made by the parser, but get takes the first
    ASSERT_TRUE(get(d, "A"));
    EXPECT_EQ(*get(d, "A"), Obj{Number{"1"}});
    EXPECT_EQ(get(d, "C"), nullptr);
    EXPECT_EQ(get(d, ""), nullptr);
}

// The index serves as the tag, so reordering the variant's alternatives breaks these checks.
TEST(Obj, TagOrderAndDeepCopies) {
    EXPECT_EQ(Obj{Null{}}.index(), 0u);
    EXPECT_EQ(Obj{Bool{true}}.index(), 1u);
    EXPECT_EQ(Obj{Number{"1"}}.index(), 2u);
    EXPECT_EQ(Obj{Name{"N"}}.index(), 3u);
    EXPECT_EQ(Obj{String{"()"}}.index(), 4u);
    EXPECT_EQ(Obj{Array{}}.index(), 5u);
    EXPECT_EQ(Obj{Dict{}}.index(), 6u);
    EXPECT_EQ((Obj{Ref{1, 0}}.index()), 7u);
    Obj a{Array{Obj{Name{"X"}}}};
    Obj b = a;
    // The change goes through b's own vector; a keeps X because copying an Obj copies its nested
    // elements.
    b.as<Array>()->front() = Obj{Name{"Y"}};
    EXPECT_EQ(a.as<Array>()->front(), Obj{Name{"X"}});
}

}  // namespace
}  // namespace trelk_print::sheets::obj_test
