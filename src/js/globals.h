// What scripts see of the viewer: `app`, `console`, `event`, `color`,
// `display` and `border`, with the natives behind their members. None of
// them touches the document: alerts, console lines and requests go into the
// run's host, counted against its limits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/engine.h"
#include "js/host.h"
#include "js/model.h"

namespace dovel_js::globals {

// Answer numbers of an alert.
inline constexpr int kAnswerOk = 1, kAnswerCancel = 2, kAnswerNo = 3, kAnswerYes = 4;
inline constexpr const char* kInvalidAlertResponse = "invalid alert response";

// Property attribute sets.
enum class Attrs : std::uint8_t {
    GlobalFunction,  // W C
    GlobalData,      // C
    Method,          // W C
    Constant,        // none
    OpenMember,      // W E C
};

// What a native given fewer arguments than it needs throws (a TypeError):
// {} its name and the count it needs.
inline constexpr const char* kTooFewArguments = "{} needs {} argument(s)";
// What color.convert and color.equal throw for what is not a colour array
// ({} the function) or not a colour space ({} the text given).
inline constexpr const char* kNotColour = "{} needs a colour array such as [\"RGB\", 1, 0, 0]";
inline constexpr const char* kNotColourSpace = "no colour space {} (one of T, G, RGB and CMYK)";
// Throws `kTooFewArguments` when the call has fewer than `count` arguments.
void need_arguments(duk_context* ctx, duk_idx_t count, const char* name);

// Defines a native function `name` of `length` on the object at `obj`.
void define_function(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function fn, int length,
                     Attrs attrs);
// Defines the value on top of the stack as `name` of the object at `obj`
// (popping it).
void define_value(duk_context* ctx, duk_idx_t obj, const char* name, Attrs attrs);

// The object for named parameters: pushes it and gives true when the value
// at `idx` is a non-array, non-callable object having `key`.
bool named_params(duk_context* ctx, duk_idx_t idx, const char* key);
// The arguments of an alert (the call's arguments from index 0). Engine
// errors of conversions and property reads are thrown on.
model::Message alert_message(duk_context* ctx);
// The alert's button number rule: 0..3 as given, everything else 0.
std::uint8_t icon_number(duk_context* ctx, duk_idx_t idx);
// The request a menu command names, if any.
std::optional<model::Request> menu_item(std::string_view name);
// The answer an alert gives for `answer` (nothing: the default), or the
// refusal.
std::expected<int, host::Error> alert_answer(std::uint8_t buttons, const std::optional<std::string>& answer);

duk_ret_t alert(duk_context* ctx);
duk_ret_t beep(duk_context* ctx);
duk_ret_t launch_url(duk_context* ctx);
duk_ret_t exec_menu_item(duk_context* ctx);
duk_ret_t timer(duk_context* ctx);
duk_ret_t nothing(duk_context* ctx);
duk_ret_t runtime_highlight(duk_context* ctx);
duk_ret_t set_runtime_highlight(duk_context* ctx);
duk_ret_t println(duk_context* ctx);
duk_ret_t console_clear(duk_context* ctx);

// The arguments of exportDataObject (as the script gave them): the
// attachment's name (never empty) and whether to open it. Engine errors of
// conversions and property reads are thrown on.
std::expected<std::pair<std::string, bool>, host::Error> data_object(duk_context* ctx);

// Builds the event object and its value store for `event`; pushes nothing
// and gives both kept.
std::pair<engine::Value, engine::Value> event_object(duk_context* ctx, const model::Event& event);
// Pushes a new colour object.
void color_object(duk_context* ctx);

// ---- calculations ----

// Work AFSimple_Calculate may spend in one run (name bytes and names, times
// snapshots).
inline constexpr std::uint64_t kMaxCalcWork = 16777216;
inline constexpr const char* kCalcWork = "calculation field lookup exceeds its work limit";
inline constexpr const char* kRecursionLimit = "calculateNow recursion limit exceeded";
inline constexpr const char* kCalculateFailed = "Calculate {}: {}";
inline constexpr const char* kEventNotWritable = "cannot set non-writable property: {}";

// The lenient number reading of a field value (0 for what does not read).
double lenient_number(std::string_view value);
// The number text of a calculation result (finite numbers only).
std::string js_number(double v);
// The aggregate `op` ("SUM", "PRD", "AVG", "MIN", "MAX") of the first values
// of the snapshots each name matches, as its number text.
std::string simple_calculation(std::string_view op, const std::vector<std::string>& names,
                               const std::vector<model::FieldState>& fields);

duk_ret_t af_simple_calculate(duk_context* ctx);
duk_ret_t calculate_now(duk_context* ctx);

// Installs the document functions and `zoom`, `border`, the document
// accessors (`numFields` ... `info`), `xfa_version`, `xfa_installed` (when
// `has_xfa`), `app`, `util`, `console`, `display` and `color` on the global
// object, in that order.
// Runs inside a protected call.
void install(duk_context* ctx, bool has_xfa);

}  // namespace dovel_js::globals
