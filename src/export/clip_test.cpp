/*
 * Checks the font name rules, the builder's merging and limits, and the exact HTML written for
 * text and styles. Most cases are tables of inputs with the full expected output. The faster paths
 * are held against slower twins: push_again against push, remembered family lists against
 * fragments rendered one span at a time, and the run-copying writers against versions that handle
 * one character at a time. The random tests use fixed seeds, so a failure comes back in the same
 * place.
 */
#include "export/clip.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <random>

#include "export/html.h"

namespace dovel_export::clip {
namespace {

// Black, size 0 and no families, so clip_html writes no span tag and the expected HTML holds the
// text alone.
ClipStyle plain() { return {}; }
ClipStyle bold() {
    ClipStyle s;
    s.bold = true;
    return s;
}

TEST(FontFamily, Table) {
    // The order of the results matters, as the spaced form comes before the plain one. Where a row
    // lists one name, both forms ended up equal after filtering: "Times\";}<x>" loses its
    // punctuation and gives "Timesx" twice. "AbCDEF+Font" has no valid subset tag, so only its
    // plus sign goes.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"ABCDEF+TimesNewRomanPS-BoldMT", {"Times New Roman", "TimesNewRoman"}},
        {"Arial,Bold", {"Arial"}},
        {"ArialMT", {"Arial"}},
        {"Helvetica-Oblique", {"Helvetica"}},
        {"MS-Gothic", {"MS Gothic", "MS-Gothic"}},
        {"AbCDEF+Font", {"Ab CDEFFont", "AbCDEFFont"}},
        {"Font-B", {"Font B", "Font-B"}},            // one character after the dash: nothing cut
        {"Font-Bdx", {"Font"}},                      // begins with "Bd"
        {"PS", {}},                                  // the tail leaves nothing
        {"Minion-Pro", {"Minion Pro", "Minion-Pro"}},
        {"\"'<>;{}", {}},
        {"Times\";}<x>", {"Timesx"}},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(font_family(name), want) << name;
}

TEST(FontFamily, LooksAtSixtyFourCharacters) {
    const std::string name(100, 'a');
    auto got = font_family(name);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), kFamilyNameChars);
    // The first 64 characters are all quotes and get dropped. The limit applies to the characters
    // read, so nothing behind them can supply a name.
    EXPECT_TRUE(font_family(std::string(10000, '"') + "<>").empty());
}

TEST(SafeFamily, KeepsOnlyHarmlessCharacters) {
    EXPECT_EQ(safe_family("  Times New Roman  "), "Times New Roman");
    EXPECT_EQ(safe_family("a'b\"c;d<e>f{g}"), "abcdefg");
    EXPECT_EQ(safe_family("Ünï-1.2_x"), "Ünï-1.2_x");
    EXPECT_EQ(safe_family("\"';<>{}"), std::nullopt);
    EXPECT_EQ(safe_family("   "), std::nullopt);
    // The limit counts what is kept: 300 letters are cut to 128.
    EXPECT_EQ(safe_family(std::string(300, 'x'))->size(), kSafeFamilyChars);
    // Every result passes again unchanged.
    for (std::string s : {"Times New Roman", "MS-Gothic", "a.b_c"}) EXPECT_EQ(safe_family(*safe_family(s)), s);
}

TEST(ClipBuilder, SeparatorsAndSpans) {
    ClipBuilder b;
    ASSERT_TRUE(b.push("Hello", bold()));
    b.space();
    ASSERT_TRUE(b.push("World", plain()));
    ASSERT_EQ(b.paragraphs.size(), 1u);
    ASSERT_EQ(b.paragraphs[0].size(), 2u);
    // The space waits until "World" is accepted and then joins the span before it, although the
    // two styles differ.
    EXPECT_EQ(b.paragraphs[0][0].text, "Hello ");
    EXPECT_EQ(b.paragraphs[0][1].text, "World");
    b.space();
    b.line_feed();  // a line feed replaces the pending space
    ASSERT_TRUE(b.push("again", plain()));
    EXPECT_EQ(b.paragraphs[0][1].text, "World\nagain");
    b.line_feed();
    b.space();  // a space never replaces a pending separator
    ASSERT_TRUE(b.push("x", plain()));
    EXPECT_EQ(b.paragraphs[0][1].text, "World\nagain\nx");
    b.space();
    b.paragraph_break();  // drops the pending space
    ASSERT_TRUE(b.push("Next", plain()));
    ASSERT_EQ(b.paragraphs.size(), 2u);
    // Without the break dropping the separator, this text or the paragraph before it would carry a
    // stray space.
    EXPECT_EQ(b.paragraphs[1][0].text, "Next");
    EXPECT_EQ(b.paragraphs[0][1].text, "World\nagain\nx");
    // The spans are "Hello " in bold, the plain one that grew twice, and "Next".
    EXPECT_EQ(b.spans, 3u);
    // Separators written into spans count and the paragraph break does not: 5+1+5+1+5+1+1+4 is 23
    // bytes.
    EXPECT_EQ(b.total, std::string("Hello World\nagain\nxNext").size());
    EXPECT_TRUE(b.push("", bold()));  // empty text changes nothing
    EXPECT_EQ(b.spans, 3u);
}

// The same style object is used twice, but a NaN size differs from itself, so the second text gets
// its own span.
TEST(ClipBuilder, NanSizesNeverMerge) {
    ClipBuilder b;
    ClipStyle s;
    s.size = std::nan("");
    ASSERT_TRUE(b.push("a", s));
    ASSERT_TRUE(b.push("b", s));
    EXPECT_EQ(b.paragraphs[0].size(), 2u);
}

TEST(ClipBuilder, SpanComparesItsStyleLikeTheStyleItHolds) {
    ClipStyle base;
    base.families = {"Times New Roman", "serif"};
    base.size = 12;
    base.color = {0.25, 0.5, 0.75};
    auto changed = [&](auto change) {
        ClipStyle s = base;
        change(s);
        return s;
    };
    const double nan = std::nan("");
    // Each entry after the first changes one field of the base, except the last, which is the
    // default style. The positions matter, because the loop below refers to the two zero colours
    // as 9 and 10.
    const std::vector<ClipStyle> styles = {
        base,
        changed([](ClipStyle& s) { s.families = {"Times New Roman"}; }),
        changed([](ClipStyle& s) { s.families = {"serif", "Times New Roman"}; }),
        changed([](ClipStyle& s) { s.families.clear(); }),
        changed([](ClipStyle& s) { s.size = 12.000001; }),
        changed([&](ClipStyle& s) { s.size = nan; }),
        changed([](ClipStyle& s) { s.color[0] = 0.26; }),
        changed([](ClipStyle& s) { s.color[1] = 0.51; }),
        changed([](ClipStyle& s) { s.color[2] = 0.76; }),
        changed([](ClipStyle& s) { s.color = {0, 0, 0}; }),
        changed([](ClipStyle& s) { s.color = {-0.0, 0.0, 0.0}; }),
        changed([&](ClipStyle& s) { s.color[1] = nan; }),
        changed([](ClipStyle& s) { s.bold = true; }),
        changed([](ClipStyle& s) { s.italic = true; }),
        ClipStyle{},
    };
    for (std::size_t i = 0; i < styles.size(); ++i) {
        const auto& a = styles[i];
        const ClipSpan span{"x", a.families, a.size, a.color, a.bold, a.italic};
        for (std::size_t j = 0; j < styles.size(); ++j) {
            // The NaN entries hold it in the size or in color[1], so testing these two fields
            // finds the styles that do not even match themselves.
            const bool same = a.size == a.size && a.color[1] == a.color[1] && i == j;
            // The zero colours compare equal whatever their signs.
            const bool zeros = (i == 9 || i == 10) && (j == 9 || j == 10);
            EXPECT_EQ(span.same_style_as(styles[j]), same || zeros) << i << " " << j;
            // The two comparisons are written out separately, and this catches a field that is
            // added to one and forgotten in the other.
            EXPECT_EQ(span.same_style_as(styles[j]), span.style().same_as(styles[j])) << i << " " << j;
        }
    }
}

TEST(ClipBuilder, Limits) {
    ClipBuilder b;
    // Two chunks of 1048576 bytes make exactly 2097152, the byte limit, so the limit itself is
    // still accepted and one byte more is not.
    const std::string chunk(1 << 20, 'a');
    ASSERT_TRUE(b.push(chunk, plain()));
    ASSERT_TRUE(b.push(chunk, plain()));
    EXPECT_EQ(b.total, kMaxClipBytes);
    EXPECT_FALSE(b.push("a", plain()));
    EXPECT_TRUE(b.full);
    // An empty text succeeds on a builder with room, but the check for a full one comes first.
    EXPECT_FALSE(b.push("", plain()));  // nothing is accepted once full
    EXPECT_TRUE(b.text().full);

    ClipBuilder spans;
    // The styles alternate so that no text joins the one before it, and each push uses up one
    // span.
    for (std::size_t i = 0; i < kMaxClipSpans; ++i) ASSERT_TRUE(spans.push("x", i % 2 ? bold() : plain()));
    // Merging into the last span still works at the span limit.
    ASSERT_TRUE(spans.push("y", kMaxClipSpans % 2 ? plain() : bold()));
    // The last span is bold, as the limit is even, so "y" in bold joined it. "z" in plain would
    // need span 20001 and is refused.
    EXPECT_FALSE(spans.push("z", kMaxClipSpans % 2 ? bold() : plain()));
    EXPECT_TRUE(spans.full);
}

// A builder told that a style is the one of the text it added last builds
// what comparing the styles builds, through separators, paragraph breaks,
// empty and one-byte texts, styles that never match (NaN) and the byte
// limit.
TEST(ClipBuilder, PushAgainBuildsWhatPushBuilds) {
    const double nan = std::nan("");
    // The first style is the default one. The NaNs sit in the size of one style and in color[2] of
    // another, which the comparison at the end relies on.
    std::vector<ClipStyle> styles(5);
    styles[1].bold = true;
    styles[2].size = nan;
    styles[3].color[2] = nan;
    styles[4].families = {"Serif"};
    // Bytes that differ, so that a text put in the wrong place shows.
    std::string chunk(300000, 'c');
    // Seven whole chunks are 2100000 bytes and pass the byte limit, so a round can run into a full
    // builder.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Both builders get the same steps. `compared` uses push throughout, while `told` switches
        // to push_again when the style is the one used last.
        ClipBuilder compared, told;
        const ClipStyle* last = nullptr;
        for (int step = 0; step < 60; ++step) {
            const unsigned pick = random() % 10;
            if (pick == 0) {
                compared.space(), told.space();
            } else if (pick == 1) {
                compared.line_feed(), told.line_feed();
            } else if (pick == 2) {
                compared.paragraph_break(), told.paragraph_break();
            } else {
                // Half of these picks take the first style, so that runs of one style are common
                // enough to reach the path without a comparison.
                const ClipStyle& style = styles[random() % (pick < 6 ? 1 : styles.size())];
                const unsigned size = random() % 9;
                // The sizes cover an empty text, the whole chunk, a single byte from the first 26,
                // and otherwise a short start of the chunk.
                const std::string_view text = size == 0   ? std::string_view()
                                              : size == 1 ? std::string_view(chunk)
                                              : size == 8 ? std::string_view(chunk).substr(random() % 26, 1)
                                                          : std::string_view(chunk).substr(0, size);
                const bool a = compared.push(text, style);
                // `last` survives paragraph breaks, so push_again also gets calls where the text
                // it should join is no longer in the current paragraph and it has to fall back to
                // push.
                const bool b = &style == last ? told.push_again(text, style) : told.push(text, style);
                ASSERT_EQ(a, b) << round << " " << step;
                // An empty or refused text adds nothing, so the last added style stays as it was;
                // moving `last` here would break what push_again asks of its caller.
                if (b && !text.empty()) last = &style;
            }
            // Compared after each step, so a difference shows at the step that caused it and not
            // at the end of the round.
            ASSERT_EQ(compared.total, told.total);
        }
        const ClipText x = std::move(compared).text(), y = std::move(told).text();
        ASSERT_EQ(x.full, y.full);
        ASSERT_EQ(x.paragraphs.size(), y.paragraphs.size());
        for (std::size_t p = 0; p < x.paragraphs.size(); ++p) {
            ASSERT_EQ(x.paragraphs[p].size(), y.paragraphs[p].size()) << round << " " << p;
            for (std::size_t i = 0; i < x.paragraphs[p].size(); ++i) {
                EXPECT_EQ(x.paragraphs[p][i].text, y.paragraphs[p][i].text);
                // Spans with a NaN never match, even when both builders stored the same style, so
                // they are let through here and just their text is compared.
                EXPECT_TRUE(x.paragraphs[p][i].same_style_as(y.paragraphs[p][i].style()) ||
                            std::isnan(x.paragraphs[p][i].size) || std::isnan(x.paragraphs[p][i].color[2]));
            }
        }
    }
}

// Goes through the builder, so the text must not be empty: an empty one opens no paragraph and the
// fragment would be empty.
ClipText one_span(std::string text, ClipStyle style) {
    ClipBuilder b;
    b.push(text, style);
    return std::move(b).text();
}

TEST(ClipHtml, StylesAndText) {
    struct Case {
        std::string text;
        ClipStyle style;
        std::string want;
    };
    // 11.96 rounds up to a whole 12 and loses its decimal, 10.25 lies halfway and goes to 10.3,
    // and 0.5 is raised to the smallest size, 1.
    ClipStyle sized;
    sized.size = 11.96;
    ClipStyle tenth;
    tenth.size = 10.25;
    ClipStyle tiny;
    tiny.size = 0.5;
    ClipStyle red;
    red.color = {1, 0, 0};
    ClipStyle nan_colour;
    // The NaN channel becomes 00, 0.5 rounds to 128 or 80, and 2 is clamped to FF.
    nan_colour.color = {std::nan(""), 0.5, 2};
    ClipStyle all;
    // The second name loses its quotes and angle bracket and is listed as 'xy'. The style
    // attribute is in double quotes, so the single quotes around names can stand in it.
    all.families = {"Times New Roman", "x'\"<y"};
    all.size = 12;
    all.bold = true;
    all.italic = true;
    // The ill-formed rows fix how many U+FFFD come out. A sequence cut short, such as "\xE2\x82",
    // counts as one, while bytes that cannot start or go on with a valid sequence count one by
    // one, so "\xED\xA0\x80" gives three.
    const std::vector<Case> cases = {
        {"a  b", plain(), "<p style=\"margin:0\">a &nbsp;b</p>\n"},
        {" a\n b", plain(), "<p style=\"margin:0\">&nbsp;a<br>&nbsp;b</p>\n"},
        {"<&>\"'\t\x01\r", plain(), "<p style=\"margin:0\">&lt;&amp;&gt;&quot;'\t</p>\n"},
        {"\u202Ex\u2066", plain(), "<p style=\"margin:0\">x</p>\n"},
        // Characters written as they came; each ill-formed piece one U+FFFD.
        {"\u00E9\u4E2D\U0001F600\uFFFD", plain(), "<p style=\"margin:0\">\u00E9\u4E2D\U0001F600\uFFFD</p>\n"},
        {"a\x80" "b", plain(), "<p style=\"margin:0\">a\uFFFD" "b</p>\n"},
        {"\xC0\x80", plain(), "<p style=\"margin:0\">\uFFFD\uFFFD</p>\n"},
        {"\xED\xA0\x80", plain(), "<p style=\"margin:0\">\uFFFD\uFFFD\uFFFD</p>\n"},
        {"x\xE2\x82y", plain(), "<p style=\"margin:0\">x\uFFFDy</p>\n"},
        {"\xF4\x90\x80\x80", plain(), "<p style=\"margin:0\">\uFFFD\uFFFD\uFFFD\uFFFD</p>\n"},
        {"e\xF0\x9F\x98", plain(), "<p style=\"margin:0\">e\uFFFD</p>\n"},
        {"\xE2\x80\xAE\xE2\x80", plain(), "<p style=\"margin:0\">\uFFFD</p>\n"},
        {"t", sized, "<p style=\"margin:0\"><span style=\"font-size:12pt\">t</span></p>\n"},
        {"t", tenth, "<p style=\"margin:0\"><span style=\"font-size:10.3pt\">t</span></p>\n"},
        {"t", tiny, "<p style=\"margin:0\"><span style=\"font-size:1pt\">t</span></p>\n"},
        {"t", red, "<p style=\"margin:0\"><span style=\"color:#FF0000\">t</span></p>\n"},
        {"t", nan_colour, "<p style=\"margin:0\"><span style=\"color:#0080FF\">t</span></p>\n"},
        {"t", all,
         "<p style=\"margin:0\"><span style=\"font-family:'Times New Roman','xy';font-size:12pt\">"
         "<strong><em>t</em></strong></span></p>\n"},
    };
    for (const auto& c : cases) {
        auto got = clip_html(one_span(c.text, c.style));
        EXPECT_EQ(got.html, c.want) << c.text;
        EXPECT_FALSE(got.cut);
    }
    // A paragraph without spans still gets both tags. It is built by hand because the builder
    // opens a paragraph only together with its first span.
    EXPECT_EQ(clip_html(ClipText{{{}}, false}).html, "<p style=\"margin:0\"></p>\n");
}

TEST(ClipHtml, SpaceFlagCarriesAcrossSpans) {
    ClipBuilder b;
    // The bold span ends in an ordinary space, so the one that begins the next span would collapse
    // with it and has to become "&nbsp;".
    b.push("a ", bold());
    b.push(" b", plain());
    EXPECT_EQ(clip_html(std::move(b).text()).html,
              "<p style=\"margin:0\"><strong>a </strong>&nbsp;b</p>\n");
}

TEST(ClipHtml, CapsTheFragment) {
    // 20 paragraphs of 1 MiB of "&" (5 bytes each escaped): the fragment stops
    // below 16 MiB and says so.
    ClipText clip;
    // Three paragraphs come to 15728715 bytes, which is below the limit for starting another. The
    // fourth passes the allowance with its only span and is removed together with its opening tag,
    // so the fragment ends with the third one's closing tag.
    for (int i = 0; i < 20; ++i) {
        ClipSpan span;
        span.text = std::string(1 << 20, '&');
        clip.paragraphs.push_back({span});
    }
    auto got = clip_html(clip);
    EXPECT_TRUE(got.cut);
    EXPECT_LE(got.html.size(), std::size_t{16777216});
    EXPECT_EQ(got.html.substr(got.html.size() - 5), "</p>\n");
}

// Each span lists its own families, whether the span before it named the
// same ones, others, or none that are safe.
TEST(ClipHtml, SpansListTheirOwnFamilies) {
    auto span = [](std::string text, std::vector<std::string> families, double size) {
        ClipSpan s;
        s.text = std::move(text);
        s.families = std::move(families);
        s.size = size;
        return s;
    };
    ClipText clip;
    // "b" repeats the list of "a" with another size, and "d" comes back to it after a different
    // one. "e" has no usable name and "f" has no names at all, so "g" shows that neither leaves
    // its empty result behind.
    clip.paragraphs.push_back({span("a", {"Arial"}, 10), span("b", {"Arial"}, 12), span("c", {"Times", "Arial"}, 10),
                               span("d", {"Arial"}, 10), span("e", {"<>"}, 10), span("f", {}, 0),
                               span("g", {"Arial"}, 0)});
    // The last list is carried over the paragraph break, and "h" must still get its own
    // declaration.
    clip.paragraphs.push_back({span("h", {"Arial"}, 10), span("i", {"Times"}, 0)});
    const std::string want =
        "<p style=\"margin:0\">"
        "<span style=\"font-family:'Arial';font-size:10pt\">a</span>"
        "<span style=\"font-family:'Arial';font-size:12pt\">b</span>"
        "<span style=\"font-family:'Times','Arial';font-size:10pt\">c</span>"
        "<span style=\"font-family:'Arial';font-size:10pt\">d</span>"
        "<span style=\"font-size:10pt\">e</span>"
        "f"
        "<span style=\"font-family:'Arial'\">g</span></p>\n"
        "<p style=\"margin:0\">"
        "<span style=\"font-family:'Arial';font-size:10pt\">h</span>"
        "<span style=\"font-family:'Times'\">i</span></p>\n";
    const auto got = clip_html(clip);
    EXPECT_EQ(got.html, want);
    EXPECT_FALSE(got.cut);
}

TEST(ClipHtml, FamilyListsComingBackListTheirOwnFamilies) {
    // Twelve lists (more than one fragment keeps), some of them unsafe or
    // empty once made safe, met in runs, alternations and longer cycles; each
    // span is written as it is in a fragment of its own.
    const std::vector<std::vector<std::string>> lists = {
        {"Arial"}, {"Times", "Arial"}, {"<>"}, {}, {"Courier New", "monospace"}, {"A1"}, {"A2"}, {"A3"},
        {"A4"}, {"A5", "\"'"}, {"A6"}, {"Arial", "Times"}};
    // The straight runs through all twelve lists push earlier ones out of the eight slots, and the
    // alternations come back to lists that are still held.
    const std::size_t order[] = {0, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 11, 10, 9, 3, 3, 2, 5,
                                 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4, 4, 0, 6, 1, 7, 2, 8, 3, 9};
    ClipText clip;
    clip.paragraphs.emplace_back();
    std::string want = "<p style=\"margin:0\">";
    for (std::size_t k = 0; k < std::size(order); ++k) {
        ClipSpan span;
        span.text = std::string(1, static_cast<char>('a' + k % 26));
        span.families = lists[order[k]];  // a list of its own, equal to the others of its kind
        span.size = 10;
        // A fragment with a single span starts with nothing remembered, so its output cannot
        // depend on slots filled by other lists.
        ClipText alone;
        alone.paragraphs.push_back({span});
        const std::string one = clip_html(alone).html;
        const std::string_view open = "<p style=\"margin:0\">", close = "</p>\n";
        ASSERT_TRUE(one.starts_with(open) && one.ends_with(close)) << one;
        // Cutting off the paragraph tags leaves the span as it should look in the long fragment.
        // This works because each text is one letter, which the space rule does not change.
        want += one.substr(open.size(), one.size() - open.size() - close.size());
        clip.paragraphs.back().push_back(std::move(span));
    }
    want += "</p>\n";
    EXPECT_EQ(clip_html(clip).html, want);
}

// A piece that would pass the allowance is left out whole: the paragraph
// keeps the spans before it, closed.
TEST(ClipHtml, APieceOverTheAllowanceLeavesTheParagraphBeforeIt) {
    ClipText clip;
    // Three paragraphs of escaped ampersands use 15728715 bytes, so the next one may still start
    // and has room for "keep", but not for another 5 MiB.
    for (int i = 0; i < 3; ++i) {
        ClipSpan big;
        big.text = std::string(1 << 20, '&');
        clip.paragraphs.push_back({big});
    }
    ClipSpan kept;
    kept.text = "keep";
    kept.bold = true;
    ClipSpan over;
    over.text = std::string(1 << 20, '&');
    over.italic = true;
    over.size = 9;
    clip.paragraphs.push_back({kept, over});
    // Small enough to fit, but writing ends at the cut, so the tail below must not show "keep" a
    // second time.
    clip.paragraphs.push_back({kept});
    const auto got = clip_html(clip);
    EXPECT_TRUE(got.cut);
    // The size and italic tags of the refused span were written before its text and have to
    // disappear with it.
    const std::string tail = "</p>\n<p style=\"margin:0\"><strong>keep</strong></p>\n";
    ASSERT_GE(got.html.size(), tail.size());
    EXPECT_EQ(got.html.substr(got.html.size() - tail.size()), tail);
    // A big paragraph is 5 bytes for each ampersand plus 25 for its tags. The tail begins with the
    // third one's closing tag, which is already counted there, so its 5 bytes are taken off again.
    EXPECT_EQ(got.html.size(), 3 * (std::size_t{5} * (1 << 20) + 25) + tail.size() - 5);
}

// Random texts of ASCII characters, ill-formed bytes and characters of two
// to four bytes (the dropped ones among them).
std::vector<std::string> mixed_texts() {
    // Some pieces are starts of longer sequences, so what follows them decides whether they
    // complete a character or stay ill-formed. The two spaces make runs of spaces more frequent.
    const std::vector<std::string> pieces = {
        "\x80", "\xC0", "\xC3", "\xC3\xA9", "\xE2\x80\xAE", "\xE2\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBF",
        "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF0\x9F\x98", "\xED\xA0\x80", "\xC2\x85", "\xE4\xB8\xAD", "  "};
    std::mt19937 rng(20261229);
    std::vector<std::string> out;
    // Places each ASCII character, NUL included, between two letters, so a dropped one shows as
    // "ab".
    for (int c = 0; c < 128; ++c) out.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        const int len = static_cast<int>(rng() % 24);
        for (int k = 0; k < len; ++k) {
            if (rng() % 3 == 0)
                t += pieces[rng() % pieces.size()];
            else
                t += static_cast<char>(rng() % 128);
        }
        out.push_back(t);
    }
    return out;
}

// What the writers did character by character.
std::string esc_one_at_a_time(std::string_view text) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c == '\t' || c == '\n' || c == '\r')
            out.push_back(static_cast<char>(c));
        else if ((c >= 0 && c < 0x20) || c == 0x7F || c == 0xFFFE || c == 0xFFFF)
            continue;
        else if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

// The expected result of clip_html for one unstyled span. It spells out the dropped ranges again
// instead of sharing them, so a change to the ranges in clip_html has to be repeated here or the
// comparison fails.
std::string paragraph_one_at_a_time(std::string_view text) {
    std::string p = "<p style=\"margin:0\">";
    bool after_space = true;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) c = 0xFFFD;
        const bool dropped = (c >= 0 && c <= 0x08) || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
                             c == 0xFFFE || c == 0xFFFF || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        // Skips without touching `after_space`, as clip_html does, so a dropped character does not
        // end a run of spaces.
        if (dropped) continue;
        if (c == '\n') {
            p += "<br>";
            after_space = true;
        } else if (c == ' ') {
            p += after_space ? "&nbsp;" : " ";
            after_space = true;
        } else {
            if (c == '"')
                p += "&quot;";
            else if (c == '&')
                p += "&amp;";
            else if (c == '<')
                p += "&lt;";
            else if (c == '>')
                p += "&gt;";
            else if (c == 0xFFFD)
                p += "\xEF\xBF\xBD";
            else
                p.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            after_space = false;
        }
    }
    return p + "</p>\n";
}

TEST(Esc, WritesWhatEscapingEachCharacterWrites) {
    for (const std::string& t : mixed_texts()) EXPECT_EQ(esc(t), esc_one_at_a_time(t)) << testing::PrintToString(t);
}

TEST(ClipHtml, TextIsWhatEscapingEachCharacterWrites) {
    for (const std::string& t : mixed_texts()) {
        ClipText clip;
        // No families, size 0 and black keep the style tags away. The span is made directly
        // because some of the random texts are empty, and the builder would skip those.
        clip.paragraphs.push_back({ClipSpan{t, {}, 0, {0, 0, 0}, false, false}});
        EXPECT_EQ(clip_html(clip).html, paragraph_one_at_a_time(t)) << testing::PrintToString(t);
    }
}

TEST(SafeFamily, KeepsWhatTheUnicodePropertiesAllow) {
    // Below 0x80 this checks the short ASCII test in safe_family against the Unicode properties it
    // replaces; above that it covers accented letters and signs that are not allowed. The range
    // ends before the surrogates, so each value can be encoded.
    for (UChar32 c = 0; c < 0x250; ++c) {
        const bool allowed = c == ' ' || c == '-' || c == '.' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                             u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        std::string ch;
        char buf[4];
        std::int32_t len = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, c, error);
        ASSERT_FALSE(error) << c;
        ch.assign(buf, static_cast<std::size_t>(len));
        // The letters on both sides keep a space from being trimmed away and make sure that a name
        // is left when the character is dropped.
        EXPECT_EQ(safe_family("x" + ch + "y"), allowed ? "x" + ch + "y" : "xy") << c;
    }
}

TEST(Esc, Table) {
    EXPECT_EQ(esc("a\fb"), "ab");
    // The length is given because a plain string literal would end at the NUL, and the test would
    // then see just "a".
    EXPECT_EQ(esc(std::string("a\0b", 3)), "ab");
    // The apostrophe stays as it is, which clip_html relies on when it puts family names in single
    // quotes inside the style attribute.
    EXPECT_EQ(esc("\t\n\r<&>\"'"), "\t\n\r&lt;&amp;&gt;&quot;'");
    EXPECT_EQ(esc("\x7F\uFFFE\uFFFFé"), "é");
}

}  // namespace
}  // namespace dovel_export::clip
