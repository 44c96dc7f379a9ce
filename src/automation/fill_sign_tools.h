// Picture stamps and Fill & Sign: a page of a PDF file or an image file as a
// custom stamp; typed text, today's date and the four marks as movable
// comments; and the session's date format and language for those dates.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::comment_tools {

// Largest side of a stamp's box, in points.
inline constexpr double kMaxStampSide = 14'400;

// "rect" or "at", "path", "name", "author", "file_page", "line": one "Add
// stamp" edit; the applied edit's summary.
Output stamp_custom(Automation& a, std::string_view tool, const nlohmann::json& args);

// One Fill & Sign item of "type" at "at": text or today's date in a
// typewriter box, or a check, cross, dot or line mark.
Output fill_sign_add(Automation& a, std::string_view tool, const nlohmann::json& args);

// Reads and sets the session's date "format" and "language"; {"format",
// "language", "languages", "presets", "today", "unwritable"}.
Output fill_sign_date_format(Automation& a, std::string_view tool, const nlohmann::json& args);

// The box of Fill & Sign text with its top-left corner at `anchor` (user
// space) on a page turned by `rotation`: as wide as the widest line plus 8
// (at least 20, or 0 with a circle border, at most 600), as tall as its
// wrapped lines, grown by the border width.
std::array<double, 4> typewriter_box(std::string_view text, double size, double border, bool circle,
                                     std::uint16_t rotation, std::array<double, 2> anchor);

}  // namespace dovel_automation::comment_tools
