#include "annot/modify.h"

namespace dovel_annot::modify {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

std::int64_t flags_of(const dovel_cos::document::Document& doc, const Dict& annot) {
    const Object* f = annot.get("F");
    if (!f) return 0;
    auto value = doc.resolve(*f);
    if (!value) return 0;
    return value->as_int().value_or(0);
}

std::int64_t flags(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef annot) {
    auto o = doc.resolve(Object(annot));
    if (!o) return 0;
    if (const auto* d = o->as_dict()) return flags_of(doc, *d);
    return 0;
}

void touch(Dict& annot, const types::Meta& meta) {
    if (!meta.date) return;
    annot.set("M", Object(dovel_cos::object::PdfString{
                       std::vector<std::uint8_t>(meta.date->begin(), meta.date->end())}));
}

}  // namespace dovel_annot::modify
