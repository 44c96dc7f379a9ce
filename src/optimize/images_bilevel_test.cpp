// Black-and-white images: which images count, their new colour space and
// /Decode, the codings each setting allows, exact area averaging and the
// palette reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/image_budget.h"
#include "cos/writer.h"
#include "filters/ccitt.h"
#include "filters/encode.h"
#include "filters/jbig2/encode.h"
#include "optimize/images.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize::images {
namespace bilevel_test {

using namespace fixture;
using dovel_cos::budget::ImageBudget;

// Stands for an unknown resolution, and is the default in `run`. Although infinity is greater than
// the 450 threshold, the tests expect such an image to keep its size, so it must not count as due
// for downsampling.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Uses EXPECT, not ASSERT, because a fatal gtest assertion needs a function returning void. If
// coding fails the test is marked failed, and the empty vector lets it carry on without reading an
// unset optional.
std::vector<std::uint8_t> flate(const std::vector<std::uint8_t>& data) {
    auto out = dovel_filters::encode(dovel_filters::Filter::Flate, {}, data);
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint8_t>{};
}

// A width x height picture of text-like black strokes on white: sample
// value `on` where a stroke is, `off` elsewhere, `comps` bytes per pixel.
std::vector<std::uint8_t> strokes(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> on,
                                  std::vector<std::uint8_t> off) {
    // `on` and `off` must have the same length, since that length is the number of bytes per
    // pixel; callers index the result as a grid of equal pixels.
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{width} * height * on.size());
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Vertical bars 6 pixels wide repeat each 24 columns and break off for 10 rows in each
            // 30; full-width bars 4 rows high repeat each 34 rows. So x = 26, y = 12 is ink (26 /
            // 6 = 4, 4 % 4 = 0), while x = 26, y = 25 is not.
            const bool ink = ((x / 6) % 4 == 0 && (y / 10) % 3 != 2) || (y % 34 < 4);
            const auto& v = ink ? on : off;
            out.insert(out.end(), v.begin(), v.end());
        }
    return out;
}

// The same picture as packed one-bit rows, 1 for strokes.
std::vector<std::uint8_t> packed(std::uint32_t width, std::uint32_t height) {
    // One byte per pixel first, so the shape of the picture stays defined in `strokes` alone and
    // the packed form can't drift from it.
    auto bytes = strokes(width, height, {1}, {0});
    // Rows start on a byte boundary: 400 pixels take 50 bytes, 1001 would take 126. The zero fill
    // leaves any padding bits at the end of a row clear. Within a byte the leftmost pixel is the
    // highest bit, so x = 10 sets mask 0x20 in byte 1 of its row.
    std::vector<std::uint8_t> out(((width + 7) / 8) * height, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (bytes[std::size_t{y} * width + x]) out[y * ((width + 7) / 8) + x / 8] |= 0x80u >> (x % 8);
    return out;
}

// 4-bit samples of the stroke picture, index 1 for strokes.
std::vector<std::uint8_t> nibbles(std::uint32_t width, std::uint32_t height) {
    auto bytes = strokes(width, height, {1}, {0});
    // An odd width rounds up to a whole byte, so rows never share one. Even columns go to the high
    // four bits and odd columns to the low four: two neighbouring stroke pixels give 0x11.
    const std::uint32_t stride = (width + 1) / 2;
    std::vector<std::uint8_t> out(std::size_t{stride} * height, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            out[y * stride + x / 2] |= static_cast<std::uint8_t>(bytes[std::size_t{y} * width + x] << (x % 2 ? 0 : 4));
    return out;
}

// The defaults aim at 300 ppi and downsample above 450. An image at 600 is therefore due and
// shrinks by 300 / 600, to half its width; images at 300, 400 or exactly 450 are not due.
MonoSettings settings(MonoCompression c, double ppi = 300, double above = 450, bool downsample = true) {
    return MonoSettings{ppi, above, c, downsample};
}

// Builds a fresh budget for each call, so what one case decodes can't use up the allowance of the
// next. A test that needs a budget in a given state has to call `mono` directly.
std::optional<Bilevel> run(const Doc& d, const Stream& s, MonoSettings m, double res = kInf, bool bound = false) {
    ImageBudget budget(d.doc);
    return mono(d.doc, s, res, bound, m, budget);
}

// Gives the dictionary in the writer's own form, without spaces between entries, so expected
// strings must be spelled the same way, as in `<</K -1/Columns 200`.
std::string dict_text(const Dict& d) {
    std::vector<std::uint8_t> out;
    dovel_cos::writer::serialize(Object(d), out);
    return {out.begin(), out.end()};
}

TEST(Bilevel, DeeperImagesBecomeOneBit) {
    Doc d;
    d.put(7, "<< /N 1 >>");
    auto grey = strokes(200, 100, {0}, {255});
    auto grey_off = grey;
    // Row 25, column 0, a white pixel. A single sample that is neither 0 nor 255 must stop the
    // conversion of the whole image.
    grey_off[5000] = 254;
    auto rgb = strokes(200, 100, {0, 0, 0}, {255, 255, 255});
    auto rgb_off = rgb;
    // Byte 301 is the green component of pixel 100 in the first row, which lies on a full-width
    // bar. The pixel turns from black into (0, 254, 0), so one component out of line is enough to
    // refuse.
    rgb_off[301] = 254;
    auto idx = nibbles(200, 100);
    struct Case {
        const char* dict;
        std::vector<std::uint8_t> data;
        // The new dictionary's keys as written, or empty for no result.
        const char* expected;
    };
    const std::string gray = "/Type /XObject /Subtype /Image /Width 200 /Height 100 /BitsPerComponent 8 ";
    // RGB becomes DeviceGray, so its three /Decode pairs must collapse into one: three equal pairs
    // [1 0.5] leave a single [1 0.5], while a differing third pair has no one-component form and
    // refuses. A one-component space is kept as written, and so is its numeric /Decode, even with
    // an odd count of numbers. Names in /Decode, a colour-key /Mask on RGB, or /ImageMask on 8-bit
    // data give no result.
    const std::vector<Case> cases = {
        {"/ColorSpace /DeviceGray", grey, "/ColorSpace /DeviceGray"},
        {"/ColorSpace /DeviceGray", grey_off, nullptr},
        {"/ColorSpace /DeviceGray /Decode [1 0]", grey, "/ColorSpace /DeviceGray /Decode [1 0]"},
        {"/ColorSpace [/CalGray << >>]", grey, "/ColorSpace [/CalGray << >>]"},
        {"/ColorSpace /DeviceRGB", rgb, "/ColorSpace /DeviceGray"},
        {"/ColorSpace /DeviceRGB", rgb_off, nullptr},
        {"/ColorSpace /DeviceRGB /Decode [0 1 0 1 0 1]", rgb, "/ColorSpace /DeviceGray /Decode [0 1]"},
        {"/ColorSpace /DeviceRGB /Decode [1 0.5 1 0.5 1 0.5]", rgb, "/ColorSpace /DeviceGray /Decode [1 0.5]"},
        {"/ColorSpace /DeviceRGB /Decode [0 1 0 1 1 0]", rgb, nullptr},
        {"/ColorSpace /DeviceRGB /Mask [0 0 0 0 0 0]", rgb, nullptr},
        {"/ColorSpace /DeviceGray /Decode [0 1 0]", grey, "/ColorSpace /DeviceGray /Decode [0 1 0]"},
        {"/ColorSpace /DeviceGray /Decode [/A /B]", grey, nullptr},
        {"/ColorSpace /DeviceCMYK", grey, nullptr},
        {"/ColorSpace /DeviceGray /ImageMask true", grey, nullptr},
    };
    for (const auto& c : cases) {
        auto s = stream("<< " + gray + c.dict + " /Filter /FlateDecode >>", flate(c.data));
        auto got = run(d, s, settings(MonoCompression::ccitt_g4));
        if (c.expected == nullptr) {
            EXPECT_FALSE(got) << c.dict;
            continue;
        }
        ASSERT_TRUE(got) << c.dict;
        const Dict& out = got->image.dict;
        EXPECT_EQ(out.int_("BitsPerComponent"), 1) << c.dict;
        EXPECT_EQ(out.int_("Width"), 200);
        EXPECT_EQ(out.name("Subtype"), "Image");
        const Dict want = parse_dict(std::string("<< ") + c.expected + " >>");
        // Compares just the keys named in `expected`, as parsed objects, so spacing and key order
        // don't matter. A key that shouldn't be there goes unnoticed in this loop, which is why
        // /Decode gets its own check below.
        for (const auto& [key, value] : want) {
            ASSERT_NE(out.get(key), nullptr) << c.dict << " " << key;
            EXPECT_EQ(*out.get(key), value) << c.dict << " " << key;
        }
        if (!want.contains("Decode")) {
            EXPECT_FALSE(out.contains("Decode")) << c.dict;
        }
        // The resolution is unknown here, so nothing may be resampled, and under the Group 4
        // setting no bitmap is handed back.
        EXPECT_FALSE(got->resampled);
        EXPECT_FALSE(got->bitmap);
    }
    // Indexed: the palette stays; /Decode [0 15] goes, [0 7] refuses.
    const std::string indexed = "<< /Width 200 /Height 100 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 1 "
                                "<000000FFFFFF>] /Filter /FlateDecode ";
    // The samples are 0 and 1 only and the palette has two entries, so the 4-bit indices fit in
    // one bit with their meaning unchanged.
    auto plain = run(d, stream(indexed + ">>", flate(idx)), settings(MonoCompression::ccitt_g4));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->image.dict.int_("BitsPerComponent"), 1);
    EXPECT_EQ(dict_text(Dict(plain->image.dict)).find("/Decode"), std::string::npos);
    // [0 15] is the default for 4-bit indices and means the same as no /Decode. It must go,
    // because at one bit the default is [0 1], and a kept [0 15] would send sample 1 to index 15.
    // [0 7] isn't the default: it maps sample 1 to 7 / 15 rather than to index 1.
    auto full = run(d, stream(indexed + "/Decode [0 15] >>", flate(idx)), settings(MonoCompression::ccitt_g4));
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->image.dict.contains("Decode"));
    EXPECT_TRUE(full->image.dict.get("ColorSpace")->as_array());
    EXPECT_FALSE(run(d, stream(indexed + "/Decode [0 7] >>", flate(idx)), settings(MonoCompression::ccitt_g4)));
    auto idx_off = idx;
    // Byte 10 holds pixels 20 and 21 of the first row, now 2 and 1 instead of 1 and 1. Index 2
    // can't be told by one bit.
    idx_off[10] = 0x21;
    EXPECT_FALSE(run(d, stream(indexed + ">>", flate(idx_off)), settings(MonoCompression::ccitt_g4)));
    // Colour-bound RGB stays; retain never converts.
    auto rgb_stream = stream("<< " + gray + "/ColorSpace /DeviceRGB /Filter /FlateDecode >>", flate(rgb));
    EXPECT_FALSE(run(d, rgb_stream, settings(MonoCompression::ccitt_g4), kInf, true));
    auto grey_stream = stream("<< " + gray + "/ColorSpace /DeviceGray /Filter /FlateDecode >>", flate(grey));
    EXPECT_FALSE(run(d, grey_stream, settings(MonoCompression::retain)));
}

TEST(Bilevel, CodingsPerSetting) {
    Doc d;
    const auto bits = packed(400, 300);
    // Both coders get the same bits, so the sources below differ in their coding and not in the
    // picture.
    auto g4 = dovel_filters::ccitt::encode_g4(bits, 400, 300);
    ASSERT_TRUE(g4);
    auto jb = dovel_filters::jbig2::encode_jbig2(bits, 400, 300);
    ASSERT_TRUE(jb);
    // An image mask has one bit per sample, so these dictionaries need neither /BitsPerComponent
    // nor a colour space.
    const std::string base = "<< /Type /XObject /Subtype /Image /Width 400 /Height 300 /ImageMask true ";
    const Stream g4_stream =
        stream(base + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 400 /Rows 300 >> >>", *g4);
    const Stream jb_stream = stream(base + "/Filter /JBIG2Decode >>", *jb);
    const Stream plain = stream(base + ">>", bits);
    const Stream grey = stream("<< /Width 400 /Height 300 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter "
                               "/FlateDecode >>",
                               flate(strokes(400, 300, {255}, {0})));
    struct Case {
        const char* name;
        // A reference, so the streams above must outlive the table; don't build one inside a case.
        const Stream& image;
        MonoCompression c;
        double res;
        const char* filter;  // the filters allowed; nullptr: no result
        bool resampled;
    };
    // The resolutions sit around the 450 threshold: 300 and 400 are not due, 600 is. Under Group
    // 4, a source already in Group 4 or JBIG2 gives a result only when it is due. Under jbig2, a
    // Group 4 source is recoded even at its own size. Retain acts only on one-bit images that are
    // due and keeps the kind of coding: Group 4 stays Group 4, JBIG2 stays JBIG2, and uncoded bits
    // become Flate. Grey gets nothing from it, even at 600.
    const std::vector<Case> cases = {
        {"g4 source not due", g4_stream, MonoCompression::ccitt_g4, 300, nullptr, false},
        {"g4 source unknown res", g4_stream, MonoCompression::ccitt_g4, kInf, nullptr, false},
        {"jbig2 source not due", jb_stream, MonoCompression::ccitt_g4, 400, nullptr, false},
        {"g4 source due", g4_stream, MonoCompression::ccitt_g4, 600, "CCITTFaxDecode FlateDecode", true},
        {"plain mask to g4", plain, MonoCompression::ccitt_g4, kInf, "CCITTFaxDecode", false},
        {"plain mask to jbig2", plain, MonoCompression::jbig2, kInf, "JBIG2Decode", false},
        {"g4 source to jbig2", g4_stream, MonoCompression::jbig2, kInf, "JBIG2Decode", false},
        {"retain plain", plain, MonoCompression::retain, 600, "FlateDecode", true},
        {"retain g4 due", g4_stream, MonoCompression::retain, 600, "CCITTFaxDecode", true},
        {"retain g4 not due", g4_stream, MonoCompression::retain, 400, nullptr, false},
        {"retain jbig2 due", jb_stream, MonoCompression::retain, 600, "JBIG2Decode", true},
        {"grey to g4", grey, MonoCompression::ccitt_g4, kInf, "CCITTFaxDecode FlateDecode", false},
        {"grey under retain", grey, MonoCompression::retain, 600, nullptr, false},
    };
    for (const auto& c : cases) {
        auto got = run(d, c.image, settings(c.c), c.res);
        if (c.filter == nullptr) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        // The filter found is looked up as a substring of the allowed list, so a space-separated
        // list accepts either coder. A missing /Filter turns into "none", which is in no list and
        // fails the check.
        const std::string filter(got->image.dict.name("Filter").value_or("none"));
        EXPECT_NE(std::string(c.filter).find(filter), std::string::npos) << c.name << " " << filter;
        EXPECT_EQ(got->resampled, c.resampled) << c.name;
        const auto w = got->image.dict.int_("Width");
        EXPECT_EQ(w, c.resampled ? 200 : 400) << c.name;
        // The bitmap depends on the setting, not on the filter: a JBIG2 source that is downsampled
        // under retain comes back as JBIG2Decode but without a bitmap.
        EXPECT_EQ(got->bitmap.has_value(), c.c == MonoCompression::jbig2) << c.name;
        // /Columns and /Rows must follow the new size, or a decoder would read rows of the wrong
        // length. The 400 x 300 source at 600 ppi must say 200 and 150, not what its old
        // /DecodeParms said.
        if (got->image.dict.name("Filter") == "CCITTFaxDecode") {
            const Dict* parms = got->image.dict.get("DecodeParms")->as_dict();
            ASSERT_NE(parms, nullptr);
            EXPECT_EQ(dict_text(*parms), "<</K -1/Columns " + std::to_string(*w) + "/Rows " +
                                             std::to_string(got->image.dict.int_("Height").value_or(0)) + ">>");
        }
    }
    // Never Group 4 under jbig2: a picture Group 4 codes best still gets JBIG2 or Flate.
    auto g = run(d, grey, settings(MonoCompression::jbig2));
    ASSERT_TRUE(g);
    EXPECT_NE(g->image.dict.name("Filter"), "CCITTFaxDecode");
}

TEST(Bilevel, ReplacementMustBeShorter) {
    Doc d;
    const auto bits = packed(400, 300);
    const Stream plain = stream("<< /Width 400 /Height 300 /ImageMask true >>", bits);
    // The source is 50 * 300 = 15,000 uncoded bytes, which leaves JBIG2 ample room to be shorter.
    auto first = run(d, plain, settings(MonoCompression::jbig2));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->image.dict.name("Filter"), "JBIG2Decode");
    // Coding the result again gives exactly the same length: nothing.
    EXPECT_FALSE(run(d, first->image, settings(MonoCompression::jbig2)));
    // A winner that is Flate carries no bitmap.
    std::vector<std::uint8_t> white(((64 + 7) / 8) * 64, 0xFF);
    const Stream flat = stream("<< /Width 64 /Height 64 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                               std::vector<std::uint8_t>(64 * 64, 255));
    // Which coder wins on a blank 64 x 64 picture is left open. The test fixes just the link
    // between the two outputs: a bitmap with JBIG2, none with Flate.
    auto got = run(d, flat, settings(MonoCompression::jbig2));
    ASSERT_TRUE(got);
    if (got->image.dict.name("Filter") == "FlateDecode") EXPECT_FALSE(got->bitmap);
    else EXPECT_TRUE(got->bitmap);
}

TEST(Bilevel, DownsamplingWhenDue) {
    Doc d;
    const auto bits = packed(1000, 1000);
    const std::string base = "<< /Width 1000 /Height 1000 /ImageMask true ";
    struct Case {
        const char* extra;
        double res;
        MonoSettings m;
        std::int64_t width;
    };
    // Each row after the first takes away one condition for halving the width: a resolution above
    // 450 (exactly 450 is not enough), a known resolution, downsampling switched on, no /SMask,
    // and a /Decode that makes one of the two values darker. With [0.5 0.5] both paint the same,
    // so a tie could not be settled. The image is still recoded in these cases, at 1000 wide.
    const std::vector<Case> cases = {
        {"", 600, settings(MonoCompression::ccitt_g4), 500},
        {"", 450, settings(MonoCompression::ccitt_g4), 1000},
        {"", kInf, settings(MonoCompression::ccitt_g4), 1000},
        {"", 600, settings(MonoCompression::ccitt_g4, 300, 450, false), 1000},
        {"/SMask 9 0 R ", 600, settings(MonoCompression::ccitt_g4), 1000},
        {"/Decode [0.5 0.5] ", 600, settings(MonoCompression::ccitt_g4), 1000},
    };
    for (const auto& c : cases) {
        auto got = run(d, stream(base + c.extra + ">>", bits), c.m, c.res);
        ASSERT_TRUE(got) << c.extra << c.res;
        EXPECT_EQ(got->image.dict.int_("Width"), c.width) << c.extra << c.res;
        EXPECT_EQ(got->resampled, c.width != 1000);
    }
    // Colour-bound images keep their size.
    auto bound = run(d, stream(base + ">>", bits), settings(MonoCompression::ccitt_g4), 600, true);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->image.dict.int_("Width"), 1000);
    // Sizes out of range give nothing.
    for (const char* bad : {"<< /Width 0 /Height 10 /ImageMask true >>", "<< /Width -8 /Height 10 /ImageMask true >>",
                            "<< /Width 8 /Height 10 >>", "<< /Width 8 /Height 4294967296 /ImageMask true >>"})
        EXPECT_FALSE(run(d, stream(bad, bits), settings(MonoCompression::ccitt_g4))) << bad;
    // Two very wide rows: 1,048,576 samples are downsampled (and then
    // only Flate takes the width); one more is not, and no coder takes it.
    std::vector<std::uint8_t> rows((kMaxDownsampleWidth + 7) / 8 * 2, 0);
    // Sets sample 24 of the first row, so the picture isn't uniform.
    rows[3] = 0x80;
    auto w = run(d, stream("<< /Width 1048576 /Height 2 /ImageMask true >>", rows), settings(MonoCompression::ccitt_g4),
                 6000);
    ASSERT_TRUE(w);
    // 1,048,576 * 300 / 6000 = 52,428.8, which comes out as 52,429 rather than being cut down.
    EXPECT_EQ(w->image.dict.int_("Width"), 52429);
    EXPECT_TRUE(w->resampled);
    EXPECT_FALSE(run(d, stream("<< /Width 1048577 /Height 2 /ImageMask true >>", rows),
                     settings(MonoCompression::ccitt_g4), 6000));
}

TEST(Bilevel, AreaAverage) {
    // 4 x 2 halved: the left block all 1, the right block two 1 bits of four.
    const std::vector<std::uint8_t> bits = {0xE0, 0xD0};
    // The rows are 1110 and 1101. The left 2 x 2 block is solid; the right one holds 10 over 01, a
    // tie. A tie goes to the dark value, which the last argument says is 1 or 0, hence 11 here and
    // 10 in the next call. One mixed pixel of two is exactly half, which is still accepted.
    auto dark = area_average(bits, 4, 2, 2, 1, true);
    ASSERT_TRUE(dark);
    EXPECT_EQ((*dark)[0], 0xC0);
    auto light = area_average(bits, 4, 2, 2, 1, false);
    ASSERT_TRUE(light);
    EXPECT_EQ((*light)[0], 0x80);
    // A checkerboard: every output pixel mixed.
    const std::vector<std::uint8_t> checker = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    // Each 2 x 2 block has two ones and two zeros, so all 16 output pixels are mixed and the
    // result would be mere tie-breaking.
    EXPECT_FALSE(area_average(checker, 8, 8, 4, 4, true));
    // Uneven factors: 3 x 3 to 2 x 2 of a solid bitmap stays solid, and
    // ones covering one third of a column are outvoted.
    auto solid = area_average(std::vector<std::uint8_t>{0xE0, 0xE0, 0xE0}, 3, 3, 2, 2, false);
    ASSERT_TRUE(solid);
    EXPECT_EQ(*solid, (std::vector<std::uint8_t>{0xC0, 0xC0}));
    // The left output pixel covers 3 x 2 samples, of which column 0 gives two ones: 2 of 6 is no
    // tie, so it becomes 0 although 1 is the dark value.
    auto thin = area_average(std::vector<std::uint8_t>{0x80, 0x80}, 6, 2, 2, 1, true);
    ASSERT_TRUE(thin);
    EXPECT_EQ(*thin, (std::vector<std::uint8_t>{0x00}));
    // Both of two output pixels mixed: more than half, discarded.
    EXPECT_FALSE(area_average(std::vector<std::uint8_t>{0x84, 0x84}, 6, 2, 2, 1, true));
    // Larger or empty targets are refused.
    EXPECT_FALSE(area_average(bits, 4, 2, 8, 1, true));
    // A zero target would leave no area to divide by. The next call passes one byte where two rows
    // of four pixels need two.
    EXPECT_FALSE(area_average(bits, 4, 2, 0, 1, true));
    EXPECT_FALSE(area_average(std::vector<std::uint8_t>{0xE0}, 4, 2, 2, 1, true));
    // The discarded checkerboard keeps the image at its size in `mono`.
    Doc d;
    std::vector<std::uint8_t> board(64 * 64 / 8);
    // Alternating rows of 0xAA and 0x55 make a one-pixel checkerboard. At 600 ppi it is due for 32
    // x 32, where all blocks would be mixed, so `mono` must fall back to coding the original bits.
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 8; ++x) board[y * 8 + x] = y % 2 ? 0x55 : 0xAA;
    auto kept = run(d, stream("<< /Width 64 /Height 64 /ImageMask true >>", board), settings(MonoCompression::jbig2),
                    600);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->image.dict.int_("Width"), 64);
    EXPECT_FALSE(kept->resampled);
}

TEST(Bilevel, DarkValue) {
    Doc d;
    // The explicit length is needed: the text starts with a zero byte, and without it the string
    // would end there and be empty.
    d.put_stream(5, "<< >>", std::string("\x00\x00\x00\xFF\xFF\xFF", 6));
    d.put_stream(6, "<< >>", std::string(16385, 'x'));
    d.put(7, "[0 1]");
    struct Case {
        const char* dict;
        std::optional<bool> expected;
    };
    // The answer is whether sample 1 paints darker than sample 0, and nullopt where that can't be
    // told: equal colours, a palette too short for an index, a malformed /Decode or a space that
    // isn't handled. With [3 -2] on a four-entry palette, sample 0 reads entry 3, white, and
    // sample 1 gives -2, which is clamped to entry 0, black, so the answer is true. The same
    // /Decode on two entries has no entry 3 to read.
    const std::vector<Case> cases = {
        {"<< /ImageMask true >>", false},
        {"<< /ImageMask true /Decode [1 0] >>", true},
        {"<< /ImageMask true /Decode 7 0 R >>", false},
        {"<< /ColorSpace /DeviceGray >>", false},
        {"<< /ColorSpace /G /Decode [1 0] >>", true},
        {"<< /ColorSpace /DeviceGray /Decode [0.5 0.5] >>", std::nullopt},
        {"<< /ColorSpace /DeviceGray /Decode [0 1 0] >>", std::nullopt},
        {"<< /ColorSpace /DeviceGray /Mask [0 0] >>", std::nullopt},
        {"<< >>", std::nullopt},
        {"<< /ColorSpace /CalGray >>", std::nullopt},
        {"<< /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>", false},
        {"<< /ColorSpace [/Indexed /DeviceRGB 1 <FFFFFF000000>] >>", true},
        {"<< /ColorSpace [/Indexed /DeviceGray 1 <FF00>] >>", true},
        {"<< /ColorSpace [/Indexed [/DeviceRGB] 1 5 0 R] >>", false},
        {"<< /ColorSpace [/Indexed /DeviceRGB 1 6 0 R] >>", std::nullopt},
        {"<< /ColorSpace [/Indexed /DeviceRGB 1 <000000000000>] >>", std::nullopt},
        {"<< /ColorSpace [/Indexed /DeviceRGB 1 <000000>] >>", std::nullopt},
        {"<< /ColorSpace [/I /DeviceRGB 1 <000000FFFFFF>] >>", std::nullopt},
        {"<< /ColorSpace [/Indexed /DeviceRGB 256 <000000FFFFFF>] >>", std::nullopt},
        {"<< /ColorSpace [/Indexed /DeviceCMYK 1 <0000000000000000>] >>", std::nullopt},
        {"<< /ColorSpace [/Indexed /DeviceRGB 3 <000000FFFFFF000000FFFFFF>] /Decode [3 -2] >>", true},
        {"<< /ColorSpace [/Indexed /DeviceRGB 3 <000000FFFFFF>] /Decode [3 -2] >>", std::nullopt},
    };
    // Compares optionals, so "can't tell" and `false` stay distinct; a caller must not treat
    // nullopt as 0 being dark.
    for (const auto& c : cases) EXPECT_EQ(dark_is_one(d.doc, parse_dict(c.dict)), c.expected) << c.dict;
}

TEST(Bilevel, OneComponent) {
    Doc d;
    d.put_stream(5, "<< /N 1 >>", "icc");
    d.put_stream(6, "<< /N 3 >>", "icc");
    // /N written as a real number must count the same as the integer 1.
    d.put_stream(7, "<< /N 1.0 >>", "icc");
    d.put(8, "/DeviceGray");
    struct Case {
        const char* space;
        bool expected;
    };
    // The count comes from a different place per family: DeviceN from the length of its name list,
    // ICCBased from /N in the profile's stream, while Indexed, Separation and CalGray have one by
    // definition. Arrays cut short give false rather than a guess. The short form /I is accepted
    // here, though `dark_is_one` gives no answer for it.
    const std::vector<Case> cases = {
        {"/DeviceGray", true},          {"/G", true},
        {"8 0 R", true},                {"/DeviceRGB", false},
        {"[/Indexed /DeviceRGB 1 <>]", true}, {"[/I /DeviceRGB 1 <>]", true},
        {"[/CalGray << >>]", true},     {"[/Separation /Spot /DeviceCMYK 1 0 R]", true},
        {"[/DeviceN [/A] /DeviceCMYK 1 0 R]", true}, {"[/DeviceN [/A /B] /DeviceCMYK 1 0 R]", false},
        {"[/DeviceN]", false},          {"[/ICCBased 5 0 R]", true},
        {"[/ICCBased 7 0 R]", true},    {"[/ICCBased 6 0 R]", false},
        {"[/ICCBased]", false},         {"[/DeviceGray]", false},
        {"[]", false},                  {"[/CalRGB << >>]", false},
        {"[/Lab << >>]", false},        {"/Pattern", false},
    };
    for (const auto& c : cases) EXPECT_EQ(one_component(d.doc, parse(c.space)), c.expected) << c.space;
}

TEST(Bilevel, PackedRows) {
    // The classifier decides one pixel from its unpacked samples. A single Undecidable makes
    // `packed_rows` give up on the whole image.
    auto grey = [](const std::uint8_t* p) {
        return p[0] == 0 ? Bit::Zero : p[0] == 255 ? Bit::One : Bit::Undecidable;
    };
    // Two rows of three pixels with a stride of four. The 9 is row padding and would be
    // undecidable if read, so success shows that padding is skipped. The first row is 1 0 1, or
    // 0xA0; the second is 0 0 1, or 0x20.
    const std::vector<std::uint8_t> two_rows = {255, 0, 255, 9, 0, 0, 255, 9};
    auto got = packed_rows(two_rows, 4, 3, 2, Packing{1, 8, grey});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<std::uint8_t>{0xA0, 0x20}));
    // The stride below the row, short data, bad layouts, an undecidable pixel.
    EXPECT_FALSE(packed_rows(two_rows, 2, 3, 2, Packing{1, 8, grey}));
    // Three rows at a stride of four need 12 bytes and there are 8. The two calls after it ask for
    // layouts that aren't supported: two components of 4 bits, and 3-bit samples.
    EXPECT_FALSE(packed_rows(two_rows, 4, 3, 3, Packing{1, 8, grey}));
    EXPECT_FALSE(packed_rows(two_rows, 4, 3, 2, Packing{2, 4, grey}));
    EXPECT_FALSE(packed_rows(two_rows, 4, 3, 2, Packing{1, 3, grey}));
    // A width of four takes in the 9, so the pixel itself is at fault here and not the layout.
    EXPECT_FALSE(packed_rows(two_rows, 4, 4, 2, Packing{1, 8, grey}));
    // 2-bit samples, most significant first.
    auto index = [](const std::uint8_t* p) { return p[0] == 0 ? Bit::Zero : p[0] == 1 ? Bit::One : Bit::Undecidable; };
    // 0x14 is 00 01 01 00, so the three pixels are 0, 1, 1 and pack to 0x60; the fourth pair lies
    // past the width. In 0x18 the third sample is 2, which the classifier can't place.
    auto two = packed_rows(std::vector<std::uint8_t>{0x14}, 1, 3, 1, Packing{1, 2, index});
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (std::vector<std::uint8_t>{0x60}));
    EXPECT_FALSE(packed_rows(std::vector<std::uint8_t>{0x18}, 1, 3, 1, Packing{1, 2, index}));
}

TEST(Bilevel, Lightness) {
    Doc d;
    // The same six bytes as the hex palette in the table, but Flate-coded, so the stream case
    // passes only if the palette is decoded before it is read.
    d.put_stream(5, "<< /Filter /FlateDecode >>", flate({10, 20, 30, 40, 50, 60}));
    // Returns a copy of the array, because the parsed object it belongs to ends with the lambda.
    const auto elements = [](const char* text) {
        Object o = parse(text);
        return *o.as_array();
    };
    struct Case {
        const char* space;
        std::uint64_t index;
        std::optional<std::uint32_t> expected;
    };
    // The weights 299, 587 and 114 add up to 1000, so grey and RGB share one scale: RGB entry 1 is
    // 11,960 + 29,350 + 6,840 = 48,150, and grey 20 is 20,000. An index past the palette, the
    // short base name /RGB, and a missing or non-string palette give nothing.
    const std::vector<Case> cases = {
        {"[/Indexed /DeviceRGB 1 <0A141E28323C>]", 1, 299 * 40 + 587 * 50 + 114 * 60},
        {"[/Indexed /DeviceRGB 1 5 0 R]", 0, 299 * 10 + 587 * 20 + 114 * 30},
        {"[/Indexed /DeviceGray 1 <0A14>]", 1, 20000},
        {"[/Indexed /DeviceGray 1 <0A14>]", 2, std::nullopt},
        {"[/Indexed /RGB 1 <0A141E28323C>]", 0, std::nullopt},
        {"[/Indexed /DeviceRGB 1]", 0, std::nullopt},
        {"[/Indexed /DeviceRGB 1 42]", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lightness(d.doc, elements(c.space), c.index), c.expected) << c.space;
    // A string palette longer than 4,096 bytes is not read.
    dovel_cos::object::Array big = elements("[/Indexed /DeviceGray 1]");
    // Appended by hand as the fourth element, where the palette belongs. Index 0 lies well inside
    // it, so the length of 4,097 alone must cause the refusal.
    big.push_back(Object(dovel_cos::object::PdfString(std::vector<std::uint8_t>(4097, 7))));
    EXPECT_FALSE(lightness(d.doc, big, 0));
}

TEST(Bilevel, OneBitSourcesDecodeWithinTheirLimits) {
    Doc d;
    // Fewer rows than the height: nothing; exactly enough: a result.
    const auto bits = packed(400, 300);
    // 50 bytes are exactly one row of 400 pixels, so 299 full rows remain.
    std::vector<std::uint8_t> short_bits(bits.begin(), bits.end() - 50);
    EXPECT_FALSE(run(d, stream("<< /Width 400 /Height 300 /ImageMask true >>", short_bits),
                     settings(MonoCompression::ccitt_g4)));
    // CCITT data that lies about its rows gives nothing.
    auto g4 = dovel_filters::ccitt::encode_g4(bits, 400, 300);
    ASSERT_TRUE(g4);
    EXPECT_FALSE(run(d,
                     stream("<< /Width 400 /Height 600 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                            "/Columns 400 /Rows 600 >> >>",
                            *g4),
                     settings(MonoCompression::jbig2)));
    // A 1-bit image in a grey space is a 1-bit source; in RGB it is nothing.
    EXPECT_TRUE(run(d, stream("<< /Width 400 /Height 300 /BitsPerComponent 1 /ColorSpace /DeviceGray >>", bits),
                    settings(MonoCompression::ccitt_g4)));
    // The same bits as the accepted grey image: one bit per component in RGB means three bits per
    // pixel, which isn't a bilevel source.
    EXPECT_FALSE(run(d, stream("<< /Width 400 /Height 300 /BitsPerComponent 1 /ColorSpace /DeviceRGB >>", bits),
                     settings(MonoCompression::ccitt_g4)));
    // Width 2^31 of one row: past the packed limit before any decoding.
    EXPECT_FALSE(run(d, stream("<< /Width 2147483648 /Height 1 /ImageMask true >>", bits),
                     settings(MonoCompression::ccitt_g4)));
    // A spent budget refuses and counts.
    ImageBudget spent(d.doc);
    // Set to zero before any decoding. The image is Flate-coded so that reading it has to draw on
    // the budget, and `mono` is called directly because `run` would bring its own.
    spent.remaining = 0;
    const Stream flated = stream("<< /Width 400 /Height 300 /ImageMask true /Filter /FlateDecode >>", flate(bits));
    EXPECT_FALSE(mono(d.doc, flated, kInf, false, settings(MonoCompression::ccitt_g4), spent));
    // The refusal is counted once, so a caller can tell a spent budget from an image that simply
    // didn't qualify.
    EXPECT_EQ(spent.refused, 1u);
}

}  // namespace bilevel_test
}  // namespace dovel_optimize::images
