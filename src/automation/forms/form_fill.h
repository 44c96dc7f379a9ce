// The tools that act on the values of a form: form_fill sets fields from a
// JSON object of name → value in one undo step, form_reset returns fields to
// their defaults, form_focus runs a widget's focus or blur scripts and
// reports the scripts' output.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "automation/automation.h"
#include "forms/field.h"

namespace dovel_automation::forms {

// An argument-kind error whose message is `text`.
ToolError bad(std::string text);

// The text a JSON number is matched under against export values: a whole
// real below 2^53 in magnitude without a point, any other number as the
// JSON writer writes it.
std::string number_option(const nlohmann::json& number);

// The value to write into `field` for a JSON value; refusals name the
// field: "{name}: {reason}".
std::expected<dovel_forms::FieldValue, ToolError> value_for(const dovel_forms::Field& field,
                                                            const nlohmann::json& value);

Output form_fill(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_reset(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_focus(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::forms
