// Added text boxes and pictures for agents: the readers of their style and
// geometry arguments (`content`), and the tools content_list, page_add_text,
// page_add_image, content_update, content_copy and content_delete (each
// change one undoable edit). Boxes cross the tool boundary as [x0, y0, x1,
// y1] in points from the top-left of the displayed page; inside they are
// [left, bottom, right, top] in the displayed page's frame, y up.
#pragma once

#include <nlohmann/json.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "automation/automation.h"
#include "edit/added/types.h"

namespace dovel_automation::content {

// At most this many entries in "aligns".
inline constexpr std::size_t kMaxAligns = 4096;
// Largest magnitude of "char_spacing", in points.
inline constexpr double kMaxCharSpacing = 500;

// An argument error with a fixed sentence.
ToolError bad(std::string sentence);
// "left", "center" or "centre", "right", "justify" (exact): 0 to 3.
std::expected<std::uint8_t, ToolError> parse_align(std::string_view word);
// The four numbers of a rectangle argument (entries that are not numbers
// skipped), none when absent or null: "{name} must be 4 numbers".
std::expected<std::optional<std::array<double, 4>>, ToolError> rect_arg(const nlohmann::json& args,
                                                                         std::string_view name);
// "aligns": 255 for null or "inherit".
std::expected<std::optional<std::vector<std::uint8_t>>, ToolError> opt_aligns(const nlohmann::json& args);
// Every style argument present, in order; the first bad one's error.
std::expected<void, ToolError> style(const nlohmann::json& args, dovel_edit::added::types::AddedText& text);

}  // namespace dovel_automation::content

namespace dovel_automation::content_tools {

Output content_list(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_add_text(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_add_image(Automation& a, std::string_view tool, const nlohmann::json& args);
Output content_update(Automation& a, std::string_view tool, const nlohmann::json& args);
Output content_copy(Automation& a, std::string_view tool, const nlohmann::json& args);
Output content_delete(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::content_tools
