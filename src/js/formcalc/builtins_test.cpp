// The built-in function library, family by family: values, edge cases and
// messages, run as scripts over the tests' small form.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "js/formcalc/fixture_test.h"
#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/formcalc/value.h"
#include "js/xfa/host.h"

namespace builtins_test {

using dovel_js::formcalc::Interp;
using dovel_js::formcalc::value::Val;
namespace host = dovel_js::xfa::host;

// When ok is false, error holds the message of the parser or the interpreter and v stays at its
// default; when ok is true, v holds the result.
struct Ran {
    bool ok = false;
    std::string error;
    Val v;
};

// Each call builds its own host and interpreter, so no variable, function or counter carries over
// from one script to the next. The table is taken by value: a caller can pass the same form again
// and find it unchanged.
Ran run_val(const std::string& src, std::vector<host::HNode> table = formcalc_test::sample_form()) {
    auto stmts = dovel_js::formcalc::parser::parse(src);
    if (!stmts) return {false, stmts.error(), {}};
    host::XHost h(std::move(table), "", {"Title", 0, 1, false});
    Interp in(h, {"click", "", "", ""}, std::chrono::seconds(60), 1000000, 128);
    auto r = in.block(*stmts);
    if (!r) return {false, r.error(), {}};
    // A script may end in a reference to a form node. It is resolved to the node's value here,
    // while the host it points into still exists.
    return {true, {}, in.deref(std::move(r->second))};
}

// The result as a test writes it: "ERR " and the message, "<null>", a
// number in its FormCalc text form, or the text itself.
std::string shown(const Ran& r) {
    // The order matters only for the error, which leaves v unset. "<other>" covers kinds of value
    // that are neither null, number nor text, so they fail a comparison visibly.
    if (!r.ok) return "ERR " + r.error;
    if (r.v.is_null()) return "<null>";
    if (const auto* x = r.v.num()) return dovel_js::formcalc::value::num_text(*x);
    if (const auto* t = r.v.text()) return *t;
    return "<other>";
}

std::string fc(const std::string& src) { return shown(run_val(src)); }

// For results that need the exact double. The text form used by fc() is rounded and hides the last
// digits and the sign of zero. A script without a number result records a failure and gives NaN,
// so the comparison that follows fails too.
double num(const std::string& src) {
    const Ran r = run_val(src);
    EXPECT_TRUE(r.ok && r.v.num()) << src << ": " << shown(r);
    return r.ok && r.v.num() ? *r.v.num() : std::nan("");
}

// The second member is written in the form that shown() produces, so a number and a text with the
// same characters look alike here.
struct Case {
    std::string src, want;
};

void check(const std::vector<Case>& cases) {
    // EXPECT lets the remaining cases run after a mismatch, and the script is printed to tell
    // which one failed.
    for (const auto& c : cases) EXPECT_EQ(fc(c.src), c.want) << c.src;
}

// A form with fields holding 1, empty and 2, an empty subform, a draw and
// a removed subform: form (0) > F (1) > a[0..2] (2, 3, 4), S (5, subform),
// D (6, draw), Gone (7, removed subform), Sp (8, field of spaces).
std::vector<host::HNode> count_form() {
    // The order of the additions fixes the node numbers, and the aggregate test addresses nodes by
    // number. A new node belongs at the end, or those numbers have to change with it.
    std::vector<host::HNode> t(1);
    t[0].name = "form";
    const auto f = formcalc_test::add(t, 0, "F", host::kSubform);
    for (int i = 0; i < 3; ++i) {
        const auto a = formcalc_test::add(t, f, "a", host::kField, i == 0 ? "1" : i == 2 ? "2" : "",
                                          static_cast<std::uint64_t>(i));
        t[a].numeric = true;
    }
    formcalc_test::add(t, f, "S", host::kSubform);
    formcalc_test::add(t, f, "D", host::kDraw);
    const auto gone = formcalc_test::add(t, f, "Gone", host::kSubform);
    // The node stays in the table and keeps its number; only the flag takes it out of the form.
    t[gone].removed = true;
    formcalc_test::add(t, f, "Sp", host::kField, "   ");
    return t;
}

std::string on_count_form(const std::string& src) { return shown(run_val(src, count_form())); }

TEST(FormCalcBuiltins, NamesAndDispatch) {
    using dovel_js::formcalc::builtin_names;
    using dovel_js::formcalc::find_builtin;
    // Pins the size of the library, so a name added or lost shows up here.
    EXPECT_EQ(builtin_names().size(), 65u);
    for (const auto name : builtin_names()) {
        EXPECT_TRUE(find_builtin(name)) << name;
        std::string upper(name);
        // Upper-cases by hand: the bool is 1 only for a to z, so 32 is subtracted from letters and
        // the digit in a name such as Date2Num is untouched.
        for (char& c : upper) c = static_cast<char>(c - 32 * (c >= 'a' && c <= 'z'));
        EXPECT_TRUE(find_builtin(upper)) << upper;
        // Lookup must match the whole name. One letter more or one letter less finds nothing, so
        // "Absx" and "Ab" are unknown although "Abs" exists.
        EXPECT_FALSE(find_builtin(std::string(name) + "x")) << name;
        EXPECT_FALSE(find_builtin(std::string(name).substr(0, name.size() - 1))) << name;
    }
    // Error messages keep the spelling of the script. The network functions refuse before they
    // read an argument, so put(1/0) reports the network and not the division. Left ignores a third
    // argument without evaluating it, while an argument that is used passes its error on. A
    // missing argument reads as null, hence Abs() is 0.
    check({
        {"Abs(-2)", "2"},
        {"ABS(-2)", "2"},
        {"abs(-2)", "2"},
        {"aBs(-2)", "2"},
        {"Abs()", "0"},
        {"Foo(1)", "ERR unknown function Foo"},
        {"FOO(1)", "ERR unknown function FOO"},
        {"Ab(1)", "ERR unknown function Ab"},
        {"Null(1)", "ERR not a function"},
        // a Cyrillic a in place of the Latin one
        {"\xD0\xB0" "bs(1)", "ERR unknown function \xD0\xB0" "bs"},
        {"Post(x)", "ERR Post: network access is not available to form scripts"},
        {"Get(\"http://example.com\")", "ERR Get: network access is not available to form scripts"},
        {"POST()", "ERR POST: network access is not available to form scripts"},
        {"put(1/0)", "ERR put: network access is not available to form scripts"},
        {"Concat(\"a\", 1, null)", "a1"},
        {"Len()", "0"},
        {"Left(\"abc\", 2, 1/0)", "ab"},
        {"Abs(1/0)", "ERR division by zero"},
        {"Sum(Page1.Row[*].Amount)", "60"},
        {"Len(null)", "0"},
    });
    // a user function of the same name wins
    EXPECT_EQ(fc("func abs(x) do return 7 endfunc Abs(-1)"), "7");
}

// Halves round away from zero. The number of places is cut to a whole number and held between 0
// and 12: -1 acts as 0, 2.9 as 2 and 20 as 12. Mod takes the sign of the dividend, so Mod(-7, 3)
// is -1.
TEST(FormCalcBuiltins, ArithmeticAndAggregates) {
    // The aggregates skip nulls. With nothing left Sum gives 0, but Avg, Max and Min give null:
    // Avg(1, null, 2) divides 3 by 2, not by 3. Max and Min also pass over NaN unless there is
    // nothing else. Text that is not a number reads as 0, so Max("abc", -1) is 0. Count takes an
    // empty literal text as a value but not an empty field.
    check({
        {"Abs(-3.5)", "3.5"},
        {"Abs(\"x\")", "0"},
        {"Abs(-0) ", "0"},
        {"Ceil(-1.5)", "-1"},
        {"Floor(-1.5)", "-2"},
        {"Ceil(2)", "2"},
        {"Floor(\"2.7\")", "2"},
        {"Round(2.5)", "3"},
        {"Round(-2.5)", "-3"},
        {"Round(1.2345, 2)", "1.23"},
        {"Round(1.5, -1)", "2"},
        {"Round(1.25, 2.9)", "1.25"},
        {"Round(1.255, 1)", "1.3"},
        {"Round(0.123456789012345, 20)", "0.123456789012"},
        {"Round(1.5, nan)", "2"},
        {"Mod(7, 3)", "1"},
        {"Mod(-7, 3)", "-1"},
        {"Mod(7, -3)", "1"},
        {"Mod(5.5, 2)", "1.5"},
        {"Mod(1, 0)", "ERR division by zero"},
        {"Mod(1, -0)", "ERR division by zero"},
        {"Mod(1)", "ERR division by zero"},
        {"Mod(1, nan)", "NaN"},
        {"Sum()", "0"},
        {"Avg()", "<null>"},
        {"Max()", "<null>"},
        {"Min()", "<null>"},
        {"Sum(null)", "0"},
        {"Avg(null)", "<null>"},
        {"Sum(1, null, \"2\")", "3"},
        {"Avg(1, null, 2)", "1.5"},
        {"Max(\"abc\", -1)", "0"},
        {"Min(3, 1, 2)", "1"},
        {"Max(3, 1, 2)", "3"},
        {"Max(nan, 1)", "1"},
        {"Min(1, nan)", "1"},
        {"Max(nan, nan)", "NaN"},
        {"Count(1, null, \"\")", "2"},
        {"Count()", "0"},
        {"Sum(Page1.Row[*].Amount, 5)", "65"},
        {"Avg(Page1.Row[*].Amount)", "20"},
        {"Count(Page1.Row[*].Amount)", "3"},
        {"Count(Page1.Total)", "0"},
        {"Count(Page1.Sub)", "1"},
    });
    // An empty sum is negative zero, the value that leaves every addend unchanged, including -0.
    // The text form shows plain 0, so only the sign bit can tell.
    EXPECT_TRUE(std::signbit(num("Sum()")));
    EXPECT_FALSE(std::signbit(num("Abs(-0)")));
    // Scaling 1e300 by 1e12 would overflow to infinity; the value has to come back unchanged.
    EXPECT_EQ(num("Round(1e300, 12)"), 1e300);
    EXPECT_EQ(num("Round(0.123456789012345, 12)"), std::round(0.123456789012345 * 1e12) / 1e12);
    // The empty a[1] is left out of the average and the count, and a reference made with Ref
    // changes nothing about that. A field of spaces does count.
    const std::vector<Case> form = {
        {"Sum(F.a[*])", "3"},    {"Avg(F.a[*])", "1.5"},  {"Count(F.a[*])", "2"}, {"Max(F.a[*])", "2"},
        {"Count(F.S, F.D)", "2"}, {"Count(F.a[1])", "0"}, {"Count(Ref(F.a[1]))", "0"},
        {"Count(Ref(F.S))", "1"}, {"Count(F.Sp)", "1"},
    };
    for (const auto& c : form) EXPECT_EQ(on_count_form(c.src), c.want) << c.src;
    // a node marked absent does not count
    // a node marked absent does not count, a subform or draw counts
    // without a value, an empty field does not
    host::XHost h(count_form(), "", {"T", 0, 1, false});
    h.nodes[7].removed = false;
    Interp in(h, {"click", "", "", ""}, std::chrono::seconds(5), 10, 16);
    // Parsed once and run again for each node below; only the variable g changes between the runs.
    auto stmts = dovel_js::formcalc::parser::parse("Count(g)");
    ASSERT_TRUE(stmts);
    // Pairs of node number and expected count. The table has nodes 0 to 8, so 99 refers to no node
    // and must count as 0 instead of reading past the end.
    for (const auto& [node, want] : std::vector<std::pair<std::uint64_t, double>>{
             {7, 1}, {5, 1}, {6, 1}, {3, 0}, {2, 1}, {99, 0}}) {
        in.declare("g", Val(dovel_js::formcalc::value::Node{node}));
        h.nodes[7].removed = node == 7 && want == 0;
        auto r = in.block(*stmts);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r->second.num(), want) << node;
    }
    // The interpreter reads the host's own nodes, so setting the flag here is enough: the same
    // node that counted as 1 above now counts as 0.
    h.nodes[7].removed = true;
    in.declare("g", Val(dovel_js::formcalc::value::Node{7}));
    EXPECT_EQ(*in.block(*stmts)->second.num(), 0);
}

// A zero rate would divide by zero in the usual formulas, so PV and FV become payment times
// periods and Pmt becomes loan divided by periods. A rate of -1 makes the discount factor
// infinite, and the result is passed on as Infinity.
TEST(FormCalcBuiltins, Finance) {
    // A missing or non-numeric argument reads as 0 and so fails the positive check. NaN is not
    // below or equal to zero, so it passes and comes out as NaN. In IPmt the first month of 1000
    // at 1 % costs 10, which leaves 90 of the payment of 100 for PPmt. From month 50 on that loan
    // is long repaid, so the interest is 0.
    check({
        {"PV(100, 0, 12)", "1200"},
        {"FV(100, 0, 12)", "1200"},
        {"PV(100, -1, 12)", "Infinity"},
        {"Pmt(1000, 0, 4)", "250"},
        {"Pmt(1000, 0.01, 0)", "ERR Pmt needs a positive number of periods"},
        {"Pmt(1000, 0.01, -5)", "ERR Pmt needs a positive number of periods"},
        {"Pmt(1000, 0.01)", "ERR Pmt needs a positive number of periods"},
        {"Rate(110, 0, 1)", "ERR Rate needs positive arguments"},
        {"Rate(0, 110, 1)", "ERR Rate needs positive arguments"},
        {"Rate(110, 100, 0)", "ERR Rate needs positive arguments"},
        {"Term(100, 0, 1000)", "ERR Term needs positive arguments"},
        {"Term(0, 0.1, 1000)", "ERR Term needs positive arguments"},
        {"Term(100, 0.1, -1)", "ERR Term needs positive arguments"},
        {"CTerm(0, 200, 100)", "ERR CTerm needs positive arguments"},
        {"CTerm(0.1, 0, 100)", "ERR CTerm needs positive arguments"},
        {"CTerm(0.1, 200, 0)", "ERR CTerm needs positive arguments"},
        {"Apr(0, 100, 10)", "ERR Apr needs positive arguments"},
        {"Apr(1000, 0, 10)", "ERR Apr needs positive arguments"},
        {"Apr(1, 1, \"x\")", "ERR Apr needs positive arguments"},
        {"NPV(0.1)", "0"},
        {"IPmt(1000, 0.01, 100, 1, 1)", "10"},
        {"PPmt(1000, 0.01, 100, 1, 1)", "90"},
        {"IPmt(1000, 0.01, 100, 50, 1)", "0"},
        {"PPmt(1000, 0, 100, 1, 1000000)", "1000"},
        {"Pmt(1, 0.1, 1/0)", "ERR division by zero"},
        // every argument is read before the check
        {"Rate(0, 1, 1/0)", "ERR division by zero"},
        {"Rate(nan, nan, nan)", "NaN"},
        {"Term(nan, 1, 1)", "NaN"},
    });
    EXPECT_NEAR(num("Rate(110, 100, 1)"), 0.1, 1e-15);
    // Exact equality holds only while the built-in does the same operations in the same order.
    // Rewriting its formula, even to an equal one, can change the last bit and fail this and the
    // similar lines below.
    EXPECT_EQ(num("CTerm(0.1, 200, 100)"), std::log(200.0 / 100) / std::log(1.1));
    // The first payment is already discounted by one period.
    EXPECT_EQ(num("NPV(0.1, 100, 100)"), 100 / std::pow(1.1, 1) + 100 / std::pow(1.1, 2));
    // A null does not take up a period: the 100 after it is discounted once, as if it came first.
    EXPECT_EQ(num("NPV(0.1, null, 100)"), 100 / std::pow(1.1, 1));
    // A zero rate: the bisection closes on zero until rounding makes the
    // trial payment equal the payment, near 1e-9 a month.
    const double zero_apr = num("Apr(1000, 100, 10)");
    // The rate may not come out negative, however small, and need not be exactly zero.
    EXPECT_GE(zero_apr, 0);
    EXPECT_LT(zero_apr, 1e-7);
    // With both the loan and the rate negative the formula is applied as it stands; 0.99 is 1 plus
    // the rate of -0.01.
    EXPECT_EQ(num("Pmt(-1000, -0.01, 12)"), (-1000 * -0.01) / (1 - std::pow(0.99, -12)));
    EXPECT_EQ(num("Pmt(1000, 0.01, 12)"), (1000 * 0.01) / (1 - std::pow(1.01, -12)));
    EXPECT_EQ(num("PV(100, 0.01, 12)"), 100 * ((1 - std::pow(1.01, -12)) / 0.01));
    EXPECT_EQ(num("FV(100, 0.01, 12)"), 100 * ((std::pow(1.01, 12) - 1) / 0.01));
    EXPECT_EQ(num("Term(100, 0.01, 1000)"), std::log(1000 * 0.01 / 100 + 1) / std::log(1.01));
    // A comparison with NaN is false, so the search cannot settle on a rate. It must still end,
    // close to 12, which is a monthly rate of 1 times twelve.
    const double nan_apr = num("Apr(1, 1, nan)");
    EXPECT_LE(nan_apr, 12);
    EXPECT_GT(nan_apr, 11.999999);
    // a monthly rate of 1 % found back from its payment
    EXPECT_NEAR(num("Apr(1000, Pmt(1000, 0.01, 12), 12)"), 0.12, 1e-12);
    // at most 10,000 months: a payment below the interest never repays
    EXPECT_EQ(num("IPmt(1000, 0.01, 1, 1, 1000000)"), num("IPmt(1000, 0.01, 1, 1, 10000)"));
    // The last payment is cut to what is still owed, so the principal adds up to the loan and not
    // to a multiple of 100. The tolerance covers the rounding of the single months.
    const double repaid = num("PPmt(1000, 0.01, 100, 1, 1000000)");
    EXPECT_NEAR(repaid, 1000, 1e-9);
}

// Positions start at 1 and count characters, not bytes: \xC3\xA4 is one character, so the c after
// it and b is at 3. Some literals are split in two because a hex escape would otherwise take the
// following letter as another digit.
TEST(FormCalcBuiltins, Strings) {
    // Counts are cut to whole numbers, and negative or NaN counts act as 0. A start of 0 acts as
    // 1, and a start past the end makes Stuff append. Replace goes on after the text it inserted,
    // so "-" to "--" ends, and it takes "aaa" from the left: "aa" becomes "b" and one a remains.
    // Space stops at 1,048,576 without an error. Trimming removes the no-break space and other
    // Unicode spaces but keeps the zero-width space.
    check({
        {"At(\"abcabc\", \"c\")", "3"},
        {"At(\"abc\", \"\")", "0"},
        {"At(\"abc\", \"C\")", "0"},
        {"At(\"\xC3\xA4" "bc\", \"c\")", "3"},
        {"At(\"abc\", \"d\")", "0"},
        {"Concat()", ""},
        {"Concat(\"a\", null, 2)", "a2"},
        {"Concat(1.5, \"-\", 1/3)", "1.5-0.333333333333"},
        {"Left(\"abc\", -1)", ""},
        {"Left(\"abc\", 10)", "abc"},
        {"Left(\"abc\", 1.9)", "a"},
        {"Left(\"abc\", nan)", ""},
        {"Left(\"\xC3\xA4\xC3\xB6\", 1)", "\xC3\xA4"},
        {"Right(\"abc\", 2)", "bc"},
        {"Right(\"abc\", 5)", "abc"},
        {"Right(\"\xC3\xA4\xC3\xB6\", 1)", "\xC3\xB6"},
        {"Right(\"abc\", infinity)", "abc"},
        {"Len(null)", "0"},
        {"Len(\"\xC3\xA4\xC3\xB6\")", "2"},
        {"Len(12.5)", "4"},
        {"Substr(\"abcdef\", 3, 2)", "cd"},
        {"Substr(\"abcdef\", 0, 2)", "ab"},
        {"Substr(\"abcdef\", 3)", ""},
        {"Substr(\"abcdef\", 5, 100)", "ef"},
        {"Substr(\"abcdef\", 100, 1)", ""},
        {"Stuff(\"abcdef\", 3, 2, \"XY\")", "abXYef"},
        {"Stuff(\"abc\", 10, 1, \"Z\")", "abcZ"},
        {"Stuff(\"abc\", 2, 100)", "a"},
        {"Stuff(\"abc\", 0, 1, \"Z\")", "Zbc"},
        {"Stuff(\"abc\", 2, 0, \"Z\")", "aZbc"},
        {"Replace(\"aaa\", \"aa\", \"b\")", "ba"},
        {"Replace(\"abc\", \"b\")", "ac"},
        {"Replace(\"abc\", \"\", \"x\")", "abc"},
        {"Replace(\"a-b-c\", \"-\", \"--\")", "a--b--c"},
        {"Space(3)", "   "},
        {"Space(-1)", ""},
        {"Space(nan)", ""},
        {"Len(Space(2000000))", "1048576"},
        {"Len(Space(1e12))", "1048576"},
        {"Upper(\"Stra\xC3\x9F" "e\")", "STRASSE"},
        {"Lower(\"ABC\xC3\x84\")", "abc\xC3\xA4"},
        // a capital sigma ending a word lower-cases to the final form
        {"Lower(\"\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F\")", "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF"},
        {"Upper(\"\xEF\xAC\x81\")", "FI"},
        {"Ltrim(\"\xC2\xA0 \tab \")", "ab "},
        {"Rtrim(\" ab \xE3\x80\x80\\u2029\")", " ab"},
        {"Ltrim(\"   \")", ""},
        {"Rtrim(\"   \")", ""},
        {"Ltrim(\"\\u200Bab\")", "\xE2\x80\x8B" "ab"},
    });
}

TEST(FormCalcBuiltins, StringLimits) {
    // Concat stops as soon as the text is too long, before later arguments.
    EXPECT_EQ(fc("var s = Space(1048576) Concat(s, \"x\", 1/0)"), "ERR a string is too long");
    // A text of exactly 1,048,576 is still allowed; the limit refuses only what is longer.
    EXPECT_EQ(fc("var s = Space(1048575) Len(Concat(s, \"x\"))"), "1048576");
    // Replace's estimate does not subtract the replaced occurrences.
    EXPECT_EQ(fc("var s = Replace(Space(700000), \" \", \"a\") Len(s)"), "ERR a string is too long");
    // The estimate is 500,000 plus 500,000 inserted, which fits. With 700,000 it would be
    // 1,400,000, although the result is no longer than the input.
    EXPECT_EQ(fc("var s = Replace(Space(500000), \" \", \"a\") Len(s)"), "500000");
    // The last count that fits: 349,525 spaces plus two letters for each make 1,048,575. One space
    // more gives 1,048,578 and is refused, even though the finished text would have only 699,052.
    EXPECT_EQ(fc("Len(Replace(Space(349525), \" \", \"ab\"))"), "699050");
    EXPECT_EQ(fc("Len(Replace(Space(349526), \" \", \"ab\"))"), "ERR a string is too long");
    // Stuff does subtract what it deletes: one out and two in is one too many, while one out and
    // one in, on the next line, fits exactly.
    EXPECT_EQ(fc("Len(Stuff(Space(1048576), 1, 1, \"ab\"))"), "ERR a string is too long");
    EXPECT_EQ(fc("Len(Stuff(Space(1048576), 1, 1, \"a\"))"), "1048576");
    // The huge start is held to the end of the text. Nothing is deleted, so the one added
    // character goes over the limit.
    EXPECT_EQ(fc("Len(Stuff(Space(1048576), 1e300, 0, \"a\"))"), "ERR a string is too long");
    // Upper may grow a text past the limit: the caller's check applies.
    EXPECT_EQ(fc("var s = Replace(Space(600000), \" \", \"\xC3\x9F\") Len(s)"), "ERR a string is too long");
    EXPECT_EQ(fc("var s = Replace(Space(400000), \" \", \"\xC3\x9F\") Len(Upper(s))"), "ERR a string is too long");
}

// Choose cuts its index to a whole number and evaluates only the chosen argument, so Choose(2,
// 1/0, 5) is 5. An index outside the list, NaN included, gives null. Exists turns an ordinary
// error such as 1/0 into 0. Within, by contrast, reads all three arguments before it compares.
TEST(FormCalcBuiltins, LogicAndReferences) {
    // Ref hands on the reference itself, which is why .rawValue can follow it. Eval runs in the
    // scope of its caller: variables and functions it declares can be used afterwards. Its syntax
    // errors are expected to be those of parsing the inner text alone, so the wanted message is
    // taken from the parser. A doubled quote inside a string stands for one quote.
    check({
        {"Choose(2, 10, 20, 30)", "20"},
        {"Choose(1.9, 10, 20)", "10"},
        {"Choose(0, 10)", "<null>"},
        {"Choose(4, 10, 20)", "<null>"},
        {"Choose(2, 1/0, 5)", "5"},
        {"Choose(nan, 1/0)", "<null>"},
        {"Choose(infinity, 1)", "<null>"},
        {"Choose(1, Page1.Row[1].Amount)", "20"},
        {"Exists()", "0"},
        {"Exists(NoSuchThing)", "0"},
        {"Exists(Page1.Total)", "1"},
        {"Exists(Page1.Row[*])", "1"},
        {"Exists(Page1.Nothing)", "0"},
        {"Exists(1/0)", "0"},
        {"HasValue(0)", "1"},
        {"HasValue(null)", "0"},
        {"HasValue(\"\")", "0"},
        {"HasValue(\" \\u3000\")", "0"},
        {"HasValue(\"a\")", "1"},
        {"HasValue(Page1.Total)", "0"},
        {"HasValue(Page1.Note)", "1"},
        {"Oneof(3, 1, 2, 3)", "1"},
        {"Oneof(3)", "0"},
        {"Oneof(4, 1, 2, 3)", "0"},
        {"Oneof(\"b\", \"a\", \"b\")", "1"},
        {"Oneof(20, Page1.Row[*].Amount)", "1"},
        {"Oneof(25, Page1.Row[*].Amount)", "0"},
        {"Oneof(null, null)", "0"},
        {"Within(5, 1, 10)", "1"},
        {"Within(5, 10, 1)", "0"},
        {"Within(1, 1, 1)", "1"},
        {"Within(\"b\", \"a\", \"c\")", "1"},
        {"Within(\"d\", \"a\", \"c\")", "0"},
        {"Within(5, null, 10)", "0"},
        {"Within(1, 2, 1/0)", "ERR division by zero"},
        {"Ref()", "<null>"},
        {"Ref(5)", "5"},
        {"Count(Ref(Page1.Note))", "1"},
        {"Ref(Page1.Note).rawValue", "12"},
        {"Eval(\"1+2\")", "3"},
        {"Eval(\"\")", "<null>"},
        {"Eval(\"var t = 5\") t", "5"},
        {"Eval(\"func g() do return 9 endfunc\") g()", "9"},
        {"Eval(\"1 +\")", "ERR " + dovel_js::formcalc::parser::parse("1 +").error()},
        {"Eval(\"1\n+\n\")", "ERR " + dovel_js::formcalc::parser::parse("1\n+\n").error()},
        {"Eval(\"1/0\")", "ERR division by zero"},
        {"Eval(\"Eval(\"\"2*3\"\")\")", "6"},
    });
    // Exists lets limit errors through.
    EXPECT_EQ(fc("func f(n) do return Exists(f(n)) endfunc f(1)"), "ERR the script is nested too deeply");
    // Without this rule a script could hide an endless loop behind Exists and carry on with the
    // result 0.
    EXPECT_EQ(fc("func f() do while (1) do endwhile endfunc Exists(f())"), "ERR the script looped too many times");
    // An Eval that calls itself ends at the nesting limit.
    EXPECT_EQ(fc("var s = \"Eval(s)\" Eval(s)"), "ERR the script is nested too deeply");
    // An Eval that loops ends at the loop allowance.
    EXPECT_EQ(fc("Eval(\"while (1) do endwhile\")"), "ERR the script looped too many times");
    // Within and Oneof compare with the interpreter's operators.
    EXPECT_EQ(fc("Within(\"10\", 9, 11)"), "1");
    // A number on one side makes the comparison numeric; as texts "1.0" and "1" would differ.
    EXPECT_EQ(fc("Oneof(\"1.0\", 1)"), "1");
}

// A unit name is matched whole and without regard to case or outer spaces. No unit, or a name that
// is not known, means inches, which is also what "picas" gives while "pica" is pc. An exponent
// belongs to the number, so "1e2in" is 100 inches.
TEST(FormCalcBuiltins, UnitsAndUuid) {
    // Values are converted through inches: 6pc is one inch and so 72pt. Without a target, or with
    // a blank one, the result stays in the unit of the text.
    check({
        {"UnitType(\"12 mm\")", "mm"},
        {"UnitType(\"1.5in\")", "in"},
        {"UnitType(\"2 picas\")", "in"},
        {"UnitType(\"3 Points\")", "pt"},
        {"UnitType(\"\")", "in"},
        {"UnitType(\"1 pica\")", "pc"},
        {"UnitType(\"-1.5 Centimeters \")", "cm"},
        {"UnitType(\"5 millimeter\")", "mm"},
        {"UnitType(\"1e2in\")", "in"},
        {"UnitValue(\"1in\", \"cm\")", "2.54"},
        {"UnitValue(\"72pt\", \"in\")", "1"},
        {"UnitValue(\"1\", \"mm\")", "25.4"},
        {"UnitValue(\"2cm\")", "2"},
        {"UnitValue(\"6pc\", \" PT \")", "72"},
        {"UnitValue(\"abc\", \"mm\")", "0"},
        {"UnitValue(\"1e2in\", \"mm\")", "2540"},
        {"UnitValue(\"2cm\", \"  \")", "2"},
    });
    EXPECT_EQ(num("UnitValue(\"2cm\")"), 2 / 2.54 * 2.54);
    // Dividing by 2.54 and multiplying again loses the last bit, and no shortcut for equal units
    // may hide that. In text form the same value is written as 2.
    EXPECT_EQ(num("UnitValue(\"2cm\")"), 1.9999999999999998);
    // Two calls within one script must give different texts, so the comparison in b is expected to
    // be false, written as 0.
    const std::string a = fc("Uuid()"), b = fc("var x = Uuid() x == Uuid()");
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(b, "0");
    // with a work counter of 1 the text is the constant itself
    host::XHost h(formcalc_test::sample_form(), "", {"T", 0, 1, false});
    Interp in(h, {"click", "", "", ""}, std::chrono::seconds(5), 10, 16);
    // The text depends on the work counter, so setting the counter by hand makes the result
    // predictable.
    in.work = 1;
    auto u = in.builtin_inner("Uuid", {});
    ASSERT_TRUE(u && u->text());
    EXPECT_EQ(*u->text(), "9e3779b97f4a7c15f39cc0605cedc835");
    in.work = 0;
    EXPECT_EQ(*in.builtin_inner("uuid", {})->text(), std::string(32, '0'));
    // Twice the constant as one 128-bit number: the low half overflows and carries 1 into the high
    // half, which therefore ends in b and not in a. The carry out of the top is dropped.
    in.work = 2;
    EXPECT_EQ(*in.builtin_inner("uuid", {})->text(), "3c6ef372fe94f82be73980c0b9db906a");
}

// Str right-aligns in a width of 10 with no decimals unless told otherwise. A number that does not
// fit becomes a row of asterisks, a width of 0 gives an empty text, and widths stop at 1000. A
// value that rounds to zero loses its minus sign.
TEST(FormCalcBuiltins, NumberPictures) {
    // In a Format picture 9 keeps leading zeros and z drops them, so 1234.5 becomes 001,234.50 or
    // 1,234.50. Digits beyond the picture are written anyway, never cut off. Parse skips currency
    // signs, commas and brackets, and stops at a minus after the first digit, so "1-2" is 1. A
    // picture without a year field is read as a number picture, hence 1205 for "12/05".
    check({
        {"Str(3.14159)", "         3"},
        {"Str(3.14159, 6, 2)", "  3.14"},
        {"Str(-1.5, 6, 1)", "  -1.5"},
        {"Str(123456, 3)", "***"},
        {"Str(5, 0)", ""},
        {"Str(-0.001, 5, 2)", " 0.00"},
        {"Str(2.5)", "         3"},
        {"Str(-2.5)", "        -3"},
        {"Str(1, 2000)", std::string(999, ' ') + "1"},
        {"Str(1, 3, 50)", "***"},
        {"Str(1, nan, nan)", ""},
        {"Format(\"zzz,zz9.99\", 1234.5)", "1,234.50"},
        {"Format(\"999,999.99\", 1234.5)", "001,234.50"},
        {"Format(\"999.99\", 5)", "005.00"},
        {"Format(\"$zz9.99\", -0.001)", "$0.00"},
        {"Format(\"9.9\", -12.34)", "-12.3"},
        {"Format(\"99\", 12345)", "12345"},
        {"Format(\"ZZZ\", 7)", "7"},
        {"Format(\"9.99\", \"abc\")", "0.00"},
        {"Format(\"$9,999.99\", -1234.5)", "-$1,234.50"},
        {"Format(\"9,999,999\", 1234567)", "1,234,567"},
        {"Format(\"z,zzz\", 123)", "123"},
        {"Format(\"\", 2.5)", "3"},
        {"Format(\"99.999\", null)", "00.000"},
        {"Parse(\"9,999.99\", \"$1,234.50\")", "1234.5"},
        {"Parse(\"9,999.99\", \"(12)\")", "12"},
        {"Parse(\"9,999.99\", \"1-2\")", "1"},
        {"Parse(\"9,999.99\", \"abc\")", "<null>"},
        {"Parse(\"DD/MM\", \"12/05\")", "1205"},
        {"Parse(\"\", \"-.5x\")", "-0.5"},
    });
    // shown() writes the number 1 and the text "1" alike, so the kind of the result is checked
    // separately.
    EXPECT_TRUE(run_val("Parse(\"9\", \"1\")").v.num());
}

// Mode names ignore case, and a mode that is not known falls back to the URL form, as "base64"
// does. The html and xml modes escape the double quote but leave the single one. Encoding does not
// look for entities already present, so "&amp;" gains a second layer.
TEST(FormCalcBuiltins, Encodings) {
    // What Decode cannot read stays as written: a broken percent escape, an unknown name, a
    // missing semicolon, or a number that is zero, a surrogate or above 1114111, the last code
    // point. Percent bytes that are not valid UTF-8 become replacement characters instead, three
    // of them for the encoded surrogate. Decoding makes a single pass, so "&amp;lt;" yields "&lt;"
    // and not "<".
    check({
        {"Encode(\"a<b & c\", \"html\")", "a&lt;b &amp; c"},
        {"Encode(\"a<b & c\", \"XML\")", "a&lt;b &amp; c"},
        {"Encode(\"\"\"x' >\", \"html\")", "&quot;x' &gt;"},
        {"Encode(\"a b/\xC3\xA4\")", "a%20b%2F%C3%A4"},
        {"Encode(\"a b\", \"url\")", "a%20b"},
        {"Encode(\"-._~+\", \"base64\")", "-._~%2B"},
        {"Encode(\"&amp;\", \"html\")", "&amp;amp;"},
        {"Decode(\"%41%2\")", "A%2"},
        {"Decode(\"%C3%A4\")", "\xC3\xA4"},
        {"Decode(\"%c3%a4\")", "\xC3\xA4"},
        {"Decode(\"%FF\")", "\xEF\xBF\xBD"},
        {"Decode(\"a+b\")", "a+b"},
        {"Decode(\"%%41\")", "%A"},
        {"Decode(\"%4g\")", "%4g"},
        {"Decode(\"%ED%A0%80\")", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"Decode(\"&#65;&#x42;&#X43;\", \"html\")", "ABC"},
        {"Decode(\"&#0;&#xD800;\", \"html\")", "&#0;&#xD800;"},
        {"Decode(\"&#x110000;&#1114111;\", \"html\")", "&#x110000;\xF4\x8F\xBF\xBF"},
        {"Decode(\"&#;&#x;&#65\", \"html\")", "&#;&#x;&#65"},
        {"Decode(\"&amp\", \"html\")", "&amp"},
        {"Decode(\"&AMP;\", \"html\")", "&AMP;"},
        {"Decode(\"&nbsp;\", \"html\")", "\xC2\xA0"},
        {"Decode(\"&nbsp;\", \"xml\")", "&nbsp;"},
        {"Decode(\"&apos;\", \"html\")", "'"},
        {"Decode(\"&apos;&quot;&lt;&gt;&amp;\", \"xml\")", "'\"<>&"},
        {"Decode(\"&thetasym;\", \"html\")", "\xCF\x91"},
        {"Decode(\"&thetasymx;\", \"html\")", "&thetasymx;"},
        {"Decode(\"&euro;&diams;&yuml;&lang;\", \"HTML\")", "\xE2\x82\xAC\xE2\x99\xA6\xC3\xBF\xE2\x8C\xA9"},
        {"Decode(\"&amp;lt;\", \"html\")", "&lt;"},
        {"Decode(\"&&amp;\", \"html\")", "&&"},
        {"Decode(\"&a-b;\", \"html\")", "&a-b;"},
        {"Decode(\"&;\", \"html\")", "&;"},
    });
}

// Date2Num returns 0 for text it cannot read, the same number that 1899-12-31 has. The picture
// must contain a year; a missing month or day counts as 1. Two-digit years from 30 up belong to
// the 1900s and lower ones to the 2000s. Weekday names can be written but not read back. Num2Date
// cuts fractions toward zero, so 1.9 is day 1 and -0.5 is day 0, and gives null from 100,000,000
// days up in either direction.
TEST(FormCalcBuiltins, Dates) {
    // E is the weekday number with Sunday as 1, so Thursday gives 5; a lower-case e is plain text,
    // unlike d, m and y. The date style 4294967297 is 2^32 + 1 and must not wrap round to style 1.
    // Time2Num does not limit hours to a day, but stops at 1,000,000 of them; a part it cannot
    // read counts as 0 and parts after the third are ignored. Format returns its input as text
    // when it is no usable date.
    check({
        {"Date2Num(\"1900-01-01\")", "1"},
        {"Date2Num(\"1899-12-31\")", "0"},
        {"Date2Num(\"1970-01-01\")", "25568"},
        {"Date2Num(\"2024-01-15T10:30:00Z\")", "45305"},
        {"Date2Num(\"20240115\")", "45305"},
        {"Date2Num(\"Feb 30, 2024\", \"MMM D, YYYY\")", "0"},
        {"Date2Num(\"Jan 5 2024\", \"MMM D, YYYY\")", "0"},
        {"Date2Num(\"Jan 5, 2024\", \"MMM D, YYYY\")", "45295"},
        {"Date2Num(\"1/5/24\", \"M/D/YY\")", "45295"},
        {"Num2Date(Date2Num(\"1/5/30\", \"M/D/YY\"), \"YYYY-MM-DD\")", "1930-01-05"},
        {"Num2Date(Date2Num(\"1/5/29\", \"M/D/YY\"), \"YYYY-MM-DD\")", "2029-01-05"},
        {"Date2Num(\"september 3, 2020\", \"MMMM D, YYYY\")", "44076"},
        {"Date2Num(\"Sep 3, 2020\", \"MMMM D, YYYY\")", "44076"},
        {"Date2Num(\"SEPTEMBER 3, 2020\", \"MMM D, YYYY\")", "44076"},
        {"Date2Num(\"Sept 3, 2020\", \"MMM D, YYYY\")", "0"},
        {"IsoDate2Num(\"2020-09-03\", \"MMM D, YYYY\")", "44076"},
        {"Date2Num(\"Thursday, September 3, 2020\", \"EEEE, MMMM D, YYYY\")", "0"},
        {"Date2Num(\"05/06\", \"MM/DD\")", "0"},
        {"Date2Num(\"  2020-09-03  \")", "44076"},
        {"Date2Num(\"2020-9-3\")", "44076"},
        {"Date2Num(\"2020-02-29\")", "43889"},
        {"Date2Num(\"2019-02-29\")", "0"},
        {"Date2Num(\"0001-01-01\")", "-693594"},
        {"Date2Num(\"2020\", \"YYYY\")", "43830"},
        {"Date2Num(\"x2020\", \"xYYYY\")", "43830"},
        {"Date2Num(\"X2020\", \"xYYYY\")", "0"},
        {"Date2Num(\"99999999999999999999\", \"YYYYYYYYYYYYYYYYYYYY\")", "0"},
        {"Date2Num(\"200001\", \"YYYYYY\")", "0"},
        {"Date2Num(\"200000\", \"YYYYYY\")", "72354540"},
        {"Date2Num(\"garbage\")", "0"},
        {"Date2Num(\"\")", "0"},
        {"Date2Num(\"2020-09-03\", \"\")", "44076"},
        {"Date2Num(\"03.09.2020\", \"dd.mm.yyyy\")", "44076"},
        {"Num2Date(1)", "Jan 1, 1900"},
        {"Num2Date(0)", "Dec 31, 1899"},
        {"Num2Date(1.9)", "Jan 1, 1900"},
        {"Num2Date(-0.5)", "Dec 31, 1899"},
        {"Num2Date(100000000)", "<null>"},
        {"Num2Date(-100000000)", "<null>"},
        {"Num2Date(nan)", "<null>"},
        {"Num2Date(99999999, \"YYYY-MM-DD\")", "275690-09-11"},
        {"Num2Date(-99999999, \"YYYY-MM-DD\")", "-271891-04-20"},
        {"Num2Date(-693594, \"YYYY-MM-DD\")", "0001-01-01"},
        {"Num2Date(-693595, \"YYYY-MM-DD Y\")", "0000-12-31 00"},
        {"Num2Date(-693960, \"YYYY-MM-DD\")", "0000-01-01"},
        {"Num2Date(-693961, \"YYYY-MM-DD YY\")", "-001-12-31 99"},
        {"Num2Date(-1055000, \"YYYY\")", "-989"},
        {"Num2Date(44076, \"EEEE, MMMM D, YYYY\")", "Thursday, September 3, 2020"},
        {"Num2Date(44076, \"EEE MMM DD\")", "Thu Sep 03"},
        {"Num2Date(44076, \"E e\")", "5 e"},
        {"Num2Date(44072, \"E\")", "1"},
        {"Num2Date(44078, \"EE\")", "7"},
        {"Num2Date(44076, \"Dd/mM/yY\")", "03/09/20"},
        {"Num2Date(44076, \"D M Y\")", "3 9 20"},
        {"Num2Date(44076, \"MMMMMM\")", "September"},
        {"Num2Date(44076, \"\")", ""},
        {"Num2Date(44076, \"[x] 'q' \xC3\xA4\")", "[x] 'q' \xC3\xA4"},
        {"DateFmt()", "MMM D, YYYY"},
        {"DateFmt(1.7)", "M/D/YY"},
        {"DateFmt(2)", "MMM D, YYYY"},
        {"DateFmt(3)", "MMMM D, YYYY"},
        {"DateFmt(4, \"fr_FR\")", "EEEE, MMMM D, YYYY"},
        {"DateFmt(0)", "MMM D, YYYY"},
        {"DateFmt(5)", "MMM D, YYYY"},
        {"DateFmt(-1)", "MMM D, YYYY"},
        {"DateFmt(nan)", "MMM D, YYYY"},
        {"DateFmt(4294967297)", "MMM D, YYYY"},
        {"LocalDateFmt(1, \"de_DE\")", "M/D/YY"},
        {"TimeFmt()", "HH:MM:SS"},
        {"TimeFmt(4, \"fr\")", "HH:MM:SS"},
        {"LocalTimeFmt(1)", "HH:MM:SS"},
        {"TimeFmt(1/0)", "HH:MM:SS"},
        {"Num2Time(0)", "00:00:00"},
        {"Num2Time(86400000)", "00:00:00"},
        {"Num2Time(999)", "00:00:00"},
        {"Num2Time(-1)", "<null>"},
        {"Num2Time(-0)", "00:00:00"},
        {"Num2Time(nan)", "<null>"},
        {"Num2Time(1e300)", "07:00:15"},
        {"Num2Time(25509000)", "07:05:09"},
        {"Num2GMTime(25509000, \"HH\", \"fr\")", "07:05:09"},
        {"Time2Num(\"12\")", "43200000"},
        {"Time2Num(\"T10:30:15.5Z\")", "37815500"},
        {"Time2Num(\"-1:00\")", "0"},
        {"Time2Num(\"25:00:00\")", "90000000"},
        {"IsoTime2Num(\"t01:02:03z\")", "3723000"},
        {"Time2Num(\" +1 : 2 \")", "3720000"},
        {"Time2Num(\"1:2:3:4\")", "3723000"},
        {"Time2Num(\"1:x:3\")", "3603000"},
        {"Time2Num(\"1:2:-3\")", "3720000"},
        {"Time2Num(\"1:2:0.0005\")", "3720001"},
        {"Time2Num(\"9999999\")", "3600000000000"},
        {"Time2Num(\"0:0:1e9\")", "1000000000"},
        {"Time2Num(\"\")", "0"},
        {"Format(\"DD/MM/YYYY\", 44076)", "03/09/2020"},
        {"Format(\"dd/mm\", \"2020-09-03\")", "03/09"},
        {"Format(\"YY\", \"not a date\")", "not a date"},
        {"Format(\"YYYY\", 1e9)", "1000000000"},
        {"Format(\"YYYY-MM-DD\", \" 44076 \")", "2020-09-03"},
        {"Format(\"YYYY-MM-DD\", \"44076x\")", "44076x"},
        {"Parse(\"MMM D, YYYY\", \"Sep 3, 2020\")", "2020-09-03"},
        {"Parse(\"MMM D, YYYY\", \"Sep 31, 2020\")", "<null>"},
        {"Parse(\"YYYY\", \"0987\")", "0987-01-01"},
    });
    const double today = num("Date()");
    const double now = num("Time()");
    EXPECT_GE(today, 25568);
    EXPECT_LT(now, 86400000);
    EXPECT_GE(now, 0);
    // Whole hours since 1970, cut to whole days by the integer division below.
    const auto since = std::chrono::duration_cast<std::chrono::hours>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // A difference of one day is accepted because midnight may pass between the script's reading
    // of the clock and this one.
    EXPECT_NEAR(today, static_cast<double>(since / 24 + 25568), 1);
}

// Numbers from 0 to below 1e12 are spelled out; others, NaN and the infinities included, give an
// empty text. Zero groups are left out, so 1000001 is "One Million One". Fractions are cut off in
// the plain form.
TEST(FormCalcBuiltins, NumberWords) {
    // Only a second argument of exactly 2 selects dollars and cents; 1 and 2.5 do not. The amount
    // is rounded to cents before it is split, so 1.995 becomes two dollars, and 999999999999.996
    // reaches 1e12 and is refused. The third argument is never evaluated, as the 1/0 shows.
    check({
        {"WordNum(0)", "Zero"},
        {"WordNum(-1)", ""},
        {"WordNum(1e12)", ""},
        {"WordNum(999999999999)",
         "Nine Hundred Ninety-Nine Billion Nine Hundred Ninety-Nine Million Nine Hundred Ninety-Nine Thousand Nine "
         "Hundred Ninety-Nine"},
        {"WordNum(1000001)", "One Million One"},
        {"WordNum(1000000)", "One Million"},
        {"WordNum(100)", "One Hundred"},
        {"WordNum(115)", "One Hundred Fifteen"},
        {"WordNum(70)", "Seventy"},
        {"WordNum(21)", "Twenty-One"},
        {"WordNum(1.99)", "One"},
        {"WordNum(1.99, 1)", "One"},
        {"WordNum(1.99, 2.5)", "One"},
        {"WordNum(1.5, 2)", "One Dollar And 50 Cents"},
        {"WordNum(2, 2)", "Two Dollars And 00 Cents"},
        {"WordNum(0.01, 2)", "Zero Dollars And 01 Cent"},
        {"WordNum(1.995, 2)", "Two Dollars And 00 Cents"},
        {"WordNum(1.01, 2, \"fr\")", "One Dollar And 01 Cent"},
        {"WordNum(999999999999.996, 2)", ""},
        {"WordNum(nan)", ""},
        {"WordNum(infinity)", ""},
        {"WordNum(-infinity)", ""},
        {"WordNum(1e300)", ""},
        {"WordNum(\"12\")", "Twelve"},
        {"WordNum(2000300)", "Two Million Three Hundred"},
        {"WordNum(1, 2, 1/0)", "One Dollar And 00 Cents"},
    });
}

TEST(FormCalcBuiltins, ListLimits) {
    // 100,000 values pass, 100,001 fail, in every collecting function.
    std::vector<host::HNode> t(1);
    t[0].name = "form";
    const auto sub = formcalc_test::add(t, 0, "S", host::kSubform);
    for (int i = 0; i < 100001; ++i) {
        host::HNode n;
        n.parent = sub;
        n.name = "f";
        n.kind = host::kField;
        n.value = "1";
        n.instance_index = static_cast<std::uint64_t>(i);
        // The path carries the same index as instance_index, so each of the equally named fields
        // has its own address.
        n.som = fmt::format("S[0].f[{}]", i);
        t.push_back(std::move(n));
        // Parent and child must refer to each other. The parent is reached by index because
        // push_back may move the table and leave a kept reference dangling.
        t[sub].children.push_back(t.size() - 1);
    }
    for (const char* f : {"Sum", "Count", "Avg", "Max", "Min"})
        EXPECT_EQ(shown(run_val(fmt::format("{}(S.f[*], 1)", f), t)), "ERR a list is too long") << f;
    EXPECT_EQ(shown(run_val("NPV(0.1, S.f[*], 1)", t)), "ERR a list is too long");
    EXPECT_EQ(shown(run_val("Oneof(1, S.f[*], 1)", t)), "ERR a list is too long");
    // The node and its entry in the parent's list are removed together; otherwise the list would
    // hold a number past the end of the table. Exactly 100,000 fields remain.
    t.pop_back();
    t[sub].children.pop_back();
    EXPECT_EQ(shown(run_val("Sum(S.f[*])", t)), "100000");
    EXPECT_EQ(shown(run_val("Count(S.f[*])", t)), "100000");
    // The limit counts all arguments together, so one literal after 100,000 fields is already too
    // much.
    EXPECT_EQ(shown(run_val("Sum(S.f[*], 1)", t)), "ERR a list is too long");
}

// A script prefix that sets p to 1 MiB of one picture letter.
std::string mib(const char* letter) {
    // Replacing in a text of the full size would fail, since its estimate would be twice the
    // limit. A quarter is built first, with an estimate of 524,288, and four copies are joined to
    // 1,048,576.
    return fmt::format("var t = Replace(Space(262144), \" \", \"{}\") var p = Concat(t, t, t, t) ", letter);
}

// The sizes sit on either side of the limit. A "YD" pair writes three characters for day 1 and
// four for day 10, so 349,525 pairs give 1,048,575 or far too many. Encoding a space takes three
// characters, which gives the same bound. In the long row of "9:" only the first three parts
// count: 9 hours, 9 minutes and 9 seconds are 32,949,000 milliseconds.
TEST(FormCalcBuiltins, BadInput) {
    // Date pictures of 1 MiB: one run is one field; texts past the limit
    // are refused by the call.
    check({
        {mib("D") + "Num2Date(1, p)", "01"},
        {mib("D") + "Len(p)", "1048576"},
        {"Len(Num2Date(1, Replace(Space(524288), \" \", \"-\")))", "524288"},
        {"Len(Num2Date(10, Replace(Space(349525), \" \", \"YD\")))", "ERR a string is too long"},
        {"Len(Num2Date(1, Replace(Space(349525), \" \", \"YD\")))", "1048575"},
        {mib("Y") + "Date2Num(\"2020\", p)", "43830"},
        {mib("M") + "Date2Num(\"2020\", p)", "0"},
        {"Date2Num(Space(1048576), Space(1048576))", "0"},
        {"Len(Format(Replace(Space(349525), \" \", \"YD\"), 10))", "2"},
        {"var t = Replace(Space(87381), \" \", \"DDY\") Len(Format(Concat(t, t, t, t), 10))",
         "ERR a string is too long"},
        {"var t = Replace(Space(87381), \" \", \"DDY\") Len(Format(Concat(t, t, t), 10))", "1048572"},
        {"Len(Format(Replace(Space(349525), \" \", \"9.\"), 1))", "22"},
        {"Parse(Replace(Space(349525), \" \", \"9,\"), Space(1048576))", "<null>"},
        // an unpaired surrogate escape stays as written in the text
        {"Encode(\"\\uD800\")", "%5CuD800"},
        {"Decode(Encode(\"\\uD83D\\uDE00\"))", "\xF0\x9F\x98\x80"},
        {"Len(Encode(Space(400000)))", "ERR a string is too long"},
        {"Len(Encode(Space(349525)))", "1048575"},
        {"Len(Encode(Replace(Space(300000), \" \", \"&\"), \"html\"))", "ERR a string is too long"},
        {"Len(Upper(Space(1048576)))", "1048576"},
        {"WordNum(1e300, 2)", ""},
        {"Len(Str(1e300, 1000, 20))", "1000"},
        {"Str(1e300, 300)", std::string(300, '*')},
        {"Len(Str(-1e300, 1000, 20))", "1000"},
        {"Apr(nan, nan, nan)", "12"},
        {"Round(nan, 2)", "NaN"},
        {"Num2Date(1e300)", "<null>"},
        {"Time2Num(Replace(Space(300000), \" \", \"9:\"))", "32949000"},
    });
}

}  // namespace builtins_test
