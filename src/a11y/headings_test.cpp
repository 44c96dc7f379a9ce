/*
 * Small PDFs are built from text fragments, and the results of mcid_texts, squeezed and headings
 * are compared with exact expected values. texts_of adds font objects, opens the document and
 * reads the MCID texts of its first page. headings_of runs the whole structure walk, which takes
 * heading text from the same kind of page content. Both use kFonts as the page resources. Some
 * cases use long, looping or deeply nested input to hold the code to the limits declared in the
 * header.
 */
#include "a11y/headings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "a11y/test_docs.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_a11y::headings {
namespace headings_test {

using test_docs::tagged;

// /F9 has no entry here, and the cases that select a missing font depend on that. /F2 and /F3
// point to objects 10 and 11, which texts_of adds and headings_of doesn't, so heading content has
// to keep to /F1 unless a case defines them.
const std::string kFonts =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
    "/F2 10 0 R /F3 11 0 R >> /Properties << /MC0 << /MCID 4 >> >> >>";

// The MCID texts of the first page drawing `content`.
McidTexts texts_of(const std::string& content, std::map<std::uint32_t, std::string> objects = {}) {
    // emplace leaves an entry the caller already gave, so a case can put its own object at 5, 10
    // or 11.
    objects.emplace(5, "<< /Type /StructTreeRoot >>");
    // /Differences starts at code 65, so A (65) draws /B and B (66) draws /C.
    objects.emplace(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /B /C] >> >>");
    // The object is a reference to itself, so following it has to end without a font.
    objects.emplace(11, "11 0 R");
    const auto doc = tagged(objects, 1, content, kFonts);
    const auto pages = dovel_model::pages(doc);
    if (pages.empty()) return {};
    return mcid_texts(doc, pages[0]);
}

// Td counts from the start of the line, not from the end of the text: 32.78 leaves a gap of 10
// after Hello, while 10 puts World 12.78 back, and both give a space. A TJ number moves by
// thousandths of the font size against its sign: -250 is 2.5 to the right, a space, and 100 is 1
// to the left, none. A space already in either string isn't doubled.
TEST(McidTexts, WordsAndLinesByGeometry) {
    // Helvetica "Hello" at size 10 is 22.78 wide.
    const struct {
        // Without TL the leading is 0, so ' puts World back at x = 0 on the same line. The zero
        // matrix maps both glyphs to one point, and a space is expected even within one string.
        const char* content;
        std::map<std::int64_t, std::string> texts;
    } cases[] = {
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf (Hello) Tj 32.78 0 Td (World) Tj ET EMC", {{3, "Hello World"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf (Hello) Tj (World) Tj ET EMC", {{3, "HelloWorld"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf 12 TL (Hello) Tj T* (World) Tj ET EMC", {{3, "Hello World"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf [(Hello) -250 (World)] TJ ET EMC", {{3, "Hello World"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf [(Hello) 100 (World)] TJ ET EMC", {{3, "HelloWorld"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf (Hello ) Tj 50 0 Td (World) Tj ET EMC", {{3, "Hello World"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf (Hello) Tj 50 0 Td ( World) Tj ET EMC", {{3, "Hello World"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf (Hello) Tj 10 0 Td (World) Tj ET EMC", {{3, "Hello World"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf (Hello) ' (World) ' ET EMC", {{3, "Hello World"}}},
        {"/P << /MCID 3 >> BDC BT /F1 10 Tf 12 TL (Hello) ' 1 2 (World) \" ET EMC", {{3, "Hello World"}}},
        {"/P << /MCID 3 >> BDC 0 0 0 0 0 0 cm BT /F1 10 Tf (ab) Tj ET EMC", {{3, "a b"}}},
    };
    for (const auto& c : cases) {
        const auto texts = texts_of(c.content);
        // The reader returns an unordered map; the copy has the type of the expected one and
        // prints in MCID order when a case fails.
        const std::map<std::int64_t, std::string> sorted(texts.begin(), texts.end());
        EXPECT_EQ(sorted, c.texts) << c.content;
    }
}

// Marked content without an MCID leaves its text with the enclosing one, here 5, and its EMC
// closes just its own level. Surplus EMC operators are ignored. An MCID that draws no text gets no
// entry, not an empty string. When MCID 2 opens twice the texts are joined, and geometry still
// decides the space: ab ends at 11.12 and cd starts at 100.
TEST(McidTexts, MarkedContentNesting) {
    const struct {
        const char* content;
        std::map<std::int64_t, std::string> texts;
    } cases[] = {
        {"/P << /MCID 5 >> BDC BT /F1 10 Tf /Span BMC (a) Tj EMC /Span << >> BDC (b) Tj EMC ET EMC "
         "BT /F1 10 Tf (c) Tj ET",
         {{5, "ab"}}},
        {"/P /MC0 BDC BT /F1 10 Tf (x) Tj ET EMC", {{4, "x"}}},
        {"BT /F1 10 Tf (x) Tj ET", {}},
        {"/P << /MCID 1 >> BDC EMC EMC EMC BT /F1 10 Tf (x) Tj ET", {}},
        {"/P << /MCID 1 >> BDC /Fm Do EMC", {}},
        {"/P << /MCID 2 >> BDC BT /F1 10 Tf (ab) Tj ET EMC /P << /MCID 2 >> BDC BT /F1 10 Tf 100 0 Td (cd) Tj ET EMC",
         {{2, "ab cd"}}},
        // Before any Tf, with a missing font, and after a Tf of a non-name.
        {"/P << /MCID 1 >> BDC BT (x) Tj /F9 10 Tf (y) Tj /F1 10 Tf (z) Tj 1 10 Tf (w) Tj ET EMC", {{1, "z"}}},
        // An encoding that maps codes: /B /C for A and B; unmapped codes still move.
        {"/P << /MCID 1 >> BDC BT /F2 10 Tf (AB) Tj ET EMC", {{1, "BC"}}},
        {"/P << /MCID 1 >> BDC BT /F3 10 Tf (AB) Tj ET EMC", {}},
    };
    for (const auto& c : cases) {
        const auto texts = texts_of(c.content);
        const std::map<std::int64_t, std::string> sorted(texts.begin(), texts.end());
        EXPECT_EQ(sorted, c.texts) << c.content;
    }
}

// The strings offer 200 * 8 = 1600 bytes. One-byte letters without gaps end at 1024, since the
// last one goes in at 1023; the upper bound of 1025 leaves room for a space before it.
TEST(McidTexts, TextStopsGrowingPastItsLimit) {
    std::string content = "/P << /MCID 7 >> BDC BT /F1 10 Tf ";
    for (int i = 0; i < 200; ++i) content += "(abcdefgh) Tj ";
    content += "ET EMC";
    const auto texts = texts_of(content);
    ASSERT_TRUE(texts.contains(7));
    EXPECT_GT(texts.at(7).size(), kMaxMcidText);
    EXPECT_LE(texts.at(7).size(), kMaxMcidText + 2);
}

TEST(McidTexts, DeepSaveStackCountsUnsavedLevels) {
    // 300 levels deep, 299 back up: still inside the first level, whose font
    // is missing; one more restores the font set before the first q.
    std::string content = "/P << /MCID 1 >> BDC BT /F1 10 Tf q /F9 10 Tf ";
    // With the q above this makes 300 saves, 256 stored and 44 counted. The 299 Q use up the 44
    // first and then restore 255 states, so the first q's state is still stored. Without the
    // count, the stored states would run out after 256 Q and (ab) would be drawn in /F1.
    for (int i = 0; i < 299; ++i) content += "q ";
    for (int i = 0; i < 299; ++i) content += "Q ";
    content += "(ab) Tj Q (cd) Tj ET EMC";
    const auto texts = texts_of(content);
    EXPECT_EQ(texts.at(1), "cd");
}

TEST(Squeezed, WhiteSpaceRunsAndLength) {
    // The literal is split before c because a hex escape takes in all hex digits that follow, and
    // c is one. C2 A0 is a no-break space.
    EXPECT_EQ(squeezed("  a \t\n b\xC2\xA0\xC2\xA0" "c  ", 256), "a b c");
    EXPECT_EQ(squeezed("\xE2\x80\x83", 256), "");
    std::string long_text;
    for (int i = 0; i < 100; ++i) long_text += "ab  \n";
    // Squeezed, the text is 299 characters with a period of 3. Character 256 is an a, so the cut
    // falls on a letter and the full length stays.
    const auto cut = squeezed(long_text, 256);
    EXPECT_EQ(cut.size(), 256u);
    EXPECT_EQ(cut.substr(0, 6), "ab ab ");
    // The limit counts characters, not bytes: two of these take four bytes.
    EXPECT_EQ(squeezed("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    // A cut at a gap drops the space rather than ending on it.
    EXPECT_EQ(squeezed("abc def", 4), "abc");
    EXPECT_EQ(squeezed("abc def", 5), "abc d");
    // The space would be character 256 with no room for the y after it, so it is dropped.
    EXPECT_EQ(squeezed(std::string(255, 'x') + "  y", 256), std::string(255, 'x'));
}

const std::string kHeadingPage =
    "/P << /MCID 0 >> BDC BT /F1 10 Tf (Intro) Tj ET EMC /P << /MCID 1 >> BDC BT /F1 10 Tf (Body) Tj ET EMC";

std::vector<Heading> headings_of(const std::map<std::uint32_t, std::string>& objects,
                                 const std::string& content = kHeadingPage) {
    return headings(tagged(objects, 1, content, kFonts));
}

// /ActualText wins over the drawn Intro, and /Pic becomes H2 through the role map. The level of a
// plain H comes from its ancestors: 3 inside two Sects and a Part, 1 directly under the root. A
// bare MCID and an MCR dictionary without /Pg both use the element's page.
TEST(Headings, LevelsAndTexts) {
    const auto list = headings_of({
        {5, "<< /Type /StructTreeRoot /K [6 0 R 7 0 R 8 0 R 12 0 R] /RoleMap << /Pic /H2 >> >>"},
        {6, "<< /S /H1 /P 5 0 R /Pg 3 0 R /K 0 /ActualText (Actual) >>"},
        {7, "<< /S /Pic /P 5 0 R /Pg 3 0 R /K 0 >>"},
        {8, "<< /S /Sect /P 5 0 R /Pg 3 0 R /K << /S /Sect /K << /S /Part /K [9 0 R] >> >> >>"},
        {9, "<< /S /H /Pg 3 0 R /K 1 >>"},
        {12, "<< /S /H /Pg 3 0 R /K [<< /Type /MCR /MCID 1 >>] >>"},
    });
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].text, "Actual");
    EXPECT_EQ(list[0].level, 1);
    EXPECT_EQ(list[0].object, (ObjRef{6, 0}));
    EXPECT_EQ(list[0].page, 0u);
    EXPECT_EQ(list[1].text, "Intro");
    EXPECT_EQ(list[1].level, 2);
    EXPECT_EQ(list[2].text, "Body");
    EXPECT_EQ(list[2].level, 3);
    EXPECT_EQ(list[3].text, "Body");
    EXPECT_EQ(list[3].level, 1);
}

// MCID 9 isn't drawn, so text falls back to /Alt and then /T. Object 8 has neither and is dropped,
// and the H4 inside it isn't listed in its place. Object 9 gets its page from the mark, while
// object 10 has no page for its MCID and is dropped.
TEST(Headings, TextFallbacksAndDroppedHeadings) {
    const auto list = headings_of({
        {5, "<< /Type /StructTreeRoot /K [6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] >>"},
        {6, "<< /S /H2 /Pg 3 0 R /K 9 /T (Title text) >>"},
        {7, "<< /S /H2 /Pg 3 0 R /K 9 /Alt (Alt text) /T (Title) >>"},
        {8, "<< /S /H3 /Pg 3 0 R /K [9 << /S /H4 /T (inner) >>] >>"},
        {9, "<< /S /H4 /K [<< /Type /MCR /Pg 3 0 R /MCID 1 >>] >>"},
        {10, "<< /S /H5 /K 1 >>"},
    });
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].text, "Title text");
    EXPECT_EQ(list[1].text, "Alt text");
    EXPECT_EQ(list[2].text, "Body");
    EXPECT_EQ(list[2].level, 4);
}

TEST(Headings, TextIsSqueezedAndCut) {
    std::string long_text;
    for (int i = 0; i < 60; ++i) long_text += "word \n  ";
    const auto list = headings_of({{5, "<< /Type /StructTreeRoot /K 6 0 R >>"},
                                   {6, "<< /S /H1 /Pg 3 0 R /ActualText (" + long_text + ") >>"}});
    ASSERT_EQ(list.size(), 1u);
    // Squeezed, the words repeat every 5 characters, so character 256 is a w and no trailing space
    // shortens the result.
    EXPECT_EQ(list[0].text.size(), 256u);
    EXPECT_EQ(list[0].text.substr(0, 10), "word word ");
}

// The root names object 6 twice, and objects 6 and 7 each list themselves as a kid. The heading
// still comes out once, with its own mark as text.
TEST(Headings, CyclesAndNoTree) {
    const auto list = headings_of({{5, "<< /Type /StructTreeRoot /K [6 0 R 6 0 R] >>"},
                                   {6, "<< /S /Sect /P 5 0 R /K [6 0 R 7 0 R] >>"},
                                   {7, "<< /S /H1 /P 6 0 R /Pg 3 0 R /K [0 7 0 R] >>"}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].text, "Intro");
    EXPECT_TRUE(headings(test_docs::open_text(dovel_testing::PdfBuilder::minimal().build())).empty());
}

// 12,000 kids are far below kMaxWalkCalls, so it is kMaxHeadings that ends the list, at h0 to
// h9999. Direct dictionaries have no reference, hence the empty object.
TEST(Headings, ManyHeadingsStopAtTheCap) {
    std::map<std::uint32_t, std::string> objects;
    std::string kids;
    for (int i = 0; i < 12'000; ++i) kids += "<< /S /H1 /Pg 3 0 R /T (h" + std::to_string(i) + ") >> ";
    objects.emplace(5, "<< /Type /StructTreeRoot /K [" + kids + "] >>");
    const auto list = headings_of(objects);
    ASSERT_EQ(list.size(), kMaxHeadings);
    EXPECT_EQ(list.back().text, "h9999");
    EXPECT_FALSE(list.back().object);
}

TEST(Headings, DeepNestingStops) {
    std::string k = "<< /S /H1 /Pg 3 0 R /T (deep) >>";
    // 300 arrays around the heading put it deeper than kMaxWalkDepth, 256, so it isn't reached.
    for (int i = 0; i < 300; ++i) k = "[" + k + "]";
    const auto list = headings_of({{5, "<< /Type /StructTreeRoot /K " + k + " >>"}});
    EXPECT_TRUE(list.empty());
}

}  // namespace headings_test
}  // namespace dovel_a11y::headings
