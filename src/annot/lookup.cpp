#include "annot/lookup.h"

#include "organize/pages.h"

namespace dovel_annot::lookup {

std::expected<std::vector<dovel_cos::object::ObjRef>, AnnotError> page_refs(
    const dovel_cos::document::Document& doc) {
    auto pages = dovel_organize::walk(doc);
    if (!pages) {
        const auto& v = pages.error().variant();
        if (std::holds_alternative<dovel_organize::OrganizeError::NoPageTree>(v)) {
            return std::unexpected(AnnotError::NoPageTree{});
        }
        if (const auto* cos = std::get_if<dovel_cos::CosError>(&v)) return std::unexpected(*cos);
        return std::unexpected(AnnotError::invalid(pages.error().message()));
    }
    std::vector<dovel_cos::object::ObjRef> out;
    out.reserve(pages->size());
    for (const auto& [ref, attributes] : *pages) out.push_back(ref);
    return out;
}

}  // namespace dovel_annot::lookup
