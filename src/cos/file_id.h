// What every save is told (`WriteOptions`), the file identifier made from the
// written bytes, the fresh second identifier, the /ModDate stamp and the PDF
// date text.
//
// A new identifier is a hash of the written bytes and a seed, never drawn at
// random, so the same bytes and seed always give the same /ID; only the fresh
// second identifier (asked for by a document's `fresh_id` flag) may be
// unpredictable.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "cos/object.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_cos::writer {

class SaveMemo;

// The options that callers give to both savers.
struct WriteOptions {
    // Written as /ModDate into the information dictionary; none: no stamp.
    std::optional<std::string> mod_date;
    // Mixed into every file identifier the writer makes.
    std::uint64_t id_seed = 0;
    // Full saves pack eligible objects into object streams and end with a
    // cross-reference stream.
    bool object_streams = false;
    // Object streams hold up to 1,000 objects each, compressed at
    // libdeflate's level 9, and the cross-reference stream is compressed
    // as short as the compressor makes it.
    bool strongest_compression = false;
    // Object streams and the cross-reference stream are written without
    // compression (for a copy that is read back at once and never stored:
    // no compressor is set up for it).
    bool uncompressed = false;
    // Incremental updates leave out added objects that nothing links to.
    bool skip_unlinked_additions = false;
    // Source of the fresh second identifier; none: an unpredictable value.
    std::optional<std::array<std::uint8_t, 16>> instance_bytes;
    // What earlier full saves of the same opening read and wrote, used and
    // filled by this one (cos/save_memo.h); none: everything afresh.
    std::shared_ptr<SaveMemo> memo;
};

// The identifier seed of every save the program makes of an open document
// (its ordinary saves and its signed updates alike).
inline constexpr std::uint64_t kFileIdSeed = 0x44564f56454c3031ULL;  // "DVOVEL01"

// The 64-bit FNV-1a hash.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
// Samples of the written bytes fed to a new identifier, at most.
inline constexpr std::uint64_t kIdSamples = 4096;
// Bytes at the end fed again, backwards.
inline constexpr std::size_t kIdTailBytes = 64;

// [<id> <id>]: two equal 16-byte hex strings made from the bytes and seed.
object::Object new_file_id(std::span<const std::uint8_t> bytes, std::uint64_t seed);
// Written bytes held in pieces, in file order.
using WrittenPieces = std::span<const std::span<const std::uint8_t>>;
// Told of each piece once its bytes were read (to let go of a mapped file's pages).
using PieceRead = std::function<void(std::span<const std::uint8_t>)>;
// new_file_id of the pieces' bytes joined.
object::Object new_file_id_over(WrittenPieces pieces, std::uint64_t seed, const PieceRead& read = {});
// Keeps an /ID that is a direct array of exactly two elements; otherwise
// sets /ID to new_file_id(bytes, seed).
void ensure_id(object::Dict& trailer, std::uint64_t seed, std::span<const std::uint8_t> bytes);
// ensure_id over the pieces' bytes joined.
void ensure_id_over(object::Dict& trailer, std::uint64_t seed, WrittenPieces pieces, const PieceRead& read = {});
// The fresh second identifier over the written bytes (16 bytes, hex).
object::PdfString fresh_identifier(const WriteOptions& options, std::span<const std::uint8_t> bytes);
// The same over the pieces' bytes joined.
object::PdfString fresh_identifier_over(const WriteOptions& options, WrittenPieces pieces);
// Fresh second identifiers made in this process (each hashes every byte
// written), for tests.
std::uint64_t fresh_identifiers_made();
// The first two elements of an /ID value with references resolved: each a
// string unchanged or an empty hex string; an empty array when the value
// does not resolve to an array.
object::Object direct_id(const document::Document& doc, const object::Object& id);
// Stamps the options' mod_date into the document's information dictionary.
void stamp_mod_date(document::Document& doc, const WriteOptions& options);

// "D:YYYYMMDDHHMMSSZ" (UTC) for seconds since 1970-01-01 00:00:00 UTC.
std::string pdf_date(std::int64_t seconds);
// (year, month 1-12, day 1-31) of a day count since 1970-01-01.
std::tuple<std::int64_t, unsigned, unsigned> civil_from_days(std::int64_t days);

}  // namespace dovel_cos::writer
