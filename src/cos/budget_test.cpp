// Decode and image budgets: what each decoding is charged, when a spent
// budget refuses, and which limit an exhausted allowance names.
#include "cos/budget.h"

#include <gtest/gtest.h>

#include "cos/document/test_file.h"
#include "cos/image_budget.h"
#include "lurra/jbig2/mq_encoder_test_util.h"

namespace dovel_cos::budget {
namespace {

using document::testing::TestFile;

// A non-empty second argument becomes the /Filter name; without it the data is unfiltered and
// decodes to its own n bytes.
object::Stream raw(std::size_t n, const std::string& dict = "") {
    object::Dict d;
    if (!dict.empty()) d.set("Filter", object::Object::name(dict));
    return object::Stream::from_raw(std::move(d), std::vector<std::uint8_t>(n, 'a'));
}

// The number in the message is how the tests tell which limit a failure named.
std::string limit_text(std::uint64_t n) {
    return fmt::format(
        "stream data could not be decoded: decoded output exceeds the limit of {} bytes", n);
}

TEST(DecodeBudget, PageBudgetAndCharges) {
    DecodeBudget page = DecodeBudget::page();
    EXPECT_EQ(page.total, 268435456u);
    EXPECT_EQ(page.remaining, 268435456u);
    EXPECT_EQ(page.items, 50000u);

    // Unfiltered data is charged by its size: 1000 less 150 leaves 850.
    DecodeBudget b(1000, 0);
    auto r = b.decode(raw(150));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 150u);
    EXPECT_EQ(b.remaining, 850u);
}

TEST(DecodeBudget, WhichLimitAnExhaustedCallNames) {
    struct Case {
        std::uint64_t limit;
        std::uint64_t named, remaining, refused;
    };
    // The total of 500 differs from the 100 left, so the message shows which one was used. A limit
    // of 1000 isn't below 100, so the budget runs out and names 500; a limit of 50 is, so it is
    // named, charged, and leaves 50 with nothing refused.
    for (const Case& c :
         {Case{1000, 500, 0, 1}, Case{50, 50, 50, 0}, Case{kUnbounded, 500, 0, 1}}) {
        DecodeBudget b(500, 0);
        b.remaining = 100;
        auto r = b.decode_within(raw(150), c.limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), limit_text(c.named)) << c.limit;
        EXPECT_EQ(b.remaining, c.remaining) << c.limit;
        EXPECT_EQ(b.refused, c.refused) << c.limit;
    }
}

TEST(DecodeBudget, SpentBudgetRefusesOnlyStreamsWithData) {
    DecodeBudget b(10, 0);
    // Only what is left is cleared, so the refusal further down still names the total of 10.
    b.remaining = 0;
    auto empty = b.decode(raw(0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(b.refused, 0u);
    auto full = b.decode(raw(5));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), limit_text(10));
    EXPECT_EQ(b.refused, 1u);
}

// Data that isn't zlib gives a filter error rather than a limit error, so charge passes its text
// on and doesn't count a refusal.
TEST(DecodeBudget, FilterFailuresChargeTheirWork) {
    TestFile t;
    t.stream(1, "/Filter /FlateDecode", "this is not zlib data");
    document::Document doc = t.document();
    auto s = doc.try_get(1);
    ASSERT_TRUE(s);
    DecodeBudget b(1000, 0);
    auto r = b.decode_strict(doc, *(*s)->as_stream());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("FlateDecode: corrupt data"), std::string::npos)
        << r.error().message();
    EXPECT_EQ(b.refused, 0u);
}

TEST(DecodeBudget, ContentsArraysAndStages) {
    TestFile t;
    t.stream(1, "", "0 0 m");
    t.stream(2, "", "1 1 l");
    // The 5 between the two references isn't a stream and gives no result, so the second stream's
    // bytes are found at index 1.
    t.object(3, "[1 0 R 5 2 0 R]");
    t.object(4, "<< /A 1 >>");
    std::string hex2 = "3431343234333434";  // hex of "41424344", which is hex of "ABCD"
    t.stream(5, "/Filter [/ASCIIHexDecode /ASCIIHexDecode]", hex2 + ">");
    document::Document doc = t.document();
    DecodeBudget b(1000, 0);
    auto both = b.decode_contents(doc, object::Object::reference(3, 0));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(std::string(both[1]->begin(), both[1]->end()), "1 1 l");
    // A dictionary is neither a stream nor an array, which gives an empty list rather than an
    // error.
    EXPECT_TRUE(b.decode_contents(doc, object::Object::reference(4, 0)).empty());

    const object::Stream stages = *(*doc.try_get(5))->as_stream();
    DecodeBudget fits(1000, 0);
    // The 16 hex digits become 8 bytes and those become 4. That is 12 bytes of work, within the 16
    // that two filters at a limit of 8 may spend.
    auto ok = fits.decode_stages_within(doc, stages, 8);  // stages of 8 and 4 bytes
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(std::string(ok->begin(), ok->end()), "ABCD");
    DecodeBudget tight(1000, 0);
    // The first stage's 8 bytes already pass a limit of 7. The error names that 7, not the 14
    // allowed to the whole chain.
    auto over = tight.decode_stages_within(doc, stages, 7);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), limit_text(7));
}

TEST(DecodeBudget, BudgetRunningOutPartWayKeepsEarlierResults) {
    TestFile t;
    t.stream(1, "", std::string(60, 'a'));
    t.stream(2, "", std::string(60, 'b'));
    t.stream(3, "", std::string(60, 'c'));
    t.object(4, "[1 0 R 2 0 R 3 0 R]");
    document::Document doc = t.document();
    // The first stream takes 60 and leaves 40, too little for the second, which empties the
    // budget. The third is then refused without being decoded, so two refusals are counted.
    DecodeBudget b(100, 0);
    auto results = b.decode_contents_with_damage(doc, object::Object::reference(4, 0));
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->first.size(), 60u);
    EXPECT_FALSE(results[0]->second);
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error().message(), limit_text(100));
    ASSERT_FALSE(results[2]);
    EXPECT_EQ(b.remaining, 0u);
    EXPECT_EQ(b.refused, 2u);
}

// The allowance is a fixed base plus 8192 for each byte of the file or of an added stream: 1000
// bytes add 8192000 and 10 bytes add 81920. A document without a file still gets the base.
TEST(ImageBudget, SizedFromTheFileAndEditedStreams) {
    document::Document empty(nullptr);
    EXPECT_EQ(ImageBudget(empty).remaining, 17179869184u);
    auto file = std::make_shared<const std::vector<std::uint8_t>>(1000, ' ');
    EXPECT_EQ(ImageBudget(document::Document(file)).remaining, 17179869184u + 8192000u);
    document::Document edited(nullptr);
    edited.add(object::Object(raw(10)));
    EXPECT_EQ(ImageBudget(edited).remaining, 17179869184u + 81920u);
}

TEST(ImageBudget, SizeChargesAndImageErrors) {
    TestFile t;
    t.stream(1, "/Width 10 /Height 10 /BitsPerComponent 8", std::string(100, 'x'));
    t.stream(2, "/Height 10", std::string(100, 'x'));
    t.stream(3, "/Filter /JBIG2Decode /Width 10 /Height -1", "x");
    t.stream(4, "/Filter /CCITTFaxDecode /DecodeParms << /Columns 1728 >> /Width 1700 /Height 5",
             "x");
    t.stream(5, "/Filter /DCTDecode /Width 1 /Height 1", "x");
    t.stream(6, "/Filter /CCITTFaxDecode /DecodeParms << /Columns 8 >> /Width 8", "x");
    t.stream(7, "/Filter /JBIG2Decode /Width 10 /Height 0", "x");
    t.stream(8, "/Filter /JBIG2Decode /Width 10 /Height 10", "x");
    document::Document doc = t.document();
    // Returns a copy of the stream, so each call below works on its own object.
    auto stream = [&](std::uint32_t n) { return *(*doc.try_get(n))->as_stream(); };
    auto message = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };

    ImageBudget b(doc);
    const std::uint64_t start = b.remaining;
    auto grey = b.decode(doc, stream(1), 1 << 20);
    ASSERT_TRUE(grey) << message(grey);
    // The size part is 10 by 10 pixels at 8 bits, which is 100 bytes, the same as the input.
    EXPECT_EQ(start - b.remaining, 100u + 100u);  // input and size (no filter stages)
    const std::uint64_t before = b.remaining;
    // Stream 2 has no /Width, so there is no size to work out: the call succeeds and takes
    // nothing.
    ASSERT_TRUE(b.pay_size(stream(2), std::vector<std::uint8_t>(100)));
    EXPECT_EQ(b.remaining, before);

    EXPECT_EQ(message(b.decode(doc, stream(3), 1000)),
              "stream data could not be decoded: a JBIG2 image's /Width or /Height isn't a size");
    EXPECT_EQ(message(b.decode(doc, stream(4), 1000)),
              "stream data could not be decoded: a fax image's /Columns aren't its /Width");
    // The width and height are acceptable here, so the error comes from the JBIG2 decoder running
    // out of input.
    EXPECT_EQ(message(b.decode(doc, stream(8), 1000)),
              "stream data could not be decoded: JBIG2Decode: corrupt data: unexpected end of input");
    // A fax image without /Height isn't an error; this one decodes to no bytes.
    auto fax = b.decode(doc, stream(6), 1000);
    ASSERT_TRUE(fax) << message(fax);
    EXPECT_TRUE(fax->empty());

    // From here nothing is left, which shows what is answered without paying: an unsupported
    // filter keeps its own error and isn't counted, and an image of height 0 still gives an empty
    // result.
    b.remaining = 0;
    EXPECT_EQ(message(b.decode(doc, stream(5), 1000)),
              "stream data could not be decoded: unsupported filter: DCTDecode");
    EXPECT_EQ(b.refused, 0u);
    auto none = b.decode(doc, stream(7), 1000);
    ASSERT_TRUE(none) << message(none);
    EXPECT_TRUE(none->empty());
    // The stream that failed in the decoder above now gets the allowance's error instead, and this
    // one is counted.
    EXPECT_EQ(message(b.decode(doc, stream(8), 1000)),
              "stream data could not be decoded: more image decoding than one operation may do");
    EXPECT_EQ(b.refused, 1u);
}

// A JBIG2 image whose page information sits in its /JBIG2Globals, its data
// Flate-compressed before JBIG2Decode: packed rows with 1 for white, the
// decoding paid from the allowance and no size charge after it.
TEST(ImageBudget, Jbig2ImagesDecodeWithTheirGlobals) {
    using lurra_jbig2::testing::put32;
    using lurra_jbig2::testing::segment;
    const lurra_jbig2::Bitmap picture = lurra_jbig2::testing::sample_bitmap(12, 5, 3);
    std::vector<std::uint8_t> info, region;
    // A page information segment holds width, height and two resolutions as 32-bit numbers, then a
    // flags byte and two bytes for striping.
    for (std::uint32_t n : {12u, 5u, 0u, 0u}) put32(info, n);
    info.insert(info.end(), {0, 0, 0});
    // A generic region starts with its width, height and position, then one byte for how it is
    // combined with the page and one for its coding flags.
    for (std::uint32_t n : {12u, 5u, 0u, 0u}) put32(region, n);
    region.insert(region.end(), {0, 0});
    // The decoder reads these positions from the segment, so they must be the ones given to the
    // encoder; with others it would pick different contexts and the pixels would come out wrong.
    const std::vector<lurra_jbig2::testing::AdaptivePixel> at = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    for (const auto& p : at) region.insert(region.end(), {std::uint8_t(p.x), std::uint8_t(p.y)});
    const auto coded = lurra_jbig2::testing::encode_generic(picture, 0, false, at);
    region.insert(region.end(), coded.begin(), coded.end());
    // Type 48 is page information and goes into the globals stream; type 38 is the generic region
    // and stays in the image's own data.
    const auto globals = segment(0, 48, {}, info);
    const auto data = segment(1, 38, {}, region);
    TestFile t;
    t.stream(1, "", std::string(globals.begin(), globals.end()));
    // /DecodeParms runs parallel to /Filter: the null belongs to FlateDecode and the globals to
    // JBIG2Decode.
    t.stream(2, "/Filter [/FlateDecode /JBIG2Decode] /DecodeParms [null << /JBIG2Globals 1 0 R >>] "
                "/Width 12 /Height 5 /BitsPerComponent 1",
             [&] {
                 const auto z = dovel_filters::flate::encode(data);
                 return std::string(z.begin(), z.end());
             }());
    t.stream(3, "/Filter /JBIG2Decode /Width 12 /Height 5", std::string(data.begin(), data.end()));
    document::Document doc = t.document();
    ImageBudget b(doc);
    const std::uint64_t start = b.remaining;
    auto r = b.decode(doc, *(*doc.try_get(2))->as_stream(), 1000);
    ASSERT_TRUE(r) << r.error().message();
    // Twelve pixels at one bit need 2 bytes a row, so 5 rows make 10 bytes.
    ASSERT_EQ(r->size(), 10u);
    // Bits run from the high end of each byte: for x 9 and y 1 the byte is 1 * 2 + 1 = 3 and the
    // shift is 7 - 1 = 6.
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 12; ++x)
            EXPECT_EQ(bool(((*r)[y * 2 + x / 8] >> (7 - x % 8)) & 1), !picture.get(x, y)) << x << "," << y;
    EXPECT_LT(b.remaining, start);
    // Without its globals the page information is missing.
    auto bare = b.decode(doc, *(*doc.try_get(3))->as_stream(), 1000);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message(),
              "stream data could not be decoded: JBIG2Decode: corrupt data: missing page information segment");
}

TEST(ImageBudget, ExhaustedAllowanceIsAnErrorAndCounted) {
    TestFile t;
    t.stream(1, "/Width 10 /Height 10", std::string(100, 'x'));
    document::Document doc = t.document();
    const object::Stream s = *(*doc.try_get(1))->as_stream();
    ImageBudget b(doc);
    // Paying 100 for the input leaves 50, less than the 100 the size costs; the remainder is
    // cleared rather than kept.
    b.remaining = 150;  // pays the input, not the size
    auto r = b.decode(doc, s, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "stream data could not be decoded: more image decoding than one operation may do");
    EXPECT_EQ(b.remaining, 0u);
    EXPECT_EQ(b.refused, 1u);
    EXPECT_TRUE(charged(s));
}

}  // namespace
}  // namespace dovel_cos::budget
