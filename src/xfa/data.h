// Typed password values in the XFA datasets packet.
//
// Not built yet: XFA data binding. Documents are read without their XFA
// packets, so no datasets value is known; `has_password_values` answers no and
// clearing changes nothing.
#pragma once

#include <expected>
#include <string>

#include "cos/document/document.h"
#include "xfa/error.h"

namespace dovel_xfa::data {

bool has_password_values(const dovel_cos::document::Document& doc);
std::expected<void, dovel_xfa::XfaError> clear_password_values(dovel_cos::document::Document& doc);

}  // namespace dovel_xfa::data
