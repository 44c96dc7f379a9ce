// The document information report: its keys, the model's lists as JSON, and
// doc_info / doc_inspect over the MCP server.
#include "automation/info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "automation/destinations.h"
#include "automation/json.h"
#include "automation/mcp.h"
#include "automation/summary.h"
#include "engine/session.h"
#include "render/inspect/core.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace info_test {

using nlohmann::json;
namespace model = dovel_render::inspect::model;

// Takes the size as the viewer sees it and swaps the box's sides for a quarter turn: page(612,
// 792, 90) has the box {0, 0, 792, 612} but keeps width 612 and height 792.
model::PageInfo page(float w, float h, std::uint16_t rotation = 0) {
    model::PageInfo p;
    p.box = rotation == 90 || rotation == 270 ? model::Rect4{0, 0, h, w} : model::Rect4{0, 0, w, h};
    p.width = w;
    p.height = h;
    p.rotation = rotation;
    p.label = "i";
    return p;
}

TEST(InfoReport, EmptyDocumentHasEveryKey) {
    dovel_engine::document::Document doc;
    doc.info_for_change().version = "1.7";
    const json out = dovel_automation::json::info(doc);
    // In sorted order, as iterating a nlohmann object yields its keys. Comparing the whole vector
    // catches a key too many as well as one missing, so a new report key has to be added here in
    // its sorted place.
    const std::vector<std::string> keys = {
        "annotations", "attachments", "author", "creator", "custom", "document", "fields", "file_size",
        "fonts", "has_javascript", "keywords", "layer_order", "layers", "links", "open_destination",
        "outline", "outline_more", "pages", "pdf_version", "portfolio", "producer", "repairs",
        "security", "subject", "tagged", "title", "transitions", "unreadable_objects", "warnings",
        "xfa", "xfa_layout", "xfa_scripts_off", "xfa_warnings"};
    std::vector<std::string> got;
    for (const auto& [k, v] : out.items()) got.push_back(k);
    EXPECT_EQ(got, keys);
    // Single values that are absent are null, while the lists checked below are empty arrays.
    for (const char* k : {"title", "author", "subject", "keywords", "creator", "producer", "xfa",
                          "xfa_layout", "portfolio", "open_destination"}) {
        EXPECT_TRUE(out[k].is_null()) << k;
    }
    EXPECT_EQ(out["custom"], json::array());
    EXPECT_EQ(out["unreadable_objects"], json::array());
    // There is no opened_as_owner here, because a document without a security summary does not get
    // that key.
    EXPECT_EQ(out["security"], (json{{"protected", false}}));
}

// Fills the model by hand, with indexes past their lists, absent optionals and non-finite numbers
// among the ordinary values, and checks what each becomes in the report.
TEST(InfoReport, ListsOfTheModel) {
    dovel_engine::document::Document doc;
    auto& m = doc.info_for_change();
    // The infinite width of the second page has to come out as null.
    m.pages = {page(612, 792, 90), page(std::numeric_limits<float>::infinity(), 792)};
    m.pages[0].label = "ii";

    model::Annotation rotated;  // no-rotate, on the page rotated by 90
    rotated.page = 0;
    rotated.subtype = "Text";
    rotated.no_rotate = true;
    rotated.rect = {100, 700, 150, 720};
    rotated.reply_to_name = "parent-nm";
    // The report gives the parent's name, not this index pair; both are set so that a mix-up would
    // show.
    rotated.in_reply_to = std::pair<std::size_t, std::size_t>{0, 3};
    model::Annotation beyond;  // its page is past the page list
    // With two pages, index 5 has no PageInfo: the rotation counts as 0, the rectangle comes
    // through unchanged and the page is reported as 6.
    beyond.page = 5;
    beyond.subtype = "Square";
    beyond.rect = {10.5f, 20, 30, 40};
    m.annotations = {rotated, beyond};

    // Page index 7 is past the list as well, so the link is reported on page 8 with its rectangle
    // as given.
    m.links = {model::Link{7, 0, {1, 2, 3, 4}, {}, model::LinkTarget{model::LinkTarget::Uri{"https://example.com/"}}}};

    m.layers.resize(5);
    for (std::size_t i = 0; i < 5; ++i) m.layers[i].name = "L" + std::to_string(i);
    // One flag on each of two layers, so that swapping "visible" and "initial" would fail the
    // checks.
    m.layers[1].visible = true;
    m.layers[2].default_visible = true;
    // The three cases of a row: a layer index past the 5 layers, a text label, and a layer that
    // exists. The depths 1, 0, 2 show that rows keep their order and are not sorted.
    m.layer_order = {{std::size_t{7}, 1}, {std::string("Label"), 0}, {std::size_t{1}, 2}};

    model::PageTransition t;
    t.page = 1;
    // 1.5 is exact in binary, so the float compares equal to the double in the expected JSON. The
    // NaN scale becomes null, as do the style, direction and advance left unset.
    t.duration = 1.5f;
    t.scale = std::numeric_limits<float>::quiet_NaN();
    m.transitions = {t};

    model::Field field;
    field.name = "a.b";
    field.kind = model::FieldKind::Combo;
    field.page = 1;
    // The second field is left at its defaults, which gives the kind "Unknown" and a null page.
    m.fields = {field, model::Field{}};

    model::Attachment doc_file;
    doc_file.name = "a.txt";
    doc_file.size = 12;
    doc_file.source = model::Attachment::EmbeddedFile{"key1"};
    model::Attachment annot_file;
    annot_file.name = "b.txt";
    // An attachment from an annotation has no key, and its size is left unset, so both are null in
    // the report.
    annot_file.source = model::Attachment::AnnotationFile{0, 1};
    m.attachments = {doc_file, annot_file};
    // The initial attachment is index 1, "b.txt", and view 1 is "tile".
    m.portfolio = model::Portfolio{1, 1};
    // Page index 9 does not exist: the report says page 10 with a null destination.
    m.open_destination = std::pair<std::size_t, model::DestView>{9, model::DestView{model::DestView::Fit{}}};
    m.custom_properties = {{"Dept", "R&D"}};
    // A value that is present but false, which must give "static" and not null.
    m.xfa_dynamic = false;

    model::FontInfo font;
    font.name = "ABCDEF+Helvetica";
    font.subtype = "TrueType";
    font.subset = true;
    font.substitute = "Helvetica";
    m.fonts = {font};
    // Warnings, then pages, then fields: the report shows 2 pages and 3 fields.
    doc.xfa_report = dovel_xfa::Report{{"w1"}, 2, 3};

    const json out = dovel_automation::json::info(doc);
    // The expected value stands in parentheses because braces do not shield commas from the
    // preprocessor; without them the macro would see too many arguments.
    EXPECT_EQ(out["pages"][0], (json{{"height", 792.0}, {"label", "ii"}, {"page", 1}, {"rotation", 90},
                                     {"width", 612.0}}));
    EXPECT_TRUE(out["pages"][1]["width"].is_null());

    const json& a0 = out["annotations"][0];
    EXPECT_EQ(a0["in_reply_to"], "parent-nm");
    EXPECT_EQ(a0["type"], "Text");
    // [100, 720, 120, 770] in user space, then in the view of the rotated page.
    const auto user = rotated.shown_rect(90);
    // The rectangle, 50 wide and 20 high, turns about its upper left corner (100, 720) and becomes
    // 20 wide and 50 high.
    EXPECT_EQ(user, (model::Rect4{100, 720, 120, 770}));
    // The expected rectangle comes from view_rect itself, so this checks that the report applies
    // both steps in the right order, not the arithmetic of view_rect.
    const auto view = dovel_automation::json::view_rect(m.pages, 0, user);
    EXPECT_EQ(a0["rect"], (json{double(view[0]), double(view[1]), double(view[2]), double(view[3])}));
    EXPECT_EQ(out["annotations"][1]["rect"], (json{10.5, 20.0, 30.0, 40.0}));
    EXPECT_EQ(out["annotations"][1]["page"], 6);

    EXPECT_EQ(out["links"][0]["rect"], (json{1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(out["links"][0]["page"], 8);
    EXPECT_EQ(out["links"][0]["target"], (json{{"uri", "https://example.com/"}}));

    EXPECT_EQ(out["layers"][1], (json{{"initial", false}, {"name", "L1"}, {"visible", true}}));
    EXPECT_EQ(out["layers"][2], (json{{"initial", true}, {"name", "L2"}, {"visible", false}}));
    EXPECT_EQ(out["layer_order"], (json{{{"depth", 1}, {"layer", 8}, {"name", nullptr}},
                                        {{"depth", 0}, {"label", "Label"}},
                                        {{"depth", 2}, {"layer", 2}, {"name", "L1"}}}));

    EXPECT_EQ(out["transitions"][0],
              (json{{"direction", nullptr}, {"display", nullptr}, {"duration", 1.5}, {"horizontal", false},
                    {"inward", false}, {"opaque", false}, {"page", 2}, {"scale", nullptr}, {"style", nullptr}}));
    EXPECT_EQ(out["fields"][0], (json{{"has_actions", false}, {"kind", "Combo"}, {"name", "a.b"}, {"page", 2},
                                      {"tooltip", nullptr}, {"value", nullptr}}));
    EXPECT_EQ(out["fields"][1]["kind"], "Unknown");
    EXPECT_TRUE(out["fields"][1]["page"].is_null());
    EXPECT_EQ(out["attachments"], (json{{{"description", nullptr}, {"key", "key1"}, {"name", "a.txt"}, {"size", 12}},
                                        {{"description", nullptr}, {"key", nullptr}, {"name", "b.txt"},
                                         {"size", nullptr}}}));
    EXPECT_EQ(out["portfolio"], (json{{"initial", "b.txt"}, {"view", "tile"}}));
    EXPECT_EQ(out["open_destination"], (json{{"destination", nullptr}, {"page", 10}}));
    EXPECT_EQ(out["custom"], (json{{{"name", "Dept"}, {"value", "R&D"}}}));
    EXPECT_EQ(out["xfa"], "static");
    EXPECT_EQ(out["xfa_layout"], (json{{"fields", 3}, {"pages", 2}, {"warnings", {"w1"}}}));
    EXPECT_EQ(out["fonts"][0], (json{{"embedded", false}, {"encoding", nullptr}, {"kind", "TrueType"},
                                     {"name", "ABCDEF+Helvetica"}, {"subset", true}, {"substitute", "Helvetica"},
                                     {"substitution", nullptr}}));

    // A portfolio index past the attachments names none.
    m.portfolio = model::Portfolio{2, 3};
    // Page 0 exists, so the null destination expected below comes from converting this view and
    // not from the page check.
    m.open_destination = std::pair<std::size_t, model::DestView>{0, model::DestView{model::DestView::Top{}}};
    const json again = dovel_automation::json::info(doc);
    EXPECT_EQ(again["portfolio"], (json{{"initial", nullptr}, {"view", "custom"}}));
    EXPECT_EQ(again["open_destination"], (json{{"destination", nullptr}, {"page", 1}}));
}

// One tools/call or resources/read over the MCP server.
struct Client {
    mcp::McpServer server;
    // The id of the next request; it counts up so that no two requests of one client share an id.
    int next = 1;

    // The request goes in as a line of text and the answer is parsed from text, so the tests also
    // cover writing and reading the JSON.
    json request(const std::string& method, const json& params) {
        json r = {{"jsonrpc", "2.0"}, {"id", next++}, {"method", method}, {"params", params}};
        auto line = server.handle_line(dovel_automation::json::write_compact(r));
        EXPECT_TRUE(line);
        return *dovel_automation::json::read(*line);
    }
    // Folds the two outcomes into one value: a failed tool call gives a string starting with
    // "ERROR: ", a successful one its structured content. That is why the tests use is_object() to
    // see that a call worked.
    json call(const std::string& tool, const json& args) {
        const json response = request("tools/call", {{"name", tool}, {"arguments", args}});
        const json& result = response["result"];
        if (result.value("isError", false)) return "ERROR: " + result["content"][0]["text"].get<std::string>();
        return result["structuredContent"];
    }
};

// Two pages that inherit their size from the page tree, the second rotated by 90. /Dept is not a
// standard information key and so ends up under "custom". The outline entry points to object 4,
// the second page. No page names a font, which EveryReportRefreshesTheFonts relies on.
std::string sample_pdf() {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595.28 841.89] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    pdf.object(9, "<< /Title (Report) /Author (A. Writer) /Dept (R&D) >>");
    pdf.object(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>");
    pdf.object(21, "<< /Title (Start) /Parent 20 0 R /Dest [4 0 R /Fit] >>");
    pdf.trailer("/Info 9 0 R");
    return pdf.build();
}

TEST(InfoTools, DocInfoDocInspectAndTheResources) {
    dovel_testing::TempDir dir;
    const auto file = dir / "r.pdf";
    const std::string text = sample_pdf();
    ASSERT_TRUE(dovel_testing::write_file(file, text.data(), text.size()));
    Client c;
    // With nothing open, asking for all documents is not an error but gives an empty list.
    ASSERT_EQ(c.call("doc_inspect", json::object()), (json{{"documents", json::array()}}));
    const json opened = c.call("doc_open", {{"path", file.string()}});
    ASSERT_TRUE(opened.is_object()) << opened;
    const json info = c.call("doc_info", {{"doc", 1}});
    ASSERT_TRUE(info.is_object()) << info;
    EXPECT_EQ(info["title"], "Report");
    EXPECT_EQ(info["author"], "A. Writer");
    EXPECT_EQ(info["custom"], (json{{{"name", "Dept"}, {"value", "R&D"}}}));
    EXPECT_EQ(info["file_size"], text.size());
    EXPECT_EQ(info["document"]["doc"], 1);
    EXPECT_EQ(info["pages"].size(), 2u);
    EXPECT_EQ(info["pages"][1]["rotation"], 90);
    // The page size is held as a float, so the expected number has to pass through float too; the
    // double 595.28 would not be equal.
    EXPECT_EQ(info["pages"][0]["width"], static_cast<double>(595.28f));
    EXPECT_EQ(info["outline"].size(), 1u);
    EXPECT_EQ(info["outline"][0]["title"], "Start");
    EXPECT_EQ(info["outline"][0]["page"], 2);
    // Has to come before the file is opened a second time below, since that open takes id 2.
    EXPECT_EQ(c.call("doc_info", {{"doc", 2}}), "ERROR: no open document with id 2 (see doc_list)");
    EXPECT_EQ(c.call("doc_info", json::object()), "ERROR: doc_info: missing argument doc");

    EXPECT_EQ(c.call("doc_inspect", {{"doc", 1}}), info);
    // A number written as 2.0 is refused although its value is whole. The message is about the
    // type and not about a missing document, though document 2 is not open yet either.
    EXPECT_EQ(c.call("doc_inspect", {{"doc", 2.0}}), "ERROR: doc must be an integer");
    // Opening the same path again gives a second document with an id of its own.
    ASSERT_TRUE(c.call("doc_open", {{"path", file.string()}}).is_object());
    const json all = c.call("doc_inspect", json::object());
    ASSERT_EQ(all["documents"].size(), 2u);
    // Opening another document must leave the first one's report as it was.
    EXPECT_EQ(all["documents"][0], info);
    EXPECT_EQ(all["documents"][1]["document"]["doc"], 2);

    // The information resource gives the report indented; the session
    // resource gives doc_inspect's answer.
    const json read = c.request("resources/read", {{"uri", "dovel://doc/1/info"}});
    const auto& item = read["result"]["contents"][0];
    EXPECT_EQ(item["mimeType"], "application/json");
    EXPECT_EQ(item["text"], dovel_automation::json::write_pretty(info));
    const json session = c.request("resources/read", {{"uri", "dovel://document"}});
    // Parsed before comparing, so only the content of the session resource is checked here, while
    // the text above must match to the letter.
    EXPECT_EQ(*dovel_automation::json::read(session["result"]["contents"][0]["text"].get<std::string>()), all);
}

// The summary's structure part is read when first wanted: opening and the
// document's summary line leave it pending (where the lazy reader may read
// it), and the finished summary is the one read whole at opening.
TEST(InfoTools, APendingSummaryFinishesAsReadWholeAtOpening) {
    // Brings in what sample_pdf() lacks: page labels (the first page is "i", the second "A-5"), a
    // text annotation, a crop box on one page and a title with spaces around it.
    dovel_testing::PdfBuilder labelled;
    labelled.object(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 1 << /S /D /St 5 "
                       "/P (A-) >>] >> >>");
    labelled.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] >>");
    labelled.object(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>");
    labelled.object(4, "<< /Type /Page /Parent 2 0 R /CropBox [10 10 200 300] >>");
    labelled.object(5, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Hi) /NM (n1) >>");
    labelled.trailer("/Info << /Title (  Labels  ) /Producer (P) >>");
    std::string damaged = sample_pdf();
    const auto at = damaged.rfind("startxref");
    // Starting 10 past the last "startxref" skips its nine letters and the character after them.
    // Digits are replaced one for one, so an offset such as 1234 becomes 7777 and the file keeps
    // its length.
    for (std::size_t i = at + 10; i < damaged.size() && damaged[i] >= '0' && damaged[i] <= '9'; ++i) damaged[i] = '7';
    struct Case {
        const char* label;
        std::string bytes;
        // Whether the information should still be unread after opening. It is false for the
        // damaged file, which is not put off.
        bool pending;
    };
    std::vector<Case> cases = {
        {"outline, rotation, information", sample_pdf(), true},
        {"labels, a comment, a crop box", labelled.build(), true},
        {"cross-reference offset broken", damaged, false},
    };
    // A file the COS store repairs whose pages the whole-file reader misses:
    // the repaired document is read alone, also when put off.
    if (dovel_testing::corpus_available()) {
        // When the corpus or this file is absent, the three built cases still run.
        if (auto file = dovel_testing::read_file(dovel_testing::corpus_dir() / "large/opf_govdocs-027613.pdf")) {
            cases.push_back({"repaired, pages missed by the whole-file reader", std::string(file->begin(), file->end()),
                             true});
        }
    }
    for (const auto& c : cases) {
        // One shared buffer serves both ways of reading, so a difference between the reports
        // cannot come from the input.
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(c.bytes.begin(), c.bytes.end());
        dovel_engine::session::Session s;
        s.set_javascript_off(true);
        auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
        ASSERT_TRUE(id) << c.label;
        const auto* doc = s.get(*id);
        EXPECT_EQ(doc->info_pending(), c.pending) << c.label;
        // Checked before and after: writing the summary line must not set off the full read.
        const json line = dovel_automation::json::summary(*doc);
        EXPECT_EQ(doc->info_pending(), c.pending) << c.label;

        // The reference reads everything at once, and the session then prepares a document from
        // that result.
        auto whole = dovel_render::inspect::core::inspect(bytes, std::nullopt);
        ASSERT_TRUE(whole) << c.label;
        auto reference = s.prepare_inspected("a.pdf", bytes, *whole);
        ASSERT_TRUE(reference) << c.label;
        EXPECT_EQ(line["encrypted"], whole->encrypted) << c.label;
        EXPECT_EQ(line["pages"], whole->pages.size()) << c.label;
        // Asking for the report finishes the pending read, which the check on info_pending() below
        // confirms.
        json got = dovel_automation::json::info(*doc);
        json want = dovel_automation::json::info(*reference);
        EXPECT_FALSE(doc->info_pending()) << c.label;
        // The summary under this key carries the document's id, which says nothing about how the
        // file was read, so it is left out on both sides.
        got.erase("document");
        want.erase("document");
        EXPECT_EQ(got, want) << c.label;
        // Guards against two reports that agree only because both are empty.
        EXPECT_FALSE(got["pages"].empty()) << c.label;
    }
}

// After a content refresh the font list is read again before any report,
// whichever tool asks: doc_info, doc_inspect of one document or of all.
TEST(InfoTools, EveryReportRefreshesTheFonts) {
    dovel_testing::TempDir dir;
    const auto file = dir / "r.pdf";
    const std::string text = sample_pdf();
    ASSERT_TRUE(dovel_testing::write_file(file, text.data(), text.size()));
    // A font that the sample file does not have, so it can only vanish from the report if the list
    // is read again.
    dovel_render::inspect::model::FontInfo stale;
    stale.name = "Stale";
    const std::vector<std::pair<std::string, json>> asks = {
        {"doc_info", {{"doc", 1}}}, {"doc_inspect", {{"doc", 1}}}, {"doc_inspect", json::object()}};
    for (const auto& [tool, args] : asks) {
        // A new client for each way of asking: the first report clears the flag, so a shared
        // document would leave nothing for the later ones to refresh. It also makes the id 1 each
        // time.
        Client c;
        ASSERT_TRUE(c.call("doc_open", {{"path", file.string()}}).is_object());
        auto& doc = *c.server.automation().session().get(1);
        doc.info_for_change().fonts = {stale};
        // Set after the stale font is put in; together they stand for a document whose content
        // changed after its fonts were listed.
        doc.content_refresh_pending = true;
        json report = c.call(tool, args);
        // doc_inspect without an id wraps its reports in "documents"; taking the first gives all
        // three cases the same shape.
        if (report.contains("documents")) report = report["documents"][0];
        EXPECT_EQ(report["fonts"], json::array()) << tool << " " << args.dump();
        EXPECT_FALSE(doc.content_refresh_pending) << tool;
    }
}

TEST(InfoTools, SecurityCarriesOpenedAsOwner) {
    // The encrypted file is made by the qpdf program, so the test is skipped where that is not
    // installed.
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping";
    dovel_testing::TempDir dir;
    const auto plain = dir / "plain.pdf";
    const std::string text = sample_pdf();
    ASSERT_TRUE(dovel_testing::write_file(plain, text.data(), text.size()));
    const auto locked = dir / "locked.pdf";
    // The user password, the owner password and the key length in bits, then the limit on
    // printing; the first "--" ends the encryption options.
    const auto enc = dovel_testing::run_tool(
        {"qpdf", "--encrypt", "user", "owner", "256", "--print=low", "--", plain.string(), locked.string()});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    Client c;
    // The same file opened twice, with the user password as document 1 and the owner password as
    // document 2; the ids below depend on this order.
    ASSERT_TRUE(c.call("doc_open", {{"path", locked.string()}, {"password", "user"}}).is_object());
    ASSERT_TRUE(c.call("doc_open", {{"path", locked.string()}, {"password", "owner"}}).is_object());
    const json as_user = c.call("doc_info", {{"doc", 1}})["security"];
    const json as_owner = c.call("doc_info", {{"doc", 2}})["security"];
    EXPECT_EQ(as_user["protected"], true);
    EXPECT_EQ(as_user["opened_as_owner"], false);
    EXPECT_EQ(as_user["printing"], "low");
    EXPECT_EQ(as_owner["opened_as_owner"], true);
    // The file allows only low printing, but that limit binds the user: opened as owner, the same
    // file reports "high".
    EXPECT_EQ(as_owner["printing"], "high");
}

}  // namespace info_test
}  // namespace dovel_automation
