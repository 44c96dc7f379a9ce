/*
 * Keeps a process-wide table of copied deflate inputs, each with the largest output noted for it,
 * and a separate running total of inflated bytes. note_produced fills the table and known_output
 * searches it, both under one mutex, while known_past compares the answer with a limit.
 */
#include "filters/inflate_memo/memo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace dovel_inflate_memo {
namespace {

struct Entry {
    std::vector<std::uint8_t> data;
    std::uint64_t produced = 0;
};

struct Memo {
    std::mutex mutex;
    std::deque<Entry> entries;
    // Entries held: read without the lock, so that the common case (none)
    // costs one load.
    std::atomic<std::size_t> held{0};
};

Memo& memo() {
    static Memo m;
    return m;
}

std::atomic<std::uint64_t> g_inflated{0};

bool same(const std::vector<std::uint8_t>& kept, Bytes data) {
    return kept.size() == data.size() && (data.empty() || std::memcmp(kept.data(), data.data(), data.size()) == 0);
}

}  // namespace

Bytes deflate_of_zlib(Bytes data) {
    if (data.size() < 2) return {};
    const unsigned cmf = data[0], flg = data[1];
    // For 78 9C the method is 8, the window field is 7 and 0x789C is 30876, which is 31 times 996,
    // so the header passes.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return {};
    return data.subspan(2);
}

void note_produced(Bytes data, std::uint64_t produced) {
    if (produced < kNotedOutput || data.empty() || data.size() > kKeptInput) return;
    Memo& m = memo();
    std::lock_guard lock(m.mutex);
    for (Entry& e : m.entries) {
        if (same(e.data, data)) {
            // A decoder with a smaller limit stops sooner, so its figure must not lower the one
            // kept. The entry keeps its place in the eviction order.
            e.produced = std::max(e.produced, produced);
            return;
        }
    }
    if (m.entries.size() >= kKeptEntries) m.entries.pop_front();
    m.entries.push_back(Entry{std::vector<std::uint8_t>(data.begin(), data.end()), produced});
    m.held.store(m.entries.size(), std::memory_order_release);
}

std::uint64_t known_output(Bytes data) {
    Memo& m = memo();
    if (m.held.load(std::memory_order_acquire) == 0 || data.empty() || data.size() > kKeptInput) return 0;
    std::lock_guard lock(m.mutex);
    for (const Entry& e : m.entries)
        if (same(e.data, data)) return e.produced;
    return 0;
}

// A figure equal to the limit is not past it, and unknown data, answered with 0, never is.
bool known_past(Bytes data, std::uint64_t limit) { return known_output(data) > limit; }

void count_inflated(std::uint64_t n) { g_inflated.fetch_add(n, std::memory_order_relaxed); }

std::uint64_t inflated() { return g_inflated.load(std::memory_order_relaxed); }

}  // namespace dovel_inflate_memo
