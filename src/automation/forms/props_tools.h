// form_set_props, the property dialog of one field or of many at once,
// and the readers of the small JSON notations it takes for a field's
// format, range check, calculation and look.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "automation/automation.h"
#include "forms/af/settings.h"
#include "forms/author/look_patch.h"

namespace dovel_automation::forms {

// Names "fields" lists at most.
inline constexpr std::size_t kMaxPropsFields = 1000;

std::expected<dovel_forms::af::Format, ToolError> format_arg(const nlohmann::json& value);
// None for "none": the range check is removed.
std::expected<std::optional<dovel_forms::af::Validate>, ToolError> validate_arg(const nlohmann::json& value);
std::expected<dovel_forms::af::Calculate, ToolError> calculate_arg(const nlohmann::json& value);
std::expected<dovel_forms::author::look::LookPatch, ToolError> look_arg(const nlohmann::json& value);

Output form_set_props(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::forms
