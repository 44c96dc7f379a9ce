// Process-wide settings of the program.
#pragma once

#include <cstddef>

namespace dovel_platform::process {

// Writes to a closed pipe then fail with EPIPE instead of ending the process.
void ignore_sigpipe();

// Heap set up by `prepare_heap_for_one_job`.
// Blocks up to this size come from the heap rather than from a mapping of
// their own, which the system would have to zero-fill page by page on every use.
inline constexpr std::size_t kHeapBlockLimit = std::size_t{32} << 20;
// Free memory at the top of the heap that stays with the process.
inline constexpr std::size_t kHeapKeep = std::size_t{256} << 20;
// Heap reserved at once, and asked for in large pages where the system offers them.
inline constexpr std::size_t kHeapReserve = std::size_t{64} << 20;
// The large page size the reserve is aligned to.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// For a run that does one job and exits: memory that is freed stays with the
// process for the next allocation instead of going back to the system, large
// blocks come from the heap, and the first `kHeapReserve` bytes of heap are
// reserved at once and marked for large pages, so that filling them takes a
// page fault per large page instead of one per small page. Memory is only
// touched as it is used. Long-running servers keep the allocator's defaults,
// which return memory between requests.
void prepare_heap_for_one_job();

}  // namespace dovel_platform::process
