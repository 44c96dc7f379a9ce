// Applying imported field values: every importer hands its field entries
// here with the working copy and the import's report.
#pragma once

#include <vector>

#include "cos/document/document.h"
#include "xfdf/format.h"

namespace dovel_xfdf {

// Writes each entry through the form layer without scripts: unknown names,
// push buttons and signatures are skipped silently, refusals are listed in
// `report.refused`, values set are counted in `report.fields`. Read-only
// fields are unlocked for the write and locked again with their flags.
// The form is read once; every write keeps that reading in step.
void apply_values(dovel_cos::document::Document& doc, const std::vector<FieldEntry>& entries, Report& report);

}  // namespace dovel_xfdf
