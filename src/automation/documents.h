// The document tools of the session: opening, saving, closing and listing
// the revisions of a document (`doc_open`, `doc_save`, `doc_close`,
// `doc_revisions`), the publishing step every save shares, and the exports of
// page images, pictures and text (`doc_export_images`,
// `doc_export_all_images`, `doc_export_text`).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::documents {

// "#" characters of a path tried as the start of open parameters, at most.
inline constexpr std::size_t kMaxFragmentTries = 32;

Output doc_open(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_save(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_close(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_revisions(Automation& a, std::string_view tool, const nlohmann::json& args);
// doc_export_images, doc_export_all_images and doc_export_text.
Output doc_export(Automation& a, std::string_view tool, const nlohmann::json& args);

// Verifies saved bytes, writes them over the target through a temporary
// file and adopts them as the document's baseline; gives {"bytes",
// "document", "incremental", "path"}.
std::expected<nlohmann::json, ToolError> publish_save(Automation& a, DocId id,
                                                      const std::filesystem::path& target,
                                                      const SharedBytes& bytes, bool incremental);

// Whether two paths name the same file: both made canonical (links
// resolved; a missing last component kept as written after its resolved
// folder) and compared component by component, "." and empty components
// ignored. A backslash is an ordinary name character.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace dovel_automation::documents
