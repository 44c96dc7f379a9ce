/*
 * Checks the path helpers against real temporary folders and fixed strings. The write tests pass
 * text through `write_atomic` and compare either what `read_input` gives back or the exact failure
 * text, so a changed message breaks them. The `child` and `lexical` tests need no disk.
 */
#include "automation/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "automation/file_access.h"
#include "testing/corpus.h"

namespace dovel_automation::paths {
namespace {

using dovel_testing::TempDir;

// The span only points into the text, so the text must outlive the call; the string literals used
// here do.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Paths, WriteAtomicCreatesFoldersAndReplaces) {
    TempDir dir;
    const auto target = dir / "a" / "b" / "out.json";
    ASSERT_TRUE(write_atomic(target, bytes_of("one")).has_value());
    // The first write had to make "a" and "b"; this one finds the file there and takes the
    // replacing route.
    ASSERT_TRUE(write_atomic(target, bytes_of("two")).has_value());
    auto back = read_input(target);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string((*back)->begin(), (*back)->end()), "two");
}

TEST(Paths, WriteAtomicRefusals) {
    TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_EQ(write_atomic(dir.path(), bytes_of("x")).error(), folder + ": is a folder, not a file");
    // "none" does not exist, so `stat` fails and the path is judged by its missing name, not as a
    // folder.
    EXPECT_EQ(write_atomic(dir / "none" / "..", bytes_of("x")).error(),
              (dir / "none" / "..").string() + ": not a file path");
    const auto ro = dir / "ro.pdf";
    // The unnamed stream closes at the end of the statement, so the content is on file before the
    // mode changes.
    std::ofstream(ro) << "keep";
    ::chmod(ro.c_str(), 0444);
    EXPECT_EQ(write_atomic(ro, bytes_of("x")).error(),
              ro.string() + ": the file is read-only; save a copy with Save As");
    std::ofstream(dir / "file") << "x";
    // "file" is a regular file, so making "sub" under it fails, and the message names that folder,
    // not the output.
    EXPECT_EQ(write_atomic(dir / "file" / "sub" / "out", bytes_of("x")).error(),
              (dir / "file" / "sub").string() + ": Not a directory (os error 20)");
}

TEST(Paths, ReadInputMessages) {
    TempDir dir;
    EXPECT_EQ(read_input(dir / "none").error(),
              (dir / "none").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(read_input(dir.path()).error(), dir.path().string() + ": not a regular file");
}

TEST(Paths, ChildNames) {
    EXPECT_EQ(child("f", "a/b:c"), std::filesystem::path("f/a_b_c"));
    EXPECT_EQ(child("f", "a\\b"), std::filesystem::path("f/a_b"));
    EXPECT_EQ(child("f", "."), std::filesystem::path("f/_."));
    EXPECT_EQ(child("f", ".."), std::filesystem::path("f/_.."));
    EXPECT_EQ(child("f", ""), std::filesystem::path("f/_"));
    // C2 85 is U+0085, a control in two bytes that becomes one "_". The literal is split because
    // "\x85c" would read the "c" as a hex digit.
    EXPECT_EQ(child("f", "a\tb\xC2\x85" "c"), std::filesystem::path("f/a_b_c"));
    // Accented letters, spaces, "*" and "?" stay as they are.
    EXPECT_EQ(child("f", "r\xC3\xA9sum\xC3\xA9 *?.pdf"), std::filesystem::path("f/r\xC3\xA9sum\xC3\xA9 *?.pdf"));
}

TEST(Paths, LexicalForms) {
    EXPECT_EQ(lexical("./x"), std::filesystem::path("x"));
    EXPECT_EQ(lexical("a/b/../.."), std::filesystem::path(""));
    EXPECT_EQ(lexical("/a/./b/../c"), std::filesystem::path("/a/c"));
    EXPECT_EQ(lexical("../x"), std::nullopt);
    EXPECT_EQ(lexical("a/../../b"), std::nullopt);
    EXPECT_EQ(lexical("/../x"), std::nullopt);
}

TEST(FileAccess, NoShareKeysOnThisSystem) {
    EXPECT_EQ(file_access::foreign_share::share("/mnt/server/docs/a.pdf"), std::nullopt);
    EXPECT_EQ(file_access::foreign_share::share("relative/a.pdf"), std::nullopt);
}

}  // namespace
}  // namespace dovel_automation::paths
