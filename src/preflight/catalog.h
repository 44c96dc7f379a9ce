// The document catalog and the catalog's XMP packet, as preflight reads
// them: only reads, never fails; what is missing or malformed gives an empty
// or absent answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_preflight {

// Decoded output a metadata stream may have (8 MiB).
inline constexpr std::uint64_t kMaxMetadataBytes = 8388608;

// A copy of the catalog: the trailer's /Root followed when it is a reference
// (a dictionary, or a stream's dictionary); an empty dictionary for a missing
// or direct /Root, a load error or any other object.
dovel_cos::object::Dict catalog(const dovel_cos::document::Document& doc);

// The catalog's /Metadata stream decoded within kMaxMetadataBytes, as text
// with invalid UTF-8 replaced by U+FFFD; none when it is missing, not a
// stream, undecodable or over the limit.
std::optional<std::string> metadata(const dovel_cos::document::Document& doc);

}  // namespace dovel_preflight
