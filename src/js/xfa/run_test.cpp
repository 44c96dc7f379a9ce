// One XFA script step on the calling thread: the JavaScript and FormCalc
// paths, their results, refusals, limits and what a failed script keeps.
#include "js/xfa/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "js/xfa/host.h"
#include "js/xfa/model.h"
#include "js/xfa/snapshot_fixture_test.h"
#include "js/xfa_session.h"

namespace xfa_run_test {
namespace {

using namespace dovel_js::xfa;
using dovel_js::xfa_session::Duration;
using dovel_js::xfa_session::Script;

using xfa_snapshot_test::leaf;

// form1 > name ("Ann"), row[0..1] (repeatable) > amount ("10", "20").
std::shared_ptr<const host::XfaNode> form() {
    auto root = leaf("form1", "form1[0]", host::kSubform);
    root.children.push_back(leaf("name", "form1[0].name[0]", host::kField, "Ann"));
    for (int i = 0; i < 2; ++i) {
        const std::string som = "form1[0].row[" + std::to_string(i) + "]";
        auto row = leaf("row", som, host::kSubform);
        row.repeatable = true;
        row.instance_index = static_cast<std::uint64_t>(i);
        row.max_occurs = 5;
        row.children.push_back(
            leaf("amount", som + ".amount[0]", host::kField, std::to_string(10 * (i + 1))));
        root.children.push_back(std::move(row));
    }
    return std::make_shared<const host::XfaNode>(std::move(root));
}

Script script(std::string source, bool formcalc = false) {
    Script s;
    s.source = std::move(source);
    s.event = {"click", "form1[0].name[0]", "new", "old"};
    s.limit = Duration::of_seconds(30);
    s.form = form();
    s.loop_limit = 1000000;
    s.recursion_limit = 256;
    s.formcalc = formcalc;
    return s;
}

struct Step {
    model::XfaOutcome out;
    int started = 0;
};

Step step(const Script& s, std::shared_ptr<const std::atomic<bool>> cancel = nullptr) {
    Step r;
    r.out = run::script_step(
        s, {"Doc", 1, 4, false}, [&] { ++r.started; }, std::move(cancel));
    return r;
}

struct Want {
    const char* source;
    std::optional<std::string> value;
    std::optional<bool> truthy;
    std::optional<std::string> error_start;  // none: no error
};

void check(const Want& w, bool formcalc) {
    const auto r = step(script(w.source, formcalc));
    EXPECT_EQ(r.started, 1) << w.source;
    EXPECT_EQ(r.out.value, w.value) << w.source;
    EXPECT_EQ(r.out.truthy, w.truthy) << w.source;
    EXPECT_FALSE(r.out.fatal) << w.source;
    if (w.error_start)
        EXPECT_TRUE(r.out.error && r.out.error->starts_with(*w.error_start))
            << w.source << " → " << r.out.error.value_or("(none)");
    else
        EXPECT_EQ(r.out.error, std::nullopt) << w.source;
}

TEST(XfaRun, JavaScriptResults) {
    for (const auto& w : std::vector<Want>{
             {"true", "true", true, {}},
             {"1 > 2", "false", false, {}},
             {"null", "", {}, {}},
             {"undefined", {}, {}, {}},
             {"", {}, {}, {}},
             {"var x = 1;", {}, {}, {}},
             {"3 * 4", "12", {}, {}},
             {"'a' + 'b'", "ab", {}, {}},
             {"this.name + ':' + this.rawValue", "name:Ann", {}, {}},  // this is the current node
             {"__xfa_this.somExpression === this.somExpression", "true", true, {}},
             {"__xfa_src.length", "16", {}, {}},
             {"row.name + _row.count + row.amount.rawValue",
              "row210",
              {},
              {}},  // node globals of the scope
             {"[event.name, xfa.event.newText, xfa.event.prevText, xfa.host.title, "
              "xfa.host.currentPage,"
              " xfa.host.numPages].join()",
              "click,new,old,Doc,1,4",
              {},
              {}},
             {"({toString: function () { throw 1; }})",
              "",
              {},
              {}},  // failing conversion: empty text
             {"new Boolean(false)", "false", {}, {}},
             {"eval('6 * 7')", "42", {}, {}},
             {"throw new Error('boom')", {}, {}, "Error: boom"},
             {"throw 7", {}, {}, "7"},
             {"throw {}", {}, {}, "[object Object]"},
             {"xfa = 1; xfa", "1", {}, {}},
             {"while (true) {}",
              {},
              {},
              "RuntimeLimitError: reached the maximum number of iteration loops"},
             {"function f() { return f(); } f()",
              {},
              {},
              "RuntimeLimitError: reached the maximum number of recursive"},
             {"syntax error here", {}, {}, "SyntaxError"},
         })
        check(w, false);
}

// A worker's runs, made with what it keeps across them (each realm the
// image's copy, a source seen to pass not checked again), answer as fresh
// runs do, the second time as the first; nothing of one run reaches the
// next, and a refused source is refused each time.
// Sources checked and compiled ahead run as their first runs would, each
// loaded from its kept compiled form instead of compiled again; sources
// without code, too large, refused or failing to compile are left to their
// runs, which answer as before.
TEST(XfaRun, PreparedSourcesRunAsTheirFirstRunsWould) {
    run::warm_up();
    struct Case {
        std::string source;
        bool compiled;  // kept compiled by the preparation
        bool loaded;    // its run loads a kept compiled form
        bool checked;   // its run finds it checked
    };
    const std::vector<Case> cases = {
        {"this.name + ':' + this.rawValue", true, true, true},
        {"var leaked = 1; Object.prototype.extra = 2; 'set'", true, true, true},
        {"typeof leaked + ' ' + typeof ({}).extra", true, true, true},
        {"var n = 0; while (true) n++;", true, true, true},
        {"var s = 0; for (var i = 0; i < 4; i++) { do { s++; } while (false); } s", true, true, true},
        {"function add(a, b) { return a + b; } add.name + add.length + add(2, 3)", true, true, true},
        {"\n\nfunction thrower() {\n  throw new Error('deep');\n}\nthrower()", true, true, true},
        {"/a(b+)c/.exec('xabbbc')[1]", true, true, true},
        {"xfa.host.messageBox('hi'); 1", true, true, true},
        {"this.name + ':' + this.rawValue", false, true, true},  // the same text again
        {"1 +", false, false, true},
        {"  // nothing\n", false, false, false},
        {std::string(100000, '[') + "1" + std::string(100000, ']'), false, false, false},
        {"'" + std::string(70000, 'x') + "'.length", false, false, false},
    };
    std::vector<std::string> sources;
    std::uint64_t want_compiled = 0;
    for (const auto& c : cases) {
        sources.push_back(c.source);
        want_compiled += c.compiled;
    }
    run::Kept kept;
    EXPECT_EQ(run::prepare(sources, kept), want_compiled);
    for (const auto& c : cases) {
        const auto s = script(c.source);
        const auto checks = kept.checks_skipped, loads = kept.compilations_skipped;
        Step r;
        r.out = run::script_step(s, {"Doc", 1, 4, false, {}}, [&] { ++r.started; }, nullptr, &kept);
        const auto fresh = step(s);
        const std::string shown = c.source.substr(0, 40);
        EXPECT_EQ(r.started, 1) << shown;
        EXPECT_EQ(r.out.value, fresh.out.value) << shown;
        EXPECT_EQ(r.out.truthy, fresh.out.truthy) << shown;
        EXPECT_EQ(r.out.error, fresh.out.error) << shown;
        EXPECT_EQ(r.out.effects.size(), fresh.out.effects.size()) << shown;
        EXPECT_EQ(kept.compilations_skipped - loads, c.loaded ? 1u : 0u) << shown;
        EXPECT_EQ(kept.checks_skipped - checks, c.checked ? 1u : 0u) << shown;
    }
    // A preparation stops before the next source once asked to.
    run::Kept stopped;
    int asked = 0;
    EXPECT_EQ(run::prepare(sources, stopped, [&] { return ++asked > 2; }), 2u);
    EXPECT_TRUE(stopped.passed(cases[1].source));
    EXPECT_FALSE(stopped.passed(cases[2].source));
    // Nothing to prepare, and a preparation past the kept texts' bound.
    run::Kept none;
    EXPECT_EQ(run::prepare({}, none), 0u);
    std::vector<std::string> many;
    for (std::size_t i = 0; i < run::Kept::kMaxTexts + 10; ++i) many.push_back(std::to_string(i));
    EXPECT_EQ(run::prepare(many, none), run::Kept::kMaxTexts);
}

// A realm and a node table readied between two runs serve the next run as
// a realm and a table made then would: it sees neither what the earlier
// run changed in its realm nor in its table.
TEST(XfaRun, ARealmAndTableReadiedAheadServeTheNextRun) {
    run::warm_up();
    run::Kept kept;
    const auto shared = form();
    struct Case {
        const char* source;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"this.rawValue = 'Bob'; _row.addInstance(); var leaked = 1; this.rawValue + _row.count", "Bob3"},
        {"this.rawValue + _row.count + typeof leaked", "Ann2undefined"},
        {"row.amount.rawValue = '99'; Object.prototype.extra = 1; row.amount.rawValue", "99"},
        {"row.amount.rawValue + typeof ({}).extra", "10undefined"},
        {"xfa.host.messageBox('hi'); this.name", "name"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto s = script(cases[i].source);
        s.form = shared;
        const auto realms = kept.realms_taken_ready, tables = host::tables_taken_ready();
        Step r;
        r.out = run::script_step(s, {"Doc", 1, 4, false, {}}, [&] { ++r.started; }, nullptr, &kept);
        EXPECT_EQ(r.out.value, cases[i].value) << cases[i].source;
        EXPECT_EQ(r.out.error, std::nullopt) << cases[i].source;
        const auto fresh = step(s);
        EXPECT_EQ(r.out.value, fresh.out.value) << cases[i].source;
        EXPECT_EQ(r.out.effects.size(), fresh.out.effects.size()) << cases[i].source;
        // Each run after the first takes what was readied after the one before.
        EXPECT_EQ(kept.realms_taken_ready - realms, i == 0 ? 0u : 1u) << cases[i].source;
        EXPECT_EQ(host::tables_taken_ready() - tables, i == 0 ? 0u : 1u) << cases[i].source;
        run::ready_next(kept);
        EXPECT_TRUE(kept.next) << cases[i].source;
    }
    // A table readied for one form is not taken for another.
    const auto tables = host::tables_taken_ready();
    auto other = script("this.name");
    EXPECT_EQ(run::script_step(other, {"Doc", 1, 4, false, {}}, [] {}, nullptr, &kept).value, "name");
    EXPECT_EQ(host::tables_taken_ready(), tables);
}

TEST(XfaRun, AWorkersKeptStateChangesNoAnswer) {
    // The process's warm-up done first, so that the first run below builds
    // the image.
    run::warm_up();
    run::Kept kept;
    struct Case {
        Want want;
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {{"var leaked = 1; Object.prototype.extra = 2; String.prototype.trim = null; 'set'", "set", {}, {}}},
        {{"typeof leaked + ' ' + typeof ({}).extra + ' ' + typeof ''.trim", "undefined undefined function", {}, {}}},
        {{"this.name + ':' + this.rawValue", "name:Ann", {}, {}}},
        {{"row.name + _row.count + row.amount.rawValue", "row210", {}, {}}},
        {{"[event.name, xfa.event.newText, xfa.host.title, xfa.host.numPages].join()", "click,new,Doc,4", {}, {}}},
        {{"xfa.host.messageBox('hi'); throw new Error('boom')", {}, {}, "Error: boom"}},
        {{"eval('6 * 7')", "42", {}, {}}},
        {{"var n = 0; while (true) n++;", {}, {}, "RuntimeLimitError: reached the maximum number of iteration loops"}},
        {{"Math.random() < 1", "true", true, {}}},
        // Functions of the text: declarations, closures, named expressions,
        // constructors and their prototypes, arguments, accessors, names and
        // lengths, strictness, regular expressions, errors' lines.
        {{"function add(a, b) { return a + b; } var k = (function () { var n = 0;"
          " return function () { return ++n; }; })(); k(); add.name + add.length + k() + add(2, 3)",
          "add225", {}, {}}},
        {{"var f = function fact(n) { return n < 2 ? 1 : n * fact(n - 1); }; typeof fact + f(5)",
          "undefined120", {}, {}}},
        {{"function P(x) { this.x = x; } P.prototype.twice = function () { return 2 * this.x; };"
          " var p = new P(4); [p.twice(), p instanceof P, P.prototype.constructor === P,"
          " Object.keys(P.prototype).join('|')].join()",
          "8,true,true,twice", {}, {}}},
        {{"function g() { return arguments.length + ':' + [].slice.call(arguments).join('-'); } g(1, 2, 3)",
          "3:1-2-3", {}, {}}},
        {{"var o = {get v() { return 7; }, set v(x) { this.w = x; }}; o.v = 3; o.v + o.w", "10", {}, {}}},
        {{"'use strict'; var r; try { undeclared = 1; r = 'no'; } catch (e) { r = e.name; } r",
          "ReferenceError", {}, {}}},
        {{"var declared = 1; delete declared; typeof declared", "undefined", {}, {}}},
        {{"/a(b+)c/.exec('xabbbc')[1] + 'x'.replace(/x/g, '$&y')", "bbbxy", {}, {}}},
        {{"var s = ''; outer: for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) {"
          " if (j == 1) continue outer; s += i + '' + j; } } s",
          "001020", {}, {}}},
        {{"\n\nfunction thrower() {\n  throw new Error('deep');\n}\nthrower()", {}, {}, "Error: deep\n    at line 4"}},
        {{"1 +", {}, {}, "SyntaxError"}},
        {{"[[[[1]]]]", {}, {}, "the script is nested too deeply"}, true},
    };
    std::uint64_t repeats = 0, compiled = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            auto s = script(c.want.source);
            if (c.refused) s.source = std::string(100000, '[') + "1" + std::string(100000, ']');
            Step r;
            r.out = run::script_step(
                s, {"Doc", 1, 4, false}, [&] { ++r.started; }, nullptr, &kept);
            EXPECT_EQ(r.started, 1) << c.want.source;
            EXPECT_EQ(r.out.value, c.want.value) << round << ": " << c.want.source;
            EXPECT_EQ(r.out.truthy, c.want.truthy) << c.want.source;
            if (c.want.error_start)
                EXPECT_TRUE(r.out.error && r.out.error->starts_with(*c.want.error_start))
                    << c.want.source << " → " << r.out.error.value_or("(none)");
            else
                EXPECT_EQ(r.out.error, std::nullopt) << c.want.source;
            // The same as a run without it.
            const auto fresh = step(s);
            EXPECT_EQ(r.out.value, fresh.out.value) << c.want.source;
            EXPECT_EQ(r.out.error, fresh.out.error) << c.want.source;
            EXPECT_EQ(r.out.effects.size(), fresh.out.effects.size()) << c.want.source;
            if (round == 1 && !c.refused) ++repeats;
            if (round == 1 && !c.refused && !r.out.error.value_or("").starts_with("SyntaxError")) ++compiled;
        }
    }
    // The run's objects, those a copy starts with among them, read as a
    // fresh run's: every member with its attributes, a function's length
    // and name, a value's text; changes to them never reach the next run.
    const char* fingerprint =
        "var out = [];"
        "[['app', app], ['console', console], ['util', util], ['layout', xfa.layout], ['host', xfa.host],"
        " ['xfa', xfa], ['event', event]].forEach(function (e) {"
        "  Object.getOwnPropertyNames(e[1]).forEach(function (n) {"
        "    var d = Object.getOwnPropertyDescriptor(e[1], n), v = d.value;"
        "    out.push(e[0] + '.' + n + ' ' + (d.get ? 'g' : '') + (d.set ? 's' : '') + (d.writable ? 'w' : '')"
        "      + (d.enumerable ? 'e' : '') + (d.configurable ? 'c' : '') + ' ' + typeof v"
        "      + (typeof v === 'function' ? ' ' + v.length + ' ' + v.name : typeof v === 'object' ? '' : ' ' + v));"
        "  });"
        "});"
        "app.extra = 1; delete console.println; util.printf = null; xfa.layout.page = 0; xfa.host.title = 'x';"
        "out.join('\\n')";
    const auto fresh_print = step(script(fingerprint));
    ASSERT_TRUE(fresh_print.out.value) << fresh_print.out.error.value_or("");
    EXPECT_GT(fresh_print.out.value->size(), 1000u);
    for (int round = 0; round < 3; ++round) {
        Step r;
        r.out = run::script_step(
            script(fingerprint), {"Doc", 1, 4, false}, [&] { ++r.started; }, nullptr, &kept);
        EXPECT_EQ(r.out.value, fresh_print.out.value) << round;
    }
    EXPECT_EQ(kept.checks_skipped, repeats + 2);
    repeats += 2;
    compiled += 2;
    // Each text that compiled was compiled once.
    EXPECT_EQ(kept.compilations_skipped, compiled);
    // Every realm after the first was the image's copy.
    EXPECT_TRUE(kept.image.ready());
    EXPECT_EQ(kept.image.copies(), 2 * (cases.size() - 1) - 1 + 3);
}

TEST(XfaRun, FormCalcResults) {
    for (const auto& w : std::vector<Want>{
             {"1 + 2", "3", true, {}},
             {"0", "0", false, {}},
             {"\"\"", "", false, {}},
             {"null", "", {}, {}},
             {"$.rawValue", "Ann", false, {}},  // a text by its numeric value
             {"$event.name", "click", false, {}},
             {"1 +", {}, {}, "line 1:"},
             {"while (1) do endwhile", {}, {}, "the script looped too many times"},
             {"func f(n) do f(n + 1) endfunc f(0)", {}, {}, ""},
         })
        check(w, true);
}

TEST(XfaRun, RefusedAndTooLongSources) {
    const std::string long_source(262145, ' ');
    const auto js = step(script(long_source));
    EXPECT_EQ(js.out.error, "the script is too long (256 KiB; the limit is 256 KiB)");
    EXPECT_EQ(js.started, 1);
    const auto fc = step(script(long_source, true));
    EXPECT_EQ(fc.out.error, "the script is too long (256 KiB; the limit is 256 KiB)");
    EXPECT_EQ(fc.started, 1);
    const auto deep = step(script(std::string(100000, '[') + "1" + std::string(100000, ']')));
    EXPECT_EQ(deep.out.error, "the script is nested too deeply to run safely");
    EXPECT_TRUE(deep.out.effects.empty());
    EXPECT_EQ(deep.started, 1);
    const auto fc_deep =
        step(script(std::string(100000, '(') + "1" + std::string(100000, ')'), true));
    EXPECT_TRUE(fc_deep.out.error.has_value());
    EXPECT_FALSE(fc_deep.out.fatal);
}

TEST(XfaRun, FailedScriptsKeepWhatTheyRecorded) {
    const auto js =
        step(script("xfa.host.messageBox('a'); console.println('line'); this.rawValue = 'B';"
                    " throw new Error('late')"));
    EXPECT_TRUE(js.out.error && js.out.error->starts_with("Error: late"));
    ASSERT_EQ(js.out.effects.size(), 2u);
    EXPECT_EQ(std::get<model::MessageBox>(js.out.effects[0]).message, "a");
    EXPECT_EQ(std::get<model::SetValue>(js.out.effects[1]),
              (model::SetValue{"form1[0].name[0]", "B"}));
    EXPECT_EQ(js.out.console, std::vector<std::string>{"line"});
    const auto fc = step(script("$host.messageBox(\"a\")\n$.rawValue = \"B\"\n1 / 0", true));
    EXPECT_TRUE(fc.out.error.has_value());
    EXPECT_EQ(fc.out.effects.size(), 2u);
    // Limits cut what a run hands back and say so.
    const struct {
        const char* source;
        std::size_t effects, console;
        const char* note;
    } limits[] = {
        {"for (var i = 0; i < 10001; i++) xfa.host.setFocus(i % 2 ? 'name' : 'row[0]');", 10000, 0,
         "the script made more than 10000 changes; 1 more were left out"},
        {"for (var i = 0; i < 101; i++) app.alert('m');", 100, 0,
         "the script showed more than 100 messages; 1 more were left out"},
        {"for (var i = 0; i < 1001; i++) console.println(i);", 0, 1000,
         "the script printed more than 1000 console lines; 1 more were left out"},
        {"'x'.repeat(70000)", 0, 0,
         "the script's result was longer than 65536 characters; it was cut"},
    };
    for (const auto& c : limits) {
        const auto r = step(script(c.source));
        EXPECT_EQ(r.out.error, std::nullopt) << c.source;
        EXPECT_EQ(r.out.effects.size(), c.effects) << c.source;
        EXPECT_EQ(r.out.console.size(), c.console) << c.source;
        EXPECT_EQ(r.out.notes, std::vector<std::string>{c.note}) << c.source;
    }
}

TEST(XfaRun, HostileScriptsEndWithinTheirLimits) {
    // A million console lines: a thousand kept, the rest counted in a note.
    auto lines = script("for (var i = 0; i < 1000000; i++) console.println(i); 'done'");
    lines.loop_limit = 2000000;
    const auto l = step(lines);
    EXPECT_EQ(l.out.value, "done");
    EXPECT_EQ(l.out.console.size(), 1000u);
    EXPECT_FALSE(l.out.notes.empty());
    // A 100 MB result comes back cut to 65,536 characters with a note.
    const auto big = step(script("'x'.repeat(100000000)"));
    ASSERT_TRUE(big.out.value);
    EXPECT_EQ(big.out.value->size(), 65536u);
    EXPECT_EQ(big.out.notes.size(), 1u);
    // A billion instances asked for: at most the host's limits recorded.
    const auto many = step(script("_row.setInstances(1e9); _row.count"));
    EXPECT_EQ(many.out.error, std::nullopt);
    EXPECT_LE(many.out.effects.size(), 1000u);
    EXPECT_EQ(many.out.value, "5");  // the occurrence maximum
    // Replacing the globals only changes what the script itself reads.
    const auto replaced =
        step(script("xfa = 1; app = null; console = 2; event = 3; this.rawValue = 'kept'; xfa"));
    EXPECT_EQ(replaced.out.value, "1");
    EXPECT_EQ(replaced.out.effects.size(), 1u);
}

TEST(XfaRun, RecursionLimitPerLanguage) {
    // 300 nested calls run in JavaScript with a limit of 300 …
    auto js = script("function f(n) { return n ? f(n - 1) : 'deep'; } f(280)");
    js.recursion_limit = 300;
    EXPECT_EQ(step(js).out.value, "deep");
    js.recursion_limit = 256;
    EXPECT_TRUE(step(js).out.error.has_value());
    // … while FormCalc clamps the same limit to 128 levels, and lifts 2 to 8.
    auto fc = script("func f(n) do if (n > 0) then f(n - 1) else 1 endif endfunc f(200)", true);
    fc.recursion_limit = 300;
    EXPECT_TRUE(step(fc).out.error.has_value());
    auto shallow = script("func f(n) do if (n > 0) then f(n - 1) else 1 endif endfunc f(1)", true);
    shallow.recursion_limit = 2;
    EXPECT_EQ(step(shallow).out.value, "1");
}

TEST(XfaRun, FormCalcDeadlineEndsTheSession) {
    auto s = script("$host.messageBox(\"before\")\nwhile (1) do endwhile", true);
    s.loop_limit = UINT64_MAX;
    // Short enough that the clock runs out before the work budget does on any machine.
    s.limit = Duration::of_millis(1);
    const auto r = step(s);
    EXPECT_EQ(r.out.error, "the script ran longer than 0.0 s and was abandoned");
    EXPECT_TRUE(r.out.fatal);
    EXPECT_TRUE(r.out.effects.empty());
    EXPECT_TRUE(r.out.console.empty() && r.out.notes.empty());
    EXPECT_EQ(r.out.value, std::nullopt);
    // The work budget alone is an ordinary error.
    auto busy = script("var s = 0\nfor i = 1 upto 10000000 do s = s + 1 endfor\ns", true);
    busy.loop_limit = UINT64_MAX;
    const auto b = step(busy);
    EXPECT_EQ(b.out.error, "the script ran too long");
    EXPECT_FALSE(b.out.fatal);
}

TEST(XfaRun, CancelStopsBothLanguages) {
    for (const bool formcalc : {false, true}) {
        auto s = script(formcalc ? "while (1) do endwhile" : "for (;;) {}", formcalc);
        s.loop_limit = UINT64_MAX;
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::thread setter([flag] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            flag->store(true);
        });
        const auto start = std::chrono::steady_clock::now();
        const auto r = step(s, flag);
        setter.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << formcalc;
        EXPECT_TRUE(r.out.error.has_value()) << formcalc;
        if (!formcalc) {
            EXPECT_TRUE(r.out.error->starts_with("RuntimeLimitError: the script was stopped"))
                << *r.out.error;
        }
    }
}

}  // namespace
}  // namespace xfa_run_test
