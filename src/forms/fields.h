// The password text fields whose typed values must never be written to
// disk: the form's field tree is walked for every text field with the
// Password flag, so typed passwords are removed before any write.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "cos/document/document.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms {

// Nesting levels of the field tree followed, and fields visited, at most.
inline constexpr int kMaxFieldDepth = 32;
inline constexpr std::size_t kMaxFieldsVisited = 100000;

// The text fields with the Password flag (bit 14 of /Ff, own or inherited).
std::vector<Field> password_fields(const dovel_cos::document::Document& doc);

// Removes the value (/V) of every password text field.
std::expected<void, FormError> clear_password_values(dovel_cos::document::Document& doc);

}  // namespace dovel_forms
