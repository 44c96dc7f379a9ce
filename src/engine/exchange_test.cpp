// Form data into and out of documents: the import edit with its text
// decoding, the session's export and the merge of data files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data_files.h"
#include "engine/doc_state.h"
#include "engine/edit/run.h"
#include "engine/session.h"
#include "forms/read/reader.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_engine;
using dovel_engine::edit::ImportData;
using dovel_engine::edit::run::EditCtx;
using dovel_engine::edit::run::run_edit;
using dovel_engine::error::EditError;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Copies byte for byte, zeros included, because the string's length and not a terminator sets the
// end; the UTF-16 inputs rely on this.
SharedBytes as_bytes(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// One page with the text fields "name" and "city", and a comment.
std::string form_pdf(bool comment = true) {
    // Objects 4 and 5 are the fields and at the same time their widgets on the page; object 6 is
    // the comment. "name" starts with the value Ann and "city" with none, which the tests use to
    // tell a kept value from an imported one.
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /DA (/Helv 0 Tf 0 g) >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    // Without the comment, object 6 is still written but the page doesn't list it, so the page
    // starts with two annotations in place of three.
    pdf.object(3, comment ? "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R] >>"
                          : "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R] >>");
    pdf.object(4, "<< /FT /Tx /T (name) /V (Ann) /Type /Annot /Subtype /Widget /Rect [0 0 100 20] /P 3 0 R >>");
    pdf.object(5, "<< /FT /Tx /T (city) /Type /Annot /Subtype /Widget /Rect [0 30 100 50] /P 3 0 R >>");
    pdf.object(6, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /NM (c1) /Contents (hello) >>");
    return pdf.build();
}

// Moves the document out of the result even after a failed expectation; the fixture is expected to
// open every time.
dovel_cos::document::Document form_doc(bool comment = true) {
    auto doc = dovel_cos::document::Document::open(as_bytes(form_pdf(comment)));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// A field that isn't there gives a marker and not an empty list, so a misspelt name can't pass for
// a field without a value.
std::vector<std::string> values_of(const dovel_cos::document::Document& doc, const std::string& name) {
    for (const auto& f : dovel_forms::read::fields(doc))
        if (f.name == name) return f.values;
    return {"<no field>"};
}

// Works for ASCII only, where the high byte of each unit is zero: "ab" becomes 61 00 62 00, with
// FF FE in front when `bom` is set.
std::string utf16le(std::string_view ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(DataFileText, Decoding) {
    struct Case {
        std::string bytes;
        std::string outcome;  // "as is", the converted text, or "!" and the refusal
    };
    // An XML declaration decides before the bytes do: under windows-1252 the pair C3 A9 is two
    // characters and becomes C3 83 C2 A9, though it would also be valid UTF-8. The converted text
    // keeps its old declaration. A refused name is shown in lower case. Two UTF-16 cases are cut
    // short: five bytes leave half a unit over, and D800 is a high surrogate with no low one after
    // it.
    const std::vector<Case> cases = {
        {"name\nx\n", "as is"},
        {"\xEF\xBB\xBFname\nx\n", "as is"},
        {"<?xml version='1.0' encoding='UTF-8'?><a/>", "as is"},
        {"<?xml version=\"1.0\" encoding=\" US-ASCII \"?><a/>", "as is"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>"},
        {"<?xml version='1.0' encoding='windows-1252'?><a>caf\xC3\xA9</a>",
         "<?xml version='1.0' encoding='windows-1252'?><a>caf\xC3\x83\xC2\xA9</a>"},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><a/>",
         "!the data file's encoding \"latin1\" is not supported (UTF-8, UTF-16 and ISO-8859-1 are)"},
        {"<?xml version='1.0' encoding='Shift_JIS'?><a/>",
         "!the data file's encoding \"shift_jis\" is not supported (UTF-8, UTF-16 and ISO-8859-1 are)"},
        {"name\n\xFF\xFE\xFD\n", "!the data file is not UTF-8, UTF-16 or ISO-8859-1 text"},
        {utf16le("name\nx\n", true), "name\nx\n"},
        {utf16le("<a>x</a>", false), "<a>x</a>"},
        {std::string("\xFF\xFE<\0a", 5), "!the data file is not UTF-8, UTF-16 or ISO-8859-1 text"},
        {std::string("\xFE\xFF\xD8\x00\x00\x41", 6), "!the data file is not UTF-8, UTF-16 or ISO-8859-1 text"},
        {"<?xml version='1.0' encoding='utf-16'?><a/>", "as is"},
    };
    for (const auto& c : cases) {
        // The length is passed along with the pointer, since the UTF-16 cases contain zero bytes.
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        auto got = data_files::data_file_text({p, c.bytes.size()});
        if (c.outcome.starts_with('!')) {
            ASSERT_FALSE(got) << c.bytes;
            EXPECT_EQ(got.error(), c.outcome.substr(1));
        } else {
            ASSERT_TRUE(got) << c.bytes << ": " << got.error();
            // Success has two forms: no value means the bytes can be used as they are, a value is
            // the converted text. An "as is" case must therefore come back without a copy.
            if (c.outcome == "as is") EXPECT_FALSE(got->has_value()) << c.bytes;
            else EXPECT_EQ(got->value_or("<as is>"), c.outcome);
        }
    }
}

TEST(DataFileText, SkippedAppearanceNote) {
    // With nothing skipped there is no note at all, rather than a note about 0 comments.
    EXPECT_FALSE(data_files::skipped_note({}));
    EXPECT_EQ(*data_files::skipped_note({"a\tb"}),
              "imported 1 comment without the appearance the file gave it (Dovel draws it where it can; it may look "
              "different or not show): a\\tb");
    // At most five names are listed, and the rest are counted: six names give five and "and 1
    // more". The wording also changes from "it" to "them".
    EXPECT_EQ(*data_files::skipped_note({"1", "2", "3", "4", "5", "6"}),
              "imported 6 comments without the appearance the file gave them (Dovel draws it where it can; it may look "
              "different or not show): 1; 2; 3; 4; 5; and 1 more");
    // A name is cut after 200 characters and gets an ellipsis: of 250 x's, a run of 200 must be
    // there and a run of 201 must not. In the second name the control character and U+2028 are
    // escaped, while the quote and the backslash stay single; the doubled backslash in the result
    // is the name's own followed by that of the escape.
    const std::string long_name(250, 'x');
    auto note = *data_files::skipped_note({long_name, std::string("q\x01\"\\") + "\xE2\x80\xA8"});
    EXPECT_NE(note.find(std::string(200, 'x') + "\xE2\x80\xA6; q\\u{1}\"\\\\u{2028}"), std::string::npos) << note;
    EXPECT_EQ(note.find(std::string(201, 'x')), std::string::npos);
}

TEST(ImportDataArm, DataFilesIntoAForm) {
    EditCtx ctx;
    auto doc = form_doc();
    // A column that matches no field is passed over as long as another one matches. "name" isn't
    // in the file and keeps Ann.
    ASSERT_TRUE(run_edit(doc, ImportData{{"data.csv", as_bytes("city,nobody\nOslo,x\n")}}, ctx));
    EXPECT_EQ(values_of(doc, "city"), std::vector<std::string>{"Oslo"});
    EXPECT_EQ(values_of(doc, "name"), std::vector<std::string>{"Ann"});

    auto tab = form_doc();
    // Shows that the import runs the text decoding first: the tab-separated table arrives as
    // UTF-16 with a byte order mark.
    ASSERT_TRUE(run_edit(tab, ImportData{{"d.txt", as_bytes(utf16le("name\tcity\nBo\tRome\n", true))}}, ctx));
    EXPECT_EQ(values_of(tab, "city"), std::vector<std::string>{"Rome"});

    auto latin = form_doc();
    // The single byte F6 must reach the field as the UTF-8 pair C3 B6.
    ASSERT_TRUE(run_edit(latin,
                         ImportData{{"d.xml", as_bytes("<?xml version='1.0' encoding='ISO-8859-1'?><f><city>K\xF6ln"
                                                       "</city></f>")}},
                         ctx));
    EXPECT_EQ(values_of(latin, "city"), std::vector<std::string>{"K\xC3\xB6ln"});

    struct Refusal {
        std::string bytes;
        EditError::Kind kind;
        std::string message;
    };
    // The kind shows which step refused the file: `Message` comes from the text decoding, `Data`
    // from reading or matching the form data. The first case is a readable table, but neither a
    // nor b is a field of the form.
    const std::vector<Refusal> refusals = {
        {"a,b\n1,2\n", EditError::Kind::Data, "nothing in the file matches this document"},
        {"only one line", EditError::Kind::Data, "this file isn't XFDF, FDF, XML or text form data"},
        {"name\n\xFF\n", EditError::Kind::Message, "the data file is not UTF-8, UTF-16 or ISO-8859-1 text"},
        {"<?xml version='1.0' encoding='koi8-r'?><f/>", EditError::Kind::Message,
         "the data file's encoding \"koi8-r\" is not supported (UTF-8, UTF-16 and ISO-8859-1 are)"},
        {"%FDF-1.2\n", EditError::Kind::Data, "the file can't be read: not a PDF file (no %PDF- header)"},
        {"<!DOCTYPE f><f><city>x</city></f>", EditError::Kind::Data,
         "the file can't be read: the XML has a document type declaration, which is not accepted"},
    };
    for (const auto& r : refusals) {
        // Each refusal gets a fresh document, so an earlier case can't hide a change made by a
        // later one.
        auto target = form_doc();
        // Taken before the edit and compared after it: a refused import must not have touched any
        // object, even when it fails late.
        const auto before = target.modified_objects();
        auto got = run_edit(target, ImportData{{"f", as_bytes(r.bytes)}}, ctx);
        ASSERT_FALSE(got) << r.bytes;
        EXPECT_EQ(got.error().kind(), r.kind) << r.bytes;
        EXPECT_EQ(got.error().message(), r.message) << r.bytes;
        EXPECT_EQ(target.modified_objects(), before);
    }
}

TEST(ImportDataArm, PdfWithJunkBeforeItsHeader) {
    EditCtx ctx;
    auto doc = form_doc(false);
    // Its data import matches nothing; its comments are imported instead.
    const std::string junk = std::string(600, '\xFF') + form_pdf();
    // The header is 600 bytes into the file and the bytes before it aren't UTF-8, so neither a
    // check at offset 0 nor the text decoding alone would accept this input.
    ASSERT_TRUE(run_edit(doc, ImportData{{"j.pdf", as_bytes(junk)}}, ctx));
    auto page = doc.get(3, 0);
    // The two widgets were there before; the third entry is the imported comment.
    EXPECT_EQ(page->as_dict()->get("Annots")->as_array()->size(), 3u);
    // Junk that only pretends to be a PDF gives the data import's error.
    auto other = form_doc();
    // A stray FF is tolerated here because the bytes contain a PDF header further on. Without one,
    // "name\n\xFF\n" is refused as undecodable, as the refusals above show.
    auto bad = run_edit(other, ImportData{{"x", as_bytes("name\n" + std::string("\xFF%PDF-1.7 garbage"))}}, ctx);
    ASSERT_TRUE(bad);  // the text is read with a replacement: name is set
    // The first line is taken for the column names, and none of them is a field. The error is the
    // one for unmatched data, not one about a broken PDF.
    auto none = run_edit(other, ImportData{{"x", as_bytes("\xFFzz\n%PDF-1.7 garbage")}}, ctx);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "nothing in the file matches this document");
}

TEST(SessionExportData, FormatsAndRefusals) {
    session::Session s;
    // The session is still empty, so no id can be valid, and the lookup has to fail before a
    // format is considered.
    EXPECT_EQ(s.export_data(9, dovel_xfdf::Format::Csv, false, true).error().message(), "no such document");
    auto id = s.open("f.pdf", std::nullopt, as_bytes(form_pdf()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    // Imports through the session, not with `run_edit`, so that the document has an editor and an
    // undo step. The exports below must show Lima, which the opened bytes don't contain.
    ASSERT_TRUE(s.apply(*id, ImportData{{"in.csv", as_bytes("city\nLima\n")}}));
    // The flags ask for comments and no fields, but a table has no use for either, and both
    // columns are written.
    auto csv = s.export_data(*id, dovel_xfdf::Format::Csv, true, false);
    ASSERT_TRUE(csv) << csv.error().message();
    // Columns follow the form's field order, and "name" appears although the import never
    // mentioned it.
    EXPECT_EQ(std::string((*csv)->begin(), (*csv)->end()), "name,city\nAnn,Lima\n");
    auto tab = s.export_data(*id, dovel_xfdf::Format::Tab, false, false);
    ASSERT_TRUE(tab);
    EXPECT_EQ(std::string((*tab)->begin(), (*tab)->end()), "name\tcity\nAnn\tLima\n");
    auto xdp = s.export_data(*id, dovel_xfdf::Format::Xdp, false, true);
    ASSERT_FALSE(xdp);
    EXPECT_EQ(xdp.error().message(),
              "XDP holds XFA form data; this document is not an XFA form (use .xml, .csv or .txt)");
    auto fdf = s.export_data(*id, dovel_xfdf::Format::Fdf, true, true);
    ASSERT_TRUE(fdf) << fdf.error().message();
    const std::string fdf_text((*fdf)->begin(), (*fdf)->end());
    // Looks for a fragment only, up to the start of `/Annots`, which is there because comments
    // were asked for.
    EXPECT_NE(fdf_text.find("<< /FDF << /Fields [<< /T (name) /V (Ann) >> << /T (city) /V (Lima) >> ] /Annots ["),
              std::string::npos)
        << fdf_text;
    auto xfdf = s.export_data(*id, dovel_xfdf::Format::Xfdf, true, true);
    ASSERT_TRUE(xfdf) << xfdf.error().message();
    const std::string xfdf_text((*xfdf)->begin(), (*xfdf)->end());
    EXPECT_NE(xfdf_text.find("<fields>\n<field name=\"name\"><value>Ann</value></field>\n"
                             "<field name=\"city\"><value>Lima</value></field>\n</fields>\n"),
              std::string::npos)
        << xfdf_text;
    // The page does have a comment, so the empty element proves that an empty selection means
    // none.
    auto set = s.export_comments(*id, {});
    ASSERT_TRUE(set) << set.error().message();
    const std::string set_text((*set)->begin(), (*set)->end());
    EXPECT_NE(set_text.find("<annots>\n</annots>\n"), std::string::npos) << set_text;
    // The export changed nothing: one undo step, the import's.
    EXPECT_EQ(s.get(*id)->editor->undo.size(), 1u);
    // The label names the imported file, so the remaining step is known to be the import and not
    // one left by an export.
    EXPECT_EQ(s.get(*id)->editor->undo.back().label.text, "Import in.csv");
}

TEST(MergeDataFiles, TableOrFirstFailure) {
    // No files means no columns and no rows: what is left is the line end of an empty header.
    EXPECT_EQ(doc_state::merge_data_files({}), "\n");
    // Both files have the same fields and share one header; each file still gets a row of its own,
    // even when the rows are equal.
    auto table = doc_state::merge_data_files({{"a.pdf", as_bytes(form_pdf())}, {"b.pdf", as_bytes(form_pdf())}});
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(*table, "name,city\nAnn,\nAnn,\n");
    // A CSV table merges with the form; text that is no table fails.
    auto with_csv =
        doc_state::merge_data_files({{"a.pdf", as_bytes(form_pdf())}, {"dir/b.csv", as_bytes("a,b\n1,2\n")}});
    ASSERT_TRUE(with_csv) << with_csv.error();
    // The columns of all files are joined in order of first appearance, and a file leaves the
    // columns it lacks empty: the form fills the first of the four, the table the last two.
    EXPECT_EQ(*with_csv, "name,city,a,b\nAnn,,,\n,,1,2\n");
    auto failed = doc_state::merge_data_files({{"a.pdf", as_bytes(form_pdf())}, {"dir/b.txt", as_bytes("one line")}});
    ASSERT_FALSE(failed);
    // The whole name as passed in, folder included, stands before the reason.
    EXPECT_EQ(failed.error(), "dir/b.txt: this file isn't XFDF, FDF, XML or text form data");
}


TEST(SessionExportData, XfaFormsExportTheirDatasets) {
    dovel_testing::PdfBuilder pdf;
    // `/Fields` is empty on purpose: the exported value 1 can only have come from the datasets
    // stream.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(template) 4 0 R (datasets) 5 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    pdf.stream(4, "", "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
                      "<field name=\"a\"/></subform></template>");
    pdf.stream(5, "", "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>"
                      "<a>1</a></form1></xfa:data></xfa:datasets>");
    session::Session s;
    // The ampersand in the name is there for the XDP check at the end, which expects it escaped.
    auto id = s.open("a&b.pdf", std::nullopt, as_bytes(pdf.build()), std::nullopt);
    ASSERT_TRUE(id.has_value());
    auto xml = s.export_data(*id, dovel_xfdf::Format::Xml, false, true);
    ASSERT_TRUE(xml) << xml.error().message();
    // XML holds just the form's data element, without the datasets and data wrappers. Their
    // namespace declaration moves onto that element.
    EXPECT_EQ(std::string((*xml)->begin(), (*xml)->end()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<form1 xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><a>1</a></form1>\n");
    auto xdp = s.export_data(*id, dovel_xfdf::Format::Xdp, false, true);
    ASSERT_TRUE(xdp) << xdp.error().message();
    const std::string text((*xdp)->begin(), (*xdp)->end());
    // XDP keeps the wrappers that the plain XML leaves out.
    EXPECT_NE(text.find("<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><a>1</a>"),
              std::string::npos) << text;
    // The packet refers to the PDF by the name it was opened under, as an attribute, so the name
    // has to be escaped.
    EXPECT_NE(text.find("<pdf href=\"a&amp;b.pdf\" xmlns=\"http://ns.adobe.com/xdp/pdf/\"/>"), std::string::npos);
}

}  // namespace
