// The form field listing tool, and a field's calculation written as the
// JSON the form tools report and read back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "automation/automation.h"
#include "forms/af/actions.h"

namespace dovel_automation::forms {

// {"fields": [...], "op": "sum"|...}, {"notation": ...} or {"script": ...};
// none when the field has no calculate script.
std::optional<nlohmann::json> calculate_json(const dovel_forms::af::Actions& actions);

// A rectangle number: computed in 32-bit floats, rounded to hundredths
// (halves away from zero) and written as the 64-bit value of that float;
// null when not finite.
nlohmann::json rounded_f32(float v);

Output form_fields(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::forms
