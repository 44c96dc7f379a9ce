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

// Every key of a dictionary is read into its entry straight from the bytes:
// a key too long to be held in place costs one block (its own copy), not a
// string first and the key's copy after it. The dictionary's entries take one
// block; the values here hold none. A key with an escape is decoded as names
// are (a long one into a string of its own first) and keeps its decoded bytes.
TEST(LexerMemory, DictionaryKeysAreCopiedOnce) {
    struct Case {
        std::string_view text;
        std::size_t blocks;
        std::string_view key;
    };
    const Case cases[] = {
        {"<< /Type /Annot /Subtype /Link /F 4 >>", 1, "Subtype"},
        {"<< /AVeryLongKeyOfTwentySixBytes 1 /AnotherKeyLongerThan15 2 >>", 3, "AVeryLongKeyOfTwentySixBytes"},
        {"<< /A#42C 1 /Key#20With#20Escapes#20Here 2 >>", 3, "Key With Escapes Here"},
        {"<< /Empty >>", 1, "Empty"},
    };
    for (const Case& c : cases) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
        {
            // The lexer's working buffers come from a pool this first reading fills.
            Lexer warm(bytes, 0);
            ASSERT_TRUE(warm.object()) << c.text;
        }
        const std::size_t before = dovel_testing::heap::allocations();
        std::size_t blocks = 0;
        {
            Lexer lx(bytes, 0);
            auto got = lx.object();
            blocks = dovel_testing::heap::allocations() - before;
            ASSERT_TRUE(got) << c.text;
            ASSERT_TRUE(got->as_dict()) << c.text;
            EXPECT_TRUE(got->as_dict()->contains(c.key)) << c.text;
            EXPECT_EQ(lx.pos, c.text.size()) << c.text;
        }
        EXPECT_EQ(blocks, c.blocks) << c.text;
    }
}

}  // namespace
}  // namespace dovel_cos::parser
