// Images to rasters and masks: the fast and general forms, the lookup
// table, transfer functions, stencils and mask objects, the cache in front
// of them, and the alpha-plane rules.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "filters/ccitt.h"
#include "filters/jbig2/encode.h"
#include "lurra/interpret/x_object.h"
#include "lurra/interpret/x_object/alpha.h"
#include "lurra/interpret/x_object/decode.h"
#include "lurra/interpret/x_object/image_test_util.h"
#include "lurra/interpret/x_object_test_util.h"
#include "lurra/syntax/codec_fixtures.h"
#include "lurra/syntax/filter/jbig2.h"

namespace lurra_interpret::x_object {
namespace {

using interpret::InterpreterWarning;
using testing::bytes;
using testing::Images;

// One image object 5 with the given entries and data, decoded without the
// cache.
std::optional<DecodedRaster> raster_of(const std::string& entries, const std::string& data, Images& im) {
    im.image(5, entries, data);
    auto image = im.get(5);
    if (!image) return std::nullopt;
    image->image_cache.reset();
    auto r = decoded_raster(*image, std::nullopt);
    if (!r) return std::nullopt;
    return *r;
}

// A raster's alpha plane, held as its plane or its code.
std::optional<DecodedMask> alpha_plane(const std::shared_ptr<const DecodedRaster>& r) {
    if (!r) return std::nullopt;
    if (r->alpha) return r->alpha;
    if (r->coded_alpha) return plane_of(*r->coded_alpha);
    return std::nullopt;
}

// Packed rows (0 black) of a W x H page of black blocks and a ragged
// diagonal, as a JBIG2 page to code.
std::vector<std::uint8_t> blocks_and_diagonal(std::uint32_t W, std::uint32_t H) {
    std::vector<std::uint8_t> raster;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t b = 0; b < (W + 7) / 8; ++b)
            raster.push_back(((y / 40 + b / 9) % 3 == 0) ? 0x00 : b == y % 263 ? 0x5A : 0xFF);
    return raster;
}

TEST(ImageRaster, FormsAndBytes) {
    struct Case {
        const char* what;
        std::string entries;
        std::string data;
        std::optional<RasterForm> form;
        std::vector<std::uint8_t> pixels;
        std::uint32_t height;
    };
    const std::vector<Case> cases = {
        {"grey as stored", "/W 3 /H 1 /CS /DeviceGray /BPC 8 /Decode [0 1]", bytes({0, 100, 255}), RasterForm::Luma,
         {0, 100, 255}, 1},
        {"grey inverted", "/W 3 /H 1 /CS /DeviceGray /BPC 8 /Decode [1 0]", bytes({0, 100, 255}), RasterForm::Luma,
         {255, 155, 0}, 1},
        {"rgb fast", "/W 2 /H 1 /CS /DeviceRGB /BPC 8 /Decode [0 1 0 1 0 1]", bytes({1, 2, 3, 250, 251, 252}),
         RasterForm::Rgb, {1, 2, 3, 250, 251, 252}, 1},
        // Not the default pairs: the general form maps 255 to 0.5.
        {"rgb general", "/W 1 /H 1 /CS /DeviceRGB /BPC 8 /Decode [0 0.5 0 1 0 1]", bytes({255, 255, 0}),
         RasterForm::Rgb, {128, 255, 0}, 1},
        {"1-bit grey", "/W 3 /H 1 /CS /DeviceGray /BPC 1", bytes({0b10100000}), RasterForm::Rgb,
         {255, 255, 255, 0, 0, 0, 255, 255, 255}, 1},
        {"1-bit inverted", "/W 2 /H 1 /CS /DeviceGray /BPC 1 /D [1 0]", bytes({0b10000000}), RasterForm::Rgb,
         {0, 0, 0, 255, 255, 255}, 1},
        {"16-bit grey", "/W 2 /H 1 /CS /DeviceGray /BPC 16", bytes({0xFF, 0xFF, 0x80, 0x00}), RasterForm::Rgb,
         {255, 255, 255, 128, 128, 128}, 1},
        // Short 8-bit data: rows cut to what the data fills, the last padded.
        {"short grey", "/W 2 /H 3 /CS /DeviceGray /BPC 8", bytes({9, 9, 9}), RasterForm::Luma, {9, 9, 9, 0}, 2},
        {"short general", "/W 2 /H 3 /CS /DeviceGray /BPC 8 /Decode [0 0.5]", bytes({255, 255, 255}),
         RasterForm::Rgb, {128, 128, 128, 128, 128, 128, 128, 128, 128, 0, 0, 0}, 2},
        // The odd byte of 16-bit data is left out.
        {"16-bit odd", "/W 2 /H 1 /CS /DeviceGray /BPC 16", bytes({0xFF, 0xFF, 0x80}), RasterForm::Rgb,
         {255, 255, 255, 0, 0, 0}, 1},
        {"indexed 2-bit", "/W 2 /H 1 /CS [/Indexed /DeviceRGB 1 <FF000000FF00>] /BPC 2", bytes({0b00010000}),
         RasterForm::Rgb, {255, 0, 0, 0, 255, 0}, 1},
        {"3-bit grey", "/W 2 /H 1 /CS /DeviceGray /BPC 3", bytes({0b11100000}), RasterForm::Rgb,
         {255, 255, 255, 0, 0, 0}, 1},
        {"7-bit grey", "/W 1 /H 1 /CS /DeviceGray /BPC 7", bytes({0b11111110}), RasterForm::Rgb, {255, 255, 255}, 1},
        {"32-bit", "/W 1 /H 1 /CS /DeviceGray /BPC 32", bytes({1, 2, 3, 4}), std::nullopt, {}, 0},
        // Two pairs for three components: two values a pixel, grouped again
        // by three.
        {"short decode", "/W 2 /H 1 /CS /DeviceRGB /BPC 8 /Decode [0 1 0 1]", bytes({255, 0, 9, 0, 255, 9}),
         RasterForm::Rgb, {255, 0, 0, 255, 0, 0}, 1},
        {"no pairs", "/W 2 /H 1 /CS /DeviceRGB /BPC 8 /Decode []", bytes({1, 2, 3, 4, 5, 6}), std::nullopt, {}, 0},
        {"extra data ignored", "/W 1 /H 1 /CS /DeviceGray /BPC 8", bytes({7, 8, 9}), RasterForm::Luma, {7}, 1},
        // Packed rows read through the table (more pixels than entries):
        // rows ending inside a byte, and a last row the data cuts short,
        // whose missing samples are 0.
        {"2-bit indexed rows of 5", "/W 5 /H 2 /CS [/Indexed /DeviceRGB 3 <000000FF000000FF000000FF>] /BPC 2",
         bytes({0b00011011, 0b01000000, 0b11110000, 0b10000000}), RasterForm::Rgb,
         {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0}, 2},
        {"4-bit grey rows of 3", "/W 3 /H 2 /CS /DeviceGray /BPC 4", bytes({0x0F, 0x50, 0xA1, 0xF0}),
         RasterForm::Rgb, {0, 0, 0, 255, 255, 255, 85, 85, 85, 170, 170, 170, 17, 17, 17, 255, 255, 255}, 2},
        {"1-bit rows of 10, the last cut short", "/W 10 /H 3 /CS /DeviceGray /BPC 1",
         bytes({0xFF, 0xC0, 0x00, 0x00, 0xAA}), RasterForm::Rgb,
         [] {
             std::vector<std::uint8_t> px(90, 255);
             std::fill(px.begin() + 30, px.begin() + 60, 0);
             for (int x = 0; x < 10; ++x)
                 if (x % 2 == 1 || x >= 8) std::fill_n(px.begin() + 60 + 3 * x, 3, 0);
             return px;
         }(),
         3},
    };
    for (const auto& c : cases) {
        Images im;
        auto r = raster_of(c.entries, c.data, im);
        ASSERT_EQ(r.has_value(), c.form.has_value()) << c.what;
        if (!r) continue;
        EXPECT_EQ(r->form, *c.form) << c.what;
        EXPECT_EQ(r->pixels, c.pixels) << c.what;
        EXPECT_EQ(r->height, c.height) << c.what;
        EXPECT_FALSE(r->alpha) << c.what;
    }
}

// The table of every packed pixel value (used when the image has more
// pixels than entries) gives the bytes the direct conversion gives.
TEST(ImageRaster, LookupTableGivesTheSameBytes) {
    std::string palette;
    for (int k = 0; k < 256; ++k) palette += fmt::format("{:02X}{:02X}{:02X}", k, 255 - k, (k * 7) & 255);
    std::string samples;
    for (int k = 0; k < 300; ++k) samples.push_back(static_cast<char>((k * 37) & 255));
    const std::string space = "[/Indexed /DeviceRGB 255 <" + palette + ">]";
    Images big, small;
    auto tabled = raster_of(fmt::format("/W 300 /H 1 /CS {} /BPC 8", space), samples, big);
    auto direct = raster_of(fmt::format("/W 200 /H 1 /CS {} /BPC 8", space), samples.substr(0, 200), small);
    ASSERT_TRUE(tabled && direct);
    ASSERT_EQ(tabled->pixels.size(), 900u);
    EXPECT_TRUE(std::equal(direct->pixels.begin(), direct->pixels.end(), tabled->pixels.begin()));
    for (int k = 0; k < 300; ++k) {
        const int v = (k * 37) & 255;
        EXPECT_EQ(tabled->pixels[3 * k], v);
        EXPECT_EQ(tabled->pixels[3 * k + 1], 255 - v);
    }
    // 4-bit RGB: 4,096 entries, an image of 5,000 pixels.
    std::string rgb;
    for (int k = 0; k < 7500; ++k) rgb.push_back(static_cast<char>((k * 13) & 255));
    Images a, b;
    auto t = raster_of("/W 5000 /H 1 /CS /DeviceRGB /BPC 4", rgb, a);
    auto d = raster_of("/W 1000 /H 1 /CS /DeviceRGB /BPC 4", rgb.substr(0, 1500), b);
    ASSERT_TRUE(t && d);
    EXPECT_TRUE(std::equal(d->pixels.begin(), d->pixels.end(), t->pixels.begin()));
}

TEST(ImageRaster, TransferFunctionTakesTheGeneralFormAndNoKey) {
    Images im;
    im.obj(9, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>")
        .image(5, "/W 2 /H 1 /CS /DeviceGray /BPC 8", bytes({0, 255}));
    auto image = im.get(5);
    ASSERT_TRUE(image);
    auto fn = lurra_syntax::reader::resolve<lurra_syntax::object::Object>({9, 0},
                                                                           lurra_syntax::testing::context_of(im.xref()));
    ASSERT_TRUE(fn);
    auto f = function::Function::make(*fn);
    ASSERT_TRUE(f);
    interpret::state::ActiveTransferFunction t;
    t.functions[0] = std::make_shared<const function::Function>(*f);
    image->transfer_function = t;
    DrawSize size;
    EXPECT_FALSE(decode_key(*image, 0, false, size));
    auto r = decoded_raster(*image, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->form, RasterForm::Rgb);
    EXPECT_EQ(r->pixels, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0}));
    EXPECT_EQ(image->image_cache->size(), 0u);
}

TEST(ImageMask, StencilsAndMaskObjects) {
    struct Case {
        const char* what;
        std::string entries;
        std::string data;
        bool mask_object;  // built as an SMask stream's mask object
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const std::vector<Case> cases = {
        {"stencil", "/W 2 /H 1 /ImageMask true", bytes({0b01000000}), false, std::vector<std::uint8_t>{255, 0}},
        {"stencil inverted", "/W 2 /H 1 /ImageMask true /Decode [1 0]", bytes({0b01000000}), false,
         std::vector<std::uint8_t>{0, 255}},
        {"8-bit stencil", "/W 2 /H 1 /ImageMask true /BPC 8", bytes({0, 255}), false, std::vector<std::uint8_t>{255, 0}},
        {"soft mask", "/W 3 /H 1 /BPC 8", bytes({0, 100, 255}), true, std::vector<std::uint8_t>{0, 100, 255}},
        {"soft mask inverted", "/W 3 /H 1 /BPC 8 /Decode [1 0]", bytes({0, 100, 255}), true,
         std::vector<std::uint8_t>{255, 155, 0}},
        // 8/15·255 + 0.5 = 136.5
        {"4-bit", "/W 2 /H 1 /BPC 4 /Decode [0 1]", bytes({0xF8}), true, std::vector<std::uint8_t>{255, 136}},
        {"16-bit", "/W 2 /H 1 /BPC 16", bytes({0xFF, 0xFF, 0x80, 0x00}), true, std::vector<std::uint8_t>{255, 128}},
        {"short 8-bit", "/W 2 /H 2 /BPC 8", bytes({1, 2, 3}), true, std::vector<std::uint8_t>{1, 2, 3, 0}},
        {"32-bit", "/W 1 /H 1 /BPC 32", bytes({1, 2, 3, 4}), true, std::nullopt},
        {"no data", "/W 1 /H 1 /BPC 8", "", true, std::nullopt},
    };
    for (const auto& c : cases) {
        Images im;
        im.image(5, c.entries, c.data);
        std::optional<ImageXObject> m;
        if (c.mask_object) {
            im.image(6, "/W 1 /H 1 /CS /DeviceGray /BPC 8", "a");
            auto owner = im.get(6);
            ASSERT_TRUE(owner);
            m = alpha::mask_object(*owner, im.stream_of(5), owner->warning_sink);
        } else {
            m = im.get(5);
        }
        ASSERT_TRUE(m) << c.what;
        auto got = m->decoded_mask(std::nullopt);
        ASSERT_EQ(got != nullptr, c.bytes.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->bytes, *c.bytes) << c.what;
        }
        // A stencil is never a raster.
        EXPECT_FALSE(decoded_raster(*m, std::nullopt)) << c.what;
    }
    // An image without the mask role has no mask and is not decoded.
    Images im;
    im.image(5, "/W 1 /H 1 /CS /DeviceGray /BPC 8", "a");
    auto image = im.get(5);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->decoded_mask(std::nullopt));
    EXPECT_EQ(image->image_cache->size(), 0u);
}

TEST(ImageCache, DecodesOnceReplaysFailuresAndKeepsLargeRastersOut) {
    Images im;
    im.image(5, "/W 2 /H 1 /CS /DeviceGray /BPC 8", bytes({1, 2}))
        .image(6, "/W 2 /H 1 /CS /DeviceGray /BPC 8 /Filter /JBIG2Decode", "junk")
        .image(7, "/W 5000 /H 5000 /CS /DeviceRGB /BPC 8 /Filter /FlateDecode",
               testing::deflated(std::string(75'000'000, '\x10')));
    auto image = im.get(5);
    ASSERT_TRUE(image);
    auto first = decoded_raster(*image, std::pair{10u, 10u});
    ASSERT_TRUE(first);
    EXPECT_EQ(image->image_cache->size(), 1u);
    EXPECT_EQ(image->image_cache->total(), 2u);
    auto again = decoded_raster(*image, std::pair{400u, 300u});  // the draw size is dropped from the key
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixels, first->pixels);
    EXPECT_EQ(again.get(), first.get());  // a hit shares the stored pixels, never a copy
    EXPECT_EQ(image->image_cache->size(), 1u);

    auto failing = im.get(6);
    ASSERT_TRUE(failing);
    EXPECT_FALSE(decoded_raster(*failing, std::nullopt));
    EXPECT_EQ(image->image_cache->size(), 2u);
    EXPECT_EQ(image->image_cache->total(), 2u + 128u);
    im.warnings->clear();
    EXPECT_FALSE(decoded_raster(*failing, std::nullopt));
    EXPECT_EQ(*im.warnings, std::vector{InterpreterWarning::ImageNotDecoded});

    // 75,000,000 bytes: returned, not stored.
    auto large = im.get(7);
    ASSERT_TRUE(large);
    auto r = decoded_raster(*large, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pixels.size(), 75'000'000u);
    EXPECT_EQ(image->image_cache->size(), 2u);
}

TEST(ImageCache, KeyFieldsAndDrawSizes) {
    Images im;
    im.image(5, "/W 10 /H 10 /CS /DeviceGray /BPC 8 /SMask 6 0 R", "")
        .image(6, "/W 40 /H 10 /CS /DeviceGray /BPC 8", "")
        .image(7, "/W 10 /H 10 /CS /DeviceGray /BPC 8 /Filter /JPXDecode", "")
        .image(8, "/W 10 /H 10 /CS /DeviceGray /BPC 8 /SMask 9 0 R", "")
        .image(9, "/W 10 /H 10 /CS /DeviceGray /BPC 8", "");
    struct Case {
        int object;
        DrawSize given;
        DrawSize keyed;
    };
    const std::vector<Case> cases = {
        {5, std::pair{100u, 3u}, std::pair{128u, 4u}},          // a larger mask: powers of two
        {5, std::pair{0u, 1u}, std::pair{1u, 1u}},
        {5, std::pair{3'000'000'000u, 2u}, std::pair{UINT32_MAX, 2u}},
        {5, std::nullopt, std::nullopt},
        {7, std::pair{100u, 3u}, std::pair{100u, 3u}},           // JPEG 2000: kept
        {8, std::pair{100u, 3u}, std::nullopt},                  // a mask no larger: dropped
        {9, std::pair{100u, 3u}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto image = im.get(c.object);
        ASSERT_TRUE(image);
        DrawSize size = c.given;
        auto key = decode_key(*image, 3, true, size);
        ASSERT_TRUE(key);
        EXPECT_EQ(size, c.keyed) << c.object;
        EXPECT_EQ(key->draw_size, c.keyed) << c.object;
        EXPECT_EQ(key->variant, 3);
        EXPECT_TRUE(key->attached);
        EXPECT_FALSE(key->shrink_target);
        ASSERT_TRUE(key->object);
        EXPECT_EQ(key->object->num, c.object);
    }
    // Equal dictionaries of two objects: the same hash, other places.
    auto a = im.get(6), b = im.get(9);
    DrawSize none;
    auto ka = decode_key(*a, 0, false, none), kb = decode_key(*b, 0, false, none);
    EXPECT_NE(ka->dict_hash, kb->dict_hash);
    auto c = im.get(5), d = im.get(5);
    EXPECT_EQ(decode_key(*c, 0, false, none), decode_key(*d, 0, false, none));
}

// Inline images with the same dictionary at the same place (a content
// window reused) but other data are different cache entries.
TEST(ImageCache, InlineImagesKeyedByTheirData) {
    testing::Doc d;
    const std::string content = "BI /W 2 /H 1 /CS /G /BPC 8 ID ab EI";
    auto ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), &d.xref(), {});
    struct Dev : device::DeviceDefaults<Dev> {
        std::vector<DeviceImage> images;
        void draw_image(const DeviceImage& x, const types::Affine&) { images.push_back(x); }
    } dev;
    interpret::interpret(lurra_syntax::content::TypedIter(lurra_syntax::testing::bytes_of(content)),
                         d.page_resources(), ctx, dev);
    ASSERT_EQ(dev.images.size(), 1u);
    const ImageXObject& first = dev.images[0].image();
    ImageXObject second = first;
    const std::string other = "yz";
    second.stream.data = lurra_syntax::testing::bytes_of(other);
    auto a = decoded_raster(first, std::nullopt);
    auto b = decoded_raster(second, std::nullopt);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixels, (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(b->pixels, (std::vector<std::uint8_t>{'y', 'z'}));
    EXPECT_EQ(first.image_cache->size(), 2u);
}

// JPEG 2000 data: more channels than the colour space counts keep the first
// of each pixel; the decoder's alpha serves SMaskInData.
TEST(ImageRaster, JpegTwoThousandChannels) {
    namespace cf = lurra_syntax::codec_fixtures;
    std::vector<std::uint8_t> a(16), b(16, 200), alpha(16);
    for (int k = 0; k < 16; ++k) a[k] = static_cast<std::uint8_t>(k * 10), alpha[k] = static_cast<std::uint8_t>(255 - k);
    const auto two = cf::encode_jpx({a, b}, 4, 4, OPJ_CLRSPC_GRAY);
    const auto with_alpha = cf::encode_jpx({a, alpha}, 4, 4, OPJ_CLRSPC_GRAY, true);
    struct Case {
        const char* what;
        std::string entries;
        std::vector<std::uint8_t> data;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"two channels under DeviceGray", "/W 4 /H 4 /CS /DeviceGray /BPC 8", two, false},
        {"decoder alpha", "/W 4 /H 4 /CS /DeviceGray /BPC 8 /SMaskInData 1", with_alpha, true},
        {"decoder alpha unused", "/W 4 /H 4 /CS /DeviceGray /BPC 8", with_alpha, false},
    };
    for (const auto& c : cases) {
        Images im;
        auto r = raster_of(c.entries + " /Filter /JPXDecode", std::string(c.data.begin(), c.data.end()), im);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->form, RasterForm::Luma) << c.what;
        EXPECT_EQ(r->pixels, a) << c.what;
        ASSERT_EQ(r->alpha.has_value(), c.alpha) << c.what;
        if (r->alpha) {
            EXPECT_EQ(r->alpha->bytes, alpha) << c.what;
        }
    }
}

// Alpha planes: the rules in order.
TEST(ImageAlpha, Rules) {
    struct Case {
        const char* what;
        std::string image;
        std::string data;
        std::string mask;  // object 6, when not empty
        std::string mask_data;
        std::vector<std::uint8_t> pixels;
        std::optional<std::vector<std::uint8_t>> alpha;
    };
    const std::vector<Case> cases = {
        // Black Matte: alpha 128, colour 64 gives 127; alpha 0 keeps its colour.
        {"matte", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R", bytes({64, 64}),
         "/W 2 /H 1 /BPC 8 /Matte [0]", bytes({128, 0}), {127, 64}, std::vector<std::uint8_t>{128, 0}},
        {"matte white rgb", "/W 1 /H 1 /CS /DeviceRGB /BPC 8 /SMask 6 0 R", bytes({128, 255, 0}),
         "/W 1 /H 1 /BPC 8 /Matte [1 1 1]", bytes({128}), {1, 255, 0}, std::vector<std::uint8_t>{128}},
        // Another size: still the alpha, colours as they were.
        {"matte other size", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R", bytes({64, 64}),
         "/W 1 /H 1 /BPC 8 /Matte [0]", bytes({128}), {64, 64}, std::vector<std::uint8_t>{128}},
        // The wrong component count: ignored.
        {"matte wrong count", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R", bytes({64, 64}),
         "/W 2 /H 1 /BPC 8 /Matte [0 0 0]", bytes({128, 0}), {64, 64}, std::vector<std::uint8_t>{128, 0}},
        {"smask", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R", bytes({1, 2}), "/W 2 /H 1 /BPC 8",
         bytes({10, 20}), {1, 2}, std::vector<std::uint8_t>{10, 20}},
        {"smask over mask", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R /Mask [0 0]", bytes({0, 2}),
         "/W 2 /H 1 /BPC 8", bytes({10, 20}), {0, 2}, std::vector<std::uint8_t>{10, 20}},
        {"stencil mask", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /Mask 6 0 R", bytes({1, 2}), "/W 2 /H 1 /ImageMask true",
         bytes({0b01000000}), {1, 2}, std::vector<std::uint8_t>{255, 0}},
        {"smask undecodable", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R", bytes({1, 2}),
         "/W 2 /H 1 /BPC 8 /Filter /JBIG2Decode", "junk", {1, 2}, std::nullopt},
        {"smask without size", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R", bytes({1, 2}), "/BPC 8",
         bytes({1, 2}), {1, 2}, std::nullopt},
        // The image naming itself as its SMask: the reference does not
        // resolve inside the object it is read from.
        {"smask itself", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 5 0 R", bytes({1, 2}), "", "", {1, 2},
         std::nullopt},
        // The SMask's own SMask is not looked at.
        {"smask with smask", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R", bytes({1, 2}),
         "/W 2 /H 1 /BPC 8 /SMask 6 0 R", bytes({3, 4}), {1, 2}, std::vector<std::uint8_t>{3, 4}},
        // SMaskInData without decoder alpha: no alpha, whatever the SMask.
        {"smaskindata", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMaskInData 1 /SMask 6 0 R", bytes({1, 2}),
         "/W 2 /H 1 /BPC 8", bytes({10, 20}), {1, 2}, std::nullopt},
        {"colour key", "/W 3 /H 1 /CS /DeviceGray /BPC 8 /Mask [0 0]", bytes({0, 1, 0}), "", "", {0, 1, 0},
         std::vector<std::uint8_t>{0, 255, 0}},
        // The key compares the luma bytes after the inversion.
        {"colour key inverted", "/W 3 /H 1 /CS /DeviceGray /BPC 8 /Decode [1 0] /Mask [0 10]", bytes({250, 244, 0}),
         "", "", {5, 11, 255}, std::vector<std::uint8_t>{0, 255, 255}},
        {"colour key rgb", "/W 2 /H 1 /CS /DeviceRGB /BPC 8 /Mask [0 10 0 10 0 10]", bytes({5, 5, 5, 5, 50, 5}), "",
         "", {5, 5, 5, 5, 50, 5}, std::vector<std::uint8_t>{0, 255}},
        // Fewer ranges than components compare the first ones only.
        {"colour key one range", "/W 2 /H 1 /CS /DeviceRGB /BPC 8 /Mask [0 10]", bytes({5, 50, 50, 50, 5, 5}), "",
         "", {5, 50, 50, 50, 5, 5}, std::vector<std::uint8_t>{0, 255}},
        {"colour key 1-bit", "/W 3 /H 1 /CS /DeviceGray /BPC 1 /Mask [1 1]", bytes({0b10100000}), "", "",
         {255, 255, 255, 0, 0, 0, 255, 255, 255}, std::vector<std::uint8_t>{0, 255, 0}},
        {"colour key empty", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /Mask []", bytes({1, 2}), "", "", {1, 2},
         std::vector<std::uint8_t>{0, 0}},
        {"colour key out of range", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /Mask [0 70000]", bytes({1, 2}), "", "", {1, 2},
         std::nullopt},
        {"colour key negative", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /Mask [-1 3]", bytes({1, 2}), "", "", {1, 2},
         std::nullopt},
        {"colour key odd", "/W 2 /H 1 /CS /DeviceGray /BPC 8 /Mask [2 2 7]", bytes({1, 2}), "", "", {1, 2},
         std::vector<std::uint8_t>{255, 0}},
    };
    for (const auto& c : cases) {
        Images im;
        im.image(5, c.image, c.data);
        if (!c.mask.empty()) im.stream(6, c.mask, c.mask_data);
        auto image = im.get(5);
        ASSERT_TRUE(image) << c.what;
        auto r = decode_raster(*image, std::nullopt);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->pixels, c.pixels) << c.what;
        ASSERT_EQ(r->alpha.has_value(), c.alpha.has_value()) << c.what;
        if (r->alpha) {
            EXPECT_EQ(r->alpha->bytes, *c.alpha) << c.what;
        }
    }
}

// A large SMask is reduced to the power of two above the draw size when it
// is more than twice the draw size, and the reduced masks are cached.
TEST(ImageAlpha, LargeMasksReducedToTheDrawSize) {
    struct Case {
        std::uint32_t draw;
        std::uint32_t side;
    };
    const std::vector<Case> cases = {{150, 256}, {1000, 1024}, {3000, 4000}, {0, 4000}};
    for (const auto& c : cases) {
        Images im;
        im.image(5, "/W 100 /H 100 /CS /DeviceGray /BPC 8 /SMask 6 0 R", std::string(10'000, '\x40'))
            .stream(6, "/W 4000 /H 4000 /BPC 8 /Filter /FlateDecode", testing::deflated(std::string(16'000'000, '\x80')));
        auto image = im.get(5);
        ASSERT_TRUE(image);
        const auto r = alpha_plane(decoded_raster(*image, std::pair{c.draw, c.draw}));
        ASSERT_TRUE(r) << c.draw;
        EXPECT_EQ(r->width, c.side) << c.draw;
        EXPECT_EQ(r->height, c.side) << c.draw;
        EXPECT_TRUE(std::all_of(r->bytes.begin(), r->bytes.end(), [](auto b) { return b == 0x80; }));
    }
    // A mask no larger than the image is never reduced.
    Images im;
    im.image(5, "/W 100 /H 100 /CS /DeviceGray /BPC 8 /SMask 6 0 R", std::string(10'000, '\x40'))
        .stream(6, "/W 100 /H 50 /BPC 8", std::string(5'000, '\x80'));
    auto image = im.get(5);
    auto r = decoded_raster(*image, std::pair{2u, 2u});
    ASSERT_TRUE(r && r->alpha);
    EXPECT_EQ(r->alpha->width, 100u);
    EXPECT_EQ(r->alpha->height, 50u);
    // The reduced mask has its own entry, beside the capped one.
    Images cached;
    cached.image(5, "/W 100 /H 100 /CS /DeviceGray /BPC 8 /SMask 6 0 R", std::string(10'000, '\x40'))
        .stream(6, "/W 5000 /H 100 /BPC 8 /Filter /FlateDecode", testing::deflated(std::string(500'000, '\x80')));
    auto i = cached.get(5);
    ASSERT_TRUE(i);
    const auto a = alpha_plane(decoded_raster(*i, std::pair{300u, 20u}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 512u);
    EXPECT_EQ(a->height, 32u);
    // The raster (holding the reduced mask) and the plane capped at 4096
    // per side, kept coded from the first reduction on so that the data is
    // read once.
    EXPECT_EQ(i->image_cache->size(), 2u);
    // Reduced again to other targets, a mask read a row at a time shrinks
    // each from the capped plane kept once (an entry beside the rasters),
    // never reading the data again, and each reduction is the one a first
    // drawing at its size gives.
    std::string noise(500'000, '\0');
    std::uint32_t x = 12345;
    for (auto& ch : noise) x = x * 1103515245u + 12345u, ch = static_cast<char>(x >> 23);
    const auto noisy = [&](Images& doc) {
        doc.image(5, "/W 100 /H 100 /CS /DeviceGray /BPC 8 /SMask 6 0 R", std::string(10'000, '\x40'))
            .stream(6, "/W 5000 /H 100 /BPC 8 /Filter /FlateDecode", testing::deflated(noise));
        return doc.get(5);
    };
    Images twice;
    auto t = noisy(twice);
    ASSERT_TRUE(t);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{300, 20}, {100, 10}, {60, 5}};
    const std::size_t entries[] = {2, 3, 4};
    for (std::size_t n = 0; n < std::size(sizes); ++n) {
        const auto size = sizes[n];
        const auto d = alpha_plane(decoded_raster(*t, size));
        ASSERT_TRUE(d) << size.first;
        EXPECT_EQ(t->image_cache->size(), entries[n]) << size.first;
        Images fresh;
        auto f = noisy(fresh);
        ASSERT_TRUE(f);
        const auto first = alpha_plane(decoded_raster(*f, size));
        ASSERT_TRUE(first) << size.first;
        EXPECT_EQ(d->width, first->width) << size.first;
        EXPECT_EQ(d->height, first->height) << size.first;
        EXPECT_TRUE(d->bytes == first->bytes) << size.first;
    }
    // Data that cannot be read so keeps the capped plane, decoded once, with
    // the same bytes.
    std::string hex;
    for (std::size_t k = 0; k < 500'000; ++k) hex += "80";
    Images kept;
    kept.image(5, "/W 100 /H 100 /CS /DeviceGray /BPC 8 /SMask 6 0 R", std::string(10'000, '\x40'))
        .stream(6, "/W 5000 /H 100 /BPC 8 /Filter /AHx", hex + ">");
    auto k = kept.get(5);
    ASSERT_TRUE(k);
    const auto b = alpha_plane(decoded_raster(*k, std::pair{300u, 20u}));
    ASSERT_TRUE(b);
    EXPECT_EQ(k->image_cache->size(), 2u);
    EXPECT_EQ(b->width, a->width);
    EXPECT_EQ(b->height, a->height);
    EXPECT_TRUE(b->bytes == a->bytes);
}

// The capped copy of a large mask is held run-length coded: the cache holds
// a small part of its plane for a mask of long runs (a one-bit soft mask
// drawn at several sizes), and every size drawn from it is the one a first
// drawing at that size gives.
TEST(ImageAlpha, CappedMaskIsHeldCoded) {
    struct Case {
        const char* what;
        std::string entries;
        std::string data;
        std::uint32_t height;
    };
    std::string blocks;  // one-bit rows of 8-pixel blocks changing every 40 rows
    for (int y = 0; y < 300; ++y)
        for (int k = 0; k < 1100; ++k) blocks += (y / 40 + k / 9) % 2 ? '\xff' : '\x00';
    const Case cases[] = {
        {"grey, one value", "/W 5000 /H 100 /BPC 8", std::string(500'000, '\x80'), 100},
        {"one bit, blocks", "/W 8800 /H 300 /BPC 1", blocks, 300},
    };
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{300, 20}, {100, 10}, {60, 5}};
    for (const auto& c : cases) {
        const auto doc = [&](Images& im) {
            im.image(5, "/W 100 /H 100 /CS /DeviceGray /BPC 8 /SMask 6 0 R", std::string(10'000, '\x40'))
                .stream(6, c.entries + " /Filter /FlateDecode", testing::deflated(c.data));
            return im.get(5);
        };
        Images drawn;
        auto image = doc(drawn);
        ASSERT_TRUE(image) << c.what;
        for (const auto& size : sizes) {
            const auto d = alpha_plane(decoded_raster(*image, size));
            ASSERT_TRUE(d) << c.what << size.first;
            Images fresh;
            auto f = doc(fresh);
            const auto first = alpha_plane(decoded_raster(*f, size));
            ASSERT_TRUE(first) << c.what << size.first;
            EXPECT_EQ(d->width, first->width) << c.what << size.first;
            EXPECT_EQ(d->height, first->height) << c.what << size.first;
            EXPECT_TRUE(d->bytes == first->bytes) << c.what << size.first;
        }
        // The capped plane alone would be 4096 × the mask's height bytes.
        EXPECT_LT(image->image_cache->total(), 4096u * c.height / 4) << c.what;
    }
}

// A tiny image whose one-bit soft mask is far larger, drawn at sizes that
// round to six targets (the draw size is measured from the page's origin,
// so the same picture drawn at several places asks for several): each
// raster holds its alpha as a small part of its plane, and the cache is
// charged what the rasters hold.
TEST(ImageAlpha, ReducedAlphaIsHeldCodedAndChargedAsHeld) {
    constexpr std::uint32_t W = 9000, H = 1200;
    // Blocks of 800 × 300 pixels, as a mask of a few large shapes.
    std::string blocks;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t k = 0; k < W / 8; ++k) blocks += (y / 300 + k / 100) % 2 ? '\xff' : '\x00';
    const auto doc = [&](Images& im) {
        im.image(5, "/W 2 /H 2 /CS [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BPC 1 /SMask 6 0 R", std::string(2, '\0'))
            .stream(6, fmt::format("/W {} /H {} /CS /DeviceGray /BPC 1 /Filter /FlateDecode", W, H),
                    testing::deflated(blocks));
        return im.get(5);
    };
    Images drawn;
    auto image = doc(drawn);
    ASSERT_TRUE(image);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{391, 199},  {422, 269},  {598, 405},
                                                             {1014, 819}, {1027, 839}, {1222, 1027}};
    std::uint64_t held = 0, planes = 0;
    for (const auto& size : sizes) {
        const auto r = decoded_raster(*image, size);
        const auto plane = alpha_plane(r);
        ASSERT_TRUE(plane) << size.first;
        EXPECT_GE(plane->width, size.first) << size.first;
        held += r->alpha ? r->alpha->bytes.size() : r->coded_alpha->code.size();
        planes += std::uint64_t(plane->width) * plane->height;
        // Each the plane a first drawing at its size gives.
        Images fresh;
        auto f = doc(fresh);
        ASSERT_TRUE(f);
        const auto first = alpha_plane(decoded_raster(*f, size));
        ASSERT_TRUE(first) << size.first;
        EXPECT_EQ(first->width, plane->width) << size.first;
        EXPECT_TRUE(first->bytes == plane->bytes) << size.first;
    }
    // The rasters and the capped copy.
    EXPECT_EQ(image->image_cache->size(), std::size(sizes) + 1);
    EXPECT_GE(image->image_cache->total(), held);
    EXPECT_LT(held, planes / 16);
}

// Coded planes give their bytes back, whatever their runs and literals, and
// shrink as the plane itself does; a plane that is not whole is kept as it
// is.
TEST(ImageAlpha, CodedMaskRoundTrips) {
    std::string noise(3000, '\0');
    std::uint32_t x = 4242;
    for (auto& ch : noise) x = x * 1103515245u + 12345u, ch = static_cast<char>(x >> 23);
    const auto of = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"one value", 300, 10, of(std::string(3000, '\x11'))},
        {"runs of 128 and 129", 257, 2, of(std::string(514, 'a'))},
        {"alternating bytes", 300, 10, of([] { std::string s; for (int i = 0; i < 3000; ++i) s += char(i % 2); return s; }())},
        {"noise", 100, 30, of(noise)},
        {"pairs between literals", 12, 1, of("abccdeffghij")},
        {"one column", 1, 7, of("aaabbba")},
        {"runs across rows", 3, 4, of("aaaaaaaaaaab")},
        {"not whole", 10, 10, of("abcdef")},
    };
    for (const auto& c : cases) {
        DecodedMask m;
        m.width = c.w;
        m.height = c.h;
        m.bytes = c.bytes;
        m.scale = {2, 3};
        const CodedMask k = coded(m);
        EXPECT_EQ(plane_of(k).bytes, c.bytes) << c.what;
        EXPECT_EQ(plane_of(k).width, c.w) << c.what;
        for (const auto& [tw, th] : {std::pair{1u, 1u}, std::pair{7u, 3u}, std::pair{c.w, 1u}, std::pair{c.w, c.h}}) {
            const auto want = decode::shrunk_luma_of(m, tw, th);
            const auto got = shrunk_coded(k, tw, th);
            ASSERT_EQ(got.has_value(), want.has_value()) << c.what << tw << th;
            if (!got) continue;
            EXPECT_EQ(got->bytes, want->bytes) << c.what << tw << th;
            EXPECT_EQ(got->width, want->width) << c.what << tw << th;
            EXPECT_EQ(got->height, want->height) << c.what << tw << th;
            EXPECT_EQ(got->scale, want->scale) << c.what;
            // Coded as the reduction finishes each row: the plane's code.
            if (const auto small = coded_shrunk(k, tw, th)) {
                EXPECT_EQ(small->code, coded(*got).code) << c.what << tw << th;
                EXPECT_EQ(plane_of(*small).bytes, got->bytes) << c.what << tw << th;
                EXPECT_EQ(small->width, got->width) << c.what << tw << th;
                EXPECT_EQ(small->height, got->height) << c.what << tw << th;
                EXPECT_EQ(small->scale, got->scale) << c.what;
            } else {
                EXPECT_TRUE(!k.whole || (got->width == c.w && got->height == c.h)) << c.what << tw << th;
            }
        }
    }
}

// A mask averaged down while read a row at a time equals the whole plane
// averaged down, whatever the depth, the Decode pair, data cut short, the
// target's shape, or a plane that must be decoded whole first.
TEST(ImageAlpha, ShrunkMasksEqualTheWholePlaneShrunk) {
    constexpr std::uint32_t W = 700, H = 500;
    const auto noise = [](std::size_t n) {
        std::string s(n, '\0');
        std::uint32_t x = 987654321;
        for (auto& c : s) x = x * 1103515245u + 12345u, c = static_cast<char>(x >> 23);
        return s;
    };
    const std::string dims = fmt::format("/W {} /H {} /CS /DeviceGray ", W, H);
    const std::size_t row1 = (W + 7) / 8;
    // Rows of `row` bytes each led by a PNG filter byte: none, sub, up, in turn.
    const auto png_rows = [](const std::string& plain, std::size_t row) {
        std::string out;
        for (std::size_t at = 0, y = 0; at < plain.size(); at += row, ++y) {
            out += static_cast<char>(y % 3);
            out += plain.substr(at, row);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string entries, data;
    };
    const Case cases[] = {
        {"1 bit", "/BPC 1", noise(row1 * H)},
        {"1 bit, Decode [1 0], cut short mid-row", "/BPC 1 /Decode [1 0]", noise(row1 * H / 2 + 17)},
        {"2 bits", "/BPC 2", noise((W * 2 + 7) / 8 * H)},
        {"4 bits, Decode [0 0.5]", "/BPC 4 /Decode [0 0.5]", noise((W * 4 + 7) / 8 * H)},
        {"8 bits", "/BPC 8", noise(std::size_t(W) * H)},
        {"8 bits, Decode [1 0], a row and a half short", "/BPC 8 /Decode [1 0]", noise(std::size_t(W) * (H - 1) - W / 2)},
        {"8 bits, Decode [0.2 0.7]", "/BPC 8 /Decode [0.2 0.7]", noise(std::size_t(W) * H)},
        {"8 bits, data too long", "/BPC 8", noise(std::size_t(W) * H + 999)},
        {"16 bits, decoded whole", "/BPC 16", noise(std::size_t(W) * H * 2)},
        {"Flate, 1 bit", "/BPC 1 /Filter /FlateDecode", testing::deflated(noise(row1 * H))},
        {"Flate, 8 bits", "/BPC 8 /Filter /FlateDecode", testing::deflated(noise(std::size_t(W) * H))},
        {"Flate, 8 bits, Decode [1 0], a row and a half short", "/BPC 8 /Decode [1 0] /Filter /FlateDecode",
         testing::deflated(noise(std::size_t(W) * (H - 1) - W / 2))},
        {"Flate, 4 bits, data too long", "/BPC 4 /Filter /FlateDecode",
         testing::deflated(noise((W * 4 + 7) / 8 * H + 999))},
        {"Flate, 2 bits, PNG predictor", "/BPC 2 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 700 "
                                        "/BitsPerComponent 2 >>",
         testing::deflated(png_rows(noise((W * 2 + 7) / 8 * H), (W * 2 + 7) / 8))},
        {"Flate, 8 bits, stream cut mid-way", "/BPC 8 /Filter /FlateDecode",
         testing::deflated(noise(std::size_t(W) * H)).substr(0, 200'000)},
        {"Flate, 1 bit, corrupt after the rows", "/BPC 1 /Filter /FlateDecode",
         testing::deflated(noise(row1 * H)) + std::string(50, '\xff')},
        {"no data", "/BPC 8", ""},
    };
    const std::pair<std::uint32_t, std::uint32_t> targets[] = {{64, 32}, {W, 100}, {100, H}, {1, 1}, {W, H}, {4096, 4096}};
    int num = 40;
    for (const Case& c : cases) {
        Images im;
        im.image(num, dims + c.entries, c.data);
        auto image = im.get(num);
        ASSERT_TRUE(image) << c.what;
        for (const auto& target : targets) {
            const std::string what = fmt::format("{} into {} x {}", c.what, target.first, target.second);
            std::optional<DecodedMask> whole;
            if (auto m = decode_mask(*image, std::nullopt))
                whole = decode::shrink_luma_within(std::move(*m), target.first, target.second);
            const auto got = shrunk_mask(*image, std::nullopt, target);
            ASSERT_EQ(got.has_value(), whole.has_value()) << what;
            if (!got) continue;
            EXPECT_EQ(got->width, whole->width) << what;
            EXPECT_EQ(got->height, whole->height) << what;
            EXPECT_EQ(got->scale, whole->scale) << what;
            EXPECT_EQ(got->interpolate, whole->interpolate) << what;
            EXPECT_TRUE(got->bytes == whole->bytes) << what;
        }
        ++num;
    }
}

// A JBIG2 SMask within the 4096-pixel cap drawn far smaller is reduced
// from its page kept packed a bit a pixel: the bytes of its whole plane
// averaged down, at every draw size, with the cache holding the packed page
// and the reductions but never the plane of a byte a pixel.
TEST(ImageAlpha, Jbig2MasksReducedFromThePackedPage) {
    constexpr std::uint32_t W = 2100, H = 2000;
    const std::vector<std::uint8_t> raster = blocks_and_diagonal(W, H);
    const auto coded = dovel_filters::jbig2::encode_jbig2_generic(raster, W, H);
    ASSERT_TRUE(coded);
    DecodedMask plane;
    plane.width = W;
    plane.height = H;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            plane.bytes.push_back((raster[std::size_t(y) * ((W + 7) / 8) + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
    Images im;
    im.image(5, "/W 100 /H 100 /CS /DeviceGray /BPC 8 /SMask 6 0 R", std::string(10'000, '\x40'))
        .stream(6, fmt::format("/W {} /H {} /BPC 1 /Filter /JBIG2Decode", W, H),
                std::string(coded->begin(), coded->end()));
    auto image = im.get(5);
    ASSERT_TRUE(image);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{300, 280}, {100, 60}, {300, 280}};
    const std::pair<std::uint32_t, std::uint32_t> targets[] = {{512, 512}, {128, 64}, {512, 512}};
    for (std::size_t n = 0; n < std::size(sizes); ++n) {
        auto r = decoded_raster(*image, sizes[n]);
        ASSERT_TRUE(r && r->alpha) << n;
        const auto expected = decode::shrunk_luma_of(plane, targets[n].first, targets[n].second);
        ASSERT_TRUE(expected) << n;
        EXPECT_EQ(r->alpha->width, expected->width) << n;
        EXPECT_EQ(r->alpha->height, expected->height) << n;
        EXPECT_TRUE(r->alpha->bytes == expected->bytes) << n;
        EXPECT_LT(image->image_cache->total(), std::uint64_t(W) * H) << n;
    }
}

// A JBIG2 SMask lost to the page's JBIG2 work drops the image; an SMask of
// another filter that fails leaves it without alpha.
TEST(ImageAlpha, LostJbig2MaskDropsTheImage) {
    struct Case {
        const char* filter;
        std::uint64_t work;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"/JBIG2Decode", 0, false},
        {"/JBIG2Decode", lurra_syntax::filter::jbig2::UNLIMITED_WORK, true},
        {"/DCTDecode", 0, true},
    };
    for (const auto& c : cases) {
        Images im;
        im.image(5, "/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 6 0 R", bytes({1, 2}))
            .stream(6, std::string("/W 2 /H 1 /BPC 1 /Filter ") + c.filter, "junk");
        auto image = im.get(5);
        ASSERT_TRUE(image);
        lurra_syntax::filter::jbig2::set_page_jbig2_work(c.work);
        auto r = decoded_raster(*image, std::nullopt);
        lurra_syntax::filter::jbig2::set_page_jbig2_work(lurra_syntax::filter::jbig2::UNLIMITED_WORK);
        EXPECT_EQ(r != nullptr, c.drawn) << c.filter << " " << c.work;
        if (r) {
            EXPECT_FALSE(r->alpha);
        }
    }
}


}  // namespace
}  // namespace lurra_interpret::x_object

namespace lurra_interpret::x_object {
namespace {

// Stencils of 2,100 × 2,000 pixels, over the size read a row at a time:
// the rows equal the plane the whole decode gives, whatever the depth, the
// Decode pair, data cut short, and CCITT data (given packed instead of a
// byte a pixel).
TEST(StencilRows, RowsAreTheWholeDecodesBytes) {
    constexpr std::uint32_t W = 2100, H = 2000;
    static_assert(std::uint64_t(W) * H > STREAMED_STENCIL_PIXELS);
    const auto noise = [](std::size_t n) {
        std::string s(n, '\0');
        std::uint32_t x = 12345;
        for (auto& c : s) x = x * 1103515245u + 12345u, c = static_cast<char>(x >> 23);
        return s;
    };
    // Packed rows (1 white) of black blocks, for the CCITT coder.
    std::string blocks;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t b = 0; b < (W + 7) / 8; ++b) blocks.push_back(((y / 40 + b / 9) % 3 == 0) ? '\x00' : '\xff');
    const auto g4 = dovel_filters::ccitt::encode_g4(
        std::span(reinterpret_cast<const std::uint8_t*>(blocks.data()), blocks.size()), W, H);
    ASSERT_TRUE(g4);
    const std::string coded(g4->begin(), g4->end());
    const std::string dims = fmt::format("/W {} /H {} /ImageMask true ", W, H);
    const std::string ccitt = fmt::format("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns {} >> ", W);
    struct Case {
        const char* what;
        std::string entries, data;
    };
    const std::size_t row1 = (W + 7) / 8;
    const Case cases[] = {
        {"1 bit", "/BPC 1", noise(row1 * H)},
        {"1 bit, Decode [1 0], data cut short mid-row", "/BPC 1 /Decode [1 0]", noise(row1 * H / 2 + 17)},
        {"2 bits", "/BPC 2", noise((W * 2 + 7) / 8 * H)},
        {"4 bits, Decode [0 0.5]", "/BPC 4 /Decode [0 0.5]", noise((W * 4 + 7) / 8 * H)},
        {"8 bits", "/BPC 8", noise(std::size_t(W) * H)},
        {"8 bits, Decode [1 0], a row and a half short", "/BPC 8 /Decode [1 0]", noise(std::size_t(W) * (H - 1) - W / 2)},
        {"8 bits, Decode [0.2 0.7]", "/BPC 8 /Decode [0.2 0.7]", noise(std::size_t(W) * H)},
        {"Flate, 1 bit", "/BPC 1 /Filter /FlateDecode", testing::deflated(noise(row1 * H))},
        {"CCITT", "/BPC 1 " + ccitt, coded},
        {"CCITT, Decode [1 0]", "/BPC 1 /Decode [1 0] " + ccitt, coded},
        {"CCITT cut short", "/BPC 1 " + ccitt, coded.substr(0, coded.size() / 2)},
    };
    int num = 10;
    for (const Case& c : cases) {
        Images im;
        im.image(num, dims + c.entries, c.data);
        auto image = im.get(num);
        ASSERT_TRUE(image) << c.what;
        const auto whole = decode_mask(*image, std::nullopt);
        ASSERT_TRUE(whole) << c.what;
        const StencilRows got = stencil_rows(*image, std::nullopt);
        ASSERT_TRUE(got.rows) << c.what;
        EXPECT_FALSE(got.failed) << c.what;
        const MaskRows& rows = *got.rows;
        EXPECT_EQ(rows.width, whole->width) << c.what;
        ASSERT_EQ(rows.height, whole->height) << c.what;
        EXPECT_EQ(rows.scale, whole->scale) << c.what;
        std::vector<std::uint8_t> read(std::size_t(rows.width) * rows.height);
        for (std::uint32_t y = 0; y < rows.height; ++y)
            rows.row(y, std::span(read.data() + std::size_t(y) * rows.width, rows.width));
        EXPECT_TRUE(read == whole->bytes) << c.what;
        if (std::string_view(c.what) == "CCITT cut short") {
            EXPECT_LT(rows.height, H);
        }
    }

    // Decoded whole instead: small images; data that cannot be read (Flate,
    // and JBIG2, whose page is read through the cache) fails with the whole
    // decode's warning.
    Images im;
    im.image(20, "/W 100 /H 100 /ImageMask true /BPC 1", noise(1300))
        .image(21, dims + "/BPC 1 /Filter /JBIG2Decode", "junk")
        .image(22, dims + "/BPC 1 /Filter /FlateDecode", "not flate");
    auto small = im.get(20);
    ASSERT_TRUE(small);
    const StencilRows plain = stencil_rows(*small, std::nullopt);
    EXPECT_FALSE(plain.rows || plain.failed);
    for (int n : {21, 22}) {
        auto broken = im.get(n);
        ASSERT_TRUE(broken) << n;
        im.warnings->clear();
        const bool whole = decode_mask(*broken, std::nullopt).has_value();
        const auto whole_warnings = *im.warnings;
        im.warnings->clear();
        const StencilRows got = stencil_rows(*broken, std::nullopt);
        EXPECT_EQ(got.failed, !whole) << n;
        EXPECT_EQ(got.rows.has_value(), whole) << n;
        EXPECT_EQ(*im.warnings, whole_warnings) << n;
    }
}


}  // namespace
}  // namespace lurra_interpret::x_object

namespace lurra_interpret::x_object {
namespace {

// A JBIG2 stencil over the size read a row at a time is read from its page
// packed a bit a pixel: the rows equal the whole decode's plane for either
// Decode pair, the page is decoded once and kept by the cache at an eighth
// of the plane, and data that fails to decode raises the whole decode's
// warning again on every draw.
TEST(StencilRows, Jbig2RowsReadFromThePackedPage) {
    constexpr std::uint32_t W = 2100, H = 2000;
    static_assert(std::uint64_t(W) * H > STREAMED_STENCIL_PIXELS);
    const std::vector<std::uint8_t> raster = blocks_and_diagonal(W, H);
    const auto coded = dovel_filters::jbig2::encode_jbig2_generic(raster, W, H);
    ASSERT_TRUE(coded);
    const std::string data(coded->begin(), coded->end());
    const std::string dims = fmt::format("/W {} /H {} /ImageMask true /BPC 1 /Filter /JBIG2Decode ", W, H);
    for (const char* decode : {"", "/Decode [1 0]"}) {
        Images im;
        im.image(10, dims + decode, data);
        auto image = im.get(10);
        ASSERT_TRUE(image) << decode;
        const auto whole = decode_mask(*image, std::nullopt);
        ASSERT_TRUE(whole) << decode;
        ASSERT_EQ(whole->bytes.size(), std::size_t(W) * H) << decode;
        const StencilRows got = stencil_rows(*image, std::nullopt, true);
        ASSERT_TRUE(got.rows) << decode;
        EXPECT_FALSE(got.failed) << decode;
        const MaskRows& rows = *got.rows;
        EXPECT_EQ(rows.form, MaskRows::Form::Bits) << decode;
        EXPECT_EQ(rows.width, whole->width) << decode;
        ASSERT_EQ(rows.height, whole->height) << decode;
        EXPECT_EQ(rows.scale, whole->scale) << decode;
        std::vector<std::uint8_t> read(std::size_t(W) * H);
        for (std::uint32_t y = 0; y < H; ++y) rows.row(y, std::span(read.data() + std::size_t(y) * W, W));
        EXPECT_TRUE(read == whole->bytes) << decode;
        EXPECT_EQ(image->image_cache->size(), 1u) << decode;
        EXPECT_EQ(image->image_cache->total(), std::uint64_t((W + 7) / 8) * H) << decode;
        const StencilRows again = stencil_rows(*image, std::pair{300u, 280u}, true);
        ASSERT_TRUE(again.rows) << decode;
        EXPECT_EQ(again.rows->context.get(), rows.context.get()) << decode;
        EXPECT_EQ(image->image_cache->size(), 1u) << decode;
    }

    Images im;
    im.image(11, dims, data.substr(0, 40));
    auto broken = im.get(11);
    ASSERT_TRUE(broken);
    const bool whole = decode_mask(*broken, std::nullopt).has_value();
    ASSERT_FALSE(whole);
    const auto whole_warnings = *im.warnings;
    ASSERT_FALSE(whole_warnings.empty());
    for (int draw = 0; draw < 2; ++draw) {
        im.warnings->clear();
        const StencilRows got = stencil_rows(*broken, std::nullopt, true);
        EXPECT_TRUE(got.failed) << draw;
        EXPECT_FALSE(got.rows) << draw;
        EXPECT_EQ(*im.warnings, whole_warnings) << draw;
    }
}

}  // namespace
}  // namespace lurra_interpret::x_object

namespace lurra_interpret::x_object {
namespace {

// CCITT stencils read from their data a row at a time: rows as the whole
// decode's plane, again from the start and past skipped rows; data that
// stops before the image's rows asks for the whole decode and is never
// confirmed.
TEST(StencilRows, FaxRowsReadFromTheDataAsTheWholeDecode) {
    constexpr std::uint32_t W = 2100, H = 2000;
    std::string blocks;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t b = 0; b < (W + 7) / 8; ++b)
            blocks.push_back(((y / 40 + b / 9) % 3 == 0) ? '\x00' : (y % 7 == 0 ? '\x5a' : '\xff'));
    const auto g4 = dovel_filters::ccitt::encode_g4(
        std::span(reinterpret_cast<const std::uint8_t*>(blocks.data()), blocks.size()), W, H);
    ASSERT_TRUE(g4);
    const std::string coded(g4->begin(), g4->end());
    const std::string dims = fmt::format("/W {} /H {} /ImageMask true /BPC 1 ", W, H);
    const std::string ccitt = fmt::format("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns {} >> ", W);
    struct Case {
        const char* what;
        std::string entries, data;
        bool whole;  // the data stops before the image's rows
    };
    const Case cases[] = {
        {"CCITT", ccitt, coded, false},
        {"CCITT, Decode [1 0]", "/Decode [1 0] " + ccitt, coded, false},
        {"CCITT, BlackIs1",
         fmt::format("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns {} /BlackIs1 true >> ", W), coded,
         false},
        {"CCITT behind Flate", fmt::format("/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms [null << /K -1 "
                                           "/Columns {} >>] ",
                                           W),
         testing::deflated(coded), false},
        {"CCITT of narrower columns", "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 2000 >> ",
         [&] {
             const auto n = dovel_filters::ccitt::encode_g4(
                 std::span(reinterpret_cast<const std::uint8_t*>(blocks.data()), std::size_t(250) * H), 2000, H);
             return std::string(n->begin(), n->end());
         }(),
         false},
        {"CCITT cut short", ccitt, coded.substr(0, coded.size() / 2), true},
    };
    int num = 10;
    for (const Case& c : cases) {
        Images im;
        im.image(num, dims + c.entries, c.data);
        auto image = im.get(num);
        ASSERT_TRUE(image) << c.what;
        const auto whole = decode_mask(*image, std::nullopt);
        ASSERT_TRUE(whole) << c.what;
        im.warnings->clear();
        const StencilRows got = stencil_rows(*image, std::nullopt, true);
        ASSERT_TRUE(got.rows) << c.what;
        EXPECT_FALSE(got.failed) << c.what;
        const MaskRows& rows = *got.rows;
        ASSERT_TRUE(rows.streamed) << c.what;
        EXPECT_EQ(rows.width, whole->width) << c.what;
        EXPECT_EQ(rows.height, H) << c.what;
        EXPECT_EQ(rows.scale, whole->scale) << c.what;
        std::vector<std::uint8_t> read(std::size_t(rows.width) * rows.height);
        for (std::uint32_t y = 0; y < rows.height; ++y) {
            EXPECT_FALSE(rows.confirmed()) << c.what;
            rows.row(y, std::span(read.data() + std::size_t(y) * rows.width, rows.width));
        }
        EXPECT_TRUE(im.warnings->empty()) << c.what;
        EXPECT_EQ(rows.decode_whole(), c.whole) << c.what;
        EXPECT_EQ(rows.confirmed(), !c.whole) << c.what;
        if (c.whole) {
            // What was read before the data stopped is the whole decode's.
            ASSERT_LT(whole->height, H) << c.what;
            EXPECT_TRUE(std::equal(whole->bytes.begin(), whole->bytes.end(), read.begin())) << c.what;
            continue;
        }
        EXPECT_TRUE(read == whole->bytes) << c.what;
        std::vector<std::uint8_t> again(rows.width);
        rows.row(0, again);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), read.begin())) << c.what;
        rows.row(1333, again);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), read.begin() + std::size_t(1333) * rows.width)) << c.what;
        ++num;
    }
    // Without asking for it, or where the data cannot be read a row at a
    // time, the rows come from the whole data.
    Images im;
    im.image(20, dims + ccitt, coded).image(21, dims + "/Filter [/JBIG2Decode]", "junk");
    auto image = im.get(20);
    ASSERT_TRUE(image);
    const StencilRows plain = stencil_rows(*image, std::nullopt);
    ASSERT_TRUE(plain.rows);
    EXPECT_FALSE(plain.rows->streamed);
}

// Rasters of 1,500 × 1,500 pixels in the general form, over the size read a
// row at a time: the rows equal the pixels the whole decode gives, for
// packed palettes and grey, Decode arrays, 16 bits, several components and
// data cut short; the fast form and masked images are decoded whole.
TEST(RasterRows, RowsAreTheWholeDecodesPixels) {
    constexpr std::uint32_t W = 1500, H = 1500;
    static_assert(std::uint64_t(W) * H > STREAMED_STENCIL_PIXELS);
    const auto noise = [](std::size_t n) {
        std::string s(n, '\0');
        std::uint32_t x = 777;
        for (auto& c : s) x = x * 1103515245u + 12345u, c = static_cast<char>(x >> 23);
        return s;
    };
    const auto packed = [&](int bits, int comps) { return (std::size_t(W) * bits * comps + 7) / 8 * H; };
    const std::string dims = fmt::format("/W {} /H {} ", W, H);
    const std::string palette = "/CS [/Indexed /DeviceRGB 3 <ff000000ff000000ffffffff>] ";
    struct Case {
        const char* what;
        std::string entries, data;
    };
    const Case cases[] = {
        {"1-bit palette", palette + "/BPC 1", noise(packed(1, 1))},
        {"1-bit palette, Flate, cut short", palette + "/BPC 1 /Filter /FlateDecode",
         testing::deflated(noise(packed(1, 1) / 3 + 5))},
        {"2-bit palette", palette + "/BPC 2", noise(packed(2, 1))},
        {"4-bit grey, Decode [1 0]", "/CS /DeviceGray /BPC 4 /Decode [1 0]", noise(packed(4, 1))},
        {"8-bit grey, Decode [0.1 0.9]", "/CS /DeviceGray /BPC 8 /Decode [0.1 0.9]", noise(std::size_t(W) * H)},
        {"8-bit palette, a row and a half short", palette + "/BPC 8", noise(std::size_t(W) * (H - 1) - W / 2)},
        {"16-bit grey", "/CS /DeviceGray /BPC 16", noise(std::size_t(W) * H * 2)},
        {"2-bit RGB", "/CS /DeviceRGB /BPC 2", noise(packed(2, 3))},
    };
    int num = 10;
    for (const Case& c : cases) {
        Images im;
        im.image(num, dims + c.entries, c.data);
        auto image = im.get(num);
        ASSERT_TRUE(image) << c.what;
        const auto whole = decode_raster(*image, std::nullopt);
        ASSERT_TRUE(whole) << c.what;
        const RasterRowsAnswer got = raster_rows(*image, std::nullopt);
        ASSERT_TRUE(got.rows) << c.what;
        EXPECT_FALSE(got.failed) << c.what;
        const RasterRows& rows = *got.rows;
        EXPECT_EQ(whole->form, RasterForm::Rgb) << c.what;
        EXPECT_EQ(rows.width, whole->width) << c.what;
        ASSERT_EQ(rows.height, whole->height) << c.what;
        EXPECT_EQ(rows.scale, whole->scale) << c.what;
        std::vector<std::uint8_t> read(std::size_t(rows.width) * rows.height * 3);
        for (std::uint32_t y = 0; y < rows.height; ++y)
            ASSERT_TRUE(rows.row(y, std::span(read.data() + std::size_t(y) * rows.width * 3, rows.width * 3)))
                << c.what;
        EXPECT_TRUE(read == whole->pixels) << c.what;
    }

    // Decoded whole: the fast form, a masked image, a small one; data that
    // cannot be read fails with the whole decode's warning.
    Images im;
    im.image(20, dims + "/CS /DeviceGray /BPC 8", noise(std::size_t(W) * H))
        .image(21, dims + palette + "/BPC 1 /SMask 23 0 R", noise(packed(1, 1)))
        .image(22, "/W 100 /H 100 " + palette + "/BPC 1", noise(1300))
        .image(23, dims + "/CS /DeviceGray /BPC 8", noise(std::size_t(W) * H))
        .image(24, dims + palette + "/BPC 1 /Filter /FlateDecode", "not flate");
    for (int n : {20, 21, 22}) {
        auto image = im.get(n);
        ASSERT_TRUE(image) << n;
        const RasterRowsAnswer got = raster_rows(*image, std::nullopt);
        EXPECT_FALSE(got.rows || got.failed) << n;
    }
    auto broken = im.get(24);
    ASSERT_TRUE(broken);
    im.warnings->clear();
    const bool whole = decode_raster(*broken, std::nullopt).has_value();
    const auto whole_warnings = *im.warnings;
    im.warnings->clear();
    const RasterRowsAnswer got = raster_rows(*broken, std::nullopt);
    EXPECT_EQ(got.failed, !whole);
    EXPECT_EQ(got.rows.has_value(), whole);
    EXPECT_EQ(*im.warnings, whole_warnings);
}


// The size from which a stencil is read a row at a time: just over half a
// megapixel, CCITT data read from its coded rows; smaller ones are decoded
// whole, through the cache.
TEST(StencilRows, StencilsOverHalfAMegapixelAreReadARowAtATime) {
    struct Case {
        std::uint32_t w, h;
        bool rows;
    };
    const Case cases[] = {{1024, 512, false}, {1024, 513, true}, {4958, 186, true}, {100, 5243, true}, {100, 5242, false}};
    int num = 10;
    for (const Case& c : cases) {
        const std::string what = fmt::format("{} x {}", c.w, c.h);
        std::string packed((std::size_t(c.w) + 7) / 8 * c.h, '\0');
        for (std::size_t k = 0; k < packed.size(); ++k) packed[k] = static_cast<char>((k / 7) % 3 == 0 ? 0x0F : 0xFF);
        const auto g4 = dovel_filters::ccitt::encode_g4(
            std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()), c.w, c.h);
        ASSERT_TRUE(g4) << what;
        Images im;
        im.image(num, fmt::format("/W {0} /H {1} /ImageMask true /BPC 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                                  "/Columns {0} >>",
                                  c.w, c.h),
                 std::string(g4->begin(), g4->end()));
        auto image = im.get(num++);
        ASSERT_TRUE(image) << what;
        const StencilRows got = stencil_rows(*image, std::nullopt, true);
        EXPECT_FALSE(got.failed) << what;
        ASSERT_EQ(got.rows.has_value(), c.rows) << what;
        if (!got.rows) continue;
        EXPECT_TRUE(got.rows->streamed) << what;
        const auto whole = decode_mask(*image, std::nullopt);
        ASSERT_TRUE(whole) << what;
        ASSERT_EQ(got.rows->height, whole->height) << what;
        std::vector<std::uint8_t> read(std::size_t(c.w) * c.h);
        for (std::uint32_t y = 0; y < c.h; ++y) got.rows->row(y, std::span(read.data() + std::size_t(y) * c.w, c.w));
        EXPECT_TRUE(got.rows->confirmed()) << what;
        EXPECT_TRUE(read == whole->bytes) << what;
    }
}

// The size from which a raster is read a row at a time: just over a quarter
// of a megapixel (far below what a stencil needs), the rows still the whole
// decode's pixels.
TEST(RasterRows, RastersOverAQuarterMegapixelAreReadARowAtATime) {
    static_assert(STREAMED_RASTER_PIXELS < STREAMED_STENCIL_PIXELS);
    struct Case {
        std::uint32_t w, h;
        bool rows;
    };
    const Case cases[] = {{512, 512, false}, {513, 512, true}, {2000, 200, true}, {100, 2622, true}, {100, 2621, false}};
    const std::string palette = "/CS [/Indexed /DeviceRGB 3 <ff000000ff000000ffffffff>] /BPC 2";
    int num = 10;
    for (const Case& c : cases) {
        const std::string what = fmt::format("{} x {}", c.w, c.h);
        std::string data((std::size_t(c.w) * 2 + 7) / 8 * c.h, '\0');
        std::uint32_t x = 4321;
        for (auto& b : data) x = x * 1103515245u + 12345u, b = static_cast<char>(x >> 23);
        Images im;
        im.image(num, fmt::format("/W {} /H {} ", c.w, c.h) + palette, data);
        auto image = im.get(num++);
        ASSERT_TRUE(image) << what;
        const RasterRowsAnswer got = raster_rows(*image, std::nullopt);
        EXPECT_FALSE(got.failed) << what;
        ASSERT_EQ(got.rows.has_value(), c.rows) << what;
        if (!got.rows) continue;
        const auto whole = decode_raster(*image, std::nullopt);
        ASSERT_TRUE(whole) << what;
        ASSERT_EQ(got.rows->height, whole->height) << what;
        std::vector<std::uint8_t> read(std::size_t(c.w) * whole->height * 3);
        for (std::uint32_t y = 0; y < whole->height; ++y)
            ASSERT_TRUE(got.rows->row(y, std::span(read.data() + std::size_t(y) * c.w * 3, c.w * 3))) << what;
        EXPECT_TRUE(read == whole->pixels) << what;
    }
}

// Rasters of the fast form over the size read a row at a time, their data
// read a row at a time too: each row equals the whole decode's pixels, grey
// as grey and the rest as RGB, with an inverted Decode array, converted
// CMYK, a soft mask (its plane, and its warnings held back until drawn),
// JPEG data alone and after Flate, and rows asked again from the start.
// Data that does not read as its whole decode does asks for that decode;
// chains and images the reader does not take are decoded whole.
TEST(RasterRows, FastFormRowsReadAsTheWholeDecode) {
    namespace cf = lurra_syntax::codec_fixtures;
    constexpr std::uint32_t W = 1500, H = 1500;
    static_assert(std::uint64_t(W) * H > STREAMED_STENCIL_PIXELS);
    const auto samples = [](std::uint32_t w, std::uint32_t h, int n) {
        std::string s(std::size_t(w) * h * n, '\0');
        std::uint32_t r = 5;
        for (std::size_t i = 0; i < s.size(); ++i) {
            r = r * 1103515245u + 12345u;
            s[i] = static_cast<char>((i % (w * n)) / 9 + (i / (w * n)) / 5 + (r >> 29));
        }
        return s;
    };
    const auto jpeg = [](const std::string& s, int n, J_COLOR_SPACE in, J_COLOR_SPACE store, bool progressive) {
        const auto j = cf::encode_jpeg(std::vector<std::uint8_t>(s.begin(), s.end()), W, H, n, in, store, 75,
                                       progressive);
        return std::string(j.begin(), j.end());
    };
    const std::string grey = samples(W, H, 1), rgb = samples(W, H, 3), cmyk = samples(W, H, 4);
    const std::string dims = fmt::format("/W {} /H {} /BPC 8 ", W, H);
    // Rows coded for the PNG predictors, every filter type in turn.
    const auto png = [](const std::string& s, std::size_t row, std::size_t pixel) {
        const auto p = cf::png_predicted(std::vector<std::uint8_t>(s.begin(), s.end()), row, pixel, {0, 1, 2, 3, 4, 7});
        return testing::deflated(std::string(p.begin(), p.end()));
    };
    // Fax rows of blocks (1 white).
    const std::string fax = [&] {
        std::vector<std::uint8_t> rows(std::size_t(W + 7) / 8 * H, 0xFF);
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t b = 0; b < (W + 7) / 8; ++b)
                if ((y / 30 + b / 7) % 3 == 0) rows[std::size_t(y) * ((W + 7) / 8) + b] = 0x0F;
        const auto g4 = dovel_filters::ccitt::encode_g4(rows, W, H);
        return std::string(g4->begin(), g4->end());
    }();
    struct Case {
        const char* what;
        std::string entries, data;
        RasterForm form;
    };
    const Case cases[] = {
        {"grey, Flate", "/CS /DeviceGray /Filter /FlateDecode", testing::deflated(grey), RasterForm::Luma},
        {"RGB, Flate", "/CS /DeviceRGB /Filter /FlateDecode", testing::deflated(rgb), RasterForm::Rgb},
        {"RGB, Flate, more data than the rows", "/CS /DeviceRGB /Filter /FlateDecode",
         testing::deflated(rgb + std::string(W * 7, 'x')), RasterForm::Rgb},
        {"grey, Decode [1 0]", "/CS /DeviceGray /Decode [1 0] /Filter /FlateDecode", testing::deflated(grey),
         RasterForm::Luma},
        {"CMYK, Flate", "/CS /DeviceCMYK /Filter [/FlateDecode]", testing::deflated(cmyk), RasterForm::Rgb},
        {"RGB, Flate, soft mask", "/CS /DeviceRGB /Filter /FlateDecode /SMask 30 0 R", testing::deflated(rgb),
         RasterForm::Rgb},
        {"grey, JPEG", "/CS /DeviceGray /Filter /DCTDecode", jpeg(grey, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false),
         RasterForm::Luma},
        {"RGB, progressive JPEG", "/CS /DeviceRGB /Filter /DCTDecode", jpeg(rgb, 3, JCS_RGB, JCS_YCbCr, true),
         RasterForm::Rgb},
        {"YCCK, JPEG, Decode inverted", "/CS /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] /Filter /DCTDecode",
         jpeg(cmyk, 4, JCS_CMYK, JCS_YCCK, false), RasterForm::Rgb},
        {"grey, Flate then JPEG", "/CS /DeviceGray /Filter [/FlateDecode /DCTDecode]",
         testing::deflated(jpeg(grey, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false)), RasterForm::Luma},
        {"RGB, Flate, PNG predictors",
         "/CS /DeviceRGB /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 1500 >>",
         png(rgb, W * 3, 3), RasterForm::Rgb},
        {"CMYK, Flate, PNG predictors, Decode inverted",
         "/CS /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 4 "
         "/Columns 1500 >>",
         png(cmyk, W * 4, 4), RasterForm::Rgb},
        {"grey, Flate, TIFF predictor", "/CS /DeviceGray /Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 1500 >>",
         testing::deflated([&] {
             const auto t = cf::tiff_predicted(std::vector<std::uint8_t>(grey.begin(), grey.end()), W, 1, 1);
             return std::string(t.begin(), t.end());
         }()),
         RasterForm::Luma},
        {"grey, CCITT", "/CS /DeviceGray /BPC 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1500 >>",
         fax, RasterForm::Luma},
        {"grey, CCITT, Decode [1 0]",
         "/CS /DeviceGray /BPC 1 /Decode [1 0] /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1500 >>", fax,
         RasterForm::Luma},
    };
    // A soft mask with a warning of its own: Decode pairs it cannot use.
    const std::string mask = fmt::format("/W {} /H {} /BPC 8 /CS /DeviceGray /Decode [0 1 0]", W, H);
    int num = 10;
    for (const Case& c : cases) {
        Images im;
        im.image(num, dims + c.entries, c.data).image(30, mask, samples(W, H, 1));
        auto image = im.get(num);
        ASSERT_TRUE(image) << c.what;
        image->image_cache.reset();
        im.warnings->clear();
        const auto whole = decode_raster(*image, std::nullopt);
        ASSERT_TRUE(whole) << c.what;
        const auto whole_warnings = *im.warnings;
        im.warnings->clear();
        const RasterRowsAnswer got = raster_rows(*image, std::nullopt);
        ASSERT_TRUE(got.rows) << c.what;
        const RasterRows& rows = *got.rows;
        EXPECT_EQ(rows.form, c.form) << c.what;
        EXPECT_EQ(rows.form, whole->form) << c.what;
        EXPECT_EQ(rows.width, whole->width) << c.what;
        ASSERT_EQ(rows.height, whole->height) << c.what;
        EXPECT_EQ(rows.scale, whole->scale) << c.what;
        ASSERT_EQ(rows.alpha.has_value(), whole->alpha.has_value()) << c.what;
        if (rows.alpha) {
            EXPECT_TRUE(rows.alpha->bytes == whole->alpha->bytes) << c.what;
        }
        const std::size_t row = std::size_t(rows.width) * (rows.form == RasterForm::Luma ? 1 : 3);
        std::vector<std::uint8_t> read(row * rows.height);
        for (std::uint32_t y = 0; y < rows.height; ++y) {
            EXPECT_FALSE(rows.confirmed()) << c.what;
            ASSERT_TRUE(rows.row(y, std::span(read.data() + y * row, row))) << c.what << " row " << y;
        }
        EXPECT_TRUE(read == whole->pixels) << c.what;
        EXPECT_TRUE(rows.confirmed()) << c.what;
        EXPECT_FALSE(rows.decode_whole()) << c.what;
        // Held back until drawn, then the whole decode's.
        EXPECT_TRUE(im.warnings->empty()) << c.what;
        rows.report_warnings();
        EXPECT_EQ(*im.warnings, whole_warnings) << c.what;
        // Asked again from the start, and past a skipped row.
        std::vector<std::uint8_t> again(row);
        ASSERT_TRUE(rows.row(0, again)) << c.what;
        EXPECT_TRUE(std::equal(again.begin(), again.end(), read.begin())) << c.what;
        ASSERT_TRUE(rows.row(7, again)) << c.what;
        EXPECT_TRUE(std::equal(again.begin(), again.end(), read.begin() + 7 * row)) << c.what;
        ++num;
    }

    // Rows that turn out not to be the whole decode's: the whole decode is
    // asked for, and nothing made of them is confirmed.
    const std::string z = testing::deflated(rgb);
    std::string bad_check = z;
    bad_check.back() = static_cast<char>(bad_check.back() ^ 1);
    const Case broken[] = {
        {"cut short", "/CS /DeviceRGB /Filter /FlateDecode", z.substr(0, z.size() / 2), RasterForm::Rgb},
        {"a row short", "/CS /DeviceRGB /Filter /FlateDecode", testing::deflated(rgb.substr(0, rgb.size() - W * 3)),
         RasterForm::Rgb},
        {"every row but no end", "/CS /DeviceRGB /Filter /FlateDecode", z.substr(0, z.size() - 4), RasterForm::Rgb},
        {"a wrong check value", "/CS /DeviceRGB /Filter /FlateDecode", bad_check, RasterForm::Rgb},
        {"not zlib", "/CS /DeviceRGB /Filter /FlateDecode", "\x01\x02 not a zlib stream at all", RasterForm::Rgb},
        // Taken as already unfiltered by the whole decode.
        {"PNG predictors over rows without them",
         "/CS /DeviceRGB /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 3 /Columns 1500 >>", z,
         RasterForm::Rgb},
        {"CCITT cut short", "/CS /DeviceGray /BPC 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1500 >>",
         fax.substr(0, fax.size() / 2), RasterForm::Luma},
    };
    for (const Case& c : broken) {
        Images im;
        im.image(40, dims + c.entries, c.data);
        auto image = im.get(40);
        ASSERT_TRUE(image) << c.what;
        const RasterRowsAnswer got = raster_rows(*image, std::nullopt);
        ASSERT_TRUE(got.rows) << c.what;
        std::vector<std::uint8_t> out(std::size_t(W) * (c.form == RasterForm::Luma ? 1 : 3));
        bool all = true;
        for (std::uint32_t y = 0; y < got.rows->height && all; ++y) all = got.rows->row(y, out);
        EXPECT_FALSE(all) << c.what;
        EXPECT_TRUE(got.rows->decode_whole()) << c.what;
        EXPECT_FALSE(got.rows->confirmed()) << c.what;
        EXPECT_TRUE(im.warnings->empty()) << c.what;
    }

    // Decoded whole: a predictor undone only whole, LZW, a colour key, a
    // soft mask with Matte, converted rows too short for the whole image's
    // conversion.
    Images im;
    im.image(50, dims + "/CS /DeviceRGB /Filter /FlateDecode /DecodeParms << /Predictor 2 /BitsPerComponent 4 "
                        "/Colors 3 /Columns 1500 >>",
             testing::deflated(rgb))
        .image(51, dims + "/CS /DeviceRGB /Filter /LZWDecode", rgb)
        .image(52, dims + "/CS /DeviceRGB /Filter /FlateDecode /Mask [0 10 0 10 0 10]", testing::deflated(rgb))
        .image(53, dims + "/CS /DeviceRGB /Filter /FlateDecode /SMask 54 0 R", testing::deflated(rgb))
        .image(54, mask + " /Matte [0 0 0]", samples(W, H, 1))
        .image(55, "/W 16 /H 140000 /BPC 8 /CS /DeviceCMYK /Filter /FlateDecode",
               testing::deflated(std::string(16 * 140000 * 4, '\x40')));
    for (int n : {50, 51, 52, 53, 55}) {
        auto image = im.get(n);
        ASSERT_TRUE(image) << n;
        const RasterRowsAnswer got = raster_rows(*image, std::nullopt);
        EXPECT_FALSE(got.rows || got.failed) << n;
    }
}

}  // namespace
}  // namespace lurra_interpret::x_object
