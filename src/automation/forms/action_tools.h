// The field action and script tools: form_actions lists what a field's
// widgets do for the mouse and focus triggers, form_set_actions replaces
// those actions, and form_set_script sets or removes the field's script
// for one event.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"
#include "forms/actions/actions.h"

namespace dovel_automation::forms {

// The "actions" argument of form_set_actions as (trigger, action) pairs.
std::expected<dovel_forms::actions::TriggerActions, ToolError> trigger_actions_arg(const nlohmann::json& args);

// {"trigger": id, kind key: value} of one pair.
nlohmann::json trigger_action_json(const dovel_forms::actions::Trigger& trigger,
                                   const dovel_forms::actions::FieldAction& action);

Output form_actions(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_set_actions(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_set_script(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::forms
