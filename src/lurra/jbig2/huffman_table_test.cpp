/*
 * Checks Huffman table building and decoding against codes written out as texts of 0s and 1s, and
 * the arithmetic integer and symbol ID decoders against data from a test encoder. `bits` turns a
 * text into bytes for a Reader, and `table_segment` puts a header in front of such bytes. The
 * arithmetic tests encode a list of values with their own copy of the context rules and expect the
 * decoders to return the same list.
 */
#include "lurra/jbig2/huffman_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lurra/jbig2/integer_decoder.h"
#include "lurra/jbig2/mq_encoder_test_util.h"
#include "lurra/jbig2/symbol_id_decoder.h"

namespace lurra_jbig2 {
namespace {

using huffman_table::HuffmanValue;

// Bytes from a text of 0s and 1s (other characters ignored), padded with 0.
std::vector<std::uint8_t> bits(const std::string& text, std::size_t* count = nullptr) {
    // Bits fill each byte from the top, so "0 1010" becomes the single byte 0x50 with a count of
    // 5. The count leaves out the padding, which lets a test check exactly how many bits were
    // read.
    std::vector<std::uint8_t> out;
    std::size_t n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= std::uint8_t(0x80 >> (n % 8));
        ++n;
    }
    if (count) *count = n;
    return out;
}

TEST(Jbig2Huffman, StandardTables) {
    struct Case {
        unsigned table;
        std::string code;
        std::int32_t value;
        bool oob = false;
    };
    const std::string ones32(32, '1'), zeros32(32, '0');
    // Spaces separate the prefix from the range bits. In table 3, 1111110 is the upper line
    // starting at 75, and offset 5 gives 80; in table 7, 000 is the line starting at -512, and
    // offset 1 gives -511. The 65,807 of table 1 comes from an offset of 2^32 - 1 that wraps
    // around.
    const std::vector<Case> cases = {
        {1, "0 1010", 10},
        {1, "10 00000001", 17},
        {1, "111 " + ones32, 65'807},
        {2, "0", 0},
        {2, "111111", 0, true},
        {2, "111110 " + zeros32, 75},
        {3, "11111110 00000000", -256},
        {3, "11111111 " + zeros32, -257},
        {3, "1111110 00000000000000000000000000000101", 80},
        {3, "111110", 0, true},
        {4, "0", 1},
        {5, "1111110 00000001", -254},
        {6, "00 0000011", 3},
        {7, "000 00000001", -511},
        {7, "1000 000000000", -1024},
        {8, "01", 0, true},
        {8, "00 1", 1},
        {9, "00", 0, true},
        {10, "10", 0, true},
        {10, "00 11", 1},
        {11, "0", 1},
        {12, "0", 1},
        {13, "0", 1},
        {14, "0", 0},
        {14, "100", -2},
        {15, "0", 0},
        {15, "1111111 00000000000000000000000000000000", 25},
    };
    StandardHuffmanTables tables;
    for (const Case& c : cases) {
        std::size_t n = 0;
        const auto data = bits(c.code, &n);
        Reader r(data);
        auto v = tables.table(c.table).decode(r);
        ASSERT_TRUE(v) << "B." << c.table << " " << c.code << ": " << v.error().message();
        EXPECT_EQ(*v, (HuffmanValue{c.oob ? 0 : c.value, c.oob}))
            << "B." << c.table << " " << c.code;
        // The reader must stop right after the range bits, since the next value starts there; a
        // correct value alone wouldn't show a bit too many.
        EXPECT_EQ(r.bit_position(), n) << "B." << c.table << " " << c.code;
    }
    // Made once per decode and shared from then on.
    EXPECT_EQ(&tables.table_c(), &tables.table(3));
}

TEST(Jbig2Huffman, StandardTreesMatchTreesBuiltFromTheirLines) {
    StandardHuffmanTables tables;
    for (unsigned t = 1; t <= 15; ++t) {
        auto built = HuffmanTable::build(huffman_table::standard_lines(t));
        ASSERT_TRUE(built);
        // A binary tree without unused codes has 2n - 1 nodes for n leaves. The longest standard
        // table, number 9, has 22 lines, which gives 43.
        EXPECT_LE(built->node_count(), 43u) << "B." << t;
        // Every code up to 12 bits, followed by 32 one bits, decodes alike.
        for (std::uint32_t code = 0; code < 4096; code += 7) {
            // Twelve bits followed by 40 ones are enough for the longest need, a 9-bit prefix with
            // 32 range bits, so decoding never runs out of input. The step of 7 still reaches
            // 4095, the text of ones only.
            std::string text;
            for (int b = 11; b >= 0; --b) text += char('0' + ((code >> b) & 1));
            text += std::string(40, '1');
            const auto data = bits(text);
            Reader a(data), b(data);
            auto x = tables.table(t).decode(a);
            auto y = built->decode(b);
            ASSERT_EQ(bool(x), bool(y));
            if (x) {
                EXPECT_EQ(*x, *y);
            }
            // Both trees must use the same number of bits, also where decoding fails.
            EXPECT_EQ(a.bit_position(), b.bit_position());
        }
    }
}

TEST(Jbig2Huffman, BuildingFromLines) {
    struct Case {
        const char* name;
        std::vector<TableLine> lines;
        std::string input;
        const char* error;  // of building, or of decoding when the build passes
        std::int32_t value;
    };
    // The input is padded to whole bytes, which matters for the missing range bits: "0 1010"
    // becomes 8 bits, so after the 1-bit prefix only 7 of the 8 range bits exist. Prefix lengths 1
    // and 2 give the codes 0 and 10, which leaves 11 without a line.
    const std::vector<Case> cases = {
        {"prefix of 33 bits", {{0, 33, 0}}, "0", "Huffman prefix length too large", 0},
        {"prefix of 32 bits fits", {{7, 32, 0}}, std::string(32, '0'), nullptr, 7},
        {"same code twice: the later line wins",
         {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}},
         "0",
         nullptr,
         3},
        {"no coded line", {{5, 0, 3}}, "0", "invalid Huffman code", 0},
        {"no bit left", {{5, 1, 0}, {6, 2, 0}}, "", "unexpected end of input", 0},
        {"range bits missing", {{5, 1, 8}}, "0 1010", "invalid Huffman code", 0},
        {"a code with no line", {{5, 1, 0}, {6, 2, 0}}, "11", "invalid Huffman code", 0},
        {"lower range line",
         {{100, 1, 32, true}},
         "0 " + std::string(29, '0') + "101",
         nullptr,
         95},
    };
    for (const Case& c : cases) {
        auto t = HuffmanTable::build(c.lines);
        // The error column serves both stages: a case whose table can't be built ends here, and
        // the others compare the message after decoding.
        if (!t) {
            ASSERT_TRUE(c.error) << c.name;
            EXPECT_EQ(t.error().message(), c.error) << c.name;
            continue;
        }
        const auto data = bits(c.input);
        Reader r(data, 0);
        Reader limited(std::span<const std::uint8_t>(data).first(data.size()));
        auto v = t->decode(limited);
        if (c.error) {
            ASSERT_FALSE(v) << c.name;
            EXPECT_EQ(v.error().message(), c.error) << c.name;
        } else {
            ASSERT_TRUE(v) << c.name << ": " << v.error().message();
            EXPECT_EQ(v->value, c.value) << c.name;
        }
    }
}

TEST(Jbig2Huffman, CodesPassingThroughShorterOnesConflict) {
    // 0 then 00: the second code passes through the leaf of the first.
    std::vector<TableLine> lines = {{1, 1, 0}, {2, 2, 0}, {3, 2, 0}, {4, 2, 0}, {5, 3, 0}};
    // The lengths 1, 2, 2, 2 give the codes 0, 10, 11 and 100. Only the low two bits of the last
    // one are followed, 00, and that path runs into the leaf for 0.
    auto t = HuffmanTable::build(lines);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "conflicting Huffman codes");
}

std::vector<std::uint8_t> table_segment(std::uint8_t flags, std::int32_t low, std::int32_t high,
                                        const std::string& lines) {
    // The header is the flag byte and both bounds, high byte first; the line fields follow without
    // any alignment between them.
    std::vector<std::uint8_t> v = {flags};
    for (std::int32_t n : {low, high})
        for (int i = 3; i >= 0; --i) v.push_back(std::uint8_t(std::uint32_t(n) >> (8 * i)));
    const auto b = bits(lines);
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

TEST(Jbig2Huffman, TableSegments) {
    // HTPS 2 (flags bits 1-3 = 1), HTRS 3 (bits 4-6 = 2).
    const std::uint8_t ps2rs3 = 0x02 | 0x20;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        const char* error;
        std::string input;
        std::int32_t value;
        bool oob = false;
    };
    // With bounds 0 and 12, "01 010" is a prefix length of 1 and a range length of 2, and "10 011"
    // a prefix length of 2 and a range length of 3. The lower line then starts at -1, so offset 1
    // gives -2, and the upper line starts at 12, so offset 3 gives 15. With equal bounds the three
    // lengths 1, 2, 3 belong to lower, upper and out-of-band, whose code is 110. The last case
    // asks for 255 range bits, well above the 31 that a range line may have.
    const std::vector<Case> cases = {
        // Lines 0..3 (prefix length 1, 2 range bits) and 4..11 (2, 3 bits),
        // the lower and upper range lines of prefix length 3: codes 0, 10, 110, 111.
        {"two range lines", table_segment(ps2rs3, 0, 12, "01 010  10 011  11  11"), nullptr,
         "10 101", 9},
        {"lower range", table_segment(ps2rs3, 0, 12, "01 010  10 011  11  11"), nullptr,
         "110 " + std::string(31, '0') + "1", -2},
        {"upper range", table_segment(ps2rs3, 0, 12, "01 010  10 011  11  11"), nullptr,
         "111 " + std::string(30, '0') + "11", 15},
        {"HTLOW at HTHIGH: range lines only at the edges",
         table_segment(ps2rs3 | 1, 5, 5, "01 10 11"), nullptr, "110", 0, true},
        {"under 9 bytes", {0, 0, 0, 0, 0, 0, 0, 0}, "unexpected end of input", "", 0},
        {"lines cut short", table_segment(ps2rs3, 0, 12, "01 010  10"), "invalid Huffman code", "",
         0},
        {"lowest HTLOW", table_segment(ps2rs3, INT32_MIN, INT32_MIN, "01 10"),
         "invalid Huffman code", "", 0},
        {"range beyond 32 bits",
         table_segment(0x0E | 0x70, INT32_MAX - 1, INT32_MAX, "00000001 11111111 0 0"),
         "invalid Huffman code", "", 0},
    };
    for (const Case& c : cases) {
        auto t = huffman_table::read_table_segment(c.data);
        if (c.error) {
            ASSERT_FALSE(t) << c.name;
            EXPECT_EQ(t.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(t) << c.name << ": " << t.error().message();
        const auto in = bits(c.input);
        Reader r(in);
        auto v = t->decode(r);
        ASSERT_TRUE(v) << c.name << ": " << v.error().message();
        // For out-of-band the decoder reports the value 0, so the expected value is set to 0 too.
        EXPECT_EQ(*v, (HuffmanValue{c.oob ? 0 : c.value, c.oob})) << c.name;
    }
}

// The integer procedure's coding, mirrored for the tests.
void encode_integer(testing::MqEncoder& e, std::vector<std::uint8_t>& store, int s, unsigned prefix,
                    std::uint32_t v) {
    // The number of value bits after each prefix. The ranges follow one another and start at 0, 4,
    // 20, 84, 340 and 4436, which the decoder adds back: prefix 1 with bits 15 gives 19.
    static constexpr unsigned kBits[6] = {2, 4, 6, 8, 12, 32};
    std::uint32_t prev = 1;
    auto bit = [&](int d) {
        e.encode(store, prev, d);
        // The context index is a leading 1 followed by the bits coded so far. Once it has reached
        // 256, only the last eight bits are kept and bit 8 stays set, so the index never leaves
        // the 512 entries of the store.
        prev = prev < 256 ? (prev << 1) | std::uint32_t(d)
                          : (((prev << 1) | std::uint32_t(d)) & 0x1FF) | 0x100;
    };
    bit(s);
    // A prefix is a run of ones ended by a zero; the longest one, of five ones, needs no end mark.
    for (unsigned i = 0; i < prefix; ++i) bit(1);
    if (prefix < 5) bit(0);
    for (int i = int(kBits[prefix]) - 1; i >= 0; --i) bit((v >> i) & 1);
}

TEST(Jbig2Arithmetic, IntegerAndSymbolIdDecoding) {
    struct Case {
        int s;
        unsigned prefix;
        std::uint32_t bits;
        std::optional<std::int32_t> value;
    };
    // A negative sign with magnitude 0 is the out-of-band signal, hence the nullopt. Large
    // magnitudes wrap in 32 bits: 4436 + 0xFFFFFFFF gives 4435.
    const std::vector<Case> cases = {
        {0, 0, 3, 3},
        {1, 0, 2, -2},
        {1, 0, 0, std::nullopt},
        {0, 1, 15, 19},
        {0, 2, 63, 83},
        {1, 3, 0, -84},
        {0, 4, 4095, 4435},
        {0, 5, 0xFFFF'FFFFu, 4435},
        {0, 5, 5, 4441},
        {1, 5, 0x7FFF'0000u, std::int32_t(0u - (0x7FFF'0000u + 4436))},
    };
    testing::MqEncoder e;
    // One store serves all values, as the decoder keeps its adapted contexts from one call to the
    // next; the values therefore have to be decoded in the order in which they were encoded.
    std::vector<std::uint8_t> store(512, 0);
    for (const Case& c : cases) encode_integer(e, store, c.s, c.prefix, c.bits);
    const auto coded = e.finish();
    ArithmeticDecoder d(coded);
    IntegerDecoder iax;
    for (const Case& c : cases)
        EXPECT_EQ(iax.decode(d), c.value) << c.s << " " << c.prefix << " " << c.bits;

    // Symbol IDs of 5 bits, and of 0 bits (no decision at all).
    testing::MqEncoder ids;
    // Five decisions after the leading 1 use the contexts 1 to 31, so 32 entries are enough.
    std::vector<std::uint8_t> id_store(32, 0);
    for (std::uint32_t id : {0u, 31u, 17u}) {
        std::uint32_t prev = 1;
        for (int b = 4; b >= 0; --b) {
            const int bit = (id >> b) & 1;
            ids.encode(id_store, prev, bit);
            prev = (prev << 1) | std::uint32_t(bit);
        }
    }
    const auto id_coded = ids.finish();
    ArithmeticDecoder di(id_coded);
    SymbolIdDecoder iaid(5);
    EXPECT_EQ(iaid.decode(di), 0u);
    EXPECT_EQ(iaid.decode(di), 31u);
    EXPECT_EQ(iaid.decode(di), 17u);
    ArithmeticDecoder dz(id_coded);
    SymbolIdDecoder none(0);
    EXPECT_EQ(none.decode(dz), 0u);
    // An ID of 0 bits must leave the decoder untouched, so its code register has to equal that of
    // a decoder just created on the same data.
    EXPECT_EQ(dz.c(), ArithmeticDecoder(id_coded).c());
}

TEST(Jbig2Arithmetic, MarkersAndTheEndReadAsOnes) {
    // Past a marker (FF followed by a byte above 8F) the decoder reads
    // nothing more: the same decisions as on data that end there.
    const std::vector<std::uint8_t> with_marker = {0x12, 0x34, 0xFF, 0x90, 0x55, 0x66};
    const std::vector<std::uint8_t> ended = {0x12, 0x34};
    ArithmeticDecoder a(with_marker), b(ended);
    std::vector<std::uint8_t> sa(4, 0), sb(4, 0);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(a.decode_bit(sa, i % 4), b.decode_bit(sb, i % 4)) << i;
    // The position stays on the FF of the marker, at index 2, however many decisions follow.
    EXPECT_EQ(a.bp(), 2u);
    EXPECT_EQ(sa, sb);
}

}  // namespace
}  // namespace lurra_jbig2
