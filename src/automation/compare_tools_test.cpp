// The document comparison tools through the dispatch: argument order and
// errors, limits, the listed changes, the marking and the report file.
#include "automation/compare_tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "compare/compare.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/word_order.h"

namespace dovel_automation {
namespace compare_tools_test {

using nlohmann::json;

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Uses EXPECT because ASSERT needs a function returning void. After recording the failure it hands
// back a null value, so the front of a failed result is never read.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// Goes through doc_create as a caller would and returns the document number still as JSON, ready
// to be put into the arguments of the next call.
json made(Automation& a, const std::string& text) {
    return only_json(a.call("doc_create", {{"from", "text"}, {"text", text}}))["doc"];
}

// Words "w0 w1 ..." with every other one changed in the newer copy.
std::pair<std::string, std::string> many_changes(int n) {
    std::string a, b;
    // Builds 2 * n words with the odd ones changed: n = 2 gives w0 w1 w2 w3 against w0 x1 w2 x3.
    // The unchanged word between two changed ones keeps neighbouring changes from merging, so n is
    // also the number of changes.
    for (int i = 0; i < 2 * n; ++i) {
        a += "w" + std::to_string(i) + " ";
        b += (i % 2 ? "x" : "w") + std::to_string(i) + " ";
    }
    return {a, b};
}

// Runs each bad argument set through the tools it applies to and checks the exact message. One of
// the two documents is closed again first, so its number is one that used to be valid.
TEST(DocCompareTool, ArgumentsInTheirOrder) {
    Automation a;
    const json doc = made(a, "one two three");
    const json closed = made(a, "gone");
    ASSERT_TRUE(a.call("doc_close", {{"doc", closed}, {"discard_changes", true}}));
    struct Case {
        const char* what;
        json args;
        std::string error;
    };
    // (Missing and mistyped arguments are refused by the dispatcher against
    // the catalogue before a tool runs.)
    const std::vector<Case> cases = {
        {"other negative", {{"doc", doc}, {"other", -1}}, "no open document -1"},
        {"other closed", {{"doc", doc}, {"other", closed}}, fmt::format("no open document {}", closed.get<int>())},
        {"limit fractional", {{"doc", doc}, {"other", doc}, {"limit", 2.5}}, "limit must be an integer"},
        {"visual a string", {{"doc", doc}, {"other", doc}, {"visual", "yes"}}, "visual must be true or false"},
    };
    for (const auto& c : cases) {
        for (const char* tool : {"doc_compare", "doc_compare_mark", "doc_compare_report"}) {
            // The expected message tells which cases concern all three tools: limit and visual are
            // read by doc_compare alone, so the other two skip those cases.
            const bool common = c.error.find("limit") == std::string::npos && c.error.find("visual") == std::string::npos;
            if (!common && std::string_view(tool) != "doc_compare") continue;
            json args = c.args;
            // A path that can't be written, so nothing lands anywhere.
            if (std::string_view(tool) == "doc_compare_report") args["path"] = "/proc/compare-report.pdf";
            auto r = a.call(tool, args);
            ASSERT_FALSE(r) << c.what << " " << tool;
            EXPECT_EQ(r.error().message(), c.error) << c.what << " " << tool;
        }
    }
    // "other" errors are argument errors; a refused comparison is a failure.
    auto neg = a.call("doc_compare", {{"doc", doc}, {"other", -1}});
    EXPECT_EQ(neg.error().kind(), error::ToolError::Kind::Argument);
}

// Compares a document with itself, which must give zero counts and empty arrays, with the words
// still counted as 4 on either side. Marking the same pair must then change nothing.
TEST(DocCompareTool, SelfComparisonIsIdentical) {
    Automation a;
    const json doc = made(a, "the same words twice");
    const json r = only_json(a.call("doc_compare", {{"doc", doc}, {"other", doc}, {"visual", true}}));
    EXPECT_EQ(r, json({{"changes", json::array()}, {"deleted", 0}, {"identical", true}, {"inserted", 0},
                       {"new_words", 4}, {"old_words", 4}, {"replaced", 0}, {"visual", json::array()}}));
    const json marked = only_json(a.call("doc_compare_mark", {{"doc", doc}, {"other", doc}}));
    EXPECT_EQ(marked, json({{"comments", 0}}));
    EXPECT_TRUE(a.session().get(doc.get<std::uint64_t>())->info().annotations.empty());
    // Marking without changes must not leave an empty undo step behind, so there is nothing to
    // undo.
    EXPECT_FALSE(a.session().undo(doc.get<std::uint64_t>()).has_value());
}

// beta becomes delta and epsilon is added at the end, which makes one replacement and one
// insertion, with 3 old words and 4 new.
TEST(DocCompareTool, ChangesAndLimits) {
    Automation a;
    const json old_doc = made(a, "alpha beta gamma");
    const json new_doc = made(a, "alpha delta gamma epsilon");
    const json r = only_json(a.call("doc_compare", {{"doc", new_doc}, {"other", old_doc}}));
    EXPECT_EQ(r["identical"], false);
    EXPECT_EQ(r["replaced"], 1);
    EXPECT_EQ(r["inserted"], 1);
    EXPECT_EQ(r["old_words"], 3);
    EXPECT_EQ(r["new_words"], 4);
    ASSERT_EQ(r["changes"].size(), 2u);
    const json& first = r["changes"][0];
    EXPECT_EQ(first["kind"], "replaced");
    EXPECT_EQ(first["old"]["text"], "beta");
    EXPECT_EQ(first["new"]["text"], "delta");
    EXPECT_EQ(first["new"]["page"], 1);
    ASSERT_EQ(first["new"]["rects"].size(), 1u);
    // Rounding a coordinate again must give it back, which shows it already had at most two
    // decimals.
    for (const json& v : first["new"]["rects"][0]) {
        const double x = v.get<double>();
        EXPECT_DOUBLE_EQ(x, std::round(x * 100) / 100);
    }
    EXPECT_EQ(r["changes"][1]["kind"], "inserted");
    EXPECT_EQ(r["changes"][1]["old"]["text"], "");
    EXPECT_EQ(r["changes"][1]["old"]["rects"], json::array());

    // Limits below 1 act as 1. The counts must stay at the full totals though only the first
    // change is listed.
    for (json limit : {json(0), json(1), json(-5)}) {
        const json one_change =
            only_json(a.call("doc_compare", {{"doc", new_doc}, {"other", old_doc}, {"limit", limit}}));
        EXPECT_EQ(one_change["changes"].size(), 1u) << limit;
        EXPECT_EQ(one_change["replaced"], 1);
        EXPECT_EQ(one_change["inserted"], 1);
    }
}

TEST(DocCompareTool, FiveHundredChangesListedByDefault) {
    Automation a;
    const auto [old_text, new_text] = many_changes(600);
    const json old_doc = made(a, old_text);
    const json new_doc = made(a, new_text);
    const json r = only_json(a.call("doc_compare", {{"doc", new_doc}, {"other", old_doc}}));
    EXPECT_EQ(r["changes"].size(), 500u);
    // Only the sum is checked, so the test doesn't depend on how the 600 changes are split among
    // the kinds.
    EXPECT_EQ(r["replaced"].get<int>() + r["inserted"].get<int>() + r["deleted"].get<int>(), 600);
}

// two becomes 2 and four is dropped, so two comments are expected, in reading order. A single undo
// must take both away, under the name the marking step carries.
TEST(DocCompareTool, MarkAddsOneUndoStep) {
    Automation a;
    const json old_doc = made(a, "one two three four");
    const json new_doc = made(a, "one 2 three");
    const json r = only_json(a.call("doc_compare_mark", {{"doc", new_doc}, {"other", old_doc}}));
    EXPECT_EQ(r, json({{"comments", 2}}));
    const auto* doc = a.session().get(new_doc.get<std::uint64_t>());
    ASSERT_EQ(doc->info().annotations.size(), 2u);
    EXPECT_EQ(doc->info().annotations[0].contents, "Replaced: \"two\" with \"2\"");
    EXPECT_EQ(doc->info().annotations[1].contents, "Deleted: \"four\"");
    auto undone = a.session().undo(new_doc.get<std::uint64_t>());
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(undone->text, "Mark differences");
    // Asks the session for the document again instead of using the pointer from before the undo.
    EXPECT_TRUE(a.session().get(new_doc.get<std::uint64_t>())->info().annotations.empty());
}

// Fails first on the path, then on the other document, then succeeds, which shows the order of the
// report tool's checks and that earlier failures don't spoil a later call.
TEST(DocCompareTool, ReportWrittenAfterTheComparison) {
    Automation a;
    const json old_doc = made(a, "red green blue");
    const json new_doc = made(a, "red yellow blue");
    // The process id keeps test processes running side by side out of each other's folders.
    const auto dir = std::filesystem::temp_directory_path() / ("compare-tools-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The path is used after the report is made: an unusable one (under a
    // plain file) fails only once the documents compared, and "other" is
    // checked first.
    std::ofstream(dir / "plain") << "x";
    const std::string unusable = (dir / "plain" / "r.pdf").string();
    auto unwritable = a.call("doc_compare_report", {{"doc", new_doc}, {"other", old_doc}, {"path", unusable}});
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), error::ToolError::Kind::Failure);
    // 77 belongs to no document here. Since the path is the same unusable one, this message shows
    // that other is checked before it.
    auto bad_other = a.call("doc_compare_report", {{"doc", new_doc}, {"other", 77}, {"path", unusable}});
    EXPECT_EQ(bad_other.error().message(), "no open document 77");
    const auto out = dir / "report.pdf";
    const json r = only_json(a.call("doc_compare_report", {{"doc", new_doc}, {"other", old_doc}, {"path", out.string()}}));
    EXPECT_EQ(r["path"], out.string());
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(r["bytes"], std::filesystem::file_size(out));
    // The content checks need outside programs and are left out where either is missing.
    if (dovel_testing::have_tool("pdftotext") && dovel_testing::have_tool("qpdf")) {
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
        const auto text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", out.string(), "-"});
        // Repeats the comparison directly on the session and builds the expected report from it,
        // so what is tested is the tool's wiring and document labels, not the wording of the
        // report.
        const auto cmp = a.session().compare(old_doc.get<std::uint64_t>(), new_doc.get<std::uint64_t>());
        const auto* o = a.session().get(old_doc.get<std::uint64_t>());
        const auto* n = a.session().get(new_doc.get<std::uint64_t>());
        // Two new documents share the name Untitled.pdf: each is named with
        // its number.
        ASSERT_EQ(o->name, n->name);
        EXPECT_EQ(dovel_testing::word_list(text.out),
                  dovel_testing::word_list(dovel_compare::report(
                      *cmp, fmt::format("{} (document {})", o->name, old_doc.get<std::uint64_t>()),
                      fmt::format("{} (document {})", n->name, new_doc.get<std::uint64_t>()))));
    }
    std::filesystem::remove_all(dir);
}

// Files of the same name in two folders are named by their paths; files of
// other names by their names.
TEST(DocCompareTool, TheReportNamesEachDocumentApart) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    dovel_testing::TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    // One page each, differing in the second word, so the pair has a change to report.
    const std::string one = dovel_testing::PdfBuilder::helvetica_pages({"BT /F 12 Tf 72 700 Td (red green) Tj ET"}).build();
    const std::string two = dovel_testing::PdfBuilder::helvetica_pages({"BT /F 12 Tf 72 700 Td (red blue) Tj ET"}).build();
    const struct {
        std::string older, newer;
    } cases[] = {
        {(dir / "a" / "doubled.pdf").string(), (dir / "b" / "doubled.pdf").string()},
        {(dir / "a" / "first.pdf").string(), (dir / "a" / "second.pdf").string()},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(dovel_testing::write_file(c.older, one.data(), one.size()));
        ASSERT_TRUE(dovel_testing::write_file(c.newer, two.data(), two.size()));
        // A new Automation for each pair starts without the documents of the pair before, so those
        // can't affect how these are named.
        Automation a;
        const json old_doc = only_json(a.call("doc_open", {{"path", c.older}}))["doc"];
        const json new_doc = only_json(a.call("doc_open", {{"path", c.newer}}))["doc"];
        const auto out = dir / "report.pdf";
        only_json(a.call("doc_compare_report", {{"doc", new_doc}, {"other", old_doc}, {"path", out.string()}}));
        const std::string text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", out.string(), "-"}).out;
        // With a/doubled.pdf and b/doubled.pdf the full paths are expected; with first.pdf and
        // second.pdf just the file names.
        const bool same = std::filesystem::path(c.older).filename() == std::filesystem::path(c.newer).filename();
        const std::string older = same ? c.older : std::filesystem::path(c.older).filename().string();
        const std::string newer = same ? c.newer : std::filesystem::path(c.newer).filename().string();
        // The label is part of the search, so a full path printed where a bare name is due would
        // not match.
        EXPECT_NE(text.find("Old file: " + older), std::string::npos) << text;
        EXPECT_NE(text.find("New file: " + newer), std::string::npos) << text;
    }
}

}  // namespace compare_tools_test
}  // namespace dovel_automation
