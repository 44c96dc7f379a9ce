/*
 * Runs the owner-only reader against real files in a temporary folder, and its permission rule
 * against stat records filled in by hand. `private_file` makes nearly every file, by default one
 * that passes, so that a refused case differs from an accepted one in a single respect. Each
 * refusal is checked by its kind and, where the wording matters, by its text. The hand-made
 * records reach owners and groups that a real file could only be given with root's rights.
 */
#include "platform/owner_only.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "testing/corpus.h"

namespace dovel_platform::owner_only {
namespace {

using dovel_testing::TempDir;
using Kind = OwnerOnlyError::Kind;

std::filesystem::path private_file(const TempDir& dir, const std::string& name,
                                   const std::string& content, mode_t mode = 0600) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    // The mode is set after the write because the umask can clear bits when a file is created,
    // while chmod applies them as given. The temporary stream is already closed here, so the
    // content is on file.
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
}

TEST(OwnerOnly, AcceptsPrivateFileAndReadsCappedContent) {
    TempDir dir;
    auto ok = read_owner_only(private_file(dir, "c.json", "{\"port\":1}"), 65536);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(std::string(ok->bytes.begin(), ok->bytes.end()), "{\"port\":1}");
    auto capped = read_owner_only(private_file(dir, "big", std::string(100, 'x')), 10);
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(capped->bytes.size(), 11u);  // cap + 1 tells an oversized file
    auto empty = read_owner_only(private_file(dir, "empty", ""), 10);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->bytes.empty());
}

TEST(OwnerOnly, RefusesGroupOrOtherPermissions) {
    TempDir dir;
    struct Case {
        mode_t mode;
        const char* starts;
    };
    // Each mode adds one bit to 0600: group read, group write, other read, other write. The owner
    // keeps write access throughout, so the same file can be rewritten on every round.
    for (const Case c : {Case{0640, "the group "}, Case{0620, "the group "},
                         Case{0604, "every other user has access to it"},
                         Case{0602, "every other user has access to it"}}) {
        auto r = read_owner_only(private_file(dir, "f", "x", c.mode), 100);
        ASSERT_FALSE(r.has_value()) << c.mode;
        EXPECT_EQ(r.error().kind, Kind::Foreign);
        // Only the beginning is compared, since the group named after it depends on the machine.
        EXPECT_EQ(r.error().text.rfind(c.starts, 0), 0u) << r.error().text;
    }
}

TEST(OwnerOnly, RefusesLinkFolderAndFifo) {
    TempDir dir;
    const auto target = private_file(dir, "real", "x");
    // The target alone would be accepted, so only the link can cause the refusal.
    std::filesystem::create_symlink(target, dir / "link");
    auto link = read_owner_only(dir / "link", 100);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().kind, Kind::Link);
    auto folder = read_owner_only(dir.path(), 100);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind, Kind::NotRegular);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = read_owner_only(dir / "fifo", 100);  // must not block
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().kind, Kind::NotRegular);
    auto missing = read_owner_only(dir / "none", 100);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, Kind::CantCheck);
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST(OwnerOnly, RefusesFileOfAnotherOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    const auto p = private_file(dir, "theirs", "x");
    // The mode stays 0600, leaving the owner as the only reason to refuse.
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    auto r = read_owner_only(p, 100);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::Foreign);
    EXPECT_EQ(r.error().text.rfind("it is owned by another account", 0), 0u) << r.error().text;
    EXPECT_NE(r.error().text.find("(uid 65534)"), std::string::npos);
}

TEST(OwnerOnly, ForeignAccessReasons) {
    struct stat st {};
    st.st_uid = 1000;
    st.st_gid = 1000;
    st.st_mode = S_IFREG | 0600;
    EXPECT_FALSE(foreign_access(st, 1000).has_value());
    // Another owner, as a file made by someone else would show.
    st.st_uid = 0;
    auto root = foreign_access(st, 1000);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, "it is owned by another account, root (uid 0)");
    // This uid is expected to have no account, which selects the wording without a name.
    st.st_uid = 4242424;
    EXPECT_EQ(*foreign_access(st, 1000), "it is owned by another account (uid 4242424)");
    // The owner matches again, so the group bits of 0660 are what gets reported.
    st.st_uid = 1000;
    st.st_gid = 4242424;
    st.st_mode = S_IFREG | 0660;
    EXPECT_EQ(*foreign_access(st, 1000), "the group with gid 4242424 has access to it");
    st.st_gid = 0;
    EXPECT_EQ(*foreign_access(st, 1000), "the group root (gid 0) has access to it");
}

}  // namespace
}  // namespace dovel_platform::owner_only
