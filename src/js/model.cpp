/*
 * Fills in the fixed parts of the two kinds of event and names a request by its variant's
 * position.
 */
#include "js/model.h"

namespace dovel_js::model {

Event Event::doc(std::string name) {
    Event e;
    e.name = std::move(name);
    e.type_name = "Doc";
    return e;
}

Event Event::field(std::string name, std::string target, std::string value) {
    Event e;
    e.name = std::move(name);
    e.type_name = "Field";
    e.target = std::move(target);
    e.value = std::move(value);
    e.will_commit = true;
    return e;
}

const char* Request::json_name() const {
    // Indexed by `v.index()`, so the names must follow the variant's order; Focus and FocusField
    // both report "focus". The assertion catches a wrong count, not a swapped pair.
    static constexpr const char* kNames[] = {"reset",     "print", "page", "url",       "submit",   "focus",     "focus",
                                             "beep",      "zoom",  "highlight", "save_as", "attachment", "panel"};
    static_assert(std::size(kNames) == std::variant_size_v<decltype(v)>);
    return kNames[v.index()];
}

}  // namespace dovel_js::model
