// Data files brought into a document: the text decoding an imported data
// file goes through (UTF-8, UTF-16 or ISO-8859-1 by its byte-order mark and
// its XML declaration), and the repair note about comments imported without
// the appearance their file gave them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"

namespace dovel_engine::data_files {

// Bytes of a text's start in which its XML declaration is looked for.
inline constexpr std::size_t kDeclarationWindow = 256;
// Names one skipped-appearance note shows at most, and their length.
inline constexpr std::size_t kShownNames = 5;
inline constexpr std::size_t kShownNameLength = 200;

// The bytes as Unicode text: UTF-16 after its byte-order mark or with "<"
// beside a zero byte, else UTF-8 (its mark dropped); none when invalid.
std::optional<std::string> decode(std::span<const std::uint8_t> bytes);

// The value of encoding= in an XML declaration at the text's start, trimmed
// and with A-Z lowered.
std::optional<std::string> declared_encoding(std::string_view text);

// The text of a data file as UTF-8: none when the bytes are to be read as
// they are (valid UTF-8), the converted text otherwise, or the refusal
// "the data file is not UTF-8, UTF-16 or ISO-8859-1 text" or "the data
// file's encoding {} is not supported (UTF-8, UTF-16 and ISO-8859-1 are)".
std::expected<std::optional<std::string>, std::string> data_file_text(std::span<const std::uint8_t> bytes);

// The note text about comments imported without their file's appearance;
// none for an empty list.
std::optional<std::string> skipped_note(const std::vector<std::string>& names);
// Records that note as a repair note of the document.
void note_skipped(dovel_cos::document::Document& doc, const std::vector<std::string>& names);
// The note about imported field values that were not set, from why each
// was not; none for an empty list.
std::optional<std::string> not_set_note(const std::vector<std::string>& reasons);

}  // namespace dovel_engine::data_files
