// The office export tool `doc_export_office`: the document "doc" names
// written as a Word, PowerPoint, HTML (rich or simple), RTF or Markdown file
// at "path", the format chosen by the path's extension, with the pages whose
// export was cut short by a limit.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::office_tools {

// The extension of a path's last component: the text after its last dot;
// none for a name without a dot, a name whose only dot is its first
// character, and "..".
std::optional<std::string> extension_of(const std::filesystem::path& path);

Output doc_export_office(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::office_tools
