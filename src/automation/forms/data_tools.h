// The form data tools: doc_export_data writes a document's field values
// (and comments, for XFDF and FDF) to a file whose extension chooses the
// format, doc_import_data imports a data file (or another PDF's comments)
// as one undo step, form_merge_data lays the values of several data files
// or filled forms out as one CSV table.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::forms {

Output doc_export_data(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_import_data(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_merge_data(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::forms
