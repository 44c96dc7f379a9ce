#include "engine/disk_stamp.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/corpus.h"

namespace dovel_engine::disk_stamp {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DiskStamp, ADigestIsKeptOnlyWhileTheModificationTimeIsRecent) {
    const std::string text = "content";
    dovel_platform::FileIdentity id{1, 2, text.size(), 10 * kModificationTickNs};
    EXPECT_FALSE(stamp(id, as_bytes(text), 11 * kModificationTickNs).digest);
    EXPECT_TRUE(stamp(id, as_bytes(text), 11 * kModificationTickNs - 1).digest);
    EXPECT_TRUE(stamp(id, as_bytes(text), 10 * kModificationTickNs).digest);
}

TEST(DiskStamp, ComparesWhatIsOnDiskNow) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    const std::string text = "%PDF-1.7 one";
    ASSERT_TRUE(dovel_testing::write_file(file, text.data(), text.size()));
    auto id = dovel_platform::identity_of(file);
    ASSERT_TRUE(id);
    const Stamp fresh = stamp(*id, as_bytes(text));
    ASSERT_TRUE(fresh.digest);
    EXPECT_EQ(compare(file, fresh), Disk::Same);
    EXPECT_TRUE(check_unchanged(file, fresh));
    // Same identity, other content: only the digest tells.
    Stamp other = fresh;
    other.digest->fill(0);
    EXPECT_EQ(compare(file, other), Disk::Changed);
    EXPECT_EQ(check_unchanged(file, other).error(), kChangedOnDiskMessage);
    // An old stamp without a digest trusts the identity.
    const Stamp old = stamp(*id, as_bytes(text), id->modified_ns + kModificationTickNs);
    ASSERT_FALSE(old.digest);
    EXPECT_EQ(compare(file, old), Disk::Same);
    Stamp grown = old;
    grown.identity.size += 1;
    EXPECT_EQ(compare(file, grown), Disk::Changed);
    Stamp moved = old;
    moved.identity.inode += 1;
    EXPECT_EQ(compare(file, moved), Disk::Changed);
    fs::remove(file);
    EXPECT_EQ(compare(file, fresh), Disk::Absent);
    EXPECT_TRUE(check_unchanged(file, fresh));
}

// A document's file bytes read into a vector are kept as the stamp's
// content (no digest of them is made), while the modification time is recent.
TEST(DiskStamp, FileBytesHeldInAVectorAreKeptNotDigested) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    const std::string text = "%PDF-1.7 read";
    ASSERT_TRUE(dovel_testing::write_file(file, text.data(), text.size()));
    auto id = dovel_platform::identity_of(file);
    ASSERT_TRUE(id);
    const auto vector = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    const dovel_cos::bytes::Buffer bytes(vector);
    const Stamp fresh = stamp(*id, bytes);
    EXPECT_FALSE(fresh.digest);
    ASSERT_TRUE(fresh.content);
    EXPECT_EQ(fresh.content.get(), vector.get());
    EXPECT_EQ(compare(file, fresh), Disk::Same);
    const Stamp old = stamp(*id, bytes, id->modified_ns + kModificationTickNs);
    EXPECT_FALSE(old.digest);
    EXPECT_FALSE(old.content);
}

TEST(DiskStamp, AFileJustWrittenIsComparedWithTheContentKept) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    const std::string text = "%PDF-1.7 written";
    ASSERT_TRUE(dovel_testing::write_file(file, text.data(), text.size()));
    auto id = dovel_platform::identity_of(file);
    ASSERT_TRUE(id);
    const auto content = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    // Kept only while the modification time is recent, as a digest is.
    EXPECT_FALSE(stamp_written(*id, content, id->modified_ns + kModificationTickNs).content);
    const Stamp fresh = stamp_written(*id, content);
    ASSERT_TRUE(fresh.content);
    EXPECT_FALSE(fresh.digest);
    EXPECT_EQ(compare(file, fresh), Disk::Same);
    // Same identity, other content of the same size, or a kept content of
    // another size: changed.
    for (const std::string other : {"%PDF-1.7 rewrite", "%PDF-1.7 writte", "%PDF-1.7 written!"}) {
        Stamp changed = fresh;
        changed.content = std::make_shared<const std::vector<std::uint8_t>>(other.begin(), other.end());
        EXPECT_EQ(compare(file, changed), Disk::Changed) << other;
    }
    fs::remove(file);
    EXPECT_EQ(compare(file, fresh), Disk::Absent);
}

}  // namespace
}  // namespace dovel_engine::disk_stamp
