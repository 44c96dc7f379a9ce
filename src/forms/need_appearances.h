// Whether a document's form asks viewers to draw field appearances again
// from the field values.
#pragma once

#include "cos/document/document.h"

namespace dovel_forms {

// The catalog's /AcroForm holds /NeedAppearances true.
bool need_appearances(const dovel_cos::document::Document& doc);

}  // namespace dovel_forms
