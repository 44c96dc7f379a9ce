// doc_flatten and doc_save's flattening of Fill & Sign items over MCP: the
// choices, the refusals, the undo step, and the saved file read back with
// qpdf.
#include "automation/flatten_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "automation/json.h"
#include "automation/mcp.h"
#include "automation/mcp_client_testing.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/qpdf_objects.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One page holding a Fill & Sign check mark (10), a square comment (11) and
// a text field's widget (12) holding "Ann", each with the same look.
std::string marked_pdf() {
    // The three annotations share form XObject 20, and each /Rect is 100 by 50 like its /BBox, so
    // the look is placed without scaling.
    dovel_testing::PdfBuilder b;
    const std::string look = "/AP <</N 20 0 R>>";
    // Object 12 is field and widget in one dictionary, which is why both the /Fields array and the
    // page's /Annots point at it.
    b.object(1, "<</Type /Catalog /Pages 2 0 R /AcroForm <</Fields [12 0 R]>>>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [10 0 R 11 0 R 12 0 R]>>")
        .object(10, "<</Type /Annot /Subtype /Stamp /Name /DVCheck /Rect [10 10 110 60] " + look + ">>")
        .object(11, "<</Type /Annot /Subtype /Square /Rect [10 100 110 150] " + look + ">>")
        .object(12, "<</Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [10 200 110 250] " + look +
                        ">>")
        .stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 100 50]", "1 0 0 rg 0 0 100 50 re f");
    return b.build();
}

using FlattenClient = testing_mcp::McpClient;

// The subtypes of the annotations the pages hold, as qpdf reads them.
std::vector<std::string> qpdf_subtypes(const fs::path& file) {
    // Both keys are needed: "pages" gives the references to the page objects, and "qpdf" holds the
    // objects those references resolve to.
    auto r = dovel_testing::run_tool({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", file.string()});
    // Failures come back as a marker entry and not as an empty list, which would look like a file
    // whose annotations are all gone.
    if (r.exit_code != 0) return {"<qpdf failed>"};
    auto objects = dovel_testing::qpdf_objects(r.out);
    // With exceptions turned off, bad JSON gives a discarded value, which the next line tests.
    auto whole = nlohmann::json::parse(r.out, nullptr, false);
    if (!objects || whole.is_discarded()) return {"<unreadable>"};
    std::vector<std::string> out;
    for (const auto& page : whole["pages"]) {
        auto dict = objects->resolve(page["object"]);
        // A page without /Annots adds nothing, so a fully flattened file gives an empty vector.
        if (!dict.is_object() || !dict.contains("/Annots")) continue;
        for (const auto& a : objects->resolve(dict["/Annots"])) {
            auto annot = objects->resolve(a);
            out.push_back(annot.is_object() ? annot.value("/Subtype", "") : "<not a dictionary>");
        }
    }
    return out;
}

TEST(DocFlatten, ChoicesAndTheirUndoLabels) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    const std::string text = marked_pdf();
    ASSERT_TRUE(dovel_testing::write_file(file, text.data(), text.size()));
    FlattenClient c;
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
    EXPECT_EQ(c.call("doc_flatten", {{"doc", 1}, {"comments", false}, {"fields", false}}),
              "ERROR: nothing to flatten");
    // A value of the wrong type is refused by name and doesn't fall back to the default of true.
    EXPECT_EQ(c.call("doc_flatten", {{"doc", 1}, {"comments", 3}}), "ERROR: comments must be true or false");
    // The second case covers null: comments is false and fields null reads as true, so only the
    // form fields are flattened. The third gives neither key, so both count as true.
    const struct {
        json args;
        const char* undo;
    } cases[] = {
        {{{"doc", 1}, {"fields", false}}, "Flatten comments"},
        {{{"doc", 1}, {"comments", false}, {"fields", nullptr}}, "Flatten form fields"},
        {{{"doc", 1}}, "Flatten"},
    };
    for (const auto& k : cases) {
        auto done = c.call("doc_flatten", k.args);
        ASSERT_TRUE(done.is_object()) << done.dump();
        EXPECT_EQ(done["undo"], k.undo) << done.dump();
        // Puts the annotations back, so that each case, and the comments-only run after the loop,
        // starts from the unflattened page.
        ASSERT_TRUE(c.call("edit_undo", {{"doc", 1}}).is_object());
    }
    // Comments only: the stamp and the square are baked in, the widget stays.
    ASSERT_TRUE(c.call("doc_flatten", {{"doc", 1}, {"fields", false}}).is_object());
    const auto out = dir / "flat.pdf";
    ASSERT_TRUE(c.call("doc_save", {{"doc", 1}, {"path", out.string()}}).is_object());
    // The skip comes this late so that the checks made over MCP still run on a machine without
    // qpdf.
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
    EXPECT_EQ(qpdf_subtypes(out), (std::vector<std::string>{"/Widget"}));
}

TEST(DocSave, FlattenFillSignBakesTheItemsFirst) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    const std::string text = marked_pdf();
    ASSERT_TRUE(dovel_testing::write_file(file, text.data(), text.size()));
    FlattenClient c;
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
    // A refused write keeps the flattening, undoable, and the document dirty.
    auto refused = c.call("doc_save", {{"doc", 1}, {"path", dir.path().string()}, {"flatten_fill_sign", true}});
    ASSERT_TRUE(refused.is_string());
    auto info = c.call("doc_info", {{"doc", 1}});
    EXPECT_EQ(info["document"]["undo"], "Flatten Fill & Sign") << info.dump();
    EXPECT_EQ(info["document"]["dirty"], true) << info.dump();
    // Takes the first flattening back, so the save below has a check mark to flatten again and its
    // undo label comes from that second run.
    ASSERT_TRUE(c.call("edit_undo", {{"doc", 1}}).is_object());

    const auto out = dir / "signed.pdf";
    auto saved = c.call("doc_save", {{"doc", 1}, {"path", out.string()}, {"flatten_fill_sign", true}});
    ASSERT_TRUE(saved.is_object()) << saved.dump();
    EXPECT_EQ(saved["document"]["undo"], "Flatten Fill & Sign");
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
    // Only the check mark, object 10, is gone. The square stays here, whereas doc_flatten with
    // comments on bakes it in too, so the two lists differ by "/Square".
    EXPECT_EQ(qpdf_subtypes(out), (std::vector<std::string>{"/Square", "/Widget"}));
}

}  // namespace
}  // namespace dovel_automation
