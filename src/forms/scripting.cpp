#include "forms/scripting.h"

#include <algorithm>

#include "forms/values.h"

namespace dovel_forms::scripting {

std::string_view event_name(EventKind kind) {
    switch (kind) {
        case EventKind::Keystroke: return "Keystroke";
        case EventKind::Validate: return "Validate";
        case EventKind::Calculate: return "Calculate";
        case EventKind::Format: return "Format";
    }
    return "Keystroke";
}

std::expected<void, FormError> apply_changes(dovel_cos::document::Document&, const std::vector<FieldChange>& changes,
                                             const std::string&, std::optional<dovel_cos::object::ObjRef>, Scripts&) {
    if (changes.empty()) return {};
    return std::unexpected(FormError::invalid("applying script changes is not built yet"));
}

std::expected<void, FormError> apply_script_changes(dovel_cos::document::Document& doc,
                                                    const std::vector<FieldChange>& changes, Scripts& scripts) {
    if (auto r = apply_changes(doc, changes, "", std::nullopt, scripts); !r) return r;
    if (std::any_of(changes.begin(), changes.end(), [](const FieldChange& c) { return c.values.has_value(); })) {
        auto n = values::recalculate_values(doc, scripts, nullptr);
        if (!n) return std::unexpected(n.error());
    }
    return {};
}

}  // namespace dovel_forms::scripting
