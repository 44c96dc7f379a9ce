// The document JavaScript tools: js_run runs a script in an open document
// (as the console does, or as a push button's Mouse Up script), js_event
// plays a widget's pointer or focus scripts, js_enabled reads or switches
// JavaScript for the session; and the JSON every tool that runs scripts
// reports their output in.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"
#include "engine/js.h"
#include "js/model.h"

namespace dovel_automation::forms {

// One alert: "buttons", "icon", "message", "title" (null without one).
nlohmann::json alert_json(const dovel_js::model::Message& message);
// One host request as its one key (page 1-based, zoom null when not
// finite, the panel by name; a focus by identity adds "field_id").
nlohmann::json request_json(const dovel_js::model::Request& request);
// A whole output: "alerts", "console", "errors", "requests".
nlohmann::json js_output_json(const dovel_engine::js::JsOutput& output);

// Answers a script's prompts take at most, and the bytes of one answer.
inline constexpr std::size_t kMaxAnswers = 32;
inline constexpr std::size_t kMaxAnswerBytes = 4096;

Output js_run(Automation& a, std::string_view tool, const nlohmann::json& args);
Output js_event(Automation& a, std::string_view tool, const nlohmann::json& args);
Output js_enabled(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::forms
