// Image samples: colour spaces, filter chains, /Decode, the JPEG colour
// question, decoding within the limits and the budget; and JPEG encoding
// with its fixed tables and markers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/image_budget.h"
#include "filters/encode.h"
#include "optimize/images.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize::images {
namespace {

using namespace fixture;

// components answers with the sample count, 1 or 3, or nothing for a space whose samples can't be
// used directly. Four-component spaces and Indexed, Lab, Separation and Pattern therefore give
// nullopt rather than a count, and a caller has to treat that as a refusal.
TEST(ImageSamples, Components) {
    Doc d;
    d.put_stream(5, "<< /N 3 >>", "icc");
    d.put_stream(6, "<< /N 4 >>", "icc");
    d.put_stream(7, "<< /N 1.0 >>", "icc");
    d.put(8, "<< /N 3 >>");
    d.put(9, "/DeviceRGB");
    struct Case {
        const char* space;
        std::optional<std::uint8_t> expected;
    };
    // A reference to a name resolves, so 9 0 R counts as 3, yet a one-element array holding that
    // reference gives nothing. For ICCBased, /N decides: a real 1.0 passes as 1, 4 is refused, and
    // object 8 is refused despite its /N 3 because it is a plain dictionary, not a stream.
    const std::vector<Case> cases = {
        {"/DeviceGray", 1},           {"/G", 1},
        {"/DeviceRGB", 3},            {"/RGB", 3},
        {"9 0 R", 3},                 {"/DeviceCMYK", std::nullopt},
        {"/CMYK", std::nullopt},      {"[/CalGray << >>]", 1},
        {"[/CalRGB << >>]", 3},       {"[/ICCBased 5 0 R]", 3},
        {"[/ICCBased 7 0 R]", 1},     {"[/ICCBased 6 0 R]", std::nullopt},
        {"[/ICCBased]", std::nullopt}, {"[/ICCBased 8 0 R]", std::nullopt},
        {"[/Indexed /DeviceRGB 1 <000000FFFFFF>]", std::nullopt},
        {"[/Lab << >>]", std::nullopt}, {"[]", std::nullopt},
        {"[9 0 R]", std::nullopt},    {"/Pattern", std::nullopt},
        {"[/Separation /A /DeviceGray 1 0 R]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(components(d.doc, parse(c.space)), c.expected) << c.space;
}

// The answer has three states: true for a lone DCT filter, false for no filter or a chain of
// lossless filters, nullopt for what can't be decoded here. Code that tests only for truth would
// confuse the last two.
TEST(ImageSamples, FilterClassification) {
    struct Case {
        const char* dict;
        std::optional<bool> expected;
    };
    // DCT counts only when it stands alone, bare or in an array of one; after FlateDecode or
    // doubled it gives nullopt. An empty filter array is the same as no filter. The short names
    // DCT, RL, AHx and LZW are accepted too.
    const std::vector<Case> cases = {
        {"<< >>", false},
        {"<< /Filter /DCTDecode >>", true},
        {"<< /Filter /DCT >>", true},
        {"<< /Filter /FlateDecode >>", false},
        {"<< /Filter /RL >>", false},
        {"<< /Filter /JPXDecode >>", std::nullopt},
        {"<< /Filter /CCITTFaxDecode >>", std::nullopt},
        {"<< /Filter /Crypt >>", std::nullopt},
        {"<< /Filter [/DCTDecode] >>", true},
        {"<< /Filter [] >>", false},
        {"<< /Filter [/AHx /FlateDecode /LZW] >>", false},
        {"<< /Filter [/FlateDecode /DCTDecode] >>", std::nullopt},
        {"<< /Filter [/DCTDecode /DCTDecode] >>", std::nullopt},
        {"<< /Filter [/FlateDecode 3] >>", std::nullopt},
        {"<< /Filter 7 0 R >>", std::nullopt},
        {"<< /Filter (FlateDecode) >>", std::nullopt},
    };
    // is_dct gets the dictionary without the document, so it can't follow a reference: /Filter 7 0
    // R ends as nullopt.
    for (const auto& c : cases) EXPECT_EQ(is_dct(parse_dict(c.dict)), c.expected) << c.dict;
}

// A /Decode array is the identity when it is exactly one 0 1 pair for each component. Whole reals
// equal integers, and both the array and its elements may be references.
TEST(ImageSamples, IdentityDecode) {
    Doc d;
    d.put(5, "1");
    d.put(6, "[0 1]");
    struct Case {
        const char* decode;
        std::uint8_t components;
        bool expected;
    };
    // The length must match exactly: three numbers for one component fail, and so does one pair
    // for three components. By the same rule an empty array is the identity for 0 components. Null
    // is not an identity, so an absent /Decode has to be handled before this call, as decodable
    // does.
    const std::vector<Case> cases = {
        {"[0 1 0 1 0 1]", 3, true}, {"[1 0]", 1, false},     {"[0 1]", 3, false},
        {"[0.0 1.0]", 1, true},     {"[0 5 0 R]", 1, true},  {"6 0 R", 1, true},
        {"[]", 0, true},            {"[0 1 0]", 1, false},   {"[0 1 1 0 0 1]", 3, false},
        {"[/A 1]", 1, false},       {"null", 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_identity_decode(d.doc, parse(c.decode), c.components), c.expected) << c.decode;
}

// JPEG header bytes: SOI, an optional APP14 payload, a scan start.
std::vector<std::uint8_t> jpeg_head(std::vector<std::uint8_t> app14, std::vector<std::uint8_t> extra = {}) {
    // The extra bytes go in ahead of the APP14 segment, which lets a case place an earlier Adobe
    // segment, fill bytes or bare markers before it.
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    out.insert(out.end(), extra.begin(), extra.end());
    if (!app14.empty()) {
        // A JPEG segment length counts its own two bytes but not the marker, so a 12-byte payload
        // is written as 14, high byte first.
        const std::size_t len = app14.size() + 2;
        out.insert(out.end(), {0xFF, 0xEE, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
        out.insert(out.end(), app14.begin(), app14.end());
    }
    // A scan header with length 2 has no payload. It is enough here because ycc_encoded needs only
    // to reach the scan start, not to decode it.
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02});
    return out;
}

std::vector<std::uint8_t> adobe(std::uint8_t transform, std::size_t length = 12) {
    // The transform is the twelfth and last byte, at index 11. A length of 11 therefore cuts off
    // exactly that byte, leaving an Adobe name with no answer behind it.
    std::vector<std::uint8_t> p = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
    p.resize(length);
    return p;
}

// ycc_encoded weighs two sources, /ColorTransform in the parameters and the transform in the Adobe
// segment. If neither speaks the answer is true, if one speaks it decides, and if they disagree or
// a value is neither 0 nor 1 there is no answer.
TEST(ImageSamples, YccAnswer) {
    Doc d;
    d.put(5, "<< /ColorTransform 0 >>");
    struct Case {
        const char* name;
        std::string dict;
        std::vector<std::uint8_t> data;
        std::optional<bool> expected;
    };
    // The shape of /DecodeParms has to follow that of /Filter: a filter array wants a parameter
    // array of the same length, so a bare dictionary beside [/DCTDecode] is refused. Null
    // parameters count as absent. In the data, a header that breaks off before the scan start
    // gives nullopt even when no Adobe segment was seen, since one might still have followed.
    const std::vector<Case> cases = {
        {"no segment, no parameters", "<< /Filter /DCTDecode >>", jpeg_head({}), true},
        {"transform 1", "<< /Filter /DCTDecode >>", jpeg_head(adobe(1)), true},
        {"transform 0", "<< /Filter /DCTDecode >>", jpeg_head(adobe(0)), false},
        {"transform 2", "<< /Filter /DCTDecode >>", jpeg_head(adobe(2)), std::nullopt},
        {"transform 1 against ColorTransform 0", "<< /Filter /DCTDecode /DecodeParms << /ColorTransform 0 >> >>",
         jpeg_head(adobe(1)), std::nullopt},
        {"transform 0 agreeing", "<< /Filter /DCTDecode /DecodeParms 5 0 R >>", jpeg_head(adobe(0)), false},
        {"ColorTransform 0 without a segment", "<< /Filter /DCTDecode /DecodeParms << /ColorTransform 0 >> >>",
         jpeg_head({}), false},
        {"ColorTransform 1", "<< /Filter /DCTDecode /DecodeParms << /ColorTransform 1 >> >>", jpeg_head({}), true},
        {"ColorTransform 2", "<< /Filter /DCTDecode /DecodeParms << /ColorTransform 2 >> >>", jpeg_head({}),
         std::nullopt},
        {"ColorTransform a name", "<< /Filter /DCTDecode /DecodeParms << /ColorTransform /One >> >>",
         jpeg_head({}), std::nullopt},
        {"parameters of another kind", "<< /Filter /DCTDecode /DecodeParms 3 >>", jpeg_head({}), std::nullopt},
        {"null parameters", "<< /Filter /DCTDecode /DecodeParms null >>", jpeg_head({}), true},
        {"an array of one", "<< /Filter [/DCTDecode] /DecodeParms [<< /ColorTransform 0 >>] >>", jpeg_head({}),
         false},
        {"an array of two", "<< /Filter [/DCTDecode] /DecodeParms [null null] >>", jpeg_head({}), std::nullopt},
        {"a filter array with a dictionary", "<< /Filter [/DCTDecode] /DecodeParms << >> >>", jpeg_head({}),
         std::nullopt},
        {"no filter with null parameters", "<< /DecodeParms null >>", jpeg_head({}), true},
        {"an 11-byte Adobe payload", "<< /Filter /DCTDecode >>", jpeg_head(adobe(1, 11)), std::nullopt},
        {"APP14 of another maker is skipped", "<< /Filter /DCTDecode >>",
         jpeg_head({'N', 'o', 't', 'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0}), true},
        {"the last Adobe segment wins", "<< /Filter /DCTDecode >>",
         jpeg_head(adobe(0), {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1}), false},
        {"fill bytes and restart markers", "<< /Filter /DCTDecode >>", jpeg_head(adobe(0), {0xFF, 0xFF, 0xD0, 0xFF, 0x01}),
         false},
        {"not a JPEG", "<< /Filter /DCTDecode >>", {0x00, 0xD8, 0xFF, 0xDA}, std::nullopt},
        {"one byte", "<< /Filter /DCTDecode >>", {0xFF}, std::nullopt},
        {"a stray byte for a marker", "<< /Filter /DCTDecode >>", {0xFF, 0xD8, 0x12, 0xFF, 0xDA}, std::nullopt},
        {"a segment past the end", "<< /Filter /DCTDecode >>", {0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0x00, 1, 2},
         std::nullopt},
        {"a length below 2", "<< /Filter /DCTDecode >>", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xDA},
         std::nullopt},
        {"no end", "<< /Filter /DCTDecode >>", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The stream is built from raw bytes as they stand, so the damaged headers reach
        // ycc_encoded unchanged.
        Stream s = Stream::from_raw(parse_dict(c.dict), c.data);
        EXPECT_EQ(ycc_encoded(d.doc, s), c.expected) << c.name;
    }
    // 4,096 fill bytes run out of steps.
    std::vector<std::uint8_t> fills = {0xFF, 0xD8};
    fills.insert(fills.end(), 5000, 0xFF);
    EXPECT_EQ(ycc_encoded(d.doc, Stream::from_raw(parse_dict("<< >>"), fills)), std::nullopt);
}

std::vector<std::uint8_t> flate(const std::vector<std::uint8_t>& data) {
    auto out = dovel_filters::encode(dovel_filters::Filter::Flate, {}, data);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns a vector. After a failure the caller goes on with empty
    // data.
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, std::uint8_t comps) {
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{w} * h * comps);
    // Samples are interleaved by pixel, rows from the top. For 4 x 3 grey the first row is 0, 85,
    // 170, 255 and the second 1, 86, 171, 0, as 256 wraps. The max keeps a width of 1 from
    // dividing by zero, which the 1 x 1 and 1-wide images need.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint8_t c = 0; c < comps; ++c)
                out.push_back(static_cast<std::uint8_t>((x * 255 / std::max(w - 1, 1u) + c * 60 + y) & 0xFF));
    return out;
}

// Width and height are text, not numbers, so that a case can write 4.0, -5, 2.5 or a reference
// where an integer belongs.
std::string image_dict(std::string_view width, std::string_view height, std::string_view extra = "") {
    return "<< /Subtype /Image /Width " + std::string(width) + " /Height " + std::string(height) +
           " /BitsPerComponent 8 " + std::string(extra) + " >>";
}

// Without DCT, pixels must return exactly width x height x components bytes, here 4 x 3 x 1 = 12.
// Fewer decoded bytes are a failure, not a picture padded out.
TEST(ImageSamples, LosslessPixels) {
    Doc d;
    dovel_cos::budget::ImageBudget budget(d.doc);
    const auto grey = gradient(4, 3, 1);
    struct Case {
        const char* name;
        std::string dict;
        std::vector<std::uint8_t> data;
        std::uint8_t comps;
        bool decodes;
    };
    // 62 bytes for a 12-byte image: the tail is dropped and the first 12 are returned. This
    // tolerance has an end, as the case with 1,048,576 bytes for the same image is refused.
    auto more = grey;
    more.insert(more.end(), 50, 7);
    const std::vector<Case> cases = {
        {"plain", image_dict("4", "3"), grey, 1, true},
        {"flate", image_dict("4", "3", "/Filter /FlateDecode"), flate(grey), 1, true},
        {"surplus is cut", image_dict("4", "3", "/Filter /FlateDecode"), flate(more), 1, true},
        {"whole real width", image_dict("4.0", "3", "/Filter /FlateDecode"), flate(grey), 1, true},
        {"short data", image_dict("4", "3", "/Filter /FlateDecode"), flate({grey.begin(), grey.end() - 1}), 1, false},
        {"damaged flate", image_dict("4", "3", "/Filter /FlateDecode"), bytes("garbage"), 1, false},
        {"width 0", image_dict("0", "3"), grey, 1, false},
        {"width -5", image_dict("-5", "3"), grey, 1, false},
        {"width 2.5", image_dict("2.5", "3"), grey, 1, false},
        {"width 2^32", image_dict("4294967296", "3"), grey, 1, false},
        {"indirect width", image_dict("9 0 R", "3"), grey, 1, false},
        {"JPX", image_dict("4", "3", "/Filter /JPXDecode"), grey, 1, false},
        {"a flood far past the size stops early", image_dict("4", "3", "/Filter /FlateDecode"),
         flate(std::vector<std::uint8_t>(1 << 20, 0)), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s = Stream::from_raw(parse_dict(c.dict), c.data);
        auto px = pixels(d.doc, s, c.comps, budget);
        // ASSERT leaves the whole test at the first wrong outcome. The cases that decode share one
        // expected result, the 12 grey bytes.
        ASSERT_EQ(px.has_value(), c.decodes);
        if (px) EXPECT_EQ(*px, grey);
    }
}

TEST(ImageSamples, PixelLimits) {
    Doc d;
    dovel_cos::budget::ImageBudget budget(d.doc);
    // 10000 x 8000 at one component is exactly 80,000,000 bytes, the largest size tested that must
    // still decode.
    const auto zeros = flate(std::vector<std::uint8_t>(80000000, 0));
    Stream at = Stream::from_raw(parse_dict(image_dict("10000", "8000", "/Filter /FlateDecode")), zeros);
    auto px = pixels(d.doc, at, 1, budget);
    ASSERT_TRUE(px);
    EXPECT_EQ(px->size(), 80000000u);
    // One more row asks for 80,010,000 bytes, which must be refused.
    Stream over = Stream::from_raw(parse_dict(image_dict("10000", "8001", "/Filter /FlateDecode")), zeros);
    EXPECT_FALSE(pixels(d.doc, over, 1, budget));
    // The product of the two sides, 18446744065119617025, still just fits in 64 bits, but times 3
    // components it overflows. The size must therefore be bounded before that last multiplication.
    Stream huge = Stream::from_raw(parse_dict(image_dict("4294967295", "4294967295")), {});
    EXPECT_FALSE(pixels(d.doc, huge, 3, budget));
}

// Images made by jpeg go back through pixels. The dictionary has to agree with the JPEG's own
// header on width, height and component count; a difference of one in a side is enough for a
// refusal.
TEST(ImageSamples, JpegPixels) {
    Doc d;
    const auto rgb = gradient(16, 8, 3);
    const auto grey = gradient(16, 8, 1);
    auto rgb_jpeg = jpeg(rgb, 3, 16, 8, 95);
    auto grey_jpeg = jpeg(grey, 1, 16, 8, 95);
    ASSERT_TRUE(rgb_jpeg && grey_jpeg);
    struct Case {
        const char* name;
        std::string dict;
        // The pointers lead into rgb_jpeg and grey_jpeg above, so those must outlive the cases and
        // stay unchanged.
        const std::vector<std::uint8_t>* data;
        std::uint8_t comps;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"RGB", image_dict("16", "8", "/Filter /DCTDecode"), &*rgb_jpeg, 3, true},
        {"grey", image_dict("16", "8", "/Filter /DCTDecode"), &*grey_jpeg, 1, true},
        {"a width one off", image_dict("17", "8", "/Filter /DCTDecode"), &*rgb_jpeg, 3, false},
        {"a height one off", image_dict("16", "7", "/Filter /DCTDecode"), &*rgb_jpeg, 3, false},
        {"grey data for RGB", image_dict("16", "8", "/Filter /DCTDecode"), &*grey_jpeg, 3, false},
        {"RGB data for grey", image_dict("16", "8", "/Filter /DCTDecode"), &*rgb_jpeg, 1, false},
        {"RGB said untransformed", image_dict("16", "8", "/Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>"),
         &*rgb_jpeg, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh budget for each case keeps the charge of one decode from affecting the next.
        dovel_cos::budget::ImageBudget budget(d.doc);
        Stream s = Stream::from_raw(parse_dict(c.dict), *c.data);
        auto px = pixels(d.doc, s, c.comps, budget);
        ASSERT_EQ(px.has_value(), c.decodes);
        if (!px) continue;
        ASSERT_EQ(px->size(), std::size_t{16} * 8 * c.comps);
        // The encoder stores YCbCr and writes no Adobe segment, so nothing contradicts
        // /ColorTransform 0 and the decoder is told to leave the values unconverted. The decode
        // still succeeds with the full size; only the values differ.
        if (std::string_view(c.name) == "RGB said untransformed") {
            // The stored YCbCr values come out as they are: not the RGB input.
            EXPECT_NE(*px, rgb);
            continue;
        }
        const auto& want = c.comps == 3 ? rgb : grey;
        int worst = 0;
        // Both bytes are promoted to int before the subtraction, so a sample below the wanted one
        // gives a negative difference, not a wrapped one.
        for (std::size_t i = 0; i < px->size(); ++i) worst = std::max(worst, std::abs((*px)[i] - want[i]));
        // JPEG is lossy even at quality 95, so the check bounds the largest error of a single
        // sample instead of asking for equality.
        EXPECT_LE(worst, 24);
    }
}

TEST(ImageSamples, JpegChargeAndRefusal) {
    Doc d;
    auto data = jpeg(gradient(16, 8, 1), 1, 16, 8, 90);
    ASSERT_TRUE(data);
    Stream s = Stream::from_raw(parse_dict(image_dict("16", "8", "/Filter /DCTDecode")), *data);
    dovel_cos::budget::ImageBudget budget(d.doc);
    // A JPEG decode costs four times its compressed size plus twice its sample count, here 16 x 8
    // x 1 = 128. A change to that formula in the budget code has to be repeated here.
    const std::uint64_t charge = 4 * data->size() + 2 * 128;
    // A budget equal to the charge is enough: the decode succeeds and leaves exactly 0.
    budget.remaining = charge;
    ASSERT_TRUE(pixels(d.doc, s, 1, budget));
    EXPECT_EQ(budget.remaining, 0u);
    EXPECT_EQ(budget.refused, 0u);
    // One unit short, the decode is refused and what was left is forfeited: remaining drops to 0
    // instead of staying at charge - 1. Each refusal, including the next one on the empty budget,
    // raises refused by one.
    budget.remaining = charge - 1;
    EXPECT_FALSE(pixels(d.doc, s, 1, budget));
    EXPECT_EQ(budget.remaining, 0u);
    EXPECT_EQ(budget.refused, 1u);
    EXPECT_FALSE(pixels(d.doc, s, 1, budget));
    EXPECT_EQ(budget.refused, 2u);
    // A contradictory colour question is answered before anything is charged.
    budget.remaining = 5;
    // Parameters of 3 leave ycc_encoded without an answer. The 5 units are far below any charge
    // for this image, so charging first would have left 0 and a third refusal.
    Stream odd = Stream::from_raw(parse_dict(image_dict("16", "8", "/Filter /DCTDecode /DecodeParms 3")), *data);
    EXPECT_FALSE(pixels(d.doc, odd, 3, budget));
    EXPECT_EQ(budget.remaining, 5u);
    EXPECT_EQ(budget.refused, 2u);
}

// jpeg_samples takes the expected size and count from the caller and hands back a complete picture
// or nothing. Counts other than 1 and 3 are refused, unlike in jpeg, which treats them as RGB.
TEST(ImageSamples, JpegSamplesRefusals) {
    auto data = jpeg(gradient(8, 8, 3), 3, 8, 8, 80);
    ASSERT_TRUE(data);
    EXPECT_TRUE(jpeg_samples(*data, 8, 8, 3, true));
    EXPECT_FALSE(jpeg_samples(*data, 8, 8, 2, false));
    EXPECT_FALSE(jpeg_samples(*data, 8, 8, 4, false));
    EXPECT_FALSE(jpeg_samples(*data, 10000, 8001, 3, true));
    auto cut = *data;
    // Half a file may still hold a readable header, but missing scan data must not come back as a
    // partly filled picture.
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(jpeg_samples(cut, 8, 8, 3, true));
    EXPECT_FALSE(jpeg_samples(std::vector<std::uint8_t>{0xFF, 0xD8}, 8, 8, 3, true));
}

// decodable judges by the dictionary and, for DCT with three components, by the JPEG header. It
// doesn't decode: one byte "x" passes for a 4 x 4 RGB image, so true is no promise that pixels
// will succeed.
TEST(ImageSamples, Decodable) {
    Doc d;
    d.put_stream(5, "<< /N 4 >>", "icc");
    auto rgb = jpeg(gradient(4, 4, 3), 3, 4, 4, 80);
    ASSERT_TRUE(rgb);
    struct Case {
        std::string dict;
        std::vector<std::uint8_t> data;
        bool expected;
    };
    // A missing /ColorSpace is refused, while a missing /Decode is fine. The last two cases show
    // that the YCbCr question is asked for RGB only: "not jpeg" fails there but passes for grey,
    // where no colour conversion depends on the answer.
    const std::vector<Case> cases = {
        {image_dict("4", "4", "/ColorSpace /DeviceRGB"), bytes("x"), true},
        {image_dict("4", "4"), bytes("x"), false},
        {image_dict("4", "4", "/ColorSpace [/ICCBased 5 0 R]"), bytes("x"), false},
        {image_dict("4", "4", "/ColorSpace /DeviceGray /Filter /JBIG2Decode"), bytes("x"), false},
        {image_dict("4", "4", "/ColorSpace /DeviceGray /Decode [1 0]"), bytes("x"), false},
        {image_dict("4", "4", "/ColorSpace /DeviceGray /Decode [0 1]"), bytes("x"), true},
        {image_dict("4", "4", "/ColorSpace /DeviceRGB /Filter /DCTDecode"), *rgb, true},
        {image_dict("4", "4", "/ColorSpace /DeviceRGB /Filter /DCTDecode"), bytes("not jpeg"), false},
        {image_dict("4", "4", "/ColorSpace /DeviceGray /Filter /DCTDecode"), bytes("not jpeg"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(decodable(d.doc, Stream::from_raw(parse_dict(c.dict), c.data)), c.expected) << c.dict;
}

// ---- JPEG encoding ----

struct Segment {
    std::uint8_t marker;
    // The bytes after the two length bytes, so index 0 is the first field of the segment.
    std::vector<std::uint8_t> payload;
};

// The marker segments up to and including the scan header.
std::vector<Segment> segments(const std::vector<std::uint8_t>& data) {
    std::vector<Segment> out;
    // Starts behind the two-byte SOI, which has no length field.
    std::size_t pos = 2;
    while (pos + 4 <= data.size() && data[pos] == 0xFF) {
        const std::size_t len = (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
        // The length includes its own two bytes, so the payload runs from pos + 4 to pos + 2 +
        // len. With a length of 67, for example, it holds 65 bytes. This relies on whole segments,
        // as jpeg writes them; the length is not compared with the end of the data.
        out.push_back({data[pos + 1], {data.begin() + pos + 4, data.begin() + pos + 2 + len}});
        // Entropy-coded data follows the scan header without a length field, so the walk can't go
        // on from here.
        if (data[pos + 1] == 0xDA) break;
        pos += 2 + len;
    }
    return out;
}

std::size_t count(const std::vector<Segment>& s, std::uint8_t marker) {
    return std::count_if(s.begin(), s.end(), [&](const Segment& x) { return x.marker == marker; });
}

// Maps a position in the written table to its row-by-row index in the 8 x 8 block. Position 2
// holds 8, the first entry of the second row.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality becomes a percentage: 5000 / q below 50, 200 - 2q from there on. Each base entry is
// scaled with rounding and held within 1 to 255. Quality 75 gives 50, so 16 becomes (16 x 50 + 50)
// / 100 = 8 and 11 becomes 6. Quality 100 gives 0, which the lower bound lifts to 1; quality 1
// gives 5000, which pushes even the small entries to 255.
TEST(JpegEncoding, QuantisationTables) {
    const auto l50 = quant_table(0, 50);
    EXPECT_EQ(l50[0], 16);
    EXPECT_EQ(l50[1], 11);
    EXPECT_EQ(l50[63], 99);
    EXPECT_EQ(quant_table(1, 50)[0], 17);
    EXPECT_EQ(quant_table(1, 50)[63], 99);
    const auto l75 = quant_table(0, 75);
    EXPECT_EQ(l75[0], 8);
    EXPECT_EQ(l75[1], 6);
    for (auto v : quant_table(0, 100)) EXPECT_EQ(v, 1);
    for (auto v : quant_table(1, 1)) EXPECT_EQ(v, 255);
    // Qualities outside 1 to 100 are clamped, so 0 can't reach the division.
    EXPECT_EQ(quant_table(0, 0), quant_table(0, 1));
    EXPECT_EQ(quant_table(0, 255), quant_table(0, 100));
    EXPECT_EQ(quant_table(0, 10)[0], 80);  // scale 500
}

TEST(JpegEncoding, TheTablesWritten) {
    auto out = jpeg(gradient(8, 8, 3), 3, 8, 8, 50);
    ASSERT_TRUE(out);
    auto segs = segments(*out);
    std::vector<std::vector<std::uint8_t>> tables;
    for (const auto& s : segs)
        if (s.marker == 0xDB) tables.push_back(s.payload);
    ASSERT_EQ(tables.size(), 2u);
    for (int which = 0; which < 2; ++which) {
        ASSERT_EQ(tables[which].size(), 65u);
        EXPECT_EQ(tables[which][0], which);  // 8-bit entries, destination
        const auto natural = quant_table(which, 50);
        // quant_table returns row-by-row order while the file stores zigzag order, hence the
        // mapping. The 1 skips the leading precision and destination byte: written byte 3 is
        // position 2 and must equal natural[8].
        for (int i = 0; i < 64; ++i) EXPECT_EQ(tables[which][1 + i], natural[kZigzag[i]]) << i;
    }
}

TEST(JpegEncoding, Structure) {
    struct Case {
        std::uint8_t comps;
        std::uint32_t w, h;
        std::size_t dqt, dht;
    };
    // Grey needs one quantisation table and two Huffman tables, DC and AC; RGB needs a second set
    // for chroma. The sides 17 and 9 differ, so swapped fields would show, and neither is a
    // multiple of 8, so partial blocks are covered.
    for (const Case c : {Case{1, 1, 1, 1, 2}, Case{3, 17, 9, 2, 4}}) {
        // The cast makes the trace print a number, as a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(c.comps));
        auto out = jpeg(gradient(c.w, c.h, c.comps), c.comps, c.w, c.h, 60);
        ASSERT_TRUE(out);
        ASSERT_GE(out->size(), 4u);
        EXPECT_EQ((*out)[0], 0xFF);
        EXPECT_EQ((*out)[1], 0xD8);
        EXPECT_EQ((*out)[2], 0xFF);
        EXPECT_EQ((*out)[3], 0xE0);
        EXPECT_EQ((*out)[out->size() - 2], 0xFF);
        EXPECT_EQ((*out)[out->size() - 1], 0xD9);
        auto segs = segments(*out);
        std::vector<std::uint8_t> order;
        for (const auto& s : segs) order.push_back(s.marker);
        // The exact sequence is checked, so an additional segment or another order fails. The
        // frame header comes before the tables it refers to, which JPEG allows as long as they
        // precede the scan.
        std::vector<std::uint8_t> want = {0xE0, 0xC0};
        want.insert(want.end(), c.dqt, 0xDB);
        want.insert(want.end(), c.dht, 0xC4);
        want.push_back(0xDA);
        EXPECT_EQ(order, want);
        const auto& app0 = segs[0].payload;
        ASSERT_EQ(app0.size(), 14u);
        // The explicit length keeps the terminating zero, which is part of the identifier; a plain
        // literal would stop before it.
        EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
        EXPECT_EQ(app0[5], 1);
        EXPECT_EQ(app0[6], 2);
        EXPECT_EQ(app0[7], 0);  // aspect ratio only
        EXPECT_EQ((app0[8] << 8) | app0[9], 1);
        EXPECT_EQ((app0[10] << 8) | app0[11], 1);
        EXPECT_EQ(app0[12], 0);
        EXPECT_EQ(app0[13], 0);
        const auto& sof = segs[1].payload;
        EXPECT_EQ(sof[0], 8);
        // The frame header gives the height before the width, both with the high byte first.
        EXPECT_EQ((sof[1] << 8) | sof[2], int(c.h));
        EXPECT_EQ((sof[3] << 8) | sof[4], int(c.w));
        ASSERT_EQ(sof[5], c.comps);
        for (int i = 0; i < c.comps; ++i) {
            EXPECT_EQ(sof[6 + 3 * i], i + 1);
            // Sampling factors of 1 x 1 for each component: chroma is kept at full resolution.
            EXPECT_EQ(sof[7 + 3 * i], 0x11);
            // The first component uses table 0, the two chroma components share table 1.
            EXPECT_EQ(sof[8 + 3 * i], i == 0 ? 0 : 1);
        }
        EXPECT_EQ(count(segs, 0xDD), 0u);
        // With no Adobe segment, ycc_encoded falls back to true for such a file, which matches the
        // YCbCr that jpeg stores for RGB.
        EXPECT_EQ(count(segs, 0xEE), 0u);
        EXPECT_EQ(count(segs, 0xE1), 0u);
        EXPECT_EQ(count(segs, 0xE2), 0u);
        // It reads back.
        EXPECT_TRUE(jpeg_samples(*out, c.w, c.h, c.comps, c.comps == 3));
    }
}

TEST(JpegEncoding, QualityClampsAndSizes) {
    const auto grey = gradient(32, 16, 1);
    EXPECT_EQ(jpeg(grey, 1, 32, 16, 0), jpeg(grey, 1, 32, 16, 1));
    EXPECT_EQ(jpeg(grey, 1, 32, 16, 255), jpeg(grey, 1, 32, 16, 100));
    EXPECT_NE(jpeg(grey, 1, 32, 16, 30), jpeg(grey, 1, 32, 16, 90));
    struct Case {
        std::uint32_t w, h;
        bool encodes;
    };
    // The encoder library takes sides up to 65,500 only.
    for (const Case c : {Case{65500, 1, true}, Case{1, 65500, true}, Case{65501, 1, false}, Case{65535, 1, false},
                         Case{65536, 1, false}, Case{1, 65536, false}, Case{0, 1, false}, Case{1, 0, false}}) {
        // The buffer fits the stated size in each case, empty for a side of 0, so a refusal can
        // only come from the side itself.
        std::vector<std::uint8_t> px(std::size_t{c.w} * c.h, 128);
        EXPECT_EQ(jpeg(px, 1, c.w, c.h, 50).has_value(), c.encodes) << c.w << " x " << c.h;
    }
    EXPECT_FALSE(jpeg(grey, 1, 32, 15, 50));  // the buffer is for 32 x 16
    // 4 x 4 x 3 = 48 bytes match because the 7 is not used as a count; a buffer sized for seven
    // components would not fit.
    EXPECT_TRUE(jpeg(gradient(4, 4, 3), 7, 4, 4, 50));  // any other count is RGB
}

}  // namespace
}  // namespace dovel_optimize::images
