// PDF/X identification. Here so far: the escaping of every value written
// into an XMP packet.
#pragma once

#include <string>
#include <string_view>

namespace dovel_organize::pdfx {

// The text made safe for XML character data and attribute values: control
// characters other than tab, line feed and carriage return, U+007F..U+009F,
// U+FFFE and U+FFFF dropped; & < > and the double quote written as
// references (the apostrophe is left alone).
std::string esc(std::string_view text);

}  // namespace dovel_organize::pdfx
