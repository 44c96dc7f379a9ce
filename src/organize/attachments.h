// Attached files: the entries of the embedded-files name tree listed,
// a file embedded under a unique name, attachments deleted by name, a
// description changed, and a MIME type proposed for a file name. The tree
// is written back whole by `import::carry::write_attachments`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"
#include "organize/import/carry.h"

namespace dovel_organize::attachments {

using dovel_cos::document::Document;
using Entry = import::carry::AttachmentEntry;

// The tree's entries in tree order; empty without a tree. Never fails.
std::vector<Entry> entries(const Document& doc);

// A key decoded to the attachment's name.
std::string name_of_key(std::string_view key);

// Embeds the bytes under the name's last path piece, made unique with
// " (n)" after the whole name; returns the name used.
std::expected<std::string, OrganizeError> add_attachment(
    Document& doc, std::string_view name, std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& description, const std::optional<std::string>& mime,
    const std::optional<std::string>& mod_date);

// Removes every attachment of the name; the tree (and an emptied /Names)
// goes with the last one.
std::expected<void, OrganizeError> delete_attachment(Document& doc, std::string_view name);

// Sets, or removes when absent or blank, the description of the first
// attachment of the name.
std::expected<void, OrganizeError> set_attachment_description(
    Document& doc, std::string_view name, const std::optional<std::string>& description);

// The MIME type of a file name's extension, from a fixed table.
std::optional<std::string_view> mime_for_name(std::string_view file_name);

// Removes /EmbeddedFiles, and /Names when nothing else is left in it.
std::expected<void, OrganizeError> clear_embedded_files(Document& doc);

}  // namespace dovel_organize::attachments
