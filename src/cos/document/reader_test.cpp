#include "cos/document/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovel_cos::document::reader {
namespace {

ByteSpan span(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ObjectHeaders, FindsHeadersAfterWhitespaceOrBracket) {
    std::string f = "%PDF-1.7\n12 0 obj\n<<>>endobj\n>13 0 obj 1 endobj x14 0 obj 2\n15 0obj";
    auto h = object_headers(span(f));
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0], (ObjectHeader{9, 12, 0, 17}));
    EXPECT_EQ(h[1].number, 13u);
    EXPECT_EQ(h[1].start, f.find("13 0"));
}

TEST(ObjectHeaders, SaturatesGenerationAndSkipsHugeNumbers) {
    std::string f = "12 70000 obj\n99999999999 0 obj 5 0 obj\n";
    auto h = object_headers(span(f));
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].number, 12u);
    EXPECT_EQ(h[0].generation, 0u);
    // The scan resumes after the unrecorded header's obj and finds object 5.
    EXPECT_EQ(h[1].number, 5u);
    EXPECT_TRUE(object_headers(span("")).empty());
}

// Runs of bytes without a digit are passed eight at a time: a header after
// any run, and a digit at any place within one, are still seen.
TEST(ObjectHeaders, FoundAfterRunsOfEveryLengthAndByte) {
    for (const char pad : {'\0', ' ', 'x', '\xff', '/', ':'}) {
        for (std::size_t len = 0; len <= 40; ++len) {
            const std::string f = std::string(len, pad) + "\n12 0 obj 1 endobj";
            auto h = object_headers(span(f));
            ASSERT_EQ(h.size(), 1u) << int(pad) << " " << len;
            EXPECT_EQ(h[0].start, len + 1);
            // A digit inside the run starts no header but does not hide the next.
            std::string g = std::string(len, pad) + "7" + std::string(len, pad) + "\n3 0 obj";
            auto k = object_headers(span(g));
            ASSERT_EQ(k.size(), 1u) << int(pad) << " " << len;
            EXPECT_EQ(k[0].number, 3u);
            EXPECT_EQ(k[0].start, g.size() - 7);
        }
    }
}

// The scan tries places sixteen at a time with the byte before each: data
// full of digits that follow no white space is passed without a look at each
// digit, and a header is found at every alignment after every byte.
TEST(ObjectHeaders, DigitsAfterOtherBytesAreNotLookedAtOneByOne) {
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>("x1)7a2\x80" "9"[i % 8]);
    EXPECT_TRUE(object_headers(span(noise)).empty());
    EXPECT_LT(LAST_HEADER_SCAN_SINGLE_PLACES, 64u);
    for (const char before : {'\0', '\t', '\n', '\f', '\r', ' ', '>', 'x', '/', ')'}) {
        for (std::size_t len = 0; len <= 40; ++len) {
            const std::string f = noise.substr(0, len) + before + "12 3 obj 1 endobj" + noise.substr(0, len);
            auto h = object_headers(span(f));
            const bool found = before != 'x' && before != '/' && before != ')';
            ASSERT_EQ(h.size(), found ? 1u : 0u) << int(before) << " " << len;
            if (found) {
                EXPECT_EQ(h[0], (ObjectHeader{len + 1, 12, 3, len + 9})) << int(before) << " " << len;
            }
        }
    }
    // A header at the very start, and one whose digit is the last byte's.
    EXPECT_EQ(object_headers(span("7 0 obj")).size(), 1u);
    EXPECT_TRUE(object_headers(span(noise + " 7")).empty());
}

// The headers a plain reading finds: at every digit after white space or
// '>', two words of digits and the keyword obj.
std::vector<ObjectHeader> plain_headers(ByteSpan file) {
    std::vector<ObjectHeader> out;
    auto digits = [](std::string_view t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    for (std::size_t i = 0; i < file.size();) {
        if (!is_digit(file[i]) || (i > 0 && !is_whitespace(file[i - 1]) && file[i - 1] != '>')) {
            ++i;
            continue;
        }
        Cursor c(file, i);
        const std::string_view num = c.token();
        c.skip_ws();
        const std::string_view gen = c.token();
        if (!digits(num) || !digits(gen) || !c.eat_keyword("obj")) {
            ++i;
            continue;
        }
        if (auto number = parse_decimal(num, UINT32_MAX)) {
            const auto g = parse_decimal(gen, UINT16_MAX);
            out.push_back({i, static_cast<std::uint32_t>(*number), static_cast<std::uint16_t>(g.value_or(0)), c.pos});
        }
        i = c.pos;
    }
    return out;
}

TEST(ObjectHeaders, AgreeWithPlainReadingOnMixedBytes) {
    const std::string alphabet = std::string("0123456789 \n\r\t\f>obj%x<-+.") + '\0';
    std::uint32_t state = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string f;
        for (int i = 0; i < 600; ++i) {
            state = state * 1103515245u + 12345u;
            f += alphabet[(state >> 16) % alphabet.size()];
            if ((state >> 8) % 23 == 0) f += " 7 2 obj ";
        }
        EXPECT_EQ(object_headers(span(f)), plain_headers(span(f))) << round;
    }
}

TEST(HeaderProbe, SkipsWhitespaceAndComments) {
    std::string f = "xx  \n% note\n14 2 obj <<>>";
    EXPECT_EQ(indexed_header_reference(span(f), 14, 2), (std::pair<std::uint32_t, std::uint16_t>{14, 2}));
    EXPECT_EQ(indexed_header_reference(span(f), 15, 2), std::nullopt);
    EXPECT_EQ(indexed_header_reference(span(f), 14, 1000), std::nullopt);
    std::string far = std::string(130, ' ') + "14 0 obj";
    EXPECT_EQ(indexed_header_reference(span(far), 14, 0), std::nullopt);
    EXPECT_EQ(indexed_header_reference(span("14 70000 obj"), 14, 0), std::nullopt);
}

TEST(Find, RangesAndEdges) {
    std::string f = "abc trailer xyz trailer";
    EXPECT_EQ(find(span(f), "trailer", 0, f.size()), 4u);
    EXPECT_EQ(find(span(f), "trailer", 5, f.size()), 16u);
    EXPECT_EQ(find(span(f), "trailer", 5, f.size() - 1), std::nullopt);  // must lie inside
    EXPECT_EQ(find(span(f), "trailer", 3, 3), std::nullopt);
    EXPECT_EQ(find(span(f), "abc", 0, 2), std::nullopt);
    EXPECT_EQ(find(span(f), "z", 0, 1000), 14u);
    EXPECT_EQ(find(span(f), "", 0, 10), std::nullopt);
    EXPECT_EQ(find(span(f), "%%EOF", 0, 100), std::nullopt);
}

TEST(Find, AgreesWithNaiveSearch) {
    std::string f;
    for (int i = 0; i < 2000; ++i) f += static_cast<char>("ab e1%"[(i * 7 + i / 13) % 6]);
    for (std::string needle : {"ab", "e1%", "% a", "1%a", "bb e"}) {
        for (std::size_t s = 0; s < 50; s += 7) {
            auto want = f.find(needle, s);
            auto got = find(span(f), needle, s, f.size());
            if (want == std::string::npos) {
                EXPECT_EQ(got, std::nullopt);
            } else {
                EXPECT_EQ(got, want) << needle;
            }
        }
    }
}

TEST(ParseDecimal, Forms) {
    EXPECT_EQ(parse_decimal("+12", 100), 12u);
    EXPECT_EQ(parse_decimal("+", 100), std::nullopt);
    EXPECT_EQ(parse_decimal("101", 100), std::nullopt);
    EXPECT_EQ(parse_decimal("1a", 100), std::nullopt);
    EXPECT_EQ(parse_decimal("18446744073709551616", UINT64_MAX), std::nullopt);
    EXPECT_EQ(parse_decimal("18446744073709551615", UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace dovel_cos::document::reader
