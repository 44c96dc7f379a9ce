// Text escaping shared by the HTML and XML writers.
#pragma once

#include <string>
#include <string_view>

namespace dovel_export {

// Tab, line feed and carriage return kept; every other character below
// U+0020, U+007F, U+FFFE and U+FFFF dropped; & < > " as entities; the rest
// (the apostrophe too) copied. Valid UTF-8 stays valid.
std::string esc(std::string_view text);
// The same, appended to `out`.
void esc_to(std::string& out, std::string_view text);

}  // namespace dovel_export
