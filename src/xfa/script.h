// What the form's scripts are handed of the XFA: the parsed template of a
// document.
#pragma once

#include <expected>
#include <functional>
#include <vector>

#include "cos/document/document.h"
#include "xfa/error.h"
#include "xfa/model.h"
#include "xfa/packets.h"

namespace dovel_xfa::script {

// The template of the document's XFA: the packets' error, `NotXfa` without
// XFA, a template error when the packets hold only white space, or the
// parser's error. The parse's warnings are not returned.
std::expected<model::Template, XfaError> template_of(const dovel_cos::document::Document& doc);
// The same over packets already read from the document.
std::expected<model::Template, XfaError> template_from(const dovel_cos::document::Document& doc,
                                                       const packets::Packets& packets);

// Calls `visit` with the event scripts of every subform, field and
// exclusion group of the template, page sets included, with the field
// itself for a field (null for the others).
using EventVisit =
    std::function<void(const model::Common&, const std::vector<model::Script>&, const model::Field*)>;
void visit_events(const model::Template& form, const EventVisit& visit);

// Whether any node of the template has a non-blank "enter" or "exit" script.
bool has_focus_scripts(const model::Template& form);

}  // namespace dovel_xfa::script
