// The form's tree as authoring keeps it: the form dictionary with its
// default appearance and standard fonts, qualified names split and checked
// for clashes, field nodes found by partial name, hung into the tree and
// taken out again, inherited values, and widgets placed on pages.
//
// Every operation works on the document it is given (a copy the edit in
// progress owns) and keeps no state. Only references in Fields and Kids
// count as nodes; direct dictionaries there are skipped.
#pragma once

#include <unordered_set>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms::author::tree {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
template <class T = void>
using Result = std::expected<T, FormError>;

// Ancestors `ancestor_sets` and `inherited` look at.
inline constexpr std::size_t kMaxAncestors = 65;
// Parts a qualified name has at most.
inline constexpr std::size_t kMaxNameParts = 32;

// The default appearance a new form dictionary gets.
inline constexpr std::string_view kFormDa = "/Helv 0 Tf 0 g";

// The inheritable keys in the order they are collected and appended.
inline constexpr std::string_view kInheritable[] = {"FT", "Ff", "V", "DV", "DA", "Q", "MaxLen", "Opt"};

// The form dictionary as an object with Fields, DA and the standard fonts
// Helv, TiRo and Cour; idempotent.
Result<ObjRef> ensure_form(Document& doc);

// True when an ancestor of the object (from its Parent up) has `key` with a
// value that does not resolve to null.
bool ancestor_sets(const Document& doc, ObjRef object, std::string_view key);

// Copies of the AcroForm's DR and of its Font dictionary, resolved.
std::pair<Dict, Dict> form_fonts(const Document& doc, const Dict& acroform);

// Every font given directly as a dictionary becomes a new object; true when
// something changed.
bool inline_fonts_as_objects(Document& doc, Dict& fonts);

// Stores the fonts back where they came from: into the object DR's Font
// names, else directly into DR; DR likewise into its object or the AcroForm.
void store_form_fonts(Document& doc, Dict& acroform, Dict dr, Dict fonts);

// The parts of a dotted name, untrimmed.
Result<std::vector<std::string_view>> name_parts(std::string_view name);

// The message when `fresh` can't sit beside `existing`.
std::optional<std::string> clash(std::string_view fresh, std::string_view existing);

// The first of base1, base2, ... that no top-level name, field name or
// field-name prefix before "." takes. The taken names are gathered once.
std::string free_name(std::string_view base, const std::vector<std::string>& top_names,
                      const std::vector<Field>& fields);

std::vector<std::string> top_names(const Document& doc, const std::vector<Object>& fields_entries);
// The top-level names of the document's form (none without one).
std::vector<std::string> form_top_names(const Document& doc);

std::vector<Object> list_of(const Document& doc, ObjRef node, std::string_view key);

std::optional<ObjRef> child_named(const Document& doc, ObjRef form, std::optional<ObjRef> parent,
                                  std::string_view part);

using Entries = std::vector<std::pair<std::string, Object>>;

Result<> check_place(const Document& doc, ObjRef form, ObjRef field, const std::vector<std::string_view>& parts,
                     const Entries& entries);
Result<> attach(Document& doc, ObjRef form, ObjRef field, const std::vector<std::string_view>& parts);
Result<> link(Document& doc, ObjRef form, std::optional<ObjRef> parent, ObjRef child);
Result<> detach(Document& doc, ObjRef field);
// Takes the widgets out of the form's Fields where a malformed form lists a
// field's widgets there as well as under the field; the form is left alone
// when it lists none of them.
Result<> unlist_widgets(Document& doc, const std::unordered_set<ObjRef>& widgets);

Dict inherited(const Document& doc, ObjRef field);
Result<> own_inherited(Document& doc, ObjRef field, const Entries& entries);

// The Annots array objects that more than one of the pages lists.
std::unordered_set<ObjRef> shared_annots(const Document& doc, const std::vector<ObjRef>& pages);

// Appends the widget to the page's Annots: through its array object when
// the entry is a reference no other page shares, else into an array of the
// page's own (a shared array would show the widget on every page listing
// it).
Result<> add_to_page(Document& doc, ObjRef page, std::uint32_t widget, const std::unordered_set<ObjRef>& shared);
Result<> add_to_page(Document& doc, ObjRef page, std::uint32_t widget);

}  // namespace dovel_forms::author::tree
