/*
 * Pins the exact bytes the serializer produces for each kind of object, then reads such bytes back
 * through the parser to show that the objects survive. Later tests drive the row collection and
 * the object stream batch, comparing both with a std::map that plays the same additions. Most
 * cases go through the helpers that turn an object into text and text into an object. Reals get
 * the closest look: their digits are held against the standard library's shortest conversion, and
 * a per-thread counter tells which of the two conversions wrote them.
 */
#include "cos/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "cos/parser.h"
#include "cos/xref_out.h"

namespace dovel_cos::writer {
namespace writer_test {
namespace {

using object::Array;
using object::Dict;
using object::Object;
using object::ObjRef;
using object::PdfString;
using object::Stream;

// Serializes into a fresh buffer, so a case never sees bytes left by an earlier one.
std::string text(const Object& o) {
    Buffer out;
    serialize(o, out);
    return {out.begin(), out.end()};
}

// With hex set the value asks for hexadecimal form; without it the writer picks the form from the
// bytes, so the result may still be hexadecimal.
Object str(std::string_view s, bool hex = false) {
    return Object(PdfString(std::vector<std::uint8_t>(s.begin(), s.end()), hex));
}

// Reads one object from the start of the text and does not look at what follows it. A failed parse
// is recorded as a test failure and yields a placeholder string, so the caller's comparison still
// has a value to work with.
Object parse_back(const std::string& s) {
    parser::Lexer lx({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}, 0);
    auto r = lx.object();
    EXPECT_TRUE(r.has_value()) << s << ": " << (r ? "" : r.error().message());
    return r ? *r : Object(PdfString::from_bytes("parse failed"));
}

TEST(Writer, Reals) {
    struct Case {
        double value;
        std::string expected;
    };
    // The integer form has symmetric bounds: -2147483647 is written as an integer, but -2147483648
    // gets the trailing point although it would fit a signed 32-bit integer. That point is what
    // makes larger whole values read back as reals. The tiny values show that no exponent is ever
    // used: 5e-324, the smallest positive double, becomes 323 zeros and a 5 after the point.
    const Case cases[] = {
        {-0.0, "0"},
        {5.0, "5"},
        {-3.0, "-3"},
        {2147483647.0, "2147483647"},
        {-2147483647.0, "-2147483647"},
        {2147483648.0, "2147483648."},
        {3000000000.0, "3000000000."},
        {-2147483648.0, "-2147483648."},
        {1e300, "1" + std::string(300, '0') + "."},
        {1e-300, "0." + std::string(299, '0') + "1"},
        {0.1, "0.1"},
        {-0.25, "-0.25"},
        {1e-7, "0.0000001"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
        {1.5, "1.5"},
        {123.456, "123.456"},
        {-1e20, "-100000000000000000000."},
        {1.25e15, "1250000000000000."},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(Object(c.value)), c.expected) << c.value;
}

// Reals of few decimals are written by scaling: the digits of the general
// shortest conversion, laid out the same way, and the rest as before.
TEST(Writer, RealsOfFewDecimalsTakeTheScaledPathWithTheSameDigits) {
    // The shortest exact digits and the decimal exponent of a value, as the
    // standard library's shortest conversion gives them.
    const auto shortest = [](double v) {
        // The shortest scientific form of a double takes at most 24 characters, so the conversion
        // cannot run out of room and its error code can be ignored.
        char sci[40];
        // The sign is dropped here because the digits are compared without it; a separate check
        // below covers the minus.
        auto [end, ec] = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific);
        (void)ec;
        std::string t(sci, end), digits;
        // Splits at the exponent mark. 12.25 comes as 1.225e+01 and gives the digits 1225 with
        // exponent 1; 0.5 comes as 5e-01 and gives 5 with exponent -1.
        const auto e = t.find('e');
        for (char c : t.substr(0, e)) if (c != '.') digits += c;
        return std::pair<std::string, int>(digits, std::atoi(t.c_str() + e + 1));
    };
    // The written text read back: its significant digits and exponent.
    const auto written = [](const std::string& s) {
        std::string digits;
        // Positions count digits only, not the sign or the point. In 0.001 the point is at 1 and
        // the first nonzero digit at 3, so the exponent is 1 - 3 - 1 = -3, the same as in 1e-03.
        int point = -1, first = -1, at = 0;
        for (char c : s) {
            if (c == '-') continue;
            if (c == '.') {
                point = at;
                continue;
            }
            if (first < 0 && c != '0') first = at;
            if (first >= 0) digits += c;
            ++at;
        }
        // Without a point the number ends after its last digit, so the point is taken to stand
        // there.
        if (point < 0) point = at;
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        return std::pair<std::string, int>(digits, point - first - 1);
    };
    struct Case {
        double value;
        bool scaled;
    };
    // The pairs sit on both sides of each limit: 0.000001 has six decimals and 0.0000001 seven,
    // 2147483647.5 is below 2^31 and 2147483648.5 above. Only true is enforced further down; false
    // leaves the path open.
    std::vector<Case> cases = {{0.5, true},      {-12.25, true},    {0.001, true},     {123456.789, true},
                               {2147483647.5, true}, {0.000001, true}, {-0.333333, true}, {1.0 / 3, false},
                               {0.0000001, false}, {2147483648.5, false}, {1e-300, false}, {0.1234567, false}};
    // The fixed seed gives the engine the same sequence on each run.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const int decimals = 1 + static_cast<int>(random() % 6);
        // The number stays below 100000000 and is divided by at least 10, so the result is at most
        // 9999999.9, well under the limit for scaling. Odd rounds make it negative.
        const auto whole = static_cast<double>(random() % 100000000) * (i % 2 ? -1 : 1);
        const double value = whole / std::pow(10.0, decimals);
        // A multiple of the power of ten, such as 1200 / 100, is whole and written another way, so
        // it cannot be expected to take the scaled path.
        if (std::trunc(value) != value) cases.push_back({value, true});
        // Up to 53 random bits shifted down by 0 to 59 places is an exact double, usually with far
        // more than six decimals.
        cases.push_back({std::ldexp(static_cast<double>(random() % (1ull << 53)), -static_cast<int>(random() % 60)),
                         false});
    }
    for (const Case& c : cases) {
        // Whole values have their own form, with or without a trailing point, and are covered by
        // the test above.
        if (std::trunc(c.value) == c.value) continue;
        // The counter runs on for the whole thread, so only its growth across this one call says
        // which path was taken.
        const std::uint64_t before = short_reals_written();
        const std::string s = text(Object(c.value));
        const bool scaled = short_reals_written() > before;
        // (A random value may have few decimals and be scaled too.)
        if (c.scaled) EXPECT_TRUE(scaled) << s;
        EXPECT_EQ(s.find_first_of("eE"), std::string::npos) << s;
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), c.value) << s;
        EXPECT_EQ(s[0] == '-', c.value < 0) << s;
        // Reading the same value back is not enough: 0.1000000000000000055 also reads as 0.1.
        // Comparing digits and exponent demands the shortest text.
        EXPECT_EQ(written(s), shortest(c.value)) << s << " " << c.value;
    }
}

TEST(Writer, Scalars) {
    EXPECT_EQ(text(Object()), "null");
    EXPECT_EQ(text(Object(true)), "true");
    EXPECT_EQ(text(Object(false)), "false");
    EXPECT_EQ(text(Object(0)), "0");
    // The smallest 64-bit integer has no positive counterpart in its type, so code that negated it
    // before writing the digits would overflow here.
    EXPECT_EQ(text(Object(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(text(Object(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
    EXPECT_EQ(text(Object(ObjRef{12, 3})), "12 3 R");
}

TEST(Writer, Strings) {
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and
    // the letters abc would otherwise become part of it.
    EXPECT_EQ(text(str("\x01" "abc")), "(\\001abc)");
    // One control byte in four still gives a literal string with an octal escape, but two in four
    // switch to hexadecimal. A lone control byte switches as well.
    EXPECT_EQ(text(str("\x01\x02" "bc")), "<01026263>");
    // Bytes with a short escape do not push a string towards hexadecimal: all three here are
    // control characters, and the form stays literal.
    EXPECT_EQ(text(str("\t\n\r")), "(\\t\\n\\r)");
    EXPECT_EQ(text(str("abc", true)), "<616263>");
    EXPECT_EQ(text(str("", true)), "<>");
    EXPECT_EQ(text(str("")), "()");
    EXPECT_EQ(text(str("\x01")), "<01>");
    EXPECT_EQ(text(str("a)b(c\\")), "(a\\)b\\(c\\\\)");
    // Octal escapes have three digits, 0x0B becoming 013, so a digit following in the text could
    // not be taken for part of the escape.
    EXPECT_EQ(text(str("ab\x0b" "cdefg")), "(ab\\013cdefg)");
    EXPECT_EQ(text(str("abc\xE9")), "(abc\\351)");
    EXPECT_EQ(text(str("\b\f" "abcdefgh")), "(\\b\\fabcdefgh)");
}

TEST(Writer, Names) {
    EXPECT_EQ(text(Object::name("A B#")), "/A#20B#23");
    // Names are escaped byte by byte, so a single accented letter in UTF-8 becomes two escapes.
    EXPECT_EQ(text(Object::name("\xC3\xA9")), "/#C3#A9");
    EXPECT_EQ(text(Object::name("")), "/");
    // The tilde, 0x7E, is the last byte written as it is; 0x7F right after it is escaped.
    EXPECT_EQ(text(Object::name("a%()/<>[]{}~\x7F")), "/a#25#28#29#2F#3C#3E#5B#5D#7B#7D~#7F");
    // The length is given explicitly, because a view made from the bare literal would end at the
    // zero byte and be empty.
    EXPECT_EQ(text(Object::name(std::string_view("\0", 1))), "/#00");
}

TEST(Writer, Containers) {
    Dict inner;
    inner.set("A", Object(1));
    Object nested(Array{Object(1), Object(Array{Object(2), Object(3)}), Object(inner)});
    // Array elements are parted by one space. Dictionary entries need nothing between them, since
    // the slash of the next key ends the value before it.
    EXPECT_EQ(text(nested), "[1 [2 3] <</A 1>>]");
    Dict catalog;
    catalog.set("Type", Object::name("Catalog"));
    catalog.set("Pages", ObjRef{2, 0});
    EXPECT_EQ(text(Object(catalog)), "<</Type /Catalog/Pages 2 0 R>>");
    EXPECT_EQ(text(Object(Array{})), "[]");
    EXPECT_EQ(text(Object(Dict{})), "<<>>");
}

TEST(Writer, StreamsRewriteLengthInPlace) {
    Stream s;
    // The reference stands for a length kept in another object. The writer puts the real size, 12,
    // in the same first position.
    s.dict.set("Length", ObjRef{5, 0});
    s.dict.set("Filter", Object::name("FlateDecode"));
    s.data = bytes::Bytes(std::vector<std::uint8_t>(12, 'x'));
    Object o(s);
    EXPECT_EQ(text(o), "<</Length 12/Filter /FlateDecode>>\nstream\nxxxxxxxxxxxx\nendstream");
    // Only the output carries the new length; the object that was serialized still holds its
    // reference.
    EXPECT_EQ(o.as_stream()->dict.reference("Length"), (ObjRef{5, 0}));
    Stream bare;
    bare.dict.set("Type", Object::name("XObject"));
    bare.data = bytes::Bytes(std::vector<std::uint8_t>{'a', 'b'});
    // With no length entry to replace, the size is added after the last key.
    EXPECT_EQ(text(Object(bare)), "<</Type /XObject/Length 2>>\nstream\nab\nendstream");
}

TEST(Writer, KeyOrderSurvivesReadEditWrite) {
    Object o = parse_back("<</Z 1 /B 2 /M 3 /A 4>>");
    Dict* d = o.as_dict_mut();
    // Setting an existing key keeps its place, removing one closes the gap without moving the
    // others, and a new key goes to the end.
    d->set("M", Object::name("X"));
    d->remove("B");
    d->set("New", Object(true));
    EXPECT_EQ(text(o), "<</Z 1/M /X/A 4/New true>>");
    EXPECT_EQ(parse_back(text(o)), o);
}

TEST(Writer, TestOutputShowsSyntax) {
    EXPECT_EQ(::testing::PrintToString(Object(Array{Object(1), Object::name("A")})), "[1 /A]");
    Dict d;
    d.set("K", Object(true));
    EXPECT_EQ(::testing::PrintToString(d), "<</K true>>");
    std::string long_name(3000, 'x');
    // The full syntax would be 3001 characters with the slash, so this pins that printing shortens
    // long objects in test output.
    EXPECT_EQ(::testing::PrintToString(Object::name(long_name)).size(), 2003u);
}

TEST(Writer, IndirectObject) {
    Buffer out;
    write_indirect(7, 1, Object(42), out);
    EXPECT_EQ(std::string(out.begin(), out.end()), "7 1 obj\n42\nendobj\n");
    Buffer digits;
    write_digits(0, digits);
    write_digits(18446744073709551615ULL, digits);
    // Both numbers land in one buffer with nothing between them, which shows that digits are
    // appended bare and that zero yields one digit. The second is the largest 64-bit value.
    EXPECT_EQ(std::string(digits.begin(), digits.end()), "018446744073709551615");
}

TEST(Writer, RoundTripsTrickyObjects) {
    Dict many;
    for (int i = 0; i < 40; ++i) many.set(fmt::format("K{}", i), Object(i));
    // Each object here must come back equal, including the hexadecimal flag of its string. Values
    // that change on the way, such as 5.0 turning into the integer 5, are checked after the loop.
    const Object objects[] = {
        Object::name("A B#/()<>[]{}%"),
        Object::name(std::string_view("x\0y\xFF", 4)),
        Object::name(""),
        str("unbalanced ) and ( parens"),
        str("((("),
        str("back\\slash\r\nCRLF"),
        str("plain but hex", true),
        str("", true),
        Object(0.1),
        Object(-1234.5678),
        Object(1e-7),
        Object(123456789012.25),
        Object(1e300),
        Object(5e-324),
        Object(std::numeric_limits<double>::max()),
        Object(3000000000.0),
        Object(std::numeric_limits<std::int64_t>::min()),
        Object(Array{Object(Array{Object(Array{})}), Object(Dict{}), Object(ObjRef{1, 0}),
                     Object(ObjRef{4294967295u, 65535}), Object(), Object(true)}),
        Object(many),
    };
    for (const Object& o : objects) {
        std::string t = text(o);
        EXPECT_EQ(parse_back(t), o) << t;
    }
    // Mostly binary strings are written in hex form and so come back flagged.
    Object binary = str(std::string_view("\0\x01\x02\xFF\xFE binary", 12));
    // Five of the twelve bytes are unprintable, fewer than half, and that is already enough for
    // the hexadecimal form.
    EXPECT_EQ(text(binary), "<000102FFFE2062696E617279>");
    EXPECT_EQ(parse_back(text(binary)), str(std::string_view("\0\x01\x02\xFF\xFE binary", 12), true));
    // NaN and infinities are written as 0 and read back as Integer 0.
    EXPECT_EQ(parse_back(text(Object(std::nan("")))), Object(0));
    // The sign of an infinity is lost along with it.
    EXPECT_EQ(parse_back(text(Object(-std::numeric_limits<double>::infinity()))), Object(0));
    // Whole reals within 32 bits come back as integers.
    EXPECT_EQ(parse_back(text(Object(5.0))), Object(5));
}

TEST(Writer, StreamRoundTripThroughIndirectParser) {
    Stream s;
    // The stated length is wrong on purpose. The writer must replace it with the true size, 256 +
    // 18 = 274 bytes, or the parser would look for the end in the wrong place.
    s.dict.set("Length", Object(999));
    s.dict.set("Type", Object::name("EmbeddedFile"));
    std::vector<std::uint8_t> bin;
    for (int i = 0; i < 256; ++i) bin.push_back(static_cast<std::uint8_t>(i));
    // The data holds the closing keyword itself and ends in a line break, so a reader that
    // searched for the keyword or trimmed line ends would return other bytes.
    std::string body = "endstream inside\r\n";
    bin.insert(bin.end(), body.begin(), body.end());
    s.data = bytes::Bytes(bin);
    Buffer out;
    write_indirect(3, 0, Object(s), out);
    auto r = parser::parse_indirect_in(out, nullptr, 0, {}, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->first, (ObjRef{3, 0}));
    const Stream* back = r->second.as_stream();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->data, s.data);
    EXPECT_EQ(back->dict.int_("Length"), static_cast<std::int64_t>(bin.size()));
    // The corrected length stays in the first position, where the wrong one stood.
    EXPECT_EQ(back->dict.iter()[0].first, "Length");
}

// An object stream's header names each object and its offset in the data,
// and every added object gets its compressed row, the last addition of a
// number winning.
TEST(Writer, ObjectStreamBatchHeaderAndRows) {
    struct Add {
        std::uint32_t number;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Add> adds;
        const char* header;
    };
    // Offsets count one newline after each text: the 4 bytes of the first object put the second at
    // 5, and its single byte puts the third at 7. An empty text still takes up its newline.
    const Case cases[] = {
        {"rising numbers", {{1, "<<>>"}, {2, "7"}, {10, "[1 2]"}}, "1 0 2 5 10 7 "},
        {"a lower number after higher ones", {{5, "1"}, {9, "22"}, {3, "333"}}, "5 0 9 2 3 5 "},
        {"a number added twice", {{4, "a"}, {4, "bb"}, {6, ""}}, "4 0 4 2 6 5 "},
        {"the largest number", {{4294967295U, "true"}, {0, "null"}}, "4294967295 0 0 5 "},
        {"long texts", {{12, std::string(123456, 'x')}, {13, "y"}}, "12 0 13 123457 "},
    };
    for (const Case& c : cases) {
        ObjectStreamBatch batch;
        Rows rows;
        rows.set(2, Row::in_use(99, 0));  // a row of the file already written
        std::map<std::uint32_t, Row> expected{{2, Row::in_use(99, 0)}};
        std::uint32_t index = 0;
        for (const Add& a : c.adds) {
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(a.text.data()), a.text.size());
            // 77 stands for the number the batch's own stream will get; the rows name it before
            // that stream exists.
            batch.add(a.number, bytes, 77, rows);
            // The index counts additions, not distinct numbers, so in the case that adds 4 twice
            // its row ends with index 1 and number 6 gets index 2.
            expected[a.number] = Row::compressed(77, index++);
        }
        EXPECT_EQ(batch.header, c.header) << c.name;
        EXPECT_EQ(batch.count, c.adds.size()) << c.name;
        EXPECT_EQ(std::vector<Rows::Entry>(rows.begin(), rows.end()),
                  std::vector<Rows::Entry>(expected.begin(), expected.end()))
            << c.name;
        std::string data;
        for (const Add& a : c.adds) data += a.text + "\n";
        EXPECT_EQ(std::string(batch.data.begin(), batch.data.end()), data) << c.name;
    }
}

// The rows of a file being written read in number order, the row set last
// for a number kept, however the sets and reads are interleaved.
TEST(Writer, RowsReadInNumberOrderWithTheLastRowOfEachNumber) {
    // The third field serves as a marker: it differs for each set within a case, so a comparison
    // shows which set survived.
    struct Step {
        std::uint32_t number;
        std::uint32_t field3;
        bool read_after = false;  // read the rows after this set
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The last two cases straddle the choice made in Rows::settle. With five sets, 2059 / 2 = 1029
    // does not exceed 5 + 1024, so rows are placed by number; 2060 / 2 = 1030 does, so they are
    // sorted.
    const Case cases[] = {
        {"none", {}},
        {"rising numbers", {{1, 1}, {2, 2}, {7, 3}, {8, 4}}},
        {"falling numbers", {{9, 1}, {5, 2}, {3, 3}, {0, 4}}},
        {"a stream's members after later objects", {{1, 1}, {2, 2}, {6, 3, true}, {7, 4}, {3, 5}, {4, 6}, {8, 7}}},
        {"a number set again at once", {{4, 1}, {4, 2}, {6, 3}}},
        {"a number set again later", {{4, 1}, {5, 2}, {6, 3}, {4, 4}, {5, 5}, {9, 6}}},
        {"a number set three times, read between", {{3, 1}, {1, 2, true}, {3, 3}, {2, 4, true}, {3, 5}}},
        {"equal numbers among many", {{10, 1}, {2, 2}, {10, 3}, {2, 4}, {10, 5}, {1, 6}, {2, 7}, {0, 8}}},
        {"the largest numbers", {{4294967295U, 1}, {0, 2}, {4294967295U, 3}, {4294967294U, 4}}},
        {"sparse numbers set again", {{4000000000U, 1}, {5, 2}, {4000000000U, 3}, {5, 4, true}, {7, 5}, {5, 6}}},
        {"placed by number at the sparsest", {{2059, 1}, {1, 2}, {2059, 3}, {2, 4}, {1, 5}}},
        {"sorted just past it", {{2060, 1}, {1, 2}, {2060, 3}, {2, 4}, {1, 5}}},
    };
    for (const Case& c : cases) {
        Rows rows;
        std::map<std::uint32_t, Row> want;
        // Reading the rows makes them settle, so a check between sets also tests that later sets
        // are merged into rows already in order.
        auto check = [&](const char* when) {
            EXPECT_EQ(std::vector<Rows::Entry>(rows.begin(), rows.end()),
                      std::vector<Rows::Entry>(want.begin(), want.end()))
                << c.name << ", " << when;
            EXPECT_EQ(rows.size(), want.size()) << c.name << ", " << when;
            EXPECT_EQ(rows.empty(), want.empty()) << c.name << ", " << when;
            for (std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u, 10u, 4294967295U})
                EXPECT_EQ(rows.contains(n), want.contains(n)) << c.name << ", " << when << ", number " << n;
        };
        for (const Step& s : c.steps) {
            rows.set(s.number, Row::compressed(1, s.field3));
            want[s.number] = Row::compressed(1, s.field3);
            if (s.read_after) check("between sets");
        }
        check("at the end");
        // After the release the collection must look empty to readers, with nothing between begin
        // and end.
        rows.release();
        EXPECT_TRUE(rows.empty()) << c.name;
        EXPECT_EQ(rows.begin(), rows.end()) << c.name;
    }
}

}  // namespace
}  // namespace writer_test
}  // namespace dovel_cos::writer
