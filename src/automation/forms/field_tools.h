// The form tools that make and remove fields: form_add_field adds one field
// with one widget, form_add_field_table a grid of text fields as one undo
// step, form_delete_field a field or one of its widgets, and form_set_image
// shows a picture file in an image field or push button.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::forms {

// Field identities ("field_id") are below this: object number times 65,536
// plus the generation.
inline constexpr std::uint64_t kFieldIdLimit = std::uint64_t{1} << 48;

// The optional "field_id" argument: an integer from 0 to 2^48 - 1 (null is
// refused), else "field_id must be an integer between 0 and
// 281474976710655".
std::expected<std::optional<std::uint64_t>, ToolError> read_field_id(const nlohmann::json& args);

Output form_add_field(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_add_field_table(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_delete_field(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_set_image(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::forms
