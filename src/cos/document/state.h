// State of the document store: edit-overlay slots, the caches every copy of a
// handle shares (objects, object streams, unreadable objects, scan misses,
// JBIG2 globals), their byte accounting, and the per-thread bookkeeping of
// loads in progress (cycle guard, read log, overlay-read counter, memo of
// stream lengths).
//
// Shared stores sit behind their own mutex each, held only for one lookup,
// insertion or eviction. A store whose holder failed while holding its lock
// is poisoned: later users see that and answer CosError::Poisoned (or skip
// bookkeeping) instead of trusting its contents.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string_view>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "cos/bytes.h"
#include "cos/error.h"
#include "cos/object.h"

namespace dovel_cos::document::state {

using object::Object;
using object::ObjRef;
using SharedObject = std::shared_ptr<const Object>;
using LoadResult = std::expected<SharedObject, CosError>;

// ---- limits ----
inline constexpr std::size_t kMaxLoadDepth = 32;           // loads in progress per thread
inline constexpr std::size_t kMaxReadsPerValue = 64;       // numbers kept in one Reads
inline constexpr std::size_t kReadLogCapacity = 4096;      // numbers in a thread's read log
inline constexpr std::size_t kCacheMaxEntries = 1024;      // shared object cache
inline constexpr std::size_t kCacheMaxBytes = 33554432;    // shared object cache
inline constexpr std::size_t kStreamsMaxEntries = 256;     // shared object-stream cache
inline constexpr std::size_t kStreamsMaxBytes = 33554432;  // shared object-stream cache
inline constexpr std::size_t kHandoffMaxEntries = 65536;   // objects held for a second reader
inline constexpr std::size_t kHandoffMaxBytes = 16777216;  // objects held for a second reader
inline constexpr std::uint32_t kHandoffMaxRefused = 4194304;  // object numbers noted as refused (512 KiB)
inline constexpr std::size_t kHeldMaxDepth = 256;          // depth of the memory estimate
inline constexpr std::size_t kHeldUnit = 56;               // estimate of one value
inline constexpr std::size_t kHeldEntryUnit = 96;          // estimate of one dictionary entry
inline constexpr std::size_t kUnreadableMax = 100;         // objects listed as unreadable
inline constexpr std::size_t kUnreadableReasonChars = 160;

// ---- edit overlay ----

// One entry of the edit overlay. The objects a document stores are made
// non-const, so that `Document::replace_sole` may hand one over.
struct Slot {
    struct Stored {
        std::uint16_t generation;
        SharedObject object;
    };
    // Stored under two generations (cross-reference entry and header disagree).
    struct Repaired {
        std::uint16_t generation;
        std::uint16_t alternate;
        SharedObject object;
    };
    struct Freed {
        std::uint16_t next_generation;
    };
    std::variant<Stored, Repaired, Freed> value;

    const Stored* as_stored() const { return std::get_if<Stored>(&value); }
    const Repaired* as_repaired() const { return std::get_if<Repaired>(&value); }
    const Freed* as_freed() const { return std::get_if<Freed>(&value); }
    // The slot's object; null for a freed slot.
    const SharedObject* object() const;
    // Stored: its generation; Repaired: the first one; Freed: the next one.
    std::uint16_t generation() const;
};

inline constexpr std::size_t kOverlayChunkMax = 128;  // slots in one chunk of an overlay

// The slots of one handle's edits by object number, shared between copies of
// the handle. Slots sit in sorted chunks of at most kOverlayChunkMax, listed
// by a root (chunk pointers, each chunk's first number and its version);
// root and chunks are shared. Copying an overlay copies one pointer; the first change to a
// copy whose root is shared copies the root and the one chunk it changes,
// while parts held by this overlay alone are changed in place. Offers the
// subset of an ordered map the store uses; iterators and references are
// invalidated by any change.
class Overlay {
public:
    using key_type = std::uint32_t;
    using mapped_type = Slot;
    using value_type = std::pair<std::uint32_t, Slot>;

    // Up to kOverlayChunkMax slots in ascending number order.
    struct Chunk {
        std::vector<value_type> slots;
    };
    // The chunks in order, the first number and the version of each, and
    // the slot count.
    struct Root {
        std::vector<std::shared_ptr<Chunk>> chunks;
        std::vector<std::uint32_t> firsts;
        std::vector<std::uint64_t> versions;
        std::size_t size = 0;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Overlay::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return root_->chunks[chunk_]->slots[index_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++index_ == root_->chunks[chunk_]->slots.size()) {
                ++chunk_;
                index_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.chunk_ == b.chunk_ && a.index_ == b.index_;
        }

    private:
        friend class Overlay;
        const_iterator(const Root* root, std::size_t chunk, std::size_t index)
            : root_(root), chunk_(chunk), index_(index) {}
        const Root* root_ = nullptr;
        std::size_t chunk_ = 0;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    Overlay() = default;

    std::size_t size() const { return root_ ? root_->size : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return {root_.get(), 0, 0}; }
    const_iterator end() const { return {root_.get(), root_ ? root_->chunks.size() : 0, 0}; }
    const_iterator find(std::uint32_t number) const;
    bool contains(std::uint32_t number) const { return find(number) != end(); }
    // The slot of `number`; throws std::out_of_range when there is none.
    const Slot& at(std::uint32_t number) const;
    // Stores `slot` under `number`; true when the number was new.
    std::pair<const_iterator, bool> insert_or_assign(std::uint32_t number, Slot slot);
    // The slot of `number` for changing in place, when this overlay alone
    // holds its root and the chunk holding the slot (no copy of the overlay
    // shares either); null otherwise or when there is no such slot.
    Slot* sole_slot(std::uint32_t number);
    void clear() { root_.reset(); }

    // Whether both overlays hold the same root (and so the same slots).
    bool shares_root_with(const Overlay& other) const { return root_ == other.root_; }
    // Chunks of this overlay; of them, those `other` holds too.
    std::size_t chunk_count() const;
    std::size_t chunks_shared_with(const Overlay& other) const;
    // The version of each chunk, in order. A chunk gets a version never used
    // before whenever its slots change (`sole_slot` counts as a change), and
    // keeps it in every copy of the overlay; so chunks of one version hold
    // the same slots, in whichever overlay and at whatever time they are seen.
    std::span<const std::uint64_t> chunk_versions() const;
    // The number of the last slot of chunk `i` (below chunk_count()).
    std::uint32_t chunk_last(std::size_t i) const { return root_->chunks[i]->slots.back().first; }

private:
    std::shared_ptr<Root> root_;
    // The root, made this overlay's own (copied when shared).
    Root& own_root();
};

// ---- read tracking ----

// The other objects one load consulted: an ascending duplicate-free list, or
// untracked (too many, or the read log overflowed).
struct Reads {
    bool tracked = true;
    std::shared_ptr<const std::vector<std::uint32_t>> numbers;  // null when empty

    static Reads untracked() { return {false, nullptr}; }
    std::size_t size() const { return numbers ? numbers->size() : 0; }
    // Whether a handle with this overlay may use a value carrying these reads.
    bool usable_with(const Overlay& overlay) const;
};

// Records that `number` was consulted, with the reads of a cached value.
void note_read(std::uint32_t number, const Reads* reads);

// One level of the read log: opened around every load from the file and
// every object-stream parse.
class ReadFrame {
public:
    ReadFrame();
    ~ReadFrame();
    ReadFrame(const ReadFrame&) = delete;
    ReadFrame& operator=(const ReadFrame&) = delete;
    // The numbers noted since the frame began.
    Reads reads() const;

private:
    std::size_t start_;
    std::uint64_t overflow_;
};

// A number pushed on the thread's stack of loads in progress; pops it.
class LoadGuard {
public:
    // Pushes `number` unless the stack is full or already holds it.
    static std::optional<LoadGuard> enter(std::uint32_t number);
    LoadGuard(LoadGuard&& o) noexcept : active_(std::exchange(o.active_, false)) {}
    LoadGuard& operator=(LoadGuard&&) = delete;
    ~LoadGuard();

private:
    LoadGuard() = default;
    bool active_ = true;
};

// True while this thread is inside an object load.
bool loading();
// The thread's count of objects loaded from the file (cache misses).
std::uint64_t file_loads();
void add_file_load();
// The thread's count of reads an edit overlay answered.
std::uint64_t overlay_reads();
void add_overlay_read(std::uint64_t n = 1);

// The per-thread memo of resolved stream lengths.
struct LengthMemo {
    std::optional<std::int64_t> length;
    bool read_overlay = false;
    Reads reads;
};
const LengthMemo* memo_length(ObjRef ref);
void store_length(ObjRef ref, LengthMemo memo);

// Depth and resolution count of the whole-file scans on this thread.
class ScanLengths {
public:
    ScanLengths();
    ~ScanLengths();
    ScanLengths(const ScanLengths&) = delete;
    ScanLengths& operator=(const ScanLengths&) = delete;
    // Counts one more resolution when fewer than `limit` were made in this
    // outermost scan; false when the allowance is spent.
    bool take_resolution(std::uint32_t limit);
};

// Memory estimate of a cached object; data inside `file` costs nothing.
std::size_t held_bytes(const Object& object, const bytes::Buffer& file, std::size_t depth);

// ---- poisonable stores ----

// A value behind a mutex that remembers a holder that failed mid-update.
template <class T>
class Store {
public:
    class Lock {
    public:
        explicit Lock(Store& s)
            : store_(&s), lock_(s.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Lock() {
            if (std::uncaught_exceptions() > exceptions_) store_->poisoned_ = true;
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool poisoned() const { return store_->poisoned_; }
        T& operator*() const { return store_->value_; }
        T* operator->() const { return &store_->value_; }

    private:
        Store* store_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };
    Lock lock() { return Lock(*this); }
    // Marks the store as failed (tests and fault paths).
    void poison() {
        std::lock_guard g(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

// ---- shared stores ----

struct CacheEntry {
    LoadResult result;
    std::size_t size = 0;
    Reads reads;
};

// Loaded objects of one opened file, shared by all copies of its handle,
// kept in order of use: the budget check removes the least recently used
// entries first, so the objects many loads consult (page-tree nodes, shared
// resources, stream lengths) stay cached while a long walk passes through.
class ObjectCache {
public:
    // The entry of `number` when a handle with this overlay may use it,
    // made the most recently used; null otherwise.
    const CacheEntry* use(std::uint32_t number, const Overlay& overlay);
    // The entry of `number`, its place in the order of use unchanged; null
    // when there is none.
    CacheEntry* find(std::uint32_t number);
    bool contains(std::uint32_t number) const { return index_.contains(number); }
    // Stores the entry as the most recently used, replacing an older one.
    void insert(std::uint32_t number, LoadResult result, std::size_t held, Reads reads);
    // Removes least recently used entries, never `keep`'s, while there are
    // more than `max_entries` or more than `max_bytes` are charged.
    void trim(std::size_t max_entries, std::size_t max_bytes, std::uint32_t keep);
    void clear();

    std::size_t size() const { return index_.size(); }
    std::size_t bytes() const { return bytes_; }
    // Entries `trim` removed since the cache was made.
    std::uint64_t evictions() const { return evictions_; }
    // The object numbers from the most to the least recently used.
    std::vector<std::uint32_t> numbers_by_use() const;

private:
    using Order = std::list<std::pair<std::uint32_t, CacheEntry>>;
    Order order_;  // most recently used first
    std::unordered_map<std::uint32_t, Order::iterator> index_;
    std::size_t bytes_ = 0;
    std::uint64_t evictions_ = 0;

    void erase(Order::iterator it);
};

// A parsed object stream.
struct ObjStm {
    // One per header pair read; empty for a pair that failed the checks.
    std::vector<std::optional<std::pair<std::uint32_t, std::size_t>>> entries;
    bytes::Buffer data;  // the decoded bytes
    // Why the stream could not be read as an object stream (it does not
    // decode within the limit), kept so that it is decoded once; no members
    // are read from it then.
    std::optional<CosError> failure;
    Reads reads;
    // Members loaded once each by a handle that reads its members once
    // (`Document::reads_members_once`), counted to let the stream go when
    // the last is loaded.
    mutable std::atomic<std::size_t> read_once{0};
};
using SharedObjStm = std::shared_ptr<const ObjStm>;
using StreamCache = std::unordered_map<std::uint32_t, SharedObjStm>;

// Objects whose loading failed, capped.
struct Unreadable {
    std::map<std::uint32_t, std::pair<std::uint16_t, std::string>> entries;
    bool more = false;

    // Whether a failure of `number` is to be recorded; sets `more` when the
    // list is full. Listed numbers that `overlay` edits do not count.
    bool wants(std::uint32_t number, const Overlay& overlay);
};

// Decoded JBIG2 globals by object number, with their byte total.
struct Jbig2Globals {
    std::unordered_map<std::uint32_t, bytes::Buffer> entries;
    std::size_t bytes = 0;
};

using ScanMisses = std::unordered_set<std::uint32_t>;

// Objects one handle loaded from the file, held for another handle of the
// same opening that reads them alike: each is taken (shared, and kept until
// the handoff closes) by every load of its number the taker would otherwise
// parse. Giving stops at the budget; a closed handoff holds, gives and takes
// nothing.
struct Handoff {
    const void* index = nullptr;  // the cross-reference index both handles read by
    // The objects held (null: all); the others are not given.
    bool (*holds)(const object::Object&) = nullptr;
    bool open = true;
    std::size_t bytes = 0;
    std::unordered_map<std::uint32_t, CacheEntry> entries;
    // The numbers of the objects the giver loaded and `holds` refused, below
    // `kHandoffMaxRefused`: a taker that only asks whether an object is of
    // the kinds held learns it without parsing the object again.
    std::vector<bool> refused;
    // Of a refused object, the text of the part a taker reads of it (false:
    // none is kept; the text `plain_text` writes), held by number within the
    // same budget, all of them in one buffer, a few bytes each: a taker that
    // reads only some entries of many objects (a page tree's nodes) parses
    // those few bytes instead of the objects whole again.
    bool (*part)(const Object&, std::string& text) = nullptr;
    // The entries of a dictionary `holds` and `part` read (none but these;
    // an object of another kind they choose as an empty dictionary), in
    // storage that outlives the handoff; empty where not told.
    std::span<const std::string_view> reads;
    std::string part_bytes;
    // By number below `kHandoffMaxRefused`: where its part's text starts in
    // `part_bytes`, plus one (0: none). One block, so that holding the parts
    // of a long document's pages scatters no allocations through the heap.
    std::vector<std::uint32_t> part_at;
    std::size_t part_count = 0;
    // The parts taken, parsed once: the taker reads a node's part in each of
    // its passes, after the giver's reading ended.
    std::unordered_map<std::uint32_t, SharedObject> parts_taken;
};

// The text of `object` that parses back to the very same object, where it
// holds only names of plain characters, integers, booleans, nulls,
// references, and arrays and dictionaries of those; else none.
bool plain_text(const Object& object, std::string& out, std::size_t depth = 0);

// Notes `number`, which the handoff's `holds` refused, as refused, and
// keeps the part of `object` its `part` writes, where there is room.
void refuse(Handoff& handoff, std::uint32_t number, const Object& object);

// Closes a handoff for every handle sharing it, emptying it.
void close_handoff(Store<Handoff>& handoff);

// Trims a shared object cache over budget to its budget, least recently
// used entries first, keeping `keep`.
std::expected<void, CosError> evict_cache_if_over_budget(Store<ObjectCache>& objects,
                                                         std::uint32_t keep);
// The same check and eviction on a cache whose lock the caller holds.
void evict_locked_if_over_budget(ObjectCache& cache, std::uint32_t keep);
// Empties a shared object-stream cache over budget, keeping `keep`.
std::expected<void, CosError> evict_streams_if_over_budget(Store<StreamCache>& streams,
                                                           std::uint32_t keep);
// Bytes charged for one parsed object stream.
std::size_t objstm_bytes(const ObjStm& s);

// First `n` characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n);

}  // namespace dovel_cos::document::state
