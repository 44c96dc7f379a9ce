// The drawing primitives of the PDF writer: number and colour text, box
// outlines, the standard faces, font and action dictionaries, empty forms,
// appearance-state names, JPEG header facts and digest text.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfa/pdf/common.h"
#include "xfa/pdf_testing.h"

namespace {

namespace pdf_common_test {

namespace common = dovel_xfa::pdf::common;
using dovel_cos::object::Object;

// Numbers come out with at most three decimals, no trailing zeros and no exponent. The stored
// binary value is what gets rounded: 1.0005 lies just below the half and gives 1, 2.0005 just
// above it and gives 2.001. A half that binary holds exactly goes to the even digit, 0.0625 to
// 0.062 and 0.1875 to 0.188. A negative that rounds to zero loses its sign, and NaN or an infinity
// gives 0.
TEST(XfaPdfCommon, NumberText) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {12, "12"},           {12.5, "12.5"},       {12.3456, "12.346"},  {-3.0004, "-3"},
        {0.0004, "0"},        {-0.0004, "0"},       {0.0625, "0.062"},    {0.1875, "0.188"},
        {0.0005, "0.001"},    {1234.5, "1234.5"},   {100, "100"},         {-0.0005, "-0.001"},
        {std::nan(""), "0"},  {inf, "0"},           {-inf, "0"},          {1e20, "100000000000000000000"},
        {-2.5, "-2.5"},       {0.1, "0.1"},         {792, "792"},         {-0.00049, "0"},
        // Thousandths next to a half, both sides of the fast path's bound.
        {1.0005, "1"},        {2.0005, "2.001"},    {-612.3455, "-612.346"}, {0.9995, "1"},
        {-0.9995, "-1"},      {999.9995, "1000"},   {123456789.0125, "123456789.013"},
        {1000000000.0005, "1000000000"},            {-1000000000000.5, "-1000000000000.5"},
        {4503599627370.496, "4503599627370.496"},   {5e11, "500000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::n(c.v), c.text) << c.v;
}

// The text holds the three components alone; the colour operator has to follow it in the content
// stream.
TEST(XfaPdfCommon, ColourText) {
    EXPECT_EQ(common::rgb({0, 0, 0}), "0 0 0");
    EXPECT_EQ(common::rgb({0.5, 0.5, 0.5}), "0.5 0.5 0.5");
    EXPECT_EQ(common::rgb({1, 0.25, 1.0 / 3}), "1 0.25 0.333");
}

TEST(XfaPdfCommon, Outlines) {
    // Box coordinates run down from the top of the page and path coordinates up from its bottom.
    // The last argument of outline, 100, is the height that converts them: the top edge 0 becomes
    // 100, the bottom edge 30 becomes 70.
    const dovel_xfa::model::Rect box{0, 0, 20, 30};
    const std::array<double, 4> none{};
    const std::array<bool, 4> normal{};
    const struct {
        const char* what;
        // The first radius belongs to the top-left corner. A quarter circle is one curve whose
        // control points lie 0.5523 of the radius along the tangents: radius 10 from (0, 90) gives
        // 90 + 5.523 = 95.523 and 10 - 5.523 = 4.477.
        std::array<double, 4> radii;
        // An inverted corner keeps the end points of the round one but curves about the box's own
        // corner, so its first control point moves sideways to (5.523, 90) instead of up.
        std::array<bool, 4> inverted;
        // True leaves that side undrawn. The path then starts at one end of the gap and stays
        // unclosed; with both set it is two separate vertical lines.
        bool top, bottom;
        const char* path;
    } cases[] = {
        {"square corners, closed", none, normal, false, false, "0 100 m 20 100 l 20 70 l 0 70 l h "},
        {"open at the bottom", none, normal, false, true, "0 70 m 0 100 l 20 100 l 20 70 l "},
        {"open at the top", none, normal, true, false, "20 100 m 20 70 l 0 70 l 0 100 l "},
        {"open at both ends ignores radii", {5, 5, 5, 5}, normal, true, true,
         "0 100 m 0 70 l 20 100 m 20 70 l "},
        {"a rounded top-left corner", {10, 0, 0, 0}, normal, false, false,
         "0 90 m 0 95.523 4.477 100 10 100 c 20 100 l 20 70 l 0 70 l h "},
        {"an inverted top-left corner", {10, 0, 0, 0}, {true, false, false, false}, false, false,
         "0 90 m 5.523 90 10 94.477 10 100 c 20 100 l 20 70 l 0 70 l h "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::outline(box, c.radii, c.inverted, c.top, c.bottom, 100), c.path) << c.what;
    // All four corners round: every arc ends where the next edge begins.
    const std::string round = common::outline(box, {2, 2, 2, 2}, normal, false, false, 100);
    EXPECT_EQ(round,
              "0 98 m 0 99.105 0.895 100 2 100 c 18 100 l 19.105 100 20 99.105 20 98 c 20 72 l "
              "20 70.895 19.105 70 18 70 c 2 70 l 0.895 70 0 70.895 0 72 c h ");
    // The first h found must be the last operator, which proves the path is closed exactly once.
    EXPECT_EQ(round.find("h "), round.size() - 2);
    EXPECT_EQ(common::outline(box, {2, 2, 2, 2}, normal, true, true, 100).find('h'), std::string::npos);
}

TEST(XfaPdfCommon, FacesAndFonts) {
    using dovel_xfa::text::Family;
    // The row order matters: the loop over all_faces below compares row by row.
    const struct {
        Family f;
        bool bold, italic;
        const char* name;
    } cases[] = {
        {Family::Helvetica, false, false, "Helv"}, {Family::Helvetica, true, false, "HeBo"},
        {Family::Helvetica, false, true, "HeOb"},  {Family::Helvetica, true, true, "HeBO"},
        {Family::Courier, false, false, "Cour"},   {Family::Courier, true, false, "CoBo"},
        {Family::Courier, false, true, "CoOb"},    {Family::Courier, true, true, "CoBO"},
        {Family::Times, false, false, "TiRo"},     {Family::Times, true, false, "TiBo"},
        {Family::Times, false, true, "TiIt"},      {Family::Times, true, true, "TiBI"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::face_name(c.f, c.bold, c.italic), c.name);
    const auto& faces = common::all_faces();
    // Fatal, because the loop below indexes the twelve-row table by the size of faces.
    ASSERT_EQ(faces.size(), 12u);
    EXPECT_EQ(faces[0].first, "Helv");
    EXPECT_EQ(faces[0].second, "Helvetica");
    EXPECT_EQ(faces[7].second, "Courier-BoldOblique");
    EXPECT_EQ(faces[11].second, "Times-BoldItalic");
    for (std::size_t i = 0; i < faces.size(); ++i) EXPECT_EQ(faces[i].first, cases[i].name);

    const Object f = common::standard_font("Times-Bold");
    // d points into f, so f has to outlive it. Four entries leave no room for widths or a
    // descriptor, which the standard faces can do without.
    const auto& d = *f.as_dict();
    ASSERT_EQ(d.len(), 4u);
    EXPECT_EQ(d.iter()[0].first, "Type");
    EXPECT_EQ(d.name("Subtype"), "Type1");
    EXPECT_EQ(d.name("BaseFont"), "Times-Bold");
    EXPECT_EQ(d.iter()[3].first, "Encoding");
    EXPECT_EQ(d.name("Encoding"), "WinAnsiEncoding");
}

TEST(XfaPdfCommon, EmptyFormsAndActions) {
    auto doc = dovel_cos::document::Document::new_empty();
    const Object r = common::empty_form(doc, 20, 12.5);
    ASSERT_TRUE(r.as_ref());
    // empty_form puts the stream into doc and hands back a reference, so the stream is looked up
    // by its number, in generation 0.
    const auto form = doc.get(r.as_ref()->num, 0);
    const auto* s = form->as_stream();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->data.empty());
    ASSERT_EQ(s->dict.len(), 3u);
    EXPECT_EQ(s->dict.name("Subtype"), "Form");
    const auto* bbox = s->dict.get("BBox")->as_array();
    ASSERT_EQ(bbox->size(), 4u);
    // Even the whole number 20 and the zeros must be stored as reals.
    for (const auto& v : *bbox) EXPECT_EQ(v.kind(), Object::Kind::Real);
    EXPECT_EQ((*bbox)[3].as_f64(), 12.5);
    EXPECT_FALSE(s->dict.contains("Resources"));

    const Object js = common::js_action("AFDate_FormatEx(\"yyyy\");");
    EXPECT_EQ(js.as_dict()->iter()[0].first, "S");
    EXPECT_EQ(js.as_dict()->name("S"), "JavaScript");
    const auto* text = js.as_dict()->get("JS")->as_string();
    // The script is kept as a literal string, its quotes unescaped in the stored bytes.
    EXPECT_FALSE(text->hex);
    EXPECT_EQ(std::string(text->bytes.begin(), text->bytes.end()), "AFDate_FormatEx(\"yyyy\");");

    const auto [category, usage] = common::usage_pair("View", "ViewState", "ON");
    EXPECT_EQ(category, "View");
    EXPECT_EQ(usage.name("ViewState"), "ON");
}

// Outer white space is trimmed, then inner white space, control characters and PDF delimiters
// become one underscore each, without merging runs. An empty result, or exactly "Off", which PDF
// reserves for the unset state, becomes "Yes". Other non-ASCII letters keep their bytes. Some
// literals are split before "b" because b would continue the hex escape.
TEST(XfaPdfCommon, StateNames) {
    const struct {
        const char* value;
        const char* name;
    } cases[] = {
        {"  yes please  ", "yes_please"}, {"a/b", "a_b"}, {"", "Yes"}, {"   ", "Yes"},
        {"Off", "Yes"},                   {"off", "off"}, {"\xC3\x84", "\xC3\x84"},
        {"red box", "red_box"},           {"(x)[y]{z}<w>%#", "_x__y__z__w___"},
        {"a\tb", "a_b"},                  {"a\x7f" "b", "a_b"}, {"a\xC2\x85" "b", "a_b"},
        {"1", "1"},                       {"a\xE3\x80\x80" "b", "a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::state_name(c.value), c.name) << c.value;
}

TEST(XfaPdfCommon, JpegHeaderFacts) {
    using dovel_xfa::pdf_testing::jpeg_header;
    const auto rgb = common::jpeg_info(jpeg_header(300, 200, 3, false));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->width, 300u);
    EXPECT_EQ(rgb->height, 200u);
    EXPECT_EQ(rgb->components, 3);
    EXPECT_FALSE(rgb->adobe);
    const auto cmyk = common::jpeg_info(jpeg_header(8, 8, 4, true));
    ASSERT_TRUE(cmyk);
    EXPECT_TRUE(cmyk->adobe);
    EXPECT_EQ(cmyk->components, 4);

    // Start and end markers without a frame header give no result.
    EXPECT_FALSE(common::jpeg_info(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9, 0}));
    // A zero width is refused even though the frame header is present.
    EXPECT_FALSE(common::jpeg_info(jpeg_header(0, 10, 3, false)));
    // The frame header behind 10,000 fill bytes is past the walk's moves.
    auto padded = jpeg_header(8, 8, 3, false);
    padded.insert(padded.begin() + 2, 10000, 0x00);
    EXPECT_FALSE(common::jpeg_info(padded));
    // An APP14 "Adobe" segment after the frame header does not count.
    auto late = jpeg_header(8, 8, 4, false);
    const std::vector<std::uint8_t> app14 = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2};
    // The segment is 16 bytes, the marker plus a length of 14 that counts itself, and goes in
    // before the last two bytes of the file.
    late.insert(late.end() - 2, app14.begin(), app14.end());
    const auto l = common::jpeg_info(late);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->adobe);
}

TEST(XfaPdfCommon, DigestText) {
    // Each byte takes two lower-case digits with its leading zero, so the text has 64 characters.
    EXPECT_EQ(common::hex32({}), std::string(64, '0'));
    std::array<std::uint8_t, 32> d{};
    d[0] = 0xAB;
    d[31] = 0x0F;
    const std::string t = common::hex32(d);
    EXPECT_EQ(t.substr(0, 2), "ab");
    EXPECT_EQ(t.substr(62), "0f");
}

}  // namespace pdf_common_test

}  // namespace
