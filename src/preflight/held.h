// Values with a reference followed through the document, borrowed where no
// loading is needed so that direct values are not copied.
#pragma once

#include "cos/document/document.h"
#include "cos/document/objects.h"

namespace dovel_preflight {

using Held = dovel_cos::document::objects::Held;

// `value` itself when it is not a reference; else what the document
// resolves it to (null for a missing object or a chain too long).
inline Held held(const dovel_cos::document::Document& doc, const dovel_cos::object::Object& value) {
    if (!value.as_ref()) return Held::borrowed(value);
    return Held::owned(doc.resolve(value));
}

// The dictionary of a dictionary or a stream; null otherwise.
inline const dovel_cos::object::Dict* dict_of(const dovel_cos::object::Object& o) {
    if (const auto* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

}  // namespace dovel_preflight
