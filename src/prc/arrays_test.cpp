/*
 * Writes small PRC streams with a BitWriter, decodes them with the array functions and compares
 * the result, or the error's text, as one string. A table covers each form with its failures, and
 * separate tests cover the element budget, the bit order of Lsb and random Huffman arrays. The
 * writer's fields can be set against each other, such as a leaf count without the leaves, which is
 * how the malformed streams are made.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "prc/arrays.h"
#include "prc/bits.h"
#include "testing/prc.h"

namespace arrays_tests {

using dovel_prc::BitReader;
using dovel_prc::PrcError;
using dovel_prc::arrays::Mode;
using dovel_testing::prc::BitWriter;
using dovel_testing::prc::Huffman;
using dovel_testing::prc::Leaf;
namespace arrays = dovel_prc::arrays;

// Folds the values or the error into one string, so that a case can expect either in the same
// field.
template <class T>
std::string shown(const std::expected<std::vector<T>, PrcError>& v) {
    if (!v) return "error: " + v.error().message();
    return fmt::format("[{}]", fmt::join(*v, ", "));
}

// One stream with its reading. A failure inside a Huffman payload can still consume all the bits,
// because `huffman` takes the words and the last-word bit count from the reader before it looks at
// the leaves.
struct Case {
    const char* name;
    std::function<void(BitWriter&)> write;
    std::function<std::string(BitReader&)> read;
    std::string expected;
    bool check_consumed = true;  // the read consumes every bit written
};

// Captures by value, as the returned closure runs long after these parameters are gone.
auto characters(std::uint32_t width, Mode mode, bool is_signed) {
    return [=](BitReader& r) { return shown(arrays::character_array(r, width, mode, is_signed)); };
}
auto shorts(std::uint32_t width) {
    return [=](BitReader& r) { return shown(arrays::short_array(r, width)); };
}
auto indices(Mode mode) {
    return [=](BitReader& r) { return shown(arrays::compressed_indice_array(r, mode)); };
}

// The leaves are derived before `symbols` is moved into the result; the other way round they would
// be made from a moved-from vector.
Huffman huffman_of(std::uint32_t width, std::vector<std::int32_t> symbols) {
    Huffman h;
    h.width = width;
    h.leaves = dovel_testing::prc::fixed_length_leaves(symbols);
    h.symbols = std::move(symbols);
    return h;
}

// Whether a byte is signed is settled by the reading side alone: the same 0xFF is expected as -1
// in one case and as 255 in another.
void plain_signed(BitWriter& w, std::vector<std::int32_t> v) { dovel_testing::prc::write_plain_characters(w, v); }

TEST(PrcArrays, DecodeEachFormAndItsFailures) {
    const std::string payload = "error: PRC data truncated while reading a Huffman payload";
    const std::vector<Case> cases = {
        {"huffman word count 0", [](BitWriter& w) { w.bit(true); w.unsigned_integer(0); },
         characters(8, Mode::Selected, false), "[]"},
        {"huffman leaf count 0", [](BitWriter& w) {
             // The 40 set bits behind the zero leaf count are copied with the payload but not
             // decoded, since an empty leaf map ends the array first.
             Huffman h;
             h.leaf_count = 0;
             h.tail_bits = std::vector<bool>(40, true);  // no element count is read
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "[]"},
        {"huffman symbols", [](BitWriter& w) {
             dovel_testing::prc::write_huffman(w, huffman_of(8, {7, 200, 7, 7, 13}));
         }, characters(8, Mode::Huffman, false), "[7, 200, 7, 7, 13]"},
        {"huffman signed symbols", [](BitWriter& w) {
             // -32 and 31 are the ends of the signed 6-bit range.
             dovel_testing::prc::write_huffman(w, huffman_of(6, {-32, 31, -1, 0}));
         }, characters(6, Mode::Huffman, true), "[-32, 31, -1, 0]"},
        {"single leaf: each 0 bit is the symbol", [](BitWriter& w) {
             // A leaf is given as symbol, code length and code. With this one alone the shortest
             // and the longest length are both 1, so each element is settled by a single bit.
             Huffman h;
             h.leaves = {Leaf{9, 1, 0}};
             h.symbols = {9, 9, 9};
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "[9, 9, 9]"},
        {"a code matching no leaf", [](BitWriter& w) {
             Huffman h;
             h.leaves = {Leaf{9, 1, 0}};
             h.symbols = {9};
             // One symbol is written but two are announced, so the second is decoded from the
             // tail. Its first bit, 1, matches no leaf, and the 31 bits after it are just enough
             // (32 - 1) for the error to be a missing leaf and not a truncation.
             h.element_count = 2;
             h.tail_bits = std::vector<bool>(32, false);
             h.tail_bits[0] = true;
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: malformed PRC: a Huffman code matching no leaf"},
        {"payload ends inside a code", [](BitWriter& w) {
             Huffman h;
             h.leaves = {Leaf{9, 1, 0}};
             h.element_count = 1;
             // After the first 1 bit 19 bits are left, fewer than the 31 that would fill up a
             // 32-bit code, so the same mismatch is reported as a truncated payload.
             h.tail_bits = std::vector<bool>(20, true);
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), payload},
        {"a prefix code", [](BitWriter& w) {
             Huffman h;
             // 01 shortened by one bit is 0, which is already a leaf of length 1.
             h.leaves = {Leaf{1, 1, 0b0}, Leaf{2, 2, 0b01}};
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: malformed PRC: a Huffman code that is a prefix of another"},
        {"a duplicate code", [](BitWriter& w) {
             Huffman h;
             // Equal length and equal code give the same map key, so the second insertion fails
             // although the symbols differ.
             h.leaves = {Leaf{1, 2, 0b01}, Leaf{2, 2, 0b01}};
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: malformed PRC: duplicate Huffman code"},
        {"code-length width 0", [](BitWriter& w) {
             Huffman h = huffman_of(8, {1});
             h.code_length_width = 0;
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: malformed PRC: Huffman code-length width", false},
        {"code-length width 33", [](BitWriter& w) {
             Huffman h = huffman_of(8, {1});
             // One above the limit, and still a value the 8-bit field can carry.
             h.code_length_width = 33;
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: malformed PRC: Huffman code-length width", false},
        {"code length 0", [](BitWriter& w) {
             Huffman h;
             h.leaves = {Leaf{1, 0, 0}};
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: malformed PRC: Huffman code length", false},
        {"code length 33", [](BitWriter& w) {
             Huffman h;
             // A length of 33 does not fit in five bits, so the length fields are widened to six.
             h.code_length_width = 6;
             h.leaves = {Leaf{1, 33, 0}};
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: malformed PRC: Huffman code length", false},
        {"a 32-bit code", [](BitWriter& w) {
             Huffman h;
             h.code_length_width = 6;
             // The longest code allowed beside the shortest. They differ in their first bit, so
             // neither is a prefix of the other, and symbol 4 is found only at the 32nd bit.
             h.leaves = {Leaf{4, 32, 0xFFFFFFFF}, Leaf{5, 1, 0}};
             h.symbols = {4, 5, 4};
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "[4, 5, 4]"},
        {"last-word bit count 33", [](BitWriter& w) {
             Huffman h = huffman_of(8, {1});
             // The count is refused after the words and the count itself have been read, so the
             // reader still ends at the last bit written.
             h.last_word_bits = 33;
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: malformed PRC: Huffman last-word bit count above 32"},
        {"leaves past the payload", [](BitWriter& w) {
             Huffman h = huffman_of(8, {1});
             // 100 leaves of width 8 need at least 10 bits each; the payload for one leaf and one
             // symbol is far below 1000 bits, so the table is refused before its first leaf.
             h.leaf_count = 100;
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), payload, false},
        {"element count past the payload", [](BitWriter& w) {
             Huffman h = huffman_of(8, {1, 2});
             // 1000 elements need at least 1000 bits of codes, so the count is refused before one
             // is decoded.
             h.element_count = 1000;
             dovel_testing::prc::write_huffman(w, h);
         }, characters(8, Mode::Huffman, false), "error: PRC data truncated while reading a Huffman element count", false},
        {"words past the stream", [](BitWriter& w) { w.unsigned_integer(3); w.bits(0, 60); },
         characters(8, Mode::Huffman, false), payload, false},
        {"symbol width 0", [](BitWriter& w) { w.unsigned_integer(0); }, characters(0, Mode::Huffman, false),
         "error: malformed PRC: Huffman symbol width", false},
        {"symbol width 17", [](BitWriter& w) { w.unsigned_integer(0); }, characters(17, Mode::Huffman, false),
         "error: malformed PRC: Huffman symbol width", false},
        {"signed FF", [](BitWriter& w) { plain_signed(w, {0xFF, 0x7F}); }, characters(8, Mode::Plain, true), "[-1, 127]"},
        {"unsigned FF", [](BitWriter& w) { plain_signed(w, {0xFF, 0x7F}); }, characters(8, Mode::Plain, false), "[255, 127]"},
        {"selector 0 reads bytes", [](BitWriter& w) { w.bit(false); plain_signed(w, {1, 2}); },
         characters(8, Mode::Selected, false), "[1, 2]"},
        {"character array past the bits", [](BitWriter& w) { w.unsigned_integer(3); w.bits(0, 23); },
         characters(8, Mode::Plain, false), "error: PRC data truncated while reading a character array", false},
        {"short values", [](BitWriter& w) { w.bit(false); dovel_testing::prc::write_plain_shorts(w, std::vector<std::int32_t>{65535, 258}); },
         shorts(16), "[65535, 258]"},
        {"short array Huffman", [](BitWriter& w) {
             w.bit(true);
             // 65535 fills all 16 bits, the widest symbol `huffman` accepts.
             dovel_testing::prc::write_huffman(w, huffman_of(16, {65535, 3}));
         }, shorts(16), "[65535, 3]"},
        {"short array past the bits", [](BitWriter& w) { w.bit(false); w.unsigned_integer(2); w.bits(0, 31); },
         shorts(16), "error: PRC data truncated while reading a short array", false},
        {"boolean array", [](BitWriter& w) { w.bits(0b1011, 4); },
         [](BitReader& r) { return shown(arrays::bool_array(r, 4)); }, "[true, false, true, true]"},
        {"boolean array past the bits", [](BitWriter& w) { w.bits(0, 8); },
         [](BitReader& r) { return shown(arrays::bool_array(r, 9)); },
         "error: PRC data truncated while reading a boolean array", false},
        {"indices", [](BitWriter& w) {
             // The width deltas 4, 0, -2 give widths 4, 4 and 2, and the steps 5, -2, 1 add up to
             // 5, 3, 4.
             plain_signed(w, {4, 0, -2});
             w.integer_vbn(5, 4);
             w.integer_vbn(-2, 4);
             w.integer_vbn(1, 2);
         }, indices(Mode::Plain), "[5, 3, 4]"},
        {"index width below 0", [](BitWriter& w) {
             // The second width is 3 - 4 = -1 and is refused before its value is read, so just one
             // value is written.
             plain_signed(w, {3, -4});
             w.integer_vbn(1, 3);
         }, indices(Mode::Plain), "error: malformed PRC: indice width"},
        {"index below 0", [](BitWriter& w) {
             // The sum goes 1 and then 1 - 2 = -1; the step itself is well formed and has been
             // read when the index is refused.
             plain_signed(w, {3, 0});
             w.integer_vbn(1, 3);
             w.integer_vbn(-2, 3);
         }, indices(Mode::Plain), "error: malformed PRC: an index outside 0..2^32"},
        {"index width 34", [](BitWriter& w) {
             // The widths are 31 and 34. The second passes the range test for widths and fails in
             // `integer_vbn`, which takes its sign bit and then refuses 33 bits of magnitude; the
             // 40 zeros make sure that the sign bit is there.
             plain_signed(w, {31, 3});
             w.integer_vbn(0, 31);
             w.bits(0, 40);
         }, indices(Mode::Plain), "error: malformed PRC: 33-bit field", false},
        {"indices Huffman-coded", [](BitWriter& w) {
             w.bit(true);
             // The deltas 2, 0 give width 2 twice, and the steps 1 and -1 lead to 1 and 0.
             dovel_testing::prc::write_huffman(w, huffman_of(6, {2, 0}));
             w.integer_vbn(1, 2);
             w.integer_vbn(-1, 2);
         }, indices(Mode::Selected), "[1, 0]"},
        {"integer array", [](BitWriter& w) {
             w.bit(false);
             // Three widths but two written values: width 0 takes no bits and reads as 0. Width 33
             // is a sign and 32 bits of magnitude, just enough for 4294967295.
             plain_signed(w, {0, 4, 33});
             w.integer_vbn(-5, 4);
             w.integer_vbn(4294967295, 33);
         }, [](BitReader& r) { return shown(arrays::compressed_integer_array(r)); }, "[0, -5, 4294967295]"},
    };
    for (const auto& c : cases) {
        BitWriter w;
        c.write(w);
        const auto a = dovel_testing::prc::aligned_end(w);
        BitReader r = a.reader();
        EXPECT_EQ(c.read(r), c.expected) << c.name;
        if (c.check_consumed) {
            // The reader's position includes the padding, which is taken off before it is compared
            // with the bits written.
            EXPECT_EQ(r.position() - a.pad, w.size_bits()) << c.name;
        }
    }
}

TEST(PrcArrays, CountsAreChargedToOneBudgetBeforeAnythingIsStored) {
    // Two arrays of 10,000,000 elements, with the bits for both present:
    // the second passes the section's element ceiling.
    std::vector<std::uint8_t> bits(2'500'000, 0);
    // The bytes hold 20,000,000 bits, one for each element of both arrays. The first leaves
    // 6,777,216 of the budget, too few for the second.
    BitReader r(bits);
    ASSERT_TRUE(arrays::bool_array(r, 10'000'000));
    auto second = arrays::bool_array(r, 10'000'000);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "PRC arrays decode past the 16777216-element ceiling");

    // 16,777,217 short values with the bits for them.
    BitWriter w;
    w.bit(false);
    w.unsigned_integer(16'777'217);
    std::vector<std::uint8_t> data = w.data();
    // Two bytes per element are appended because the bits left are tested before the budget is;
    // without them the error would be a truncation.
    data.resize(data.size() + 2 * 16'777'217, 0);
    BitReader big(data);
    auto over = arrays::short_array(big, 16);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "PRC arrays decode past the 16777216-element ceiling");
    // A refused charge takes nothing from the budget.
    EXPECT_EQ(big.elements_left(), 16'777'216u);
}

TEST(PrcArrays, LsbReadsFromTheLeastSignificantBit) {
    // The first byte gives 1 from bit 0, 000 from bits 1 to 3 and 1011 from its upper half. The 32
    // bits after it start with 0xFF as their lowest byte.
    arrays::Lsb in({0b10110001, 0xFF, 0x00, 0x00, 0x80}, 64);
    EXPECT_EQ(*in.field(1), 1u);
    EXPECT_EQ(*in.field(3), 0u);
    EXPECT_EQ(*in.field(4), 0b1011u);
    EXPECT_EQ(*in.bits(), 0x800000FFu);
    auto past = in.field(1);  // the bytes end before the end given
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "PRC data truncated while reading a Huffman payload");
    // Here the given end comes first: five bits are read, and the sixth is refused although the
    // bytes hold 16.
    arrays::Lsb early({0xFF, 0xFF}, 5);
    EXPECT_EQ(*early.field(5), 31u);
    EXPECT_FALSE(early.bit());
    EXPECT_EQ(early.left(), 0u);
}

TEST(PrcArrays, RandomHuffmanArraysRoundTrip) {
    // The fixed seed gives the same arrays on each run, so the round number printed on a mismatch
    // is enough to find the array again.
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t width = 1 + round % 16;
        const bool is_signed = round % 2 == 1;
        std::vector<std::int32_t> symbols(1 + rng() % 500);
        const std::int32_t span = std::int32_t{1} << width;
        for (auto& s : symbols) {
            // The number of distinct symbols grows with the round, from one in round 0, but stays
            // within what the width can hold.
            s = static_cast<std::int32_t>(rng() % std::min<std::int32_t>(span, 1 + round));
            // Moves the values into the signed range: for width 2 the span is 4, and 0 to 3 become
            // -2 to 1.
            if (is_signed) s -= span / 2;
        }
        BitWriter w;
        dovel_testing::prc::write_huffman(w, huffman_of(width, symbols));
        BitReader r(w.data());
        auto got = arrays::huffman(r, width, is_signed);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, symbols) << round;
    }
}

}  // namespace arrays_tests
