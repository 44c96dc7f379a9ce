#include "xfa/pdf/strip.h"

#include "xfa/cos_dict.h"
#include "xfa/pdf/markers.h"

namespace dovel_xfa::pdf::strip {

std::optional<Report> existing_layout(const dovel_cos::document::Document& doc) {
    using dovel_cos::object::Object;
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    const auto catalog_object = doc.get(root_ref->num, root_ref->generation);
    const auto* catalog = dict_of(catalog_object.get());
    const Object* acroform_entry = catalog ? catalog->get("AcroForm") : nullptr;
    if (!acroform_entry) return std::nullopt;
    const auto acroform_object = doc.resolve(*acroform_entry);
    const auto* acroform = dict_of(acroform_object.get());
    if (!acroform) return std::nullopt;
    auto marker = markers::layout(doc, *acroform);
    if (!marker) return std::nullopt;
    return Report{std::move(marker->warnings), marker->pages, marker->fields};
}

}  // namespace dovel_xfa::pdf::strip
