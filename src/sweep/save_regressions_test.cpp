// The inputs the save fuzz target once stopped on (fuzz/regressions/save):
// each saves in full and incrementally and reopens with the pages its walk
// read, as the target checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "cos/document/document.h"
#include "sweep/walk.h"
#include "testing/corpus.h"

namespace {

TEST(SaveRegressions, KeptInputsReopenWithTheirPages) {
    const auto dir = dovel_testing::project_root() / "fuzz" / "regressions" / "save";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::size_t opened = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                       std::istreambuf_iterator<char>());
        auto doc = dovel_cos::document::Document::open(bytes);
        if (!doc) continue;
        ++opened;
        dovel_sweep::Saved saved;
        const auto bad = dovel_sweep::save_and_reopen(*doc, std::nullopt, saved);
        EXPECT_FALSE(bad) << entry.path().filename() << ": " << *bad;
    }
    EXPECT_GE(opened, 6u);
}

}  // namespace
