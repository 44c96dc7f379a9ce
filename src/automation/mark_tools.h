// The page-mark tools: doc_header_footer, doc_watermark, doc_background,
// doc_printer_marks and doc_remove_marks, the listing doc_backdrops, and
// doc_fix_hairlines.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::mark_tools {

// The functions share one signature. The session in a holds the open documents, and the doc number
// in args picks one of them. Success gives a list of result items, while a refusal, such as an
// argument of the wrong type, comes back as the error side of Output.
Output doc_header_footer(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_watermark(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_remove_marks(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_background(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_printer_marks(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_backdrops(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_fix_hairlines(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::mark_tools
