/*
 * Checks the ZIP writer in three ways: whole archives built with add and finish, headers and end
 * records planned for sizes too large to build in memory, and files handed to unzip and zipinfo.
 * The in-process tests read header fields back at fixed offsets through le and inflate payloads
 * with zlib itself, so the writer is judged by independent readers. The tests on the ZipTools
 * fixture write real files and are skipped when either tool is absent. finish is called on an
 * rvalue, so a Zip is spent once its bytes are taken.
 */
#include "export/zip.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "testing/scratch.h"

namespace zip_test {

namespace z = dovel_export::zip;
using Bytes = std::vector<std::uint8_t>;

// Reads n little-endian bytes, highest first, so 50 4B 03 04 gives 0x04034B50. n may be at most 8
// or the top bytes shift out. at() throws past the end, so a short archive fails the test instead
// of reading stray memory.
std::uint64_t le(const Bytes& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// Each char is converted modulo 256, so the PNG byte 0x89 survives even where char is signed.
Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Zip, EmptyArchiveIsTheEndRecordAlone) {
    const Bytes out = z::Zip{}.finish();
    // The signature and 18 zero bytes: with no entries, the counts, the directory's size and
    // offset and the comment length are all 0.
    const Bytes expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expected);
}

TEST(Zip, Crc32AndTheZip64Field) {
    // The well-known check value of CRC-32.
    EXPECT_EQ(z::crc32(bytes_of("123456789")), 0xCBF43926u);
    EXPECT_EQ(z::crc32({}), 0u);
    const Bytes one = {0};
    // A register starting at 0 could not tell one zero byte from no data; this value needs the
    // all-ones start.
    EXPECT_EQ(z::crc32(one), 0xD202EF8Du);
    // Without values there is no field at all, not even an ID and a length of 0.
    EXPECT_TRUE(z::zip64_extra({}).empty());
    const std::uint64_t values[] = {0x0102030405060708ull};
    // ID 1 and data length 8 as 16-bit numbers, then the value with its low byte first.
    const Bytes expected = {1, 0, 8, 0, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(z::zip64_extra(values), expected);
}

TEST(Zip, EmptyEntriesStoredAndDeflated) {
    z::Zip zip;
    zip.add("a", {}, false);
    zip.add("b", {}, true);
    const Bytes out = std::move(zip).finish();
    // First local header: stored, CRC 0, sizes 0, flags, time and date.
    EXPECT_EQ(le(out, 0, 4), 0x04034B50u);
    EXPECT_EQ(le(out, 4, 2), 20u);
    // Bit 11 marks the name as UTF-8.
    EXPECT_EQ(le(out, 6, 2), 0x0800u);
    EXPECT_EQ(le(out, 8, 2), 0u);
    EXPECT_EQ(le(out, 10, 2), 0u);
    // 0x21 is month 1 (1 << 5) and day 1 of year 0, which is 1 January 1980. A constant date keeps
    // the output independent of the clock.
    EXPECT_EQ(le(out, 12, 2), 0x21u);
    EXPECT_EQ(le(out, 14, 4), 0u);
    EXPECT_EQ(le(out, 18, 4), 0u);
    EXPECT_EQ(le(out, 22, 4), 0u);
    // Second: deflated, CRC 0, uncompressed 0, compressed the compressor's
    // empty final block, which inflates to nothing.
    const std::size_t second = 30 + 1;
    // The second header starts at 31: the first entry is 30 fixed bytes, a one-letter name and no
    // data.
    EXPECT_EQ(le(out, second + 8, 2), 8u);
    EXPECT_EQ(le(out, second + 14, 4), 0u);
    EXPECT_EQ(le(out, second + 22, 4), 0u);
    const auto csize = le(out, second + 18, 4);
    ASSERT_GT(csize, 0u);
    z_stream z{};
    // Negative window bits select raw deflate; ZIP stores the stream without zlib's header and
    // checksum.
    inflateInit2(&z, -15);
    std::uint8_t sink[16];
    z.next_in = const_cast<Bytef*>(out.data() + second + 31);
    z.avail_in = static_cast<uInt>(csize);
    z.next_out = sink;
    z.avail_out = sizeof sink;
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.total_out, 0u);
    inflateEnd(&z);
}

TEST(Zip, Zip64ThresholdsPerValue) {
    // u, c and o become the uncompressed size, compressed size and offset. central lists, in that
    // same order, the values that reach 0xFFFFFFFF; 0xFFFFFFFE still fits the classic fields.
    struct Case {
        std::uint64_t u, c, o;
        std::uint16_t version;
        bool local64;
        std::vector<std::uint64_t> central;
    } cases[] = {
        {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 20, false, {}},
        {0xFFFFFFFF, 100, 0, 45, true, {0xFFFFFFFF}},
        {100, 0xFFFFFFFF, 0, 45, true, {0xFFFFFFFF}},
        {10, 10, 0xFFFFFFFF, 45, false, {0xFFFFFFFF}},
        {1ull << 33, 1ull << 32, 1ull << 34, 45, true, {1ull << 33, 1ull << 32, 1ull << 34}},
    };
    for (const auto& c : cases) {
        const auto p = z::plan(c.u, c.c, c.o);
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.local_zip64, c.local64);
        // The local field carries both sizes even if only one is too large: for 0xFFFFFFFF and 100
        // it holds both, while the central field holds just the first. A large offset alone raises
        // the version but leaves the local header plain, as that header has no offset.
        if (c.local64) {
            const std::uint64_t both[] = {c.u, c.c};
            EXPECT_EQ(p.local_extra, z::zip64_extra(both));
        } else {
            EXPECT_TRUE(p.local_extra.empty());
        }
        EXPECT_EQ(p.central_extra, z::zip64_extra(c.central));
        // The central header replaces exactly the listed values.
        z::EntryFacts f;
        f.version = p.version;
        f.local_zip64 = p.local_zip64;
        f.compressed = c.c;
        f.uncompressed = c.u;
        f.offset = c.o;
        f.name = "n";
        f.local_extra = p.local_extra;
        f.central_extra = p.central_extra;
        const Bytes central = z::entry_headers(f, true);
        EXPECT_EQ(le(central, 6, 2), c.version);
        // A value that moved to the extra field leaves 0xFFFFFFFF behind, and a smaller one stays:
        // 100 reads as 100, 1 << 33 as 0xFFFFFFFF.
        EXPECT_EQ(le(central, 20, 4), std::min<std::uint64_t>(c.c, 0xFFFFFFFF));
        EXPECT_EQ(le(central, 24, 4), std::min<std::uint64_t>(c.u, 0xFFFFFFFF));
        EXPECT_EQ(le(central, 42, 4), std::min<std::uint64_t>(c.o, 0xFFFFFFFF));
        const Bytes local = z::entry_headers(f, false);
        EXPECT_EQ(le(local, 4, 2), c.version);
        // In the second case the compressed size is 100, yet the local field must show the marker,
        // because both sizes moved together.
        EXPECT_EQ(le(local, 18, 4), c.local64 ? 0xFFFFFFFFu : c.c);
    }
}

TEST(Zip, SameInputSameBytesAndDuplicatesKept) {
    auto build = [] {
        z::Zip zip;
        zip.add("word/document.xml", bytes_of(std::string(5000, 'x') + "<w:body/>"), true);
        zip.add("media/image1.png", bytes_of("\x89PNG data"), false);
        zip.add("media/image1.png", bytes_of("again"), false);
        return std::move(zip).finish();
    };
    const Bytes a = build();
    // Two separate builds must agree, so a time stamp or an unset byte in a header would show up
    // here.
    EXPECT_EQ(a, build());
    std::size_t locals = 0;
    // Tries every offset instead of walking the headers, so the count does not depend on their
    // sizes. The repeated image name must keep both of its entries.
    for (std::size_t i = 0; i + 4 <= a.size(); ++i) locals += le(a, i, 4) == 0x04034B50u;
    EXPECT_EQ(locals, 3u);
}

// Each deflated entry, read back from its local header, inflates to its own
// data and CRC: a large entry then smaller ones, then a large one again.
TEST(Zip, EntriesOfMixedSizesEachInflateToTheirOwnBytes) {
    std::vector<std::string> data;
    std::string big;
    // The multiplier shares no factor with 100003, so the 20000 numbers are all different: text
    // that is varied but the same on each run.
    for (int i = 0; i < 20000; ++i) big += fmt::format("<a:r>{}</a:r>", i * 7919 % 100003);
    data.push_back(big);
    data.push_back("<p/>");
    data.push_back(std::string(3000, 'q'));
    // Shares most of its text with the first entry, so compressor state carried across entries
    // would produce references this entry cannot resolve alone.
    data.push_back(big.substr(1000) + "tail");
    z::Zip zip;
    for (std::size_t i = 0; i < data.size(); ++i) zip.add(fmt::format("e{}", i), bytes_of(data[i]), true);
    const Bytes out = std::move(zip).finish();
    std::size_t at = 0;
    for (const auto& d : data) {
        ASSERT_EQ(le(out, at, 4), 0x04034B50u);
        const auto crc = le(out, at + 14, 4);
        const auto csize = le(out, at + 18, 4);
        EXPECT_EQ(le(out, at + 22, 4), d.size());
        // Data follows the 30 fixed bytes, the name (length at 26) and the extra field (length at
        // 28). The assertion below keeps a wrong size from sending inflate outside the array.
        const std::size_t start = at + 30 + le(out, at + 26, 2) + le(out, at + 28, 2);
        ASSERT_LE(start + csize, out.size());
        // The spare byte lets an entry that inflates to too much show its extra length instead of
        // just filling the buffer.
        Bytes back(d.size() + 1);
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(out.data() + start);
        z.avail_in = static_cast<uInt>(csize);
        z.next_out = back.data();
        z.avail_out = static_cast<uInt>(back.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        back.resize(z.total_out);
        inflateEnd(&z);
        EXPECT_EQ(back, bytes_of(d));
        EXPECT_EQ(crc, z::crc32(bytes_of(d)));
        // The next header must begin right after the data, so a wrong compressed size also breaks
        // the signature check of the next round.
        at = start + csize;
    }
}

// Parts are deflated at level 6: an office part's XML packs about as small as
// zlib's level 6 makes it (level 1 leaves it a fifth larger).
TEST(Zip, XmlPartsPackAsLevelSixDoes) {
    std::string xml;
    for (int i = 0; i < 30000; ++i)
        xml += fmt::format("<w:r><w:rPr><w:sz w:val=\"{}\"/></w:rPr><w:t>word{} {}</w:t></w:r>", 18 + i % 7,
                           i * 7919 % 100003, i % 13 ? "and" : "the");
    const Bytes part = bytes_of(xml);
    z::Zip zip;
    zip.add("word/document.xml", part, true);
    const Bytes out = std::move(zip).finish();
    const auto ours = le(out, 18, 4);

    z_stream z{};
    // The reference uses raw deflate with zlib's default memory level and strategy, so the level
    // is what is being compared.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives enough room for a single Z_FINISH call to complete the stream.
    Bytes packed(deflateBound(&z, static_cast<uLong>(part.size())));
    z.next_in = const_cast<Bytef*>(part.data());
    z.avail_in = static_cast<uInt>(part.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const auto level6 = z.total_out;
    deflateEnd(&z);
    // Only an upper bound: for a reference of 100000 bytes up to 105000 pass, while output a fifth
    // larger, 120000, fails. Packing smaller is fine.
    EXPECT_LE(static_cast<double>(ours), 1.05 * static_cast<double>(level6)) << ours << " against " << level6;
}

// Archives checked by Info-ZIP's unzip and zipinfo.
class ZipTools : public testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running.
    void SetUp() override {
        if (!dovel_testing::have_tool("unzip") || !dovel_testing::have_tool("zipinfo"))
            GTEST_SKIP() << "unzip or zipinfo not installed; skipping";
    }
    dovel_testing::ScratchDir dir;
};

TEST_F(ZipTools, EntryCountsAroundTheClassicLimit) {
    // 65535 is the largest count a 16-bit field can hold and 65536 the first that needs ZIP64, so
    // the switch is tested from both sides.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{70000}}) {
        z::Zip zip;
        for (std::size_t i = 0; i < n; ++i)
            zip.add(fmt::format("part{}.xml", i), bytes_of(fmt::format("<p>{}</p>", i)), i % 2 == 0);
        const Bytes out = std::move(zip).finish();
        const auto path = dir / fmt::format("n{}.zip", n);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        const auto test = dovel_testing::run_tool({"unzip", "-tqq", path.string()}, "", 300);
        // An archive without entries is "empty" to unzip (exit code 1, a warning).
        if (n == 0) EXPECT_EQ(out.size(), 22u);
        else EXPECT_EQ(test.exit_code, 0) << n << test.out << test.err;
        if (n > 0) {
            // The archive's records and the last entry's (not every entry's).
            const auto last = fmt::format("part{}.xml", n - 1);
            const auto info = dovel_testing::run_tool({"zipinfo", "-v", path.string(), last}, "", 300);
            ASSERT_EQ(info.exit_code, 0) << info.err;
            // The end records start 98 bytes before the file's end with the
            // ZIP64 end record and locator, 22 bytes without.
            auto number_after = [&](const std::string& label) {
                // stoull skips the padding after the label and stops at the first non-digit. If
                // both labels are missing the difference is 0, which matches neither expected
                // distance.
                const auto at = info.out.find(label);
                return at == std::string::npos ? 0ull : std::stoull(info.out.substr(at + label.size()));
            };
            const auto file_size = number_after("Zip archive file size:");
            const auto end_at = number_after("Actual end-cent-dir record offset:");
            // 98 is the 56-byte ZIP64 end record, its 20-byte locator and the classic 22-byte
            // record.
            EXPECT_EQ(file_size - end_at, n > 65535 ? 98u : 22u) << n;
            // The cut-off word matches both "entry" and "entries".
            EXPECT_NE(info.out.find(fmt::format("central directory contains {} entr", n)), std::string::npos) << n;
            EXPECT_NE(info.out.find(last), std::string::npos);
        }
    }
}

// A folder for the 4 GiB sparse archive: in /dev/shm when that is a
// memory file system, where reading the hole costs a copy from the zero page;
// on a disk file system the kernel fills 4 GiB of page cache with zeros for
// unzip to read (about 7 s of system time). Elsewhere the test's own folder.
class ZipSparseFolder {
public:
    // path_ starts as the fallback and changes only once a folder was really made; a failed
    // statfs, another file system or a failed mkdtemp all leave it alone. own_ is set in that one
    // case, so the destructor never deletes the fallback.
    explicit ZipSparseFolder(const std::filesystem::path& fallback) : path_(fallback) {
        struct statfs fs {};
        if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) return;
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        std::string pattern = "/dev/shm/dovel-zip-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = own_ = pattern;
    }
    ~ZipSparseFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!own_.empty()) std::filesystem::remove_all(own_, ec);
    }
    // A copy would hold the same own_ and remove the folder while the other object still used it.
    ZipSparseFolder(const ZipSparseFolder&) = delete;
    ZipSparseFolder& operator=(const ZipSparseFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path own_;
};

TEST_F(ZipTools, StoredEntryAboveFourGibibytes) {
    // The entry's 4 GiB + 16 zero bytes are a hole in a sparse file: its
    // headers come from the writer's own planning. The CRC of the zeros is
    // that of 1 MiB doubled twelve times, then 16 more.
    const std::uint64_t size = (1ull << 32) + 16;
    std::uint32_t crc = 0;
    {
        const std::vector<std::uint8_t> zeros(1 << 20, 0);
        uLong c = ::crc32(::crc32(0, nullptr, 0), zeros.data(), static_cast<uInt>(zeros.size()));
        std::uint64_t covered = zeros.size();
        while (covered < (1ull << 32)) {
            // Joins two blocks from their CRCs and the second one's length. Both halves are zeros
            // of equal length, so c serves for each; covered goes from 2^20 to 2^32 without
            // hashing 4 GiB.
            c = ::crc32_combine(c, c, static_cast<z_off_t>(covered));
            covered *= 2;
        }
        c = ::crc32_combine(c, ::crc32(::crc32(0, nullptr, 0), zeros.data(), 16), 16);
        crc = static_cast<std::uint32_t>(c);
    }
    const auto p = z::plan(size, size, 0);
    z::EntryFacts f;
    f.version = p.version;
    f.crc = crc;
    f.local_zip64 = p.local_zip64;
    f.compressed = size;
    f.uncompressed = size;
    f.name = "big.bin";
    f.local_extra = p.local_extra;
    f.central_extra = p.central_extra;
    const Bytes local = z::entry_headers(f, false);
    const Bytes central = z::entry_headers(f, true);
    // Must live until both tools have run, since its destructor removes the folder with the
    // archive.
    const ZipSparseFolder folder(dir.path());
    const auto path = folder.path() / "big.zip";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(local.data(), 1, local.size(), out);
        // Skips over the entry's data; once the tail is written behind it, the gap reads as zeros.
        ASSERT_EQ(fseeko(out, static_cast<off_t>(local.size() + size), SEEK_SET), 0);
        // Where the central directory starts, which the end records must state.
        const std::uint64_t d = local.size() + size;
        Bytes tail = central;
        const auto end = z::end_records(d, central.size(), 1);
        tail.insert(tail.end(), end.begin(), end.end());
        std::fwrite(tail.data(), 1, tail.size(), out);
        // Closing flushes the buffered tail before unzip opens the file.
        std::fclose(out);
    }
    const auto test = dovel_testing::run_tool({"unzip", "-tqq", path.string()}, "", 600);
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    const auto info = dovel_testing::run_tool({"zipinfo", "-v", path.string()}, "", 300);
    // This is 2^32 + 16. The 32-bit fields hold only the marker, so zipinfo can know it only from
    // the ZIP64 field.
    EXPECT_NE(info.out.find("4294967312"), std::string::npos) << info.out;
}

}  // namespace zip_test
