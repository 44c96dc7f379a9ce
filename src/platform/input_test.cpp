#include "platform/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "testing/corpus.h"

namespace dovel_platform::input {
namespace {

using dovel_testing::TempDir;

TEST(ReadInput, ReadsWholeFileAndEmptyFile) {
    TempDir dir;
    std::ofstream(dir / "a.bin", std::ios::binary) << std::string("ab\0c", 4);
    std::ofstream(dir / "empty.bin");
    auto a = read_input_bytes(dir / "a.bin");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->size(), 4u);
    auto e = read_input_bytes(dir / "empty.bin");
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->empty());
}

TEST(ReadInput, LimitIsInclusive) {
    TempDir dir;
    std::ofstream(dir / "ten", std::ios::binary) << "0123456789";
    EXPECT_TRUE(read_input_bytes(dir / "ten", 10).has_value());
    auto r = read_input_bytes(dir / "ten", 9);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, InputError::Kind::TooLarge);
    EXPECT_EQ(r.error().message(), "input exceeds 512 MiB");
}

TEST(ReadInput, SparseFileOverTheRealLimitIsRefusedWithoutReading) {
    TempDir dir;
    const auto path = dir / "big";
    {
        std::ofstream(path) << "";
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kInputLimit + 1)), 0);
    auto r = read_input_bytes(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, InputError::Kind::TooLarge);
}

TEST(ReadInput, RefusesFifoAndFolderWithoutBlocking) {
    TempDir dir;
    const auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto f = read_input_bytes(fifo);  // would block forever if opened normally
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().kind, InputError::Kind::NotRegular);
    EXPECT_EQ(f.error().message(), "not a regular file");
    auto d = read_input_bytes(dir.path());
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind, InputError::Kind::NotRegular);
}

TEST(ReadInput, MissingFileGivesSystemError) {
    TempDir dir;
    auto r = read_input_bytes(dir / "none");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dovel_platform::input
