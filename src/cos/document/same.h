// Whether two handles of a document read alike, for caches that keep a
// result for the document they were given.
#pragma once

#include "cos/document/document.h"

namespace dovel_cos::document {

// Both handles read every object not in their overlays the same way: the
// same opening of the same file with the same index, repairs and security,
// and the same trailer.
bool same_file_reading(const Document& a, const Document& b);

// The very same document: the same file reading, the same stores and edit
// overlay (a kept handle owns a share of its root, so any later change to
// the other one copies the root) and the same counters and flags.
bool same_document(const Document& a, const Document& b);

}  // namespace dovel_cos::document
