// The measurement tools: argument errors and failures in their order, the
// stored annotation and its user-space points on upright and turned pages,
// one undo step per call, and the same answers over MCP and through the
// desktop commands.
#include "automation/measure_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "automation/json.h"
#include "automation/mcp.h"
#include "measure/annotation.h"
#include "measure/viewport.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation::measure_tool_tests {

using Json = nlohmann::json;

// Folds success and failure into one string, so a single comparison covers both and a failed
// assertion can print the tool's own message. The scale and snap tests below reuse it.
std::string outcome(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Page 1 upright, page 2 turned by 90, both US Letter.
std::shared_ptr<const std::vector<std::uint8_t>> two_pages() {
    // Both pages inherit the MediaBox of the Pages node and differ only in /Rotate, so a different
    // result between them comes from the turn alone.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    const std::string s = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// A helper that returns a value cannot use ASSERT, so a failed open is recorded and yields 0.
// Tests that write "doc" as a literal 1 rely on the first document opened in an Automation getting
// id 1.
DocId open(Automation& a) {
    auto id = a.session().open("a.pdf", std::nullopt, two_pages(), std::nullopt);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

// The dictionary of the annotation at a 0-based page and index.
dovel_cos::object::Dict stored(Automation& a, DocId id, std::uint64_t page, std::uint64_t index) {
    // Both numbers count from 0 here, while the tools count pages and measure_list counts indices
    // from 1: what the list calls page 1, index 1 is stored(a, id, 0, 0).
    const auto found = dovel_measure::annot(a.session().get(id)->editor->cos, page, index);
    EXPECT_TRUE(found) << (found ? "" : found.error().message());
    // A failed lookup gives an empty dictionary, so the caller's later checks fail on "-" or an
    // empty vector and the test still runs to its end.
    return found ? found->second : dovel_cos::object::Dict();
}

// A missing key or a value that is not an array gives an empty vector. An element that is not a
// number becomes -1 and keeps its place, so the other coordinates still line up in the failure
// output.
std::vector<double> numbers(const dovel_cos::object::Dict& d, const char* key) {
    std::vector<double> out;
    const auto* v = d.get(key);
    if (!v || !v->as_array()) return out;
    for (const auto& n : *v->as_array()) out.push_back(n.as_f64().value_or(-1));
    return out;
}

// The "-" stands for a missing key or a value that is not a string. It keeps an absent entry apart
// from a stored empty string, which the distance test expects for DVMeasureLabel.
std::string text_of(const dovel_cos::object::Dict& d, const char* key) {
    const auto* v = d.get(key);
    return v && v->as_string() ? v->as_string()->to_text() : "-";
}

TEST(MeasureTools, ArgumentsAndFailuresInOrder) {
    Automation a;
    open(a);
    struct Case {
        const char* tool;
        Json args;
        std::string message;
        // True when the error must carry the kind Argument, false for the other failures. The kind
        // is checked apart from the text, because a points value of the wrong type is an argument
        // error while a point with three numbers is not.
        bool argument = false;
    };
    // A valid line, used where the refusal must come from another argument such as the page, the
    // label or the document id.
    const Json line = Json::array({Json::array({0, 0}), Json::array({72, 0})});
    // One point more than kMaxPoints, the smallest count that has to be refused.
    std::vector<Json> many(2049, Json::array({0, 0}));
    // The point with a string coordinate is built with Json::array because nlohmann reads a braced
    // list of pairs that start with a string as an object: {{"1", 2}} would become {"1": 2}. The
    // four-point area is a bow tie whose edges (0,0)-(10,10) and (10,0)-(0,10) cross at (5,5).
    const Case cases[] = {
        {"measure_distance", {{"doc", 1}, {"page", 1}}, "measure_distance: missing argument points", true},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", nullptr}}, "measure_distance: missing argument points", true},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", 5}}, "points must be arrays of [x,y]", true},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", many}}, "at most 2048 measurement vertices are allowed", true},
        {"measure_distance", {{"doc", 1}, {"page", 3}, {"points", line}}, "page 3 is out of range: the document has 2 pages", true},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", Json::array()}}, "measurement needs points"},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", {{1, 2, 3}}}}, "each measurement point needs two coordinates"},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", {5}}}, "each measurement point needs two coordinates"},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", Json::array({Json::array({"1", 2})})}}, "invalid x coordinate"},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", {{1, nullptr}}}}, "invalid y coordinate"},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", {{1e10, 0}}}}, "measurement coordinates must be finite and within 1e9 points"},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", {{0, 0}, {1, 0}, {2, 0}}}}, "distance needs exactly two points"},
        {"measure_perimeter", {{"doc", 1}, {"page", 1}, {"points", {{0, 0}}}}, "perimeter needs at least two points"},
        {"measure_area", {{"doc", 1}, {"page", 1}, {"points", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}}}, "area boundary must not intersect itself"},
        {"measure_area", {{"doc", 1}, {"page", 1}, {"points", {{0, 0}, {10, 0}}}}, "area needs at least three points"},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", line}, {"label", 5}}, "label must be a string", true},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", line}, {"author", false}}, "author must be a string", true},
        {"measure_distance", {{"doc", 1}, {"page", 1}, {"points", line}, {"label", std::string(600, 'l')}}, "measurement label and author must be at most 512 bytes", false},
        {"measure_distance", {{"doc", 9}, {"page", 1}, {"points", line}}, "no open document with id 9 (see doc_list)"},
    };
    for (const auto& c : cases) {
        const auto r = a.call(c.tool, c.args);
        // Stops the whole test if a call succeeds, since error() on the next lines needs a failed
        // result. The printed arguments tell which row it was.
        ASSERT_FALSE(r) << c.tool << " " << c.args.dump();
        if (c.message != "?") {
            EXPECT_EQ(r.error().message(), c.message) << c.args.dump();
        }
        EXPECT_EQ(r.error().kind() == ToolError::Kind::Argument, c.argument) << c.args.dump() << r.error().message();
    }
    // No refused call may leave an undo step behind, whichever check stopped it.
    EXPECT_EQ(a.session().get(1)->editor->undo.size(), 0u);
}

TEST(MeasureTools, DistanceOnAnUprightPage) {
    Automation a;
    const DocId id = open(a);
    // At the default scale 72 points are one inch, so the 72 points from x 100 to 172 read 1.00
    // in. A null label or author counts as not given: the author falls back to "Dovel" and the
    // label is stored empty.
    const auto r = a.call("measure_distance", {{"doc", id}, {"page", 1}, {"points", {{100, 100}, {172, 100}}},
                                               {"label", nullptr}, {"author", nullptr}});
    ASSERT_TRUE(r) << outcome(r);
    // The output is a sequence of variants, and its first item holds the JSON summary.
    const Json& summary = std::get<Json>(r->front());
    EXPECT_EQ(summary["dirty"], true);
    const auto d = stored(a, id, 0, 0);
    EXPECT_EQ(text_of(d, "DVMeasureValue"), "1.00 in");
    EXPECT_EQ(text_of(d, "T"), "Dovel");
    EXPECT_EQ(text_of(d, "DVMeasureLabel"), "");
    // Points are given from the top-left corner with y running down, but stored in user space with
    // y running up. On a page 792 points high, displayed y 100 becomes 792 - 100 = 692, while x
    // stays the same.
    EXPECT_EQ(numbers(d, "L"), (std::vector<double>{100, 692, 172, 692}));
    // The annotation's colour when the call names none. The comparison is exact, so the components
    // must come back as precisely these doubles.
    EXPECT_EQ(numbers(d, "C"), (std::vector<double>{0, 0.47, 0.84}));
    EXPECT_EQ(a.session().get(id)->editor->undo.back().label.text, "Measure distance");
    // One undo must empty the list again, which shows that the call was recorded as a single step.
    ASSERT_TRUE(a.call("edit_undo", {{"doc", id}}));
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 0u);
}

TEST(MeasureTools, PerimeterAndAreaOnATurnedPage) {
    Automation a;
    const DocId id = open(a);
    // The edges measure 100, 100 and about 141.42 points. Their sum of 341.42 divided by 72 is
    // 4.74 in. The path closes only because the caller repeats the first point; an open path gets
    // no closing edge, as the two-inch perimeter in the info test shows.
    const auto p = a.call("measure_perimeter", {{"doc", id}, {"page", 2}, {"label", "Fence"}, {"author", "Bo"},
                                                {"points", {{0, 0}, {100, 0}, {100, 100}, {0, 0}}}});
    ASSERT_TRUE(p) << outcome(p);
    const auto pd = stored(a, id, 1, 0);
    EXPECT_EQ(text_of(pd, "DVMeasureValue"), "4.74 in");  // three edges, the closing one included
    EXPECT_EQ(text_of(pd, "DVMeasureLabel"), "Fence");
    EXPECT_EQ(text_of(pd, "T"), "Bo");
    // Turned by 90: the displayed top-left corner is user (0, 0), x runs up.
    EXPECT_EQ(numbers(pd, "Vertices"), (std::vector<double>{0, 0, 0, 100, 100, 100, 0, 0}));
    // The rectangle is 100 by 50 points, or 5000 square points. One square inch has 72 * 72 = 5184
    // of them, which gives 0.96 in^2.
    const auto ar = a.call("measure_area", {{"doc", id}, {"page", 2}, {"points", {{200, 200}, {300, 200}, {300, 250}, {200, 250}}}});
    ASSERT_TRUE(ar) << outcome(ar);
    // Index 1, because the perimeter added above already holds index 0 on the same page.
    EXPECT_EQ(text_of(stored(a, id, 1, 1), "DVMeasureValue"), "0.96 in^2");
    EXPECT_EQ(a.session().get(id)->editor->undo.back().label.text, "Measure area");
}

TEST(MeasureTools, OverMcpAndDesktopCommands) {
    mcp::McpServer s;
    // The document is opened in the server's own Automation, so the MCP calls and the desktop
    // commands below work on the same session and the same undo list.
    open(s.automation());
    // The arguments are spliced into the request as raw JSON text, so they must already be valid
    // JSON. Only the "result" member comes back, which is where a tool reports both success and
    // refusal.
    const auto call = [&](std::string_view name, std::string_view arguments) {
        auto line = s.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                                  std::string(name) + R"(","arguments":)" + std::string(arguments) + "}}");
        EXPECT_TRUE(line);
        return (*dovel_automation::json::read(*line))["result"];
    };
    EXPECT_EQ(call("measure_distance", R"({"doc":1,"page":1,"points":[[0,0],[72,0]]})")["isError"], false);
    EXPECT_EQ(call("measure_perimeter", R"({"doc":1,"page":1,"points":[[0,0],[72,0]]})")["isError"], false);
    EXPECT_EQ(call("measure_area", R"({"doc":1,"page":1,"points":[[0,0],[72,0],[72,72]]})")["isError"], false);
    // A refused tool call is still an ordinary JSON-RPC result, with isError set and the reason in
    // its content. It adds nothing to the undo list counted below.
    const auto refused = call("measure_area", R"({"doc":1,"page":1,"points":[[0,0],[72,0]]})");
    EXPECT_EQ(refused["isError"], true);
    EXPECT_NE(refused.dump().find("area needs at least three points"), std::string::npos) << refused.dump();

    const std::pair<const char*, const char*> commands[] = {
        {"measure.distance", R"([[0,0],[144,0]])"},
        {"measure.perimeter", R"([[0,0],[144,0],[144,10]])"},
        {"measure.area", R"([[0,0],[144,0],[144,10]])"},
    };
    for (const auto& [command, points] : commands) {
        // command_run takes the command id and wraps the tool's arguments in "params". The command
        // ids use a dot where the tool names use an underscore.
        const auto r = s.automation().call(
            "command_run", {{"id", command}, {"params", {{"doc", 1}, {"page", 1}, {"points", Json::parse(points)}}}});
        EXPECT_TRUE(r) << command << ": " << outcome(r);
    }
    // Three calls over MCP and three commands make six steps; the refused area does not count.
    EXPECT_EQ(s.automation().session().get(1)->editor->undo.size(), 6u);
    // Index 3 is the first command's annotation, after the three added over MCP. Its 144 points
    // read as 2.00 in.
    const auto d = stored(s.automation(), 1, 0, 3);
    EXPECT_EQ(text_of(d, "DVMeasureValue"), "2.00 in");
}

TEST(MeasureTools, InfoReadsWithoutAdding) {
    Automation a;
    const DocId id = open(a);
    struct Case {
        Json args;
        std::string outcome;  // the label, or the error
    };
    // Without a type, or with null, the points are read as a length. The triangle covers half of a
    // 72 by 72 square, 2592 of 5184 square points, hence 0.50 in^2, and repeating the first point
    // at the end does not change that. The type is matched with its case, so "Area" is refused.
    const Case cases[] = {
        {{{"points", {{100, 100}}}}, "0.00 in"},
        {{{"points", {{100, 100}, {172, 100}}}}, "1.00 in"},
        {{{"points", {{100, 100}, {172, 100}}}, {"type", nullptr}}, "1.00 in"},
        {{{"points", {{0, 0}, {72, 0}, {72, 72}}}, {"type", "area"}}, "0.50 in^2"},
        {{{"points", {{0, 0}, {72, 0}, {72, 72}, {0, 0}}}, {"type", "area"}}, "0.50 in^2"},
        {{{"points", {{0, 0}, {72, 0}, {72, 72}}}, {"type", "perimeter"}}, "2.00 in"},
        {{{"points", {{0, 0}}}, {"type", "Area"}}, "type must be distance, perimeter or area"},
        {{{"points", {{0, 0}}}, {"type", 3}}, "type must be a string"},
        {{{"points", Json::array()}}, "measurement needs points"},
    };
    for (const auto& c : cases) {
        // The table is const, so each row is copied before the document and page are filled in.
        Json args = c.args;
        args["doc"] = id;
        args["page"] = 1;
        const auto r = a.call("measure_info", args);
        // One string holds either the label or the error, which lets a single column of the table
        // describe both outcomes.
        const std::string got = r ? std::get<Json>(r->front())["reading"]["label"].get<std::string>() : r.error().message();
        EXPECT_EQ(got, c.outcome) << args.dump();
    }
    const auto one = a.call("measure_info", {{"doc", id}, {"page", 1}, {"points", {{100, 100}, {172, 100}}}});
    const Json& j = std::get<Json>(one->front());
    // The value is the bare number, while the label adds the unit and the two decimals of the
    // precision.
    EXPECT_EQ(j["reading"]["value"], 1);
    EXPECT_EQ(j["reading"]["unit"], "in");
    EXPECT_EQ(j["reading"]["delta_x"], 1);
    EXPECT_EQ(j["reading"]["angle"], 0);
    // The ratio prints 1/72 with all the digits of the double and is not cut to the scale's
    // precision.
    EXPECT_EQ(j["scale"]["ratio"], "1 pt = 0.013888888888888888 in");
    EXPECT_EQ(j["scale"]["precision"], 2);
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 0u);
}

// On a page turned by /Rotate 90 a measurement reads in the orientation the
// page is shown in: the same view points give the same Δx, Δy, angle and
// length as on the upright page, so a line level on screen reads 0°.
TEST(MeasureTools, TurnedPageReadsAsShown) {
    Automation a;
    const DocId id = open(a);
    // The three lines run level to the right, straight down, and up to the right, since y falls
    // from 100 to 28 in the last. Together they would show a swapped axis or a wrong sign that one
    // direction alone could hide.
    for (const Json& points : {Json{{100, 100}, {172, 100}}, Json{{100, 100}, {100, 172}}, Json{{100, 100}, {172, 28}}}) {
        Json upright, turned;
        for (const int page : {1, 2}) {
            const auto r = a.call("measure_info", {{"doc", id}, {"page", page}, {"points", points}});
            ASSERT_TRUE(r) << outcome(r);
            (page == 1 ? upright : turned) = std::get<Json>(r->front())["reading"];
        }
        for (const char* key : {"delta_x", "delta_y", "angle", "length"})
            EXPECT_NEAR(turned[key].get<double>(), upright[key].get<double>(), 1e-9) << key << " " << points.dump();
    }
    // Checked against zero itself, because the loop above would also pass if both pages were wrong
    // in the same way.
    const auto level = a.call("measure_info", {{"doc", id}, {"page", 2}, {"points", {{100, 100}, {172, 100}}}});
    ASSERT_TRUE(level);
    EXPECT_NEAR(std::get<Json>(level->front())["reading"]["angle"].get<double>(), 0, 1e-9);
}

TEST(MeasureTools, ListAndExport) {
    Automation a;
    const DocId id = open(a);
    // The leading "=" and the quotes inside the author are there for the CSV checks further down.
    ASSERT_TRUE(a.call("measure_distance", {{"doc", id}, {"page", 1}, {"points", {{100, 100}, {172, 100}}},
                                            {"label", "=SUM(A1)"}, {"author", "Ann \"B\""}}));
    ASSERT_TRUE(a.call("measure_area", {{"doc", id}, {"page", 2}, {"points", {{10, 10}, {82, 10}, {82, 82}}}}));
    const auto all = a.call("measure_list", {{"doc", id}});
    ASSERT_TRUE(all) << outcome(all);
    const Json& j = std::get<Json>(all->front());
    EXPECT_EQ(j["count"], 2);
    EXPECT_EQ(j["truncated"], false);
    EXPECT_EQ(j["unsupported"], Json::array());
    const Json& first = j["measurements"][0];
    EXPECT_EQ(first["page"], 1);
    // The list counts from 1, so this is the annotation that stored() would find at index 0.
    EXPECT_EQ(first["index"], 1);
    EXPECT_EQ(first["label"], "=SUM(A1)");
    EXPECT_EQ(first["reading"]["label"], "1.00 in");
    // The points come back as they were given on the displayed page, although the annotation
    // stores them in user space. The second measurement checks the same way back for the turned
    // page.
    EXPECT_EQ(first["points"], Json::parse("[[100, 100], [172, 100]]"));
    const Json& second = j["measurements"][1];
    EXPECT_EQ(second["page"], 2);
    EXPECT_EQ(second["reading"]["kind"], "area");
    EXPECT_EQ(second["points"][2], Json::parse("[82, 82]"));
    // The page works as a filter here: page 7 gives an empty list and no range error, unlike in
    // the tools that add a measurement, and null lists every page. Page 0 is accepted and returns
    // one measurement, as page 1 does.
    for (const auto& [page, count] : std::vector<std::pair<Json, int>>{{0, 1}, {1, 1}, {2, 1}, {7, 0}, {nullptr, 2}}) {
        const auto r = a.call("measure_list", {{"doc", id}, {"page", page}});
        ASSERT_TRUE(r) << outcome(r);
        EXPECT_EQ(std::get<Json>(r->front())["count"], count) << page;
    }
    EXPECT_EQ(outcome(a.call("measure_list", {{"doc", id}, {"page", 1.5}})), "page must be an integer");

    const dovel_testing::TempDir dir;
    const std::string out = (dir / "m.csv").string();
    const auto exported = a.call("measure_export", {{"doc", id}, {"out", out}});
    ASSERT_TRUE(exported) << outcome(exported);
    EXPECT_EQ(std::get<Json>(exported->front())["count"], 2);
    EXPECT_EQ(std::get<Json>(exported->front())["unsupported"], 0);
    const auto bytes = dovel_testing::read_file(out);
    ASSERT_TRUE(bytes);
    const std::string text(bytes->begin(), bytes->end());
    // Text fields are quoted and an inner quote is doubled. A label that starts with "=" gets an
    // apostrophe in front, so a spreadsheet shows it as text and does not run it as a formula.
    // Rows end in CRLF and the number stays unquoted. The check stops after the second row's type,
    // leaving its value open.
    EXPECT_TRUE(text.starts_with("Page,Index,Type,Value,Unit,Label,Author,Scale\r\n1,1,distance,1,\"in\",\"'=SUM(A1)\","
                                 "\"Ann \"\"B\"\"\",\"1 pt = 0.013888888888888888 in\"\r\n2,1,area,"))
        << text;

    // A document without measurements still exports successfully and writes the header alone. The
    // path is the same as before, so comparing the whole file also shows that the old rows were
    // replaced and not appended to.
    Automation empty;
    const DocId none = open(empty);
    ASSERT_TRUE(empty.call("measure_export", {{"doc", none}, {"out", out}}));
    const auto header = dovel_testing::read_file(out);
    EXPECT_EQ(std::string(header->begin(), header->end()), "Page,Index,Type,Value,Unit,Label,Author,Scale\r\n");
}

TEST(MeasureTools, ExportStaysInsideTheWriteRoot) {
    const dovel_testing::TempDir dir;
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
    // The two exports below show which directory takes output: a file in the second one is
    // written, while the first one refuses it.
    auto roots = file_access::AutomationRoots::make((dir / "in").string(), (dir / "out").string());
    ASSERT_TRUE(roots);
    Automation a;
    a.with_automation_roots(*roots);
    const DocId id = open(a);
    const auto outside = a.call("measure_export", {{"doc", id}, {"out", (dir / "in" / "m.csv").string()}});
    EXPECT_FALSE(outside);
    // The refusal must come before anything is created, so not even an empty file may be left.
    EXPECT_FALSE(std::filesystem::exists(dir / "in" / "m.csv"));
    EXPECT_TRUE(a.call("measure_export", {{"doc", id}, {"out", (dir / "out" / "m.csv").string()}}));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "m.csv"));
}

TEST(MeasureTools, InfoAndExportThroughDesktopCommands) {
    mcp::McpServer s;
    open(s.automation());
    const dovel_testing::TempDir dir;
    const auto info = s.automation().call(
        "command_run", {{"id", "measure.info"}, {"params", {{"doc", 1}, {"page", 1}, {"points", {{0, 0}, {72, 0}}}}}});
    ASSERT_TRUE(info) << outcome(info);
    // Searches the whole dump, so the check does not depend on where command_run puts the tool's
    // answer.
    EXPECT_NE(std::get<Json>(info->front()).dump().find("1.00 in"), std::string::npos);
    const auto exported = s.automation().call(
        "command_run", {{"id", "measure.export"}, {"params", {{"doc", 1}, {"out", (dir / "c.csv").string()}}}});
    ASSERT_TRUE(exported) << outcome(exported);
    EXPECT_TRUE(std::filesystem::exists(dir / "c.csv"));
    // Nothing has been added to this document, since info and export only read it. An empty list
    // is still a success.
    auto line = s.handle_line(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"measure_list","arguments":{"doc":1}}})");
    ASSERT_TRUE(line);
    EXPECT_EQ((*dovel_automation::json::read(*line))["result"]["isError"], false);
}

}  // namespace dovel_automation::measure_tool_tests

namespace dovel_automation::measure_scale_snap_tests {

using Json = nlohmann::json;
using measure_tool_tests::outcome;

// Page 1 draws the rectangle 0 0 100 50 in user space; page 2 is empty.
std::shared_ptr<const std::vector<std::uint8_t>> drawn_pages() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R >>");
    // The page is upright and 792 points high, so the rectangle's corners are displayed at (0,
    // 792), (100, 792), (100, 742) and (0, 742). Its bottom edge is the line y = 792 that the snap
    // cases aim at, with its midpoint at (50, 792).
    b.stream(5, "", "0 0 100 50 re S");
    const std::string s = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

DocId open_drawn(Automation& a) {
    auto id = a.session().open("d.pdf", std::nullopt, drawn_pages(), std::nullopt);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

// A failure becomes a JSON string with the message, so comparing it with an expected object fails
// and prints the reason. Looking up a key in that string throws, so callers that index the result
// should assert success first.
Json result(const Output& r) { return r ? std::get<Json>(r->front()) : Json(r.error().message()); }

TEST(MeasureScaleTool, RefusalsInOrder) {
    Automation a;
    const DocId id = open_drawn(a);
    struct Case {
        Json args;
        std::string message;
        bool argument = false;
    };
    const Json two = Json::parse("[[0,0],[72,0]]");
    // The rows show some less obvious rules. A rect is two corners, so {10, 10, 10, 20} has no
    // width and is refused. Calibration points 0.0000001 apart count as the same point. Precision
    // 300 exceeds kMaxPrecisionArgument and stops early with the shorter message, while 7 passes
    // that check and is refused by the scale's own limit of 6.
    const Case cases[] = {
        {{{"units_per_point", 1}, {"points", two}}, "pass one of calibration points, units_per_point or page_distance"},
        {{{"units_per_point", 1}, {"page_distance", 1}}, "pass one of calibration points, units_per_point or page_distance"},
        {{{"page_unit", "mm"}}, "page_unit is the unit of page_distance; pass page_distance too"},
        {{{"page_distance", 1}, {"distance", 50}, {"unit", "ft"}}, "pass page_unit (pt, in, mm or cm) when unit is not one of them"},
        {{{"page_distance", 1}, {"distance", 50}, {"page_unit", "yd"}}, "page_unit must be pt, in, mm or cm"},
        {{{"page_distance", 1}, {"unit", "mm"}}, "a scale ratio needs the real-world distance"},
        {{{"page_distance", -1}, {"unit", "mm"}, {"distance", 5}}, "both sides of a scale ratio must be finite and positive"},
        {{{"points", Json::parse("[[0,0]]")}, {"distance", 1}}, "scale calibration needs exactly two points"},
        {{{"points", two}}, "calibration needs a real-world distance"},
        {{{"points", two}, {"distance", 0}}, "calibration distance must be finite and positive"},
        {{{"points", Json::parse("[[0,0],[0,0.0000001]]")}, {"distance", 1}}, "calibration needs two distinct points"},
        {{{"points", 5}, {"distance", 1}}, "points must be arrays of [x,y]", true},
        {{{"precision", 300}, {"units_per_point", 1}}, "precision must be between 0 and 6"},
        {{{"precision", 7}, {"units_per_point", 1}}, "precision must be between 0 and 6 decimal places"},
        {{{"precision", -1}, {"units_per_point", 1}}, "precision must be an integer", true},
        {{{"precision", 1.5}, {"units_per_point", 1}}, "precision must be an integer", true},
        {{{"precision", "2"}, {"units_per_point", 1}}, "precision must be an integer", true},
        {{{"units_per_point", 1e20}}, "scale factors must be finite and between 1e-12 and 1e12"},
        {{{"units_per_point", 1}, {"unit", ""}}, "unit labels must be 1 to 24 printable characters"},
        {{{"units_per_point", 1}, {"rect", {0, 0, 2e9, 1}}}, "viewport coordinates must be within 1e9 points"},
        {{{"units_per_point", 1}, {"rect", {10, 10, 10, 20}}}, "viewport needs a positive rectangle and a name of at most 256 bytes"},
        {{{"units_per_point", 1}, {"name", std::string(300, 'n')}}, "viewport needs a positive rectangle and a name of at most 256 bytes"},
        {{{"units_per_point", "x"}}, "?", true},
        {{{"page", 3}}, "page 3 is out of range: the document has 2 pages", true},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        args["doc"] = id;
        // Page 1 is filled in only where a row has no page, so the row that asks for page 3 keeps
        // it.
        if (!args.contains("page")) args["page"] = 1;
        const auto r = a.call("measure_scale", args);
        ASSERT_FALSE(r) << args.dump();
        // A "?" leaves the wording open, but the call must still fail and with the right kind.
        if (c.message != "?") {
            EXPECT_EQ(r.error().message(), c.message) << args.dump();
        }
        EXPECT_EQ(r.error().kind() == ToolError::Kind::Argument, c.argument) << args.dump() << r.error().message();
    }
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 0u);
}

TEST(MeasureScaleTool, SetsAndReads) {
    Automation a;
    const DocId id = open_drawn(a);
    // Without a mode the scale at the top-left corner; rect and name ignored.
    Json read = result(a.call("measure_scale", {{"doc", id}, {"page", 1}, {"rect", {0, 0, 1, 1}}, {"name", "x"}}));
    // Compares the whole object with one that holds nothing but the scale, so an extra key such as
    // "dirty" would fail here. A call that only reads must not report a change.
    EXPECT_EQ(read, (Json{{"scale", read["scale"]}}));
    EXPECT_EQ(read["scale"]["ratio"], "1 pt = 0.013888888888888888 in");

    // One millimetre on the page stands for 50 mm in reality, a drawing at 1:50.
    const auto set = a.call("measure_scale", {{"doc", id}, {"page", 1}, {"page_distance", 1}, {"page_unit", "mm"},
                                              {"distance", 50}, {"unit", "mm"}});
    ASSERT_TRUE(set) << outcome(set);
    const Json j = result(set);
    EXPECT_EQ(j["dirty"], true);
    EXPECT_EQ(j["scale"]["ratio"], "1 mm = 50 mm");
    // The ratio keeps the units it was given in, but x is the real distance per point. One
    // millimetre is 72 / 25.4 = 2.8346 points, so one point stands for 50 / 2.8346, about 17.64
    // mm.
    EXPECT_DOUBLE_EQ(j["scale"]["x"].get<double>(), 50 / 2.834645669291339);
    EXPECT_EQ(a.session().get(id)->editor->undo.back().label.text, "Set measurement scale");
    const auto page = dovel_measure::page(a.session().get(id)->editor->cos, 0);
    ASSERT_TRUE(page);
    // The viewport array and each entry in it may be indirect objects, so both are resolved before
    // they are read.
    const auto vp = a.session().get(id)->editor->cos.resolve(*page->dict.get("VP"));
    ASSERT_TRUE(vp && vp->as_array() && vp->as_array()->size() == 1);
    const auto viewport = a.session().get(id)->editor->cos.resolve((*vp->as_array())[0]);
    // Without a rect the viewport covers the whole page, and without a name it takes
    // kDefaultViewportName.
    EXPECT_EQ(measure_tool_tests::numbers(*viewport->as_dict(), "BBox"), (std::vector<double>{0, 0, 612, 792}));
    EXPECT_EQ(measure_tool_tests::text_of(*viewport->as_dict(), "Name"), "Drawing scale");

    read = result(a.call("measure_scale", {{"doc", id}, {"page", 1}, {"at", {300, 300}}}));
    EXPECT_EQ(read["scale"]["ratio"], "1 mm = 50 mm");
    EXPECT_EQ(read["scale"]["unit"], "mm");

    // A smaller viewport by units per displayed point; calibration points.
    ASSERT_TRUE(a.call("measure_scale", {{"doc", id}, {"page", 1}, {"units_per_point", 0.5}, {"unit", "m"},
                                         {"rect", {0, 0, 100, 100}}, {"name", "Detail"}, {"precision", nullptr}}));
    // The point (50, 50) lies in both viewports, the whole page at 1:50 and the new 100 by 100
    // one. The answer comes from the smaller one, which was also added last. Its null precision
    // gives the usual 2.
    read = result(a.call("measure_scale", {{"doc", id}, {"page", 1}, {"at", {50, 50}}}));
    EXPECT_EQ(read["scale"]["x"], 0.5);
    EXPECT_EQ(read["scale"]["precision"], 2);
    // The two points are 72 apart and stand for 3 ft, so one point is 3 / 72 = 0.0417 ft. A
    // precision of 0 is a real choice and must not be taken for a missing one.
    const auto calibrated = a.call("measure_scale", {{"doc", id}, {"page", 2}, {"points", {{0, 0}, {0, 72}}},
                                                     {"distance", 3}, {"unit", "ft"}, {"precision", 0}});
    ASSERT_TRUE(calibrated) << outcome(calibrated);
    EXPECT_EQ(result(calibrated)["scale"]["ratio"], "1 pt = 0.041666666666666664 ft");
    EXPECT_EQ(result(calibrated)["scale"]["precision"], 0);
}

TEST(MeasureSnapTool, SnapsInDisplayedPoints) {
    Automation a;
    const DocId id = open_drawn(a);
    // User (0, 0) is displayed (0, 792).
    struct Case {
        Json args;
        std::string want;  // the snap's dump, "null", or the error
    };
    // From (2, 791) the corner (0, 792) is sqrt(4 + 1) = 2.236 away and the bottom edge only 1,
    // yet the corner wins: a path point is used only when no endpoint, midpoint or intersection is
    // in reach. With endpoints off the same corner returns as an intersection. A tolerance of -1
    // acts as 1, which leaves the corner out of reach and still includes the edge at exactly 1.
    // The dumps compare as text because nlohmann sorts object keys by name.
    const Case cases[] = {
        {{{"at", {2, 791}}, {"tolerance", 5}}, R"({"distance":2.23606797749979,"kind":"endpoint","point":[0.0,792.0]})"},
        {{{"at", {50, 791}}}, R"({"distance":1.0,"kind":"midpoint","point":[50.0,792.0]})"},
        {{{"at", {30, 790}}, {"tolerance", 5}}, R"({"distance":2.0,"kind":"path","point":[30.0,792.0]})"},
        {{{"at", {30, 790}}, {"tolerance", 5}, {"paths", false}}, "null"},
        {{{"at", {2, 791}}, {"endpoints", false}}, R"({"distance":2.23606797749979,"kind":"intersection","point":[0.0,792.0]})"},
        {{{"at", {2, 791}}, {"endpoints", false}, {"intersections", false}, {"midpoints", nullptr}}, R"({"distance":1.0,"kind":"path","point":[2.0,792.0]})"},
        {{{"at", {30, 790}}, {"tolerance", 1}}, "null"},
        {{{"at", {2, 791}}, {"tolerance", 20000}}, "snap tolerance must be between 0 and 10000 user units"},
        // The tolerance is the user-space distance it spans, so its sign drops.
        {{{"at", {2, 791}}, {"tolerance", -1}}, R"({"distance":1.0,"kind":"path","point":[2.0,792.0]})"},
        {{{"at", {2e9, 791}}}, "measurement geometry must be finite, within 1e9 user units, and have at most 2048 vertices"},
        // The catalogue marks "at" as required, so the call stops before the tool.
        {Json::object(), "measure_snap: missing argument at"},
        {{{"at", nullptr}}, "measure_snap: missing argument at"},
        {{{"at", {1, 2, 3}}}, "?"},
        {{{"at", {2, 791}}, {"endpoints", 1}}, "endpoints must be true or false"},
        {{{"at", {2, 791}}, {"tolerance", "6"}}, "?"},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        args["doc"] = id;
        args["page"] = 1;
        const auto r = a.call("measure_snap", args);
        // For these rows only the refusal matters, so the comparison of texts is skipped.
        if (c.want == "?") {
            EXPECT_FALSE(r) << args.dump();
            continue;
        }
        // Finding nothing is a success whose snap is null, and this dumps as the text "null" used
        // in the table.
        const std::string got = r ? result(r)["snap"].dump() : r.error().message();
        EXPECT_EQ(got, c.want) << args.dump();
    }
    // Calling the method directly skips the check for required arguments that a.call makes. The
    // tool's own message appears instead, and its kind is Failure.
    const auto direct = a.measurement_snap({{"doc", id}, {"page", 1}});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message(), "snapping needs at");
    EXPECT_EQ(direct.error().kind(), ToolError::Kind::Failure);
    const Json full = result(a.call("measure_snap", {{"doc", id}, {"page", 1}, {"at", {2, 791}}}));
    // The rectangle counts as four segments, one for each side.
    EXPECT_EQ(full["segments"], 4);
    EXPECT_EQ(full["truncated"], false);
    EXPECT_EQ(full["intersection_limited"], false);
    // A page without drawing answers with zero segments and a null snap, not with an error.
    const Json empty = result(a.call("measure_snap", {{"doc", id}, {"page", 2}, {"at", {2, 791}}}));
    EXPECT_EQ(empty, Json::parse(R"({"intersection_limited":false,"segments":0,"snap":null,"truncated":false})"));
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 0u);
}

TEST(MeasureSnapTool, ScaleAndSnapOverMcpAndDesktopCommands) {
    mcp::McpServer s;
    open_drawn(s.automation());
    auto line = s.handle_line(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"measure_snap","arguments":{"doc":1,"page":1,"at":[2,791]}}})");
    ASSERT_TRUE(line);
    const Json reply = (*dovel_automation::json::read(*line))["result"];
    EXPECT_EQ(reply["isError"], false);
    EXPECT_NE(reply.dump().find("endpoint"), std::string::npos) << reply.dump();
    // No rect is given, so the scale applies to the whole page. The read at (5, 5) at the end
    // depends on that.
    line = s.handle_line(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"measure_scale","arguments":{"doc":1,"page":1,"units_per_point":2,"unit":"m"}}})");
    ASSERT_TRUE(line);
    EXPECT_EQ((*dovel_automation::json::read(*line))["result"]["isError"], false);

    const auto snap = s.automation().call(
        "command_run", {{"id", "measure.snap"}, {"params", {{"doc", 1}, {"page", 1}, {"at", {50, 791}}}}});
    ASSERT_TRUE(snap) << outcome(snap);
    EXPECT_NE(result(snap).dump().find("midpoint"), std::string::npos) << result(snap).dump();
    // With only "at" the command reads and sets nothing. It finds the 2 m per point set over MCP
    // because both routes share one Automation.
    const auto scale = s.automation().call(
        "command_run", {{"id", "measure.scale"}, {"params", {{"doc", 1}, {"page", 1}, {"at", {5, 5}}}}});
    ASSERT_TRUE(scale) << outcome(scale);
    EXPECT_NE(result(scale).dump().find("1 pt = 2 m"), std::string::npos) << result(scale).dump();
}

}  // namespace dovel_automation::measure_scale_snap_tests
