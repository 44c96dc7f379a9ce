// toSource: literals of strings, numbers, arrays and plain objects, and each
// refusal at its limit.
#include <gtest/gtest.h>

#include <string>

#include "js/source.h"
#include "js/test_context.h"

namespace dovel_js::source {
namespace {

// install runs inside protect, which hands an engine error back as a failed result. EXPECT_TRUE
// records such a failure without stopping, so the realm is returned either way.
std::unique_ptr<engine::Context> realm_with_to_source() {
    auto c = testing::realm();
    auto p = c->protect([&] { install(c->duk()); });
    EXPECT_TRUE(p);
    return c;
}

// The result of `expr.toSource()`, or the message of its error.
std::string to_source_of(engine::Context& c, const std::string& setup, const std::string& expr) {
    // The parentheses make {a: 1} an object literal; at the start of a statement it would be a
    // block. Setup stands outside the try, so an error thrown there comes back as "failed: ",
    // while an error of toSource itself is caught and becomes ordinary text beginning with "error:
    // ".
    auto r = testing::run(c, setup + "; try { (" + expr + ").toSource(); } catch (e) { 'error: ' + e.message }");
    return r.ok ? r.text : "failed: " + r.text;
}

TEST(ToSource, Writes) {
    auto c = realm_with_to_source();
    struct Case {
        const char* setup;
        const char* expr;
        std::string text;
    };
    // Rows share one realm, so each setup assigns the variables its expression reads. [s, s] is
    // accepted because a repeated object is no cycle. A hole comes out as undefined and -0 as 0,
    // symbol keys are left out, a non-enumerable member is written, and a getter is replaced by
    // the value it returns. Integer keys come first in ascending order, then b and a as inserted.
    const Case cases[] = {
        {"", "'q\"b\\\\t\\tl\\nu\\u2028'", "\"q\\\"b\\\\t\\tl\\nu\\u2028\""},
        {"", "'\\u0001\\u007f\\u0085\\u00a0\\u00e9'", "\"\\u0001\\u007f\\u0085\xC2\xA0\xC3\xA9\""},
        {"", "'\\r\\u2029'", "\"\\r\\u2029\""},
        {"", "{a: 1, b: true}", "({\"a\":1, \"b\":true})"},
        {"", "{}", "({})"},
        {"", "[]", "[]"},
        {"", "[1, , 3]", "[1, undefined, 3]"},
        {"", "[null, undefined, 'x', 1.5, NaN, -Infinity, -0]", "[null, undefined, \"x\", 1.5, NaN, -Infinity, 0]"},
        {"var o = Object.create(null); o.k = 'v'", "[o]", "[({\"k\":\"v\"})]"},
        {"var s = {x: 1}", "[s, s]", "[({\"x\":1}), ({\"x\":1})]"},
        {"var o = {b: 1}; o[2] = 'two'; o.a = 3; o[1] = 'one'", "o", "({\"1\":\"one\", \"2\":\"two\", \"b\":1, \"a\":3})"},
        {"var o = {}; Object.defineProperty(o, 'hidden', {value: 4, enumerable: false})", "o", "({\"hidden\":4})"},
        {"var o = {get g() { return 'got'; }}", "o", "({\"g\":\"got\"})"},
        {"var o = {v: 1}; o[Symbol('s')] = 2", "o", "({\"v\":1})"},
        {"", "1.5", "1.5"},
        {"", "true", "true"},
        {"", "'\\uD800'", "\"\\\\uD800\""},
        {"", "{'a\"b': [1, {c: []}]}", "({\"a\\\"b\":[1, ({\"c\":[]})]})"},
    };
    for (const Case& k : cases) EXPECT_EQ(to_source_of(*c, k.setup, k.expr), k.text) << k.expr;
}

TEST(ToSource, Refusals) {
    auto c = realm_with_to_source();
    struct Case {
        const char* setup;
        const char* expr;
        const char* message;
    };
    // The array itself counts as a value, so 10,000 elements make 10,001. A member of the form [i]
    // costs two: the object and 4,999 members use 9,999, the next array takes the last one and its
    // element no longer fits. 1,048,575 characters plus two quotes pass the byte limit by one;
    // 1,048,574 fill it exactly and leave no room for brackets. JSON.parse makes __proto__ an own
    // property, where a literal would set the prototype.
    const Case cases[] = {
        {"", "function () {}", "toSource: functions can't be written"},
        {"", "{f: function () {}}", "toSource: functions can't be written"},
        {"var o = {}; o.self = o", "o", "toSource: the value refers to itself"},
        {"var a = []; a.push([a])", "a", "toSource: the value refers to itself"},
        {"var p = {x: 1}", "Object.create(p)",
         "toSource: only plain objects, arrays, strings, numbers, booleans, null and undefined can be written"},
        {"", "new Date(0)",
         "toSource: only plain objects, arrays, strings, numbers, booleans, null and undefined can be written"},
        {"", "/re/", "toSource: only plain objects, arrays, strings, numbers, booleans, null and undefined can be written"},
        {"", "[new Boolean(true)]",
         "toSource: only plain objects, arrays, strings, numbers, booleans, null and undefined can be written"},
        {"var o = JSON.parse('{\"__proto__\": 1}')", "o", "toSource: a property named __proto__ can't be written"},
        {"var a = new Array(10000)", "a", "toSource: the array is too long"},
        {"var s = new Array(1048576).join('x')", "s", "toSource: the result would be too long"},
        {"var s = new Array(1048575).join('x')", "[s]", "toSource: the result would be too long"},
        {"var o = {}; for (var i = 0; i < 10000; i++) o['k' + i] = i", "o", "toSource: the value has too many parts"},
        {"var o = {}; for (var i = 0; i < 5001; i++) o['k' + i] = [i]", "o", "toSource: the array is too long"},
        {"var o = {get g() { throw new Error('getter'); }}", "o", "getter"},
        {"", "[Symbol('s')]", nullptr},
    };
    for (const Case& k : cases) {
        const std::string got = to_source_of(*c, k.setup, k.expr);
        // A null message asks just for the "error: " prefix, so the wording is left open; a
        // "failed: " result still doesn't pass.
        if (k.message)
            EXPECT_EQ(got, std::string("error: ") + k.message) << k.expr;
        else
            EXPECT_EQ(got.rfind("error: ", 0), 0u) << k.expr << ": " << got;
    }
}

TEST(ToSource, Limits) {
    auto c = realm_with_to_source();
    // 64 nested arrays are written, 65 are refused.
    EXPECT_EQ(to_source_of(*c, "var a = []; for (var i = 1; i < 64; i++) a = [a]", "a"),
              std::string(64, '[') + std::string(64, ']'));
    // a is already one array before the loop, so 64 rounds make 65 levels.
    EXPECT_EQ(to_source_of(*c, "var a = []; for (var i = 1; i < 65; i++) a = [a]", "a"),
              "error: toSource: the value is nested too deeply");
    // 9,999 numbers and the array: 10,000 values.
    const std::string many = to_source_of(*c, "var a = []; for (var i = 0; i < 9999; i++) a.push(0)", "a");
    // Two brackets, 9,999 digits and 9,998 separators of two characters make 29,997.
    EXPECT_EQ(many.size(), 2 + 9999 + 9998 * 2u);
    // An object of 9,999 members and itself: 10,000 values.
    EXPECT_EQ(to_source_of(*c, "var o = {}; for (var i = 0; i < 9999; i++) o['k' + i] = i", "o").rfind("({", 0), 0u);
    // A string of 1,048,574 characters: exactly 1,048,576 bytes quoted.
    EXPECT_EQ(to_source_of(*c, "var s = new Array(1048575).join('x')", "s").size(), 1048576u);
}

TEST(ToSource, InstalledOnTheObjectPrototype) {
    auto c = realm_with_to_source();
    // The function's name is empty, which is why the joined text ends in a comma.
    EXPECT_EQ(testing::run(*c, "var d = Object.getOwnPropertyDescriptor(Object.prototype, 'toSource');"
                               "[d.writable, d.enumerable, d.configurable, typeof d.value, d.value.name].join()")
                  .text,
              "true,false,true,function,");
    EXPECT_EQ(testing::run(*c, "'abc'.toSource()").text, "\"abc\"");
    EXPECT_EQ(testing::run(*c, "(5).toSource()").text, "5");
    EXPECT_EQ(testing::run(*c, "var k = []; for (var p in {}) k.push(p); k.length").text, "0");
    EXPECT_EQ(quote("a\"b"), "\"a\\\"b\"");
}

}  // namespace
}  // namespace dovel_js::source
