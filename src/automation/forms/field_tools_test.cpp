// The field creation and deletion tools through the dispatch: argument
// reading and its messages byte for byte, the names they report, one undo
// step per call and nothing changed by a refusal.
#include "automation/forms/field_tools.h"

#include <gtest/gtest.h>

#include <sstream>

#include "automation/json.h"
#include "create/picture_files.h"
#include "engine/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace field_tools_test {

using nlohmann::json;

// Calls the form tools by name through Automation::call on a small PDF built in memory and
// compares the error text or JSON that comes back with the expected one. open_with opens the PDF
// and stores its document id, which the calls then pass as "doc"; the helpers after it read the
// outcome, the undo stack and the field names. An Opened keeps its document between calls, so a
// case that succeeds changes what later cases in the same table meet. The last test also saves the
// document and has qpdf and pdfimages read the file.
struct Opened {
    Automation a;
    std::int64_t id = 0;
};

// One letter page (a second one turned by 90 degrees); `fields` are text
// fields given by name on page 1, a dotted name under its parent.
void open_with(Opened& o, const std::vector<std::string>& fields = {}) {
    dovel_testing::PdfBuilder b;
    std::string kids, annots;
    // Objects 1 to 5 are the catalog, the page tree, the form and the two pages, so field objects
    // start at 10 to stay clear of them.
    int num = 10;
    for (const auto& name : fields) {
        const auto dot = name.find('.');
        if (dot == std::string::npos) {
            // A plain name becomes one object that is field and widget at once, so the same number
            // goes into both the form's field list and the page's annotations.
            b.object(num,
                     "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 10 100 30] /FT /Tx /T (" +
                         name + ") >>");
            kids += std::to_string(num) + " 0 R ";
            annots += std::to_string(num) + " 0 R ";
            ++num;
        } else {
            // Only the first period splits the name. With "a1.b" as the first field, object 10 is
            // the parent "a1" and object 11 its widget "b": the form lists 10, the page lists 11,
            // and the next field starts at 12.
            b.object(num, "<< /FT /Tx /T (" + name.substr(0, dot) + ") /Kids [" +
                              std::to_string(num + 1) + " 0 R] >>");
            b.object(num + 1, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Parent " +
                                  std::to_string(num) + " 0 R /Rect [10 10 100 30] /T (" +
                                  name.substr(dot + 1) + ") >>");
            kids += std::to_string(num) + " 0 R ";
            annots += std::to_string(num + 1) + " 0 R ";
            num += 2;
        }
    }
    // Without fields the catalog has no /AcroForm and object 4 is not written, so tests that pass
    // no names also cover adding the first field to a document that has no form yet.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R" +
                    std::string(fields.empty() ? "" : " /AcroForm 4 0 R") + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>");
    b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>");
    if (!fields.empty()) b.object(4, "<< /Fields [" + kids + "] /DA (/Helv 0 Tf 0 g) >>");
    const std::string text = b.build();
    auto id = o.a.session().open(
        "f.pdf", std::nullopt,
        std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), std::nullopt);
    // ASSERT_TRUE needs a function returning void, which is why the id leaves through o. A failure
    // returns from open_with only; the calling test goes on with id 0.
    ASSERT_TRUE(id);
    o.id = static_cast<std::int64_t>(*id);
}

// Gives "ok" for success, so one table can hold refusals and accepted calls and compare both as
// strings.
std::string err(const Output& r) {
    return r ? "ok" : r.error().message();
}
// Takes the first content item as JSON. A refused call gives a null value instead, so the
// comparison fails without reading a missing result.
json result(const Output& r) {
    return r ? std::get<json>(r->front()) : json();
}
// The document must be open: the result of get is dereferenced unchecked. Tests compare this count
// before and after a call to see how many undo steps it made.
std::size_t undo_count(const Opened& o) {
    return o.a.session().get(static_cast<std::uint64_t>(o.id))->editor->undo.size();
}
// A document without a field list gives an empty vector, the same as one whose list is empty.
std::vector<std::string> field_names(const Opened& o) {
    std::vector<std::string> out;
    auto doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    if (doc && doc->fields)
        for (const auto& f : *doc->fields) out.push_back(f.name);
    return out;
}

// All cases share one document, so the order counts. Most expect a refusal; the few "ok" cases
// really add fields and stay in the document for the cases after them.
TEST(FormAddFieldTableTool, RefusalsChangeNothing) {
    Opened o;
    // Both names are there to collide. "Qty_1" meets the column name "Qty_N" at row 1, and the
    // parent "a1" of "a1.b" meets the column "a", whose first cell is "a1": a parent's name counts
    // as taken although it has no widget of its own.
    open_with(o, {"Qty_1", "a1.b"});
    const json rect = {72, 72, 372, 172};
    struct Case {
        json args;
        std::string message;
    };
    // The names in the messages show how cells are named: "X_N" becomes "X_1" because the N gives
    // way to the row number, while "x.y" has no place for a number and gets it appended, "x.y1".
    // In the case for short rows the area is 7 points high, which leaves each of 2 rows 3.5 points
    // at most.
    const std::vector<Case> cases = {
        {{{"rows", 2}}, "form_add_field_table: missing argument rect"},
        {{{"rect", {1, 2, 3}}, {"rows", 2}}, "rect must be 4 numbers"},
        {{{"rect", {1, "x", 3, 4}}, {"rows", 2}}, "rect must be 4 numbers"},
        {{{"rect", {1, 2, 3, 4, 5}}, {"rows", 2}}, "rect must be 4 numbers"},
        {{{"rect", rect}, {"rows", 2}, {"widths", "wide"}}, "widths must be an array of numbers"},
        {{{"rect", rect}, {"rows", 2}, {"widths", {1, "2"}}}, "widths must be an array of numbers"},
        {{{"rect", rect}, {"rows", 2}, {"columns", 3}, {"names", {"a", "b"}}},
         "columns, names and widths must agree on the number of columns"},
        {{{"rect", rect}, {"rows", 2}, {"names", {"a", "b"}}, {"widths", {1}}},
         "columns, names and widths must agree on the number of columns"},
        {{{"rect", rect}, {"rows", 2}, {"columns", 0}}, "a table has 1 to 50 columns"},
        {{{"rect", rect}, {"rows", 2}, {"columns", -4}}, "a table has 1 to 50 columns"},
        {{{"rect", rect}, {"rows", 2}, {"names", json::array()}}, "a table has 1 to 50 columns"},
        {{{"rect", rect}, {"rows", 2}, {"columns", 51}}, "a table has 1 to 50 columns"},
        {{{"rect", rect}}, "form_add_field_table: missing argument rows"},
        {{{"rect", rect}, {"rows", 0}}, "a table has 1 to 100 rows"},
        {{{"rect", rect}, {"rows", -3}}, "a table has 1 to 100 rows"},
        {{{"rect", rect}, {"rows", 101}}, "a table has 1 to 100 rows"},
        {{{"rect", rect}, {"rows", 2}, {"first_row", -1}},
         "the first row number can be at most 99999"},
        {{{"rect", rect}, {"rows", 2}, {"row_gap", -1}},
         "the area, the spacing and the column widths must be numbers, the spacing 0 or more and "
         "each width more "
         "than 0"},
        {{{"rect", {72, 72, 372, 79}}, {"rows", 2}},
         "the rows are too short: make the area taller, or use fewer rows or less row spacing"},
        {{{"rect", rect}, {"rows", 2}, {"widths", {100, 1}}},
         "a column is too narrow: make the area wider, give the column more of it, or use fewer "
         "columns or less "
         "column spacing"},
        {{{"rect", rect}, {"rows", 2}, {"names", {"x.y"}}},
         "field names can't contain a period: \"x.y1\""},
        {{{"rect", rect}, {"rows", 2}, {"names", {"X_N", "X_N"}}},
         "two cells would both be named \"X_1\""},
        {{{"rect", rect}, {"rows", 2}, {"names", {"Qty_N"}}},
         "a field named \"Qty_1\" already exists"},
        {{{"rect", rect}, {"rows", 1}, {"names", {"a{#}"}}, {"first_row", 0}}, "ok"},
        {{{"rect", rect}, {"rows", 2}, {"names", {"a"}}}, "a field named \"a1\" already exists"},
        {{{"rect", rect}, {"rows", 2}, {"names", {"b"}}}, "ok"},
    };
    // Copies each case, because the document id and the page are added to its arguments before the
    // call.
    for (auto c : cases) {
        c.args["doc"] = o.id;
        if (!c.args.contains("page")) c.args["page"] = 1;
        // Read anew for each case, since the accepted calls add undo steps of their own; a refusal
        // has to leave the count where it was just before.
        const auto before = undo_count(o);
        EXPECT_EQ(err(o.a.call("form_add_field_table", c.args)), c.message) << c.args.dump();
        if (c.message != "ok") {
            EXPECT_EQ(undo_count(o), before) << c.args.dump();
        }
    }
    // A page past the last is refused by the page argument itself.
    EXPECT_NE(err(o.a.call("form_add_field_table",
                           {{"doc", o.id}, {"page", 3}, {"rect", rect}, {"rows", 2}})),
              "ok");
}

TEST(FormAddFieldTableTool, ColumnsNamedFromTheFreeBase) {
    struct Case {
        std::vector<std::string> existing;
        // Has to be a JSON object even when there is nothing to add, because update below throws
        // when given null.
        json extra;
        std::vector<std::string> fields;
    };
    // Names come out row by row. Two columns without names give "Table1_1", "Table1_c2_1", then
    // row 2. In the third case Table1 and Table3 are in use, so 2 is the first free number;
    // "Tablex" carries no number, and the long one is too large for 64 bits but must not upset the
    // search. In the last, "Q{col}" in column 2 becomes "Q2" and row 7 is appended: "Q27".
    const std::vector<Case> cases = {
        {{}, json::object(), {"Table1_1", "Table1_2"}},
        {{}, {{"widths", {1, 2}}}, {"Table1_1", "Table1_c2_1", "Table1_2", "Table1_c2_2"}},
        {{"Table1_01", "Table3_01", "Tablex", "Table99999999999999999999_1"},
         {{"columns", 1}},
         {"Table2_1", "Table2_2"}},
        {{"Table1_c2_01", "Table2"},
         {{"names", {"P#", "Q{col}"}}, {"first_row", 7}},
         {"P7", "Q27", "P8", "Q28"}},
    };
    for (const auto& c : cases) {
        Opened o;
        open_with(o, c.existing);
        json args = {{"doc", o.id}, {"page", 1}, {"rect", {72, 100, 372, 160}}, {"rows", 2}};
        // Merges the case's own arguments over the common ones, so a case could also replace the
        // rect or the row count.
        args.update(c.extra);
        auto r = o.a.call("form_add_field_table", args);
        ASSERT_TRUE(r) << err(r) << " " << args.dump();
        EXPECT_EQ(result(r)["fields"], json(c.fields)) << args.dump();
        // However many cells were made, the call counts as one step, and the single edit_undo
        // below must take the whole grid away again.
        EXPECT_EQ(undo_count(o), 1u);
        auto names = field_names(o);
        for (const auto& f : c.fields)
            EXPECT_NE(std::find(names.begin(), names.end(), f), names.end()) << f;
        // Comparing the number of names with the fields the document started with shows that no
        // cell survives the undo.
        ASSERT_TRUE(o.a.call("edit_undo", {{"doc", o.id}}));
        EXPECT_EQ(field_names(o).size(), c.existing.size());
    }
}

TEST(FormAddFieldTableTool, CellsLandInUserSpaceOnTurnedPages) {
    Opened o;
    // No fields exist beforehand, so the two found later can only be the cells of the new table.
    open_with(o);
    // Page 2 is turned by 90 degrees: its view is 792 wide and 612 high.
    auto r = o.a.call(
        "form_add_field_table",
        {{"doc", o.id}, {"page", 2}, {"rect", {100, 100, 300, 140}}, {"rows", 2}, {"row_gap", 0}});
    ASSERT_TRUE(r) << err(r);
    auto doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    ASSERT_TRUE(doc && doc->fields);
    // No columns are asked for, so the table has one, and 2 rows make 2 fields.
    ASSERT_EQ(doc->fields->size(), 2u);
    for (const auto& f : *doc->fields) {
        ASSERT_EQ(f.widgets.size(), 1u);
        const auto& w = f.widgets[0];
        // Widget pages count from 0 while the tool's "page" counts from 1, so page 2 shows up as
        // 1.
        EXPECT_EQ(w.page, 1u);
        // Rows 20 points high on screen run along user x; the 200-point
        // width along user y.
        EXPECT_NEAR(w.rect[2] - w.rect[0], 20, 1e-3) << f.name;
        EXPECT_NEAR(w.rect[3] - w.rect[1], 200, 1e-3) << f.name;
    }
}

TEST(FormAddFieldTool, ArgumentsAndReportedName) {
    Opened o;
    open_with(o);
    struct Case {
        json args;
        std::string message;
    };
    // A width of 0.5 points is refused as empty and one of 2 points as too small, two separate
    // messages. "Off" cannot be an export value because PDF uses that name for the unselected
    // state.
    const std::vector<Case> cases = {
        {{{"type", "Text"}, {"rect", {10, 20, 110, 40}}}, "unknown field type \"Text\""},
        {{{"type", "text"}, {"rect", {10, 20, 110}}}, "rect must be 4 numbers"},
        {{{"type", "text"}}, "form_add_field: missing argument rect"},
        {{{"type", "text"}, {"rect", {10, 20, 10.5, 40}}}, "rect is empty"},
        {{{"type", "text"}, {"rect", {10, 20, 12, 40}}}, "the field is too small"},
        {{{"type", "combo"}, {"options", "a"}, {"rect", {10, 20, 110, 40}}},
         "options must be an array of strings"},
        {{{"type", "radio"}, {"export", "Off"}, {"rect", {10, 20, 30, 40}}},
         "a radio button needs an export value other than Off"},
    };
    for (auto c : cases) {
        c.args["doc"] = o.id;
        c.args["page"] = 1;
        EXPECT_EQ(err(o.a.call("form_add_field", c.args)), c.message) << c.args.dump();
    }
    // The refusals above share one document, so a single check after the loop covers them all.
    EXPECT_EQ(undo_count(o), 0u);
    // Odd input that is accepted: "multiline" is a number, and the rect holds a string among four
    // numbers. The string does not count, unlike a rect with only three entries, which is refused
    // above.
    auto text = o.a.call("form_add_field", {{"doc", o.id},
                                            {"page", 1},
                                            {"type", "date"},
                                            {"multiline", 3},
                                            {"rect", {10, "x", 20, 110, 40}}});
    ASSERT_TRUE(text) << err(text);
    EXPECT_EQ(result(text)["field"], "Date1");
    // With neither a name nor a group given, the tool picks the group's name itself; the next call
    // needs it to add a second button to the same field.
    auto first =
        o.a.call("form_add_field",
                 {{"doc", o.id}, {"page", 1}, {"type", "radio"}, {"rect", {10, 60, 30, 80}}});
    ASSERT_TRUE(first) << err(first);
    const std::string group = result(first)["field"];
    auto second = o.a.call("form_add_field", {{"doc", o.id},
                                              {"page", 1},
                                              {"type", "radio"},
                                              {"group", group},
                                              {"export", "B"},
                                              {"rect", {40, 60, 60, 80}}});
    ASSERT_TRUE(second) << err(second);
    EXPECT_EQ(result(second)["field"], group);
    // One step for the date field and one for each radio button, even though both buttons belong
    // to one field.
    EXPECT_EQ(undo_count(o), 3u);
}

TEST(FormDeleteFieldTool, WidgetNumbers) {
    Opened o;
    // "Price" is never touched, so it must be the only name left at the end.
    open_with(o, {"Price"});
    ASSERT_TRUE(o.a.call("form_add_field", {{"doc", o.id},
                                            {"page", 1},
                                            {"type", "radio"},
                                            {"name", "R"},
                                            {"rect", {10, 60, 30, 80}}}));
    ASSERT_TRUE(o.a.call("form_add_field", {{"doc", o.id},
                                            {"page", 1},
                                            {"type", "radio"},
                                            {"group", "R"},
                                            {"export", "B"},
                                            {"rect", {40, 60, 60, 80}}}));
    struct Case {
        json args;
        std::string message;
    };
    // The refusals come first because their messages count 2 widgets, and the first accepted case
    // removes one. A null "widget" is read as not given rather than refused as a non-integer, and
    // after it R is gone.
    const std::vector<Case> cases = {
        {{{"field", "Nope"}}, "there is no field named \"Nope\" (see form_fields)"},
        {{{"field", "R"}, {"widget", 0}}, "widget must be 1 to 2: R has 2 widgets"},
        {{{"field", "R"}, {"widget", -1}}, "widget must be 1 to 2: R has 2 widgets"},
        {{{"field", "R"}, {"widget", 3}}, "widget must be 1 to 2: R has 2 widgets"},
        {{{"field", "R"}, {"widget", 1.5}}, "widget must be an integer"},
        {{{"field", "R"}, {"widget", "1"}}, "widget must be an integer"},
        {{{"field", "R"}, {"widget", 2}}, "ok"},
        {{{"field", "R"}, {"widget", nullptr}}, "ok"},
    };
    for (auto c : cases) {
        c.args["doc"] = o.id;
        EXPECT_EQ(err(o.a.call("form_delete_field", c.args)), c.message) << c.args.dump();
    }
    EXPECT_EQ(field_names(o), std::vector<std::string>{"Price"});
}

TEST(FormSetImageTool, FieldIdentities) {
    Opened o;
    open_with(o);
    // 2^48 is the first value past the limit. The document has no field "Image1" and the path
    // names no picture, yet the message is about field_id, so that argument is checked before
    // either is looked at.
    for (const json& id :
         {json(-1), json(std::uint64_t{1} << 48), json(nullptr), json(1.5), json("3")}) {
        EXPECT_EQ(err(o.a.call("form_set_image", {{"doc", o.id},
                                                  {"field", "Image1"},
                                                  {"field_id", id},
                                                  {"path", "/nonexistent.png"}})),
                  "field_id must be an integer between 0 and 281474976710655")
            << id.dump();
    }
}

// A PNG and a JPEG shown in a new image button: the saved file passes
// qpdf --check and pdfimages lists the picture at its own size.
TEST(FormSetImageTool, PicturesPassQpdfAndPdfimages) {
    // Both programs are needed for the checks below, so the test is skipped, not failed, where one
    // is missing.
    for (const char* tool : {"qpdf", "pdfimages"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    struct Case {
        const char* file;
        std::vector<std::uint8_t> bytes;
        int width, height;
    };
    // Width and height differ in both pictures, so a swap of the two would show in the listing.
    const std::vector<Case> cases = {
        {"icon.png", dovel_create::testing::png_file(7, 5, PNG_COLOR_TYPE_RGB), 7, 5},
        {"icon.jpg", dovel_create::testing::jpeg_file(9, 4, 3), 9, 4},
    };
    dovel_testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Opened o;
        open_with(o);
        auto added =
            o.a.call("form_add_field",
                     {{"doc", o.id}, {"page", 1}, {"type", "image"}, {"rect", {72, 72, 272, 172}}});
        ASSERT_TRUE(added) << err(added);
        const std::string field = result(added)["field"];
        const auto picture = dir / c.file;
        ASSERT_TRUE(dovel_testing::write_file(picture, c.bytes.data(), c.bytes.size()));
        auto set = o.a.call("form_set_image",
                            {{"doc", o.id}, {"field", field}, {"path", picture.string()}});
        ASSERT_TRUE(set) << err(set);
        // One step for making the field and one for setting its picture.
        EXPECT_EQ(undo_count(o), 2u);
        const auto saved = dir / (std::string(c.file) + ".pdf");
        auto written = o.a.call("doc_save", {{"doc", o.id}, {"path", saved.string()}});
        ASSERT_TRUE(written) << err(written);
        // qpdf exits with 0 only when it finds neither errors nor warnings, so a file that is
        // merely repairable fails too.
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", saved.string()}).exit_code, 0);
        auto listed = dovel_testing::run_tool({"pdfimages", "-list", saved.string()});
        ASSERT_EQ(listed.exit_code, 0);
        // page num type width height ...: the one image row after two
        // header lines.
        std::istringstream rows(listed.out);
        std::string line;
        std::vector<std::pair<int, int>> sizes;
        for (int n = 0; std::getline(rows, line); ++n) {
            if (n < 2) continue;
            std::istringstream cols(line);
            std::string page, num, type;
            int w = 0, h = 0;
            // A line that does not read as three words and two numbers adds nothing to the list.
            if (cols >> page >> num >> type >> w >> h) sizes.emplace_back(w, h);
        }
        // Comparing the whole list also checks the count: a picture stored twice, or one with a
        // separate mask image, would add a second pair.
        EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{c.width, c.height}})) << listed.out;
    }
}

}  // namespace field_tools_test
}  // namespace dovel_automation
