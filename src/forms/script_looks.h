// How a field looks after a script changed it: script colours turned into
// RGB, the MK dictionaries widgets share, and the steps of one change that
// touch colours, border, font size, tooltip, rectangle, push-button icon
// and caption.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "forms/error.h"
#include "forms/field.h"
#include "forms/scripting.h"

namespace dovel_forms::scripting {

using ScriptRgb = std::array<double, 3>;

// References one MK chain follows at most.
inline constexpr std::size_t kMaxMkChain = 64;
// Largest absolute coordinate of a script rectangle.
inline constexpr double kMaxScriptCoordinate = 10'000'000;
// Icon handles (object number × 65,536 + generation) are below this.
inline constexpr std::uint64_t kIconHandleLimit = std::uint64_t{1} << 48;

// A script colour ("T"; "G", g; "RGB", r, g, b; "CMYK", c, m, y, k) as no
// colour or RGB; refused when the name, the count or a component is wrong.
std::expected<std::optional<ScriptRgb>, FormError> js_color(const std::vector<std::string>& color);

// The references the widget's MK entry leads through, in the order
// followed: stops at a repeat and after 64.
std::vector<dovel_cos::object::ObjRef> widget_mk_refs(const dovel_cos::document::Document& doc,
                                                      dovel_cos::object::ObjRef widget);

// Every script colour of every change, before anything is written.
std::expected<void, FormError> check_script_colors(const std::vector<FieldChange>& changes);

// For each object some widget's MK leads to, the widgets that lead there.
using MkShares = std::unordered_map<dovel_cos::object::ObjRef, std::vector<dovel_cos::object::ObjRef>>;
MkShares mk_shares(const dovel_cos::document::Document& doc, const std::vector<Field>& fields);

// The looks of one change on `field`: shared MK dictionaries separated,
// then appearance properties, rectangle, icon and caption.
std::expected<void, FormError> apply_looks(dovel_cos::document::Document& doc, const Field& field,
                                           const FieldChange& change, const MkShares& shares);

}  // namespace dovel_forms::scripting
