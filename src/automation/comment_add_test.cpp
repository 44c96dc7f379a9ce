// comment_add through the dispatch: every argument refusal in its order and
// words, the kinds it makes with their geometry in user space on upright and
// turned pages, text marked by searching, and the result naming the new
// comment.
#include <gtest/gtest.h>

#include "automation/comment_tools.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace comment_add_test {

using nlohmann::json;

// Page 1 upright showing "the cat and the hat" at (72, 700); page 2 turned
// by 90; both 612 x 792.
DocId open(Automation& a) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 3 0 R >> >> /Contents 11 0 R >>");
    b.stream(11, "", "BT /F 12 Tf 72 700 Td (the cat and the hat) Tj ET");
    b.object(12, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    const std::string text = b.build();
    auto id = a.session().open("c.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

json result_of(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

json with(DocId id, json args) {
    args["doc"] = id;
    if (!args.contains("page")) args["page"] = 1;
    return args;
}

TEST(CommentAddTool, Refusals) {
    Automation a;
    const DocId id = open(a);
    const std::string endings = "endings apply to a line, arrow, polyline or callout";
    struct Case {
        json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"page", 3}, {"type", "note"}}, "page 3 is out of range: the document has 2 pages"},
        {{{"type", "Note"}, {"at", {1, 1}}}, "unknown comment type \"Note\""},
        {{{"type", "freehand"}}, "unknown comment type \"freehand\""},
        {{{"type", "typewriter"}}, "unknown comment type \"typewriter\""},
        {{{"type", "note"}, {"endings", {"None", "Square"}}}, endings},
        {{{"type", "rectangle"}, {"ortho", true}}, "ortho applies to a line, arrow, polygon, cloud or polyline"},
        {{{"type", "line"}, {"endings", {"OpenArrow"}}, {"from", {1, 1}}, {"to", {50, 50}}},
         "a line or polyline needs two endings, the start and the end"},
        {{{"type", "arrow"}, {"endings", {"OpenArrow"}}, {"from", {1, 1}}, {"to", {50, 50}}},
         "a line or polyline needs two endings, the start and the end"},
        {{{"type", "callout"}, {"endings", {"Square", "Circle"}}, {"rect", {1, 1, 90, 40}}, {"to", {200, 200}}},
         "a callout needs one ending"},
        {{{"type", "note"}}, "a note needs `at`"},
        {{{"type", "rectangle"}, {"rect", {1, 2, 3}}}, "rect must be an array of 4 numbers"},
        {{{"type", "oval"}}, "an oval needs `rect`"},
        {{{"type", "callout"}, {"rect", {1, 1, 90, 40}}}, "a callout (the point it points at) needs `to`"},
        {{{"type", "caret"}}, "a caret (the insertion point on the baseline) needs `at`"},
        {{{"type", "stamp"}}, "a stamp (its centre) needs `at`"},
        {{{"type", "note"}, {"at", {1, 1}}, {"icon", "comment"}}, "unknown icon \"comment\""},
        {{{"type", "polygon"}, {"points", {{1, 2}, {3}}}}, "polygon needs `points`: an array of [x, y] points"},
        {{{"type", "cloud"}}, "cloud needs `points`: an array of [x, y] points"},
        {{{"type", "freehand_highlight"}}, "ink needs `strokes`"},
        {{{"type", "ink"}, {"strokes", {1}}}, "strokes must be an array of arrays of [x, y] points"},
        {{{"type", "highlight"}}, "highlight needs `find` (text to mark) or `quads`"},
        {{{"type", "squiggly"}, {"quads", nullptr}}, "squiggly needs `find` (text to mark) or `quads`"},
        {{{"type", "underline"}, {"quads", {{0, 0, 10, 0, 0, 10, 10}}}}, "quads must be arrays of 8 numbers"},
        {{{"type", "underline"}, {"quads", 5}}, "quads must be arrays of 8 numbers"},
        {{{"type", "highlight"}, {"find", "dog"}}, "\"dog\" was not found on page 1"},
        {{{"type", "stamp"}, {"stamp", "received"}, {"at", {100, 100}}},
         "unknown stamp \"received\" (see the tool description)"},
        {{{"type", "stamp"}, {"stamp", "void"}, {"dynamic", true}, {"at", {100, 100}}},
         "unknown stamp \"void\" (see the tool description)"},
        {{{"type", "line"}, {"from", {1, 1}}, {"to", {50, 50}}, {"fill_opacity", 0.5}},
         "fill_opacity applies to a rectangle, oval, polygon, cloud, text box, typewriter text or callout"},
        {{{"type", "rectangle"}, {"rect", {1, 1, 50, 50}}, {"text_opacity", 0.5}},
         "text_opacity applies to a text box, typewriter text or callout"},
        {{{"type", "callout"}, {"rect", {1, 1, 90, 40}}, {"to", {200, 200}}, {"border_shape", "oval"}},
         "border_shape is for a text box or typewriter text"},
        {{{"type", "rectangle"}, {"rect", {1, 1, 50, 50}}, {"color", "mauve"}},
         "\"mauve\" is not a colour (use #RRGGBB or a name)"},
        {{{"type", "replace"}, {"quads", json::array()}, {"contents", "   "}},
         "replace needs `contents`: the replacement text"},
        {{{"type", "rectangle"}, {"rect", {1, 1, 1.5, 50}}}, "invalid rectangle (too small)"},
        {{{"type", "ink"}, {"strokes", json::array()}}, "invalid drawing (no points)"},
        {{{"type", "polyline"}, {"points", json::array()}}, "invalid connected lines (they need two points)"},
        {{{"type", "highlight"}, {"quads", json::array()}}, "invalid text area (no quadrilaterals)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err_of(a.call("comment_add", with(id, c.args))), c.message) << c.args.dump();
    }
    EXPECT_EQ(a.session().get(id)->info().annotations.size(), 0u) << "nothing was added";
    // Accepted: endings null on a note, ortho false on any type.
    EXPECT_EQ(err_of(a.call("comment_add", with(id, {{"type", "note"}, {"at", {10, 10}}, {"endings", nullptr},
                                                     {"ortho", false}}))),
              "ok");
}

// The stored comment at the 1-based page and index.
dovel_annot::info::Props props(Automation& a, DocId id, std::size_t page, std::size_t index) {
    auto p = a.session().get(id)->comment_props(page - 1, index - 1);
    EXPECT_TRUE(p);
    return p ? *p : dovel_annot::info::Props{};
}

TEST(CommentAddTool, KindsAndGeometry) {
    Automation a;
    const DocId id = open(a);
    auto note = result_of(a.call("comment_add", with(id, {{"type", "note"}, {"at", {100, 92}}, {"contents", "Hi"}})));
    EXPECT_EQ(note["comment"]["index"], 1);
    EXPECT_EQ(note["comment"]["page"], 1);
    EXPECT_TRUE(note["comment"]["id"].is_string());
    EXPECT_EQ(props(a, id, 1, 1).author, "Dovel");
    const auto list = result_of(a.call("comment_list", {{"doc", id}, {"page", 1}}));
    ASSERT_EQ(list["count"], 1);
    EXPECT_EQ(list["comments"][0]["rect"], json::parse("[100, 92, 120, 112]")) << "20 x 20 below and right";
    EXPECT_EQ(list["comments"][0]["id"], note["comment"]["id"]);

    // A caret's box on the turned page; the index counts the popup of the
    // note on page 1 only there.
    auto caret = result_of(a.call("comment_add", with(id, {{"type", "caret"}, {"page", 2}, {"at", {100, 200}}})));
    EXPECT_EQ(caret["comment"]["index"], 1);
    const auto turned = result_of(a.call("comment_list", {{"doc", id}, {"page", 2}}));
    EXPECT_EQ(turned["comments"][0]["rect"], json::parse("[96, 200, 104, 208]"));

    // Ortho lines: ties are horizontal.
    struct Line {
        std::array<double, 2> to;
        std::array<double, 2> end;
    };
    for (const Line l : {Line{{50, 30}, {50, 10}}, Line{{30, 50}, {10, 50}}, Line{{30, 30}, {30, 10}}}) {
        auto r = result_of(a.call("comment_add", with(id, {{"type", "line"}, {"from", {10, 10}}, {"to", l.to},
                                                           {"ortho", true}, {"author", "Lou"}})));
        const auto index = r["comment"]["index"].get<std::size_t>();
        const auto shown = result_of(a.call("comment_list", {{"doc", id}, {"page", 1}}));
        bool seen = false;
        for (const auto& c : shown["comments"]) {
            if (c["index"] != index) continue;
            seen = true;
            EXPECT_EQ(c["author"], "Lou");
            EXPECT_EQ(c["type"], "Line");
            // The box of the moved line with the default width's margin of 2.
            const json want = {std::min(10.0, l.end[0]) - 2, std::min(10.0, l.end[1]) - 2,
                               std::max(10.0, l.end[0]) + 2, std::max(10.0, l.end[1]) + 2};
            EXPECT_EQ(c["rect"], want) << l.to[0] << "," << l.to[1];
        }
        EXPECT_TRUE(seen);
    }
    // Values outside their range are refused, not clamped into it.
    const struct {
        json args;
        std::string error;
    } out_of_range[] = {
        {{{"type", "arrow"}, {"from", {10, 10}}, {"to", {90, 90}}, {"opacity", 1.5}},
         "opacity must be between 0 and 1 (got 1.5)"},
        {{{"type", "arrow"}, {"from", {10, 10}}, {"to", {90, 90}}, {"width", -3}}, "width must be 0 or more (got -3)"},
        {{{"type", "rectangle"}, {"rect", {10, 10, 60, 40}}, {"opacity", -0.2}},
         "opacity must be between 0 and 1 (got -0.2)"},
        {{{"type", "rectangle"}, {"rect", {10, 10, 60, 40}}, {"fill_opacity", 2}},
         "fill_opacity must be between 0 and 1 (got 2)"},
    };
    for (const auto& c : out_of_range) {
        auto refused = a.call("comment_add", with(id, c.args));
        ASSERT_FALSE(refused) << c.error;
        EXPECT_EQ(refused.error().kind(), error::ToolError::Kind::Argument);
        EXPECT_EQ(refused.error().message(), c.error);
    }
    auto arrow = result_of(a.call("comment_add", with(id, {{"type", "arrow"}, {"from", {10, 10}}, {"to", {90, 90}},
                                                           {"opacity", 1}, {"width", 0}})));
    const auto arrow_props = props(a, id, 1, arrow["comment"]["index"].get<std::size_t>());
    ASSERT_TRUE(arrow_props.line_endings);
    EXPECT_EQ((*arrow_props.line_endings)[1], dovel_annot::types::LineEnding::OpenArrow);
    EXPECT_EQ(arrow_props.opacity, 1);
    EXPECT_EQ(arrow_props.border_width, 0);

    auto square = result_of(a.call("comment_add", with(id, {{"type", "rectangle"}, {"rect", {10, 10, 60, 40}},
                                                            {"fill", "blue"}, {"fill_opacity", 0.25},
                                                            {"opacity", 0}})));
    const auto square_props = props(a, id, 1, square["comment"]["index"].get<std::size_t>());
    EXPECT_EQ(square_props.opacity, 0);
    EXPECT_EQ(square_props.fill_opacity, 0.25);
    EXPECT_TRUE(square_props.has_fill);

    auto cloud = result_of(a.call("comment_add", with(id, {{"type", "cloud"}, {"points", {{10, 10}, {80, 12}, {40, 60}}},
                                                           {"ortho", true}})));
    EXPECT_TRUE(cloud.contains("comment"));
    auto ink = result_of(a.call("comment_add", with(id, {{"type", "ink"}, {"strokes", {{{1, 1}, {5, 9}, {9, 1}},
                                                                                         {{20, 20}, {30, 30}}}}})));
    EXPECT_EQ(ink["undo"], "Add drawing");
}

TEST(CommentAddTool, MarkupByFindAndQuads) {
    Automation a;
    const DocId id = open(a);
    auto first = result_of(a.call("comment_add", with(id, {{"type", "highlight"}, {"find", "THE"}})));
    EXPECT_EQ(first["comment"]["lines"], 1);
    auto all = result_of(a.call("comment_add", with(id, {{"type", "underline"}, {"find", "the"}, {"all", true},
                                                         {"quads", 7}})));
    EXPECT_EQ(all["comment"]["lines"], 2) << "quads is ignored beside find";
    auto quads = result_of(a.call("comment_add", with(id, {{"type", "squiggly"},
                                                           {"quads", {{72, 80, 100, 80, 72, 92, 100, 92}}}})));
    EXPECT_EQ(quads["comment"]["lines"], 1);
    const auto listed = result_of(a.call("comment_list", {{"doc", id}}));
    EXPECT_EQ(listed["count"], 3);
    for (const auto& c : listed["comments"]) {
        if (c["index"] == quads["comment"]["index"]) {
            EXPECT_EQ(c["rect"], json::parse("[72, 80, 100, 92]"));
        }
    }
    auto replace = result_of(a.call("comment_add", with(id, {{"type", "replace"}, {"find", "cat"}, {"contents", "dog"},
                                                              {"author", "Ann"}, {"color", "#0000FF"}})));
    EXPECT_EQ(replace["comment"], json::parse(R"({"page": 1, "type": "replace"})"));
    EXPECT_EQ(replace["undo"], "Replace text");
    // The strike-out is listed as a group member of the caret, which holds
    // the new text.
    const auto after = result_of(a.call("comment_list", {{"doc", id}}));
    EXPECT_EQ(after["count"], 4);
    bool caret = false;
    for (const auto& c : after["comments"]) {
        if (c["type"] != "Caret") continue;
        caret = true;
        EXPECT_EQ(c["contents"], "dog");
        EXPECT_EQ(c["author"], "Ann");
        EXPECT_EQ(c["intent"], "Replace");
        EXPECT_EQ(c["color"], "#0000FF") << "the caret takes the strikethrough's colour";
        ASSERT_EQ(c["group"].size(), 1u);
        EXPECT_EQ(c["group"][0]["type"], "StrikeOut");
    }
    EXPECT_TRUE(caret);
}

TEST(CommentAddTool, StampNamesAndAttachments) {
    Automation a;
    const DocId id = open(a);
    for (const char* name : {"Sign Here", "sign_here", "SIGNHERE"}) {
        const auto r = a.call("comment_add", with(id, {{"type", "stamp"}, {"stamp", name}, {"at", {300, 300}}}));
        // Stamps are refused by the appearance layer until it draws them.
        EXPECT_NE(err_of(r).find("unknown stamp"), 0u) << name;
    }
    const dovel_testing::TempDir dir;
    const auto path = dir / "notes.txt";
    dovel_testing::write_file(path, "abc", 3);
    auto attached = result_of(a.call("comment_add", with(id, {{"type", "attachment"}, {"at", {50, 50}},
                                                              {"path", path.string()}, {"icon", "graph"}})));
    EXPECT_EQ(attached["undo"], "Add file attachment");
    const auto p = props(a, id, 1, attached["comment"]["index"].get<std::size_t>());
    EXPECT_EQ(p.subtype, "FileAttachment");
    EXPECT_EQ(err_of(a.call("comment_add", with(id, {{"type", "attachment"}, {"at", {50, 50}},
                                                     {"path", path.string()}, {"icon", "pin"}}))),
              "unknown icon \"pin\" (PushPin, Paperclip, Graph, Tag)");
}

}  // namespace comment_add_test
}  // namespace dovel_automation
