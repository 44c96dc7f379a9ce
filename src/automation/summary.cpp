#include "automation/summary.h"

namespace dovel_automation::json {

namespace {

template <class Stack>
nlohmann::json newest_label(const Stack& stack) {
    if (stack.empty()) return nullptr;
    return stack.back().label.text;
}

}  // namespace

nlohmann::json summary(const dovel_engine::document::Document& doc) {
    nlohmann::json out = nlohmann::json::object();
    out["dirty"] = doc.dirty;
    out["doc"] = doc.id;
    out["editable"] = !doc.read_only_reason.has_value();
    out["encrypted"] = doc.info.encrypted;
    out["name"] = doc.name;
    out["pages"] = static_cast<std::uint64_t>(doc.info.pages.size());
    out["path"] = doc.path ? nlohmann::json(*doc.path) : nlohmann::json(nullptr);
    out["read_only_reason"] =
        doc.read_only_reason ? nlohmann::json(*doc.read_only_reason) : nlohmann::json(nullptr);
    out["redo"] = doc.editor ? newest_label(doc.editor->redo) : nlohmann::json(nullptr);
    out["undo"] = doc.editor ? newest_label(doc.editor->undo) : nlohmann::json(nullptr);
    return out;
}

}  // namespace dovel_automation::json
