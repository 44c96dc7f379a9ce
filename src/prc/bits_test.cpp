/*
 * Feeds the bit reader and the double table hand-written bit strings, cut-off streams and long
 * random streams, and checks both the value read and the position left behind. The table-driven
 * cases travel as text of 0s and 1s through `bits_of` and `reader_at` to an operation, whose
 * result `shown` turns into one comparable string, errors included. The round trips write values
 * with the tests' BitWriter and must read them back in the same order, because the stream has no
 * separators. Doubles mostly go through the tests' complete code table, since the process's own
 * table may be empty.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unicode/ustring.h>

#include "prc/bits.h"
#include "prc/double_table.h"
#include "testing/prc.h"

namespace bits_tests {

using dovel_prc::BitReader;
using dovel_prc::PrcError;
using dovel_prc::double_table::EntryKind;
using dovel_prc::double_table::Row;
using dovel_prc::double_table::Table;
using dovel_testing::prc::BitWriter;

// Bytes of a text of 0s and 1s (spaces ignored), padded with zero bits, and
// the number of bits it holds.
struct Bits {
    std::vector<std::uint8_t> bytes;
    // Padding bits in front of the text, 3 for the five bits of "0 1111" when aligned at the end,
    // and 0 without `align_end`.
    std::uint64_t count = 0;
};
// Leading zero bits pad the text to whole bytes, so that the stream ends
// exactly where the text does; a reader made by `reader_at` starts after them.
Bits bits_of(std::string_view text, bool align_end = false) {
    BitWriter w;
    std::uint64_t count = 0;
    // The total is needed before the first bit is written, because the padding goes in front;
    // hence two passes over the text.
    for (char c : text) count += c == '0' || c == '1';
    if (align_end) {
        // Ten text bits need 6 padding bits. The outer modulo turns 8 into 0 when the text already
        // fills whole bytes.
        for (std::uint64_t i = 0; i < (8 - count % 8) % 8; ++i) w.bit(false);
    }
    for (char c : text) {
        if (c == '0' || c == '1') w.bit(c == '1');
    }
    return {w.data(), w.size_bits() - count};
}

// A reader over aligned bits, positioned where the text starts; `count` of
// the Bits holds the padding.
BitReader reader_at(const Bits& b) {
    // The reader borrows the vector inside `b`, so the Bits must outlive the reader returned here;
    // callers keep it in a named local.
    BitReader r(b.bytes);
    (void)r.bits(static_cast<unsigned>(b.count));
    return r;
}

// Gives results of every type the same string form, so one `expected` column serves all
// operations. The "error: " prefix is also what the prefix test looks for to tell a failure from a
// value.
template <class T>
std::string shown(const std::expected<T, PrcError>& v) {
    if (!v) return "error: " + v.error().message();
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        // The quotes keep a present but empty string apart from an absent one.
        return *v ? "\"" + **v + "\"" : std::string("absent");
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        // Printing the 64-bit pattern tells -0.0 from 0.0 and shows every mantissa bit. A float is
        // widened first, so 1.0f prints as 3ff0000000000000.
        return fmt::format("{:016x}", std::bit_cast<std::uint64_t>(static_cast<double>(*v)));
    } else {
        return fmt::format("{}", *v);
    }
}

struct Case {
    const char* name;
    std::string bits;
    // Takes the reader by reference so that its position can be inspected after the operation.
    std::function<std::string(BitReader&)> op;
    std::string expected;
    // Bits the operation uses up, counted from the start of the text without the padding. Failing
    // cases set it too: bits taken before the failure stay taken.
    std::uint64_t consumed;
};

auto uint_op = [](BitReader& r) { return shown(r.unsigned_integer()); };
auto int_op = [](BitReader& r) { return shown(r.integer()); };
auto string_op = [](BitReader& r) { return shown(r.string()); };
auto byte_op = [](BitReader& r) { return shown(r.byte()); };
auto bit_op = [](BitReader& r) { return shown(r.bit()); };
auto nbits_op = [](BitReader& r) { return shown(r.nbits_then_unsigned()); };
// The width is captured by value because the returned function outlives this call.
std::function<std::string(BitReader&)> vbn_op(std::uint32_t n) {
    return [n](BitReader& r) { return shown(r.integer_vbn(n)); };
}

std::string ones(int n) { return std::string(n, '1'); }
std::string zeros(int n) { return std::string(n, '0'); }

TEST(PrcBitReader, ReadsEachFormAndConsumesExactlyItsBits) {
    // Each byte follows a 1 bit, least significant byte first: 1 + 2*256 + 3*65536 + 4*16777216 =
    // 67305985. A 0 bit must end the number, which makes 4*9 + 1 = 37 bits.
    const std::string four_bytes = "1 00000001 1 00000010 1 00000011 1 00000100";
    // For signed integers the top bit of the last byte sent is the sign, so a lone 11111111 is -1
    // while 255 needs a second, zero byte. A field that is cut short is not consumed: "uint
    // missing byte" stops at 1, just after the continuation bit.
    const std::vector<Case> cases = {
        {"uint 0", "0 1111", uint_op, "0", 1},
        {"int 0", "0 1111", int_op, "0", 1},
        {"absent string", "0 1111", string_op, "absent", 1},
        {"uint one byte", "1 11111111 0", uint_op, "255", 10},
        {"uint two bytes", "1 00000001 1 00000010 0", uint_op, "513", 19},
        {"uint four bytes", four_bytes + " 0", uint_op, "67305985", 37},
        {"uint fifth continuation", four_bytes + " 1", uint_op,
         "error: malformed PRC: UnsignedInteger over 32 bits", 37},
        {"uint missing byte", "1 1111", uint_op, "error: PRC data truncated while reading a bit field", 1},
        {"uint missing continuation", "1 11111111", uint_op, "error: PRC data truncated while reading a bit", 9},
        {"int one byte negative", "1 11111111 0", int_op, "-1", 10},
        {"int two bytes", "1 11111111 1 00000000 0", int_op, "255", 19},
        {"int three bytes sign", "1 00000000 1 00000000 1 10000000 0", int_op, "-8388608", 28},
        {"int four bytes unchanged", "1 11111111 1 11111111 1 11111111 1 01111111 0", int_op, "2147483647", 37},
        {"int four bytes top bit", "1 00000000 1 00000000 1 00000000 1 10000000 0", int_op, "-2147483648", 37},
        {"int fifth continuation", four_bytes + " 1", int_op, "error: malformed PRC: Integer over 32 bits", 37},
        {"vbn 0 reads nothing", "1", vbn_op(0), "0", 0},
        {"vbn 1 sign only", "1", vbn_op(1), "0", 1},
        {"vbn 4 negative", "1 101", vbn_op(4), "-5", 4},
        {"vbn 33 largest", "0 " + ones(32), vbn_op(33), "4294967295", 33},
        {"vbn 33 smallest", "1 " + ones(32), vbn_op(33), "-4294967295", 33},
        {"vbn 34 refused", "0 " + ones(40), vbn_op(34), "error: malformed PRC: 33-bit field", 1},
        {"vbn short", "0 11", vbn_op(5), "error: PRC data truncated while reading a bit field", 1},
        {"vbn no sign", "", vbn_op(3), "error: PRC data truncated while reading a bit", 0},
        {"byte unaligned", "1 10100101", [](BitReader& r) {
             (void)r.bit();
             return shown(r.byte());
         }, "165", 9},
        {"byte with 7 left", "1111111", byte_op, "error: PRC data truncated while reading a bit field", 0},
        {"bit on nothing", "", bit_op, "error: PRC data truncated while reading a bit", 0},
        {"nbits", "00011 101", nbits_op, "5", 8},
        {"nbits 0", "00000", nbits_op, "0", 5},
        {"nbits no width", "0001", nbits_op, "error: PRC data truncated while reading a bit field", 0},
        {"nbits short value", "00101 11", nbits_op, "error: PRC data truncated while reading a bit field", 5},
        {"float", "00000000 00000000 10000000 00111111", [](BitReader& r) { return shown(r.float_as_bytes()); },
         "3ff0000000000000", 32},
        {"empty string", "1 0", string_op, "\"\"", 2},
        {"string", "1 1 00000010 0 01100001 01100010", string_op, "\"ab\"", 27},
        {"string past the bits", "1 1 00000101 0 01100001 01100010", string_op,
         "error: PRC data truncated while reading a String", 11},
        {"string invalid UTF-8", "1 1 00000011 0 11111111 01100001 11000011", string_op,
         "\"\xEF\xBF\xBD" "a\xEF\xBF\xBD\"", 35},
    };
    for (const auto& c : cases) {
        // Aligning at the end makes the last text bit the last bit of the stream. With zeros
        // behind it, "byte with 7 left" would find its eighth bit and the truncation cases would
        // not truncate.
        const Bits b = bits_of(c.bits, true);
        BitReader r = reader_at(b);
        EXPECT_EQ(c.op(r), c.expected) << c.name;
        // The position includes the leading padding that `reader_at` stepped over, so that is
        // taken off first.
        EXPECT_EQ(r.position() - b.count, c.consumed) << c.name;
    }
}

TEST(PrcBitReader, NeverReadsPastItsBytes) {
    // Every form over every prefix of a stream of ones: each read either
    // succeeds within the bytes or reports a truncation.
    const std::vector<std::uint8_t> all(8, 0xFF);
    const std::vector<std::function<std::string(BitReader&)>> ops = {
        uint_op, int_op, string_op, byte_op, bit_op, nbits_op, vbn_op(33),
        [](BitReader& r) { return shown(r.float_as_bytes()); },
        [](BitReader& r) { return shown(r.double_with(dovel_testing::prc::complete_double_table())); }};
    for (std::size_t n = 0; n <= all.size(); ++n) {
        // A copy of exactly n bytes, so that the allocation holds no further stream bytes behind
        // the prefix; n = 0 gives an empty stream.
        const std::vector<std::uint8_t> bytes(all.begin(), all.begin() + n);
        for (const auto& op : ops) {
            BitReader r(std::span(bytes.data(), n));
            const std::string out = op(r);
            // Holds after failures as well as successes: a failed read may not leave the position
            // beyond the end.
            EXPECT_LE(r.position(), 8 * n);
            if (out.starts_with("error: ")) {
                // Both kinds of failure are legitimate on a stream of ones. From n = 5 on,
                // `unsigned_integer` finds a fifth continuation bit after 36 bits and reports a
                // malformed number, not a truncation.
                EXPECT_TRUE(out.find("truncated") != std::string::npos ||
                            out.find("malformed") != std::string::npos)
                    << out;
            }
        }
    }
}

TEST(PrcBitReader, BudgetsStartFullAndPassOn) {
    const std::vector<std::uint8_t> bytes(4);
    BitReader r(bytes);
    EXPECT_EQ(r.elements_left(), 16'777'216u);
    EXPECT_EQ(r.steps_left(), 4'194'304u);
    ASSERT_TRUE(r.charge_elements(16'777'000));
    // 16777216 - 16777000 leaves 216, so 217 is one too many. The refused charge must take
    // nothing, which the 216 carried into `next` confirms.
    auto over = r.charge_elements(217);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "PRC arrays decode past the 16777216-element ceiling");
    EXPECT_TRUE(r.take_step());
    BitReader next(bytes);
    next.take_budgets_of(r);
    EXPECT_EQ(next.elements_left(), 216u);
    EXPECT_EQ(next.steps_left(), 4'194'303u);
}

// Doubles with the complete table of the tests.
std::string read_double(std::string_view text, std::uint64_t* consumed = nullptr) {
    // Aligned at the end for the same reason as the integer cases: several texts stop in the
    // middle of a code, sign or mantissa.
    const Bits b = bits_of(text, true);
    BitReader r = reader_at(b);
    const auto v = r.double_with(dovel_testing::prc::complete_double_table());
    if (consumed) *consumed = r.position() - b.count;
    return shown(v);
}

// Callers with a hexadecimal literal wrap it in std::uint64_t, because a plain signed literal
// would convert equally well to either overload and the call would be ambiguous.
std::string pattern(std::uint64_t p) { return fmt::format("{:016x}", p); }
std::string pattern(double d) { return pattern(std::bit_cast<std::uint64_t>(d)); }

TEST(PrcDouble, DecodesTheTellingCodes) {
    struct DoubleCase {
        const char* name;
        std::string bits;
        std::string expected;
        std::uint64_t consumed;
    };
    // In "E 6 then a byte", 1000 gives exponent 1022, 0 the sign and 1 announces a mantissa. The
    // nibble 0101 completes byte B6 as E5, 0 110 is a back-reference with offset 6 that repeats E5
    // down to B1, and the last eight bits are B0 = 77. That is 4 + 1 + 1 + 4 + 4 + 8 = 22 bits.
    const std::vector<DoubleCase> cases = {
        {"01 is +0 without a sign", "01 1", pattern(0.0), 2},
        {"0000 negated", "0000 1", pattern(-1.0), 5},
        {"0000", "0000 0", pattern(1.0), 5},
        {"1111", "1111 0", pattern(0.001), 5},
        {"10110", "10110 0", pattern(0.002), 6},
        {"exponent 1022 no mantissa", "1000 0 0", pattern(0.5), 6},
        {"exponent 1022 negative", "1000 1 0", pattern(-0.5), 6},
        {"exponent 1023", "10011 0 0", pattern(1.0), 7},
        {"exponent 1024", "11011 0 0", pattern(2.0), 7},
        {"E 0 copies B6 down", "1000 0 1 0000 0000", pattern(std::uint64_t{0x3FE0E0E0E0E0E0E0}), 14},
        {"E 6 then a byte", "1000 0 1 0101 0110 01110111", pattern(std::uint64_t{0x3FE5E5E5E5E5E577}), 22},
        {"literal bytes to B0", "1000 1 1 1111 1 00000001 1 00000010 1 00000011 1 00000100 1 00000101 1 00000110",
         pattern(std::uint64_t{0xBFEF010203040506}), 64},
        {"back-reference past the value", "1000 0 1 0000 0101",
         "error: malformed PRC: Double back-reference past the value", 14},
        {"offset 7", "1000 0 1 0000 0111", "error: malformed PRC: Double mantissa offset 7", 14},
        {"mantissa nibble short", "1000 0 1 000", "error: PRC data truncated while reading a bit field", 6},
        {"mantissa offset short", "1000 0 1 0000 0 00", "error: PRC data truncated while reading a bit field", 11},
        {"no sign bit", "0000", "error: PRC data truncated while reading a bit", 4},
        {"empty", "", "error: PRC data truncated while reading a bit", 0},
    };
    for (const auto& c : cases) {
        std::uint64_t consumed = 0;
        const std::string got = read_double(c.bits, &consumed);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

TEST(PrcDouble, BackReferenceAtTwoCopiesB7) {
    std::uint64_t consumed = 0;
    // After the nibble, three literals fill B5 to B3. Offset 5 at B2 then reaches back to B7, 3F,
    // and offset 0 repeats that byte through B1 and B0. The same offset 5 directly after the
    // nibble would point past the value, which is the failing case above.
    const std::string got = read_double("1000 0 1 0000 1 00010001 1 00100010 1 00110011 0 101 0 000", &consumed);
    EXPECT_EQ(got, pattern(std::uint64_t{0x3FE0112233'3F3F3F}));
    EXPECT_EQ(consumed, 6u + 4 + 27 + 8);
}

TEST(PrcDoubleTable, ValidatesItsRows) {
    const auto& complete = dovel_testing::prc::complete_double_rows();
    EXPECT_EQ(Table::build(complete).size(), 2077u);
    // An empty table is how `build` reports rows it refuses.
    auto without = [&](std::vector<Row> rows) { return Table::build(rows).empty(); };
    std::vector<Row> short_one(complete.begin(), complete.end() - 1);
    std::vector<Row> twice = complete;
    // Overwriting the last row keeps the count at 2077, so this table and the ones below are not
    // refused merely for having too few rows.
    twice.back() = twice.front();
    std::vector<Row> prefix = complete;
    prefix.back() = Row{3, 0b010, EntryKind::Value, 0};  // below 01
    std::vector<Row> too_long = complete;
    too_long.back().length = 23;
    std::vector<Row> zero_length = complete;
    zero_length.back() = Row{0, 0, EntryKind::Value, 0};
    std::vector<Row> code_outside = complete;
    // 111 needs three bits but the row claims two.
    code_outside.back() = Row{2, 0b111, EntryKind::Value, 0};
    EXPECT_TRUE(without(short_one)) << "2,076 entries";
    EXPECT_TRUE(without(twice)) << "a key twice";
    EXPECT_TRUE(without(prefix)) << "a prefix";
    EXPECT_TRUE(without(too_long)) << "length 23";
    EXPECT_TRUE(without(zero_length)) << "length 0";
    EXPECT_TRUE(without(code_outside)) << "code beyond its length";
    // The telling rows on their own do not make a full table, so they are refused as well; the
    // next test uses this to obtain an empty one.
    EXPECT_TRUE(Table::build(dovel_prc::double_table::telling_rows()).empty());
    // The test table is a complete prefix code: lengths sum to exactly 1.
    long double kraft = 0;
    // A code of length L covers 2^-L of all bit sequences, for instance a quarter for 01. The
    // lengths are at most 22, so each term and the sum are exact in a long double and can be
    // compared with ==.
    for (const auto& r : complete) kraft += std::ldexp(1.0L, -static_cast<int>(r.length));
    EXPECT_EQ(kraft, 1.0L);
}

TEST(PrcDoubleTable, ATableThatFailsValidationFailsEveryDouble) {
    const Table empty = Table::build(dovel_prc::double_table::telling_rows());
    // Each text has at least 22 bits, so the failure comes from the missing code and not from
    // truncation. The first two begin with 01 and 0000, codes the complete table does decode.
    for (const char* text : {"01 0000000000000000000000", "0000 1 000000000000000000", "1111111111111111111111 1"}) {
        const Bits b = bits_of(text);
        BitReader r(b.bytes);
        auto v = r.double_with(empty);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().message(), "PRC Double: no code matches the next 22 bits");
        // The 22 bits tried count as consumed even though none of them matched a code.
        EXPECT_EQ(r.position(), 22u);
    }
    // The build's own table: without its data file it holds the telling rows
    // only, and no double reads.
    const Bits b = bits_of("01 " + zeros(30));
    BitReader r(b.bytes);
    auto v = r.double_();
    // Which branch runs depends on whether the process's table loaded, so the test passes in both
    // kinds of build.
    if (Table::process().empty()) {
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().kind(), PrcError::Kind::DoubleCode);
    } else {
        EXPECT_EQ(Table::process().size(), 2077u);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, 0.0);
    }
}

TEST(PrcDoubleTable, TheFirstBitsLookupAgreesWithBitByBitLookup) {
    constexpr unsigned k = Table::kFirstBits;
    // The process's table may be empty; then `find` gives nothing and `first` must report length 0
    // for every index.
    for (const Table* table : {&dovel_testing::prc::complete_double_table(), &Table::process()}) {
        for (std::uint32_t bits = 0; bits < (1u << k); ++bits) {
            std::uint32_t length = 0;
            const dovel_prc::double_table::Entry* found = nullptr;
            for (std::uint32_t l = 1; l <= k && found == nullptr; ++l) {
                // Shifting by k - l keeps the top l bits, the ones that come first in the stream.
                // In a prefix code at most one length can match, so stopping at the first hit
                // loses nothing.
                found = table->find(l, bits >> (k - l));
                if (found) length = l;
            }
            const auto& first = table->first(bits);
            // When no code fits in k bits, `length` is still 0, and `first` must mark such an
            // index the same way.
            ASSERT_EQ(first.length, length) << bits;
            if (found) {
                EXPECT_EQ(first.entry.bits, found->bits) << bits;
                EXPECT_EQ(first.entry.kind, found->kind) << bits;
            }
        }
    }
}

TEST(PrcDoubleTable, EveryTwentyTwoBitsBeginWithACode) {
    std::mt19937 rng(7);
    const auto& table = dovel_testing::prc::complete_double_table();
    for (int i = 0; i < 20000; ++i) {
        // The mask keeps 22 bits, the longest code length. The generator's fixed seed makes a
        // failing pattern repeatable.
        const std::uint32_t bits = rng() & 0x3FFFFF;
        bool found = false;
        for (std::uint32_t len = 1; len <= 22 && !found; ++len) found = table.find(len, bits >> (22 - len)) != nullptr;
        EXPECT_TRUE(found) << bits;
    }
}

// ICU's conversion with U+FFFD for each invalid sequence, as the oracle.
std::string icu_replacing(const std::string& s) {
    // UTF-8 never yields more UTF-16 units than it has bytes, even with one replacement per
    // invalid byte; the extra unit is for the terminator.
    std::vector<UChar> u(s.size() + 1);
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(u.data(), static_cast<int32_t>(u.size()), &n, s.data(), static_cast<int32_t>(s.size()),
                         0xFFFD, nullptr, &err);
    // One UTF-16 unit becomes at most three bytes of UTF-8, U+FFFD included, plus the terminator.
    std::string out(n * 3 + 1, '\0');
    int32_t m = 0;
    // ICU functions return at once when handed a failure code, so the status is cleared before the
    // second call.
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &m, u.data(), n, &err);
    out.resize(m);
    return out;
}

TEST(PrcRoundTrip, RandomValuesReadBackBitExact) {
    constexpr int kCount = 100'000;
    std::mt19937_64 rng(2027);
    BitWriter w;
    std::vector<std::uint32_t> uints;
    std::vector<std::int32_t> ints;
    std::vector<std::pair<std::int64_t, std::uint32_t>> vbns;
    for (int i = 0; i < kCount; ++i) {
        const unsigned bytes = i % 5;  // every continuation length
        // Zero bytes is a case of its own because shifting a 64-bit value by 64 is undefined.
        // Otherwise the shift leaves the given number of bytes, so bytes = 1 gives 0 to 255.
        const auto u = static_cast<std::uint32_t>(bytes == 0 ? 0 : rng() >> (64 - 8 * bytes));
        uints.push_back(u);
        w.unsigned_integer(u);
        // The shift is done unsigned so that zeros come in from the top, leaving 32, 24, 16 or 8
        // significant bits in turn.
        const auto s = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng()) >> (8 * (i % 4)));
        ints.push_back(i % 2 ? s : -s);
        w.integer(ints.back());
        // Widths 0 to 33, the whole range the reader accepts; 34 is refused.
        const auto n = static_cast<std::uint32_t>(i % 34);
        // One bit of the width is the sign, so n = 33 leaves 32 bits of magnitude. Widths 0 and 1
        // have no magnitude bits and must give 0; they would also make the shift count invalid.
        const std::int64_t magnitude = n <= 1 ? 0 : static_cast<std::int64_t>(rng() >> (64 - (n - 1)));
        vbns.push_back({rng() & 1 ? -magnitude : magnitude, n});
        w.integer_vbn(vbns.back().first, n);
    }
    BitReader r(w.data());
    // Reads must follow the order of the writes. One bit too many or too few would put every later
    // value out of step, so the final position check covers the whole stream.
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(*r.unsigned_integer(), uints[i]) << i;
        ASSERT_EQ(*r.integer(), ints[i]) << i;
        ASSERT_EQ(*r.integer_vbn(vbns[i].second), vbns[i].first) << i;
    }
    EXPECT_EQ(r.position(), w.size_bits());
}

TEST(PrcRoundTrip, RandomStringsReadBackAsICUReplacesThem) {
    std::mt19937 rng(11);
    BitWriter w;
    std::vector<std::optional<std::string>> strings;
    for (int i = 0; i < 100'000; ++i) {
        if (i % 10 == 0) {
            strings.push_back(std::nullopt);
        } else {
            // Lengths run from 0 to 11, so empty strings occur beside the absent ones.
            std::string s(rng() % 12, '\0');
            // Two thirds of the strings take arbitrary bytes, which are often invalid UTF-8; the
            // rest stay in ASCII, 0x20 to 0x79, and must come back unchanged.
            for (auto& c : s) c = static_cast<char>(i % 3 ? rng() % 256 : 0x20 + rng() % 90);
            strings.push_back(s);
        }
        w.string(strings.back());
        if (i % 7 == 0) w.bit(true);  // unaligned strings too
    }
    BitReader r(w.data());
    for (int i = 0; i < 100'000; ++i) {
        auto s = r.string();
        ASSERT_TRUE(s) << i;
        ASSERT_EQ(s->has_value(), strings[i].has_value()) << i;
        if (strings[i]) {
            ASSERT_EQ(**s, icu_replacing(*strings[i])) << i;
        }
        // Must use the same condition as the writing loop, or the extra bit would be taken for the
        // start of the next string.
        if (i % 7 == 0) {
            ASSERT_TRUE(*r.bit());
        }
    }
    EXPECT_EQ(r.position(), w.size_bits());
}

TEST(PrcRoundTrip, DoublesOfEveryExponentReadBackBitExact) {
    std::mt19937_64 rng(5);
    const auto& table = dovel_testing::prc::complete_double_table();
    std::vector<std::uint64_t> patterns;
    for (const auto& row : dovel_testing::prc::complete_double_rows()) {
        if (row.kind == EntryKind::Value) {
            patterns.push_back(row.payload);
            // Flipping bit 63 adds the negative of each value that has a code of its own.
            patterns.push_back(row.payload ^ (std::uint64_t{1} << 63));
        }
    }
    // Code 01 carries no sign, so -0.0 cannot be written with it. Comparing by == would miss a
    // lost sign, since -0.0 equals 0.0.
    patterns.push_back(std::bit_cast<std::uint64_t>(-0.0));
    patterns.push_back(std::bit_cast<std::uint64_t>(std::numeric_limits<double>::denorm_min()));
    patterns.push_back(std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()));
    patterns.push_back(std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max()));
    for (int i = 0; i < 100'000; ++i) {
        // Cycles through all 2048 exponent fields, zero and the all-ones one included, about 48
        // times each.
        const std::uint64_t e = static_cast<std::uint64_t>(i % 2048);
        std::uint64_t mantissa = rng() & ((std::uint64_t{1} << 52) - 1);
        if (i % 3 == 1) {
            // Bytes from a small alphabet, so that back-references occur.
            mantissa = 0;
            // Each byte is 00, 11 or 22, so equal bytes often lie close together. Seven bytes make
            // 56 bits, and the mask below cuts off the top four.
            for (int k = 0; k < 7; ++k) mantissa = mantissa << 8 | ((rng() % 3) * 0x11);
            mantissa &= (std::uint64_t{1} << 52) - 1;
        }
        if (i % 3 == 2) mantissa &= ~std::uint64_t{0xFFFFFF};  // trailing zero bytes
        // With this bit set the mantissa is never zero, so these values are quiet NaNs and not
        // infinities.
        if (e == 2047) mantissa |= std::uint64_t{1} << 51;       // the exponent entry's quiet bit
        patterns.push_back((rng() & 1) << 63 | e << 52 | mantissa);
    }
    BitWriter w;
    for (const auto p : patterns) ASSERT_TRUE(w.double_(std::bit_cast<double>(p))) << pattern(p);
    BitReader r(w.data());
    for (const auto p : patterns) {
        auto d = r.double_with(table);
        ASSERT_TRUE(d) << pattern(p) << ": " << d.error().message();
        // Compared as bit patterns because a NaN is unequal even to itself.
        ASSERT_EQ(pattern(*d), pattern(p));
    }
    EXPECT_EQ(r.position(), w.size_bits());
}

}  // namespace bits_tests
