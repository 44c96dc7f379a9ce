// What the form's scripts are handed of the XFA: the parsed template of a
// document.
#pragma once

#include <expected>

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

}  // namespace dovel_xfa::script
