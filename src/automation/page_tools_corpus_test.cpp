// The page tools on real files: pages rotated, moved, one deleted, the first
// pages numbered, crop margins and an opening view set, then saved to a new
// path and read back by independent tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <map>

#include "automation/automation.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace page_tools_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Caps the files that get through all six edits, not the files tried: a file that can't be opened
// or edited leaves its place to the next one in the manifest. With four categories, at most 12
// files are saved.
constexpr std::size_t kFilesPerCategory = 3;

// The number after `label` in a tool's output; -1 when there is none.
long number_after(const std::string& text, std::string_view label) {
    // The search takes the first match. strtol skips blanks before the digits, so padded columns
    // read correctly; a label followed by no number gives 0, not -1.
    const auto at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

TEST(PageToolsCorpus, OrganisedPagesSaveAndCheck) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::map<std::string, std::size_t> taken;
    std::size_t checked = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if (category != "basic" && category != "incremental" && category != "xref-streams" &&
            category != "linearized") {
            continue;
        }
        if (taken[category] >= kFilesPerCategory) continue;
        SCOPED_TRACE(row.path().string());
        Automation a;
        auto opened = a.call("doc_open", {{"path", row.path().string()}});
        if (!opened) continue;
        const auto id = std::get<json>(opened->front())["doc"].get<std::int64_t>();
        const auto* doc = a.session().get(static_cast<DocId>(id));
        // Two pages are the least that work: one is deleted below, and numbering needs a page left
        // to label.
        if (!doc || !doc->editor || doc->info().pages.size() < 2) continue;
        const std::size_t count = doc->info().pages.size();
        // Records a failed edit without stopping the test, and its result lets the loop go on to
        // the next file.
        const auto ok = [](const Output& r) {
            EXPECT_TRUE(r) << (r ? "" : r.error().message());
            return r.has_value();
        };
        if (!ok(a.call("page_rotate", {{"doc", id}, {"degrees", 90}}))) continue;
        // Positions are the gaps between pages, so count + 1 is the end. In a file of 5 pages,
        // page 1 goes to position 6 and becomes page 5, which is the page the next call deletes,
        // leaving 4.
        if (!ok(a.call("page_move", {{"doc", id}, {"pages", json::array({1})}, {"to", count + 1}}))) continue;
        if (!ok(a.call("page_delete", {{"doc", id}, {"pages", json::array({count})}}))) continue;
        // A file of two pages has one left here, so the range shrinks to 1 to 1.
        if (!ok(a.call("page_number", {{"doc", id}, {"from", 1}, {"to", std::min<std::size_t>(2, count - 1)}, {"style", "lower-roman"}}))) continue;
        if (!ok(a.call("page_set_box", {{"doc", id}, {"margins", json::array({36, 36, 36, 36})}}))) continue;
        if (!ok(a.call("doc_initial_view", {{"doc", id}, {"layout", "two_up"}}))) continue;
        ++taken[category];
        // Read from the session, not assumed to be 90, because a page may have had a rotation of
        // its own before the edit.
        const long rotation = a.session().get(static_cast<DocId>(id))->info().pages[0].rotation;
        dovel_testing::TempDir dir;
        const fs::path out = dir / "organised.pdf";
        auto saved = a.call("doc_save", {{"doc", id}, {"path", out.string()}});
        ASSERT_TRUE(saved) << saved.error().message();
        const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        const auto shown = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", out.string()});
        EXPECT_NE(shown.out.find("\"/PageLayout\": \"/TwoPageLeft\""), std::string::npos);
        EXPECT_NE(shown.out.find("\"/Nums\""), std::string::npos);
        if (dovel_testing::have_tool("pdfinfo")) {
            const auto info = dovel_testing::run_tool({"pdfinfo", "-box", "-f", "1", "-l", "1", out.string()});
            EXPECT_EQ(number_after(info.out, "Page    1 rot:"), rotation) << info.out;
            EXPECT_EQ(number_after(info.out, "Pages:"), static_cast<long>(count - 1)) << info.out;
        }
        ++checked;
    }
    std::printf("page tools corpus: %zu files organised, saved and checked\n", checked);
    // Without this, a run in which each file was skipped would pass.
    EXPECT_GT(checked, 0u);
}

}  // namespace page_tools_corpus_test
}  // namespace dovel_automation
