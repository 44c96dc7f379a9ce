// The form data tools through the dispatch: the extension and "what"
// checks, the files written and read, the merge's counts and failures.
#include "automation/forms/data_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "automation/json.h"
#include "engine/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace data_tools_test {

using nlohmann::json;

// Holds what a test shares: the tools under test, the id that open_form stores, and a temporary
// directory for files written or read. Two instances have separate sessions, which the round-trip
// test uses to export from one and import into the other.
struct Opened {
    Automation a;
    std::int64_t id = 0;
    dovel_testing::TempDir dir;
};

// Text fields a, b (V "1") and c (V "2"), d and e, on one page.
std::string form_pdf() {
    // The field and its widget are one dictionary here, so objects 10 to 14 are listed twice, in
    // the page's /Annots and in the form's /Fields.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx ";
    // The value =1+1 begins with an equals sign on purpose: the export tests expect an apostrophe
    // before it in CSV and none in tab-delimited text.
    b.object(10, "<< " + w + "/Rect [10 10 200 30] /T (a) /V (=1+1) >>");
    b.object(11, "<< " + w + "/Rect [10 40 200 60] /T (b) /V (1) >>");
    b.object(12, "<< " + w + "/Rect [10 70 200 90] /T (c) /V (2) >>");
    // d and e carry no /V, so they export as empty cells and don't count as filled until an import
    // sets them.
    b.object(13, "<< " + w + "/Rect [10 100 200 120] /T (d) >>");
    b.object(14, "<< " + w + "/Rect [10 130 200 150] /T (e) >>");
    return b.build();
}

// The id goes back through o because ASSERT_TRUE needs a function that returns void. A failed
// assertion leaves only this helper, not the test that called it, and o.id then stays 0.
void open_form(Opened& o) {
    const std::string text = form_pdf();
    auto id = o.a.session().open("f.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt);
    ASSERT_TRUE(id);
    o.id = static_cast<std::int64_t>(*id);
}

// Folds success into the text "ok", so that a table of cases can compare successes and failures as
// plain strings.
std::string err(const Output& r) { return r ? "ok" : r.error().message(); }
// Reads the result without a check, so r must hold a success. std::get throws if the first item
// isn't JSON.
json result_of(const Output& r) { return std::get<json>(r->front()); }

// Binary mode keeps line endings as they are on disk, which the exact comparisons rely on. A file
// that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call reads it. An existing file is replaced.
void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(DocExportData, ArgumentChecks) {
    Opened o;
    open_form(o);
    const std::string ext = "the path must end in .xfdf, .fdf, .xml, .xdp, .csv or .txt";
    const std::string comments =
        "comments travel as .xfdf or .fdf; .xml, .csv and .txt hold form data (use what: fields)";
    struct Case {
        std::string file;
        json what;  // null: absent
        std::string want;
    };
    // The cases also fix the order of the checks: x.xdp with "all" gets the message about
    // comments, not the one about XFA, and .xfdf without a stem counts as no extension. Capitals
    // in an extension are accepted, as are .tsv and .tab, which the message doesn't list.
    const std::vector<Case> cases = {
        {"x.pdf", "fields", ext},
        {".xfdf", "fields", ext},
        {"noext", "fields", ext},
        {"x.", "fields", ext},
        {"x.csv", nullptr, comments},
        {"x.txt", "all", comments},
        {"x.xml", "comments", comments},
        {"x.xdp", "all", comments},
        {"x.csv", "Fields", "unknown what \"Fields\" (all, comments, fields)"},
        {"x.csv", 5, "what must be a string"},
        {"x.XFDF", "fields", "ok"},
        {"x.xfdf", nullptr, "ok"},
        {"x.fdf", nullptr, "ok"},
        {"x.xdp", "fields", "XDP holds XFA form data; this document is not an XFA form (use .xml, .csv or .txt)"},
        {"x.csv", "fields", "ok"},
        {"x.TSV", "fields", "ok"},
        {"x.tab", "fields", "ok"},
    };
    for (const auto& c : cases) {
        json args = {{"doc", o.id}, {"path", (o.dir / c.file).string()}};
        // Leaves the key out for a null, since a null sent as the value is a case of its own,
        // checked after the loop.
        if (!c.what.is_null()) args["what"] = c.what;
        EXPECT_EQ(err(o.a.call("doc_export_data", args)), c.want) << c.file << " " << c.what.dump();
    }
    // JSON null is "all".
    json null_what = {{"doc", o.id}, {"path", (o.dir / "n.csv").string()}, {"what", nullptr}};
    EXPECT_EQ(err(o.a.call("doc_export_data", null_what)), comments);
}

TEST(DocExportData, WritesTheFormatOfTheExtension) {
    Opened o;
    open_form(o);
    const auto path = o.dir / "out.csv";
    auto r = o.a.call("doc_export_data", {{"doc", o.id}, {"path", path.string()}, {"what", "fields"}});
    ASSERT_TRUE(r) << err(r);
    const std::string csv = read_file(path);
    // One header line and one line of values, with two empty cells at the end for d and e.
    EXPECT_EQ(csv, "a,b,c,d,e\n'=1+1,1,2,,\n");
    EXPECT_EQ(result_of(r)["bytes"], csv.size());
    EXPECT_EQ(result_of(r)["path"], path.string());
    auto tab = o.a.call("doc_export_data", {{"doc", o.id}, {"path", (o.dir / "out.tsv").string()}, {"what", "fields"}});
    ASSERT_TRUE(tab);
    // The same values with tabs between them, but =1+1 stands unchanged.
    EXPECT_EQ(read_file(o.dir / "out.tsv"), "a\tb\tc\td\te\n=1+1\t1\t2\t\t\n");
    // Exporting must not mark the document as changed.
    EXPECT_FALSE(o.a.session().get(static_cast<std::uint64_t>(o.id))->dirty);
}

TEST(DocImportData, CountsAndOneUndoStep) {
    Opened o;
    open_form(o);
    const auto path = o.dir / "values.csv";
    // d and e exist in the form and nobody doesn't. The unknown column is passed over, because the
    // other two match.
    write_file(path, "d,e,nobody\nx,y,z\n");
    auto r = o.a.call("doc_import_data", {{"doc", o.id}, {"path", path.string()}});
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(result_of(r)["comments"], 0);
    // The count covers the fields that hold a value after the import, not those the file set: a, b
    // and c had one before, d and e are new, which makes 5.
    EXPECT_EQ(result_of(r)["filled_fields"], 5);
    const auto* doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    ASSERT_EQ(doc->editor->undo.size(), 1u);
    // The label uses the file's name without its directory.
    EXPECT_EQ(doc->editor->undo.back().label.text, "Import values.csv");
    // A refused import is a failure and leaves the document as it was.
    write_file(path, "nobody\nx\n");
    EXPECT_EQ(err(o.a.call("doc_import_data", {{"doc", o.id}, {"path", path.string()}})),
              "nothing in the file matches this document");
    EXPECT_EQ(doc->editor->undo.size(), 1u);
    EXPECT_NE(err(o.a.call("doc_import_data", {{"doc", o.id}, {"path", (o.dir / "missing.csv").string()}})), "ok");
}

// A value the file gives in a form no field takes is not set: the field
// keeps its value and the answer's warnings say so.
TEST(DocImportData, AValueNotSetIsWarnedAndTheFieldKeepsItsValue) {
    Opened o;
    open_form(o);
    const auto path = o.dir / "values.fdf";
    // b is given a dictionary as its value and d a text. One bad value must not stop the other
    // from being set.
    write_file(path, "%FDF-1.2\n1 0 obj\n<< /FDF << /Fields [<< /T (b) /V << /A 1 >> >> << /T (d) /V (x) >>] >> >>\n"
                     "endobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n");
    auto r = o.a.call("doc_import_data", {{"doc", o.id}, {"path", path.string()}});
    ASSERT_TRUE(r) << err(r);
    // a, c and d are filled, and b counts too because it keeps its old 1. Only e is empty, so the
    // count is 4.
    EXPECT_EQ(result_of(r)["filled_fields"], 4);
    EXPECT_EQ(result_of(r)["warnings"],
              json::array({"1 imported field value was not set (the field stays as it was): \"b\" is given a value "
                           "that is not a text, a name or a list"}));
    auto fields = o.a.call("form_fields", {{"doc", o.id}});
    ASSERT_TRUE(fields) << err(fields);
    for (const auto& f : result_of(fields)["fields"]) {
        if (f["name"] == "b") {
            EXPECT_EQ(f["value"], "1");
        }
        if (f["name"] == "d") {
            EXPECT_EQ(f["value"], "x");
        }
    }
}

TEST(DocImportData, XfdfOfFieldsAndCommentsRoundTrips) {
    Opened from;
    open_form(from);
    // A comment to travel with the values.
    ASSERT_TRUE(from.a.call("comment_add", {{"doc", from.id}, {"page", 1}, {"type", "note"}, {"at", {100, 100}},
                                           {"contents", "see <this> & that"}}));
    const auto path = from.dir / "all.xfdf";
    // With no "what" the export takes fields and comments together, which .xfdf can carry.
    ASSERT_TRUE(from.a.call("doc_export_data", {{"doc", from.id}, {"path", path.string()}}));
    const std::string xfdf = read_file(path);
    EXPECT_NE(xfdf.find("<field name=\"b\"><value>1</value></field>"), std::string::npos) << xfdf;
    EXPECT_NE(xfdf.find("<contents>see &lt;this&gt; &amp; that</contents>"), std::string::npos) << xfdf;
    Opened to;
    open_form(to);
    // The form has no default values, so the reset empties the fields. A 1 found after the import
    // must therefore come from the file.
    ASSERT_TRUE(to.a.call("form_reset", {{"doc", to.id}}));
    auto r = to.a.call("doc_import_data", {{"doc", to.id}, {"path", path.string()}});
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(result_of(r)["comments"], 1);
    auto fields = result_of(to.a.call("form_fields", {{"doc", to.id}}));
    // The search includes the quotes, so a bare number 1 elsewhere in the answer doesn't match.
    EXPECT_NE(fields.dump().find("\"1\""), std::string::npos) << fields.dump();
    auto list = result_of(to.a.call("comment_list", {{"doc", to.id}}));
    ASSERT_EQ(list["count"], 1);
    EXPECT_EQ(list["comments"][0]["contents"], "see <this> & that");
}

TEST(FormMergeData, TableCountsAndFailures) {
    // No document is opened: the merge takes paths, and o serves for its dispatch and its
    // directory.
    Opened o;
    const auto pdf = o.dir / "filled.pdf";
    write_file(pdf, form_pdf());
    const auto out = o.dir / "merged.csv";
    // Giving the same file twice must produce two rows, with no merging of equal ones.
    auto r = o.a.call("form_merge_data", {{"paths", {pdf.string(), pdf.string()}}, {"path", out.string()}});
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(read_file(out), "a,b,c,d,e\n'=1+1,1,2,,\n'=1+1,1,2,,\n");
    EXPECT_EQ(result_of(r)["rows"], 2);
    EXPECT_EQ(result_of(r)["columns"], 5);
    // The second file is missing: the failure names it as written, and the
    // table is not written.
    const auto other = o.dir / "other.csv";
    const std::string missing = (o.dir / "gone.pdf").string();
    auto failed = o.a.call("form_merge_data", {{"paths", {pdf.string(), missing}}, {"path", other.string()}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(err(failed).starts_with(missing + ": ")) << err(failed);
    // The first file could be read, so this shows that output waits until the inputs have been
    // read.
    EXPECT_FALSE(std::filesystem::exists(other));
    // A CSV table and tab-delimited text merge; text that is neither fails.
    const auto csv = o.dir / "data.csv", tab = o.dir / "data.txt", line = o.dir / "line.txt";
    write_file(csv, "a,b\n1,2\n");
    write_file(tab, "b\tc\n3\t4\n");
    auto tables = o.a.call("form_merge_data", {{"paths", {csv.string(), tab.string()}}, {"path", other.string()}});
    ASSERT_TRUE(tables) << err(tables);
    // The columns are the union of the names in order of first appearance: a and b from the first
    // file, then c. The first row has no c and the second no a, so those cells are empty.
    EXPECT_EQ(read_file(other), "a,b,c\n1,2,\n,3,4\n");
    // With neither a second line nor a tab, the text can't be taken for a table.
    write_file(line, "only one line");
    const auto none = o.dir / "none.csv";
    EXPECT_EQ(err(o.a.call("form_merge_data", {{"paths", {line.string()}}, {"path", none.string()}})),
              line.string() + ": this file isn't XFDF, FDF, XML or text form data");
    EXPECT_FALSE(std::filesystem::exists(none));
    // A quoted header cell with commas counts its commas.
    const auto xfdf = o.dir / "q.xfdf";
    write_file(xfdf, "<xfdf><fields><field name='x,y'><value>1</value></field></fields></xfdf>");
    auto quoted = o.a.call("form_merge_data", {{"paths", {xfdf.string()}}, {"path", other.string()}});
    ASSERT_TRUE(quoted) << err(quoted);
    EXPECT_EQ(result_of(quoted)["columns"], 2);
    EXPECT_EQ(read_file(other), "\"x,y\"\n1\n");
}

}  // namespace data_tools_test
}  // namespace dovel_automation
