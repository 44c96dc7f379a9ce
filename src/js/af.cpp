/*
 * Provides the AF form functions to scripts in a Duktape context by handing the work to the form
 * layer. A call's arguments are written back into the text of a literal call, which the form
 * layer's own parser reads, so both sides share one reading of the settings. The functions take
 * the value from the global event object and put their outcome there, as a new value or as rc
 * false with an alert. A call that can't be parsed leaves the event alone.
 */
#include "js/af.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "forms/af/format.h"
#include "forms/af/number.h"
#include "forms/af/script.h"
#include "js/globals.h"
#include "js/host.h"

namespace dovel_js::af {
namespace {

namespace fmt_af = dovel_forms::af::format;
namespace script_af = dovel_forms::af::script;

// The literal call `name(...)` the arguments stand for; an undefined or
// null argument ends the list, as a missing one.
std::string literal_call(duk_context* ctx, std::string_view name) {
    // The result looks like AFPercent_Format(2,0). It takes whatever is on the stack as arguments,
    // so callers use it before pushing anything.
    std::string out(name);
    out += '(';
    const duk_idx_t n = duk_get_top(ctx);
    for (duk_idx_t i = 0; i < n; ++i) {
        if (duk_is_null_or_undefined(ctx, i)) break;
        if (i > 0) out += ',';
        if (duk_is_boolean(ctx, i)) {
            out += duk_get_boolean(ctx, i) ? "true" : "false";
        } else if (duk_is_number(ctx, i)) {
            const double d = duk_get_number(ctx, i);
            // A value the literal reader cannot read makes the list unreadable.
            out += std::isfinite(d) ? fmt_af::shortest_decimal(d) : std::string("x");
        } else {
            out += script_af::js_str(host::text(ctx, i));
        }
    }
    out += ')';
    return out;
}

// Pushes the global event object.
void push_event(duk_context* ctx) { duk_get_global_string(ctx, "event"); }

std::string event_text(duk_context* ctx, const char* key) {
    push_event(ctx);
    duk_get_prop_string(ctx, -1, key);
    std::string out = host::text(ctx, -1);
    // Removes the property and the event object, leaving the stack as it was found; the other
    // event helpers balance their pushes likewise.
    duk_pop_2(ctx);
    return out;
}

void set_event_value(duk_context* ctx, const std::string& value) {
    push_event(ctx);
    duk_push_lstring(ctx, value.data(), value.size());
    duk_put_prop_string(ctx, -2, "value");
    duk_pop(ctx);
}

bool committing(duk_context* ctx) {
    push_event(ctx);
    duk_get_prop_string(ctx, -1, "willCommit");
    const bool commit = duk_to_boolean(ctx, -1);
    duk_pop_2(ctx);
    return commit;
}

// Refuses the event: rc false and the message alerted, as the form layer
// refuses the value.
void refuse(duk_context* ctx, const std::string& message) {
    push_event(ctx);
    duk_push_false(ctx);
    duk_put_prop_string(ctx, -2, "rc");
    duk_pop(ctx);
    duk_get_global_string(ctx, "app");
    duk_push_string(ctx, "alert");
    duk_push_lstring(ctx, message.data(), message.size());
    // The object sits at -3, below the key and the one argument. The call replaces key and
    // argument with its result, so two values are left to pop: result and app.
    duk_call_prop(ctx, -3, 1);
    duk_pop_2(ctx);
}

// The field name the keystroke message names: the event's target's name.
std::string target_name(duk_context* ctx) {
    push_event(ctx);
    duk_get_prop_string(ctx, -1, "target");
    std::string name;
    // Without a target object the name stays empty.
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "name");
        name = host::text(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop_2(ctx);
    return name;
}

template <const char* Name>
duk_ret_t format_call(duk_context* ctx) {
    // The name is a template argument because a Duktape C function is a bare function pointer and
    // can't carry data; each name thus gets a function of its own.
    const auto format = script_af::parse_format(literal_call(ctx, Name));
    if (!format) return 0;
    set_event_value(ctx, fmt_af::format_value(*format, event_text(ctx, "value")));
    return 0;
}

// `Name` is the keystroke function, `As` the format call whose setting it
// checks.
template <const char* Name, const char* As>
duk_ret_t keystroke_call(duk_context* ctx) {
    // The literal is written with the name in As: AFNumber_Keystroke(2,0) is parsed as
    // AFNumber_Format(2,0).
    const auto format = script_af::parse_format(literal_call(ctx, As));
    // Only the commit is checked. While typing goes on, a value may still be incomplete, and the
    // event passes untouched.
    if (!format || !committing(ctx)) return 0;
    const std::string value = event_text(ctx, "value");
    auto typed = fmt_af::keystroke(*format, target_name(ctx), value);
    if (!typed) {
        refuse(ctx, typed.error());
        return 0;
    }
    // The check may return a rewritten value; the event is only written when it differs.
    if (*typed != value) set_event_value(ctx, *typed);
    return 0;
}

// Named arrays, because a string literal can't be a template argument.
constexpr char kNumberFormat[] = "AFNumber_Format";
constexpr char kNumberKeystroke[] = "AFNumber_Keystroke";
constexpr char kPercentFormat[] = "AFPercent_Format";
constexpr char kPercentKeystroke[] = "AFPercent_Keystroke";
constexpr char kDateFormatEx[] = "AFDate_FormatEx";
constexpr char kDateKeystrokeEx[] = "AFDate_KeystrokeEx";
constexpr char kDateFormat[] = "AFDate_Format";
constexpr char kDateKeystroke[] = "AFDate_Keystroke";
constexpr char kTimeFormatEx[] = "AFTime_FormatEx";
constexpr char kTimeKeystrokeEx[] = "AFTime_KeystrokeEx";
constexpr char kTimeFormat[] = "AFTime_Format";
constexpr char kTimeKeystroke[] = "AFTime_Keystroke";
constexpr char kSpecialFormat[] = "AFSpecial_Format";
constexpr char kSpecialKeystroke[] = "AFSpecial_Keystroke";
constexpr char kSpecialKeystrokeEx[] = "AFSpecial_KeystrokeEx";
constexpr char kRangeValidate[] = "AFRange_Validate";

duk_ret_t range_validate(duk_context* ctx) {
    const auto range = script_af::parse_validate(literal_call(ctx, kRangeValidate));
    if (!range) return 0;
    if (auto message = fmt_af::validate(*range, event_text(ctx, "value"))) refuse(ctx, *message);
    return 0;
}

// A number as it is, anything else read as the form layer reads a value
// text; null when it reads as no number.
duk_ret_t make_number(duk_context* ctx) {
    if (duk_get_top(ctx) > 0 && duk_is_number(ctx, 0)) {
        duk_dup(ctx, 0);
        return 1;
    }
    const std::string text = duk_get_top(ctx) > 0 ? host::text(ctx, 0) : std::string();
    if (auto n = fmt_af::make_number(text))
        duk_push_number(ctx, *n);
    else
        duk_push_null(ctx);
    return 1;
}

// The value the event would have with its change: the value itself at the
// commit, else the change put in place of the selection.
duk_ret_t merge_change(duk_context* ctx) {
    // With no event object to read, the result is an empty string and not an error.
    if (duk_get_top(ctx) == 0 || !duk_is_object(ctx, 0)) {
        duk_push_string(ctx, "");
        return 1;
    }
    duk_get_prop_string(ctx, 0, "willCommit");
    const bool commit = duk_to_boolean(ctx, -1);
    duk_get_prop_string(ctx, 0, "value");
    duk_push_string(ctx, host::text(ctx, -1).c_str());  // [commit value text]
    if (commit) return 1;
    duk_get_prop_string(ctx, 0, "change");
    duk_push_string(ctx, host::text(ctx, -1).c_str());  // [.. text change changeText]
    // Counted in characters by Duktape, the same unit duk_substring uses below.
    const duk_size_t length = duk_get_length(ctx, -3);
    // Brings a selection end into 0 to length: a missing one becomes the fallback, NaN and
    // negatives become 0, larger ones the length, and fractions are cut off. It pops what it
    // pushes, so the stack positions around it hold.
    auto offset = [&](const char* key, duk_size_t fallback) -> duk_size_t {
        duk_get_prop_string(ctx, 0, key);
        const double d = duk_is_undefined(ctx, -1) ? static_cast<double>(fallback) : duk_to_number(ctx, -1);
        duk_pop(ctx);
        if (!(d > 0)) return 0;
        return d >= static_cast<double>(length) ? length : static_cast<duk_size_t>(d);
    };
    duk_size_t start = offset("selStart", length);
    duk_size_t end = offset("selEnd", length);
    if (end < start) end = start;
    // Builds head, change and tail on top of the stack and joins them. With value "abcd", change
    // "X" and a selection from 1 to 3 that is "a", "X" and "d", so "aXd". With no selection given,
    // both ends are the length and the change is appended.
    duk_dup(ctx, -3);
    duk_substring(ctx, -1, 0, start);
    duk_dup(ctx, -2);
    duk_dup(ctx, -5);
    duk_substring(ctx, -1, end, length);
    duk_concat(ctx, 3);
    return 1;
}

}  // namespace

void install(duk_context* ctx, duk_idx_t global) {
    using globals::Attrs;
    // A negative index counts from the top and would point elsewhere once something is pushed, so
    // it is made absolute first.
    global = duk_normalize_index(ctx, global);
    struct Entry {
        const char* name;
        duk_c_function fn;
        int length;
    };
    // Each keystroke function is paired with the format call whose settings it checks.
    // AFSpecial_KeystrokeEx is the exception and is parsed under its own name.
    const Entry entries[] = {
        {kNumberFormat, format_call<kNumberFormat>, 6},
        {kNumberKeystroke, keystroke_call<kNumberKeystroke, kNumberFormat>, 6},
        {kPercentFormat, format_call<kPercentFormat>, 2},
        {kPercentKeystroke, keystroke_call<kPercentKeystroke, kPercentFormat>, 2},
        {kDateFormatEx, format_call<kDateFormatEx>, 1},
        {kDateKeystrokeEx, keystroke_call<kDateKeystrokeEx, kDateFormatEx>, 1},
        {kDateFormat, format_call<kDateFormat>, 1},
        {kDateKeystroke, keystroke_call<kDateKeystroke, kDateFormat>, 1},
        {kTimeFormatEx, format_call<kTimeFormatEx>, 1},
        {kTimeKeystrokeEx, keystroke_call<kTimeKeystrokeEx, kTimeFormatEx>, 1},
        {kTimeFormat, format_call<kTimeFormat>, 1},
        {kTimeKeystroke, keystroke_call<kTimeKeystroke, kTimeFormat>, 1},
        {kSpecialFormat, format_call<kSpecialFormat>, 1},
        {kSpecialKeystroke, keystroke_call<kSpecialKeystroke, kSpecialFormat>, 1},
        {kSpecialKeystrokeEx, keystroke_call<kSpecialKeystrokeEx, kSpecialKeystrokeEx>, 1},
        {kRangeValidate, range_validate, 4},
        {"AFMakeNumber", make_number, 1},
        {"AFMergeChange", merge_change, 1},
    };
    for (const Entry& e : entries) globals::define_function(ctx, global, e.name, e.fn, e.length, Attrs::GlobalFunction);
}

}  // namespace dovel_js::af
