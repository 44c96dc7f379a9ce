// Shared pieces of the JBIG2 symbol-data handling and of image clearing: a
// value read with its references followed as far as the document lets them
// be followed.
#pragma once

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_redact::globals {

// Further fetches `followed` makes after the document's own resolution.
inline constexpr int kMoreFetches = 32;

// The value resolved by the document, then, while it is still a reference,
// fetched once more (an unreadable object reads as Null), at most
// kMoreFetches times.
dovel_cos::document::SharedObject followed(const dovel_cos::document::Document& doc,
                                           const dovel_cos::object::Object& value);

}  // namespace dovel_redact::globals
