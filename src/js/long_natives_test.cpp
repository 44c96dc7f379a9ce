// Natives that take long or allocate much stop inside the call once the
// run's time passes: the cancel flag and the deadline are looked at by the
// allocator and at the engine's own checkpoints, not only between
// instructions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "js/engine.h"
#include "js/test_context.h"

namespace dovel_js::engine {
namespace {

using namespace std::chrono_literals;

// One script that spends its time or memory inside native calls; `what` only labels a failure.
struct LongCase {
    const char* what;
    const char* source;
    bool timed = false;  // also in the time-limit test
};

// Lengths near 4294967295, the largest an array can have, give a native a huge loop without any
// stored elements. Other rows grow from little input: the doubling structure is only 41 arrays but
// holds its innermost one 2^40 times, and the regular expression gets 39 letters with no `b`, so
// it backtracks through every way of grouping them. The budget test runs each row; the cancel test
// runs those marked `timed`.
const LongCase kLongNatives[] = {
    {"join of a long sparse array", "new Array(1e9).join('x').length", true},
    {"join of an array-like without elements", "Array.prototype.join.call({length: 4294967295}).length", true},
    {"join with an empty separator", "Array.prototype.join.call({length: 4294967295}, '').length"},
    {"toString of a long array", "String(new Array(4294967295)).length"},
    {"repeat", "'xy'.repeat(1e9).length"},
    {"concat of long sparse arrays", "var a = []; a.length = 4294967295; [].concat(a).length", true},
    {"string concat", "var p = new Array(1e6).join('ab'); p.concat(p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p).length"},
    {"array growth by split", "'x,'.repeat(6e7).split(',').length"},
    {"array growth by push", "var a = []; a[2147483646] = 1; var b = [1, 2, 3]; Array.prototype.unshift.call(a, 0); Array.prototype.push.apply(b, new Array(60000)); a.length"},
    {"map of an array-like", "Array.prototype.map.call({length: 4294967295}, function (x) { return x; }).length", true},
    {"indexOf of an array-like", "Array.prototype.indexOf.call({length: 2147483647}, 1)", true},
    {"lastIndexOf of a long sparse array", "var a = []; a.length = 2147483647; a.lastIndexOf(1)"},
    {"forEach without elements", "Array.prototype.forEach.call({length: 4294967295}, function () {}); 1"},
    {"reverse of an array-like", "Array.prototype.reverse.call({length: 4294967295}); 1"},
    {"sort of an array-like", "Array.prototype.sort.call({length: 2147483647}); 1"},
    {"sort of equal strings", "var a = 'x,'.repeat(4e6).split(','); a.sort(); a.length", true},
    {"sort of numbers", "var a = []; for (var i = 0; i < 999000; i++) a.push((i * 7919) % 1000003); for (var k = 0; k < 50; k++) a.concat([]).sort(); 1"},
    {"a runaway regular expression", "/(a+)+b/.test(new Array(40).join('a'))", true},
    {"a regular expression over a long text", "new Array(3e7).join('a').replace(/a/g, 'bc').length"},
    {"JSON of a doubling structure", "var a = []; for (var i = 0; i < 40; i++) a = [a, a]; JSON.stringify(a).length", true},
    {"JSON of a long sparse array", "JSON.stringify(new Array(4294967295)).length"},
    {"JSON parse of a long text", "var t = '[' + new Array(2e7).join('1,') + '1]'; var n = 0; for (var i = 0; i < 100; i++) n += JSON.parse(t).length; n", true},
};

// Takes several limits because a native that allocates while it loops may reach the memory cap
// before the limit under test.
bool ended_by(const testing::Ran& r, std::initializer_list<Limit> limits) {
    for (Limit l : limits)
        if (r.limit == l) return true;
    return false;
}

// The work count is the machine-independent bound: each call ends at the
// budget (or at the memory cap first) and the realm runs the next script.
TEST(LongNatives, EndAtTheirWorkBudget) {
    for (const LongCase& c : kLongNatives) {
        // A realm for each case, so memory used by one cannot decide how the next one ends.
        auto ctx = testing::realm();
        ASSERT_TRUE(ctx);
        ctx->set_work_budget(4000000);
        auto r = testing::run(*ctx, c.source);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(ended_by(r, {Limit::Work, Limit::Memory})) << c.what << ": " << r.text;
        // Compares the first line only, since trace lines may follow the message. Without a
        // newline, `find` gives npos and substr takes the whole text.
        if (r.limit == Limit::Work)
            EXPECT_EQ(r.text.substr(0, r.text.find('\n')), limit_text(Limit::Work)) << c.what;
        // Work is noticed at checkpoints, so the count may run past the budget; up to 5,000,000 is
        // accepted for a budget of 4,000,000.
        EXPECT_LE(ctx->work_done(), 4000000u + 1000000u) << c.what;
        // Calls sort, join and JSON again in the same realm, to show that a native stopped halfway
        // leaves them usable. The budget is not set anew, so this passes only if the last run's
        // work does not stop the next one.
        auto next = testing::run(*ctx, "[3, 1, 2].sort().join('') + JSON.stringify({a: [1]})");
        EXPECT_EQ(next.text, "123{\"a\":[1]}") << "after " << c.what;
    }
}

// The run's time limit, given by its cancel flag, stops each call from
// inside: the evaluation ends well within one and a half times the limit.
TEST(LongNatives, EndSoonAfterTheRunIsCancelled) {
    constexpr auto kLimit = 2s;
    for (const LongCase& c : kLongNatives) {
        if (!c.timed) continue;
        auto ctx = testing::realm();
        ASSERT_TRUE(ctx);
        // Shared by the context, which polls it, and the timer thread, which holds its own copy of
        // the pointer.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        ctx->set_cancel(cancel);
        std::thread timer([cancel, kLimit] {
            std::this_thread::sleep_for(kLimit);
            cancel->store(true);
        });
        const auto start = std::chrono::steady_clock::now();
        auto r = testing::run(*ctx, c.source);
        // Taken before the join: a case that ends early at the memory cap would otherwise be
        // charged the timer's full sleep of two seconds.
        const auto took = std::chrono::steady_clock::now() - start;
        timer.join();
        EXPECT_TRUE(ended_by(r, {Limit::Cancelled, Limit::Memory})) << c.what << ": " << r.text;
        // With a limit of two seconds the call must be back in under three.
        EXPECT_LT(took, kLimit * 3 / 2) << c.what;
        // The flag stays true once set, so it has to be detached or the follow-up script would be
        // cancelled as well.
        ctx->set_cancel(nullptr);
        EXPECT_EQ(testing::run(*ctx, "'x,y'.split(',').join('-')").text, "x-y") << "after " << c.what;
    }
}

// Sorting keeps its order with the comparisons made as calls.
TEST(LongNatives, SortKeepsTheDefaultOrder) {
    struct Case {
        const char* source;
        const char* result;
    };
    // Default order compares elements as strings, so 100 sorts before 25 and 25 before 9.
    // Undefined goes behind the values and holes behind that; both join as empty text, which gives
    // the two trailing bars. Strings compare by UTF-16 unit: the emoji starts with 55357 and so
    // precedes U+FF01 (65281), although its code point is higher.
    const Case cases[] = {
        {"[10, 9, 1, 100, 25].sort().join()", "1,10,100,25,9"},
        {"['b', undefined, 'a', , 'c'].sort().length + ':' + ['b', undefined, 'a', , 'c'].sort().join('|')",
         "5:a|b|c||"},
        {"['\\uFF01', '\\uD83D\\uDE00', 'z'].sort().map(function (s) { return s.charCodeAt(0); }).join()",
         "122,55357,65281"},
        {"[3, 1, 2].sort(function (a, b) { return b - a; }).join()", "3,2,1"},
        {"var o = {length: 3, 0: 'c', 1: 'a', 2: 'b'}; Array.prototype.sort.call(o); o[0] + o[1] + o[2]", "abc"},
        {"[{toString: function () { return 'b'; }}, 'a'].sort()[0]", "a"},
        {"[].sort.name + [].sort.length", "sort1"},
        {"try { [2, 1].sort(5); 'no' } catch (e) { e.name }", "TypeError"},
    };
    auto ctx = testing::realm();
    for (const Case& c : cases) EXPECT_EQ(testing::run(*ctx, c.source).text, c.result) << c.source;
}

}  // namespace
}  // namespace dovel_js::engine

namespace dovel_js::engine {
namespace {

// Errors show the error's text and the script's own line, never the
// engine's source positions or its frames' flags.
TEST(ErrorDisplay, NoEngineInternals) {
    // Failures of different origin: an unknown name, a property of null, a native refusing a
    // length of 2^31, an error one call deep, and a parse error raised inside a native.
    const char* sources[] = {"undefinedName + 1", "null.x", "[].indexOf.call({length: 2147483648}, 1)",
                             "function f() { return g(); } f()", "JSON.parse('{')"};
    for (const char* source : sources) {
        auto r = testing::run(source);
        EXPECT_FALSE(r.ok) << source;
        // Duktape's own functions and source files carry this prefix. The next two checks look for
        // flags it prints behind a frame; the bracket in `) internal` keeps the plain word in a
        // message from matching.
        EXPECT_EQ(r.text.find("duk_"), std::string::npos) << source << ": " << r.text;
        EXPECT_EQ(r.text.find(") internal"), std::string::npos) << source << ": " << r.text;
        EXPECT_EQ(r.text.find("preventsyield"), std::string::npos) << source << ": " << r.text;
        EXPECT_NE(r.text.find("\n    at line 1"), std::string::npos) << source << ": " << r.text;
    }
}

}  // namespace
}  // namespace dovel_js::engine
