#include "automation/action_tools.h"

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/args.h"
#include "automation/batch.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "engine/actions.h"
#include "engine/session.h"

namespace dovel_automation::action_tools {

namespace {

using nlohmann::json;
using dovel_engine::actions::Action;
using dovel_engine::actions::Step;

json step_json(const Step& step) {
    return json{{"arg", step.has_parameter() ? json(step.text) : json(nullptr)}, {"step", step.id()}};
}

// A member of a step object that is a string, else the empty string.
std::string_view text_member(const json& element, const char* key) {
    if (!element.is_object()) return {};
    const auto it = element.find(key);
    return it != element.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                  : std::string_view();
}

// The action "action" names, or the inline "steps" as "Custom".
std::expected<Action, ToolError> chosen_action(const json& args) {
    const dovel_automation::json::Args given(args);
    if (const json* named = given.get("action")) {
        if (!named->is_string()) return std::unexpected(ToolError::argument("action must be a string"));
        const std::string& name = named->get_ref<const std::string&>();
        for (Action& action : dovel_engine::actions::builtin())
            if (dovel_automation::json::ascii_equal_ignoring_case(action.name, name)) return std::move(action);
        return std::unexpected(
            ToolError::argument(fmt::format("no built-in action {}", dovel_automation::json::quote(name))));
    }
    const json* steps = given.get("steps");
    if (!steps || !steps->is_array()) return std::unexpected(ToolError::argument("give action or steps"));
    Action custom{"Custom", "", {}, false};
    custom.steps.reserve(steps->size());
    for (const json& element : *steps) {
        const std::string_view id = text_member(element, "step");
        auto step = Step::from_id(id, text_member(element, "arg"));
        if (!step)
            return std::unexpected(
                ToolError::argument(fmt::format("unknown step {}", dovel_automation::json::quote(id))));
        custom.steps.push_back(std::move(*step));
    }
    return custom;
}

// The file name an input's output takes: the last component of the path as
// given, or "document.pdf" when it has none.
std::string output_name(std::string_view given) {
    const std::filesystem::path name = std::filesystem::path(given).filename();
    if (name.empty()) return "document.pdf";
    return dovel_automation::json::lossy_utf8(name.string());
}

// One file through the action in a session of its own: the saved bytes and
// the step log, or the file's error.
struct Processed {
    dovel_engine::document::Bytes bytes;
    std::vector<std::string> log;
};

std::expected<Processed, std::string> process(const Action& action, const std::string& name, SharedBytes input,
                                              bool javascript_off) {
    dovel_engine::session::Session session;
    session.set_javascript_off(javascript_off);
    auto opened = session.open(name, std::nullopt, std::move(input), std::nullopt);
    if (!opened) return std::unexpected(opened.error().message());
    DocId id = *opened;
    if (const auto* doc = session.get(id); doc && doc->read_only_reason) return std::unexpected(*doc->read_only_reason);
    Processed out;
    for (const Step& step : action.steps) {
        auto ran = dovel_engine::actions::apply_step(session, id, step, out.log);
        if (!ran) return std::unexpected(fmt::format("{}: {}", step.label(), ran.error().message()));
        if (*ran) id = **ran;
    }
    const auto* doc = session.get(id);
    if (!doc) return std::unexpected(std::string("the document was lost"));
    auto saved = doc->is_signed() ? session.save_bytes(id) : session.save_full_bytes(id);
    if (!saved) return std::unexpected(saved.error().message());
    out.bytes = std::move(*saved);
    return out;
}

json file_error(std::string_view given, std::string_view message) {
    return json{{"error", dovel_automation::json::lossy_utf8(message)}, {"path", given}};
}

}  // namespace

Output action_list(Automation&, std::string_view, const json&) {
    json actions = json::array();
    for (const Action& action : dovel_engine::actions::builtin()) {
        json steps = json::array();
        for (const Step& step : action.steps) steps.push_back(step_json(step));
        actions.push_back({{"description", action.description}, {"name", action.name}, {"steps", std::move(steps)}});
    }
    json kinds = json::array();
    for (const Step& step : Step::all())
        kinds.push_back({{"label", step.label()}, {"step", step.id()}, {"takes_arg", step.has_parameter()}});
    return one(json{{"actions", std::move(actions)}, {"steps", std::move(kinds)}});
}

Output action_run(Automation& a, std::string_view, const json& args) {
    // 1. The action.
    auto action = chosen_action(args);
    if (!action) return std::unexpected(action.error());
    // 2. The folder, made before the paths are read.
    const dovel_automation::json::Args given(args);
    auto folder_text = given.str("folder");
    if (!folder_text) return std::unexpected(folder_text.error());
    auto folder = a.resolve_for(*folder_text, true, true);
    if (!folder) return std::unexpected(folder.error());
    if (auto made = a.make_folders(*folder); !made) return std::unexpected(error::failed(made.error()));
    auto within = a.held_root(true);
    if (!within) return std::unexpected(within.error());
    // 3. The inputs.
    auto inputs = given.strs("paths");
    if (!inputs) return std::unexpected(inputs.error());
    // 4. Each file in order.
    json files = json::array();
    for (const std::string_view input : *inputs) {
        const std::string name = output_name(input);
        auto resolved = a.resolve_for(input, false, false);
        if (!resolved) {
            files.push_back(file_error(input, resolved.error().message()));
            continue;
        }
        auto bytes = a.read_bytes(*resolved);
        if (!bytes) {
            files.push_back(file_error(input, bytes.error()));
            continue;
        }
        auto processed = process(*action, name, std::move(*bytes), a.session().javascript_off());
        if (!processed) {
            files.push_back(file_error(input, processed.error()));
            continue;
        }
        auto written = batch::publish(paths::child(*folder, name), *processed->bytes, *within);
        if (!written) return std::unexpected(written.error());
        files.push_back({{"log", std::move(processed->log)},
                         {"output", dovel_engine::document::path_text(*written)},
                         {"path", input}});
    }
    return one(json{{"action", action->name}, {"files", std::move(files)}});
}

}  // namespace dovel_automation::action_tools
