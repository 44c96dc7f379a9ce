// The tools that make new PDFs in memory: `doc_create` (blank pages or
// plain text, opened as a new unsaved document) and `comments_summarize`
// (the Summary of Comments of a document, delivered to "out" or opened).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::create_tools {

// The summary of the new document (doc, name, path, pages, dirty, ...).
Output doc_create(Automation& a, std::string_view tool, const nlohmann::json& args);

// What `Automation::deliver` answers for the summary PDF, named
// "Summary of comments on {stem}.pdf".
Output comments_summarize(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::create_tools
