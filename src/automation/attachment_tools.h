// The attachment tools: attaching a file at document level, deleting an
// attachment and changing its description, each one undoable edit.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "automation/automation.h"
#include "render/inspect/model.h"

namespace dovel_automation::attachment_tools {

// The document's attachments as the document report lists them (the
// summary's list, refreshed after every edit): the attachments of file
// attachment comments, then the document-level ones with their name-tree key.
std::vector<dovel_render::inspect::model::Attachment> document_attachments(
    const dovel_engine::document::Document& doc);

Output attachment_add(Automation& a, std::string_view tool, const nlohmann::json& args);
Output attachment_delete(Automation& a, std::string_view tool, const nlohmann::json& args);
Output attachment_edit(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::attachment_tools
