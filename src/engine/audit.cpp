// The faux-redaction audit of an open document.
#include "audit/audit.h"
#include "engine/document.h"

namespace dovel_engine::document {

std::expected<std::vector<dovel_audit::AuditFinding>, error::EditError> Document::audit_redactions() const {
    if (!editor) return std::unexpected(error::EditError::message("the document can't be read"));
    // Failures of the audit come back with their own error type, so only the message is carried
    // over into an `EditError`, the one type callers handle.
    auto found = dovel_audit::audit_redactions(editor->cos);
    if (!found) return std::unexpected(error::EditError::message(found.error().message()));
    return std::move(*found);
}

}  // namespace dovel_engine::document
