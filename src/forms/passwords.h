// Password text fields around saving: the fields whose typed values must
// never reach a written file, clearing them on the copy that is written,
// and putting the typed values back into the document that stays open.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms::values {

// Field-tree levels the quick raw-object test walks; a reference met below
// them, or a Parent chain of `kMaxChainRefs` objects, counts as a flag.
inline constexpr int kMaxPasswordDepth = 64;

// Whether any raw field dictionary reachable from the form's Fields or the
// pages' Annots carries the password flag; no field is read.
// Field objects are read from their stored bytes where they are written
// plainly (see read/raw_field.h), so a form is answered without parsing its
// field dictionaries.
bool has_password_flag(const dovel_cos::document::Document& doc);
// The same search loading every object it looks at: the answer the quick
// reading must give.
bool has_password_flag_loading(const dovel_cos::document::Document& doc);

// The password text fields holding a typed value, in form order.
std::vector<Field> password_fields(const dovel_cos::document::Document& doc);
bool has_password_values(const dovel_cos::document::Document& doc);

// (qualified name, first value) of every password field holding a typed
// value that has a value.
std::vector<std::pair<std::string, std::string>> password_values(const dovel_cos::document::Document& doc);

// Removes the typed values of the password fields (their defaults written
// back and drawn); the number of fields cleared.
std::expected<std::uint64_t, FormError> clear_password_values(dovel_cos::document::Document& doc);

// Writes the pairs back by name; names that vanished or became read-only
// are skipped.
std::expected<void, FormError> restore_password_values(dovel_cos::document::Document& doc,
                                                       const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace dovel_forms::values
