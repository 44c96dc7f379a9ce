// Small readers shared by the image listings and edits.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "content/matrix.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "cos/utf8.h"

namespace dovel_edit::images::detail {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// A dictionary, or a stream's dictionary, the object resolves to.
inline std::optional<Dict> dict_of(const dovel_cos::document::Document& doc, const Object* o) {
    if (!o) return std::nullopt;
    auto r = doc.resolve(*o);
    if (!r) return std::nullopt;
    if (const Dict* d = r->as_dict()) return *d;
    if (const auto* s = r->as_stream()) return s->dict;
    return std::nullopt;
}

// Appends to `out` every appearance a page's annotations carry: each entry
// of their /AP dictionaries, or each state of an entry that is a
// dictionary of states.
template <typename Vec>
void push_appearances(const dovel_cos::document::Document& doc, const Dict& page, Vec& out) {
    const Object* annots = page.get("Annots");
    auto a = annots ? doc.resolve(*annots) : nullptr;
    const auto* arr = a ? a->as_array() : nullptr;
    if (!arr) return;
    for (const Object& e : *arr) {
        auto annot = dict_of(doc, &e);
        if (!annot) continue;
        auto ap = dict_of(doc, annot->get("AP"));
        if (!ap) continue;
        for (const auto& [key, value] : *ap) {
            auto v = doc.resolve(value);
            if (v && v->as_dict()) {
                for (const auto& [state, appearance] : *v->as_dict()) out.push_back(appearance);
            } else {
                out.push_back(value);
            }
        }
    }
}

// Bytes as UTF-8, ill-formed sequences replaced by U+FFFD.
using dovel_cos::utf8::lossy;

inline bool is_number(const Object& o) {
    return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real;
}

// An image's /Width or /Height: a positive whole direct number, clamped to
// 32 bits; anything else 0.
inline std::uint32_t samples(const Dict& d, std::string_view key) {
    const Object* o = d.get(key);
    if (!o) return 0;
    double v;
    if (o->kind() == Object::Kind::Integer) {
        v = static_cast<double>(*o->as_int());
    } else if (o->kind() == Object::Kind::Real) {
        v = *o->as_f64();
        if (!std::isfinite(v) || v != std::trunc(v)) return 0;
    } else {
        return 0;
    }
    if (v <= 0) return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

inline bool one_of(std::string_view o, std::initializer_list<std::string_view> set) {
    for (std::string_view s : set)
        if (o == s) return true;
    return false;
}

// Exactly the identity, number by number.
inline bool is_identity(const dovel_content::Matrix& m) {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
}

inline bool finite_matrix(const dovel_content::Matrix& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace dovel_edit::images::detail
