// Image samples for clean-up: every refusal with its text in its order,
// grey, RGB, JPEG and one-bit images read, and samples written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cos/image_budget.h"
#include "filters/encode.h"
#include "optimize/images.h"
#include "optimize/samples.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize::samples {
namespace samples_test {

using namespace fixture;
using dovel_cos::budget::ImageBudget;

// Builds a one-image document under a budget of its own, so no case can spend another's allowance.
// The returned variant owns its sample bytes, which lets it outlive the local document.
Decoded decode(const std::string& dict, std::vector<std::uint8_t> data) {
    Doc d;
    d.put_stream(10, "<< /Type /XObject /Subtype /Image " + dict + " >>", std::move(data));
    ImageBudget budget(d.doc);
    return decode_samples(d.doc, *at(d.doc, 10).as_stream(), budget);
}

// Turns both outcomes into text, so one table column can expect a refusal's wording or a success.
std::string why(const Decoded& r) {
    if (const auto* n = std::get_if<NotDecoded>(&r)) return n->message();
    return "decoded";
}

TEST(SampleCodec, Refusals) {
    const std::string grey = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
    struct Case {
        std::string dict;
        // Length of the stored data, filled with 0x55 whatever the filter says; cases differ by
        // dictionary and length, not by content.
        std::size_t bytes;
        std::string want;
    };
    // Several rows fix which check answers first. The stencil mask also names JPXDecode, yet must
    // be reported as a mask; 10000 x 8001 is 80,010,000 pixels with no data at all, yet must read
    // as too large, not damaged. Lengths sit on the edge: 4 x 4 grey needs 16 bytes, so 15 fail,
    // and one-bit rows of 9 pixels take 2 bytes, so 4 rows need 8 and 7 fail. An identity /Decode
    // passes even when written as reals.
    const std::vector<Case> cases = {
        {"/ImageMask true /Filter /JPXDecode /Width 4 /Height 4", 16, "it is a stencil mask, not a picture"},
        {grey + "/Filter /JPXDecode /Width 4 /Height 4", 16,
         "it is compressed in a format Dovel cannot read back yet (JPEG 2000, JBIG2 or CCITT fax)"},
        {grey + "/Filter /CCITTFaxDecode /Width 4 /Height 4", 16,
         "it is compressed in a format Dovel cannot read back yet (JPEG 2000, JBIG2 or CCITT fax)"},
        {"/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Width 4 /Height 4", 64,
         "its colour space is not grey or RGB (CMYK, indexed and special colours are not supported yet)"},
        {"/BitsPerComponent 8 /Width 4 /Height 4", 16,
         "its colour space is not grey or RGB (CMYK, indexed and special colours are not supported yet)"},
        {"/ColorSpace /DeviceGray /BitsPerComponent 4 /Width 4 /Height 4", 8,
         "it has 4 bits per sample (8, and 1 for black and white, are supported)"},
        {"/ColorSpace /DeviceRGB /BitsPerComponent 1 /Width 4 /Height 4", 8,
         "it has 1 bits per sample (8, and 1 for black and white, are supported)"},
        {"/ColorSpace /DeviceGray /Width 4 /Height 4", 16,
         "it has 0 bits per sample (8, and 1 for black and white, are supported)"},
        {grey + "/Width 0 /Height 4", 16, "its data could not be decoded, or is shorter than its size says"},
        {grey + "/Width 4", 16, "its data could not be decoded, or is shorter than its size says"},
        {grey + "/Width 4 /Height 2.5", 16, "its data could not be decoded, or is shorter than its size says"},
        {grey + "/Width 10000 /Height 8001", 0, "it is larger than 80 million pixels"},
        {grey + "/Width 4 /Height 4 /Decode [1 0]", 16, "its decode array remaps the samples"},
        {grey + "/Width 4 /Height 4", 15, "its data could not be decoded, or is shorter than its size says"},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Width 4 /Height 4 /Decode [1 1]", 4,
         "its decode array remaps the samples"},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Width 9 /Height 4", 7,
         "its data could not be decoded, or is shorter than its size says"},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Width 9 /Height 4", 8, "decoded"},
        {grey + "/Width 4 /Height 4 /Decode [0.0 1.0]", 16, "decoded"},
    };
    for (const Case& c : cases) EXPECT_EQ(why(decode(c.dict, std::vector<std::uint8_t>(c.bytes, 0x55))), c.want) << c.dict;
    // 10,000 x 8,000 grey is decoded.
    std::vector<std::uint8_t> big(80000000, 9);
    // Exactly 80,000,000 pixels, so the limit itself is allowed and only a larger image is
    // refused.
    EXPECT_EQ(why(decode(grey + "/Width 10000 /Height 8000 /Filter /FlateDecode", flate(big))), "decoded");
    EXPECT_EQ(NotDecoded(NotDecoded::BitsPerSample, 16).bits(), 16);
}

TEST(SampleCodec, AmbiguousJpegColours) {
    std::vector<std::uint8_t> rgb(16 * 16 * 3, 90);
    auto jpeg = images::jpeg(rgb, 3, 16, 16, 90);
    ASSERT_TRUE(jpeg);
    const std::string dict = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Width 16 /Height 16 /Filter /DCTDecode";
    // The same data and dictionary without parameters decode, so the refusal that follows can come
    // only from the added /ColorTransform 2.
    EXPECT_EQ(why(decode(dict, *jpeg)), "decoded");
    EXPECT_EQ(why(decode(dict + " /DecodeParms << /ColorTransform 2 >>", *jpeg)),
              "its JPEG colour transform is ambiguous, so readers may disagree about its colours");
    // Grey JPEG data has no colour transform to doubt.
    auto grey = images::jpeg(std::vector<std::uint8_t>(256, 90), 1, 16, 16, 90);
    ASSERT_TRUE(grey);
    // The parameter refused above is accepted here: with one component there is no conversion
    // between colour models for it to select.
    EXPECT_EQ(why(decode("/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 16 /Height 16 /Filter /DCTDecode "
                         "/DecodeParms << /ColorTransform 2 >>",
                         *grey)),
              "decoded");
}

TEST(SampleCodec, OneBitImagesRoundTrip) {
    // Rows of 9 pixels: 2 bytes each.
    const std::vector<std::uint8_t> rows = {0b10100000, 0b10000000, 0b01011111, 0b00000000};
    // Both polarities start from the same stored bits and must return to them; only the samples in
    // between swap 0 and 255.
    for (bool inverted : {false, true}) {
        const std::string decode_entry = inverted ? " /Decode [1 0]" : "";
        Doc d;
        // /Predictor 1 leaves the data unchanged but puts a /DecodeParms in the source dictionary,
        // so the check further down can show that the encoder drops it.
        const std::string dict =
            "<< /Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 1 /Width 9 /Height 2" +
            decode_entry + " /Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>";
        d.put_stream(10, dict, flate(rows));
        ImageBudget budget(d.doc);
        // `image` refers into this object, and both decoding and encoding read it, so the holder
        // must live to the end of the loop body.
        const auto hold = d.doc.get(10, 0);
        const auto& image = *hold->as_stream();
        auto r = decode_samples(d.doc, image, budget);
        ASSERT_TRUE(std::holds_alternative<DecodedImage>(r));
        const auto& got = std::get<DecodedImage>(r);
        EXPECT_TRUE(got.one_bit);
        EXPECT_EQ(got.inverted, inverted);
        // One byte per pixel after unpacking: 9 x 2 = 18, with the 7 padding bits of each row left
        // out.
        EXPECT_EQ(got.data.size(), 18u);
        // A stored 1 bit reads 255 plain, 0 inverted.
        EXPECT_EQ(got.data[0], inverted ? 0 : 255);
        EXPECT_EQ(got.data[1], inverted ? 255 : 0);
        // Pixel 8 is the top bit of the row's second byte, 0b10000000, so this catches an unpacker
        // that goes wrong at the byte boundary.
        EXPECT_EQ(got.data[8], inverted ? 0 : 255);
        auto back = encode_samples(image.dict, got, 90);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->dict.name("Filter"), "FlateDecode");
        EXPECT_FALSE(back->dict.contains("DecodeParms"));
        EXPECT_EQ(back->dict.int_("BitsPerComponent"), 1);
        // The entry stays exactly when the source was inverted; the stored bits keep their
        // polarity, so losing it would show the picture as a negative.
        EXPECT_EQ(back->dict.contains("Decode"), inverted);
        auto plain = back->decoded_within(1 << 20);
        ASSERT_TRUE(plain);
        // The comparison covers padding too: the unused low 7 bits of each row's second byte must
        // come back as 0, in the inverted case as well.
        EXPECT_EQ(*plain, rows);
    }
}

TEST(SampleCodec, EightBitImagesGoBackAsJpegOrFlate) {
    std::vector<std::uint8_t> rgb;
    // A horizontal ramp, shifted by 20 per component. The cast wraps modulo 256 near the right
    // edge: x = 31, c = 2 gives 248 + 40 = 288, stored as 32.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(x * 8 + c * 20));
    auto jpeg = images::jpeg(rgb, 3, 32, 32, 95);
    ASSERT_TRUE(jpeg);
    Doc d;
    // An explicit /ColorTransform 1 is accepted for three components, unlike the 2 refused
    // earlier. The /SMask is there to show that unrelated entries survive re-encoding.
    d.put_stream(10,
                 "<< /Subtype /Image /ColorSpace /DeviceRGB /BitsPerComponent 8 /Width 32 /Height 32 /Filter /DCTDecode "
                 "/DecodeParms << /ColorTransform 1 >> /SMask 11 0 R >>",
                 *jpeg);
    d.put_stream(11, "<< /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8 /Width 32 /Height 32 >>",
                 std::vector<std::uint8_t>(1024, 200));
    ImageBudget budget(d.doc);
    auto r = decode_samples(d.doc, *at(d.doc, 10).as_stream(), budget);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(r)) << why(r);
    auto img = std::get<DecodedImage>(r);
    EXPECT_TRUE(img.from_jpeg);
    EXPECT_EQ(img.components, 3u);
    auto back = encode_samples(dict_at(d.doc, 10), img, 90);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dict.name("Filter"), "DCTDecode");
    EXPECT_FALSE(back->dict.contains("DecodeParms"));
    EXPECT_EQ(back->dict.reference("SMask"), (ObjRef{11, 0}));

    auto mask = decode_samples(d.doc, *at(d.doc, 11).as_stream(), budget);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(mask));
    // A copy, because the samples are shortened below to provoke a refusal.
    auto m = std::get<DecodedImage>(mask);
    EXPECT_FALSE(m.from_jpeg);
    auto flat = encode_samples(dict_at(d.doc, 11), m, 90);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->dict.name("Filter"), "FlateDecode");
    EXPECT_EQ(flat->dict.int_("BitsPerComponent"), 8);
    // One byte short, a one-bit image of three components: refused.
    m.data.pop_back();
    EXPECT_FALSE(encode_samples(dict_at(d.doc, 11), m, 90));
    // 12 bytes are exactly 3 x 2 x 2, so the length agrees with the struct's own fields; what is
    // odd is `one_bit` set together with three components.
    DecodedImage odd{std::vector<std::uint8_t>(12, 0), 3, 2, 2, false, true, false};
    EXPECT_FALSE(encode_samples(dict_at(d.doc, 11), odd, 90));
}

TEST(SampleCodec, ARefusingBudgetReadsAsDamaged) {
    Doc d;
    d.put_stream(10, "<< /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8 /Width 64 /Height 64 /Filter /FlateDecode >>",
                 flate(std::vector<std::uint8_t>(4096, 3)));
    ImageBudget budget(d.doc);
    // The data are sound, 64 x 64 = 4096 bytes, so with nothing left to spend the failure comes
    // from the budget alone.
    budget.remaining = 0;
    EXPECT_EQ(why(decode_samples(d.doc, *at(d.doc, 10).as_stream(), budget)),
              "its data could not be decoded, or is shorter than its size says");
    // The message is the one for broken data; this counter is what tells a budget refusal apart.
    EXPECT_GE(budget.refused, 1u);
}

}  // namespace samples_test
}  // namespace dovel_optimize::samples
