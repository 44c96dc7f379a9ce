// Publishing outputs: numbered names, folders and links in the way, every
// name taken, and confined folders.
#include "automation/batch.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "testing/scratch.h"

namespace dovel_automation::batch {
namespace batch_test {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::size_t entries(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

TEST(BatchPublish, NumberedNamesAfterTheStem) {
    dovel_testing::ScratchDir dir;
    struct Case {
        const char* target;
        std::uint32_t n;
        const char* name;
    };
    const Case cases[] = {{"a.pdf", 1, "a.pdf"},        {"a.pdf", 2, "a (2).pdf"},     {"a.b.tiff", 3, "a.b (3).pdf"},
                          {".hidden", 2, ".hidden (2).pdf"}, {"plain", 10000, "plain (10000).pdf"}};
    for (const Case& c : cases) EXPECT_EQ(candidate(dir / c.target, c.n), dir / c.name) << c.target;
}

TEST(BatchPublish, NeverReplacesAndTakesTheFirstFreeName) {
    dovel_testing::ScratchDir dir;
    const fs::path out = dir / "deep" / "er";
    // A missing folder is made.
    auto first = publish(out / "a.pdf", bytes_of("one"));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, out / "a.pdf");
    // Taken names, a folder and a dangling link in the way are passed over.
    dovel_testing::write_file(out / "a (2).pdf", "theirs");
    fs::create_directory(out / "a (3).pdf");
    fs::create_symlink(dir / "nowhere", out / "a (4).pdf");
    auto next = publish(out / "a.pdf", bytes_of("two"));
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(*next, out / "a (5).pdf");
    EXPECT_EQ(dovel_testing::read_text(out / "a.pdf"), "one");
    EXPECT_EQ(dovel_testing::read_text(out / "a (2).pdf"), "theirs");
    EXPECT_EQ(dovel_testing::read_text(out / "a (5).pdf"), "two");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(entries(out), 5u);
}

TEST(BatchPublish, EveryNameTakenLeavesNothingBehind) {
    dovel_testing::ScratchDir dir;
    dovel_testing::write_file(dir / "r.pdf", "");
    for (std::uint32_t n = 2; n <= kMaxCandidates; ++n) dovel_testing::write_file(candidate(dir / "r.pdf", n), "");
    auto r = publish(dir / "r.pdf", bytes_of("mine"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "all 10000 output names are occupied");
    EXPECT_EQ(entries(dir.path()), 10000u);
}

TEST(BatchPublish, TargetsWithoutParentOrStem) {
    dovel_testing::ScratchDir dir;
    auto no_parent = publish("a.pdf", bytes_of("x"));
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().message(), "output has no parent");
    auto no_stem = publish(dir.path() / "", bytes_of("x"));
    ASSERT_FALSE(no_stem);
    EXPECT_EQ(no_stem.error().message(), "output has no stem");
    EXPECT_EQ(entries(dir.path()), 0u);
    // A folder that can't be made: the system's words.
    dovel_testing::write_file(dir / "file", "x");
    auto blocked = publish(dir / "file" / "sub" / "a.pdf", bytes_of("x"));
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message().find("os error"), std::string::npos) << blocked.error().message();
}

TEST(BatchPublish, ConfinedOutputsStayBeneathTheHeldFolder) {
    dovel_testing::ScratchDir dir;
    const fs::path root = fs::canonical(dir.path());
    auto held = dovel_platform::beneath::Root::open(root);
    ASSERT_TRUE(held);
    auto r = publish(root / "sub" / "a.pdf", bytes_of("one"), held->get());
    ASSERT_TRUE(r) << r.error().message();
    auto again = publish(root / "sub" / "a.pdf", bytes_of("two"), held->get());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, root / "sub" / "a (2).pdf");
    // A link out of the held folder is not followed.
    dovel_testing::ScratchDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), root / "out");
    auto escaped = publish(root / "out" / "a.pdf", bytes_of("x"), held->get());
    EXPECT_FALSE(escaped);
    EXPECT_EQ(entries(elsewhere.path()), 0u);
}

}  // namespace batch_test
}  // namespace dovel_automation::batch
