/*
 * Gives fixed results whatever the arguments are: an import reports NotFormData and leaves the
 * document as it was, and both exports return an empty byte vector, so a caller gets no XFDF text
 * here.
 */
#include "xfdf/xfdf.h"

namespace dovel_xfdf::xfdf {

std::expected<Report, DataError> import_xfdf_with(dovel_cos::document::Document&, std::string_view,
                                                  const ImportOptions&) {
    return std::unexpected(DataError::NotFormData{});
}

std::vector<std::uint8_t> export_xfdf(const dovel_cos::document::Document&, std::string_view, bool, bool) { return {}; }

std::vector<std::uint8_t> export_xfdf_comments(const dovel_cos::document::Document&,
                                               const std::vector<std::pair<std::uint64_t, std::uint64_t>>&,
                                               std::string_view) {
    return {};
}

}  // namespace dovel_xfdf::xfdf
