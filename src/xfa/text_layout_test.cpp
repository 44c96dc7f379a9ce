// Text measuring and line layout: families of typefaces, paragraphs of
// plain text, words of runs, line breaking, placing and baselines.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xfa/model.h"
#include "xfa/text.h"

namespace xfa_text_layout_tests {

namespace text = dovel_xfa::text;
namespace model = dovel_xfa::model;
using text::Family;

text::TextStyle helv(double size = 10) {
    text::TextStyle s;
    s.size = size;
    s.family = Family::Helvetica;
    return s;
}

text::Laid lay(std::string_view t, double w, text::Para para = {}, text::TextStyle s = helv()) {
    return text::layout(text::plain(t), model::Rect{0, 0, w, 1000}, para, s, {});
}

std::string joined(const text::Laid& l) {
    std::string out;
    for (const auto& s : l.spans) out += s.text;
    return out;
}

TEST(XfaText, FamiliesOfTypefaces) {
    const struct {
        std::string_view face;
        Family want;
    } cases[] = {
        {"Courier New", Family::Courier},     {"DejaVu Sans Mono", Family::Courier},
        {"Times New Roman", Family::Times},   {"Georgia", Family::Times},
        {"Minion Pro", Family::Times},        {"Noto Serif", Family::Times},
        {"Adobe Garamond", Family::Times},    {"Arial", Family::Helvetica},
        {"Myriad Pro", Family::Helvetica},    {"Microsoft Sans Serif", Family::Helvetica},
        {"", Family::Helvetica},              {"COURIER", Family::Courier},
    };
    for (const auto& c : cases) EXPECT_EQ(text::family_of(c.face), c.want) << c.face;
}

TEST(XfaText, PlainTextParagraphs) {
    const struct {
        std::string_view text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {""}},
        {"a\n", {"a", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        const auto ps = text::plain(c.text);
        ASSERT_EQ(ps.size(), c.want.size()) << c.text;
        for (std::size_t i = 0; i < ps.size(); ++i) {
            ASSERT_EQ(ps[i].runs.size(), 1u);
            EXPECT_EQ(ps[i].runs[0].text, c.want[i]);
            EXPECT_FALSE(ps[i].align);
        }
    }
}

// Paragraphs cut at every kind of line end, with bad and partial UTF-8
// bytes kept in the paragraph they stand in, as a reading character by
// character gives them.
TEST(XfaText, PlainTextParagraphsOfOddBytes) {
    const auto reference = [](std::string_view t) {
        std::vector<std::string> out(1);
        for (std::size_t i = 0; i < t.size();) {
            if (t.substr(i, 2) == "\r\n") {
                out.emplace_back();
                i += 2;
                continue;
            }
            const auto b = static_cast<unsigned char>(t[i]);
            std::size_t n = b < 0x80                ? 1
                            : b >= 0xF0 && b < 0xF8 ? 4
                            : b >= 0xE0             ? 3
                            : b >= 0xC0             ? 2
                                                    : 1;
            if (n > t.size() - i) n = 1;
            for (std::size_t k = 1; k < n; ++k)
                if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) n = 1;
            const std::string_view c = t.substr(i, n);
            const bool end = c == "\n" || c == "\r" || c == "\xE2\x80\xA8" || c == "\xE2\x80\xA9";
            if (end)
                out.emplace_back();
            else
                out.back() += c;
            i += n;
        }
        return out;
    };
    const std::string_view texts[] = {
        "\r",
        "\r\r\n\n",
        "a\xE2\x80",          // a line separator cut short
        "\xE2\xE2\x80\xA8x",  // a bad lead byte before a separator
        "\xF0\xE2\x80\xA9y",  // a four-byte lead before a separator
        "\x80\x80\n\xC3\xA9\r\n",
        "caf\xC3\xA9\xE2\x80\xA8na\xC3\xAFve\r",
        "\xE2\x80\xA8\xE2\x80\xA9",
        "tab\there\x0B\x0C",
    };
    for (std::string_view t : texts) {
        const auto ps = text::plain(t);
        const auto want = reference(t);
        ASSERT_EQ(ps.size(), want.size()) << t;
        for (std::size_t i = 0; i < ps.size(); ++i) {
            ASSERT_EQ(ps[i].runs.size(), 1u) << t;
            EXPECT_EQ(ps[i].runs[0].text, want[i]) << t << " " << i;
        }
    }
}

TEST(XfaText, WordsSplitAfterSpacesAndMapCharacters) {
    std::size_t allow = text::kEmbedAllowance;
    model::Run r;
    r.text = "a  b\tc\xC2\xA0" "d\xC2\xAD" "e\xE2\x80\x93\xE2\x80\x99";
    const auto ws = text::words({r}, helv(), {}, allow);
    std::vector<std::string> got;
    for (const auto& w : ws) got.push_back(w.text);
    EXPECT_EQ(got, (std::vector<std::string>{"a ", " ", "b ", "c\xC2\xA0" "de-'"}));
    EXPECT_NEAR(ws[0].width, 5.56 + 2.78, 1e-9);
    // A character outside WinAnsi measures as a question mark.
    model::Run q;
    q.text = "\xE4\xB8\xAD";
    const auto wq = text::words({q}, helv(), {}, allow);
    ASSERT_EQ(wq.size(), 1u);
    EXPECT_NEAR(wq[0].width, 5.56, 1e-9);
}

// Each ASCII byte measures alike alone and beside a character that is not
// ASCII (a tab as a space, other control bytes as "?"), and runs mapped
// alike whether or not they hold one; in every face.
TEST(XfaText, AsciiMeasuresAsItsWinAnsiCharacter) {
    const std::string accent = "\xC3\xA9";
    for (const Family f : {Family::Helvetica, Family::Courier, Family::Times})
        for (const bool bold : {false, true})
            for (int b = 0; b < 0x80; ++b) {
                const std::string c(1, static_cast<char>(b));
                // At 1000 points and scale 1 a width is the sum of the glyph widths.
                const double alone = text::measure(c, f, bold, false, 1000, 1);
                const double beside = text::measure(c + accent, f, bold, false, 1000, 1) -
                                      text::measure(accent, f, bold, false, 1000, 1);
                EXPECT_EQ(alone, beside) << b;
                if (b == '\t') {
                    EXPECT_EQ(alone, text::measure(" ", f, bold, false, 1000, 1));
                }
                if (b < 0x20 && b != '\t') {
                    EXPECT_EQ(alone, text::measure("?", f, bold, false, 1000, 1)) << b;
                }
            }
    std::size_t allow = text::kEmbedAllowance;
    model::Run plain, mixed;
    plain.text = "a\tb\rc\nd e";
    mixed.text = plain.text + accent;
    const auto p = text::words({plain}, helv(), {}, allow);
    const auto m = text::words({mixed}, helv(), {}, allow);
    ASSERT_EQ(p.size(), m.size());
    for (std::size_t i = 0; i + 1 < p.size(); ++i) EXPECT_EQ(p[i].text, m[i].text) << i;
    EXPECT_EQ(p.back().text + accent, m.back().text);
}

TEST(XfaText, RunsKeepTheirStyleAndClamp) {
    std::size_t allow = text::kEmbedAllowance;
    model::Run a, b;
    a.text = "ab";
    a.size = 1000;
    a.bold = true;
    b.text = "cd";
    b.scale = 0.0;
    b.link = std::make_shared<const std::string>("http://x");
    const auto ws = text::words({a, b}, helv(), {}, allow);
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(ws[0].size, 300);
    EXPECT_TRUE(ws[0].bold);
    EXPECT_EQ(ws[1].scale, 0.01);
    EXPECT_FALSE(ws[1].bold);
    ASSERT_TRUE(ws[1].link);
}

TEST(XfaText, EmbeddedTextWithinTheAllowance) {
    model::Run e;
    e.embed = "#f";
    std::size_t allow = 5;
    std::vector<std::size_t> asked;
    const text::Resolver r = [&](std::string_view, std::size_t left) {
        asked.push_back(left);
        return std::string("ab\xC3\xA9\xC3\xA9x");  // a b é é x: 7 bytes
    };
    // The first run is cut on a character boundary, the second gets what
    // is left, and a third shows nothing once the allowance is spent.
    const auto ws = text::words({e, e, e}, helv(), r, allow);
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(ws[0].text, "ab\xC3\xA9");
    EXPECT_EQ(ws[1].text, "a");
    EXPECT_EQ(allow, 0u);
    EXPECT_EQ(asked, (std::vector<std::size_t>{5, 1}));
    std::size_t none = 0;
    EXPECT_TRUE(text::words({e}, helv(), r, none).empty());
    EXPECT_EQ(text::prefix("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(text::prefix("abc", 5), "abc");
}

TEST(XfaText, WorkedExampleHelloWorld) {
    const auto l = lay("Hello world", 40);
    ASSERT_EQ(l.spans.size(), 2u);
    EXPECT_EQ(l.spans[0].text, "Hello ");
    EXPECT_EQ(l.spans[1].text, "world");
    EXPECT_NEAR(l.height, 23, 1e-9);
    EXPECT_NEAR(l.spans[0].y, 8.95, 1e-9);
    EXPECT_NEAR(l.spans[1].y, 20.45, 1e-9);
    EXPECT_EQ(l.spans[0].x, 0);
}

TEST(XfaText, HeightsAndEmptyParagraphs) {
    const struct {
        std::string_view text;
        double space;
        std::size_t lines;
        double height;
    } cases[] = {
        {"", 0, 0, 0},
        {"", 2, 0, 4},  // the last paragraph's spaces count even without a line
        {"a\n\nb", 0, 3, 34.5},
        {"a\n", 0, 1, 11.5},
        {"a\n\nb", 1, 3, 34.5 + 6},
    };
    for (const auto& c : cases) {
        text::Para p;
        p.space_above = p.space_below = c.space;
        const auto l = lay(c.text, 100, p);
        EXPECT_NEAR(l.height, c.height, 1e-9) << c.text;
        std::size_t shown = 0;
        for (const auto& s : l.spans) shown += s.text.empty() ? 0 : 1;
        EXPECT_LE(shown, c.lines);
    }
    EXPECT_TRUE(text::layout({}, {0, 0, 10, 10}, {}, helv(), {}).spans.empty());
    EXPECT_EQ(text::layout({}, {0, 0, 10, 10}, {}, helv(), {}).height, 0);
    text::Para fixed;
    fixed.line_height = 20;
    EXPECT_NEAR(lay("a\nb", 100, fixed).height, 40, 1e-9);
}

TEST(XfaText, LongWordsBreakByCharacters) {
    const auto l = lay("WWWWWWWW", 20);  // W is 9.44 wide at 10 pt
    EXPECT_EQ(joined(l), "WWWWWWWW");
    ASSERT_EQ(l.spans.size(), 4u);
    for (const auto& s : l.spans) EXPECT_EQ(s.text, "WW");
    // A character wider than the box stands alone.
    const auto one = lay("WW", 5);
    ASSERT_EQ(one.spans.size(), 2u);
    EXPECT_EQ(one.spans[0].text, "W");
    // An indent wider than the line leaves one character on the first line.
    text::Para p;
    p.text_indent = 50;
    const auto ind = lay("abcdef", 30, p);
    ASSERT_GE(ind.spans.size(), 2u);
    EXPECT_EQ(ind.spans[0].text, "a");
    EXPECT_EQ(ind.spans[0].x, 50);
    EXPECT_EQ(ind.spans[1].text, "bcdef");
    EXPECT_EQ(ind.spans[1].x, 0);
}

TEST(XfaText, AlignmentIgnoresTrailingSpaces) {
    const struct {
        model::HAlign align;
        double x;
    } cases[] = {
        {model::HAlign::Left, 0},
        {model::HAlign::Justify, 0},
        {model::HAlign::Center, (100 - 5.56) / 2},
        {model::HAlign::Right, 100 - 5.56},
    };
    for (const auto& c : cases) {
        text::Para p;
        p.h_align = c.align;
        const auto l = lay("a    ", 100, p);
        ASSERT_EQ(l.spans.size(), 1u);
        EXPECT_NEAR(l.spans[0].x, c.x, 1e-9);
    }
    // A paragraph's own alignment wins over the box's.
    auto ps = text::plain("a");
    ps[0].align = model::HAlign::Right;
    const auto l = text::layout(ps, {10, 0, 100, 50}, {}, helv(), {});
    EXPECT_NEAR(l.spans[0].x, 10 + 100 - 5.56, 1e-9);
    // Trailing spaces never push a word onto the next line: the spaces
    // past the room may open a line of their own, but "ab" stays.
    const auto sp = lay("ab      ", 12);
    ASSERT_FALSE(sp.spans.empty());
    EXPECT_EQ(sp.spans[0].text.substr(0, 3), "ab ");
    const auto lr = lay("ab cd", 12);
    ASSERT_EQ(lr.spans.size(), 2u);
    EXPECT_EQ(lr.spans[0].text, "ab ");
}

TEST(XfaText, VerticalAlignmentAndSpans) {
    text::Para p;
    p.v_align = model::VAlign::Bottom;
    const auto l = text::layout(text::plain("a"), {0, 0, 100, 100}, p, helv(), {});
    EXPECT_NEAR(l.spans[0].y, 100 - 11.5 + 8.95, 1e-9);
    p.v_align = model::VAlign::Middle;
    const auto m = text::layout(text::plain("a"), {0, 0, 100, 100}, p, helv(), {});
    EXPECT_NEAR(m.spans[0].y, (100 - 11.5) / 2 + 8.95, 1e-9);
    // Words of one style join a span; a style change opens the next at its x.
    model::Paragraph para;
    model::Run a, b;
    a.text = "ab ";
    b.text = "cd";
    b.bold = true;
    para.runs = {a, a, b};
    const auto s = text::layout({para}, {0, 0, 500, 50}, {}, helv(), {});
    ASSERT_EQ(s.spans.size(), 2u);
    EXPECT_EQ(s.spans[0].text, "ab ab ");
    EXPECT_NEAR(s.spans[1].x, s.spans[0].width(), 1e-9);
    EXPECT_TRUE(s.spans[1].bold);
}

// For a table of texts and widths, no line is wider than the box unless it
// is a single word, and the lines give the text back.
TEST(XfaText, LineBreakingKeepsTextAndWidth) {
    const std::string_view texts[] = {
        "The quick brown fox jumps over the lazy dog",
        "Name of the applicant as shown on the passport or identity card",
        "a b c d e f g h i j k l m n o p",
        "Supercalifragilisticexpialidocious and more",
        "  leading and   inner spaces  ",
        "Ünïcödé wörds — with dashes – and quotes \xE2\x80\x9Cx\xE2\x80\x9D",
    };
    const double widths[] = {1, 10, 25, 40, 60, 100, 250};
    int checked = 0;
    for (std::string_view t : texts)
        for (double w : widths) {
            const auto l = lay(t, w);
            std::string back;
            std::map<double, std::string> lines;
            for (const auto& s : l.spans) {
                back += s.text;
                lines[s.y] += s.text;
            }
            // Dashes map to ASCII; compare against the mapped words.
            std::size_t allow = text::kEmbedAllowance;
            std::string words;
            for (const auto& wd : text::words(text::plain(t)[0].runs, helv(), {}, allow))
                words += wd.text;
            EXPECT_EQ(back, words) << t << " at " << w;
            for (const auto& [y, line] : lines) {
                std::string_view v = line;
                while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
                const bool one_word = v.find(' ') == std::string_view::npos;
                if (!one_word) {
                    EXPECT_LE(text::measure(v, Family::Helvetica, false, false, 10, 1), w + 0.01)
                        << t << " at " << w << ": " << line;
                }
                ++checked;
            }
        }
    EXPECT_GT(checked, 100);
}

// Breaking lines reads each word's widths once: the width with its
// trailing space and without it come from one reading. Only the long word
// that is broken by characters is read again, character by character.
TEST(XfaText, EachWordIsMeasuredOnce) {
    const struct {
        std::string_view text;
        double width;
        std::uint64_t readings;
    } cases[] = {
        {"a", 100, 1},
        {"one two three four", 1000, 4},
        {"one two three four", 30, 4},    // a line per word or two
        {"  spaced   words  ", 1000, 7},  // five words of spaces alone
        {"Ünïcödé wörds", 1000, 6},       // a non-ASCII word is read again for each width
        {"tiny Supercalifragilistic", 30, 2 + 20 + 3},  // 20 characters, three pieces
    };
    for (const auto& c : cases) {
        const std::uint64_t before = text::widths_summed();
        text::height(text::plain(c.text), model::Rect{0, 0, c.width, 0}, {}, helv(), {});
        EXPECT_EQ(text::widths_summed() - before, c.readings) << c.text << " at " << c.width;
    }
}

}  // namespace xfa_text_layout_tests

// Trimming takes off ASCII and Unicode white space at both ends, and
// nothing from texts that start and end with visible characters.
TEST(XfaText, TrimTakesOffWhiteSpaceAtBothEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a", "a"},
        {"a b", "a b"},
        {" a ", "a"},
        {"\t\n\r\f\va\v", "a"},
        {"\xC2\xA0x\xC2\xA0", "x"},
        {"x\xC2\x85", "x"},
        {"\xE3\x80\x80y", "y"},
        {"y\xE2\x80\xAF", "y"},
        {"z\xE2\x81\x9F", "z"},
        {"\xE1\x9A\x80z", "z"},
        {"q\x85", "q\x85"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"~!", "~!"},
        {"\x7F", "\x7F"},
        {"  ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dovel_xfa::text::trim(in), out) << in;
}
