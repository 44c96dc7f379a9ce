// Process-wide settings of the program.
#pragma once

#include <cstddef>

namespace dovel_platform::process {

// Writes to a closed pipe then fail with EPIPE instead of ending the process.
void ignore_sigpipe();

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, in that order, so that no file the program opens later takes one
// of their numbers (a report written to standard output would land in it);
// remembers which ones were closed. Called once at start, before any thread.
void hold_standard_streams();

// Whether standard descriptor `fd` (0, 1 or 2) was closed when
// `hold_standard_streams` ran: what is written to it goes nowhere.
bool standard_stream_was_closed(int fd);

// Heap set up by `prepare_heap_for_one_job`.
// Blocks up to this size come from the heap rather than from a mapping of
// their own, which the system would have to zero-fill page by page on every use.
inline constexpr std::size_t kHeapBlockLimit = std::size_t{32} << 20;
// Address space reserved for the heap at once, and asked for in large pages
// where the system offers them: 4 GiB less 4 MiB, or half the machine's
// memory where that is less. Only what is used becomes memory. Free memory
// at the top of the heap stays with the process.
inline constexpr std::size_t kHeapReserve = (std::size_t{1} << 32) - (std::size_t{4} << 20);
// The most the allocator adds to the heap beyond a block it grows for: a
// larger reserve is taken as a block of the rest and this much beyond it.
inline constexpr std::size_t kHeapPadLimit = (std::size_t{1} << 31) - (std::size_t{2} << 20);
// Under an address-space or data limit the reserve takes at most a quarter
// of what the limit leaves, and none when that is less than this.
inline constexpr std::size_t kHeapLeastReserve = std::size_t{64} << 20;
// How much more the heap grows at a time once the reserve is used up.
inline constexpr std::size_t kHeapGrowth = std::size_t{2} << 20;
// The large page size the reserve is aligned to.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;
// The bottom of the reserve stays in small pages, so that a small job's
// memory is what it touches rather than a whole large page.
inline constexpr std::size_t kSmallPageHeap = std::size_t{4} << 20;

// For a run that does one job and exits: memory that is freed stays with the
// process for the next allocation instead of going back to the system, large
// blocks come from the heap, and up to `kHeapReserve` bytes of address space are
// reserved for the heap at once and marked for large pages, so that filling
// them takes a page fault per large page instead of one per small page.
// Memory is only touched as it is used. Where the system would not grant the
// reserve (too little memory for it, a limit leaving too little room) or
// charges it in full however little is used (strict overcommit accounting),
// the allocator keeps its defaults and the answer is false. Long-running servers keep the
// allocator's defaults, which return memory between requests.
bool prepare_heap_for_one_job();

namespace detail {
// The reserve `prepare_heap_for_one_job` asks for on this machine.
std::size_t one_job_heap_reserve();
// `prepare_heap_for_one_job` with the reserve's size (at most `kHeapReserve`)
// and the file that holds the system's overcommit mode given.
bool prepare_heap_for_one_job(std::size_t reserve, const char* overcommit_mode_file);
}  // namespace detail

// Heap of a process that runs render workers.
// Blocks from this size are mappings of their own, handed back when freed.
inline constexpr std::size_t kWorkerBlockLimit = 524'288;
// Free memory at the top of a heap beyond this much is handed back.
inline constexpr std::size_t kWorkerHeapKeep = 524'288;

// Called before the first render worker starts. Each worker thread draws its
// pages in a heap of its own, and by default the allocator raises both limits
// after every large block is freed (up to 32 MiB mapped apart and 64 MiB kept
// at the top), so each worker's heap would keep about what its heaviest page
// freed while it works on lighter ones. Fixed limits keep each heap near what
// its page holds now. Only the first call changes anything, and none in a
// process whose heap `prepare_heap_for_one_job` reserved, which keeps those
// settings.
void prepare_heap_for_render_workers();
// Whether `prepare_heap_for_render_workers` set this process's heap.
bool heap_prepared_for_render_workers();

// Heap of a process that reads the pages of a document one after another on
// one thread (the `text` command).
// Blocks from this size are mappings of their own, handed back when freed.
inline constexpr std::size_t kPageBlockLimit = std::size_t{1} << 20;
// Free memory at the top of the heap beyond this much is handed back.
inline constexpr std::size_t kPageHeapKeep = std::size_t{8} << 20;

// Called before the first page is read. By default the allocator hands back
// the top of the heap once its free part passes a limit it moves with the
// blocks freed, so a page that frees what the next one asks for again can
// cost a shrink and a regrowth of the heap (and the faults of every page
// made again) for each page: 25% of the time of the text of a 2,400-page
// manual, as the order of the blocks alone decides. Fixed limits keep what
// a page freed for the next one. Only the first call of this or
// `prepare_heap_for_render_workers` changes anything, and none in a process
// whose heap `prepare_heap_for_one_job` reserved.
void prepare_heap_for_pages();

// Free heap memory a server keeps between requests before handing its pages
// back to the system.
inline constexpr std::size_t kFreeHeapKept = std::size_t{4} << 20;

// For long-running servers: called after each request, gives the pages of
// freed heap memory back to the system once the request grew the resident
// memory, or requests since the last return freed, by more than
// `kFreeHeapKept` (a closed document, a large answer), so memory is not held
// after the work that needed it.
class FreedMemory {
public:
    FreedMemory();
    // Marks the start of a request.
    void request_started();
    // Returns the freed pages when the request left enough behind.
    void request_done();

private:
    std::size_t free_at_return_ = 0;     // free heap bytes after the last return
    std::size_t resident_at_start_ = 0;  // resident bytes when the request began
};

}  // namespace dovel_platform::process
