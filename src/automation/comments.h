// The small readers and conversions the comment tools share: colours, line
// endings, text-box borders, and the conversions between displayed-page
// points (origin at the top-left of the page as shown, y down) and PDF user
// space. Each is a function of its inputs; failures are argument-kind
// `ToolError`s.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "annot/types.h"
#include "automation/args.h"
#include "render/inspect/model.h"

namespace dovel_automation::comments {

using dovel_annot::types::BorderShape;
using dovel_annot::types::LineEnding;
using dovel_render::inspect::model::PageInfo;
using dovel_render::inspect::model::Rect4;
using json::Args;
using json::Color;
using json::Read;

// The colour reader of every tool (one function, shared with `Args::color`).
using json::parse_color;

// "endings": none (absent or null), or one or two line-ending names as given.
Read<std::optional<std::vector<LineEnding>>> line_endings(const Args& args);

// The ending pair of a line, arrow or polyline: the given two, or (None,
// OpenArrow) for "arrow" and (None, None) otherwise when none were given.
Read<std::pair<LineEnding, LineEnding>> ending_pair(std::string_view type,
                                                    const std::optional<std::vector<LineEnding>>& endings);

// "border_shape": none (absent or null), or rectangle, oval or circle in
// any letter case.
Read<std::optional<BorderShape>> border_shape(const Args& args);

// A displayed-page point in user space (32-bit arithmetic).
std::array<double, 2> to_user(const PageInfo& page, double x, double y);
// The user-space point where an icon whose top-left corner is shown at
// (x, y) is placed.
std::array<double, 2> icon_anchor(const PageInfo& page, double x, double y);
// A displayed rectangle in user space, corners ordered low to high.
std::array<double, 4> rect_to_user(const PageInfo& page, const std::array<double, 4>& view);
// A stored user-space rectangle as shown: [left, top, right, bottom], each
// a multiple of 0.01 (halves away from zero).
Rect4 rect_to_view(const PageInfo& page, const Rect4& user);

// v rounded to 0.01 in 32-bit floats, halves away from zero.
float round_hundredths(float v);

}  // namespace dovel_automation::comments
