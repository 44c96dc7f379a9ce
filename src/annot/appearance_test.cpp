/*
 * Checks the building blocks that the appearance drawings share: the number writers, the readers
 * of colours, borders, opacity and geometry, and the writers of colours, fonts and form streams.
 * The number tests compare n and the appending forms with fmt's three-decimal output, over fixed
 * edge cases and pseudo-random values from fixed seeds, so a failure comes back on the next run.
 * The reader tests are tables of dictionary source, parsed by parse_dict, with the outcome
 * expected of each. Many rows pin how malformed input is treated, so a changed row means changed
 * drawings for such files.
 */
#include "annot/appearance.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "annot/test_util.h"

namespace {

using namespace dovel_annot::appearance;
using dovel_annot::modify::n;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The hand rounding of ordinary numbers agrees with the decimal conversion of
// their exact values, ties and near-ties included.
TEST(NumberText, AgreesWithExactDecimalConversion) {
    // Formats with three decimals and cuts the zeros, then a bare point: 12.500 gives 12.5 and
    // 1.000 gives 1. The format always writes a point, so the zeros of a whole number like 100 are
    // out of reach of the loop.
    auto reference = [](double v) {
        if (std::fabs(v) < 0.0005) return std::string("0");
        std::string s = fmt::format("{:.3f}", v);
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s == "-0" ? std::string("0") : s;
    };
    std::vector<double> values;
    // The steps of 1/8000 hit values that lie exactly between two thousandths, such as 500 / 8000
    // = 0.0625. The nextafter pairs sit one double above and one below multiples of 0.0005, where
    // a rounding done by scaling could tip the wrong way.
    for (int i = -20000; i <= 20000; ++i) {
        values.push_back(i / 8000.0);  // exact ties among them
        values.push_back(i * 0.0005);
        values.push_back(i * 1.0005);
        values.push_back(std::nextafter(i / 2000.0 + 0.0005, 1e300));
        values.push_back(std::nextafter(i / 2000.0 + 0.0005, -1e300));
    }
    // The state must not be zero, since the shifts and xors below would then give zero for ever.
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Exponents from -4 to 11. The top 53 bits divided by 2^53 give a value from 0 up to 1, so
        // the numbers lie within half of the scale on both sides of zero.
        const double scale = std::pow(10.0, static_cast<int>(x % 16) - 4);
        values.push_back((static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) * scale);
    }
    // Mostly values whose rounding carries into a new digit, such as 9999.9995, and values near
    // 1e12.
    values.insert(values.end(), {999999999999.9995, -999999999999.9995, 0.0625, 0.1875, 2.0005,
                                 4503599627.3705, 1e12 - 0.001, 123456789.0125, 9999.9994, 9999.9995, -9999.9995,
                                 10000, 9999.999, 999.9995, 99.9995, 9.9995, 0.9995, 1000.0005, 100.05});
    // Stops at the first mismatch; 17 digits are enough to recover the exact double from the
    // message.
    for (double v : values) ASSERT_EQ(n(v), reference(v)) << fmt::format("{:.17g}", v);
}

TEST(NumberText, Examples) {
    // The outcome follows the exact value of the double, not its decimal spelling. 0.0625 is held
    // exactly and goes to the even 0.062, while 0.0005 is held as slightly more than it says and
    // goes up to 0.001.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1, "1"},
        {0.4999, "0.5"},
        {-0.0004, "0"},
        {-0.0006, "-0.001"},
        {0.47, "0.47"},
        {100, "100"},
        {1e21, "1000000000000000000000"},
        {2.5e-4, "0"},
        {-0.0005, "-0.001"},  // its exact value lies above the tie
        {0.0625, "0.062"},    // an exact tie goes to the even digit
        {0.1875, "0.188"},
        {-0.0001, "0"},
        {0, "0"},
        {-0.0, "0"},
        {12.5, "12.5"},
        {-3.14159, "-3.142"},
        {1234567.0001, "1234567"},
        {0.0005, "0.001"},
    };
    for (const auto& c : cases) EXPECT_EQ(n(c.value), c.text) << c.value;
}

TEST(NumberText, NeverExponent) {
    // PDF number syntax has no exponent, so even the largest values must be written out digit by
    // digit.
    EXPECT_EQ(n(1e300).find('e'), std::string::npos);
    EXPECT_EQ(n(-1e300).substr(0, 2), "-1");
}

// The appending forms write exactly n's text after what is there, and a
// non-finite number among them is still seen by the watch.
TEST(NumberText, AppendingFormsMatchN) {
    // The rows cover no numbers at all, more than the six a curve takes, and operator text that
    // holds several operators.
    const struct {
        std::initializer_list<double> values;
        std::string_view op;
        bool finite;
    } cases[] = {
        {{1, 2}, "m", true},
        {{-0.0004, 0.0625, 12.5, -3.14159, 1e21, 999999999999.9995}, "c", true},
        {{}, "h", true},
        {{-999999999999.999, 0.001, 12345678.9, -0.0005, 0.0015, 99.9995, 1.5, -2.5}, "l h B", true},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "c", true},
        {{0.5, -0.25}, "Tj ET Q q 0 g", true},
        {{0.1, std::numeric_limits<double>::infinity()}, "l", false},
        {{std::numeric_limits<double>::quiet_NaN()}, "w", false},
    };
    for (const auto& c : cases) {
        std::string expected = "q\n";
        for (double v : c.values) expected += n(v) + " ";
        expected += std::string(c.op) + "\n";
        // Made after `expected`, so the calls of n above lie outside its lifetime and it watches
        // the appending form alone.
        const dovel_annot::modify::NonFiniteWatch watch;
        std::string out = "q\n";
        dovel_annot::modify::append_numbers(out, c.values, c.op);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(watch.seen(), !c.finite) << expected;
        // append_n adds no separator: 1 and then 2 after "x" give "x12".
        std::string one = "x";
        for (double v : c.values) dovel_annot::modify::append_n(one, v);
        std::string joined = "x";
        for (double v : c.values) joined += n(v);
        EXPECT_EQ(one, joined);
    }
}

// Values past the short writer's range (huge, tiny, long fractions) are
// written as a "{:.3f}" format writes them, trimmed: the reference here is
// that format itself, over random bit patterns and the edges of rounding.
TEST(NumberText, LongFormIsTheThreeDecimalFormatTrimmed) {
    // Unlike the reference in the first test this has no cut-off for small values: -5e-324 is
    // formatted as -0.000, trimmed to -0 and then turned into 0.
    auto reference = [](double v) {
        std::string s = fmt::format("{:.3f}", v);
        if (s.find('.') != std::string::npos) {
            while (!s.empty() && s.back() == '0') s.pop_back();
            while (!s.empty() && s.back() == '.') s.pop_back();
        }
        return s == "-0" ? std::string("0") : s;
    };
    std::vector<double> values = {1e308,  -1e308, 1.6666666666666666e117, 5e-324, -5e-324, 1e22,   1e23,
                                  0.0005, -0.0005, 0.0015,                2.5e-4, 9999.9995, 1e16, -1e16 + 2,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
    std::uint64_t bits = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 20000; ++i) {
        // A fixed multiplier and increment on an unsigned value, whose overflow simply wraps, give
        // the same bit patterns on each run.
        bits = bits * 6364136223846793005ull + 1442695040888963407ull;
        double v;
        // Copying the bytes reads the pattern as a double without breaking the aliasing rules.
        // Patterns that are infinite or not a number are left out below.
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        // A 24-bit whole number times a power of two from -60 to 59: values with short binary
        // fractions and moderate sizes, which raw bit patterns seldom give.
        values.push_back(std::ldexp(static_cast<double>(bits >> 40), static_cast<int>(bits % 120) - 60));
    }
    for (double v : values) {
        std::string out;
        dovel_annot::modify::append_n(out, v);
        ASSERT_EQ(out, reference(v)) << fmt::format("{:a}", v);
        // n must give the same text as append_n, whichever of them a drawing uses.
        ASSERT_EQ(n(v), out);
    }
}

using dovel_annot::test_util::parse_dict;

TEST(ColourReader, Outcomes) {
    using K = ColourRead::Kind;
    // The number of elements picks the colour space. Four are CMYK: 0.5 0 0.25 0.5 gives (1 - 0.5)
    // * 0.5 = 0.25, 1 * 0.5 = 0.5 and 0.75 * 0.5 = 0.375. A name among four reads as 0, but among
    // three it makes the colour unreadable, as a reference does in both places it is tried. Values
    // above 1 are passed on unclamped.
    const struct {
        const char* dict;
        ColourRead want;
    } cases[] = {
        {"<< >>", {K::None, {}}},
        {"<< /C [] >>", {K::None, {}}},
        {"<< /C [0.5] >>", {K::Rgb, {0.5, 0.5, 0.5}}},
        {"<< /C [0 0 0 1] >>", {K::Rgb, {0, 0, 0}}},
        {"<< /C [1 0] >>", {K::Unreadable, {}}},
        {"<< /C [0 /X 0 0] >>", {K::Rgb, {1, 1, 1}}},
        {"<< /C [0 /X 0] >>", {K::Unreadable, {}}},
        {"<< /C [0 3 0 R 0 0] >>", {K::Unreadable, {}}},
        {"<< /C [1 0.5 2] >>", {K::Rgb, {1, 0.5, 2}}},
        {"<< /C [0.5 0 0.25 0.5] >>", {K::Rgb, {0.25, 0.5, 0.375}}},
        {"<< /C [1 2 3 4 5] >>", {K::Unreadable, {}}},
        {"<< /C [1 2 3 4 /X] >>", {K::Unreadable, {}}},
        {"<< /C [/X] >>", {K::Unreadable, {}}},
        {"<< /C [0.5 0.5 (x)] >>", {K::Unreadable, {}}},
        {"<< /C 1 >>", {K::Unreadable, {}}},
        {"<< /C 4 0 R >>", {K::Unreadable, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(color(parse_dict(c.dict), "C"), c.want) << c.dict;
}

TEST(BorderReaders, WidthAndDash) {
    // A BS dictionary wins over Border even when it has no W, and the width is then 1; a BS that
    // is no dictionary leaves Border in force. Negative and overflowing widths give 1. A dashed
    // style without D gets [3], while a D that is empty, all zeros or no array draws solid.
    const struct {
        const char* dict;
        double width;
        const char* dash;
    } cases[] = {
        {"<< >>", 1, ""},
        {"<< /BS << /W 0 >> >>", 0, ""},
        {"<< /BS << /S /S >> /Border [0 0 5] >>", 1, ""},
        {"<< /Border [0 0 5] >>", 5, ""},
        {"<< /BS << /W -2 >> >>", 1, ""},
        {"<< /BS << /W 2.5 /S /D >> >>", 2.5, "[3] 0 d\n"},
        {"<< /BS << /S /D /D [0 0] >> >>", 1, ""},
        {"<< /BS << /S /D /D [2 1.5] >> >>", 1, "[2 1.5] 0 d\n"},
        {"<< /BS << /S /D /D [] >> >>", 1, ""},
        {"<< /BS << /S /D /D 3 >> >>", 1, ""},
        {"<< /BS << /S /Dashed /D [3] >> >>", 1, ""},
        {"<< /BS 5 /Border [0 0 3 [4 2]] >>", 3, "[4 2] 0 d\n"},
        {"<< /Border [0 0 3 [0]] >>", 3, ""},
        {"<< /Border [0 0 /W] >>", 1, ""},
        {"<< /Border [0 0] >>", 1, ""},
        {"<< /BS << /W 1e400 >> >>", 1, ""},
    };
    for (const auto& c : cases) {
        const Dict d = parse_dict(c.dict);
        EXPECT_EQ(border_width(d), c.width) << c.dict;
        EXPECT_EQ(dash(d), c.dash) << c.dict;
    }
    // 64 elements are a pattern, 65 are drawn solid.
    std::string long_dash = "<< /BS << /S /D /D [";
    // Builds exactly 64 elements; the 1 added in the last check makes the 65th.
    for (int i = 0; i < 64; ++i) long_dash += "1 ";
    EXPECT_FALSE(dash(parse_dict(long_dash + "] >> >>")).empty());
    EXPECT_EQ(dash(parse_dict(long_dash + "1] >> >>")), "");
}

TEST(OpacityReaders, PartsAndStates) {
    // The three parts are stroke, fill and text. CA sets them together, ca then replaces fill and
    // text, and DVTextOpacity replaces text. Numbers are brought into 0 to 1, and an entry that
    // isn't a number counts as 1.
    const struct {
        const char* dict;
        PartOpacity want;
    } cases[] = {
        {"<< >>", {1, 1, 1}},
        {"<< /CA 1.7 >>", {1, 1, 1}},
        {"<< /CA 0.3 >>", {0.3, 0.3, 0.3}},
        {"<< /CA 0.3 /ca 0.6 >>", {0.3, 0.6, 0.6}},
        {"<< /CA -1 /ca 0.6 /DVTextOpacity 0.2 >>", {0, 0.6, 0.2}},
        {"<< /CA /Half >>", {1, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(part_opacity(parse_dict(c.dict)), c.want) << c.dict;

    // Fully opaque with no blend mode needs no graphics state, so nothing is made; multiplying
    // needs GS0 even at full opacity.
    EXPECT_FALSE(ext_gstate({1, 1, 1}, false));
    auto multiplied = ext_gstate({1, 1, 1}, true);
    ASSERT_TRUE(multiplied);
    const Dict* gs0 = multiplied->get("GS0")->as_dict();
    ASSERT_TRUE(gs0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *gs0) keys.push_back(k);
    // Compares the order of the keys as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "BM", "CA", "ca"}));
    EXPECT_FALSE(multiplied->contains("GS1"));
    auto text = ext_gstate({0.5, 0.4, 0.2}, false);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->get("GS0")->as_dict()->contains("BM"));
    EXPECT_EQ(text->get("GS0")->as_dict()->get("ca")->as_f64(), 0.4);
    // With a text opacity that differs from the fill's, GS1 carries it as ca and keeps the
    // stroke's CA.
    EXPECT_EQ(text->get("GS1")->as_dict()->get("ca")->as_f64(), 0.2);
    EXPECT_EQ(text->get("GS1")->as_dict()->get("CA")->as_f64(), 0.5);
}

// A tiny negative inset, -0.0009, is taken as 0, while -0.001 rejects the entry. All four numbers
// have to read, and a reference is not followed.
TEST(GeometryReaders, InsetNumsAndQuads) {
    const struct {
        const char* dict;
        std::optional<std::array<double, 4>> want;
    } cases[] = {
        {"<< /RD [1 2 3 4] >>", std::array<double, 4>{1, 2, 3, 4}},
        {"<< /RD [-0.0009 0 0 0] >>", std::array<double, 4>{0, 0, 0, 0}},
        {"<< /RD [-0.001 0 0 0] >>", std::nullopt},
        {"<< /RD [1 2 3] >>", std::nullopt},
        {"<< /RD [1 2 3 /X] >>", std::nullopt},
        {"<< /RD 5 0 R >>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(inset(parse_dict(c.dict)), c.want) << c.dict;
    // An empty array is a valid list of no numbers, unlike an array with something else in it,
    // which gives none.
    EXPECT_EQ(nums(parse_dict("<< /V [] >>"), "V"), std::vector<double>{});
    EXPECT_EQ(nums(parse_dict("<< /V [1 2.5] >>"), "V"), (std::vector<double>{1, 2.5}));
    EXPECT_FALSE(nums(parse_dict("<< /V [1 true] >>"), "V"));

    auto doc = dovel_cos::document::Document::new_empty();
    auto twelve = quads(doc, parse_dict("<< /QuadPoints [1 2 3 4 5 6 7 8 9 10 11 12] >>"));
    ASSERT_TRUE(twelve);
    // Twelve numbers hold one full quad of eight; the four left over are dropped.
    EXPECT_EQ(twelve->size(), 1u);
    // 1e39 is finite as a double but above what a float can hold, and it rejects the entry.
    EXPECT_FALSE(quads(doc, parse_dict("<< /QuadPoints [1 2 3 4 5 6 7 1e39] >>")));
    EXPECT_FALSE(quads(doc, parse_dict("<< /QuadPoints 7 >>")));
    EXPECT_FALSE(quads(doc, parse_dict("<< >>")));

    EXPECT_TRUE(is_drawn_from_points(parse_dict("<< /Subtype /Squiggly >>")));
    EXPECT_TRUE(is_drawn_from_points(parse_dict("<< /Subtype /Ink >>")));
    EXPECT_FALSE(is_drawn_from_points(parse_dict("<< /Subtype /Square >>")));
    // The subtype has to be a name; a string with the same letters doesn't count.
    EXPECT_FALSE(is_drawn_from_points(parse_dict("<< /Subtype (Ink) >>")));
}

TEST(Writers, ColoursFontsAndForm) {
    EXPECT_EQ(rg(1, 0.5, 0), "1 0.5 0 rg\n");
    EXPECT_EQ(rg_stroke(0.0001, 0.333333, 1), "0 0.333 1 RG\n");
    const auto bold = font_resources(dovel_fonts::std14::Std14::HelveticaBold);
    const Dict* font = bold.get("HeBo")->as_dict();
    ASSERT_TRUE(font);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *font) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BaseFont", "Encoding"}));
    EXPECT_EQ(font->name("BaseFont"), "Helvetica-Bold");
    // Symbol has no resource name of its own here and gets the Helvetica one.
    EXPECT_TRUE(font_resources(dovel_fonts::std14::Std14::Symbol).contains("Helv"));
    EXPECT_EQ(resource_name(dovel_fonts::std14::Std14::CourierBoldOblique), "CoBO");

    const auto f = form({0, 0, 20, 10}, "0 0 m 1 1 l S\n", Dict());
    keys.clear();
    for (const auto& [k, v] : f.dict) keys.push_back(k);
    // Must come before the comparison, which reads five keys from the start.
    ASSERT_GE(keys.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"Type", "Subtype", "FormType", "BBox", "Resources"}));
    EXPECT_FALSE(f.dict.contains("Matrix"));
    EXPECT_EQ(f.dict.name("Filter"), "FlateDecode");
    auto decoded = f.decoded();
    ASSERT_TRUE(decoded);
    // The content is stored compressed, so it is compared after decoding and must come back byte
    // for byte.
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "0 0 m 1 1 l S\n");
    EXPECT_NEAR(text_width("VOID", 16), (667 + 778 + 278 + 722) * 16 / 1000.0, 1e-9);
}

}  // namespace
