// The short description of an open document that tools answer with.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/document.h"

namespace dovel_automation::json {

// {"dirty", "doc", "editable", "encrypted", "name", "pages", "path",
//  "read_only_reason", "redo", "undo"}; undo and redo are the labels of the
// newest history entries, or null. A document open without owner rights
// whose owner restricts some edits also has "permissions" (annotate,
// assemble, copy, fill_forms, modify, print: whether each is allowed) and
// "restrictions" (the sentence naming the edits refused and allowed).
nlohmann::json summary(const dovel_engine::document::Document& doc);

// The permission report of the document's protection: {"protected": false}
// without an editing state or a security handler; otherwise "accessibility",
// "annotate", "assemble", "copy", "extract_pages", "fill_forms", "method",
// "modify", "pending", "printing" ("high", "low" or "none") and "protected".
nlohmann::json security(const dovel_engine::document::Document& doc);

}  // namespace dovel_automation::json
