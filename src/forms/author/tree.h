// The form's tree as authoring sees it: whether an ancestor sets a key, and
// the form's default font resources (read, made indirect, stored back).
#pragma once

#include <string_view>
#include <utility>

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_forms::author::tree {

// Ancestors `ancestor_sets` looks at.
inline constexpr std::size_t kMaxAncestors = 65;

// True when an ancestor of the object (from its Parent up) has `key` with a
// value that does not resolve to null.
bool ancestor_sets(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef object, std::string_view key);

// Copies of the AcroForm's DR and of its Font dictionary, resolved.
std::pair<dovel_cos::object::Dict, dovel_cos::object::Dict> form_fonts(const dovel_cos::document::Document& doc,
                                                                      const dovel_cos::object::Dict& acroform);

// Every font given directly as a dictionary becomes a new object; true when
// something changed.
bool inline_fonts_as_objects(dovel_cos::document::Document& doc, dovel_cos::object::Dict& fonts);

// Stores the fonts back where they came from: into the object DR's Font
// names, else directly into DR; DR likewise into its object or the AcroForm.
void store_form_fonts(dovel_cos::document::Document& doc, dovel_cos::object::Dict& acroform,
                      dovel_cos::object::Dict dr, dovel_cos::object::Dict fonts);

}  // namespace dovel_forms::author::tree
