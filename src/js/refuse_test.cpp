// The source pre-check: each limit of both scans at and past its value, the
// texts that must not be refused, and the merging of readings.
#include <gtest/gtest.h>

#include <string>

#include "js/nesting.h"
#include "js/run.h"
#include "js/run/preflight.h"

namespace dovel_js::run {
namespace {

// Puts copies end to end, so a unit of several characters multiplies the count: rep("[{(", 22) is
// 66 opening brackets, and n = 0 gives an empty string.
std::string rep(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Spelled out here instead of taken from kTooDeep, so a changed wording of the refusal fails these
// tests.
constexpr const char* kDeep = "the script is nested too deeply to run safely";

// One row of a table: a label printed on failure, the text, and the exact refusal expected, where
// std::nullopt means the text has to pass.
struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> refusal;
};

// Most limits are tried from both sides. The KiB figure in the length refusal is rounded down:
// 262,145 / 1024 gives 256, so the message names 256 twice, and 1,049,599 / 1024 gives 1024.
TEST(Refuse, EdgeCases) {
    const std::vector<Case> cases = {
        {"262,144 bytes pass", std::string(262144, 'a'), std::nullopt},
        {"262,145 bytes are too long", std::string(262145, 'a'),
         "the script is too long (256 KiB; the limit is 256 KiB)"},
        {"a megabyte is reported in KiB", std::string(1048576 + 1023, 'a'),
         "the script is too long (1024 KiB; the limit is 256 KiB)"},
        {"64 nested parentheses", rep("(", 64) + "1" + rep(")", 64), std::nullopt},
        {"65 nested parentheses", rep("(", 65) + "1" + rep(")", 65), kDeep},
        {"65 mixed brackets", rep("[{(", 22) + rep(")}]", 22), kDeep},
        {"64 substitutions in templates", rep("`${", 64) + "1" + rep("}`", 64), std::nullopt},
        {"65 substitutions in templates", rep("`${", 65) + "1" + rep("}`", 65), kDeep},
        {"64 ! before an operand", rep("!", 64) + "a", std::nullopt},
        {"65 ! before an operand", rep("!", 65) + "a", kDeep},
        {"white space does not end the run", rep("! ", 65) + "a", kDeep},
        {"a run of - and +", rep("-+", 33) + "a", kDeep},
        {"65 ( in a string", "x = '" + rep("(", 65) + "';", std::nullopt},
        {"65 ( in a double-quoted string", "x = \"" + rep("(", 65) + "\";", std::nullopt},
        {"65 ( in a comment", "// " + rep("(", 65) + "\nx", std::nullopt},
        {"65 ( in a block comment", "/* " + rep("(", 65) + " */ x", std::nullopt},
        {"65 groups in a regular expression", "x = /" + rep("(", 65) + "a" + rep(")", 65) + "/;", kDeep},
        {"65 ( in a regular expression class", "x = /[" + rep("(", 65) + "]/;", kDeep},
        {"4,096 ? of optional chains", "a" + rep("?.b", 4096), std::nullopt},
        {"4,097 ? of optional chains", "a" + rep("?.b", 4097), kDeep},
        {"4,097 ? of ??", "a" + rep("??b", 4097), kDeep},
        {"4,097 assignments in one statement", rep("a=", 4097) + "1", kDeep},
        {"4,096 assignments in one statement", rep("a=", 4096) + "1", std::nullopt},
        {"4,097 assignments after ;", rep("a=1;", 4097), std::nullopt},
        {"4,097 assignments on separate lines", rep("a=1\n", 4097), std::nullopt},
        {"4,097 compound assignments", rep("a+=", 4097) + "1", kDeep},
        {"257 nested arrow functions", rep("x=>", 257) + "1", kDeep},
        {"256 nested arrow functions", rep("x=>", 256) + "1", std::nullopt},
        {"4,097 powers", rep("2**", 4097) + "2", kDeep},
        {"4,096 ? in two statements", rep("a?b:", 2048) + "c;" + rep("a?b:", 2048) + "c", std::nullopt},
        {"65 typeof", rep("typeof ", 65) + "x", kDeep},
        {"64 typeof", rep("typeof ", 64) + "x", std::nullopt},
        {"a first #! line is ignored", "#!" + rep("(", 100) + "\nx = 1;", std::nullopt},
        {"#! elsewhere is code", "x;\n#!" + rep("(", 100), kDeep},
        {"<!-- keeps the code reading", "x = 1 <!-- " + rep("(", 65), kDeep},
        {"--> keeps the code reading", "x --> " + rep("(", 65), kDeep},
        {"an unterminated string ends at the line", "x = 'abc\ny = 1;", std::nullopt},
        {"an unterminated string then brackets", "x = 'abc\n" + rep("(", 65), kDeep},
        {"a division reads brackets after it", "a = b / " + rep("(", 65) + "c", kDeep},
        {"an escaped quote", "x = '\\'" + rep("(", 65) + "';", std::nullopt},
        {"a line continuation in a string", "x = 'a\\\n" + rep("(", 65) + "';", std::nullopt},
        {"closing brackets never go below 0", rep(")", 100) + rep("(", 64), std::nullopt},
        {"an empty text", "", std::nullopt},
        {"a form script", "var a = this.getField('a').value; if (a > 0) { event.value = a * 2; }", std::nullopt},
    };
    // EXPECT_EQ goes on after a mismatch, so one run reports every failing row by its label.
    for (const Case& c : cases) EXPECT_EQ(refuse(c.text), c.refusal) << c.what;
}

// Texts that need no realm (white space and closed ASCII comments) and
// texts that must still run: code, an open comment, a character past ASCII
// in a comment (it may end the line), a first line read as "#!".
TEST(NoCode, OnlyWhiteSpaceAndClosedAsciiComments) {
    // Blankness ends at the script length limit: 262,144 spaces need no realm, while one more has
    // to reach the run, which answers with the length refusal. A carriage return ends a line
    // comment, so the second comment in "// a\r// b" is one of its own.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {" \t\r\n\v\f", true},
        {"//{{Start Generated Content//\n", true},
        {"// a\r// b", true},
        {"/* a\n b */ // c", true},
        {"/**/", true},
        {std::string(262144, ' '), true},
        {std::string(262145, ' '), false},
        {"1;", false},
        {";", false},
        {"// a\nx", false},
        {"/* open", false},
        {"/* a */ /", false},
        {"// caf\xc3\xa9", false},
        {"// a\xe2\x80\xa8x = 1", false},
        {"/* \xc2\xa0 */", false},
        {"#! a", false},
        {"\xc2\xa0", false},
        {"<!-- a", false},
    };
    for (const auto& [text, blank] : cases) EXPECT_EQ(no_code(text), blank) << text;
    // A comment the pre-check refuses (it also reads the text as code) is
    // left to the run, which answers with the refusal.
    for (const std::string& text : {"/* " + rep("(", 65) + " */", "// " + rep("[", 65)})
        EXPECT_EQ(no_code(text), !refuse(text).has_value()) << text;
}

// Calls preflight::refuse directly, so a result here cannot come from the reading scan.
TEST(Refuse, TokenScanAlone) {
    // A line break clears the counts only before a word that follows a complete operand. In the
    // chain across lines each new line begins with =, so 1 + 4,097 assignments add up. The block's
    // brace opens a statement level, where each line starts afresh; the brace after "x =" opens an
    // object literal, where the lines add up to 4,097 on top of the outer one.
    const std::vector<Case> cases = {
        {"the length check", std::string(262145, ' '), "the script is too long (256 KiB; the limit is 256 KiB)"},
        {"65 levels", rep("[", 65), kDeep},
        {"a regular expression hides its brackets", "x = /" + rep("\\(", 65) + "/", std::nullopt},
        {"a division is no regular expression", "x = a / " + rep("(", 65), kDeep},
        {"${ opens a level", rep("`${", 65), kDeep},
        {"257 arrows", rep("x=>", 257) + "1", kDeep},
        {"new statements at level 0 on new lines", rep("a = b\n", 5000), std::nullopt},
        {"an assignment chain across lines", "x = " + rep("a\n= ", 4097) + "1", kDeep},
        {"in does not start a statement", "x = " + rep("a\nin b = ", 4097) + "1", kDeep},
        {"a block's statements", "{" + rep("a = b\n", 5000) + "}", std::nullopt},
        {"an object literal's lines are one statement", "x = {" + rep("a: b = c\n", 4097) + "}", kDeep},
        {"commas end a chain", rep("a = 1,", 5000), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(preflight::refuse(c.text), c.refusal) << c.what;
}

// settle expects a sorted list and compares shapes only, so a and b may differ in depth and unary
// run and still merge.
TEST(Nesting, SettleMergesSameShapes) {
    nesting::Reading a, b, c;
    a.depth = 3;
    b.depth = 7;
    b.unary = 2;
    // A different mode gives c another shape, so its question count must not flow into the merged
    // reading.
    c.mode = nesting::Mode::String;
    c.quote = '"';
    c.questions = 9;
    // Already in order: mode is compared first and puts Code before String, and a precedes b
    // because depth 3 is less than 7 with all earlier members equal.
    std::vector<nesting::Reading> list = {a, b, c};
    nesting::settle(list);
    // ASSERT stops the test here on a wrong size, since the lines below index both elements.
    ASSERT_EQ(list.size(), 2u);
    // The first reading keeps the larger value of each measure: 7 from 3 and 7, and 2 from 0 and
    // 2.
    EXPECT_EQ(list[0].depth, 7u);
    EXPECT_EQ(list[0].unary, 2u);
    EXPECT_EQ(list[1].questions, 9u);
}

TEST(Nesting, ManyReadingsStayBounded) {
    // Every '/' forks a regular-expression reading and every quote inside
    // those a string reading; the merge keeps the count within 16.
    std::string text;
    // Each round is 28 bytes, so the text has 56,001 with its line end, far below the length
    // limit; a refusal could only come from the scans.
    for (int i = 0; i < 2000; ++i) text += "a / b ' c / d \" e ( f ) / g ";
    text += "\n";
    EXPECT_EQ(refuse(text), std::nullopt);
}

}  // namespace
}  // namespace dovel_js::run
