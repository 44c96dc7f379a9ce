/*
 * Runs two audits on an open document and reports their results as JSON: text hidden but not
 * removed by redaction, and how the file's bytes are shared out. Each handler finds the document,
 * runs its audit and passes the plain results to a row builder. The builders take only spans, so
 * they also work without an open document.
 */
#include "automation/audit_tools.h"

#include <cmath>

#include "automation/error.h"
#include "automation/view.h"
#include "engine/document.h"
#include "optimize/audit.h"

namespace dovel_automation::audit_tools {

namespace {

using dovel_render::inspect::model::Rect4;
using Json = nlohmann::json;

// A single-precision value as the double it widens to; null when not finite.
Json widened(float v) {
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(v)) return nullptr;
    return static_cast<double>(v);
}

// Scaled in double and then narrowed: 90.123 becomes 9012 hundredths, then the float nearest to
// 90.12.
float hundredths(float v) { return static_cast<float>(std::round(static_cast<double>(v) * 100.0) / 100.0); }

}  // namespace

Json findings_json(std::span<const dovel_audit::AuditFinding> findings,
                   std::span<const dovel_render::inspect::model::PageInfo> pages) {
    Json out = Json::array();
    for (const auto& f : findings) {
        Rect4 r{static_cast<float>(f.rect[0]), static_cast<float>(f.rect[1]), static_cast<float>(f.rect[2]),
                static_cast<float>(f.rect[3])};
        // Finding pages count from 0. A page past the end of the list has no box to convert with,
        // so its rectangle stays in user space and is not rounded.
        if (f.page < pages.size()) {
            r = dispatch::user_rect_to_view(pages[f.page], r);
            for (float& v : r) v = hundredths(v);
        }
        out.push_back(Json{{"covered_text", f.text},
                           {"kind", dovel_audit::kind_name(f.kind)},
                           {"page", f.page + 1},
                           {"rect", Json::array({widened(r[0]), widened(r[1]), widened(r[2]), widened(r[3])})}});
    }
    // Read before the array is moved into the result.
    const auto count = out.size();
    return Json{{"count", count}, {"findings", std::move(out)}};
}

Output doc_audit_redactions(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto found = (*doc)->audit_redactions();
    // An audit that fails becomes a tool error, so it cannot be mistaken for a document with no
    // findings.
    if (!found) return std::unexpected(error::failed(found.error()));
    return one(findings_json(*found, (*doc)->info().pages));
}

// Each percentage is rounded on its own, so the rows may not add up to exactly 100.
Json space_rows(std::span<const dovel_optimize::audit::SpaceUse> uses) {
    Json rows = Json::array();
    for (const auto& u : uses)
        rows.push_back(
            Json{{"bytes", u.bytes}, {"category", dovel_optimize::audit::label(u.category)}, {"percent", dispatch::round2(u.percent)}});
    return rows;
}

Output doc_audit_space(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    std::vector<dovel_optimize::audit::SpaceUse> uses;
    // Without an editor the list stays empty and "categories" is an empty array.
    if (const auto& editor = (*doc)->editor) {
        const std::uint64_t size = editor->saved_bytes ? editor->saved_bytes->size() : 0;
        uses = dovel_optimize::audit::audit_space(editor->cos, size);
    }
    return one(Json{{"categories", space_rows(uses)}});
}

}  // namespace dovel_automation::audit_tools
