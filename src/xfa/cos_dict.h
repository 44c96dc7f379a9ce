// The dictionary of a COS object that is a dictionary or a stream, as the
// XFA readers and writers look at catalogs, forms and fields.
#pragma once

#include "cos/object.h"

namespace dovel_xfa {

inline const dovel_cos::object::Dict* dict_of(const dovel_cos::object::Object* o) {
    if (!o) return nullptr;
    if (const auto* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

}  // namespace dovel_xfa
