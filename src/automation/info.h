// The document information report: everything the program knows about one
// open document as one JSON object (summary, metadata, pages, outline,
// annotations, fields, links, layers, transitions, attachments, fonts,
// portfolio, XFA state, security, repair notes and warnings).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "engine/document.h"

namespace dovel_automation::json {

// A pure function of the document's state; every key is always present.
nlohmann::json info(const dovel_engine::document::Document& doc);

}  // namespace dovel_automation::json
