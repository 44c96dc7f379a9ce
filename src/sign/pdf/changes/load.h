// Loading for the change classification: a failed load reads as Null.
#pragma once

#include <cstdint>
#include <optional>

#include "annot/lookup.h"
#include "cos/document/document.h"
#include "sign/pdf/changes.h"

namespace dovel_sign::pdf::changes::load {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The dictionary of a dictionary or a stream; null for anything else.
using dovel_annot::lookup::dict_of;

// A plain dictionary (not a stream's).
inline const Dict* plain_dict(const Object* o) { return o ? o->as_dict() : nullptr; }

// The object under a reference; null when it can't be loaded.
inline SharedObject get(const Document& doc, ObjRef r) {
    auto o = doc.try_get_reference(r.num, r.generation);
    return o ? *o : nullptr;
}

// The object of a number whatever its generation; null when it can't be loaded.
inline SharedObject by_number(const Document& doc, std::uint32_t n) {
    auto o = doc.try_get(n);
    return o ? *o : nullptr;
}

// Null or absent.
inline bool absent(const SharedObject& o) { return !o || o->is_null(); }

// The catalog, when the trailer's /Root is a direct reference to a
// dictionary (or a stream).
inline std::optional<Dict> catalog(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    if (!root || !root->as_ref()) return std::nullopt;
    SharedObject o = get(doc, *root->as_ref());
    if (const Dict* d = dict_of(o.get())) return *d;
    return std::nullopt;
}

// Both dictionaries lack the entry, or both hold `same_object` values.
inline bool same_entry(const Dict& a, const Dict& b, dovel_cos::object::KeyView key) {
    const Object* x = a.get(key);
    const Object* y = b.get(key);
    if (!x || !y) return !x && !y;
    return same_object(*x, *y);
}

}  // namespace dovel_sign::pdf::changes::load
