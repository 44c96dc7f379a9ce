// Status icons and captions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "fonts/trelk.h"
#include "sign/status_layers.h"

namespace status_layers_draw_test {

namespace sl = dovel_sign::status_layers;
using dovel_sign::pdf::types::Status;

// Copies the bytes unchanged, so the comparisons below also pin every space and newline of the
// content streams.
std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// An empty font program means the Inter font data is absent. Tests that need real Inter glyphs ask
// this first, so they are skipped rather than failed on a machine without the font.
bool inter_installed() { return !dovel_fonts::trelk::INTER_REGULAR_FACE.program()->empty(); }

TEST(StatusLayersDraw, IconsAsWritten) {
    const auto& valid = sl::icon_of(Status::Valid);
    const auto& unknown = sl::icon_of(Status::Unknown);
    const auto& invalid = sl::icon_of(Status::Invalid);
    EXPECT_FALSE(valid.in_n3);
    EXPECT_FALSE(unknown.in_n3);
    EXPECT_TRUE(invalid.in_n3);
    // The colour keeps red in its lowest byte and blue in its highest. For 0x789D2D, red is 0x2D =
    // 45, and 45/255 gives the 0.1765 that opens the RG operands in IconOps; green 0x9D gives
    // 0.6157 and blue 0x78 gives 0.4706.
    EXPECT_EQ(valid.colour, 0x789D2Du);
    EXPECT_EQ(unknown.colour, 0x1986E6u);
    EXPECT_EQ(invalid.colour, 0x3F37D7u);
    // Paths are PDF path operators compared as exact text, so even a change in number formatting
    // fails. Valid and Invalid begin with the same circle, centred on 12 12 with radius 10, and
    // differ in the strokes after it. Coordinates fit a 24 by 24 square with y growing downwards,
    // which is why the matrices in IconOps have a negative fourth number.
    EXPECT_EQ(valid.path,
              "22 12 m 22 17.523 17.523 22 12 22 c 6.477 22 2 17.523 2 12 c 2 6.477 6.477 2 12 2 c 17.523 2 22 "
              "6.477 22 12 c h S 16 9 m 10.5 14.5 l 8 12 l S");
    EXPECT_EQ(unknown.path,
              "21.73 18 m 13.73 4 l 13.375 3.373 12.71 2.986 11.99 2.986 c 11.27 2.986 10.605 3.373 10.25 4 c "
              "2.25 18 l 1.891 18.622 1.893 19.388 2.254 20.008 c 2.616 20.628 3.282 21.006 4 21 c 20 21 l "
              "20.714 20.999 21.374 20.618 21.731 19.999 c 22.087 19.38 22.087 18.618 21.73 18 c h S 12 9 m 12 "
              "13 l S 12 17 m 12.01 17 l S");
    EXPECT_EQ(invalid.path,
              "22 12 m 22 17.523 17.523 22 12 22 c 6.477 22 2 17.523 2 12 c 2 6.477 6.477 2 12 2 c 17.523 2 22 "
              "6.477 22 12 c h S 15 9 m 9 15 l S 9 9 m 15 15 l S");
}

TEST(StatusLayersDraw, IconOps) {
    struct Case {
        Status verdict;
        sl::Point lower, upper;
        // An empty optional means that icon_ops must return nothing for this box.
        std::optional<std::string> head;  // everything before the path
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The icon is scaled by the shorter side over 24 and centred. In the 100 by 40 box the scale
    // is 40/24 = 1.6667, the left edge is (100 - 40)/2 = 30, and the y offset is the icon's top,
    // 40, because the matrix flips y. In the box from 10 20 to 40 80 the scale is 30/24 = 1.25 and
    // the top is 20 + (60 + 30)/2 = 65. Zero, negative and non-finite sizes give no operators.
    const Case cases[] = {
        {Status::Valid, {0, 0}, {100, 40}, "q\n0.1765 0.6157 0.4706 RG\n2 w\n1 J\n1 j\n1.6667 0 0 -1.6667 30 40 cm\n"},
        {Status::Unknown, {0, 0}, {24, 24}, "q\n0.902 0.5255 0.098 RG\n2 w\n1 J\n1 j\n1 0 0 -1 0 24 cm\n"},
        {Status::Invalid, {10, 20}, {40, 80}, "q\n0.8431 0.2157 0.2471 RG\n2 w\n1 J\n1 j\n1.25 0 0 -1.25 10 65 cm\n"},
        {Status::Valid, {0, 0}, {100, 0}, std::nullopt},
        {Status::Valid, {0, 0}, {0, 10}, std::nullopt},
        {Status::Valid, {0, 0}, {-5, 10}, std::nullopt},
        {Status::Valid, {0, 0}, {nan, nan}, std::nullopt},
        {Status::Valid, {0, 0}, {inf, inf}, std::nullopt},
        {Status::Valid, {0, 0}, {nan, 48}, std::nullopt},  // e is not finite
    };
    for (const auto& c : cases) {
        const auto& icon = sl::icon_of(c.verdict);
        const auto ops = sl::icon_ops(icon.path, icon.colour, c.lower, c.upper);
        // This has to be an ASSERT: if operators came back for a row without a head, the
        // comparison below would dereference an empty optional.
        ASSERT_EQ(ops.has_value(), c.head.has_value()) << c.upper[0] << " " << c.upper[1];
        if (ops) {
            EXPECT_EQ(text_of(*ops), *c.head + std::string(icon.path) + "\nQ\n");
        }
    }
}

TEST(StatusLayersDraw, HelveticaCaption) {
    struct Case {
        std::string text;
        sl::Point lower, upper;
        std::string content;
    };
    // In the 100 by 20 box the size is 12.4, which is 0.62 of the height. At width 60 the text is
    // the limit: 3% is left free on each side, so 56.4 remains, and "Signature valid" is 6.614 em
    // wide in Helvetica, giving 8.5274. The baseline is the middle of the box less 0.36 of the
    // size: 10 - 4.464 = 5.536.
    const Case cases[] = {
        {"Signature valid", {0, 0}, {100, 20},
         "BT\n/Cap 12.4 Tf\n0 g\n1 0 0 1 3 5.536 Tm\n(Signature valid) Tj\nET\n"},
        {"Signature valid", {0, 0}, {60, 20},
         "BT\n/Cap 8.5274 Tf\n0 g\n1 0 0 1 1.8 6.9301 Tm\n(Signature valid) Tj\nET\n"},
        {"a\tb", {0, 0}, {100, 20}, ""},  // placeholder, checked below
        {"", {0, 0}, {100, 20}, ""},
        {std::string(40, 'W'), {0, 0}, {20, 20}, ""},
        {"Firma v\xC3\xA1lida (ok)", {10, 10}, {110, 30}, ""},
    };
    for (const auto& c : cases) {
        const auto drawn = sl::helvetica_caption(c.text, c.lower, c.upper);
        // The font resource is checked for every row, so it must be present even when the caption
        // is empty or too wide to be drawn.
        const auto* fonts = drawn.resources.get("Font");
        ASSERT_TRUE(fonts && fonts->as_dict());
        const auto* cap = fonts->as_dict()->get("Cap");
        ASSERT_TRUE(cap && cap->as_dict());
        EXPECT_EQ(cap->as_dict()->name("BaseFont"), "Helvetica");
        EXPECT_EQ(cap->as_dict()->name("Encoding"), "WinAnsiEncoding");
        // Pins the order of the keys as well as their values: Type has to come first in the font
        // dictionary.
        EXPECT_EQ(cap->as_dict()->iter().front().first.view(), "Type");
        // The tab and "Firma" rows are matched by a fragment, so the content given in their table
        // rows is never compared. A tab must be drawn as a space.
        if (c.text == "a\tb") {
            EXPECT_NE(text_of(drawn.content).find("(a b) Tj"), std::string::npos);
        } else if (c.text.starts_with("Firma")) {
            // WinAnsi bytes, parentheses escaped.
            EXPECT_NE(text_of(drawn.content).find("(Firma v\\341lida \\(ok\\)) Tj"), std::string::npos)
                << text_of(drawn.content);
        } else {
            EXPECT_EQ(text_of(drawn.content), c.content) << c.text;
        }
    }
}

TEST(StatusLayersDraw, FaceChoice) {
    using Kind = sl::Face::Kind;
    const sl::Captions defaults{"Signature valid", "Validity unknown", "Signature invalid"};
    struct Case {
        const char* what;
        sl::StatusCaptions given;
        Kind kind;
        // True when the caller's captions are kept, false when the defaults replace them.
        bool as_given;
        bool needs_inter = false;
    };
    // One face serves all three captions. If any one of them can be drawn by neither Helvetica nor
    // Inter, all three fall back to the defaults, even those that were plain Latin: the Thai row
    // loses its "ok" and "bad" too.
    const Case cases[] = {
        {"defaults", {}, Kind::Helvetica, true},
        {"tab", {"Valid\tnow", "?", "no"}, Kind::Helvetica, true},
        {"Spanish and German", {"Firma v\xC3\xA1lida", "G\xC3\xBCltigkeit unbekannt", "Ung\xC3\xBCltig"}, Kind::Helvetica, true},
        {"Cyrillic", {"\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C", "\xD0\x9D\xD0\xB5\xD0\xB8\xD0\xB7\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xBD\xD0\xBE", "\xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0"}, Kind::Inter, true, true},
        {"Cyrillic with a character Inter lacks", {"\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C \xE1\x8F\xA3", "b", "c"}, Kind::Helvetica, false},
        {"Arabic", {"\xD8\xAA\xD9\x88\xD9\x82\xD9\x8A\xD8\xB9", "unknown", "invalid"}, Kind::Helvetica, false},
        {"Thai", {"ok", "\xE0\xB8\x81", "bad"}, Kind::Helvetica, false},
        {"Telugu", {"ok", "?", "\xE0\xB0\x85"}, Kind::Helvetica, false},
        {"Devanagari", {"\xE0\xA4\x85", "?", "bad"}, Kind::Helvetica, false},
        {"Japanese kana", {"\xE3\x81\x82", "?", "bad"}, Kind::Helvetica, false},
        {"Han", {"\xE4\xB8\xAD", "?", "bad"}, Kind::Helvetica, false},
        {"Han beside Cyrillic", {"\xD0\x9F", "\xE4\xB8\xAD", "bad"}, Kind::Helvetica, false},
    };
    for (const auto& c : cases) {
        // Skips just the row that expects Inter; the remaining rows run with or without the font.
        if (c.needs_inter && !inter_installed()) continue;
        const auto [face, drawn] = sl::choose_face(c.given);
        EXPECT_EQ(face.kind, c.kind) << c.what;
        // Choosing a face embeds nothing yet. Entries appear once verdict_caption draws with it.
        EXPECT_TRUE(face.embedded.empty()) << c.what;
        const sl::Captions given{c.given.valid, c.given.unknown, c.given.invalid};
        EXPECT_EQ(drawn, c.as_given ? given : defaults) << c.what;
    }
}

TEST(StatusLayersDraw, InterCaptionEmbedsOncePerVerdict) {
    if (!inter_installed()) GTEST_SKIP() << "fonts-inter is not installed";
    auto doc = dovel_cos::document::Document::new_empty();
    const sl::StatusCaptions given{"\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C", "",
                                   "\xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0"};
    // The face is not const here because verdict_caption records in it what has been embedded for
    // each verdict, and the later calls depend on that record.
    auto [face, captions] = sl::choose_face(given);
    ASSERT_EQ(face.kind, sl::Face::Kind::Inter);
    // Counts are compared with each other, not with a fixed number, so the test doesn't depend on
    // what a new document already holds.
    const auto before = doc.modified_objects().size();
    auto first = sl::verdict_caption(doc, face, Status::Valid, captions, {0, 0}, {120, 40});
    const auto after_first = doc.modified_objects().size();
    EXPECT_GT(after_first, before);
    auto again = sl::verdict_caption(doc, face, Status::Valid, captions, {0, 0}, {120, 40});
    EXPECT_EQ(doc.modified_objects().size(), after_first);  // embedded once
    EXPECT_EQ(text_of(first.content), text_of(again.content));
    const std::string content = text_of(first.content);
    // ActualText is the caption in UTF-16BE after the FEFF byte order mark, so the text can still
    // be extracted although the glyph codes drawn are not character codes.
    EXPECT_TRUE(content.starts_with("/Span <</ActualText <FEFF041F043E0434043F04380441044C>>> BDC\n")) << content;
    EXPECT_NE(content.find("0 g\nBT\n/Cap "), std::string::npos);
    // The caption has seven different letters, and its glyphs are numbered from 1 in the embedded
    // font. Codes 0001 and 0007 must therefore appear, and 0008 must not.
    EXPECT_NE(content.find("<0001> Tj\nET\n"), std::string::npos);
    EXPECT_NE(content.find("<0007> Tj\nET\n"), std::string::npos);
    EXPECT_EQ(content.find("<0008>"), std::string::npos);
    EXPECT_TRUE(content.ends_with("ET\nEMC\n"));
    const auto* cap = first.resources.get("Font")->as_dict()->get("Cap");
    ASSERT_TRUE(cap);
    // The embedded font is referred to as an indirect object, unlike the Helvetica dictionary,
    // which stands directly in the resources.
    EXPECT_TRUE(cap->as_ref().has_value());

    // The empty caption shapes to nothing: its default, in Helvetica, from
    // then on.
    auto unknown = sl::verdict_caption(doc, face, Status::Unknown, captions, {0, 0}, {120, 40});
    EXPECT_NE(text_of(unknown.content).find("(Validity unknown) Tj"), std::string::npos);
    ASSERT_TRUE(face.embedded.contains(Status::Unknown));
    // The entry exists but holds no value, which records that this verdict was tried and has no
    // embedded font.
    EXPECT_FALSE(face.embedded.at(Status::Unknown).has_value());
    // Too small a box draws nothing, but gives the resources.
    auto tiny = sl::verdict_caption(doc, face, Status::Invalid, captions, {0, 0}, {4, 1});
    EXPECT_TRUE(tiny.content.empty());
    EXPECT_TRUE(tiny.resources.contains("Font"));
}

}  // namespace status_layers_draw_test
