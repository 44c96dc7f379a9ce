#include "fonts/shaped_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fonts/pdf/sfnt.h"
#include "fonts/win_ansi.h"
#include "fonts/without_own_faces.h"
#include "testing/corpus.h"

namespace dovel_fonts::shaped_text {
namespace {

const std::string kNoThaiFace =
    "Thai text needs a Thai font, and this build has none; rebuild with TRELK_FONTS_DIR pointing to a trelk-fonts "
    "checkout with a Thai face";

TEST(ShapedText, NumbersForContent) {
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {{0, "0"},         {0.0004999, "0"}, {-0.0004, "0"},   {0.0005, "0.001"}, {1, "1"},
                          {1.5, "1.5"},     {-2.25, "-2.25"}, {12.3456, "12.346"}, {100.1004, "100.1"},
                          {-0.0006, "-0.001"}, {1e6, "1000000"}, {std::nan(""), "0"}};
    for (const Case& c : cases) EXPECT_EQ(n(c.x), c.text) << c.x;
}

// The hand-written short form agrees with exact decimal conversion: exact
// ties, values just beside the rounding points, many magnitudes, and both
// sides of the limit past which the long form takes over.
TEST(ShapedText, NumbersAgreeWithExactDecimalConversion) {
    auto reference = [](double v) {
        if (!(std::fabs(v) >= 0.0005)) return std::string("0");
        std::string s = fmt::format("{:.3f}", v);
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s == "-0" ? std::string("0") : s;
    };
    std::vector<double> values{999999999999.9995, -999999999999.9995, 1e12, -1e12, 1e12 - 0.001,
                               0.0625, 0.1875, 2.0005, 4503599627.3705, 123456789.0125, 1e300};
    for (int i = -5000; i <= 5000; ++i) {
        values.push_back(i / 8000.0);
        values.push_back(std::nextafter(i / 2000.0 + 0.0005, 1e300));
        values.push_back(std::nextafter(i / 2000.0 + 0.0005, -1e300));
    }
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 50000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const double scale = std::pow(10.0, static_cast<int>(x % 16) - 4);
        values.push_back((static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) * scale);
    }
    for (double v : values) ASSERT_EQ(n(v), reference(v)) << fmt::format("{:.17g}", v);
}

TEST(ShapedText, ScriptMessages) {
    using shaping::ShapedScript;
    EXPECT_EQ(script_message(ShapedScript::Thai, 0, "x"), kNoThaiFace);
    EXPECT_EQ(script_message(ShapedScript::Hebrew, 0, "x"),
              "Hebrew text needs Dovel's Hebrew font, which this build doesn't include (to build it in, set "
              "TRELK_FONTS_DIR to a trelk-fonts checkout that has a Hebr face)");
    EXPECT_EQ(script_message(ShapedScript::Arabic, 1, "\u0645"), "the Arabic font can't show \"\u0645\"");
    EXPECT_EQ(script_message(ShapedScript::Hebrew, 2, "\u05D0"), "the Hebrew font's glyphs for \"\u05D0\" are too complex");
}

TEST(ShapedText, ThaiMessages) {
    EXPECT_EQ(thai_message(0, "x"), kNoThaiFace);
    EXPECT_EQ(thai_message(1, "\u0E01\u0E02"), "the Thai font can't show \"\u0E01\u0E02\"");
    EXPECT_EQ(thai_message(2, "x"), "the Thai glyphs are too complex; use shorter text");
    EXPECT_EQ(thai_message(7, "x"), "the Thai glyphs are too complex; use shorter text");
}

// Without a Thai face: Thai lines are refused with the no-face message,
// measured and checked as plain text; other text is untouched.
TEST(ShapedText, WithoutAThaiFace) {
    const WithoutOwnFaces without;
    ASSERT_EQ(shaping::face(shaping::ShapedScript::Thai), nullptr);
    EXPECT_EQ(thai_refusal("plain\ntext"), std::nullopt);
    EXPECT_EQ(thai_refusal(""), std::nullopt);
    EXPECT_EQ(thai_refusal("plain\r\u0E01"), kNoThaiFace);
    EXPECT_EQ(thai_pieces("\u0E01"), std::nullopt);
    auto plain = thai_pieces("abc");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_FALSE((*plain)[0].shaped());
    EXPECT_EQ(thai_reach("abc"), std::nullopt);
    EXPECT_EQ(thai_reach("\u0E01"), std::nullopt);
    auto measure = [](std::string_view t) { return double(t.size()); };
    EXPECT_EQ(thai_width("a\u0E01b", 10, measure), 5.0);
    EXPECT_DOUBLE_EQ(thai_width("Hello", 12), helvetica_width("Hello", 12));
    EXPECT_EQ(first_undrawable_in_line("caf\u00E9 \u0E01"), U'\u0E01');
    EXPECT_EQ(first_undrawable_in_line("caf\u00E9\t"), std::nullopt);
    EXPECT_EQ(first_undrawable("ok\n\u0394 then \u0E01"), U'\u0394');
    EXPECT_EQ(first_undrawable("ok\r\nfine"), std::nullopt);
    EXPECT_EQ(first_undrawable("ok\r\r\u0394"), U'\u0394');
    EXPECT_EQ(first_undrawable("\n\n"), std::nullopt);
    EXPECT_EQ(first_undrawable("x\r\n\u00E9\u2603\n"), U'\u2603');
    EXPECT_EQ(first_undrawable(std::string_view("a\0\n", 3)), U'\0');
}

struct ThaiFace {
    explicit ThaiFace(std::shared_ptr<const std::vector<std::uint8_t>> p) {
        shaping::set_face(shaping::ShapedScript::Thai, std::move(p));
    }
    ~ThaiFace() { shaping::reset_faces(); }
};

std::shared_ptr<const std::vector<std::uint8_t>> file(const char* path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// A face without Thai glyphs: each Thai line is refused with its own text.
TEST(ShapedText, AFaceThatLacksThai) {
    auto program = file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!program) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    ThaiFace face(program);
    EXPECT_EQ(thai_refusal("ok\nab\u0E01c"), "the Thai font can't show \"ab\u0E01c\"");
    EXPECT_EQ(first_undrawable("ab\u0E01"), U'\u0E01');
}

TEST(ShapedText, AThaiFaceShapesPiecesWidthsAndReach) {
    auto program = file("/usr/share/fonts/truetype/tlwg/Loma.ttf");
    if (!program) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    ThaiFace face(program);
    const std::string text = "ab \u0E1B\u0E31\u0E48\u0E19 cd";
    EXPECT_EQ(thai_refusal(text), std::nullopt);
    EXPECT_EQ(first_undrawable(text), std::nullopt);
    auto pieces = thai_pieces(text);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 3u);
    EXPECT_EQ(std::get<0>((*pieces)[0].value), "ab ");
    EXPECT_EQ(std::get<0>((*pieces)[2].value), " cd");
    const auto& clusters = std::get<1>((*pieces)[1].value);
    std::string joined;
    double advance = 0;
    for (const auto& c : clusters) {
        joined += c.text;
        advance += c.advance;
    }
    EXPECT_EQ(joined, "\u0E1B\u0E31\u0E48\u0E19");
    auto measure = [](std::string_view t) { return double(t.size()); };
    EXPECT_NEAR(thai_width(text, 10, measure), 6 + advance * 10, 1e-9);
    auto reach = thai_reach(text);
    ASSERT_TRUE(reach);
    EXPECT_LT(reach->first, reach->second);
    EXPECT_GT(reach->second, 0.6);  // the tone mark sits above the vowel above the consonant
}

// Runs as the characters decode, each re-encoded (U+FFFD for an
// ill-formed part): what the pieces, widths and checks are made of.
std::vector<std::pair<bool, std::string>> decoded_runs(std::string_view text) {
    std::vector<std::pair<bool, std::string>> out;
    detail::for_each_char(text, [&](char32_t c) {
        const bool thai = c >= 0x0E00 && c <= 0x0E7F;
        if (out.empty() || out.back().first != thai) out.emplace_back(thai, std::string());
        dovel_cos::utf8::append(c, out.back().second);
    });
    return out;
}

// Runs are read where they lie in the text, and mended only where a part is
// ill-formed: pieces, widths (the plain measure sees the same texts), the
// undrawable check and the reach agree with the runs of the decoded
// characters, and the shaping read in place agrees with a copy of it.
// With every built-in face's script taken, Arabic and Hebrew are shaped
// right to left: the words of one script with the spaces between them are
// one run, a line that starts right to left has its pieces right to left,
// and only Thai is taken when just Thai is asked for.
TEST(ShapedText, ArabicAndHebrewShapedRightToLeftWithEveryScript) {
    auto hebrew = file("/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf");
    auto arabic = file("/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf");
    if (!hebrew || !arabic) GTEST_SKIP() << "fonts-noto-core is not installed";
    shaping::set_face(shaping::ShapedScript::Hebrew, hebrew);
    shaping::set_face(shaping::ShapedScript::Arabic, arabic);
    struct Reset {
        ~Reset() { shaping::reset_faces(); }
    } reset;
    EXPECT_EQ(script_of(U'\u05E9'), shaping::ShapedScript::Hebrew);
    EXPECT_EQ(script_of(U'\u0645'), shaping::ShapedScript::Arabic);
    EXPECT_EQ(script_of(U'\u0E01'), shaping::ShapedScript::Thai);
    EXPECT_EQ(script_of(U'a'), std::nullopt);
    EXPECT_EQ(script_of(U'\uFEFF', Scripts::Complex), std::nullopt);

    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";  // two words
    EXPECT_TRUE(holds_shaped(shalom, Scripts::All));
    EXPECT_FALSE(holds_shaped(shalom, Scripts::Thai));
    EXPECT_EQ(first_undrawable(shalom, Scripts::All), std::nullopt);
    EXPECT_EQ(first_undrawable(shalom), U'\u05E9');
    EXPECT_EQ(thai_refusal(shalom, Scripts::All), std::nullopt);
    auto one = thai_pieces(shalom, Scripts::All);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    ASSERT_TRUE((*one)[0].shaped());
    const auto& clusters = std::get<1>((*one)[0].value);
    ASSERT_FALSE(clusters.empty());
    // Visual order: the last letter of the text comes first.
    EXPECT_EQ(clusters.front().text, "\u05DD");
    EXPECT_EQ(clusters.back().text, "\u05E9");
    EXPECT_GT(thai_width(shalom, 10, Scripts::All), 0.0);

    // A right-to-left line with a Latin word: the word is drawn left of
    // the Hebrew that comes before it, the space between them; drawn in
    // logical order, the Hebrew first, then the space, then the word.
    auto mixed = thai_pieces("\u05E9\u05DC\u05D5\u05DD abc", Scripts::All);
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->size(), 3u);
    EXPECT_FALSE((*mixed)[0].shaped());
    EXPECT_EQ(std::get<0>((*mixed)[0].value), "abc");
    EXPECT_FALSE((*mixed)[0].rtl);
    EXPECT_EQ(std::get<0>((*mixed)[1].value), " ");
    EXPECT_TRUE((*mixed)[1].rtl);
    EXPECT_TRUE((*mixed)[2].shaped());
    EXPECT_TRUE((*mixed)[2].rtl);
    EXPECT_EQ(drawing_order(std::span<const Piece>(*mixed)), (std::vector<std::size_t>{2, 1, 0}));
    // A line that starts left to right keeps its order.
    auto ltr = thai_pieces("abc \u0645\u0631\u062D\u0628\u0627", Scripts::All);
    ASSERT_TRUE(ltr);
    ASSERT_EQ(ltr->size(), 2u);
    EXPECT_EQ(std::get<0>((*ltr)[0].value), "abc ");
    EXPECT_TRUE((*ltr)[1].shaped());

    // A face that lacks the script's letters refuses with the script's name.
    auto dejavu = file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (dejavu) {
        shaping::set_face(shaping::ShapedScript::Hebrew, dejavu);
        shaping::set_face(shaping::ShapedScript::Arabic, nullptr);
        EXPECT_EQ(thai_refusal("ok\n\u05D0\u05B8", Scripts::All), std::nullopt);
    }
    EXPECT_EQ(thai_refusal("\u0645", Scripts::All),
              "Arabic text needs Dovel's Arabic font, which this build doesn't include (to build it in, set "
              "TRELK_FONTS_DIR to a trelk-fonts checkout that has an Arab face)");
    EXPECT_EQ(first_undrawable("a\u0645", Scripts::All), U'\u0645');
}

// A line's pieces as hb-shape writes glyph ids: "[id|id|...]" for each
// shaped piece, in drawing order, and plain pieces as they stand.
std::string drawn_ids(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& p : pieces) {
        if (!p.shaped()) {
            out += std::get<0>(p.value);
            continue;
        }
        std::string ids;
        for (const shaping::ShapedCluster& c : std::get<1>(p.value))
            for (const shaping::ClusterGlyph& g : c.glyphs) ids += (ids.empty() ? "" : "|") + std::to_string(g.glyph);
        out += "[" + ids + "]";
    }
    return out;
}

// Numbers inside right-to-left text run left to right (the bidirectional
// algorithm's levels): Arabic-Indic, Persian and European digits with their
// separators keep their order, and the words around them are drawn right to
// left in visual order; each piece's glyphs are hb-shape's for that run in
// its direction on the same face.
TEST(ShapedText, NumbersInRightToLeftTextRunLeftToRight) {
    const std::string face = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
    auto arabic = file(face.c_str());
    if (!arabic) GTEST_SKIP() << "fonts-noto-core is not installed";
    if (!dovel_testing::have_tool("hb-shape")) GTEST_SKIP() << "hb-shape (libharfbuzz-bin) is not installed";
    shaping::set_face(shaping::ShapedScript::Arabic, arabic);
    struct Reset {
        ~Reset() { shaping::reset_faces(); }
    } reset;
    auto hb = [&](const std::string& text, const char* direction) {
        auto run = dovel_testing::run_tool({"hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters",
                                            std::string("--direction=") + direction, face, text});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
        return run.out;
    };
    struct Case {
        std::string text;
        struct Run {
            std::string text;
            std::string direction;  // "" for plain text
        };
        std::vector<Run> visual;  // left to right
    };
    const std::string amount = "\u0627\u0644\u0645\u0628\u0644\u063A", riyal = "\u0631\u064A\u0627\u0644";
    const Case cases[] = {
        {amount + " \u0661\u0662\u0663\u0664\u0665 " + riyal,
         {{riyal, "rtl"}, {" ", ""}, {"\u0661\u0662\u0663\u0664\u0665", "ltr"}, {" ", ""}, {amount, "rtl"}}},
        {"\u0661\u0662\u066B\u0665", {{"\u0661\u0662\u066B\u0665", "ltr"}}},
        {riyal + " \u06F1\u06F2\u06F3", {{"\u06F1\u06F2\u06F3", "ltr"}, {" ", ""}, {riyal, "rtl"}}},
        {riyal + " 12.5", {{"12.5", ""}, {" ", ""}, {riyal, "rtl"}}},
        {riyal + " (\u0661)", {{"(", ""}, {"\u0661", "ltr"}, {")", ""}, {" ", ""}, {riyal, "rtl"}}},
    };
    for (const Case& c : cases) {
        auto pieces = thai_pieces(c.text, Scripts::All);
        ASSERT_TRUE(pieces) << c.text;
        std::string want;
        for (const auto& run : c.visual) want += run.direction.empty() ? run.text : hb(run.text, run.direction.c_str());
        EXPECT_EQ(drawn_ids(*pieces), want) << c.text;
    }
}

// A combining mark without a precomposed letter is shaped with its letter
// in the document face that holds both, which places it on the letter (its
// mark anchors): the glyphs are hb-shape's for the pair on that face, and
// the mark sits over the letter, not after it.
TEST(ShapedText, CombiningMarksShapeWithTheirLetter) {
    const std::string face = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
    auto latin = file(face.c_str());
    if (!latin) GTEST_SKIP() << "fonts-noto-core is not installed";
    if (!dovel_testing::have_tool("hb-shape")) GTEST_SKIP() << "hb-shape (libharfbuzz-bin) is not installed";
    shaping::set_face(shaping::ShapedScript::Latin, latin);
    struct Reset {
        ~Reset() { shaping::reset_faces(); }
    } reset;
    auto pieces = thai_pieces("aq\u0308", Scripts::All);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ(std::get<0>((*pieces)[0].value), "a");
    ASSERT_TRUE((*pieces)[1].shaped());
    auto run = dovel_testing::run_tool({"hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters", face,
                                        "q\u0308"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    EXPECT_EQ(drawn_ids({(*pieces)[1]}), run.out);
    // One cluster: the mark's offset keeps it over the letter.
    const auto& clusters = std::get<1>((*pieces)[1].value);
    ASSERT_EQ(clusters.size(), 1u);
    ASSERT_EQ(clusters[0].glyphs.size(), 2u);
    EXPECT_LT(clusters[0].glyphs[1].dx, clusters[0].advance);
}

// The glyphs drawn for each script of the tools' table are hb-shape's for
// the same run on the same face (right-to-left text: NumbersInRightToLeft
// above). Devanagari is shaped by runs with its face (conjuncts and the
// reordered vowel sign: hb-shape's glyphs for each run on Noto Sans
// Devanagari); Hangul and the simplified Han the Japanese face lacks come from the
// Chinese and Korean face (the first face of WenQuanYi Micro Hei's
// collection, hb-shape's glyphs on face 0), and a Chinese phrase is drawn
// from it whole rather than mixed with the Japanese face's Han.
TEST(ShapedText, EachScriptIsShapedWithItsFace) {
    const std::string deva_file = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
    const std::string wqy_file = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    auto deva = file(deva_file.c_str());
    auto wqy = file(wqy_file.c_str());
    auto japanese = file("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf");
    if (!deva || !wqy || !japanese)
        GTEST_SKIP() << "fonts-noto-core, fonts-wqy-microhei or fonts-ipafont-gothic is not installed";
    if (!dovel_testing::have_tool("hb-shape")) GTEST_SKIP() << "hb-shape (libharfbuzz-bin) is not installed";
    auto wqy0 = pdf::collection_face0(*wqy);
    ASSERT_TRUE(wqy0);
    const std::string latin_file = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
    const std::string thai_file = "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";
    const std::string japanese_file = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
    auto latin = file(latin_file.c_str());
    auto thai = file(thai_file.c_str());
    if (!latin || !thai) GTEST_SKIP() << "fonts-noto-core is not installed";
    shaping::set_face(shaping::ShapedScript::Latin, latin);
    shaping::set_face(shaping::ShapedScript::Thai, thai);
    shaping::set_face(shaping::ShapedScript::Devanagari, deva);
    shaping::set_face(shaping::ShapedScript::Japanese, japanese);
    shaping::set_face(shaping::ShapedScript::Chinese, std::make_shared<const std::vector<std::uint8_t>>(std::move(*wqy0)));
    struct Reset {
        ~Reset() { shaping::reset_faces(); }
    } reset;
    auto hb = [&](const std::string& face, const std::string& text) {
        auto run = dovel_testing::run_tool(
            {"hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters", "--face-index=0", face, text});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
        return run.out;
    };
    const std::string namaste = "\u0928\u092E\u0938\u094D\u0924\u0947";       // नमस्ते
    const std::string kshatriya = "\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F";  // क्षत्रिय
    const std::string hangul = "\uC548\uB155\uD558\uC138\uC694";                 // 안녕하세요
    const std::string chinese = "\u4F60\u597D\uFF0C\u7B80\u4F53\u4E2D\u6587";    // 你好，简体中文
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> runs;  // face file ("" plain) and text
        std::optional<shaping::ShapedScript> script;
    };
    const std::string kalimera = "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", kosme = "\u03BA\u03CC\u03C3\u03BC\u03B5";
    const std::string privet = "\u041F\u0440\u0438\u0432\u0435\u0442", mir = "\u043C\u0438\u0440";
    const std::string sawasdee = "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A";
    const std::string konnichiwa = "\u3053\u3093\u306B\u3061\u306F\u4E16\u754C";
    const Case cases[] = {
        // The other scripts of the tools' table, on their faces.
        {kalimera + " " + kosme, {{latin_file, kalimera}, {"", " "}, {latin_file, kosme}}, shaping::ShapedScript::Latin},
        {privet + " " + mir, {{latin_file, privet}, {"", " "}, {latin_file, mir}}, shaping::ShapedScript::Latin},
        {sawasdee, {{thai_file, sawasdee}}, shaping::ShapedScript::Thai},
        {konnichiwa, {{japanese_file, konnichiwa}}, shaping::ShapedScript::Japanese},
        {namaste + " " + kshatriya, {{deva_file, namaste}, {"", " "}, {deva_file, kshatriya}},
         shaping::ShapedScript::Devanagari},
        {hangul + " 1", {{wqy_file, hangul}, {"", " 1"}}, shaping::ShapedScript::Chinese},
        {chinese, {{wqy_file, chinese}}, shaping::ShapedScript::Chinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(thai_refusal(c.text, Scripts::All), std::nullopt);
        EXPECT_EQ(first_undrawable(c.text, Scripts::All), std::nullopt);
        auto pieces = thai_pieces(c.text, Scripts::All);
        ASSERT_TRUE(pieces);
        std::string want;
        for (const auto& [face, text] : c.runs) want += face.empty() ? text : hb(face, text);
        EXPECT_EQ(drawn_ids(*pieces), want);
        for (const Piece& p : *pieces)
            if (p.shaped())
                for (const auto& cluster : std::get<1>(p.value)) EXPECT_EQ(cluster.script, c.script) << cluster.text;
    }
    // Devanagari without its face is refused naming the face; so is Hangul
    // without the Chinese and Korean face, which no other face has.
    shaping::set_face(shaping::ShapedScript::Devanagari, nullptr);
    EXPECT_EQ(thai_refusal(namaste, Scripts::All),
              "this text needs Dovel's Devanagari font (Noto Sans Devanagari), which this build doesn't include (to "
              "build it in, set TRELK_FONTS_DIR to a trelk-fonts checkout that has a Deva face)");
    shaping::set_face(shaping::ShapedScript::Chinese, nullptr);
    EXPECT_EQ(first_undrawable(hangul, Scripts::All), U'\uC548');
}

// Characters the standard fonts and the shaped scripts can't draw come, glyph
// by glyph and left to right, from the first document face that holds them:
// Japanese from the Japanese face, the modifier capitals from Noto Sans;
// what WinAnsiEncoding carries, and the control characters, stay plain.
TEST(ShapedText, OtherCharactersDrawnFromTheDocumentFaces) {
    auto japanese = file("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf");
    auto latin = file("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    if (!japanese || !latin) GTEST_SKIP() << "fonts-ipafont-gothic or fonts-noto-core is not installed";
    shaping::set_face(shaping::ShapedScript::Japanese, japanese);
    shaping::set_face(shaping::ShapedScript::Latin, latin);
    struct Reset {
        ~Reset() { shaping::reset_faces(); }
    } reset;
    EXPECT_EQ(script_of(U'\u65E5'), shaping::ShapedScript::Japanese);
    EXPECT_EQ(script_of(U'\u1D34'), shaping::ShapedScript::Latin);  // modifier capital H
    EXPECT_EQ(script_of(U'\u65E5', Scripts::Complex), std::nullopt);
    EXPECT_EQ(script_of(U'\u00E9'), std::nullopt);  // WinAnsi
    EXPECT_EQ(script_of(U'\u0085'), std::nullopt);  // a control character
    EXPECT_EQ(script_of(U'\U0010FFFD'), std::nullopt);  // in neither face

    const std::string japanese_text = "\u65E5\u672C\u8A9E\u3067\u3059";  // 日本語です
    EXPECT_TRUE(holds_shaped(japanese_text, Scripts::All));
    EXPECT_FALSE(holds_shaped(japanese_text, Scripts::Complex));
    EXPECT_EQ(first_undrawable(japanese_text, Scripts::All), std::nullopt);
    EXPECT_EQ(first_undrawable(japanese_text, Scripts::Complex), U'\u65E5');
    EXPECT_EQ(thai_refusal(japanese_text, Scripts::All), std::nullopt);
    auto pieces = thai_pieces(japanese_text, Scripts::All);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 1u);
    ASSERT_TRUE((*pieces)[0].shaped());
    const auto& clusters = std::get<1>((*pieces)[0].value);
    ASSERT_EQ(clusters.size(), 5u);
    // Left to right, one glyph a character.
    EXPECT_EQ(clusters.front().text, "\u65E5");
    EXPECT_EQ(clusters.back().text, "\u3059");
    for (const auto& c : clusters) {
        EXPECT_EQ(c.script, shaping::ShapedScript::Japanese);
        EXPECT_EQ(c.glyphs.size(), 1u);
        EXPECT_GT(c.advance, 0.5);
    }
    EXPECT_NEAR(thai_width(japanese_text, 10, Scripts::All), 50, 5);

    // A Latin word with modifier letters: the plain letters stay plain.
    auto modifier = thai_pieces("H\u1D34 x\u00B2", Scripts::All);
    ASSERT_TRUE(modifier);
    ASSERT_EQ(modifier->size(), 3u);
    EXPECT_EQ(std::get<0>((*modifier)[0].value), "H");
    ASSERT_TRUE((*modifier)[1].shaped());
    EXPECT_EQ(std::get<1>((*modifier)[1].value).front().script, shaping::ShapedScript::Latin);
    EXPECT_EQ(std::get<0>((*modifier)[2].value), " x\u00B2");

    // A right-to-left line keeps a Japanese run's own order.
    auto rtl = thai_pieces("\u05E9\u05DC\u05D5\u05DD \u65E5\u672C", Scripts::All);
    ASSERT_TRUE(rtl);
    ASSERT_GE(rtl->size(), 2u);
    ASSERT_TRUE(rtl->front().shaped());
    EXPECT_EQ(std::get<1>(rtl->front().value).front().text, "\u65E5");

    // Their Type 3 glyphs map to the characters in typed order.
    dovel_cos::object::Dict fonts;
    const std::string lines[] = {japanese_text};
    const auto laid = appearance_lines(lines, 1, fonts, Scripts::All);
    ASSERT_EQ(laid.lines.size(), 1u);
    ASSERT_EQ(laid.lines[0].size(), 1u);
    EXPECT_TRUE(laid.lines[0][0].shaped());
    ASSERT_EQ(fonts.size(), 1u);
    const dovel_cos::object::Object* map = fonts.iter().begin()->second.as_dict()->get("ToUnicode");
    ASSERT_TRUE(map && map->as_stream());
    const auto decoded = map->as_stream()->decoded();
    ASSERT_TRUE(decoded);
    const std::string cmap(decoded->begin(), decoded->end());
    EXPECT_NE(cmap.find("<01> <65E5>"), std::string::npos) << cmap;
    EXPECT_NE(cmap.find("<05> <3059>"), std::string::npos) << cmap;
}

TEST(ShapedText, RunsReadInPlaceAgreeWithTheDecodedCharacters) {
    auto program = file("/usr/share/fonts/truetype/tlwg/Loma.ttf");
    if (!program) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    ThaiFace face(program);
    const std::string long_thai = [] {
        std::string t;
        while (t.size() <= shaping::kMaxRememberedText) t += "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35";
        return t;
    }();
    const std::string texts[] = {
        "ab \u0E1B\u0E31\u0E48\u0E19 cd",
        "\u0E1B\u0E31\u0E48\u0E19",
        "x\xFFy \u0E01\u0E32 z\xE0\xB8",
        "\u0E01\xE0\xB8\u0E32",
        "\xE0\xB8\x41 \u0E01",
        "\xE0\xA0\x80",
        "\u0E01\xE0\xB9\xBF",
        "",
        "\xC0\xAF\u0E01\xC0",
        "\u0E01 \xED\xA0\x80 \u0E02\xE0",
        "abc",
        "\xE0\xE0\xB8\x81",
        "12 \u0E51\u0E52",
        "a " + long_thai + " b",
    };
    for (const std::string& text : texts) {
        const auto runs = decoded_runs(text);
        bool thai_in = false, shapes = true;
        std::vector<Piece> want;
        for (const auto& [thai, run] : runs) {
            thai_in = thai_in || thai;
            if (!thai) {
                want.push_back(Piece{run});
                continue;
            }
            auto clusters = shaping::shape_script(run, false, shaping::ShapedScript::Thai);
            const auto view = shaping::shape_in_place(run, false, shaping::ShapedScript::Thai);
            ASSERT_EQ(clusters.has_value(), view->has_value()) << text;
            if (clusters) {
                EXPECT_EQ(*clusters, **view) << text;
                want.push_back(Piece{std::move(*clusters)});
            } else {
                EXPECT_EQ(clusters.error(), view->error()) << text;
                shapes = false;
            }
        }
        auto got = thai_pieces(text);
        ASSERT_EQ(got.has_value(), shapes) << text;
        if (got) {
            ASSERT_EQ(got->size(), want.size()) << text;
            for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*got)[i].value, want[i].value) << text;
        }
        // The width, and the texts the plain measure was asked about.
        std::vector<std::string> asked, asked_want;
        auto measure = [&asked](std::string_view t) {
            asked.emplace_back(t);
            return 0.25 * static_cast<double>(t.size());
        };
        const double width = thai_width(text, 10, measure);
        double want_width = 0;
        if (thai_in && shapes) {
            for (const Piece& p : want) {
                if (!p.shaped()) {
                    asked_want.push_back(std::get<0>(p.value));
                    want_width += 0.25 * static_cast<double>(asked_want.back().size());
                } else {
                    for (const auto& c : std::get<1>(p.value)) want_width += c.advance * 10;
                }
            }
        } else {
            asked_want.push_back(text);
            want_width = 0.25 * static_cast<double>(text.size());
        }
        EXPECT_EQ(width, want_width) << text;
        EXPECT_EQ(asked, asked_want) << text;
        std::optional<char32_t> first;
        detail::for_each_char(text, [&](char32_t c) {
            const bool thai = c >= 0x0E00 && c <= 0x0E7F;
            if (!first && (thai ? !(thai_in && shapes) : !(c == '\t' || win_ansi_encodable(c)))) first = c;
        });
        EXPECT_EQ(first_undrawable_in_line(text), first) << text;
        EXPECT_EQ(thai_reach(text), thai_reach(dovel_cos::utf8::lossy(text))) << text;
        EXPECT_EQ(thai_reach(text).has_value(), thai_in && shapes) << text;
    }
}

}  // namespace
}  // namespace dovel_fonts::shaped_text

namespace dovel_fonts::shaped_text::store_streams {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;

Object stream(const char* tag, Dict dict = {}) {
    dict.set("Tag", Object::name(tag));
    return Object(Stream::from_raw(std::move(dict), {'x'}));
}

std::string tag_of(const dovel_cos::document::Document& doc, const Object& ref) {
    auto r = ref.as_ref();
    if (!r) return "not a reference";
    auto obj = doc.get(r->num, r->generation);
    if (!obj || !obj->as_stream()) return "not a stream";
    return std::string(*obj->as_stream()->dict.get("Tag")->as_name());
}

TEST(StoreStreams, StreamsBecomeObjectsInnerFirstReferencesStay) {
    auto doc = dovel_cos::document::Document::new_empty();
    Dict inner;
    inner.set("Inner", stream("inner"));
    Dict nested;
    nested.set("D", stream("nested"));
    Dict dict;
    dict.set("A", stream("outer", std::move(inner)));
    dict.set("B", Object(Array{stream("in array"), Object::reference(5, 0)}));
    dict.set("C", Object(std::move(nested)));
    dict.set("N", Object::integer(3));
    // A stream below the deepest level walked stays where it is.
    Object deep = stream("deep");
    for (int i = 0; i < kMaxWalkDepth + 1; ++i) deep = Object(Array{std::move(deep)});
    dict.set("Deep", std::move(deep));
    walk_dict(doc, dict, 0);

    EXPECT_EQ(tag_of(doc, *dict.get("A")), "outer");
    auto outer = doc.get(dict.get("A")->as_ref()->num, 0);
    const Object& inner_ref = *outer->as_stream()->dict.get("Inner");
    EXPECT_EQ(tag_of(doc, inner_ref), "inner");
    EXPECT_LT(inner_ref.as_ref()->num, dict.get("A")->as_ref()->num) << "the inner stream is stored first";
    const Array& b = *dict.get("B")->as_array();
    EXPECT_EQ(tag_of(doc, b[0]), "in array");
    EXPECT_EQ(b[1].as_ref()->num, 5u);
    EXPECT_EQ(tag_of(doc, *dict.get("C")->as_dict()->get("D")), "nested");
    EXPECT_EQ(dict.get("N")->as_int(), 3);
    const Object* d = dict.get("Deep");
    for (int i = 0; i < kMaxWalkDepth + 1; ++i) d = &(*d->as_array())[0];
    EXPECT_NE(d->as_stream(), nullptr);
}

// A Type 3 font held directly in a Font resource dictionary becomes an
// object of its own, its glyph procedures stored before it; other fonts, and
// Type 3 fonts elsewhere, stay where they are.
TEST(StoreStreams, DirectType3FontsOfFontResourcesBecomeObjects) {
    auto doc = dovel_cos::document::Document::new_empty();
    auto type3 = [] {
        Dict procs;
        procs.set("g01", stream("glyph"));
        Dict font;
        font.set("Type", Object::name("Font"));
        font.set("Subtype", Object::name("Type3"));
        font.set("CharProcs", Object(std::move(procs)));
        return font;
    };
    Dict helvetica;
    helvetica.set("Type", Object::name("Font"));
    helvetica.set("Subtype", Object::name("Type1"));
    Dict fonts;
    fonts.set("DVTh0", Object(type3()));
    fonts.set("Helv", Object(std::move(helvetica)));
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    resources.set("Other", Object(type3()));
    walk_dict(doc, resources, 0);

    const Dict& stored = *resources.get("Font")->as_dict();
    const auto ref = stored.get("DVTh0")->as_ref();
    ASSERT_TRUE(ref);
    const auto font = doc.get(ref->num, 0);
    ASSERT_TRUE(font->as_dict());
    const auto glyph = font->as_dict()->get("CharProcs")->as_dict()->get("g01")->as_ref();
    ASSERT_TRUE(glyph);
    EXPECT_LT(glyph->num, ref->num) << "the glyph procedure is stored first";
    EXPECT_TRUE(stored.get("Helv")->as_dict());
    EXPECT_TRUE(resources.get("Other")->as_dict());
}

// A shared dictionary with nothing to store stays shared; one holding a
// stream (within the levels walked) is stored from a copy of this holder's
// own, the shared value unchanged.
TEST(StoreStreams, SharedDictionariesAreCopiedOnlyToStoreTheirStreams) {
    auto doc = dovel_cos::document::Document::new_empty();
    Dict plain_fonts;
    plain_fonts.set("F", Object(Dict{}));
    auto fonts = std::make_shared<const Dict>(plain_fonts);
    Dict with_stream;
    with_stream.set("S", stream("shared"));
    auto streams = std::make_shared<const Dict>(with_stream);
    // Its stream one level past the deepest walked: nothing to store.
    Object deep = stream("deep");
    for (int i = 0; i < kMaxWalkDepth; ++i) deep = Object(Array{std::move(deep)});
    Dict too_deep;
    too_deep.set("D", std::move(deep));
    auto beyond = std::make_shared<const Dict>(too_deep);

    Dict dict;
    dict.set("Fonts", Object::shared_dict(fonts));
    dict.set("Streams", Object::shared_dict(streams));
    dict.set("Beyond", Object::shared_dict(beyond));
    Dict resources;
    resources.set("Font", Object::shared_dict(fonts));
    dict.set("Resources", Object(std::move(resources)));
    walk_dict(doc, dict, 0);

    EXPECT_EQ(dict.get("Fonts")->as_dict(), fonts.get());
    EXPECT_EQ(dict.get("Resources")->as_dict()->get("Font")->as_dict(), fonts.get());
    EXPECT_EQ(dict.get("Beyond")->as_dict(), beyond.get());
    const Object* stored = dict.get("Streams");
    EXPECT_FALSE(stored->is_shared_dict());
    EXPECT_EQ(tag_of(doc, *stored->as_dict()->get("S")), "shared");
    EXPECT_NE(streams->get("S")->as_stream(), nullptr);
}

}  // namespace
}  // namespace dovel_fonts::shaped_text::store_streams
