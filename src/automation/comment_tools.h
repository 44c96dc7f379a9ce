// The comment tools: every comment of a document as JSON with its replies,
// group members and review states, hiding comments from rendering, adding,
// editing and deleting comments, and copying and pasting them as XFDF.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::comment_tools {

// {"comments": [...], "count": n}: the top comments (no reply link, no
// state), of one 1-based "page" or of all pages.
Output comment_list(Automation& a, std::string_view tool, const nlohmann::json& args);

// {"hidden": flag}; a change restarts the document's rendering.
Output comments_hide(Automation& a, std::string_view tool, const nlohmann::json& args);

// One comment of any kind on a page, from displayed-page geometry; the
// applied edit's summary with "comment": the new comment's "id", "index",
// "page" (and "lines" for text markup).
Output comment_add(Automation& a, std::string_view tool, const nlohmann::json& args);

// {"comments": n, "xfdf": text}: the comments named by "comments" (1-based
// [page, index] pairs of the list) exported as XFDF.
Output comments_copy(Automation& a, std::string_view tool, const nlohmann::json& args);

// The two layers of a picture signature or initials comment: the page
// without it, or its own picture, with its place, turn and opacity.
Output comment_image_preview(Automation& a, std::string_view tool, const nlohmann::json& args);

// Pastes the comments of "xfdf" (the text comments_copy returned) onto
// "page" as one edit, centred on "at" when given; the applied edit's summary
// with "comments": how many comments the page gained.
Output comments_paste(Automation& a, std::string_view tool, const nlohmann::json& args);

// The editing tools of one comment (named by "id", or "page" and "index"):
// each checks its arguments and applies one edit (comment_edit: one edit or
// a batch labelled "Edit comment"); the applied edit's summary.
Output comment_delete(Automation& a, std::string_view tool, const nlohmann::json& args);
Output comment_edit(Automation& a, std::string_view tool, const nlohmann::json& args);
Output comment_lock(Automation& a, std::string_view tool, const nlohmann::json& args);
Output comment_mark(Automation& a, std::string_view tool, const nlohmann::json& args);
Output comment_popup(Automation& a, std::string_view tool, const nlohmann::json& args);
Output comment_reply(Automation& a, std::string_view tool, const nlohmann::json& args);
Output comment_set_status(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::comment_tools
