#include "forms/author/tree.h"

#include <unordered_set>

#include "forms/read/lookups.h"

namespace dovel_forms::author::tree {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

bool ancestor_sets(const dovel_cos::document::Document& doc, ObjRef object, std::string_view key) {
    std::unordered_set<ObjRef> seen{object};
    auto current = doc.get(object.num, object.generation);
    for (std::size_t n = 0; n < kMaxAncestors; ++n) {
        const Dict* d = read::dict_of(current.get());
        if (!d) return false;
        auto parent = d->reference("Parent");
        if (!parent || !seen.insert(*parent).second) return false;
        current = doc.get(parent->num, parent->generation);
        const Dict* pd = read::dict_of(current.get());
        if (!pd) return false;
        if (auto v = read::resolved(doc, *pd, key); v && !v->is_null()) return true;
    }
    return false;
}

namespace {

Dict resolved_dict(const dovel_cos::document::Document& doc, const Dict& holder, std::string_view key) {
    auto v = read::resolved(doc, holder, key);
    if (const Dict* d = read::dict_of(v.get())) return *d;
    return {};
}

// Stores `value` as the object `holder[key]` names, or directly there.
void put_back(dovel_cos::document::Document& doc, Dict& holder, std::string_view key, Dict value) {
    if (auto ref = holder.reference(key)) {
        auto old = doc.get(ref->num, ref->generation);
        if (const auto* s = old->as_stream()) {
            auto stream = *s;
            stream.dict = std::move(value);
            doc.set(ref->num, ref->generation, Object(std::move(stream)));
        } else {
            doc.set(ref->num, ref->generation, Object(std::move(value)));
        }
        return;
    }
    holder.set(key, Object(std::move(value)));
}

}  // namespace

std::pair<Dict, Dict> form_fonts(const dovel_cos::document::Document& doc, const Dict& acroform) {
    Dict dr = resolved_dict(doc, acroform, "DR");
    Dict fonts = resolved_dict(doc, dr, "Font");
    return {std::move(dr), std::move(fonts)};
}

bool inline_fonts_as_objects(dovel_cos::document::Document& doc, Dict& fonts) {
    std::vector<std::pair<std::string, Object>> moved;
    for (const auto& [key, value] : fonts) {
        if (value.as_dict()) moved.emplace_back(std::string(key), value);
    }
    for (auto& [key, value] : moved) {
        const std::uint32_t num = doc.add(std::move(value));
        fonts.set(key, Object::reference(num, 0));
    }
    return !moved.empty();
}

void store_form_fonts(dovel_cos::document::Document& doc, Dict& acroform, Dict dr, Dict fonts) {
    put_back(doc, dr, "Font", std::move(fonts));
    put_back(doc, acroform, "DR", std::move(dr));
}

}  // namespace dovel_forms::author::tree
