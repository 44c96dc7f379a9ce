// Running form JavaScript: the source pre-check every script text passes
// before the engine sees it, and one run in a realm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "js/engine.h"
#include "js/host.h"
#include "js/model.h"

namespace dovel_js::run {

// Bytes a script text may have.
inline constexpr std::size_t kMaxScriptBytes = 262144;

// Nothing when the text may be run, else the English refusal: "the script is
// too long ({} KiB; the limit is {} KiB)" or "the script is nested too deeply
// to run safely". Two scans, no parsing, no state kept.
std::optional<std::string> refuse(std::string_view text);

// Whether the text holds no code: only ASCII white space and closed
// comments of ASCII text, which the pre-check does not refuse. Such a text
// runs to an undefined completion value and does nothing else, so it needs
// no realm.
bool no_code(std::string_view text);

// The refusal texts.
std::string too_long_text(std::size_t bytes);
inline constexpr const char* kTooDeep = "the script is nested too deeply to run safely";

}  // namespace dovel_js::run

// ---- one run in a kept realm ----

namespace dovel_js::session {
struct RunPlan;
}

namespace dovel_js::run {

inline constexpr const char* kDocumentScript = "document script {}: {}";
inline constexpr const char* kCalculationStopped = "script calculation work limit exceeded";
inline constexpr const char* kDroppedLine =
    "the script's messages, console lines and requests passed their limits; {} more were left out";

// One run in `context`: a fresh host (keeping the previous run's caches
// where they still hold), the API installed when the plan says so, the
// event object, the plan's document-level scripts, then `source`, and the
// outcome. Never fails as a call; the host stays in the context.
model::Outcome run_in_context(engine::Context& context, std::string_view source, const model::Event& event,
                              const model::DocInfo& doc, host::Fields fields, const session::RunPlan& plan,
                              std::uint64_t loop_limit, std::uint64_t recursion_limit);

// The global `event` accessor.
duk_ret_t get_event(duk_context* ctx);
duk_ret_t set_event(duk_context* ctx);

}  // namespace dovel_js::run
