// The office file extensions: word processing, spreadsheet and presentation
// files that are converted to PDF through LibreOffice.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dovel_create::office {

inline constexpr std::array<std::string_view, 28> kOfficeExtensions = {
    "doc", "docx", "docm", "dot", "dotx", "dotm", "odt", "ott", "rtf",                  // word processing
    "xls", "xlsx", "xlsm", "xlt", "xltx", "xltm", "ods", "ots",                         // spreadsheets
    "ppt", "pptx", "pptm", "pot", "potx", "potm", "pps", "ppsx", "ppsm", "odp", "otp",  // presentations
};

// The office extension of the name (everything after its last "."),
// compared without regard to ASCII letter case, in the table's own form.
std::optional<std::string_view> office_extension(std::string_view name);

}  // namespace dovel_create::office
