/*
 * Feeds small texts and byte buffers to Lexer and to parse_indirect_in, then compares the objects,
 * exact error messages, byte positions and object counts that come back. Most lexer tests go
 * through ok or error_of, which wrap parse, and parse starts a new Lexer at byte 0 for each text;
 * tests that need the position, the count or a second read build their own Lexer. The
 * indirect-object tests go through a helper that puts the text in a shared buffer, because stream
 * data can be a range of that buffer. Where a table of answers is not enough, results are checked
 * against a second way of reading: strtod, a plain hex decoder, or each element read alone.
 */
#include "cos/parser.h"
#include "cos/parse_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

namespace dovel_cos::parser {
namespace {

using object::Array;
using object::Dict;
using object::Object;
using object::ObjRef;
using object::PdfString;

// The view borrows the characters of s, so the text has to outlive the Lexer or parse result that
// still reads it. The cast changes only the element type; the length is carried along, so NUL
// bytes inside a text survive.
ByteView bv(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Reads one object and stops, so text after it is not reported: "1 2" parses to 1. The Lexer dies
// here and its pos and count with it, which is why tests of those two make their own.
std::expected<Object, CosError> parse(std::string_view s) {
    Lexer lx(bv(s), 0);
    return lx.object();
}

// A failed parse is recorded without ending the test and a null object is returned in place of a
// value. The recorded failure matters for cases whose expected value is itself null, since the
// comparison after it would pass.
Object ok(std::string_view s) {
    auto r = parse(s);
    EXPECT_TRUE(r.has_value()) << s << ": " << (r ? "" : r.error().message());
    return r ? *r : Object();
}

// Input that parses although a failure was expected gives "(parsed)", so the mismatch shows up in
// the comparison instead of error() being called on a result that holds a value.
std::string error_of(std::string_view s) {
    auto r = parse(s);
    return r ? std::string("(parsed)") : r.error().message();
}

// The bytes are copied by length, so a caller that passes a sized string can include NULs. A bare
// literal is cut at its first NUL when it becomes a string_view.
Object str(std::string_view s, bool hex = false) {
    return Object(PdfString(std::vector<std::uint8_t>(s.begin(), s.end()), hex));
}

// Taking a list of Object lets plain values convert on the way in, so arr({1, 2.5}) builds an
// integer and a real without naming Object twice.
Object arr(std::initializer_list<Object> items) { return Object(Array(items)); }

TEST(Lexer, ParsesEachKindOfValue) {
    struct Case {
        const char* input;
        Object expected;
    };
    // The reference cases fix what happens to odd generations: 70000 does not fit 16 bits and
    // becomes 65535, while 99999999999, which does not even fit 32 bits, becomes 0. A minus sign
    // on either number means there is no reference at all, so "1 -2 R" is just the integer 1.
    // Comments may stand between the three parts of a reference, with or without a blank before
    // them.
    const Case cases[] = {
        {"null", Object()},
        {"true", Object(true)},
        {"false", Object(false)},
        {"42", Object(42)},
        {"-17", Object(-17)},
        {"3.25", Object(3.25)},
        {"/Name", Object::name("Name")},
        {"(abc)", str("abc")},
        {"<616263>", str("abc", true)},
        {"[1 2 R]", arr({Object(ObjRef{1, 2})})},
        {"[1 /A (x)]", arr({Object(1), Object::name("A"), str("x")})},
        {"% comment\n  7", Object(7)},
        {"12 0 R", Object(ObjRef{12, 0})},
        {"1 %c\n0 R", Object(ObjRef{1, 0})},
        {"1%c\n0 R", Object(ObjRef{1, 0})},
        {"[1%c\n0%d\nR/N]", arr({Object(ObjRef{1, 0}), Object::name("N")})},
        {"<</A 1%c\n0 R/B 2/C/N/D 3.5>>",
         Object(Dict::from_pairs({{"A", Object(ObjRef{1, 0})}, {"B", 2}, {"C", Object::name("N")}, {"D", 3.5}}))},
        {"1(s)", Object(1)},
        {"5 70000 R", Object(ObjRef{5, 65535})},
        {"5 99999999999 R", Object(ObjRef{5, 0})},
        {"1 -2 R", Object(1)},
        {"-1 0 R", Object(-1)},
        {"1 2", Object(1)},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.input), c.expected) << c.input;
}

// After an integer the lexer has to look ahead for a second integer and a lone R before it knows
// whether it has a reference. When that fails it must go back, or the second number would be lost.
TEST(Lexer, ReferenceLookAheadRestoresPosition) {
    Lexer lx(bv("1 2 Rx"), 0);
    EXPECT_EQ(*lx.object(), Object(1));
    // Only the "1" is consumed; the blank, the 2 and "Rx" are still to be read.
    EXPECT_EQ(lx.pos, 1u);
    // In an array the same text yields 1, then 2, and only then meets "Rx" as an element of its
    // own, at byte 5.
    EXPECT_EQ(error_of("[1 2 Rx]"), "syntax error at byte 5: unexpected keyword \"Rx\"");
    // 4294967296 is 2^32, one more than a 32-bit object number can hold, so the text is two
    // integers followed by a stray R at byte 14. The next check takes the largest number that
    // still fits.
    EXPECT_EQ(error_of("[4294967296 0 R]"), "syntax error at byte 14: unexpected keyword \"R\"");
    EXPECT_EQ(ok("[4294967295 0 R]"), arr({Object(ObjRef{4294967295u, 0})}));
}

// Number reading is lenient, and what it accepts differs between integers and reals; the tables
// here and in BadNumbers have to be read together.
TEST(Lexer, Numbers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* input;
        Object expected;
    };
    // Two signs are accepted and a minus among them counts, so "+-5" is -5, but three signs before
    // a decimal give 0.0. Reading a decimal stops at what does not belong: "1.2.3" is 1.2, and
    // "1.5e+" drops the exponent that has no digits. A digit run too large for 64 bits turns into
    // a real, as 99999999999999999999 becomes 1e20.
    const Case cases[] = {
        {"--5", Object(-5)},      {"+-5", Object(-5)},      {"++5", Object(5)},
        {"1e5", Object(100000.0)}, {"99999999999999999999", Object(1e20)},
        {"-inf", Object(-inf)},   {"Infinity", Object()},   // a keyword, see below
        {".5", Object(0.5)},      {"-.5", Object(-0.5)},    {".", Object(0.0)},
        {"-.", Object(0.0)},      {"1.5abc", Object(1.5)},  {"1.2.3", Object(1.2)},
        {"--1.5", Object(-1.5)},  {"---5.5", Object(0.0)},  {"+1.5", Object(1.5)},
        {"5.", Object(5.0)},      {"1.5e3", Object(1500.0)}, {"1.5e", Object(1.5)},
        {"1.5e+", Object(1.5)},   {"2.5E-1x", Object(0.25)}, {"-0", Object(0)},
    };
    for (const auto& c : cases) {
        // "Infinity" without a sign is a keyword and fails to parse, so ok would record a failure;
        // its error message is checked after the loop instead.
        if (std::string_view(c.input) == "Infinity") continue;
        EXPECT_EQ(ok(c.input), c.expected) << c.input;
    }
    EXPECT_TRUE(std::isinf(*ok("-inf").as_f64()));
    // NaN is unequal to itself, so this case cannot be a row of the table and is tested with
    // isnan.
    EXPECT_TRUE(std::isnan(*ok("-nan").as_f64()));
    EXPECT_EQ(error_of("Infinity"), "syntax error at byte 0: unexpected keyword \"Infinity\"");
}

TEST(Lexer, DecimalsRoundAsTheCLibraryDoes) {
    // Plain decimals on both sides of the limits of exact conversion: 19
    // digits, a mantissa of 2^53, 22 fraction digits. Each must give the
    // double strtod gives, alone and inside an array.
    const char* inputs[] = {
        "0.1", "0.3", "-0.0", "12.500000", "-2.25", "3.14159265358979", "0.000000000000000001",
        "123456789012345.6", "9007199254740992.0", "9007199254740993.0", "0.9007199254740991",
        "0.9007199254740993", "1234567890123456789.5", "1.0000000000000000000000",
        "0.0000000000000000000001", "0.00000000000000000000001", "1e-5", "17976931348623157.0",
        "4.35", "-0.000000000000000000000001", "99999999999999999.9", "2.2250738585072014",
    };
    for (const char* input : inputs) {
        // strtod is the reference for correct rounding. For example, 9007199254740993.0 is 2^53 +
        // 1, which no double holds, and the tie goes to the even neighbour 9007199254740992.
        const double want = std::strtod(input, nullptr);
        Object got = ok(input);
        // A decimal point makes the value Real even when it is whole, as in 9007199254740992.0.
        ASSERT_EQ(got.kind(), Object::Kind::Real) << input;
        EXPECT_EQ(*got.as_f64(), want) << input;
        // 0.0 and -0.0 compare equal, so the sign needs a check of its own for "-0.0".
        EXPECT_EQ(std::signbit(*got.as_f64()), std::signbit(want)) << input;
        // Read again as an array element, where numbers may be handled by other code than a number
        // standing alone; both must give the same object.
        Object in_array = ok(std::string("[") + input + "]");
        ASSERT_EQ(in_array.as_array()->size(), 1u) << input;
        EXPECT_EQ((*in_array.as_array())[0], got) << input;
    }
}

// The value of a number text as the general reading gives it: a leading
// plus sign keeps the text off every shortcut and reads the same number.
std::uint64_t general_bits(std::string_view text) {
    Object o = ok("+" + std::string(text));
    // The bits are compared rather than the values so that -0.0 and 0.0 count as different. A text
    // that gives no number yields 0 here, after ok has recorded any parse failure.
    return o.as_f64() ? std::bit_cast<std::uint64_t>(*o.as_f64()) : 0;
}

TEST(Lexer, PlainDecimalsReadAsTheGeneralReadingDoes) {
    // Long digit runs (17 significant digits, as shortest round-trip texts
    // have; more than 19; mantissas past 2^53), values that overflow or
    // underflow, and texts that are not plain decimals at all.
    std::vector<std::string> inputs = {
        "37.996668332936565", "-45.588510772084064", "55.991472060830105", "0.1000000000000000055511151231257827",
        "9007199254740993.5", "-9007199254740993.25", "123456789012345678.9", "12345678901234567890.5",
        "0.30000000000000004", "2.2250738585072011", "4.9406564584124654e-324", "1.7976931348623157",
        "99999999999999999999999999.99999999999999999999", "-0.00000000000000000000000000000000000001",
        "7.0000000000000000000000000001", "6.99999999999999999999999999999", "0.5000000000000000000000000001",
        "1.5e3", "-1.2.3", "12345678901234567890123", "--37.996668332936565", "0000000000000000000000000.5",
    };
    // A 1 with 400 zeros behind it is far above the largest double, about 1.8e308, so this and its
    // negative test overflow from a text without an exponent.
    inputs.push_back("1" + std::string(400, '0') + ".5");
    inputs.push_back("-1" + std::string(400, '0') + ".5");
    // The value is 1e-401, below the smallest double above zero, so it underflows.
    inputs.push_back("0." + std::string(400, '0') + "1");
    // With 320 zeros after the point the value is about 4.94e-321. That is still representable,
    // but only as a subnormal number with few significant bits, where rounding differs from the
    // normal range.
    inputs.push_back("0." + std::string(320, '0') + "4940656458412465");
    // The seed is fixed, so a failing input turns up again on the next run.
    std::mt19937_64 random(20261229);
    for (int i = 0; i < 2000; ++i) {
        // The exponent runs from -30 to 49, which gives both small fractions and values with a
        // long whole part.
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 80) - 30);
        // Shifting by 11 keeps 53 random bits, and dividing by 2^53 maps them to [0, 1) exactly.
        // Subtracting 0.5 makes about half of the values negative, and the scale then stretches
        // them to at most 2^48 in size.
        const double v = (static_cast<double>(random() >> 11) / 9007199254740992.0 - 0.5) * scale;
        // "{}" prints the shortest text that reads back to the same double, which often has 16 or
        // 17 significant digits.
        inputs.push_back(fmt::format("{}", v));
        // Between 0 and 24 fraction digits are printed. With 0 the text has no point at all and is
        // read as an integer, so such texts join the mix too.
        inputs.push_back(fmt::format("{:.{}f}", v, static_cast<int>(random() % 25)));
    }
    for (const std::string& input : inputs) {
        Object got = ok(input);
        ASSERT_TRUE(got.as_f64()) << input;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*got.as_f64()), general_bits(input)) << input;
        // strtod is consulted only for texts it reads by the same rules. Integers are left out
        // because "-0" is the integer 0 here but negative zero to strtod; a minus after the first
        // character leaves out "--37.9…", of which strtod reads nothing; a second point leaves out
        // "-1.2.3". Without any point, npos + 1 wraps to 0 and the second search finds nothing
        // either, so an exponent-only text is kept.
        if (input.find_first_of("e.") != std::string::npos && input.find('-', 1) == std::string::npos &&
            input.find(".", input.find('.') + 1) == std::string::npos) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*got.as_f64()),
                      std::bit_cast<std::uint64_t>(std::strtod(input.c_str(), nullptr)))
                << input;
        }
        // The 1 after the input makes the array reader look past the number at another one, as it
        // must to rule out a reference.
        Object in_array = ok("[" + input + " 1]");
        ASSERT_EQ(in_array.as_array()->size(), 2u) << input;
        EXPECT_EQ((*in_array.as_array())[0], got) << input;
    }
}

TEST(Lexer, IntegersAtTheDigitLimits) {
    struct Case {
        const char* input;
        Object expected;
    };
    // Eighteen digits fit a signed 64-bit integer whatever they are; nineteen may or may not.
    // 9223372036854775807 is the last that fits, and one more becomes the real 2^63. In a
    // reference the value counts, not the spelling: "-0 0 R" names object 0 and "0012 0 R" object
    // 12, while "-12 0 R" stays the integer -12. The last row yields its first number only, since
    // 2^32 cannot start a reference.
    const Case cases[] = {
        {"999999999999999999", Object(std::int64_t{999999999999999999})},
        {"-999999999999999999", Object(std::int64_t{-999999999999999999})},
        {"9223372036854775807", Object(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", Object(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", Object(9223372036854775808.0)},
        {"-0 0 R", Object(ObjRef{0, 0})},
        {"-12 0 R", Object(-12)},
        {"0012 0 R", Object(ObjRef{12, 0})},
        {"4294967296 0 7 0 R", Object(std::int64_t{4294967296})},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.input), c.expected) << c.input;
}

// Integers are stricter than decimals: "---5" and "12abc" fail here, while "---5.5" and "1.5abc"
// are read as numbers. The message quotes the whole token and gives the byte where it starts.
TEST(Lexer, BadNumbers) {
    EXPECT_EQ(error_of("---5"), "syntax error at byte 0: bad number \"---5\"");
    // Leading blanks are passed over first, so the position is that of the minus sign and not 0.
    EXPECT_EQ(error_of("  -"), "syntax error at byte 2: bad number \"-\"");
    EXPECT_EQ(error_of("+"), "syntax error at byte 0: bad number \"+\"");
    EXPECT_EQ(error_of("12abc"), "syntax error at byte 0: bad number \"12abc\"");
    EXPECT_EQ(error_of("1-2"), "syntax error at byte 0: bad number \"1-2\"");
    EXPECT_EQ(error_of("nanx"), "syntax error at byte 0: unexpected keyword \"nanx\"");
    EXPECT_EQ(error_of("-nanx"), "syntax error at byte 0: bad number \"-nanx\"");
    // A token that is not valid UTF-8 is not quoted, and the position reported is the one after
    // it, 2, rather than its start.
    EXPECT_EQ(error_of("1\xFF"), "syntax error at byte 2: bad number");
    EXPECT_EQ(error_of("1\x01\x22"), "syntax error at byte 0: bad number \"1\\u{1}\\\"\"");
}

TEST(Lexer, LiteralStrings) {
    struct Case {
        const char* input;
        const char* bytes;
    };
    // Octal escapes take at most three digits and keep the low eight bits: \400 is 256 and gives
    // 0, \777 is 511 and gives 0xFF, and \1234 is \123, the letter S, followed by a plain 4. CR LF
    // and a lone CR both become LF, and a backslash before a line end removes the line end. An
    // unknown escape drops only its backslash.
    const Case cases[] = {
        {"(a(b)c)", "a(b)c"},     {"(a\\)b)", "a)b"},    {"(\\101)", "A"},
        {"(\\400)", "\0"},        {"(\\777)", "\xFF"},   {"(\\x)", "x"},
        {"(\\9)", "9"},           {"(a\r\nb)", "a\nb"},  {"(a\rb)", "a\nb"},
        {"(a\\\nb)", "ab"},       {"(a\\\r\nb)", "ab"},  {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(\\0a)", "\0a"},        {"(\\1234)", "S4"},    {"(\\(\\\\)", "(\\"},
    };
    for (const auto& c : cases) {
        std::string_view in = c.input;
        // The expected bytes are C strings without a length, so the two that begin with NUL look
        // empty as a string_view. They are rebuilt with an explicit size: one byte for \400 and
        // two, NUL and "a", for \0a.
        std::string expected = std::string_view(c.bytes) == "\0" || in.starts_with("(\\0a")
                                   ? std::string(c.bytes, in.starts_with("(\\0a") ? 2 : 1)
                                   : std::string(c.bytes);
        EXPECT_EQ(ok(in), str(expected)) << in;
    }
    // An unterminated string is reported at the end of the input, not at its opening bracket; a
    // lone backslash at the end counts as part of the string, hence byte 5 in the next check.
    EXPECT_EQ(error_of("(abc"), "syntax error at byte 4: unterminated string");
    EXPECT_EQ(error_of("(abc\\"), "syntax error at byte 5: unterminated string");
}

TEST(Lexer, HexStrings) {
    EXPECT_EQ(ok("<41 42>"), str("AB", true));
    // A missing last digit counts as 0: 414 is read as 41 40, which is "A@".
    EXPECT_EQ(ok("<414>"), str("A@", true));
    EXPECT_EQ(ok("<ABC>"), str("\xAB\xC0", true));
    EXPECT_EQ(ok("<>"), str("", true));
    // The position is one past the bad byte: the percent sign is byte 3 and the message says 4.
    // For a string that never closes it is the length of the input.
    EXPECT_EQ(error_of("<41%>"), "syntax error at byte 4: invalid hex digit");
    EXPECT_EQ(error_of("<4"), "syntax error at byte 2: unterminated hex string");
}

// Hex strings as the lexer reads them, one byte at a time: the reference
// the lexer's decoding is checked against.
std::string reference_hex(std::string_view s) {
    // Decoded bytes and error texts are returned through the same string, so callers can compare
    // either outcome with one check. The input has to start with its opening bracket.
    std::string out;
    // Holds the first digit of a pair until the second arrives; -1 means that no digit is waiting.
    int high = -1;
    // Starts at 1 to step over the opening bracket.
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        // White space may stand anywhere, even between the two digits of one byte, and NUL counts
        // as white space. The waiting digit is kept across it.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0') continue;
        if (c == '>') {
            // A digit left without a partner becomes the high half of a last byte, so "<a>" gives
            // 0xA0.
            if (high >= 0) out.push_back(static_cast<char>(high << 4));
            return out;
        }
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        // Uses i + 1 because the lexer reports the position after the byte it has consumed.
        if (v < 0) return fmt::format("syntax error at byte {}: invalid hex digit", i + 1);
        if (high < 0) {
            high = v;
        } else {
            // For "41" the waiting 4 is shifted to 0x40 and joined with 1 to give 0x41, the letter
            // A.
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return fmt::format("syntax error at byte {}: unterminated hex string", s.size());
}

// Compares the lexer with reference_hex on hand-picked texts first and on random short ones after.
// Where parsing fails, the error message is compared in place of the bytes.
TEST(Lexer, HexStringsReadAsByteByByte) {
    // 4000 digits and one more make an odd count, so a long run also ends on a half byte.
    const std::string long_run = "<" + std::string(4000, 'a') + "F>";
    // The case with a NUL inside needs its length of 8 spelled out; as a plain literal it would
    // stop after "<41" and test something else.
    const std::string cases[] = {
        "<41 42>", "<4 1 4 2>", "<414>", "<4\n14>", "<  41>", "<41  >", "<a>", "<>", "< >", "<0>",
        "<ABCDEFabcdef0123456789>", "<41%>", "<4%1>", "<%41>", "<41 4%>", "<41g2>", "<4", "<", "<41",
        "<41 %", "<4%", std::string("<41\0 42>", 8), "<41\f42>", "<41\t4\r2>", "<4>>", "<41>42>", long_run,
        "<" + std::string(3001, '7') + ">", "<" + std::string(2000, '1') + "x" + std::string(10, '2') + ">",
    };
    for (const std::string& input : cases) {
        auto r = parse(input);
        // The null check keeps a result of the wrong kind from being dereferenced and turns it
        // into a readable mismatch.
        const std::string got = r ? [&] {
            const auto* s = r->as_string();
            return s ? std::string(s->bytes.begin(), s->bytes.end()) : std::string("(not a string)");
        }()
                                  : r.error().message();
        EXPECT_EQ(got, reference_hex(input)) << input.substr(0, 40);
        if (r) EXPECT_TRUE(r->as_string()->hex);
    }
    // Random digits, spaces and a few other bytes, with and without the end.
    std::mt19937 random(7);
    // The alphabet holds no opening bracket, so an input can never begin with "<<" and become a
    // dictionary. The loop below relies on that when it uses as_string without a check.
    const std::string_view alphabet = "0123456789abcdefABCDEF   \n\t\r\f>%gG";
    for (int round = 0; round < 2000; ++round) {
        std::string input = "<";
        const std::size_t length = random() % 40;
        // Two rounds in three leave off the last four characters, ">%gG", and so draw only digits
        // and white space. With those four in play most strings would end or fail after a few
        // bytes.
        for (std::size_t k = 0; k < length; ++k) input.push_back(alphabet[random() % (alphabet.size() - (round % 3 ? 4 : 0))]);
        if (round % 2) input.push_back('>');
        auto r = parse(input);
        const std::string got = r ? std::string(r->as_string()->bytes.begin(), r->as_string()->bytes.end())
                                  : r.error().message();
        EXPECT_EQ(got, reference_hex(input)) << input;
    }
}

// Long runs of digits are decoded many at a time: runs broken off at every
// place by white space, by a byte next to the digits' ranges or past 0x7F,
// after an even or an odd count of digits, read as byte by byte.
TEST(Lexer, HexStringsOfLongRunsReadAsByteByByte) {
    // Each byte sits at an edge of what counts as a digit: "/" and ":" enclose 0 to 9, "@" and "G"
    // enclose A to F, "`" and "g" enclose a to f. 0xC1 and 0xE6 are "A" and "f" with the top bit
    // set, which a decoder that ignores that bit would take for digits. The NUL entry needs its
    // explicit length of 1.
    const std::string breaks[] = {" ",    "\n",   "\r\n", std::string("\0", 1),
                                  "/",    ":",    "@",    "G",
                                  "`",    "g",    "\x80", "\xC1",
                                  "\xE6", "\x01", "%",    ">"};
    const std::string digits = "0123456789abcdefABCDEF";
    for (const std::string& b : breaks) {
        // Moves the break through the first hundred places, so it falls at each offset inside a
        // block of digits and after odd and even counts alike.
        for (std::size_t at = 0; at < 100; ++at) {
            std::string input = "<";
            for (std::size_t k = 0; k < 100; ++k)
                input.push_back(digits[(k * 7 + at) % digits.size()]);
            // The 1 skips the opening bracket, so exactly `at` digits stand before the break. When
            // the break is ">" the string ends there and the rest is not read.
            input.insert(1 + at, b);
            input += ">";
            auto r = parse(input);
            const std::string got =
                r ? std::string(r->as_string()->bytes.begin(), r->as_string()->bytes.end())
                  : r.error().message();
            // The break is printed as a number because several of them are not printable.
            EXPECT_EQ(got, reference_hex(input))
                << "break " << int(static_cast<unsigned char>(b[0])) << " at " << at;
        }
    }
    // Random long strings with few breaks, with and without the end.
    std::mt19937 random(11);
    // White space comes first and the six bytes that end or spoil a string come last, so that the
    // loop can cut those six off in two rounds out of three. About one character in 40 is drawn
    // from here, which leaves long runs of digits between them.
    const std::string_view rare = " \n\t>%gG\x80\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string input = "<";
        const std::size_t length = random() % 300;
        for (std::size_t k = 0; k < length; ++k)
            input.push_back(random() % 40 == 0
                                ? rare[random() % (rare.size() - (round % 3 ? 6 : 0))]
                                : digits[random() % digits.size()]);
        if (round % 2) input.push_back('>');
        auto r = parse(input);
        const std::string got =
            r ? std::string(r->as_string()->bytes.begin(), r->as_string()->bytes.end())
              : r.error().message();
        EXPECT_EQ(got, reference_hex(input)) << input;
    }
}

// After a hex string the lexer goes on right after its closing bracket.
TEST(Lexer, HexStringsInArrays) {
    // No blanks separate the elements, so a position one byte too far after a closing bracket
    // would swallow the opening bracket of the next string. The last string checks the padded half
    // byte in the same place.
    EXPECT_EQ(ok("[<41 42><43>(D)<4>]"), arr({str("AB", true), str("C", true), str("D"), str("@", true)}));
}

// An escape is "#" and two hex digits; with fewer, or with a letter outside the hex range, the "#"
// stays in the name as an ordinary character.
TEST(Lexer, Names) {
    EXPECT_EQ(ok("/A#42"), Object::name("AB"));
    EXPECT_EQ(ok("/A#4"), Object::name("A#4"));
    EXPECT_EQ(ok("/A#4G"), Object::name("A#4G"));
    // The escaped slash becomes part of the name, whereas a bare slash ends it, as in "/a/b".
    EXPECT_EQ(ok("/A#2FB"), Object::name("A/B"));
    EXPECT_EQ(ok("/A#00B"), Object::name(std::string_view("A\0B", 3)));
    // A slash with nothing behind it is a name of length zero, not an error, and the closing
    // bracket is left for the array.
    EXPECT_EQ(ok("[/]"), arr({Object::name("")}));
    EXPECT_EQ(ok("/a/b"), Object::name("a"));
    EXPECT_EQ(ok("/\xC3\xA9"), Object::name("\xC3\xA9"));
}

TEST(Lexer, Dictionaries) {
    // as_dict points into the temporary object that ok returns, so the dictionary is copied before
    // the statement ends. With a key given twice the later value wins and one entry remains.
    Dict d = *ok("<</A 1 /A 2>>").as_dict();
    ASSERT_EQ(d.len(), 1u);
    EXPECT_EQ(d.int_("A"), 2);
    // A key with no value before the closing brackets is kept with null.
    EXPECT_EQ(*ok("<</A>>").as_dict()->get("A"), Object());
    Dict stray = *ok("<<5 /A 1>>").as_dict();
    ASSERT_EQ(stray.len(), 1u);
    EXPECT_EQ(stray.int_("A"), 1);
    // Entries keep the order in which they were written; they are not sorted by key.
    Dict order = *ok("<</Z 1/Y 2/X 3>>").as_dict();
    EXPECT_EQ(order.iter()[0].first, "Z");
    EXPECT_EQ(order.iter()[2].first, "X");
    // A stray bracket fails where a value belongs. Where a key belongs it is dropped, as the check
    // with "<<) ]" shows.
    EXPECT_EQ(error_of("<</A ) /B 1>>"), "syntax error at byte 5: unexpected byte 0x29");
    // Ending where a value is due is reported as unexpected end of data; ending after a complete
    // entry is an unterminated dictionary.
    EXPECT_EQ(error_of("<</A"), "syntax error at byte 4: unexpected end of data");
    EXPECT_EQ(error_of("<</A 1"), "syntax error at byte 6: unterminated dictionary");
    EXPECT_EQ(*ok("<<) ] /K /V>>").as_dict()->name("K"), "V");  // stray bytes dropped
    // Stray keywords and bytes where a key belongs are stepped over; "obj"
    // or "endobj" there ends the dictionary as unterminated.
    Dict keywords = *ok("<<foo true null \x01\x7f /A 1 bar>>").as_dict();
    // "true" and "null" are dropped like unknown words when they stand in a key's place; only the
    // entry for A is left.
    ASSERT_EQ(keywords.len(), 1u);
    EXPECT_EQ(keywords.int_("A"), 1);
    // The stray x is stepped over first, so the position is that of "endobj" at byte 9.
    EXPECT_EQ(error_of("<</A 1 x endobj"), "syntax error at byte 9: unterminated dictionary");
    EXPECT_EQ(error_of("<</A 1 obj"), "syntax error at byte 7: unterminated dictionary");
}

TEST(Lexer, ArraysAndStrayBytes) {
    EXPECT_EQ(error_of("[1 2"), "syntax error at byte 4: unterminated array");
    EXPECT_EQ(error_of("[1 )]"), "syntax error at byte 3: unexpected byte 0x29");
    Lexer lx(bv(")"), 0);
    EXPECT_EQ(lx.object().error().message(), "syntax error at byte 0: unexpected byte 0x29");
    // The failing byte is consumed although the error names byte 0, so a caller that carries on
    // does not meet the same byte again.
    EXPECT_EQ(lx.pos, 1u);
    EXPECT_EQ(error_of("  "), "syntax error at byte 2: unexpected end of data");
    EXPECT_EQ(error_of("abc"), "syntax error at byte 0: unexpected keyword \"abc\"");
    // Bytes that are not UTF-8 are shown as the replacement character U+FFFD, one for each byte.
    EXPECT_EQ(error_of("\xFF\xFE"), "syntax error at byte 0: unexpected keyword \"\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// Array elements are what reading each element on its own gives, in every
// form a number takes, references and other objects among them.
TEST(Lexer, ArrayElementsReadAsObjectsOnTheirOwn) {
    const std::string texts[] = {
        "0", "-0", "-0.0", "12", "-12", ".5", "-.5", "5.", "-5.", "007", "0.1", "0.30000000000000004",
        "3.14159265358979323846264", "123456789012345678", "1234567890123456789", "99999999999999999999",
        "9007199254740993.0", "1e5", "+3", "--2", "+-4", "1.2.3", "-.", "4 0 R", "4 0 R 5", "1 2 3",
        "12[3 4]", "5/N", "6(s)", "7<41>", "8%c\n9", "4 0\nR", "true 3", "<</A 1>> 2",
        // Numbers the reference look-ahead reads past: each integer after
        // another, of every length and followed by every kind of byte.
        "0 0 0", "1 2 0 R", "1 2 3 0 R 4", "1 2 3 R 4 5 R", "7 8 R", "1 00012 R 3", "5 123456789012345678 6",
        "5 1234567890123456789 6", "3 99999999999999999999 R", "3 99999999999999999999 4", "1 2%c\n0 R",
        "1 2\n\n3%c\n4", "4294967296 0 7 0 R", "4294967295 0 R 1", "1 2.5 3", "1 2e3 4", "1 2/N", "1 2(s)", "1 2[3]",
        "1 -2 3", "1 2 -0 3", "9 8 7 6 5 4 3 2 1 0", "1 2",
    };
    for (const std::string& text : texts) {
        // The expected elements come from one lexer that reads the bare text object by object
        // until it runs out. The same text in brackets must give the same list: "1 2 3 0 R 4" is
        // 1, 2, a reference to object 3, and 4 both ways.
        Array want;
        Lexer each(bv(text), 0);
        for (;;) {
            // Blanks and comments have to be skipped before the end is tested, or trailing ones
            // would lead to another read that fails with unexpected end of data.
            each.skip_ws();
            if (each.at_end()) break;
            auto o = each.object();
            ASSERT_TRUE(o) << text;
            want.push_back(std::move(*o));
        }
        const Object got = ok("[" + text + "]");
        ASSERT_TRUE(got.as_array()) << text;
        const Array& items = *got.as_array();
        ASSERT_EQ(items.size(), want.size()) << text;
        for (std::size_t i = 0; i < want.size(); ++i) {
            // The kind is compared on its own so that an integer read as a real of the same value
            // is noticed, whatever equality makes of the two.
            EXPECT_EQ(items[i].kind(), want[i].kind()) << text << " " << i;
            EXPECT_EQ(items[i], want[i]) << text << " " << i;
            if (want[i].kind() == Object::Kind::Real) {
                // Comparing bits tells -0.0 from 0.0, which compare equal as doubles.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(*items[i].as_f64()), std::bit_cast<std::uint64_t>(*want[i].as_f64()))
                    << text << " " << i;
            }
        }
    }
}

// Dictionary values are what reading each value on its own gives, in every
// form a name or number takes, references and other objects among them,
// with the lexer's position and object count the same.
TEST(Lexer, DictionaryValuesReadAsObjectsOnTheirOwn) {
    const std::string texts[] = {
        "/N", "/", "/N#41", "/N#4", "/A#2f", "/N/M", "/N[1]", "/N(s)", "/N%c\n", "0", "-0",
        "-0.0", "12", "-12", ".5", "-.5", "5.", "007", "0.30000000000000004", "3.14159265358979323846264",
        "123456789012345678", "1234567890123456789", "99999999999999999999", "1e5", "+3", "--2", "1.2.3",
        "-.", "4 0 R", "4 0R", "4 0 R/N", "4 %c\n0 %d\nR", "4 0\nR", "4 0 Rx", "-4 0 R",
        "4294967295 0 R", "4294967296 0 7 0 R", "4 70000 R", "4 0", "4/N", "4(s)", "4[5]", "4<</A 1>>",
        "[1 /N 2 0 R]", "<</A 1>>", "true", "null",
    };
    for (const std::string& text : texts) {
        Lexer alone(bv(text), 0);
        // The value of an outermost dictionary is read at depth 1, so reading it alone starts at
        // the same depth.
        auto want = alone.object_depth(1);
        ASSERT_TRUE(want) << text;
        // The blank before the closing brackets keeps them apart from the value's last characters.
        const std::string dict = "<</K " + text + " >>";
        Lexer in(bv(dict), 0);
        auto got = in.object();
        ASSERT_TRUE(got) << text;
        ASSERT_TRUE(got->as_dict()) << text;
        const Object* value = got->as_dict()->get("K");
        ASSERT_NE(value, nullptr) << text;
        EXPECT_EQ(value->kind(), want->kind()) << text;
        EXPECT_EQ(*value, *want) << text;
        // As for array elements, reals are compared bit by bit to keep the sign of zero.
        if (want->kind() == Object::Kind::Real) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*value->as_f64()), std::bit_cast<std::uint64_t>(*want->as_f64()))
                << text;
        }
        // What follows the value is read on from where reading it alone stopped.
        Dict rest = *got->as_dict();
        rest.remove("K");
        // Whatever the value leaves unread is put in a dictionary of its own. For "/N/M" the value
        // ends after "/N" and the tail becomes "<</M >>", whose single entry must equal what the
        // full dictionary holds once K is removed.
        const std::string tail = "<<" + text.substr(alone.pos) + " >>";
        auto after = parse(tail);
        ASSERT_TRUE(after) << text;
        EXPECT_EQ(rest, *after->as_dict()) << text;
        EXPECT_EQ(in.pos, dict.size()) << text;
        // Read a second time with a named lexer because parse does not hand out the count.
        Lexer tail_lexer(bv(tail), 0);
        ASSERT_TRUE(tail_lexer.object()) << text;
        // The tail's own dictionary stands in for the outer one in this sum. For "12" the value
        // counts 1 and the empty tail dictionary 1, and the full text counts 2.
        EXPECT_EQ(in.count, alone.count + tail_lexer.count) << text;
    }
}

// Names and numbers as values meet the nesting and object count limits
// exactly where other values do.
TEST(Lexer, DictionaryValueLimits) {
    for (const std::string value : {"/N", "7", "4 0 R", "(s)"}) {
        std::string dicts;
        // Each level is five bytes long, which lets the failing position be worked out as levels
        // times five.
        for (int i = 0; i < 128; ++i) dicts += "<</A ";
        // The innermost dictionary sits at depth 127: its value at 128 is read.
        EXPECT_TRUE(parse(dicts + value + std::string(128 * 2, '>')).has_value()) << value;
        // With one more dictionary around it, the value would sit at depth 129. The error names
        // the byte where the value starts, 129 * 5 = 645.
        EXPECT_EQ(error_of("<</A " + dicts + value + std::string(129 * 2, '>')),
                  fmt::format("syntax error at byte {}: nesting too deep", 129 * 5))
            << value;
    }
    // The dictionary, its stray items and its value are exactly the limit;
    // one stray more fails at the value.
    std::string strays;
    // Two fewer than the limit, since the dictionary and the value of A are counted as one object
    // each.
    for (std::uint64_t i = 0; i + 2 < kMaxObjects; ++i) strays += "0 ";
    // Stray keywords count as stray numbers do.
    std::string keywords;
    // Alternates a word with a control byte. Both pieces are two bytes long, so the size stays
    // easy to reckon with in the expected position.
    for (std::uint64_t i = 0; i + 2 < kMaxObjects; ++i) keywords += i % 2 ? "x " : "\x01 ";
    {
        const std::string text = "<<" + keywords + "/A 1 >>";
        Lexer lx(bv(text), 0);
        ASSERT_TRUE(lx.object().has_value());
        EXPECT_EQ(lx.count, kMaxObjects);
        // The position adds up "<<", the strays, the extra "x " and "/A ", and so points at the
        // value, the first object over the limit.
        EXPECT_EQ(error_of("<<" + keywords + "x /A 1 >>"),
                  fmt::format("syntax error at byte {}: object too large", 2 + keywords.size() + 2 + 3));
    }
    for (const std::string value : {"/N", "7", "4 0 R"}) {
        const std::string text = "<<" + strays + "/A " + value + " >>";
        Lexer lx(bv(text), 0);
        auto r = lx.object();
        ASSERT_TRUE(r.has_value()) << value;
        // A reference counts as one object although it is written with three tokens; otherwise "4
        // 0 R" would go over the limit here.
        EXPECT_EQ(lx.count, kMaxObjects) << value;
        EXPECT_EQ(error_of("<<" + strays + "0 /A " + value + " >>"),
                  fmt::format("syntax error at byte {}: object too large", 2 + strays.size() + 2 + 3))
            << value;
    }
}

// Arrays keep their elements in order and kind wherever plain numbers and
// references stand among other elements: first, last, between containers,
// alone, nested in arrays that are themselves all numbers so far.
TEST(Lexer, NumberRunsAmongOtherElementsKeepOrderAndKind) {
    const Object ref4 = Object::reference(4, 0);
    const Object n = Object::name("N");
    const struct {
        std::string_view text;
        Object want;
    } cases[] = {
        {"[]", arr({})},
        {"[1 2.5 -3 4 0 R -0.0]", arr({1, 2.5, -3, ref4, -0.0})},
        {"[4 0 R 4 0 R]", arr({ref4, ref4})},
        {"[1 [2 3] 4]", arr({1, arr({2, 3}), 4})},
        {"[[1 2] [3 [4 5] 6] 4 0 R]", arr({arr({1, 2}), arr({3, arr({4, 5}), 6}), ref4})},
        {"[0 [750 1000] 3 [5 6 7]]", arr({0, arr({750, 1000}), 3, arr({5, 6, 7})})},
        {"[1 /N 2 (s) 3]", arr({1, n, 2, str("s"), 3})},
        {"[/N 1 2]", arr({n, 1, 2})},
        {"[1 2 /N]", arr({1, 2, n})},
        {"[1 2 true 3 null]", arr({1, 2, true, 3, Object()})},
        {"[1 <</A [2 3] /B 4>> 5]", arr({1, Object(Dict::from_pairs({{"A", arr({2, 3})}, {"B", 4}})), 5})},
        {"[[[]] 1 [[2]]]", arr({arr({arr({})}), 1, arr({arr({2})})})},
        {"[1 %c\n2]", arr({1, 2})},
        {"[1.5 [2] 2.5]", arr({1.5, arr({2}), 2.5})},
    };
    for (const auto& c : cases) {
        // Reading with a memo attached must give the same result and end at the same place as
        // reading without one.
        for (const bool remembering : {false, true}) {
            // Declared before the lexer, which holds a pointer to it, and made anew for each case
            // so that nothing remembered from another text can answer.
            ParseMemo memo;
            Lexer lx(bv(c.text), 0);
            if (remembering) lx.memo = &memo;
            auto got = lx.object();
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, c.want) << c.text << " memo " << remembering;
            EXPECT_EQ(lx.pos, c.text.size()) << c.text;
        }
    }
    // Failures inside or after a run of numbers leave nothing behind for the
    // next object read by the same lexer.
    const struct {
        std::string_view text;
        std::string_view error;
    } failures[] = {
        {"[1 2", "syntax error at byte 4: unterminated array"},
        {"[1 [2 3", "syntax error at byte 7: unterminated array"},
        {"[1 2 )] [7 8]", "syntax error at byte 5: unexpected byte 0x29"},
        {"[1 [2 )] 3] [7 8]", "syntax error at byte 6: unexpected byte 0x29"},
        {"[1 [2 3 4 0 R )] [7 8]", "syntax error at byte 14: unexpected byte 0x29"},
    };
    for (const auto& f : failures) {
        // The same lexer is used for the failing object and the next one on purpose: elements left
        // in its working storage would turn up in the second array.
        Lexer lx(bv(f.text), 0);
        auto bad = lx.object();
        ASSERT_FALSE(bad) << f.text;
        EXPECT_EQ(bad.error().message(), f.error);
        const auto next_at = f.text.find(" [7 8]");
        // The texts that end inside an array have nothing after them to read, so only their
        // message is checked.
        if (next_at == std::string_view::npos) continue;
        // Sets the position by hand, because reading may have stopped anywhere inside the failed
        // array.
        lx.pos = next_at;
        auto next = lx.object();
        ASSERT_TRUE(next) << f.text;
        EXPECT_EQ(*next, arr({7, 8})) << f.text;
    }
    // A long run, then other elements: the same as each read on its own.
    std::string text = "[";
    Array want;
    for (int i = 0; i < 5000; ++i) {
        // Every third number is a real, so the run starts 0.5, 1, 2, 3.5 and mixes both kinds
        // throughout. Each i + 0.5 is exact in a double, so the comparison at the end is exact
        // too.
        text += fmt::format("{} ", i % 3 == 0 ? fmt::format("{}.5", i) : fmt::format("{}", i));
        want.push_back(i % 3 == 0 ? Object(i + 0.5) : Object(i));
    }
    text += "/N [1] 9 0 R]";
    want.push_back(n);
    want.push_back(arr({1}));
    want.push_back(Object::reference(9, 0));
    EXPECT_EQ(ok(text), Object(want));
}

TEST(Lexer, Keywords) {
    Lexer lx(bv("  objx obj<<"), 0);
    // Leading blanks are skipped, but "objx" is a longer word that merely starts with "obj" and
    // does not match.
    EXPECT_FALSE(lx.eat_keyword("obj"));
    // A failed match leaves the position at the start of the word, after the blanks.
    EXPECT_EQ(lx.pos, 2u);
    // Byte 6 is the blank before the second word. That one matches because "<<" ends it, and
    // reading stops at byte 10, right before the brackets.
    lx.pos = 6;
    EXPECT_TRUE(lx.eat_keyword("obj"));
    EXPECT_EQ(lx.pos, 10u);
    Lexer t(bv("abc def"), 0);
    EXPECT_EQ(t.token().size(), 3u);
    // token does not skip white space by itself: after "abc" the lexer stands on the blank, so the
    // next token is empty.
    EXPECT_TRUE(t.token().empty());
}

std::string nested_arrays(int levels, std::string_view inner) {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(Lexer, DepthLimit) {
    // 129 levels: the innermost array sits at depth 128 and keeps nothing.
    Object deep = ok(nested_arrays(129, "1 2 (x) 3"));
    // Points into `deep`, which has to stay alive and unchanged during the walk.
    const Object* o = &deep;
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(o->as_array()->size(), 1u) << i;
        o = &(*o->as_array())[0];
    }
    // The elements would be at depth 129. An array past the limit drops them without an error,
    // unlike a dictionary, whose value at that depth fails the whole read.
    EXPECT_TRUE(o->as_array()->empty());
    // Dictionary values at depth 129 fail.
    std::string dicts;
    for (int i = 0; i < 129; ++i) dicts += "<</A ";
    dicts += "1";
    for (int i = 0; i < 129; ++i) dicts += ">>";
    EXPECT_EQ(error_of(dicts), fmt::format("syntax error at byte {}: nesting too deep", 129 * 5));
    // Far deeper input stays bounded.
    EXPECT_TRUE(parse(nested_arrays(100000, "")).has_value());
}

TEST(Lexer, ObjectCountLimit) {
    // The array and its 4,194,303 elements are exactly the limit.
    std::string ints = "[";
    // One fewer than the limit, to leave room for the array itself.
    for (std::uint64_t i = 0; i + 1 < kMaxObjects; ++i) ints += "0 ";
    ints += "]";
    Lexer fits(bv(ints), 0);
    auto r = fits.object();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->as_array()->size(), kMaxObjects - 1);
    EXPECT_EQ(fits.count, kMaxObjects);

    // One object more fails, also when the last one is a stray dictionary
    // item (strays are dropped, so these inputs stay cheap).
    std::string strays;
    // With its dictionary this is exactly the limit. Wrapped in an array there is one object more,
    // so the last stray is the one that fails; it starts two bytes before the end of the strays,
    // at 3 + size - 2 = size + 1.
    for (std::uint64_t i = 0; i + 1 < kMaxObjects; ++i) strays += "0 ";
    const std::string dict = "<<" + strays + ">>";
    EXPECT_TRUE(parse(dict).has_value());
    // The extra 0 starts right after "<<" and the strays, hence the 2.
    EXPECT_EQ(error_of("<<" + strays + "0 >>"),
              fmt::format("syntax error at byte {}: object too large", strays.size() + 2));
    // Inside an array the dictionary's failure becomes the array's.
    EXPECT_EQ(error_of("[<<" + strays + ">>]"),
              fmt::format("syntax error at byte {}: object too large", strays.size() + 1));
    // One element more than fits fails at that element.
    EXPECT_EQ(error_of("[" + strays + "0 ]"),
              fmt::format("syntax error at byte {}: object too large", strays.size() + 1));
}

TEST(Lexer, HostileInputs) {
    struct Case {
        std::string input;
        std::string message;
    };
    // Texts that stop inside a construct are reported at the end of the input and named after the
    // innermost one still open. The 200 arrays go past the depth limit, but that alone is no
    // error, so the missing end at byte 205 is what gets reported. The NUL case is given its
    // length explicitly and reads as three blanks.
    const Case cases[] = {
        {"<<", "syntax error at byte 2: unterminated dictionary"},
        {"[", "syntax error at byte 1: unterminated array"},
        {"(", "syntax error at byte 1: unterminated string"},
        {"(((((((( \\", "syntax error at byte 10: unterminated string"},
        {"<", "syntax error at byte 1: unterminated hex string"},
        {"<</A (", "syntax error at byte 6: unterminated string"},
        {"[<<", "syntax error at byte 3: unterminated dictionary"},
        {"<< /A [1 2 <</B", "syntax error at byte 15: unexpected end of data"},
        {std::string("\0\0\0", 3), "syntax error at byte 3: unexpected end of data"},
        {"%only a comment", "syntax error at byte 15: unexpected end of data"},
        {"[1 2 R 3 4", "syntax error at byte 10: unterminated array"},
        {"<</A " + std::string(200, '['), "syntax error at byte 205: unterminated array"},
        {std::string(300, '{'), "syntax error at byte 0: unexpected byte 0x7b"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.message) << c.input;
    // NUL bytes inside names are kept, escaped or not.
    EXPECT_EQ(ok("<</Name#00 1>>").as_dict()->int_(std::string_view("Name\0", 5)), 1);
    // Very deep nesting of dictionaries fails at the limit instead of recursing on.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<</A ";
    // Although 100,000 levels are opened, reading stops at byte 645, where the value at depth 129
    // would begin, so the recursion stays bounded.
    EXPECT_EQ(error_of(deep), fmt::format("syntax error at byte {}: nesting too deep", 129 * 5));
}

// ---- indirect objects ------------------------------------------------------

struct Indirect {
    std::expected<std::pair<ObjRef, Object>, CosError> result;
    // Keeps the source bytes reachable for the test, which compares this pointer with the buffer a
    // stream refers to.
    bytes::Buffer buffer;
};

// Reads the object at byte 0 of a new buffer holding s. With `shared` false the parser gets only
// the view and no owner of the bytes, which forces it to copy stream data. A list passed in
// belongs to this one buffer and should not be used for another call.
Indirect indirect(std::string_view s, LengthOf length_of = {}, EndstreamList* list = nullptr,
                  bool shared = true) {
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
    ByteView data(*buf);
    return {parse_indirect_in(data, shared ? buf : nullptr, 0, length_of, list), buf};
}

// Dereferences as_stream without a check, so o must be a stream; tests that cannot be sure assert
// it first.
std::string stream_text(const Object& o) {
    auto v = o.as_stream()->data.view();
    return {v.begin(), v.end()};
}

TEST(Indirect, Headers) {
    EXPECT_EQ(indirect("7 0 obj 42 endobj").result->second, Object(42));
    EXPECT_EQ(indirect("7 0 obj 42 endobj").result->first, (ObjRef{7, 0}));
    EXPECT_EQ(indirect("7 0 obj 42").result->second, Object(42));
    // A value that cannot be read gives null, but an object with no value, where "endobj" comes at
    // once, is an error.
    EXPECT_EQ(indirect("7 0 obj ) endobj").result->second, Object());
    EXPECT_EQ(indirect("7 0 obj endobj").result.error().message(),
              "syntax error at byte 8: unexpected keyword \"endobj\"");
    // Header numbers too large for their fields are held at the maximum, 4294967295 and 65535. In
    // a reference an object number that large is not accepted at all.
    EXPECT_EQ(indirect("4294967300 70000 obj 1").result->first, (ObjRef{4294967295u, 65535}));
    EXPECT_EQ(indirect("+7 +0 obj 1").result->first, (ObjRef{7, 0}));
    EXPECT_EQ(indirect("-1 0 obj 1").result.error().message(),
              "syntax error at byte 0: expected object header");
    EXPECT_EQ(indirect("7 0 ob 1").result.error().message(), "syntax error at byte 4: expected 'obj'");
    EXPECT_EQ(indirect("").result.error().message(), "syntax error at byte 0: expected object header");
    auto buf = std::vector<std::uint8_t>{'x'};
    // The start offset lies beyond the one-byte buffer; the result is an error naming byte 50,
    // with nothing read there.
    EXPECT_EQ(parse_indirect_in(buf, nullptr, 50, {}, nullptr).error().message(),
              "syntax error at byte 50: expected object header");
}

TEST(Indirect, DictionaryStillOpenAtObjectEndIsUnterminated) {
    // Read on, the first dictionary would skip the next object as stray bytes
    // and close at its ">>"; every unterminated object would then be parsed
    // to the end of the file, once per object (quadratic time).
    EXPECT_EQ(error_of("<</A 1 endobj 2 0 obj <</B 2>> >>"),
              "syntax error at byte 7: unterminated dictionary");
    // The inner dictionary meets "obj" at byte 16, after passing the stray 2 and 0. Its failure
    // ends the outer dictionary too, which does not go on to the later closing brackets.
    EXPECT_EQ(error_of("<</A <</C 3 2 0 obj <</B 2>> >> >>"),
              "syntax error at byte 16: unterminated dictionary");
    EXPECT_EQ(indirect("1 0 obj <</A 1 endobj 2 0 obj <</B 2>> >> endobj").result.error().message(),
              "syntax error at byte 15: unterminated dictionary");
    EXPECT_EQ(error_of("<< <</A 1 endobj 2 0 obj <</B 2>> >> >>"),
              "syntax error at byte 10: unterminated dictionary");
    // A key may still be named so.
    EXPECT_EQ(ok("<</endobj 1 /obj 2>>").as_dict()->len(), 2u);
}

TEST(Indirect, StreamExtents) {
    struct Case {
        const char* input;
        const char* data;
    };
    // A declared length is kept only if something that can follow a stream stands at its end.
    // Length 3 stops before "lo", so the data is taken up to endstream instead, less one line end:
    // in "hello\n\rendstream" the CR goes and the LF stays. "endstreamX" is not the keyword, and
    // an object header alone does not end the data. Blanks after "stream" are skipped if a line
    // end follows; otherwise they are data, as in " hello".
    const Case cases[] = {
        {"1 0 obj <</Length 5>> stream\nhello\nendstream endobj", "hello"},
        {"1 0 obj <</Length 100>> stream\nhello\nendstream endobj", "hello"},
        {"1 0 obj <</Length 3>> stream\nhello\nendstream endobj", "hello"},
        {"1 0 obj <<>> stream\nhello\nendstream endobj", "hello"},
        {"1 0 obj <</Length 9 0 R>> stream\nhello\nendstream endobj", "hello"},
        {"1 0 obj <</Length 5.0>> stream\nhello\nendstream", "hello"},
        {"1 0 obj <</Length -5>> stream\nhello\nendstream", "hello"},
        {"1 0 obj <</Length 5>> stream\r\nhello\r\nendstream", "hello"},
        {"1 0 obj <</Length 2>> stream\r\nhello\r\nendstream", "hello"},
        {"1 0 obj <</Length 5>> stream  \nhello\nendstream", "hello"},
        {"1 0 obj <</Length 6>> stream hello\nendstream", " hello"},
        {"1 0 obj <</Length 1>> stream\nhello\n\rendstream", "hello\n"},
        {"1 0 obj <</Length 5>> stream\nhello", "hello"},
        {"1 0 obj <</Length 5>> stream\nhello\nendobj\n8 0 obj", "hello"},
        {"1 0 obj <</Length 5>> stream\nhello endobj xref", "hello"},
        {"1 0 obj <</Length 5>> stream\nhello endstrea trailer", "hello"},
        {"1 0 obj <</Length 5>> stream\nhello %c\n", "hello"},
        {"1 0 obj <</Length 5>> stream\nhelloendstreamX endstream", "helloendstreamX "},
        {"1 0 obj <</Length 5>> stream\nhello 8 0 obj endstream", "hello 8 0 obj "},
    };
    for (const auto& c : cases) {
        // The search for endstream can use the caller's list or do without one, and the extent
        // must be the same.
        for (bool with_list : {false, true}) {
            EndstreamList list;
            auto r = indirect(c.input, {}, with_list ? &list : nullptr);
            ASSERT_TRUE(r.result.has_value()) << c.input << ": " << r.result.error().message();
            const Object& o = r.result->second;
            ASSERT_NE(o.as_stream(), nullptr) << c.input;
            EXPECT_EQ(stream_text(o), c.data) << c.input;
            // The dictionary reports the size of the data actually taken, so a wrong, missing or
            // indirect Length is replaced.
            EXPECT_EQ(o.as_stream()->dict.int_("Length"),
                      static_cast<std::int64_t>(std::string_view(c.data).size()))
                << c.input;
        }
    }
}

TEST(Indirect, IndirectLengthResolver) {
    int calls = 0;
    LengthOf resolver = [&calls](std::uint32_t num, std::uint16_t gen) -> std::optional<std::uint64_t> {
        ++calls;
        // "ab endstream cd" is 3 + 9 + 3 = 15 bytes. Without this answer the data would end at the
        // first endstream and be just "ab".
        if (num == 9 && gen == 0) return 15;
        return std::nullopt;
    };
    auto r = indirect("1 0 obj <</Length 9 0 R/F 1>> stream\nab endstream cd\nendstream", resolver);
    ASSERT_TRUE(r.result.has_value());
    // The resolver is asked once for each stream, so a costly lookup is not repeated.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stream_text(r.result->second), "ab endstream cd");
    EXPECT_EQ(r.result->second.as_stream()->dict.int_("Length"), 15);
    // The resolved number replaces the reference in place: Length is still the first entry, ahead
    // of F.
    EXPECT_EQ(r.result->second.as_stream()->dict.iter()[0].first, "Length");
    // A resolver answer too large to be a signed length counts as none.
    LengthOf huge = [](std::uint32_t, std::uint16_t) -> std::optional<std::uint64_t> {
        return std::numeric_limits<std::uint64_t>::max();
    };
    auto h = indirect("1 0 obj <</Length 9 0 R>> stream\nab\nendstream", huge);
    EXPECT_EQ(stream_text(h.result->second), "ab");
}

TEST(Indirect, StreamDataIsARangeOfTheSource) {
    auto r = indirect("1 0 obj <</Length 5>> stream\nhello\nendstream");
    const auto& s = *r.result->second.as_stream();
    // The stream shares the source buffer instead of copying it, which the equal pointers show.
    EXPECT_EQ(s.data.buffer().get(), r.buffer.get());
    // The header takes 8 bytes, the dictionary 13, then a blank, "stream" and its line end: 8 + 13
    // + 1 + 6 + 1 = 29.
    EXPECT_EQ(s.data.start(), 29u);
    auto copied = indirect("1 0 obj <</Length 5>> stream\nhello\nendstream", {}, nullptr, false);
    // Without an owner to share, the data must have a buffer of its own, or it would depend on
    // bytes it cannot keep alive.
    EXPECT_NE(copied.result->second.as_stream()->data.buffer().get(), copied.buffer.get());
    EXPECT_EQ(stream_text(copied.result->second), "hello");
}

TEST(Indirect, DataEndingBeforeItsSourceIsReadAsIfTheFileEndedThere) {
    // What lies past the end of `data` (a later update, say) is never looked
    // at, whether or not the shared endstream list was built before, while
    // the list stays that of the whole buffer.
    const std::string first = "1 0 obj <<>> stream\nabc\n";
    const std::string whole = first + "2 0 obj <</Length 3>> stream\nxyz\nendstream\nendobj\n";
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(whole.begin(), whole.end());
    const ByteView all(*buf);
    // A shorter view of the same buffer: the parser is handed the whole buffer as owner but may
    // read only this part.
    const ByteView cut = all.first(first.size());
    struct Case {
        const char* prefix;   // object 1 as written before the cut
        const char* outcome;  // its data, or "!" and the failure
    };
    // Length 40 reaches beyond the cut and is refused, though the buffer does have bytes there.
    // Length 4 ends exactly at the cut, and with nothing left after it the length stands, line end
    // included.
    const Case cases[] = {
        {"1 0 obj <<>> stream\nabc\n", "!stream without endstream"},
        {"1 0 obj <</Length 40>> stream\nabc\n", "!stream without endstream"},
        {"1 0 obj <</Length 4>> stream\nabc\n", "abc\n"},
        {"1 0 obj <<>> stream\nabc\nendstream\n", "abc"},
        {"1 0 obj << /A [1 2", "!"},
    };
    for (const auto& c : cases) {
        const std::string prefix = c.prefix;
        const std::string text = prefix + "2 0 obj <</Length 3>> stream\nxyz\nendstream\nendobj\n";
        auto b = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
        // The second object brings one endstream, and a prefix that closes its own stream brings
        // another.
        const std::size_t keywords = prefix.ends_with("endstream\n") ? 2 : 1;
        for (bool built_first : {false, true}) {
            EndstreamList list;
            if (built_first) {
                // Building the list first puts offsets beyond the cut into it, so the read that
                // follows has to ignore entries past the end of its data.
                ASSERT_EQ(list.get(ByteView(*b)).size(), keywords) << c.prefix;
            }
            auto r = parse_indirect_in(ByteView(*b).first(prefix.size()), b, 0, {}, &list);
            const std::string_view want = c.outcome;
            if (want.starts_with("!")) {
                ASSERT_FALSE(r.has_value()) << c.prefix;
                // A bare "!" asks only for a failure and leaves the message open.
                if (want.size() > 1) {
                    EXPECT_NE(r.error().message().find(want.substr(1)), std::string::npos)
                        << c.prefix << ": " << r.error().message();
                }
            } else {
                ASSERT_TRUE(r.has_value()) << c.prefix << ": " << r.error().message();
                EXPECT_EQ(stream_text(r->second), want) << c.prefix;
            }
            // The list built on the way covers the whole buffer.
            auto next = parse_indirect_in(ByteView(*b), b, prefix.size(), {}, &list);
            ASSERT_TRUE(next.has_value()) << c.prefix;
            EXPECT_EQ(stream_text(next->second), "xyz") << c.prefix;
            // The count shows that the read of the shortened view did not leave a shortened list
            // behind.
            EXPECT_EQ(list.get(ByteView(*b)).size(), keywords) << c.prefix;
        }
    }
    // Read whole, the first object takes the later object's endstream.
    EndstreamList list;
    auto over = parse_indirect_in(all, buf, 0, {}, &list);
    ASSERT_TRUE(over.has_value());
    EXPECT_TRUE(stream_text(over->second).ends_with("xyz"));
    // The list now knows the later endstream from the full read, and the shortened view must fail
    // all the same.
    EXPECT_FALSE(parse_indirect_in(cut, buf, 0, {}, &list).has_value());
}

TEST(Indirect, NotAStream) {
    // Only a dictionary followed by the separate word "stream" becomes a stream: "streamhello" is
    // another word, and an array keeps its kind whatever follows it.
    EXPECT_EQ(indirect("1 0 obj <</A 1>> endobj").result->second.kind(), Object::Kind::Dictionary);
    EXPECT_EQ(indirect("1 0 obj <</A 1>>streamhello").result->second.kind(),
              Object::Kind::Dictionary);
    EXPECT_EQ(indirect("1 0 obj [1] stream\nx\nendstream").result->second.kind(),
              Object::Kind::Array);
}

TEST(Indirect, StreamFailures) {
    // The position is where the data begins: 8 bytes of header, 16 of dictionary, a blank and
    // "stream" with its line end make 32.
    EXPECT_EQ(indirect("1 0 obj <</Length 1000>> stream\nabc").result.error().message(),
              "syntax error at byte 32: stream without endstream");
    // Twenty nines do not fit an integer, so the length is unusable and endstream decides; the
    // entry is then set to 3.
    EXPECT_EQ(indirect("1 0 obj <</Length 99999999999999999999>> stream\nabc\nendstream")
                  .result->second.as_stream()->dict.int_("Length"),
              3);
    EXPECT_EQ(indirect("1 0 obj <</Length 50>> stream\nhello").result.error().message(),
              "syntax error at byte 30: stream without endstream");
    EXPECT_EQ(indirect("1 0 obj <<>> stream\n").result.error().message(),
              "syntax error at byte 20: stream without endstream");
    // A source buffer shorter than the data it should hold.
    std::string text = "1 0 obj <</Length 5>> stream\nhello\nendstream";
    // The text puts the data at bytes 29 to 34, but the owner passed along has only 10 bytes. The
    // range is checked against the owner, so the result is an error and not a stream pointing
    // outside it.
    auto small = std::make_shared<const std::vector<std::uint8_t>>(10, 0);
    EXPECT_EQ(parse_indirect_in(bv(text), small, 0, {}, nullptr).error().message(),
              "syntax error at byte 29: stream data past the end of the file");
}

TEST(Indirect, SharedEndstreamListAcrossThreads) {
    // Streams with wrong lengths, read by several threads over one buffer and
    // one list of endstream offsets.
    std::string file;
    std::vector<std::size_t> offsets;
    for (int i = 0; i < 64; ++i) {
        offsets.push_back(file.size());
        // Length 1 would end after the "d" of "data", which nothing confirms, so each of the 64
        // reads needs the list of offsets.
        file += fmt::format("{} 0 obj <</Length 1>> stream\ndata {}\nendstream endobj\n", i + 1, i);
    }
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end());
    EndstreamList list;
    std::vector<std::thread> threads;
    // Several threads add to this count, so it is atomic.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes objects t, t + 4, t + 8 and so on; together the four cover each
            // object once.
            for (int i = t; i < 64; i += 4) {
                auto r = parse_indirect_in(*buf, buf, offsets[i], {}, &list);
                if (r && stream_text(r->second) == fmt::format("data {}", i)) ++good;
            }
        });
    }
    // The threads use the buffer, offsets, list and counter by reference, so they must be finished
    // before the results are read or those go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 64);
    EXPECT_TRUE(list.built());
    // One entry for each stream: threads that ask for the list at the same time must not add the
    // offsets twice.
    EXPECT_EQ(list.get(*buf).size(), 64u);
}

TEST(Indirect, EndstreamHelpers) {
    EXPECT_TRUE(endstream_at(bv("endstream"), 0));
    // What precedes the keyword does not matter, but it has to end at a delimiter or the end of
    // the data: ">" will do and "X" will not.
    EXPECT_TRUE(endstream_at(bv("xendstream>"), 1));
    EXPECT_FALSE(endstream_at(bv("endstreamX"), 0));
    EXPECT_FALSE(endstream_at(bv("endstrea"), 0));
    // An offset past the end is answered with false rather than read.
    EXPECT_FALSE(endstream_at(bv("endstream"), 20));
    // The second occurrence runs on into "x" and is left out, so the offsets are 2 and 23.
    EXPECT_EQ(find_endstream(bv("a endstream endstreamx endstream")),
              (std::vector<std::size_t>{2, 23}));
    EXPECT_TRUE(find_endstream(bv("short")).empty());
    EndstreamList list;
    EXPECT_FALSE(list.built());
    auto r = indirect("1 0 obj <<>> stream\nab\nendstream 2 0 obj", {}, &list);
    // With no Length in the dictionary the parser had to search, and that is what filled the list.
    EXPECT_TRUE(list.built());
    EXPECT_EQ(stream_text(r.result->second), "ab");
    // After endobj the text must go on plausibly: a full header such as "8 0 obj" is accepted in
    // StreamExtents, while the broken-off "8 0 ob" is not.
    EXPECT_FALSE(at_stream_end(bv("endobj 8 0 ob")));
    EXPECT_FALSE(at_stream_end(bv("garbage")));
    EXPECT_TRUE(at_stream_end(bv("  ")));
    EXPECT_TRUE(at_stream_end(bv("endobj startxref")));
    // A tail of nothing but blanks is told apart from a keyword, since it is weaker evidence that
    // a declared length is right.
    EXPECT_EQ(stream_end(bv("  ")), StreamEnd::BlankTail);
    EXPECT_EQ(stream_end(bv("")), StreamEnd::BlankTail);
    EXPECT_EQ(stream_end(bv(" endobj ")), StreamEnd::Keyword);
    EXPECT_EQ(stream_end(bv("endstream garbage")), StreamEnd::Keyword);
    EXPECT_EQ(stream_end(bv("garbage")), StreamEnd::None);
}

// Padding after a stream's declared end (long runs of spaces or zeros, mixed
// blanks, comments) is passed over as the lexer passes it, to whatever
// follows it.
TEST(Indirect, StreamEndPastLongPadding) {
    // The run lengths are odd, so code that steps over padding several bytes at a time ends in the
    // middle of a step.
    const std::string spaces(100003, ' ');
    const std::string zeros(70001, '\0');
    const std::string mixed = std::string(40, ' ') + std::string(33, '\0') + "\r\n" + std::string(17, '\t') + "\f ";
    struct Case {
        std::string tail;
        StreamEnd want;
    };
    // A comment runs to its line end and NUL does not end it: after "% padding\n" the keyword is
    // found, while "% padding" followed by zeros is blank to the end. The last two rows have 7 and
    // 9 bytes of padding, just under and just over eight.
    const Case cases[] = {
        {spaces, StreamEnd::BlankTail},
        {zeros, StreamEnd::BlankTail},
        {spaces + zeros + mixed, StreamEnd::BlankTail},
        {spaces + "endstream", StreamEnd::Keyword},
        {zeros + "endstream 2 0 obj", StreamEnd::Keyword},
        {mixed + spaces + "endobj", StreamEnd::Keyword},
        {spaces + "endstreamX", StreamEnd::None},
        {zeros + "garbage" + spaces, StreamEnd::None},
        {spaces + "% padding\n" + zeros + "endstream", StreamEnd::Keyword},
        {spaces + "% padding" + zeros, StreamEnd::BlankTail},
        {std::string(7, ' ') + "endstream", StreamEnd::Keyword},
        {std::string(9, '\0') + "x", StreamEnd::None},
    };
    for (const Case& c : cases) {
        // Prints the length and the last 12 bytes at most, since a whole tail can exceed 100,000
        // characters. The min keeps the start of the substring inside a shorter one.
        EXPECT_EQ(stream_end(bv(c.tail)), c.want) << c.tail.size() << " bytes ending " << c.tail.substr(c.tail.size() - std::min<std::size_t>(c.tail.size(), 12));
    }
}

TEST(Indirect, ADictionaryValueFollowedByStreamKeepsItsStream) {
    // An appearance written as a direct dictionary followed by its data.
    const std::string text =
        "1 0 obj << /AP << /N << /BBox [0 0 1 1] /Length 7 >> stream\n0 0 m f\nendstream "
        "/D << >> stream\nab\nendstream >> /B 1 >> endobj";
    for (bool with_list : {false, true}) {
        EndstreamList list;
        auto r = indirect(text, {}, with_list ? &list : nullptr);
        ASSERT_TRUE(r.result) << r.result.error().message();
        const Dict* d = r.result->second.as_dict();
        ASSERT_NE(d, nullptr);
        // B comes after both nested streams, so it is found only if reading resumes right behind
        // each endstream.
        EXPECT_EQ(d->int_("B"), 1);
        const Dict* ap = d->get("AP")->as_dict();
        ASSERT_NE(ap, nullptr);
        const Object* n = ap->get("N");
        ASSERT_NE(n->as_stream(), nullptr);
        EXPECT_EQ(stream_text(*n), "0 0 m f");
        EXPECT_EQ(n->as_stream()->data.buffer().get(), r.buffer.get());  // not copied
        EXPECT_EQ(n->as_stream()->dict.int_("Length"), 7);
        // D has no Length, so its data ends at the next endstream, less the line end before it.
        ASSERT_NE(ap->get("D")->as_stream(), nullptr);
        EXPECT_EQ(stream_text(*ap->get("D")), "ab");
    }
    // A plain lexer reads it as before: the stream keyword is a stray item.
    EXPECT_EQ(ok("<< /N << /A 1 >> stream /B 2 >>").as_dict()->get("N")->kind(),
              Object::Kind::Dictionary);
    // Without endstream and a usable length the dictionary stays a dictionary.
    auto bare = indirect("1 0 obj << /N << /A 1 >> stream\nabc >> endobj");
    // Only success is asked for: the word "stream" and "abc" are then passed over as stray items
    // inside the outer dictionary.
    ASSERT_TRUE(bare.result) << bare.result.error().message();
}

TEST(Indirect, ALengthConfirmedOnlyByABlankTailYieldsToAnEarlierEndstream) {
    // The declared length runs past endstream into NUL padding at the end.
    std::string padded = "1 0 obj <</Length 60>> stream\nhello\nendstream\nendobj\n2 0 obj 7 endobj\n";
    // From "hello" to the last line end there are 40 bytes, so a length of 60 ends 20 bytes into
    // the 64 NULs. Just blanks follow, which would confirm the length if the earlier endstream did
    // not count for more.
    padded += std::string(64, '\0');
    // With no endstream at all it is still taken.
    std::string bare = "1 0 obj <</Length 20>> stream\nhello\n";
    bare += std::string(30, '\0');
    for (bool with_list : {false, true}) {
        // One list for each text, because the offsets in a list hold for a single buffer.
        EndstreamList list, other;
        auto r = indirect(padded, {}, with_list ? &list : nullptr);
        ASSERT_TRUE(r.result) << r.result.error().message();
        EXPECT_EQ(stream_text(r.result->second), "hello");
        auto b = indirect(bare, {}, with_list ? &other : nullptr);
        ASSERT_TRUE(b.result) << b.result.error().message();
        // The 20 bytes are "hello", its line end and 14 of the 30 NULs; with no endstream to
        // prefer, the blank tail is enough to keep the declared length.
        EXPECT_EQ(b.result->second.as_stream()->data.size(), 20u);
    }
}

}  // namespace
}  // namespace dovel_cos::parser
