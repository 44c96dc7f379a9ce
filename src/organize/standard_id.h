// Removing a document's claim to conform to PDF/A or PDF/X: the
// identification entries only, never the content the standard governs.
#pragma once

#include <expected>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize {

// PDF/A (`pdfx` false): the pdfaid properties of the XMP packet. PDF/X:
// the pdfxid properties, the Info keys GTS_PDFXVersion and
// GTS_PDFXConformance, and their pdfx copies in the packet. Refused with
// "the document doesn't declare {}" when there is nothing to remove.
std::expected<void, OrganizeError> remove_standard_id(dovel_cos::document::Document& doc,
                                                      bool pdfx);

}  // namespace dovel_organize
