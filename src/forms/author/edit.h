// Changing the properties of one existing field in one step, the way a
// property dialog does: checks against the request and the field first,
// then the field object, its widgets, renames and group joins, scripts and
// the calculation order, and last the redraw and recalculation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "forms/author.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms::author::edit {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
template <class T = void>
using Result = std::expected<T, FormError>;

// Bytes an export value holds at most.
inline constexpr std::size_t kMaxExportValueBytes = 4096;
// Bytes the calculation rewrite of a rename decodes at most.
inline constexpr std::uint64_t kRenameDecodeBudget = 67'108'864;
// Widgets and fields narrower or lower than this are refused.
inline constexpr double kMinWidgetSize = 4;

// Sort flag of choice fields.
inline constexpr std::uint32_t kFlagSort = 524288;
inline constexpr std::uint32_t kFlagRequired = 2;
inline constexpr std::uint32_t kFlagFileSelect = 1048576;

// Changes the field of that name (and reference, when given); its full
// name afterwards.
Result<std::string> set_props_target(Document& doc, const std::string& name, std::optional<ObjRef> reference,
                                     const FieldProps& props);
Result<std::string> set_props(Document& doc, const std::string& name, const FieldProps& props);

// The C action of a calculation; none when it has no script.
std::optional<Dict> calculate_action(const af::Calculate& calculate);

// Redraws the field under its new name, or joins it into the radio group
// and redraws the widgets that moved there.
Result<> redraw_or_join(Document& doc, const Field& field, const std::string& name, const std::string& new_name,
                        const std::optional<Field>& group, std::optional<std::uint64_t> widget);

// (full name after the rename, radio group to join).
Result<std::pair<std::string, std::optional<Field>>> rename_field(Document& doc, const std::vector<Field>& fields,
                                                                  const Field& field, const std::string& name,
                                                                  const FieldProps& props);

using OptionItems = std::vector<std::pair<std::string, std::string>>;  // (export value, display text)

// The options to order and the selection to keep.
std::pair<OptionItems, std::vector<std::uint64_t>> items_to_sort(const Document& doc, const Field& field,
                                                                 const FieldProps& props);

struct SortedOpt {
    dovel_cos::object::Array opt;
    std::vector<std::uint64_t> selection;
    std::vector<std::string> exports;
};
// The items ordered by their lower-cased display texts (stable).
SortedOpt write_sorted_opt(const OptionItems& items, const std::vector<std::uint64_t>& selection);

// Keeps a list box's top index showing its first selected option.
Result<> scroll_list(Document& doc, ObjRef field,
                     const std::optional<std::pair<std::vector<std::uint64_t>, std::uint64_t>>& selection);

Result<> check_rotation(std::size_t widgets, const std::string& name, std::uint64_t index, std::int64_t degrees);

Result<> apply_widget_style_props(Document& doc, const std::vector<Widget>& widgets, const std::string& name,
                                  const FieldProps& props);

// The widget to redraw alone, or none for every widget.
Result<std::optional<std::uint64_t>> apply_late_widget_props(Document& doc, const Field& field,
                                                             const FieldProps& props, const std::string& da);

}  // namespace dovel_forms::author::edit

namespace dovel_forms::author::join {

// Makes the joining field's widgets kids of the radio group.
std::expected<void, FormError> join_radio_group(dovel_cos::document::Document& doc, const Field& field,
                                                const Field& group);

}  // namespace dovel_forms::author::join
