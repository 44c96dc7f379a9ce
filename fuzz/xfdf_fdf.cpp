// FDF files over arbitrary bytes: `import_fdf` into a small form with a
// comment, then `export_fdf` of what the import made. A failed or unmatched
// import leaves the form exactly as it was; an export either refuses with
// a message or writes a file that our own reader opens again.
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "cos/document/open.h"
#include "xfdf/fdf.h"
#include "xfdf/import.h"

namespace {

// The string is built on the first call and the same one is returned from then on. Callers rely on
// that: they take begin() and end() from two separate calls, which must point into one string.
const std::string& form_pdf() {
    static const std::string pdf = [] {
        std::string body;
        std::vector<std::size_t> offsets;
        // The place in this array sets the object number: entry i is written as object i + 1.
        // References such as `9 0 R` depend on the order, so a new object belongs at the end
        // unless all of them are renumbered.
        const char* objects[] = {
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] "
            "/DA (/Helv 0 Tf 0 g) >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
            "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 10 0 R] >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 0 90 20] /FT /Tx /T (name) >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 30 20 50] /FT /Btn /T (box) "
            "/AP << /N << /Yes 9 0 R /Off 9 0 R >> >> >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 60 90 80] /FT /Ch /Ff 2097152 /T (list) "
            "/Opt [(a) (b) (a, b)] >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 90 90 110] /FT /Tx /Ff 1 /T (ro) /V (x) >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 120 90 140] /FT /Ch /Ff 131072 /T (name) "
            "/Opt [(p) (q)] >>",
            "<< /Length 0 >>\nstream\n\nendstream",
            "<< /Type /Annot /Subtype /Text /P 3 0 R /Rect [150 150 170 170] /NM (n1) /Contents (note) >>",
        };
        body = "%PDF-1.7\n";
        for (std::size_t i = 0; i < std::size(objects); ++i) {
            // Taken before the object is appended, because the cross-reference table needs the
            // position of its first byte.
            offsets.push_back(body.size());
            body += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const std::size_t xref = body.size();
        // One more than the objects, for the free entry 0 that heads the table: ten objects give
        // "0 11".
        body += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (auto o : offsets) {
            // A cross-reference entry is exactly 20 bytes long, line end included, and snprintf
            // needs one more for its final zero.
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
    // Opened once for the whole process. Each run works on copies, so one input's changes do not
    // reach the next.
    static const auto opened = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(form_pdf().begin(), form_pdf().end()));
    dovel_fuzz::check(opened.has_value(), "the form opens");
    const std::span<const std::uint8_t> bytes(data, size);
    auto doc = *opened;
    auto report = dovel_xfdf::import(doc, bytes);
    if (!report) {
        dovel_fuzz::check(doc.modified_objects().empty(), "a refused import changed the document");
        dovel_fuzz::check(!report.error().message().empty(), "an error has a message");
    }
    // The reader on its own, whatever the header says.
    auto work = *opened;
    (void)dovel_xfdf::fdf::import_fdf(work, bytes);
    // Runs after a refused import too, and then exports the form as it was. It takes `doc`, not
    // the `work` copy.
    auto written = dovel_xfdf::fdf::export_fdf(doc, "fuzz.pdf", true, true);
    if (written) {
        // The exported bytes are moved into the new document, so `written` must not be read for
        // its content after this.
        auto back = dovel_cos::document::Document::open_as(
            std::make_shared<const std::vector<std::uint8_t>>(std::move(*written)),
            dovel_cos::document::Credentials::password(), dovel_xfdf::fdf::kFdfDecodeLimit);
        dovel_fuzz::check(back.has_value(), "an exported FDF file opens");
        if (back) dovel_fuzz::check(dovel_xfdf::fdf::fdf_body(*back).has_value(), "an exported FDF file has its body");
    } else {
        dovel_fuzz::check(!written.error().message().empty(), "an export error has a message");
    }
    return 0;
}
