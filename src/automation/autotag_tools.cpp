/*
 * Turns one page's tagging preview into a JSON answer. The tool checks the page before it looks
 * for the document, so a call with both wrong is told about the page; then the document makes the
 * preview and preview_json writes it out.
 */
#include "automation/autotag_tools.h"

#include <cmath>

namespace dovel_automation::autotag_tools {

using nlohmann::json;

json preview_json(const dovel_engine::autotag::AutotagPreview& preview, std::uint64_t page) {
    json candidates = json::array();
    for (const auto& c : preview.candidates) {
        json item = json::object();
        item["bbox_user_space"] = json::array({c.bbox[0], c.bbox[1], c.bbox[2], c.bbox[3]});
        item["bold"] = c.bold;
        // JSON has no form for NaN or infinity, so such a size goes out as null while its key
        // stays.
        item["font_size"] = std::isfinite(c.font_size) ? json(c.font_size) : json(nullptr);
        item["needs_review"] = true;
        item["reason"] = c.reason;
        item["text"] = c.text;
        item["text_truncated"] = c.text_truncated;
        item["type"] = c.role;
        candidates.push_back(std::move(item));
    }
    json out = json::object();
    out["candidates"] = std::move(candidates);
    out["existing_structure"] = preview.existing_structure;
    out["note"] = kPreviewNote;
    out["page"] = page;
    out["unclassified_images"] = preview.unclassified_images;
    out["unclassified_text_blocks"] = preview.unclassified_text_blocks;
    return out;
}

Output accessibility_autotag_preview(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    auto preview = (*found)->autotag_preview(*page);
    if (!preview) return std::unexpected(ToolError::failure(preview.error()));
    // `page` counts from zero here and the answer counts from 1, so index 0 is reported as page 1.
    return one(preview_json(*preview, *page + 1));
}

}  // namespace dovel_automation::autotag_tools
