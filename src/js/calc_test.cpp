// AFSimple_Calculate (number reading, aggregates, result text, work limit)
// and calculateNow (results written, failures rolled back and recorded,
// the count and depth limits, the caller's event restored).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "js/globals.h"
#include "js/job.h"
#include "js/run.h"

namespace dovel_js {
namespace {

// Builds one field of the snapshot. A field can hold no value ({}), an empty text ({""}) or
// several values, as the list box further down does.
model::FieldState field(std::string name, std::vector<std::string> values, std::uint8_t kind = model::kText) {
    model::FieldState f;
    f.name = std::move(name);
    f.values = std::move(values);
    f.kind = kind;
    return f;
}

// Builds a job whose own event is a Keystroke on the field caller, so a test can tell by
// event.name whether calculateNow put that event back. The number in a calcs pair is a position in
// fields: {2, script} calculates the third field.
session::Job job(std::string source, std::vector<model::FieldState> fields = {},
                 std::vector<std::pair<std::size_t, std::string>> calcs = {}, std::vector<std::string> doc = {}) {
    session::Job j;
    j.event = model::Event::field("Keystroke", "caller", "start");
    j.source = std::move(source);
    j.fields = std::make_shared<const std::vector<model::FieldState>>(std::move(fields));
    j.calc_scripts = std::move(calcs);
    j.doc_scripts = std::move(doc);
    return j;
}

// Puts a run into one text to compare. An error wins over a result and is cut to its first line,
// and a run without a result shows as <undefined>.
std::string shown(const model::Outcome& out) {
    if (out.error) return "ERR " + out.error->substr(0, out.error->find('\n'));
    return out.result.value_or("<undefined>");
}

// The checks come in pairs, a script and then the text it must give, so a new check needs both
// entries. The long one looks up the position of several globals and requires them to be present
// and in the listed order, which fixes the order of installation.
TEST(Installation, CalculationGlobalsAndUtil) {
    const char* checks[] = {
        "var d = Object.getOwnPropertyDescriptor(this, 'calculateNow');"
        " [d.writable, d.enumerable, d.configurable, calculateNow.length].join()",
        "true,false,true,0",
        "var d = Object.getOwnPropertyDescriptor(this, 'AFSimple_Calculate');"
        " [d.writable, d.enumerable, d.configurable, AFSimple_Calculate.length].join()",
        "true,false,true,2",
        "var d = Object.getOwnPropertyDescriptor(this, 'util'); [d.writable, d.enumerable, d.configurable].join()",
        "false,false,true",
        "var d = Object.getOwnPropertyDescriptor(util, 'scand'); [d.writable, d.enumerable, d.configurable].join()",
        "true,false,true",
        "Object.getOwnPropertyNames(util).join()",
        "printf,printd,printx,scand,byteToChar",
        "var n = Object.getOwnPropertyNames(this); ['mailDoc', 'calculateNow', 'getPageBox', 'AFSimple_Calculate',"
        " 'syncAnnotScan', 'app', 'util', 'console'].map(function(k) { return n.indexOf(k) }).every("
        "function(v, i, a) { return v >= 0 && (i == 0 || v > a[i - 1]) })",
        "true",
        "typeof calculateNow() + typeof calculateNow(1, 2, 3)",
        "undefinedundefined",
    };
    session::Realm realm;
    // Steps over a whole pair: the even entry is run, the odd one after it is what must come out.
    for (std::size_t i = 0; i < std::size(checks); i += 2) {
        auto out = realm.run_job(job(checks[i]));
        EXPECT_EQ(shown(out), checks[i + 1]) << checks[i];
    }
}

// Text that can't be read as a number gives 0, not an error. With both marks present, the later
// one is the decimal mark, so 1,234.50 and 1.234,5 both read as 1234.5. A lone comma before
// exactly three digits groups thousands, which makes 0,001 read as 1, while 1,23 and 1,2345 take
// it as a decimal comma.
TEST(LenientNumber, Readings) {
    struct C {
        const char* text;
        double value;
    };
    // Parentheses negate once however deep they are: (12) and ((12)) give -12. A parenthesis
    // without its partner is dropped, (-5) negates twice to 5, and a minus before the parenthesis
    // makes the text unreadable. A percent sign is dropped without dividing, and 1e999, too large
    // for a double, gives 0.
    const C cases[] = {
        {"0.50", 0.5},       {"$1,234.50", 1234.5}, {"1.234,5", 1234.5},   {"1 234,5", 1234.5},
        {"1\u00a0234,5", 1234.5}, {"0,001", 1},     {"1,2345", 1.2345},    {"(12)", -12},
        {"((12))", -12},     {"(12", 12},           {"12)", 12},           {"-(5)", 0},
        {"50%", 50},         {"1e3", 1000},         {"1e999", 0},          {"1,2,3", 0},
        {".5", 0.5},         {"5.", 5},             {".", 0},              {"", 0},
        {"   ", 0},          {"abc", 0},            {"Off", 0},            {"\u00a3 12", 12},
        {"\u00a512", 12},    {"12\u20ac", 12},      {"'1'2'", 12},         {"\u3000 7 \u2028", 7},
        {"+4", 4},           {"-4", -4},            {"--4", 0},            {"1e", 0},
        {"1e+2", 100},       {"1E-2", 0.01},        {"0x10", 0},           {"Infinity", 0},
        {"NaN", 0},          {"1,234", 1234},       {"1,23", 1.23},        {"12,5", 12.5},
        {"1.234.567,89", 1234567.89}, {"1,234,567.89", 1234567.89}, {"1.2.3", 0}, {"(-5)", 5},
        {"1e-400", 0},       {"\u2009-3", -3},     {"$", 0},               {"()", 0},
    };
    // The comparison is exact, but 0 and minus zero compare equal, so the sign of a zero result is
    // not checked here.
    for (const auto& c : cases) EXPECT_EQ(globals::lenient_number(c.text), c.value) << c.text;
}

// The text has the shortest digits that read back as the same double, but no exponent at any size.
// That differs from JavaScript's own conversion, which writes 1e+21 and 1.5e-7 where these cases
// expect the digits in full. Minus zero loses its sign.
TEST(JsNumber, Texts) {
    struct C {
        double v;
        const char* text;
    };
    const C cases[] = {
        {3, "3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000"},
        {1.5e-7, "0.00000015"},
        {-0.0, "0"},
        {-0.5, "-0.5"},
        {999999999999999, "999999999999999"},
        {-999999999999999, "-999999999999999"},
        {1e21, "1000000000000000000000"},
        {1234.5678, "1234.5678"},
        {-1e15 - 2, "-1000000000000002"},
    };
    for (const auto& c : cases) EXPECT_EQ(globals::js_number(c.v), c.text) << c.v;
    // The ends of the double range, written out. The largest value is 17 digits and 292 zeros, 309
    // digits in all; the smallest has its 5 at the 324th decimal place, after 323 zeros.
    EXPECT_EQ(globals::js_number(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
    EXPECT_EQ(globals::js_number(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(globals::js_number(-1.5e300), "-15" + std::string(299, '0'));
}

TEST(AfSimpleCalculate, Cases) {
    // The names test where a match ends. The name a covers a, a.b, a.b.c, a.b.0 and a.bc, which is
    // 1.5 + 3 + 4 + 5 + 7 = 20.5, but not ab, whose 100 would stand out in a sum. The field named
    // "a, b" shows that a single text is one name and is not split at commas.
    const std::vector<model::FieldState> fields = {
        field("a", {"1,5"}),   field("b", {"2"}),     field("a.b", {"3"}),   field("a.b.c", {"4"}),
        field("ab", {"100"}),  field("a.b.0", {"5"}), field("a.bc", {"7"}),  field("empty", {}),
        field("word", {"abc"}), field("four", {"4"}), field("neg", {"-0.5"}), field("two", {"2"}),
        field("big", {"1e308"}), field("big2", {"1e308"}), field("mzero", {"-0"}), field("p1", {"0.1"}),
        field("p2", {"0.2"}),  field("blank", {""}),  field("off", {"Off"}), field("a, b", {"9"}),
    };
    struct C {
        const char* source;
        const char* expected;
    };
    // Words and blanks count as 0 and still enter the divisor: four, blank and off average to 4 /
    // 3. Names that overlap count twice, so a.b and a together give 12 + 20.5 = 32.5. Null and
    // undefined entries are passed over. An operation must match exactly, so sum and " SUM" give
    // 0, as does a result that is not finite, such as 1e308 + 1e308. The two long arrays sit on
    // either side of the length check: 1,048,576 entries pass it and then meet the work limit.
    const C cases[] = {
        {"AFSimple_Calculate('SUM', new Array('a', 'b'))", "22.5"},  // a and every a.x, then b
        {"AFSimple_Calculate('SUM', new Array('p1', 'p2'))", "0.30000000000000004"},
        {"AFSimple_Calculate('SUM', 'four')", "4"},
        {"AFSimple_Calculate('SUM', 'a, b')", "9"},
        {"AFSimple_Calculate('SUM', 'four, two')", "0"},
        {"AFSimple_Calculate('SUM', [])", "0"},
        {"AFSimple_Calculate('SUM')", "0"},
        {"AFSimple_Calculate('SUM', null)", "0"},
        {"AFSimple_Calculate('PRD', [])", "0"},
        {"AFSimple_Calculate('PRD', ['nothing'])", "0"},
        {"AFSimple_Calculate('PRD', ['empty'])", "0"},
        {"AFSimple_Calculate('PRD', ['four', 'two'])", "8"},
        {"AFSimple_Calculate('AVG', ['four', 'word'])", "2"},
        {"AFSimple_Calculate('AVG', ['four', 'blank', 'off'])", "1.3333333333333333"},
        {"AFSimple_Calculate('AVG', [])", "0"},
        {"AFSimple_Calculate('MIN', ['neg', 'two'])", "-0.5"},
        {"AFSimple_Calculate('MAX', ['neg', 'two'])", "2"},
        {"AFSimple_Calculate('MIN', [])", "0"},
        {"AFSimple_Calculate('MAX', ['four', 'four'])", "4"},
        {"AFSimple_Calculate('SUM', ['four', 'four'])", "8"},
        {"AFSimple_Calculate('SUM', ['a.b'])", "12"},    // a.b, a.b.c, a.b.0, not a.bc
        {"AFSimple_Calculate('SUM', ['a.b', 'a'])", "32.5"},
        {"AFSimple_Calculate('SUM', ['big', 'big2'])", "0"},
        {"AFSimple_Calculate('PRD', ['big', 'big2', 'mzero'])", "0"},
        {"AFSimple_Calculate('SUM', ['mzero'])", "0"},
        {"AFSimple_Calculate('sum', ['four'])", "0"},
        {"AFSimple_Calculate('SUMS', ['four'])", "0"},
        {"AFSimple_Calculate(' SUM', ['four'])", "0"},
        {"AFSimple_Calculate(null, ['four'])", "0"},
        {"AFSimple_Calculate('SUM', ['four', null, undefined])", "4"},
        {"AFSimple_Calculate('SUM', {toString: function() { return 'two' }})", "2"},
        {"typeof AFSimple_Calculate('SUM', ['four'])", "string"},
        {"AFSimple_Calculate.length + ',' + calculateNow.length", "2,0"},
        {"AFSimple_Calculate({toString: function() { throw new Error('op') }}, ['four'])", "ERR Error: op"},
        {"AFSimple_Calculate('SUM', [{toString: function() { throw new Error('el') }}])", "ERR Error: el"},
        {"var a = []; a.length = 1048577; AFSimple_Calculate('SUM', a)",
         "ERR TypeError: array length exceeds 1048576"},
        {"var a = []; a.length = 1048576; AFSimple_Calculate('SUM', a)",
         "ERR TypeError: calculation field lookup exceeds its work limit"},
        {"var s = 'x'; while (s.length < 33554433) s = s + s; AFSimple_Calculate('SUM', [s])",
         "ERR TypeError: string array byte limit exceeded"},
        {"event.value = 'kept'; AFSimple_Calculate('SUM', ['four']) + event.value", "4kept"},
    };
    // One realm runs the cases in turn, those that throw included, so a failure that carried over
    // into the next run would show up there.
    session::Realm realm;
    for (const auto& c : cases) {
        auto out = realm.run_job(job(c.source, fields));
        EXPECT_EQ(shown(out), c.expected) << c.source;
        // AFSimple_Calculate returns its text and writes no field. Storing the result is left to
        // the script or to calculateNow.
        EXPECT_TRUE(out.changed.empty()) << c.source;
    }
}

// The work of a call is its name length plus one, times the number of fields, added up over the
// run. Joining 16,384 empty entries gives a name of 16,383 characters, so a single name against
// 1,000 fields is enough to come close to the limit.
TEST(AfSimpleCalculate, WorkLimit) {
    std::vector<model::FieldState> fields;
    for (int i = 0; i < 1000; ++i) fields.push_back(field("f" + std::to_string(i), {"1"}));
    const std::string name = "var n = new Array(16384).join('x');";
    session::Realm realm;
    // (16,383 + 1) x 1,000 = 16,384,000: within the limit.
    auto one = realm.run_job(job(name + "AFSimple_Calculate('SUM', [n])", fields));
    // No field has the long name, so the sum is 0. The call was still charged for looking.
    EXPECT_EQ(shown(one), "0");
    EXPECT_FALSE(one.calculation_stopped);
    // A second call passes it; the run ends stopped even when caught.
    auto two = realm.run_job(job(name + "AFSimple_Calculate('SUM', [n]);"
                                        "try { AFSimple_Calculate('SUM', [n]) } catch (e) { e.message }",
                                 fields));
    // The script caught the refusal, yet the run reports the general stop text in place of the
    // script's result.
    EXPECT_EQ(shown(two), "ERR script calculation work limit exceeded");
    EXPECT_TRUE(two.calculation_stopped);
    // The first call uses an unknown operation and is charged all the same. One lookup of this
    // name fits the limit, as shown above, so the run could not stop here if sum had been free.
    auto caught = realm.run_job(job(name + "AFSimple_Calculate('sum', [n]);"
                                           "var m = ''; try { AFSimple_Calculate('SUM', []) } catch (e) { m = e.message }"
                                           "try { AFSimple_Calculate('SUM', [n]) } catch (e) { m += '|' + e.message } m",
                                    fields));
    EXPECT_EQ(shown(caught), "ERR script calculation work limit exceeded");
    // The next run starts its work at 0 again.
    auto next = realm.run_job(job(name + "AFSimple_Calculate('SUM', [n])", fields));
    EXPECT_EQ(shown(next), "0");
    // The charge is taken before any comparison: a wide call is refused
    // whatever it would have found.
    auto wide = realm.run_job(job("var a = []; for (var i = 0; i < 20000; i++) a.push('f' + i);"
                                  "try { AFSimple_Calculate('SUM', a) } catch (e) { e.name + ': ' + e.message }",
                                  fields));
    // By the same count, the 20,000 short names come to 128,890 units, and against 1,000 fields to
    // 128,890,000, about eight times the single call that was allowed.
    EXPECT_TRUE(wide.calculation_stopped);
    ASSERT_TRUE(wide.error);
}

TEST(CalculateNow, ResultsAndRollback) {
    // The calculations below name their target by position: a is 0, b 1, total 2, check 3 and list
    // 4.
    const std::vector<model::FieldState> fields = {
        field("a", {"1"}), field("b", {"2"}), field("total", {""}), field("check", {"Off"}, model::kCheckbox),
        field("list", {"x", "y"}, model::kListbox)};
    // changed holds the written fields with their final values, in order, and console the first
    // line of each recorded message.
    struct C {
        const char* name;
        std::vector<std::pair<std::size_t, std::string>> calcs;
        const char* source;
        const char* result;
        std::vector<std::pair<std::string, std::vector<std::string>>> changed;
        std::vector<std::string> console;
    };
    // A calculation's value is stored after its script ends, and not if rc is false or value was
    // never set. Null stores an empty text in a text field, while Off leaves a checkbox with no
    // values. A script that throws loses its own writes and leaves a console line, and the next
    // one still runs. The point returned to is the start of that script: total goes back to first,
    // the result before it, not to its opening value.
    const C cases[] = {
        {"no calculations", {}, "var e = event; calculateNow(); (event === e) + ''", "true", {}, {}},
        {"sum written", {{2, "event.value = AFSimple_Calculate('SUM', new Array('a', 'b'));"}},
         "calculateNow(); getField('total').value", "3", {{"total", {"3"}}}, {}},
        {"calculate event", {{2, "event.value = [event.name, event.type, event.value, event.target.name,"
                                 " event.targetName].join('|')"}},
         "calculateNow()", "<undefined>", {{"total", {"Calculate|Field||total|total"}}}, {}},
        {"index past the end skipped", {{9, "event.value = 1"}, {2, "event.value = 5"}},
         "calculateNow()", "<undefined>", {{"total", {"5"}}}, {}},
        {"rc false keeps the field", {{2, "event.value = 9; event.rc = false"}}, "calculateNow()", "<undefined>",
         {}, {}},
        {"value never set", {{2, "event.rc = true"}}, "calculateNow()", "<undefined>", {}, {}},
        {"null writes empty", {{0, "event.value = null"}}, "calculateNow()", "<undefined>", {{"a", {""}}}, {}},
        {"checkbox kind", {{3, "event.value = 'Off'"}}, "calculateNow()", "<undefined>", {{"check", {}}}, {}},
        {"list kind", {{4, "event.value = 'z'"}}, "calculateNow()", "<undefined>", {{"list", {"z"}}}, {}},
        {"throwing script rolled back",
         {{0, "getField('b').value = 'changed'; throw new Error('bad')"}, {2, "event.value = 'next'"}},
         "var r = calculateNow(); typeof r", "undefined", {{"total", {"next"}}},
         {"Calculate a: Error: bad"}},
        {"earlier results kept over a rollback",
         {{2, "event.value = 'first'"}, {0, "getField('total').value = 'lost'; throw 'plain'"}},
         "calculateNow()", "<undefined>", {{"total", {"first"}}}, {"Calculate a: plain"}},
        {"caller's event back after a throw",
         {{0, "throw new Error('x')"}},
         "var e = event; calculateNow(); (event === e) + event.name", "trueKeystroke", {},
         {"Calculate a: Error: x"}},
        {"nested calls",
         {{2, "event.value = (Number(getField('total').value) || 0) + 1"}},
         "calculateNow(); calculateNow(); getField('total').value", "2", {{"total", {"2"}}}, {}},
    };
    // A new realm for each case keeps the state left by one from reaching the next.
    for (const auto& c : cases) {
        session::Realm realm;
        auto out = realm.run_job(job(c.source, fields, c.calcs));
        EXPECT_EQ(shown(out), c.result) << c.name;
        std::vector<std::pair<std::string, std::vector<std::string>>> changed;
        for (const auto& f : out.changed) changed.emplace_back(f.name, f.values);
        EXPECT_EQ(changed, c.changed) << c.name;
        std::vector<std::string> console;
        // Messages are compared by their first line; whatever follows a line break is not checked.
        for (const auto& line : out.console) console.push_back(line.substr(0, line.find('\n')));
        EXPECT_EQ(console, c.console) << c.name;
    }
}

// These runs share a realm and stop one after another, so they also show that the stop flag, depth
// and count begin afresh with the next job.
TEST(CalculateNow, Limits) {
    const std::vector<model::FieldState> fields = {field("a", {"1"}), field("b", {""})};
    session::Realm realm;
    // Depth: every calculation calls calculateNow again; the ninth call is
    // refused and every enclosing call rethrows.
    auto deep = realm.run_job(job("try { calculateNow() } catch (e) { e.message }", fields,
                                  {{1, "calculateNow(); event.value = 'x'"}}));
    EXPECT_EQ(shown(deep), "ERR script calculation work limit exceeded");
    EXPECT_TRUE(deep.calculation_stopped);
    // The inner calculateNow throws before the script reaches its assignment, so no level has a
    // value to store.
    EXPECT_TRUE(deep.changed.empty());
    auto deep_message = realm.run_job(job("var m; try { calculateNow() } catch (e) { m = e.message } m", fields,
                                          {{1, "calculateNow()"}}));
    EXPECT_TRUE(deep_message.calculation_stopped);
    // The refusal passes up through the calculations without being recorded. An ordinary throw
    // would have left a line starting with "Calculate b:".
    EXPECT_TRUE(deep_message.console.empty());
    // The message seen by the script is the depth refusal.
    auto seen = realm.run_job(job("var m; try { calculateNow() } catch (e) { m = e.message } m; m", fields,
                                  {{1, "calculateNow()"}}));
    EXPECT_EQ(seen.error.value_or(""), "script calculation work limit exceeded");
    // Count: 4,096 scripts per job.
    auto count = realm.run_job(job("var n = 0; try { for (var i = 0; i < 5000; i++) { calculateNow(); n++ } }"
                                   " catch (e) { n + ' ' + e.message }",
                                   fields, {{1, "event.value = 'v'"}}));
    EXPECT_TRUE(count.calculation_stopped);
    EXPECT_EQ(count.error.value_or(""), "script calculation work limit exceeded");
    // The second pair names position 7 in a list of two fields and is skipped, so the text
    // "skipped" is not run as a script.
    auto count_seen = realm.run_job(job("var n = 0, m = ''; try { for (var i = 0; i < 5000; i++) { calculateNow(); n++ } }"
                                        " catch (e) { m = n + ' ' + e.message }"
                                        "try { calculateNow() } catch (e) { m += '|' + e.message } m",
                                        fields, {{1, "event.value = 'v'"}, {7, "skipped"}}));
    ASSERT_EQ(count_seen.console.size(), 0u);
    // Counted across the Open run and the main run of a job.
    session::Realm fresh;
    auto across = fresh.run_job(job("var n = 0; try { for (var i = 0; i < 5000; i++) { calculateNow(); n++ } }"
                                    " catch (e) { } n",
                                    fields, {{1, "event.value = 'v'"}},
                                    {"for (var i = 0; i < 96; i++) calculateNow();"}));
    EXPECT_EQ(across.error.value_or(""), "script calculation work limit exceeded");
}

// A stopped run ends with the general stop text, which hides what the script itself saw. The
// script therefore prints both caught messages to the console, and the test reads them from there.
TEST(CalculateNow, StopFlagAndMessages) {
    const std::vector<model::FieldState> fields = {field("a", {"1"}), field("b", {""})};
    struct C {
        const char* name;
        std::vector<std::pair<std::size_t, std::string>> calcs;
        const char* source;
        std::string seen;  // what the calling script caught
    };
    // The first refusal may have its own wording, for depth or for an overlong source. The count
    // case uses up its 4,096 scripts in the loop, so the call under test is one too many. The
    // AFSimple_Calculate cases pass eleven names of 999,999 characters against two fields, 11 x
    // 1,000,000 x 2 = 22,000,000 units, which is over the work limit. In the last case the
    // calculation swallows that error and sets a value, and calculateNow still throws.
    const C cases[] = {
        {"depth", {{1, "calculateNow()"}}, "", "calculateNow recursion limit exceeded"},
        {"refused source", {{1, std::string(262145, ' ')}}, "", run::too_long_text(262145)},
        {"count", {{1, "event.value = 1"}}, "for (var i = 0; i < 4096; i++) calculateNow();",
         "script calculation work limit exceeded"},
        {"after AFSimple_Calculate stopped", {{1, "event.value = 1"}},
         "var n = new Array(1000000).join('x'); try { AFSimple_Calculate('SUM', [n, n, n, n, n, n, n, n, n, n, n]) }"
         " catch (e) {}",
         "script calculation work limit exceeded"},
        {"stop flag inside a calculation", {{1, "var n = new Array(1000000).join('x');"
                                               "try { AFSimple_Calculate('SUM', [n, n, n, n, n, n, n, n, n, n, n]) }"
                                               " catch (e) {} event.value = 2"}},
         "", "script calculation work limit exceeded"},
    };
    for (const auto& c : cases) {
        session::Realm realm;
        std::string source = std::string(c.source) + "var m = 'none'; try { calculateNow() } catch (e) { m = e.message }"
                                                     " var again = ''; try { calculateNow() } catch (e) { again = e.message }"
                                                     " console.println(m); console.println(again)";
        auto out = realm.run_job(job(source, fields, c.calcs));
        // Must stop the test here: with fewer than two lines, size() - 2 would wrap around and
        // index past the end.
        ASSERT_GE(out.console.size(), 2u) << c.name;
        EXPECT_EQ(out.console[out.console.size() - 2], c.seen) << c.name;
        // Once the run is stopped, a further call gets the general text, whatever reason the first
        // one gave.
        EXPECT_EQ(out.console.back(), "script calculation work limit exceeded") << c.name;
        EXPECT_TRUE(out.calculation_stopped) << c.name;
        EXPECT_EQ(out.error.value_or(""), "script calculation work limit exceeded") << c.name;
    }
}

// An endless loop inside a calculation ends the whole job. The script's catch does not get the
// error, the calculation listed after it does not run, and nothing is rolled back into a console
// line as an ordinary throw would be.
TEST(CalculateNow, EngineLimitsPassThrough) {
    const std::vector<model::FieldState> fields = {field("a", {"1"}), field("b", {""})};
    session::Realm realm;
    auto out = realm.run_job(job("try { calculateNow() } catch (e) { 'caught' }", fields,
                                 {{1, "while (true) {}"}, {0, "event.value = 'never'"}}));
    ASSERT_TRUE(out.error);
    // rfind with position 0 tests that the error starts with this text and leaves the rest of the
    // message open.
    EXPECT_EQ(out.error->rfind("RuntimeLimitError: reached the maximum number of iteration loops", 0), 0u)
        << *out.error;
    EXPECT_TRUE(out.incomplete);
    EXPECT_TRUE(out.console.empty());
    EXPECT_TRUE(out.changed.empty());
}

// The 70 resetForm calls run past that function's own limit, and the calculation catches each
// refusal. What follows is an ordinary throw, so the difference in treatment comes from the flag
// alone.
TEST(CalculateNow, ResetLimitFlagPassesErrorsOn) {
    const std::vector<model::FieldState> fields = {field("a", {"1"}), field("b", {"2"})};
    session::Realm realm;
    // Once resetForm refused a call for its limit, a throwing calculation
    // script is not rolled back or recorded: its error ends the call.
    auto out = realm.run_job(job("var m = ''; try { calculateNow() } catch (e) { m = e.message } m", fields,
                                 {{0, "for (var i = 0; i < 70; i++) { try { resetForm() } catch (e) {} }"
                                      " getField('b').value = 'kept'; throw new Error('after')"}}));
    // This is the run's result, not its error: calculateNow passed the exception on and the
    // calling script caught it.
    EXPECT_EQ(shown(out), "after");
    EXPECT_TRUE(out.reset_limited);
    EXPECT_TRUE(out.console.empty());
    // Nothing undone: the script's own write stays.
    ASSERT_FALSE(out.changed.empty());
    // The last entry is the one checked, because the reset calls may have put changes ahead of it.
    EXPECT_EQ(out.changed.back().name, "b");
    EXPECT_EQ(out.changed.back().values, std::vector<std::string>{"kept"});
}

// A throwing calculation adds one console line, so 1,005 calls give 1,005 lines. The first 1,000
// are kept, the other 5 are counted in a closing notice, and that makes 1,001. The calls stay
// below the limit of 4,096 scripts, so the script still reaches done.
TEST(CalculateNow, ConsoleLimit) {
    const std::vector<model::FieldState> fields = {field("a", {"1"})};
    session::Realm realm;
    auto out = realm.run_job(job("for (var i = 0; i < 1005; i++) calculateNow(); 'done'", fields,
                                 {{0, "throw 1"}}));
    EXPECT_EQ(shown(out), "done");
    ASSERT_EQ(out.console.size(), 1001u);
    EXPECT_EQ(out.console.front(), "Calculate a: 1");
    EXPECT_EQ(out.console.back(),
              "the script's messages, console lines and requests passed their limits; 5 more were left out");
}

// Reading rc and turning value into text happen after the calculation script has ended. An error
// there goes to the caller of calculateNow, unlike a throw in the script itself, which is recorded
// and passed over.
TEST(CalculateNow, EventAccessorAndFailingReads) {
    const std::vector<model::FieldState> fields = {field("a", {"1"})};
    struct C {
        const char* name;
        const char* calc;
        const char* source;
        const char* expected;
    };
    // Appending event.name inside the catch shows that the caller's event is back before the error
    // arrives: conv is followed by Keystroke, not Calculate. In the last case the calculation
    // assigns 5 to event, and the caller still finds its own event object afterwards.
    const C cases[] = {
        {"value conversion throws", "event.value = {toString: function() { throw new Error('conv') }}",
         "try { calculateNow() } catch (e) { e.message + (event.name) }", "convKeystroke"},
        {"rc getter throws",
         "Object.defineProperty(event, 'rc', {get: function() { throw new Error('rc') }}); event.value = 1",
         "try { calculateNow() } catch (e) { e.message + (event.name) }", "rcKeystroke"},
        {"event replaced inside", "event = 5; event.value = 3", "calculateNow(); typeof event + event.name",
         "objectKeystroke"},
    };
    for (const auto& c : cases) {
        session::Realm realm;
        auto out = realm.run_job(job(c.source, fields, {{0, c.calc}}));
        EXPECT_EQ(shown(out), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace dovel_js
