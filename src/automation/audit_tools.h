// The faux-redaction audit as JSON: the findings with pages from 1 and
// rectangles in view points of the displayed page, for the
// doc_audit_redactions tool and the audit command.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "audit/finding.h"
#include "automation/automation.h"
#include "optimize/audit.h"
#include "render/inspect/model.h"

namespace dovel_automation::audit_tools {

// {"count", "findings"}: each finding's "rect" narrowed to single precision
// and, on a page of `pages`, converted to [left, top, right, bottom] view
// points rounded to 0.01; on no such page, the narrowed user-space values.
nlohmann::json findings_json(std::span<const dovel_audit::AuditFinding> findings,
                             std::span<const dovel_render::inspect::model::PageInfo> pages);

// {"count", "findings"} of the open document "doc".
Output doc_audit_redactions(Automation& a, std::string_view tool, const nlohmann::json& args);

// One row per line: "bytes", "category" (the kind's label), "percent".
nlohmann::json space_rows(std::span<const dovel_optimize::audit::SpaceUse> uses);

// {"categories": rows} of the open document "doc": how its file's bytes, as
// last opened or saved, divide among the kinds of content; no rows without
// an editor.
Output doc_audit_space(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::audit_tools
