/*
 * Reads a PDF from one byte buffer into a Document. `read` drives the steps in order: header,
 * cross-reference data, a repair scan when that data cannot be used, then the plain or the
 * encrypted load. The loaders rely on the cross-reference table and on the sorted
 * `object_offsets`, which `read` fills before it calls them. The parser is handed the reader along
 * with a lookup chain, and `get_object` fetches single objects through the same table with that
 * chain as its guard against cycles. Rows that arrive late, such as members of object streams,
 * pass through a staging table and are joined at the end.
 */
#include "carbel/reader.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "carbel/encryption/algorithms.h"
#include "carbel/log.h"
#include "carbel/object_stream.h"
#include "carbel/parser_aux.h"

namespace carbel::reader {
namespace {

using carbel::error::ParseErrorKind;
using carbel::error::XrefErrorKind;
using xref::Compressed;
using xref::InUse;
using xref::Xref;

constexpr std::string_view kReader = "carbel::reader";
// Fewer objects than this are parsed on the calling thread: for them,
// starting the worker threads (which wait for work before they sleep) costs
// more processor time than the parsing itself (3 of 18 ms of `info` on a
// damaged 2.8 MB file of 1,300 objects; 3 of 38 ms on a damaged 1.6 MB file
// of 4,365, most of whose listed offsets name no object).
constexpr std::size_t kParallelLoadObjects = 16384;

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
// Form feed is not accepted here, while `white5` accepts it. `parse_object_header` uses this set;
// the encrypted loader and the search for trailers use the wider one.
bool header_white(std::uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool white5(std::uint8_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// The bytes the repair scan stops at when it is not at the start of a line:
// the first byte of "stream" and the line ends.
constexpr auto kRepairScanStops = [] {
    std::array<bool, 256> stops{};
    stops['s'] = stops['\n'] = stops['\r'] = true;
    return stops;
}();
bool repair_scan_stop(std::uint8_t c) { return kRepairScanStops[c]; }

// Whether one of the eight bytes at `p` may be a stop of the repair scan:
// each XOR makes a stop byte zero, which the subtraction finds (a stop never
// goes unseen; a byte after one may be taken for one, which only ends the
// fast pass early).
bool stop_in_eight(const std::uint8_t* p) {
    std::uint64_t word;
    // Copied because `p` may have any alignment. The caller must make sure that eight bytes can be
    // read.
    std::memcpy(&word, p, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::uint64_t found = 0;
    for (const std::uint8_t stop : {std::uint8_t{'s'}, std::uint8_t{'\n'}, std::uint8_t{'\r'}}) {
        // For the byte 's', 73 hex, the XOR gives 00; subtracting 01 gives FF, and with the
        // inverted FF the high bit stays set. For 'a', 61 hex, it gives 12, then 11, and the high
        // bit stays clear.
        const std::uint64_t x = word ^ (kOnes * stop);
        found |= (x - kOnes) & ~x & kHigh;
    }
    return found != 0;
}

// The result counts from the start of `hay`, not from `from`. The check keeps `hay.size() - from`
// from wrapping.
std::optional<std::size_t> find(Span hay, std::string_view needle, std::size_t from = 0) {
    if (from > hay.size()) return std::nullopt;
    const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    if (!hit) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - hay.data());
}

// The last occurrence of `needle` that starts before `before`.
std::optional<std::size_t> rfind(Span hay, std::string_view needle, std::size_t before) {
    if (needle.size() > hay.size()) return std::nullopt;
    // `p` is an exclusive bound on where a match may start. For 10 bytes and a needle of 5 it is
    // at most 6, so the last start tried is 5 and the comparison stays inside the buffer. The
    // needle must not be empty, since its first byte is read.
    std::size_t p = std::min(before, hay.size() - needle.size() + 1);
    // Each earlier occurrence of the first byte, found by `memrchr`, is
    // checked: the bytes between are passed over without looking at each.
    while (p > 0) {
        const void* hit = memrchr(hay.data(), static_cast<std::uint8_t>(needle[0]), p);
        if (!hit) return std::nullopt;
        // The rejected position becomes the new exclusive bound, so the loop moves down with each
        // turn and ends at 0.
        p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - hay.data());
        if (std::memcmp(hay.data() + p, needle.data(), needle.size()) == 0) return p;
    }
    return std::nullopt;
}

// Every position of `needle` in `hay`, ascending, overlaps included: each
// occurrence of its last byte, found by `memchr`, is checked backwards, so
// the buffer is passed over once however many occurrences it holds.
std::vector<std::size_t> positions(Span hay, std::string_view needle) {
    std::vector<std::size_t> out;
    if (needle.empty() || needle.size() > hay.size()) return out;
    const std::size_t last = needle.size() - 1;
    const auto key = static_cast<unsigned char>(needle[last]);
    const std::uint8_t* const begin = hay.data();
    const std::uint8_t* const end = begin + hay.size();
    // Starting at the earliest place where the last byte can be keeps `hit - last` from falling
    // before the buffer. Going on at `hit + 1` keeps overlaps: "aa" in "aaa" is found at 0 and 1.
    const std::uint8_t* p = begin + last;
    while (p < end) {
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(p, key, static_cast<std::size_t>(end - p)));
        if (!hit) break;
        const std::uint8_t* start = hit - last;
        if (std::memcmp(start, needle.data(), last) == 0) out.push_back(static_cast<std::size_t>(start - begin));
        p = hit + 1;
    }
    return out;
}

bool starts(Span s, std::size_t at, std::string_view t) {
    // The first test must come first, since the subtraction would wrap for a position past the
    // end.
    return at <= s.size() && s.size() - at >= t.size() && std::memcmp(s.data() + at, t.data(), t.size()) == 0;
}

// Takes the result of a dictionary lookup directly: a null pointer gives nothing, and so does a
// value of another type, including a real or a reference.
std::optional<std::int64_t> integer_of(const Object* o) {
    if (!o) return std::nullopt;
    if (auto* i = o->get_if<std::int64_t>()) return *i;
    return std::nullopt;
}

// Rows added to a loaded table while it is still being read: rows the table
// lacks wait in `added` (unless they come after its last row), removed rows
// in `dropped`, until `settle` joins them in one pass; meanwhile lookups see
// what one ordered map would hold.
struct StagedTable {
    document::ObjectTable& table;
    std::map<ObjectId, Object> added;
    std::set<ObjectId> dropped;

    // `added` is asked first because an identifier can be in both sets: once a table row is erased
    // and the identifier inserted again, `dropped` still hides the old row and `added` holds the
    // new one.
    Object* find(ObjectId id) {
        if (auto a = added.find(id); a != added.end()) return &a->second;
        if (!dropped.empty() && dropped.contains(id)) return nullptr;
        auto it = table.find(id);
        return it == table.end() ? nullptr : &it->second;
    }
    bool contains(ObjectId id) { return find(id) != nullptr; }
    void try_emplace(ObjectId id, Object o) {
        if (!contains(id)) put(id, std::move(o));
    }
    void insert_or_assign(ObjectId id, Object o) {
        if (Object* there = find(id)) *there = std::move(o);
        else put(id, std::move(o));
    }
    void erase(ObjectId id) {
        // A row in `added` has no visible twin in the table: either the table lacks the identifier
        // or it is in `dropped` already. Taking it out of `added` is therefore enough.
        if (added.erase(id)) return;
        if (table.contains(id)) dropped.insert(id);
    }
    void settle() {
        // Dropped rows go first, so that an identifier that was erased and added again does not
        // meet its old row in the merge. The map hands over the added rows in ascending order.
        if (!dropped.empty()) table.erase_if([&](const document::ObjectTable::Row& r) { return dropped.contains(r.first); });
        std::vector<document::ObjectTable::Row> rows;
        rows.reserve(added.size());
        for (auto& [id, o] : added) rows.emplace_back(id, std::move(o));
        table.merge(std::move(rows), true);
        added.clear();
        dropped.clear();
    }

private:
    void put(ObjectId id, Object o) {
        // Called after `find` gave nothing for this identifier. A row that belongs behind the last
        // one is appended at once; one that would land in the middle waits in `added`, so the
        // table is not shifted for each insertion.
        if (table.empty() || table.rbegin()->first < id) table.try_emplace(id, std::move(o));
        else added.insert_or_assign(id, std::move(o));
    }
};

}  // namespace

// Without an owner the bytes are borrowed: they must outlive the reader, and `stream_data` copies
// what it hands out.
Reader::Reader(Span bytes, const ReadOptions& options)
    : decode_limit(options.decode_limit), password(options.password), buffer(bytes), strict(options.strict) {}

Reader::Reader(std::shared_ptr<const void> owner, Span bytes, const ReadOptions& options) : Reader(bytes, options) {
    buffer_owner_ = std::move(owner);
}

Reader::Reader(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const ReadOptions& options)
    : Reader(bytes ? Span(*bytes) : Span(), options) {
    // The span was taken by the delegated constructor before this move, and it stays valid because
    // the vector itself does not move. A null pointer gives an empty buffer.
    buffer_owner_ = std::move(bytes);
}

object::SharedBytes Reader::stream_data(Span range) const {
    // Addresses are compared as integers because the range may come from other memory, where
    // comparing the pointers has no specified result.
    const auto at = reinterpret_cast<std::uintptr_t>(range.data());
    const auto lo = reinterpret_cast<std::uintptr_t>(buffer.data());
    // Shares the buffer when the range lies wholly inside it and copies otherwise. The tests
    // subtract instead of adding, so they cannot overflow: in a buffer of 100 bytes a range at 90
    // may be 10 long, while 11 is copied.
    if (buffer_owner_ && !range.empty() && at >= lo && at - lo <= buffer.size() && range.size() <= buffer.size() - (at - lo))
        return object::SharedBytes(buffer_owner_, range);
    return object::SharedBytes(object::Bytes(range.begin(), range.end()));
}

// ---------------------------------------------------------------- loading

std::optional<ObjectId> Reader::parse_object_header(Span b) {
    // Reads up to 11 digits although 10 are the limit, so that a longer number is refused instead
    // of being cut to its first ten. Ten digits can still be too large: 4294967296 fails the test
    // against 32 bits.
    std::size_t p = 0;
    std::uint64_t n = 0;
    while (p < b.size() && is_digit(b[p]) && p < 11) n = n * 10 + (b[p++] - '0');
    if (p == 0 || p > 10 || n > UINT32_MAX) return std::nullopt;
    const std::size_t w1 = p;
    while (p < b.size() && header_white(b[p])) ++p;
    if (p == w1) return std::nullopt;
    const std::size_t g0 = p;
    // The same method as for the number, with six digits read and five allowed; 65536 has five and
    // is refused for its value.
    std::uint64_t g = 0;
    while (p < b.size() && is_digit(b[p]) && p - g0 < 6) g = g * 10 + (b[p++] - '0');
    if (p == g0 || p - g0 > 5 || g > UINT16_MAX) return std::nullopt;
    const std::size_t w2 = p;
    while (p < b.size() && header_white(b[p])) ++p;
    if (p == w2 || !starts(b, p, "obj")) return std::nullopt;
    p += 3;
    // A letter or digit after the keyword means another word, as in "1 0 object". The end of the
    // input or a delimiter, as in "1 0 obj<<", is accepted.
    if (p < b.size() && std::isalnum(b[p])) return std::nullopt;
    return ObjectId{static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(g)};
}

Result<std::size_t> Reader::object_bound(std::size_t o) const {
    // Needs `object_offsets` in ascending order. With offsets 15, 80 and 200 and the table at 150,
    // the object at 15 ends by 80, the one at 80 by 150, and the one at 200 by the end of the
    // buffer, since the table lies before it.
    auto it = std::upper_bound(object_offsets.begin(), object_offsets.end(), o);
    const std::size_t x = document.xref_offset;
    std::size_t bound;
    if (it != object_offsets.end()) bound = x > o ? std::min<std::size_t>(*it, x) : *it;
    else bound = x > o ? x : buffer.size();
    bound = std::min(bound, buffer.size());
    // The bound was cut to the buffer size, so this catches offsets past the end.
    if (o > bound) return std::unexpected(Error::number(Error::Kind::InvalidOffset, o));
    return bound;
}

Result<Object> Reader::get_object(ObjectId id, parser::Seen& chain) const {
    // The chain holds the identifiers being resolved by the nested fetches above this one. Its
    // length is limited as well as its repeats, because a long run of different objects would also
    // nest deeply.
    if (chain.size() >= kMaxLookupChain) {
        log::warnf(kReader, "lookup chain deeper than {} at object {} {}", kMaxLookupChain, id.number, id.generation);
        return std::unexpected(Error::simple(Error::Kind::ReferenceLimit));
    }
    if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
        log::warnf(kReader, "reference cycle detected resolving object {} {}", id.number, id.generation);
        return std::unexpected(Error::id(Error::Kind::ReferenceCycle, id));
    }
    // The identifier is not taken off again on return. A second fetch of the same object needs a
    // fresh chain, or it is reported as a cycle.
    chain.push_back(id);
    auto it = document.cross_reference.entries.find(id.number);
    if (it == document.cross_reference.entries.end()) return std::unexpected(Error::simple(Error::Kind::MissingXrefEntry));
    if (const auto* c = std::get_if<Compressed>(&it->second)) return get_compressed_object(id, c->container, chain);
    const auto& e = std::get<InUse>(it->second);
    // A reference to another generation is treated like a number that has no entry.
    if (e.generation != id.generation) return std::unexpected(Error::simple(Error::Kind::MissingXrefEntry));
    auto bound = object_bound(e.offset);
    if (!bound) return std::unexpected(std::move(bound.error()));
    // The expected identifier goes along, so an offset that leads to a different object gives an
    // error instead of the wrong object.
    auto parsed = parser::indirect_object(buffer, e.offset, id, this, chain, *bound);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    Object obj = std::move(parsed->second);
    if (encryption_state) {
        // The object that holds the encryption dictionary is returned as read, because its own
        // strings are not encrypted. The state is unset until the key is known, so earlier fetches
        // skip this step.
        const Object* enc = document.trailer.find("Encrypt");
        const ObjectId* ref = enc ? enc->get_if<ObjectId>() : nullptr;
        if (ref && *ref != id)
            if (auto err = encryption::decrypt_object(*encryption_state, id.number, id.generation, obj))
                return std::unexpected(Error::decryption(*err));
    }
    return obj;
}

Result<Object> Reader::get_compressed_object(ObjectId id, std::uint32_t container, parser::Seen& chain) const {
    // The container must lie directly in the file. This stops a container from being looked up
    // inside another container.
    auto it = document.cross_reference.entries.find(container);
    if (it == document.cross_reference.entries.end() || !std::holds_alternative<InUse>(it->second))
        return std::unexpected(
            Error::text(Error::Kind::InvalidObjectStream, "Object stream container must be an ordinary in-file object"));
    auto holder = get_object(ObjectId{container, 0}, chain);
    if (!holder) return std::unexpected(std::move(holder.error()));
    auto stream = holder->as_stream();
    if (!stream) return std::unexpected(std::move(stream.error()));
    std::shared_ptr<const object_stream::Layout> layout;
    {
        // The lock covers the lookup but not the decoding further down, so threads do not wait for
        // each other's decoding. The stored stream is compared with the one just fetched, and a
        // layout made from different bytes is not used.
        std::lock_guard lock(container_cache_->mutex);
        auto hit = container_cache_->entries.find(container);
        if (hit != container_cache_->entries.end() && hit->second.stream == **stream) layout = hit->second.layout;
    }
    if (!layout) {
        auto made = object_stream::ObjectStream::layout(**stream, decode_limit);
        if (!made) return std::unexpected(std::move(made.error()));
        layout = std::make_shared<const object_stream::Layout>(std::move(*made));
        std::lock_guard lock(container_cache_->mutex);
        ContainerCache& cache = *container_cache_;
        // Both the decoded data and the stream kept beside it count. When the total would pass the
        // limit, the layout serves this call and is not stored; earlier entries stay. The number
        // is looked up again because another thread may have stored it since the first look.
        const std::size_t size = layout->data.size() + (*stream)->content.size();
        if (!cache.entries.contains(container) && cache.bytes + size <= kContainerCacheBytes) {
            cache.entries.emplace(container, ContainerCache::Entry{**stream, layout});
            cache.bytes += size;
        }
    }
    // Each fetch has a budget of its own, and the predicate selects the one member wanted.
    std::atomic<std::uint64_t> budget{kFetchObjectBudget};
    auto members = object_stream::ObjectStream::members_within(*layout, budget,
                                                                [&](std::uint32_t n) { return n == id.number; });
    auto m = members.objects.find(id);
    if (m == members.objects.end()) return std::unexpected(Error::simple(Error::Kind::MissingXrefEntry));
    return std::move(m->second);
}

Result<std::pair<ObjectId, Object>> Reader::parse_raw_object(Span bytes) const {
    // The slice bounds the object by itself, so no end distance is given. The identifier returned
    // is the one in the header.
    parser::Seen chain;
    auto parsed = parser::_indirect_object(bytes, 0, std::nullopt, this, chain, true, std::nullopt);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::pair{parsed->id, std::move(parsed->object)};
}

// Works in four steps: parse what lies directly in the file, sort it by identifier, unpack object
// streams, then fill streams whose Length was not known while parsing. The order matters: members
// do not replace objects already there, and a Length may itself be a member of an object stream.
Result<void> Reader::load_objects_raw(ObjectFilter filter) {
    const auto& entries = document.cross_reference.entries;
    // Compressed entries (number, container), in number order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> compressed;
    // Each distinct offset is parsed once; entries sharing it share the
    // result. Slots in the order of their first entry; per slot, the ordinal
    // of the last entry naming it. (Sorted vectors, not a hash map: a large
    // transient map would leave a hole in the heap the parse may not refill.)
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> last_entry;
    {
        struct Use {
            std::uint32_t offset, ordinal;
        };
        std::vector<Use> uses;
        uses.reserve(entries.size());
        std::uint32_t ordinal = 0;
        for (const auto& [number, e] : entries) {
            if (const auto* c = std::get_if<Compressed>(&e)) {
                compressed.emplace_back(number, c->container);
                continue;
            }
            // Ordinals count the in-use entries alone, in number order; the compressed ones have
            // left the loop above.
            uses.push_back(Use{std::get<InUse>(e).offset, ordinal++});
        }
        const auto by_offset = [](const Use& a, const Use& b) {
            return a.offset != b.offset ? a.offset < b.offset : a.ordinal < b.ordinal;
        };
        if (!std::is_sorted(uses.begin(), uses.end(), by_offset)) std::sort(uses.begin(), uses.end(), by_offset);
        struct Slot {
            std::uint32_t first, offset, last;
        };
        // Example: entries 1, 2 and 3 at offsets 100, 50 and 100 have ordinals 0, 1 and 2. Sorted
        // by offset they form the slots (first 1, offset 50, last 1) and (first 0, offset 100,
        // last 2). Sorted by first entry, `offsets` becomes 100, 50 and `last_entry` becomes 2, 1.
        std::vector<Slot> slots;
        slots.reserve(uses.size());
        for (std::size_t i = 0; i < uses.size();) {
            std::size_t j = i;
            while (j + 1 < uses.size() && uses[j + 1].offset == uses[i].offset) ++j;
            slots.push_back(Slot{uses[i].ordinal, uses[i].offset, uses[j].ordinal});
            i = j + 1;
        }
        uses = {};
        const auto by_first = [](const Slot& a, const Slot& b) { return a.first < b.first; };
        if (!std::is_sorted(slots.begin(), slots.end(), by_first)) std::sort(slots.begin(), slots.end(), by_first);
        offsets.reserve(slots.size());
        last_entry.reserve(slots.size());
        for (const Slot& sl : slots) {
            offsets.push_back(sl.offset);
            last_entry.push_back(sl.last);
        }
    }
    const auto container_of = [&](std::uint32_t number) -> std::optional<std::uint32_t> {
        // The bisection relies on `compressed` having been filled in number order.
        auto it = std::lower_bound(compressed.begin(), compressed.end(), number,
                                   [](const auto& c, std::uint32_t n) { return c.first < n; });
        if (it == compressed.end() || it->first != number) return std::nullopt;
        return it->second;
    };
    using Row = document::ObjectTable::Row;
    // One place per offset, made beforehand, lets each worker write its own row without a lock.
    std::vector<Row> rows(offsets.size());

    // Bytes instead of a vector of bool, whose elements share storage and cannot be written from
    // several threads.
    std::vector<std::uint8_t> parsed_ok(offsets.size(), 0);
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::optional<Error> load_error;
    auto load = [&](std::size_t i) {
        // The flag saves needless work and carries no data, so relaxed order is enough. The error
        // itself is written under the mutex and read after the workers have finished.
        if (stop.load(std::memory_order_relaxed)) return;
        const std::size_t o = offsets[i];
        auto bound = object_bound(o);
        // Each parse starts with a chain of its own. No identifier is expected, so the object is
        // filed under the number in its header even when the table lists the offset under another.
        Result<std::pair<ObjectId, Object>> parsed = bound ? [&] {
            parser::Seen chain;
            return parser::indirect_object(buffer, o, std::nullopt, this, chain, *bound);
        }()
                                                           : Result<std::pair<ObjectId, Object>>(std::unexpected(bound.error()));
        if (!parsed) {
            // The message is made only for a hook that reads it.
            if (log::enabled()) log::errorf(kReader, "Object load error at offset {}: {}", o, parsed.error().debug());
            if (strict) {
                // With several workers the error kept is the first to arrive, not necessarily the
                // one at the lowest offset. Outside strict mode the object is left out and loading
                // goes on.
                std::lock_guard lock(error_mutex);
                if (!load_error) load_error = parsed.error();
                stop = true;
            }
            return;
        }
        if (filter) {
            if (!filter(parsed->first, parsed->second)) return;
        }
        rows[i] = std::move(*parsed);
        parsed_ok[i] = 1;
    };
    if (offsets.size() < kParallelLoadObjects) {
        for (std::size_t i = 0; i < offsets.size(); ++i) load(i);
    } else {
        // Here `load` runs on several threads, and so does the filter it calls.
        tbb::parallel_for(std::size_t{0}, offsets.size(), load);
    }
    if (strict && load_error) return std::unexpected(std::move(*load_error));
    offsets = {};

    // Joined in entry order: a later entry's object replaces an earlier one,
    // so of the slots holding one identifier the one named last wins. The
    // winners are moved into identifier order in place.
    constexpr std::uint32_t kNone = UINT32_MAX;
    // The final place of each slot, or `kNone` for one that loses. With identifiers 5, 2, 5 and
    // last entries 0, 1, 2 the sorted order is slots 1, 0, 2. Slot 1 goes to place 0, slot 0 loses
    // to slot 2, and slot 2 goes to place 1.
    std::vector<std::uint32_t> dest(rows.size(), kNone);
    std::uint32_t winners = 0;
    {
        std::vector<std::uint32_t> order;
        for (std::uint32_t i = 0; i < rows.size(); ++i)
            if (parsed_ok[i]) order.push_back(i);
        const auto before = [&](std::uint32_t a, std::uint32_t b) {
            return rows[a].first != rows[b].first ? rows[a].first < rows[b].first : last_entry[a] < last_entry[b];
        };
        // Usually in order already (offsets follow the numbers).
        if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
        // Slots with equal identifiers stand together, lowest last entry first, so the final one
        // of each run wins.
        for (std::size_t j = 0; j < order.size(); ++j)
            if (j + 1 == order.size() || rows[order[j + 1]].first != rows[order[j]].first) dest[order[j]] = winners++;
    }
    parsed_ok = {};
    last_entry = {};
    // Follows the moves in place: each swap brings one row to its final place, and the row it
    // pushes out takes its destination along. Losers are pushed behind the winners, where the
    // resize cuts them off.
    for (std::size_t i = 0; i < rows.size(); ++i)
        while (dest[i] != kNone && dest[i] != i) {
            const std::uint32_t j = dest[i];
            std::swap(rows[i], rows[j]);
            std::swap(dest[i], dest[j]);
        }
    dest = {};
    rows.resize(winners);
    // Identifiers are kept instead of pointers, because the rows are moved into the table next.
    // Empty content only hints at a deferred stream; `content_offset` is checked before the data
    // is filled in.
    std::vector<ObjectId> object_streams, deferred;
    for (const auto& [id, obj] : rows)
        if (const auto* s = obj.get_if<object::Stream>()) {
            if (s->dictionary.has_type("ObjStm")) object_streams.push_back(id);
            else if (s->content.empty()) deferred.push_back(id);
        }
    // Needs ascending identifiers without repeats, which the steps above have produced.
    document.objects = document::ObjectTable::from_sorted(std::move(rows));

    // Object streams, in identifier order, within one budget.
    StagedTable staged{document.objects, {}, {}};
    std::atomic<std::uint64_t> budget{kLoadObjectBudget};
    for (const ObjectId& sid : object_streams) {
        const Object* holder = staged.find(sid);
        if (!holder) continue;
        const auto* stream = holder->get_if<object::Stream>();
        if (!stream) continue;
        auto members = object_stream::ObjectStream::new_members_within(
            *stream, decode_limit, budget, [&](std::uint32_t m) {
                // A member is taken when the table places it in this container or has no
                // compressed entry for its number. If 7 is listed in container 20, a copy of 7 in
                // container 21 is passed over. An object that is already present also stays.
                const auto c = container_of(m);
                if (c && *c != sid.number) return false;
                return !staged.contains(ObjectId{m, 0});
            });
        if (!members) {
            log::errorf(kReader, "Object stream load error for ({}, {}): {}", sid.number, sid.generation,
                        members.error().debug());
            if (strict) return std::unexpected(std::move(members.error()));
            // A container that cannot be unpacked is removed from the document as well, unless
            // strict mode ends the load.
            staged.erase(sid);
            continue;
        }
        std::map<ObjectId, Object> accepted;
        if (filter) {
            // The filter's answer is what gets stored, so it can change a member's identifier as
            // well as leave it out.
            for (auto& [mid, obj] : members->objects)
                if (auto answer = filter(mid, obj)) accepted.insert_or_assign(answer->first, std::move(answer->second));
        } else {
            accepted = std::move(members->objects);
        }
        for (auto& [mid, obj] : accepted) staged.try_emplace(mid, std::move(obj));
    }
    // Must come before the next loop, which resolves Length through the document's own table and
    // would not see rows still staged.
    staged.settle();

    // Streams whose data waited for their Length.
    for (const ObjectId& did : deferred) {
        auto it = document.objects.find(did);
        if (it == document.objects.end()) continue;
        auto d = document.dereference(it->second);
        if (!d) continue;
        const auto* s = d->first->get_if<object::Stream>();
        if (!s) continue;
        std::optional<std::int64_t> length;
        if (const Object* l = s->dictionary.find("Length")) {
            if (auto lv = document.dereference(*l)) {
                const Object& v = *lv->first;
                if (auto* i = v.get_if<std::int64_t>()) length = *i;
                else if (auto* f = v.get_if<float>()) {
                    // A real counts as a length when it is a whole number: 12.0 gives 12, while
                    // 12.5 leaves `length` unset.
                    const double x = *f;
                    if (x == static_cast<double>(static_cast<std::int64_t>(x)) && x >= -9.2233720368547758e18 &&
                        x < 9.2233720368547758e18)
                        length = static_cast<std::int64_t>(x);
                }
            }
        }
        if (!length) {
            log::errorf(kReader, "stream dictionary of '{} {} R' is missing the Length entry", did.number, did.generation);
            continue;
        }
        auto target = document.get_object_mut(did);
        if (!target) continue;
        auto* ts = (*target)->get_if<object::Stream>();
        if (!ts || !ts->content_offset || *length < 0) continue;
        // The start is compared with the buffer before the subtraction, which would otherwise
        // wrap. A length that runs past the end leaves the stream empty.
        const std::size_t start = *ts->content_offset;
        if (start > buffer.size() || static_cast<std::uint64_t>(*length) > buffer.size() - start) continue;
        ts->set_content(stream_data(buffer.subspan(start, static_cast<std::size_t>(*length))));
    }
    return {};
}

// ------------------------------------------------------ cross-reference data

std::size_t Reader::correct_xref_offset(std::size_t offset) const {
    if (strict || offset >= buffer.size()) return offset;
    if (starts(buffer, offset, "xref")) return offset;
    // An object header at the offset is a cross-reference stream, so the offset is kept as it is.
    if (parse_object_header(buffer.subspan(offset))) return offset;
    // Searches up to `kXrefOffsetSlack` bytes on both sides, cut to the buffer. At the low end the
    // cut also prevents a wrap below zero.
    const std::size_t lo = offset >= kXrefOffsetSlack ? offset - kXrefOffsetSlack : 0;
    const std::size_t top = std::min(offset + kXrefOffsetSlack, buffer.size());
    if (top < 4) return offset;
    const std::size_t hi = top - 4;
    std::optional<std::size_t> best;
    for (std::size_t p = lo; p < hi; ++p) {
        if (!starts(buffer, p, "xref")) continue;
        // The keyword "startxref" ends in the same four letters and must not be taken for a table.
        if (p >= 5 && starts(buffer, p - 5, "start")) continue;
        const std::size_t dist = p > offset ? p - offset : offset - p;
        const std::size_t best_dist = best ? (*best > offset ? *best - offset : offset - *best) : SIZE_MAX;
        // The nearest place wins, and on a tie the earlier one: for offset 100, hits at 96 and 104
        // give 96. When nothing is found the offset is returned unchanged and the caller's parse
        // decides.
        if (dist < best_dist) best = p;
    }
    if (!best) return offset;
    log::warnf(kReader, "Cross-reference offset {} does not point at an xref section; using nearby offset {} instead.",
               offset, *best);
    return *best;
}

// Tries a classic table with its trailer first, then an object holding a cross-reference stream. A
// table whose trailer keyword or dictionary cannot be read falls through to the second attempt; a
// trailer without an integer Size is an error at once.
Result<Section> Reader::xref_and_trailer_at(std::size_t offset) const {
    const std::size_t off = correct_xref_offset(offset);
    const Span input = off <= buffer.size() ? buffer.subspan(off) : Span();
    if (auto table = parser::xref(input, strict)) {
        Xref x;
        x.form = xref::XrefForm::Table;
        std::size_t lines = 0;
        for (const auto& sub : table->first) lines += sub.lines.size();
        x.entries.reserve(lines);
        for (const auto& sub : table->first) {
            std::uint64_t skipped = 0;
            for (std::size_t i = 0; i < sub.lines.size(); ++i) {
                const auto& line = sub.lines[i];
                // The test avoids adding first: for a subsection starting at 4294967290 the last
                // usable index is 5, and index 6 would wrap to object 0. The same test guards the
                // in-use entries below.
                if (!line.in_use && sub.first <= UINT32_MAX && i <= UINT32_MAX - sub.first)
                    x.freed.push_back(static_cast<std::uint32_t>(sub.first + i));
                if (!line.in_use || line.generation > UINT16_MAX) continue;
                if (sub.first > UINT32_MAX || i > UINT32_MAX - sub.first) {
                    ++skipped;
                    continue;
                }
                x.insert(static_cast<std::uint32_t>(sub.first + i),
                         InUse{line.offset, static_cast<std::uint16_t>(line.generation)});
            }
            if (skipped)
                log::warnf("carbel::parser",
                           "cross-reference subsection starting at {} has {} entr{} with an object number beyond u32; skipping",
                           sub.first, skipped, skipped == 1 ? "y" : "ies");
        }
        xref::settle_freed(x);
        parser::Parser p(input, table->second);
        p.separator();
        if (p.tag("trailer")) {
            p.separator();
            std::uint64_t budget = parser::kValueBudget;
            Dictionary trailer;
            if (p.dictionary(parser::kNestingAllowance, budget, trailer) == parser::Status::Ok) {
                auto size = integer_of(trailer.find("Size"));
                if (!size) return std::unexpected(Error::parse(ParseErrorKind::InvalidTrailer));
                x.size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*size));
                return Section{std::move(x), std::move(trailer)};
            }
        }
    }
    parser::Seen chain;
    // Length recovery is switched off for this object.
    auto parsed = parser::_indirect_object(input, off, std::nullopt, this, chain, false, std::nullopt);
    if (!parsed) return std::unexpected(Error::parse(ParseErrorKind::InvalidTrailer));
    auto* stream = parsed->object.get_if<object::Stream>();
    if (!stream) return std::unexpected(Error::parse(ParseErrorKind::InvalidXref));
    return parser_aux::decode_xref_stream_with_limit(std::move(*stream), decode_limit);
}

Result<Section> Reader::read_cross_reference() {
    const Error start_error = Error::xref(XrefErrorKind::Start);
    // The end marker is looked for in the last 512 bytes. `rfind` counts from the start of that
    // tail, so `tail_from` is added back.
    const std::size_t tail_from = buffer.size() > 512 ? buffer.size() - 512 : 0;
    auto eof = rfind(buffer.subspan(tail_from), "%%EOF", buffer.size());
    if (!eof) return std::unexpected(start_error);
    const std::size_t p = tail_from + *eof;
    // Keeps `p - 25` in the loop below from wrapping.
    if (p < 26) return std::unexpected(start_error);
    std::optional<std::size_t> sx;
    // The decrement takes effect before the body runs, so the starts tried go from p - 9 down to p
    // - 25. At p - 9 the nine letters would touch the end marker. For an offset of four digits
    // between single line ends the keyword is found at p - 15.
    for (std::size_t s = p - 9 + 1; s-- > p - 25;)
        if (starts(buffer, s, "startxref")) {
            sx = s;
            break;
        }
    if (!sx) return std::unexpected(start_error);
    parser::Parser q(buffer, *sx + 9);
    // From here the layout is fixed: one optional space, a line end, the number with optional
    // spaces around it, a line end, and the end marker. Anything else is reported as a missing
    // start.
    q.tag(" ");
    if (!q.eol()) return std::unexpected(start_error);
    while (q.tag(" ")) {
    }
    std::int64_t start = 0;
    if (!q.integer(start)) return std::unexpected(start_error);
    while (q.tag(" ")) {
    }
    if (!q.eol() || !q.tag("%%EOF")) return std::unexpected(start_error);
    if (start < 0 || static_cast<std::uint64_t>(start) > buffer.size()) return std::unexpected(start_error);

    // Stored because `object_bound` also uses the position of the table as a limit for the objects
    // before it.
    document.xref_offset = correct_xref_offset(static_cast<std::size_t>(start));
    auto main = xref_and_trailer_at(document.xref_offset);
    if (!main) return std::unexpected(std::move(main.error()));
    Xref& table = main->first;
    Dictionary& trailer = main->second;

    // Each section is followed by its XRefStm section, then its Prev chain
    // (entries already present win). A number that a newer section lists as
    // free is not taken from an older one; a section's own XRefStm still
    // gives the objects its table lists as free (hybrid files do that).
    std::vector<std::uint32_t> hidden, pending = std::move(table.freed);
    table.freed.clear();
    const auto take = [&](Xref&& section) {
        // Freed numbers wait in `pending` instead of going straight to `hidden`. If the newest
        // table frees 7, its own XRefStm section can still supply 7; after `settle` an older
        // section cannot. They are copied here because the next line gives the section away.
        pending.insert(pending.end(), section.freed.begin(), section.freed.end());
        table.merge(std::move(section), hidden);
    };
    const auto settle = [&] {  // linear in what is hidden already, for long chains
        std::sort(pending.begin(), pending.end());
        const std::size_t old_size = hidden.size();
        hidden.insert(hidden.end(), pending.begin(), pending.end());
        pending.clear();
        // Both parts must be sorted for the merge, and `hidden` is from the round before. From 3,
        // 9 and the pending 5, 9 it becomes 3, 5, 9.
        std::inplace_merge(hidden.begin(), hidden.begin() + static_cast<std::ptrdiff_t>(old_size), hidden.end());
        hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    };
    const auto read_stream_section = [&](std::optional<Object> xs) -> Result<void> {
        // An XRefStm that is missing or not an integer is passed over, while one outside the
        // buffer is an error. Of the section read, the entries and freed numbers are used and its
        // trailer is dropped.
        if (!xs) return {};
        auto v = integer_of(&*xs);
        if (!v) return {};
        if (*v < 0 || static_cast<std::uint64_t>(*v) > buffer.size())
            return std::unexpected(Error::xref(XrefErrorKind::StreamStart));
        auto sec = xref_and_trailer_at(static_cast<std::size_t>(*v));
        if (!sec) return std::unexpected(std::move(sec.error()));
        take(std::move(sec->first));
        return {};
    };
    // The newest trailer becomes the document's trailer, so XRefStm and Prev are removed from it.
    // The older trailers are thrown away, and there a lookup is enough.
    if (auto r = read_stream_section(trailer.remove("XRefStm")); !r) return std::unexpected(std::move(r.error()));
    settle();
    std::set<std::int64_t> followed;
    std::optional<Object> prev = trailer.remove("Prev");
    while (prev) {
        auto v = integer_of(&*prev);
        if (!v) break;
        // A chain that returns to an offset already followed ends here without an error.
        if (!followed.insert(*v).second) break;
        if (*v < 0 || static_cast<std::uint64_t>(*v) > buffer.size())
            return std::unexpected(Error::xref(XrefErrorKind::PrevStart));
        auto sec = xref_and_trailer_at(static_cast<std::size_t>(*v));
        if (!sec) return std::unexpected(std::move(sec.error()));
        take(std::move(sec->first));
        const Object* xs = sec->second.find("XRefStm");
        if (auto r = read_stream_section(xs ? std::optional<Object>(*xs) : std::nullopt); !r)
            return std::unexpected(std::move(r.error()));
        settle();
        const Object* next = sec->second.find("Prev");
        prev = next ? std::optional<Object>(*next) : std::nullopt;
    }

    const std::uint32_t highest = table.entries.empty() ? 0 : table.entries.rbegin()->first;
    // Size is the highest number plus one, which would wrap to 0 for this number.
    if (highest == UINT32_MAX) return std::unexpected(Error::parse(ParseErrorKind::InvalidXref));
    // A highest number of 41 makes Size 42, and an empty table counts as 1. The computed value
    // replaces the one in the trailer, because `read` derives the highest object number from it.
    const std::uint32_t expected = table.entries.empty() ? 1 : highest + 1;
    if (table.size != expected) {
        log::warnf(kReader, "Size entry of trailer dictionary is {}, correct value is {}.", table.size, expected);
        table.size = expected;
    }
    return std::move(*main);
}

// ------------------------------------------------------------------ repair

Result<Section> Reader::repair(Error reason) {
    // Markers hold offsets in 32 bits, so larger buffers are refused.
    if (strict || buffer.size() >= (std::uint64_t{1} << 32)) return std::unexpected(std::move(reason));
    struct Marker {
        std::uint32_t offset;
        std::uint32_t number;
        std::uint16_t generation;
    };
    std::vector<Marker> markers;
    // Indexes built in one pass, so that each "stream" keyword costs a
    // bisection rather than a search.
    const std::vector<std::size_t> endstreams = positions(buffer, "endstream");
    std::vector<std::size_t> objs, lengths;
    bool objs_built = false;
    // Keyed by the position of "/Length", because several keywords can fall back on the same one.
    // An empty value is remembered too, so an unusable length is not read twice.
    std::unordered_map<std::size_t, std::optional<std::uint64_t>> length_memo;
    bool warned_number = false;
    bool line_start = true;
    std::size_t i = 0;
    const std::size_t n = buffer.size();
    while (i < n) {
        // Away from the start of a line only "stream" and line ends matter:
        // the bytes between are passed over without looking at each.
        if (!line_start) {
            // Steps one byte, then leaps in eights while the next eight hold no stop. The test `n
            // - i >= 8` gives `stop_in_eight` the bytes it reads.
            while (i < n && !repair_scan_stop(buffer[i])) {
                ++i;
                while (n - i >= 8 && !stop_in_eight(buffer.data() + i)) i += 8;
            }
            if (i >= n) break;
        }
        // The keyword must be followed by a line end and must not be the tail of "endstream".
        if (buffer[i] == 's' && starts(buffer, i, "stream") && (i < 3 || !starts(buffer, i - 3, "end")) && i + 6 < n &&
            (buffer[i + 6] == '\r' || buffer[i + 6] == '\n')) {
            auto e = std::lower_bound(endstreams.begin(), endstreams.end(), i + 6);
            if (e != endstreams.end()) {
                // Continues behind the end keyword, so that text inside the stream data that looks
                // like an object header makes no marker.
                i = *e + 9;
                line_start = false;
                continue;
            }
            // Reached when no "endstream" follows. Files without such a stream do not pay for
            // these two indexes.
            if (!objs_built) {
                objs = positions(buffer, "obj");
                lengths = positions(buffer, "/Length");
                objs_built = true;
            }
            std::optional<std::size_t> skip_to;
            // Keeps `i - 10` and `i - 7` from wrapping.
            if (i >= 10) {
                // The last "obj" ending at least 7 bytes before "stream".
                auto o = std::upper_bound(objs.begin(), objs.end(), i - 10);
                if (o != objs.begin()) {
                    const std::size_t obj_end = *std::prev(o) + 3;
                    auto l = std::upper_bound(lengths.begin(), lengths.end(), i - 7);
                    // The last "/Length" before the keyword counts when it comes after the last
                    // "obj", so a length from an earlier object is not borrowed.
                    if (l != lengths.begin() && *std::prev(l) >= obj_end) {
                        const std::size_t lp = *std::prev(l);
                        auto [memo, fresh] = length_memo.try_emplace(lp);
                        if (fresh) {
                            std::size_t d = lp + 7;
                            while (d < n && !is_digit(buffer[d])) ++d;
                            std::size_t e2 = d;
                            std::uint64_t v = 0;
                            while (e2 < n && is_digit(buffer[e2]) && e2 - d <= 10) v = v * 10 + (buffer[e2++] - '0');
                            // What follows the digits must be the next key or the end of the
                            // dictionary. "/Length 50 >>" gives 50, while "/Length 5 0 R" is a
                            // reference: after the 5 comes a 0, and the value stays empty.
                            if (e2 > d && e2 - d <= 10) {
                                std::size_t w = e2;
                                while (w < n && white5(buffer[w])) ++w;
                                if (w < n && (buffer[w] == '/' || buffer[w] == '>')) memo->second = v;
                            }
                        }
                        if (memo->second) {
                            // The data starts after the line end, which is two bytes for CR LF and
                            // one otherwise. For a keyword at 100 followed by CR LF and a length
                            // of 50, it starts at 108 and the scan goes on at 158. A length beyond
                            // the rest of the buffer is not used.
                            const std::size_t s = i + 6 + ((buffer[i + 6] == '\r' && i + 7 < n && buffer[i + 7] == '\n') ? 2 : 1);
                            if (*memo->second <= n - std::min(s, n) && s <= n) skip_to = s + *memo->second;
                        }
                    }
                }
            }
            if (skip_to) {
                i = *skip_to;
                line_start = false;
                continue;
            }
        }
        const std::uint8_t c = buffer[i];
        // Headers count at the start of a line, with tabs and spaces before them allowed. The
        // first digit ends that state below, so in "12 0 obj" the scan does not also find object
        // 2.
        if (line_start && is_digit(c)) {
            if (auto h = parse_object_header(buffer.subspan(i))) {
                if (h->number > kMaxRepairObjectNumber) {
                    if (!warned_number) {
                        log::warnf(kReader, "ignoring object headers numbered above {}", kMaxRepairObjectNumber);
                        warned_number = true;
                    }
                } else if (markers.size() >= kMaxRepairMarkers) {
                    log::warnf(kReader, "object marker scan stopped at the {}-marker cap; reconstruction may be incomplete",
                               kMaxRepairMarkers);
                    break;
                } else {
                    markers.push_back(Marker{static_cast<std::uint32_t>(i), h->number, h->generation});
                }
            }
        }
        if (c == '\n' || c == '\r') line_start = true;
        else if (c != '\t' && c != ' ') line_start = false;
        ++i;
    }
    if (markers.empty()) return std::unexpected(std::move(reason));
    // Where the object at an offset ends at the latest: the next object
    // header in the file (or the end). Candidate dictionaries and catalogs
    // are read within that extent, as the loader reads those objects, so a
    // string left open in one object never makes each later candidate read
    // on through the objects after it.
    const auto extent_end = [&](std::size_t off) {
        // The scan adds markers in ascending order, as the bisection needs. With markers at 15 and
        // 80, the object at 15 ends by 80 and the one at 80 by the end of the buffer.
        auto next = std::upper_bound(markers.begin(), markers.end(), off,
                                     [](std::size_t o, const Marker& m) { return o < m.offset; });
        return next == markers.end() ? n : std::size_t{next->offset};
    };
    Xref table;
    table.form = xref::XrefForm::Table;
    for (const Marker& m : markers) table.insert(m.number, InUse{m.offset, m.generation});

    const auto root_of = [](const Dictionary& d) -> std::optional<ObjectId> {
        const Object* r = d.find("Root");
        if (!r) return std::nullopt;
        if (auto* id = r->get_if<ObjectId>()) return *id;
        return std::nullopt;
    };
    // A weak test for a trailer: its Root must be a reference to a number in the table with the
    // same generation. Whether that object looks like a catalog is a separate and dearer question.
    const auto listed_root = [&](const Dictionary& d) {
        auto root = root_of(d);
        if (!root) return false;
        auto it = table.entries.find(root->number);
        if (it == table.entries.end()) return false;
        if (std::holds_alternative<Compressed>(it->second)) return true;
        return std::get<InUse>(it->second).generation == root->generation;
    };
    std::map<ObjectId, bool> catalog_memo;
    const auto catalog_root = [&](const Dictionary& d) {
        auto root = root_of(d);
        if (!root) return false;
        // The answer false is stored before the checks, so each early return below leaves a
        // remembered no. Many trailers may share one root, and it is parsed once.
        auto [memo, fresh] = catalog_memo.try_emplace(*root, false);
        if (!fresh) return memo->second;
        auto it = table.entries.find(root->number);
        if (it == table.entries.end() || !std::holds_alternative<InUse>(it->second)) return false;
        const auto& e = std::get<InUse>(it->second);
        if (e.generation != root->generation || e.offset > n) return false;
        parser::Seen chain;
        // The slice runs from the object to the end of the buffer; the last argument tells the
        // parser how many of those bytes belong to later objects.
        auto parsed = parser::_indirect_object(buffer.subspan(e.offset), e.offset, std::nullopt, this, chain, true,
                                               n - extent_end(e.offset));
        if (!parsed) return false;
        const auto* cat = parsed->object.get_if<Dictionary>();
        // A dictionary without the Catalog type is still accepted when it has a Pages entry.
        memo->second = cat && (cat->has_type("Catalog") || cat->has("Pages"));
        return memo->second;
    };
    struct Candidate {
        Dictionary dict;
        std::size_t position;
        bool catalog;
    };
    std::optional<Candidate> best;
    // `before` moves down to each keyword found, so trailers are tried from the end of the file
    // backwards, up to the cap.
    std::size_t before = n;
    for (std::size_t k = 0; k < kMaxTrailerKeywords; ++k) {
        auto t = rfind(buffer, "trailer", before);
        if (!t) break;
        before = *t;
        parser::Parser p(buffer, *t + 7);
        while (!p.at_end() && white5(buffer[p.pos])) ++p.pos;
        if (p.at_end()) continue;
        std::uint64_t budget = parser::kValueBudget;
        Dictionary d;
        if (p.dictionary(parser::kNestingAllowance, budget, d) != parser::Status::Ok) continue;
        if (!listed_root(d)) continue;
        const bool cat = catalog_root(d);
        // The last trailer in the file whose root is a catalog ends the search. Until one turns
        // up, the first with a merely listed root is kept.
        if (cat) {
            best = Candidate{std::move(d), *t, true};
            break;
        }
        if (!best) best = Candidate{std::move(d), *t, false};
    }
    for (const auto& [number, entry] : table.entries) {
        // The table was filled from markers alone, so each entry is in use and the access cannot
        // throw.
        const auto& e = std::get<InUse>(entry);
        const std::size_t off = e.offset;
        // A catalog candidate at or behind this object would win the comparison below anyway, so
        // the parse is saved.
        if (best && best->catalog && best->position >= off) continue;
        if (off > n || n - off < 2) continue;
        // One byte more than the limit, so that a dictionary opening at byte 31 is seen whole.
        const Span head = buffer.subspan(off, std::min<std::size_t>(n - off, 32 + 1));
        auto lt = find(head, "<<");
        if (!lt || *lt >= 32) continue;
        const std::size_t dict_at = off + *lt;
        // A cheap search in the first 4096 bytes of the dictionary avoids parsing each object in
        // the file.
        auto xr = find(buffer.subspan(dict_at, std::min<std::size_t>(n - dict_at, 4096)), "/XRef");
        if (!xr) continue;
        // The buffer is cut at its end only, so positions stay absolute while the parse stops
        // before the next object.
        parser::Parser p(buffer.first(extent_end(off)), dict_at);
        std::uint64_t budget = parser::kValueBudget;
        Dictionary d;
        if (p.dictionary(parser::kNestingAllowance, budget, d) != parser::Status::Ok) continue;
        if (!d.has_type("XRef") || !listed_root(d)) continue;
        const bool cat = catalog_root(d);
        // A root that is a catalog beats one that is merely listed; between equals the later
        // position wins. A listed trailer at 900 loses to a catalog stream at 300, and a catalog
        // stream at 300 loses to one at 700.
        if (!best || (cat && !best->catalog) || (cat == best->catalog && off > best->position))
            best = Candidate{std::move(d), off, cat};
    }
    if (!best) return std::unexpected(std::move(reason));
    // With zero here, `object_bound` uses the following object offsets and the end of the buffer
    // as its limits.
    document.xref_offset = 0;
    log::warnf(kReader, "reconstructed cross-reference table with {} objects by scanning for indirect objects",
               table.entries.size());
    log::warnf(kReader, "cross-reference resolution failed ({}); recovered by scanning for indirect objects",
               reason.message());
    return Section{std::move(table), std::move(best->dict)};
}

// ---------------------------------------------------------- whole-file read

Result<Document> Reader::read(ObjectFilter filter) && {
    if (buffer.size() >= 5)
        if (auto h = find(buffer, "%PDF-")) buffer = buffer.subspan(*h);
    const Error header_error = Error::parse(ParseErrorKind::InvalidFileHeader);
    if (!starts(buffer, 0, "%PDF-")) return std::unexpected(header_error);
    std::size_t p = 5;
    while (p < buffer.size() && (is_digit(buffer[p]) || buffer[p] == '.')) ++p;
    // Digits and dots are taken as they stand, so the version may be empty. Strict mode wants the
    // line to end right behind it.
    std::string version(reinterpret_cast<const char*>(buffer.data()) + 5, p - 5);
    const std::size_t after_version = p;
    while (p < buffer.size() && buffer[p] != '\r' && buffer[p] != '\n') ++p;
    if (p >= buffer.size()) return std::unexpected(header_error);
    if (strict && p != after_version) return std::unexpected(header_error);

    if (auto lf = find(buffer, "\n")) {
        const std::size_t m = *lf + 1;
        if (m < buffer.size() && buffer[m] == '%') {
            std::size_t e = m + 1;
            while (e < buffer.size() && buffer[e] != '\r' && buffer[e] != '\n') ++e;
            if (e < buffer.size()) {
                // The line after the first line feed is kept as the binary marker when it starts
                // with a percent sign and the bytes behind the sign are 80 hex or above. The sign
                // itself is not stored.
                bool high = true;
                for (std::size_t k = m + 1; k < e; ++k) high = high && buffer[k] >= 0x80;
                if (high) document.binary_marker.assign(buffer.begin() + m + 1, buffer.begin() + e);
            }
        }
    }

    auto section = read_cross_reference();
    if (!section) {
        // The repair scan receives the error of the normal path and returns it when it finds
        // nothing, so the caller learns the first cause.
        section = repair(std::move(section.error()));
        if (!section) return std::unexpected(std::move(section.error()));
    }
    document.pdf_version = std::move(version);
    // A size of zero is tested for because subtracting one would wrap to the largest number. The
    // highest identifier loaded can raise the value further down.
    document.max_object_number = section->first.size == 0 ? 0 : section->first.size - 1;
    document.trailer = std::move(section->second);
    object_offsets.clear();
    object_offsets.reserve(section->first.entries.size());
    for (const auto& [number, e] : section->first.entries)
        if (const auto* u = std::get_if<InUse>(&e)) object_offsets.push_back(u->offset);
    // Entries come in number order, which need not be the order of their offsets; `object_bound`
    // bisects and needs them sorted.
    if (!std::is_sorted(object_offsets.begin(), object_offsets.end()))
        std::sort(object_offsets.begin(), object_offsets.end());
    object_offsets.erase(std::unique(object_offsets.begin(), object_offsets.end()), object_offsets.end());
    object_offsets.shrink_to_fit();
    document.cross_reference = std::move(section->first);
    // Read by the parallel load's workers from here on.
    document.cross_reference.entries.settle();

    // Both loaders need the table and the offsets set above, and the encrypted one also reads the
    // trailer.
    auto loaded = document.trailer.has("Encrypt") ? load_encrypted_document() : load_objects_raw(filter);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!document.objects.empty())
        document.max_object_number = std::max(document.max_object_number, document.objects.rbegin()->first.number);
    encryption_state.reset();
    raw_objects.clear();
    password.reset();
    object_offsets.clear();
    return std::move(document);
}

// ---------------------------------------------------------- encrypted load

Result<void> Reader::load_encrypted_document() {
    const std::size_t n = buffer.size();
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>> compressed;
    const std::vector<std::size_t> endobjs = positions(buffer, "endobj");
    for (const auto& [number, e] : document.cross_reference.entries) {
        if (const auto* c = std::get_if<Compressed>(&e)) {
            compressed.emplace_back(number, c->container, c->index);
            continue;
        }
        const std::size_t off = std::get<InUse>(e).offset;
        if (off >= n) continue;
        // Reads the header by hand with the same digit limits as `parse_object_header`, but allows
        // blanks in front and form feeds between the parts. An entry that does not lead to a
        // header is passed over.
        std::size_t q = off;
        while (q < n && white5(buffer[q])) ++q;
        std::size_t d0 = q;
        std::uint64_t num = 0, gen = 0;
        while (q < n && is_digit(buffer[q]) && q - d0 < 11) num = num * 10 + (buffer[q++] - '0');
        if (q == d0 || q - d0 > 10 || num > UINT32_MAX) continue;
        std::size_t w = q;
        while (q < n && white5(buffer[q])) ++q;
        if (q == w) continue;
        d0 = q;
        while (q < n && is_digit(buffer[q]) && q - d0 < 6) gen = gen * 10 + (buffer[q++] - '0');
        if (q == d0 || q - d0 > 5 || gen > UINT16_MAX) continue;
        while (q < n && white5(buffer[q])) ++q;
        if (!starts(buffer, q, "obj")) continue;
        const std::size_t obj_end = q + 3;
        std::size_t end;
        if (n - obj_end < 6) end = obj_end;
        else {
            // The slice ends behind the next closing keyword: for a header ending at 20 and the
            // keyword at 90, the end is 96.
            auto eo = std::lower_bound(endobjs.begin(), endobjs.end(), obj_end);
            end = eo != endobjs.end() ? *eo + 6 : n - 5;
        }
        // Filed under the identifier in the header, not the number in the table. When two entries
        // lead to the same identifier, the later one replaces the earlier.
        raw_objects.insert_or_assign(ObjectId{static_cast<std::uint32_t>(num), static_cast<std::uint16_t>(gen)},
                                     buffer.subspan(off, end - off));
    }

    std::optional<ObjectId> encrypt_ref;
    if (const Object* e = document.trailer.find("Encrypt"))
        if (auto* r = e->get_if<ObjectId>()) encrypt_ref = *r;
    // The Encrypt object goes into the document before the others, because the password check and
    // the key computation take the document as their input. Without raw slices it is fetched
    // through the table, and there a failure ends the load.
    if (encrypt_ref) {
        if (!raw_objects.empty()) {
            auto it = raw_objects.find(*encrypt_ref);
            if (it != raw_objects.end())
                if (auto parsed = parse_raw_object(it->second)) document.objects.insert_or_assign(*encrypt_ref, std::move(parsed->second));
        } else {
            auto it = document.cross_reference.entries.find(encrypt_ref->number);
            if (it == document.cross_reference.entries.end() || !std::holds_alternative<InUse>(it->second) ||
                std::get<InUse>(it->second).generation != encrypt_ref->generation)
                return std::unexpected(Error::simple(Error::Kind::MissingXrefEntry));
            const std::size_t off = std::get<InUse>(it->second).offset;
            if (off > n) return std::unexpected(Error::number(Error::Kind::InvalidOffset, off));
            auto bound = object_bound(off);
            if (!bound) return std::unexpected(std::move(bound.error()));
            parser::Seen chain;
            auto parsed = parser::indirect_object(buffer, off, *encrypt_ref, this, chain, *bound);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            document.objects.insert_or_assign(*encrypt_ref, std::move(parsed->second));
        }
    }

    std::vector<std::uint8_t> established;
    // The empty password is tried first even when one was given, since many encrypted files open
    // without asking for one.
    if (auto empty = encryption::established_password(document, "")) {
        established = std::move(*empty);
    } else if (!password) {
        // Not an error: the call succeeds with the Encrypt entry still in the trailer and no
        // decrypted objects.
        log::warn(kReader, "PDF is encrypted and requires a password");
        return {};
    } else {
        auto given = encryption::established_password(document, *password);
        if (!given) {
            log::warn(kReader, "Invalid password provided for encrypted PDF");
            return std::unexpected(Error::simple(Error::Kind::InvalidPassword));
        }
        established = std::move(*given);
    }

    auto enc = document.get_encrypted();
    if (!enc) return std::unexpected(Error::simple(Error::Kind::NotEncrypted));
    const Object* filter = (*enc)->find("Filter");
    const auto* filter_name = filter ? filter->get_if<object::Name>() : nullptr;
    if (!filter_name) return std::unexpected(Error::text(Error::Kind::DictKey, "Filter"));
    if (filter_name->bytes != "Standard")
        return std::unexpected(Error::text(Error::Kind::UnsupportedSecurityHandler, filter_name->bytes));
    auto alg = encryption::algorithms::PasswordAlgorithm::try_from(document);
    if (!alg) return std::unexpected(std::move(alg.error()));
    std::expected<std::vector<std::uint8_t>, encryption::DecryptionError> key;
    // Revisions 5 and 6 take the password as text, and the others pass it on as bytes.
    if (alg->revision == 5 || alg->revision == 6)
        key = alg->compute_file_encryption_key(
            document, std::string_view(reinterpret_cast<const char*>(established.data()), established.size()));
    else
        key = alg->compute_file_encryption_key_r4(document, established);
    if (!key) return std::unexpected(Error::decryption(key.error()));
    // Filled after the key has been computed, because several fields are moved out of `alg` and it
    // must not be used for the key again.
    encryption::EncryptionState state;
    state.length = alg->length;
    state.owner_value = std::move(alg->owner_value);
    state.owner_encrypted = std::move(alg->owner_encrypted);
    state.user_value = std::move(alg->user_value);
    state.user_encrypted = std::move(alg->user_encrypted);
    state.perms = std::move(alg->perms);
    state.version = alg->version;
    state.revision = alg->revision;
    state.permissions = alg->permissions;
    state.encrypt_metadata = alg->encrypt_metadata;
    state.file_key = std::move(*key);
    if (state.version > 3) state.crypt_filters = document.get_crypt_filters();
    // These versions name separate filters for streams and strings. A name that is missing leaves
    // the default of the state in place.
    if (state.version == 4 || state.version == 5) {
        if (const Object* s = (*enc)->find("StmF"))
            if (auto* nm = s->get_if<object::Name>()) state.stream_filter = nm->bytes;
        if (const Object* s = (*enc)->find("StrF"))
            if (auto* nm = s->get_if<object::Name>()) state.string_filter = nm->bytes;
    }
    // Must be set before the loop over the slices, which decrypts with it. From here on
    // `get_object` decrypts as well.
    encryption_state = std::move(state);

    StagedTable staged{document.objects, {}, {}};
    // The Encrypt object waits with the staged rows (it goes at the end), so
    // that objects arriving in order are appended to the table.
    if (encrypt_ref)
        if (auto it = document.objects.find(*encrypt_ref); it != document.objects.end()) {
            staged.added.emplace(it->first, std::move(it->second));
            document.objects.erase(it);
        }
    for (const auto& [id, bytes] : raw_objects) {
        if (encrypt_ref && id == *encrypt_ref) continue;
        auto parsed = parse_raw_object(bytes);
        if (!parsed) continue;
        // Each object is decrypted under its own identifier before containers are opened. Members
        // are stored as they come out, because they were encrypted only as part of their
        // container.
        encryption::decrypt_object(*encryption_state, id.number, id.generation, parsed->second);
        staged.insert_or_assign(parsed->first, std::move(parsed->second));
    }

    std::map<std::uint32_t, std::set<std::uint32_t>> containers;
    // Grouped so that each container is unpacked once however many members the table lists in it.
    for (const auto& [number, container, index] : compressed) containers[container].insert(number);
    std::atomic<std::uint64_t> budget{kLoadObjectBudget};
    for (const auto& [container, members] : containers) {
        const Object* holder = staged.find(ObjectId{container, 0});
        if (!holder) continue;
        const auto* stream = holder->get_if<object::Stream>();
        if (!stream) continue;
        // Only numbers the table assigns to this container are unpacked. Unlike in the plain load,
        // a member replaces an object already filed under its identifier.
        auto expanded = object_stream::ObjectStream::new_members_within(
            *stream, decode_limit, budget, [&](std::uint32_t m) { return members.contains(m); });
        if (!expanded) continue;
        for (std::uint32_t m : members) {
            auto found = expanded->objects.find(ObjectId{m, 0});
            if (found != expanded->objects.end()) staged.insert_or_assign(ObjectId{m, 0}, std::move(found->second));
        }
    }
    // The Encrypt object was needed for the key and does not stay among the document's objects.
    if (encrypt_ref) staged.erase(*encrypt_ref);
    staged.settle();

    document.encryption_state = *encryption_state;
    // The reference is recorded before the trailer entry is removed, so the document still knows
    // which object held the encryption dictionary.
    document.encryption_state->encrypt_object = encrypt_ref;
    document.trailer.remove("Encrypt");
    return {};
}

}  // namespace carbel::reader
