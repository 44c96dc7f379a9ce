// One run in a kept realm: the installed objects and their attributes, the
// event object and the results read back, document-level scripts and the
// Open run, realm reuse and its budget, prompts and the collected output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/format.h"
#include "js/globals.h"
#include "js/interaction.h"
#include "js/job.h"
#include "js/run.h"

namespace dovel_js {
namespace {

using session::Job;
using session::Realm;

// The event starts with value "start" and change "ch"; tests look for these two when a script has
// left them alone or has failed.
Job job(std::string source, std::vector<std::string> doc_scripts = {}) {
    Job j;
    j.event = model::Event::field("Keystroke", "f", "start");
    j.event.change = "ch";
    j.source = std::move(source);
    j.doc_scripts = std::move(doc_scripts);
    return j;
}

// With channel true an empty answer list still means that prompts are asked and go unanswered;
// with channel false no channel exists at all. The interaction host outlives the realm, so it is
// cleared again before returning.
model::Outcome run(std::string source, std::vector<std::string> answers = {}, bool channel = false) {
    interaction::set_host(channel ? std::optional(interaction::answer_from(std::move(answers))) : std::nullopt);
    Realm realm;
    auto out = realm.run_job(job(std::move(source)));
    interaction::set_host(std::nullopt);
    return out;
}

// An empty `result` means the completion was undefined or the run failed. When both optionals are
// empty the run must end well with undefined.
struct ResultCase {
    const char* name;
    const char* source;
    std::optional<std::string> result;
    std::optional<std::string> error;  // prefix
};

TEST(RunInContext, InstalledObjectsAndResults) {
    // Assignments differ by object: border.s takes the new text, while viewerType, display.hidden
    // and app silently keep theirs. The timer case joins 0 keys to "undefined", which shows that
    // the timer's source has not run when the script reads x. For dkGray, element 1 is 0.25 and
    // element 0 is "G", hence "0.25G".
    const ResultCase cases[] = {
        {"no xfa_installed without XFA", "typeof xfa_installed", "undefined", {}},
        {"xfa_version", "xfa_version", "3.5", {}},
        {"viewer versions", "app.viewerVersion + ',' + app.formsVersion", "24,24", {}},
        {"viewerType stays", "app.viewerType = 'x'; app.viewerType", "Exchange-Pro", {}},
        {"platform and language", "app.platform + app.language + app.viewerVariation", "WINENUFull", {}},
        {"border.s writable", "border.s = 'q'; border.s + border.d + border.u", "qdashedunderline", {}},
        {"display.hidden stays 1", "display.hidden = 7; display.hidden", "1", {}},
        {"display is constant", "Object.getOwnPropertyDescriptor(display, 'noView').configurable", "false", {}},
        {"app not enumerable", "Object.keys(this).indexOf('app')", "-1", {}},
        {"event enumerable", "Object.keys(this).indexOf('event') >= 0", "true", {}},
        {"app not writable", "app = 4; typeof app", "object", {}},
        {"app configurable", "delete console; typeof console", "undefined", {}},
        {"lengths", "[app.alert.length, app.beep.length, app.response.length, app.launchURL.length,"
                    " app.popUpMenuEx.length, app.execMenuItem.length, app.setTimeOut.length,"
                    " app.clearInterval.length, console.println.length, console.clear.length].join()",
         "1,0,1,2,0,1,2,1,1,0", {}},
        {"one timer native", "app.setTimeOut === app.setInterval", "true", {}},
        {"timer returns an empty object", "var t = app.setTimeOut('x = 1', 10); Object.keys(t).length + typeof x",
         "0undefined", {}},
        {"colour order", "Object.keys(color).join()",
         "transparent,black,white,red,green,blue,cyan,magenta,yellow,dkGray,gray,ltGray", {}},
        {"dkGray", "color.dkGray[1] + color.dkGray[0]", "0.25G", {}},
        {"convert and equal", "typeof color.convert + typeof color.equal", "functionfunction", {}},
        {"toSource installed", "({a: 1}).toSource()", "({\"a\":1})", {}},
        {"null completion", "null", "", {}},
        {"undefined completion", "undefined", std::nullopt, {}},
        {"event of a field", "[event.name, event.type, event.value, event.change, event.changeEx, event.willCommit,"
                             " event.rc, event.target, event.targetName, event.selStart, event.selEnd,"
                             " event.commitKey, event.modifier, event.shift].join('|')",
         "Keystroke|Field|start|ch|ch|true|true|[object Object]|f|0|0|0|false|false", {}},
        {"event value keeps the number", "event.value = 5; typeof event.value", "number", {}},
        {"event replaced", "event = 5; event", "5", {}},
        {"getters and catch", "try { undefinedThing } catch (e) { 'caught' }", "caught", {}},
        {"thrown", "throw new TypeError('bad')", std::nullopt, "TypeError: bad"},
        {"loops", "app.alert('a'); while (true) {}", std::nullopt,
         "RuntimeLimitError: reached the maximum number of iteration loops on this execution"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run(c.source);
        EXPECT_EQ(out.result, c.result);
        if (c.error) {
            ASSERT_TRUE(out.error);
            // Only the start is compared, since the error text may go on after the message.
            EXPECT_EQ(out.error->substr(0, std::string(*c.error).size()), *c.error);
        } else {
            // The streamed text is evaluated only when the comparison fails, and then the error
            // holds a value, so the dereference is sound.
            EXPECT_EQ(out.error, std::nullopt) << *out.error;
        }
    }
}

TEST(RunInContext, EventResults) {
    struct Case {
        const char* source;
        bool rc;
        std::string value;
        bool value_set;
        std::string change;
    };
    // The text 'false' is truthy, so rc stays true. Replacing `event` by 5 does not matter to the
    // results, as they are read from the first object, still reachable through e. In the last case
    // rc was set to false before the throw, yet comes back true because nothing is read after a
    // failure.
    const Case cases[] = {
        {"", true, "start", false, "ch"},
        {"event.rc = 0", false, "start", false, "ch"},
        {"event.rc = 'false'", true, "start", false, "ch"},
        {"event.value = 5", true, "5", true, "ch"},
        {"event.value = 'start'", true, "start", true, "ch"},
        {"event.change = 'x'", true, "start", false, "x"},
        {"var e = event; event = 5; e.rc = false; e.value = 'v'", false, "v", true, "ch"},
        {"event.rc = false; throw 1", true, "start", false, "ch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto out = run(c.source);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.value, c.value);
        EXPECT_EQ(out.value_set, c.value_set);
        EXPECT_EQ(out.change_text, c.change);
    }
}

TEST(RunInContext, LoopLimitSetsIncompleteAndKeepsAlerts) {
    // The alert raised before the endless loop must survive the limit, and only a runtime limit
    // marks the run incomplete; an ordinary thrown error does not.
    auto out = run("app.alert('before'); for (;;) {}");
    EXPECT_TRUE(out.incomplete);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].text, "before");
    auto thrown = run("throw new Error('x')");
    EXPECT_FALSE(thrown.incomplete);
}

TEST(RunInContext, CollectedOutputAndLimits) {
    // Of 103 alerts 100 are kept. The 3 dropped ones are summed up in a single line after the
    // script's own two console lines, which makes three.
    auto out = run("for (var i = 0; i < 103; i++) app.alert('a' + i); console.println(); console.println('x')");
    EXPECT_EQ(out.messages.size(), 100u);
    ASSERT_EQ(out.console.size(), 3u);
    EXPECT_EQ(out.console[0], "");
    EXPECT_EQ(out.console[2],
              "the script's messages, console lines and requests passed their limits; 3 more were left out");
    // Clearing empties the list and makes room for "z", but it does not reset the count of dropped
    // lines, so the summary still follows as the second entry.
    auto lines = run("for (var i = 0; i < 1001; i++) console.println(i); console.clear(); console.println('z')");
    ASSERT_EQ(lines.console.size(), 2u);
    EXPECT_EQ(lines.console[0], "z");
    // The join yields 4,000 characters. Eight rounds of 1,000 lines use 32,000,000 bytes and leave
    // 1,554,432, which is room for 388 whole lines. The other 612 of the last thousand are
    // dropped, and the summary line brings the list to 389.
    auto big = run("var s = new Array(4001).join('x');"
                   " for (var r = 0; r < 8; r++) { for (var i = 0; i < 1000; i++) console.println(s); console.clear(); }"
                   " for (var i = 0; i < 1000; i++) console.println(s)");
    // Cleared lines still count against the 33,554,432 bytes: 388 more fit.
    ASSERT_EQ(big.console.size(), 389u);
    EXPECT_EQ(big.console.back(),
              "the script's messages, console lines and requests passed their limits; 612 more were left out");
    // Nine calls leave seven requests: 'print' and ' Save' match no menu item, as neither case nor
    // spaces are forgiven. An object without cURL is turned into text like any other value, and
    // the 5,000-character address is cut to 4,096 with an ellipsis added.
    auto requests = run("app.beep(); app.launchURL({cURL: 'http://a'}); app.launchURL({x: 1}, true);"
                        " app.execMenuItem('SaveAs'); app.execMenuItem('Print'); app.execMenuItem('print');"
                        " app.execMenuItem('ShowHideOptCont'); app.execMenuItem(' Save');"
                        " app.launchURL(new Array(5001).join('u'))");
    ASSERT_EQ(requests.requests.size(), 7u);
    EXPECT_EQ(requests.requests[0], model::Request{model::Request::Beep{}});
    EXPECT_EQ(requests.requests[1], model::Request{model::Request::Url{"http://a"}});
    EXPECT_EQ(requests.requests[2], model::Request{model::Request::Url{"[object Object]"}});
    EXPECT_EQ(requests.requests[3], model::Request{model::Request::SaveAs{}});
    EXPECT_EQ(requests.requests[4], model::Request{model::Request::Print{}});
    EXPECT_EQ(requests.requests[5], model::Request{model::Request::Panel{4}});
    EXPECT_EQ(std::get<model::Request::Url>(requests.requests[6].v).address, std::string(4096, 'u') + "…");
    // Three assignments end in one request carrying the last value, and reading the property back
    // gives that value too.
    auto highlight = run("app.runtimeHighlight = false; app.runtimeHighlight = true; app.runtimeHighlight = false;"
                         " app.runtimeHighlight");
    EXPECT_EQ(highlight.result, "false");
    ASSERT_EQ(highlight.requests.size(), 1u);
    EXPECT_EQ(highlight.requests[0], model::Request{model::Request::Highlight{false}});
}

TEST(RunInContext, AlertArguments) {
    struct Case {
        const char* call;
        std::string text;
        std::optional<std::string> title;
        int icon, buttons;
    };
    // Named arguments count only if the object has cMsg: {nType: 1} alone is shown as text and its
    // nType ignored. Positional numbers come as icon, then buttons. '3' and true convert to 3 and
    // 1, while 2.5, -1, 4, NaN, a symbol and a throwing valueOf all fall back to 0 without failing
    // the call. An empty or null title counts as none.
    const Case cases[] = {
        {"app.alert('x')", "x", std::nullopt, 0, 0},
        {"app.alert('x', 1, 2)", "x", std::nullopt, 1, 2},
        {"app.alert({cMsg: 'm', nType: 1, cTitle: 'T'})", "m", "T", 0, 1},
        {"app.alert({nType: 1})", "[object Object]", std::nullopt, 0, 0},
        {"app.alert([1, 2])", "1,2", std::nullopt, 0, 0},
        {"app.alert('x', 2.5, -1)", "x", std::nullopt, 0, 0},
        {"app.alert('x', 4, NaN)", "x", std::nullopt, 0, 0},
        {"app.alert('x', 'zz', '3')", "x", std::nullopt, 0, 3},
        {"app.alert('x', true, -0)", "x", std::nullopt, 1, 0},
        {"app.alert('x', Symbol(), {valueOf: function () { throw 1; }})", "x", std::nullopt, 0, 0},
        {"app.alert('x', 0, 0, '')", "x", std::nullopt, 0, 0},
        {"app.alert('x', 0, 0, null)", "x", std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        auto out = run(std::string(c.call));
        ASSERT_EQ(out.messages.size(), 1u) << out.error.value_or("");
        EXPECT_EQ(out.messages[0].text, c.text);
        EXPECT_EQ(out.messages[0].title, c.title);
        EXPECT_EQ(out.messages[0].icon, c.icon);
        EXPECT_EQ(out.messages[0].buttons, c.buttons);
        // No channel is set here, so the answer is 1 whatever the buttons are.
        EXPECT_EQ(out.result, "1");
    }
    EXPECT_EQ(run("app.alert('x', 1, 2)").error, std::nullopt);
    EXPECT_EQ(run("String(app.alert('x', 1, 2))").result, "1");
}

TEST(Prompts, AnswersAndRefusals) {
    // `expected` serves both outcomes: it is compared with the error if there is one, otherwise
    // with the result.
    struct Case {
        const char* source;
        std::vector<std::string> answers;
        std::string expected;  // result, or the error's text
    };
    // The longest answer that is accepted; the case with one more character is refused.
    const std::string k4096(4096, 'a');
    // A menu answer must equal an item's cReturn, or its cName where no cReturn is given.
    // Separators, disabled items, items with a submenu and anything under a disabled parent cannot
    // be chosen. The limits are tested from both sides: 16 wrapping levels pass and 17 fail, 1,023
    // children plus their parent make 1,024 entries and pass while one more fails, and the 33rd
    // prompt in a run is refused.
    const Case cases[] = {
        {"app.alert('q', 0, 2)", {}, "3"},
        {"app.alert('q', 0, 2)", {"4"}, "4"},
        {"app.alert('q', 0, 2)", {"1"}, "2"},
        {"app.alert('q', 0, 2)", {"2"}, "TypeError: invalid alert response"},
        {"app.alert('q', 0, 3)", {}, "2"},
        {"app.alert('q', 0, 1)", {"2"}, "2"},
        {"app.alert('q')", {"4"}, "TypeError: invalid alert response"},
        {"app.response('q')", {"yes"}, "yes"},
        {"String(app.response('q'))", {}, "null"},
        {"app.response('q')", {k4096}, k4096},
        {"app.response('q')", {k4096 + "b"}, "TypeError: interactive response exceeds its limit"},
        {"app.response(new Array(4098).join('x'))", {"a"}, "TypeError: response dialog text exceeds its limit"},
        {"app.popUpMenuEx()", {"a"}, "TypeError: invalid popup menu selection"},
        {"String(app.popUpMenuEx())", {}, "null"},
        {"app.popUpMenuEx({cName: 'A'})", {"A"}, "A"},
        {"app.popUpMenuEx({cName: 'A', cReturn: 'x'})", {"x"}, "x"},
        {"app.popUpMenuEx({cName: 'A', cReturn: 'x'})", {"A"}, "TypeError: invalid popup menu selection"},
        {"app.popUpMenuEx({cName: '-'})", {"-"}, "TypeError: invalid popup menu selection"},
        {"app.popUpMenuEx({cName: 'A', bEnabled: false})", {"A"}, "TypeError: invalid popup menu selection"},
        {"app.popUpMenuEx({cName: 'P', oSubMenu: {cName: 'C'}})", {"C"}, "C"},
        {"app.popUpMenuEx({cName: 'P', oSubMenu: [{cName: 'C'}]})", {"P"}, "TypeError: invalid popup menu selection"},
        {"app.popUpMenuEx({cName: 'P', bEnabled: false, oSubMenu: {cName: 'C'}})", {"C"},
         "TypeError: invalid popup menu selection"},
        {"app.popUpMenuEx(5)", {"a"}, "TypeError: popup menu item must be an object"},
        {"app.popUpMenuEx({cName: 'A', oSubMenu: 5})", {"a"}, "TypeError: invalid popup submenu"},
        {"app.popUpMenuEx({cName: new Array(4098).join('x')})", {"a"}, "TypeError: popup menu text exceeds its limit"},
        {"var m = {cName: 'L'}; for (var i = 0; i < 16; i++) m = {cName: 'n', oSubMenu: m}; app.popUpMenuEx(m)",
         {"L"}, "L"},
        {"var m = {cName: 'L'}; for (var i = 0; i < 17; i++) m = {cName: 'n', oSubMenu: m}; app.popUpMenuEx(m)",
         {"L"}, "TypeError: popup menu exceeds its size or depth limit"},
        {"var a = []; for (var i = 0; i < 1023; i++) a.push({cName: 'i' + i});"
         " app.popUpMenuEx({cName: 'top', oSubMenu: a})",
         {"i5"}, "i5"},
        {"var a = []; for (var i = 0; i < 1024; i++) a.push({cName: 'i' + i});"
         " app.popUpMenuEx({cName: 'top', oSubMenu: a})",
         {"i5"}, "TypeError: popup menu has too many entries"},
        {"var a = []; for (var i = 0; i < 1025; i++) a.push({cName: 'i' + i});"
         " app.popUpMenuEx.apply(null, a)",
         {"i5"}, "TypeError: popup menu exceeds its size or depth limit"},
        {"for (var i = 0; i < 32; i++) app.response('q'); 'ok'", {}, "ok"},
        {"for (var i = 0; i < 33; i++) app.response('q'); 'ok'", {}, "TypeError: too many interactive prompts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // The channel is on even for cases with an empty answer list, which covers a prompt that
        // was asked but not answered.
        auto out = run(c.source, c.answers, true);
        if (out.error)
            EXPECT_EQ(out.error->substr(0, out.error->find('\n')), c.expected);
        else
            EXPECT_EQ(out.result, c.expected);
    }
    // Without a channel: nothing is asked and nothing counted.
    EXPECT_EQ(run("String(app.response('q'))").result, "null");
    // With a channel and no answer, the same call gives 3.
    EXPECT_EQ(run("app.alert('q', 0, 2)").result, "1");
}

TEST(Prompts, ClosedHostAndMenuCheck) {
    // A channel whose callback returns false counts as closed, and asking then gives an error
    // instead of an answer.
    interaction::set_host(interaction::Channel([](interaction::InteractiveEvent&&) { return false; }));
    auto answer = interaction::ask(interaction::prompt::Alert{});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "interactive host closed");
    interaction::set_host(std::nullopt);
    interaction::MenuItem leaf{"C", "c", {}, true, false};
    // The parent holds the leaf as its submenu, so "c" can be picked through it while "P" itself
    // cannot.
    interaction::MenuItem parent{"P", "P", {leaf}, true, false};
    EXPECT_TRUE(interaction::allowed("c", parent));
    EXPECT_FALSE(interaction::allowed("P", parent));
}

TEST(Realm, DocumentScriptsAndReuse) {
    Realm realm;
    // Four scripts, of which one works, one throws, one runs into the loop limit and one is a byte
    // over 262,144. All the failures are reported, and the event script still sees the variable
    // set by the first.
    auto first = realm.run_job(job("counter", {"var counter = 1; console.println('open ' + event.name)",
                                               "throw new Error('second')", "while (true) {}",
                                               std::string(262145, ' ')}));
    EXPECT_EQ(first.result, "1");
    ASSERT_EQ(first.console.size(), 1u);
    // While document scripts run, `event` is the Open event and not the job's Keystroke.
    EXPECT_EQ(first.console[0], "open Open");
    ASSERT_EQ(first.errors.size(), 3u);
    EXPECT_EQ(first.errors[0].substr(0, first.errors[0].find('\n')), "document script 2: Error: second");
    EXPECT_EQ(first.errors[1].substr(0, first.errors[1].find('\n')),
              "document script 3: RuntimeLimitError: reached the maximum number of iteration loops on this execution");
    // Both sizes read 256 because the division drops the remainder: 262,145 / 1,024 is 256.
    EXPECT_EQ(first.errors[2],
              "document script 4: the script is too long (256 KiB; the limit is 256 KiB)");
    // A loop limit reached in a document script is only reported; the flag speaks of the event
    // script.
    EXPECT_FALSE(first.incomplete);
    EXPECT_EQ(realm.builds(), 1u);
    // The same document scripts again, so the realm is kept: they are not run a second time,
    // counter goes on from 1 to 2, and neither their console line nor their reports come back.
    auto second = realm.run_job(job("counter += 1; counter", {"var counter = 1; console.println('open ' + event.name)",
                                                              "throw new Error('second')", "while (true) {}",
                                                              std::string(262145, ' ')}));
    EXPECT_EQ(second.result, "2");
    EXPECT_TRUE(second.console.empty());
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(realm.builds(), 1u);
    // The script differs from the earlier one by a trailing space, along with the missing three
    // others, so the realm is built anew.
    auto other = realm.run_job(job("typeof counter", {"var counter = 1; console.println('open ' + event.name) "}));
    EXPECT_EQ(other.result, "number");
    EXPECT_EQ(realm.builds(), 2u);
    // Document scripts may overwrite or delete installed members, and the event script sees the
    // changed ones.
    auto redefined = realm.run_job(job("typeof app.alert", {"app.alert = 5; delete console"}));
    EXPECT_EQ(redefined.result, "number");
    EXPECT_TRUE(redefined.errors.empty());
}

TEST(Realm, RefusalsAndBudget) {
    struct Case {
        const char* name;
        std::vector<std::string> scripts;
        bool over;
    };
    // The first case sits on both limits at once: 1,024 scripts of 1,024 bytes make 1,048,576
    // bytes. The others pass one limit each: the count with empty scripts, the total by a single
    // byte.
    const Case cases[] = {
        {"1,024 scripts of 1 MiB", std::vector<std::string>(1024, std::string(1024, ' ')), false},
        {"1,025 scripts", std::vector<std::string>(1025, ""), true},
        {"one byte more", [] {
             auto v = std::vector<std::string>(1024, std::string(1024, ' '));
             v.back() += ' ';
             return v;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Realm realm;
        auto out = realm.run_job(job("1", c.scripts));
        if (c.over) {
            EXPECT_EQ(out.error, "document scripts exceed their budget");
            EXPECT_TRUE(out.incomplete);
            EXPECT_TRUE(out.not_started);
            EXPECT_TRUE(out.rc);
            // The budget is checked before a context is made, so a job over it leaves the realm
            // empty.
            EXPECT_FALSE(realm.has_context());
            // The English re-run does not apply the budget.
            EXPECT_EQ(session::english_rerun(job("1", c.scripts)).result, "1");
        } else {
            EXPECT_EQ(out.result, "1");
        }
    }
    Realm realm;
    // An event script that is too long is also not started, but unlike a job over the budget it is
    // not marked incomplete, and the event's value comes back unchanged.
    auto refused = realm.run_job(job(std::string(262145, ' ')));
    EXPECT_TRUE(refused.not_started);
    EXPECT_FALSE(refused.incomplete);
    EXPECT_EQ(refused.value, "start");
    EXPECT_EQ(refused.error, "the script is too long (256 KiB; the limit is 256 KiB)");
}

TEST(Realm, EnglishRerunRestoresTheSwitch) {
    // Both starting values are tried, since a rerun that simply set the switch to false at the end
    // would pass with only one of them.
    for (bool before : {false, true}) {
        format::PRINTD_ENGLISH = before;
        auto refused = session::english_rerun(job(std::string(262145, ' ')));
        // The rerun reports a refused script as started, where run_job sets the flag for the same
        // source.
        EXPECT_FALSE(refused.not_started);
        EXPECT_EQ(format::PRINTD_ENGLISH, before);
        auto ok = session::english_rerun(job("app.viewerType", {"var a = 1"}));
        EXPECT_EQ(ok.result, "Exchange-Pro");
        EXPECT_EQ(format::PRINTD_ENGLISH, before);
    }
    // The switch is global, so it is put back for the tests that follow.
    format::PRINTD_ENGLISH = false;
}

TEST(Realm, EmptiedAfterTheMemoryCeiling) {
    Realm realm;
    // Counts how often the script has run in one realm: a second run in the same realm would make
    // it 2.
    const std::vector<std::string> scripts = {"var opened = (typeof opened == 'number' ? opened : 0) + 1"};
    auto heavy = realm.run_job(job("var s = 'x'; while (true) s += s;", scripts));
    ASSERT_TRUE(heavy.error);
    // Fifty characters reach just past "256 M", leaving out the rest of the unit and whatever
    // follows.
    EXPECT_EQ(heavy.error->substr(0, 50), "RuntimeLimitError: the script used more than 256 M");
    EXPECT_FALSE(realm.has_context());
    auto next = realm.run_job(job("opened", scripts));
    EXPECT_EQ(next.result, "1");
    // The result 1 would also come from a kept realm, where document scripts are not run again;
    // the build count shows that a second realm was made.
    EXPECT_EQ(realm.builds(), 2u);
}

TEST(Realm, HostStateBetweenJobs) {
    Realm realm;
    auto j = job("event = 5; 1");
    auto fields = std::make_shared<std::vector<model::FieldState>>(1);
    (*fields)[0].name = "a";
    j.fields = fields;
    realm.run_job(std::move(j));
    auto cell = realm.context()->host_data().get<host::Cell>();
    ASSERT_TRUE(cell);
    // Between jobs the host gives up the field list but keeps the keys, which the next run needs
    // to decide which cached field objects still hold.
    EXPECT_TRUE(cell->host().fields->empty());
    EXPECT_EQ(cell->host().field_keys.size(), 1u);
    // The first job replaced `event` by 5. Each run installs a new event object, so nothing of
    // that is left.
    EXPECT_EQ(realm.run_job(job("event.name")).result, "Keystroke");
}

TEST(Globals, MenuItemAndAlertAnswers) {
    // "Save" leads to the same request as "SaveAs", and names are matched with their case.
    EXPECT_EQ(globals::menu_item("Save"), model::Request{model::Request::SaveAs{}});
    EXPECT_EQ(globals::menu_item("ShowHideBookmarks"), model::Request{model::Request::Panel{0}});
    EXPECT_EQ(globals::menu_item("save"), std::nullopt);
    EXPECT_EQ(globals::menu_item(""), std::nullopt);
    struct Case {
        std::uint8_t buttons;
        std::optional<std::string> answer;
        int expected;  // 0: refused
    };
    // Without an answer, button sets 0, 1 and 2 give 1, 2 and 3. An answer outside the set is
    // either refused, as "3" for set 1, or mapped, as "1" to 2 for sets 2 and 3. The text must be
    // the bare number: " 4" is refused.
    const Case cases[] = {{0, std::nullopt, 1}, {0, "2", 0}, {1, std::nullopt, 2}, {1, "1", 1}, {1, "3", 0},
                          {2, std::nullopt, 3}, {2, "1", 2}, {2, "4", 4},           {3, "2", 2}, {3, "1", 2},
                          {3, " 4", 0}};
    for (const auto& c : cases) {
        // No valid answer is 0, so 0 can stand for a refusal in the table.
        auto r = globals::alert_answer(c.buttons, c.answer);
        // The cast makes the count print as a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(r ? *r : 0, c.expected) << int(c.buttons) << " " << c.answer.value_or("none");
    }
}

}  // namespace
}  // namespace dovel_js

namespace dovel_js {
namespace {

// Hostile jobs: each ends with its outcome, within bounds, and the realm
// stays usable.
TEST(Realm, HostileInput) {
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> doc_scripts;
        std::vector<std::string> answers;
        std::string error;  // first line of `error`, or of the first report
    };
    // The throwing getter is never installed: defining it fails because `event` is not
    // configurable, so the report comes from the document script and event.name still works. The
    // deep and wide menus go far beyond their limits and must end in a plain TypeError.
    const Case cases[] = {
        {"recursing document script", "1", {"function r() { return r(); } r()"}, {},
         "document script 1: RuntimeLimitError: reached the maximum number of recursive calls on this execution"},
        {"document script redefines installed members", "typeof console", {"console = 5; delete app; var app = 1"},
         {}, ""},
        {"a getter for event that throws", "event.name",
         {"Object.defineProperty(this, 'event', {get: function () { throw new Error('no'); }})"}, {},
         "document script 1: TypeError: not configurable"},
        {"menu 10,000 deep", "var m = {cName: 'x'}; for (var i = 0; i < 10000; i++) m = {cName: 'n', oSubMenu: m};"
                             " app.popUpMenuEx(m)",
         {}, {"x"}, "TypeError: popup menu exceeds its size or depth limit"},
        {"menu 10,000 wide", "var a = []; for (var i = 0; i < 10000; i++) a.push({cName: 'x'});"
                             " app.popUpMenuEx({cName: 'top', oSubMenu: a})",
         {}, {"x"}, "TypeError: popup menu has too many entries"},
        {"answer of 64 KiB", "app.response('q')", {}, {std::string(65536, 'a')},
         "TypeError: interactive response exceeds its limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        interaction::set_host(interaction::answer_from(c.answers));
        Realm realm;
        auto out = realm.run_job(job(c.source, c.doc_scripts));
        interaction::set_host(std::nullopt);
        std::string got;
        // A report from a document script is preferred to the run's own error, so each case names
        // just one text.
        if (!out.errors.empty())
            got = out.errors.front();
        else if (out.error)
            got = *out.error;
        EXPECT_EQ(got.substr(0, got.find('\n')), c.error);
        // A second job with the same document scripts must still run in this realm, whatever the
        // first one did to it.
        EXPECT_TRUE(realm.run_job(job("1", c.doc_scripts)).result == std::optional<std::string>("1"));
    }
}

}  // namespace
}  // namespace dovel_js

namespace dovel_js {
namespace {

std::shared_ptr<const std::vector<model::FieldState>> named_fields(std::initializer_list<const char*> names) {
    auto v = std::make_shared<std::vector<model::FieldState>>();
    for (const char* n : names) v->emplace_back().name = n;
    return v;
}

TEST(RunInContext, CachesCarriedBetweenRuns) {
    auto context = engine::Context::make(engine::Hooks::NoCodeFromStrings);
    ASSERT_TRUE(context);
    // Only the first run installs the globals. The later ones pass an empty plan and rely on what
    // this one left in the context.
    session::RunPlan install;
    install.install = true;
    model::DocInfo doc;
    doc.icon_table = std::make_shared<const std::map<std::uint64_t, std::uint64_t>>(
        std::map<std::uint64_t, std::uint64_t>{{1, 10}, {2, 20}});
    const auto event = model::Event::doc("Exec");
    run::run_in_context(*context, "", event, doc, named_fields({"a", "b"}), install, 100, 16);
    {
        auto cell = context->host_data().get<host::Cell>();
        auto& h = cell->host();
        // One object stands behind all three icon entries, as only the handles are checked. Handle
        // 3 is in neither table on purpose. Each Value keeps its own hold on the object, so it can
        // be popped afterwards.
        duk_push_object(context->duk());
        h.icon_objects.emplace_back(engine::Value(context->duk(), -1), 1);
        h.icon_objects.emplace_back(engine::Value(context->duk(), -1), 2);
        h.icon_objects.emplace_back(engine::Value(context->duk(), -1), 3);
        duk_pop(context->duk());
        // Empty values are enough, because field objects are kept or dropped by their key alone.
        h.field_objects.emplace(host::key_of((*named_fields({"a"}))[0]), engine::Value());
        h.field_objects.emplace(host::key_of((*named_fields({"b"}))[0]), engine::Value());
    }
    struct Step {
        const char* name;
        std::initializer_list<const char*> fields;
        std::map<std::uint64_t, std::uint64_t> icons;
        std::uint64_t generation;
        std::vector<std::uint64_t> icon_handles;  // kept, in order
        std::size_t field_objects;
    };
    // The steps build on each other, each starting from the caches the last one left. Handle 2
    // goes when its value changes from 20 to 21; handle 3 stays while it is in neither table and
    // goes once it appears. Dropping field b removes its object, and c gets none of its own. A new
    // generation empties the icons even though the table is the same, but leaves the field objects
    // alone.
    const Step steps[] = {
        {"same facts", {"a", "b"}, {{1, 10}, {2, 20}}, 0, {1, 2, 3}, 2},
        {"one icon's value changed", {"a", "b"}, {{1, 10}, {2, 21}}, 0, {1, 3}, 2},
        {"a handle appears", {"a", "b"}, {{1, 10}, {2, 21}, {3, 1}}, 0, {1}, 2},
        {"field b gone", {"a", "c"}, {{1, 10}}, 0, {1}, 1},
        {"new generation", {"a", "c"}, {{1, 10}}, 1, {}, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        doc.icon_table = std::make_shared<const std::map<std::uint64_t, std::uint64_t>>(s.icons);
        doc.icon_generation = s.generation;
        auto out = run::run_in_context(*context, "1", event, doc, named_fields(s.fields), {}, 100, 16);
        EXPECT_EQ(out.result, "1");
        auto& h = context->host_data().get<host::Cell>()->host();
        std::vector<std::uint64_t> handles;
        for (const auto& [obj, handle] : h.icon_objects) handles.push_back(handle);
        EXPECT_EQ(handles, s.icon_handles);
        EXPECT_EQ(h.field_objects.size(), s.field_objects);
        EXPECT_EQ(h.field_keys.size(), s.fields.size());
    }
    // Without a host in the context the event accessor refuses.
    host::take(*context);
    // The accessor raises an ordinary script error, which the script can catch and read.
    auto ran = context->evaluate("try { event; 'no' } catch (e) { e.message }");
    ASSERT_TRUE(ran);
    EXPECT_EQ(host::text(context->duk(), -1), "the script host is not set up");
    duk_pop(context->duk());
}

TEST(RunInContext, ReportsByPositionAndStopFlag) {
    auto context = engine::Context::make(engine::Hooks::NoCodeFromStrings);
    session::RunPlan plan;
    plan.install = true;
    // Positions 0 and 2 fail while running and 1 was refused beforehand. The reports must
    // interleave as scripts 1, 2 and 3, not list the refused one first.
    plan.accepted = {{0, "throw 'zero'"}, {2, "null.x"}};
    plan.refused = {{1, "the script is nested too deeply to run safely"}};
    plan.calculation_stopped = true;
    // The null field list is allowed and counts as empty.
    auto out = run::run_in_context(*context, "2", model::Event::doc("Exec"), {}, nullptr, plan, 100, 16);
    ASSERT_EQ(out.errors.size(), 3u);
    EXPECT_EQ(out.errors[0].substr(0, 24), "document script 1: zero");
    EXPECT_EQ(out.errors[1], "document script 2: the script is nested too deeply to run safely");
    EXPECT_EQ(out.errors[2].substr(0, 30), "document script 3: TypeError: ");
    EXPECT_EQ(out.result, "2");
    // The stop flag supplies the error text because the script itself did not fail, and its result
    // is kept beside it.
    EXPECT_EQ(out.error, "script calculation work limit exceeded");
    EXPECT_TRUE(out.calculation_stopped);
}

}  // namespace
}  // namespace dovel_js
