#include "ocr/text_layer.h"

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dovel_ocr {
namespace text_layer_test {

using dovel_fonts::plan::TextPlan;

PlacedWord word(std::string text, std::array<double, 2> o, std::array<double, 2> u, std::array<double, 2> v) {
    PlacedWord w;
    w.text = std::move(text);
    w.origin = o;
    w.u = u;
    w.v = v;
    return w;
}

// The text matrices ("a b c d e f Tm") of a layer, in order, and what each shows.
std::vector<std::pair<std::array<double, 6>, std::string>> shows(const std::string& layer) {
    std::vector<std::pair<std::array<double, 6>, std::string>> out;
    std::size_t at = 0;
    while ((at = layer.find(" Tm ", at)) != std::string::npos) {
        std::size_t start = layer.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::string head = layer.substr(start, at - start);
        if (const auto tf = head.find(" Tf "); tf != std::string::npos) head = head.substr(tf + 4);
        std::array<double, 6> m{};
        std::istringstream in(head);
        for (auto& v : m) in >> v;
        const std::size_t open = at + 4, close = layer.find(") Tj", open);
        out.push_back({m, layer.substr(open + 1, close - open - 1)});
        at = close;
    }
    return out;
}

TEST(OcrTextLayer, WordsOfOneLineShareSizeAndBaselineWithSpacesBetween) {
    // Boxes of one line that noise made of different heights and bottoms;
    // then a word of the next line.
    std::vector<PlacedWord> words = {word("quick", {100, 500}, {40, 0}, {0, 12}),
                                     word("over", {150, 497}, {30, 0}, {0, 14}),
                                     word("fox", {190, 501}, {25, 0}, {0, 9}),
                                     word("Next", {100, 480}, {30, 0}, {0, 14})};
    for (int i = 0; i < 3; ++i) words[i].line = 4;
    words[3].line = 5;
    const auto got = shows(text_layer(words, dovel_fonts::plan::TextPlan::default_()));
    ASSERT_EQ(got.size(), 6u);
    const std::vector<std::string> texts = {"quick", " ", "over", " ", "fox", "Next"};
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].second, texts[i]) << i;
    // One size and one level baseline over the first line's words and spaces.
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_NEAR(got[i].first[3], got[0].first[3], 1e-3) << i;
        EXPECT_NEAR(got[i].first[5], got[0].first[5], 1e-3) << i;
        EXPECT_NEAR(got[i].first[1], 0, 1e-9) << i;
    }
    // Each word keeps its place along the line; a space fills the gap.
    EXPECT_NEAR(got[0].first[4], 100, 1e-3);
    EXPECT_NEAR(got[2].first[4], 150, 1e-3);
    EXPECT_NEAR(got[1].first[4], 140, 1e-3);
    EXPECT_NEAR(got[1].first[0] * kSpaceWidth, 10, 1e-3);
    // A word of another line keeps its own size.
    EXPECT_GT(std::abs(got[5].first[3] - got[0].first[3]), 1);
}

// A word whose box runs up to the next word's (specks widened it) is
// written shorter, so that a gap of kMinWordGapShare sizes parts the two;
// never below half its length. A word clear of the next keeps its length.
TEST(OcrTextLayer, WordsRunningIntoTheNextAreWrittenShorter) {
    struct Case {
        double next;  // where the second word begins; the first spans 100 to 160
        bool shortened;
    };
    for (const Case c : {Case{200, false}, Case{160.5, true}, Case{150, true}, Case{110, true}}) {
        std::vector<PlacedWord> words = {word("Sphinx", {100, 500}, {60, 0}, {0, 12}),
                                         word("of", {c.next, 500}, {10, 0}, {0, 12})};
        for (auto& w : words) w.line = 1;
        const auto got = shows(text_layer(words, dovel_fonts::plan::TextPlan::default_()));
        ASSERT_EQ(got.size(), 3u) << c.next;
        const double size = got[0].first[3], end = got[1].first[4];
        EXPECT_NEAR(got[2].first[4], c.next, 1e-3) << c.next;
        if (!c.shortened) {
            EXPECT_NEAR(end, 160, 1e-3) << c.next;
            continue;
        }
        const double wanted = std::max(c.next - kMinWordGapShare * size, 100 + kMinKeptLength * 60);
        EXPECT_NEAR(end, wanted, 1e-3) << c.next;
        EXPECT_LT(end, 160) << c.next;
    }
}

TEST(OcrNumbers, FourDecimalsWithoutTrailingZerosOrExponent) {
    const std::vector<std::pair<double, std::string>> cases = {
        {3, "3"}, {12.5, "12.5"}, {0.123456, "0.1235"}, {-0.00001, "0"}, {1e-12, "0"}, {-1e-9, "-0"},
        {-2.5, "-2.5"}, {1e20, "100000000000000000000"}, {-0.00004, "0"}, {0.99999, "1"}};
    for (const auto& [x, text] : cases) EXPECT_EQ(num(x), text == "-0" ? "0" : text) << x;
    const std::vector<std::pair<double, std::string>> exact = {
        {12.5, "12.5"}, {0.1, "0.1"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0"}, {1e-5, "0.00001"},
        {3, "3"}, {-7.25, "-7.25"}};
    for (const auto& [x, text] : exact) EXPECT_EQ(shortest(x), text) << x;
}

TEST(OcrWordCheck, LimitsAndCoordinatesInWordOrder) {
    const auto fine = word("a", {0, 0}, {10, 0}, {0, 10});
    {
        WordCheck c;
        std::vector<PlacedWord> words(kMaxLayerWords, fine);
        EXPECT_FALSE(c.check(words));
        EXPECT_EQ(c.check(fine), kLayerTooLarge) << "the 65,537th word";
    }
    {
        WordCheck c;
        auto big = fine;
        big.text = std::string(kMaxLayerTextBytes - 1, 'x');
        EXPECT_FALSE(c.check(big));
        EXPECT_FALSE(c.check(fine)) << "exactly 4,194,304 bytes pass";
        EXPECT_EQ(c.check(fine), kLayerTooLarge);
    }
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<PlacedWord> bad = {
        word("a", {nan, 0}, {10, 0}, {0, 10}),
        word("a", {0, 0}, {inf, 0}, {0, 10}),
        word("a", {0, 0}, {1.5e308, 1.5e308}, {0, 10}),       // the edge's length overflows
        word("a", {1e308, 0}, {1e308, 0}, {0, 10}),           // o + u overflows
        word("a", {0, 0}, {10, 0}, {1.7e308, 0}),             // 0.2 v stays finite, fine ...
    };
    for (std::size_t i = 0; i + 1 < bad.size(); ++i) {
        WordCheck c;
        EXPECT_FALSE(c.check(fine));
        EXPECT_EQ(c.check(bad[i]), kLayerNotFinite) << i;
    }
    WordCheck c;
    EXPECT_FALSE(c.check(bad.back()));
    // The first failing word decides between the two messages.
    WordCheck first;
    auto huge = fine;
    huge.text = std::string(kMaxLayerTextBytes + 1, 'x');
    std::vector<PlacedWord> order = {bad[0], huge};
    EXPECT_EQ(first.check(order), kLayerNotFinite);
    WordCheck second;
    order = {huge, bad[0]};
    EXPECT_EQ(second.check(order), kLayerTooLarge);
}

TEST(OcrTextLayer, EmptyListIsHeaderAndTrailer) {
    EXPECT_EQ(text_layer({}, TextPlan::default_()), "/OCR BMC\nq\nBT\n3 Tr\n/DVHelv 1 Tf\nET\nQ\nEMC\n");
}

// The bottom and top of the fitted box follow the word's letters: the
// matrix's d is the height over (K - J), f lifts the baseline by -J of it.
TEST(OcrTextLayer, VerticalFitByCharacterClasses) {
    struct Case {
        std::string text;
        double bottom, top;
    };
    const std::vector<Case> cases = {
        {"Day", -0.21, 0.718}, {"now", 0, 0.523}, {"---", -0.21, 0.93 - 0.21}, {"\xc3\xa9", 0, 0.718},
        {"g", -0.21, 0.523},   {"1", 0, 0.718},   {"a(b", -0.21, 0.718}};
    for (const auto& c : cases) {
        const std::vector<PlacedWord> words = {word(c.text, {100, 200}, {50, 0}, {0, 12})};
        const std::string out = text_layer(words, TextPlan::default_());
        const double d = 12 / (c.top - c.bottom);
        const double f = 200 - c.bottom * d;
        EXPECT_NE(out.find(fmt::format(" 0 {} 100 {} Tm ", num(d), num(f))), std::string::npos) << c.text << "\n" << out;
    }
}

TEST(OcrTextLayer, HelveticaWordsSpanTheirBaseline) {
    // "Hi": H 722 + i 222 = 0.944 at size 1.
    const std::vector<PlacedWord> words = {word("Hi", {10, 20}, {94.4, 0}, {0, 7.18}),
                                           word("x", {0, 0}, {0, 0}, {0, 10}),  // zero-length edge: skipped
                                           word("", {0, 0}, {10, 0}, {0, 10}),  // no width: skipped
                                           word("(a)\\", {1, 2}, {10, 0}, {0, 10})};
    const std::string out = text_layer(words, TextPlan::default_());
    EXPECT_EQ(out,
              "/OCR BMC\nq\nBT\n3 Tr\n/DVHelv 1 Tf\n"
              "100 0 0 10 10 20 Tm (Hi) Tj\n" +
                  fmt::format("{} 0 0 {} 1 {} Tm (\\(a\\)\\\\) Tj\n", num(10 / (0.333 + 0.556 + 0.333 + 0.278)),
                              num(10 / 0.928), num(2 + 0.21 * 10 / 0.928)) +
                  "ET\nQ\nEMC\n");
}

// A plan of two fonts whose glyphs advance 0.5 and 0.25.
TextPlan two_font_plan() {
    TextPlan plan;
    plan.fonts.resize(2);
    plan.fonts[0].resource_name = "DVOcr0";
    plan.fonts[1].resource_name = "DVOcr1";
    for (int i = 0; i < 3; ++i) plan.fonts[0].glyphs.push_back({char32_t(U'a' + i), {}, 0.5});
    plan.fonts[1].glyphs.push_back({U'z', {}, 0.25});
    plan.rows = {{{0, 1}, {0, 2}, {1, 1}, {0, 3}}, {}, {{5, 1}}};
    return plan;
}

TEST(OcrPlannedRuns, RunsPerFontChangeWithOffsets) {
    auto plan = two_font_plan();
    const auto runs = planned_runs(plan, 0);
    ASSERT_TRUE(runs);
    EXPECT_DOUBLE_EQ(runs->second, 1.75);
    ASSERT_EQ(runs->first.size(), 3u);
    EXPECT_EQ(runs->first[0].font, "DVOcr0");
    EXPECT_EQ(runs->first[0].codes, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(runs->first[0].offset, 0);
    EXPECT_EQ(runs->first[1].font, "DVOcr1");
    EXPECT_EQ(runs->first[1].offset, 1);
    EXPECT_EQ(runs->first[2].offset, 1.25);
    EXPECT_FALSE(planned_runs(plan, 1)) << "an empty row";
    EXPECT_FALSE(planned_runs(plan, 2)) << "a font past the plan";
    EXPECT_FALSE(planned_runs(plan, 3)) << "a row past the plan";
    plan.fonts[1].resource_name.clear();
    EXPECT_FALSE(planned_runs(plan, 0)) << "a font not yet written";
    plan.rows = {{{0, 0}, {0, 9}}};
    EXPECT_FALSE(planned_runs(plan, 0)) << "no advance at all";
}

TEST(OcrTextLayer, PlannedWordsSwitchFontsPerRun) {
    const auto plan = two_font_plan();
    const std::vector<PlacedWord> words = {word("abzc", {0, 0}, {175, 0}, {0, 9.3}), word("Hi", {0, 50}, {94.4, 0}, {0, 7.18})};
    const std::string out = text_layer(words, plan);
    EXPECT_EQ(out, std::string("/OCR BMC\nq\nBT\n3 Tr\n/DVHelv 1 Tf\n"
                               "/DVOcr0 1 Tf 100 0 0 10 0 2.1 Tm (\x01\x02) Tj\n"
                               "/DVOcr1 1 Tf 100 0 0 10 100 2.1 Tm (\x01) Tj\n"
                               "/DVOcr0 1 Tf 100 0 0 10 125 2.1 Tm (\x03) Tj\n"
                               "/DVHelv 1 Tf 100 0 0 10 0 50 Tm (Hi) Tj\n"
                               "ET\nQ\nEMC\n"));
}

TEST(OcrVisibleLayer, SizeScalingAndFontSwitches) {
    // Height 9.3 gives size 10; "Hi" is 9.44 wide at that size.
    const std::vector<PlacedWord> words = {
        word("Hi", {10, 20}, {18.88, 0}, {0, 9.3}),   // twice as wide: Tz 200
        word("Hi", {10, 40}, {0.0944, 0}, {0, 9.3}),  // far narrower: Tz 1
        word("a\tb", {0, 60}, {10, 0}, {0, 0.93}),    // size 1, tab as a space
        word("x", {0, 0}, {10, 0}, {0, 0}),           // skipped
    };
    const std::string out = visible_text_layer_at(words, TextPlan::default_(), 0);
    EXPECT_EQ(out,
              "/OCR BMC\nq\nBT\n0 Tr\n/DVHelv 1 Tf\n"
              "200 Tz /DVHelv 10 Tf 1 0 0 1 10 22.1 Tm (Hi) Tj\n"
              "1 Tz 1 0 0 1 10 42.1 Tm (Hi) Tj\n" +
                  fmt::format("{} Tz /DVHelv 1 Tf 1 0 0 1 0 60.21 Tm (a b) Tj\n", num(10 / (0.556 + 0.278 + 0.556) * 100)) +
                  "ET\nQ\nEMC\n");
    // A first word of exactly size 1 needs no switch.
    const std::vector<PlacedWord> one = {word("a", {0, 0}, {0.556, 0}, {0, 0.93})};
    EXPECT_EQ(visible_text_layer_at(one, TextPlan::default_(), 0),
              "/OCR BMC\nq\nBT\n0 Tr\n/DVHelv 1 Tf\n100 Tz 1 0 0 1 0 0.21 Tm (a) Tj\nET\nQ\nEMC\n");
}

TEST(OcrVisibleLayer, PlannedRunsFromTheirRow) {
    const auto plan = two_font_plan();
    const std::vector<PlacedWord> words = {word("abzc", {0, 0}, {17.5, 0}, {0, 9.3})};
    const std::string out = visible_text_layer_at(words, plan, 0);
    EXPECT_NE(out.find("100 Tz /DVOcr0 10 Tf 1 0 0 1 0 2.1 Tm ("), std::string::npos) << out;
    EXPECT_NE(out.find("/DVOcr1 10 Tf 1 0 0 1 10 2.1 Tm (\x01) Tj\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/DVOcr0 10 Tf 1 0 0 1 12.5 2.1 Tm ("), std::string::npos) << out;
    // Row 1 (empty) for the same word: drawn in Helvetica.
    EXPECT_NE(visible_text_layer_at(words, plan, 1).find("/DVHelv 10 Tf"), std::string::npos);
}

TEST(OcrPlainChars, NarrowerThanWinAnsi) {
    for (char32_t c : {U' ', U'~', U'\u00a0', U'\u00ff', U'\u20ac', U'\u2122', U'\u2026'}) EXPECT_TRUE(plain_char(c)) << int(c);
    for (char32_t c : {U'\t', U'\u0153', U'\u0152', U'\u0160', U'\u2020', U'\u2030', U'\u203a', U'\u007f', U'\u0080'})
        EXPECT_FALSE(plain_char(c)) << int(c);
}

}  // namespace text_layer_test
}  // namespace dovel_ocr
