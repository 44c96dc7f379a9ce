// The stamp of the file a document was opened from or last saved to, and
// the check made before the document is written over that file again: a
// file that another program, or another open copy of the same document,
// replaced or rewrote meanwhile is never silently overwritten.
//
// The file system's device, inode, size and modification time tell most
// changes. They can't tell a rewrite that keeps the size within the same
// tick of a coarse modification clock, so a stamp taken while the
// modification time is that recent keeps a digest of the bytes as well, and
// the check compares the bytes on disk with it when everything else matches.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cos/bytes.h"
#include "platform/file_identity.h"
#include "platform/staging.h"

namespace dovel_engine::disk_stamp {

inline constexpr const char* kChangedOnDiskMessage =
    "the file changed on disk since it was opened or saved: save to another path, or close and "
    "open it again";

// How recent a modification time must be, seen from the moment the stamp is
// taken, for a later write in the same clock tick to keep it unchanged: 2 s,
// the coarsest stamp of the file systems in common use (FAT).
inline constexpr std::int64_t kModificationTickNs = 2'000'000'000;

using Digest = std::array<std::uint8_t, 32>;

struct Stamp {
    dovel_platform::FileIdentity identity;
    std::optional<Digest> digest;  // SHA-256 of the content, kept only when needed
    // Where needed, the content itself in place of the digest: bytes just
    // written from memory that the document keeps anyway, compared as they
    // are.
    std::shared_ptr<const std::vector<std::uint8_t>> content;
};

// The stamp of a file with this identity and content, seen at `now_ns`.
Stamp stamp(const dovel_platform::FileIdentity& identity, std::span<const std::uint8_t> bytes,
            std::int64_t now_ns);

// The same, seen now.
Stamp stamp(const dovel_platform::FileIdentity& identity, std::span<const std::uint8_t> bytes);

// The stamp of a file just written from `content`, seen at `now_ns` (now
// when not given): the content is kept instead of a digest of it.
Stamp stamp_written(const dovel_platform::FileIdentity& identity,
                    std::shared_ptr<const std::vector<std::uint8_t>> content, std::int64_t now_ns);
Stamp stamp_written(const dovel_platform::FileIdentity& identity,
                    std::shared_ptr<const std::vector<std::uint8_t>> content);

// The same over a document's file bytes, seen at `now_ns`: bytes held in a
// vector are kept as the content (as `stamp_written` keeps it); a mapped
// file is digested a piece at a time, each piece's pages let go once
// hashed, so that the stamp leaves none of the file resident.
Stamp stamp(const dovel_platform::FileIdentity& identity, const dovel_cos::bytes::Buffer& bytes,
            std::int64_t now_ns);
Stamp stamp(const dovel_platform::FileIdentity& identity, const dovel_cos::bytes::Buffer& bytes);

enum class Disk {
    Same,     // still the stamped file with the stamped content
    Changed,  // another file, or other content (also when it can't be read back)
    Absent,   // no file at the path any more
};

// What is at the path now, compared with the stamp.
Disk compare(const std::filesystem::path& path, const Stamp& stamp);

// The check before a document is written over its own file: success when
// the file is the stamped one or gone, else `kChangedOnDiskMessage`.
std::expected<void, std::string> check_unchanged(const std::filesystem::path& path,
                                                 const Stamp& stamp);

// A replacement of the file at `path` whose last check before the rename is
// `check_unchanged`; `changed` is set when that check refused. The path and
// the stamp must outlive the replacement.
dovel_platform::staging::Replacement replacing_unchanged(const std::filesystem::path& path,
                                                         const Stamp& stamp, bool& changed);

}  // namespace dovel_engine::disk_stamp
