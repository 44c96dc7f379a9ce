/*
 * Runs the script parser's literal readers over tables of inputs and expected results: argument
 * lists with nested arrays, quoted strings, and the conversion of an argument to a number or a
 * text. List cases start the parser just past the opening parenthesis, while string cases start it
 * on the quote. A refused input is an empty optional, which keeps it apart from a valid empty list
 * or string. Separate checks cover where the parser stops and how deeply arrays may nest.
 */
#include <gtest/gtest.h>

#include <string>

#include "forms/af/script.h"

namespace dovel_forms::af::script {
namespace {

using namespace std::string_literals;

Arg num(double v) {
    return Arg{Arg::Number{v}};
}
Arg text(std::string s) {
    return Arg{Arg::Text{std::move(s)}};
}
Arg boolean(bool b) {
    return Arg{Arg::Bool{b}};
}
Arg array(std::vector<Arg> items) {
    return Arg{Arg::Array{std::move(items)}};
}

// The list read from just after the opening parenthesis of `text`.
std::optional<std::vector<Arg>> list_of(std::string_view text) {
    // Offset 1 steps over the parenthesis and 0 is the starting depth. The closing character is an
    // argument of the call, so the same reader can be asked for a list ending in a bracket.
    Parser p{text, 1, 0};
    return p.list(')');
}

TEST(AfLiteralList, Lists) {
    struct Case {
        std::string text;
        std::optional<std::vector<Arg>> args;
    };
    // One bad element refuses the whole list, with no partial result. A trailing comma adds no
    // element, but a leading or doubled one is an error. Tab, newline, form feed and return count
    // as blanks here, while a vertical tab does not.
    const Case cases[] = {
        {"()", std::vector<Arg>{}},
        {"( \t\n\f\r)", std::vector<Arg>{}},
        {"(\v)", std::nullopt},
        {"(1, 2,)", std::vector<Arg>{num(1), num(2)}},
        {"(1 2)", std::nullopt},
        {"(,)", std::nullopt},
        {"(1,,2)", std::nullopt},
        {"('a', [1, ['b']], new Array (true))",
         std::vector<Arg>{text("a"), array({num(1), array({text("b")})}), array({boolean(true)})}},
        {"(new Array())", std::vector<Arg>{array({})}},
        {"(new Array[1])", std::nullopt},
        {"(new Array", std::nullopt},
        {"(1e400)", std::nullopt},
        {"(0x10)", std::nullopt},
        {"(1e5, -2.5, .5, +3, 5.)",
         std::vector<Arg>{num(1e5), num(-2.5), num(0.5), num(3), num(5)}},
        {"(1-2)", std::nullopt},
        {"(+-3)", std::nullopt},
        {"(x)", std::nullopt},
        {"(truex)", std::nullopt},
        {"(true, false)", std::vector<Arg>{boolean(true), boolean(false)}},
        {"(fals)", std::nullopt},
        {"(1", std::nullopt},
        {"(1,", std::nullopt},
        {"(", std::nullopt},
        {"({a: 1})", std::nullopt},
        {"('a' + 'b')", std::nullopt},
        {"(f(1))", std::nullopt},
        {"(1 /* c */)", std::nullopt},
        {"(\"x\", 'it\\'s')", std::vector<Arg>{text("x"), text("it's")}},
        {"('unterminated)", std::nullopt},
        {"([1)", std::nullopt},
        {"([1])", std::vector<Arg>{array({num(1)})}},
    };
    for (const auto& c : cases) EXPECT_EQ(list_of(c.text), c.args) << c.text;
}

TEST(AfLiteralList, PositionAfterTheList) {
    Parser p{"(1, 2) + 3", 1, 0};
    ASSERT_TRUE(p.list(')'));
    // The closing parenthesis is at offset 5, so reading stops at 6, just before " + 3". The depth
    // must be back at 0 after a successful read.
    EXPECT_EQ(p.position, 6u);
    EXPECT_EQ(p.depth, 0u);
    // A bare name is not a literal, so the list fails even though its bracket is closed.
    Parser q{"[a]", 1, 0};
    EXPECT_FALSE(q.list(']'));
}

TEST(AfLiteralList, NestingDepth) {
    // Wraps the value 1 in n arrays inside the argument list: nested(2, false) gives "([[1]])".
    // The outer parenthesis is not counted in n, so 64 arrays are the most that pass.
    const auto nested = [](std::size_t n, bool new_array) {
        std::string s = "(";
        for (std::size_t i = 0; i < n; ++i) s += new_array ? "new Array(" : "[";
        s += "1";
        for (std::size_t i = 0; i < n; ++i) s += new_array ? ")" : "]";
        return s + ")";
    };
    for (const bool new_array : {false, true}) {
        EXPECT_TRUE(list_of(nested(64, new_array))) << new_array;
        EXPECT_FALSE(list_of(nested(65, new_array))) << new_array;
    }
    // Far deeper than the limit: refused without deep recursion.
    EXPECT_FALSE(list_of(nested(100000, false)));
    EXPECT_FALSE(list_of("(" + std::string(1000000, '[')));
}

TEST(AfLiteralString, Escapes) {
    struct Case {
        std::string text;
        std::optional<std::string> value;
    };
    // A malformed escape refuses the string, but an unpaired surrogate or an invalid byte becomes
    // U+FFFD. After a lone high surrogate the next escape is still read by itself, giving U+FFFD
    // and then "A". Some expected values are split into two literals because a hex or octal escape
    // would otherwise take in the character that follows, and the s suffix keeps text after a NUL.
    const Case cases[] = {
        {"'it\\'s'", "it's"},
        {"\"a'b\"", "a'b"},
        {"'a\"b'", "a\"b"},
        {"'\\u00e9'", "\xC3\xA9"},
        {"'\\x{e9}'", std::nullopt},
        {"'\\xE9'", "\xC3\xA9"},
        {"'\\x4'", std::nullopt},
        {"'\\x'", std::nullopt},
        {"'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},
        {"'\\u{1F600}'", "\xF0\x9F\x98\x80"},
        {"'\\u{0000000041}'", "A"},
        {"'\\u{}'", std::nullopt},
        {"'\\u{41'", std::nullopt},
        {"'\\u{4g}'", std::nullopt},
        {"'\\u{110000}'", std::nullopt},
        {"'\\u{D800}'", "\xEF\xBF\xBD"},
        {"'\\ud83dx'", "\xEF\xBF\xBDx"},
        {"'\\ud83d\\u0041'",
         "\xEF\xBF\xBD"
         "A"},
        {"'\\ude00'", "\xEF\xBF\xBD"},
        {"'\\u12'", std::nullopt},
        {"'\\u12g4'", std::nullopt},
        {"'\\0\\b\\f\\n\\r\\t\\v'", "\0\b\f\n\r\t\v"s},
        {"'\\01'",
         "\0"
         "1"s},
        {"'\\q\\\\\\\"'", "q\\\""},
        {"'a\\\nb'", "a\nb"},
        {"'line\nbreak'", "line\nbreak"},
        {"'abc", std::nullopt},
        {"'abc\\", std::nullopt},
        {"'abc\\'", std::nullopt},
        {"'", std::nullopt},
        {"''", ""},
        {"'\xFF'", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        Parser p{c.text, 0, 0};
        EXPECT_EQ(p.string(), c.value) << c.text;
    }
    Parser p{"'ab' + 1", 0, 0};
    // The closing quote is at offset 3, so the position ends at 4 and the rest of the expression
    // stays unread.
    EXPECT_EQ(p.string(), "ab");
    EXPECT_EQ(p.position, 4u);
}

TEST(AfLiteralArg, Conversions) {
    EXPECT_EQ(text(" 42 ").num(), 42);
    EXPECT_EQ(text("abc").num(), std::nullopt);
    EXPECT_EQ(text("1e400").num(), std::nullopt);
    EXPECT_EQ(text("inf").num(), std::nullopt);
    EXPECT_EQ(boolean(true).num(), 1);
    EXPECT_EQ(boolean(false).num(), 0);
    EXPECT_EQ(array({num(1)}).num(), std::nullopt);
    EXPECT_EQ(num(-2.5).num(), -2.5);

    struct Case {
        Arg arg;
        std::optional<std::string> text;
    };
    // Numbers are written without an exponent and negative zero keeps its sign. Booleans and
    // arrays have no text form, although a boolean does convert to 1 or 0.
    const Case cases[] = {
        {num(3), "3"},
        {num(0.5), "0.5"},
        {num(-0.25), "-0.25"},
        {num(1e21), "1000000000000000000000"},
        {num(1e-7), "0.0000001"},
        {num(-0.0), "-0"},
        {text("x"), "x"},
        {boolean(true), std::nullopt},
        {array({}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.arg.string(), c.text) << c.text.value_or("none");
}

}  // namespace
}  // namespace dovel_forms::af::script
