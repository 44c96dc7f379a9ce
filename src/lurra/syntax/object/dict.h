// Dictionaries: the raw text plus an index from key to value offset. The
// whole text is checked once when read; values are read only when asked for,
// by key and wanted type, references followed through the document's store
// (at most 33 fetches). A missing key, a value of another type and a broken
// reference all give nothing; nothing is coerced.
//
// Up to 32 keys get their index while the text is checked; larger
// dictionaries build it on first use, once, shared by every copy. A
// per-document cache keeps copies of large texts (1,024 bytes or more) with
// their index, so reading the same text at the same address again costs one
// byte comparison.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lurra/syntax/object/name.h"
#include "lurra/syntax/object/ref.h"
#include "lurra/syntax/reader.h"

namespace lurra_syntax::object {
class Object;
}

namespace lurra_syntax::object::dict {

using reader::ReaderContext;

inline constexpr std::size_t EAGER_INDEX_KEY_LIMIT = 32;
inline constexpr std::size_t DICT_CACHE_MIN_TEXT = 1024;
inline constexpr std::size_t DICT_CACHE_MAX_ENTRIES = 256;
inline constexpr std::size_t DICT_CACHE_MAX_BYTES = 8'388'608;

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
};

// Key to value offset (from the first byte of the text). Later equal keys
// replace earlier ones.
class KeyIndex {
public:
    void insert(std::string key, std::size_t offset);
    const std::size_t* find(std::string_view key) const;
    std::size_t size() const { return large_ ? map_.size() : small_.size(); }
    template <class F>
    void for_each(F f) const {
        if (large_)
            for (const auto& [k, v] : map_) f(std::string_view(k), v);
        else
            for (const auto& [k, v] : small_) f(std::string_view(k), v);
    }

private:
    bool large_ = false;
    std::vector<std::pair<std::string, std::size_t>> small_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> map_;
};

// An index built at most once; threads that need it meanwhile wait. Every
// dictionary sharing a cell holds the same text, so a value settled from
// the text alone (`Dict::settled`) is kept here for all of them.
struct IndexCell {
    std::atomic<bool> ready{false};
    std::mutex build;
    KeyIndex index;
    std::mutex settled_lock;
    std::shared_ptr<const void> settled;
    const void* settled_kind = nullptr;  // names the type `settled` holds
};

struct CachedDict {
    std::vector<std::uint8_t> text;
    std::shared_ptr<IndexCell> index;
};

struct DictCache {
    std::unordered_map<const std::uint8_t*, CachedDict> entries;
    std::size_t total_bytes = 0;
};

class Dict {
public:
    Dict() = default;  // the empty dictionary

    // The dictionary parser: with an opening pair ("<<" ... ">>"), or
    // without one for an inline image dictionary (closed by "ID"). On failure
    // the position is left where the failure happened.
    static std::optional<Dict> read_inner(Reader& r, const ReaderContext& context, bool opening,
                                          std::string_view closing);
    static std::optional<Dict> read(Reader& r, const ReaderContext& context) {
        return read_inner(r, context, true, ">>");
    }
    // An inline image dictionary after "BI", read under a detached
    // in-content context; the position is put back on failure.
    static std::optional<Dict> read_inline_image(Reader& r);
    static bool skip(Reader& r, bool in_content_stream);
    // What `read(r, context)` gives at nesting 0 when `earlier` is a
    // dictionary read before from a copy of the same text: the text at the
    // reader's position with `earlier`'s index, the reader moved past it.
    // Nothing (the reader untouched) unless the reader is at nesting 0, the
    // bytes there equal `earlier`'s text, both reads are outside content
    // streams, and `earlier` was read from plain keys and values alone, is
    // no inline image and is shorter than the texts the document's
    // dictionary cache keeps (whose read would have offered it).
    static std::optional<Dict> read_again(const Dict& earlier, Reader& r, const ReaderContext& context);
    // This dictionary over `text`, bytes equal to its own that the caller
    // keeps alive, with its index and no store: what `read_again` takes as
    // `earlier`, holding nothing of this one's document.
    Dict detached_over(Bytes text) const;

    // What `make` gives for this dictionary's text over no store (so no
    // reference is followed and nothing of a document read): kept with the
    // index for every dictionary holding the same text, and taken from
    // there when one of them made it already. With `only_kept`, nothing
    // is made: the kept value or null. Null as well when the dictionaries
    // of this text keep a value of another type.
    template <class T>
    std::shared_ptr<const T> settled(std::shared_ptr<const T> (*make)(const Dict& detached),
                                     bool only_kept) const;

    // The value under `key` read as T, references followed.
    template <class T = Object>
    std::optional<T> get(std::string_view key) const;
    template <class T = Object>
    std::optional<T> get(const Name& key) const {
        return get<T>(key.view());
    }
    // The value under `key`: an unresolved reference or a T.
    template <class T>
    std::optional<MaybeRef<T>> get_raw(std::string_view key) const;
    bool contains_key(std::string_view key) const;
    // Copies of the keys, in no defined order.
    std::vector<Name> keys() const;
    const KeyIndex* offsets() const;

    Bytes text() const { return repr_ ? repr_->text : Bytes(); }
    const ReaderContext& context() const;
    bool empty() const { return !repr_; }
    bool is_inline_image() const { return repr_ && repr_->inline_image; }
    // Two dictionaries share their index (tests of the cache).
    bool shares_index_with(const Dict& other) const {
        return repr_ && other.repr_ && repr_->index == other.repr_->index;
    }
    friend bool operator==(const Dict& a, const Dict& b);

private:
    struct Repr {
        ReaderContext context;
        Bytes text;
        std::shared_ptr<IndexCell> index;
        bool inline_image = false;
        // A value without a key was read (through the object reader).
        bool keyless = false;
    };
    std::shared_ptr<const Repr> repr_;

    const KeyIndex& index() const;
    // A reader over the text from the value of `key`, or nothing.
    std::optional<Reader> value_reader(std::string_view key) const;
    friend struct DictBuilder;
};

}  // namespace lurra_syntax::object::dict

namespace lurra_syntax::xref {
struct LockedDictCache {
    std::mutex lock;
    object::dict::DictCache cache;
};

// An object stream an earlier opening decoded: its dictionary's text and
// its data as stored, and what they decoded to.
struct LentContainer {
    ObjectIdentifier id;
    std::vector<std::uint8_t> dict_text;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> decoded;
};

// Dictionaries an earlier opening read from object streams, by object
// number: a member of the same identifier whose bytes equal one of them takes
// it instead of being read again (`Dict::read_again`), which gives the same
// dictionary, so any earlier opening will do. The dictionaries are detached
// copies over `texts`, so the donor holds nothing of the earlier document.
//
// With them, every object stream that opening had decoded when the donor was
// made (for its catalog, page tree and pages), decoded: a container of the
// same identifier whose dictionary text and stored data equal one of them
// takes its decoded bytes instead of being decoded again. Only containers
// whose dictionary holds no reference (so the filters and their parameters
// are read from the text alone) of stores that decrypt nothing are lent.
struct DictDonor {
    std::vector<std::uint8_t> texts;
    std::unordered_map<std::int32_t, std::pair<ObjectIdentifier, object::dict::Dict>> dicts;
    std::unordered_map<std::int32_t, LentContainer> containers;

    DictDonor() = default;
    DictDonor(const DictDonor&) = delete;
    DictDonor& operator=(const DictDonor&) = delete;

    const object::dict::Dict* find(ObjectIdentifier id) const {
        auto it = dicts.find(id.num);
        if (it == dicts.end() || it->second.first != id) return nullptr;
        return &it->second.second;
    }
    const LentContainer* find_container(ObjectIdentifier id) const {
        auto it = containers.find(id.num);
        if (it == containers.end() || it->second.id != id) return nullptr;
        return &it->second;
    }
};
}  // namespace lurra_syntax::xref

namespace lurra_syntax::object {
using dict::Dict;
}

namespace lurra_syntax::reader {
template <>
struct Readable<object::Dict> {
    static std::optional<object::Dict> read(Reader& r, const ReaderContext& c) {
        Reader copy = r;
        copy.nesting = 0;
        auto d = object::Dict::read(copy, c);
        r.end_reached |= copy.end_reached;
        if (d) r.pos = copy.pos;
        return d;
    }
};
}  // namespace lurra_syntax::reader

namespace lurra_syntax::object::dict {

template <class T>
std::optional<MaybeRef<T>> Dict::get_raw(std::string_view key) const {
    auto r = value_reader(key);
    if (!r) return std::nullopt;
    if (auto ref = ObjRef::read(*r)) return MaybeRef<T>::Ref(*ref);
    r->pos = 0;
    r->end_reached = false;
    auto v = reader::read<T>(*r, repr_->context);
    if (!v) return std::nullopt;
    return MaybeRef<T>::NotRef(std::move(*v));
}

template <class T>
std::shared_ptr<const T> Dict::settled(std::shared_ptr<const T> (*make)(const Dict& detached),
                                       bool only_kept) const {
    if (!repr_ || !repr_->index) return nullptr;
    static constexpr char kind = 0;  // one per T
    IndexCell& cell = *repr_->index;
    {
        std::lock_guard lock(cell.settled_lock);
        if (cell.settled_kind == &kind) return std::static_pointer_cast<const T>(cell.settled);
        if (only_kept || cell.settled_kind) return nullptr;
    }
    auto made = make(detached_over(repr_->text));
    std::lock_guard lock(cell.settled_lock);
    if (!cell.settled_kind) {
        cell.settled = made;
        cell.settled_kind = &kind;
    }
    return made;
}

template <class T>
std::optional<T> Dict::get(std::string_view key) const {
    auto raw = get_raw<T>(key);
    if (!raw) return std::nullopt;
    if (!raw->is_ref) return std::move(raw->value);
    return reader::resolve<T>(raw->ref.id(), repr_->context);
}

}  // namespace lurra_syntax::object::dict
