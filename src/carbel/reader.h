// One whole-file read of the inspection reader: header, cross-reference
// chain or repair by object-header scan, the parallel object load with
// object streams and deferred stream data, or the encrypted load.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "carbel/document.h"
#include "carbel/object_stream.h"
#include "carbel/parser.h"

namespace carbel::reader {

using document::Document;
using object::Dictionary;
using object::Object;
using object::Result;
using Error = carbel::error::Error;
using Span = std::span<const std::uint8_t>;

// Called with each loaded object (which it may change); nothing leaves the
// object out.
using ObjectFilter = std::optional<std::pair<ObjectId, Object>> (*)(ObjectId, Object&);

struct ReadOptions {
    std::optional<std::size_t> decode_limit;
    std::optional<std::string> password;
    ObjectFilter object_filter = nullptr;
    bool strict = false;
};

// The output limit the inspection model reads files with.
inline constexpr std::size_t kInspectionDecodeLimit = 268'435'456;
// Object-stream budget of one load, and of one compressed fetch.
inline constexpr std::uint64_t kLoadObjectBudget = 8'388'608;
inline constexpr std::uint64_t kFetchObjectBudget = 4'194'304;
// Identifiers in one chain of nested fetches.
inline constexpr std::size_t kMaxLookupChain = 16;
// Decoded container bytes the single-fetch cache may hold.
inline constexpr std::size_t kContainerCacheBytes = 268'435'456;
// Repair limits.
inline constexpr std::uint32_t kMaxRepairObjectNumber = 1'000'000;
inline constexpr std::size_t kMaxRepairMarkers = 1'000'000;
inline constexpr std::size_t kMaxTrailerKeywords = 16;
// Offset correction window, either side.
inline constexpr std::size_t kXrefOffsetSlack = 64;

using Section = std::pair<xref::Xref, Dictionary>;

struct Reader {
    std::optional<std::size_t> decode_limit;
    Document document;
    std::optional<encryption::EncryptionState> encryption_state;
    std::vector<std::uint32_t> object_offsets;
    std::optional<std::string> password;
    Span buffer;
    // Views into `buffer` of the objects of an encrypted load.
    std::map<ObjectId, Span> raw_objects;
    bool strict = false;

    // Over bytes the caller keeps alive for the read: stream data is copied
    // out of them.
    Reader(Span bytes, const ReadOptions& options);
    // Over bytes that `owner` keeps alive and unchanged: the loaded streams'
    // data are ranges of them, shared with the owner (never copied).
    Reader(std::shared_ptr<const void> owner, Span bytes, const ReadOptions& options);
    Reader(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const ReadOptions& options);

    // The stream data at `range`: shared with the owner of the file bytes
    // where `range` lies in them, else a copy of its own.
    object::SharedBytes stream_data(Span range) const;

    Result<Document> read(ObjectFilter filter) &&;

    // Object loading.
    Result<void> load_objects_raw(ObjectFilter filter);
    Result<Object> get_object(ObjectId id, parser::Seen& chain) const;
    Result<Object> get_compressed_object(ObjectId id, std::uint32_t container, parser::Seen& chain) const;
    Result<std::pair<ObjectId, Object>> parse_raw_object(Span bytes) const;
    static std::optional<ObjectId> parse_object_header(Span bytes);
    // The latest position at which the object at `offset` may end.
    Result<std::size_t> object_bound(std::size_t offset) const;

    // Cross-reference data.
    std::size_t correct_xref_offset(std::size_t offset) const;
    Result<Section> xref_and_trailer_at(std::size_t offset) const;

    // Repair by scanning for object headers.
    Result<Section> repair(Error reason);

    // Encrypted loading.
    Result<void> load_encrypted_document();

private:
    Result<Section> read_cross_reference();

    // Keeps `buffer` alive when the reader was given its owner (null else).
    std::shared_ptr<const void> buffer_owner_;

    // Object-stream containers already decoded by single fetches, so that a
    // container that many fetches name (stream Lengths stored in it) is
    // decoded once; a cached layout is used only for a container whose
    // stored stream is byte for byte the one it was made from.
    struct ContainerCache {
        struct Entry {
            object::Stream stream;
            std::shared_ptr<const object_stream::Layout> layout;
        };
        std::mutex mutex;
        std::unordered_map<std::uint32_t, Entry> entries;
        std::size_t bytes = 0;
    };
    std::unique_ptr<ContainerCache> container_cache_ = std::make_unique<ContainerCache>();
};

}  // namespace carbel::reader
