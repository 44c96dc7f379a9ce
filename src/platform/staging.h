// Atomic replacement of a file: the new content goes to a temporary file in
// the target's folder, is flushed to the disk, and replaces the target by one
// rename, so a reader sees either the old or the whole new file.
//
// Linux form: the temporary file ".{name}.{16 hex}.dovel-tmp" is created
// exclusively with mode 0600 and without following links; before the rename
// it takes the old file's permission bits and owner (so a private file never
// becomes readable by others; a new file gets the usual 0666 less the umask),
// and after the rename the folder is flushed too. Any failure removes the
// temporary file and leaves the target as it was.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/siphash.h"

namespace dovel_platform::staging {

// Tries for a free temporary name, and the longest base name in bytes.
inline constexpr int kStagingTries = 16;
inline constexpr std::size_t kMaxBaseNameBytes = 128;

inline constexpr const char* kReadOnlyMessage = "the file is read-only; save a copy with Save As";
inline constexpr const char* kNamesTakenMessage = "every temporary file name tried is taken";

// The unpredictable suffixes of one replacement: SipHash-1-3 of the try
// number under a 128-bit key taken from a per-thread random pair.
class StagingSuffixes {
public:
    explicit StagingSuffixes(std::array<std::uint64_t, 2> key) : key_(key) {}
    // 16 lower-case hex digits for try n.
    std::string suffix(std::uint64_t n) const;

private:
    std::array<std::uint64_t, 2> key_;
};

// A fresh generator; no two calls on a thread share a key.
StagingSuffixes staging_suffixes();

// The base name used in temporary names: the file name cut to whole UTF-8
// characters within 128 bytes, or "save" when there is no usable name.
std::string staging_base_name(const std::filesystem::path& target);

// ".{base}.{suffix}.dovel-tmp"
std::string temporary_name(const std::string& base, const std::string& suffix);

// Replaces the file at `target` with `bytes`. The folder must exist.
std::expected<void, SystemError> write_atomically(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes);

// The same with a suffix generator of the caller's.
std::expected<void, SystemError> write_atomically(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const StagingSuffixes& suffixes);

// When a replacement reaches the disk: before `write_atomically` returns
// (the file, then its folder, flushed), or at the caller's `flush_written`.
enum class Flush { Now, Later };

// The same, with the flush chosen: a run writing many files flushes once at
// the end instead of twice per file.
std::expected<void, SystemError> write_atomically(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const StagingSuffixes& suffixes, Flush flush);

// What a caller adds to one replacement: a last check made just before the
// temporary file replaces the target (its error stops the replacement, the
// temporary file is removed and the target stays as it was), and the place
// that receives the identity of the file written. A caller whose content is
// not in memory whole gives `write`, which writes it to the temporary file's
// descriptor a piece at a time (the bytes given are then empty), and may look
// at the temporary file once it is written and closed with `staged` (the
// folder's descriptor and the file's name in it), whose error stops the
// replacement as the last check's does.
struct Replacement {
    std::function<std::expected<void, SystemError>()> before_replace;
    FileIdentity* written = nullptr;
    std::function<std::expected<void, SystemError>(int fd)> write;
    std::function<std::expected<void, SystemError>(int folder, const std::string& name)> staged;
};

// The same, with the caller's check and the written file's identity.
std::expected<void, SystemError> write_atomically(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const StagingSuffixes& suffixes, Flush flush,
                                                  const Replacement& replacement);

// The same inside a folder held open (an O_PATH descriptor is enough):
// `name` is the target's name in it, and the temporary file is created and
// renamed there, so no name on the way to the folder is looked at again.
std::expected<void, SystemError> write_atomically_in(int folder, const std::filesystem::path& name,
                                                     std::span<const std::uint8_t> bytes,
                                                     const StagingSuffixes& suffixes, Flush flush,
                                                     const Replacement& replacement);

// Flushes everything written to the file system that holds `folder` (its
// files' bytes and its entries), so that files written with `Flush::Later`
// are on disk.
std::expected<void, SystemError> flush_written(const std::filesystem::path& folder);

// SipHash-1-3 of `data` under the key (exposed for tests).
using dovel_platform::siphash::siphash13;

}  // namespace dovel_platform::staging
