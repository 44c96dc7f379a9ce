// How the MCP server describes the catalogue to its client: the tools/list entry of a tool,
// and the compact mode's tool search (selection by category and words, short entries with the
// first sentence of each description, and the one-tool-in-full answer).
//
// These live in the MCP module's namespace; the request handling around them is the server's.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation/tools/tools.h"

namespace dovel_automation::mcp {

// The tools/list entry: {"annotations": {"destructiveHint", "idempotentHint",
// "openWorldHint", "readOnlyHint", "title"}, "description", "inputSchema", "name", "title"}.
nlohmann::json tool_json(const tools::ToolDef& tool);

// Read-only tools, and ten writers whose repeated calls change nothing more.
bool is_idempotent(const tools::ToolDef& tool);

// The part of a tool name before its first "_", or the whole name.
std::string_view category(std::string_view name);

// The description up to and including the first ". " that is not the abbreviation "e.g. "
// or "i.e. " (compared in ASCII lower case); the whole description when there is none.
std::string_view first_sentence(std::string_view description);

// Full Unicode lower-casing of UTF-8 text (ill-formed bytes pass through unchanged).
std::string lower(std::string_view text);

// The query's words: lower-cased, split at runs of white space.
std::vector<std::string> query_terms(std::string_view query);

// The terms that say what is wanted: a plain request ("sign a pdf", "make the
// file smaller") is searched for without its little words and the words
// every tool works on (pdf, file, document), which the descriptions need not
// hold; terms made only of those are kept as they are.
std::vector<std::string> content_terms(std::vector<std::string> terms);

// The category filter: trailing underscores removed, lower-cased; none when that leaves
// nothing.
std::optional<std::string> category_filter(std::string_view category);

// The short entry of a search result: {"category", "description" (first sentence), "name",
// "read_only"}.
nlohmann::json short_entry(const tools::ToolDef& tool);

// The short entries of the tools, in catalogue order, whose category equals `category`
// (when given) and whose lower-cased "{name} {title} {description}" contains every term.
std::vector<nlohmann::json> select_tools(std::span<const tools::ToolDef> catalogue,
                                         const std::optional<std::string>& category,
                                         std::span<const std::string> terms);

// The answer of the compact search tool for its arguments (null or an object with optional
// string members "query", "category" and "name"; unknown member names are the caller's to
// refuse first): one tool in full when "name" is given, otherwise the listing
// {"categories", "count", "tools"}. The error is the message of a tool error.
std::expected<nlohmann::json, std::string> search_tools(std::span<const tools::ToolDef> catalogue,
                                                        const nlohmann::json& args);

}  // namespace dovel_automation::mcp
