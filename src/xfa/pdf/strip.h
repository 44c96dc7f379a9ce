// The layout marker this system leaves in the interactive form dictionary
// (/DVXfaLayout) when it has laid an XFA form out into pages and fields.
#pragma once

#include <cstdint>
#include <optional>

#include "cos/document/document.h"
#include "xfa/report.h"

namespace dovel_xfa::pdf::strip {

// The report of an earlier layout when the catalog's /AcroForm has a
// /DVXfaLayout that resolves to a dictionary (or a stream's dictionary):
// its /Warnings texts and its /Pages and /Fields counts. None otherwise.
std::optional<Report> existing_layout(const dovel_cos::document::Document& doc);

}  // namespace dovel_xfa::pdf::strip
