#include "cos/document/reader.h"

#include <gtest/gtest.h>

#include <string>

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
