/*
 * Classifies the trailer's identifier, resolving first the entry and then its elements, so
 * indirect arrays and strings pass too.
 */
#include "preflight/trailer.h"

#include "cos/document/document.h"

namespace dovel_preflight::trailer {

Id check(const dovel_cos::document::Document& doc) {
    const auto* id = doc.trailer.get("ID");
    if (id == nullptr) return Id::IdMissing;
    const auto value = doc.resolve(*id);
    if (value->is_null()) return Id::IdMissing;
    const auto* array = value->as_array();
    if (array == nullptr || array->size() != 2) return Id::IdMalformed;
    for (const auto& element : *array) {
        const auto s = doc.resolve(element);
        // Points into the object held by `s`, so `s` has to stay alive until the test is done.
        const auto* text = s->as_string();
        if (text == nullptr || text->bytes.empty()) return Id::IdMalformed;
    }
    return Id::IdValid;
}

}  // namespace dovel_preflight::trailer
