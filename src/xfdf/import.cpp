/*
 * Chooses a reader from the leading bytes, runs it on a copy of the document, and moves the copy
 * back only when the report shows a match. A reader that stops halfway therefore leaves the
 * caller's document as it was.
 */
#include "xfdf/import.h"

#include <string>

#include "xfdf/common.h"
#include "xfdf/fdf.h"
#include "xfdf/table.h"
#include "xfdf/xfdf.h"

namespace dovel_xfdf {

namespace {

std::expected<Report, DataError> read_into(dovel_cos::document::Document& work, std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kFdf = "%FDF";
    // Tested on the raw bytes, because the lossy UTF-8 decoding below could alter binary parts of
    // an FDF file.
    if (bytes.size() >= kFdf.size() && std::equal(kFdf.begin(), kFdf.end(), bytes.begin())) {
        return fdf::import_fdf(work, bytes);
    }
    const std::string text = common::utf8_lossy(bytes);
    const std::string_view body = common::body_of(text);
    if (body.empty()) return import_table(work, text);
    if (body.starts_with('<')) {
        auto read = xfdf::import_xfdf_with(work, body, {});
        // Only NotFormData lets the table reader try the same text; any other XFDF error is
        // returned as it stands.
        if (read || read.error().kind() != DataError::Kind::NotFormData) return read;
        return import_table(work, body);
    }
    return import_table(work, text);
}

}  // namespace

std::expected<Report, DataError> import(dovel_cos::document::Document& doc, std::span<const std::uint8_t> bytes) {
    dovel_cos::document::Document work = doc;
    auto report = read_into(work, bytes);
    if (!report) return report;
    if (!report->matched()) return std::unexpected(DataError::NoMatch{});
    doc = std::move(work);
    return report;
}

}  // namespace dovel_xfdf
