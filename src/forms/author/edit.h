// Changing the properties of one existing field in one step, the way a
// property dialog does: checks against the request and the field first,
// then the field object, its widgets, renames and group joins, scripts and
// the calculation order, and last the redraw and recalculation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "forms/author.h"
#include "forms/error.h"
#include "forms/field.h"
#include "forms/read/reader.h"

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

// The form read once for a run of property changes. A change that reaches
// only its field's own objects and widgets has that field read again alone
// (through `read::field_again`, trusted for a field once its reading alone
// matched the full one on the unchanged form); any other change has the
// whole form read again at the next use.
class FormIndex {
  public:
    // The field of that name (and reference), fresh; null when there is none.
    // The pointer holds until the next call.
    const Field* find(const Document& doc, const std::string& name, std::optional<ObjRef> reference);
    // Every field, fresh.
    const std::vector<Field>& fields(const Document& doc);
    // The field read again, found by its reference; none when it is gone.
    std::optional<Field> again(const Document& doc, const Field& field);
    // Changes reached only this field's own objects and widgets.
    void changed(ObjRef field);
    // Changes may have reached any field; `tree` when they may have changed
    // the field tree or the page annotations (a field still read alone then
    // is read with the whole form).
    void changed_all(bool tree) {
        stale_ = true;
        tree_changed_ = tree_changed_ || tree;
    }
    // Full readings of the form so far.
    std::size_t readings() const { return readings_; }

  private:
    void read(const Document& doc);
    Field* entry(ObjRef field);

    std::unique_ptr<read::PageMap> map_;
    std::vector<Field> fields_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
    std::unordered_map<ObjRef, std::size_t> by_ref_;
    std::unordered_set<ObjRef> dirty_;    // entries to read again before use
    std::unordered_set<ObjRef> trusted_;  // read alone as the full reading reads them
    bool stale_ = true;
    bool tree_changed_ = false;
    std::size_t readings_ = 0;
};

// Changes the field of that name (and reference, when given); its full
// name afterwards.
Result<std::string> set_props_target(Document& doc, const std::string& name, std::optional<ObjRef> reference,
                                     const FieldProps& props);
Result<std::string> set_props_target(Document& doc, FormIndex& index, const std::string& name,
                                     std::optional<ObjRef> reference, const FieldProps& props);

struct PropsRequest {
    std::string name;
    std::optional<ObjRef> reference;
    const FieldProps* props = nullptr;
};
// The requests in order through one form index; the first refusal ends the
// run and is returned.
Result<> set_props_in_order(Document& doc, const std::vector<PropsRequest>& requests);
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
// The same for the field as it reads now.
Result<> scroll_list(Document& doc, const Field& field,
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
