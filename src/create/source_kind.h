// What kind of input a file is, from its name and its first kilobyte: a
// PDF, an image, an office document or plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dovel_create {

enum class SourceKind : std::uint8_t { Pdf, Image, Text, Office };

// Bytes looked at for "%PDF-".
inline constexpr std::size_t kKindWindow = 1024;

// The kind, or none. Reads at most the first kKindWindow bytes.
std::optional<SourceKind> source_kind(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace dovel_create
