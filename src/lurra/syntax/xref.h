// The renderer's object store of one document: reading the cross-reference
// chain, building the store and its decryption, the whole-file repair scan,
// object streams, and the typed fetch of indirect objects through it.
//
// `XRef` is a nullable shared pointer to the document's `SomeRepr`; the null
// value is the empty store of no document, through which every fetch gives
// nothing. `XRef::fetch` reads one object by number and generation as the
// type the caller asks for; it never follows references itself (a body that
// is only a reference comes back as a held reference for the caller to fetch
// next) and never reports an error.
//
// Mapping of names: `XRef::new` is `XRef::make`; the fetch result `Nothing`
// is `Fetched::Kind::Nothing`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
#include <expected>
#include <string_view>
#include <set>
#include <type_traits>

#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/crypto/error.h"
#include "lurra/syntax/object/ref.h"
#include "lurra/syntax/pdf_data.h"

namespace lurra_syntax::reader {
class ReaderContext;
}
namespace lurra_syntax::object::dict {
class Dict;
}
namespace lurra_syntax::data {
struct Data;
}
namespace lurra_syntax::crypto {
class Decryptor;
}

namespace lurra_syntax::pdf {
// PDF 1.0 to 1.7, then 2.0.
enum class PdfVersion : std::uint8_t { Pdf10, Pdf11, Pdf12, Pdf13, Pdf14, Pdf15, Pdf16, Pdf17, Pdf20 };
}  // namespace lurra_syntax::pdf

namespace lurra_syntax::xref {

using byte_reader::Bytes;
using pdf_data::PdfData;
using byte_reader::Reader;
using object::ObjectIdentifier;
using object::ObjRef;

// Fetches one resolution may make: the caller's reference plus 32 held ones.
inline constexpr int REFERENCE_FETCH_LIMIT = 33;

// One entry of the object map.
struct EntryType {
    enum class Kind : std::uint8_t { InFile, Compressed };
    Kind kind = Kind::InFile;
    std::uint64_t offset = 0;         // InFile: the byte offset of the object's header
    std::uint32_t stream_number = 0;  // Compressed: the object stream (generation 0)
    std::uint32_t index = 0;          // Compressed: the member's position, from 0

    static EntryType InFile(std::uint64_t offset) { return {Kind::InFile, offset, 0, 0}; }
    static EntryType Compressed(std::uint32_t stream, std::uint32_t index) {
        return {Kind::Compressed, 0, stream, index};
    }
    friend bool operator==(const EntryType&, const EntryType&) = default;
};

using ObjectMap = std::unordered_map<ObjectIdentifier, EntryType>;

// The object map of a store and of a chain read. Object numbers of a file
// are mostly dense from 0, so the entry of a number's first generation
// stored sits in a vector indexed by the number; every other entry (a
// further generation of a number, a negative number, a number far past the
// entries held) sits in an ObjectMap beside it. It holds exactly what an
// ObjectMap given the same insertions holds. The vector grows only while a
// number is below twice the entries held (or DENSE_MIN), so its size
// follows the entries stored, never a number or a /Size a file names.
class EntryMap {
public:
    static constexpr std::size_t DENSE_MIN = 1024;
    static constexpr std::size_t RESERVE_MAX = 1 << 20;

    EntryMap() = default;
    explicit EntryMap(const ObjectMap& map);

    std::optional<EntryType> find(ObjectIdentifier id) const {
        if (id.num >= 0 && static_cast<std::size_t>(id.num) < dense_.size()) {
            const Slot& s = dense_[static_cast<std::size_t>(id.num)];
            if (s.used && s.generation == id.generation) return s.entry();
        }
        if (others_.empty()) return std::nullopt;
        auto it = others_.find(id);
        if (it == others_.end()) return std::nullopt;
        return it->second;
    }
    bool contains(ObjectIdentifier id) const { return find(id).has_value(); }
    void insert_or_assign(ObjectIdentifier id, EntryType entry);
    // Room (capacity only) for the numbers first to first + count - 1 of
    // rows about to be stored, when they would be held in the vector; at
    // most RESERVE_MAX slots.
    void reserve_numbers(std::int64_t first, std::uint64_t count);
    std::size_t size() const { return dense_count_ + others_.size(); }
    bool empty() const { return size() == 0; }
    void clear();
    void swap(EntryMap& other) noexcept;
    // Calls f(id, entry) for every entry: numbers of the vector ascending,
    // then the others in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t n = 0; n < dense_.size(); ++n)
            if (dense_[n].used) f(ObjectIdentifier{static_cast<std::int32_t>(n), dense_[n].generation}, dense_[n].entry());
        for (const auto& [id, entry] : others_) f(id, entry);
    }
    ObjectMap to_map() const;
    // Slots of the vector (tests).
    std::size_t dense_slots() const { return dense_.size(); }

private:
    struct Slot {
        std::uint64_t offset;
        std::uint32_t stream_number;
        std::uint32_t index;
        std::int32_t generation;
        EntryType::Kind kind;
        bool used;  // all zero: an empty slot
        EntryType entry() const { return {kind, offset, stream_number, index}; }
    };
    static_assert(sizeof(Slot) == 24);

    std::vector<Slot> dense_;
    std::size_t dense_count_ = 0;
    ObjectMap others_;
};

// The object map and whether it was rebuilt from a scan of the file.
struct MapRepr {
    EntryMap map;
    bool repaired = false;
};

struct LockedMap {
    std::shared_mutex lock;
    MapRepr repr;
};

// The member table of one object stream: (object number, absolute offset
// in the decoded bytes) in the stream's order.
using MemberTable = std::vector<std::pair<std::uint32_t, std::size_t>>;
using SharedMemberTable = std::shared_ptr<const MemberTable>;

// Member tables of object streams, filled by the object-stream branch. A
// null table records that the stream's table failed to parse.
struct ObjectStreamIndexes {
    std::mutex lock;
    std::unordered_map<ObjectIdentifier, SharedMemberTable> tables;
};

struct LockedDictCache;
struct DictDonor;

struct SomeRepr {
    std::shared_ptr<LockedDictCache> dict_cache;
    std::shared_ptr<ObjectStreamIndexes> object_stream_indexes;
    std::shared_ptr<data::Data> data;
    std::shared_ptr<LockedMap> table;
    // Null: strings and streams are used as stored.
    std::shared_ptr<const crypto::Decryptor> decryptor;
    std::vector<std::uint8_t> password;
    ObjRef root_ref;
    ObjRef pages_ref;
    std::optional<pdf::PdfVersion> catalog_version;
    // The trailer's /Info reference, when it has one.
    std::optional<ObjRef> info_ref;
    // How many times the map was rebuilt (at most once); read by tests.
    std::atomic<std::uint32_t> repairs{0};
    // Dictionaries of an earlier opening that object-stream members read
    // as Dicts may take instead of being read again (see DictDonor); set
    // only while the store is not yet shared, by the opening that made it.
    std::shared_ptr<const DictDonor> donor;
    // Members taken from the donor (tests).
    std::atomic<std::uint64_t> donated{0};
    // Object streams whose decoded bytes were taken from the donor (tests).
    std::atomic<std::uint64_t> containers_lent{0};
};

// What a decryption is for: a string, a stream's data, or a stream whose
// Crypt filter names a crypt filter.
struct DecryptTarget {
    enum class Kind : std::uint8_t { String, Stream, Named };
    Kind kind = Kind::String;
    std::string_view name;  // Named only
};

// The result of a fetch of type T.
template <class T>
struct Fetched {
    enum class Kind : std::uint8_t { Value, HeldReference, Nothing };
    Kind kind = Kind::Nothing;
    std::optional<T> value;        // Value
    ObjectIdentifier held;         // HeldReference

    static Fetched Nothing() { return {}; }
    bool is_value() const { return kind == Kind::Value; }
    bool is_held() const { return kind == Kind::HeldReference; }
    bool is_nothing() const { return kind == Kind::Nothing; }
};

enum class FetchOutcome : std::uint8_t { Value, HeldReference, Nothing };

// The part of a fetch that does not depend on the wanted type: `read` reads
// the body into `out` (true on success), `clear` drops what it read.
struct BodyReader {
    bool (*read)(Reader& r, const reader::ReaderContext& context, void* out);
    void (*clear)(void* out);
    void* out;
    // For a dictionary read: stores a dictionary in `out`; null otherwise.
    void (*take_dict)(object::dict::Dict&& dict, void* out) = nullptr;
};

// Why a document does not open: no usable cross-reference data or page
// list, or a decryption set-up that failed.
struct OpenFailure {
    enum class Kind : std::uint8_t { Unreadable, Decryption };
    Kind kind = Kind::Unreadable;
    crypto::DecryptionError error = crypto::DecryptionError::InvalidEncryption;  // Decryption

    static OpenFailure Unreadable() { return {}; }
    static OpenFailure Decryption(crypto::DecryptionError e) { return {Kind::Decryption, e}; }
    // "Unreadable", or the decryption error's name.
    std::string_view message() const {
        return kind == Kind::Unreadable ? std::string_view("Unreadable") : crypto::name_of(error);
    }
    friend bool operator==(const OpenFailure&, const OpenFailure&) = default;
};

// What a scan or chain hands to the store: the bytes of a trailer dictionary
// (a slice of the file from "<<" to ">>"), or the identifier of a catalog.
using TrailerData = std::variant<Bytes, ObjectIdentifier>;

class XRef;

// The listing the page list falls back to: every entry with its sort
// position, under the read lock.
struct ListedObject {
    ObjectIdentifier id;
    std::uint64_t offset;
    std::uint32_t index;
};

class XRef {
public:
    XRef() = default;  // the empty store
    explicit XRef(std::shared_ptr<SomeRepr> repr) : repr_(std::move(repr)) {}

    // A store over the file bytes and an object map, with no trailer read
    // (tests and tools that build maps themselves).
    static XRef from_map(PdfData bytes, ObjectMap map,
                         bool repaired);
    static XRef from_map(PdfData bytes, EntryMap map,
                         bool repaired);

    // The store of a document: decryption set up from the trailer's
    // /Encrypt and the password, the catalog and page tree root found.
    // `donor`, when given, is the store's donor (see SomeRepr::donor) from
    // the start, so that the catalog's read may take from it as well; the
    // opening that passes it takes it off again before sharing the store.
    static std::expected<XRef, OpenFailure> make(PdfData data, EntryMap map, TrailerData trailer,
                                                 bool repaired, Bytes password,
                                                 std::shared_ptr<const DictDonor> donor = nullptr);
    static std::expected<XRef, OpenFailure> make(PdfData data, const ObjectMap& map, TrailerData trailer,
                                                 bool repaired, Bytes password) {
        return make(std::move(data), EntryMap(map), std::move(trailer), repaired, password);
    }

    // The catalog's identifier (a document's store only).
    ObjectIdentifier root_id() const { return repr_->root_ref.id(); }
    // Whether strings and streams are decrypted.
    bool decrypts() const { return has_decryptor(); }
    // Every entry in file order (offset, then index), consecutive duplicates
    // of (number, offset, index) dropped.
    std::vector<ListedObject> objects() const;

    bool empty() const { return !repr_; }
    SomeRepr* repr() const { return repr_.get(); }
    // The whole file, or nothing for the empty store.
    Bytes bytes() const;

    // Reads object (num, generation) as T with the caller's context.
    template <class T>
    Fetched<T> fetch(ObjectIdentifier id, const reader::ReaderContext& context) const {
        Fetched<T> result;
        BodyReader body{
            [](Reader& r, const reader::ReaderContext& c, void* out) {
                auto v = read_fetched<T>(r, c);
                if (!v) return false;
                *static_cast<std::optional<T>*>(out) = std::move(v);
                return true;
            },
            [](void* out) { static_cast<std::optional<T>*>(out)->reset(); },
            &result.value,
        };
        if constexpr (std::is_same_v<T, object::dict::Dict>)
            body.take_dict = [](object::dict::Dict&& d, void* out) {
                *static_cast<std::optional<T>*>(out) = std::move(d);
            };
        switch (fetch_erased(id, context, body, result.held)) {
            case FetchOutcome::Value: result.kind = Fetched<T>::Kind::Value; break;
            case FetchOutcome::HeldReference: result.kind = Fetched<T>::Kind::HeldReference; break;
            case FetchOutcome::Nothing:
                result.kind = Fetched<T>::Kind::Nothing;
                result.value.reset();
                break;
        }
        return result;
    }

    // Object (num, generation) as T, held references followed with the
    // caller's context, at most 33 fetches.
    template <class T>
    std::optional<T> get_with(std::int32_t num, std::int32_t generation,
                              const reader::ReaderContext& context) const;

    // The dictionary object (num, generation), held references followed
    // with a fresh context, at most 33 fetches.
    std::optional<object::dict::Dict> get(std::int32_t num, std::int32_t generation) const;

    // Rebuilds the map from a scan of the whole file, once per store. With
    // `keep_sound` the entries of the old map that still hold (see
    // prefer_sound_entries) stay: only the others are taken from the scan.
    void repair(bool keep_sound = false) const;

    bool has_decryptor() const;
    // The decrypted bytes, or nothing when they cannot be decrypted; an
    // unchanged copy without a decryptor.
    std::optional<std::vector<std::uint8_t>> decrypt(std::int32_t num, std::int32_t generation,
                                                     Bytes data, const DecryptTarget& target) const;

    // The map entry and repaired flag, copied under the read lock.
    std::optional<std::pair<EntryType, bool>> lookup(ObjectIdentifier id) const;

    friend bool operator==(const XRef& a, const XRef& b) { return a.repr_ == b.repr_; }

private:
    template <class T>
    static std::optional<T> read_fetched(Reader& r, const reader::ReaderContext& c);

    FetchOutcome fetch_erased(ObjectIdentifier id, const reader::ReaderContext& context,
                              const BodyReader& body, ObjectIdentifier& held) const;
    FetchOutcome fetch_member(ObjectIdentifier id, EntryType entry, reader::ReaderContext c1,
                              const BodyReader& body, ObjectIdentifier& held) const;

    std::shared_ptr<SomeRepr> repr_;
};

// The header at the reader's position equals `id` exactly and the body is a
// reference: that reference. Works on a copy of the reader.
std::optional<ObjRef> held_reference(const Reader& r, ObjectIdentifier id);

// The strict header, else an integer, any number and "obj" (generation 0);
// on success the reader stands after "obj", on failure it is unchanged.
std::optional<ObjectIdentifier> read_object_header(Reader& r);

// The version "1.0" to "1.7" or "2.0" that the first three bytes give.
std::optional<pdf::PdfVersion> version_from_bytes(Bytes b);

// ---- Cross-reference chain ----

// Entries one chain read records at most (the COS store's row limit); a
// section that would pass it fails and the repair scan takes over.
inline constexpr std::size_t CHAIN_ENTRY_LIMIT = 8'388'607;
// Sections one chain read enters at most.
inline constexpr std::size_t SECTION_LIMIT = 256;

struct SubsectionHeader {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    // White space (no comments), two unsigned 32-bit integers, white space.
    static std::optional<SubsectionHeader> read(Reader& r);
};

// What one chain read carries from section to section.
struct ChainState {
    EntryMap map;
    std::set<std::uint64_t> visited;
    std::size_t entries = 0;  // held by the subsections read so far, against CHAIN_ENTRY_LIMIT
    // A section that cannot be read leaves out itself and what it links,
    // but not the sections that link it (salvaged_entries).
    bool tolerant = false;
    // Sections at offsets before this one belong to bytes read by another
    // reading (fallback_over): entered, they add nothing.
    std::uint64_t floor = 0;
};

// The store read through the file's chain, with its repaired flag; a given
// `donor` is set on the store as XRef::make sets it.
std::expected<std::pair<XRef, bool>, OpenFailure> root_xref(PdfData data, Bytes password,
                                                           std::shared_ptr<const DictDonor> donor = nullptr);
// One section at `offset` and those it links; the bytes of its trailer.
std::optional<Bytes> populate_xref_impl_inner(Bytes file, std::uint64_t offset, ChainState& state);
// The offset /Prev names, or nothing.
std::optional<std::uint64_t> prev_offset(Bytes file, const object::dict::Dict& trailer,
                                         const EntryMap& section);
bool xref_stream_subsection(Reader& r, std::int32_t first, std::uint32_t count, std::uint8_t w0,
                            std::uint8_t w1, std::uint8_t w2, EntryMap& section, ChainState& state);
// The entries of every section of the chain that can be read, when the
// chain as a whole cannot: a section that fails is left out with what it
// links, the sections above it stay. Empty when the newest section fails.
EntryMap salvaged_entries(Bytes file);
// Whether an object header follows a last "startxref" that lies more than
// 4,096 bytes before the end of the file.
bool cut_off_update_follows(Bytes file);

// ---- Repair scan ----

// Object-stream bytes one scan decodes at most: the larger of 256 MiB and
// 64 times the file size.
inline constexpr std::uint64_t SCAN_DECODE_MIN = 268'435'456;
inline constexpr std::uint64_t SCAN_DECODE_FILE_FACTOR = 64;
// Literal strings nest at most this deep in the scan's body checks.
inline constexpr int SCAN_STRING_NESTING_LIMIT = 128;

struct ScanResult {
    ObjectMap map;
    std::optional<TrailerData> trailer;
};

// The whole-file scan for object headers, trailers and object streams.
ScanResult fallback_xref_map_inner(PdfData data, reader::ReaderContext context, bool allow_rescan,
                                   Bytes password);
// Puts into `scanned` the entries of `named` (a map the file's own
// cross-reference data gave) that still hold: an in-file entry whose offset
// starts an object header of its object number, and an object-stream member
// whose stream's entry holds. So among the copies of an object the scan
// found, the one the file's table names wins; the scan supplies the rest.
void prefer_sound_entries(Bytes file, const EntryMap& named, ObjectMap& scanned);
// A store from a scan, or nothing. With `prefer_named` the entries the
// file's readable cross-reference sections name and that still hold win
// over the scan's (salvaged_entries, prefer_sound_entries).
std::optional<XRef> fallback(PdfData data, Bytes password, bool prefer_named = false);
// Scans of the whole file run on this thread (fallback_xref_map_inner; tests).
extern thread_local std::uint64_t SCANS_RUN;
// What fallback(data, password, true) gives for bytes `data` that are the
// whole file of `earlier` followed by one update, without scanning the file
// again: `earlier`'s map (a store `fallback` built with `prefer_named` for
// a file whose chain could not be read, no decryption), with the entries of
// the update's sections over it. Nothing, so that the caller scans, unless
// `data` begins with `earlier`'s bytes, its last "startxref" names a
// section inside the update, the update's sections read (those before the
// update add nothing: the scan's map of the file already holds what they
// name), their trailer has a /Root and no /Encrypt, and each entry they
// name holds (an object header of its number at its offset, or a member of
// an object stream whose own entry does), as the scan would find it.
std::optional<XRef> fallback_over(PdfData data, Bytes password, const XRef& earlier);

// ---- Object streams ----

std::optional<MemberTable> read_object_stream_index(std::size_t n, std::size_t first, Bytes data);

// The view of one decoded object stream for one member read.
class ObjectStream;

}  // namespace lurra_syntax::xref
