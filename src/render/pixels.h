// Rendered pixels: 32-bit RGBA pixels, row by row from the top, each four
// bytes R, G, B, A in memory order.
//
// A page's pixels are drawn on one thread and often released on another
// (a render worker draws them, its caller drops them). Held in the
// allocator's per-thread heaps, each thread that draws pages would keep the
// largest set of pages it ever had out; so a buffer of `MAPPED_BUFFER_BYTES`
// or more is mapped from the system on its own and unmapped when released,
// whichever thread releases it. Smaller buffers come from the ordinary heap.
//
// Storage comes zeroed: a new mapping reads as zeros and takes no memory
// until it is written, and heap storage is cleared when it is allocated. A
// word the vector value-initialises is written only when it does not read
// as zero already. A new canvas is made by `zeroed_words`, which visits no
// word at all: its storage is fresh, so it becomes resident only where, and
// when, the page is drawn into it. (Reading a fresh mapping first would map
// the system's shared zero page under it, and every first write would then
// be a copy-on-write fault that also flushes the page from the other
// processors' address caches.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace dovel_render::pixels {

// The size from which a pixel buffer is a mapping of its own.
inline constexpr std::size_t MAPPED_BUFFER_BYTES = 1'048'576;

// `bytes` of zeroed storage aligned for any pixel word; throws
// std::bad_alloc when the system has none.
void* allocate_buffer(std::size_t bytes);
// Releases storage `allocate_buffer` gave for the same byte count.
void release_buffer(void* buffer, std::size_t bytes) noexcept;
// Bytes of this process's pixel buffers held as mappings now.
std::size_t mapped_bytes() noexcept;

// The value a run of fresh words is built from: constructing a word from it
// writes nothing, which is right only for storage just allocated.
struct FreshWord {};

// The allocator of pixel buffers: stateless, every instance equal.
template <class T>
struct BufferAllocator {
    using value_type = T;

    BufferAllocator() noexcept = default;
    template <class U>
    BufferAllocator(const BufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_buffer(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { release_buffer(p, n * sizeof(T)); }

    // Value-initialisation: a word that reads as zero (a word of storage
    // never written, or written with zero) is left unwritten.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (std::is_integral_v<U>) {
            if (*p != 0) *p = 0;
        } else {
            ::new (static_cast<void*>(p)) U();
        }
    }
    // A word of storage just allocated: already zero, left unvisited (this
    // overload is more specialised than the one below, so it is chosen).
    template <class U>
    void construct(U*, FreshWord) noexcept {
        static_assert(std::is_integral_v<U>);
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }

    template <class U>
    friend bool operator==(const BufferAllocator&, const BufferAllocator<U>&) noexcept {
        return true;
    }
};

using PixelWords = std::vector<std::uint32_t, BufferAllocator<std::uint32_t>>;

// `count` zero words in storage allocated for exactly them, no word read or
// written: the words a new canvas starts from.
PixelWords zeroed_words(std::size_t count);

struct Pixels {
    PixelWords data;

    bool empty() const { return data.empty(); }
    // 4 bytes per pixel.
    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size() * 4};
    }
};

}  // namespace dovel_render::pixels
