// Small readers shared by the image listings and edits.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace dovel_edit::images::detail
