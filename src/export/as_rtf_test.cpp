/*
 * Checks the RTF writer against complete expected documents, so a change in the order of control
 * words or in a space shows up as a failure. Most tests build export items by hand; the picture
 * test goes through pages, because the numbers of pages with pictures left out are part of its
 * result. Runs hold the addresses of their blocks, so the blocks are declared before the items
 * that use them.
 */
#include "export/as_rtf.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "export/layout.h"
#include "export/layout_fixtures.h"

namespace as_rtf_test {

namespace l = dovel_export::layout;
using dovel_export::as_rtf::rtf;
using dovel_export::as_rtf::rtf_of_items;
using dovel_export::as_rtf::rtf_text;
using dovel_export::layout::fixtures::blk;
const auto page_of = dovel_export::layout::fixtures::letter_page;

// What comes before the colour table. Expected strings add the table, if there is one, the body
// and the last closing brace.
constexpr const char* kHeader = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\n";

// Colour components run from 0 to 1, so {1, 0, 0} is full red.
l::Block styled(double size, bool bold, bool italic, l::Rgb colour) {
    l::Block b = blk("x", 0, 0, 10, 10, size);
    b.bold = bold;
    b.italic = italic;
    b.color = colour;
    return b;
}

TEST(Rtf, EmptyDocumentIsTheHeaderAndAClosingBrace) {
    EXPECT_EQ(rtf({}), std::string(kHeader) + "}");
}

TEST(Rtf, RunsCarryTheirFormatAndLaterRunsResetIt) {
    const l::Block red = styled(12, true, false, {1, 0, 0});
    const l::Block plain = styled(12, false, false, {0, 0, 0});
    std::vector<l::Item> items{l::Paragraph{{{"Red ", &red}, {"black", &plain}}, 0}};
    // The second run is nested in the first one's group and switches bold and colour off itself.
    // It writes \i0 as well, although nothing was italic, because resets do not look at the run
    // before.
    EXPECT_EQ(rtf_of_items(items), std::string(kHeader) + "{\\colortbl;\\red255\\green0\\blue0;}\n" +
                                       "{\\pard\\fs24\\b\\cf1 Red {\\fs24\\b0\\i0\\cf0 black}\\par}\n}");
    // All black: no colour table, no \cf on the first run, \cf0 on the others.
    const l::Block italic = styled(10.25, false, true, {0, 0, 0});
    // A size of 10.25 points is 20.5 half points and rounds to 21. The empty third run still
    // writes its group with its format, while the paragraph without runs leaves nothing.
    items = {l::Paragraph{{{"a", &plain}, {"b", &italic}, {"", &plain}}, 0}, l::Paragraph{{}, 0}};
    EXPECT_EQ(rtf_of_items(items),
              std::string(kHeader) + "{\\pard\\fs24 a{\\fs21\\b0\\i\\cf0 b}{\\fs24\\b0\\i0\\cf0 }\\par}\n}");
}

TEST(Rtf, SizesAndColoursAtTheEdges) {
    struct Case {
        double size;
        l::Rgb colour;
        // The control words expected after \pard, up to the space before the text. The colour
        // table is kept apart because it belongs in the header.
        std::string format;
        std::string table;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Sizes are doubled, then rounded away from zero at a half: -2.25 gives -4.5 and so -5.
    // Infinity of either sign gives the largest 64-bit number. Colour components are clamped and
    // scaled to 255: 0.5 gives 127.5 and so 128, 0.002 gives 0.51 and so 1. At 0.001 the result is
    // 0.255, which rounds to black and leaves neither a table nor a \cf.
    const std::vector<Case> cases = {
        {10.25, {0, 0, 0}, "\\fs21", ""},
        {10.5, {0, 0, 0}, "\\fs21", ""},
        {10.75, {0, 0, 0}, "\\fs22", ""},
        {kNaN, {0, 0, 0}, "\\fs0", ""},
        {kInf, {0, 0, 0}, "\\fs9223372036854775807", ""},
        {1e300, {0, 0, 0}, "\\fs9223372036854775807", ""},
        {-kInf, {0, 0, 0}, "\\fs9223372036854775807", ""},
        {-2.25, {0, 0, 0}, "\\fs-5", ""},
        {12, {kNaN, 2, -1}, "\\fs24\\cf1", "{\\colortbl;\\red0\\green255\\blue0;}\n"},
        {12, {0.5, 0.002, 0}, "\\fs24\\cf1", "{\\colortbl;\\red128\\green1\\blue0;}\n"},
        {12, {0.001, 0, 0}, "\\fs24", ""},  // rounds to black
    };
    for (const auto& c : cases) {
        const l::Block b = styled(c.size, false, false, c.colour);
        const std::vector<l::Item> items{l::Paragraph{{{"t", &b}}, 0}};
        EXPECT_EQ(rtf_of_items(items), std::string(kHeader) + c.table + "{\\pard" + c.format + " t\\par}\n}")
            << c.size;
    }
}

TEST(Rtf, TextEscapes) {
    // Some strings are built with a length because a NUL would otherwise end them early. The
    // literal before "b" is split because b is a hexadecimal digit and would be read as part of
    // the escape. U+D7FF, the last character before the surrogates, is 55295 and is written as
    // 55295 - 65536 = -10241.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ASCII ~", "plain ASCII ~"},
        {"{a}", "\\{a\\}"},
        {"C:\\temp", "C:\\\\temp"},
        {"a\tb\nc\rd", "a\tb\nc\rd"},
        {std::string("a\x01\x1f\x7f" "b", 5), "ab"},
        {std::string("nul\0here", 8), "nulhere"},
        {"\xC3\xA9", "\\u233?"},
        {"\xE2\x82\xAC", "\\u8364?"},
        {"\xEF\xBC\x81", "\\u-255?"},
        {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", ""},
        {"\xC2\x80", "\\u128?"},
        {"\xED\x9F\xBF", "\\u-10241?"},  // U+D7FF
        {"\xff", "\\u-3?"},              // a broken sequence reads as U+FFFD
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rtf_text(in), out) << in;
}

// Pages are separated by page breaks; a picture is a paragraph of its own
// holding its PNG or JPEG file as hexadecimal digits (64 bytes a line), at
// its size on the page narrowed to 432 points; one without data leaves no
// trace, and pictures past the writers' limits, or whose file does not
// begin as its kind does, are left out, their pages listed.
TEST(Rtf, PagesAreSeparatedAndPicturesAreTheirFiles) {
    l::Page one = page_of({blk("One.", 72, 700, 200, 712, 12)});
    l::Image png;
    // 228 by 200 points, narrower than the limit, so the goal sizes are simply twenty times that:
    // 4560 and 4000 twips.
    png.rect = {72, 400, 300, 600};
    // The PNG signature and one byte more, enough to pass the check on how the file begins.
    png.data = std::make_shared<const std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x42});
    l::Image jpeg = png;
    jpeg.ext = "jpg";
    // Twice the allowed width, so both sides are halved for display: 432 by 50 points, or 8640 by
    // 1000 twips. The \picw and \pich values keep the unscaled 864 and 100.
    jpeg.rect = {0, 0, 864, 100};
    // One byte more than a line holds, so the last one must appear alone on a second line.
    std::vector<std::uint8_t> jpeg_bytes(65, 0xFF);
    jpeg_bytes[1] = 0xD8;
    jpeg.data = std::make_shared<const std::vector<std::uint8_t>>(jpeg_bytes);
    l::Image empty;
    empty.rect = {72, 100, 300, 200};
    // The image without data follows a good one on the same page. It must add no group to the
    // text, no count and no entry in the list of pages.
    one.images = {png, empty};
    l::Page two = page_of({blk("Two.", 72, 700, 200, 712, 12)});
    two.images = {jpeg};
    const std::vector<l::Page> pages = {one, two};
    const auto written = dovel_export::as_rtf::rtf_written(pages);
    EXPECT_EQ(written.text, std::string(kHeader) + "{\\pard\\fs24 One.\\par}\n"
                                                   "{\\pard{\\pict\\pngblip\\picw228\\pich200\\picwgoal4560\\pichgoal4000\n"
                                                   "89504e470d0a1a0a42}\\par}\n\\page\n{\\pard\\fs24 Two.\\par}\n"
                                                   "{\\pard{\\pict\\jpegblip\\picw864\\pich100\\picwgoal8640\\pichgoal1000\n"
                                                   "ffd8" +
                                std::string(124, 'f') + "\nff}\\par}\n}");
    EXPECT_EQ(written.pictures, 2u);
    EXPECT_TRUE(written.pages_left_out.empty());
    EXPECT_EQ(rtf(pages), written.text);
    // Past the 1,000 pictures one document embeds.
    std::vector<l::Page> many(3, page_of({blk("Page.", 72, 700, 200, 712, 12)}));
    // The first picture of page 1 is the 1,000th and is embedded; the second is one too many. Page
    // 1 is therefore listed although one of its pictures is there, and page 2 because its only one
    // is missing.
    many[0].images.assign(999, png);
    many[1].images.assign(2, png);
    many[2].images.assign(1, png);
    const auto capped = dovel_export::as_rtf::rtf_written(many);
    EXPECT_EQ(capped.pictures, 1000u);
    EXPECT_EQ(capped.pages_left_out, (std::vector<std::size_t>{1, 2}));
    // A file that does not begin as its kind does (a damaged JPEG handed
    // out as stored) is left out, its page listed.
    l::Image damaged = jpeg;
    // Sixteen equal bytes without the FF D8 FF start that the "jpg" kind requires.
    damaged.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(16, 0x77));
    std::vector<l::Page> bad = {page_of({blk("Page.", 72, 700, 200, 712, 12)})};
    bad[0].images = {damaged};
    const auto refused = dovel_export::as_rtf::rtf_written(bad);
    EXPECT_EQ(refused.pictures, 0u);
    EXPECT_EQ(refused.pages_left_out, (std::vector<std::size_t>{0}));
    // The picture is checked before its group is opened, so no empty \pict is left in the text.
    EXPECT_EQ(refused.text.find("\\pict"), std::string::npos);
}

TEST(Rtf, TableRowsEndCellsAtTheirColumnBoundaries) {
    l::Table t;
    // Left edges only; the last column ends at the table's right edge. In twips the boundaries are
    // 3440, 5450 and 7441, the last rounded from 7440.8.
    t.columns = {72, 172, 272.5};
    t.rect = {72, 100, 372.04, 200};
    // The values are text, size, colour, span, bold and italic. Spanning two columns, this cell
    // ends at the second boundary, 5450, and its neighbour at the third.
    l::Cell wide{"X", 10, {0, 0, 1}, 2, true, false};
    l::Cell narrow{"Y", 9, {0, 0, 0}, 1, false, true};
    // A span of 5 in a table of three columns stops at the last boundary.
    l::Cell past{"Z", 10, {0, 0, 0}, 5, false, false};
    // A span of 0 counts as one column. Four such cells in three columns make the fourth repeat
    // 7441.
    l::Cell zero{"W", 10, {0, 0, 0}, 0, false, false};
    t.rows = {{wide, narrow}, {past}, {zero, zero, zero, zero}};
    const std::vector<l::Item> items{t};
    // Blue is the only colour that is not black, so \cf1 appears on one cell. The cell after it
    // has neither \b0 nor \cf0, since the first cell's group is already closed.
    EXPECT_EQ(rtf_of_items(items),
              std::string(kHeader) + "{\\colortbl;\\red0\\green0\\blue255;}\n" +
                  "\\trowd\\trgaph108\\cellx5450\\cellx7441{\\intbl\\fs20\\b\\cf1 X}\\cell{\\intbl\\fs18\\i Y}\\cell\\row\n"
                  "\\trowd\\trgaph108\\cellx7441{\\intbl\\fs20 Z}\\cell\\row\n"
                  "\\trowd\\trgaph108\\cellx3440\\cellx5450\\cellx7441\\cellx7441"
                  "{\\intbl\\fs20 W}\\cell{\\intbl\\fs20 W}\\cell{\\intbl\\fs20 W}\\cell{\\intbl\\fs20 W}\\cell\\row\n}");
}

}  // namespace as_rtf_test
