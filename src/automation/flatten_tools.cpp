/*
 * Reads two optional switches, refuses a call that turns both off, and passes the edit to
 * Automation::apply, so a bad switch is reported before any edit starts.
 */
#include "automation/flatten_tools.h"

#include "automation/args.h"
#include "engine/edit.h"

namespace dovel_automation::flatten_tools {

Output doc_flatten(Automation& a, std::string_view, const nlohmann::json& args) {
    const dovel_automation::json::Args given(args);
    // Absent or null: true.
    auto choice = [&](std::string_view key) -> std::expected<bool, ToolError> {
        auto read = given.opt_bool(key);
        if (!read) return std::unexpected(read.error());
        return read->value_or(true);
    };
    auto comments = choice("comments");
    if (!comments) return std::unexpected(comments.error());
    auto fields = choice("fields");
    if (!fields) return std::unexpected(fields.error());
    // Takes two explicit false values: {"comments": false} alone leaves fields at true and goes
    // on.
    if (!*comments && !*fields) return std::unexpected(ToolError::argument("nothing to flatten"));
    return one(a.apply(args, dovel_engine::edit::Flatten{*comments, *fields}));
}

}  // namespace dovel_automation::flatten_tools
