// Values with a reference followed through the document, borrowed where no
// loading is needed so that direct values are not copied.
#pragma once

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/document/objects.h"

namespace dovel_preflight {

using Held = dovel_cos::document::objects::Held;
using SharedObject = std::shared_ptr<const dovel_cos::object::Object>;
// Every live object of a document with its reference, ascending.
using ObjectList = std::vector<std::pair<dovel_cos::object::ObjRef, SharedObject>>;

// The shared null the object list holds for an object that cannot be read.
inline const SharedObject& unreadable() {
    static const SharedObject kNull = std::make_shared<const dovel_cos::object::Object>();
    return kNull;
}

// Objects looked up in the object list, which holds every live object read
// once, and loaded from the document only when the list lacks them.
class Lookup {
public:
    Lookup(const dovel_cos::document::Document& doc, const ObjectList& list) : doc_(doc), list_(list) {}
    // Loading everything from the document.
    explicit Lookup(const dovel_cos::document::Document& doc) : doc_(doc), list_(empty()) {}
    SharedObject get(dovel_cos::object::ObjRef ref) const {
        if (const SharedObject* found = listed(ref)) return *found;
        return doc_.get(ref.num, ref.generation);
    }
    // The list's entry for a reference, or null.
    const SharedObject* listed(dovel_cos::object::ObjRef ref) const {
        const auto it = std::lower_bound(list_.begin(), list_.end(), ref.num,
                                         [](const auto& item, std::uint32_t n) { return item.first.num < n; });
        return it != list_.end() && it->first == ref ? &it->second : nullptr;
    }
    // A value with its chain of references followed (as the document does):
    // a shared object (a copy for a direct value), or the value borrowed.
    SharedObject resolve(const dovel_cos::object::Object& value) const {
        const auto ref = value.as_ref();
        if (!ref) return std::make_shared<const dovel_cos::object::Object>(value);
        SharedObject cur = get(*ref);
        for (int i = 0; i < dovel_cos::document::kResolveSteps; ++i) {
            const auto next = cur->as_ref();
            if (!next) break;
            cur = get(*next);
        }
        return cur;
    }
    Held held(const dovel_cos::object::Object& value) const {
        if (!value.as_ref()) return Held::borrowed(value);
        return Held::owned(resolve(value));
    }
    const dovel_cos::document::Document& document() const { return doc_; }

private:
    static const ObjectList& empty() {
        static const ObjectList kEmpty;
        return kEmpty;
    }
    const dovel_cos::document::Document& doc_;
    const ObjectList& list_;
};

// A dictionary entry with its references followed; a shared null when the
// key is missing.
inline Held resolved_entry(const Lookup& lookup, const dovel_cos::object::Dict& d, std::string_view key) {
    const dovel_cos::object::Object* v = d.get(key);
    if (v == nullptr) return Held::owned(unreadable());
    return lookup.held(*v);
}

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

// The numbers (Integer or Real) among the elements, each resolved, of a
// value that resolves to an array; empty otherwise.
template <class Resolve>
std::vector<double> numbers_in(const dovel_cos::object::Object* value, const Resolve& resolve) {
    std::vector<double> out;
    if (value == nullptr) return out;
    const Held v = resolve(*value);
    const auto* a = v->as_array();
    if (a == nullptr) return out;
    for (const auto& e : *a) {
        const Held x = resolve(e);
        if (x->kind() == dovel_cos::object::Object::Kind::Integer || x->kind() == dovel_cos::object::Object::Kind::Real)
            out.push_back(*x->as_f64());
    }
    return out;
}

}  // namespace dovel_preflight
