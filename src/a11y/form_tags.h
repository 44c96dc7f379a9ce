// Tagging the form widgets of an interactive form: every page widget
// without a structure parent gets a Form element that refers to it through
// an object reference (OBJR), a /StructParent key and a parent-tree entry.
// An untagged document gets a whole new tree; a tagged one has the Form
// elements added under its Document element, when its tree has the simple
// shape (root /K naming one Document element, one flat /Nums parent tree)
// that can be extended safely. Nothing else is tagged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_a11y::autotag_fields {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Tags the untagged page widgets; gives how many were tagged.
std::expected<std::uint32_t, std::string> tag_form_fields(Document& doc);

// The reference of the structure tree root's single kid.
std::expected<ObjRef, std::string> root_document_ref(const Document& doc, const Object* k);

// A value written as an indirect reference; `what` names it in the message.
std::expected<ObjRef, std::string> reference(const Object* value, std::string_view what);

// A copy of the parent tree's /Nums items.
std::expected<std::vector<Object>, std::string> nums(const Document& doc, ObjRef parent_tree);

}  // namespace dovel_a11y::autotag_fields
