// The dictionary of a dictionary or of a stream, the one way every pass
// reads page, catalog and resource objects.
#pragma once

#include "cos/object.h"

namespace dovel_optimize {

inline const dovel_cos::object::Dict* dict_of(const dovel_cos::object::Object& o) {
    if (const auto* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

inline dovel_cos::object::Dict* dict_of_mut(dovel_cos::object::Object& o) {
    if (auto* d = o.as_dict_mut()) return d;
    if (auto* s = o.as_stream_mut()) return &s->dict;
    return nullptr;
}

}  // namespace dovel_optimize
