// Document information: the trailer's Info dictionary with, for the six keys
// that have one, the matching property of the catalog's XMP packet. Reading
// prefers Info and falls back to XMP; writing changes Info and then brings
// the packet in step, edited as text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize {

using dovel_cos::document::Document;

// Most entries `custom_info` lists.
inline constexpr std::size_t kMaxCustomEntries = 256;
// Longest custom key, in bytes.
inline constexpr std::size_t kMaxCustomKeyBytes = 127;

// Title, Author, Subject, Keywords, Creator, Producer, CreationDate,
// ModDate and Trapped, on their exact bytes.
bool is_standard_key(std::string_view key);

// The entry as text: the Info string when it holds more than NUL and white
// space (returned unstripped), else the XMP property of the key, if any.
// The summary of the document session trims NULs and then white space from
// what this gives; a value of NULs between blanks therefore counts as blank
// here already.
std::optional<std::string> info(const Document& doc, std::string_view key);

// Sets (or, for a blank value, removes) an entry and mirrors it into XMP.
std::expected<void, OrganizeError> set_info(Document& doc, std::string_view key,
                                            std::string_view value);

// Changes the Info dictionary only; none removes the key.
std::expected<void, OrganizeError> set_info_entry(Document& doc, std::string_view key,
                                                  std::optional<dovel_cos::object::Object> value);

// The non-standard entries whose values are non-blank strings, in Info
// order, as (key, stripped value); at most kMaxCustomEntries.
std::vector<std::pair<std::string, std::string>> custom_info(const Document& doc);

std::expected<void, OrganizeError> check_custom_key(std::string_view key);

namespace xmp {

// Most decoded bytes of a metadata stream.
inline constexpr std::uint64_t kMaxPacketBytes = 16777216;

// The catalog's metadata stream and its packet text.
struct Packet {
    dovel_cos::object::ObjRef ref;
    std::shared_ptr<const dovel_cos::object::Object> stream;
    std::string text;
};

// The packet for writing: /Root and /Metadata references, a stream decoded
// within kMaxPacketBytes, valid UTF-8. No cache is involved.
std::optional<Packet> find_packet(const Document& doc);

// Stores the new text as the stream's unfiltered data under the same
// reference; the stream dictionary loses /Filter, /DecodeParms, /DL and
// /Length.
void write_packet(Document& doc, const Packet& packet, std::string text);

// The XMP step of `set_info`, given the trimmed value; never fails.
void sync_info(Document& doc, std::string_view key, std::string_view value);

}  // namespace xmp

}  // namespace dovel_organize
