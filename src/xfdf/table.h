// Field-value tables: a two-row CSV table, two lines of tab-delimited text
// and flat XML form data, written from a document's fields and read back
// into it, with the formula guard that keeps spreadsheets from running
// values as formulas.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "xfdf/error.h"
#include "xfdf/format.h"

namespace dovel_xfdf {

using dovel_cos::document::Document;

// The namespace of the XFDF transition attributes (`xfdf:original`).
inline constexpr std::string_view kXfdfNamespace = "http://ns.adobe.com/xfdf-transition/";

// The document's terminal fields as (full name, value) pairs, push buttons
// and signatures left out, boxes without a value as "Off".
std::vector<std::pair<std::string, std::string>> exported_values(const Document& doc);

// XML form data for `Xml` and `Xdp`, CSV for `Csv`, tab-delimited text
// otherwise; never fails.
std::vector<std::uint8_t> export_data(const Document& doc, Format format);

// Reads a CSV table, tab-delimited text or XML form data (chosen by the
// content) and applies its values to the working copy.
std::expected<Report, DataError> import_table(Document& doc, std::string_view text);

// The entries of a CSV table, tab-delimited text or XML form data (chosen
// by the content, as `import_table` chooses).
std::expected<std::vector<FieldEntry>, DataError> table_entries(std::string_view text);

// Reads the names line and the values line of tab-delimited text.
std::expected<std::vector<FieldEntry>, DataError> tab_delimited(std::string_view text);

// True when a spreadsheet would run the text as a formula.
bool runs_as_formula(std::string_view text);

// One CSV cell: the export's guard (leading apostrophes skipped before the
// test) and quoting.
std::string csv_cell(std::string_view text);
// Quotes a cell holding TAB, CR, LF, a double quote or a comma.
std::string csv_quoted(std::string text);
// The element name of a field in XML form data.
std::string element_name(std::string_view field_name);

// Reads the CSV records of a text (blank lines dropped).
std::vector<std::vector<std::string>> csv_records(std::string_view body);

}  // namespace dovel_xfdf
