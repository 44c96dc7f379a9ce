// Bounded reading of input files.
//
// Linux form: the file is opened without blocking (O_NONBLOCK, O_NOCTTY) and
// refused unless it is a regular file, so that a FIFO or a device named as
// input can't hang the reader; then it is read whole within the limit.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/beneath.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/file_identity.h"

namespace dovel_platform::input {

// 512 MiB: a file of exactly this size is read, one byte more is refused.
inline constexpr std::uint64_t kInputLimit = 536'870'912;

inline constexpr const char* kTooLargeMessage = "input exceeds 512 MiB";
inline constexpr const char* kNotRegularMessage = "not a regular file";

struct InputError {
    enum class Kind { System, NotRegular, TooLarge };
    Kind kind = Kind::System;
    SystemError error;  // the text shown
    const std::string& message() const { return error.message(); }
    // The text without the system's error number after it.
    std::string plain() const;
};

// Whether a link in the path's last component is followed. A path that a
// confinement check resolved is opened with `NoFollow`, so a link put in its
// place after the check is refused instead of followed.
enum class LastLink { Follow, NoFollow };

// Reads the file whole, at most `limit` bytes.
std::expected<std::vector<std::uint8_t>, InputError> read_input_bytes(
    const std::filesystem::path& path, std::uint64_t limit = kInputLimit,
    LastLink last = LastLink::Follow);

// A file read whole, with the identity its descriptor had before the reading.
struct InputFile {
    std::vector<std::uint8_t> bytes;
    FileIdentity identity;
};

// The same reading, keeping the identity of the file read.
std::expected<InputFile, InputError> read_input_file(const std::filesystem::path& path,
                                                     std::uint64_t limit = kInputLimit,
                                                     LastLink last = LastLink::Follow);

// The flags an input is opened with (O_CLOEXEC aside): reading, without
// blocking on a FIFO or becoming a terminal's controlling process.
inline constexpr int kInputOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// The same reading from a file already opened (with kInputOpenFlags), for a
// file opened through a confined walk: the descriptor is what is checked and
// read.
std::expected<InputFile, InputError> read_input_file(UniqueFd fd, std::uint64_t limit = kInputLimit);

// An opened input that passed the checks, and its reading.
struct Opened {
    UniqueFd fd;
    FileIdentity identity;
};
std::expected<Opened, InputError> check_regular(UniqueFd fd, std::uint64_t limit);

// The one opening of a named input file for reading, for every reader of a
// file a caller names: opened with kInputOpenFlags (so a FIFO or a device
// can't block the opening), beneath `within` without following a link in
// the last component when given, and refused unless the opened file is a
// regular file of at most `limit` bytes.
std::expected<Opened, InputError> open_input(const std::filesystem::path& path,
                                             const beneath::Root* within,
                                             std::uint64_t limit = kInputLimit,
                                             LastLink last = LastLink::Follow);
std::expected<InputFile, InputError> read_opened(Opened opened, std::uint64_t limit);

// A file's bytes mapped read-only (or read whole where it can't be mapped),
// kept alive by `owner`, with the identity its descriptor had when opened.
struct MappedInput {
    std::shared_ptr<const void> owner;
    std::span<const std::uint8_t> bytes;
    FileIdentity identity;
    bool mapped = false;
};

// The same checks and limit as `read_input_file`, the bytes mapped instead
// of copied: only the parts read are brought in. A file shortened while its
// mapping lives would fault a read past its new end; such a fault ends the
// process with `fault_line` (a line of at most 2,047 bytes, its newline
// included) on standard error and exit status 1. At most 8 mappings live at
// once; past that, and where mapping fails, the file is read whole.
std::expected<MappedInput, InputError> map_input_file(const std::filesystem::path& path,
                                                      std::string_view fault_line,
                                                      std::uint64_t limit = kInputLimit);

// An installed data file (a standard face's font file) mapped as
// `map_input_file` maps an input, from mappings of its own: at most 16 live
// at once, and none of them is one of the inputs' 8.
std::expected<MappedInput, InputError> map_data_file(const std::filesystem::path& path,
                                                     std::string_view fault_line,
                                                     std::uint64_t limit = kInputLimit);

// Lets the kernel drop the pages of a mapped input that reading made
// resident (a whole-file scan); reading them again brings them back from the
// file. Only for the bytes of a `MappedInput` that is `mapped`.
void drop_resident(const MappedInput& input);

// Reads the file in pieces of at most 1 MiB, handing each to `take` in
// order, with the same checks and limit; gives the identity the file had
// when it was opened.
std::expected<FileIdentity, InputError> read_input_chunks(
    const std::filesystem::path& path, std::uint64_t limit,
    const std::function<void(std::span<const std::uint8_t>)>& take);

}  // namespace dovel_platform::input
