// XFDF files: export of the document's fields and comments, export of a
// comment selection, and import.
//
// Not built yet: the import answers `NotFormData`, so XML form data still
// goes on to the table reader and an XFDF file is refused as unknown data;
// the exports answer "XFDF export is not built yet".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "xfdf/error.h"
#include "xfdf/format.h"

namespace dovel_xfdf::xfdf {

inline constexpr std::string_view kExportNotBuilt = "XFDF export is not built yet";
// False while the writers below are stand-ins that give no bytes; callers
// answer `kExportNotBuilt` instead.
inline constexpr bool kExportBuilt = false;

// How an XFDF text is imported; the defaults are those of a data file.
struct ImportOptions {
    std::optional<std::uint64_t> page;
    std::optional<std::string> name_prefix;
    std::optional<std::array<double, 2>> offset;
    bool comments_only = false;
};

std::expected<Report, DataError> import_xfdf_with(dovel_cos::document::Document& doc, std::string_view text,
                                                  const ImportOptions& options);

std::vector<std::uint8_t> export_xfdf(const dovel_cos::document::Document& doc,
                                                                std::string_view name, bool comments, bool fields);

// The comments named by 0-based (page, index) pairs, every comment when
// the list is empty.
std::vector<std::uint8_t> export_xfdf_comments(
    const dovel_cos::document::Document& doc, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& selection,
    std::string_view name);

}  // namespace dovel_xfdf::xfdf
