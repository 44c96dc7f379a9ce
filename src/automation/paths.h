// File services of the automation tools: bounded reading of input files,
// atomic writing of output files, safe child names and lexical paths.
//
// Failures are returned as their display text ("{path}: {error}"); the tool
// layer reports them as execution failures.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "automation/error.h"
#include "platform/beneath.h"
#include "platform/input.h"
#include "platform/staging.h"

namespace dovel_automation::paths {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The whole file, at most 512 MiB; a FIFO, folder or device is refused.
std::expected<std::vector<std::uint8_t>, dovel_platform::input::InputError> read_input_bytes(
    const std::filesystem::path& path);

// The same, with failures as "{path}: {error}".
std::expected<SharedBytes, std::string> read_input(const std::filesystem::path& path);

// Replaces the file through a temporary file in its folder, creating missing
// folders first. Failures: "{path}: is a folder, not a file", "{path}: not a
// file path", "{folder}: {error}", "{path}: {error}".
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes);

// The same, with the caller's last check before the replacement and the
// written file's identity (its refusal is reported like the other failures).
// With `Flush::Later` the file reaches the disk at the caller's
// `flush_written`.
std::expected<void, std::string> write_atomic(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
    const dovel_platform::staging::Replacement& replacement,
    dovel_platform::staging::Flush flush = dovel_platform::staging::Flush::Now);

// The same beneath a held folder (confined paths): the target's folder is
// opened (and made) beneath `within` and the temporary file is created and
// renamed in it, so nothing outside `within` is written. `within` null is the
// form above.
std::expected<void, std::string> write_atomic(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
    const dovel_platform::staging::Replacement& replacement, dovel_platform::staging::Flush flush,
    const dovel_platform::beneath::Root* within);

// Refuses a target that exists and is not a regular file (links followed),
// for a tool that decides whether to write only after its work: "{path}: is
// a folder, not a file" or "{path}: not a regular file". A missing target
// passes.
std::expected<void, std::string> check_file_target(const std::filesystem::path& path);

// Makes the folder and those missing above it, beneath `within` when given.
// Failure: "{folder}: {error}".
std::expected<void, std::string> make_folders(const std::filesystem::path& folder,
                                              const dovel_platform::beneath::Root* within);

// The folder joined with a safe form of the name: "/", "\" and ":" and
// control characters become "_", and a name that is empty or only dots gets
// a "_" in front, so the result always lies directly inside the folder.
std::filesystem::path child(const std::filesystem::path& folder, std::string_view name);

// The path with "." dropped and ".." taken back textually; nothing when a
// ".." would climb above the start. It never looks at the disk, so it says
// nothing about where links lead: containment checks resolve links first.
std::optional<std::filesystem::path> lexical(const std::filesystem::path& path);

}  // namespace dovel_automation::paths

namespace dovel_automation::bates {

// Writes a new file at a resolved path and never replaces one: the bytes go
// to a temporary file in the target's folder, are flushed, and the file is
// moved to the target only while that name is free, so no half-written file
// is ever visible under it. Failures: "output has no parent directory",
// "output appeared after preflight; refusing to replace it: {path}", or the
// system's text; the temporary file is removed on every failure.
// With `within` (a confined output) the target's folder is opened beneath
// that held folder and the temporary file is made and moved inside it.
std::expected<void, error::ToolError> publish_new(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const dovel_platform::beneath::Root* within = nullptr);
// The same, with a name taken meanwhile as false (nothing written, the
// temporary file removed) instead of a failure, so the caller can try
// another name.
std::expected<bool, error::ToolError> publish_new_or_taken(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes,
                                                           const dovel_platform::beneath::Root* within = nullptr);

}  // namespace dovel_automation::bates
