// The document comparison tools: `doc_compare` (the text changes between
// the document "other" names and the one "doc" names, and on request the
// regions where their rendered pages differ), `doc_compare_mark` (the
// changes added as comments to "doc") and `doc_compare_report` (the compare
// report written as a PDF to "path").
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::compare_tools {

// Changes listed by default, and the fewest a "limit" lists.
inline constexpr std::int64_t kDefaultChangeLimit = 500;
// Resolution of the visual comparison, in dots per inch.
inline constexpr float kVisualDpi = 72;

Output doc_compare(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_compare_mark(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_compare_report(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::compare_tools
