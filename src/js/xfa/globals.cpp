/*
 * Builds the global objects that form scripts see (xfa, event, app, console, util) on a Duktape
 * heap and the native functions behind them. Calls that would touch the viewer are turned into
 * effects pushed to the host, while page and highlight questions are answered from the host's
 * settings. prepare may run ahead of time to build the parts that need no document state and park
 * them in the heap stash; install takes them from there, or builds them on the spot, and adds what
 * depends on the settings, the current node and the event. install_node_globals then exposes
 * nearby form nodes under their own names, with is_identifier and is_reserved deciding which names
 * qualify.
 */
#include "js/xfa/globals.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "js/format.h"
#include "js/globals.h"
#include "js/host.h"
#include "js/model.h"
#include "js/xfa/host.h"
#include "js/xfa/instances.h"
#include "js/xfa/nodes.h"
#include "js/xfa/objects.h"
#include "js/xfa/proxy.h"

namespace dovel_js::xfa::globals {
namespace {

using dovel_js::globals::Attrs;
using dovel_js::globals::define_function;
using dovel_js::globals::define_value;

// Names a form node may not take over as a global. install_node_globals skips them, so a field
// called "app" or "Date" cannot hide the object scripts expect there.
constexpr std::string_view kReserved[] = {
    "xfa",        "event",      "app",        "console",            "util",
    "this",       "__xfa_this", "__xfa_src",  "eval",               "arguments",
    "globalThis", "window",     "undefined",  "NaN",                "Infinity",
    "Object",     "Function",   "Array",      "Number",             "String",
    "Boolean",    "Symbol",     "Date",       "RegExp",             "Error",
    "TypeError",  "RangeError", "SyntaxError", "Math",              "JSON",
    "Map",        "Set",        "WeakMap",    "WeakSet",            "Promise",
    "Proxy",      "Reflect",    "parseInt",   "parseFloat",         "isNaN",
    "isFinite",   "encodeURIComponent", "decodeURIComponent", "encodeURI", "decodeURI",
    "escape",     "unescape",   "BigInt",     "ArrayBuffer",        "DataView",
    "Intl"};

// Words that have the shape of an identifier but that is_identifier still refuses.
constexpr std::string_view kKeywords[] = {"if",    "var",   "let",    "for",    "new",      "else",     "null", "true",
                                          "const", "while", "false",  "return", "typeof",   "function", "undefined"};

// Hands one effect to the host and returns 0, Duktape's count for "no result", so a native
// function can return this call directly and the script gets undefined.
duk_ret_t push_effect(duk_context* ctx, model::XfaEffect effect) {
    host::host_or_throw(ctx).write()->push(std::move(effect));
    return 0;
}

// The first argument as text ("" when missing).
std::string arg_text(duk_context* ctx) {
    proxy::pad(ctx, 1);
    return dovel_js::host::text(ctx, 0);
}

// Does not wait for an answer: the box is queued as an effect and the script gets 1 at once,
// whichever buttons were asked for.
duk_ret_t message_box(duk_context* ctx) {
    proxy::pad(ctx, 4);
    model::MessageBox m;
    m.message = dovel_js::host::text_line(ctx, 0);
    std::string title = dovel_js::host::text_line(ctx, 1);
    // An empty or missing title leaves the default of model::MessageBox in place.
    if (!title.empty()) m.title = std::move(title);
    m.icon = dovel_js::globals::icon_number(ctx, 2);
    m.buttons = dovel_js::globals::icon_number(ctx, 3);
    push_effect(ctx, std::move(m));
    duk_push_int(ctx, 1);
    return 1;
}

duk_ret_t reset_data(duk_context* ctx) { return push_effect(ctx, model::ResetData{model::reset_names(arg_text(ctx))}); }
duk_ret_t print(duk_context* ctx) { return push_effect(ctx, model::Print{}); }
duk_ret_t beep(duk_context* ctx) { return push_effect(ctx, model::Beep{}); }
duk_ret_t goto_url(duk_context* ctx) { return push_effect(ctx, model::OpenUrl{arg_text(ctx)}); }

// Accepts either a node object, recognised by a numeric "__xfaNode" property, or text to be
// resolved as a path. Both end up as the SOM text carried by the SetFocus effect.
duk_ret_t set_focus(duk_context* ctx) {
    proxy::pad(ctx, 1);
    std::optional<std::uint64_t> node;
    if (duk_is_object(ctx, 0)) {
        duk_get_prop_string(ctx, 0, "__xfaNode");
        if (duk_is_number(ctx, -1)) node = proxy::position_of(duk_get_number(ctx, -1));
        duk_pop(ctx);
    }
    std::string text = node ? std::string() : dovel_js::host::text(ctx, 0);
    auto handle = host::host_or_throw(ctx);
    std::string som;
    {
        // The read guard ends with this block, before the write access below is requested.
        auto h = handle.read();
        if (node) {
            // A node position past the end of the list leaves the path empty, and the effect is
            // still pushed.
            if (*node < h->nodes.size()) som = h->nodes[*node].som.str();
        } else {
            // Text is resolved relative to the current node and the first match wins. Without a
            // match the text is passed on as the script wrote it.
            const auto found = nodes::resolve_som(h->nodes, h->current, text);
            som = found.empty() ? std::move(text) : h->nodes[found.front()].som.str();
        }
    }
    handle.write()->push(model::SetFocus{std::move(som)});
    return 0;
}

// Null is what a script sees when a user cancels the prompt, so scripts take their cancelled path.
duk_ret_t response(duk_context* ctx) {
    duk_push_null(ctx);
    return 1;
}

duk_ret_t nothing(duk_context*) { return 0; }

// Layout answers: magic 0 the one-based page, 1 the zero-based page, 2 the
// page count, 3 zero.
duk_ret_t layout_number(duk_context* ctx) {
    // One function serves every layout method; put_layout stored the number that tells them apart.
    const int which = duk_get_current_magic(ctx);
    double n = 0;
    if (which != 3) {
        std::optional<std::uint64_t> node;
        // Only the two page questions look at an argument. The count check comes first because the
        // function is registered with variable arguments, so index 0 may not exist.
        if (which < 2 && duk_get_top(ctx) > 0 && duk_is_object(ctx, 0)) {
            duk_get_prop_string(ctx, 0, "__xfaNode");
            if (duk_is_number(ctx, -1)) node = proxy::position_of(duk_get_number(ctx, -1));
            duk_pop(ctx);
        }
        auto handle = host::host_or_throw(ctx);
        auto h = handle.read();
        // The document's current page is the answer unless a known position for the node replaces
        // it below.
        std::uint64_t page = h->settings.page;
        if (node && *node < h->nodes.size() && h->settings.node_pages) {
            const auto& pages = *h->settings.node_pages;
            const std::string som = h->nodes[*node].som.str();
            // An exact entry wins. Otherwise the first entry below the node is used, in key order:
            // for "form.a" the search starts at "form.a." and finds "form.a.b". The closing dot
            // keeps a sibling such as "form.ab" from matching, and the prefix test rejects
            // whatever key happens to follow when the node has no entries beneath it.
            if (const auto it = pages.find(som); it != pages.end()) {
                page = it->second;
            } else if (const auto below = pages.lower_bound(som + ".");
                       below != pages.end() && below->first.starts_with(som + ".")) {
                page = below->second;
            }
        }
        // With a stored page of 4, magic 0 answers 5 and magic 1 answers 4. Magic 3 never gets
        // here and keeps the 0 set at the start.
        n = which == 0   ? static_cast<double>(page) + 1
            : which == 1 ? static_cast<double>(page)
                         : static_cast<double>(h->settings.page_count);
    }
    duk_push_number(ctx, n);
    return 1;
}

// Reads its arguments with the parser from dovel_js::globals, then queues the same effect as
// messageBox and likewise answers 1 at once.
duk_ret_t app_alert(duk_context* ctx) {
    const dovel_js::model::Message m = dovel_js::globals::alert_message(ctx);
    push_effect(ctx, model::MessageBox{m.text, m.title, m.icon, m.buttons});
    duk_push_int(ctx, 1);
    return 1;
}

// Translates a menu item into one of three effects: print, save or show a panel. An unknown item,
// or one that maps to another kind of request, does nothing and raises no error.
duk_ret_t exec_menu_item(duk_context* ctx) {
    const auto r = dovel_js::globals::menu_item(arg_text(ctx));
    if (!r) return 0;
    using R = dovel_js::model::Request;
    if (std::holds_alternative<R::Print>(r->v)) return push_effect(ctx, model::Print{});
    if (std::holds_alternative<R::SaveAs>(r->v)) return push_effect(ctx, model::Save{});
    if (const auto* p = std::get_if<R::Panel>(&r->v)) return push_effect(ctx, model::ShowPanel{p->panel});
    return 0;
}

duk_ret_t runtime_highlight(duk_context* ctx) {
    auto handle = host::host_or_throw(ctx);
    duk_push_boolean(ctx, handle.read()->settings.runtime_highlight);
    return 1;
}

// Setter half of app.runtimeHighlight. Assigning the value already in force produces no effect.
duk_ret_t set_runtime_highlight(duk_context* ctx) {
    proxy::pad(ctx, 1);
    const bool on = duk_to_boolean(ctx, 0);
    auto handle = host::host_or_throw(ctx);
    auto h = handle.write();
    if (on == h->settings.runtime_highlight) return 0;
    const model::XfaEffect e = model::RuntimeHighlight{on};
    // Room for the effect is reserved before the setting changes. If that is refused, the setting
    // stays as it was, so the getter never reports a change that was not recorded.
    if (!h->reserve(e, 0)) return 0;
    h->settings.runtime_highlight = on;
    h->record(e);
    return 0;
}

duk_ret_t console_println(duk_context* ctx) {
    std::string line = arg_text(ctx);
    host::host_or_throw(ctx).write()->print_line(std::move(line));
    return 0;
}

duk_ret_t export_data_object(duk_context* ctx) {
    auto r = dovel_js::globals::data_object(ctx);
    // The next line reads the result, so this relies on raise leaving the function by throwing
    // into the script.
    if (!r) dovel_js::host::raise(ctx, r.error());
    return push_effect(ctx, model::ExportDataObject{std::move(r->first), static_cast<std::uint8_t>(r->second)});
}

void put_function(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function fn, int length = 0) {
    define_function(ctx, obj, name, fn, length, Attrs::Method);
}

void put_string(duk_context* ctx, duk_idx_t obj, const char* name, std::string_view value, Attrs attrs) {
    duk_push_lstring(ctx, value.data(), value.size());
    define_value(ctx, obj, name, attrs);
}

void put_layout(duk_context* ctx, duk_idx_t obj, const char* name, int which) {
    // A negative index counts from the stack top and would point at something else once the
    // function is pushed, so it is made absolute first.
    obj = duk_normalize_index(ctx, obj);
    // Variable arguments keep the caller's real argument count, which layout_number checks before
    // it looks at index 0.
    duk_push_c_function(ctx, layout_number, DUK_VARARGS);
    duk_set_magic(ctx, -1, which);
    duk_put_prop_string(ctx, obj, name);
}

// Pushes the host object.
// Pushes the host object's methods, which come first in it.
void host_methods(duk_context* ctx) {
    duk_push_object(ctx);
    const duk_idx_t o = duk_get_top_index(ctx);
    put_function(ctx, o, "messageBox", message_box, 4);
    put_function(ctx, o, "resetData", reset_data, 1);
    put_function(ctx, o, "print", print);
    put_function(ctx, o, "beep", beep);
    put_function(ctx, o, "gotoURL", goto_url, 1);
    put_function(ctx, o, "setFocus", set_focus, 1);
    put_function(ctx, o, "response", response);
    // These names exist so that a script calling them carries on with undefined instead of
    // stopping on a TypeError.
    for (const char* n : {"openList", "exportData", "importData", "pageDown", "pageUp", "getFocus"})
        put_function(ctx, o, n, nothing);
}

// The host object: its methods (pushed by `methods`), then the document's
// page numbers, the identity values and the title.
void host_object(duk_context* ctx, const host::Settings& s, void (*methods)(duk_context*)) {
    // The callback must leave exactly one object on the stack; the index taken next depends on it.
    // Passing it in lets install supply a prepared object while the values below still come from
    // the current settings.
    methods(ctx);
    const duk_idx_t o = duk_get_top_index(ctx);
    // This is the zero-based page, the same number absPage gives for the document, whereas
    // layout.page adds one. It is a copy taken at install time, while the layout methods read the
    // settings on each call.
    duk_push_number(ctx, static_cast<double>(s.page));
    define_value(ctx, o, "currentPage", Attrs::Constant);
    duk_push_number(ctx, static_cast<double>(s.page_count));
    define_value(ctx, o, "numPages", Attrs::Constant);
    const std::pair<const char*, const char*> ids[] = {{"name", "Acrobat"},    {"appType", "Exchange-Pro"},
                                                       {"version", "11"},      {"variation", "Full"},
                                                       {"language", "en"},     {"platform", "WIN"}};
    for (const auto& [n, v] : ids) put_string(ctx, o, n, v, Attrs::Constant);
    for (const char* n : {"calculationsEnabled", "validationsEnabled"}) {
        duk_push_true(ctx);
        define_value(ctx, o, n, Attrs::Constant);
    }
    put_string(ctx, o, "title", s.title, Attrs::Constant);
}

void layout_object(duk_context* ctx) {
    duk_push_object(ctx);
    const duk_idx_t o = duk_get_top_index(ctx);
    put_layout(ctx, o, "page", 0);
    for (const char* n : {"absPage", "sheet"}) put_layout(ctx, o, n, 1);
    for (const char* n : {"pageCount", "absPageCount", "sheetCount"}) put_layout(ctx, o, n, 2);
    for (const char* n : {"h", "w", "x", "y", "pageSpan"}) put_layout(ctx, o, n, 3);
    for (const char* n : {"relayout", "relayoutPageArea"}) {
        proxy::push_plain(ctx, relayout);
        duk_put_prop_string(ctx, o, n);
    }
    // A plain value, not a method: scripts test it before asking for page numbers and always find
    // the layout ready.
    duk_push_true(ctx);
    duk_put_prop_string(ctx, o, "ready");
}

// Pushes an event object; its target is the value on top of the stack
// (popped into the object).
void event_object(duk_context* ctx, const model::XfaEvent& event) {
    // The stack goes from [target] to [target, event], the swap makes it [event, target], and the
    // put consumes the target. The event object alone remains, in the place the target had.
    duk_push_object(ctx);
    duk_swap_top(ctx, -2);
    duk_put_prop_string(ctx, -2, "target");
    const auto put_text = [&](const char* name, const std::string& v) {
        duk_push_lstring(ctx, v.data(), v.size());
        duk_put_prop_string(ctx, -2, name);
    };
    put_text("name", event.activity);
    // The event's value serves as both newText and fullText, with an empty change and a selection
    // of 0 to 0, so the script sees the finished text and not a single keystroke.
    put_text("newText", event.value);
    put_text("prevText", event.prev);
    put_text("fullText", event.value);
    put_text("change", "");
    for (const char* n : {"selStart", "selEnd", "commitKey"}) {
        duk_push_int(ctx, 0);
        duk_put_prop_string(ctx, -2, n);
    }
    for (const char* n : {"cancelAction", "reenter", "shift", "modifier", "keyDown"}) {
        duk_push_false(ctx);
        duk_put_prop_string(ctx, -2, n);
    }
    for (const char* n : {"emit", "reset"}) {
        proxy::push_plain(ctx, nothing);
        duk_put_prop_string(ctx, -2, n);
    }
}

void app_object(duk_context* ctx) {
    duk_push_object(ctx);
    const duk_idx_t o = duk_get_top_index(ctx);
    // The getter is pushed before the setter; accessor takes the pair from the stack and turns it
    // into one property.
    proxy::push_plain(ctx, runtime_highlight);
    proxy::push_plain(ctx, set_runtime_highlight);
    proxy::accessor(ctx, o, "runtimeHighlight");
    put_function(ctx, o, "alert", app_alert, 4);
    put_function(ctx, o, "beep", beep);
    put_function(ctx, o, "response", response);
    put_function(ctx, o, "launchURL", goto_url, 1);
    put_function(ctx, o, "execMenuItem", exec_menu_item, 1);
    for (const char* n : {"setTimeOut", "setInterval", "clearTimeOut", "clearInterval"}) put_function(ctx, o, n, nothing);
    put_string(ctx, o, "viewerType", "Exchange-Pro", Attrs::Constant);
    put_string(ctx, o, "viewerVariation", "Full", Attrs::Constant);
    duk_push_int(ctx, 24);
    define_value(ctx, o, "viewerVersion", Attrs::Constant);
    put_string(ctx, o, "platform", "WIN", Attrs::Constant);
    put_string(ctx, o, "language", "ENU", Attrs::Constant);
}

void console_object(duk_context* ctx) {
    duk_push_object(ctx);
    const duk_idx_t o = duk_get_top_index(ctx);
    put_function(ctx, o, "println", console_println, 1);
    for (const char* n : {"show", "hide", "clear"}) put_function(ctx, o, n, nothing);
}

void util_object(duk_context* ctx) {
    duk_push_object(ctx);
    const duk_idx_t o = duk_get_top_index(ctx);
    put_function(ctx, o, "printf", format::printf, 1);
    put_function(ctx, o, "printd", format::printd, 2);
    put_function(ctx, o, "printx", format::printx, 2);
    put_function(ctx, o, "scand", format::scand, 2);
    put_function(ctx, o, "byteToChar", format::byte_to_char, 1);
}

}  // namespace

// Exact, case-sensitive comparison: "app" is reserved, "App" is not.
bool is_reserved(std::string_view name) {
    for (std::string_view r : kReserved)
        if (r == name) return true;
    return false;
}

// Accepts ASCII letters, digits, "_" and "$", with no digit in front, and refuses the listed
// keywords. "_a1" passes; "1a", "a.b", "for" and the empty string do not. Bytes of non-ASCII
// characters fail too.
bool is_identifier(std::string_view text) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
    if (text.empty() || !alpha(text.front())) return false;
    for (char c : text.substr(1))
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    for (std::string_view k : kKeywords)
        if (k == text) return false;
    return true;
}

namespace {

// Stash keys of the prepared objects.
constexpr const char* kPreparedHost = "dovel_xfa_host";
constexpr const char* kPreparedLayout = "dovel_xfa_layout";
constexpr const char* kPreparedApp = "dovel_xfa_app";
constexpr const char* kPreparedConsole = "dovel_xfa_console";
constexpr const char* kPreparedUtil = "dovel_xfa_util";

// Stores what `make` pushes in the heap stash, which native code can reach and scripts cannot.
// `make` must push exactly one value, since the put expects the stash right below it.
void keep_prepared(duk_context* ctx, const char* key, void (*make)(duk_context*)) {
    duk_push_heap_stash(ctx);
    make(ctx);
    duk_put_prop_string(ctx, -2, key);
    duk_pop(ctx);
}

// Pushes the object kept under `key`, taking it out of the stash, or one
// made now when none is kept.
void push_prepared(duk_context* ctx, const char* key, void (*make)(duk_context*)) {
    // Taking the object out means it is handed over once. A second install on the same heap gets a
    // newly made object, not one an earlier script may have altered.
    duk_push_heap_stash(ctx);
    if (duk_get_prop_string(ctx, -1, key)) {
        duk_del_prop_string(ctx, -2, key);
        // Drops the stash from beneath the object, so the caller finds one new value on the stack,
        // as it would after calling `make`.
        duk_remove(ctx, -2);
        return;
    }
    // A failed lookup still pushes undefined, so two values go: that and the stash.
    duk_pop_2(ctx);
    make(ctx);
}

}  // namespace

// Needs neither settings nor event, because the native functions look up the host when they are
// called. For the host object only the methods are built here; its page numbers and title wait for
// install.
void prepare(duk_context* ctx) {
    keep_prepared(ctx, kPreparedHost, host_methods);
    keep_prepared(ctx, kPreparedLayout, layout_object);
    keep_prepared(ctx, kPreparedApp, app_object);
    keep_prepared(ctx, kPreparedConsole, console_object);
    keep_prepared(ctx, kPreparedUtil, util_object);
}

// Sets up the globals for one event. Each value is built on the stack and then moved into its
// parent, so the stack is back at its starting height at the end.
void install(duk_context* ctx, const model::XfaEvent& event) {
    auto handle = host::host_or_throw(ctx);
    std::uint64_t current = 0;
    host::Settings settings;
    {
        // Copies what is needed and releases the read guard before any objects are built, so none
        // of the calls below run while it is held.
        auto h = handle.read();
        current = h->current;
        settings = h->settings;
    }
    duk_push_global_object(ctx);
    const duk_idx_t global = duk_get_top_index(ctx);

    duk_push_object(ctx);  // xfa
    const duk_idx_t xfa = duk_get_top_index(ctx);
    // A lambda without captures converts to the plain function pointer host_object takes, which is
    // why the key is written inside it.
    host_object(ctx, settings,
                [](duk_context* c) { push_prepared(c, kPreparedHost, host_methods); });
    duk_put_prop_string(ctx, xfa, "host");
    push_prepared(ctx, kPreparedLayout, layout_object);
    duk_put_prop_string(ctx, xfa, "layout");
    // The current node becomes the target of xfa.event; event_object consumes it from the stack.
    nodes::node_object(ctx, current);
    event_object(ctx, event);
    duk_put_prop_string(ctx, xfa, "event");
    // datasets.data, form and record all stand for node 0, each as a separately built node object.
    duk_push_object(ctx);
    nodes::node_object(ctx, 0);
    duk_put_prop_string(ctx, -2, "data");
    duk_put_prop_string(ctx, xfa, "datasets");
    // Both resolvers start from the current node; the flag separates resolveNodes from
    // resolveNode.
    nodes::resolver(ctx, current, false);
    duk_put_prop_string(ctx, xfa, "resolveNode");
    nodes::resolver(ctx, current, true);
    duk_put_prop_string(ctx, xfa, "resolveNodes");
    nodes::node_object(ctx, 0);
    duk_put_prop_string(ctx, xfa, "form");
    nodes::node_object(ctx, 0);
    duk_put_prop_string(ctx, xfa, "record");
    nodes::sink(ctx);
    duk_put_prop_string(ctx, xfa, "template");
    proxy::push_plain(ctx, recalculate);
    duk_put_prop_string(ctx, xfa, "recalculate");
    // remerge shares the native function of layout.relayout, so it queues the same effect.
    proxy::push_plain(ctx, relayout);
    duk_put_prop_string(ctx, xfa, "remerge");
    duk_put_prop_string(ctx, global, "xfa");

    // The global event differs from xfa.event only in its target, which is not a node but a small
    // object offering exportDataObject.
    duk_push_object(ctx);  // the global event's target
    proxy::push_plain(ctx, export_data_object);
    duk_put_prop_string(ctx, -2, "exportDataObject");
    event_object(ctx, event);
    duk_put_prop_string(ctx, global, "event");
    // Keeps the current node reachable as a global. The name is in kReserved, so no form node can
    // replace it.
    nodes::node_object(ctx, current);
    duk_put_prop_string(ctx, global, "__xfa_this");
    push_prepared(ctx, kPreparedApp, app_object);
    duk_put_prop_string(ctx, global, "app");
    push_prepared(ctx, kPreparedConsole, console_object);
    duk_put_prop_string(ctx, global, "console");
    push_prepared(ctx, kPreparedUtil, util_object);
    duk_put_prop_string(ctx, global, "util");
    duk_pop(ctx);
}

// Works in two passes: names are collected while the host is being read, and objects are made
// after the guard is gone. Walking outwards from the current node makes the nearest name win: if
// the current node and its parent both have a child "Total", the global is the current node's
// child.
void install_node_globals(duk_context* ctx) {
    struct Candidate {
        std::uint64_t node, scope;
        std::string name;
        // True when the node also needs an instance manager.
        bool repeatable;
    };
    std::vector<Candidate> made;
    {
        auto handle = host::host_or_throw(ctx);
        auto h = handle.read();
        // These views point into the node list, so they are valid only under the read guard.
        // Candidate copies the name because it is used after the guard ends.
        std::unordered_set<std::string_view> taken;
        std::optional<std::uint64_t> scope = h->current;
        // Visits the current node and at most kMaxScopeAncestors levels above it. The limit also
        // ends the walk should the parent links ever form a loop.
        for (int level = 0; scope && *scope < h->nodes.size() && level <= kMaxScopeAncestors; ++level) {
            const host::HNode& s = h->nodes[*scope];
            for (std::uint64_t c : s.children) {
                if (c >= h->nodes.size()) continue;
                const host::HNode& child = h->nodes[c];
                const std::string_view name = child.name.view();
                // Among children with the same name, the first one listed gets the global.
                if (!is_identifier(name) || is_reserved(name) || taken.contains(name)) continue;
                taken.insert(name);
                // A removed node still claims its name and gets a node global, but no manager.
                made.push_back({c, *scope, std::string(name), child.repeatable && !child.removed});
            }
            scope = s.parent;
        }
    }
    duk_push_global_object(ctx);
    for (const auto& c : made) {
        nodes::node_object(ctx, c.node);
        duk_put_prop_lstring(ctx, -2, c.name.data(), c.name.size());
        if (c.repeatable) {
            // A repeatable child "Row" yields two globals: Row for the node and _Row for its
            // instance manager, which is tied to the scope where the child was found.
            instances::manager(ctx, c.scope, c.name);
            const std::string managed = "_" + c.name;
            duk_put_prop_lstring(ctx, -2, managed.data(), managed.size());
        }
    }
    duk_pop(ctx);
}

// Both functions only push an effect and return undefined; neither computes anything itself.
duk_ret_t recalculate(duk_context* ctx) { return push_effect(ctx, model::Recalculate{}); }
duk_ret_t relayout(duk_context* ctx) { return push_effect(ctx, model::Relayout{}); }

}  // namespace dovel_js::xfa::globals
