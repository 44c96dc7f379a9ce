/*
 * Draws signature appearances into empty documents and checks the resulting content stream, box,
 * matrix and resources, or the exact refusal text; nothing is signed here. The draw helper calls
 * appearance and unpacks its stream into a Drawn, which the tests then search for pieces of PDF
 * content. Those pieces depend on exact number formatting and operator order, so a change in
 * layout or output style shows up as a missing substring. Font and image checks follow the
 * stream's resources through the document that it was drawn into.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/pdf/test_ids.h"

namespace dovel_sign::pdf::signing {
namespace appearance_tests {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using types::SignOptions;

// The certificate feeds the distinguished name, while the visible name is passed to draw
// separately. That is why a test can show "Alice Example" next to CN=Dovel Test Signer.
const x509::Certificate& cert() { return testing::ids::pki().rsa.certificate; }

// Keeps the document together with the stream, because the resources may be references that only
// this document can resolve.
struct Drawn {
    Document doc = Document::new_empty();
    Stream stream;
    std::string content;
    std::vector<double> bbox;
    // Empty when the stream has no /Matrix, which the tests expect for unrotated, empty and oddly
    // rotated appearances.
    std::optional<std::vector<double>> matrix;
};

// A refusal comes back as an error for the test to inspect. After a success, the content and /BBox
// are read without a check, so every appearance, even an empty one, must have both.
Result<Drawn> draw(const SignRect& rect, int rotation, const SignOptions& o, std::string_view name = "Alice Example") {
    Drawn d;
    auto s = appearance(d.doc, rect, rotation, name, cert(), o);
    if (!s) return std::unexpected(s.error());
    d.stream = *s;
    auto decoded = d.stream.decoded();
    d.content.assign(decoded->begin(), decoded->end());
    d.bbox = *listing::nums(d.doc, d.stream.dict, "BBox");
    d.matrix = listing::nums(d.doc, d.stream.dict, "Matrix");
    return d;
}

// Both steps resolve through the document, so it makes no difference whether the dictionaries are
// direct or referenced. The result is a copy and doesn't depend on the temporaries.
Dict font_resources(const Drawn& d) {
    return *d.doc.dict(*d.doc.dict(*d.stream.dict.get("Resources"))->get("Font"));
}

// Numbers are rounded to two decimals and lose their trailing zeros: 2.999 becomes 3.00 and then
// 3, and 12.304 becomes 12.3. Negative zero keeps its sign.
TEST(SignatureAppearance, Numbers) {
    const struct {
        double v;
        const char* text;
    } cases[] = {{1, "1"}, {0.5, "0.5"}, {3.14159, "3.14"}, {2.999, "3"}, {-0.0, "-0"}, {100, "100"}, {-2.5, "-2.5"},
                 {12.304, "12.3"}};
    for (const auto& c : cases) EXPECT_EQ(fmt(c.v), c.text) << c.v;
}

// The date is cut by position and never refused. Missing parts show as 00, so "D:2024" gives
// month, day and time as zeros, and an empty date gives a two-digit year as well. The D: prefix is
// optional, and a zone is added after a space only if there is one.
TEST(SignatureAppearance, DisplayDate) {
    const struct {
        const char* date;
        const char* shown;
    } cases[] = {
        {"D:20240102030405Z", "2024.01.02 03:04:05 Z"},
        {"D:2024", "2024.00.00 00:00:00"},
        {"", "00.00.00 00:00:00"},
        {"D:20240102030405+01'00'", "2024.01.02 03:04:05 +01'00'"},
        {"20240102030405", "2024.01.02 03:04:05"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_date(c.date), c.shown) << c.date;
}

TEST(SignatureAppearance, LabelsCheck) {
    types::AppearanceLabels labels;
    EXPECT_FALSE(labels.first_undrawable());
    // The answer names the label as well as its first character that can't be drawn, since the
    // refusal message needs both.
    labels.reason = "Причина: ";
    auto found = labels.first_undrawable();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, "reason");
    EXPECT_EQ(found->second, U'П');
    types::AppearanceLabels tabs;
    // Tab and newline have no glyph of their own but must not make a label undrawable.
    tabs.date = "Date:\t\n";
    EXPECT_FALSE(tabs.first_undrawable());
    // Pins the defaults: no rectangle, first page, and only name, date and labels shown. The tests
    // below rely on them when they change single options.
    SignOptions o;
    EXPECT_FALSE(o.rect);
    EXPECT_EQ(o.page, 0u);
    EXPECT_TRUE(o.show_name && o.show_date && o.show_labels);
    EXPECT_FALSE(o.show_reason || o.show_location || o.show_distinguished_name);
}

TEST(SignatureAppearance, InvisibleAndTooSmall) {
    SignOptions o;
    // Neither this reason nor the name below can be drawn with the standard fonts. The draws must
    // still succeed, which shows that text is not checked when no text is drawn.
    o.reason = "理由";
    o.show_reason = true;
    // No area at all, a strip 1 unit high that can't hold a margin of 3 above and below, and an
    // infinite width.
    for (const SignRect& r : {SignRect{0, 0, 0, 0}, SignRect{10, 10, 210, 11},
                              SignRect{0, 0, std::numeric_limits<double>::infinity(), 50}}) {
        auto d = draw(r, 0, o, "名前");
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_TRUE(d->content.empty());
        EXPECT_FALSE(d->matrix);
        // The font resource is there even when the content is empty.
        EXPECT_TRUE(font_resources(*d).contains("Helv"));
    }
    auto none = draw({0, 0, 0, 0}, 0, o);
    EXPECT_EQ(none->bbox, (std::vector<double>{0, 0, 0, 0}));
}

TEST(SignatureAppearance, LayoutOfNameAndDetails) {
    SignOptions o;
    o.date = "D:20240102030405Z";
    auto d = draw({0, 0, 200, 50}, 0, o);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bbox, (std::vector<double>{0, 0, 200, 50}));
    // margin 3: the large name at x 3, the details at 100 + 3.
    EXPECT_NE(d->content.find("1 0 0 1 3 "), std::string::npos) << d->content;
    // The name takes the left half and the details the right, so the second column starts at 100
    // plus the margin of 3.
    EXPECT_NE(d->content.find("1 0 0 1 103 "), std::string::npos) << d->content;
    EXPECT_NE(d->content.find("(Digitally signed by) Tj"), std::string::npos);
    EXPECT_NE(d->content.find("(Alice Example) Tj"), std::string::npos);
    // The date line is too wide for its half and breaks at the space before the time. The rest
    // continues at the same x, in the same size, without repeating the label.
    EXPECT_NE(d->content.find("(Date: 2024.01.02) Tj\n/Helv 8.75 Tf 1 0 0 1 103 8.95 Tm (03:04:05 Z) Tj"), std::string::npos)
        << d->content;
    EXPECT_TRUE(d->content.starts_with("BT\n0 g\n/Helv "));
    EXPECT_TRUE(d->content.ends_with(" Tj\nET\n"));

    // Without the name the details move to the left margin and have the full width, so their size
    // grows from 8.75 to 12.
    o.show_name = false;
    auto details = draw({0, 0, 200, 50}, 0, o);
    EXPECT_EQ(details->content.find("1 0 0 1 103 "), std::string::npos);
    EXPECT_EQ(details->content.find("Alice"), std::string::npos);
    EXPECT_NE(details->content.find("/Helv 12 Tf 1 0 0 1 3 "), std::string::npos) << details->content;

    // The options carry over from the steps above, so the name is still off here and the values
    // stand without their labels.
    o.show_labels = false;
    o.show_distinguished_name = true;
    o.show_location = true;
    o.location = "Berlin";
    auto bare = draw({0, 0, 200, 50}, 0, o);
    EXPECT_EQ(bare->content.find("Date:"), std::string::npos);
    EXPECT_NE(bare->content.find("(Berlin) Tj"), std::string::npos);
    EXPECT_NE(bare->content.find("CN=Dovel Test Signer"), std::string::npos) << bare->content;
}

// The rectangle is 100 wide and 40 high, so quarter turns swap the box to 40 by 100. For 90
// degrees the matrix sends (x, y) to (110 - y, 20 + x): the box corner (0, 0) lands on (110, 20)
// and (40, 100) on (10, 60), which are opposite corners of the rectangle.
TEST(SignatureAppearance, Rotations) {
    const struct {
        int rotation;
        std::vector<double> bbox;
        std::vector<double> matrix;
    } cases[] = {
        {90, {0, 0, 40, 100}, {0, 1, -1, 0, 110, 20}},
        {180, {0, 0, 100, 40}, {-1, 0, 0, -1, 110, 60}},
        {270, {0, 0, 40, 100}, {0, -1, 1, 0, 10, 60}},
    };
    for (const auto& c : cases) {
        auto d = draw({10, 20, 110, 60}, c.rotation, {});
        ASSERT_TRUE(d);
        EXPECT_EQ(d->bbox, c.bbox);
        EXPECT_EQ(d->matrix, c.matrix);
    }
    // An angle that isn't a quarter turn is drawn as if there were no rotation, and isn't refused.
    auto odd = draw({10, 20, 110, 60}, 45, {});
    EXPECT_FALSE(odd->matrix);
}

TEST(SignatureAppearance, Scripts) {
    SignOptions o;
    auto cyrillic = draw({0, 0, 200, 50}, 0, o, "Иван Петров");
    ASSERT_TRUE(cyrillic) << cyrillic.error().message();
    const Dict fonts = font_resources(*cyrillic);
    EXPECT_FALSE(fonts.contains("Helv"));
    // One font draws the Cyrillic name and the Latin labels alike, so Helv must not be listed
    // beside it.
    ASSERT_EQ(fonts.size(), 1u);
    // The resource name is read from the dictionary rather than fixed in the test; what matters is
    // that the content uses the font that the resources offer.
    const std::string resource = fonts.begin()->first.str();
    EXPECT_NE(cyrillic->content.find("/" + resource + " "), std::string::npos);
    EXPECT_EQ(cyrillic->content.find("/Helv"), std::string::npos);
    // A run of question marks would mean that the letters had been replaced instead of drawn.
    EXPECT_EQ(cyrillic->content.find("(????"), std::string::npos);

    // Each message names the first character that can't be drawn and the part it stands in. Labels
    // are held to Western European characters even where the same letters would pass in a name, as
    // the first case shows.
    const struct {
        std::string name;
        SignOptions options;
        std::string expected;
    } refusals[] = {
        {"Иван", [] { SignOptions s; s.labels.signed_by = "Подписано"; return s; }(),
         "not supported: the standard fonts can't draw \"П\" (U+041F) in the signed_by label of the visible "
         "signature; only Western European characters can be written there for now; pass that label in Western "
         "European characters, or leave the labels out of the visible signature"},
        {"王小明", {},
         "not supported: the standard fonts can't draw \"王\" (U+738B) in the signer's name of the visible signature; "
         "only Western European characters can be written there for now; sign without a visible appearance, or "
         "leave the signer's name out of it"},
        {"Alice", [] { SignOptions s; s.show_reason = true; s.reason = "因为"; return s; }(),
         "not supported: the standard fonts can't draw \"因\" (U+56E0) in the reason of the visible signature; only "
         "Western European characters can be written there for now; sign without a visible appearance, or leave "
         "the reason out of it"},
    };
    for (const auto& c : refusals) {
        auto d = draw({0, 0, 200, 50}, 0, c.options, c.name);
        // A draw that wrongly succeeds is compared as the word "drawn", so the test fails with a
        // readable message instead of reading an error that isn't there.
        EXPECT_EQ(d ? "drawn" : d.error().message(), c.expected);
    }
    // A Cyrillic label passes when labels are off.
    SignOptions off;
    // Labels that aren't shown aren't checked, so the same label that was refused above does no
    // harm here.
    off.show_labels = false;
    off.labels.signed_by = "Подписано";
    EXPECT_TRUE(draw({0, 0, 200, 50}, 0, off, "Иван"));
}

TEST(SignatureAppearance, Graphics) {
    using graphic::Image;
    using graphic::Outlines;
    using graphic::Strokes;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Makes n pixels of four bytes, grey and opaque, and then gives the first pixel the wanted
    // alpha. The count is independent of the image's stated size, so a case can make the two
    // disagree.
    const auto pixels = [](std::size_t n, std::uint8_t alpha) {
        std::vector<std::uint8_t> p(n * 4, 128);
        for (std::size_t i = 3; i < p.size(); i += 4) p[i] = 255;
        if (n > 0) p[3] = alpha;
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(p));
    };
    // The limits are probed just past their edge, with 300001 points and a side of 8193. The 5000
    // by 5000 image has 25 megapixels but a buffer of one pixel, so its message also shows that
    // the size is judged before the buffer.
    const struct {
        graphic::Graphic g;
        std::string expected;  // a refusal, or a piece of the content
    } cases[] = {
        {Strokes{{{{5, 5}}}}, "1 J 1 j\n"},
        {Strokes{{{{0, 0}, {10, 10}, {20, 0}}}}, " c\n"},
        {Strokes{{std::vector<graphic::Point>(300001, {1, 1})}}, "has 300001 points; at most 300000"},
        {Strokes{{{{0, nan}}}}, "has a point that isn't a number"},
        {Strokes{{{}}}, "is empty"},
        {Strokes{{{{-1e308, 0}, {1e308, 0}}}}, "has a point that isn't a number"},  // the curve's controls overflow
        {Outlines{{{{-1e308, 0}, {1e308, 0}, {0, 1}}}}, "is too large"},
        {Outlines{{{{0, 0}, {10, 0}, {10, 10}}}}, "h\nf\nQ\n"},
        {Outlines{{{{0, 0}, {10, 0}}}}, "has no outline that encloses anything"},
        {Outlines{{{{0, 0}, {10, nan}, {1, 1}}}}, "has a point that isn't a number"},
        {Image{2, 2, pixels(4, 255)}, "/Im1 Do Q\n"},
        {Image{0, 2, pixels(0, 255)}, "image is 0 x 2 pixels; at most 8192 per side and 16 megapixels"},
        {Image{8193, 1, pixels(1, 255)}, "image is 8193 x 1 pixels; at most 8192 per side and 16 megapixels"},
        {Image{5000, 5000, pixels(1, 255)}, "image is 5000 x 5000 pixels; at most 8192 per side and 16 megapixels"},
        {Image{2, 2, pixels(3, 255)}, "image's pixels don't match its size"},
    };
    // The outcome decides how the expected text is read: as a piece of the content after a
    // success, or as the end of the refusal after a fixed beginning.
    for (const auto& c : cases) {
        SignOptions o;
        o.graphic = c.g;
        auto d = draw({0, 0, 200, 50}, 0, o);
        if (d) {
            EXPECT_NE(d->content.find(c.expected), std::string::npos) << c.expected << "\n" << d->content;
        } else {
            EXPECT_EQ(d.error().message(), "the signature graphic " + c.expected);
        }
    }
    // A single point is a dot: m and l to the same point.
    SignOptions dot;
    dot.graphic = Strokes{{{{5, 5}}}};
    auto d = draw({0, 0, 200, 50}, 0, dot);
    const auto m = d->content.find(" m\n");
    // Goes back from the first move operator to the start of its line to get the point as text. If
    // there is no newline before it, npos plus one wraps to 0, the start of the content.
    const auto start = d->content.rfind('\n', m) + 1;
    const std::string p = d->content.substr(start, m - start);
    // The line must end exactly where it starts. With the round caps set by "1 J", a stroke of
    // zero length shows as a dot.
    EXPECT_NE(d->content.find(p + " m\n" + p + " l\nS\n"), std::string::npos) << d->content;

    // A fully opaque image needs no soft mask, while a single transparent pixel is enough to
    // require one. The colours stay DeviceRGB either way, since alpha goes into the mask.
    for (const std::uint8_t alpha : {255, 0}) {
        SignOptions o;
        o.graphic = Image{2, 2, pixels(4, alpha)};
        auto drawn = draw({0, 0, 200, 50}, 0, o);
        ASSERT_TRUE(drawn);
        const Dict xobjects = *drawn->doc.dict(*drawn->doc.dict(*drawn->stream.dict.get("Resources"))->get("XObject"));
        const Dict image = *drawn->doc.dict(*xobjects.get("Im1"));
        EXPECT_EQ(image.contains("SMask"), alpha != 255);
        EXPECT_EQ(image.name("ColorSpace"), "DeviceRGB");
    }
    // A graphic without text lines takes the whole width.
    SignOptions alone;
    alone.show_name = alone.show_date = false;
    alone.graphic = Outlines{{{{0, 0}, {10, 0}, {10, 10}}}};
    auto whole = draw({0, 0, 200, 50}, 0, alone);
    ASSERT_TRUE(whole);
    // The margin of 3 leaves a height of 44, so the 10 by 10 triangle is scaled by 4.4. Centred in
    // the width of 200 it starts at (200 - 44) / 2 = 78 and ends at 122, and it runs from 3 to 47
    // in height.
    EXPECT_NE(whole->content.find("q 0 g\n78 3 m\n122 3 l\n122 47 l\nh\nf\nQ\n"), std::string::npos) << whole->content;
}

}  // namespace appearance_tests
}  // namespace dovel_sign::pdf::signing
