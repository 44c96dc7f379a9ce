// Reading the document information entries.
//
// Not built yet: the XMP metadata fallback. An entry is read from the Info
// dictionary only, which is exact for documents without XMP metadata.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cos/document/document.h"

namespace dovel_organize {

// The Info entry of `key` as text when it is a string with something left
// after stripping NUL characters and then white space from both ends (the
// text itself is returned unstripped); none otherwise.
std::optional<std::string> info(const dovel_cos::document::Document& doc, std::string_view key);

}  // namespace dovel_organize
