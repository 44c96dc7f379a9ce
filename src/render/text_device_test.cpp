// The text extraction device driven directly with glyphs, paths and marked
// content, and through the interpreter on small documents.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "lurra/interpret/context.h"
#include "lurra/interpret/cache.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/pdf.h"
#include "render/text/device.h"
#include "render/text/layout.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_render::text::device {
namespace {

using lurra_interpret::types::Path;
using lurra_interpret::types::PathEl;

const std::array<double, 4> kPage{0, 0, 612, 792};

// A 12 pt glyph whose origin is at (x, y); `w` glyph units wide.
struct Pen {
    TextDevice& dev;
    void glyph(std::optional<std::string> text, double x, double y, double size = 12, double w = 500,
               bool invisible = false, double angle = 0) {
        const double c = std::cos(angle), s = std::sin(angle);
        const Affine gt{{size / 1000 * c, size / 1000 * s, -size / 1000 * s, size / 1000 * c, x, y}};
        dev.record_glyph(std::move(text), false, w, false, Affine{}, gt, invisible);
    }
    void bmc(std::string_view tag, std::optional<std::int32_t> mcid = std::nullopt) {
        dev.begin_marked_content({reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()}, mcid);
    }
    void actual(std::string_view t) { dev.actual_text({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}); }
    void rect(double x0, double y0, double x1, double y1) {
        const Path p{PathEl::move_to({x0, y0}), PathEl::line_to({x1, y0}), PathEl::line_to({x1, y1}),
                     PathEl::line_to({x0, y1}), PathEl::close()};
        dev.draw_path(p, Affine{}, {}, {});
    }
};

std::vector<std::string> texts(const TextDevice& dev) {
    std::vector<std::string> out;
    for (const auto& g : dev.glyphs()) out.push_back(g.glyph.text);
    return out;
}

using V = std::vector<std::string>;

TextFilter with_exclude_tables() { TextFilter f; f.exclude_tables = true; return f; }
TextFilter with_exclude_code() { TextFilter f; f.exclude_code = true; return f; }
TextFilter with_exclude_images() { TextFilter f; f.exclude_images = true; return f; }
TextFilter with_glyphs_only() { TextFilter f; f.glyphs_only = true; return f; }

TEST(TextDevice, GlyphTextAndPlacementTable) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        double x, y, size;
        V want;
    };
    const Case cases[] = {
        {"plain letter", "a", 100, 100, 12, {"a"}},
        {"a space is recorded", " ", 100, 100, 12, {" "}},
        {"only control characters are dropped", "\x01\x1f", 100, 100, 12, {}},
        {"C1 controls are dropped", "\xC2\x85", 100, 100, 12, {}},
        {"no Unicode outside a span", std::nullopt, 100, 100, 12, {}},
        {"ffi ligature", "\xEF\xAC\x83", 100, 100, 12, {"ffi"}},
        {"long s t ligature", "\xEF\xAC\x85", 100, 100, 12, {"st"}},
        {"s t ligature", "a\xEF\xAC\x86z", 100, 100, 12, {"astz"}},
        {"box 10001 tall", "a", 100, 100, 10001, {}},
        {"box 10000 tall stays", "a", 100, -5000, 10000, {"a"}},
        {"left of the page", "a", -50, 100, 12, {}},
        {"right edge touching the left page edge", "a", -6, 100, 12, {}},
        {"right edge just inside", "a", -5.9, 100, 12, {"a"}},
        {"below the page", "a", 100, 800, 12, {}},
        {"NaN origin", "a", std::nan(""), 100, 12, {}},
    };
    for (const auto& c : cases) {
        TextDevice dev(kPage, {});
        Pen{dev}.glyph(c.text, c.x, c.y, c.size);
        EXPECT_EQ(texts(dev), c.want) << c.name;
    }
}

TEST(TextDevice, CellFromAdvanceAndDirection) {
    TextDevice dev(kPage, {});
    Pen{dev}.glyph("a", 100, 200, 10, 600);
    ASSERT_EQ(dev.glyphs().size(), 1u);
    const auto& g = dev.glyphs()[0].glyph;
    EXPECT_FLOAT_EQ(g.bbox[0], 100);
    EXPECT_FLOAT_EQ(g.bbox[1], 198);
    EXPECT_FLOAT_EQ(g.bbox[2], 106);
    EXPECT_FLOAT_EQ(g.bbox[3], 208);
    EXPECT_EQ(g.dir, (std::array<float, 2>{1, 0}));
    EXPECT_EQ(dev.glyphs()[0].turn, 0u);
    // Upwards writing: turn 3.
    Pen{dev}.glyph("b", 300, 300, 10, 600, false, -M_PI / 2);
    EXPECT_EQ(dev.glyphs().back().turn, 3u);
}

TEST(TextDevice, TurnClasses) {
    EXPECT_EQ(turn_of(1, 0), 0u);
    EXPECT_EQ(turn_of(1, 1), 0u);
    EXPECT_EQ(turn_of(-1, 1), 2u);
    EXPECT_EQ(turn_of(0, 1), 1u);
    EXPECT_EQ(turn_of(0, -1), 3u);
    EXPECT_EQ(turn_of(0, 0), 0u);
}

TEST(TextDevice, InvisibleTextUnlessImagesExcluded) {
    TextDevice keep(kPage, {});
    Pen{keep}.glyph("a", 100, 100, 12, 500, true);
    EXPECT_EQ(texts(keep), V{"a"});
    TextDevice drop(kPage, with_exclude_images());
    Pen{drop}.glyph("a", 100, 100, 12, 500, true);
    EXPECT_TRUE(drop.glyphs().empty());
}

TEST(TextDevice, MarkedContentExclusions) {
    TextFilter tables = with_exclude_tables();
    {
        TextDevice dev(kPage, tables);
        Pen p{dev};
        p.bmc("TD");
        p.glyph("a", 100, 100);
        p.bmc("Span");
        p.glyph("b", 110, 100);
        dev.end_marked_content();
        p.glyph("c", 120, 100);
        dev.end_marked_content();
        p.glyph("d", 130, 100);
        p.bmc("td");
        p.glyph("e", 140, 100);
        dev.end_marked_content();
        EXPECT_EQ(texts(dev), (V{"d", "e"}));
    }
    {
        TextFilter f;
        f.excluded_mcids = {7};
        TextDevice dev(kPage, f);
        Pen p{dev};
        p.bmc("P", 7);
        p.glyph("a", 100, 100);
        dev.end_marked_content();
        p.bmc("P");
        p.glyph("b", 100, 100);
        dev.end_marked_content();
        p.bmc("P", 8);
        p.glyph("c", 100, 100);
        dev.end_marked_content();
        EXPECT_EQ(texts(dev), (V{"b", "c"}));
    }
    {
        // An extra EMC at depth 0 leaves the nesting sound.
        TextDevice dev(kPage, with_exclude_code());
        Pen p{dev};
        dev.end_marked_content();
        dev.end_marked_content();
        p.bmc("Code");
        p.glyph("a", 100, 100);
        dev.end_marked_content();
        p.glyph("b", 100, 100);
        EXPECT_EQ(texts(dev), V{"b"});
    }
}

TEST(TextDevice, ReplacementSpans) {
    {
        TextDevice dev(kPage, {});
        Pen p{dev};
        p.bmc("Span");
        p.actual("fi");
        p.glyph("f", 100, 100);
        p.glyph("i", 106, 100);
        dev.end_marked_content();
        ASSERT_EQ(texts(dev), V{"fi"});
        const auto& g = dev.glyphs()[0].glyph;
        EXPECT_FLOAT_EQ(g.bbox[0], 100);
        EXPECT_FLOAT_EQ(g.bbox[2], 112);
        ASSERT_EQ(dev.replaced().size(), 1u);
        EXPECT_TRUE(dev.replaced()[0].added);
        EXPECT_EQ(dev.replaced()[0].index, 0u);
        EXPECT_EQ(dev.replaced()[0].actual, "fi");
        ASSERT_EQ(dev.replaced()[0].sources.size(), 2u);
        EXPECT_EQ(dev.replaced()[0].sources[1].first, "i");
    }
    struct Case {
        const char* name;
        const char* actual;
        double second_dy, second_angle;
        V want;
        std::size_t replaced;
    };
    const Case cases[] = {
        {"two lines: ignored", "xy", 30, 0, {"f", "i"}, 0},
        {"small rise stays one glyph", "xy", 2, 0, {"xy"}, 1},
        {"rotated past 8.6 degrees: ignored", "xy", 0, 0.16, {"f", "i"}, 0},
        {"rotated by 8 degrees: merged", "xy", 0, 0.14, {"xy"}, 1},
        {"a space replaces the word", " ", 0, 0, {" "}, 1},
        {"empty text removes the word", "", 0, 0, {}, 1},
    };
    for (const auto& c : cases) {
        TextDevice dev(kPage, {});
        Pen p{dev};
        p.bmc("Span");
        p.actual(c.actual);
        p.glyph("f", 100, 100);
        p.glyph("i", 106, 100 + c.second_dy, 12, 500, false, c.second_angle);
        dev.end_marked_content();
        EXPECT_EQ(texts(dev), c.want) << c.name;
        EXPECT_EQ(dev.replaced().size(), c.replaced) << c.name;
        if (c.replaced == 1 && !*c.actual) {
            EXPECT_FALSE(dev.replaced()[0].added);
        }
    }
}

TEST(TextDevice, PaintedReplacement) {
    {
        TextDevice dev(kPage, {});
        Pen p{dev};
        p.bmc("Figure");
        p.actual("chart");
        p.rect(50, 60, 150, 160);
        dev.end_marked_content();
        ASSERT_EQ(texts(dev), V{"chart"});
        EXPECT_EQ(dev.glyphs()[0].glyph.bbox, (std::array<float, 4>{50, 60, 150, 160}));
    }
    {
        TextDevice dev(kPage, with_glyphs_only());
        Pen p{dev};
        p.bmc("Figure");
        p.actual("chart");
        p.rect(50, 60, 150, 160);
        dev.end_marked_content();
        EXPECT_TRUE(dev.glyphs().empty());
    }
    {
        TextDevice dev(kPage, {});
        Pen p{dev};
        p.bmc("Figure");
        p.actual("nothing");
        dev.end_marked_content();
        EXPECT_TRUE(dev.glyphs().empty());
        EXPECT_TRUE(dev.replaced().empty());
    }
    {
        // Outside the clip: nothing painted; outside the page: no replacement.
        TextDevice dev(kPage, {});
        Pen p{dev};
        dev.push_clip_path({PathEl::move_to({0, 0}), PathEl::line_to({10, 0}), PathEl::line_to({10, 10})}, {});
        p.bmc("Figure");
        p.actual("clipped");
        p.rect(50, 60, 150, 160);
        dev.end_marked_content();
        EXPECT_TRUE(dev.glyphs().empty());
        dev.pop_clip_path();
        p.bmc("Figure");
        p.actual("outside");
        p.rect(50, 60, 150, 160);
        p.rect(-500, -500, -400, -400);
        dev.end_marked_content();
        EXPECT_TRUE(dev.glyphs().empty());
    }
}

TEST(TextDevice, MixedSpansAndNesting) {
    {
        TextDevice dev(kPage, with_exclude_tables());
        Pen p{dev};
        p.bmc("Span");
        p.actual("whole");
        p.glyph("a", 100, 100);
        p.bmc("TD");
        p.glyph("b", 106, 100);
        dev.end_marked_content();
        dev.end_marked_content();
        EXPECT_TRUE(dev.mixed());
        EXPECT_TRUE(dev.glyphs().empty());
    }
    {
        TextDevice dev(kPage, {});
        Pen p{dev};
        p.bmc("Span");
        p.actual("outer");
        p.glyph("a", 100, 100);
        p.bmc("Span");
        p.actual("inner");
        p.glyph("b", 106, 100);
        dev.end_marked_content();
        EXPECT_TRUE(dev.glyphs().empty());  // the outer span is still open
        dev.end_marked_content();
        EXPECT_EQ(texts(dev), V{"outer"});
        EXPECT_FALSE(dev.mixed());
    }
    {
        // A span glyph off the page keeps the span's visible glyphs as drawn.
        TextDevice dev(kPage, {});
        Pen p{dev};
        p.bmc("Span");
        p.actual("xy");
        p.glyph("a", 100, 100);
        p.glyph("b", -100, 100);
        p.glyph(std::nullopt, 112, 100);
        dev.end_actual_text();
        EXPECT_EQ(texts(dev), V{"a"});
    }
}

TEST(TextDevice, RecordsAreCappedPerPage) {
    TextDevice dev(kPage, {});
    Pen p{dev};
    for (std::size_t i = 0; i < MAX_GLYPH_RECORDS + 10; ++i) p.glyph("a", 100, 100);
    EXPECT_EQ(dev.glyphs().size(), MAX_GLYPH_RECORDS);
    EXPECT_TRUE(dev.capped());

    TextDevice big(kPage, {});
    Pen q{big};
    const std::string mib(1 << 20, 'x');
    for (int i = 0; i < 70; ++i) q.glyph(mib, 100, 100);
    EXPECT_EQ(big.glyphs().size(), MAX_TEXT_BYTES / mib.size());
    EXPECT_TRUE(big.capped());
}

TEST(TextDevice, Merge) {
    EXPECT_FALSE(merge({}, "x"));
}

// Documents through the interpreter.
std::expected<PageText, std::string> page_text(const std::string& pdf, std::size_t page = 0,
                                               TextFilter filter = {}, bool* truncated_warned = nullptr) {
    auto doc = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), {});
    if (!doc) return std::unexpected(std::string("unreadable"));
    lurra_interpret::interpret::InterpreterSettings s;
    auto warned = std::make_shared<int>(0);
    s.warning_sink = std::make_shared<const lurra_interpret::interpret::WarningSink>(
        [warned](lurra_interpret::interpret::InterpreterWarning w) {
            if (w == lurra_interpret::interpret::InterpreterWarning::ContentTruncated) ++*warned;
        });
    auto r = extract_page_filtered(**doc, page, s, std::move(filter));
    if (truncated_warned) *truncated_warned = *warned > 0;
    return r;
}

std::string helvetica_page(std::string_view content, std::string_view page_extra = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                            "/Resources << /Font << /F1 5 0 R /F2 8 0 R /F3 6 0 R /F4 9 0 R >> >> ") +
                    std::string(page_extra) + " >>");
    b.stream(4, "", content);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [0 556] >>");
    b.object(6,
             "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
             "/CharProcs << /A 7 0 R >> /Encoding << /Type /Encoding /Differences [65 /A] >> /FirstChar 65 "
             "/LastChar 65 /Widths [0] /Resources << >> >>");
    b.stream(7, "", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    b.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // A CJK font left to a substitute: codes 1, 2, 3 read 本, 科, 生, each a
    // square cell 1000 units wide.
    b.object(9, "<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H /DescendantFonts [10 0 R] "
                "/ToUnicode 11 0 R >>");
    b.object(10, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SimSun /CIDSystemInfo << /Registry (Adobe) "
                 "/Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
    b.stream(11, "",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
             "endcodespacerange 3 beginbfchar <0001> <672C> <0002> <79D1> <0003> <751F> endbfchar endcmap end end");
    return b.build();
}

TEST(PageTextExtraction, ThroughTheInterpreter) {
    auto t = page_text(helvetica_page("BT /F2 10 Tf 72 700 Td (Hello world) Tj 0 -20 Td (Next) Tj ET"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->plain_text(), "Hello world\nNext");
    // View space: y downwards from the top of the page.
    EXPECT_NEAR(t->glyphs[0].bbox[3], 792 - 700 + 2, 1e-3);
    EXPECT_NEAR(t->glyphs[0].bbox[1], 792 - 700 - 8, 1e-3);
    EXPECT_FALSE(t->truncated);
}

// Ten simple fonts giving code 65 ten different letters (a to j through
// their Differences), drawn in turn, then again backwards and interleaved:
// a code's text is its own font's, however many fonts the page holds and
// in whatever order they come back.
TEST(PageTextExtraction, EachSimpleFontSpellsItsOwnCodes) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string fonts, content = "BT ";
    std::string expected;
    const std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 0, 8, 1, 7, 2, 0, 0};
    for (int f = 0; f < 10; ++f) {
        fonts += fmt::format("/F{} {} 0 R ", f, 10 + f);
        b.object(static_cast<std::uint32_t>(10 + f),
                 fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                             "/Differences [65 /{}] >> >>",
                             static_cast<char>('a' + f)));
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        content += fmt::format("/F{} 12 Tf 1 0 0 1 72 {} Tm (AA) Tj ", order[k], 760 - 20 * static_cast<int>(k));
        if (k) expected += '\n';
        expected += std::string(2, static_cast<char>('a' + order[k]));
    }
    content += "ET";
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << " +
                    fonts + ">> >> >>");
    b.stream(4, "", content);
    auto t = page_text(b.build());
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->plain_text(), expected);
}

// Glyphs of `text` (capitals of Helvetica at 12 points) around a circle of
// radius r about (cx, cy), the first at the top, each turned to follow the
// circle clockwise and placed one advance after the last, in one text object.
std::string circle_content(std::string_view text, double cx, double cy, double r) {
    const auto advance = [](char ch) {
        switch (ch) {
            case 'I': return 278;
            case 'L': return 556;
            case 'A': return 667;
            default: return 722;  // C, R, U
        }
    };
    std::string c = "BT /F2 12 Tf ";
    double a = 3.14159265358979 / 2;  // from the top, clockwise
    for (const char ch : text) {
        const double x = cx + r * std::cos(a), y = cy + r * std::sin(a), t = a - 3.14159265358979 / 2;
        c += fmt::format("{:.5f} {:.5f} {:.5f} {:.5f} {:.3f} {:.3f} Tm ({}) Tj ", std::cos(t), std::sin(t), -std::sin(t),
                         std::cos(t), x, y, ch);
        a -= advance(ch) * 0.012 / r;
    }
    return c + "ET";
}

TEST(PageTextExtraction, TurnedSlantedAndCurvedText) {
    const struct {
        const char* name;
        std::string content;
        const char* want;
    } cases[] = {
        {"upside-down text at the top reads first",
         "BT /F2 10 Tf 72 700 Td (Body text) Tj ET BT /F2 10 Tf -1 0 0 -1 300 770 Tm (Upside down) Tj ET",
         "Upside down\nBody text"},
        {"a header cell turned 90 degrees inside a table reads where it stands",
         "BT /F2 10 Tf 72 700 Td (First row of the table) Tj 0 -40 Td (Second row of the table) Tj ET "
         "BT /F2 8 Tf 0 1 -1 0 120 664 Tm (Head) Tj ET",
         "First row of the table\nHead\nSecond row of the table"},
        {"the same cell in the margin reads after the body",
         "BT /F2 10 Tf 72 700 Td (First row of the table) Tj 0 -40 Td (Second row of the table) Tj ET "
         "BT /F2 8 Tf 0 1 -1 0 500 664 Tm (Head) Tj ET",
         "First row of the table\nSecond row of the table\nHead"},
        {"text at 30 degrees between two paragraphs reads between them",
         "BT /F2 10 Tf 72 700 Td (Above) Tj 0 -200 Td (Below) Tj ET "
         "BT /F2 10 Tf 0.866 0.5 -0.5 0.866 72 600 Tm (Slanted words) Tj ET",
         "Above\nSlanted words\nBelow"},
        {"text on a circle reads as one line in drawing order", circle_content("CIRCULAR", 300, 400, 80), "CIRCULAR"},
    };
    for (const auto& c : cases) {
        auto t = page_text(helvetica_page(c.content));
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->plain_text(), c.want) << c.name;
    }
}

TEST(PageTextExtraction, WordSpacesFromGaps) {
    auto t = page_text(helvetica_page("BT /F1 10 Tf 72 700 Td (ab) Tj 20 0 Td (cd) Tj ET"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->plain_text(), "ab cd");
}

// Lines, word spaces and repeats of the reading order, on Helvetica text
// whose glyph cells are as tall as the font size.
TEST(PageTextExtraction, LinesSpacesAndRepeats) {
    const std::pair<const char*, const char*> cases[] = {
        // A superscript or subscript in a smaller size stays on its line: the
        // shift is judged against the taller of the two glyphs.
        {"(R) Tj /F2 7 Tf 4 Ts (2) Tj", "R2"},
        {"(H) Tj /F2 7 Tf -2 Ts (2) Tj /F2 10 Tf 0 Ts (O) Tj", "H2O"},
        {"(x) Tj /F2 6 Tf 4.5 Ts (n) Tj /F2 10 Tf 0 Ts ( y) Tj", "xn y"},
        // …and so does one raised beyond half the taller glyph while it still
        // reaches into the letter's lower three quarters.
        {"(R) Tj /F2 7 Tf 6 Ts (2) Tj", "R2"},
        // Raised clear above the letter it is a line of its own.
        {"(R) Tj /F2 7 Tf 12 Ts (2) Tj", "2\nR"},
        {"(ab) Tj 0 -12 Td (cd) Tj", "ab\ncd"},
        {"(ab) Tj 20 -6 Td (cd) Tj", "ab\ncd"},
        // Text drawn to the left on the same baseline is read first.
        {"(ab) Tj -30 0 Td (cd) Tj", "cd ab"},
        // Word spaces: a gap of 1 pt is under 0.15 x 10 pt, 2 pt is over.
        {"(ab) Tj 12.12 0 Td (cd) Tj", "abcd"},
        {"(ab) Tj 13.12 0 Td (cd) Tj", "ab cd"},
        // Fill then stroke half a point over: one glyph; condensed "ll": two.
        {"(A) Tj 0.5 0 Td (A) Tj", "A"},
        {"50 Tz (ll) Tj", "ll"},
        // Words drawn twice a little apart for a bold look come out once: the
        // second drawing does not jump back a whole line's height, so each
        // copy is compared with the glyphs before the one just drawn too.
        {"(ab) Tj 0.3 0 Td (ab) Tj", "ab"},
        {"/F4 10 Tf <00010002> Tj 0.3 0 Td <00010002> Tj", "\u672C\u79D1"},
        {"/F4 10 Tf <000100020003> Tj 0.3 0.2 Td <000100020003> Tj", "\u672C\u79D1\u751F"},
        {"/F4 10 Tf <00010002> Tj 0 -20 Td <00010002> Tj", "\u672C\u79D1\n\u672C\u79D1"},
        // A word that repeats its own letters is not a repeat.
        {"(abab) Tj", "abab"},
        // Letters a full em apart are words of their own; a heading spaced
        // 0.3 em keeps its words whole.
        {"10 Tc (aaa) Tj", "a a a"},
        {"3 Tc (HEADING TEXT) Tj", "HEADING TEXT"},
    };
    for (const auto& [ops, want] : cases) {
        auto t = page_text(helvetica_page(std::string("BT /F2 10 Tf 72 700 Td ") + ops + " ET"));
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->plain_text(), want) << ops;
    }
}

TEST(PageTextExtraction, ZeroWidthsFallBack) {
    // Helvetica "A" with /Widths 0: the outline's width, at least 500 units;
    // a Type 3 glyph with width 0: 600 units.
    auto t = page_text(helvetica_page("BT /F1 10 Tf 72 700 Td (A) Tj /F3 10 Tf 0 -50 Td (A) Tj ET"));
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->glyphs.size(), 2u);
    const auto& a = t->glyphs[0].bbox;
    EXPECT_GE(a[2] - a[0], 5.0f - 1e-4f);
    const auto& t3 = t->glyphs[1].bbox;
    EXPECT_NEAR(t3[2] - t3[0], 6.0, 1e-4);
}

TEST(PageTextExtraction, RotationAndUserUnit) {
    auto rotated = page_text(helvetica_page("BT /F1 10 Tf 0 782 Td (B) Tj ET", "/Rotate 90"));
    ASSERT_TRUE(rotated) << rotated.error();
    ASSERT_EQ(rotated->glyphs.size(), 1u);
    // The top-left corner of the unrotated page is at the top right.
    EXPECT_GT(rotated->glyphs[0].bbox[0], 700);
    EXPECT_LT(rotated->glyphs[0].bbox[1], 20);
    auto doubled = page_text(helvetica_page("BT /F1 10 Tf 72 700 Td (B) Tj ET", "/UserUnit 2"));
    ASSERT_TRUE(doubled) << doubled.error();
    ASSERT_EQ(doubled->glyphs.size(), 1u);
    EXPECT_NEAR(doubled->glyphs[0].bbox[1], 2 * (792 - 700 - 8), 1e-3);
}

TEST(PageTextExtraction, ErrorsAndActualText) {
    auto empty = page_text(helvetica_page(""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->glyphs.empty());
    auto past = page_text(helvetica_page(""), 1);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "the page could not be read");
    const std::string mixed = helvetica_page(
        "/Span << /ActualText (x) >> BDC BT /F1 10 Tf 72 700 Td (B) Tj ET /TD BMC BT /F1 10 Tf 90 700 Td (B) Tj ET "
        "EMC EMC");
    auto refused = page_text(mixed, 0, with_exclude_tables());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "a replacement text span mixes included and excluded content; disable the exclusions to count this page");
    auto plain = page_text(mixed);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->plain_text(), "x");
    // An unfinished instruction at the end.
    auto cut = page_text(helvetica_page("BT /F1 10 Tf 72 700 Td (B) Tj ET BT (unfinished"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->plain_text(), "B");
}

TEST(PageTextExtraction, GlyphCapReportsTruncation) {
    // One string of 1.1 million glyphs: recorded up to the cap, then warning 2.
    std::string s = "BT /F2 1 Tf -0.667 Tc 72 700 Td (";
    s.append(1'100'000, 'B');
    s += ") Tj ET";
    bool warned = false;
    auto t = page_text(helvetica_page(s), 0, {}, &warned);
    ASSERT_TRUE(t) << t.error();
    EXPECT_TRUE(t->truncated);
    EXPECT_TRUE(warned);
    EXPECT_LE(t->glyphs.size(), MAX_GLYPH_RECORDS);
}

// Pages read one after another through one cache: fonts and colour spaces
// carried over must give each page exactly what a fresh cache gives, and the
// per-page warnings must still come on every page.
std::string two_type3_pages() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    const std::string res = "/Resources << /Font << /F1 7 0 R /F2 8 0 R >> >>";
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + res + " >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Contents 6 0 R " + res + " >>");
    b.stream(5, "", "BT /F1 10 Tf 72 700 Td (AA) Tj /F2 12 Tf 0 -20 Td (Cache) Tj ET");
    b.stream(6, "", "BT /F2 8 Tf 72 600 Td (Second) Tj /F1 20 Tf 0 -40 Td (A) Tj ET");
    b.object(7,
             "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
             "/CharProcs << /A 9 0 R >> /Encoding << /Type /Encoding /Differences [65 /A] >> /Resources << >> >>");
    b.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(9, "", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    return b.build();
}

struct PageRun {
    std::vector<std::string> text;
    std::vector<std::array<float, 4>> boxes;
    std::vector<bool> truncated;
    std::vector<int> warnings;  // Type 3 fonts without widths, per page
};

PageRun run_pages(const lurra_syntax::pdf::Pdf& doc, std::size_t limit, bool shared) {
    PageRun run;
    auto count = std::make_shared<int>(0);
    lurra_interpret::interpret::InterpreterSettings s;
    s.warning_sink = std::make_shared<const lurra_interpret::interpret::WarningSink>(
        [count](lurra_interpret::interpret::InterpreterWarning w) {
            if (w == lurra_interpret::interpret::InterpreterWarning::Type3WithoutWidths) ++*count;
        });
    const lurra_interpret::cache::InterpreterCache cache;
    for (std::size_t p = 0; p < std::min(limit, doc.pages.len()); ++p) {
        *count = 0;
        auto t = extract_page_filtered(doc, p, s, {}, shared ? &cache : nullptr);
        run.text.push_back(t ? t->plain_text() : "error: " + t.error());
        if (t)
            for (const auto& g : t->glyphs) run.boxes.push_back(g.bbox);
        run.truncated.push_back(t && t->truncated);
        run.warnings.push_back(*count);
    }
    return run;
}

TEST(PageTextExtraction, SharedCacheGivesEachPageItsOwnText) {
    const std::string pdf = two_type3_pages();
    auto doc = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), {});
    ASSERT_TRUE(doc);
    const PageRun shared = run_pages(**doc, 2, true), fresh = run_pages(**doc, 2, false);
    EXPECT_EQ(shared.text, (std::vector<std::string>{"AA\nCache", "Second\nA"}));
    EXPECT_EQ(shared.text, fresh.text);
    EXPECT_EQ(shared.boxes, fresh.boxes);
    // The Type 3 font has no Widths: warned on both pages, cached or not.
    EXPECT_EQ(shared.warnings, (std::vector<int>{1, 1}));
    EXPECT_EQ(shared.warnings, fresh.warnings);
}

TEST(PageTextExtraction, SharedCacheCarriesABoundedAmount) {
    const std::string pdf = two_type3_pages();
    auto doc = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), {});
    ASSERT_TRUE(doc);
    const lurra_interpret::interpret::InterpreterSettings s;
    const lurra_interpret::cache::InterpreterCache cache;
    auto first = extract_page_filtered(**doc, 0, s, {}, &cache);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(cache.fonts->empty());  // carried to the next page
    // More resource entries than a page may pass on: emptied before the next
    // page, which reads as it would with a fresh cache.
    for (std::uint64_t i = 0; i <= CARRIED_RESOURCES; ++i)
        cache.resources->get_or_insert_with<int>(lurra_interpret::cache::KeyHasher().u64(i).finish(),
                                                 [] { return std::optional<int>(1); });
    ASSERT_GT(cache.resources->size(), CARRIED_RESOURCES);
    auto second = extract_page_filtered(**doc, 1, s, {}, &cache);
    ASSERT_TRUE(second) << second.error();
    EXPECT_LE(cache.resources->size(), 8u);
    auto fresh = extract_page_filtered(**doc, 1, s, {});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(second->plain_text(), fresh->plain_text());
}

TEST(PageTextExtraction, SharedCacheMatchesFreshCacheOnCorpusFiles) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // Many fonts reused from page to page (TrueType, standard Type 1, Type 0,
    // Type 3 and ICC colour spaces): every page of the fonts category and
    // the first pages of two long documents.
    std::vector<std::pair<std::filesystem::path, std::size_t>> files;
    for (const auto& f : dovel_testing::corpus_pdfs("fonts")) files.emplace_back(f, 12);
    for (const char* name : {"large/pdfcpu_WaldenFull.pdf", "large/pdfcpu_itu-t81.pdf"})
        files.emplace_back(dovel_testing::corpus_dir() / name, 40);
    std::size_t compared = 0;
    for (const auto& [path, limit] : files) {
        std::ifstream in(path, std::ios::binary);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                       std::istreambuf_iterator<char>());
        auto doc = lurra_syntax::pdf::Pdf::new_with_password(bytes, {});
        if (!doc) continue;
        const PageRun shared = run_pages(**doc, limit, true), fresh = run_pages(**doc, limit, false);
        EXPECT_EQ(shared.text, fresh.text) << path;
        EXPECT_EQ(shared.boxes, fresh.boxes) << path;
        EXPECT_EQ(shared.truncated, fresh.truncated) << path;
        EXPECT_EQ(shared.warnings, fresh.warnings) << path;
        ++compared;
    }
    EXPECT_GE(compared, 25u);
}

}  // namespace
}  // namespace dovel_render::text::device

namespace dovel_render::text::device {
namespace {

// A page whose Annots are the given dictionaries (object 20 onwards); every
// appearance "AP_<word>" shows <word> in Helvetica.
std::string annotated_page(const std::vector<std::string>& annots, std::string_view page_extra = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string refs;
    for (std::size_t i = 0; i < annots.size(); ++i) refs += std::to_string(20 + i) + " 0 R ";
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [" + refs + "] " +
                    std::string(page_extra) + " >>");
    b.stream(4, "", "");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const char* words[] = {"Free", "Field", "Reply", "On", "Off", "Flat", "Link"};
    for (int i = 0; i < 7; ++i) {
        b.stream(static_cast<std::uint32_t>(10 + i), "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F 5 0 R >> >>",
                 std::string("BT /F 10 Tf 2 5 Td (") + words[i] + ") Tj ET");
    }
    b.stream(17, "/Type /XObject /Subtype /Form /BBox [0 0 0 20] /Resources << /Font << /F 5 0 R >> >>",
             "BT /F 10 Tf 2 5 Td (Zero) Tj ET");
    b.object(18, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>");
    for (std::size_t i = 0; i < annots.size(); ++i) b.object(static_cast<std::uint32_t>(20 + i), annots[i]);
    return b.build();
}

std::string words_of(const std::string& pdf) {
    auto t = page_text(pdf);
    if (!t) return "error: " + t.error();
    std::string out;
    for (std::size_t i = 0; i < t->glyphs.size(); ++i) {
        if (i > 0 && (t->lines[i] != t->lines[i - 1] || t->space_before[i])) out += ' ';
        out += t->glyphs[i].text;
    }
    return out;
}

TEST(AnnotationText, ChoiceOrderAndAppearances) {
    const std::string free = "<< /Subtype /FreeText /Rect [100 700 200 720] /AP << /N 10 0 R >>";
    const std::string widget = "<< /Subtype /Widget /Rect [100 600 200 620] /AP << /N 11 0 R >>";
    struct Case {
        const char* name;
        std::vector<std::string> annots;
        const char* want;
    };
    const Case cases[] = {
        {"widgets come last", {widget + " >>", free + " >>"}, "Free Field"},
        {"hidden", {free + " /F 2 >>"}, ""},
        {"no view", {free + " /F 32 >>"}, ""},
        {"print flag only", {free + " /F 4 >>"}, "Free"},
        {"invisible standard type drawn", {free + " /F 1 >>"}, "Free"},
        {"invisible unknown type skipped", {"<< /Subtype /Mine /F 1 /Rect [0 0 100 20] /AP << /N 10 0 R >> >>"}, ""},
        {"invisible without subtype skipped", {"<< /F 1 /Rect [0 0 100 20] /AP << /N 10 0 R >> >>"}, ""},
        {"popup skipped", {"<< /Subtype /Popup /Rect [0 0 100 20] /AP << /N 10 0 R >> >>"}, ""},
        {"reply without RT", {free + " /IRT 18 0 R >>"}, ""},
        {"reply RT R", {free + " /IRT 18 0 R /RT /R >>"}, ""},
        {"reply RT Group", {free + " /IRT 18 0 R /RT /Group >>"}, "Free"},
        {"link with IRT drawn", {"<< /Subtype /Link /Rect [0 0 100 20] /IRT 18 0 R /AP << /N 16 0 R >> >>"}, "Link"},
        {"check box by AS", {"<< /Subtype /Widget /Rect [0 0 100 20] /AS /On /AP << /N << /On 13 0 R /Off 14 0 R >> >> >>"}, "On"},
        {"check box without AS", {"<< /Subtype /Widget /Rect [0 0 100 20] /AP << /N << /On 13 0 R /Off 14 0 R >> >> >>"}, ""},
        {"zero-width BBox", {"<< /Subtype /FreeText /Rect [0 0 100 20] /AP << /N 17 0 R >> >>"}, ""},
        {"no Rect", {"<< /Subtype /FreeText /AP << /N 10 0 R >> >>"}, ""},
        {"not a dictionary", {"42"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(words_of(annotated_page(c.annots)), c.want) << c.name;
}

TEST(AnnotationText, FittedToRectAndNoRotate) {
    // BBox 100 x 20 onto a Rect of 200 x 40: the glyphs double.
    auto t = page_text(annotated_page({"<< /Subtype /FreeText /Rect [100 700 300 740] /AP << /N 10 0 R >> >>"}));
    ASSERT_TRUE(t) << t.error();
    ASSERT_FALSE(t->glyphs.empty());
    EXPECT_NEAR(t->glyphs[0].bbox[0], 104, 1e-3);
    EXPECT_NEAR(t->glyphs[0].bbox[3] - t->glyphs[0].bbox[1], 20, 1e-3);
    // On a page turned 90 degrees a NoRotate FreeText stays upright.
    auto upright = page_text(annotated_page(
        {"<< /Subtype /FreeText /F 16 /Rect [100 700 200 720] /AP << /N 10 0 R >> >>"}, "/Rotate 90"));
    ASSERT_TRUE(upright) << upright.error();
    ASSERT_FALSE(upright->glyphs.empty());
    EXPECT_EQ(upright->glyphs[0].dir, (std::array<float, 2>{1, 0}));
    auto turned = page_text(annotated_page(
        {"<< /Subtype /FreeText /Rect [100 700 200 720] /AP << /N 10 0 R >> >>"}, "/Rotate 90"));
    ASSERT_TRUE(turned) << turned.error();
    ASSERT_FALSE(turned->glyphs.empty());
    EXPECT_NEAR(turned->glyphs[0].dir[1], 1, 1e-6);
}

}  // namespace
}  // namespace dovel_render::text::device

namespace dovel_render::text::device {
namespace {

// A span "actual" over the glyphs of `span` at (x, 100), then `after`
// glyphs drawn outside any span at the given origins.
std::vector<std::string> after_finish(const std::string& actual, double size,
                                      const std::vector<std::pair<std::string, double>>& after,
                                      double after_dy = 0) {
    TextDevice dev(kPage, {});
    Pen p{dev};
    p.bmc("Span");
    p.actual(actual);
    p.glyph("a", 100, 100, size);
    p.glyph("b", 106, 100, size);
    dev.end_marked_content();
    for (const auto& [t, x] : after) p.glyph(t, x, 100 + after_dy, size);
    dev.finish();
    return texts(dev);
}

TEST(ReplacementRepeats, Table) {
    struct Case {
        const char* name;
        std::string actual;
        std::vector<std::pair<std::string, double>> after;
        double dy;
        V want;
    };
    const Case cases[] = {
        {"shifted copy merged", "x", {{"a", 100.3}, {"b", 106.3}}, 0, {"x", "x"}},
        {"two copies merged", "x", {{"a", 100.3}, {"b", 106.3}, {"a", 100.1}, {"b", 106.1}}, 0, {"x", "x", "x"}},
        {"too far: kept", "x", {{"a", 103}, {"b", 109}}, 0, {"x", "a", "b"}},
        {"other text: kept", "x", {{"a", 100.3}, {"c", 106.3}}, 0, {"x", "a", "c"}},
        {"partial copy: kept", "x", {{"a", 100.3}}, 0, {"x", "a"}},
        {"control-only text: repeat dropped", "\x01", {{"a", 100.3}, {"b", 106.3}, {"z", 200}}, 0, {"z"}},
        {"below: kept", "x", {{"a", 100.3}, {"b", 106.3}}, 5, {"x", "a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(after_finish(c.actual, 12, c.after, c.dy), c.want) << c.name;
}

// Repeats found record by record are put in place in drawing order: the
// copy of the second span drawn before the copy of the first.
TEST(ReplacementRepeats, RunsInDrawingOrder) {
    TextDevice dev(kPage, {});
    Pen p{dev};
    for (const auto& [actual, glyph, x] : {std::tuple{"X", "a", 100.0}, std::tuple{"Y", "b", 300.0}}) {
        p.bmc("Span");
        p.actual(actual);
        p.glyph(glyph, x, 100);
        dev.end_marked_content();
    }
    p.glyph("b", 300.2, 100);
    p.glyph("z", 400, 100);
    p.glyph("a", 100.2, 100);
    dev.finish();
    EXPECT_EQ(texts(dev), (V{"X", "Y", "Y", "z", "X"}));
    EXPECT_TRUE(matched_run_order({1, 2, 0}, {3, 4, 0}) < 0);
    EXPECT_TRUE(matched_run_order({5, 6, 0}, {3, 4, 9}) > 0);
}

TEST(NoteTruncation, OnlyTheCutSetsTheFlagAndEveryWarningGoesOn) {
    using W = lurra_interpret::interpret::InterpreterWarning;
    struct Case {
        std::vector<W> raised;
        bool truncated;
    };
    const Case cases[] = {
        {{}, false},
        {{W::ColorFallback, W::Type3WithoutWidths, W::ImageNotDecoded}, false},
        {{W::ColorFallback, W::ContentTruncated, W::MalformedIndexedTable}, true},
    };
    for (const auto& c : cases) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        auto seen = std::make_shared<std::vector<W>>();
        auto sink = note_truncation(flag, std::make_shared<const lurra_interpret::interpret::WarningSink>(
                                              [seen](W w) { seen->push_back(w); }));
        for (const W w : c.raised) (*sink)(w);
        EXPECT_EQ(flag->load(), c.truncated);
        EXPECT_EQ(*seen, c.raised);
    }
    // Without a sink to pass to, the flag is still set.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (*note_truncation(flag, nullptr))(W::ContentTruncated);
    EXPECT_TRUE(flag->load());
}

TEST(ReplacementRepeats, BoundsAndMergedGlyphs) {
    // A source 2,000 points tall covers too many cells: not searched.
    EXPECT_EQ(after_finish("x", 2000, {{"a", 100.3}, {"b", 106.3}}), (V{"x", "a", "b"}));
    // No replacement record: nothing changes.
    TextDevice dev(kPage, {});
    Pen{dev}.glyph("a", 100, 100);
    Pen{dev}.glyph("a", 100, 100);
    dev.finish();
    EXPECT_EQ(texts(dev), (V{"a", "a"}));
}

// Every text rendering mode reaches the device; fill-then-stroke modes hand
// each glyph over twice and the copy is dropped; invisible text is left out
// only under the images exclusion.
TEST(PageTextExtraction, RenderModes) {
    struct Case {
        int mode;
        bool exclude_images;
        std::string want;
    };
    const Case cases[] = {
        {0, false, "Hi"}, {1, false, "Hi"}, {2, false, "Hi"}, {3, false, "Hi"},
        {3, true, ""},    {6, false, "Hi"}, {7, false, "Hi"},
    };
    for (const auto& c : cases) {
        auto t = page_text(helvetica_page("BT /F2 10 Tf " + std::to_string(c.mode) + " Tr 72 700 Td (Hi) Tj ET"), 0,
                           c.exclude_images ? with_exclude_images() : TextFilter{});
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->plain_text(), c.want) << c.mode;
    }
}

TEST(PageTextExtraction, ContentDecodedInAdvanceIsCharged) {
    // The first content stream needs decoding in advance (ASCIIHex), the
    // second is plain: only the first one's decoded bytes are taken from the
    // page's content allowance when the reader is set up.
    const std::string drawn = "BT /F2 10 Tf 72 700 Td (Hex) Tj ET";
    std::string hex;
    for (unsigned char c : drawn) hex += fmt::format("{:02X}", c);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 6 0 R] "
                "/Resources << /Font << /F2 5 0 R >> >> >>");
    b.stream(4, "/Filter /ASCIIHexDecode", hex + ">");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(6, "", "BT /F2 10 Tf 72 600 Td (Plain) Tj ET");
    auto t = page_text(b.build());
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->plain_text(), "Hex\nPlain");
    EXPECT_EQ(lurra_interpret::context::PAGE_BUDGETS.content_left,
              lurra_interpret::context::CONTENT_ALLOWANCE - drawn.size());
}

}  // namespace
}  // namespace dovel_render::text::device

namespace dovel_render::text::device {
namespace {

// Hostile pages: every one reads in bounded time and memory, within the
// page's caps, and reports being cut short where something was left out.
std::string page_with_objects(std::string_view content, std::string_view page_extra,
                              const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                              const std::vector<std::tuple<std::uint32_t, std::string, std::string>>& streams,
                              std::string_view media_box = "0 0 612 792") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [" + std::string(media_box) + "] /Contents 4 0 R "
                "/Resources << /Font << /F 5 0 R /G 13 0 R >> /XObject << /X 10 0 R /Y 11 0 R >> >> " +
                    std::string(page_extra) + " >>");
    b.stream(4, "", content);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (const auto& [n, body] : objects) b.object(n, body);
    for (const auto& [n, dict, data] : streams) b.stream(n, dict, data);
    return b.build();
}

constexpr const char* kForm = "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F 5 0 R >> "
                              "/XObject << /X 10 0 R /Y 11 0 R >> >>";

bool all_boxes_finite(const PageText& t) {
    for (const auto& g : t.glyphs)
        for (float v : g.bbox)
            if (!std::isfinite(v)) return false;
    return true;
}

std::size_t text_bytes(const PageText& t) {
    std::size_t n = 0;
    for (const auto& g : t.glyphs) n += g.text.size();
    return n;
}

TEST(PageTextBadInput, MegabyteActualTextsStopAtTheTextCap) {
    // A form holding a 1 MiB ActualText over one glyph, drawn 80 times: the
    // spans past 64 MiB of recorded text are dropped and the page is cut short.
    const std::string actual(1 << 20, 'x');
    std::string page;
    for (int i = 0; i < 80; ++i) page += "/X Do\n";
    const std::string pdf = page_with_objects(
        page, "", {},
        {{10, kForm, "/Span << /ActualText (" + actual + ") >> BDC BT /F 10 Tf 72 700 Td (B) Tj ET EMC"}});
    bool warned = false;
    auto t = page_text(pdf, 0, {}, &warned);
    ASSERT_TRUE(t) << t.error();
    EXPECT_TRUE(t->truncated);
    EXPECT_TRUE(warned);
    EXPECT_FALSE(t->glyphs.empty());
    EXPECT_LT(t->glyphs.size(), 80u);
    EXPECT_LE(text_bytes(*t), MAX_TEXT_BYTES);
}

TEST(PageTextBadInput, ContentDrawingItself) {
    // X draws itself; Y draws X; an annotation appearance draws X; each
    // form is drawn once and the page is reported cut short (in the
    // annotation pass too). An appearance or a Type 3 glyph naming itself in
    // its own resources does not reach itself: drawn once, nothing refused.
    const std::string type3 =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /A 14 0 R >> /Encoding << /Type /Encoding /Differences [65 /A] >> /FirstChar 65 /LastChar 65 "
        "/Widths [1000] /Resources << /Font << /G 13 0 R >> >> >>";
    const std::string appearance = "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F 5 0 R >> "
                                   "/XObject << /Me 12 0 R >> >>";
    struct Case {
        const char* name;
        std::string content, annots, shown;
        const char* want;
        bool truncated;
    };
    const Case cases[] = {
        {"form drawing itself", "/X Do", "", "", "S", true},
        {"forms drawing each other", "/Y Do", "", "", "S\nT", true},
        {"appearance drawing a form drawing itself", "", "/Annots [20 0 R]", "/X Do", "S\nA", true},
        {"appearance naming itself", "", "/Annots [20 0 R]", "/Me Do", "A", false},
        {"Type 3 glyph naming itself", "BT /G 10 Tf 72 400 Td (A) Tj ET", "", "", "A", false},
    };
    for (const auto& c : cases) {
        const std::string pdf = page_with_objects(
            c.content, c.annots,
            {{20, "<< /Subtype /FreeText /Rect [0 0 600 800] /AP << /N 12 0 R >> >>"}, {13, type3}},
            {{10, kForm, "BT /F 10 Tf 72 700 Td (S) Tj ET /X Do"},
             {11, kForm, "BT /F 10 Tf 72 600 Td (T) Tj ET /X Do"},
             {12, appearance, "BT /F 10 Tf 72 500 Td (A) Tj ET " + c.shown},
             {14, "", "1000 0 0 0 1000 1000 d1 BT /G 1 Tf (A) Tj ET"}});
        bool warned = false;
        auto t = page_text(pdf, 0, {}, &warned);
        ASSERT_TRUE(t) << c.name << ": " << t.error();
        EXPECT_EQ(t->plain_text(), c.want) << c.name;
        EXPECT_EQ(t->truncated, c.truncated) << c.name;
        EXPECT_EQ(warned, c.truncated) << c.name;
    }
}

TEST(PageTextBadInput, GlyphCapReachedByAnnotations) {
    // 1,100 annotations whose appearance shows 1,000 glyphs: the glyph cap is
    // reached in the annotation pass, which then stops; the page is reported
    // cut short although its content was read whole.
    std::string refs;
    for (int i = 0; i < 1'100; ++i) refs += "20 0 R ";
    const std::string pdf = page_with_objects(
        "BT /F 10 Tf 72 700 Td (page) Tj ET", "/Annots [" + refs + "]",
        {{20, "<< /Subtype /FreeText /Rect [0 0 600 800] /AP << /N 12 0 R >> >>"}},
        {{12, kForm, "BT /F 1 Tf -0.5 Tc 0 0 Td (" + std::string(1'000, 'A') + ") Tj ET"}});
    bool warned = false;
    auto t = page_text(pdf, 0, {}, &warned);
    ASSERT_TRUE(t) << t.error();
    EXPECT_TRUE(t->truncated);
    EXPECT_TRUE(warned);
    EXPECT_LE(t->glyphs.size(), MAX_GLYPH_RECORDS);
    ASSERT_FALSE(t->glyphs.empty());
    EXPECT_EQ(t->glyphs[0].text, "p");
}

TEST(PageTextBadInput, NonFiniteMatricesTable) {
    // Matrices that overflow to infinity, and from there to NaN: no glyph
    // with a non-finite box, the finite text still read.
    const std::string huge = "99999999999999999999 0 0 99999999999999999999 0 0 cm ";
    std::string inf;
    for (int i = 0; i < 20; ++i) inf += huge;
    struct Case {
        const char* name;
        std::string content;
        std::string form_matrix;
        const char* want;
    };
    const Case cases[] = {
        {"infinite ctm", "q " + inf + "BT /F 10 Tf (I) Tj ET Q BT /F 10 Tf 72 700 Td (ok) Tj ET", "", "ok"},
        {"NaN ctm", "q " + inf + "0 0 0 0 0 0 cm BT /F 10 Tf (N) Tj ET Q BT /F 10 Tf 72 700 Td (ok) Tj ET", "", "ok"},
        {"infinite text matrix",
         "BT /F 10 Tf 99999999999999999999 0 0 99999999999999999999 99999999999999999999 0 Tm (I) Tj ET "
         "BT /F 10 Tf 72 700 Td (ok) Tj ET",
         "", "ok"},
        {"infinite font size", "BT /F 99999999999999999999 Tf 0 0 Td (I) Tj ET BT /F 10 Tf 72 700 Td (ok) Tj ET", "",
         "ok"},
        {"form matrix overflowing", "q " + inf + "/X Do Q BT /F 10 Tf 72 700 Td (ok) Tj ET",
         "/Matrix [99999999999999999999 0 0 99999999999999999999 0 0]", "ok"},
    };
    for (const auto& c : cases) {
        const std::string pdf = page_with_objects(
            c.content, "", {}, {{10, std::string(kForm) + " " + c.form_matrix, "BT /F 10 Tf 1 1 Td (F) Tj ET"}});
        auto t = page_text(pdf);
        ASSERT_TRUE(t) << c.name << ": " << t.error();
        EXPECT_TRUE(all_boxes_finite(*t)) << c.name;
        EXPECT_EQ(t->plain_text(), c.want) << c.name;
    }
    // An annotation appearance whose fitting matrix is not finite is skipped.
    const std::string annotated = page_with_objects(
        "", "/Annots [20 0 R 21 0 R]",
        {{20, "<< /Subtype /FreeText /Rect [0 0 99999999999999999999 1] /AP << /N 12 0 R >> >>"},
         {21, "<< /Subtype /FreeText /Rect [0 0 100 100] /AP << /N 13 0 R >> >>"}},
        {{12, "/Type /XObject /Subtype /Form /BBox [0 0 0.000000000000000000001 1] /Resources << /Font << /F 5 0 R "
              ">> >>",
          "BT /F 10 Tf 0 0 Td (Z) Tj ET"},
         {13, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0 0 0 0 0 0] /Resources << /Font << /F 5 0 R "
              ">> >>",
          "BT /F 10 Tf 0 0 Td (Z) Tj ET"}});
    auto t = page_text(annotated);
    ASSERT_TRUE(t) << t.error();
    EXPECT_TRUE(all_boxes_finite(*t));
    EXPECT_EQ(t->plain_text(), "");
}

TEST(PageTextBadInput, PageSizesAndUserUnits) {
    // A UserUnit below 1 is ignored; a tiny page reads at 612 x 792; the
    // largest unit with a tiny page keeps boxes finite.
    struct Case {
        const char* name;
        std::string extra;
        float top;  // y0 of the glyph at (72, 700), 10 pt
    };
    const Case cases[] = {
        {"tiny user unit", "/UserUnit 0.000000000000000000000000000000000000000000001", 792 - 700 - 8},
        {"negative user unit", "/UserUnit -3", 792 - 700 - 8},
    };
    for (const auto& c : cases) {
        auto t = page_text(helvetica_page("BT /F2 10 Tf 72 700 Td (B) Tj ET", c.extra));
        ASSERT_TRUE(t) << c.name << ": " << t.error();
        ASSERT_EQ(t->glyphs.size(), 1u) << c.name;
        EXPECT_NEAR(t->glyphs[0].bbox[1], c.top, 1e-3) << c.name;
    }
    const std::pair<const char*, const char*> sizes[] = {
        {"0 0 0.0001 0.0001", "/UserUnit 99999999999"},
        {"0 0 0.0001 0.0001", ""},
        {"0 0 99999999999999999999 1", "/UserUnit 99999999999"},
        {"-99999999999999999999 0 99999999999999999999 1", ""},
    };
    for (const auto& [box, extra] : sizes) {
        auto t = page_text(page_with_objects("BT /F 10 Tf 0 0 Td (B) Tj ET", extra, {}, {}, box));
        ASSERT_TRUE(t) << box << ": " << t.error();
        EXPECT_TRUE(all_boxes_finite(*t)) << box;
    }
}

}  // namespace
}  // namespace dovel_render::text::device
