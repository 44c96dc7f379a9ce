// Making the pages of a fresh buffer in one system call before it is
// filled: a buffer of a few megabytes filled byte by byte takes a page fault
// per 4 KiB, which on a virtual machine costs more than the copying itself.
// Advice only: a kernel that does not know the request refuses it, and the
// pages are then made as the buffer fills.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace dovel_platform::populate {

// Buffers at least this large have their pages made in one call.
inline constexpr std::size_t kPopulatedBuffer = 256 << 10;

#ifdef MADV_POPULATE_WRITE
inline constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
inline constexpr int kPopulateWrite = 23;
#endif

// The whole pages of [data, data + size) made writable now, when the
// buffer is at least `kPopulatedBuffer` bytes.
inline void for_writing(void* data, std::size_t size) {
    if (size < kPopulatedBuffer) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = (at + page - 1) & ~(page - 1);
    const auto end = (at + size) & ~(page - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
}

}  // namespace dovel_platform::populate
