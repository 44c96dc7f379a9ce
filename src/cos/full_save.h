// The full save: a complete new file holding every object reachable from the
// trailer, renumbered from 1, optionally packed into object streams behind a
// cross-reference stream. The caller's document is never changed: the save
// reads through a detached reader carrying its own copy of the trailer and
// the overlay, and stamps /ModDate there only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/file_id.h"
#include "cos/object.h"
#include "cos/save_order.h"
#include "cos/writer.h"

namespace dovel_cos::writer {

inline constexpr const char* kKeylessTemplate =
    "{} without the password of the document's embedded files: open it with the password";
inline constexpr const char* kKeylessSecurityFixed = "the document's security can't change";
inline constexpr const char* kKeylessEmbeddedFile =
    "an edited or added embedded file can't be encrypted";
inline constexpr const char* kKeylessRenumbering =
    "the embedded files are encrypted and the document was opened without their password: open "
    "it with the password to save it in full";

// Every stream inside the trailer's values made its dictionary: a trailer
// is no object of its own, so a stream in it (a broken dictionary parsed on
// into one) can't be written there, and left in place it made the saved
// trailer unreadable.
void trailer_streams_as_dictionaries(object::Dict& trailer);

// The complete bytes of a new file holding the document.
std::expected<Buffer, CosError> write_full(const document::Document& doc,
                                           const WriteOptions& options);
// The same bytes from a document handed over for good: each object the
// handle alone holds is let go once it is written, and each stream's data
// once it is copied into the file, so the document and the new file are
// never both whole in memory.
std::expected<Buffer, CosError> write_full(document::Document&& doc, const WriteOptions& options);
// Refusals shared by both savers for a document opened without its key.
std::expected<void, CosError> keyless_check(const document::Document& doc);
// The refusals both savers make before reading anything: the read-only
// decode limit and the keyless checks.
std::expected<void, CosError> save_allowed(const document::Document& doc);
// The handler whose security the next save writes (none: unencrypted).
std::shared_ptr<const dovel_crypt::SecurityHandler> output_handler(const document::Document& doc);
// The object as it is to be written under (number, generation): encrypted
// for output where the document's security asks for it.
object::Object prepared(document::ObjectReader& reader, std::optional<std::uint32_t> source,
                        std::uint32_t number, std::uint16_t generation, object::Object object);
// The object of a save-order entry: the kept one, or read again and checked
// against what the ordering saw.
std::expected<document::SharedObject, CosError> written_object(document::ObjectReader& reader,
                                                               std::uint32_t num,
                                                               std::uint16_t generation,
                                                               bool is_stream,
                                                               document::SharedObject kept);
// The trailer of a full save over the bytes written so far.
object::Dict full_save_trailer(document::ObjectReader& reader, const object::Dict& source,
                               const RenumberMap& map, const WriteOptions& options,
                               WrittenPieces written);
// The header's version: the first three characters of the version read when
// they are a digit, a dot and a digit, else "1.7"; "1.5" at least with
// object streams.
std::string header_version(const std::string& version, bool object_streams);

}  // namespace dovel_cos::writer
