// The accessibility report as one self-contained HTML page: title, file
// name and date, a summary, and one table per category of the rules with
// their status, description and findings. Every visible word passes
// through the caller's translation; every inserted text is escaped. The
// page has no scripts, no external resources and one fixed style sheet.
#pragma once

#include <string>
#include <string_view>

#include "a11y/rules.h"

namespace dovel_a11y::report {

// The text with &, <, > and " written as HTML character references.
std::string esc(std::string_view text);

std::string report_html(const Report& report, std::string_view name, std::string_view date, std::string_view lang,
                        const Translate& translate);

}  // namespace dovel_a11y::report
