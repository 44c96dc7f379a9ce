// The redaction tools: marking areas, text, word lists, sensitive-data
// patterns, regular-expression matches or whole pages for redaction
// (`redact_mark`), applying or clearing the marks (`redact_apply`,
// `redact_clear`), and counting or removing the nine kinds of hidden
// information (`doc_hidden_info`, `doc_remove_hidden`).
//
// Each tool that changes the document makes one edit and so one undo step;
// every refusal comes before the edit and leaves the document as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::redaction {

// Matches of a text search one page may give (find, and all words of a word
// list together), like a regular expression's: past it nothing is marked.
inline constexpr std::uint64_t kMaxMatchesPerPage = 10000;
// Entries a "words" list may hold.
inline constexpr std::size_t kMaxWords = 1000;

// Adds one Redact comment per area found, as one undo step: the document
// summary with "marked", "pages_marked", "marks_pending" and, for a word
// list, "matched_words".
Output redact_mark(Automation& a, std::string_view tool, const nlohmann::json& args);
// Applies the marks (of "pages", or all): the summary with "applied",
// "marks_pending", "still_holding", "identification" and "save_as".
Output redact_apply(Automation& a, std::string_view tool, const nlohmann::json& args);
// Removes every mark without applying it.
Output redact_clear(Automation& a, std::string_view tool, const nlohmann::json& args);
// {"categories", "total"}: the nine kinds of hidden information with counts.
Output doc_hidden_info(Automation& a, std::string_view tool, const nlohmann::json& args);
// Removes the listed kinds (or all, a sanitise): the summary with "removed".
Output doc_remove_hidden(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::redaction
