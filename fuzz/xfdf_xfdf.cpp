// XFDF text over arbitrary bytes: `import_xfdf_with` into a small form with
// a named comment, as a data file and as a paste onto the page with a name
// prefix and an offset, then `export_xfdf` and the comment set of what the
// imports made, and the two readers of pasted text. A refused import
// leaves the form exactly as it was; the exports are well-formed XML that
// our importer reads again; the bounds are ordered.
#include <pugixml.hpp>

#include <cmath>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "xfdf/xfdf.h"

namespace {

// Built once and returned by reference, as the caller pairs begin() and end() from separate calls.
const std::string& xfdf_form_pdf() {
    static const std::string pdf = [] {
        std::string body;
        std::vector<std::size_t> offsets;
        // Objects are numbered by their place here, from 1. The stamp, object 9, is a reply to the
        // note, object 8, through /IRT, and uses the empty stream, object 7, as its appearance, so
        // the exports have a reply to write as well.
        const char* objects[] = {
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R] /DA (/Helv 0 Tf 0 g) >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
            "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R 8 0 R 9 0 R] >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 0 90 20] /FT /Tx /T (name) >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 30 20 50] /FT /Btn /T (box) "
            "/AP << /N << /Yes 7 0 R /Off 7 0 R >> >> >>",
            "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 60 90 80] /FT /Ch /Ff 2097152 /T (list) "
            "/Opt [(a) (b)] >>",
            "<< /Length 0 >>\nstream\n\nendstream",
            "<< /Type /Annot /Subtype /Text /P 3 0 R /Rect [150 150 170 170] /NM (n1) /Contents (note) >>",
            "<< /Type /Annot /Subtype /Stamp /P 3 0 R /Rect [100 100 140 120] /IRT 8 0 R /AP << /N 7 0 R >> >>",
        };
        body = "%PDF-1.7\n";
        for (std::size_t i = 0; i < std::size(objects); ++i) {
            offsets.push_back(body.size());
            body += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const std::size_t xref = body.size();
        body += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (auto o : offsets) {
            // Room for one 20-byte table entry and the final zero.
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

// Exports are made from `doc` itself, which stays unchanged. Reading back happens in the copy
// `again`, so the comment set below is still taken from the imported state.
void xfdf_exports_read_back(const dovel_cos::document::Document& doc) {
    const std::string all = dovel_xfdf::xfdf::export_xfdf(doc, true, true, "fuzz.pdf");
    pugi::xml_document xml;
    dovel_fuzz::check(static_cast<bool>(xml.load_string(all.c_str())), "an XFDF export is well formed");
    auto again = doc;
    auto back = dovel_xfdf::xfdf::import_xfdf_with(again, all, {});
    // Placing may refuse what the document holds; reading never does.
    dovel_fuzz::check(back || (back.error().kind() != dovel_xfdf::DataError::Kind::Unreadable &&
                               back.error().kind() != dovel_xfdf::DataError::Kind::NotFormData),
                      "our own XFDF export reads back");
    // In the /Annots array as built, counted from 0, place 0 is a widget, 3 the note and 4 the
    // stamp. Places 5 and 6 lie past its five entries, where an import may have added comments, so
    // the export also has to cope with places that hold nothing.
    const std::string set = dovel_xfdf::xfdf::export_xfdf_comments(doc, {{0, 0}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}, "f");
    pugi::xml_document set_xml;
    dovel_fuzz::check(static_cast<bool>(set_xml.load_string(set.c_str())), "a comment set is well formed");
    dovel_fuzz::check(dovel_xfdf::xfdf::is_xfdf_comments(set), "a comment set is recognised");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Shared by all runs and only copied from, so every input starts with the same form.
    static const auto opened = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(xfdf_form_pdf().begin(), xfdf_form_pdf().end()));
    dovel_fuzz::check(opened.has_value(), "the form opens");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = *opened;
    auto report = dovel_xfdf::xfdf::import_xfdf_with(doc, text, {});
    if (!report) dovel_fuzz::check(!report.error().message().empty(), "an error has a message");
    // A second copy, so the paste does not see what the import above changed and its refusal can
    // be checked by itself.
    auto pasted = *opened;
    // Pastes onto the first page with the name prefix "fz", moved by 5 across and -7 up, so that a
    // mix-up of the two axes or of the sign would give another result.
    auto paste = dovel_xfdf::xfdf::import_comments(pasted, text, 0, "fz", std::array<double, 2>{5, -7});
    if (!paste) {
        dovel_fuzz::check(pasted.modified_objects().empty(), "a refused paste changed the document");
        dovel_fuzz::check(!paste.error().message().empty(), "a paste error has a message");
    }
    (void)dovel_xfdf::xfdf::is_xfdf_comments(text);
    if (auto box = dovel_xfdf::xfdf::comments_bounds(text)) {
        // The box holds the lower corner first and then the upper one. A NaN fails this
        // comparison, but an infinite bound could pass it, hence the check for finite values
        // below.
        dovel_fuzz::check((*box)[0] <= (*box)[2] && (*box)[1] <= (*box)[3], "bounds are ordered");
        for (double v : *box) dovel_fuzz::check(std::isfinite(v), "bounds are finite");
    }
    // Only successful imports are exported and read back, each from its own copy.
    if (report) xfdf_exports_read_back(doc);
    if (paste) xfdf_exports_read_back(pasted);
    return 0;
}
