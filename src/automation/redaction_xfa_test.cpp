// Redaction of a dynamic XFA form as a user meets it: the form opens laid out
// from its template, so the page a user sees and marks is the layout's.
// Applying keeps every word of that page outside the marks, takes the XFA
// out (its template and data hold the marked words too), and leaves no
// object of the saved file holding a marked word, nor the placeholder page
// the layout replaced, which the structure tree (/Pg, /StmOwn), a bookmark
// and the open action still name. Removing hidden information drops that
// page the same way.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/mcp.h"
#include "automation/mcp_call_testing.h"
#include "engine/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/qpdf_objects.h"
#include "testing/word_order.h"
#include "xfa/pdf/strip.h"

namespace dovel_automation::redaction_xfa_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Two lines of text the template draws and two text fields whose values the
// data holds ("Zulu", "Yankee").
std::string form() {
    return "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
           "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet>"
           "<pageArea><contentArea x=\"50\" y=\"50\" w=\"500\" h=\"700\"/><medium short=\"612\" long=\"792\"/>"
           "</pageArea></pageSet>"
           "<draw name=\"d1\" w=\"400\" h=\"20\"><value><text>Alpha Bravo Charlie</text></value></draw>"
           "<draw name=\"d2\" w=\"400\" h=\"20\"><value><text>Delta Echo Foxtrot</text></value></draw>"
           "<field name=\"who\" w=\"200\" h=\"20\"><ui><textEdit/></ui></field>"
           "<field name=\"where\" w=\"200\" h=\"20\"><ui><textEdit/></ui></field>"
           "</subform></template><xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data>"
           "<form1><who>Zulu</who><where>Yankee</where></form1></xfa:data></xfa:datasets></xdp:xdp>";
}

// The form behind a placeholder page that names the marked words too; the
// structure tree, a bookmark and the open action point at that page, and
// the catalog has metadata to remove.
std::string dynamic_form() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /StructTreeRoot 20 0 R /Outlines 30 0 R "
                "/OpenAction [3 0 R /Fit] /Metadata 9 0 R /AcroForm << /Fields [] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                "/Resources << /Font << /F1 6 0 R >> /XObject << /X 8 0 R >> >> /StructParents 0 >>");
    b.stream(4, "", form());
    b.stream(5, "", "BT /F1 12 Tf 72 700 Td /P << /MCID 0 >> BDC (Please wait: Bravo Zulu) Tj EMC ET /X Do");
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 6 0 R >> >>",
             "BT /F1 12 Tf 72 600 Td /P << /MCID 0 >> BDC (Placeholder Bravo) Tj EMC ET");
    b.stream(9, "/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    b.object(20, "<< /Type /StructTreeRoot /K [21 0 R 22 0 R] >>");
    b.object(21, "<< /Type /StructElem /S /P /P 20 0 R /Pg 3 0 R /K 0 >>");
    b.object(22, "<< /Type /StructElem /S /Figure /P 20 0 R /K << /Type /MCR /MCID 0 /Stm 8 0 R /StmOwn 3 0 R >> >>");
    b.object(30, "<< /Type /Outlines /First 31 0 R /Last 31 0 R /Count 1 >>");
    b.object(31, "<< /Title (Start) /Parent 30 0 R /Dest [3 0 R /Fit] >>");
    return b.build();
}

std::optional<dovel_testing::BoxPage> page_one(const fs::path& file) {
    const auto run = dovel_testing::run_tool(
        {"pdftotext", "-bbox", "-cropbox", "-enc", "UTF-8", "-f", "1", "-l", "1", file.string(), "-"});
    if (run.exit_code != 0) return std::nullopt;
    return dovel_testing::bbox_page(run.out);
}

std::map<std::string, int> counted(const dovel_testing::BoxPage& page) {
    std::map<std::string, int> out;
    for (const auto& w : page.words) ++out[w.text];
    return out;
}

// The opened form, its page as shown and the file it saves to.
struct Opened {
    mcp::McpServer server;
    dovel_testing::TempDir dir;
    DocId id = 0;
    dovel_testing::BoxPage shown;

    bool open() {
        const std::string pdf = dynamic_form();
        auto opened = server.automation().session().open(
            "form.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()),
            std::nullopt);
        if (!opened) return false;
        id = *opened;
        const auto* d = server.automation().session().get(id);
        EXPECT_TRUE(d->xfa_report) << "the form opens laid out";
        const fs::path file = dir / "shown.pdf";
        if (!dovel_testing::write_file(file, d->file_bytes->data(), d->file_bytes->size())) return false;
        auto page = page_one(file);
        if (!page) return false;
        shown = std::move(*page);
        return true;
    }

    Json must(const std::string& tool, const Json& args) {
        auto r = mcp_testing::call(server, tool, args);
        EXPECT_TRUE(r) << tool << ": " << (r ? "" : r.error());
        return r.value_or(Json::object());
    }

    // Saved in full: qpdf --check passes; the strings and decoded streams of
    // every object holding one of the words.
    std::vector<std::pair<std::string, std::string>> saved_holding(const std::vector<std::string>& words,
                                                                   const fs::path& out) {
        must("doc_save", {{"doc", id}, {"path", out.string()}});
        const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        const auto dump =
            dovel_testing::run_tool({"qpdf", "--json", "--json-stream-data=inline", "--json-key=qpdf", out.string()});
        const Json json = Json::parse(dump.out, nullptr, false);
        if (json.is_discarded() || !json.contains("qpdf") || json["qpdf"].size() < 2) return {{"<unreadable>", ""}};
        return dovel_testing::qpdf_holders(json["qpdf"][1], words);
    }
};

bool have_tools() { return dovel_testing::have_tool("pdftotext") && dovel_testing::have_tool("qpdf"); }

TEST(RedactXfa, MarksOnTheLaidOutPageLeaveNothingBehind) {
    if (!have_tools()) GTEST_SKIP() << "pdftotext or qpdf not installed; skipping";
    Opened o;
    ASSERT_TRUE(o.open());
    const std::vector<std::string> marked = {"Bravo", "Zulu"};  // drawn text, a field value from the data
    for (const std::string& word : marked) {
        const auto w = std::find_if(o.shown.words.begin(), o.shown.words.end(),
                                    [&](const auto& b) { return b.text == word; });
        ASSERT_NE(w, o.shown.words.end()) << word << " is on the page as shown";
        o.must("redact_mark", {{"doc", o.id}, {"page", 1}, {"rect", {w->x0, w->y0, w->x1, w->y1}}});
    }
    const Json applied = o.must("redact_apply", {{"doc", o.id}});
    EXPECT_EQ(applied["applied"], 2);
    const auto* d = o.server.automation().session().get(o.id);
    EXPECT_FALSE(dovel_xfa::pdf::strip::xfa_shape(d->editor->cos)) << "a static form now: the XFA data went";

    const fs::path out = o.dir / "redacted.pdf";
    EXPECT_EQ(o.saved_holding({"Bravo", "Zulu", "Please", "Placeholder"}, out),
              (std::vector<std::pair<std::string, std::string>>{}));
    const auto after = page_one(out);
    ASSERT_TRUE(after);
    auto kept = counted(o.shown);
    for (const std::string& word : marked) kept.erase(word);
    EXPECT_EQ(counted(*after), kept) << "every word outside the marks stays";
    EXPECT_EQ(kept.size(), 6u);
}

TEST(RedactXfa, RemovingHiddenInformationDropsTheReplacedPage) {
    if (!have_tools()) GTEST_SKIP() << "pdftotext or qpdf not installed; skipping";
    Opened o;
    ASSERT_TRUE(o.open());
    const Json removed = o.must("doc_remove_hidden", {{"doc", o.id}, {"categories", {"metadata"}}});
    EXPECT_GE(removed.value("removed", 0), 1);

    const fs::path out = o.dir / "sanitised.pdf";
    EXPECT_EQ(o.saved_holding({"Please", "Placeholder"}, out), (std::vector<std::pair<std::string, std::string>>{}));
    const auto after = page_one(out);
    ASSERT_TRUE(after);
    EXPECT_EQ(counted(*after), counted(o.shown));
}

}  // namespace
}  // namespace dovel_automation::redaction_xfa_test
