#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/cpu.h"
#include "platform/random.h"

namespace {

TEST(ProcessorCount, AgreesWithTheStandardLibrary) {
    unsigned hw = std::thread::hardware_concurrency();
    if (hw == 0) GTEST_SKIP() << "the standard library reports no count";
    EXPECT_GE(dovel_platform::processor_count(), 1u);
    EXPECT_LE(dovel_platform::processor_count(), hw);
}

TEST(SecureRandom, FillsTheWholeBufferWithFreshBytes) {
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(dovel_platform::secure_random(a).has_value());
    ASSERT_TRUE(dovel_platform::secure_random(b).has_value());
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
}

}  // namespace
