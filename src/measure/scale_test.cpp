// Measurement scales: validation order and messages, the three builders,
// ratio texts, the Measure dictionary written and read back, and every
// refusal of the reader.
#include "measure/scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "measure/test_fixture.h"

namespace dovel_measure {
namespace scale_tests {

using dovel_cos::object::Object;
using test_fixture::written;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 72 points read as 1 in with two places. Tests copy it and change single fields, which the public
// struct allows.
Scale base() { return *Scale::make(1.0 / 72, "in", 2); }

// The scale of a Measure dictionary written as text (object 10).
std::expected<Scale, MeasureError> read_text(const std::string& measure, const std::vector<std::string>& more = {}) {
    // The measure comes first and is object 10; the texts in more follow as 11, 12 and so on,
    // where the measure can refer to them.
    std::vector<std::string> extra{measure};
    extra.insert(extra.end(), more.begin(), more.end());
    const auto doc = test_fixture::one_page("", extra);
    return Scale::read(doc, Object(dovel_cos::object::ObjRef{10, 0}));
}

// The text without spaces, to compare written objects.
std::string packed(std::string s) {
    // Spaces inside strings go too, so both sides of a comparison have to be packed.
    std::erase(s, ' ');
    return s;
}

// The label is placed between parentheses as it stands, so it must not hold unbalanced parentheses
// or a backslash.
std::string nf(const std::string& label, const std::string& rest) {
    return "<< /Type /NumberFormat /U (" + label + ") " + rest + " >>";
}

// The extra entries come last so that they can override one: the ratio control case adds a second
// R and expects that one to be read.
std::string measure_with(const std::string& x, const std::string& d, const std::string& a, const std::string& more = "") {
    return "<< /Type /Measure /Subtype /RL /R (1 in = 1 ft) /X " + x + " /D " + d + " /A " + a + " " + more + " >>";
}

// Two places here against the one of kD in the reading table, so a precision taken from X would
// show.
const std::string kX = "[" + nf("ft", "/C 2 /F /D /D 100") + "]";
// A label that isn't ft^2, to show that the area label is read and not made from the length label.
const std::string kA = "[" + nf("sq ft", "/C 1") + "]";

TEST(MeasureScale, MakeGivesShortestRatioText) {
    const Scale s = base();
    EXPECT_EQ(s.x, 0.013888888888888888);
    EXPECT_EQ(s.y, s.x);
    EXPECT_EQ(s.area_unit, "in^2");
    EXPECT_EQ(s.distance_factor, 1);
    EXPECT_EQ(s.area_factor, 1);
    EXPECT_EQ(s.ratio, "1 pt = 0.013888888888888888 in");
    EXPECT_EQ(Scale::make(72, "pt", 0)->ratio, "1 pt = 72 pt");
    // The ratio text of make stays in fixed notation even for a small factor; exponents appear in
    // the ratio sides of from_ratio.
    EXPECT_EQ(Scale::make(1e-7, "m", 2)->ratio, "1 pt = 0.0000001 m");
    EXPECT_EQ(Scale::make(3e9, "m", 2)->ratio, "1 pt = 3000000000 m");
}

TEST(MeasureScale, ValidationOrderAndMessages) {
    const std::string factors = "scale factors must be finite and between 1e-12 and 1e12";
    const std::string labels = "unit labels must be 1 to 24 printable characters";
    struct Case {
        const char* name;
        // Lambdas without captures turn into plain function pointers; kNaN and kInf can be used in
        // them because they are constants at namespace scope.
        void (*change)(Scale&);
        std::string message;
    };
    // Cases that break two rules, such as x 0 with precision 9, pin the order: factors, precision,
    // labels, ratio. Others sit on both sides of a limit: 24 and 25 characters for a unit, 26 and
    // 27 for an area unit, 256 and 257 bytes for a ratio. The letter a followed by U+0085 fails as
    // a control character, since the text isn't blank.
    const Case cases[] = {
        {"x NaN", [](Scale& s) { s.x = kNaN; }, factors},
        {"y infinite", [](Scale& s) { s.y = kInf; }, factors},
        {"distance tiny", [](Scale& s) { s.distance_factor = 1e-13; }, factors},
        {"area huge", [](Scale& s) { s.area_factor = 1e300; }, factors},
        {"x at lower bound", [](Scale& s) { s.x = 1e-12; }, ""},
        {"x at upper bound", [](Scale& s) { s.x = 1e12; }, ""},
        {"factor before precision", [](Scale& s) { s.x = 0; s.precision = 9; }, factors},
        {"precision 7", [](Scale& s) { s.precision = 7; }, "precision must be between 0 and 6 decimal places"},
        {"precision before label", [](Scale& s) { s.precision = 7; s.unit = ""; }, "precision must be between 0 and 6 decimal places"},
        {"24 characters", [](Scale& s) { s.unit = std::string(24, 'u'); }, ""},
        {"24 characters of two bytes", [](Scale& s) { s.unit.clear(); for (int i = 0; i < 24; ++i) s.unit += "\xC3\xA9"; }, ""},
        {"25 characters", [](Scale& s) { s.unit = std::string(25, 'u'); }, labels},
        {"blank", [](Scale& s) { s.unit = "   "; }, labels},
        {"empty", [](Scale& s) { s.unit = ""; }, labels},
        {"U+0085", [](Scale& s) { s.unit = "a\xC2\x85"; }, labels},
        {"tab", [](Scale& s) { s.unit = "a\tb"; }, labels},
        {"area unit blank", [](Scale& s) { s.area_unit = " "; }, labels},
        {"area unit of a 24-character unit", [](Scale& s) { s.area_unit = std::string(24, 'u') + "^2"; }, ""},
        {"area unit 27 characters", [](Scale& s) { s.area_unit = std::string(27, 'u'); }, labels},
        {"label before ratio", [](Scale& s) { s.area_unit = ""; s.ratio = "\x01"; }, labels},
        {"ratio 256 bytes", [](Scale& s) { s.ratio = std::string(256, 'r'); }, ""},
        {"ratio 257 bytes", [](Scale& s) { s.ratio = std::string(257, 'r'); }, "invalid scale ratio"},
        {"ratio control", [](Scale& s) { s.ratio = "1\x7F"; }, "invalid scale ratio"},
        {"ratio empty", [](Scale& s) { s.ratio = ""; }, ""},
    };
    for (const auto& c : cases) {
        // A fresh base for each case, so that a change doesn't carry into the next.
        Scale s = base();
        c.change(s);
        const auto r = s.validate();
        // Success becomes empty text, which lets one comparison cover passing and failing cases
        // and print the unexpected message.
        EXPECT_EQ(r ? std::string() : r.error().message(), c.message) << c.name;
    }
}

TEST(MeasureScale, CalibrateAndRatio) {
    const Point o{0, 0};
    struct Case {
        const char* name;
        std::expected<Scale, MeasureError> got;
        std::string message;
    };
    // 1e-7 lies below the 1e-6 from which points count as distinct. The subnormal distance is
    // positive and passes its own check, then the factor 5e-324 fails validate. With a NaN
    // coordinate and distance -1 the geometry message wins, as coordinates are checked first. A
    // 24-character unit passes although its area label has 26, the separate limit for area labels
    // allowing for ^2.
    const Case cases[] = {
        {"apart 1e-7", Scale::calibrate(o, {1e-7, 0}, 1, "ft", 2), "calibration needs two distinct points"},
        {"distance 0", Scale::calibrate(o, {1, 0}, 0, "ft", 2), "calibration distance must be finite and positive"},
        {"distance NaN", Scale::calibrate(o, {1, 0}, kNaN, "ft", 2), "calibration distance must be finite and positive"},
        {"distance subnormal", Scale::calibrate(o, {1, 0}, 5e-324, "ft", 2), "scale factors must be finite and between 1e-12 and 1e12"},
        {"coordinate 2e9", Scale::calibrate(o, {2e9, 0}, 1, "ft", 2), kGeometryMessage},
        {"coordinate inf", Scale::calibrate({kInf, 0}, {1, 0}, 1, "ft", 2), kGeometryMessage},
        {"geometry before distance", Scale::calibrate({kNaN, 0}, {1, 0}, -1, "ft", 2), kGeometryMessage},
        {"ratio page 0", Scale::from_ratio(o, {1, 0}, 0, PageUnit::In, 10, "ft", 2), "both sides of a scale ratio must be finite and positive"},
        {"ratio real inf", Scale::from_ratio(o, {1, 0}, 1, PageUnit::In, kInf, "ft", 2), "both sides of a scale ratio must be finite and positive"},
        {"24-character unit keeps room for ^2", Scale::from_ratio(o, {1, 0}, 1, PageUnit::In, 10, std::string(24, 'u'), 2), ""},
        {"22-character unit", Scale::from_ratio(o, {1, 0}, 1, PageUnit::In, 10, std::string(22, 'u'), 2), ""},
        {"25-character unit", Scale::from_ratio(o, {1, 0}, 1, PageUnit::In, 10, std::string(25, 'u'), 2), "unit labels must be 1 to 24 printable characters"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got ? std::string() : c.got.error().message(), c.message) << c.name;

    const auto cal = Scale::calibrate(o, {3, 4}, 10, "m", 1);
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->x, 2);
    EXPECT_EQ(cal->ratio, "1 pt = 2 m");
    const auto r = Scale::from_ratio(o, {1, 0}, 1, PageUnit::In, 10, "ft", 2);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->x, 10.0 / 72);
    EXPECT_EQ(r->ratio, "1 in = 10 ft");
    // The factor is about 1.4e-9, inside the limits. The real side would print as 0 with six
    // decimals, so it takes the exponent form while 2.5 keeps the fixed one.
    EXPECT_EQ(Scale::from_ratio(o, {1, 0}, 2.5, PageUnit::Cm, 0.0000001, "km", 2)->ratio, "2.5 cm = 1e-7 km");
}

TEST(MeasureScale, RatioNumbersAndForms) {
    // 0.0000006 rounds up to 0.000001 and keeps the fixed form, while 0.0000004 rounds to 0 and
    // turns to the exponent form. 1e25 needs 26 digits, over the 24 allowed; the 18 digits of
    // 123456789012345680 fit, the last ones being those of the nearest double.
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.5"}, {1000, "1000"}, {0.0000001, "1e-7"}, {1e30, "1e30"}, {0.1234567, "0.123457"},
        {1.5e30, "1.5e30"}, {0.0000004, "4e-7"}, {0.0000006, "0.000001"}, {1e25, "1e25"}, {123456789012345678.0, "123456789012345680"}, {10, "10"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(ratio_number(v), text) << v;
    EXPECT_EQ(exponent_form(1e-7), "1e-7");
    EXPECT_EQ(exponent_form(1.5e30), "1.5e30");
    EXPECT_EQ(shortest_form(1.0 / 72), "0.013888888888888888");
    EXPECT_EQ(shortest_form(1e-7), "0.0000001");
}

TEST(MeasureScale, PageUnitLabels) {
    EXPECT_EQ(PageUnit::from_label(" mm "), PageUnit(PageUnit::Mm));
    // The literal is split because the c of cm is a hexadecimal digit and would be taken into the
    // escape before it. The three bytes are U+2003, trimmed like the tab at the end.
    EXPECT_EQ(PageUnit::from_label("\xE2\x80\x83" "cm\t"), PageUnit(PageUnit::Cm));
    EXPECT_EQ(PageUnit::from_label("pt"), PageUnit(PageUnit::Pt));
    EXPECT_EQ(PageUnit::from_label("in"), PageUnit(PageUnit::In));
    // Case and spelling must match, and white space within the text isn't trimmed.
    for (const char* bad : {"MM", "inch", "", "In", "m m"}) EXPECT_FALSE(PageUnit::from_label(bad)) << bad;
    EXPECT_EQ(PageUnit(PageUnit::Mm).points(), 2.834645669291339);
    EXPECT_EQ(PageUnit(PageUnit::Cm).points(), 28.346456692913385);
    EXPECT_EQ(PageUnit(PageUnit::In).points(), 72);
}

TEST(MeasureScale, DictionaryEntriesInOrder) {
    const auto d = base().dictionary();
    ASSERT_TRUE(d);
    // The entries are compared as text, so a change in the order of the set calls in dictionary or
    // number_format fails here.
    EXPECT_EQ(packed(written(Object(*d))), packed(
              "<</Type /Measure /Subtype /RL /R (1 pt = 0.013888888888888888 in) "
              "/X [<</Type /NumberFormat /U (in) /C 0.013888888888888888 /F /D /D 100 /FD true /SS ()>>] "
              "/D [<</Type /NumberFormat /U (in) /C 1 /F /D /D 100 /FD true /SS ()>>] "
              "/A [<</Type /NumberFormat /U (in^2) /C 1 /F /D /D 100 /FD true /SS ()>>]>>"));
    Scale whole = base();
    // Precision 0 gives F /R and no D; y unlike x brings in Y and CYX.
    whole.precision = 0;
    whole.y = 0.5;
    EXPECT_EQ(packed(written(Object(*whole.dictionary()))), packed(
              "<</Type /Measure /Subtype /RL /R (1 pt = 0.013888888888888888 in) "
              "/X [<</Type /NumberFormat /U (in) /C 0.013888888888888888 /F /R /FD true /SS ()>>] "
              "/Y [<</Type /NumberFormat /U (in) /C 0.5 /F /R /FD true /SS ()>>] /CYX 1 "
              "/D [<</Type /NumberFormat /U (in) /C 1 /F /R /FD true /SS ()>>] "
              "/A [<</Type /NumberFormat /U (in^2) /C 1 /F /R /FD true /SS ()>>]>>"));
    Scale six = base();
    six.precision = 6;
    // The slash of the next entry ends the pattern, so a longer number wouldn't match.
    EXPECT_NE(written(Object(*six.dictionary())).find("/D 1000000/"), std::string::npos);
    Scale bad = base();
    bad.unit = "";
    EXPECT_EQ(bad.dictionary().error().message(), "unit labels must be 1 to 24 printable characters");
}

TEST(MeasureScale, WrittenScalesReadBack) {
    // a has neither special form, b goes through F /R and c, with y unlike x, through Y and CYX.
    Scale a = base();
    Scale b = base();
    b.precision = 0;
    Scale c = *Scale::make(2.5, "m", 6);
    c.y = 7.25;
    // The longest unit label: its area label, "{unit}^2", is two characters longer.
    const auto longest = Scale::make(0.5, std::string(23, 'u') + "\xC3\xA9", 2);
    ASSERT_TRUE(longest) << longest.error().message();
    // The limit counts characters: the unit has 24 in 25 bytes, its area label 26.
    EXPECT_EQ(longest->area_unit, std::string(23, 'u') + "\xC3\xA9^2");
    for (const Scale& s : {a, b, c, *longest}) {
        auto doc = test_fixture::one_page("");
        const auto num = doc.add(Object(*s.dictionary()));
        const auto back = Scale::read(doc, Object(dovel_cos::object::ObjRef{num, 0}));
        ASSERT_TRUE(back) << back.error().message();
        // The comparison covers each field exactly, the doubles too, so nothing may be rounded on
        // the way out and back.
        EXPECT_EQ(*back, s);
        EXPECT_EQ(*Scale::read(doc, Object(*s.dictionary())), s);
    }
}

TEST(MeasureScale, ReadingTable) {
    const std::string kD = "[" + nf("ft", "/C 1 /D 10") + "]";
    struct Case {
        const char* name;
        std::string measure;
        std::string message;  // empty: read
        std::uint8_t precision = 0;
    };
    // Varies the D format alone; X and A stay valid, so a refusal comes from what rest adds.
    const auto with_d = [&](const std::string& rest) { return measure_with(kX, "[" + nf("ft", "/C 1 " + rest) + "]", kA); };
    // F R ignores the unsupported D 50, and F given as a string leaves the format decimal. Large
    // factors are spelled out in digits because PDF numbers have no exponent form. The empty X
    // gets the compound message, as any length but 1 does. In the case without C a second C, null,
    // replaces the first.
    const Case cases[] = {
        {"plain", measure_with(kX, kD, kA), "", 1},
        {"no D gives 2", with_d(""), "", 2},
        {"D 1000.0", with_d("/D 1000.0"), "", 3},
        {"D 1000.5 counts as 100", with_d("/D 1000.5"), "", 2},
        {"D a name counts as 100", with_d("/D /X"), "", 2},
        {"D 1", with_d("/D 1"), "", 0},
        {"D 1000000", with_d("/D 1000000"), "", 6},
        {"D 50", with_d("/D 50"), "unsupported measurement precision"},
        {"D 10000000", with_d("/D 10000000"), "unsupported measurement precision"},
        {"F R", with_d("/F /R /D 50"), "", 0},
        {"F string", with_d("/F (T) /D 1000"), "", 3},
        {"F T", with_d("/F /T"), "fractional measurement formats are not supported yet"},
        {"F F", with_d("/F /F"), "fractional measurement formats are not supported yet"},
        {"F Q", with_d("/F /Q"), "fractional measurement formats are not supported yet"},
        {"no C", with_d("/D 10 /C null"), "missing conversion factor"},
        {"C a string", measure_with(kX, "[" + nf("ft", "/C (1)") + "]", kA), "missing conversion factor"},
        {"C 1e300", measure_with(kX, "[" + nf("ft", "/C 1" + std::string(300, '0')) + "]", kA), "scale factors must be finite and between 1e-12 and 1e12"},
        {"C 1e13", measure_with(kX, "[" + nf("ft", "/C 10000000000000") + "]", kA), "scale factors must be finite and between 1e-12 and 1e12"},
        {"compound X", measure_with("[" + nf("ft", "/C 1") + " " + nf("in", "/C 12") + "]", kD, kA), "compound measurement units are not supported yet"},
        {"empty X", measure_with("[]", kD, kA), "compound measurement units are not supported yet"},
        {"X not an array", measure_with(nf("ft", "/C 1"), kD, kA), "invalid measurement number format"},
        {"X element a number", measure_with("[5]", kD, kA), "invalid number format dictionary"},
        {"no A", "<< /Subtype /RL /X " + kX + " /D " + kD + " >>", "measurement scale lacks a number format"},
        {"GEO", "<< /Subtype /GEO /X " + kX + " /D " + kD + " /A " + kA + " >>", "only rectilinear measurement scales are supported"},
        {"no Subtype", "<< /X " + kX + " /D " + kD + " /A " + kA + " >>", "", 1},
        {"Subtype null", "<< /Subtype null /X " + kX + " /D " + kD + " /A " + kA + " >>", "", 1},
        {"D label differs", measure_with(kX, "[" + nf("in", "/C 1") + "]", kA), "different coordinate and distance units are not supported yet"},
        {"A any label", measure_with(kX, kD, "[" + nf("acres", "/C 0.5") + "]"), "", 1},
        {"A blank label", measure_with(kX, kD, "[" + nf("  ", "/C 0.5") + "]"), "unit labels must be 1 to 24 printable characters"},
        {"Y without CYX", measure_with(kX, kD, kA, "/Y " + kX), "Y scale requires CYX for lengths and areas"},
        {"Y with CYX name", measure_with(kX, kD, kA, "/Y " + kX + " /CYX /One"), "Y scale requires CYX for lengths and areas"},
        {"Y with CYX", measure_with(kX, kD, kA, "/Y " + kX + " /CYX 3"), "", 1},
        {"not a dictionary", "[1 2 3]", "invalid measure dictionary"},
        {"a stream", "<< /Length 0 /X " + kX + " /D " + kD + " /A " + kA + " >>\nstream\n\nendstream", "", 1},
        {"factor of a number format through a reference", measure_with("[11 0 R]", kD, kA), "", 1},
        {"ratio control character", measure_with(kX, kD, kA, "/R (a\\001b)"), "invalid scale ratio"},
    };
    for (const auto& c : cases) {
        // Object 11 is the number format the reference case points to; the other cases don't use
        // it.
        const auto s = read_text(c.measure, {nf("ft", "/C 2")});
        EXPECT_EQ(s ? std::string() : s.error().message(), c.message) << c.name;
        if (s && c.message.empty()) {
            EXPECT_EQ(s->precision, c.precision) << c.name;
        }
    }
    // X and Y both have the factor 2, so y is 2 times CYX 3, which is 6.
    const auto y = read_text(measure_with(kX, kD, kA, "/Y " + kX + " /CYX 3"));
    ASSERT_TRUE(y);
    EXPECT_EQ(y->x, 2);
    EXPECT_EQ(y->y, 6);
    EXPECT_EQ(y->unit, "ft");
    EXPECT_EQ(y->area_unit, "sq ft");
    EXPECT_EQ(y->ratio, "1 in = 1 ft");
}

TEST(MeasureScale, ReferenceCyclesReadAsInvalid) {
    // Objects 10 and 11 refer to each other, so no dictionary is ever reached; resolving has to
    // stop and fail instead of looping.
    const auto doc = test_fixture::one_page("", {"11 0 R", "10 0 R"});
    EXPECT_EQ(Scale::read(doc, Object(dovel_cos::object::ObjRef{10, 0})).error().message(), "invalid measure dictionary");
}

}  // namespace scale_tests
}  // namespace dovel_measure
