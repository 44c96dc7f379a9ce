// The tools command: prints the automation tool catalogue as one pretty JSON array, one
// object per tool with its desktop command, description, argument schema, name and read-only
// flag, or one tool's object when it is named; and the text `run TOOL --help` prints.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "automation/json.h"
#include "automation/tools/tools.h"
#include "options.h"
#include "run.h"

namespace dovel_cli::run {

namespace {

using dovel_automation::tools::ToolDef;

// The five members a tool shows in the catalogue listing.
nlohmann::json entry_of(const ToolDef& tool) {
    nlohmann::json entry = nlohmann::json::object();
    entry["command"] = tool.command ? nlohmann::json(std::string(*tool.command)) : nlohmann::json();
    entry["description"] = std::string(tool.description);
    entry["input_schema"] = tool.input_schema;
    entry["name"] = std::string(tool.name);
    entry["read_only"] = tool.read_only;
    return entry;
}

std::expected<const ToolDef*, CliError> named_tool(std::string_view command, const std::string& name) {
    const ToolDef* tool = dovel_automation::tools::find(name);
    if (!tool) {
        return fail(fmt::format("{}: unknown tool {} (`dovel-cli tools` lists them all)", command,
                                dovel_automation::json::quote(name)));
    }
    return tool;
}

// One argument's kind in words: its type, the values it takes and its bounds.
std::string kind_of(const nlohmann::json& schema) {
    std::string out;
    if (const auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
        std::vector<std::string> values;
        for (const auto& v : *e) values.push_back(v.dump());
        return "one of " + fmt::format("{}", fmt::join(values, ", "));
    }
    if (const auto t = schema.find("type"); t != schema.end()) out = t->is_string() ? t->get<std::string>() : t->dump();
    if (out == "array") {
        if (const auto items = schema.find("items"); items != schema.end() && items->is_object()) {
            out += " of " + kind_of(*items);
        }
    }
    const auto low = schema.find("minimum"), high = schema.find("maximum");
    if (low != schema.end() && high != schema.end()) return out + " from " + low->dump() + " to " + high->dump();
    if (low != schema.end()) out += " \u2265 " + low->dump();
    if (const auto m = schema.find("exclusiveMinimum"); m != schema.end()) out += " > " + m->dump();
    if (high != schema.end()) out += " \u2264 " + high->dump();
    return out.empty() ? "any value" : out;
}

}  // namespace

Outcome tools(const Args& args) {
    // A first argument that is no option names the one tool to show; other
    // arguments are not looked at.
    if (!args.empty() && !options::is_option(args.front())) {
        auto tool = named_tool("tools", args.front());
        if (!tool) return std::unexpected(tool.error());
        return write_stdout_line(dovel_automation::json::write_pretty(entry_of(**tool)));
    }
    nlohmann::json list = nlohmann::json::array();
    for (const ToolDef& tool : dovel_automation::tools::TOOLS) list.push_back(entry_of(tool));
    return write_stdout_line(dovel_automation::json::write_pretty(list));
}

Outcome tool_help(const std::string& name) {
    auto found = named_tool("run", name);
    if (!found) return std::unexpected(found.error());
    const ToolDef& tool = **found;
    std::string text = fmt::format("{} \u2014 {}\n{}\n", tool.name, tool.title, tool.description);
    const nlohmann::json& properties = tool.input_schema["properties"];
    const nlohmann::json& required = tool.input_schema["required"];
    if (properties.empty()) {
        text += "\nno arguments\n";
    } else {
        text += "\narguments (* required):\n";
        for (const auto& [key, schema] : properties.items()) {
            const bool needed = std::find(required.begin(), required.end(), key) != required.end();
            text += fmt::format("  {}{}  {}", key, needed ? "*" : "", kind_of(schema));
            if (const auto d = schema.find("description"); d != schema.end() && d->is_string()) {
                text += " \u2014 " + d->get<std::string>();
            }
            text += '\n';
        }
    }
    text += fmt::format(
        "\nrun it: dovel-cli run {} key=value \u2026 (a value reads as JSON: doc=1, pages=[1,2]), or as a "
        "step of dovel-cli run --script steps.json",
        tool.name);
    return write_stdout_line(text);
}

}  // namespace dovel_cli::run
