// The XFA form of an open document as the session keeps it: the notes the
// form's preparation and edits raise, copied into the document's warnings.
#pragma once

#include <string>
#include <vector>

#include "engine/document.h"

namespace dovel_engine::xfa_form {

// Adds each line to the document's warnings (once) and to its inspection
// model's notes (once, at most 50).
void note_warnings(document::Document& doc, const std::vector<std::string>& lines);

}  // namespace dovel_engine::xfa_form
