/*
 * Checks PdfString in both directions: raw byte sequences decoded to UTF-8, and UTF-8 encoded to
 * stored bytes. Decoding is checked through to_text and text_eq alike, since the two walk the
 * characters separately and must agree. The encoding tests compare exact bytes, and the last test
 * sends text through both directions.
 */
#include <gtest/gtest.h>

#include "cos/object.h"

namespace dovel_cos::object {
namespace {

// Takes ints so that the tables can list plain hex values, and narrows each to a byte.
PdfString raw(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> b;
    for (int x : bytes) b.push_back(static_cast<std::uint8_t>(x));
    return PdfString(std::move(b));
}

// Bytes as ints, to compare with a list of numbers and to print readably on failure.
std::vector<int> ints(const PdfString& s) { return {s.bytes.begin(), s.bytes.end()}; }

TEST(PdfStringDecode, TableOfByteSequences) {
    struct Case {
        std::initializer_list<int> bytes;
        const char* text;
    };
    // The rows go from UTF-16 with its mark, through UTF-8 with its mark, to unmarked bytes, where
    // valid UTF-8 and PDFDocEncoding compete.
    const Case cases[] = {
        {{0xFE, 0xFF, 0x00, 0x41, 0x00}, "A"},
        {{0xFE, 0xFF, 0xD8, 0x3D}, "\uFFFD"},
        {{0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41}, "\uFFFDA"},
        {{0xFE, 0xFF, 0xDC, 0x00, 0x00, 0x42}, "\uFFFDB"},
        {{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\U0001F600"},
        {{0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0x41}, "A"},
        {{0xFE, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0x41, 0xFE, 0xFF}, "A\uFEFF"},
        {{0xFE, 0xFF}, ""},
        {{}, ""},
        {{0xEF, 0xBB, 0xBF, 0x41, 0xFF, 0x42}, "A\uFFFDB"},
        {{0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0x41}, "\uFFFDA"},  // truncated sequence: one U+FFFD
        {{0xEF, 0xBB, 0xBF, 0xED, 0xA0, 0x80}, "\uFFFD\uFFFD\uFFFD"},  // surrogate: three
        {{0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x41}, "A"},
        {{0xC3, 0xA9}, "\u00E9"},
        {{0xE9}, "\u00E9"},
        {{0x18}, "\u02D8"},
        {{0x1F}, "\u02DC"},
        {{0x9F}, "\uFFFD"},
        {{0xA0}, "\u20AC"},
        {{0x80}, "\u2022"},
        {{0x7F}, "\x7F"},
        {{0xAD}, "\u00AD"},
        {{0x41, 0x18, 0x42}, "A\u02D8B"},  // pure ASCII goes through PDFDocEncoding
        {{0x41, 0xC3, 0x28}, "A\u00C3("},   // invalid UTF-8: PDFDocEncoding
    };
    for (const auto& c : cases) {
        PdfString s = raw(c.bytes);
        // The bytes are printed with a failure because the loop would not otherwise tell which row
        // it came from.
        EXPECT_EQ(s.to_text(), c.text) << ::testing::PrintToString(ints(s));
        EXPECT_TRUE(s.text_eq(c.text)) << ::testing::PrintToString(ints(s));
    }
}

TEST(PdfStringDecode, TextEqStopsAtDifferencesAndEnds) {
    PdfString s = PdfString::from_bytes("abc");
    EXPECT_TRUE(s.text_eq("abc"));
    // "ab" and "abcd" match as far as the shorter text goes, so these two depend on the check for
    // both ends.
    EXPECT_FALSE(s.text_eq("ab"));
    EXPECT_FALSE(s.text_eq("abcd"));
    EXPECT_FALSE(s.text_eq("abd"));
    EXPECT_TRUE(PdfString().text_eq(""));
    EXPECT_FALSE(PdfString().text_eq("a"));
    EXPECT_TRUE(raw({0xFE, 0xFF, 0x00, 0xE9}).text_eq("\u00E9"));
}

TEST(PdfStringEncode, PlainAsciiOrUtf16) {
    EXPECT_EQ(ints(PdfString::text("a b")), (std::vector<int>{0x61, 0x20, 0x62}));
    EXPECT_EQ(ints(PdfString::text("a\tb\r\n")), (std::vector<int>{0x61, 9, 0x62, 13, 10}));
    EXPECT_EQ(ints(PdfString::text("\u00E9")), (std::vector<int>{0xFE, 0xFF, 0x00, 0xE9}));
    // 0x7F lies just past the plain range, so this single ASCII character is enough to switch to
    // UTF-16.
    EXPECT_EQ(ints(PdfString::text("\x7F")), (std::vector<int>{0xFE, 0xFF, 0x00, 0x7F}));
    EXPECT_EQ(ints(PdfString::text("\U0001F600")),
              (std::vector<int>{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}));
    // Empty text counts as plain and gets no byte-order mark.
    EXPECT_TRUE(PdfString::text("").bytes.empty());
    EXPECT_FALSE(PdfString::text("x").hex);
}

TEST(PdfStringEncode, RoundTripsThroughDecoding) {
    // Covers both stored forms: the first and last texts stay as bytes, the others become UTF-16,
    // one of them with a surrogate pair.
    for (const char* t : {"plain", "caf\u00E9", "\u02D8\u2022", "\U0001F600 smile", "tab\there"}) {
        PdfString s = PdfString::text(t);
        EXPECT_EQ(s.to_text(), t);
        EXPECT_TRUE(s.text_eq(t));
    }
}

}  // namespace
}  // namespace dovel_cos::object
