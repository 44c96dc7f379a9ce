// The engine under the run limits: loops rewritten with the iteration
// counter give the same results, every limit ends the evaluation with its
// runtime-limit text whatever the script catches, a script's own errors stay
// ordinary errors, and code compiled from strings goes through the hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "js/engine.h"
#include "js/run.h"
#include "js/test_context.h"

namespace dovel_js::engine {
namespace {

using testing::realm;
using testing::run;

// Searching backwards from position 0 can match only at the very start, so the rest of a long text
// isn't searched.
bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

TEST(LoopRewrite, SameResultsRewrittenAndNot) {
    struct Case {
        const char* what;
        const char* source;
        const char* result;
    };
    // Some results worth tracing: the labelled loops add 2 for each of i = 0, 1 and 2, then leave
    // at i = 3, giving 6. The do-while passes 2, 4, 6 and 8 before 10 fails the test. In the
    // nested loops `c = i` stands after them, so it runs once, with i at 3.
    const Case cases[] = {
        {"for", "var s = 0; for (var i = 0; i < 10; i++) s += i; s", "45"},
        {"for without a body block", "var s = ''; for (var i = 0; i < 3; i++) s += i\ns", "012"},
        {"for-in", "var o = {a: 1, b: 2}, k = ''; for (var p in o) k += p; k", "ab"},
        {"while", "var n = 0; while (n < 7) n++; n", "7"},
        {"do-while", "var n = 0; do { n += 2; } while (n < 9); n", "10"},
        {"do-while without braces", "var n = 0; do n++; while (n < 3) n", "3"},
        {"labels and continue", "var c = 0; outer: for (var i = 0; i < 4; i++) { for (var j = 0; j < 4; j++) {"
                                " if (j == 2) continue outer; if (i == 3) break outer; c++; } } c",
         "6"},
        {"a loop as the then of an if with else", "var r = 'none'; if (false) for (;;) r = 'loop'; else r = 'else'; r",
         "else"},
        {"a loop as the then of an if, taken", "var r = 0; if (true) for (var i = 0; i < 3; i++) r += i; else r = -1; r",
         "3"},
        {"a local T", "function f() { var T = function () { return false; }; var n = 0; while (n < 5) n++; return n; } f()",
         "5"},
        {"a global T", "var T = 0; for (var i = 0; i < 3; i++) T += i; T", "3"},
        {"nested loops", "var c = 0; for (var i = 0; i < 3; i++) for (var j = 0; j < 3; j++) while (false) {} c = i; c",
         "3"},
        {"while in strings, comments and regular expressions",
         "var s = 'while (x)'; /* for (;;) */ var r = /while\\(/.test('while(') ? 1 : 0; // for (\n s + r", "while (x)1"},
        {"a regular expression in a head", "var n = 0; while (/a/.test('a') && n < 4) n++; n", "4"},
        {"a property named while", "var o = {}; o['while'] = 1; o.for = 2; o['while'] + o.for", "3"},
        {"a function in a for head", "var n = 0; for (var f = function () { var k = 0; while (k < 2) k++; return k; }; n < f(); n++); n",
         "2"},
        {"a division after a for head's parenthesis", "var x = 8, y; for (var i = 0; i < 1; i++) y = (x) / 2; y", "4"},
        {"an empty for body", "for (var i = 0; i < 5; i++); i", "5"},
        {"break out of while (true)", "var n = 0; while (true) { if (++n > 3) break; } n", "4"},
        {"switch in a loop", "var s = ''; for (var i = 0; i < 3; i++) switch (i) { case 1: s += 'b'; break; default: s += 'a'; } s",
         "aba"},
    };
    for (const Case& c : cases) {
        // A new realm for each case keeps globals such as `T` or `o` from reaching the next one.
        // Within a case both runs share the realm, so each source sets its variables afresh before
        // using them.
        auto ctx = realm();
        auto plain = run(*ctx, c.source, false);
        auto rewritten = run(*ctx, c.source, true);
        EXPECT_TRUE(plain.ok) << c.what << ": " << plain.text;
        EXPECT_EQ(plain.text, c.result) << c.what;
        // The failure message shows the rewritten source, with `T_` standing in as the counter's
        // name for display.
        EXPECT_EQ(rewritten.text, c.result) << c.what << "\n" << rewrite_loops(c.source, "T_");
    }
}

TEST(LoopRewrite, InsertionsStayOnTheirLine) {
    // Covers the three loop forms at once, with the body on the line after the head. The `while`
    // that ends a do-while is rewritten like any other, so a do-while is counted at its test and
    // its body needs no insertion.
    const std::string src = "while (a)\n{\n}\nfor (;;)\nx();\ndo\ny();\nwhile (b)\n";
    const std::string out = rewrite_loops(src, "T");
    // The text after a `for` head ends in a space in front of the line break, so `x();` remains on
    // its own line and error line numbers still fit the script.
    EXPECT_EQ(out, "while (T() && (a))\n{\n}\nfor (;;) if (!T()) ; else \nx();\ndo\ny();\nwhile (T() && (b))\n");
}

TEST(Limits, EachEndsTheEvaluation) {
    struct Case {
        const char* what;
        const char* source;
        Limit limit;
    };
    // The cases with `catch` matter most: a limit that were an ordinary exception would be
    // swallowed and the outer loop would go on for ever. The getter case recurses without any call
    // written in the script.
    const Case cases[] = {
        {"a loop without end", "while (true) {}", Limit::Loop},
        {"a loop inside try/catch, retried", "for (;;) { try { for (;;) {} } catch (e) {} }", Limit::Loop},
        {"a loop whose catch loops again", "while (1) { try { while (1) {} } catch (e) { while (1) {} } }", Limit::Loop},
        {"do-while without end", "do {} while (true)", Limit::Loop},
        {"recursion", "function f() { return f(); } f()", Limit::Recursion},
        {"recursion that catches", "function f() { try { return f(); } catch (e) { return f(); } } f()",
         Limit::Recursion},
        {"recursion in a getter", "var o = {get x() { return this.x; }}; o.x", Limit::Recursion},
    };
    for (const Case& c : cases) {
        auto ran = run(c.source);
        // Three things must agree: the run failed, it reports the right kind of limit, and its
        // text begins with that limit's wording.
        EXPECT_FALSE(ran.ok) << c.what;
        EXPECT_EQ(ran.limit, c.limit) << c.what << ": " << ran.text;
        EXPECT_TRUE(starts_with(ran.text, limit_text(c.limit))) << c.what << ": " << ran.text;
    }
}

// Fixes the wording letter for letter, since the other tests compare against `limit_text` itself
// and would follow a change in it without failing.
TEST(Limits, DisplayTexts) {
    EXPECT_EQ(limit_text(Limit::Loop), "RuntimeLimitError: reached the maximum number of iteration loops on this execution");
    EXPECT_EQ(limit_text(Limit::Recursion), "RuntimeLimitError: reached the maximum number of recursive calls on this execution");
    EXPECT_EQ(limit_text(Limit::ValueStack), "RuntimeLimitError: reached the maximum stack size on this execution");
    EXPECT_EQ(limit_text(Limit::Memory), "RuntimeLimitError: the script used more than 256 MiB of memory");
}

TEST(Limits, RecursionDepthIsTheLimit) {
    auto ctx = realm();
    // f(250) needs 251 nested calls, for n from 250 down to 0, which fits in 256. g(300) needs 301
    // and doesn't.
    ctx->set_limits(kLoopLimit, 256);
    EXPECT_EQ(run(*ctx, "function f(n) { return n ? f(n - 1) + 1 : 0; } f(250)").text, "250");
    auto deep = run(*ctx, "function g(n) { return n ? g(n - 1) + 1 : 0; } g(300)");
    EXPECT_EQ(deep.limit, Limit::Recursion) << deep.text;
}

TEST(Limits, LoopCountIsTheLimit) {
    auto ctx = realm();
    ctx->set_limits(100, kRecursionLimit);
    // A while loop's condition is counted each time it is tested.
    EXPECT_EQ(run(*ctx, "var n = 0; while (n < 99) n++; n").text, "99");
    // With n < 99 the condition is tested 100 times, 99 true and one false, just reaching the
    // limit. With n < 100 it takes 101 tests, one too many.
    EXPECT_EQ(run(*ctx, "var n = 0; while (n < 100) n++; n").limit, Limit::Loop);
    // A `for` loop is counted in its body, not at its test, so 100 passes fit although the
    // condition is tested 101 times. The next line needs a 101st pass and is stopped.
    EXPECT_EQ(run(*ctx, "var n = 0; for (; n < 100; n++); n").text, "100");
    EXPECT_EQ(run(*ctx, "var n = 0; for (; n < 101; n++); n").limit, Limit::Loop);
    // The count restarts per evaluation the caller starts afresh.
    EXPECT_EQ(run(*ctx, "var n = 0; for (; n < 60; n++); n").text, "60");
    // Together with the run above this makes 120 passes against a limit of 100, so it succeeds
    // only if the count went back to zero between them.
    EXPECT_EQ(run(*ctx, "var n = 0; for (; n < 60; n++); n").text, "60");
}

TEST(Limits, OwnErrorsStayOrdinary) {
    // A limit must not be recognised by the error's type or words. This error and the next one,
    // which borrows the real limit's wording, are thrown by the script and must report
    // `Limit::None`.
    const auto ran = run("throw new RangeError('callstack limit')");
    EXPECT_FALSE(ran.ok);
    EXPECT_EQ(ran.limit, Limit::None);
    EXPECT_TRUE(starts_with(ran.text, "RangeError: callstack limit")) << ran.text;
    const auto mimic = run("throw new RangeError('reached the maximum number of iteration loops on this execution')");
    EXPECT_EQ(mimic.limit, Limit::None);
    // A script that catches the loop limit still ends with it.
    const auto caught = run("var r; try { while (true) {} } catch (e) { r = 'caught'; } r");
    // The `catch` may swallow the error and the script may reach its last expression, but the
    // result must still be the limit and not 'caught'.
    EXPECT_EQ(caught.limit, Limit::Loop);
}

TEST(Limits, ErrorDisplayTexts) {
    EXPECT_TRUE(starts_with(run("throw new TypeError('bad thing')").text, "TypeError: bad thing"));
    EXPECT_TRUE(starts_with(run("null.x").text, "TypeError: "));
    // With an empty message only the start of the text is fixed, so the test asks for no more than
    // the error's name.
    EXPECT_TRUE(starts_with(run("throw new Error('')").text, "Error"));
    // A thrown value that is no Error object shows as its plain string form, with no type name and
    // no line added, hence the exact comparison here.
    EXPECT_EQ(run("throw 5").text, "5");
    EXPECT_EQ(run("throw 'plain text'").text, "plain text");
    // The engine doesn't take `let` with an arrow function. It must come back as a syntax error in
    // the result, as the malformed `var` below does.
    EXPECT_TRUE(starts_with(run("let x = () => 1;").text, "SyntaxError")) << run("let x = () => 1;").text;
    EXPECT_TRUE(starts_with(run("var = ;").text, "SyntaxError"));
}

TEST(Limits, MemoryCapEndsTheEvaluation) {
    // The doubling string of the fault report, under a small cap for speed.
    auto ctx = realm(Hooks::NoCodeFromStrings, 16u << 20);
    ASSERT_TRUE(ctx);
    // The string starts at one character and doubles, so 24 rounds would make 16 MiB, the whole
    // cap. Memory therefore runs out long before the loop count could.
    auto ran = run(*ctx, "var s = 'x'; while (true) s += s;");
    EXPECT_EQ(ran.limit, Limit::Memory) << ran.text;
    // The text is the same under this 16 MiB cap: it always names 256 MiB and doesn't follow the
    // cap the realm was made with.
    EXPECT_EQ(ran.text, limit_text(Limit::Memory));
    EXPECT_TRUE(ctx->memory_exceeded());
    // Runs in the same realm, so one that hit its cap must still be able to evaluate and to report
    // the limit again. Here `y` grows to 2^13 = 8192 characters, and adding `a.length` makes each
    // string different, so interning can't store them as one. The `catch` must not turn the limit
    // into 'done'.
    auto caught = run(*ctx, "var y = 'y'; for (var k = 0; k < 13; k++) y += y;"
                            "var a = []; try { for (;;) a.push(y + a.length); } catch (e) {} 'done'");
    EXPECT_EQ(caught.limit, Limit::Memory) << caught.text;
}

TEST(Limits, MemoryCapOfTheWorker) {
    // Uses the cap a plain `run` sets up instead of the small one above. From one character, 28
    // doublings make 256 MiB, so the loop limit plays no part.
    auto ran = run("var s = 'x'; while (true) s += s;");
    EXPECT_EQ(ran.limit, Limit::Memory) << ran.text;
}

TEST(Limits, CancelFlagStopsTheJob) {
    auto ctx = realm();
    // With the largest possible loop limit, the endless loop can't end by its count first, and
    // only the cancel flag is left to stop it.
    ctx->set_limits(UINT64_MAX, kRecursionLimit);
    auto flag = std::make_shared<std::atomic<bool>>(true);
    // The flag is already true when the evaluation starts, so the test needs no second thread and
    // no timing. The test keeps its own share of the flag to clear it later.
    ctx->set_cancel(flag);
    auto ran = run(*ctx, "var n = 0; while (true) { try { n++; } catch (e) {} }");
    EXPECT_EQ(ran.limit, Limit::Cancelled) << ran.text;
    flag->store(false);
    // Cancelling isn't final: once the flag is cleared, the same realm evaluates again.
    EXPECT_EQ(run(*ctx, "1 + 1").text, "2");
}

TEST(Limits, NestedEvaluationsShareTheCount) {
    auto ctx = realm(Hooks::CheckedCodeFromStrings);
    // The outer loop uses 30 of the 50. The first `eval` adds 19, making 49, and passes; the
    // second adds 30, making 60, and must be stopped. Were `eval` to start a count of its own,
    // both would pass.
    ctx->set_limits(50, kRecursionLimit);
    EXPECT_EQ(run(*ctx, "var n = 0; for (var i = 0; i < 30; i++) n++; eval('for (var j = 0; j < 19; j++) n++;'); n").text,
              "49");
    EXPECT_EQ(run(*ctx, "var n = 0; for (var i = 0; i < 30; i++) n++; eval('for (var j = 0; j < 30; j++) n++;'); n").limit,
              Limit::Loop);
}

TEST(CompileHooks, NoCodeFromStrings) {
    const char* msg = "TypeError: scripts can't compile code from strings (eval, Function)";
    // Different ways to reach the compiler: by name, through an alias, by a computed property
    // name, and through the `constructor` of a function or of its prototype. Blocking only the
    // global names would leave the last two open. `eval(1)` is refused as well, though it has no
    // string to compile.
    const char* calls[] = {
        "eval('1')",
        "eval(1)",
        "new Function('return 1')",
        "Function('return 1')()",
        "(function () {}).constructor('return 1')",
        "Object.getPrototypeOf(function () {}).constructor('return 1')",
        "var e = eval; e('1')",
        "this['ev' + 'al']('2')",
    };
    for (const char* c : calls) EXPECT_TRUE(starts_with(run(c).text, msg)) << c << ": " << run(c).text;
    // The refusal is an ordinary TypeError, which a script can catch and inspect, unlike a run
    // limit.
    EXPECT_EQ(run("try { eval('1') } catch (e) { (e instanceof TypeError) + ' ' + e.message }").text,
              "true scripts can't compile code from strings (eval, Function)");
    EXPECT_EQ(run("typeof Duktape").text, "undefined");
    EXPECT_EQ(run("(function () {}) instanceof Function").text, "true");
    // The `Function` a script sees must be the same object that its functions name as their
    // constructor, and `instanceof` must go on working, even though calling it is refused.
    EXPECT_EQ(run("(function () {}).constructor === Function").text, "true");
}

TEST(CompileHooks, CheckedCodeFromStrings) {
    const auto checked = Hooks::CheckedCodeFromStrings;
    EXPECT_EQ(run("eval('1 + 1')", checked).text, "2");
    // `eval` hands a value that is no string back unchanged, as the language defines, so nothing
    // is compiled here.
    EXPECT_EQ(run("eval(5)", checked).text, "5");
    EXPECT_EQ(run("Function('a', 'b', 'return a + b')(1, 2)", checked).text, "3");
    // Parameters may come as separate strings, as in the line above, or as one string with commas.
    // Both forms must give the same kind of function.
    EXPECT_EQ(run("new Function('a, b', 'return a * b')(3, 4)", checked).text, "12");
    EXPECT_EQ(run("(function () {}).constructor('return 7')()", checked).text, "7");
    // The 65 parentheses sit inside a string literal, so they count as nesting only once `eval`
    // compiles that string. The depth test must therefore also be made at the hook.
    const std::string deep = "eval('" + std::string(65, '(') + "1" + std::string(65, ')') + "')";
    EXPECT_TRUE(starts_with(run(deep, checked).text, "RangeError: the script is nested too deeply to run safely"))
        << run(deep, checked).text;
    // Too deep a nesting raises an error the script can catch, so `e instanceof RangeError` is the
    // value of the whole run.
    EXPECT_EQ(run("try { " + deep + " } catch (e) { e instanceof RangeError }", checked).text, "true");
    // Joining 300001 empty elements gives 300000 spaces. The script itself is short, and the long
    // code exists only while it runs.
    const std::string long_code = "eval(new Array(300001).join(' '))";
    EXPECT_TRUE(starts_with(run(long_code, checked).text, "RangeError: the code is too long to compile"))
        << run(long_code, checked).text;
    // The parameter text has 262139 characters and the body 8, together 262147. 256 KiB is 262144,
    // so neither part passes that size alone, but the two together do.
    EXPECT_TRUE(starts_with(run("Function(new Array(262140).join(' '), 'return 1')", checked).text,
                            "RangeError: the code is too long to compile"));
    // Code compiled from a string has to be rewritten like the script itself, or its loops would
    // never be counted.
    EXPECT_EQ(run("eval('while (true) {}')", checked).limit, Limit::Loop);
    EXPECT_EQ(run("Function('for (;;) {}')()", checked).limit, Limit::Loop);
    EXPECT_EQ(run("typeof Duktape", checked).text, "undefined");
}

TEST(Counter, ScriptsCannotReplaceIt) {
    // The rewritten loops call the counter by name, so a script could try to put its own function
    // under that name: by assignment, by `var`, as a local variable, as a parameter or after a
    // `delete`. Each of these functions would let the loop run for ever, so reaching the loop
    // limit shows that the real counter was called.
    const char* cases[] = {
        "__dovel_loop_T = function () { return true; }; while (true) {}",
        "var __dovel_loop_T = function () { return true; }; while (true) {}",
        "function f() { var __dovel_loop_T = function () { return true; }; while (true) {} } f()",
        "function g(__dovel_loop_T1) { for (;;) {} } g(function () { return true; })",
        "delete this.__dovel_loop_T; while (true) {}",
    };
    for (const char* c : cases) {
        auto ran = run(c);
        EXPECT_EQ(ran.limit, Limit::Loop) << c << ": " << ran.text;
    }
    auto ctx = realm();
    // As the property is read-only, a plain assignment in non-strict code does nothing and raises
    // no error, so the script carries on into its loop.
    EXPECT_EQ(run(*ctx, "Object.getOwnPropertyDescriptor(this, '__dovel_loop_T').writable").text, "false");
}

TEST(Engine, HostDataSlots) {
    auto ctx = realm();
    // A type local to the test serves as the key: a slot is looked up by type alone, so no other
    // code can have filled this one.
    struct A {
        int n = 0;
    };
    EXPECT_EQ(ctx->host_data().get<A>(), nullptr);
    ctx->host_data().put(std::make_shared<A>(A{4}));
    EXPECT_EQ(ctx->host_data().get<A>()->n, 4);
    // `take` hands the object out and empties the slot, so the `get` that follows gives null
    // again, as it did before `put`.
    EXPECT_EQ(ctx->host_data().take<A>()->n, 4);
    EXPECT_EQ(ctx->host_data().get<A>(), nullptr);
}

TEST(Engine, KeptValues) {
    auto ctx = realm();
    // Declared after the realm and so destroyed before it, while the heap its value lives in still
    // exists.
    Value kept;
    ASSERT_TRUE(ctx->protect([&] {
        duk_push_string(ctx->duk(), "kept");
        // Takes hold of the string at the top of the stack. The pop that follows removes the
        // stack's own reference, so from there on only `kept` keeps the string from being
        // collected.
        kept = Value(ctx->duk(), -1);
        duk_pop(ctx->duk());
    }));
    std::string back;
    ASSERT_TRUE(ctx->protect([&] {
        kept.push(ctx->duk());
        // Copied into a C++ string before the pop, because the pointer Duktape returns belongs to
        // the heap and holds only while the string stays reachable.
        back = duk_get_string(ctx->duk(), -1);
        duk_pop(ctx->duk());
    }));
    EXPECT_EQ(back, "kept");
}

// A realm ends by releasing the blocks its heap holds in one walk: the
// engine frees none of them itself (no teardown collections), every block
// goes, and the next realm starts from its own built-ins, never seeing the
// globals of the last.
TEST(Engine, RealmEndsByReleasingItsBlocks) {
    auto ctx = realm();
    ASSERT_TRUE(ctx);
    // Each of the 500 kept objects is a block of its own at least, which is where the lower bounds
    // below come from: more than 500 blocks and more than 500 * 16 bytes. The changes to `Math`
    // and `Object.prototype` are there for the next realm to miss.
    ASSERT_TRUE(run(*ctx, "var kept = []; for (var i = 0; i < 500; i++) kept.push({n: i, s: 'v' + i});"
                          "Math.seen = 1; Object.prototype.leak = 2; kept.length")
                    .ok);
    EXPECT_EQ(run(*ctx, "typeof Duktape").text, "undefined");
    // Read after the last evaluation, since another run would change the number and the comparison
    // after the reset would no longer fit.
    const std::uint64_t live = ctx->live_blocks();
    EXPECT_GT(live, 500u);
    EXPECT_GT(ctx->memory_used(), 500u * 16u);
    // Both counters go on across realms, so only the change over the reset is compared: no block
    // freed by the engine, and exactly `live` blocks released in the walk.
    const std::uint64_t frees = engine_frees(), released = released_blocks();
    ctx.reset();
    EXPECT_EQ(engine_frees(), frees);
    EXPECT_EQ(released_blocks() - released, live);
    auto next = realm();
    ASSERT_TRUE(next);
    EXPECT_EQ(run(*next, "typeof kept + ' ' + typeof Math.seen + ' ' + typeof ({}).leak").text,
              "undefined undefined undefined");
}

// A realm takes its small blocks from pages of its own (its built-ins alone
// are thousands of them): making one, and running a script that makes and
// drops many small objects and strings, asks the system allocator for a
// small fraction of its blocks; the script's values read back whole.
TEST(Engine, ARealmTakesItsSmallBlocksFromItsOwnPages) {
    // Taken before the realm is made, so that building its built-ins is part of the count.
    const std::uint64_t before = system_allocations();
    auto ctx = realm();
    ASSERT_TRUE(ctx);
    const std::uint64_t made = system_allocations() - before;
    EXPECT_GT(ctx->live_blocks(), 1000u);
    // Fewer than one system allocation for every eight live blocks: with 1001 blocks, 125
    // allocations would still pass and 126 would not.
    EXPECT_LT(made * 8, ctx->live_blocks());
    const auto r = run(*ctx,
                       "var s = ''; var kept = [];"
                       "for (var i = 0; i < 2000; i++) { var o = {n: i, t: 'v' + i};"
                       "  s = (s + String.fromCharCode(97 + i % 26)).slice(-26);"
                       "  if (i % 100 == 0) kept.push(o); }"
                       "s.length + ':' + s.slice(0, 5) + ':' + kept.length + ':' + kept[19].t");
    ASSERT_TRUE(r.ok);
    // `s` holds the letters of the last 26 passes, from i = 1974 on. 1974 % 26 is 24, the letter
    // y, so it begins with yzabc. Every hundredth object is kept, from 0 to 1900, which makes 20,
    // and the last one reads v1900.
    EXPECT_EQ(r.text, "26:yzabc:20:v1900");
    // Here the count covers the script too. Its 2000 passes drop most of the objects and strings
    // they make, so the ratio holds only if the freed space is used again or comes from pages.
    EXPECT_LT((system_allocations() - before) * 8, ctx->live_blocks());
}

}  // namespace
}  // namespace dovel_js::engine

namespace dovel_js::engine {
namespace {

// Hostile scripts end in a refusal, a runtime limit or a compile-hook error.
// An error's display text is its message and the script's own line where
// it was thrown; none of the engine's trace (frames, their flags such as
// "preventsyield", native functions, the engine's own source) shows.
TEST(ErrorText, TheMessageAndTheScriptsOwnLine) {
    struct Case {
        const char* what;
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"a property of null", "var x = 1;\nnull.foo;", "TypeError: cannot read property 'foo' of null\n    at line 2"},
        {"thrown in a function", "function f() {\n  throw new Error('boom');\n}\nf();", "Error: boom\n    at line 2"},
        {"inside a native call", "[1, 2].map(function (a) {\n  return a.b.c;\n});",
         "TypeError: cannot read property 'c' of undefined\n    at line 2"},
        {"a value thrown", "throw 'plain';", "plain"},
        {"a syntax error names its line once", "var a = 1;\nvar = ;", "SyntaxError: invalid variable declaration (line 2)"},
    };
    for (const Case& c : cases) {
        auto ran = testing::run(c.source);
        EXPECT_FALSE(ran.ok) << c.what;
        EXPECT_EQ(ran.text, c.text) << c.what;
        // `EXPECT_EQ` carries on after a mismatch, so this loop then also names the engine word
        // that got into the text.
        for (const char* engine_word : {"preventsyield", "internal", "native", "(input:", "duk_"})
            EXPECT_EQ(ran.text.find(engine_word), std::string::npos) << c.what << ": " << ran.text;
    }
}

TEST(BadInput, RefusedOrLimited) {
    struct Case {
        const char* what;
        std::string source;
        const char* begins;
    };
    // 64 MiB is 65536 KiB, the number the message must show. The endless allocation fixes only the
    // common start of the text, because either memory or the loop count may run out first.
    const Case cases[] = {
        {"100,000 nested brackets", std::string(100000, '[') + std::string(100000, ']'),
         "the script is nested too deeply to run safely"},
        {"64 MiB of quotes", std::string(64u << 20, '"'), "the script is too long (65536 KiB; the limit is 256 KiB)"},
        {"a loop without end inside try/catch", "for (;;) { try { while (1) {} } catch (e) {} }",
         "RuntimeLimitError: reached the maximum number of iteration loops on this execution"},
        {"recursion without end", "function r() { return 1 + r(); } r()",
         "RuntimeLimitError: reached the maximum number of recursive calls on this execution"},
        {"allocation without end", "var a = []; for (;;) a.push([a.length, {}]);",
         "RuntimeLimitError: "},
        {"eval", "eval('while (1) {}')", "TypeError: scripts can't compile code from strings (eval, Function)"},
        {"the value stack", "Math.max.apply(null, new Array(2000000))",
         "RuntimeLimitError: reached the maximum stack size on this execution"},
    };
    for (const Case& c : cases) {
        std::string got;
        // A refusal is decided from the source text alone, and such a script is never evaluated.
        // The others must run and fail. Before `::` the compiler looks only for namespaces and
        // types, so the test helper `run` doesn't hide the namespace here.
        if (auto why = run::refuse(c.source)) {
            got = *why;
        } else {
            auto ran = testing::run(c.source);
            EXPECT_FALSE(ran.ok) << c.what;
            got = ran.text;
        }
        // Only the first 200 characters go into the failure message, since the text may be very
        // long.
        EXPECT_EQ(got.rfind(c.begins, 0), 0u) << c.what << ": " << got.substr(0, 200);
    }
}

}  // namespace
}  // namespace dovel_js::engine

namespace dovel_js::engine {
namespace {

using testing::run;

// Every property reachable from the global object, to a few levels: its
// name, type, attributes, and a function's length and name. Two realms
// that print the same are the same to a script.
constexpr const char* kFingerprint =
    "(function () {"
    "  var seen = [], out = [];"
    "  function walk(o, path, depth) {"
    "    if (depth > 4 || seen.indexOf(o) >= 0) return;"
    "    seen.push(o);"
    "    var names = Object.getOwnPropertyNames(o);"
    "    out.push(path + ' proto=' + (Object.getPrototypeOf(o) === null ? 'null' : typeof Object.getPrototypeOf(o))"
    "             + ' ext=' + Object.isExtensible(o));"
    "    for (var i = 0; i < names.length; i++) {"
    "      var d = Object.getOwnPropertyDescriptor(o, names[i]);"
    "      var v = d.value, line = path + '.' + names[i] + ' ' + (d.get ? 'get' : '') + (d.set ? 'set' : '')"
    "          + (d.writable ? 'w' : '') + (d.enumerable ? 'e' : '') + (d.configurable ? 'c' : '') + ' ' + typeof v;"
    "      if (typeof v === 'function') line += ' ' + v.length + ' ' + v.name;"
    "      else if (typeof v !== 'object') line += ' ' + String(v);"
    "      out.push(line);"
    "      if (v !== null && (typeof v === 'object' || typeof v === 'function')) walk(v, path + '.' + names[i], depth + 1);"
    "    }"
    "  }"
    "  walk(this, 'global', 0);"
    "  return out.length + '\\n' + out.join('\\n');"
    "}).call(this)";

// Passing the image lets the realm be copied from it, or fill it if it is the first. The limits
// are set on each realm afterwards, and a null result is handed on for the caller to assert on.
std::unique_ptr<Context> imaged(RealmImage& image, Hooks hooks = Hooks::CheckedCodeFromStrings) {
    auto c = Context::make(hooks, kMemoryCap, &image);
    if (c) c->set_limits(kLoopLimit, kRecursionLimit);
    return c;
}

// A realm made with an image is, after the first, the image's copy: it
// reads exactly as a realm built anew (every global, built-in and hook with
// its attributes), sees nothing an earlier realm's script did to its
// globals or built-ins, and keeps its limits and hooks. A realm made while
// the copy's memory is taken is built as usual, and so is one with other
// hooks.
TEST(RealmImage, CopiesReadAsBuiltRealmsAndSeeNothingOfEarlierOnes) {
    for (const Hooks hooks : {Hooks::CheckedCodeFromStrings, Hooks::NoCodeFromStrings}) {
        // Declared before the realms made with it and so destroyed after them, as a copy lives in
        // the image's memory.
        RealmImage image;
        const auto built = testing::realm(hooks);
        ASSERT_TRUE(built);
        // The reference comes from a realm built without an image. The script walks from the
        // global object at depth 0 down to depth 4 and lists each object once, so cycles such as a
        // prototype's `constructor` end.
        const testing::Ran expected = run(*built, kFingerprint);
        ASSERT_TRUE(expected.ok) << expected.text;
        // Guards against an empty walk: two fingerprints that list almost nothing would also be
        // equal.
        EXPECT_GT(expected.text.size(), 10000u);
        {
            auto first = imaged(image, hooks);
            ASSERT_TRUE(first);
            EXPECT_TRUE(image.ready());
            // The first realm fills the image but is itself built in the usual way, so the image
            // is ready while the number of copies is still 0.
            EXPECT_EQ(image.copies(), 0u);
            EXPECT_EQ(run(*first, kFingerprint).text, expected.text);
            // Changes of several kinds: new globals, new properties on built-ins, methods replaced
            // or deleted, and a frozen constructor. This realm ends with the inner block, which
            // frees the image's memory for the rounds below.
            ASSERT_TRUE(run(*first, "var leaked = 1; Math.seen = 2; Object.prototype.leak = 3;"
                                    "Array.prototype.push = null; String.prototype.trim = function () { return 'x'; };"
                                    "delete JSON.stringify; Object.freeze(Date); 0")
                            .ok);
        }
        for (int round = 0; round < 3; ++round) {
            auto next = imaged(image, hooks);
            ASSERT_TRUE(next);
            EXPECT_EQ(image.copies(), static_cast<std::uint64_t>(round + 1));
            // Compared from the second round on with a copy whose memory the round before had
            // filled with its own objects, so leftovers of that script would show here as well.
            EXPECT_EQ(run(*next, kFingerprint).text, expected.text) << round;
            // Traced through: three times `undefined` for the leaked names, a space, `a` from the
            // original `trim`, 2 for the length of the joined array, `function` for the restored
            // `JSON.stringify`, and false because `Date` is no longer frozen.
            EXPECT_EQ(run(*next, "typeof leaked + typeof Math.seen + typeof ({}).leak + ' ' + ' a '.trim() +"
                                 "[1].concat([2]).length + typeof JSON.stringify + Object.isFrozen(Date)")
                          .text,
                      "undefinedundefinedundefined a2functionfalse");
            // Its limits and hooks are its own.
            EXPECT_EQ(run(*next, "while (true) {}").limit, Limit::Loop);
            // The two hook settings must differ in a copy just as they do in a built realm: one
            // evaluates the string, the other refuses it.
            const testing::Ran compiled = run(*next, "eval('1 + 1')");
            if (hooks == Hooks::CheckedCodeFromStrings)
                EXPECT_EQ(compiled.text, "2");
            else
                EXPECT_NE(compiled.text.find(kNoCodeFromStrings), std::string::npos) << compiled.text;
            // Kept values, large blocks and many small ones.
            const testing::Ran big = run(*next,
                                "var a = []; for (var i = 0; i < 20000; i++) a.push({k: 'v' + i});"
                                "var s = new Array(5000).join('xy'); a.length + ':' + a[19999].k + ':' + s.length");
            // Joining 5000 empty elements places 4999 separators of two characters, hence 9998.
            EXPECT_EQ(big.text, "20000:v19999:9998");
            // `next` is still alive here and holds the copy's memory. The second realm mustn't
            // touch it, so `a` is unknown there and keeps its 20000 elements in `next`. The number
            // of copies stays at 2, which the check at the top of the last round relies on.
            if (round == 1) {
                // The copy's memory is taken: another realm is built anew.
                auto other = imaged(image, hooks);
                ASSERT_TRUE(other);
                EXPECT_EQ(image.copies(), 2u);
                EXPECT_EQ(run(*other, kFingerprint).text, expected.text);
                EXPECT_EQ(run(*other, "typeof a").text, "undefined");
                EXPECT_EQ(run(*next, "a.length").text, "20000");
            }
        }
        // An image belongs to one hook setting. With the other one, the realm is built anew, the
        // copies stay at 3, and the comparison is with a built realm of that same setting.
        const Hooks other_hooks =
            hooks == Hooks::CheckedCodeFromStrings ? Hooks::NoCodeFromStrings : Hooks::CheckedCodeFromStrings;
        auto other = imaged(image, other_hooks);
        ASSERT_TRUE(other);
        EXPECT_EQ(image.copies(), 3u);
        EXPECT_EQ(run(*other, kFingerprint).text, run(*testing::realm(other_hooks), kFingerprint).text);
    }
}

// Each realm draws its own random numbers, in [0, 1).
TEST(RealmImage, RandomNumbersAreTheRealmsOwn) {
    RealmImage image;
    for (int round = 0; round < 3; ++round) {
        auto ctx = imaged(image);
        ASSERT_TRUE(ctx);
        // Notes each number as a property name, so a repeated one isn't counted twice. More than
        // 990 different values in 1000 draws allows for a few repeats but not for a generator that
        // is stuck.
        const testing::Ran r = run(*ctx,
                          "var ok = true, seen = {}, n = 0; for (var i = 0; i < 1000; i++) {"
                          " var x = Math.random(); if (!(x >= 0 && x < 1)) ok = false;"
                          " if (!seen[x]) { seen[x] = 1; n++; } } ok + ' ' + (n > 990)");
        EXPECT_EQ(r.text, "true true");
    }
    // The first of the three rounds builds its realm and the other two copy it, so the random
    // numbers were tested in both kinds.
    EXPECT_EQ(image.copies(), 2u);
}

}  // namespace
}  // namespace dovel_js::engine
