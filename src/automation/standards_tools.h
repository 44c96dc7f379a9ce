// The PDF/A and print-readiness tools: pdfa_verify, pdfa_convert and
// print_readiness, over preflight's verification and conversion and the
// document's print check.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"
#include "engine/printcheck.h"

namespace dovel_automation::standards_tools {

// The print report as the tool answers it.
nlohmann::json readiness_json(const dovel_engine::printcheck::PrintReadiness& report);

Output pdfa_verify(Automation& a, std::string_view tool, const nlohmann::json& args);
Output pdfa_convert(Automation& a, std::string_view tool, const nlohmann::json& args);
Output print_readiness(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::standards_tools
