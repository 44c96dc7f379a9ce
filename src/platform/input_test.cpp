/*
 * Runs the bounded readers and the mappings on files, FIFOs and folders made in a temporary folder
 * of each test. The reading tests pin the limit, the error kinds and their texts; the mapping
 * tests pin how many mappings can live at once, by holding MappedInput values in vectors, and the
 * fall back to reading past that. Mapping slots belong to the whole process, so the counts hold
 * only if mappings from earlier tests have been let go. The shortened file is tested in a child
 * process, since the handler ends it, and the last test asks the kernel which pages are present.
 */
#include "platform/input.h"
#include "platform/resident.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "testing/corpus.h"

namespace dovel_platform::input {
namespace {

using dovel_testing::TempDir;

TEST(ReadInput, ReadsWholeFileAndEmptyFile) {
    TempDir dir;
    // The length is given because the text holds a zero byte: built from the literal alone, the
    // string would stop after "ab".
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
    // Ten bytes pass a limit of 10 and fail one of 9. The message names 512 MiB even for a limit
    // of 9, as it is a fixed text and not made from the limit passed.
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
    // Lengthening by truncate writes no data, so the file takes next to no disk space. Its size
    // alone gets it refused, before a buffer is reserved.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kInputLimit + 1)), 0);
    auto r = read_input_bytes(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, InputError::Kind::TooLarge);
}

TEST(ReadInput, RefusesFifoAndFolderWithoutBlocking) {
    TempDir dir;
    const auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing has the pipe open for writing. The non-blocking opening returns at once, and the
    // check on the descriptor then refuses it.
    auto f = read_input_bytes(fifo);  // would block forever if opened normally
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().kind, InputError::Kind::NotRegular);
    EXPECT_EQ(f.error().message(), "not a regular file");
    // A folder can be opened for reading, so the refusal comes from the file type check as
    // NotRegular and not from the opening as System.
    auto d = read_input_bytes(dir.path());
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind, InputError::Kind::NotRegular);
}

TEST(ReadInput, InPiecesWithTheSameChecksAndTheFilesIdentity) {
    TempDir dir;
    std::string text(2'500'000, 'x');
    // Letters set at every 997th byte make the pieces differ, so one lost, repeated or out of
    // order would show in the joined text.
    for (std::size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir / "big.bin", std::ios::binary) << text;
    std::string joined;
    std::size_t pieces = 0;
    auto id = read_input_chunks(dir / "big.bin", text.size(), [&](std::span<const std::uint8_t> p) {
        joined.append(reinterpret_cast<const char*>(p.data()), p.size());
        ++pieces;
    });
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(joined, text);
    // Two full pieces of 1,048,576 bytes make 2,097,152, and the third holds the remaining
    // 402,848. This counts on reads of a regular file filling the buffer until its end.
    EXPECT_EQ(pieces, 3u);
    EXPECT_EQ(id->size, text.size());
    auto whole = read_input_file(dir / "big.bin");
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->identity == *id);
    const auto ignore = [](std::span<const std::uint8_t>) {};
    // One byte under the file's size: the refusal comes at the opening, before a piece is handed
    // over.
    auto over = read_input_chunks(dir / "big.bin", text.size() - 1, ignore);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, InputError::Kind::TooLarge);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = read_input_chunks(dir / "fifo", 10, ignore);
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().kind, InputError::Kind::NotRegular);
}

TEST(ReadInput, MissingFileGivesSystemError) {
    TempDir dir;
    auto r = read_input_bytes(dir / "none");
    ASSERT_FALSE(r.has_value());
    // The whole text matters here, since InputError::plain looks for exactly this "(os error 2)"
    // ending to cut it off.
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

TEST(MapInput, MapsTheFileWithTheReadersChecks) {
    TempDir dir;
    std::string text(300000, 'x');
    // First and last bytes differ from the filling, so a view shifted by a byte or cut short can't
    // compare equal.
    text[0] = '%';
    text.back() = 'F';
    std::ofstream(dir / "a.pdf", std::ios::binary) << text;
    std::ofstream(dir / "empty.pdf");
    std::ofstream(dir / "ten", std::ios::binary) << "0123456789";
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    auto a = map_input_file(dir / "a.pdf", "shortened\n");
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->mapped);
    ASSERT_EQ(a->bytes.size(), text.size());
    EXPECT_TRUE(std::equal(a->bytes.begin(), a->bytes.end(), text.begin()));
    // The identity taken from the mapped descriptor must equal the one looked up by path, as the
    // file hasn't changed in between.
    EXPECT_EQ(a->identity, *identity_of(dir / "a.pdf"));

    // Nothing to map: read, and empty.
    auto e = map_input_file(dir / "empty.pdf", "shortened\n");
    ASSERT_TRUE(e.has_value());
    EXPECT_FALSE(e->mapped);
    EXPECT_TRUE(e->bytes.empty());
    // Even with no bytes there is an owner, so callers can hold and copy the result as they would
    // a mapping.
    EXPECT_TRUE(e->owner != nullptr);

    struct Refused {
        std::filesystem::path path;
        std::uint64_t limit;
        InputError::Kind kind;
    };
    // The ten-byte file fails at a limit of 9, and the line after the loop shows it passing at 10.
    // The missing file is the one case refused by the opening itself.
    for (const Refused& r : {Refused{dir / "ten", 9, InputError::Kind::TooLarge},
                             Refused{dir / "pipe", kInputLimit, InputError::Kind::NotRegular},
                             Refused{dir.path(), kInputLimit, InputError::Kind::NotRegular},
                             Refused{dir / "missing", kInputLimit, InputError::Kind::System}}) {
        auto m = map_input_file(r.path, "shortened\n", r.limit);
        ASSERT_FALSE(m.has_value()) << r.path;
        EXPECT_EQ(m.error().kind, r.kind) << r.path;
    }
    EXPECT_TRUE(map_input_file(dir / "ten", "shortened\n", 10).has_value());
}

TEST(MapInput, PastEightLiveMappingsTheFileIsRead) {
    TempDir dir;
    std::ofstream(dir / "a.pdf", std::ios::binary) << "%PDF-1.4 body";
    // Holding the results keeps their slots taken. Places are counted by mapping and not by file,
    // so eight mappings of one file fill the inputs' pool.
    std::vector<MappedInput> live;
    for (int i = 0; i < 8; ++i) {
        auto m = map_input_file(dir / "a.pdf", "shortened\n");
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(m->mapped) << i;
        live.push_back(std::move(*m));
    }
    auto ninth = map_input_file(dir / "a.pdf", "shortened\n");
    ASSERT_TRUE(ninth.has_value());
    EXPECT_FALSE(ninth->mapped);
    EXPECT_EQ(std::string(ninth->bytes.begin(), ninth->bytes.end()), "%PDF-1.4 body");
    // A mapping let go frees its place.
    live.pop_back();
    // pop_back dropped the last owner of the eighth mapping, whose destructor gave its slot back.
    // The ninth result holds none, having been read.
    auto again = map_input_file(dir / "a.pdf", "shortened\n");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->mapped);
}

// Installed data files map from mappings of their own: eight live inputs
// leave them room, sixteen live data files leave the inputs theirs, and a
// seventeenth data file is read.
TEST(MapInput, DataFilesMapBesideTheInputs) {
    TempDir dir;
    std::ofstream(dir / "a.pdf", std::ios::binary) << "%PDF-1.4 body";
    std::ofstream(dir / "face.otf", std::ios::binary) << "OTTO data";
    std::vector<MappedInput> inputs, data;
    for (int i = 0; i < 8; ++i) {
        auto m = map_input_file(dir / "a.pdf", "shortened\n");
        ASSERT_TRUE(m.has_value());
        ASSERT_TRUE(m->mapped) << i;
        inputs.push_back(std::move(*m));
    }
    for (int i = 0; i < 16; ++i) {
        auto m = map_data_file(dir / "face.otf", "shortened\n");
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(m->mapped) << i;
        data.push_back(std::move(*m));
    }
    auto seventeenth = map_data_file(dir / "face.otf", "shortened\n");
    ASSERT_TRUE(seventeenth.has_value());
    EXPECT_FALSE(seventeenth->mapped);
    EXPECT_EQ(std::string(seventeenth->bytes.begin(), seventeenth->bytes.end()), "OTTO data");
    // With the data files' sixteen places full and one of them refused, the place freed here must
    // still go to an input and not have been used by the seventeenth data file.
    inputs.pop_back();
    auto input = map_input_file(dir / "a.pdf", "shortened\n");
    ASSERT_TRUE(input.has_value());
    EXPECT_TRUE(input->mapped) << "a data file took no input's place";
    // The data files' checks are the inputs'.
    auto missing = map_data_file(dir / "missing", "shortened\n");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, InputError::Kind::System);
    // The nine bytes of the file are over a limit of 3, so the limit holds for data files as well.
    EXPECT_FALSE(map_data_file(dir / "face.otf", "shortened\n", 3).has_value());
}

// A file shortened under its mapping: reading past the new end ends the
// process with the given line and status 1, not with a bus error.
TEST(MapInputDeathTest, AFileShortenedWhileMappedEndsWithItsLine) {
    // In this style the child starts the test program afresh and runs this test from its
    // beginning, so it makes a folder and file of its own. That avoids carrying on from a bare
    // fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const auto path = dir / "a.pdf";
    std::ofstream(path, std::ios::binary) << std::string(64 * 1024, 'x');
    // Statuses 3, 4 and 5 tell apart a file that wasn't mapped, a failed truncate and a read that
    // didn't fault, so 1 can only be the handler's. Offset 61,440 lies within the 65,536 bytes
    // mapped but past the new end of 0, and volatile keeps the compiler from dropping the read.
    EXPECT_EXIT(
        {
            auto m = map_input_file(path, "dovel-cli: a.pdf: the file was shortened while it was being read\n");
            if (!m || !m->mapped) std::_Exit(3);
            if (::truncate(path.c_str(), 0) != 0) std::_Exit(4);
            volatile std::uint8_t sink = m->bytes[60 * 1024];
            (void)sink;
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(1), "dovel-cli: a.pdf: the file was shortened while it was being read");
}

#if defined(__linux__)
// How many of the `pages` pages from `at` are mapped in this process (the
// present bit of /proc/self/pagemap); none when it can't be read.
std::size_t present_pages(const std::uint8_t* at, std::size_t pages) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<std::uint64_t> entries(pages);
    // The pagemap holds one 8-byte entry for each virtual page, in address order. With 4 KiB
    // pages, address 65,536 is page 16, whose entry starts at byte 128.
    const auto first = reinterpret_cast<std::uintptr_t>(at) / page;
    const ssize_t n = ::pread(fd, entries.data(), pages * 8, static_cast<off_t>(first * 8));
    ::close(fd);
    // A partial answer counts as none, so a system that hides the page map makes the caller skip
    // instead of comparing half-filled entries.
    if (n != static_cast<ssize_t>(pages * 8)) return 0;
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](std::uint64_t e) { return (e >> 63) & 1; }));
}

// The releases of a walk over a mapped file keep the parts kept while their
// owner lives, within the allowance, and let go of the rest.
TEST(MapInput, KeptPartsStayResidentThroughReleases) {
    namespace resident = dovel_platform::resident;
    TempDir dir;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (1u << 20) / page;
    std::ofstream(dir / "m.pdf", std::ios::binary) << std::string(pages * page, 'x');
    auto m = map_input_file(dir / "m.pdf", "shortened\n");
    ASSERT_TRUE(m.has_value());
    if (!m->mapped) GTEST_SKIP() << "the file could not be mapped";
    const std::uint8_t* at = m->bytes.data();
    // One byte read from a page is enough to bring it in. The sum is returned and compared, so the
    // reads can't be optimised away and the contents are checked after pages were dropped.
    auto touch = [&] {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < m->bytes.size(); i += page) sum += at[i];
        return sum;
    };
    EXPECT_EQ(touch(), pages * std::uint64_t{'x'});
    if (present_pages(at, pages) != pages) GTEST_SKIP() << "this system does not show which pages are mapped";
    // Every page read, then one release.
    auto walk = [&] {
        EXPECT_EQ(touch(), pages * std::uint64_t{'x'});
        // The release isn't called directly: it comes from counting this many reads, the way a
        // real walk sets it off.
        for (std::uint32_t i = 0; i < resident::kReadsBetweenReleases; ++i) resident::count_read(m->bytes);
    };
    walk();
    EXPECT_EQ(present_pages(at, pages), 0u);
    // Three whole pages kept (and the pages they share with the rest too).
    const std::span<const std::uint8_t> part = m->bytes.subspan(100 * page + 10, 3 * page);
    // The part starts 10 bytes into page 100 and is three pages long, so it ends 10 bytes into
    // page 103 and touches four pages, 100 to 103.
    resident::keep(m->owner, part);
    walk();
    EXPECT_EQ(present_pages(at + 100 * page, 4), 4u);
    // The total equals those four, so no page outside the kept part survived the release.
    EXPECT_EQ(present_pages(at, pages), 4u);
    // Past the allowance: not kept.
    resident::keep(m->owner, m->bytes.subspan(300 * page, resident::kKeptBytes + page));
    walk();
    EXPECT_EQ(present_pages(at, pages), 4u);
    // A part whose owner is gone is let go.
    auto owner = std::make_shared<int>(1);
    // This owner is unrelated to the mapping, which shows that a part is kept for the life of
    // whatever pointer it was given, even while the mapping lives on.
    resident::keep(owner, m->bytes.subspan(200 * page, page));
    walk();
    EXPECT_EQ(present_pages(at + 200 * page, 1), 1u);
    owner.reset();
    walk();
    EXPECT_EQ(present_pages(at + 200 * page, 1), 0u);
    // The first part is still kept, because its owner is the mapping's own and m still holds it.
    EXPECT_EQ(present_pages(at, pages), 4u);
}
#endif

}  // namespace
}  // namespace dovel_platform::input
