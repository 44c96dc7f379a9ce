// Pixel buffers: small ones from the heap, large ones mapped on their own
// and handed back to the system when released, whichever thread releases
// them.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "render/pixels.h"

namespace dovel_render::pixels {
namespace {

// Whether the page holding `p` is mapped in this process.
bool page_mapped(const void* p) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1));
    unsigned char resident = 0;
    return ::mincore(start, 1, &resident) == 0 || errno != ENOMEM;
}

TEST(PixelBuffers, LargeBuffersLeaveTheProcessWhenReleasedOnAnotherThread) {
    struct Case {
        const char* name;
        std::size_t words;
        bool mapped;
    };
    const Case cases[] = {
        {"a thumbnail", 1000, false},
        {"one word under the mapping size", MAPPED_BUFFER_BYTES / 4 - 1, false},
        {"the mapping size", MAPPED_BUFFER_BYTES / 4, true},
        {"not a whole number of pages", MAPPED_BUFFER_BYTES / 4 + 1234567, true},
        {"a letter page at 150 dpi", std::size_t{1275} * 1650, true},
        {"a page over 32 MiB", std::size_t{4000} * 2200, true},
    };
    for (const auto& c : cases) {
        const std::size_t before = mapped_bytes();
        PixelWords words;
        bool zeros = true;
        // Drawn on a thread of its own, as a render worker draws a page.
        std::thread([&] {
            PixelWords drawn(c.words);
            for (const auto w : drawn) zeros = zeros && w == 0;
            drawn.front() = 0x01020304u;
            drawn.back() = 0x05060708u;
            words = std::move(drawn);
        }).join();
        EXPECT_TRUE(zeros) << c.name;
        ASSERT_EQ(words.size(), c.words) << c.name;
        EXPECT_EQ(words.front(), 0x01020304u) << c.name;
        EXPECT_EQ(words.back(), 0x05060708u) << c.name;
        const std::size_t held = mapped_bytes() - before;
        if (c.mapped) {
            EXPECT_GE(held, c.words * 4) << c.name;
            EXPECT_LT(held, c.words * 4 + std::size_t(sysconf(_SC_PAGESIZE))) << c.name;
        } else {
            EXPECT_EQ(held, 0u) << c.name;
        }
        const void* first = words.data();
        const void* last = &words.back();
        words = PixelWords();  // released on this thread
        EXPECT_EQ(mapped_bytes(), before) << c.name;
        if (c.mapped) {
            EXPECT_FALSE(page_mapped(first)) << c.name;
            EXPECT_FALSE(page_mapped(last)) << c.name;
        }
    }
}

TEST(PixelBuffers, CopiesAndGrowthKeepEveryPixel) {
    const std::size_t before = mapped_bytes();
    {
        Pixels a;
        a.data.resize(MAPPED_BUFFER_BYTES / 4 - 8);  // from the heap
        for (std::size_t i = 0; i < a.data.size(); ++i) a.data[i] = static_cast<std::uint32_t>(i * 2654435761u);
        Pixels b = a;
        b.data.resize(a.data.size() * 3);  // grows into a mapping
        EXPECT_TRUE(std::equal(a.data.begin(), a.data.end(), b.data.begin()));
        EXPECT_EQ(b.data.back(), 0u);
        EXPECT_GT(mapped_bytes(), before);
        b.data.resize(16);
        b.data.shrink_to_fit();  // back to the heap
        EXPECT_EQ(mapped_bytes(), before);
        EXPECT_TRUE(std::equal(b.data.begin(), b.data.end(), a.data.begin()));
        EXPECT_EQ(b.bytes().size(), 64u);
        EXPECT_EQ(b.bytes()[4], static_cast<std::uint8_t>(2654435761u));
    }
    EXPECT_EQ(mapped_bytes(), before);
}

// This process's resident bytes.
std::size_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(PixelBuffers, ANewCanvasTakesMemoryOnlyWhereItIsWritten) {
    constexpr std::size_t kWords = std::size_t{2550} * 3300;  // a letter page at 300 dpi: 33.7 MB
    constexpr std::size_t kSlack = 4 * 1'048'576;            // whatever else the process does meanwhile
    const std::size_t before = resident_bytes();
    Pixels page;
    page.data.resize(kWords);  // as the renderer makes its canvas
    std::size_t nonzero = 0;
    for (const auto w : page.data) nonzero += w != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_LT(resident_bytes(), before + kSlack);
    std::fill(page.data.begin(), page.data.begin() + kWords / 2, 0xffffffffu);
    EXPECT_GE(resident_bytes(), before + kWords * 2);
    EXPECT_LT(resident_bytes(), before + kWords * 2 + kSlack);
}

// The pages of `words` the system has mapped for this process (a page only
// read is mapped too, to the shared zero page).
std::size_t pages_mapped(const PixelWords& words) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(words.data()) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(words.data() + words.size());
    std::vector<unsigned char> flags((to - from + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, flags.data()) != 0) return flags.size();
    return static_cast<std::size_t>(
        std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return f & 1; }));
}

// A canvas made by `zeroed_words` is neither read nor written before it is
// drawn, whatever its size, and reads as zeros.
TEST(PixelBuffers, ZeroedWordsAreNotVisitedBeforeTheyAreDrawn) {
    const std::size_t sizes[] = {0,
                                 1,
                                 1000,
                                 MAPPED_BUFFER_BYTES / 4 - 1,
                                 MAPPED_BUFFER_BYTES / 4,
                                 MAPPED_BUFFER_BYTES / 4 + 1234567,
                                 std::size_t{1275} * 1650,
                                 std::size_t{2550} * 3300};
    const std::size_t before = mapped_bytes();
    for (const std::size_t n : sizes) {
        PixelWords words = zeroed_words(n);
        ASSERT_EQ(words.size(), n);
        EXPECT_EQ(words.capacity(), n);
        if (n * 4 >= MAPPED_BUFFER_BYTES) {
            EXPECT_EQ(pages_mapped(words), 0u) << n << " words";
            EXPECT_GE(mapped_bytes(), before + n * 4) << n << " words";
        }
        EXPECT_EQ(std::count(words.begin(), words.end(), 0u), static_cast<std::ptrdiff_t>(n))
            << n << " words";
        if (n == 0) continue;
        words.back() = 7;
        words.resize(n - 1);
        words.resize(n);  // grown again: zero, as for any vector of words
        EXPECT_EQ(words.back(), 0u) << n << " words";
    }
    EXPECT_EQ(mapped_bytes(), before);
}

// Words that were written once and are value-initialised again read as
// zeros, however the vector came back to them.
TEST(PixelBuffers, WordsInitialisedAgainReadAsZerosWhateverTheyHeld) {
    constexpr std::size_t kWords = MAPPED_BUFFER_BYTES;  // 4 MiB of words
    const auto fill = [](PixelWords& v) { std::fill(v.begin(), v.end(), 0xdeadbeefu); };
    struct Case {
        const char* name;
        PixelWords (*make)(void (*)(PixelWords&));
        std::size_t zero_from;  // the words initialised again
    };
    const Case cases[] = {
        {"shrunk and grown again",
         [](void (*f)(PixelWords&)) {
             PixelWords v(kWords);
             f(v);
             v.resize(kWords / 2);
             v.resize(kWords);
             return v;
         },
         kWords / 2},
        {"cleared and grown again",
         [](void (*f)(PixelWords&)) {
             PixelWords v(kWords);
             f(v);
             v.clear();
             v.resize(kWords);
             return v;
         },
         0},
        {"a copy cleared and grown again",
         [](void (*f)(PixelWords&)) {
             PixelWords a(kWords);
             f(a);
             PixelWords b = a;
             b.clear();
             b.resize(kWords);
             return b;
         },
         0},
        {"pushed values cleared and the rest grown",
         [](void (*)(PixelWords&)) {
             PixelWords v;
             v.reserve(kWords);
             for (std::size_t i = 0; i < 1000; ++i) v.push_back(0xdeadbeefu);
             v.clear();
             v.resize(kWords);
             return v;
         },
         0},
        {"grown out of a mapping into a larger one",
         [](void (*f)(PixelWords&)) {
             PixelWords v(kWords);
             f(v);
             v.resize(kWords / 4);
             v.resize(kWords * 2);
             return v;
         },
         kWords / 4},
    };
    for (const auto& c : cases) {
        const PixelWords v = c.make(fill);
        std::size_t kept = 0, stale = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i < c.zero_from) kept += v[i] == 0xdeadbeefu;
            else stale += v[i] != 0;
        }
        EXPECT_EQ(kept, c.zero_from) << c.name;
        EXPECT_EQ(stale, 0u) << c.name;
    }
}

TEST(PixelBuffers, AnImpossibleSizeThrowsInsteadOfMapping) {
    const std::size_t before = mapped_bytes();
    BufferAllocator<std::uint32_t> a;
    EXPECT_THROW((void)a.allocate(std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
    EXPECT_THROW((void)allocate_buffer(std::numeric_limits<std::size_t>::max() - 100), std::bad_alloc);
    EXPECT_THROW((void)allocate_buffer(std::size_t{1} << 62), std::bad_alloc);  // more than the system gives
    EXPECT_EQ(mapped_bytes(), before);
}

}  // namespace
}  // namespace dovel_render::pixels
