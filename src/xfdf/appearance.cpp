#include "xfdf/appearance.h"

namespace dovel_xfdf::appearance {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

bool has_appearance(const dovel_cos::document::Document& doc, const Dict& annot) {
    const Object* ap = annot.get("AP");
    if (!ap) return false;
    auto resolved = doc.resolve(*ap);
    const Dict* d = resolved->as_dict();
    if (!d && resolved->as_stream()) d = &resolved->as_stream()->dict;
    if (!d) return false;
    const Object* n = d->get("N");
    if (!n) return false;
    auto normal = doc.resolve(*n);
    if (normal->as_stream()) return true;
    const Dict* states = normal->as_dict();
    if (!states || states->empty()) return false;
    for (const auto& [key, value] : *states) {
        if (!doc.resolve(value)->as_stream()) return false;
    }
    return true;
}

}  // namespace dovel_xfdf::appearance
