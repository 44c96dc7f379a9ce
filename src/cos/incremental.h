// The incremental update: the overlay's changes appended to the document's
// own file bytes, which stay untouched byte for byte, with a new
// cross-reference section of the same form as the newest one and a /Prev
// link to it. Where an update is impossible or not allowed, a full save is
// written instead.
#pragma once

#include <expected>
#include <functional>
#include <span>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/file_id.h"
#include "cos/writer.h"

namespace dovel_cos::writer {

// The complete new file bytes: the existing bytes plus the update (or a full
// save where one is required).
std::expected<Buffer, CosError> write_incremental(const document::Document& doc,
                                                  const WriteOptions& options);

// An incremental update apart from the bytes it follows: the file is
// `kept` unchanged, then a line end where it ends without one (`join`),
// then `appended`. A full save has no `kept` bytes: `appended` is the file.
struct Update {
    bytes::Buffer kept;
    bool join = false;
    Buffer appended;
    std::size_t size() const { return (kept ? kept->size() : 0) + (join ? 1 : 0) + appended.size(); }
};

// The same update (or full save) as `write_incremental`, the existing bytes
// not copied.
std::expected<Update, CosError> write_incremental_update(const document::Document& doc,
                                                         const WriteOptions& options);

// The update's bytes joined into one file, the kept bytes copied
// `kJoinPiece` at a time.
inline constexpr std::size_t kJoinPiece = std::size_t{1} << 20;
Buffer joined(Update update);
// Hands the update's bytes to `put` in order, the kept bytes `kJoinPiece` at
// a time, each piece of a mapped file let go once handed over, so that
// storing a long file keeps little of it resident; stops at the first piece
// `put` refuses (false), and tells whether every piece was taken.
bool put_pieces(const Update& update, const std::function<bool(std::span<const std::uint8_t>)>& put);

// The update's bytes joined into shared bytes that can grow: they are put in
// a reserved region with room after them, and an update whose kept bytes
// are such a region's bytes up to its end is written into that room instead
// of copying them again (the kept bytes and every range of them stay as they
// were). A full save, or an update that finds no room, gets a region of its
// own. The bytes equal `joined`'s.
bytes::Buffer joined_growable(Update update);
// `write_incremental` into growable bytes (`joined_growable`).
std::expected<bytes::Buffer, CosError> write_incremental_growable(const document::Document& doc,
                                                                  const WriteOptions& options);
// Bytes of kept files that `joined_growable` has copied, and the updates it
// wrote in place after the bytes they follow, since the program started.
std::uint64_t growable_bytes_copied();
std::uint64_t growable_in_place();

// Whether saving the document must write a whole new file: a full rewrite
// is required, its security changes, it has no cross-reference revision
// (made in memory, or rebuilt from object headers) or no file bytes.
// Callers that must not rewrite a file (signed documents) ask this first.
bool needs_full_write(const document::Document& doc);

}  // namespace dovel_cos::writer
