/*
 * Turns an open document into the JSON that tools answer with, in two independent reports. summary
 * reads the document's own fields, takes the newest undo and redo labels from the editor when
 * there is one, and lets add_restrictions append two more keys if the permissions the file was
 * opened with are restricted. security works from the security summary instead and decodes the raw
 * permission bits itself, so the two can describe permissions in different terms. Both build a
 * fresh object and leave the document unchanged.
 */
#include "automation/summary.h"

#include <string>
#include <vector>

#include "engine/protection.h"

namespace dovel_automation::json {

namespace {

// The newest entry is at the back of the stack; an empty stack gives JSON null.
template <class Stack>
nlohmann::json newest_label(const Stack& stack) {
    if (stack.empty()) return nullptr;
    return stack.back().label.text;
}

// What the owner's restrictions of a document opened without owner rights
// allow ("permissions") and which edits they refuse ("restrictions"); none
// when nothing is restricted.
void add_restrictions(nlohmann::json& out, const dovel_engine::document::Document& doc) {
    namespace P = dovel_engine::protection;
    // The permissions come from the editor's COS document, so without an editor the two keys are
    // left out.
    if (!doc.editor) return;
    const auto p = P::opened_permissions(doc.editor->cos);
    if (!P::restricted(p)) return;
    struct Kind {
        const char* key;
        bool allowed;
        const char* edits;
    };
    const Kind kinds[] = {
        {"annotate", P::may_comment(p), "comments (redaction marks among them)"},
        {"assemble", P::may_assemble(p), "page changes (insert, delete, rotate, reorder)"},
        {"copy", P::may_copy(p), "copying text and images"},
        {"fill_forms", P::may_fill_forms(p), "filling in form fields"},
        {"modify", P::may_modify(p), "changes to the document (applying redactions, editing page content)"},
        {"print", P::may_print(p), "printing"},
    };
    nlohmann::json permissions = nlohmann::json::object();
    std::vector<std::string> refused, allowed;
    for (const Kind& k : kinds) {
        permissions[k.key] = k.allowed;
        (k.allowed ? allowed : refused).emplace_back(k.edits);
    }
    // An empty list reads "nothing", so with each kind refused the sentence says "allowed:
    // nothing".
    const auto listed = [](const std::vector<std::string>& items) {
        std::string text;
        for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
        return text.empty() ? std::string("nothing") : text;
    };
    out["permissions"] = std::move(permissions);
    out["restrictions"] = "the owner restricts this file: " + listed(refused) + " refused; allowed: " +
                          listed(allowed) + "; the owner password lifts the restrictions";
}

}  // namespace

nlohmann::json summary(const dovel_engine::document::Document& doc) {
    nlohmann::json out = nlohmann::json::object();
    out["dirty"] = doc.dirty;
    out["doc"] = doc.id;
    out["editable"] = !doc.read_only_reason.has_value();
    out["encrypted"] = doc.encrypted();
    out["name"] = doc.name;
    out["pages"] = static_cast<std::uint64_t>(doc.page_count());
    out["path"] = doc.path ? nlohmann::json(dovel_engine::document::path_text(*doc.path))
                           : nlohmann::json(nullptr);
    out["read_only_reason"] =
        doc.read_only_reason ? nlohmann::json(*doc.read_only_reason) : nlohmann::json(nullptr);
    out["redo"] = doc.editor ? newest_label(doc.editor->redo) : nlohmann::json(nullptr);
    out["undo"] = doc.editor ? newest_label(doc.editor->undo) : nlohmann::json(nullptr);
    add_restrictions(out, doc);
    return out;
}

nlohmann::json security(const dovel_engine::document::Document& doc) {
    nlohmann::json out = nlohmann::json::object();
    const auto summary = doc.security_summary();
    if (!summary) {
        out["protected"] = false;
        return out;
    }
    const bool f = summary->full_access;
    const std::int64_t r = summary->permissions.revision;
    const auto p = static_cast<std::uint32_t>(summary->permissions.bits);
    // Permission bits are numbered from 1 for the lowest, as in the PDF standard: bit(3) tests 1u
    // << 2, which is the value 4.
    const auto bit = [p](int n) { return (p & (1u << (n - 1))) != 0; };
    const bool copy = f || bit(5);
    // Up to revision 2 the modify bit 4 also stands for assembling; later revisions use bit 11.
    const bool assemble_bit = r <= 2 ? bit(4) : bit(11);
    out["accessibility"] = r <= 2 ? copy : (f || bit(10));
    out["annotate"] = f || bit(6);
    out["assemble"] = f || assemble_bit;
    out["copy"] = copy;
    out["extract_pages"] = f || (assemble_bit && bit(5));
    out["fill_forms"] = f || bit(6) || (r >= 3 && bit(9));
    out["method"] = summary->method;
    out["modify"] = f || bit(4);
    out["pending"] = summary->pending;
    // With bit 3 set and bit 12 clear, revision 3 gives "low" and revision 2 gives "high", because
    // bit 12 counts from revision 3 on.
    out["printing"] = f ? "high" : !bit(3) ? "none" : (r <= 2 || bit(12)) ? "high" : "low";
    out["protected"] = true;
    return out;
}

}  // namespace dovel_automation::json
