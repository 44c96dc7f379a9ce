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
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation::measure_tool_tests {

using Json = nlohmann::json;

std::string outcome(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Page 1 upright, page 2 turned by 90, both US Letter.
std::shared_ptr<const std::vector<std::uint8_t>> two_pages() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    const std::string s = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

DocId open(Automation& a) {
    auto id = a.session().open("a.pdf", std::nullopt, two_pages(), std::nullopt);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

// The dictionary of the annotation at a 0-based page and index.
dovel_cos::object::Dict stored(Automation& a, DocId id, std::uint64_t page, std::uint64_t index) {
    const auto found = dovel_measure::annot(a.session().get(id)->editor->cos, page, index);
    EXPECT_TRUE(found) << (found ? "" : found.error().message());
    return found ? found->second : dovel_cos::object::Dict();
}

std::vector<double> numbers(const dovel_cos::object::Dict& d, const char* key) {
    std::vector<double> out;
    const auto* v = d.get(key);
    if (!v || !v->as_array()) return out;
    for (const auto& n : *v->as_array()) out.push_back(n.as_f64().value_or(-1));
    return out;
}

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
        bool argument = false;
    };
    const Json line = Json::array({Json::array({0, 0}), Json::array({72, 0})});
    std::vector<Json> many(2049, Json::array({0, 0}));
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
        ASSERT_FALSE(r) << c.tool << " " << c.args.dump();
        if (c.message != "?") {
            EXPECT_EQ(r.error().message(), c.message) << c.args.dump();
        }
        EXPECT_EQ(r.error().kind() == ToolError::Kind::Argument, c.argument) << c.args.dump() << r.error().message();
    }
    EXPECT_EQ(a.session().get(1)->editor->undo.size(), 0u);
}

TEST(MeasureTools, DistanceOnAnUprightPage) {
    Automation a;
    const DocId id = open(a);
    const auto r = a.call("measure_distance", {{"doc", id}, {"page", 1}, {"points", {{100, 100}, {172, 100}}},
                                               {"label", nullptr}, {"author", nullptr}});
    ASSERT_TRUE(r) << outcome(r);
    const Json& summary = std::get<Json>(r->front());
    EXPECT_EQ(summary["dirty"], true);
    const auto d = stored(a, id, 0, 0);
    EXPECT_EQ(text_of(d, "DVMeasureValue"), "1.00 in");
    EXPECT_EQ(text_of(d, "T"), "Dovel");
    EXPECT_EQ(text_of(d, "DVMeasureLabel"), "");
    EXPECT_EQ(numbers(d, "L"), (std::vector<double>{100, 692, 172, 692}));
    EXPECT_EQ(numbers(d, "C"), (std::vector<double>{0, 0.47, 0.84}));
    EXPECT_EQ(a.session().get(id)->editor->undo.back().label.text, "Measure distance");
    ASSERT_TRUE(a.call("edit_undo", {{"doc", id}}));
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 0u);
}

TEST(MeasureTools, PerimeterAndAreaOnATurnedPage) {
    Automation a;
    const DocId id = open(a);
    const auto p = a.call("measure_perimeter", {{"doc", id}, {"page", 2}, {"label", "Fence"}, {"author", "Bo"},
                                                {"points", {{0, 0}, {100, 0}, {100, 100}, {0, 0}}}});
    ASSERT_TRUE(p) << outcome(p);
    const auto pd = stored(a, id, 1, 0);
    EXPECT_EQ(text_of(pd, "DVMeasureValue"), "4.74 in");  // three edges, the closing one included
    EXPECT_EQ(text_of(pd, "DVMeasureLabel"), "Fence");
    EXPECT_EQ(text_of(pd, "T"), "Bo");
    // Turned by 90: the displayed top-left corner is user (0, 0), x runs up.
    EXPECT_EQ(numbers(pd, "Vertices"), (std::vector<double>{0, 0, 0, 100, 100, 100, 0, 0}));
    const auto ar = a.call("measure_area", {{"doc", id}, {"page", 2}, {"points", {{200, 200}, {300, 200}, {300, 250}, {200, 250}}}});
    ASSERT_TRUE(ar) << outcome(ar);
    EXPECT_EQ(text_of(stored(a, id, 1, 1), "DVMeasureValue"), "0.96 in^2");
    EXPECT_EQ(a.session().get(id)->editor->undo.back().label.text, "Measure area");
}

TEST(MeasureTools, OverMcpAndDesktopCommands) {
    mcp::McpServer s;
    open(s.automation());
    const auto call = [&](std::string_view name, std::string_view arguments) {
        auto line = s.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                                  std::string(name) + R"(","arguments":)" + std::string(arguments) + "}}");
        EXPECT_TRUE(line);
        return (*dovel_automation::json::read(*line))["result"];
    };
    EXPECT_EQ(call("measure_distance", R"({"doc":1,"page":1,"points":[[0,0],[72,0]]})")["isError"], false);
    EXPECT_EQ(call("measure_perimeter", R"({"doc":1,"page":1,"points":[[0,0],[72,0]]})")["isError"], false);
    EXPECT_EQ(call("measure_area", R"({"doc":1,"page":1,"points":[[0,0],[72,0],[72,72]]})")["isError"], false);
    const auto refused = call("measure_area", R"({"doc":1,"page":1,"points":[[0,0],[72,0]]})");
    EXPECT_EQ(refused["isError"], true);
    EXPECT_NE(refused.dump().find("area needs at least three points"), std::string::npos) << refused.dump();

    const std::pair<const char*, const char*> commands[] = {
        {"measure.distance", R"([[0,0],[144,0]])"},
        {"measure.perimeter", R"([[0,0],[144,0],[144,10]])"},
        {"measure.area", R"([[0,0],[144,0],[144,10]])"},
    };
    for (const auto& [command, points] : commands) {
        const auto r = s.automation().call(
            "command_run", {{"id", command}, {"params", {{"doc", 1}, {"page", 1}, {"points", Json::parse(points)}}}});
        EXPECT_TRUE(r) << command << ": " << outcome(r);
    }
    EXPECT_EQ(s.automation().session().get(1)->editor->undo.size(), 6u);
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
        Json args = c.args;
        args["doc"] = id;
        args["page"] = 1;
        const auto r = a.call("measure_info", args);
        const std::string got = r ? std::get<Json>(r->front())["reading"]["label"].get<std::string>() : r.error().message();
        EXPECT_EQ(got, c.outcome) << args.dump();
    }
    const auto one = a.call("measure_info", {{"doc", id}, {"page", 1}, {"points", {{100, 100}, {172, 100}}}});
    const Json& j = std::get<Json>(one->front());
    EXPECT_EQ(j["reading"]["value"], 1);
    EXPECT_EQ(j["reading"]["unit"], "in");
    EXPECT_EQ(j["reading"]["delta_x"], 1);
    EXPECT_EQ(j["reading"]["angle"], 0);
    EXPECT_EQ(j["scale"]["ratio"], "1 pt = 0.013888888888888888 in");
    EXPECT_EQ(j["scale"]["precision"], 2);
    EXPECT_EQ(a.session().get(id)->editor->undo.size(), 0u);
}

TEST(MeasureTools, ListAndExport) {
    Automation a;
    const DocId id = open(a);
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
    EXPECT_EQ(first["index"], 1);
    EXPECT_EQ(first["label"], "=SUM(A1)");
    EXPECT_EQ(first["reading"]["label"], "1.00 in");
    EXPECT_EQ(first["points"], Json::parse("[[100, 100], [172, 100]]"));
    const Json& second = j["measurements"][1];
    EXPECT_EQ(second["page"], 2);
    EXPECT_EQ(second["reading"]["kind"], "area");
    EXPECT_EQ(second["points"][2], Json::parse("[82, 82]"));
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
    EXPECT_TRUE(text.starts_with("Page,Index,Type,Value,Unit,Label,Author,Scale\r\n1,1,distance,1,\"in\",\"'=SUM(A1)\","
                                 "\"Ann \"\"B\"\"\",\"1 pt = 0.013888888888888888 in\"\r\n2,1,area,"))
        << text;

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
    auto roots = file_access::AutomationRoots::make((dir / "in").string(), (dir / "out").string());
    ASSERT_TRUE(roots);
    Automation a;
    a.with_automation_roots(*roots);
    const DocId id = open(a);
    const auto outside = a.call("measure_export", {{"doc", id}, {"out", (dir / "in" / "m.csv").string()}});
    EXPECT_FALSE(outside);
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
    EXPECT_NE(std::get<Json>(info->front()).dump().find("1.00 in"), std::string::npos);
    const auto exported = s.automation().call(
        "command_run", {{"id", "measure.export"}, {"params", {{"doc", 1}, {"out", (dir / "c.csv").string()}}}});
    ASSERT_TRUE(exported) << outcome(exported);
    EXPECT_TRUE(std::filesystem::exists(dir / "c.csv"));
    auto line = s.handle_line(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"measure_list","arguments":{"doc":1}}})");
    ASSERT_TRUE(line);
    EXPECT_EQ((*dovel_automation::json::read(*line))["result"]["isError"], false);
}

}  // namespace dovel_automation::measure_tool_tests
