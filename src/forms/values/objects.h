// Reading a form object for a change and storing it back: a copy of the
// dictionary (a stream's dictionary counts), refused as "object {} is not a
// dictionary" when it is neither.
#pragma once

#include <expected>
#include <optional>

#include "cos/document/document.h"
#include "forms/error.h"

namespace dovel_forms::values::objects {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// A copy of the object at `ref` to change.
inline std::expected<Object, FormError> editable(const Document& doc, ObjRef ref) {
    auto o = doc.get(ref.num, ref.generation);
    if (!o->as_dict() && !o->as_stream()) return std::unexpected(FormError(dovel_cos::CosError::not_dictionary(ref)));
    return *o;
}

inline Dict& dict_in(Object& o) { return o.as_stream_mut() ? o.as_stream_mut()->dict : *o.as_dict_mut(); }

inline std::expected<void, FormError> store(Document& doc, ObjRef ref, Object o) {
    auto r = doc.set_existing(ref.num, ref.generation, std::move(o));
    if (!r) return std::unexpected(FormError(r.error()));
    return {};
}

// Reads, changes and stores the object at `ref`.
template <class F>
std::expected<void, FormError> change(Document& doc, ObjRef ref, F&& f) {
    auto o = editable(doc, ref);
    if (!o) return std::unexpected(o.error());
    f(dict_in(*o));
    return store(doc, ref, std::move(*o));
}

// A copy of the dictionary at `ref`, empty when it is neither a dictionary
// nor a stream.
inline Dict dict_or_empty(const Document& doc, ObjRef ref) {
    auto o = doc.get(ref.num, ref.generation);
    if (const auto* d = o->as_dict()) return *d;
    if (const auto* s = o->as_stream()) return s->dict;
    return {};
}

// The catalog's reference and a copy of its AcroForm entry as stored (a
// direct dictionary or a reference); none when the trailer's Root is no
// reference or the catalog has no AcroForm.
struct FormEntry {
    ObjRef root;
    Object form;
};
inline std::optional<FormEntry> form_entry(const Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return std::nullopt;
    const Dict catalog = dict_or_empty(doc, *root);
    const Object* form = catalog.get("AcroForm");
    if (!form) return std::nullopt;
    return FormEntry{*root, *form};
}

inline Object text(std::string_view s) { return Object(dovel_cos::object::PdfString::text(s)); }

}  // namespace dovel_forms::values::objects
