#include "platform/process.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace dovel_platform::process {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

void prepare_heap_for_one_job() {
    // Settings the allocator refuses leave its defaults in place: each one
    // only changes speed.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeep));
    mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // A block larger than any free one makes the heap grow, by the block and
    // the top pad; freeing it leaves that room at the top of the heap.
    void* block = std::malloc(kLargePage);
    if (block == nullptr) return;
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::free(block);
    // The heap could not grow in place when the break did not move.
    if (before == static_cast<std::uintptr_t>(-1) || after == static_cast<std::uintptr_t>(-1)) return;
    if (after <= before) return;
    const std::uintptr_t start = (before + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = after & ~(kLargePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace dovel_platform::process
