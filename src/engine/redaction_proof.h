// The proof that an applied redaction left nothing readable under its
// marks: the overlays it drew are taken away again, the result is written
// and read back as a viewer reads it, and every glyph of the marked pages is
// tested against the marks.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "cos/save_memo.h"
#include "engine/error.h"
#include "redact/mark.h"

namespace dovel_engine::document {

using RedactionMark = std::pair<dovel_cos::object::ObjRef, dovel_redact::Mark>;

// The page sets before and after an edit that applied marks can be told
// apart: a marked page removed while pages were added can't be verified.
std::expected<void, error::EditError> redaction_pages_checked(const dovel_cos::document::Document& before,
                                                              const dovel_cos::document::Document& after,
                                                              std::span<const RedactionMark> marks);

// Refuses when a glyph of a marked page is at least half under a mark of
// that page. `overlays` are the streams the redaction added. With `memo`
// (the editor's, of the same opening), the copy is written through it.
std::expected<void, error::EditError> shown_under_redactions(const dovel_cos::document::Document& edited,
                                                             std::span<const dovel_cos::object::ObjRef> overlays,
                                                             std::span<const RedactionMark> marks,
                                                             const std::optional<std::string>& password,
                                                             std::shared_ptr<dovel_cos::writer::SaveMemo> memo = nullptr);

}  // namespace dovel_engine::document
