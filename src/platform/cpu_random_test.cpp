/*
 * Checks the processor count and CPU features against independent answers from the standard
 * library and compiler, and secure_random by comparing its outputs.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/cpu.h"
#include "platform/cpu_features.h"
#include "platform/random.h"

namespace {

TEST(ProcessorCount, AgreesWithTheStandardLibrary) {
    unsigned hw = std::thread::hardware_concurrency();
    // Zero means the count is unknown; used as the upper bound below, it would fail any real
    // count.
    if (hw == 0) GTEST_SKIP() << "the standard library reports no count";
    EXPECT_GE(dovel_platform::processor_count(), 1u);
    EXPECT_LE(dovel_platform::processor_count(), hw);
}

// The instruction sets read once agree with the compiler's own check, which
// the program no longer links.
TEST(CpuFeatures, AgreeWithTheCompilersCheck) {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    const auto& f = dovel_platform::cpu_features();
    EXPECT_EQ(f.ssse3, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(f.sse42, __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
    // The same address on both calls shows that the features are kept, not read again into a new
    // object.
    EXPECT_EQ(&f, &dovel_platform::cpu_features());
#else
    GTEST_SKIP() << "not an x86-64 build";
#endif
}

TEST(SecureRandom, FillsTheWholeBufferWithFreshBytes) {
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(dovel_platform::secure_random(a).has_value());
    ASSERT_TRUE(dovel_platform::secure_random(b).has_value());
    // Two random 64-byte fills match with probability 2^-512, so equality means the bytes repeat.
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
}

}  // namespace
