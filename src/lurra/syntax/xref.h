// The renderer's object store of one document and the typed fetch of
// indirect objects through it.
//
// `XRef` is a nullable shared pointer to the document's `SomeRepr`; the null
// value is the empty store of no document, through which every fetch gives
// nothing. `XRef::fetch` reads one object by number and generation as the
// type the caller asks for; it never follows references itself (a body that
// is only a reference comes back as a held reference for the caller to fetch
// next) and never reports an error.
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
#include <vector>

#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/object/ref.h"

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

namespace lurra_syntax::xref {

using byte_reader::Bytes;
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

// The object map and whether it was rebuilt from a scan of the file.
struct MapRepr {
    ObjectMap map;
    bool repaired = false;
};

struct LockedMap {
    std::shared_mutex lock;
    MapRepr repr;
};

// Member tables of object streams, filled by the object-stream branch.
struct ObjectStreamIndexes {
    std::mutex lock;
    std::unordered_map<ObjectIdentifier,
                       std::shared_ptr<const std::vector<std::pair<std::uint32_t, std::size_t>>>>
        tables;
};

struct LockedDictCache;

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
    // How many times the map was rebuilt (at most once); read by tests.
    std::atomic<std::uint32_t> repairs{0};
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
};

class XRef {
public:
    XRef() = default;  // the empty store
    explicit XRef(std::shared_ptr<SomeRepr> repr) : repr_(std::move(repr)) {}

    // A store over the file bytes and an object map.
    static XRef from_map(std::shared_ptr<const std::vector<std::uint8_t>> bytes, ObjectMap map,
                         bool repaired);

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

    // The dictionary object (num, generation), held references followed
    // with a fresh context, at most 33 fetches.
    std::optional<object::dict::Dict> get(std::int32_t num, std::int32_t generation) const;

    // Rebuilds the map once per document. Until the scan exists it only
    // marks the map repaired (and counts the call that did so).
    void repair() const;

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

    std::shared_ptr<SomeRepr> repr_;
};

// The header at the reader's position equals `id` exactly and the body is a
// reference: that reference. Works on a copy of the reader.
std::optional<ObjRef> held_reference(const Reader& r, ObjectIdentifier id);

// The strict header, else an integer, any number and "obj" (generation 0);
// on success the reader stands after "obj", on failure it is unchanged.
std::optional<ObjectIdentifier> read_object_header(Reader& r);

}  // namespace lurra_syntax::xref
