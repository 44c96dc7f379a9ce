// Small helpers the rewriting modules share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cos/document/document.h"
#include "cos/object.h"
#include "edit/error.h"
#include "edit/text/fallback.h"
#include "edit/text/lines.h"

namespace dovel_edit::text::rewrite {

// A refusal with its sentence.
inline EditError fail(std::string text) { return EditError::message(std::move(text)); }

// A /Font entry's value resolved: a copy of the dictionary (a stream's
// dictionary for a stream), none for anything else.
std::optional<dovel_cos::object::Dict> font_lookup(const dovel_cos::document::Document& doc,
                                                   const dovel_cos::object::Object& value);

// The dictionary an entry resolves to (see `font_lookup`), empty for a
// missing entry or anything else.
dovel_cos::object::Dict resolved_dict(const dovel_cos::document::Document& doc, const dovel_cos::object::Object* value);

// How a text edit from `from` to `to` carries the /ActualText around it,
// named property lists read from `resources`' /Properties (which must
// outlive the result).
lines::ActualTextEdit actual_text_edit(const dovel_cos::document::Document& doc,
                                       const dovel_cos::object::Dict& resources, std::string from = {},
                                       std::string to = {});

// The WinAnsi bytes of a text (tab as a space), none when a character other
// than "?" has no code.
std::optional<fallback::Bytes> win_ansi_exact(std::string_view text);

}  // namespace dovel_edit::text::rewrite
