/*
 * Replaces the program's global operator new and delete with one allocating and one freeing
 * function, which keep a count of allocations, the live bytes and their peak in atomics shared by
 * all threads. A meter lowers the shared peak to the present live level and later reports how far
 * it has risen above that.
 */
#include "testing/heap/heap_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_allocations{0};
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// Each block carries its size in front of it, so a free knows what it
// gives back; 16 bytes keep the block as aligned as malloc's.
constexpr std::size_t kHeader = 16;

[[gnu::noinline]] void* counted_alloc(std::size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (p == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = n;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // Counts the requested bytes without the header, so the matching free subtracts exactly n.
    const std::int64_t live = g_live.fetch_add(std::int64_t(n)) + std::int64_t(n);
    std::int64_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a peak at
    // least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p + kHeader;
}

[[gnu::noinline]] void counted_free(void* q) {
    if (q == nullptr) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    // The size must be read before the block is freed.
    g_live.fetch_sub(std::int64_t(*reinterpret_cast<std::size_t*>(p)));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace dovel_testing::heap {

std::size_t allocations() { return g_allocations.load(); }

std::int64_t live_bytes() { return g_live.load(); }

PeakMeter::PeakMeter() : base_(g_live.load()) { g_peak.store(base_); }

std::int64_t PeakMeter::peak() const { return g_peak.load() - base_; }

}  // namespace dovel_testing::heap
