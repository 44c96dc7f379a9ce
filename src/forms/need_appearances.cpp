/*
 * Follows the trailer's root to the catalog, its form and the flag, answering false as soon as a
 * step is missing.
 */
#include "forms/need_appearances.h"

namespace dovel_forms {

bool need_appearances(const dovel_cos::document::Document& doc) {
    auto root = doc.root();
    if (!root) return false;
    auto catalog = doc.get(root->num, root->generation);
    const auto* c = catalog ? catalog->as_dict() : nullptr;
    const auto* form_entry = c ? c->get("AcroForm") : nullptr;
    if (!form_entry) return false;
    auto form = doc.dict(*form_entry);
    const auto* flag = form ? form->get("NeedAppearances") : nullptr;
    auto value = flag ? doc.resolve(*flag) : nullptr;
    // A flag that is not a boolean counts as false, like an absent one.
    return value && value->as_bool().value_or(false);
}

}  // namespace dovel_forms
