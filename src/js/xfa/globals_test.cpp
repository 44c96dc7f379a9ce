// The global objects of an XFA run through the real engine: their members,
// the effects their functions record, and the node globals of a scope.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "js/engine.h"
#include "js/host.h"
#include "js/test_context.h"
#include "js/xfa/globals.h"
#include "js/xfa/cases_fixture_test.h"
#include "js/xfa/host.h"
#include "js/xfa/instances.h"
#include "js/xfa/model.h"

namespace xfa_globals_test {
namespace {

using namespace dovel_js::xfa;
using dovel_js::testing::Ran;
using host::HNode;
using host::XHost;

// form > form1 > total, Math, if, my-field, row[0..1] (repeatable), sub >
// (inner, total), other; the script runs on form1.sub.inner.
std::vector<HNode> table() {
    // Parent 0 in the calls below is the form's root, so form1 is its child and the other nodes
    // hang below form1.
    xfa_cases_test::Table built;
    auto& t = built.nodes;
    const auto add = [&](std::uint64_t parent, std::string name, std::uint8_t kind) {
        return built.add(parent, std::move(name), kind);
    };
    const auto form1 = add(0, "form1", host::kSubform);
    // Two fields are called `total`, one under form1 and one beside the current node. Their values
    // differ, so a lookup that picks the wrong scope shows in the result.
    t[add(form1, "total", host::kField)].value = "outer";
    // This name and the next two must not become globals: `Math` is reserved, `if` is a keyword
    // and `my-field` is no identifier.
    add(form1, "Math", host::kField);
    add(form1, "if", host::kField);
    add(form1, "my-field", host::kField);
    // The repeatable flag is what gives `row` its `_row` manager, with a count of 2; `other` is
    // not repeatable, so `_other` stays undefined.
    for (int i = 0; i < 2; ++i) t[add(form1, "row", host::kSubform)].repeatable = true;
    const auto sub = add(form1, "sub", host::kSubform);
    add(sub, "inner", host::kField);
    t[add(sub, "total", host::kField)].value = "near";
    add(form1, "other", host::kField);
    return t;
}

// An engine realm with the node table's host and the globals installed. The test keeps `h` as
// well, so that it can read effects and console lines after the script ends.
struct Realm {
    std::unique_ptr<dovel_js::engine::Context> ctx = dovel_js::testing::realm();
    std::shared_ptr<XHost> h;

    // The settings show up in the scripts: title "Doc", current page 2 and 5 pages in all.
    explicit Realm(host::Settings s = {"Doc", 2, 5, false}) {
        h = std::make_shared<XHost>(table(), "form1[0].sub[0].inner[0]", std::move(s));
        // The host goes in before the globals, because `globals::install` throws when the realm
        // has none.
        host::install(*ctx, h);
        // The installers raise script errors, so they run under `protect`, which gives an empty
        // result when one is thrown.
        const auto put = ctx->protect([&] {
            globals::install(ctx->duk(), model::XfaEvent{"click", "form1[0].sub[0].inner[0]", "new", "old"});
            globals::install_node_globals(ctx->duk());
        });
        // EXPECT does not stop the constructor; after a failed install the test still runs its
        // scripts and reports those failures too.
        EXPECT_TRUE(put);
    }
    Ran run(const std::string& source) { return dovel_js::testing::run(*ctx, source); }
};

using xfa_cases_test::Case;

// Each case runs in a fresh realm.
void run_cases(const std::vector<Case>& cases) { xfa_cases_test::run_fresh<Realm>(cases); }

// Reads the fixed members and checks which of them take writes. `xfa.host.title`,
// `xfa.host.numPages` and `app.viewerVersion` keep their values without an error, while
// `event.name` changes and `xfa.event.name` does not, which shows the two event objects are
// separate.
TEST(XfaGlobals, Members) {
    // The page is 2 in the settings, so `currentPage`, `absPage()` and `sheet()` give 2, whereas
    // `page()` counts from one and gives 3.
    run_cases({
        {"xfa.form.className + xfa.record.className + xfa.datasets.data.className", "formformform"},
        {"xfa.form.__xfaNode + xfa.record.__xfaNode + xfa.datasets.data.__xfaNode", "0"},
        {"String(xfa.template.a.b.value)", ""},
        {"xfa.event.target.name + ' ' + __xfa_this.name", "inner inner"},
        {"[xfa.event.name, xfa.event.newText, xfa.event.prevText, xfa.event.fullText, xfa.event.change].join()",
         "click,new,old,new,"},
        {"[event.name, event.selStart, event.selEnd, event.commitKey, event.cancelAction, event.reenter, event.shift,"
         " event.modifier, event.keyDown, event.emit(), event.reset()].join()",
         "click,0,0,0,false,false,false,false,false,,"},
        {"Object.keys(event.target).join()", "exportDataObject"},
        {"event.name = 'x'; event.newText = 'y'; event.name + event.newText + xfa.event.name", "xyclick"},
        {"xfa.resolveNode('total').rawValue + ' ' + xfa.resolveNodes('row[*]').length", "near 2"},
        {"var h = xfa.host; [h.currentPage, h.numPages, h.name, h.appType, h.version, h.variation, h.language,"
         " h.platform, h.calculationsEnabled, h.validationsEnabled, h.title].join()",
         "2,5,Acrobat,Exchange-Pro,11,Full,en,WIN,true,true,Doc"},
        {"xfa.host.title = 'x'; xfa.host.numPages = 9; xfa.host.title + xfa.host.numPages", "Doc5"},
        {"xfa.host.response('q', 't') === null && app.response() === null", "true"},
        {"[xfa.host.openList(), xfa.host.exportData(), xfa.host.importData(), xfa.host.pageDown(),"
         " xfa.host.pageUp(), xfa.host.getFocus()].join()",
         ",,,,,"},
        {"var l = xfa.layout; [l.page(), l.page(xfa.form), l.absPage(), l.sheet(), l.pageCount(), l.absPageCount(),"
         " l.sheetCount(), l.h(), l.w(), l.x(), l.y(), l.pageSpan(), l.ready].join()",
         "3,3,2,2,5,5,5,0,0,0,0,0,true"},
        {"xfa.layout.page(this) + ' of ' + xfa.layout.pageCount()", "3 of 5"},
        {"[app.viewerType, app.viewerVariation, app.viewerVersion, app.platform, app.language,"
         " typeof app.viewerVersion].join()",
         "Exchange-Pro,Full,24,WIN,ENU,number"},
        {"app.viewerVersion = 3; app.viewerVersion", "24"},
        {"[app.setTimeOut('x', 1), app.setInterval(), app.clearTimeOut(), app.clearInterval()].join()", ",,,"},
        {"[console.show(), console.hide(), console.clear()].join()", ",,"},
        {"util.printf('%d-%s', 7, 'a')", "7-a"},
        {"typeof util.printd + typeof util.printx + typeof util.scand", "functionfunctionfunction"},
        {"util.byteToChar(65) + util.byteToChar(233)", "A\u00e9"},
        {"xfa = 1; xfa", "1"},
    });
}

// Covers which nodes become globals and which object a clashing name keeps: `Math.max` is still a
// function although a field is called Math.
TEST(XfaGlobals, NodeGlobals) {
    run_cases({
        {"total.rawValue", "near"},  // nearer scopes win
        {"inner.name + other.name + sub.name + form1.name", "innerothersubform1"},
        {"typeof Math.max", "function"},
        {"row.name + ' ' + _row.count + ' ' + _row.className", "row 2 instanceManager"},
        {"typeof _other", "undefined"},
        {"typeof form", "undefined"},  // the root's own name is nobody's child
    });
    // `is_identifier` judges spelling and the common keywords alone: `class` passes, `undefined`
    // does not, and a letter outside ASCII is refused.
    for (const auto& [text, want] : std::vector<std::pair<std::string, bool>>{
             {"total", true},   {"_a1", true},      {"$x", true},    {"A_9$", true},  {"", false},
             {"9a", false},     {"my-field", false}, {"if", false},   {"var", false},  {"function", false},
             {"undefined", false}, {"class", true}, {"é", false},    {"a b", false}}) {
        EXPECT_EQ(globals::is_identifier(text), want) << text;
    }
    // The reserved names are a second, separate test: `Math` is spelled like an identifier, yet a
    // node of that name must not hide the built-in.
    for (const char* name : {"xfa", "Math", "Intl", "__xfa_src", "unescape", "globalThis"})
        EXPECT_TRUE(globals::is_reserved(name)) << name;
    EXPECT_FALSE(globals::is_reserved("total"));
}

// A script and the complete list of effects it should leave, in order.
struct EffectCase {
    const char* script;
    std::vector<model::XfaEffect> want;
};

// Effects pile up on the host, so each case gets its own realm. The lists are compared whole, so
// an extra, missing or reordered effect fails the case.
void run_effects(const std::vector<EffectCase>& cases) {
    for (const auto& c : cases) {
        Realm r;
        const Ran got = r.run(c.script);
        EXPECT_TRUE(got.ok) << c.script << " → " << got.text;
        EXPECT_EQ(r.h->effects, c.want) << c.script;
    }
}

using model::MessageBox;

// Checks how arguments are coerced on the way into an effect. An icon of 2.5, -1 or 'x' becomes 0,
// while '3' becomes 3; an empty or null title becomes no title; `resetData(' a , b,a ')` trims the
// names and drops the repeat, leaving a and b.
TEST(XfaGlobals, Effects) {
    // Some calls leave nothing: the menu item `Close` has no effect, and `runtimeHighlight`
    // records a change alone, so setting true twice gives one effect and setting false at the
    // start gives none.
    run_effects({
        {"xfa.host.messageBox('hi') === 1", {MessageBox{"hi", std::nullopt, 0, 0}}},
        {"xfa.host.messageBox()", {MessageBox{"", std::nullopt, 0, 0}}},
        {"xfa.host.messageBox('m', 't', 2.5, 3)", {MessageBox{"m", "t", 0, 3}}},
        {"xfa.host.messageBox('m', '', -1, 9)", {MessageBox{"m", std::nullopt, 0, 0}}},
        {"xfa.host.messageBox('m', null, 'x', null)", {MessageBox{"m", std::nullopt, 0, 0}}},
        {"xfa.host.messageBox('m', 't', '3', -0)", {MessageBox{"m", "t", 3, 0}}},
        {"xfa.host.messageBox('m', 't', {valueOf: function () { throw 1; }})", {MessageBox{"m", "t", 0, 0}}},
        {"app.alert('a') === 1", {MessageBox{"a", std::nullopt, 0, 0}}},
        {"app.alert({cMsg: 'a', nIcon: 3, nType: 1, cTitle: 'T'})", {MessageBox{"a", "T", 3, 1}}},
        {"xfa.host.resetData()", {model::ResetData{}}},
        {"xfa.host.resetData(' a , b,a ')", {model::ResetData{{"a", "b"}}}},
        {"xfa.host.print(); xfa.host.beep(); app.beep()", {model::Print{}, model::Beep{}, model::Beep{}}},
        {"xfa.host.gotoURL('http://a'); app.launchURL('http://b', true)",
         {model::OpenUrl{"http://a"}, model::OpenUrl{"http://b"}}},
        {"xfa.host.setFocus(other)", {model::SetFocus{"form1[0].other[0]"}}},
        {"xfa.host.setFocus('total')", {model::SetFocus{"form1[0].sub[0].total[0]"}}},
        {"xfa.host.setFocus('nowhere.at.all')", {model::SetFocus{"nowhere.at.all"}}},
        {"xfa.host.setFocus({__xfaNode: 999})", {model::SetFocus{""}}},
        {"xfa.host.setFocus({})", {model::SetFocus{"[object Object]"}}},
        {"app.execMenuItem('Close'); app.execMenuItem('SaveAs'); app.execMenuItem('Save'); app.execMenuItem('Print')",
         {model::Save{}, model::Save{}, model::Print{}}},
        {"['ShowHideBookmarks', 'ShowHideThumbnails', 'ShowHideFileAttachment', 'ShowHideSignatures',"
         " 'ShowHideOptCont'].forEach(function (n) { app.execMenuItem(n); })",
         {model::ShowPanel{0}, model::ShowPanel{1}, model::ShowPanel{2}, model::ShowPanel{3}, model::ShowPanel{4}}},
        {"xfa.recalculate(); xfa.remerge(); xfa.layout.relayout(); xfa.layout.relayoutPageArea()",
         {model::Recalculate{}, model::Relayout{}, model::Relayout{}, model::Relayout{}}},
        {"event.target.exportDataObject({cName: 'a.txt', nLaunch: 2})", {model::ExportDataObject{"a.txt", 1}}},
        {"app.runtimeHighlight = true; app.runtimeHighlight = true; var a = app.runtimeHighlight;"
         " app.runtimeHighlight = 0; a && !app.runtimeHighlight",
         {model::RuntimeHighlight{true}, model::RuntimeHighlight{false}}},
        {"app.runtimeHighlight = false", {}},
    });
    // The `false` marks a script that must fail. An error thrown while a message or URL is turned
    // into text reaches the script, unlike the throwing `valueOf` of an icon above, which counts
    // as 0.
    run_cases({
        {"xfa.host.messageBox({toString: function () { throw new Error('m'); }})", "Error: m", false},
        {"xfa.host.gotoURL({toString: function () { throw new Error('u'); }})", "Error: u", false},
        {"event.target.exportDataObject({})", "", false},
    });
}

// The loop prints 1001 lines and the last call one more, 1002 in all: the first 1000 are kept and
// 2 are counted as dropped.
TEST(XfaGlobals, ConsoleLines) {
    Realm r;
    EXPECT_TRUE(r.run("for (var i = 0; i < 1001; i++) console.println('line ' + i); console.println(); 1").ok);
    // ASSERT ends the test on a wrong size, since `front()` and `back()` of an empty vector are
    // undefined.
    ASSERT_EQ(r.h->console.size(), 1000u);
    EXPECT_EQ(r.h->console.front(), "line 0");
    EXPECT_EQ(r.h->console.back(), "line 999");
    EXPECT_EQ(r.h->dropped_console, 2u);
    Realm s;
    // Joining 5000 empty slots gives 4999 characters, which are cut to 4096 and marked with an
    // ellipsis; null prints as an empty line.
    EXPECT_TRUE(s.run("console.println(new Array(5000).join('x')); console.println(null); 1").ok);
    ASSERT_EQ(s.h->console.size(), 2u);
    EXPECT_EQ(s.h->console[0], std::string(4096, 'x') + "…");
    EXPECT_EQ(s.h->console[1], "");
}

// The globals outlive the host here: they were installed with one, and the functions look it up
// again when they are called.
TEST(XfaGlobals, WithoutHost) {
    Realm r;
    // Takes the host out of the realm but leaves the script objects in place.
    host::take(*r.ctx);
    for (const char* s : {"xfa.host.beep()", "xfa.layout.page()", "app.runtimeHighlight", "console.println('a')",
                          "xfa.host.messageBox('a')"}) {
        const Ran got = r.run(s);
        EXPECT_FALSE(got.ok) << s;
        EXPECT_TRUE(got.text.starts_with("TypeError: the XFA script host is not set up")) << s << " → " << got.text;
    }
    // `layout.h()` and `host.name` do not need the host, so they still answer.
    EXPECT_TRUE(r.run("xfa.layout.h() + xfa.host.name").ok);
    // A fresh realm that had no host at all: here `install` itself throws, and `protect` returns
    // no value.
    auto ctx = dovel_js::testing::realm();
    EXPECT_FALSE(ctx->protect([&] { globals::install(ctx->duk(), model::XfaEvent{}); }).has_value());
}

}  // namespace
}  // namespace xfa_globals_test
