/*
 * Runs the staging functions on real files in a temporary folder and checks three things after
 * most calls: the result, the target's content, and the folder's entries, where a leftover
 * temporary file would show. Tests that need a certain temporary name build a StagingSuffixes with
 * a fixed key, compute the name it will give and put something in its place first. The hash behind
 * those names is checked too, at the start with fixed values and at the end by feeding it in
 * pieces.
 */
#include "platform/staging.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

#include "platform/fd.h"
#include "testing/corpus.h"

namespace dovel_platform::staging {
namespace {

namespace fs = std::filesystem;
using dovel_testing::TempDir;

// Borrows the characters without copying, so the text has to outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A file that can't be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Names
// starting with a dot are listed too, which is how a forgotten temporary file is noticed.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a link would show its own mode and not that of the file it leads to.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(SipHash13, KnownVector) {
    // Values of an independent SipHash-1-3 under the zero key.
    const std::array<std::uint64_t, 2> zero{0, 0};
    const std::array<std::uint8_t, 8> eight{0, 1, 2, 3, 4, 5, 6, 7};
    const std::string_view text = "hello world!";
    EXPECT_EQ(siphash13(zero, std::array<std::uint8_t, 8>{}), 0xbd60acb658c79e45ULL);
    EXPECT_EQ(siphash13(zero, eight), 0xead411e67ebe2eeaULL);
    EXPECT_EQ(siphash13(zero, as_bytes(text)), 0x0ba7c0aefd09fad0ULL);
    StagingSuffixes s({3, 4});
    EXPECT_EQ(s.suffix(0).size(), 16u);
    EXPECT_NE(s.suffix(0), s.suffix(1));
    // Two calls on one thread get keys that differ by one in the first word, so even the same try
    // number gives another suffix.
    EXPECT_NE(staging_suffixes().suffix(0), staging_suffixes().suffix(0));
}

TEST(Staging, CreatesNewFileWithoutLeftovers) {
    TempDir dir;
    const auto target = dir / "new.pdf";
    ASSERT_TRUE(write_atomically(target, as_bytes("hello")).has_value());
    EXPECT_EQ(slurp(target), "hello");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"new.pdf"});
}

// A new file takes the permission bits the process umask leaves of 0666.
TEST(Staging, ANewFileTakesTheModeTheUmaskLeaves) {
    TempDir dir;
    // The umask belongs to the whole process, so the old one is kept and put back at the end. The
    // 022 set here is replaced in the first pass of the loop.
    const mode_t saved = ::umask(022);
    // The second number of each pair is 0666 without the mask's bits: 077 leaves 0600, and 002
    // leaves 0664.
    for (const auto [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}}) {
        ::umask(mask);
        // The mask in octal makes a different name each time (new22, new77, new2, new0). With one
        // shared name, later passes would find an old file and copy its mode instead of using the
        // umask.
        const auto target = dir / fmt::format("new{:o}.pdf", mask);
        ASSERT_TRUE(write_atomically(target, as_bytes("hello")).has_value());
        EXPECT_EQ(mode_of(target), mode) << "umask " << std::oct << mask;
    }
    ::umask(saved);
}

TEST(Staging, TheLastCheckCanStopTheReplacementAndTheWrittenFileIsIdentified) {
    TempDir dir;
    const auto target = dir / "a.pdf";
    ASSERT_TRUE(write_atomically(target, as_bytes("old")).has_value());
    Replacement refuse;
    refuse.before_replace = [] { return std::expected<void, SystemError>(std::unexpected(SystemError::text("no"))); };
    auto stopped = write_atomically(target, as_bytes("new"), staging_suffixes(), Flush::Now, refuse);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "no");
    // The check runs when the new content is already in the temporary file, so this shows that the
    // target is not touched before the rename and that the temporary file is removed.
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.pdf"});
    FileIdentity written;
    int checks = 0;
    Replacement allow;
    allow.written = &written;
    allow.before_replace = [&] {
        ++checks;
        return std::expected<void, SystemError>();
    };
    ASSERT_TRUE(write_atomically(target, as_bytes("newer"), staging_suffixes(), Flush::Now, allow));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(slurp(target), "newer");
    auto now = identity_of(target);
    ASSERT_TRUE(now);
    // The identity was taken from the temporary file's descriptor before the rename; it still
    // matches what is read through the target's name afterwards.
    EXPECT_TRUE(*now == written);
    EXPECT_EQ(written.size, 5u);
}

// Content written a piece at a time by the caller, and looked at in the
// temporary file before it replaces the target: a refusal there (or of a
// piece) leaves the target and no temporary file.
TEST(Staging, ContentWrittenInPiecesIsLookedAtBeforeItReplaces) {
    TempDir dir;
    const auto target = dir / "a.pdf";
    ASSERT_TRUE(write_atomically(target, as_bytes("old")).has_value());
    // Stands in for a caller that never holds the content whole; the three pieces join to "one two
    // three".
    const auto pieces = [](int fd) -> std::expected<void, SystemError> {
        for (const char* piece : {"one ", "two ", "three"}) {
            if (const int err = dovel_platform::write_all(fd, std::string_view(piece)); err != 0) {
                return std::unexpected(SystemError::os(err));
            }
        }
        return {};
    };
    std::string seen;
    const auto look = [&](bool accept) {
        // accept is captured by value because the returned function outlives this call of look;
        // seen and dir belong to the test and can be held by reference.
        return [&, accept](int folder, const std::string& name) -> std::expected<void, SystemError> {
            // The staged step comes after the close, so the file can be read by name with its full
            // content, while the target still holds the old one.
            seen = slurp(dir / name);
            EXPECT_EQ(::faccessat(folder, name.c_str(), F_OK, 0), 0);
            if (!accept) return std::unexpected(SystemError::text("does not read back"));
            return {};
        };
    };
    Replacement refused;
    refused.write = pieces;
    refused.staged = look(false);
    // The span is empty because write supplies the content; without write, the target would become
    // an empty file.
    auto stopped = write_atomically(target, {}, staging_suffixes(), Flush::Now, refused);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "does not read back");
    EXPECT_EQ(seen, "one two three");
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.pdf"});

    Replacement failing;
    failing.write = [](int) -> std::expected<void, SystemError> { return std::unexpected(SystemError::text("full")); };
    failing.staged = look(true);
    // Cleared because the refused run left its text here, which would hide whether staged ran
    // again.
    seen.clear();
    auto failed = write_atomically(target, {}, staging_suffixes(), Flush::Now, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "full");
    EXPECT_EQ(seen, "") << "nothing is looked at after a failed write";
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.pdf"});

    Replacement accepted;
    accepted.write = pieces;
    accepted.staged = look(true);
    ASSERT_TRUE(write_atomically(target, {}, staging_suffixes(), Flush::Now, accepted));
    EXPECT_EQ(slurp(target), "one two three");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.pdf"});
}

TEST(Staging, ReplacesAndKeepsPrivatePermissions) {
    TempDir dir;
    const auto target = dir / "secret.json";
    ASSERT_TRUE(write_atomically(target, as_bytes("old")).has_value());
    // The first write gave the file the umask's mode. Changing it by hand shows that the next
    // write copies the old file's bits and does not work them out anew.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(write_atomically(target, as_bytes("new content")).has_value());
    EXPECT_EQ(slurp(target), "new content");
    EXPECT_EQ(mode_of(target), 0600u);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_atomically(target, as_bytes("x")).has_value());
    // The group bit survives, since the group stays the same and nothing has to be dropped.
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(entries(dir.path()).size(), 1u);
}

// The temporary file starts out as root's, so owner and group differ from the old file's and
// fchown has to run. The mode stays 0640 because the group could be carried over; had that failed,
// it would be 0600.
TEST(Staging, CarriesOwnerOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    const auto target = dir / "theirs.txt";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_atomically(target, as_bytes("new")).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Staging, RefusesReadOnlyTargetBeforeCreatingAnything) {
    TempDir dir;
    const auto target = dir / "ro.pdf";
    ASSERT_TRUE(write_atomically(target, as_bytes("keep")).has_value());
    // Leaves no write bit set, which is what replace_in tests. It looks at the mode and not at
    // access rights, so the test also holds when run as root.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    auto r = write_atomically(target, as_bytes("lost"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), kReadOnlyMessage);
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_EQ(entries(dir.path()).size(), 1u);
}

// A folder in the target's place is not a regular file, so replace_in treats the target as new and
// gets as far as the rename, which the system refuses. That makes it a test of the cleanup after a
// late failure.
TEST(Staging, FailedRenameLeavesTargetAndNoTemporary) {
    TempDir dir;
    const auto target = dir / "folder";
    fs::create_directory(target);
    fs::create_directory(target / "inside");  // a non-empty folder can't be replaced
    auto r = write_atomically(target, as_bytes("data"));
    ASSERT_FALSE(r.has_value());
    // The error came from a system call, so it carries a code, unlike the fixed texts such as
    // kReadOnlyMessage.
    EXPECT_TRUE(r.error().code().has_value());
    EXPECT_NE(r.error().message().find("(os error "), std::string::npos);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"folder"});
}

TEST(Staging, MissingFolderFailsWithSystemError) {
    TempDir dir;
    // Fails when the parent folder is opened, before there is a temporary file to clean up.
    auto r = write_atomically(dir / "no" / "such.pdf", as_bytes("x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

// Files written for a later flush are in place at once; the flush of their
// folder's file system reports a folder that is not there.
TEST(Staging, LaterFlush) {
    TempDir dir;
    // One generator serves both files. Each write starts again at try 0, but the base name is part
    // of the temporary name, so the two don't collide.
    const auto suffixes = staging_suffixes();
    for (const char* name : {"a.pdf", "b.pdf"}) {
        ASSERT_TRUE(write_atomically(dir / name, as_bytes(name), suffixes, Flush::Later).has_value());
    }
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_EQ(slurp(dir / "b.pdf"), "b.pdf");
    EXPECT_TRUE(flush_written(dir.path()).has_value());
    auto missing = flush_written(dir / "gone");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST(Staging, TakenNamesAreSkippedAndAllTakenFails) {
    TempDir dir;
    const auto target = dir / "t.pdf";
    // The fixed key makes the names predictable, so the test can occupy them beforehand.
    const StagingSuffixes s({1, 2});
    // The first name exists as a file, the second as a folder.
    std::ofstream(dir / temporary_name("t.pdf", s.suffix(0))) << "x";
    fs::create_directory(dir / temporary_name("t.pdf", s.suffix(1)));
    // Tries 0 and 1 meet the file and the folder, both reported as EEXIST, and try 2 succeeds.
    ASSERT_TRUE(write_atomically(target, as_bytes("ok"), s).has_value());
    EXPECT_EQ(slurp(target), "ok");
    // The two blockers and the target; the third temporary name became the target through the
    // rename.
    EXPECT_EQ(entries(dir.path()).size(), 3u);
    // Starts at 2, as that name is free again after the rename. With 0 and 1 still taken, all 16
    // tries now fail.
    for (int n = 2; n < kStagingTries; ++n) {
        std::ofstream(dir / temporary_name("t.pdf", s.suffix(static_cast<std::uint64_t>(n)))) << "x";
    }
    auto r = write_atomically(target, as_bytes("no"), s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), kNamesTakenMessage);
    EXPECT_EQ(slurp(target), "ok");
}

TEST(Staging, DoesNotFollowALinkAtTheTemporaryName) {
    TempDir dir;
    const StagingSuffixes s({7, 9});
    const auto victim = dir / "victim";
    std::ofstream(victim) << "untouched";
    // The link sits at the first name to be tried. The exclusive open refuses it without opening
    // the victim, and the second name is used.
    fs::create_symlink(victim, dir / temporary_name("t", s.suffix(0)));
    ASSERT_TRUE(write_atomically(dir / "t", as_bytes("new"), s).has_value());
    EXPECT_EQ(slurp(victim), "untouched");
    EXPECT_EQ(slurp(dir / "t"), "new");
}

TEST(Staging, LinkAtTargetIsReplacedAndItsFileKept) {
    TempDir dir;
    const auto real = dir / "real.pdf";
    std::ofstream(real) << "old";
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    fs::create_symlink(real, dir / "link.pdf");
    // The old file is looked up through the link, so the mode comes from real.pdf, but the rename
    // acts on the link's own name.
    ASSERT_TRUE(write_atomically(dir / "link.pdf", as_bytes("new")).has_value());
    EXPECT_FALSE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(slurp(dir / "link.pdf"), "new");
    EXPECT_EQ(mode_of(dir / "link.pdf"), 0600u);  // the private mode of the file it led to
    EXPECT_EQ(slurp(real), "old");
}

TEST(Staging, BaseNameRules) {
    EXPECT_EQ(staging_base_name("a/b/report.pdf"), "report.pdf");
    EXPECT_EQ(staging_base_name("a/.."), "save");
    EXPECT_EQ(staging_base_name("dir/"), "save");
    // 0xFF can't start a UTF-8 character, so the whole name is given up, not just that byte.
    EXPECT_EQ(staging_base_name(std::string("bad\xFFname")), "save");
    EXPECT_EQ(staging_base_name(std::string(200, 'a')), std::string(128, 'a'));
    std::string threes;
    // Each round adds one three-byte character. 42 of them take 126 bytes and a 43rd would end at
    // 129, past the limit of 128, so the cut falls at 126 and not inside a character.
    for (int i = 0; i < 100; ++i) threes += "\xE2\x80\xA6";
    EXPECT_EQ(staging_base_name(threes).size(), 126u);
    EXPECT_EQ(temporary_name("x", "0123456789abcdef"), ".x.0123456789abcdef.dovel-tmp");
}

TEST(Staging, BareFileNameUsesCurrentFolder) {
    TempDir dir;
    const auto old = fs::current_path();
    fs::current_path(dir.path());
    auto r = write_atomically("bare.txt", as_bytes("b"));
    // Restored before the assertion, which would leave the test early and keep later tests in this
    // folder.
    fs::current_path(old);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(slurp(dir / "bare.txt"), "b");
}

}  // namespace
}  // namespace dovel_platform::staging

namespace {

TEST(SipHash13, PiecesHashLikeOneCall) {
    std::vector<std::uint8_t> data(37);
    // Gives 1, 8, 15 up to 253, all different, so a byte lost, repeated or moved between pieces
    // changes the input.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::array<std::uint64_t, 2> zero{};
    const std::uint64_t whole = dovel_platform::siphash::siphash13(zero, data);
    // 0 and 37 make one piece empty, 7, 8 and 9 lie around the edge of an 8-byte block, and 20
    // falls in the middle of the third.
    for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 20u, 37u}) {
        dovel_platform::siphash::Sip13 h;
        h.write(std::span<const std::uint8_t>(data).first(cut));
        h.write(std::span<const std::uint8_t>(data).subspan(cut));
        EXPECT_EQ(h.finish(), whole) << cut;
    }
    dovel_platform::siphash::Sip13 ints;
    // The integer counts as its eight bytes, lowest first: 00, 01 up to 07, the same message as
    // the array below.
    ints.write_u64(0x0706050403020100ULL);
    EXPECT_EQ(ints.finish(), dovel_platform::siphash::siphash13(
                                 zero, std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
