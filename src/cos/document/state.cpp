/*
 * Keeps the state of a document's objects: an edit overlay that copies on write, caches of loaded
 * objects and streams, and notes that each thread keeps about its loads. The overlay is a root
 * over sorted chunks of slots; a shared root or chunk is copied before it is changed, and a
 * changed chunk gets a new version number. While a value loads, note_read logs the object numbers
 * it consults, and ReadFrame turns the log into a Reads list stored with the cached value.
 * ObjectCache::use later checks that list against the overlay, so an edit hides the results that
 * depended on the edited object. Guards, frames and sinks work as per-thread stacks, so they must
 * end on the thread that made them, in reverse order.
 */
#include "cos/document/state.h"

#include <charconv>

#include "cos/document/read_sink.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace dovel_cos::document::state {

namespace {

constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

// Tests before adding, so the sum cannot wrap. Once a total reaches the largest size it stays
// there through later additions, which keeps a value that could not be measured above the byte
// budgets.
std::size_t sat_add(std::size_t a, std::size_t b) { return a > kSizeMax - b ? kSizeMax : a + b; }

// Everything this thread keeps about its loads in progress.
struct ThreadState {
    // The object numbers now being loaded, outermost first. LoadGuard pushes and pops here and
    // searches it to find a load that comes back to itself.
    std::vector<std::uint32_t> loading;
    // Counts the open ReadFrames; with none open, note_read logs nothing.
    std::uint32_t depth = 0;
    // One log serves all nested frames. Each frame remembers where its part starts, so numbers
    // logged by an inner frame also count for the outer ones.
    std::vector<std::uint32_t> log;
    // Grows whenever a read could not be logged. A frame compares it with the value at its own
    // start, so one lost read makes the lists of all frames then open untracked.
    std::uint64_t overflow = 0;
    std::uint64_t overlay_reads = 0;
    std::uint64_t file_loads = 0;
    std::unordered_map<ObjRef, LengthMemo> lengths;
    std::uint32_t scan_depth = 0;
    std::uint32_t scan_resolutions = 0;
    // Kept between calls of ReadFrame::reads so that sorting a list reuses its capacity.
    std::vector<std::uint32_t> scratch;
    std::shared_ptr<const std::vector<std::uint32_t>> last_reads;
    ReadSink* sink = nullptr;
};

ThreadState& ts() {
    thread_local ThreadState state;
    return state;
}

}  // namespace

const SharedObject* Slot::object() const {
    if (auto* s = as_stored()) return &s->object;
    if (auto* r = as_repaired()) return &r->object;
    return nullptr;
}

// For a freed slot the answer is the generation stored for the number's next use. std::get throws
// if the slot is neither stored, repaired nor freed.
std::uint16_t Slot::generation() const {
    if (auto* s = as_stored()) return s->generation;
    if (auto* r = as_repaired()) return r->generation;
    return std::get<Freed>(value).next_generation;
}

// ---- edit overlay ----

namespace {

using Chunk = Overlay::Chunk;
using object::Dict;
using object::Stream;

// Bytes of one value's storage fetched ahead at most.
constexpr std::size_t kAheadBytes = 512;
// How many slots ahead of the one being released each level of a slot's
// objects is fetched: the object, its entries (or stream), the values they
// point to, and those of a stream's dictionary.
constexpr std::size_t kAheadObject = 4;
constexpr std::size_t kAheadEntries = 3;
constexpr std::size_t kAheadValues = 2;
constexpr std::size_t kAheadStreamValues = 1;

// Asks for the cache lines of `bytes` at `at` and of the allocator's
// header word before it, for writing (freeing writes into them).
void fetch(const void* at, std::size_t bytes) {
    const char* p = static_cast<const char*>(at) - sizeof(void*);
    const std::size_t span = std::min(bytes, kAheadBytes) + sizeof(void*);
    // Steps through the range 64 bytes at a time, so the cap of 512 bytes plus an 8-byte header
    // takes nine prefetches. A prefetch is only a hint: a line missed or fetched needlessly costs
    // time but changes no result.
    for (std::size_t off = 0; off < span; off += 64) __builtin_prefetch(p + off, 1, 0);
}

// The storage a value points to: an array's elements, a string's bytes, a
// dictionary's entries, a stream's record.
void fetch_storage(const Object& v) {
    if (const auto* a = v.as_array()) {
        if (!a->empty()) fetch(a->data(), a->size() * sizeof(Object));
    } else if (const auto* s = v.as_string()) {
        if (!s->bytes.empty()) fetch(s->bytes.data(), s->bytes.size());
    } else if (const auto* d = v.as_dict()) {
        if (!d->empty()) fetch(d->iter().data(), d->len() * sizeof(Dict::Entry));
    } else if (const auto* st = v.as_stream()) {
        fetch(st, sizeof(Stream));
    }
}

// This reads the entries themselves to find what they point to, so it pays only if the entries
// were asked for some slots earlier.
void fetch_entry_storage(const Dict& d) {
    for (const auto& entry : d.iter()) fetch_storage(entry.second);
}

const Object* slot_object(const Overlay::value_type& entry) {
    const SharedObject* held = entry.second.object();
    return held ? held->get() : nullptr;
}

// Lets a chunk's objects go in slot order, each level of the objects a few
// slots ahead asked from memory first: the objects of a large overlay lie
// far apart and cold, and letting one go follows one pointer after
// another, each waiting on memory without this. Only reads and releases
// what the chunk holds; the order of release is the slots' order, as the
// chunk's own destruction has it.
void release_slots(Chunk& chunk) {
    auto& slots = chunk.slots;
    const std::size_t n = slots.size();
    // Looks only at slots after the one being released, because each distance is at least one; an
    // object already let go is never read here. Past the end it gives null, which ends the
    // fetching for the last slots.
    const auto object_at = [&](std::size_t i) { return i < n ? slot_object(slots[i]) : nullptr; };
    for (std::size_t i = 0; i < n; ++i) {
        // Slot 5 shows the stages: its object is asked for at i = 1, its entries at i = 2, the
        // values they point to at i = 3, a stream's dictionary values at i = 4, and it is released
        // at i = 5. Each stage reads what the one before it fetched, so the distances must keep
        // this order.
        if (const Object* o = object_at(i + kAheadObject))
            fetch(reinterpret_cast<const char*>(o) - 2 * sizeof(void*), sizeof(Object) + 2 * sizeof(void*));
        if (const Object* o = object_at(i + kAheadEntries)) fetch_storage(*o);
        if (const Object* o = object_at(i + kAheadValues)) {
            if (const auto* d = o->as_dict()) {
                fetch_entry_storage(*d);
            } else if (const auto* st = o->as_stream()) {
                if (!st->dict.empty()) fetch(st->dict.iter().data(), st->dict.len() * sizeof(Dict::Entry));
                if (const auto& buffer = st->data.buffer()) fetch(buffer.get(), sizeof(*buffer));
            }
        }
        if (const Object* o = object_at(i + kAheadStreamValues)) {
            if (const auto* st = o->as_stream()) {
                fetch_entry_storage(st->dict);
                if (const auto& buffer = st->data.buffer(); buffer && !buffer->empty())
                    fetch(buffer->data(), buffer->size());
            }
        }
        // A freed slot holds no object and is passed over. The handles left empty here cost almost
        // nothing when the vector itself is destroyed afterwards.
        if (auto* stored = std::get_if<Slot::Stored>(&slots[i].second.value))
            stored->object.reset();
        else if (auto* repaired = std::get_if<Slot::Repaired>(&slots[i].second.value))
            repaired->object.reset();
    }
}

// Chunks are made through this allocator, whose destruction of a chunk
// lets its objects go as release_slots does.
template <class T>
struct ChunkAllocator {
    using value_type = T;
    ChunkAllocator() = default;
    // allocate_shared rebinds the allocator to its own block type, which holds the counts and the
    // chunk together, so it must convert between element types.
    template <class U>
    ChunkAllocator(const ChunkAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void destroy(U* p) {
        // Runs before the destructor, while the slots are still there to walk. Other types made
        // through a rebound allocator are simply destroyed.
        if constexpr (std::is_same_v<U, Chunk>) release_slots(*p);
        p->~U();
    }
    // The allocator has no state, so memory taken through one instance may be given back through
    // another.
    template <class U>
    friend bool operator==(const ChunkAllocator&, const ChunkAllocator<U>&) {
        return true;
    }
};

// Every chunk has to be made here: one from plain make_shared would be destroyed without
// release_slots and its fetching ahead.
template <class... Args>
std::shared_ptr<Chunk> new_chunk(Args&&... args) {
    return std::allocate_shared<Chunk>(ChunkAllocator<Chunk>(), std::forward<Args>(args)...);
}

bool key_less(const Overlay::value_type& entry, std::uint32_t number) { return entry.first < number; }

// A part held by this owner alone is changed in place, else copied first. The
// fence orders this owner's use after the last other owner's release.
template <class T>
T& own(std::shared_ptr<T>& part) {
    // A count of one proves sole ownership only if no other thread is copying from this same
    // handle at that moment, so one overlay must not be edited and copied at once. A reference or
    // iterator taken before the call may still point at the old part.
    if (part.use_count() != 1) {
        if constexpr (std::is_same_v<T, Chunk>)
            part = new_chunk(*part);
        else
            part = std::make_shared<T>(*part);
    } else {
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *part;
}

// Chunk versions are handed out from one counter in blocks, so that threads
// editing at once rarely meet on it; no version is ever given twice.
constexpr std::uint64_t kVersionBlock = 4096;
std::atomic<std::uint64_t> g_next_version_block{0};

std::uint64_t fresh_version() {
    thread_local std::uint64_t next = 0, end = 0;
    if (next == end) {
        // The counter starts at 0 and the block at one more, so the first block gives 1 to 4096
        // and the second 4097 to 8192; version 0 is never handed out. Relaxed order is enough,
        // since only the uniqueness of the numbers matters.
        next = g_next_version_block.fetch_add(kVersionBlock, std::memory_order_relaxed) + 1;
        end = next + kVersionBlock;
    }
    return next++;
}

}  // namespace

// Gives a root that may be changed. Copying a shared root copies the pointers to its chunks and
// not the chunks, which raises their use counts; own() then sees them as shared and copies just
// the chunk that is edited.
Overlay::Root& Overlay::own_root() {
    if (!root_) {
        root_ = std::make_shared<Root>();
        return *root_;
    }
    return own(root_);
}

Overlay::const_iterator Overlay::find(std::uint32_t number) const {
    if (!root_) return end();
    const Root& r = *root_;
    // Finds the last chunk whose first number is not above the one sought. With firsts 10, 40, 90
    // and number 57, upper_bound stops at 90, so chunk 1 is searched; number 5 stops at the
    // beginning and cannot be in the overlay.
    auto after = std::upper_bound(r.firsts.begin(), r.firsts.end(), number);
    if (after == r.firsts.begin()) return end();
    const auto ci = static_cast<std::size_t>(after - r.firsts.begin()) - 1;
    const auto& slots = r.chunks[ci]->slots;
    auto pos = std::lower_bound(slots.begin(), slots.end(), number, key_less);
    if (pos == slots.end() || pos->first != number) return end();
    return {&r, ci, static_cast<std::size_t>(pos - slots.begin())};
}

const Slot& Overlay::at(std::uint32_t number) const {
    auto it = find(number);
    if (it == end()) throw std::out_of_range("no overlay slot for the object number");
    return it->second;
}

// Returns the slot's place and whether the number is new. The vectors chunks, firsts and versions
// run in parallel, numbers rise within and across chunks, and firsts[ci] is the first number of
// chunk ci; every path below must leave all of this true. The iterator points into this root, so a
// later edit can make it stale.
std::pair<Overlay::const_iterator, bool> Overlay::insert_or_assign(std::uint32_t number, Slot slot) {
    Root& r = own_root();
    if (r.chunks.empty()) {
        auto chunk = new_chunk();
        chunk->slots.emplace_back(number, std::move(slot));
        // Room is reserved before the first push, so once the chunk is in, the other two vectors
        // cannot fail to grow and the three stay equally long.
        r.firsts.reserve(1);
        r.versions.reserve(1);
        r.chunks.push_back(std::move(chunk));
        r.firsts.push_back(number);
        r.versions.push_back(fresh_version());
        r.size = 1;
        return {{&r, 0, 0}, true};
    }
    auto after = std::upper_bound(r.firsts.begin(), r.firsts.end(), number);
    // A number below every first goes to chunk 0 instead of before it; its position there is 0,
    // and firsts[0] is lowered further down.
    std::size_t ci = after == r.firsts.begin() ? 0 : static_cast<std::size_t>(after - r.firsts.begin()) - 1;
    std::size_t at;
    {
        // Looks without owning, so that the chunk is copied only once the place is known. The
        // reference lives in this block alone because own() may replace the chunk it refers to.
        const auto& seen = r.chunks[ci]->slots;
        at = static_cast<std::size_t>(std::lower_bound(seen.begin(), seen.end(), number, key_less) -
                                      seen.begin());
        if (at < seen.size() && seen[at].first == number) {
            own(r.chunks[ci]).slots[at].second = std::move(slot);
            r.versions[ci] = fresh_version();
            return {{&r, ci, at}, false};
        }
    }
    const std::size_t count = r.chunks[ci]->slots.size();
    if (count >= kOverlayChunkMax) {
        // Room is made in all three vectors before any of them changes, so a failed allocation
        // cannot leave them with different lengths.
        r.chunks.reserve(r.chunks.size() + 1);
        r.firsts.reserve(r.firsts.size() + 1);
        r.versions.reserve(r.versions.size() + 1);
        // True only beyond the last slot of the last chunk. A number that falls after a full chunk
        // in the middle has to split that chunk instead.
        const bool past_last = at == count && ci + 1 == r.chunks.size();
        const bool before_first = at == 0 && ci == 0;
        if (past_last || before_first) {
            // Numbers added in order start a chunk of their own, with room
            // for the chunk's slots to come.
            auto chunk = new_chunk();
            chunk->slots.reserve(kOverlayChunkMax);
            chunk->slots.emplace_back(number, std::move(slot));
            const std::size_t put = past_last ? ci + 1 : 0;
            r.chunks.insert(r.chunks.begin() + static_cast<std::ptrdiff_t>(put), std::move(chunk));
            r.firsts.insert(r.firsts.begin() + static_cast<std::ptrdiff_t>(put), number);
            r.versions.insert(r.versions.begin() + static_cast<std::ptrdiff_t>(put), fresh_version());
            ++r.size;
            return {{&r, put, 0}, true};
        }
        // A full chunk splits in halves. The half that takes the new slot
        // keeps the chunk's storage and the other moves to storage of its
        // own size: numbers added in order inside the overlay (each past the
        // last of its chunk) leave no unused room behind them.
        Chunk& full = own(r.chunks[ci]);
        // With 8 slots, half is 4. For at = 7 the first four slots move out, the chunk keeps the
        // last four, and the new slot goes to position 3 of the second chunk. For at = 4 the last
        // four move out and the new slot ends the first half, since its number is below the first
        // one moved.
        const std::size_t half = count / 2;
        const auto middle = full.slots.begin() + static_cast<std::ptrdiff_t>(half);
        auto part = new_chunk();
        std::shared_ptr<Chunk> tail;
        if (at > half) {
            part->slots.assign(std::make_move_iterator(full.slots.begin()), std::make_move_iterator(middle));
            full.slots.erase(full.slots.begin(), middle);
            // Only the pointer moves, so `full` still refers to the same chunk, now the second of
            // the pair; the new part takes its old place.
            tail = std::move(r.chunks[ci]);
            r.chunks[ci] = std::move(part);
        } else {
            part->slots.assign(std::make_move_iterator(middle), std::make_move_iterator(full.slots.end()));
            full.slots.resize(half);
            tail = std::move(part);
        }
        // Read before the move below empties `tail`. Neither half is empty when a chunk of two or
        // more slots splits, so front() exists.
        const std::uint32_t tail_first = tail->slots.front().first;
        r.chunks.insert(r.chunks.begin() + static_cast<std::ptrdiff_t>(ci + 1), std::move(tail));
        r.firsts.insert(r.firsts.begin() + static_cast<std::ptrdiff_t>(ci + 1), tail_first);
        r.versions[ci] = fresh_version();
        r.versions.insert(r.versions.begin() + static_cast<std::ptrdiff_t>(ci + 1), fresh_version());
        if (at > half) {
            ++ci;
            at -= half;
        }
    }
    // After a split both halves belong to this root alone and nothing is copied here. Without a
    // split this is where a shared chunk gets its own copy.
    Chunk& chunk = own(r.chunks[ci]);
    chunk.slots.insert(chunk.slots.begin() + static_cast<std::ptrdiff_t>(at), {number, std::move(slot)});
    // Position 0 is reached only by a number below the whole overlay: any other number was sent to
    // a chunk whose first is smaller, and the second half of a split is entered at position 1 or
    // later.
    if (at == 0) r.firsts[ci] = number;
    r.versions[ci] = fresh_version();
    ++r.size;
    return {{&r, ci, at}, true};
}

// Gives a slot to change in place, but only if neither the root nor its chunk is shared; it never
// copies. Null therefore means either that the number is absent or that something is shared, and
// the caller cannot tell which. The pointer must not be kept across another edit or a copy of the
// overlay, because a write through it would then show in both.
Slot* Overlay::sole_slot(std::uint32_t number) {
    if (!root_ || root_.use_count() != 1) return nullptr;
    Root& r = *root_;
    auto after = std::upper_bound(r.firsts.begin(), r.firsts.end(), number);
    if (after == r.firsts.begin()) return nullptr;
    const auto ci = static_cast<std::size_t>(after - r.firsts.begin()) - 1;
    auto& chunk = r.chunks[ci];
    if (chunk.use_count() != 1) return nullptr;
    std::atomic_thread_fence(std::memory_order_acquire);
    auto& slots = chunk->slots;
    auto pos = std::lower_bound(slots.begin(), slots.end(), number, key_less);
    if (pos == slots.end() || pos->first != number) return nullptr;
    // The caller may change the slot from here on.
    r.versions[ci] = fresh_version();
    return &pos->second;
}

std::size_t Overlay::chunk_count() const { return root_ ? root_->chunks.size() : 0; }

// The span looks into the root's own vector, so it is good only until the next edit or the end of
// the overlay.
std::span<const std::uint64_t> Overlay::chunk_versions() const {
    if (!root_) return {};
    return root_->versions;
}

std::size_t Overlay::chunks_shared_with(const Overlay& other) const {
    if (!root_ || !other.root_) return 0;
    std::unordered_set<const Chunk*> theirs;
    for (const auto& c : other.root_->chunks) theirs.insert(c.get());
    std::size_t shared = 0;
    for (const auto& c : root_->chunks) shared += theirs.contains(c.get()) ? 1 : 0;
    return shared;
}

// Tells whether a result loaded from the file still holds under this overlay. A result that read
// objects 3 and 7 fails once 7 has a slot but survives a slot for 9. The empty overlay is tested
// first, so even an untracked result is usable when nothing was edited.
bool Reads::usable_with(const Overlay& overlay) const {
    if (overlay.empty()) return true;
    if (!tracked) return false;
    if (!numbers) return true;
    for (std::uint32_t n : *numbers)
        if (overlay.contains(n)) return false;
    return true;
}

void note_read(std::uint32_t number, const Reads* reads) {
    ThreadState& t = ts();
    // The sink is fed before the depth test, so it collects reads even when no frame is open.
    if (t.sink) t.sink->add(number, reads);
    if (t.depth == 0) return;
    if (reads && !reads->tracked) {
        ++t.overflow;
        return;
    }
    std::size_t extra = reads ? reads->size() : 0;
    // An entry that does not fit is dropped whole and counted as overflow. A list cut short would
    // look complete and keep a stale result in use.
    if (t.log.size() + extra >= kReadLogCapacity) {
        ++t.overflow;
        return;
    }
    t.log.push_back(number);
    // A value taken from a cache brings the numbers it was built from. The value being loaded thus
    // depends on them too, though it never read those objects itself.
    if (extra) t.log.insert(t.log.end(), reads->numbers->begin(), reads->numbers->end());
}

ReadSink::ReadSink() : outer_(ts().sink) { ts().sink = this; }

ReadSink::~ReadSink() {
    // The inner sink collects alone while it lives and hands its numbers to the outer one here. If
    // it lost track, the outer one does too, and add_all then adds nothing.
    ts().sink = outer_;
    if (!outer_) return;
    if (!tracked_) outer_->tracked_ = false;
    outer_->add_all(numbers_);
}

void ReadSink::add_all(const std::vector<std::uint32_t>& numbers) {
    if (!tracked_) return;
    // The subtraction cannot wrap because both adding methods keep the count within the maximum.
    // Repeated numbers are kept and count toward it.
    if (numbers.size() > kMaxSinkNumbers - numbers_.size()) {
        tracked_ = false;
        return;
    }
    numbers_.insert(numbers_.end(), numbers.begin(), numbers.end());
}

void ReadSink::add(std::uint32_t number, const Reads* reads) {
    if (!tracked_) return;
    if (reads && !reads->tracked) {
        tracked_ = false;
        return;
    }
    const std::size_t extra = reads ? reads->size() : 0;
    if (extra + 1 > kMaxSinkNumbers - numbers_.size()) {
        tracked_ = false;
        return;
    }
    numbers_.push_back(number);
    if (extra) numbers_.insert(numbers_.end(), reads->numbers->begin(), reads->numbers->end());
}

ReadFrame::ReadFrame() {
    ThreadState& t = ts();
    if (t.depth < std::numeric_limits<std::uint32_t>::max()) ++t.depth;
    start_ = t.log.size();
    overflow_ = t.overflow;
}

ReadFrame::~ReadFrame() {
    ThreadState& t = ts();
    if (t.depth > 0) --t.depth;
    // Only the outermost frame empties the log, since the frames around an inner one still need
    // its numbers.
    if (t.depth == 0) t.log.clear();
}

Reads ReadFrame::reads() const {
    ThreadState& t = ts();
    if (t.overflow != overflow_) return Reads::untracked();
    if (t.log.size() <= start_) return {};
    // Consecutive loads often consult the same objects (the members of one
    // object stream all read its container): the last list is shared again
    // instead of allocating an equal one.
    std::vector<std::uint32_t>& v = t.scratch;
    // If the outer frame logs 5 and an inner one then logs 8 and 5, the inner list is {5, 8}. The
    // outer one sorts 5, 8, 5 to the same {5, 8} and shares the list already made. The log itself
    // stays unsorted, as outer frames hold positions in it.
    v.assign(t.log.begin() + static_cast<std::ptrdiff_t>(start_), t.log.end());
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    if (v.size() > kMaxReadsPerValue) return Reads::untracked();
    if (t.last_reads && *t.last_reads == v) return {true, t.last_reads};
    t.last_reads = std::make_shared<const std::vector<std::uint32_t>>(v);
    return {true, t.last_reads};
}

// Gives no guard when loads are nested too deep or the number is already loading. If 12 needs 15
// and 15 needs 12 again, the second request for 12 finds itself in the stack and is refused, which
// ends the cycle. The caller must hold the guard for as long as the load runs.
std::optional<LoadGuard> LoadGuard::enter(std::uint32_t number) {
    ThreadState& t = ts();
    if (t.loading.size() >= kMaxLoadDepth) return std::nullopt;
    if (std::find(t.loading.begin(), t.loading.end(), number) != t.loading.end())
        return std::nullopt;
    t.loading.push_back(number);
    return LoadGuard();
}

LoadGuard::~LoadGuard() {
    if (!active_) return;
    ThreadState& t = ts();
    // Removes the last number, whichever guard is ending, so guards must end in reverse order of
    // entry.
    if (!t.loading.empty()) t.loading.pop_back();
    // Remembered lengths last only as long as the outermost load.
    if (t.loading.empty()) t.lengths.clear();
}

bool loading() { return !ts().loading.empty(); }
std::uint64_t overlay_reads() { return ts().overlay_reads; }
void add_overlay_read(std::uint64_t n) { ts().overlay_reads += n; }

namespace {

// Name bytes the lexer reads back as written: regular characters other
// than the number sign.
bool plain_name(std::string_view name) {
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= ' ' || b >= 0x7F || b == '#' || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

constexpr std::size_t kPlainTextDepth = 8;

// A number's digits and a space.
template <class N>
void put_number(std::string& out, N value) {
    // The longest 64-bit integer takes 20 characters with its sign, so the conversion cannot run
    // out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
    out += ' ';
}

}  // namespace

// Appends the object as text with a space after every token: an array of 1, the name A and a
// reference to 5 0 becomes "[ 1 /A 5 0 R ] ". Kinds without a case, such as strings and streams,
// are refused, and one refused member refuses the whole object. On false, `out` may already hold a
// part of the text, which the caller must drop.
bool plain_text(const Object& object, std::string& out, std::size_t depth) {
    if (depth > kPlainTextDepth) return false;
    switch (object.kind()) {
        case Object::Kind::Null: out += "null "; return true;
        case Object::Kind::Boolean: out += *object.as_bool() ? "true " : "false "; return true;
        case Object::Kind::Integer: put_number(out, *object.as_int()); return true;
        case Object::Kind::Name: {
            const auto name = *object.as_name();
            if (!plain_name(name)) return false;
            out += '/';
            out += name;
            out += ' ';
            return true;
        }
        case Object::Kind::Reference: {
            const auto r = *object.as_ref();
            put_number(out, r.num);
            put_number(out, r.generation);
            out += "R ";
            return true;
        }
        case Object::Kind::Array: {
            out += "[ ";
            for (const Object& e : *object.as_array())
                if (!plain_text(e, out, depth + 1)) return false;
            out += "] ";
            return true;
        }
        case Object::Kind::Dictionary: {
            out += "<< ";
            for (const auto& [key, value] : *object.as_dict()) {
                if (!plain_name(key.view())) return false;
                out += '/';
                out += key.view();
                out += ' ';
                if (!plain_text(value, out, depth + 1)) return false;
            }
            out += ">> ";
            return true;
        }
        default: return false;
    }
}

void refuse(Handoff& handoff, std::uint32_t number, const Object& object) {
    // The limit on the number also bounds the vectors indexed by it, so one huge object number
    // cannot make them grow without end.
    if (number < kHandoffMaxRefused) {
        if (handoff.refused.size() <= number) handoff.refused.resize(std::size_t{number} + 1);
        handoff.refused[number] = true;
    }
    if (handoff.part && number < kHandoffMaxRefused &&
        handoff.entries.size() + handoff.part_count < kHandoffMaxEntries &&
        (number >= handoff.part_at.size() || handoff.part_at[number] == 0)) {
        std::string text;
        if (handoff.part(object, text) && text.size() <= kHandoffMaxBytes - handoff.bytes) {
            if (handoff.part_at.size() <= number) handoff.part_at.resize(std::size_t{number} + 1);
            // Stores the text's offset plus one, so that 0 can mean "no text". The first text gets
            // 1; if it is 30 bytes long, the next gets 31. The offset must be taken before the
            // text is appended.
            handoff.part_at[number] = static_cast<std::uint32_t>(handoff.part_bytes.size() + 1);
            handoff.part_bytes += text;
            handoff.bytes += text.size();
            ++handoff.part_count;
        }
    }
}

void close_handoff(Store<Handoff>& handoff) {
    auto lock = handoff.lock();
    lock->open = false;
    lock->entries.clear();
    // Swapping with an empty temporary gives the memory back, which clear() alone would not do.
    // All of it happens under one lock, so no other holder of the lock sees the handoff half
    // emptied.
    std::vector<std::uint32_t>().swap(lock->part_at);
    std::string().swap(lock->part_bytes);
    lock->part_count = 0;
    lock->parts_taken.clear();
    lock->bytes = 0;
    std::vector<bool>().swap(lock->refused);
}

std::uint64_t file_loads() { return ts().file_loads; }
void add_file_load() { ++ts().file_loads; }

// The pointer survives later additions, since an unordered_map does not move its elements, but not
// the end of the thread's outermost load, which clears the map.
const LengthMemo* memo_length(ObjRef ref) {
    auto& m = ts().lengths;
    auto it = m.find(ref);
    return it == m.end() ? nullptr : &it->second;
}

void store_length(ObjRef ref, LengthMemo memo) { ts().lengths[ref] = std::move(memo); }

ScanLengths::ScanLengths() {
    ThreadState& t = ts();
    // Only an outermost scan starts the count again; nested scans draw on the same allowance, so
    // nesting cannot gain more resolutions.
    if (t.scan_depth == 0) t.scan_resolutions = 0;
    if (t.scan_depth < std::numeric_limits<std::uint32_t>::max()) ++t.scan_depth;
}

ScanLengths::~ScanLengths() {
    ThreadState& t = ts();
    if (t.scan_depth > 0) --t.scan_depth;
}

bool ScanLengths::take_resolution(std::uint32_t limit) {
    ThreadState& t = ts();
    if (t.scan_resolutions >= limit) return false;
    ++t.scan_resolutions;
    return true;
}

namespace {

// Values that hold no memory of their own: numbers, booleans, null and
// references, one unit each.
bool held_as_unit(Object::Kind kind) {
    switch (kind) {
        case Object::Kind::String:
        case Object::Kind::Name:
        case Object::Kind::Array:
        case Object::Kind::Dictionary:
        case Object::Kind::Stream: return false;
        default: return true;
    }
}

}  // namespace

// Estimates the memory an object keeps alive. An array of three integers counts four units: one
// for itself and one for each element. Nesting beyond the deepest level gives the largest size,
// which the saturating sums carry up to the outermost object.
std::size_t held_bytes(const Object& o, const bytes::Buffer& file, std::size_t depth) {
    if (depth > kHeldMaxDepth) return kSizeMax;
    switch (o.kind()) {
        case Object::Kind::String:
            return sat_add(kHeldUnit, o.as_string()->bytes.size());
        case Object::Kind::Name:
            return sat_add(kHeldUnit, o.as_name()->size());
        case Object::Kind::Array: {
            // The numbers of long arrays (points, widths) count one unit
            // each without a call per element; an element past the deepest
            // level counted still makes the estimate the largest.
            const bool inside = depth + 1 <= kHeldMaxDepth;
            std::size_t sum = kHeldUnit;
            for (const Object& e : *o.as_array())
                sum = sat_add(sum, inside && held_as_unit(e.kind()) ? kHeldUnit : held_bytes(e, file, depth + 1));
            return sum;
        }
        case Object::Kind::Dictionary:
        case Object::Kind::Stream: {
            const object::Dict& d = o.kind() == Object::Kind::Stream ? o.as_stream()->dict
                                                                      : *o.as_dict();
            std::size_t sum = kHeldUnit;
            for (const auto& [key, value] : d) {
                sum = sat_add(sum, sat_add(key.size() + kHeldEntryUnit,
                                           held_bytes(value, file, depth + 1)));
            }
            if (const object::Stream* s = o.as_stream()) {
                const bytes::Bytes& data = s->data;
                // Data that is a slice of the file's own buffer adds nothing, because the file
                // holds those bytes anyway. The range is checked first so that end minus start
                // cannot wrap.
                if (data.buffer() != file && data.buffer() && data.start() <= data.end() &&
                    data.end() <= data.buffer()->size())
                    sum = sat_add(sum, data.end() - data.start());
            }
            return sum;
        }
        default:
            return kHeldUnit;
    }
}

const CacheEntry* ObjectCache::use(std::uint32_t number, const Overlay& overlay) {
    auto it = index_.find(number);
    // An entry that an edit has made unusable is passed over but not removed.
    if (it == index_.end() || !it->second->second.reads.usable_with(overlay)) return nullptr;
    // The front of the list is the entry used last. splice relinks the node without moving it, so
    // the iterators in the index stay valid.
    if (it->second != order_.begin()) order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
}

CacheEntry* ObjectCache::find(std::uint32_t number) {
    auto it = index_.find(number);
    return it == index_.end() ? nullptr : &it->second->second;
}

void ObjectCache::insert(std::uint32_t number, LoadResult result, std::size_t held, Reads reads) {
    // Each recorded number adds its four bytes. Nothing is evicted here; the budget is kept by a
    // separate call to trim.
    std::size_t size = reads.tracked ? sat_add(held, 4 * reads.size()) : held;
    auto [it, fresh] = index_.try_emplace(number);
    if (fresh) {
        order_.emplace_front(number, CacheEntry{});
        it->second = order_.begin();
    } else {
        bytes_ = bytes_ > it->second->second.size ? bytes_ - it->second->second.size : 0;
        if (it->second != order_.begin()) order_.splice(order_.begin(), order_, it->second);
    }
    it->second->second = CacheEntry{std::move(result), size, std::move(reads)};
    bytes_ = sat_add(bytes_, size);
}

void ObjectCache::erase(Order::iterator it) {
    // The total may have been capped, so plain subtraction could wrap. With entries of the largest
    // size and of 100 bytes, the total is the largest size; erasing the big one leaves 0, and
    // erasing the other must stay at 0.
    bytes_ = bytes_ > it->second.size ? bytes_ - it->second.size : 0;
    index_.erase(it->first);
    order_.erase(it);
    ++evictions_;
}

// Evicts from the least recently used end until both limits hold. With order 9, 4, 7, room for one
// entry and 7 to keep, it skips 7, then erases 4 and 9. An entry to keep that is itself over the
// byte limit stays, and the walk ends at the front.
void ObjectCache::trim(std::size_t max_entries, std::size_t max_bytes, std::uint32_t keep) {
    auto it = order_.end();
    while ((index_.size() > max_entries || bytes_ > max_bytes) && it != order_.begin()) {
        --it;
        if (it->first == keep) continue;
        // The iterator steps back toward the end before its node is erased, so the next decrement
        // reaches the entry just ahead of the erased one.
        erase(it++);
    }
}

void ObjectCache::clear() {
    evictions_ += index_.size();
    order_.clear();
    index_.clear();
    bytes_ = 0;
}

std::vector<std::uint32_t> ObjectCache::numbers_by_use() const {
    std::vector<std::uint32_t> out;
    out.reserve(order_.size());
    for (const auto& [n, _] : order_) out.push_back(n);
    return out;
}

// Tells whether a number should still be recorded. Entries whose number now has an overlay slot do
// not count toward the limit, so edits make room for others. `more` is set when a number is turned
// away for lack of room, not when it is already recorded.
bool Unreadable::wants(std::uint32_t number, const Overlay& overlay) {
    if (entries.contains(number)) return false;
    std::size_t counted = 0;
    for (const auto& [n, _] : entries)
        if (!overlay.contains(n)) ++counted;
    if (counted < kUnreadableMax) return true;
    more = true;
    return false;
}

void evict_locked_if_over_budget(ObjectCache& c, std::uint32_t keep) {
    c.trim(kCacheMaxEntries, kCacheMaxBytes, keep);
}

std::expected<void, CosError> evict_cache_if_over_budget(Store<ObjectCache>& objects,
                                                         std::uint32_t keep) {
    auto lock = objects.lock();
    if (lock.poisoned()) return std::unexpected(CosError(CosError::Poisoned{}));
    evict_locked_if_over_budget(*lock, keep);
    return {};
}

std::size_t objstm_bytes(const ObjStm& s) {
    // A vector counts by its capacity, since its unused room is held as well.
    std::size_t data = !s.data ? 0 : s.data.is_vector() ? s.data.vector()->capacity() : s.data->size();
    return sat_add(data, 24 * s.entries.capacity());
}

std::expected<void, CosError> evict_streams_if_over_budget(Store<StreamCache>& streams,
                                                           std::uint32_t keep) {
    std::size_t total = 0, count = 0;
    {
        auto lock = streams.lock();
        if (lock.poisoned()) return std::unexpected(CosError(CosError::Poisoned{}));
        for (const auto& [_, s] : *lock) total = sat_add(total, objstm_bytes(*s));
        count = lock->size();
    }
    if (total <= kStreamsMaxBytes && count <= kStreamsMaxEntries) return {};
    // The first lock ended with its block, so the cache may have changed since it was measured.
    // The erasure relies on none of those figures: the map has no order of use, and everything but
    // `keep` goes.
    auto lock = streams.lock();
    if (lock.poisoned()) return std::unexpected(CosError(CosError::Poisoned{}));
    std::erase_if(*lock, [keep](const auto& kv) { return kv.first != keep; });
    return {};
}

std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length in UTF-8: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14,
        // so three. Stray bytes count as one character each. Taking two characters of "aéb" moves
        // i to 1 and then 3, so é is not cut; min() stops at the end when the last sequence is
        // incomplete.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i = std::min(text.size(), i + len);
        ++chars;
    }
    return text.substr(0, i);
}

}  // namespace dovel_cos::document::state
