// The dictionary of a dictionary or of a stream, the one way every pass
// reads page, catalog and resource objects.
#pragma once

#include "cos/document/document.h"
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

// What a value stands for: the value itself, or the object its reference
// leads to, kept alive by `hold`. A direct value is not copied.
inline const dovel_cos::object::Object& follow(const dovel_cos::document::Document& doc,
                                               const dovel_cos::object::Object& value,
                                               dovel_cos::document::SharedObject& hold) {
    if (!value.as_ref()) return value;
    hold = doc.resolve(value);
    return *hold;
}

// Whether a dictionary's /S, followed, is one of the names.
inline bool action_is(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& action,
                      std::initializer_list<std::string_view> names) {
    const dovel_cos::object::Object* s = action.get("S");
    if (s == nullptr) return false;
    dovel_cos::document::SharedObject hold;
    auto name = follow(doc, *s, hold).as_name();
    if (!name) return false;
    for (std::string_view n : names)
        if (*name == n) return true;
    return false;
}

}  // namespace dovel_optimize
