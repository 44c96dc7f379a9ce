// Small readers of form XObjects used by the walk: a form's bounding box and
// the copy of a resource dictionary a form without resources of its own draws
// with.
#pragma once

#include <optional>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/page.h"

namespace dovel_redact::interp::xobject {

// The /BBox value resolved; the direct numbers of an array, in order (other
// elements skipped); exactly four give the rectangle with its corners
// ordered (a NaN coordinate of the second corner takes the first corner's).
// None otherwise.
std::optional<Rect> bbox(const Document& doc, const Object& value);

// A copy of a dictionary: its entries in order and its key index.
Dict copy_dict(const Dict& dict);

}  // namespace dovel_redact::interp::xobject
