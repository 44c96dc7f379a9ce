#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace dovel_platform::process {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

std::array<bool, 3> closed_at_start{};

// Which setup chose the heap: none yet, one job, or render workers.
enum class HeapSetup : int { None, OneJob, RenderWorkers, Pages };
std::atomic<HeapSetup> heap_setup{HeapSetup::None};

}  // namespace

void hold_standard_streams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed_at_start[static_cast<std::size_t>(fd)] = true;
        const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

bool standard_stream_was_closed(int fd) {
    return fd >= 0 && fd < 3 && closed_at_start[static_cast<std::size_t>(fd)];
}

namespace {

// The allocator's documented default for each setting changed below.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kDefaultTrimThreshold = 128 * 1024;
constexpr int kDefaultMmapThreshold = 128 * 1024;
constexpr int kDefaultMmapMax = 65536;

// Whether the overcommit mode in `file` is strict accounting ("2"), under
// which address space the heap holds is charged in full, used or not.
bool strict_overcommit(const char* file) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char mode = 0;
    const ssize_t n = ::read(fd, &mode, 1);
    ::close(fd);
    return n == 1 && mode == '2';
}

// Whether the system grants `bytes` of writable private address space in one
// piece now (address-space and data limits, the overcommit check); nothing
// of it is touched.
bool grants(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return true;
}

// This process's address space and its data and stack, in bytes; zero
// when unknown.
std::pair<std::size_t, std::size_t> address_space_and_data() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {0, 0};
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return {0, 0};
    text[n] = '\0';
    unsigned long size = 0, resident = 0, shared = 0, code = 0, lib = 0, data = 0;
    if (std::sscanf(text, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &code, &lib, &data) != 6) {
        return {0, 0};
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return {static_cast<std::size_t>(size) * page, static_cast<std::size_t>(data) * page};
}

// The reserve cut to a quarter of what the address-space and data limits
// leave, so that the address space a job may use later is not taken up by
// the reserve; whole large pages.
std::size_t within_limits(std::size_t reserve) {
    const auto [space, data] = address_space_and_data();
    const std::pair<int, std::size_t> limits[] = {{RLIMIT_AS, space}, {RLIMIT_DATA, data}};
    for (const auto& [resource, used] : limits) {
        rlimit r{};
        if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
        const auto limit = static_cast<std::size_t>(r.rlim_cur);
        reserve = std::min(reserve, (limit > used ? limit - used : 0) / 4);
    }
    return reserve & ~(kLargePage - 1);
}

}  // namespace

bool detail::prepare_heap_for_one_job(std::size_t reserve, const char* overcommit_mode_file) {
    if (heap_setup.load() != HeapSetup::None) return heap_setup.load() == HeapSetup::OneJob;
    // Asking the system first leaves the allocator untouched, dynamic limits
    // included, when the reserve would not be granted.
    reserve = std::min(reserve, kHeapReserve);
    if (const std::size_t allowed = within_limits(reserve); allowed < reserve) {
        if (allowed < kHeapLeastReserve) return false;
        reserve = allowed;
    }
    if (reserve < kLargePage || strict_overcommit(overcommit_mode_file) || !grants(reserve + kLargePage)) {
        return false;
    }
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
    // No trimming at all: a free top larger than any threshold would hand the
    // untouched reserve back at the first large free.
    mallopt(M_TRIM_THRESHOLD, -1);
    const std::size_t pad = std::min(reserve, kHeapPadLimit);
    mallopt(M_TOP_PAD, static_cast<int>(pad));
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // A block larger than any free one makes the heap grow, by the block and
    // the top pad; freeing it leaves that room at the top of the heap. While
    // it is asked for, no block is a mapping of its own, so that one of the
    // rest of a larger reserve comes from the heap too; only its first and
    // last small pages are written.
    mallopt(M_MMAP_MAX, 0);
    void* block = std::malloc(kLargePage + (reserve - pad));
    mallopt(M_MMAP_MAX, kDefaultMmapMax);
    if (block == nullptr) {
        // Refused after all: the allocator's settings go back to its defaults
        // (its limits stay fixed at them from now on).
        mallopt(M_TOP_PAD, kDefaultTopPad);
        mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
        mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
        return false;
    }
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::free(block);
    // Past the reserve the heap grows in modest steps.
    mallopt(M_TOP_PAD, static_cast<int>(kHeapGrowth));
    heap_setup.store(HeapSetup::OneJob);
    // The heap could not grow in place when the break did not move; the
    // reserve then lies elsewhere, in small pages.
    if (before == static_cast<std::uintptr_t>(-1) || after == static_cast<std::uintptr_t>(-1)) return true;
    if (after <= before) return true;
    const std::uintptr_t start = (before + kSmallPageHeap + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = after & ~(kLargePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    return true;
}

std::size_t detail::one_job_heap_reserve() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return kHeapReserve;
    const std::size_t half = static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page);
    return std::min(kHeapReserve, half & ~(kLargePage - 1));
}

bool prepare_heap_for_one_job() {
    return detail::prepare_heap_for_one_job(detail::one_job_heap_reserve(), "/proc/sys/vm/overcommit_memory");
}

void prepare_heap_for_render_workers() {
    HeapSetup none = HeapSetup::None;
    if (!heap_setup.compare_exchange_strong(none, HeapSetup::RenderWorkers)) return;
    // Setting either limit also stops the allocator from raising them.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kWorkerBlockLimit));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kWorkerHeapKeep));
}

bool heap_prepared_for_render_workers() { return heap_setup.load() == HeapSetup::RenderWorkers; }

void prepare_heap_for_pages() {
    HeapSetup none = HeapSetup::None;
    if (!heap_setup.compare_exchange_strong(none, HeapSetup::Pages)) return;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kPageBlockLimit));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kPageHeapKeep));
}

namespace {

// Free bytes in the allocator's heaps.
std::size_t free_heap() { return mallinfo2().fordblks; }

// Resident bytes of this process; 0 when unknown.
std::size_t resident() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    unsigned long size = 0, pages = 0;
    if (std::sscanf(text, "%lu %lu", &size, &pages) != 2) return 0;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

FreedMemory::FreedMemory() : free_at_return_(free_heap()) {}

void FreedMemory::request_started() { resident_at_start_ = resident(); }

void FreedMemory::request_done() {
    const std::size_t now = free_heap();
    const std::size_t rss = resident();
    const bool grew = rss > resident_at_start_ + kFreeHeapKept && now > kFreeHeapKept;
    if (now > free_at_return_ + kFreeHeapKept || grew) {
        malloc_trim(0);
        free_at_return_ = free_heap();
        return;
    }
    // Freed memory taken again lowers the mark.
    free_at_return_ = std::min(free_at_return_, now);
}

}  // namespace dovel_platform::process
