/*
 * Builds the objects that document scripts see as globals, and the object that describes one
 * event, on a Duktape value stack. install makes the objects, fills them through define_function
 * and define_value, and hangs them on the global object. The natives first turn their arguments
 * into C++ values, then take the host through writable and leave messages, console lines and
 * requests there. Alert messages and console lines draw on one shared text allowance. alert then
 * also puts its question to interaction when a host is attached, and turns the reply into a
 * number.
 */
#include "js/globals.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "js/document.h"
#include "js/format.h"
#include "js/interaction.h"

namespace dovel_js::globals {
namespace {

// A hidden symbol is out of reach of ordinary script property access, so scripts do not get at the
// store behind event.value through the accessor functions.
constexpr const char* kStore = DUK_HIDDEN_SYMBOL("store");

// Duktape treats an attribute without a SET or CLEAR flag as not stated, so each case states all
// three. GlobalData cannot be assigned but can be redefined or deleted; Constant allows neither;
// Method is replaceable but stays out of for-in; OpenMember behaves like a plain assigned
// property.
duk_uint_t flags_of(Attrs a) {
    switch (a) {
        case Attrs::GlobalFunction:
        case Attrs::Method:
            return DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
        case Attrs::GlobalData:
            return DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
        case Attrs::Constant:
            return DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_CLEAR_CONFIGURABLE;
        case Attrs::OpenMember:
            return DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
    }
    return 0;
}

// Pushes a native with its name and length.
void push_native(duk_context* ctx, const char* name, duk_c_function fn, int length) {
    // With DUK_VARARGS the stack top is the number of arguments really passed, which
    // need_arguments counts; the function's length must then be set by hand.
    duk_push_c_function(ctx, fn, DUK_VARARGS);
    duk_push_string(ctx, "length");
    duk_push_int(ctx, length);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_CLEAR_WRITABLE |
                              DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
    duk_push_string(ctx, "name");
    duk_push_string(ctx, name);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_CLEAR_WRITABLE |
                              DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
}

constexpr std::uint64_t kTopCount = std::numeric_limits<std::uint64_t>::max();

// Whether `bytes` more fit the run's shared text allowance (and adds them).
bool charge(host::Host& h, std::uint64_t bytes) {
    // The subtraction comes first so that the sum after it cannot wrap. Nothing is added when the
    // answer is false.
    if (bytes > kTopCount - h.text_total || h.text_total + bytes > host::kTextAllowance) return false;
    h.text_total += bytes;
    return true;
}

// Raises a script error when the host cannot be borrowed; the return relies on host::raise not
// coming back. Callers convert their arguments first, so no conversion runs while the borrow is
// held.
host::Borrow writable(duk_context* ctx) {
    auto h = host::host_mut(ctx);
    if (!h) host::raise(ctx, h.error());
    return std::move(*h);
}

// The store is reached through the running function, not through "this", so the getter works for
// whatever object it is called on.
duk_ret_t value_get(duk_context* ctx) {
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kStore);
    duk_get_prop_string(ctx, -1, "value");
    return 1;
}

duk_ret_t value_set(duk_context* ctx) {
    // Index 0 must exist for the copy below, also when a script calls the setter without an
    // argument.
    if (duk_get_top(ctx) == 0) duk_push_undefined(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kStore);
    duk_dup(ctx, 0);
    duk_put_prop_string(ctx, -2, "value");
    // Records that an assignment took place, which comparing values could not show when a script
    // assigns the same text again.
    duk_push_true(ctx);
    duk_put_prop_string(ctx, -2, "set");
    return 0;
}

void put_open(duk_context* ctx, duk_idx_t obj, const char* name) { define_value(ctx, obj, name, Attrs::OpenMember); }

}  // namespace

void define_function(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function fn, int length,
                     Attrs attrs) {
    // A negative index counts from the top and would point elsewhere once the name is pushed.
    obj = duk_normalize_index(ctx, obj);
    duk_push_string(ctx, name);
    push_native(ctx, name, fn, length);
    duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_VALUE | flags_of(attrs));
}

// Takes the value on top of the stack and consumes it, so callers push the value first and the
// stack ends one shorter. The swap is needed because duk_def_prop wants the key below the value.
void define_value(duk_context* ctx, duk_idx_t obj, const char* name, Attrs attrs) {
    obj = duk_normalize_index(ctx, obj);
    duk_push_string(ctx, name);
    duk_swap_top(ctx, -2);
    duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_VALUE | flags_of(attrs));
}

// On true a copy of the object is left on top of the stack for the caller to read from; on false
// nothing is left. Arrays and functions are refused, so they count as a positional first argument.
bool named_params(duk_context* ctx, duk_idx_t idx, const char* key) {
    idx = duk_normalize_index(ctx, idx);
    if (!duk_is_object(ctx, idx) || duk_is_array(ctx, idx) || duk_is_callable(ctx, idx)) return false;
    duk_push_string(ctx, key);
    // `in` runs proxies' has traps and sees inherited keys.
    if (!duk_has_prop(ctx, idx)) return false;
    duk_dup(ctx, idx);
    return true;
}

std::uint8_t icon_number(duk_context* ctx, duk_idx_t idx) {
    idx = duk_normalize_index(ctx, idx);
    if (duk_is_null_or_undefined(ctx, idx)) return 0;
    duk_dup(ctx, idx);
    // A throwing conversion gives 0.
    const duk_int_t rc = duk_safe_call(
        ctx,
        [](duk_context* c, void*) -> duk_ret_t {
            duk_push_number(c, duk_to_number(c, -1));
            return 1;
        },
        nullptr, 1, 1);
    // The protected call leaves one value in either case, the number or the error, so the pop
    // below balances both.
    double d = rc == DUK_EXEC_SUCCESS ? duk_get_number(ctx, -1) : 0;
    duk_pop(ctx);
    // Only exact values pass: the text "2" converts to 2, while 2.5, 4 and NaN fall to 0.
    if (d == 0 || d == 1 || d == 2 || d == 3) return static_cast<std::uint8_t>(d);
    return 0;
}

// Brings both call styles to the same shape: four values in the order of kKeys on top of the
// stack, undefined where one is missing. They stay there, so the caller cannot read its argument
// count from the stack top afterwards.
model::Message alert_message(duk_context* ctx) {
    const duk_idx_t n = duk_get_top(ctx);
    if (n == 0) duk_push_undefined(ctx);
    static constexpr const char* kKeys[] = {"cMsg", "nIcon", "nType", "cTitle"};
    if (named_params(ctx, 0, "cMsg")) {
        const duk_idx_t obj = duk_get_top_index(ctx);
        for (const char* key : kKeys) duk_get_prop_string(ctx, obj, key);
    } else {
        for (duk_idx_t i = 0; i < 4; ++i) {
            if (i < n)
                duk_dup(ctx, i);
            else
                duk_push_undefined(ctx);
        }
    }
    const duk_idx_t base = duk_get_top(ctx) - 4;
    model::Message m;
    m.text = host::text_line(ctx, base);
    std::string title = host::text_line(ctx, base + 3);
    if (!title.empty()) m.title = std::move(title);
    m.icon = icon_number(ctx, base + 1);
    m.buttons = icon_number(ctx, base + 2);
    return m;
}

// buttons picks the set of accepted answers and the one used when none was given. With buttons 2,
// "4" gives 4, no answer gives 3, "1" gives kAnswerCancel because the set lacks it, and "2" is an
// error.
std::expected<int, host::Error> alert_answer(std::uint8_t buttons, const std::optional<std::string>& answer) {
    struct Set {
        std::initializer_list<const char*> accepted;
        const char* fallback;
    };
    static const Set kSets[] = {{{"1"}, "1"}, {{"1", "2"}, "2"}, {{"3", "4"}, "3"}, {{"2", "3", "4"}, "2"}};
    const Set& set = kSets[buttons < 4 ? buttons : 0];
    const std::string given = answer ? *answer : std::string(set.fallback);
    bool one_accepted = false;
    for (const char* a : set.accepted) one_accepted |= std::string_view(a) == "1";
    if (given == "1" && !one_accepted) return kAnswerCancel;
    for (const char* a : set.accepted)
        if (given == a) return a[0] - '0';
    return std::unexpected(host::error(kInvalidAlertResponse));
}

// Counts what was passed, so an explicit undefined satisfies it. It works only in natives made
// with DUK_VARARGS, and before they push anything.
void need_arguments(duk_context* ctx, duk_idx_t count, const char* name) {
    if (duk_get_top(ctx) < count)
        host::raise(ctx, host::error(fmt::format(fmt::runtime(kTooFewArguments), name, count)));
}

duk_ret_t alert(duk_context* ctx) {
    need_arguments(ctx, 1, "app.alert");
    model::Message m = alert_message(ctx);
    {
        // The borrow lives only in this block and has ended before interaction::ask is called.
        auto h = writable(ctx);
        // The count is checked before charge, so a message refused for its number uses up no
        // allowance. A dropped message is still asked below.
        if (h->messages.size() >= host::kMaxMessages) {
            h->drop();
        } else {
            const std::uint64_t title = m.title ? m.title->size() : 0;
            if (title > kTopCount - m.text.size() || !charge(*h, m.text.size() + title))
                h->drop();
            else
                h->messages.push_back(m);
        }
    }
    // With nobody to ask, the script gets kAnswerOk whatever buttons it wanted.
    if (!interaction::has_host()) {
        duk_push_int(ctx, kAnswerOk);
        return 1;
    }
    const std::uint8_t buttons = m.buttons;
    auto answer = interaction::ask(interaction::prompt::Alert{std::move(m)});
    if (!answer) host::raise(ctx, answer.error());
    auto n = alert_answer(buttons, *answer);
    if (!n) host::raise(ctx, n.error());
    duk_push_int(ctx, *n);
    return 1;
}

duk_ret_t beep(duk_context* ctx) {
    auto h = writable(ctx);
    h->request({model::Request::Beep{}});
    return 0;
}

duk_ret_t launch_url(duk_context* ctx) {
    need_arguments(ctx, 1, "app.launchURL");
    if (duk_get_top(ctx) == 0) duk_push_undefined(ctx);
    if (named_params(ctx, 0, "cURL"))
        duk_get_prop_string(ctx, -1, "cURL");
    else
        duk_dup(ctx, 0);
    std::string address = host::text_line(ctx, -1);
    auto h = writable(ctx);
    h->request({model::Request::Url{std::move(address)}});
    return 0;
}

// Names are matched exactly; an unknown one gives none, and exec_menu_item then returns undefined
// without an error.
std::optional<model::Request> menu_item(std::string_view name) {
    using R = model::Request;
    if (name == "Save" || name == "SaveAs") return R{R::SaveAs{}};
    if (name == "Print") return R{R::Print{}};
    static constexpr std::pair<std::string_view, std::uint8_t> kPanels[] = {
        {"ShowHideBookmarks", 0}, {"ShowHideThumbnails", 1}, {"ShowHideFileAttachment", 2},
        {"ShowHideSignatures", 3}, {"ShowHideOptCont", 4}};
    for (const auto& [n, panel] : kPanels)
        if (name == n) return R{R::Panel{panel}};
    return std::nullopt;
}

duk_ret_t exec_menu_item(duk_context* ctx) {
    need_arguments(ctx, 1, "app.execMenuItem");
    if (duk_get_top(ctx) == 0) duk_push_undefined(ctx);
    auto r = menu_item(host::text(ctx, 0));
    if (!r) return 0;
    auto h = writable(ctx);
    h->request(std::move(*r));
    return 0;
}

// Checks the argument count and hands back a fresh empty object; the code passed in is neither run
// nor kept.
duk_ret_t timer(duk_context* ctx) {
    need_arguments(ctx, 2, "app.setTimeOut");
    duk_push_object(ctx);
    return 1;
}

duk_ret_t nothing(duk_context*) { return 0; }

duk_ret_t runtime_highlight(duk_context* ctx) {
    auto h = host::host(ctx);
    if (!h) host::raise(ctx, h.error());
    const bool on = (*h)->doc.runtime_highlight;
    duk_push_boolean(ctx, on);
    return 1;
}

duk_ret_t set_runtime_highlight(duk_context* ctx) {
    const bool on = duk_get_top(ctx) > 0 && duk_to_boolean(ctx, 0);
    auto h = writable(ctx);
    if (on == h->doc.runtime_highlight) return 0;
    // Only the latest switch matters, so earlier Highlight requests are taken out first: starting
    // from false, setting true and then false leaves no request for true behind.
    std::erase_if(h->requests, [](const model::Request& r) {
        return std::holds_alternative<model::Request::Highlight>(r.v);
    });
    // The flag follows only when the request was taken, so the getter does not report a switch
    // that was refused.
    if (h->request({model::Request::Highlight{on}})) h->doc.runtime_highlight = on;
    return 0;
}

duk_ret_t println(duk_context* ctx) {
    if (duk_get_top(ctx) == 0) duk_push_undefined(ctx);
    std::string line = host::text_line(ctx, 0);
    auto h = writable(ctx);
    if (h->console.size() >= host::kMaxConsole || !charge(*h, line.size()))
        h->drop();
    else
        h->console.push_back(std::move(line));
    return 0;
}

duk_ret_t console_clear(duk_context* ctx) {
    auto h = writable(ctx);
    // The text allowance is not given back: text_total still counts the cleared lines, so clearing
    // does not let a script print without end.
    h->console.clear();
    return 0;
}

// Returns the event object and, apart from it, the store that backs its value property. The getter
// and setter share that store, so the caller can read the last value and whether it was set even
// if the script redefines or deletes event.value.
std::pair<engine::Value, engine::Value> event_object(duk_context* ctx, const model::Event& event) {
    duk_push_object(ctx);  // the value store
    const duk_idx_t store = duk_get_top_index(ctx);
    duk_push_lstring(ctx, event.value.data(), event.value.size());
    put_open(ctx, store, "value");
    duk_push_false(ctx);
    put_open(ctx, store, "set");

    duk_push_object(ctx);
    const duk_idx_t obj = duk_get_top_index(ctx);
    auto str = [&](const char* name, const std::string& v) {
        duk_push_lstring(ctx, v.data(), v.size());
        put_open(ctx, obj, name);
    };
    str("name", event.name);
    str("type", event.type_name);
    duk_push_string(ctx, "value");
    duk_push_c_function(ctx, value_get, 0);
    duk_dup(ctx, store);
    duk_put_prop_string(ctx, -2, kStore);
    duk_push_c_function(ctx, value_set, DUK_VARARGS);
    duk_dup(ctx, store);
    duk_put_prop_string(ctx, -2, kStore);
    duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE |
                               DUK_DEFPROP_SET_CONFIGURABLE);
    str("change", event.change);
    str("changeEx", event.change);
    duk_push_boolean(ctx, event.will_commit);
    put_open(ctx, obj, "willCommit");
    duk_push_true(ctx);
    put_open(ctx, obj, "rc");
    // An id, when set, is used along with the name to find the field object; without a target
    // scripts see null, and targetName is empty.
    if (!event.target)
        duk_push_null(ctx);
    else if (event.target_id)
        document::field_object_by_id(ctx, *event.target, event.target_id);
    else
        document::field_object(ctx, *event.target);
    put_open(ctx, obj, "target");
    str("targetName", event.target.value_or(std::string()));
    for (const char* name : {"selStart", "selEnd", "commitKey"}) {
        duk_push_int(ctx, 0);
        put_open(ctx, obj, name);
    }
    duk_push_false(ctx);
    put_open(ctx, obj, "modifier");
    duk_push_false(ctx);
    put_open(ctx, obj, "shift");

    // The values must be made while both objects are still on the stack; the pop then leaves it as
    // it was found.
    std::pair<engine::Value, engine::Value> out{engine::Value(ctx, obj), engine::Value(ctx, store)};
    duk_pop_2(ctx);
    return out;
}

namespace {

// A colour array: its space ("T", "G", "RGB" or "CMYK") and as many
// components as the space has, each a number clamped to 0..1.
struct Colour {
    std::string space;
    std::vector<double> parts;
};

// Gives 0 for "T" and for an unknown space alike, so known_space has to be asked first.
std::size_t parts_of(std::string_view space) {
    return space == "G" ? 1 : space == "RGB" ? 3 : space == "CMYK" ? 4 : 0;
}

bool known_space(std::string_view space) {
    return space == "T" || space == "G" || space == "RGB" || space == "CMYK";
}

// Reads ["RGB", 2, 0, -1] as the parts 1, 0 and 0. A missing component is undefined, converts to
// NaN and raises the error, while elements beyond the space's count are ignored.
Colour colour_at(duk_context* ctx, duk_idx_t idx, const char* name) {
    if (!duk_is_array(ctx, idx)) host::raise(ctx, host::error(fmt::format(fmt::runtime(kNotColour), name)));
    duk_get_prop_index(ctx, idx, 0);
    Colour c;
    c.space = duk_is_string(ctx, -1) ? host::text(ctx, -1) : std::string();
    duk_pop(ctx);
    if (!known_space(c.space)) host::raise(ctx, host::error(fmt::format(fmt::runtime(kNotColour), name)));
    for (std::size_t i = 0; i < parts_of(c.space); ++i) {
        duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i + 1));
        const double v = duk_to_number(ctx, -1);
        duk_pop(ctx);
        // Must come before the clamp, which would let NaN through.
        if (std::isnan(v)) host::raise(ctx, host::error(fmt::format(fmt::runtime(kNotColour), name)));
        c.parts.push_back(std::clamp(v, 0.0, 1.0));
    }
    return c;
}

// The colour in another space: the device conversions (gray to RGB and
// CMYK, RGB to gray by luminance and to CMYK by complement, CMYK with its
// black); into or out of "T" gives "T".
Colour converted(const Colour& c, const std::string& space) {
    if (c.space == space) return c;
    if (c.space == "T" || space == "T") return Colour{"T", {}};
    double r = 0, g = 0, b = 0;
    if (c.space == "G") {
        r = g = b = c.parts[0];
    } else if (c.space == "RGB") {
        r = c.parts[0], g = c.parts[1], b = c.parts[2];
    } else {
        const double k = c.parts[3];
        // Black adds to each ink and the sum stops at 1: cyan 0.2 with black 0.5 gives red 0.3.
        r = 1 - std::min(1.0, c.parts[0] + k);
        g = 1 - std::min(1.0, c.parts[1] + k);
        b = 1 - std::min(1.0, c.parts[2] + k);
    }
    if (space == "RGB") return Colour{"RGB", {r, g, b}};
    if (space == "G") {
        // CMYK goes to gray from its inks, not through r, g and b, because the result can differ:
        // cyan 1 with black 0.5 gives 1 - 0.8 = 0.2 here, but 0.35 by way of RGB.
        if (c.space == "CMYK")
            return Colour{"G", {1 - std::min(1.0, 0.3 * c.parts[0] + 0.59 * c.parts[1] + 0.11 * c.parts[2] +
                                                      c.parts[3])}};
        return Colour{"G", {0.3 * r + 0.59 * g + 0.11 * b}};
    }
    // Gray uses black ink only: 0.25 becomes 0, 0, 0, 0.75.
    if (c.space == "G") return Colour{"CMYK", {0, 0, 0, 1 - c.parts[0]}};
    return Colour{"CMYK", {1 - r, 1 - g, 1 - b, 0}};
}

void push_colour(duk_context* ctx, const Colour& c) {
    duk_push_array(ctx);
    duk_push_lstring(ctx, c.space.data(), c.space.size());
    duk_put_prop_index(ctx, -2, 0);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        // Components to 12 decimals: the weights of gray add up to 1 only
        // that far.
        duk_push_number(ctx, std::round(c.parts[i] * 1e12) / 1e12);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i + 1));
    }
}

// color.convert(colour, space)
duk_ret_t colour_convert(duk_context* ctx) {
    need_arguments(ctx, 2, "color.convert");
    const Colour c = colour_at(ctx, 0, "color.convert");
    const std::string space = duk_is_string(ctx, 1) ? host::text(ctx, 1) : std::string();
    if (!known_space(space)) host::raise(ctx, host::error(fmt::format(fmt::runtime(kNotColourSpace), space)));
    push_colour(ctx, converted(c, space));
    return 1;
}

// color.equal(a, b): the same colour once b is in a's space.
duk_ret_t colour_equal(duk_context* ctx) {
    need_arguments(ctx, 2, "color.equal");
    const Colour a = colour_at(ctx, 0, "color.equal");
    const Colour given = colour_at(ctx, 1, "color.equal");
    // Only b is converted, so the order of the arguments can matter: pure red as b turns into gray
    // 0.3 and equals an a of gray 0.3, but with red as a, the gray becomes 0.3, 0.3, 0.3 and
    // differs.
    const Colour b = converted(given, a.space);
    // Conversion to "T" gives a colour without parts, so comparing part counts alone would make a
    // transparent a equal to any colour.
    bool same = (a.space == "T") == (given.space == "T") && a.parts.size() == b.parts.size();
    for (std::size_t i = 0; same && i < a.parts.size(); ++i) same = std::fabs(a.parts[i] - b.parts[i]) < 1e-9;
    duk_push_boolean(ctx, same);
    return 1;
}

}  // namespace

// Leaves the new object on the stack for install to attach. The colours are open members holding
// ordinary arrays, so scripts may change them.
void color_object(duk_context* ctx) {
    struct Colour {
        const char* name;
        const char* space;
        std::initializer_list<double> parts;
    };
    static const Colour kColours[] = {
        {"transparent", "T", {}},          {"black", "G", {0}},
        {"white", "G", {1}},               {"red", "RGB", {1, 0, 0}},
        {"green", "RGB", {0, 1, 0}},       {"blue", "RGB", {0, 0, 1}},
        {"cyan", "CMYK", {1, 0, 0, 0}},    {"magenta", "CMYK", {0, 1, 0, 0}},
        {"yellow", "CMYK", {0, 0, 1, 0}},  {"dkGray", "G", {0.25}},
        {"gray", "G", {0.5}},              {"ltGray", "G", {0.75}},
    };
    duk_push_object(ctx);
    const duk_idx_t obj = duk_get_top_index(ctx);
    for (const auto& c : kColours) {
        duk_push_array(ctx);
        duk_push_string(ctx, c.space);
        duk_put_prop_index(ctx, -2, 0);
        duk_uarridx_t i = 1;
        for (double d : c.parts) {
            duk_push_number(ctx, d);
            duk_put_prop_index(ctx, -2, i++);
        }
        put_open(ctx, obj, c.name);
    }
    define_function(ctx, obj, "convert", colour_convert, 2, Attrs::Method);
    define_function(ctx, obj, "equal", colour_equal, 2, Attrs::Method);
}

// The objects pushed here are consumed by the define_value that attaches them, and the final pop
// takes the global object. global is an absolute index, so it stays valid while objects are pushed
// above it.
void install(duk_context* ctx, bool has_xfa) {
    duk_push_global_object(ctx);
    const duk_idx_t global = duk_get_top_index(ctx);
    document::install_functions(ctx, global);

    duk_push_object(ctx);
    static constexpr std::pair<const char*, const char*> kBorders[] = {
        {"s", "solid"}, {"d", "dashed"}, {"b", "beveled"}, {"i", "inset"}, {"u", "underline"}};
    for (const auto& [k, v] : kBorders) {
        duk_push_string(ctx, v);
        put_open(ctx, -2, k);
    }
    define_value(ctx, global, "border", Attrs::GlobalData);
    document::install_accessors(ctx, global);

    duk_push_number(ctx, 3.5);
    define_value(ctx, global, "xfa_version", Attrs::GlobalData);
    // Without XFA the name is not defined here at all, rather than being set to false.
    if (has_xfa) {
        duk_push_true(ctx);
        define_value(ctx, global, "xfa_installed", Attrs::GlobalData);
    }

    duk_push_object(ctx);
    const duk_idx_t app = duk_get_top_index(ctx);
    duk_push_string(ctx, "runtimeHighlight");
    push_native(ctx, "runtimeHighlight", runtime_highlight, 0);
    push_native(ctx, "runtimeHighlight", set_runtime_highlight, 1);
    duk_def_prop(ctx, app, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_CLEAR_ENUMERABLE |
                               DUK_DEFPROP_SET_CONFIGURABLE);
    define_function(ctx, app, "alert", alert, 1, Attrs::Method);
    define_function(ctx, app, "beep", beep, 0, Attrs::Method);
    define_function(ctx, app, "response", interaction::response, 1, Attrs::Method);
    define_function(ctx, app, "launchURL", launch_url, 2, Attrs::Method);
    define_function(ctx, app, "popUpMenuEx", interaction::popup_menu, 0, Attrs::Method);
    define_function(ctx, app, "execMenuItem", exec_menu_item, 1, Attrs::Method);
    // setTimeOut and setInterval are one native.
    push_native(ctx, "setTimeOut", timer, 2);
    // define_value consumes the top, so the second name needs its own reference. Both names then
    // hold the same function, whose name property is setTimeOut.
    duk_dup_top(ctx);
    define_value(ctx, app, "setTimeOut", Attrs::Method);
    define_value(ctx, app, "setInterval", Attrs::Method);
    // The do-nothing members share one native.
    push_native(ctx, "clearTimeOut", nothing, 1);
    duk_dup_top(ctx);
    define_value(ctx, app, "clearTimeOut", Attrs::Method);
    define_value(ctx, app, "clearInterval", Attrs::Method);
    duk_push_string(ctx, "Exchange-Pro");
    define_value(ctx, app, "viewerType", Attrs::Constant);
    duk_push_string(ctx, "Full");
    define_value(ctx, app, "viewerVariation", Attrs::Constant);
    duk_push_int(ctx, 24);
    define_value(ctx, app, "viewerVersion", Attrs::Constant);
    duk_push_int(ctx, 24);
    define_value(ctx, app, "formsVersion", Attrs::Constant);
    duk_push_string(ctx, "WIN");
    define_value(ctx, app, "platform", Attrs::Constant);
    duk_push_string(ctx, "ENU");
    define_value(ctx, app, "language", Attrs::Constant);
    // Consumes the finished app object, so the index in app must not be used after this line.
    define_value(ctx, global, "app", Attrs::GlobalData);

    format::install_util(ctx, global);

    duk_push_object(ctx);
    const duk_idx_t console = duk_get_top_index(ctx);
    define_function(ctx, console, "println", println, 1, Attrs::Method);
    push_native(ctx, "show", nothing, 0);
    duk_dup_top(ctx);
    define_value(ctx, console, "show", Attrs::Method);
    define_value(ctx, console, "hide", Attrs::Method);
    define_function(ctx, console, "clear", console_clear, 0, Attrs::Method);
    define_value(ctx, global, "console", Attrs::GlobalData);

    duk_push_object(ctx);
    static constexpr std::pair<const char*, int> kDisplay[] = {
        {"visible", 0}, {"hidden", 1}, {"noPrint", 2}, {"noView", 3}};
    for (const auto& [k, v] : kDisplay) {
        duk_push_int(ctx, v);
        define_value(ctx, -2, k, Attrs::Constant);
    }
    define_value(ctx, global, "display", Attrs::GlobalData);

    color_object(ctx);
    define_value(ctx, global, "color", Attrs::GlobalData);
    duk_pop(ctx);
}

}  // namespace dovel_js::globals
