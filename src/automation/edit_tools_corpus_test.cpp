// Edits undone over the automation tools leave a real file byte for byte as
// it was when it is saved in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "automation/automation.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The cap counts files whose five edits were accepted. One that can't be opened or refuses an edit
// takes no place, so a later row of its category is tried instead.
constexpr std::size_t kFilesPerCategory = 3;

// Works on a temporary copy of a file: five title edits, five undos, a save in place, then a
// comparison with the bytes read at the start. Unsuitable files are passed over without failing
// the test.
TEST(EditToolsCorpus, FiveEditsUndoneSaveTheFileUnchanged) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::map<std::string, std::size_t> taken;
    std::size_t checked = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if (category != "basic" && category != "incremental" && category != "xref-streams" &&
            category != "linearized" && category != "signatures") {
            continue;
        }
        if (taken[category] >= kFilesPerCategory) continue;
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        SCOPED_TRACE(row.path().string());
        dovel_testing::TempDir dir;
        const fs::path file = dir / "f.pdf";
        // doc_save is called below without a path and writes over the opened file, so the copy
        // keeps the corpus itself unchanged.
        ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));
        Automation a;
        auto opened = a.call("doc_open", {{"path", file.string()}});
        if (!opened) continue;
        const auto id = std::get<json>(opened->front())["doc"].get<std::int64_t>();
        // Only a file whose cross-reference chain reads as stored, and
        // which opening left unchanged, saves as itself.
        const auto* doc = a.session().get(static_cast<DocId>(id));
        if (!doc || !doc->editor || doc->revision_ends().empty() ||
            !doc->editor->cos.modified_objects().empty() || !doc->repair_log().empty()) {
            continue;
        }
        // The values run from T0 to T4, so no edit repeats the one before it, and the loop stops
        // at the first refusal.
        bool all = true;
        for (int i = 0; i < 5 && all; ++i) {
            auto r = a.call("doc_set_info",
                            {{"doc", id}, {"key", "Title"}, {"value", "T" + std::to_string(i)}});
            all = r.has_value();
        }
        if (!all) continue;  // a refused edit (a signed file that needs a rewrite)
        ++taken[category];
        // One undo for each edit made; a missing history step fails here, before the save.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.call("edit_undo", {{"doc", id}}));
        auto saved = a.call("doc_save", {{"doc", id}});
        ASSERT_TRUE(saved) << saved.error().message();
        auto after = dovel_testing::read_file(file);
        ASSERT_TRUE(after);
        EXPECT_TRUE(*after == *bytes) << "the saved file differs";
        if (dovel_testing::have_tool("qpdf")) {
            auto check = dovel_testing::run_tool({"qpdf", "--show-xref", file.string()});
            // qpdf exits with 3 when it has only warnings, which is accepted here; 2 means it
            // found errors.
            EXPECT_NE(check.exit_code, 2) << check.err;
        }
        ++checked;
    }
    std::printf("edit tools corpus: %zu files saved unchanged after five undone edits\n", checked);
    // Without this the test would pass when every file had been skipped.
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace dovel_automation
