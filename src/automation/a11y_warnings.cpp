#include "automation/a11y_warnings.h"

#include <utility>

#include "automation/automation.h"

namespace dovel_automation {

namespace a11y {

nlohmann::json with_warnings(nlohmann::json value, const std::vector<std::string>& warnings) {
    if (warnings.empty() || !value.is_object()) return value;
    auto it = value.find("warnings");
    if (it != value.end() && it->is_array()) {
        for (const auto& w : warnings) it->push_back(w);
        return value;
    }
    value["warnings"] = warnings;
    return value;
}

}  // namespace a11y

std::expected<std::vector<std::string>, ToolError> Automation::apply_with_warnings(DocId doc,
                                                                                   dovel_engine::edit::Edit edit) {
    const Signatures before = signatures_of(doc);
    auto own = session_.with_own_js_output(
        doc, [&](dovel_engine::session::Session& s) { return s.apply(doc, std::move(edit)); });
    if (!own) return std::unexpected(error::failed(own.error()));
    std::vector<std::string> said = std::move(own->errors);
    for (std::string& line : certification_broken(doc, before)) said.push_back(std::move(line));
    return said;
}

}  // namespace dovel_automation
