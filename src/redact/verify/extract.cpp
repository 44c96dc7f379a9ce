/*
 * Reads a form dictionary's /Matrix into six finite doubles, following at most one reference for
 * the array and one more for each element. matrix_of fetches values through one_step and checks
 * them through finite_number. A missing or null matrix gives the default one and a malformed
 * matrix gives nullopt, so a caller can tell the two apart.
 */
#include "redact/verify/extract.h"

#include <array>
#include <cmath>

namespace dovel_redact::verify::extract {

namespace {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Object;

// A reference fetched once (an unreadable object is Null); anything else as
// it is.
SharedObject one_step(const Document& doc, const Object& value) {
    const auto ref = value.as_ref();
    if (!ref) return std::make_shared<const Object>(value);
    auto loaded = doc.try_get_reference(ref->num, ref->generation);
    if (!loaded || !*loaded) return std::make_shared<const Object>();
    return *loaded;
}

std::optional<double> finite_number(const Object& o) {
    if (o.kind() != Object::Kind::Integer && o.kind() != Object::Kind::Real) return std::nullopt;
    // The kind test above is what allows this unchecked dereference.
    const double v = *o.as_f64();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<dovel_content::Matrix> matrix_of(const Document& doc, const dovel_cos::object::Dict& dict) {
    const Object* stored = dict.get("Matrix");
    if (!stored) return dovel_content::Matrix{};
    const SharedObject value = one_step(doc, *stored);
    // Also met when the reference could not be loaded, since one_step turns that into Null.
    if (value->is_null()) return dovel_content::Matrix{};
    const auto* array = value->as_array();
    if (!array || array->size() != 6) return std::nullopt;
    std::array<double, 6> n{};
    for (std::size_t i = 0; i < 6; ++i) {
        const Object& e = (*array)[i];
        std::optional<double> v;
        if (e.kind() == Object::Kind::Reference) {
            // If the fetched object is itself a reference, finite_number refuses it, and so it
            // does the Null of an unreadable one.
            v = finite_number(*one_step(doc, e));
        } else {
            v = finite_number(e);
        }
        if (!v) return std::nullopt;
        n[i] = *v;
    }
    return dovel_content::Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
}

}  // namespace dovel_redact::verify::extract
