/*
 * Finds stream ends in the file bytes and decodes each object-stream container at most once per
 * document. `Data::get_with` gives an identifier a permanent slot number, serves a finished slot
 * without the gate, and otherwise enters `LoadGate`, decodes within the remaining byte budget and
 * publishes the result. The slot's `loaded` flag, stored last with release order, is what lets
 * other threads read the bytes without a lock. Slots are neither moved nor evicted, so the views
 * handed out last as long as the `Data`.
 */
#include "lurra/syntax/data.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lurra/syntax/object.h"
#include "lurra/syntax/util.h"

namespace lurra_syntax::data {

namespace {
constexpr std::uint8_t kEndstream[] = {'e', 'n', 'd', 's', 't', 'r', 'e', 'a', 'm'};
constexpr std::size_t kLength = sizeof kEndstream;
}  // namespace

std::optional<std::size_t> EndstreamIndex::first_at_or_after(Bytes buffer, std::size_t from,
                                                             std::size_t end) const {
    // The index is built from the buffer of the first call and reused, so later calls must pass
    // the same buffer. Hits are found left to right, which leaves `positions_` sorted for the
    // binary search below.
    std::call_once(once_, [&] {
        std::size_t k = 0;
        while (auto hit = util::find_needle(buffer.subspan(k), kEndstream)) {
            const std::size_t p = k + *hit;
            const std::size_t after = p + kLength;
            if (after >= buffer.size() || !byte_reader::is_regular(buffer[after]))
                positions_.push_back(p);
            k = p + 1;
        }
    });
    std::optional<std::size_t> best;
    auto it = std::lower_bound(positions_.begin(), positions_.end(), from);
    // If the first position at or after `from` does not fit before `end`, no later one can.
    if (it != positions_.end() && *it + kLength <= end) best = *it;
    // An occurrence that ends exactly at the reader's end is proper there
    // even when the buffer goes on with a regular byte.
    if (end >= kLength && end - kLength >= from && end <= buffer.size() &&
        std::memcmp(buffer.data() + end - kLength, kEndstream, kLength) == 0 &&
        (!best || end - kLength < *best))
        best = end - kLength;
    return best;
}

SegmentList::~SegmentList() {
    // Unallocated segments are null, which `delete[]` accepts.
    for (auto& s : segments_) delete[] s.load(std::memory_order_acquire);
}

std::optional<std::pair<std::size_t, std::size_t>> SegmentList::locate(std::size_t s) {
    // Segments of 1, 2, 4 and so on up to 2^31 slots hold 2^32 - 1 in all.
    if (s >= (std::size_t{1} << SEGMENT_COUNT) - 1) return std::nullopt;
    // Slot 4: s + 1 = 5 has 3 bits, so the segment is 2 and the position 5 - 4 = 1; segment 2
    // holds slots 3 to 6.
    const std::size_t k = static_cast<std::size_t>(std::bit_width(s + 1)) - 1;
    return std::pair(k, s + 1 - (std::size_t{1} << k));
}

Slot* SegmentList::find(std::size_t segment, std::size_t position) const {
    Slot* base = segments_[segment].load(std::memory_order_acquire);
    return base ? base + position : nullptr;
}

Slot& SegmentList::get_or_allocate(std::size_t segment, std::size_t position) {
    Slot* base = segments_[segment].load(std::memory_order_acquire);
    if (!base) {
        base = new Slot[std::size_t{1} << segment];
        // A plain load and store are enough because only the gate's owner allocates. The release
        // store pairs with the acquire load in `find`, so a reader that sees the pointer also sees
        // constructed slots.
        segments_[segment].store(base, std::memory_order_release);
    }
    return base[position];
}

LoadGuard::~LoadGuard() {
    // A moved-from guard has no gate and releases nothing. Comparing with the count taken at
    // construction, instead of testing for any exception, lets a guard made and dropped normally
    // during another unwinding release without failing the gate.
    if (gate_) gate_->release(std::uncaught_exceptions() > uncaught_);
}

std::optional<LoadGuard> LoadGate::enter(ObjectIdentifier id) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (state_.failed) return std::nullopt;
        if (!state_.owner || *state_.owner == self) break;
        // Read while the mutex is held, and `release` changes it under the same mutex. A release
        // between the unlock and the wait therefore makes `wait` return at once, and no wake-up is
        // lost.
        const std::uint32_t seen = epoch_.load(std::memory_order_acquire);
        lock.unlock();
        epoch_.wait(seen, std::memory_order_acquire);
        lock.lock();
    }
    if (state_.loading.size() >= LOAD_NESTING_LIMIT) return std::nullopt;
    // The owner passes the wait above, so a cycle reaches this check and is refused instead of
    // blocking on itself.
    if (std::find(state_.loading.begin(), state_.loading.end(), id) != state_.loading.end())
        return std::nullopt;
    state_.owner = self;
    state_.loading.push_back(id);
    return LoadGuard(this);
}

void LoadGate::release(bool unwinding) {
    std::lock_guard lock(mutex_);
    // Removes the newest entry, so guards must be dropped in the reverse order of entering.
    if (!state_.loading.empty()) state_.loading.pop_back();
    if (unwinding) state_.failed = true;
    // Ownership ends only with the outermost load. Waiters woken by a nested release find the
    // owner still set and sleep again.
    if (state_.loading.empty()) state_.owner.reset();
    epoch_.fetch_add(1, std::memory_order_release);
    epoch_.notify_all();
}

bool LoadGate::failed() const {
    std::lock_guard lock(mutex_);
    return state_.failed;
}

namespace {

bool equal(Bytes a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The earlier opening's decoded container that stands for `stream` (see
// xref::DictDonor), or null.
const xref::LentContainer* lent_container(ObjectIdentifier id, const reader::ReaderContext& context,
                                          const object::Stream& stream, Bytes raw) {
    const xref::XRef& store = context.xref();
    if (store.empty() || !store.repr()->donor || store.has_decryptor()) return nullptr;
    const xref::LentContainer* lent = store.repr()->donor->find_container(id);
    // Both the dictionary text and the stored bytes must match, since the dictionary decides how
    // the bytes are decoded.
    if (!lent || !equal(stream.dict.text(), lent->dict_text) || !equal(raw, lent->raw)) return nullptr;
    return lent;
}

// Decodes container `id` within what the document's cache may still hold.
std::optional<std::vector<std::uint8_t>> load_container(ObjectIdentifier id,
                                                        const reader::ReaderContext& context,
                                                        std::uint64_t room) {
    auto fetched = context.xref().fetch<object::Stream>(id, context);
    if (!fetched.is_value()) return std::nullopt;
    const object::Stream& stream = *fetched.value;
    auto raw = stream.raw_data();
    if (!raw) return std::nullopt;
    if (const auto* lent = lent_container(id, context, stream, raw->bytes())) {
        // The same dictionary text and stored bytes decode to the same bytes;
        // a decode within the room gives them all, as they fit.
        if (lent->decoded.size() > room) return std::nullopt;
        context.xref().repr()->containers_lent.fetch_add(1, std::memory_order_relaxed);
        return lent->decoded;
    }
    // One byte beyond the room separates a full fit from an overflow: with room 100 the limit is
    // 101, so 100 bytes are kept and 101 are rejected below. UINT64_MAX stays as it is, because
    // adding one would wrap to zero.
    const std::uint64_t limit = room == UINT64_MAX ? room : room + 1;
    auto decoded = stream.decode_raw_within(std::move(*raw), filter::ImageHints{}, limit);
    if (!decoded || decoded->data.size() > room) return std::nullopt;
    return std::move(decoded->data).into_vec();
}

}  // namespace

std::optional<Bytes> Data::loaded(ObjectIdentifier id) const {
    std::size_t s;
    {
        std::lock_guard lock(slots_mutex);
        auto it = slots.find(id);
        if (it == slots.end()) return std::nullopt;
        s = it->second;
    }
    const auto where = SegmentList::locate(s);
    if (!where) return std::nullopt;
    const Slot* slot = decoded.find(where->first, where->second);
    // The acquire load must come before `bytes` is read; it pairs with the release store in
    // `get_with`.
    if (!slot || !slot->loaded.load(std::memory_order_acquire) || !slot->bytes) return std::nullopt;
    return Bytes(*slot->bytes);
}

std::vector<ObjectIdentifier> Data::loaded_ids() const {
    std::vector<ObjectIdentifier> out;
    {
        std::lock_guard lock(slots_mutex);
        out.reserve(slots.size());
        for (const auto& [id, s] : slots) {
            const auto where = SegmentList::locate(s);
            if (!where) continue;
            const Slot* slot = decoded.find(where->first, where->second);
            if (slot && slot->loaded.load(std::memory_order_acquire) && slot->bytes) out.push_back(id);
        }
    }
    // The map has no useful order; equal numbers are ordered by generation.
    std::sort(out.begin(), out.end(), [](ObjectIdentifier a, ObjectIdentifier b) {
        return std::pair(a.num, a.generation) < std::pair(b.num, b.generation);
    });
    return out;
}

std::optional<Bytes> Data::get_with(ObjectIdentifier id, const reader::ReaderContext& context) {
    std::size_t s;
    {
        std::lock_guard lock(slots_mutex);
        // The size is taken before the insertion, so new identifiers get 0, 1, 2 and so on, while
        // a known one keeps its number.
        s = slots.try_emplace(id, slots.size()).first->second;
    }
    const auto where = SegmentList::locate(s);
    if (!where) return std::nullopt;
    auto served = [](const Slot& slot) -> std::optional<Bytes> {
        if (!slot.bytes) return std::nullopt;
        return Bytes(*slot.bytes);
    };
    // Finished slots are served before the gate is tried, so they stay available after it has
    // failed.
    if (const Slot* slot = decoded.find(where->first, where->second);
        slot && slot->loaded.load(std::memory_order_acquire))
        return served(*slot);

    auto guard = load_gate.enter(id);
    // A refusal is not stored in the slot, so a later call may try again.
    if (!guard) return std::nullopt;
    Slot& slot = decoded.get_or_allocate(where->first, where->second);
    // Checked again because another thread may have finished this container while this one waited
    // at the gate.
    if (!slot.loaded.load(std::memory_order_acquire)) {
        const std::uint64_t used = decoded_total.load(std::memory_order_relaxed);
        // The comparison keeps the unsigned subtraction from wrapping when the budget is used up.
        const std::uint64_t room = used >= decoded_limit ? 0 : decoded_limit - used;
        slot.bytes = load_container(id, context, room);
        if (slot.bytes) decoded_total.fetch_add(slot.bytes->size(), std::memory_order_relaxed);
        // Must follow the write of `bytes`. A load that gave nothing is marked too, so it is not
        // repeated; one that throws leaves the flag unset.
        slot.loaded.store(true, std::memory_order_release);
    }
    return served(slot);
}

}  // namespace lurra_syntax::data
