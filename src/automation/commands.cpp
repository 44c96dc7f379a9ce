/*
 * Lists the engine's commands with their current state and runs them by id, singly or in batches.
 * Running is a translation: the id is mapped to a catalogue tool, the params are checked against
 * that tool's schema, and the work is handed to call(). A batch sends each step through
 * command_run, so single and batched runs treat ids and params alike. Listing joins the engine's
 * command table and document facts with the same id-to-tool lookup. The free functions at the end
 * adapt the member functions to one shared handler signature.
 */
#include "automation/commands.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automation/args.h"
#include "automation/json.h"
#include "automation/tools/tools.h"
#include "engine/commands.h"

namespace dovel_automation {

namespace {

using Json = nlohmann::json;
namespace ajson = dovel_automation::json;
namespace cmds = dovel_engine::commands;

// The first catalogue entry, in catalogue order, of every command id some tool carries.
const std::unordered_map<std::string_view, const tools::ToolDef*>& tools_by_command() {
    // Built once, on first use. The keys are views and the values are pointers into tools::TOOLS,
    // so the catalogue must neither move nor change afterwards.
    static const auto index = [] {
        std::unordered_map<std::string_view, const tools::ToolDef*> out;
        for (const tools::ToolDef& def : tools::TOOLS) {
            // emplace leaves an existing key alone, which is what makes the first entry win when
            // several tools carry the same command id.
            if (def.command) out.emplace(*def.command, &def);
        }
        return out;
    }();
    return index;
}

// Every catalogue entry by its name.
const tools::ToolDef* tool_named(std::string_view name) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const tools::ToolDef*> out;
        for (const tools::ToolDef& def : tools::TOOLS) out.emplace(def.name, &def);
        return out;
    }();
    const auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// Null when no tool carries the id; row_of shows that as null fields and command_run turns it into
// an error.
const tools::ToolDef* tool_of(std::string_view command_id) {
    const auto& index = tools_by_command();
    const auto it = index.find(command_id);
    return it == index.end() ? nullptr : it->second;
}

// The compact JSON text of a string, lower-cased.
std::string lowered_json(std::string_view text) {
    std::string out;
    ajson::append_string(out, text);
    return command_tools::lower(out);
}

// The filter must already be lower-cased, since only the command's side is lowered here. It is
// searched for as a plain substring of the id, the label, then the menu, each in its JSON form.
bool matches(const cmds::Command& cmd, std::string_view label, const std::string& filter) {
    if (lowered_json(cmd.id).find(filter) != std::string::npos) return true;
    if (lowered_json(label).find(filter) != std::string::npos) return true;
    // A command without a menu is searched as the text null, the way its row prints, so the filter
    // "nul" finds every command that has no menu.
    const std::string menu = cmd.menu ? lowered_json(*cmd.menu) : std::string("null");
    return menu.find(filter) != std::string::npos;
}

// Optional values are written as explicit nulls, so every row has the same seven keys. tool and
// params are null together when the command can't be run through command_run.
Json row_of(const cmds::Command& cmd, std::string label, bool enabled) {
    Json out = Json::object();
    out["id"] = cmd.id;
    out["label"] = std::move(label);
    out["menu"] = cmd.menu ? Json(*cmd.menu) : Json(nullptr);
    out["shortcut"] = cmd.shortcut ? Json(cmd.shortcut->label(false)) : Json(nullptr);
    out["enabled"] = enabled;
    const tools::ToolDef* tool = tool_of(cmd.id);
    out["tool"] = tool ? Json(tool->name) : Json(nullptr);
    out["params"] = tool ? tool->input_schema : Json(nullptr);
    return out;
}

// Why an id that no tool carries can't run, in the order of the tests.
ToolError no_tool_for(std::string_view id) {
    const std::string quoted = ajson::quote(id);
    // Tested first, so an id that is both an engine command and a tool name is reported as a
    // command lacking a tool.
    if (cmds::command(id)) {
        return error::ToolError::failure(
            fmt::format("command {} has no headless tool; see command_list", quoted));
    }
    if (const tools::ToolDef* named = tools::find(id)) {
        if (named->command) {
            return error::ToolError::failure(fmt::format(
                "{} is a tool, not a command id; use the command id {}, or call the tool directly",
                quoted, ajson::quote(*named->command)));
        }
        return error::ToolError::failure(fmt::format(
            "{} is a tool, not a command id; call it directly (command ids are in command_list)",
            quoted));
    }
    return error::ToolError::failure(fmt::format("unknown command id {}; see command_list", quoted));
}

// The params of a step: absent or null is none; else it must be an object.
std::expected<Json, ToolError> params_of(const Json& args, std::string_view message) {
    const Json* given = ajson::Args(args).get("params");
    if (!given) return Json::object();
    if (!given->is_object()) return std::unexpected(ToolError::argument(std::string(message)));
    return *given;
}

}  // namespace

std::expected<nlohmann::json, ToolError> Automation::command_list(const nlohmann::json& args) const {
    const ajson::Args given(args);
    std::optional<DocId> doc;
    if (given.get("doc")) {
        // The integer check comes first, so a malformed doc gives its own type error before any
        // lookup of the document.
        if (auto id = given.opt_int("doc"); !id) return std::unexpected(id.error());
        auto found = this->doc(args);
        if (!found) return std::unexpected(found.error());
        doc = (*found)->id;
    }
    auto filter = given.opt_str("filter");
    if (!filter) return std::unexpected(filter.error());
    auto enabled_only = given.opt_bool("enabled_only");
    if (!enabled_only) return std::unexpected(enabled_only.error());
    const std::string wanted = *filter ? command_tools::lower(**filter) : std::string();
    const bool only_enabled = enabled_only->value_or(false);

    const auto facts = cmds::facts(session_, doc);
    // Stays null when there are no facts; the enabled test and the label both take it that way.
    const cmds::DocumentFacts* state = facts ? &*facts : nullptr;
    // Starts as an array so that a filter matching nothing yields an empty list rather than null.
    nlohmann::json rows = nlohmann::json::array();
    for (const cmds::Command& cmd : cmds::table()) {
        const bool enabled = cmds::is_enabled(cmd, state);
        if (only_enabled && !enabled) continue;
        std::string label = cmds::current_label(cmd, state);
        // The label is matched as currently shown, not as a fixed name, so it has to be computed
        // before the filter is applied.
        if (!wanted.empty() && !matches(cmd, label, wanted)) continue;
        rows.push_back(row_of(cmd, std::move(label), enabled));
    }
    nlohmann::json out = nlohmann::json::object();
    out["commands"] = std::move(rows);
    return out;
}

Output Automation::command_run(const nlohmann::json& args) {
    auto id = ajson::Args(args).str("id");
    if (!id) return std::unexpected(id.error());
    const tools::ToolDef* found = tool_of(*id);
    if (!found) return std::unexpected(no_tool_for(*id));
    // The entry is looked up again by name, so if two entries share a name, the schema checked
    // below is that of the first one.
    const tools::ToolDef* tool = tool_named(found->name);
    if (!tool) return std::unexpected(error::ToolError::failure("command tool is unavailable"));
    const Json* given = ajson::Args(args).get("params");
    if (given && !given->is_object()) {
        return std::unexpected(ToolError::argument("params must be an object"));
    }
    const auto props = tool->input_schema.find("properties");
    if (props == tool->input_schema.end() || !props->is_object()) {
        return std::unexpected(error::ToolError::failure("tool has no parameter schema"));
    }
    // Static so that params can refer to an empty object without copying either side.
    static const Json kNone = Json::object();
    const Json& params = given ? *given : kNone;
    const auto unknown = [&](const std::string& key) { return !props->contains(key); };
    bool all_known = true;
    for (auto it = params.begin(); it != params.end() && all_known; ++it) all_known = !unknown(it.key());
    // The usual path: the caller's params go on untouched, with no copy and no warnings.
    if (all_known) return call(tool->name, params);

    // Some params are not the tool's: drop them, each with a warning, in key order.
    std::string accepted;
    for (auto it = props->begin(); it != props->end(); ++it) {
        if (!accepted.empty()) accepted += ", ";
        accepted += it.key();
    }
    // With accepted keys a and b, params {a: 1, z: 2} become {a: 1} plus one warning that names z
    // and lists "a, b".
    Json kept = Json::object();
    std::vector<std::string> warnings;
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (!unknown(it.key())) {
            kept[it.key()] = *it;
            continue;
        }
        warnings.push_back(fmt::format("unknown param {} for {} (accepted: {})",
                                       ajson::quote(it.key()), *id, accepted));
    }
    auto output = call(tool->name, kept);
    // A failed call returns its error alone; the warnings about dropped params are not added to
    // it.
    if (!output) return output;
    command_tools::add_warnings(*output, std::move(warnings));
    return output;
}

std::expected<nlohmann::json, ToolError> Automation::command_batch(const nlohmann::json& args) {
    const ajson::Args given(args);
    const Json* steps = given.get("steps");
    if (!steps || !steps->is_array()) {
        return std::unexpected(ToolError::argument("steps must be an array"));
    }
    if (steps->size() > command_tools::kMaxBatchSteps) {
        return std::unexpected(ToolError::argument(fmt::format(
            "a batch has at most {} steps ({} given); split it", command_tools::kMaxBatchSteps,
            steps->size())));
    }
    // Every step's shape is checked before the first one runs, so a malformed step rejects the
    // whole batch with nothing executed. An id that is well formed but unknown passes here and
    // fails later as that step's own result.
    for (const Json& step : *steps) {
        if (auto id = ajson::Args(step).str("id"); !id) return std::unexpected(id.error());
        if (auto params = params_of(step, "step params must be an object"); !params) {
            return std::unexpected(params.error());
        }
    }
    const Json* stop = given.get("stop_on_error");
    if (stop && !stop->is_boolean()) {
        return std::unexpected(ToolError::argument("stop_on_error must be true or false"));
    }
    // Stopping is the default when the flag is left out.
    const bool stop_on_error = !stop || stop->get<bool>();

    std::uint64_t completed = 0;
    std::uint64_t failed = 0;
    nlohmann::json results = nlohmann::json::array();
    for (const Json& step : *steps) {
        auto output = command_run(step);
        nlohmann::json entry = nlohmann::json::object();
        entry["ok"] = output.has_value();
        if (output) {
            // Only the first JSON item of a step's output is reported; other content is left out,
            // and a step without JSON gets a null result.
            Json* first = nullptr;
            for (Content& item : *output) {
                if ((first = std::get_if<Json>(&item))) break;
            }
            entry["result"] = first ? std::move(*first) : Json(nullptr);
            ++completed;
        } else {
            entry["error"] = output.error().message();
            ++failed;
        }
        results.push_back(std::move(entry));
        // The failing entry is recorded before the loop ends. With three steps and a failure in
        // the second, the default gives completed 1, failed 1 and two results; the third step has
        // no entry.
        if (!output && stop_on_error) break;
    }
    nlohmann::json out = nlohmann::json::object();
    out["completed"] = completed;
    out["failed"] = failed;
    out["results"] = std::move(results);
    return out;
}

namespace command_tools {

// Puts the warnings into the first JSON object of the output, or appends a new item when there is
// none. Warnings already present are kept and come first.
void add_warnings(std::vector<Content>& output, std::vector<std::string> warnings) {
    for (Content& item : output) {
        Json* value = std::get_if<Json>(&item);
        if (!value || !value->is_object()) continue;
        auto it = value->find("warnings");
        if (it == value->end()) {
            (*value)["warnings"] = std::move(warnings);
        } else {
            // A lone value under "warnings" is wrapped in an array first, so "x" plus a new "y"
            // becomes ["x", "y"].
            if (!it->is_array()) *it = Json::array({std::move(*it)});
            for (auto& w : warnings) it->push_back(std::move(w));
        }
        // The strings have been moved out by now, so a second object must not be visited.
        return;
    }
    Json item = Json::object();
    item["warnings"] = std::move(warnings);
    output.emplace_back(std::move(item));
}

std::string lower(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

Output command_list(Automation& a, std::string_view, const nlohmann::json& args) {
    return one(a.command_list(args));
}

Output command_run(Automation& a, std::string_view, const nlohmann::json& args) {
    return a.command_run(args);
}

Output command_batch(Automation& a, std::string_view, const nlohmann::json& args) {
    return one(a.command_batch(args));
}

}  // namespace command_tools

}  // namespace dovel_automation
