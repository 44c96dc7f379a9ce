// Importing a data file: the kind is recognised by the content (FDF, XFDF,
// XML form data, CSV or tab-delimited text), read into a working copy of
// the document, and the copy replaces the document only when the import
// succeeded and matched something.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "cos/document/document.h"
#include "xfdf/error.h"
#include "xfdf/format.h"

namespace dovel_xfdf {

// `NoMatch` when nothing in the file matched; the document is then, as on
// every failure, unchanged.
std::expected<Report, DataError> import(dovel_cos::document::Document& doc, std::span<const std::uint8_t> bytes);

}  // namespace dovel_xfdf
