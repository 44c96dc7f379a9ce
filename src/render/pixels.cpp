#include "render/pixels.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace dovel_render::pixels {

namespace {

// Mappings of this size or more start on a boundary of this size and ask for
// the system's large pages: a page's canvas then costs a handful of page
// faults instead of one per small page.
constexpr std::size_t kLargePageBytes = 2'097'152;

std::atomic<std::size_t> g_mapped_bytes{0};

std::size_t page_bytes() {
    static const std::size_t page = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return page;
}

// The mapping's length: `bytes` rounded up to whole pages.
std::size_t mapped_length(std::size_t bytes) {
    const std::size_t page = page_bytes();
    return (bytes + page - 1) / page * page;
}

void* map_bytes(std::size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// `length` bytes starting on a large-page boundary: a mapping one large
// page longer, its ends beyond the aligned range unmapped at once.
void* map_aligned(std::size_t length) {
    void* wide = map_bytes(length + kLargePageBytes);
    if (!wide) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(wide);
    const std::uintptr_t aligned = (start + kLargePageBytes - 1) & ~std::uintptr_t{kLargePageBytes - 1};
    const std::uintptr_t end = start + length + kLargePageBytes;
    if (aligned > start) ::munmap(wide, aligned - start);
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* p = reinterpret_cast<void*>(aligned);
    // Advice the system does not take leaves small pages: only speed differs.
    (void)::madvise(p, length, MADV_HUGEPAGE);
    return p;
}

}  // namespace

void* allocate_buffer(std::size_t bytes) {
    if (bytes < MAPPED_BUFFER_BYTES) return std::memset(::operator new(bytes), 0, bytes);
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kLargePageBytes) throw std::bad_alloc();
    const std::size_t length = mapped_length(bytes);
    void* p = length >= kLargePageBytes ? map_aligned(length) : map_bytes(length);
    if (!p) throw std::bad_alloc();
    g_mapped_bytes.fetch_add(length, std::memory_order_relaxed);
    return p;
}

void release_buffer(void* buffer, std::size_t bytes) noexcept {
    if (buffer == nullptr) return;
    if (bytes < MAPPED_BUFFER_BYTES) {
        ::operator delete(buffer);
        return;
    }
    const std::size_t length = mapped_length(bytes);
    ::munmap(buffer, length);
    g_mapped_bytes.fetch_sub(length, std::memory_order_relaxed);
}

std::size_t mapped_bytes() noexcept { return g_mapped_bytes.load(std::memory_order_relaxed); }

namespace {

// `count` fresh words as a range: the vector sizes its storage from the
// range's length and builds each word from a `FreshWord`, which writes
// nothing.
class FreshWords {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = FreshWord;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = FreshWord;

    FreshWords() = default;
    explicit FreshWords(std::size_t at) : at_(at) {}

    FreshWord operator*() const { return {}; }
    FreshWord operator[](difference_type) const { return {}; }
    FreshWords& operator++() {
        ++at_;
        return *this;
    }
    FreshWords operator++(int) {
        FreshWords old = *this;
        ++at_;
        return old;
    }
    FreshWords& operator--() {
        --at_;
        return *this;
    }
    FreshWords operator--(int) {
        FreshWords old = *this;
        --at_;
        return old;
    }
    FreshWords& operator+=(difference_type n) {
        at_ += static_cast<std::size_t>(n);
        return *this;
    }
    FreshWords& operator-=(difference_type n) {
        at_ -= static_cast<std::size_t>(n);
        return *this;
    }
    friend FreshWords operator+(FreshWords a, difference_type n) { return a += n; }
    friend FreshWords operator+(difference_type n, FreshWords a) { return a += n; }
    friend FreshWords operator-(FreshWords a, difference_type n) { return a -= n; }
    friend difference_type operator-(const FreshWords& a, const FreshWords& b) {
        return static_cast<difference_type>(a.at_ - b.at_);
    }
    friend auto operator<=>(const FreshWords&, const FreshWords&) = default;

private:
    std::size_t at_ = 0;
};

}  // namespace

PixelWords zeroed_words(std::size_t count) {
    return PixelWords(FreshWords(0), FreshWords(count));
}

}  // namespace dovel_render::pixels
