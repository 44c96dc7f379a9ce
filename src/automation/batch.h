// Publishing batch outputs: a new PDF written into a folder without ever
// replacing an existing file. The bytes go to a temporary file in the
// target's folder and are flushed to disk before the file gets a name; when
// the target's name is taken, the first free numbered name
// "{stem} ({n}).pdf" (n from 2 to 10,000) is claimed by the move itself, so
// a file another writer creates at any moment is never overwritten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "automation/error.h"
#include "platform/beneath.h"

namespace dovel_automation::batch {

// The numbered names go up to this n (the target itself is the first name).
inline constexpr std::uint32_t kMaxCandidates = 10'000;

// The n-th name (from 1) a target may be written under: the target itself,
// then "{stem} ({n}).pdf" beside it.
std::filesystem::path candidate(const std::filesystem::path& target, std::uint32_t n);

// Writes the bytes as a new file at the target or its first free numbered
// name, creating the target's folder and those missing above it, and gives
// the path written. Failures, the temporary file removed after each: "output
// has no parent", "output has no stem", "all 10000 output names are
// occupied", or the system's text. With `within` (a confined output) the
// folder is opened and made beneath that held folder and nothing outside it
// is written.
std::expected<std::filesystem::path, error::ToolError> publish(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
    const dovel_platform::beneath::Root* within = nullptr);

}  // namespace dovel_automation::batch
