// The tools command: prints the automation tool catalogue as one pretty JSON array, one
// object per tool with its desktop command, description, argument schema, name and read-only
// flag.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation/json.h"
#include "automation/tools/tools.h"
#include "run.h"

namespace dovel_cli::run {

Outcome tools() {
    std::vector<dovel_automation::tools::ToolDef> catalogue = dovel_automation::tools::tools();
    nlohmann::json list = nlohmann::json::array();
    for (dovel_automation::tools::ToolDef& tool : catalogue) {
        nlohmann::json entry = nlohmann::json::object();
        entry["command"] = tool.command ? nlohmann::json(std::string(*tool.command)) : nlohmann::json();
        entry["description"] = std::string(tool.description);
        entry["input_schema"] = std::move(tool.input_schema);
        entry["name"] = std::string(tool.name);
        entry["read_only"] = tool.read_only;
        list.push_back(std::move(entry));
    }
    return write_stdout_line(dovel_automation::json::write_pretty(list));
}

}  // namespace dovel_cli::run
