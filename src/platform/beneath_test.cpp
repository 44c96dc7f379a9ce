/*
 * Runs the same checks on both ways of resolving a path, the kernel's and the walk, chosen by
 * GetParam(). The fixture builds a new tree for each test: a root folder, a neighbour whose file
 * reads "outside", and links that stay in, lead out or loop. Table-driven tests compare the
 * content read or the start of the error text, and a further test races openings against threads
 * that swap a folder with a link. The last test covers the comparison of paths alone.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/corpus.h"

namespace dovel_platform::beneath {
namespace {

namespace fs = std::filesystem;

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// top/root/{in.txt, sub/deep.txt, inner -> sub, abs_inner -> top/root/sub,
//           up -> .., out -> top/other, abs_out -> top/other, proc -> /proc/self/root,
//           loop -> loop, dotdot -> sub/../..}
// top/other/in.txt ("outside")
class Beneath : public ::testing::TestWithParam<Resolution> {
  protected:
    void SetUp() override {
        // The temporary folder may itself lie behind a link. Absolute targets and link texts are
        // compared with the root's path name by name, so everything is built on the resolved one.
        top = fs::canonical(dir.path());
        fs::create_directories(top / "root" / "sub");
        fs::create_directories(top / "other");
        std::ofstream(top / "root" / "in.txt") << "inside";
        std::ofstream(top / "root" / "sub" / "deep.txt") << "deep";
        std::ofstream(top / "other" / "in.txt") << "outside";
        fs::create_directory_symlink("sub", top / "root" / "inner");
        // The link's text lies below the root's path. openat2 refuses it like any absolute link
        // and the walk then follows it, so both parameters reach deep.txt.
        fs::create_directory_symlink(top / "root" / "sub", top / "root" / "abs_inner");
        fs::create_directory_symlink("..", top / "root" / "up");
        fs::create_directory_symlink("../other", top / "root" / "out");
        fs::create_directory_symlink(top / "other", top / "root" / "abs_out");
        fs::create_directory_symlink("/proc/self/root", top / "root" / "proc");
        fs::create_symlink("loop", top / "root" / "loop");
        fs::create_directory_symlink("sub/../..", top / "root" / "dotdot");
        fs::create_symlink("sub/deep.txt", top / "root" / "deep_link");
        // A failed assertion here keeps the test body from running, so the tests use root without
        // a check.
        auto held = Root::open(top / "root");
        ASSERT_TRUE(held);
        root = *held;
    }
    dovel_testing::TempDir dir;
    fs::path top;
    std::shared_ptr<const Root> root;
};

TEST_P(Beneath, OpensOnlyWhatLiesInside) {
    struct Case {
        const char* path;
        int flags;
        const char* want;  // the content read, or the error's text start
    };
    // For dotdot, sub is entered, the first ".." returns to the root and the second would leave
    // it. deep_link appears twice, as O_NOFOLLOW turns the same path from a success into ELOOP.
    const Case cases[] = {
        {"in.txt", O_RDONLY, "inside"},
        {"sub/deep.txt", O_RDONLY, "deep"},
        {"sub/../in.txt", O_RDONLY, "inside"},
        {"inner/deep.txt", O_RDONLY, "deep"},
        {"abs_inner/deep.txt", O_RDONLY, "deep"},
        {"deep_link", O_RDONLY, "deep"},
        {"deep_link", O_RDONLY | O_NOFOLLOW, "Too many levels of symbolic links"},
        {"up/other/in.txt", O_RDONLY, "the path leads outside"},
        {"../other/in.txt", O_RDONLY, "the path leads outside"},
        {"out/in.txt", O_RDONLY, "the path leads outside"},
        {"abs_out/in.txt", O_RDONLY, "the path leads outside"},
        {"proc/etc/hostname", O_RDONLY, "the path leads outside"},
        {"dotdot/other/in.txt", O_RDONLY, "the path leads outside"},
        {"loop", O_RDONLY, "Too many levels of symbolic links"},
        {"in.txt/x", O_RDONLY, "Not a directory"},
        {"none.txt", O_RDONLY, "No such file or directory"},
    };
    for (const Case& c : cases) {
        auto fd = open(*root, c.path, c.flags, GetParam());
        const std::string got = fd ? read_all(fd->get()) : fd.error().message();
        EXPECT_TRUE(got.starts_with(c.want)) << c.path << ": " << got;
        // The absolute form of the same path is opened the same way.
        auto again = open(*root, top / "root" / c.path, c.flags, GetParam());
        // Joining paths does not shorten "..", so root/../other/in.txt keeps the root's names in
        // front and has to be stopped by the resolution, not by the comparison of names.
        EXPECT_EQ(again.has_value(), fd.has_value()) << c.path;
    }
    // This path lacks the root's names and fails in that comparison, with the same code, before a
    // file is opened.
    EXPECT_EQ(open(*root, top / "other" / "in.txt", O_RDONLY, GetParam()).error().code(), EXDEV);
}

TEST_P(Beneath, FoldersAreMadeInsideOnly) {
    auto made = open_folder(*root, top / "root" / "new" / "deeper", true, GetParam());
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(fs::is_directory(top / "root" / "new" / "deeper"));
    EXPECT_TRUE(open_folder(*root, "inner", false, GetParam()));
    // The link is refused before mkdirat is reached, so no folder appears in other.
    auto out = open_folder(*root, "out/made", true, GetParam());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), EXDEV);
    EXPECT_FALSE(fs::exists(top / "other" / "made"));
    EXPECT_FALSE(open_folder(*root, "missing", false, GetParam()));
}

// Removing a name inside: files and empty folders go; a link goes itself
// and never what it leads to; a way out removes nothing outside.
TEST_P(Beneath, RemovesOnlyNamesInside) {
    fs::create_directories(top / "root" / "gone");
    std::ofstream(top / "root" / "sub" / "drop.txt") << "x";
    struct Case {
        const char* path;
        bool folder;
        const char* error;  // the error's text start, or null for success
    };
    // The order matters: drop.txt and deep.txt, the latter reached through inner, have to go
    // before sub, because only an empty folder can be removed.
    const Case cases[] = {
        {"sub/drop.txt", false, nullptr},
        {"gone", true, nullptr},
        {"out", false, nullptr},  // the link, not the folder outside
        {"abs_out/in.txt", false, "the path leads outside"},
        {"up/other/in.txt", false, "the path leads outside"},
        {"inner/deep.txt", false, nullptr},
        {"sub", true, nullptr},
        {"none.txt", false, "No such file or directory"},
        {"..", false, "Invalid argument"},
    };
    for (const Case& c : cases) {
        auto done = remove(*root, top / "root" / c.path, c.folder, GetParam());
        if (!c.error) {
            EXPECT_TRUE(done) << c.path << ": " << done.error().message();
        } else {
            ASSERT_FALSE(done) << c.path;
            EXPECT_TRUE(done.error().message().starts_with(c.error)) << c.path << ": " << done.error().message();
        }
    }
    EXPECT_FALSE(fs::exists(top / "root" / "gone"));
    EXPECT_FALSE(fs::exists(top / "root" / "sub"));
    // is_symlink looks at the name itself, where exists would follow a link.
    EXPECT_FALSE(fs::is_symlink(top / "root" / "out"));
    EXPECT_TRUE(fs::exists(top / "other" / "in.txt"));
    EXPECT_TRUE(fs::is_directory(top / "other"));
}

// A folder inside the root is swapped with a link to a folder outside over
// and over while the file below it is opened: no opening may reach the file
// outside. The run is bounded by a count and by a time limit.
TEST_P(Beneath, SwappedFolderNeverLeadsOutside) {
    fs::create_directories(top / "root" / "real");
    std::ofstream(top / "root" / "real" / "x.txt") << "inside";
    std::ofstream(top / "other" / "x.txt") << "outside";
    fs::create_directory_symlink(top / "other", top / "root" / "evil");
    std::atomic<bool> stop{false};
    const auto swap = [&] {
        // The exchange is atomic, so the name real is there at each moment, either as the folder
        // or as the link.
        const std::string a = (top / "root" / "real").string(), b = (top / "root" / "evil").string();
        while (!stop.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    };
    std::thread one(swap), two(swap);
    int inside = 0, outside = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < until; ++i) {
        auto fd = open(*root, top / "root" / "real" / "x.txt", O_RDONLY, GetParam());
        // An opening may fail when it meets the link; what counts is that no content comes from
        // outside.
        if (!fd) continue;
        const std::string got = read_all(fd->get());
        (got == "inside" ? inside : outside) += 1;
    }
    // The threads loop until this is set, so it has to come before the joins.
    stop = true;
    one.join();
    two.join();
    EXPECT_EQ(outside, 0);
    // Without this the test would pass even if each opening failed.
    EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, Beneath, ::testing::Values(Resolution::Kernel, Resolution::Walk),
                         [](const auto& info) { return info.param == Resolution::Kernel ? "Kernel" : "Walk"; });

TEST(BeneathRelative, ComparesWholeComponents) {
    auto held = Root::open("/");
    ASSERT_TRUE(held);
    auto tmp = Root::open(fs::canonical(fs::temp_directory_path()));
    ASSERT_TRUE(tmp);
    EXPECT_EQ(relative_to(**tmp, (*tmp)->path() / "a" / "b"), fs::path("a/b"));
    EXPECT_EQ(relative_to(**tmp, (*tmp)->path()), fs::path());
    // With a root of /tmp this is /tmpx/a: the text starts the same, but the component tmpx is not
    // tmp.
    EXPECT_FALSE(relative_to(**tmp, (*tmp)->path().string() + "x/a"));
}

}  // namespace
}  // namespace dovel_platform::beneath
