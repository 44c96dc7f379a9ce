/*
 * Each tool resolves its document from the JSON arguments, hands the work to the session or to
 * Automation::apply, and answers with a JSON object or with the first error met. Edits go through
 * apply, which takes the raw arguments and finds the document itself; undo, redo and opening a
 * revision look the document up here and continue with its id. A tool checks its own arguments
 * before the call that makes a change, so a rejected argument leaves the document as it was.
 */
#include "automation/edit_tools.h"

#include <fmt/format.h>

#include "automation/args.h"
#include "automation/summary.h"
#include "engine/edit.h"

namespace dovel_automation::edit_tools {

namespace {

using nlohmann::json;

// Both directions share the lookup and the answer; undo picks the session call and whether the
// step's label is stored under "undone" or "redone".
Output history_move(Automation& a, const json& args, bool undo) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const DocId id = (*found)->id;
    auto moved = undo ? a.session().undo(id) : a.session().redo(id);
    if (!moved) return std::unexpected(error::failed(moved.error()));
    // Fetched again by id after the move, so the summary shows the dirty flag and the next undo
    // and redo labels as they stand now.
    const auto* doc = a.session().get(id);
    if (!doc) return std::unexpected(error::failed("the document vanished"));
    json out = json::object();
    out[undo ? "undone" : "redone"] = moved->text;
    out["document"] = dovel_automation::json::summary(*doc);
    return one(std::move(out));
}

}  // namespace

Output edit_undo(Automation& a, std::string_view, const json& args) {
    return history_move(a, args, true);
}

Output edit_redo(Automation& a, std::string_view, const json& args) {
    return history_move(a, args, false);
}

Output doc_open_revision(Automation& a, std::string_view, const json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const DocId id = (*found)->id;
    auto revision = dovel_automation::json::Args(args).opt_int("revision");
    if (!revision) return std::unexpected(revision.error());
    // The outer result carries a type error; the inner optional is empty when revision is absent
    // or null.
    if (!*revision) return std::unexpected(ToolError::argument("revision is required"));
    // A negative number becomes 0 instead of wrapping to a huge unsigned value, so -3 reaches the
    // session as revision 0 and is refused there.
    const std::uint64_t n = **revision < 0 ? 0 : static_cast<std::uint64_t>(**revision);
    auto opened = a.session().open_revision(id, n);
    if (!opened) return std::unexpected(error::failed(opened.error()));
    const auto* doc = a.session().get(*opened);
    if (!doc) return std::unexpected(error::failed("the document vanished"));
    return one(dovel_automation::json::summary(*doc));
}

Output doc_unprotect(Automation& a, std::string_view, const json& args) {
    auto result = a.apply(args, dovel_engine::edit::RemoveSecurity{});
    if (!result) return std::unexpected(result.error());
    // Looked up only after the edit succeeded, so the security member describes the document
    // without its protection.
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    (*result)["security"] = dovel_automation::json::security(**found);
    return one(std::move(result));
}

Output xfa_to_static(Automation& a, std::string_view, const json& args) {
    return one(a.apply(args, dovel_engine::edit::ConvertToStaticForm{}));
}

Output doc_set_info(Automation& a, std::string_view, const json& args) {
    const dovel_automation::json::Args given(args);
    auto key = given.str("key");
    if (!key) return std::unexpected(key.error());
    auto value = given.str("value");
    if (!value) return std::unexpected(value.error());
    return one(a.apply(args, dovel_engine::edit::SetInfo{std::string(*key), std::string(*value)}));
}

Output standards_remove_id(Automation& a, std::string_view, const json& args) {
    auto standard = dovel_automation::json::Args(args).str("standard");
    if (!standard) return std::unexpected(standard.error());
    bool pdfx = false;
    // The match is exact: "PDFA" and "pdf/a" are refused, and "pdfa" leaves the flag false.
    if (*standard == "pdfx") {
        pdfx = true;
    } else if (*standard != "pdfa") {
        return std::unexpected(ToolError::argument(
            fmt::format("standard must be pdfa or pdfx, not {}", *standard)));
    }
    return one(a.apply(args, dovel_engine::edit::RemoveStandardId{pdfx}));
}

}  // namespace dovel_automation::edit_tools
