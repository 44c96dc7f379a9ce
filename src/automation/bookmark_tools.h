// The tools that edit the outline one bookmark at a time (add, delete, move,
// rename, point to a page, style), each one undoable edit answered with the
// document summary, and the paged bookmark listing.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::bookmark_tools {

Output bookmark_add(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_delete(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_move(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_rename(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_set_page(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_set_style(Automation& a, std::string_view tool, const nlohmann::json& args);
// Bookmarks from the lines set in the "levels" text styles (one level per
// style), under a new first bookmark "Untitled"; the edit result with the
// listing's "bookmarks" and "next".
Output bookmark_from_text_styles(Automation& a, std::string_view tool, const nlohmann::json& args);
// Bookmarks from the headings of the structure tree, under a new first
// bookmark "Untitled"; the edit result with the listing's "bookmarks" and
// "next".
Output bookmark_from_structure(Automation& a, std::string_view tool, const nlohmann::json& args);

// Bookmarks per listing page: 100 by default, at most 1000.
inline constexpr std::int64_t kDefaultListLimit = 100;
inline constexpr std::int64_t kMaxListLimit = 1000;

// One page of the bookmarks in outline order: {"bookmarks", "next",
// "truncated"}.
Output bookmark_list(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::bookmark_tools
