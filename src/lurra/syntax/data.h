// A document's shared data: its file bytes, the cache of decoded containers
// (object streams) and the per-document load gate through which every
// container load passes.
//
// The gate lets one thread at a time run container loads of a document; that
// thread may nest loads of different containers up to 64 deep. A load that
// comes back to a container already being loaded on the thread (a cycle) is
// refused, and so is a 65th. Other threads sleep on the gate's `epoch`
// (std::atomic::wait) until a release changes it. A guard released while its
// thread unwinds an exception marks the gate failed: every later entry is
// refused, while containers already loaded are still served.
//
// Lock order: the slots mutex and the gate's state mutex are each held only
// for one look-up or change, never across a wait or a load; the gate (the
// logical lock) may be held while the store's map lock or a cache mutex is
// taken, never the other way round.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/object/ref.h"
#include "lurra/syntax/pdf_data.h"

namespace lurra_syntax::reader {
class ReaderContext;
}

namespace lurra_syntax::data {

using byte_reader::Bytes;
using object::ObjectIdentifier;
using PdfData = pdf_data::PdfData;

// Loads open on one thread in one document's gate; the 65th is refused.
inline constexpr std::size_t LOAD_NESTING_LIMIT = 64;
// Decoded container bytes one document keeps at most; a container that
// would pass this total is not loaded.
inline constexpr std::uint64_t DECODED_CACHE_LIMIT = 1'073'741'824;
// Segments of the decoded-container list (segment k holds 2^k slots).
inline constexpr std::size_t SEGMENT_COUNT = 32;

// Every "endstream" of one buffer that is not followed by a regular byte,
// found on first use.
class EndstreamIndex {
public:
    // The first position p >= from with p + 9 <= end (offsets in the
    // buffer); an occurrence ending exactly at `end` counts as well.
    std::optional<std::size_t> first_at_or_after(Bytes buffer, std::size_t from,
                                                 std::size_t end) const;

private:
    mutable std::once_flag once_;
    mutable std::vector<std::size_t> positions_;
};

// One once-initialised slot: never loaded, or loaded with bytes or nothing.
struct Slot {
    std::atomic<bool> loaded{false};
    std::optional<std::vector<std::uint8_t>> bytes;
};

// Slots in 32 segments of doubling size, allocated on first use; a slot
// never moves once it exists.
class SegmentList {
public:
    SegmentList() = default;
    SegmentList(const SegmentList&) = delete;
    SegmentList& operator=(const SegmentList&) = delete;
    ~SegmentList();

    // The segment and position of slot s, or nothing beyond the list.
    static std::optional<std::pair<std::size_t, std::size_t>> locate(std::size_t s);
    // The slot, or null while its segment is unallocated.
    Slot* find(std::size_t segment, std::size_t position) const;
    // The slot, allocating its segment (called by the gate's owner only).
    Slot& get_or_allocate(std::size_t segment, std::size_t position);

private:
    std::array<std::atomic<Slot*>, SEGMENT_COUNT> segments_{};
};

struct LoadState {
    std::vector<ObjectIdentifier> loading;
    std::optional<std::thread::id> owner;
    bool failed = false;
};

class LoadGate;

// The right to run one load; released when dropped.
class LoadGuard {
public:
    explicit LoadGuard(LoadGate* gate) : gate_(gate), uncaught_(std::uncaught_exceptions()) {}
    LoadGuard(LoadGuard&& o) noexcept : gate_(o.gate_), uncaught_(o.uncaught_) { o.gate_ = nullptr; }
    LoadGuard& operator=(LoadGuard&&) = delete;
    ~LoadGuard();

private:
    LoadGate* gate_;
    int uncaught_;
};

class LoadGate {
public:
    // A guard, or nothing when refused (failed gate, 64 loads open on this
    // thread, or `id` already being loaded on it). Waits while another
    // thread holds the gate.
    std::optional<LoadGuard> enter(ObjectIdentifier id);

    // For tests: whether the gate was marked failed.
    bool failed() const;

private:
    friend class LoadGuard;
    void release(bool unwinding);

    mutable std::mutex mutex_;
    LoadState state_;
    std::atomic<std::uint32_t> epoch_{0};
};

struct Data {
    PdfData file;
    SegmentList decoded;
    mutable std::mutex slots_mutex;
    std::unordered_map<ObjectIdentifier, std::size_t> slots;
    LoadGate load_gate;
    // Bytes held by loaded slots (changed by the gate's owner only), and
    // their ceiling (DECODED_CACHE_LIMIT; lowered by tests).
    std::atomic<std::uint64_t> decoded_total{0};
    std::uint64_t decoded_limit = DECODED_CACHE_LIMIT;
    EndstreamIndex endstreams;

    explicit Data(PdfData bytes = nullptr) : file(std::move(bytes)) {}

    Bytes view() const { return file ? Bytes(*file) : Bytes(); }

    // The decoded bytes of container `id`, loaded once for the document's
    // life; nothing when it cannot be loaded or its load is refused.
    std::optional<Bytes> get_with(ObjectIdentifier id, const reader::ReaderContext& context);
    // The decoded bytes of container `id` when a load has already given
    // them; never loads.
    std::optional<Bytes> loaded(ObjectIdentifier id) const;
    // The containers a load has given bytes so far, by number ascending.
    std::vector<ObjectIdentifier> loaded_ids() const;
    std::optional<LoadGuard> enter_loading(ObjectIdentifier id) { return load_gate.enter(id); }
};

}  // namespace lurra_syntax::data
