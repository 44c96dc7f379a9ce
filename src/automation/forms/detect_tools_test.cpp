// form_detect_fields through the dispatch: its arguments, the JSON it
// reports, proposing without changing anything, adding in one undo step,
// and the saved file as qpdf reads it.
#include "automation/forms/detect_tools.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "automation/json.h"
#include "engine/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace detect_tools_test {

using nlohmann::json;

// One session and the id of its document, filled in by open_form.
struct Opened {
    Automation a;
    std::int64_t id = 0;
};

// Page 1: a labelled rule, a comb row of 6 cells with its label, a check
// square and a rule starting at x 10.125; page 2 draws nothing.
void open_form(Opened& o) {
    // The positions are chosen so the expected rectangles can be worked out by hand. The comb's
    // cells are 12 wide and start at 110, so six of them end at 110 + 72 = 182. The last rule has
    // no label and uneven ends, which tests the made-up name and the rounding.
    const std::string content =
        "BT /F 10 Tf 72 700 Td (Name:) Tj ET 110 698 m 300 698 l S\n"
        "BT /F 10 Tf 72 653 Td (ID) Tj ET 110 650 12 14 re 122 650 12 14 re 134 650 12 14 re "
        "146 650 12 14 re 158 650 12 14 re 170 650 12 14 re S\n"
        "110 600 10 10 re S BT /F 10 Tf 125 602 Td (Agree) Tj ET\n"
        "10.125 300 m 200.3349 300 l S\n";
    // The second page has empty content, so a test can ask for a page where nothing is found.
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::helvetica_pages({content, ""});
    const std::string text = b.build();
    auto id = o.a.session().open("f.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt);
    ASSERT_TRUE(id);
    o.id = static_cast<std::int64_t>(*id);
}

std::string err(const Output& r) { return r ? "ok" : r.error().message(); }
// Gives a JSON null for a failure, so a comparison fails instead of reading a missing value.
json result(const Output& r) { return r ? std::get<json>(r->front()) : json(); }
// The document must be open, since the pointer from get is used without a check.
std::size_t undo_count(const Opened& o) {
    return o.a.session().get(static_cast<std::uint64_t>(o.id))->editor->undo.size();
}

// A text field on a rule starts 1 above it and is 16 high: the rule at 698 gives 699 to 715, the
// one at 300 gives 301 to 317. The colon of the label is dropped from the name, and the unlabelled
// rule gets Text1.
const json kExpected = json::parse(R"([
  {"kind": "text", "name": "Name", "page": 1, "rect": [110, 699, 300, 715]},
  {"comb": 6, "kind": "text", "name": "ID", "page": 1, "rect": [110, 650, 182, 664]},
  {"kind": "checkbox", "name": "Agree", "page": 1, "rect": [110, 600, 120, 610]},
  {"kind": "text", "name": "Text1", "page": 1, "rect": [10.13, 301, 200.33, 317]}
])");

TEST(FormDetectFieldsTool, ArgumentRefusalsChangeNothing) {
    Opened o;
    open_form(o);
    EXPECT_EQ(err(o.a.call("form_detect_fields", {{"doc", o.id}, {"add", "yes"}})), "add must be true or false");
    EXPECT_EQ(err(o.a.call("form_detect_fields", {{"doc", o.id}, {"add", 1}})), "add must be true or false");
    // Pages count from 1 and the document has two, so 0 and 3 lie just outside the range at either
    // end.
    EXPECT_NE(err(o.a.call("form_detect_fields", {{"doc", o.id}, {"pages", {0}}})), "ok");
    EXPECT_NE(err(o.a.call("form_detect_fields", {{"doc", o.id}, {"pages", {3}}})), "ok");
    EXPECT_NE(err(o.a.call("form_detect_fields", {{"doc", 99}})), "ok");
    EXPECT_EQ(undo_count(o), 0u);
}

TEST(FormDetectFieldsTool, ProposesThenAddsInOneStep) {
    Opened o;
    open_form(o);
    // Proposing must give the same list as adding does later, with the undo list still empty.
    auto proposed = o.a.call("form_detect_fields", {{"doc", o.id}, {"add", false}});
    ASSERT_TRUE(proposed) << err(proposed);
    EXPECT_EQ(result(proposed), json({{"fields", kExpected}}));
    EXPECT_EQ(undo_count(o), 0u);

    // add is left at its default of true here, yet finding nothing must not make an undo step.
    auto none = o.a.call("form_detect_fields", {{"doc", o.id}, {"pages", {2}}});
    ASSERT_TRUE(none);
    EXPECT_EQ(result(none), json({{"fields", json::array()}}));
    EXPECT_EQ(undo_count(o), 0u);

    // Nulls must act like absent arguments: no limit on the pages, and add taken as true. Four
    // fields still make a single step.
    auto added = o.a.call("form_detect_fields", {{"doc", o.id}, {"pages", nullptr}, {"add", nullptr}});
    ASSERT_TRUE(added) << err(added);
    EXPECT_EQ(result(added), json({{"fields", kExpected}}));
    EXPECT_EQ(undo_count(o), 1u);
    const auto* doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    ASSERT_TRUE(doc && doc->fields);
    EXPECT_EQ(doc->fields->size(), 4u);

    // The blanks now have fields on them, so a second run must find none and leave the undo list
    // alone.
    auto again = o.a.call("form_detect_fields", {{"doc", o.id}});
    ASSERT_TRUE(again);
    EXPECT_EQ(result(again), json({{"fields", json::array()}}));
    EXPECT_EQ(undo_count(o), 1u);
}

// The added fields in the saved file: qpdf finds no fault and lists them by
// the names reported.
TEST(FormDetectFieldsTool, SavedFieldsPassQpdf) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    Opened o;
    open_form(o);
    auto added = o.a.call("form_detect_fields", {{"doc", o.id}});
    ASSERT_TRUE(added) << err(added);
    ASSERT_EQ(result(added)["fields"].size(), 4u) << result(added).dump();
    dovel_testing::TempDir dir;
    const auto saved = dir / "detected.pdf";
    auto written = o.a.call("doc_save", {{"doc", o.id}, {"path", saved.string()}});
    ASSERT_TRUE(written) << err(written);
    // qpdf also returns a nonzero code for warnings, so 0 means it had nothing to report.
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", saved.string()}).exit_code, 0);
    auto listed = dovel_testing::run_tool({"qpdf", "--json", "--json-key=acroform", saved.string()});
    ASSERT_EQ(listed.exit_code, 0);
    std::set<std::string> names;
    const json read = json::parse(listed.out);
    // Sets are compared because the order in which qpdf lists the fields doesn't matter here.
    for (const auto& f : read["acroform"]["fields"]) names.insert(f["fullname"].get<std::string>());
    std::set<std::string> reported;
    // A named copy keeps the array alive while the loop walks it.
    const json answer = result(added);
    for (const auto& f : answer["fields"]) reported.insert(f["name"].get<std::string>());
    EXPECT_EQ(names, reported) << listed.out.substr(0, 1500);
    // A set drops duplicates, so a size of 4 shows that the four reported names differ.
    EXPECT_EQ(reported.size(), 4u);
}

}  // namespace detect_tools_test
}  // namespace dovel_automation
