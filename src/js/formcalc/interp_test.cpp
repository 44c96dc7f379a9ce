// The interpreter over a small form: statements, operators, limits, form
// references, assignment to form objects and calls.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <unordered_set>

#include "js/xfa/nodes.h"

#include "js/formcalc/fixture_test.h"

namespace {

using namespace dovel_js::formcalc;
using formcalc_test::run;
namespace model = dovel_js::xfa::model;

struct Case {
    std::string src, want;  // the result text, or "ERR " and the message
};

void check(const std::vector<Case>& cases, const std::string& target = "") {
    for (const auto& c : cases) {
        const auto o = run(c.src, formcalc_test::sample_form(), target);
        EXPECT_EQ(o.ok ? o.text : "ERR " + o.text, c.want) << c.src;
    }
}

TEST(FormCalcInterp, StatementsAndFlow) {
    check({
        {"", ""},
        {"var x", ""},
        {"var x = 5", "5"},
        {"7 if (1) then var x = 5 endif", "5"},
        {"7 if (0) then 5 endif", "7"},
        {"7 if (1) then func f() do endfunc endif", ""},
        {"if (0) then 1 elseif (1) then 2 else 3 endif", "2"},
        {"if (0) then 1 else 3 endif", "3"},
        {"do 4 end", "4"},
        {"var n = 0 for i = 1 upto 3 do n = n + 1 i = 10 endfor n", "3"},
        {"for i = 1 upto 3 do i = 10 endfor i", "10"},
        {"for i = 3 upto 1 do endfor i", "3"},
        {"var s = \"\" for i = 1 upto 10 step -2 do s = concat_(s) endfor", "ERR unknown function concat_"},
        {"var s = 0 for i = 1 upto 10 step -2 do s = s * 10 + i endfor s", "13579"},
        {"var s = 0 for i = 5 downto 1 step 2 do s = s * 10 + i endfor s", "531"},
        {"for i = 1 upto 3 step 0 do endfor", "ERR bad for loop bounds"},
        {"for i = 1 upto infinity do endfor", "ERR bad for loop bounds"},
        {"for i = nan upto 3 do endfor", "ERR bad for loop bounds"},
        {"var n = 0 while (1) do n = n + 1 if (n == 5) then break endif endwhile n", "5"},
        {"var n = 0 var k = 0 while (n < 5) do n = n + 1 if (n > 2) then continue endif k = k + 1 endwhile k", "2"},
        {"var s = 0 foreach v in (1, 2, null, 3) do s = s + v endfor s", "6"},
        {"var s = 0 foreach v in (Page1.Row[*].Amount) do s = s + v endfor s", "60"},
        {"5 break 6", "5"},
        {"5 if (1) then 6 break 7 endif 8", "5"},
        {"func f() do exit endfunc var n = 0 while (1) do n = n + 1 f() n = 99 endwhile", "0"},
        {"func f() do exit endfunc var n = 0 n = 5 + f() n = 99", "5"},
        {"throw \"bad thing\"", "ERR bad thing"},
        {"throw 1 + 1", "ERR 2"},
        {"1 = 2", "ERR cannot assign to that"},
        {"f(1) = 2", "ERR cannot assign to that"},
        {"var x = 1 x = 2 x", "2"},
        {"return 5", ""},
        {"4 return 5", "4"},
    });
}

TEST(FormCalcInterp, Operators) {
    check({
        {"1 / 0", "ERR division by zero"},
        {"1 / null", "ERR division by zero"},
        {"1 / -0", "ERR division by zero"},
        {"1 / nan", "NaN"},
        {"null / 1", "0"},
        {"null + null", ""},
        {"null + 1", "1"},
        {"-null", ""},
        {"-\"\"", "0"},
        {"0.1 + 0.2", "0.3"},
        {"\"3\" * \"4\"", "12"},
        {"null == null", "1"},
        {"null == 0", "0"},
        {"null <> 0", "1"},
        {"null == \"\"", "0"},
        {"\"10\" < \"9\"", "0"},
        {"\"10a\" < \"9a\"", "1"},
        {"1 == \"1.0\"", "1"},
        {"\"abc \" > \"abc\"", "1"},
        {"nan == nan", "0"},
        {"nan <> 1", "1"},
        {"nan < 1", "0"},
        {"1 < 2 == 1", "1"},
        {"\"x\" == 0", "0"},
        {"\" 2 \" == 2", "1"},
        {"1 or (1/0)", "1"},
        {"0 and (1/0)", "0"},
        {"2 and 3", "1"},
        {"0 or \"\"", "0"},
        {"not 0", "1"},
        {"!\"abc\"", "1"},
        {"3 eq 3 and 2 ne 3", "1"},
        {"7 - 2 - 1", "4"},
        {"Amount + 1", "11"},
        {"Note + 1", "13"},
    }, "form1[0].Page1[0].Row[0]");
}

TEST(FormCalcInterp, ArithmeticAgreesWithDoubles) {
    std::mt19937 rng(11);
    const char ops[] = {'+', '-', '*', '/'};
    int agreed = 0;
    for (int i = 0; i < 10000; ++i) {
        const int terms = 2 + static_cast<int>(rng() % 5);
        std::vector<double> lits;
        std::vector<char> os;
        std::string src;
        for (int t = 0; t < terms; ++t) {
            const double v = static_cast<double>(rng() % 100000) / static_cast<double>(1 + rng() % 1000);
            lits.push_back(v);
            if (t) {
                os.push_back(ops[rng() % 4]);
                src += ' ';
                src += os.back();
                src += ' ';
            }
            src += fmt::format("{}", v);
        }
        // The same precedence in doubles: products first, then sums left to right.
        std::vector<double> sums{lits[0]};
        std::vector<char> sum_ops;
        bool zero_div = false;
        for (std::size_t k = 0; k < os.size(); ++k) {
            if (os[k] == '*') sums.back() *= lits[k + 1];
            else if (os[k] == '/') {
                if (lits[k + 1] == 0) zero_div = true;
                sums.back() /= lits[k + 1];
            } else {
                sum_ops.push_back(os[k]);
                sums.push_back(lits[k + 1]);
            }
        }
        double want = sums[0];
        for (std::size_t k = 0; k < sum_ops.size(); ++k) want = sum_ops[k] == '+' ? want + sums[k + 1] : want - sums[k + 1];
        auto stmts = parser::parse(src);
        ASSERT_TRUE(stmts) << src;
        dovel_js::xfa::host::XHost host(formcalc_test::sample_form(), "", {});
        Interp in(host, {}, std::chrono::seconds(10), 10, 128);
        auto r = in.block(*stmts);
        if (zero_div) {
            EXPECT_FALSE(r) << src;
            ++agreed;
            continue;
        }
        ASSERT_TRUE(r) << src << ": " << r.error();
        const double got = in.to_num(r->second);
        if (got == want || (std::isnan(got) && std::isnan(want))) ++agreed;
        else ADD_FAILURE() << src << " gave " << got << ", doubles " << want;
    }
    EXPECT_EQ(agreed, 10000);
}

TEST(FormCalcInterp, Limits) {
    check({
        {"while (1) do endwhile", "ERR the script looped too many times"},
        {"func f(n) do return f(n) endfunc f(1)", "ERR the script is nested too deeply"},
    });
    // The loop allowance is shared by every loop of the script.
    auto o = run("var n = 0 for i = 1 upto 6 do n = n + 1 endfor while (1) do n = n + 1 endwhile", formcalc_test::sample_form(), "", 10);
    EXPECT_EQ(o.text, "the script looped too many times");
    o = run("var n = 0 while (n < 10) do n = n + 1 endwhile n", formcalc_test::sample_form(), "", 10);
    EXPECT_EQ(o.text, "10");
    // Deep recursion: with the limit at 128 the 64th call fails while its argument is evaluated.
    auto stmts = parser::parse("var k = 0 func f(n) do k = n return f(n + 1) endfunc f(1)");
    ASSERT_TRUE(stmts);
    dovel_js::xfa::host::XHost host(formcalc_test::sample_form(), "", {});
    Interp in(host, {}, std::chrono::seconds(10), 10, 128);
    auto r = in.block(*stmts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the script is nested too deeply");
    EXPECT_EQ(in.lookup("k"), value::Val(63.0));
    EXPECT_EQ(in.depth, 0u);
    EXPECT_EQ(in.scopes.size(), 1u);
    // "functions are nested too deeply" comes first when scopes run out before depth.
    Interp low(host, {}, std::chrono::seconds(10), 10, 8);
    EXPECT_EQ(low.max_depth, 8u);
    Interp high(host, {}, std::chrono::seconds(10), 10, 1000);
    EXPECT_EQ(high.max_depth, 128u);
    // The work budget: exactly 5,000,000 units succeed, one more fails.
    Interp budget(host, {}, std::chrono::hours(1), 10, 8);
    EXPECT_TRUE(budget.charge(kWorkBudget));
    EXPECT_EQ(budget.charge(1).error(), "the script ran too long");
    EXPECT_FALSE(budget.timed_out);
    // A passed deadline is noticed at the next multiple of 256.
    Interp late(host, {}, std::chrono::nanoseconds(0), 10, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(late.charge(255));
    EXPECT_EQ(late.charge(1).error(), "the script ran too long");
    EXPECT_TRUE(late.timed_out);
    // A loop that never ends stops with the allowance even when it is huge: the budget ends it.
    o = run("while (1) do endwhile", formcalc_test::sample_form(), "", 100000000);
    EXPECT_EQ(o.text, "the script ran too long");
}

TEST(FormCalcInterp, IsLimit) {
    for (const char* m : {"a list is too long", "a string is too long", "the script ran too long",
                          "the script is nested too deeply", "functions are nested too deeply",
                          "the script looped too many times"})
        EXPECT_TRUE(is_limit(m)) << m;
    for (const char* m : {"division by zero", "The script ran too long", "a list is too long ", ""})
        EXPECT_FALSE(is_limit(m)) << m;
}

TEST(FormCalcInterp, FormReferences) {
    check({
        {"Row[*].Amount", "10"},
        {"Sum_ = 0 foreach a in (Row[*].Amount) do Sum_ = Sum_ + a endfor", "ERR unknown name Sum_"},
        {"var n = 0 foreach r in (Row) do n = n + 1 endfor n", "1"},
        {"var n = 0 foreach r in (Row[*]) do n = n + 1 endfor n", "3"},
        {"var n = 0 foreach r in (Page1.Row) do n = n + 1 endfor n", "3"},
        {"Row[1.9].Amount", "20"},
        {"Row[0-1]", ""},
        {"Row[5]", ""},
        {"Row[-1].Amount", "10"},
        {"Row[+0].Amount", "20"},
        {"Row[+1].Amount", "30"},
        {"Missing[*]", ""},
        {"Missing[0]", ""},
        {"Missing", "ERR unknown name Missing"},
        {"Page1.Missing", ""},
        {"Page1.Missing.x", "ERR no object to take x from"},
        {"$host.numPages", "5"},
        {"$HOST.NUMPAGES", "5"},
        {"xfa.host.currentPage", "2"},
        {"$host.name", "Acrobat"},
        {"$host.appType", "Exchange-Pro"},
        {"$host.title", "Title"},
        {"$event.name", "click"},
        {"$event.newText", "new"},
        {"xfa.event.selStart", "0"},
        {"$.name", "Row"},
        {"this.Name", ""},
        {"this.somExpression", "form1[0].Page1[0].Row[1]"},
        {"this.className", "subform"},
        {"Total.className", "field"},
        {"this.parent.name", "Page1"},
        {"$form.name", "form"},
        {"$record.name", "form1"},
        {"var $record = 1 xfa.record.name", "form1"},
        {"this.index", "1"},
        {"this.all.name", "Row"},
        {"this.instanceManager.count", "3"},
        {"_Row.count", "3"},
        {"_Row.max", "10"},
        {"_Row.min", "1"},
        {"_Row.className", "instanceManager"},
        {"_Nope.count", "ERR unknown instance manager _Nope"},
        {"Page1._Row.count", "3"},
        {"Page1._Nope", ""},
        {"Page1..Deep", "d"},
        {"Page1..Amount", "10"},
        {"var n = 0 foreach a in (Page1..Amount) do n = n + a endfor n", "60"},
        {"Total.isNull", "1"},
        {"Note.isNull", "0"},
        {"Note.formattedValue", "12"},
        {"Total.presence & Total.access", "0"},
        {"Total.presence", "visible"},
        {"Total.mandatory", "disabled"},
        {"Total.border.fill", ""},
        {"1 .x", "ERR 1 has no property x"},
        {"\"abc\".x", "ERR abc has no property x"},
        {"Page1.nodes.name", "Row"},
        {"var v = 3 v.x", "ERR 3 has no property x"},
        {"var Total = 4 Total", "4"},
        {"xfa.layout.anything.more", ""},
    }, "form1[0].Page1[0].Row[1]");
}

TEST(FormCalcInterp, Assignment) {
    struct A {
        std::string src, want;
        std::vector<model::XfaEffect> effects;
    };
    const std::string total = "form1[0].Page1[0].Total[0]";
    const std::vector<A> cases = {
        {"Total = 5", "5", {model::SetValue{total, "5"}}},
        {"Total = 0.1 + 0.2 Total", "0.3", {model::SetValue{total, "0.3"}}},
        {"Total = null", "", {model::SetValue{total, ""}}},
        {"Total.rawValue = 1 Total.value = 2 Total", "2", {model::SetValue{total, "2"}}},
        {"Total.presence = \"Hidden\" Total.presence", "visible", {}},
        {"Total.presence = \"hidden\" Total.presence", "hidden", {model::SetPresence{total, "hidden"}}},
        {"Total.access = \"readOnly\"", "readOnly", {model::SetAccess{total, "readOnly"}}},
        {"Total.access = \"locked\"", "locked", {}},
        {"Page1.Sub = 1", "ERR form1[0].Page1[0].Sub[0] is not a field", {}},
        {"$form = 1", "ERR the form is not a field", {}},
        {"Page1.Nope = 1", "ERR form1[0].Page1[0] has no Nope to assign to", {}},
        {"$host.title = 1 xfa.layout.x = 1 Page1.Missing.x = 2", "2", {}},
        {"$host.title = 1 xfa.layout.x = 1 Total.border.x = 2", "2", {}},
        {"Row[*].Amount = 0",
         "0",
         {model::SetValue{"form1[0].Page1[0].Row[0].Amount[0]", "0"},
          model::SetValue{"form1[0].Page1[0].Row[1].Amount[0]", "0"},
          model::SetValue{"form1[0].Page1[0].Row[2].Amount[0]", "0"}}},
        {"Page1..Deep = \"x\"", "x", {model::SetValue{"form1[0].Page1[0].Sub[0].Deep[0]", "x"}}},
        {"_Row.count = -1 _Row.count", "3", {}},
        {"_Row.count = 2.9 _Row.count", "2", {model::RemoveInstance{"form1[0].Page1[0].Row[2]"}}},
        {"Page1._Row = 4 _Row.count", "4", {model::AddInstance{"form1[0].Page1[0].Row[3]"}}},
        {"Page1._Nope = 4", "4", {}},
        {"_Row.count = 5000 _Row.count", "10",
         {model::AddInstance{"form1[0].Page1[0].Row[3]"}, model::AddInstance{"form1[0].Page1[0].Row[4]"},
          model::AddInstance{"form1[0].Page1[0].Row[5]"}, model::AddInstance{"form1[0].Page1[0].Row[6]"},
          model::AddInstance{"form1[0].Page1[0].Row[7]"}, model::AddInstance{"form1[0].Page1[0].Row[8]"},
          model::AddInstance{"form1[0].Page1[0].Row[9]"}}},
        {"Total = 1 Total.missing = 2", "ERR form1[0].Page1[0].Total[0] has no missing to assign to",
         {model::SetValue{total, "1"}}},
    };
    for (const auto& c : cases) {
        const auto o = run(c.src, formcalc_test::sample_form(), total);
        EXPECT_EQ(o.ok ? o.text : "ERR " + o.text, c.want) << c.src;
        EXPECT_EQ(o.effects, c.effects) << c.src;
    }
}

TEST(FormCalcInterp, Calls) {
    struct C {
        std::string src, want;
        std::vector<model::XfaEffect> effects;
    };
    const std::vector<C> cases = {
        {"f(1)", "ERR unknown function f", {}},
        {"Sum(1)", "1", {}},
        {"Summ(1)", "ERR unknown function Summ", {}},
        {"func Sum(a) do return a * 2 endfunc Sum(3) + SUM(1)", "8", {}},
        {"func f(a, b) do return b endfunc f(1)", "", {}},
        {"func f(a) do return a endfunc f(1, 2, 1/0)", "ERR division by zero", {}},
        {"var x = 0 func f() do x = 5 endfunc f()", "5", {}},
        {"func f() do endfunc f()", "", {}},
        {"func f() do return\n endfunc f()", "", {}},
        {"var x = 1 func f() do x = 7 endfunc f() x", "7", {}},
        {"func f(a, a) do return a endfunc f(1, 2)", "2", {}},
        {"func f() do return 1 endfunc func f() do return 2 endfunc f()", "2", {}},
        {"(f)(1)", "ERR unknown function f", {}},
        {"a[1](2)", "ERR not a function", {}},
        {"null.foo()", "ERR no object to call foo on", {}},
        {"\"abc\".Length()", "ERR abc has no method Length", {}},
        {"Page1.Missing.foo()", "ERR no object to call foo on", {}},
        {"xfa.host.beep(1/0)", "", {model::Beep{}}},
        {"xfa.layout.page(1/0)", "ERR division by zero", {}},
        {"xfa.layout.page(Total)", "3", {}},
        {"xfa.layout.absPage(Total) + xfa.layout.sheet(1)", "4", {}},
        {"xfa.layout.pageCount()", "5", {}},
        {"xfa.layout.other(1)", "0", {}},
        {"xfa.layout.relayout()", "", {model::Relayout{}}},
        {"$host.messageBox(\"hi\", \"\", 2.5, 7)", "1", {model::MessageBox{"hi", std::nullopt, 0, 0}}},
        {"$host.messageBox(\"hi\", \"T\", 2, 3)", "1", {model::MessageBox{"hi", std::string("T"), 2, 3}}},
        {"$host.gotoURL(\"http://x\")", "", {model::OpenUrl{"http://x"}}},
        {"$host.resetData(\" a , b,a \")", "", {model::ResetData{{"a", "b"}}}},
        {"$host.resetData()", "", {model::ResetData{{}}}},
        {"$host.print() $host.other(1/0)", "", {model::Print{}}},
        {"xfa.host.setFocus(Total)", "", {model::SetFocus{"form1[0].Page1[0].Total[0]"}}},
        {"xfa.host.setFocus(\"Note\")", "", {model::SetFocus{"form1[0].Page1[0].Note[0]"}}},
        {"xfa.host.setFocus(\"nothing\")", "", {model::SetFocus{"nothing"}}},
        {"xfa.host.setFocus()", "", {model::SetFocus{""}}},
        {"Total.execEvent(1/0)", "", {}},
        {"Total.recalculate() xfa.remerge()", "", {model::Recalculate{}, model::Relayout{}}},
        {"xfa.resolveNode(\"Note\")", "12", {}},
        {"Page1.resolveNodes(\"Row[*]\").name", "Row", {}},
        {"xfa.resolveNode(\"Nope\")", "", {}},
        {"_Row.setInstances(-1) _Row.removeInstance(nan) _Row.count", "3", {}},
        {"_Row.insertInstance(0).name", "Row", {model::AddInstance{"form1[0].Page1[0].Row[3]"}}},
        {"_Row.removeInstance(0) Row[0].Amount", "20", {model::RemoveInstance{"form1[0].Page1[0].Row[0]"}}},
        {"_Row.setInstances(1) _Row.count", "1",
         {model::RemoveInstance{"form1[0].Page1[0].Row[2]"}, model::RemoveInstance{"form1[0].Page1[0].Row[1]"}}},
        {"var n = 0 foreach v in (1, Row[*], (null)) do n = n + 1 endfor n", "4", {}},
    };
    for (const auto& c : cases) {
        const auto o = run(c.src, formcalc_test::sample_form(), "form1[0].Page1[0].Total[0]");
        EXPECT_EQ(o.ok ? o.text : "ERR " + o.text, c.want) << c.src;
        EXPECT_EQ(o.effects, c.effects) << c.src;
    }
}

TEST(FormCalcInterp, FunctionsDoNotCarryToTheNextScript) {
    dovel_js::xfa::host::XHost host(formcalc_test::sample_form(), "", {});
    auto a = parser::parse("func g() do return 1 endfunc g()");
    auto b = parser::parse("g()");
    ASSERT_TRUE(a && b);
    {
        Interp first(host, {}, std::chrono::seconds(1), 10, 16);
        EXPECT_TRUE(first.block(*a));
    }
    Interp second(host, {}, std::chrono::seconds(1), 10, 16);
    EXPECT_EQ(second.block(*b).error(), "unknown function g");
}

TEST(FormCalcInterp, BadInputStaysBounded) {
    // [*] on 100,000 instances and a node set past the list limit.
    std::vector<formcalc_test::HNode> t(1);
    t[0].name = "form";
    const auto holder = formcalc_test::add(t, 0, "holder", 1);
    for (int i = 0; i < 100001; ++i) formcalc_test::add(t, holder, "R", 2, "1", static_cast<std::uint64_t>(i));
    auto o = run("R[*]", t);
    EXPECT_EQ(o.text, "a list is too long");
    t.pop_back();
    t[holder].children.pop_back();
    o = run("var n = 0 foreach r in (R[*]) do n = n + 1 endfor n", t, "", 1000000);
    EXPECT_EQ(o.text, "100000");
    // ".." on a 64-deep chain reaches the bottom; past 65 levels it finds nothing.
    std::vector<formcalc_test::HNode> deep(1);
    deep[0].name = "form";
    std::uint64_t at = formcalc_test::add(deep, 0, "top", 1);
    const std::uint64_t top = at;
    for (int i = 0; i < 70; ++i) at = formcalc_test::add(deep, at, i == 69 ? "Leaf" : "s", 1);
    o = run("top..Leaf", deep, deep[top].som);
    EXPECT_TRUE(o.ok) << o.text;
    EXPECT_EQ(o.text, "");
    o = run("$..Leaf", deep, deep[top].som);
    EXPECT_TRUE(o.ok) << o.text;
    EXPECT_EQ(o.text, "");
    EXPECT_EQ(dovel_js::xfa::nodes::descendants_named(deep, top, "Leaf", 0).size(), 0u);
    EXPECT_EQ(dovel_js::xfa::nodes::descendants_named(deep, top + 5, "Leaf", 0).size(), 1u);
}

TEST(FormCalcInterp, NodeSetsKeepEachNodeOnce) {
    // A first gather of increasing nodes is taken whole; what later gathers
    // bring is still checked against it, and any other order is checked.
    std::vector<formcalc_test::HNode> t(1);
    t[0].name = "form";
    for (int i = 0; i < 6; ++i) formcalc_test::add(t, 0, "n", 2, "1", static_cast<std::uint64_t>(i));
    dovel_js::xfa::host::XHost host(t, "", {});
    const struct {
        std::vector<std::vector<std::uint64_t>> gathers;
        std::vector<std::uint64_t> want;
    } cases[] = {
        {{{1, 2, 3}, {2, 3, 4}}, {1, 2, 3, 4}},
        {{{1, 2, 3}, {3}, {1, 5}}, {1, 2, 3, 5}},
        {{{3, 1, 3}, {1, 2}}, {3, 1, 2}},
        {{{2, 2}}, {2}},
        {{{}, {4, 5}, {5, 4}}, {4, 5}},
    };
    for (const auto& c : cases) {
        dovel_js::formcalc::Interp in(host, {}, std::chrono::seconds(60), 1000000, 128);
        std::vector<std::uint64_t> set;
        std::unordered_set<std::uint64_t> seen;
        for (const auto& g : c.gathers) ASSERT_TRUE(in.gather(set, seen, g));
        EXPECT_EQ(set, c.want);
    }
}

}  // namespace
