// AF value formatting and keystroke checks: the text a value shows in its
// field's format, and whether a typed value is accepted (with the text to
// store) or refused (with the message that says why).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "forms/af/date.h"
#include "forms/af/number.h"
#include "forms/af/settings.h"

namespace dovel_forms::af::format {

// The value as its format shows it with the given month and day names; a
// value that does not fit the format is shown unchanged.
std::string format_value_in(const Format& format, std::string_view value, const DateNames& names);

// The same with a copy of the process-wide names.
std::string format_value(const Format& format, std::string_view value);

// Accepted: the text to store. Refused: the message shown to the user.
using KeystrokeResult = std::expected<std::string, std::string>;

// The typed value checked against the format of the field named `field`.
KeystrokeResult keystroke(const Format& format, std::string_view field, std::string_view value);

}  // namespace dovel_forms::af::format
