// A large array of numbers is read without holding its elements twice over
// as objects: live heap bytes are counted by replacing the global allocation
// functions in this test program.
#include <gtest/gtest.h>

#include <string>

#include "cos/parser.h"
#include "testing/heap/heap_count.h"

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
        const dovel_testing::heap::PeakMeter meter;
        {
            Lexer lx({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0);
            auto got = lx.object();
            ASSERT_TRUE(got);
            ASSERT_EQ((*got->as_array())[1].as_array()->size(), kCount);
        }
        const std::int64_t peak = meter.peak();
        EXPECT_GE(peak, result) << element;
        EXPECT_LE(peak, result + result / 2) << element;
    }
}

}  // namespace
}  // namespace dovel_cos::parser
