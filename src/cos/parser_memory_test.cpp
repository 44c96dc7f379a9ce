// A large array of numbers is read without holding its elements twice over
// as objects: live heap bytes are counted by replacing the global allocation
// functions in this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "cos/parser.h"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

constexpr std::size_t kHeader = 16;

void* counted_alloc(std::size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (p == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = n;
    const std::int64_t live = g_live.fetch_add(std::int64_t(n)) + std::int64_t(n);
    std::int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p + kHeader;
}

void counted_free(void* q) {
    if (q == nullptr) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    g_live.fetch_sub(std::int64_t(*reinterpret_cast<std::size_t*>(p)));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace dovel_cos::parser {
namespace {

using object::Object;

// A width array as fonts carry it: one run of 65,536 numbers nested in an
// outer array after a first number. Its elements are held as objects once,
// in the result: the reading keeps them in a compact form until the array
// ends (it held them in the working buffer and then in the result).
TEST(LexerMemory, ALargeNumberArrayIsHeldAsObjectsOnce) {
    constexpr std::size_t kCount = 65'536;
    for (const std::string_view element : {"750 ", "0.5 ", "3 0 R "}) {
        std::string text = "[0 [";
        for (std::size_t i = 0; i < kCount; ++i) text += element;
        text += "]]";
        const std::int64_t result = std::int64_t(kCount * sizeof(Object));
        const std::int64_t base = g_live.load();
        g_peak.store(base);
        {
            Lexer lx({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0);
            auto got = lx.object();
            ASSERT_TRUE(got);
            ASSERT_EQ((*got->as_array())[1].as_array()->size(), kCount);
        }
        const std::int64_t peak = g_peak.load() - base;
        EXPECT_GE(peak, result) << element;
        EXPECT_LE(peak, result + result / 2) << element;
    }
}

}  // namespace
}  // namespace dovel_cos::parser
