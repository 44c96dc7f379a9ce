#include "forms/appearances.h"

#include "forms/read/lookups.h"

namespace dovel_forms::appearances {

bool need_appearances(const dovel_cos::document::Document& doc) {
    auto form = read::acroform(doc);
    if (!form) return false;
    auto flag = read::resolved(doc, *form, "NeedAppearances");
    return flag && flag->as_bool() == std::optional<bool>(true);
}

}  // namespace dovel_forms::appearances
