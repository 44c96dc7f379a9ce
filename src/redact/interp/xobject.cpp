/*
 * Turns a form's stored box into an ordered rectangle, and copies resource dictionaries.
 */
#include "redact/interp/xobject.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dovel_redact::interp::xobject {

std::optional<Rect> bbox(const Document& doc, const Object& value) {
    auto resolved = doc.resolve(value);
    const auto* array = resolved->as_array();
    if (!array) return std::nullopt;
    std::vector<double> n;
    for (const Object& e : *array)
        if (e.kind() == Object::Kind::Integer || e.kind() == Object::Kind::Real) n.push_back(*e.as_f64());
    if (n.size() != 4) return std::nullopt;
    // Done before the ordering, because std::min and std::max depend on the argument order once a
    // NaN is involved.
    const double x1 = std::isnan(n[2]) ? n[0] : n[2];
    const double y1 = std::isnan(n[3]) ? n[1] : n[3];
    // [10 20 0 5] gives the rectangle 0, 5, 10, 20.
    return Rect{std::min(n[0], x1), std::min(n[1], y1), std::max(n[0], x1), std::max(n[1], y1)};
}

Dict copy_dict(const Dict& dict) { return Dict(dict); }

}  // namespace dovel_redact::interp::xobject
