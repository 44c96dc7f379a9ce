// Readers the redaction walks share with the verification of their result:
// where a form XObject draws.
#pragma once

#include <optional>

#include "content/matrix.h"
#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_redact::verify::extract {

// A form's /Matrix: identity when absent or Null; six numbers, each direct
// or one reference away, all finite; the value itself may be one reference
// away. None for anything else.
std::optional<dovel_content::Matrix> matrix_of(const dovel_cos::document::Document& doc,
                                               const dovel_cos::object::Dict& dict);

}  // namespace dovel_redact::verify::extract
