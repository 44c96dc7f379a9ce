#include "platform/held_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/corpus.h"

namespace dovel_platform::input {
namespace {

using dovel_testing::TempDir;

std::string pattern(std::size_t size) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return text;
}

std::expected<MappedInput, InputError> hold(const std::filesystem::path& path) {
    auto opened = open_input(path, nullptr);
    if (!opened) return std::unexpected(opened.error());
    return hold_opened(std::move(*opened));
}

bool same(const MappedInput& held, const std::string& text) {
    return held.bytes.size() == text.size() && std::equal(held.bytes.begin(), held.bytes.end(), text.begin());
}

// What happens to the file after it was held, each case on a file of its
// own: the held bytes stay those of the opening, and reading them all after
// the change neither faults nor differs.
TEST(HeldFile, KeepsTheBytesOfTheOpeningWhateverHappensToTheFile) {
    TempDir dir;
    const std::string text = pattern(3 << 20);
    struct Case {
        const char* what;
        void (*change)(const std::filesystem::path&);
        bool copies;  // the lease break makes a copy
    };
    const Case cases[] = {
        {"truncated", [](const std::filesystem::path& p) { ASSERT_EQ(::truncate(p.c_str(), 100), 0); }, true},
        {"emptied by an opening for writing",
         [](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "x"; }, true},
        {"written over in place",
         [](const std::filesystem::path& p) {
             const int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const std::string other(1 << 20, 'Z');
             ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 4096), static_cast<ssize_t>(other.size()));
             ::close(fd);
         },
         true},
        {"replaced by another file",
         [](const std::filesystem::path& p) {
             const auto other = p.string() + ".new";
             std::ofstream(other, std::ios::binary) << "other";
             std::filesystem::rename(other, p);
         },
         false},
        {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / (std::string(c.what) + ".pdf");
        std::ofstream(path, std::ios::binary) << text;
        auto held = hold(path);
        ASSERT_TRUE(held.has_value());
        ASSERT_TRUE(same(*held, text));
        if (!held->mapped) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
        const auto copies = held_copies();
        c.change(path);
        EXPECT_TRUE(same(*held, text));
        EXPECT_EQ(held_copies() - copies, c.copies ? 1u : 0u);
        // Letting go of resident pages keeps the bytes, copied or not.
        ::madvise(const_cast<std::uint8_t*>(held->bytes.data()), held->bytes.size(), MADV_DONTNEED);
        EXPECT_TRUE(same(*held, text));
    }
}

// A file another opening may still write to can't be leased: it is read
// whole, and a later change leaves the bytes read alone.
TEST(HeldFile, AFileOpenForWritingIsReadWhole) {
    TempDir dir;
    const std::string text = pattern(200000);
    const auto path = dir / "open.pdf";
    std::ofstream(path, std::ios::binary) << text;
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    auto held = hold(path);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(held->mapped);
    EXPECT_TRUE(same(*held, text));
    ASSERT_EQ(::ftruncate(writer, 10), 0);
    ::close(writer);
    EXPECT_TRUE(same(*held, text));
}

// Several files held at once, all changed: each break is seen, even when
// the system tells them with one signal.
TEST(HeldFile, SeveralHeldFilesChangedTogether) {
    TempDir dir;
    constexpr int kFiles = 12;
    std::vector<std::string> texts;
    std::vector<MappedInput> held;
    for (int i = 0; i < kFiles; ++i) {
        texts.push_back(pattern(70000 + 4096 * i));
        const auto path = dir / fmt::format("f{}.pdf", i);
        std::ofstream(path, std::ios::binary) << texts.back();
        auto h = hold(path);
        ASSERT_TRUE(h.has_value());
        if (!h->mapped) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
        held.push_back(std::move(*h));
    }
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(::truncate((dir / fmt::format("f{}.pdf", i)).c_str(), 0), 0);
    for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(same(held[static_cast<std::size_t>(i)], texts[static_cast<std::size_t>(i)]));
}

// One unchanged file held for several documents is one mapping: a change
// to the file copies its bytes once, for all of them.
TEST(HeldFile, DocumentsOfOneFileShareTheMappingAndItsCopy) {
    TempDir dir;
    const std::string text = pattern(2 << 20);
    const auto path = dir / "shared.pdf";
    std::ofstream(path, std::ios::binary) << text;
    std::vector<MappedInput> held;
    for (int i = 0; i < 5; ++i) {
        auto h = hold(path);
        ASSERT_TRUE(h.has_value());
        if (!h->mapped) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
        held.push_back(std::move(*h));
    }
    for (const auto& h : held) EXPECT_EQ(h.owner.get(), held.front().owner.get());
    const auto copies = held_copies();
    ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    EXPECT_EQ(held_copies() - copies, 1u);
    for (const auto& h : held) {
        EXPECT_TRUE(same(h, text));
        EXPECT_FALSE(held_bytes_lost(h.bytes.data()));
    }
    // The file as it is now is another file's bytes: held apart.
    std::ofstream(path, std::ios::binary) << text;
    auto later = hold(path);
    ASSERT_TRUE(later.has_value());
    EXPECT_NE(later->owner.get(), held.front().owner.get());
    EXPECT_TRUE(same(*later, text));
}

// Where the bytes cannot be copied before the file changes, a read of a
// page the change took away finds zeros instead of ending the process, and
// the bytes are told lost.
TEST(HeldFile, BytesThatCouldNotBeCopiedAreToldLostAndNeverFault) {
    TempDir dir;
    const std::string text = pattern(3 << 20);
    const auto path = dir / "cut.pdf";
    std::ofstream(path, std::ios::binary) << text;
    auto held = hold(path);
    ASSERT_TRUE(held.has_value());
    if (!held->mapped) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
    EXPECT_FALSE(held_bytes_lost(held->bytes.data()));
    fail_held_copies_for_tests(true);
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    fail_held_copies_for_tests(false);
    EXPECT_TRUE(held_bytes_lost(held->bytes.data()));
    // Every page read again: past the cut file's end, zeros.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < held->bytes.size(); i += 4096) sum += held->bytes[i];
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(held->bytes.back(), 0);
    // A lost file is never shared with a later opening.
    std::ofstream(path, std::ios::binary) << text;
    auto again = hold(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(held_bytes_lost(again->bytes.data()));
    EXPECT_TRUE(same(*again, text));
}

// Held files keep a descriptor each: past half of what the process may
// open, further files are read whole, and descriptors stay free for saves.
TEST(HeldFile, HeldDescriptorsStayUnderHalfTheProcessLimit) {
    TempDir dir;
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit low = before;
    low.rlim_cur = 96;
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < low.rlim_cur) GTEST_SKIP() << "descriptor limit too low";
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<MappedInput> held;
    std::vector<std::string> texts;
    std::size_t mapped = 0;
    bool ok = true;
    for (int i = 0; i < 80 && ok; ++i) {
        texts.push_back(pattern(8192 + 4096 * static_cast<std::size_t>(i)));
        const auto path = dir / fmt::format("d{}.pdf", i);
        std::ofstream(path, std::ios::binary) << texts.back();
        auto h = hold(path);
        ok = h.has_value();
        if (!ok) break;
        mapped += h->mapped ? 1 : 0;
        held.push_back(std::move(*h));
    }
    // A descriptor for a save is still to be had.
    const int spare = ::open((dir / "save.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (spare >= 0) ::close(spare);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(ok) << "a file could not be held";
    EXPECT_GE(spare, 0);
    EXPECT_LE(mapped, 48u);
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(same(held[i], texts[i])) << i;
}

}  // namespace
}  // namespace dovel_platform::input
