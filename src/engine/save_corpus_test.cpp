// Saving damaged files from the shared corpus: every damaged/ file the
// session opens for editing is saved (in full, or as an update when it is
// signed), the saved bytes pass the session's own check and reopen with the
// pages the file opened with, and qpdf --check passes on each saved file
// whose original it passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/session.h"
#include "testing/corpus.h"

namespace {

using dovel_engine::session::Session;

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct Tally {
    std::size_t opened = 0, saved = 0, checked = 0;
};

// Opens the bytes for editing and saves them (in full, or as an update when
// the file is signed, which is never rewritten); the save must pass the
// session's check and reopen with the pages the file opened with, and pass
// qpdf --check when `original` (the file as given to qpdf) does, or always
// with `always_checked`.
void save_and_reopen(const Bytes& bytes, const std::filesystem::path& original, bool always_checked,
                     Tally& tally) {
    Session s;
    s.set_clock([] { return 86400; });
    auto id = s.open(original.filename().string(), std::nullopt, bytes, std::nullopt);
    if (!id || !s.get(*id)->editor) return;
    ++tally.opened;
    const auto pages = s.get(*id)->info().page_count();
    auto out = s.get(*id)->signed_() ? s.save_bytes(*id) : s.save_full_bytes(*id);
    ASSERT_TRUE(out) << out.error().message();
    auto check = s.check_save(*id, *out);
    EXPECT_TRUE(check) << check.error().message();
    auto back = s.open("back.pdf", std::nullopt, *out, std::nullopt);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(s.get(*back)->info().page_count(), pages);
    ++tally.saved;
    dovel_testing::TempDir dir;
    const auto written = dir / "saved.pdf";
    ASSERT_TRUE(dovel_testing::write_file(written, (*out)->data(), (*out)->size()));
    if (!always_checked && dovel_testing::run_tool({"qpdf", "--check", original.string()}).exit_code != 0) return;
    auto run = dovel_testing::run_tool({"qpdf", "--check", written.string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    ++tally.checked;
}

TEST(CorpusSave, DamagedFilesSaveInFullAndReopenWithTheirPages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the damaged-file save check";
    Tally tally;
    const auto files = dovel_testing::corpus_pdfs("damaged");
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        auto bytes = dovel_testing::read_file(file);
        ASSERT_TRUE(bytes);
        save_and_reopen(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), file, false, tally);
    }
    std::printf("damaged files: %zu of %zu opened for editing, %zu saved, %zu checked by qpdf\n", tally.opened,
                files.size(), tally.saved, tally.checked);
    EXPECT_GE(tally.opened, 96u);
    EXPECT_EQ(tally.saved, tally.opened);
}

// Every basic/ file cut short at a tenth, a quarter and a half of its length:
// the lost objects that its page tree still names must not be taken by the
// objects a save adds, and every save passes qpdf --check (no cut file does).
TEST(CorpusSave, CutShortFilesSaveWithTheirPages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the damaged-file save check";
    Tally tally;
    std::size_t cuts = 0;
    dovel_testing::TempDir dir;
    for (const auto& file : dovel_testing::corpus_pdfs("basic")) {
        auto bytes = dovel_testing::read_file(file);
        ASSERT_TRUE(bytes);
        for (const std::size_t tenths : {1, 2, 5}) {
            SCOPED_TRACE(file.string() + " cut at " + std::to_string(tenths * 10) + "%");
            const std::size_t keep = bytes->size() / 10 * tenths;
            const auto cut = dir / file.filename();
            ASSERT_TRUE(dovel_testing::write_file(cut, bytes->data(), keep));
            save_and_reopen(std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->begin() + keep),
                            cut, true, tally);
            ++cuts;
        }
    }
    std::printf("cut-short files: %zu of %zu opened for editing, %zu saved, %zu checked by qpdf\n", tally.opened,
                cuts, tally.saved, tally.checked);
    EXPECT_GE(tally.opened, 110u);
    EXPECT_EQ(tally.saved, tally.opened);
    EXPECT_EQ(tally.checked, tally.saved);
}

}  // namespace
