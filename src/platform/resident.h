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
// pages go first. The parts that nearly every read goes through (a classic
// cross-reference table, which each lookup reads its row from) can be
// `keep`-ed out of those releases, so that a walk does not bring them back
// from the file after each one.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

// At most this many kept parts, and this many bytes of them in all (the
// table of some 13,000 objects): each is resident whenever reads go on, so
// keeping it adds nothing to what a walk holds.
inline constexpr std::size_t kKeptParts = 8;
inline constexpr std::size_t kKeptBytes = 256 << 10;

struct KeptPart {
    std::weak_ptr<const void> owner;  // what keeps the mapping; the part ends with it
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

struct KeptParts {
    std::mutex lock;
    std::array<KeptPart, kKeptParts> parts{};
};

inline KeptParts& kept_parts() {
    static KeptParts kept;
    return kept;
}

// Keeps `part` (bytes of a read-only mapping that `owner` holds) resident
// through the releases of `count_read` while `owner` lives. Advice only:
// nothing when the slots or the byte allowance are taken, or when the part
// is already kept.
inline void keep(const std::shared_ptr<const void>& owner, std::span<const std::uint8_t> part) {
    if (!owner || part.empty() || part.size() > kKeptBytes) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(part.data());
    const auto end = begin + part.size();
    KeptParts& kept = kept_parts();
    const std::lock_guard guard(kept.lock);
    std::size_t bytes = part.size();
    KeptPart* free = nullptr;
    for (KeptPart& p : kept.parts) {
        if (p.end == 0 || p.owner.expired()) {
            p = KeptPart{};
            if (!free) free = &p;
            continue;
        }
        if (p.begin == begin && p.end == end) return;
        bytes += p.end - p.begin;
    }
    if (!free || bytes > kKeptBytes) return;
    *free = KeptPart{owner, begin, end};
}

// Lets go of the pages of `file` (a whole mapping) but those of its kept
// parts.
inline void release_unkept(std::span<const std::uint8_t> file) {
    if (file.empty()) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(file.data());
    const auto end = begin + file.size();
    std::array<std::pair<std::uintptr_t, std::uintptr_t>, kKeptParts> inside{};
    std::size_t n = 0;
    {
        KeptParts& kept = kept_parts();
        const std::lock_guard guard(kept.lock);
        for (const KeptPart& p : kept.parts)
            if (p.end != 0 && p.begin >= begin && p.end <= end && !p.owner.expired()) inside[n++] = {p.begin, p.end};
    }
    // In address order (a few parts: sorted in place).
    for (std::size_t i = 1; i < n; ++i) {
        const auto part = inside[i];
        std::size_t j = i;
        for (; j > 0 && inside[j - 1].first > part.first; --j) inside[j] = inside[j - 1];
        inside[j] = part;
    }
    std::uintptr_t at = begin;
    for (std::size_t i = 0; i < n; ++i) {
        if (inside[i].first > at) release({reinterpret_cast<const std::uint8_t*>(at), inside[i].first - at});
        at = std::max(at, inside[i].second);
    }
    if (end > at) release({reinterpret_cast<const std::uint8_t*>(at), end - at});
}

inline std::atomic<std::uint32_t> g_mapped_reads{0};

// Counts one object read from the mapped file `file` (the whole mapping);
// every `kReadsBetweenReleases`-th lets go of its pages (but its kept
// parts) before the read.
inline void count_read(std::span<const std::uint8_t> file) {
    if (g_mapped_reads.fetch_add(1, std::memory_order_relaxed) % kReadsBetweenReleases ==
        kReadsBetweenReleases - 1) {
        release_unkept(file);
    }
}

}  // namespace dovel_platform::resident
