// The data file readers over arbitrary bytes: `import` into a small form of
// every field kind and `data_values`, then the table readers on their own.
// A failed or unmatched import leaves the form exactly as it was; a
// successful one matched something and its fields can be read again.
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "forms/read/reader.h"
#include "xfdf/common.h"
#include "xfdf/import.h"
#include "xfdf/merge.h"
#include "xfdf/table.h"

namespace {

// Returns a reference to one string built on the first call. The begin() and end() taken from two
// calls below are a valid pair only because of that.
const std::string& form_pdf() {
    static const std::string pdf = [] {
        std::string body;
        std::vector<std::size_t> offsets;
        // Entry i becomes object i + 1, so the `9 0 R` of the check box means the last entry, the
        // empty stream. Two fields, objects 4 and 8, share the name "name", so one name in a data
        // file can concern both.
        const char* objects[] = {
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] "
            "/DA (/Helv 0 Tf 0 g) >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
            "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 0 90 20] /FT /Tx /T (name) >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 30 20 50] /FT /Btn /T (box) "
            "/AP << /N << /Yes 9 0 R /Off 9 0 R >> >> >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 60 90 80] /FT /Ch /Ff 2097152 /T (list) "
            "/Opt [(a) (b) (a, b)] >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 90 90 110] /FT /Tx /Ff 1 /T (ro) /V (x) >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 120 90 140] /FT /Ch /Ff 131072 /T (name) "
            "/Opt [(p) (q)] >>",
            "<< /Length 0 >>\nstream\n\nendstream",
        };
        body = "%PDF-1.7\n";
        for (std::size_t i = 0; i < std::size(objects); ++i) {
            offsets.push_back(body.size());
            body += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        // The start of the table is noted before it is written, since `startxref` at the end must
        // give this offset.
        const std::size_t xref = body.size();
        body += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (auto o : offsets) {
            // Ten digits, five digits, the letter, three spaces and a line feed make 20 bytes,
            // plus the final zero. A shorter buffer would cut off the line feed and shift all
            // later entries.
            char line[21];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            body += line;
        }
        body += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
                std::to_string(xref) + "\n%%EOF\n";
        return body;
    }();
    return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto opened = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(form_pdf().begin(), form_pdf().end()));
    dovel_fuzz::check(opened.has_value(), "the form opens");
    const std::span<const std::uint8_t> bytes(data, size);
    // Each run imports into a fresh copy. The shared `opened` has to stay unmodified, or the check
    // for a refused import would see an earlier input's changes.
    auto doc = *opened;
    auto report = dovel_xfdf::import(doc, bytes);
    if (report) {
        dovel_fuzz::check(report->matched(), "a successful import matched something");
        // A generous upper bound that grows with the input: for 9 bytes it is ten times the number
        // of fields. The + 1 keeps it above zero for empty input.
        dovel_fuzz::check(report->fields <= dovel_forms::read::fields(doc).size() * (size + 1), "fields counted");
    } else {
        dovel_fuzz::check(doc.modified_objects().empty(), "a refused import changed the document");
        dovel_fuzz::check(!report.error().message().empty(), "an error has a message");
    }
    // The same values are merged with themselves, so every name occurs in both sets.
    if (auto values = dovel_xfdf::data_values(bytes)) {
        (void)dovel_xfdf::merge_csv({*values, *values});
    }
    // The table readers take text, so bytes that are not valid UTF-8 are converted first and any
    // input reaches them.
    const std::string text = dovel_xfdf::common::utf8_lossy(bytes);
    (void)dovel_xfdf::tab_delimited(text);
    // Each cell read is also passed back through the cell writer, whatever characters it holds.
    const auto records = dovel_xfdf::csv_records(text);
    for (const auto& r : records)
        for (const auto& cell : r) (void)dovel_xfdf::csv_cell(cell);
    (void)dovel_xfdf::common::xml_nesting_depth(text);
    (void)dovel_xfdf::common::csv(text);
    (void)dovel_xfdf::common::parse_hex(text);
    return 0;
}
