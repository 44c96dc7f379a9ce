// Merging data files into one table: the field values of each file (a
// filled PDF form, FDF, XFDF, XML data, a CSV table or tab-delimited text),
// laid out as one CSV table with a column
// per field name and a row per file.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "xfdf/error.h"
#include "xfdf/format.h"

namespace dovel_xfdf {

// Decode limit of the PDF and FDF files the merge opens.
inline constexpr std::uint64_t kDataDecodeLimit = 1'073'741'824;
// Where a "%PDF-" header may start at the latest.
inline constexpr std::size_t kHeaderWindow = 1024;

// The field entries of one data file, recognised by its bytes.
std::expected<std::vector<FieldEntry>, DataError> data_values(std::span<const std::uint8_t> bytes);

// One CSV table: the header of every name in first-seen order, then a row
// per file (the first entry of each name), every line ending with LF.
std::string merge_csv(const std::vector<std::vector<FieldEntry>>& files);

// Whether "%PDF-" starts within the first 1,024 bytes.
bool pdf_header_within(std::span<const std::uint8_t> bytes);

}  // namespace dovel_xfdf
