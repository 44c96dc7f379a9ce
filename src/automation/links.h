// Shared operations of the link tools: the report of where an opened
// document was placed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "annot/links.h"
#include "automation/automation.h"
#include "engine/document.h"
#include "render/inspect/model.h"

namespace dovel_automation::links {

struct DestinationReport {
    nlohmann::json report;
    bool applied = false;
    std::optional<std::string> warning;
};

// The view of a destination as JSON: {"kind": "top"}, {"kind": "xyz",
// "left", "top", "zoom"}, {"kind": "fit"}, {"kind": "fit_h", "top"},
// {"kind": "fit_v", "left"} or {"kind": "fit_r", "rect"}; absent or
// non-finite numbers are null.
nlohmann::json view_json(const dovel_render::inspect::model::DestView& view);

// Where `dest` places the opened document: {"kind": "default"}; a page
// {"kind": "page", "page" (1-based), "view"}; a name, looked up among the
// document's named destinations (the catalog's /Dests and the /Dests name
// tree), reported as the page with "kind": "named" and "name". A page past
// the document's end or an unknown name is not applied, with a warning.
// Never fails.
DestinationReport destination_report(const dovel_engine::document::Document& doc,
                                     const dovel_render::inspect::model::RemoteDestination& dest);

// The name of a link's zoom ("fit_page", "fit_width", "fit_height",
// "fit_visible", "inherit") or its percentage (null when not finite).
nlohmann::json zoom_value(const dovel_annot::links::LinkZoom& zoom);

// The links of "doc": page, 1-based index, view rectangle, visibility and
// where each goes (to_page with zoom or destination, url and resolved_url,
// or other).
Output link_list(Automation& a, std::string_view tool, const nlohmann::json& args);
// One link added, changed or deleted; the links of pages removed; each one
// undoable edit answered with the document summary.
Output link_add(Automation& a, std::string_view tool, const nlohmann::json& args);
Output link_edit(Automation& a, std::string_view tool, const nlohmann::json& args);
Output link_delete(Automation& a, std::string_view tool, const nlohmann::json& args);
Output links_remove(Automation& a, std::string_view tool, const nlohmann::json& args);
// Following a link to another local PDF file: the target is resolved
// against the document's folder, checked against the read root and opened
// as a new document.
Output link_open(Automation& a, std::string_view tool, const nlohmann::json& args);
// Links over every web address of the page text that no link covers yet,
// in one edit; "created" lists their addresses.
Output links_from_urls(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::links
