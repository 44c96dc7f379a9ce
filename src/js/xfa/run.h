// Running one XFA script on the session's worker: the source checked, a
// fresh engine context (JavaScript) or FormCalc interpreter, a fresh host
// over the form snapshot, the script run, and the host's records and the
// script's result turned into an outcome. What a failed script recorded is
// still returned; only a FormCalc script that passed its deadline loses
// its records (it then ends the session like an overrunning one).
//
// The JavaScript source runs as eval code whose `this` is the current
// node's object, its completion value the result; it sees the global
// objects, the node globals of its scope and "__xfa_src" (its own text).
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "js/engine.h"
#include "js/xfa/model.h"
#include "js/xfa_session.h"

namespace dovel_js::xfa::run {

// The evaluation that warms the engine up.
inline constexpr const char* kWarmUp = "(function () { return eval('0'); }).call({})";

// Builds a context and evaluates the warm-up text, once per process. With
// an image, the context is built with it, so that the image is set up
// before the first script.
void warm_up(engine::RealmImage* image = nullptr);

// Runs `source` in a context whose host is installed: the global objects
// and node globals, `started` called, "__xfa_src" defined, the source
// evaluated. The result's text (null: the empty text; undefined: none) and
// a boolean result's truth are stored.
std::expected<void, engine::ScriptError> run_here(
    engine::Context& ctx, const model::XfaEvent& event, const std::function<void()>& started,
    std::string_view source, std::optional<std::string>& value, std::optional<bool>& truthy);

// The worker's script step: the JavaScript or FormCalc path, `started`
// called when the script's own code begins (at once for FormCalc, for a
// refused JavaScript source too); the engine and the interpreter stop at
// their next check once `cancel` is set. A JavaScript context is made with
// `image` when given (the worker's, kept across its runs).
model::XfaOutcome script_step(const xfa_session::Script& script,
                              const xfa_session::HostSettings& settings,
                              const std::function<void()>& started,
                              std::shared_ptr<const std::atomic<bool>> cancel = nullptr,
                              engine::RealmImage* image = nullptr);

}  // namespace dovel_js::xfa::run
