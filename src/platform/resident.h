// Letting the system take back the pages of a read-only file mapping that
// reading made resident. Reading them again brings them back: from the file
// for a mapping nobody wrote to, from the copy for a held file whose bytes
// were copied into shared memory before the file changed. Advice only: the
// bytes stay exactly as they were.
//
// A walk over every object of a long file touches every part of it, and the
// system maps the pages around each touch too (64 KiB and more), so a walk
// that reads one object every few pages would keep the whole file resident.
// `count_read` bounds that: the readers count each object they read from a
// mapped file, and every `kReadsBetweenReleases`-th read lets the file's
// pages go first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace dovel_platform::resident {

// Object reads from mapped files between two releases of the file read
// (counted over the whole process: one walk at a time is the usual case).
// Each read maps about 64 KiB around it, so a walk keeps at most a few MiB
// of the file resident; letting go more often costs more time than it saves.
inline constexpr std::uint32_t kReadsBetweenReleases = 64;

// Lets go of the whole pages inside `part` (a page shared with bytes outside
// it stays). Only for bytes of a read-only mapping.
inline void release(std::span<const std::uint8_t> part) {
#if defined(__unix__) || defined(__APPLE__)
    if (part.empty()) return;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(part.data());
    const auto end = begin + part.size();
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    (void)part;
#endif
}

inline std::atomic<std::uint32_t> g_mapped_reads{0};

// Counts one object read from the mapped file `file` (the whole mapping);
// every `kReadsBetweenReleases`-th lets go of its pages before the read.
inline void count_read(std::span<const std::uint8_t> file) {
    if (g_mapped_reads.fetch_add(1, std::memory_order_relaxed) % kReadsBetweenReleases ==
        kReadsBetweenReleases - 1) {
        release(file);
    }
}

}  // namespace dovel_platform::resident
