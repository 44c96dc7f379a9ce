#include "xfdf/fdf.h"

namespace dovel_xfdf::fdf {

std::expected<Report, DataError> import_fdf(dovel_cos::document::Document&, std::span<const std::uint8_t>) {
    return std::unexpected(DataError::unreadable(std::string(kImportNotBuilt)));
}

std::expected<dovel_cos::object::Dict, DataError> fdf_body(const dovel_cos::document::Document&) {
    return std::unexpected(DataError::unreadable(std::string(kImportNotBuilt)));
}

std::expected<void, DataError> walk_fdf(const dovel_cos::document::Document&, const dovel_cos::object::Array&,
                                        const std::string&, std::vector<FieldEntry>&, std::size_t,
                                        std::vector<dovel_cos::object::ObjRef>&, ImportBudget&) {
    return std::unexpected(DataError::unreadable(std::string(kImportNotBuilt)));
}

std::expected<std::vector<std::uint8_t>, DataError> export_fdf(const dovel_cos::document::Document&, std::string_view,
                                                               bool, bool) {
    return std::unexpected(DataError::unreadable(std::string(kExportNotBuilt)));
}

}  // namespace dovel_xfdf::fdf
