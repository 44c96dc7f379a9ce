// LZW, ASCIIHex, ASCII85 and RunLength: decoding, end markers, whitespace,
// details of corrupt data and the output limit; plus the exact encodings.
#include <gtest/gtest.h>

#include "filters/ascii.h"
#include "filters/lzw.h"
#include "filters/runlength.h"
#include "filters/test_util.h"

namespace dovel_filters {
namespace {

using testing::bytes;
using testing::text;

using Decoder = StageResult (*)(ByteView, std::uint64_t);

// Fixes early change at 1, which gives lzw::decode the two-argument shape of Decoder and lets it
// stand in the tables beside the others.
StageResult lzw1(ByteView d, std::uint64_t limit) { return lzw::decode(d, limit, 1); }

// Input and output are std::string because both may contain zero bytes. A literal with an embedded
// zero needs the s suffix or an explicit length, or it would be cut there.
struct Case {
    const char* what;
    Decoder decode;
    std::string input;
    std::string output;  // the output, or the partial output on failure
    std::string error;   // empty when decoding succeeds
};

// Packs 9-bit codes MSB first.
ByteVec codes9(std::initializer_list<unsigned> codes) {
    // The width stays at 9 bits, so this suits just short sequences, before the decoder moves on
    // to 10-bit codes. {256, 258} is 100000000 100000010 and packs to 80 40 80.
    ByteVec out;
    std::uint32_t acc = 0;
    unsigned n = 0;
    for (unsigned c : codes) {
        acc = (acc << 9) | c;
        n += 9;
        while (n >= 8) out.push_back(std::uint8_t(acc >> (n -= 8)));
    }
    // The last bits move to the top of their byte and zeros fill the rest.
    if (n) out.push_back(std::uint8_t(acc << (8 - n)));
    return out;
}

std::string str(const ByteVec& v) { return text(v); }

// Runs each decoder on small inputs and checks the full output or, for corrupt input, the exact
// message and the bytes decoded before the damage.
TEST(Decoders, Table) {
    using namespace std::string_literals;
    // The count form is needed because a literal of zeros would end at its first one.
    const std::string z4(4, '\0');
    // A single hex digit counts as the high half, so "4>" is 0x40, '@'. A run length byte above
    // 128 means 257 minus it copies: 0x81 gives 128. In LZW 256 clears, 257 ends and 258 is the
    // first free code. In the KwKwK case 258 arrives while it is still being defined; it stands
    // for the previous "A" plus its own first byte, so "A" and "AA" make "AAA". Two 9-bit codes
    // cut to 16 bits leave the second incomplete, which ends the data without an error.
    const Case cases[] = {
        {"hex pairs and spaces", ascii_hex::decode, "4 1\n42\t43>", "ABC", ""},
        {"hex odd digit", ascii_hex::decode, "4>", "@", ""},
        {"hex lower case, no end marker", ascii_hex::decode, "6a6B", "jk", ""},
        {"hex after end ignored", ascii_hex::decode, "41>zz", "A", ""},
        {"hex bad char", ascii_hex::decode, "4G", "", "ASCIIHexDecode: corrupt data: invalid character 0x47 at offset 1"},
        {"hex vertical tab is no space", ascii_hex::decode, "41\x0b", "A",
         "ASCIIHexDecode: corrupt data: invalid character 0x0b at offset 2"},
        {"a85 lone z", ascii85::decode, "z", z4, ""},
        {"a85 z in group", ascii85::decode, "!z", "", "ASCII85Decode: corrupt data: 'z' inside a group at 1"},
        {"a85 empty", ascii85::decode, "<~~>", "", ""},
        {"a85 prefix after spaces", ascii85::decode, " \n<~87cURD]i,\"Ebo80~>", "Hello World!", ""},
        {"a85 spaces anywhere, no end", ascii85::decode, "87c UR\nD]", "Hello", ""},
        {"a85 single pending", ascii85::decode, "87cURD", "Hell", "ASCII85Decode: corrupt data: final group has a single character"},
        {"a85 group too big", ascii85::decode, "uuuuu", "", "ASCII85Decode: corrupt data: group ending at 4 exceeds 2^32"},
        {"a85 final too big", ascii85::decode, "uuu", "", "ASCII85Decode: corrupt data: final group exceeds 2^32"},
        {"a85 bad char", ascii85::decode, "<~!!v", "", "ASCII85Decode: corrupt data: invalid character 0x76 at 2"},
        {"rl repeat", run_length::decode, "\xFF" "A", "AA", ""},
        {"rl 128 copies", run_length::decode, "\x81" "A", std::string(128, 'A'), ""},
        {"rl end marker", run_length::decode, "\x01" "AB\x80" "\x00" "C"s, "AB", ""},
        {"rl truncated repeat", run_length::decode, "\x00" "A\x85"s, "A", "RunLengthDecode: corrupt data: truncated repeat run"},
        {"rl truncated literal", run_length::decode, "\x05" "abc", "abc", "RunLengthDecode: corrupt data: truncated literal run"},
        {"lzw clear then 258 early", lzw1, str(codes9({256, 258})), "", "LZWDecode: corrupt data: code 258 before any table entry"},
        {"lzw first code 258", lzw1, str(codes9({258})), "", "LZWDecode: corrupt data: code 258 before any table entry"},
        {"lzw KwKwK", lzw1, str(codes9({256, 65, 258, 257})), "AAA", ""},
        {"lzw above next", lzw1, str(codes9({256, 65, 259})), "A", "LZWDecode: corrupt data: code 259 not in table (next 258)"},
        {"lzw stops at end code", lzw1, str(codes9({65, 257, 66})), "A", ""},
        {"lzw runs out mid-code", lzw1, str(codes9({65, 66})).substr(0, 2), "A", ""},
    };
    for (const auto& c : cases) {
        // The limit of 1 MiB is far above every output in the table, so it plays no part in these
        // cases.
        auto r = c.decode(bytes(c.input), 1 << 20);
        if (c.error.empty()) {
            // ASSERT stops here because the result is dereferenced next, which needs a success.
            // The failure branch does the reverse before it reads error().
            ASSERT_TRUE(r) << c.what << ": " << r.error().error.message();
            EXPECT_EQ(text(*r), c.output) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what << " gave " << text(*r);
            EXPECT_EQ(r.error().error.message(), c.error) << c.what;
            // The partial output is checked too, because the bytes decoded ahead of the damage
            // belong to what a decoder reports.
            EXPECT_EQ(text(r.error().partial), c.output) << c.what;
        }
    }
}

TEST(Decoders, LimitIsCheckedBeforeOutputGrows) {
    // Decoders and encoded inputs are matched by index, so both lists must keep the same order.
    const Decoder decoders[] = {ascii_hex::decode, ascii85::decode, run_length::decode, lzw1};
    const ByteVec plain = testing::random_bytes(1000, 7);
    const ByteVec encoded[] = {ascii_hex::encode(plain), ascii85::encode(plain), run_length::encode(plain),
                               lzw::encode(plain, 1)};
    for (int i = 0; i < 4; ++i) {
        // The limit is inclusive: 1000 bytes pass under a limit of 1000 and fail under 999.
        auto exact = decoders[i](encoded[i], 1000);
        ASSERT_TRUE(exact) << i;
        EXPECT_EQ(*exact, plain);
        auto over = decoders[i](encoded[i], 999);
        ASSERT_FALSE(over) << i;
        EXPECT_EQ(over.error().error, FilterError::limit(999));
        // Going over the limit hands back no partial output, unlike corrupt data.
        EXPECT_TRUE(over.error().partial.empty());
    }
    // A literal run cut right after its length byte has nothing to copy: it
    // is corrupt, not over the limit, also under a limit of 0.
    for (std::uint64_t limit : {0, 10}) {
        // The length byte 5 announces six literal bytes. A decoder that held this count against
        // the limit before looking at the input would report the limit instead.
        auto cut = run_length::decode(bytes("\x05"), limit);
        ASSERT_FALSE(cut) << limit;
        EXPECT_EQ(cut.error().error.message(), "RunLengthDecode: corrupt data: truncated literal run") << limit;
        EXPECT_TRUE(cut.error().partial.empty()) << limit;
    }
    // A short stream that repeats far beyond its size stops at the limit.
    ByteVec bomb(20000, 0x81);
    // Every pair of 0x81 and 'x' stands for 128 bytes, so 20000 bytes would unfold to 1280000. The
    // limit of 4096 is used up after 32 pairs.
    for (std::size_t i = 1; i < bomb.size(); i += 2) bomb[i] = 'x';
    auto r = run_length::decode(bomb, 4096);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().error.is(FilterError::Kind::Limit));
}

// With early change 0 the decoder reads 10-bit codes one code later.
TEST(Decoders, LzwEarlyChange) {
    ByteVec input;
    // 251 is prime and does not divide 7919, so the first 251 bytes are all different. No pair
    // repeats among them and they take one code each, which carries the table past the edge
    // between 9 and 10 bits within 600 bytes.
    for (int i = 0; i < 600; ++i) input.push_back(static_cast<std::uint8_t>((i * 7919) % 251));
    for (std::int64_t early : {0, 1}) {
        const ByteVec enc = lzw::encode(input, early);
        auto same = lzw::decode(enc, 1 << 20, early);
        ASSERT_TRUE(same);
        EXPECT_EQ(*same, input) << early;
        auto other = lzw::decode(enc, 1 << 20, 1 - early);
        // Reading with the wrong setting may fail or give other bytes, and either is accepted; the
        // input coming back intact would mean that the setting has no effect.
        EXPECT_TRUE(!other || *other != input) << early;
    }
    // The encoder treats 5 like 1.
    EXPECT_EQ(lzw::encode(input, 5), lzw::encode(input, 1));
    // 254 codes take the next free code to 511: with early change 1 the
    // next code is read with 10 bits, with early change 0 still with 9.
    for (unsigned early : {0u, 1u}) {
        ByteVec packed;
        std::uint64_t acc = 0;
        unsigned n = 0;
        // Appends a code of the given width, MSB first. Bits already written stay in acc above the
        // lowest n and are cut off by the cast.
        auto put = [&](unsigned code, unsigned width) {
            acc = (acc << width) | code;
            n += width;
            while (n >= 8) packed.push_back(std::uint8_t(acc >> (n -= 8)));
        };
        // The first code adds no table entry and each later one adds one, so 254 codes fill 258 to
        // 510. i % 200 keeps them all literals, so each gives one byte.
        for (unsigned i = 0; i < 254; ++i) put(i % 200, 9);
        // Sits right on the edge where the two settings differ. Read with 9 bits, the 10-bit form
        // of 65 would come out as 32.
        put(65, early ? 10 : 9);
        put(257, early ? 10 : 9);
        if (n) packed.push_back(std::uint8_t(acc << (8 - n)));
        auto r = lzw::decode(packed, 1 << 20, early);
        ASSERT_TRUE(r);
        // 254 literals and the 'A' make 255 bytes; the last byte shows that the code at the edge
        // was read with the right width.
        ASSERT_EQ(r->size(), 255u);
        EXPECT_EQ(r->back(), 'A');
    }
}

TEST(Encoders, ExactForms) {
    // Empty input still gives a clear code and an end code: 256 and 257 in 9 bits each, padded
    // with zeros, are 80 40 40.
    EXPECT_EQ(lzw::encode({}, 1), (ByteVec{0x80, 0x40, 0x40}));
    EXPECT_EQ(text(ascii_hex::encode({})), ">");
    EXPECT_EQ(text(ascii85::encode({})), "~>");
    EXPECT_EQ(run_length::encode({}), ByteVec{0x80});
    std::string hex33;
    for (int i = 0; i < 32; ++i) hex33 += "AB";
    // A line holds 64 digits, or 32 bytes, so the 33rd byte goes to a new line.
    EXPECT_EQ(text(ascii_hex::encode(ByteVec(33, 0xAB))), hex33 + "\nAB>");
    EXPECT_EQ(text(ascii85::encode(ByteVec(4, 0))), "z~>");
    // 'z' stands for a full group of four zeros. The two bytes left over are written as three
    // characters, since the short form does not apply to a partial group.
    EXPECT_EQ(text(ascii85::encode(ByteVec(6, 0))), "z!!!~>");
    EXPECT_EQ(text(ascii85::encode(bytes("Hello World!"))), "87cURD]i,\"Ebo80~>");
    const ByteVec a85 = ascii85::encode(ByteVec(100, 0x55));
    // 75 characters are 15 groups of five, so the first line covers 60 bytes and the break lands
    // at index 75.
    EXPECT_EQ(a85[75], '\n');
    // 300 splits into 128, 128 and 44; the last length byte is 257 - 44 = 213, or 0xD5.
    EXPECT_EQ(run_length::encode(ByteVec(300, 7)), (ByteVec{0x81, 7, 0x81, 7, 0xD5, 7, 0x80}));
    // Two equal bytes already become a repeat run, with length byte 257 - 2 = 0xFF, even between
    // literals.
    EXPECT_EQ(run_length::encode(ByteVec{1, 2, 2, 3}), (ByteVec{0, 1, 0xFF, 2, 0, 3, 0x80}));
    EXPECT_EQ(run_length::encode(ByteVec{9}), (ByteVec{0, 9, 0x80}));
}

// A long input makes the encoder give out code 4095 and clear the table.
TEST(Encoders, LzwTableFullClear) {
    // Random bytes hardly compress, so 200000 of them need far more codes than the 3838 entries
    // from 258 to 4095 and the table fills many times.
    const ByteVec input = testing::random_bytes(200000, 3);
    // Both settings are tried because encoder and decoder must agree on the code width around each
    // clear, and early change shifts the place where the width grows.
    for (std::int64_t early : {0, 1}) {
        auto r = lzw::decode(lzw::encode(input, early), 1 << 20, early);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, input);
    }
}

}  // namespace
}  // namespace dovel_filters
