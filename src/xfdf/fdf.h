// FDF files: export of fields and comments, import, and the two readers
// the merge of data files reuses.
//
// Not built yet: every operation answers `Unreadable` "FDF import is not
// built yet" (the export "FDF export is not built yet"), so a document
// meets FDF as a file it can't read and nothing is changed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfdf/error.h"
#include "xfdf/format.h"

namespace dovel_xfdf::fdf {

inline constexpr std::string_view kImportNotBuilt = "FDF import is not built yet";
inline constexpr std::string_view kExportNotBuilt = "FDF export is not built yet";
// False while the export is a stand-in; callers answer `kExportNotBuilt`.
inline constexpr bool kExportBuilt = false;

// The allowance of reading one FDF file.
struct ImportBudget {
    std::uint64_t values = 1'000'000;
    std::uint64_t bytes = 67'108'864;
};

std::expected<Report, DataError> import_fdf(dovel_cos::document::Document& doc, std::span<const std::uint8_t> bytes);

// The FDF dictionary of an opened FDF file.
std::expected<dovel_cos::object::Dict, DataError> fdf_body(const dovel_cos::document::Document& fdf);

// Appends the field entries of an FDF field tree.
std::expected<void, DataError> walk_fdf(const dovel_cos::document::Document& fdf,
                                        const dovel_cos::object::Array& kids, const std::string& parent,
                                        std::vector<FieldEntry>& out, std::size_t depth,
                                        std::vector<dovel_cos::object::ObjRef>& stack, ImportBudget& budget);

std::expected<std::vector<std::uint8_t>, DataError> export_fdf(const dovel_cos::document::Document& doc,
                                                               std::string_view name, bool comments, bool fields);

}  // namespace dovel_xfdf::fdf
