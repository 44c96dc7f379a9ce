/*
 * Builds PDF documents from short texts and checks what ends up in them, from line breaking and
 * paging to font choice, escapes and refusals. The page helpers walk from the trailer down to the
 * page dictionaries, decode the content streams and cut them into shown strings, which the tests
 * compare with literal expectations. Those strings keep their PDF delimiters, so parentheses mean
 * Helvetica bytes and angle brackets mean Inter codes in hex. Expected numbers rest on 72-point
 * margins and a line height of 1.25 times the font size. Two tests call the text_font helpers and
 * first_undrawable_line directly, without making a document.
 */
#include "create/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "create/text_font.h"
#include "fonts/trelk.h"

namespace dovel_create {
namespace {

using namespace std::string_literals;

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Both values feed the font size test, where a size that is not finite must fall back to 11 like
// zero and negative sizes.
constexpr double kTextNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTextInf = std::numeric_limits<double>::infinity();

// Follows Root, Pages and Kids one level down, so it relies on a flat page tree: a nested Pages
// node would be returned as if it were a page. The order is that of Kids, which lets tests index
// pages by number.
std::vector<Dict> page_dicts(const Document& doc) {
    auto catalog = doc.dict(*doc.trailer.get("Root"));
    auto root = doc.dict(*catalog->get("Pages"));
    std::vector<Dict> out;
    for (const Object& kid : *root->get("Kids")->as_array()) out.push_back(*doc.dict(kid));
    return out;
}

// Decodes one stream per page, in page order. Contents must be a single stream here; an array of
// streams would not pass as_stream().
std::vector<std::string> contents(const Document& doc) {
    std::vector<std::string> out;
    for (const Dict& page : page_dicts(doc)) {
        auto stream = doc.resolve(*page.get("Contents"));
        auto bytes = stream->as_stream()->decoded();
        out.emplace_back(bytes->begin(), bytes->end());
    }
    return out;
}

// The shown strings of a page's content, in order.
std::vector<std::string> shown(const std::string& content) {
    std::vector<std::string> out;
    // Skips the first line, which sets font, leading and start position. Without a newline, npos +
    // 1 wraps to 0 and the search starts at the beginning.
    std::size_t at = content.find('\n') + 1;
    while (true) {
        const std::size_t end = content.find(" Tj T*\n", at);
        if (end == std::string::npos) break;
        out.push_back(content.substr(at, end - at));
        // 7 is the length of the separator searched for above, from its leading space to its
        // newline; the two must change together.
        at = end + 7;
    }
    return out;
}

// Looks up F1 on the first page alone, so the document needs at least one page, with its font
// under that name.
std::string base_font(const Document& doc) {
    const Dict page = page_dicts(doc).front();
    auto fonts = doc.dict(*page.get("Resources")->as_dict()->get("Font"));
    auto font = doc.dict(*fonts->get("F1"));
    return std::string(font->name("BaseFont").value_or(""));
}

// Wraps from_text for texts that must succeed. The defaults are a 612 by 792 page, which leaves a
// column of 612 - 144 = 468 points, and 11-point type.
Document laid_out(std::string_view text, double width = 612, double height = 792, double size = 11) {
    auto doc = from_text("T", text, width, height, size);
    EXPECT_TRUE(doc.has_value()) << doc.error().message();
    // A refusal has been recorded as a test failure by now; the empty document just gives the
    // caller something to return.
    return doc ? std::move(*doc) : Document::new_empty();
}

TEST(FromText, EmptyTextIsOnePageWithOneEmptyLine) {
    const Document doc = laid_out("");
    // The numbers follow from size 11: leading 11 * 1.25 = 13.750, and the first baseline at 792 -
    // 72 - 11 = 709.000. An empty text still shows one empty string.
    EXPECT_EQ(contents(doc), (std::vector<std::string>{"BT /F1 11 Tf 13.750 TL 72 709.000 Td\n() Tj T*\nET\n"}));
    EXPECT_EQ(base_font(doc), "Helvetica");
    auto info = doc.dict(*doc.trailer.get("Info"));
    EXPECT_EQ(info->get("Title")->as_string()->to_text(), "T");
    EXPECT_EQ(info->get("Producer")->as_string()->to_text(), "Dovel");
}

TEST(FromText, FontSizesAreClampedOrDefaulted) {
    // Zero, negative, infinite and NaN sizes become 11, while other sizes are held between 4 and
    // 72. Size 2 becomes 4, giving a leading of 5.000 and a baseline at 792 - 72 - 4 = 716.000.
    // Size 10.5 stays and is written without trailing zeros.
    const std::pair<double, std::string> cases[] = {
        {0, "BT /F1 11 Tf 13.750 TL 72 709.000 Td\n"},  {-3, "BT /F1 11 Tf 13.750 TL 72 709.000 Td\n"},
        {kTextInf, "BT /F1 11 Tf 13.750 TL 72 709.000 Td\n"}, {kTextNaN, "BT /F1 11 Tf 13.750 TL 72 709.000 Td\n"},
        {2, "BT /F1 4 Tf 5.000 TL 72 716.000 Td\n"},      {100, "BT /F1 72 Tf 90.000 TL 72 648.000 Td\n"},
        {10.5, "BT /F1 10.5 Tf 13.125 TL 72 709.500 Td\n"},
    };
    for (const auto& [size, head] : cases) {
        const auto c = contents(laid_out("x", 612, 792, size));
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].substr(0, c[0].find('\n') + 1), head) << size;
    }
}

TEST(FromText, WrappingAndLineBreaks) {
    struct Case {
        const char* name;
        std::string text;
        double width;
        std::vector<std::string> lines;  // shown strings of the first page
    };
    // A page 100 points wide has no room between two 72-point margins, so the column falls back to
    // 36 points. A break uses up one space: "aaa aaa" leaves none on the first line, while "aaa
    // aaaaaaa" leaves one. An "m" is 9.163 points wide, so three take 27.489 points and a fourth
    // would pass 36.
    const std::vector<Case> cases = {
        // 36 points at 11 points: "a" is 6.116 wide (five fit), a space 3.058.
        {"narrow page wraps at 36 points", "aaa aaa", 100, {"(aaa)", "(aaa)"}},
        {"two spaces stay", "a  b", 612, {"(a  b)"}},
        {"leading spaces stay when the word fits", "   a", 612, {"(   a)"}},
        {"a blank start is dropped when the word does not fit", "  aaaaaaa", 100, {"(aaaaa)", "(aa)"}},
        {"trailing spaces stay on a broken line", "aaa  aaaaaaa", 100, {"(aaa )", "(aaaaa)", "(aa)"}},
        {"lone CR breaks", "a\rb", 612, {"(a)", "(b)"}},
        {"CR LF is one break", "a\r\nb", 612, {"(a)", "(b)"}},
        {"LF CR is two", "a\n\rb", 612, {"(a)", "()", "(b)"}},
        {"tab is four spaces", "\ta", 612, {"(    a)"}},
        {"a trailing break gives an empty line", "a\n", 612, {"(a)", "()"}},
        {"parentheses escaped", "f(x)\\", 612, {"(f\\(x\\)\\\\)"}},
        {"Latin-1 and euro as WinAnsi bytes", "\xC3\xA9\xE2\x82\xAC", 612, {"(\xE9\x80)"}},
        {"word wider than the column broken between characters", "mmmmmm", 100, {"(mmm)", "(mmm)"}},
    };
    for (const Case& c : cases) {
        const auto pages = contents(laid_out(c.text, c.width));
        // Stops the test here, because pages[0] below needs a page to exist.
        ASSERT_FALSE(pages.empty()) << c.name;
        EXPECT_EQ(shown(pages[0]), c.lines) << c.name;
    }
}

TEST(FromText, PagesBreakAtFormFeedsAndWhenFull) {
    struct Case {
        const char* name;
        std::string text;
        double height;
        std::vector<std::size_t> lines_per_page;
    };
    // Lines per page are the height less 144, divided by 13.75 and rounded down, but at least one:
    // 792 gives 648 / 13.75 = 47, and 150 leaves 6 points yet still holds a line. A hundred
    // newlines make 101 lines, hence 47 + 47 + 7. A form feed right after a full page must not add
    // a blank page, while one at the end of the text does open a new page.
    const std::vector<Case> cases = {
        {"a text ending in a form feed", "a\f", 792, {1, 1}},
        {"two form feeds in a row", "a\f\fb", 792, {1, 1, 1}},
        {"150 points high holds one line", "a\nb\nc", 150, {1, 1, 1}},
        {"a break right after a full page", "a\nb\fc", 172, {2, 1}},  // (172-144)/13.75: 2 lines
        {"full pages", std::string(100, '\n'), 792, {47, 47, 7}},
    };
    for (const Case& c : cases) {
        const auto pages = contents(laid_out(c.text, 612, c.height));
        std::vector<std::size_t> counts;
        for (const auto& p : pages) counts.push_back(shown(p).size());
        EXPECT_EQ(counts, c.lines_per_page) << c.name;
    }
    const auto two = contents(laid_out("a\f\fb"));
    // The page between two form feeds is not bare: it shows one empty line, as an empty text does.
    EXPECT_EQ(shown(two[1]), (std::vector<std::string>{"()"}));
}

TEST(SetText, ThaiMarksNeverStartALine) {
    // Neither face draws Thai; Helvetica shows each character as "?", 6.116
    // points wide at 11 points, so a 36-point column holds five characters
    // but only two base-and-mark pairs.
    std::string word;
    // Six pairs make twelve characters. Five would fit, but the fifth is a base whose mark would
    // then open the next line, so the break moves back to four and three lines result.
    for (int i = 0; i < 6; ++i) word += "\xE0\xB8\x81\xE0\xB8\xB1";  // ko kai, mai han-akat
    auto doc = set_text("T", word, 100, 792, 11, false);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(shown(contents(*doc)[0]), (std::vector<std::string>{"(?\?\?\?)", "(?\?\?\?)", "(?\?\?\?)"}));
}

TEST(FromText, FaceChoice) {
    struct Case {
        const char* name;
        std::string text;
        std::string face;  // "" when refused
    };
    // Helvetica is preferred when it can draw the whole text, Inter is next, and a text that
    // neither can draw is refused. One Chinese character after drawable letters is enough for a
    // refusal.
    const std::vector<Case> cases = {
        {"ASCII", "plain words", "Helvetica"},
        {"é and €", "caf\xC3\xA9 \xE2\x82\xAC", "Helvetica"},
        {"Greek", "\xCE\xB1\xCE\xB2\xCE\xB3", "Inter"},
        {"Cyrillic", "\xD0\xB4\xD0\xB0", "Inter"},
        {"Chinese", "ab\n\xE4\xB8\xAD", ""},
    };
    for (const Case& c : cases) {
        auto doc = from_text("T", c.text, 612, 792, 11);
        ASSERT_EQ(doc.has_value(), !c.face.empty()) << c.name;
        if (!doc) continue;
        // A substring match, so a BaseFont that carries more than the face name still passes.
        EXPECT_NE(base_font(*doc).find(c.face), std::string::npos) << c.name << ": " << base_font(*doc);
    }
}

TEST(FromText, RefusalNamesTheCharacterItsCodeAndLine) {
    // The first character that cannot be drawn is named, with its line counted from 1; the second
    // Chinese character in the first case goes unmentioned. The s suffix keeps the embedded NUL,
    // where a plain literal would end the string at it.
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb\n\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\" (U+4E2D) in the text (line 3)"},
        {"\xCE\xB1\nb\nx\0y"s, "\\0\" (U+0000) in the text (line 3)"},
        {"\xCE\xB1\x07", "\\u{7}\" (U+0007) in the text (line 1)"},
        {"\xCE\xB1 \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\" (U+1F600) in the text (line 1)"},
    };
    for (const auto& [text, part] : cases) {
        auto doc = from_text("T", text, 612, 792, 11);
        ASSERT_FALSE(doc.has_value()) << part;
        EXPECT_EQ(doc.error().message(),
                  "neither Helvetica nor the bundled Inter face can draw \"" + part +
                      "; only Latin, Greek and Cyrillic letters can be written there for now");
    }
}

TEST(FromTextEscaped, WritesCodePointsUnderTheNote) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t count;
        std::vector<std::string> lines;
        std::string face;
    };
    // The note is compared as raw bytes on a single line, so its text must fit the 468-point
    // column and hold nothing that needs escaping in a PDF string.
    const std::string note = "(" + std::string(kEscapeNote) + ")";
    // Escaping starts when neither face can draw the text, and the result is then set in
    // Helvetica. That is why the Greek letter beside a Chinese one is escaped too and the count is
    // 2, while Greek alone goes to Inter with a count of 0 and no note.
    const std::vector<Case> cases = {
        {"bell", "ding\x07!", 1, {note, "()", "(ding[U+0007]!)"}, "Helvetica"},
        {"emoji", "\xF0\x9F\x98\x80", 1, {note, "()", "([U+1F600])"}, "Helvetica"},
        {"NUL", "a\0b"s, 1, {note, "()", "(a[U+0000]b)"}, "Helvetica"},
        {"Chinese and Greek", "\xE4\xB8\xAD \xCE\xB1", 2, {note, "()", "([U+4E2D] [U+03B1])"}, "Helvetica"},
        {"Greek alone goes to Inter", "\xCE\xB1", 0, {}, "Inter"},
        {"plain text unchanged", "plain", 0, {"(plain)"}, "Helvetica"},
    };
    for (const Case& c : cases) {
        auto got = from_text_escaped("T", c.text, 612, 792, 11);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->second, c.count) << c.name;
        EXPECT_NE(base_font(got->first).find(c.face), std::string::npos) << c.name;
        // Cases without expected lines check the count and the face; Inter would show hex codes
        // instead of readable text.
        if (!c.lines.empty()) {
            EXPECT_EQ(shown(contents(got->first)[0]), c.lines) << c.name;
        }
    }
}

TEST(FromText, InterDrawsSoftHyphenAsHyphenMinusInHex) {
    auto doc = from_text("T", "\xCE\xB1\xC2\xAD", 612, 792, 11);  // α, soft hyphen
    ASSERT_TRUE(doc.has_value());
    // This document holds the ordinary hyphen-minus, the reference that the soft hyphen's output
    // must equal.
    auto soft = from_text("T", "\xCE\xB1-", 612, 792, 11);
    ASSERT_TRUE(soft.has_value());
    const auto a = shown(contents(*doc)[0]);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a, shown(contents(*soft)[0]));
    EXPECT_EQ(a[0].front(), '<');
    EXPECT_EQ(a[0].size(), 2u + 8u);  // two codes of two bytes
    // Hex digits must be upper case; the length check above allows four digits for each of the two
    // characters.
    EXPECT_EQ(a[0].find_first_of("abcdef"), std::string::npos);
}

TEST(TextFont, FirstMissingAndEscapes) {
    using text_font::Missing;
    const std::pair<std::string, std::optional<Missing>> missing[] = {
        {"", std::nullopt},
        {"tab\tand\fform\r\nfeeds", std::nullopt},
        {"soft\xC2\xAD hyphen", std::nullopt},
        {"a\nb\x01", Missing{1, 2}},
        {"\xC2\x85", Missing{0x85, 1}},
        {"\x7F", Missing{0x7F, 1}},
        {"a\n\n\xE4\xB8\xAD", Missing{0x4E2D, 3}},
    };
    for (const auto& [text, want] : missing) EXPECT_EQ(text_font::first_missing(text), want) << text;
    // Quotes, backslashes and common controls get short escapes. Other controls, the no-break
    // space, invisible, combining and private-use characters become lower-case hex in braces
    // without padding, while a plain space and a Greek letter stay as they are.
    const std::pair<std::string, std::string> escapes[] = {
        {"\0"s, "\\0"},           {"\t\n\r", "\\t\\n\\r"},  {"\"'\\", "\\\"\\'\\\\"},
        {"a b", "a b"},           {"\x07", "\\u{7}"},       {"\xC2\xA0", "\\u{a0}"},
        {"\xE2\x80\x8B", "\\u{200b}"}, {"\xCC\x81", "\\u{301}"}, {"\xEE\x80\x80", "\\u{e000}"},
        {"\xCE\xB1", "\xCE\xB1"},
    };
    for (const auto& [text, want] : escapes) EXPECT_EQ(text_font::escaped(text), want) << want;
}

TEST(FirstUndrawableLine, HelveticaRepertoire) {
    // The result is the offending code point, not a line number. U+0080 is refused although
    // WinAnsi uses byte 0x80 for the euro, because the check works on characters, and Greek is
    // refused although Inter could draw it.
    const std::pair<std::string, std::optional<char32_t>> cases[] = {
        {"plain\t\r\n\f", std::nullopt},
        {"\xC5\x92\xE2\x84\xA2", std::nullopt},  // Œ ™
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"a\xCE\xB1", 0x3B1},
        {"\x01", 1},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(first_undrawable_line(text), want);
}

TEST(FromText, MillionCharacterLineIsHardWrapped) {
    const std::string line(1000000, 'x');
    const Document doc = laid_out(line);
    std::size_t lines = 0, chars = 0;
    for (const auto& page : contents(doc))
        for (const auto& s : shown(page)) {
            ++lines;
            // Drops the two parentheses; an "x" needs no escape, so the remaining bytes equal the
            // characters.
            chars += s.size() - 2;
            // 468 points hold 85 x's of 5.5 points at 11 points.
            EXPECT_LE(s.size() - 2, 85u);
        }
    EXPECT_EQ(chars, line.size());
    // Division rounded up: 1000000 / 85 gives 11764 full lines and a last one of 60 characters,
    // 11765 in all. Together with the character sum this shows that lines are filled and no text
    // is lost.
    EXPECT_EQ(lines, (line.size() + 84) / 85);
}

TEST(FromText, InterEmptyLinesAndSpaces) {
    const auto pages = contents(laid_out("\xCE\xB1\n\n \xCE\xB2"));
    ASSERT_EQ(pages.size(), 1u);
    const auto lines = shown(pages[0]);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "<>");
    // The leading space takes a two-byte code of its own, so space and beta make eight hex digits
    // between the angle brackets.
    EXPECT_EQ(lines[2].size(), 2u + 8u);
}

TEST(FromText, ExtremeSizesGiveDocuments) {
    const std::string text = "some words and a long " + std::string(1000, 'w');
    struct Case {
        double width, height, size;
    };
    // Pages smaller than their margins and very large ones are paired with the smallest and
    // largest font sizes, 4 and 72. The checks ask just for a document with at least one page, not
    // for a particular layout.
    const Case cases[] = {{3, 3, 11}, {14400, 14400, 4}, {612, 792, 72}, {3, 14400, 72}, {14400, 3, 4}};
    for (const Case& c : cases) {
        auto doc = from_text("T", text, c.width, c.height, c.size);
        ASSERT_TRUE(doc.has_value()) << c.width << " x " << c.height;
        EXPECT_FALSE(contents(*doc).empty());
    }
}

}  // namespace
}  // namespace dovel_create
