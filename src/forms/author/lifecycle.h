// Fields coming into and going out of a form: adding a field of one of nine
// kinds with one widget, deleting a field or one widget without leaving a
// reference behind (objects are unlinked, never freed), splitting a field
// that is its own widget, and copying a field's widget onto other pages.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "forms/author.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms::author::lifecycle {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
template <class T = void>
using Result = std::expected<T, FormError>;

// Widgets and fields narrower or lower than this are refused.
inline constexpr double kMinFieldSize = 4;
// Emptied parent nodes one deletion removes at most.
inline constexpr std::size_t kMaxRemovedParents = 64;

// The scripts of a new date field's format and keystroke actions, and of a
// new image button's mouse-up action.
inline constexpr std::string_view kDateFormatScript = "AFDate_FormatEx(\"mm/dd/yyyy\");";
inline constexpr std::string_view kDateKeystrokeScript = "AFDate_KeystrokeEx(\"mm/dd/yyyy\");";
inline constexpr std::string_view kImportIconScript = "event.target.buttonImportIcon();";

// The widget entries every new field starts from.
Dict widget_dict(ObjRef page, const std::array<double, 4>& rect);

// Adds the field on the 0-based page and draws it; its full name.
Result<std::string> add_field(Document& doc, std::uint64_t page, const std::array<double, 4>& rect,
                              const NewField& kind, const std::optional<std::string>& name);

// Many fields added one after another to the same document (a table of
// cells, say). The form is read once and the names it holds are kept in
// step with each field added here, so an addition costs what it changes
// instead of a reading of the whole form. Each `add` gives exactly what
// `add_field` gives on the document as it then is: a named single text
// field goes the short way, anything else (and any document or name where
// the kept names could differ from a fresh reading) through `add_field`.
// The document may not be changed by anything else between calls.
class AddRun {
  public:
    AddRun();
    ~AddRun();
    AddRun(const AddRun&) = delete;
    AddRun& operator=(const AddRun&) = delete;

    Result<std::string> add(Document& doc, std::uint64_t page, const std::array<double, 4>& rect,
                            const NewField& kind, const std::optional<std::string>& name);
    // Whole readings of the form so far.
    std::size_t readings() const { return readings_; }
    // Additions that went through `add_field`.
    std::size_t full_adds() const { return full_adds_; }

  private:
    struct Kept;
    Result<std::string> through_add_field(Document& doc, std::uint64_t page, const std::array<double, 4>& rect,
                                          const NewField& kind, const std::optional<std::string>& name);
    std::unique_ptr<Kept> kept_;
    std::size_t readings_ = 0;
    std::size_t full_adds_ = 0;
};

Result<> delete_field(Document& doc, std::string_view name);
Result<> delete_field_object(Document& doc, ObjRef reference);
Result<> delete_widget(Document& doc, std::string_view name, std::uint64_t index);
Result<> delete_found_field(Document& doc, Field field);

// Copies of the field's first widget on the pages that hold none yet; the
// number of copies made.
Result<std::uint64_t> duplicate_field(Document& doc, std::string_view name, const std::vector<std::uint64_t>& pages);

// Moves the widget keys of a field that is its own widget into a new kid.
Result<ObjRef> split_merged(Document& doc, const Field& field, std::optional<std::uint64_t> page);

// (widget triggers, field triggers) of an AA dictionary's entries.
std::pair<std::optional<Dict>, std::optional<Dict>> split_triggers(const Dict& entries);

using RefSet = std::unordered_set<ObjRef>;

// Takes the references out of every page's Annots; each array object is
// rewritten once however many pages share it.
Result<> drop_from_pages(Document& doc, const RefSet& refs);
Result<> drop_from_calculation_order(Document& doc, const std::function<bool(ObjRef)>& drop);

}  // namespace dovel_forms::author::lifecycle
