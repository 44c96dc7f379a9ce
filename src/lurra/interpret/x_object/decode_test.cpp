// The pieces of image decoding: samples unpacked, Decode pairs, fitting
// 8-bit data to its rows, area reduction, the filter test, and the decode
// context with its size limit and the filter chain's image limit.
#include "lurra/interpret/x_object/decode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lurra/interpret/x_object/image_test_util.h"
#include "lurra/syntax/filter/jbig2.h"

namespace lurra_interpret::x_object::decode {
namespace {

using interpret::InterpreterWarning;
using testing::bytes;
using testing::Images;

// Test data is held as strings, since `bytes` gives one. Each char becomes an unsigned byte here,
// so a char of -1 arrives as 255.
std::vector<std::uint8_t> u8s(const std::string& s) { return {s.begin(), s.end()}; }

// Runs one table over packed depths, whole-byte depths and refused depths. The table pins where
// `get_components` pads a short image with zeros (packed depths) and where it gives just the
// values the data holds (8 and 16 bits).
TEST(ImageSamples, GetComponents) {
    const auto gray = color::ColorSpace::device_gray();
    const auto rgb = color::ColorSpace::device_rgb();
    struct Case {
        const char* what;
        std::string data;
        std::uint32_t width, height;
        color::ColorSpace space;
        std::uint8_t bpc;
        // Nothing stands for a refused depth, which differs from an empty list of values.
        std::optional<std::vector<std::uint16_t>> want;
    };
    // Samples are read most significant bit first. In the 3-bit case 10100111 00000000 splits into
    // 101, 001 and 11|0, giving 5, 1 and 6, the last one taking its low bit from the second byte.
    // The 8-bit case asks for a single pixel yet gets all five bytes, because fitting data to the
    // image's size is left to `fix_image_length`.
    const std::vector<Case> cases = {
        // 10 pixels of 1 bit read 2 bytes a row; the 6 padding bits are skipped.
        {"1-bit rows padded", bytes({0xFF, 0xC0, 0x80, 0x40}), 10, 2, gray, 1,
         std::vector<std::uint16_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        // A 4-bit RGB pixel cut in the middle: the missing components are 0.
        {"4-bit short", bytes({0x12, 0x34}), 2, 1, rgb, 4, std::vector<std::uint16_t>{1, 2, 3, 4, 0, 0}},
        {"2-bit", bytes({0b11100100}), 4, 1, gray, 2, std::vector<std::uint16_t>{3, 2, 1, 0}},
        {"3-bit across bytes", bytes({0b10100111, 0b00000000}), 3, 1, gray, 3, std::vector<std::uint16_t>{5, 1, 6}},
        {"8-bit whatever the size", "abcde", 1, 1, gray, 8, std::vector<std::uint16_t>{97, 98, 99, 100, 101}},
        {"16-bit big-endian", bytes({1, 2, 0xFF, 0xFE}), 2, 1, gray, 16, std::vector<std::uint16_t>{0x0102, 0xFFFE}},
        // The odd last byte of 16-bit data has no partner and is left out.
        {"16-bit odd length", bytes({1, 2, 3}), 2, 1, gray, 16, std::vector<std::uint16_t>{0x0102}},
        {"12-bit", bytes({0xAB, 0xCD, 0xEF}), 2, 1, gray, 12, std::vector<std::uint16_t>{0xABC, 0xDEF}},
        {"depth 0", "a", 1, 1, gray, 0, std::nullopt},
        {"depth 32", "abcd", 1, 1, gray, 32, std::nullopt},
        {"depth 17", "abcd", 1, 1, gray, 17, std::nullopt},
    };
    for (const auto& c : cases) {
        // The optionals are compared whole, so a refusal and a list of the wrong length both show
        // up as a mismatch.
        EXPECT_EQ(get_components(u8s(c.data), c.width, c.height, c.space, c.bpc), c.want) << c.what;
    }
}

TEST(ImageSamples, ApplyDecodeArray) {
    const auto gray = color::ColorSpace::device_gray();
    const auto rgb = color::ColorSpace::device_rgb();
    struct Case {
        const char* what;
        std::vector<std::uint16_t> values;
        color::ColorSpace space;
        std::uint8_t bpc;
        // The pairs are passed as given and may be fewer than the components of `space`.
        std::vector<F32Pair> pairs;
        std::vector<float> want;
    };
    // Each value follows (max − min)·v / (2^bpc − 1) + min. For the 4-bit pair {2, 4}, 15 gives
    // 2·15/15 + 2 = 4 and 0 gives 2. With two pairs for RGB the third value of each pixel is
    // dropped, so 255 0 255 | 0 255 0 becomes 1 0 | 0 1.
    const std::vector<Case> cases = {
        {"1-bit inverted", {0, 1}, gray, 1, {{1, 0}}, {1.0f, 0.0f}},
        {"8-bit default", {0, 255, 51}, gray, 8, {{0, 1}}, {0.0f, 1.0f, 0.2f}},
        {"4-bit range", {15, 0}, gray, 4, {{2, 4}}, {4.0f, 2.0f}},
        // Two pairs for three components: two values a pixel.
        {"short pairs", {255, 0, 255, 0, 255, 0}, rgb, 8, {{0, 1}, {0, 1}}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"no pairs", {1, 2, 3}, rgb, 8, {}, {}},
        // An incomplete last group keeps what it has.
        {"incomplete group", {255, 255, 255, 255}, rgb, 8, {{0, 1}, {0, 1}, {0, 1}}, {1.0f, 1.0f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        auto got = apply_decode_array(c.values, c.space, c.bpc, c.pairs);
        // The sizes must agree before the loop, which indexes `want` by the length of `got`. The
        // small tolerance below leaves room for float rounding.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.want[k], 1e-6) << c.what << " " << k;
    }
}

// Checks that the row count becomes the rows holding any data, at most the rows asked for, and
// that the data ends on a whole row.
TEST(ImageSamples, FixImageLength) {
    const auto gray = color::ColorSpace::device_gray();
    struct Case {
        std::size_t length;
        std::uint32_t width, rows;
        bool ok;
        std::uint32_t rows_after;
        std::size_t length_after;
    };
    // Grey takes one byte a pixel, so width 4 means 4 bytes a row. Ten bytes reach into a third
    // row and are padded to 12; five reach only a second row, so the count drops from 3 to 2 and
    // the data grows to 8. Without data, or with a width of 0, the call fails.
    const std::vector<Case> cases = {
        {10, 4, 3, true, 3, 12},  // short: the last row padded
        {20, 4, 3, true, 3, 12},  // long: truncated
        {5, 4, 3, true, 2, 8},
        {0, 4, 3, false, 0, 0},
        {12, 0, 3, false, 3, 0},
    };
    for (const auto& c : cases) {
        // Filled with 7 so that the zeros added as padding can be told from the bytes that were
        // there.
        std::vector<std::uint8_t> data(c.length, 7);
        std::uint32_t rows = c.rows;
        EXPECT_EQ(fix_image_length(data, c.width, rows, gray), c.ok) << c.length;
        // For a width of 0 just the refusal is checked; the row count and length listed for that
        // case are not compared.
        if (c.width == 0) continue;
        EXPECT_EQ(rows, c.rows_after) << c.length;
        EXPECT_EQ(data.size(), c.length_after) << c.length;
        // Runs over the padding alone: from 10 to 12 in the first case, and not at all where the
        // data was truncated.
        for (std::size_t k = std::min(c.length, data.size()); k < data.size(); ++k) EXPECT_EQ(data[k], 0);
    }
}

// Checks the averages, the resulting sides, and that the other properties of the plane survive the
// reduction.
TEST(ImageSamples, ShrinkLumaWithin) {
    // The scale and the interpolation flag take the same telling values in each plane, so the
    // checks below can see them carried over to the result.
    const auto plane = [](std::vector<std::uint8_t> b, std::uint32_t w, std::uint32_t h) {
        DecodedMask m;
        m.bytes = std::move(b);
        m.width = w;
        m.height = h;
        m.scale = {2, 3};
        m.interpolate = true;
        return m;
    };
    struct Case {
        DecodedMask in;
        std::uint32_t w, h;
        std::optional<std::vector<std::uint8_t>> want;
        std::uint32_t want_w, want_h;
    };
    // Averages are truncated: 200 and 255 give 227, and all four values give 555 / 4 = 138. A
    // target side of 0 counts as 1, and a target larger than the plane leaves it at its own size
    // instead of enlarging it.
    const std::vector<Case> cases = {
        {plane({0, 100, 200, 255}, 4, 1), 2, 1, std::vector<std::uint8_t>{50, 227}, 2, 1},
        {plane({0, 100, 200, 255}, 4, 1), 0, 0, std::vector<std::uint8_t>{138}, 1, 1},
        {plane({0, 100, 200, 255}, 4, 1), 8, 8, std::vector<std::uint8_t>{0, 100, 200, 255}, 4, 1},
        {plane({10, 20, 30, 40}, 2, 2), 1, 1, std::vector<std::uint8_t>{25}, 1, 1},
        {plane({1, 2, 3}, 2, 2), 1, 1, std::nullopt, 0, 0},  // bytes do not match the size
        {plane({9, 9, 9}, 3, 1), 2, 1, std::vector<std::uint8_t>{9, 9}, 2, 1},
    };
    for (const auto& c : cases) {
        auto got = shrink_luma_within(c.in, c.w, c.h);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        // A refused plane has nothing further to compare.
        if (!got) continue;
        EXPECT_EQ(got->bytes, *c.want);
        EXPECT_EQ(got->width, c.want_w);
        EXPECT_EQ(got->height, c.want_h);
        EXPECT_EQ(got->scale, (std::array<float, 2>{2, 3}));
        EXPECT_TRUE(got->interpolate);
    }
}

// Rows given as bytes, as packed bits (clear words skipped, values changing
// between rows) or handed on one at a time give the averages of a plain
// per-pixel sum, for sparse and dense planes of many shapes.
TEST(ImageSamples, LumaShrinkOfRowsBitsAndHandedRows) {
    // The fixed seed makes each run produce the same planes. The low 8 bits are shifted out
    // because the low bits of such a generator repeat after short periods.
    std::uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    struct Shape {
        std::uint32_t w, h, tw, th;
    };
    // The widths cover rows that end inside a byte (700, 35, 129, 17) and on one (64, 8, 1000).
    // The targets range from the plane's own size to a single pixel; 1000 into 999 has just one
    // target column that receives two source columns.
    const Shape shapes[] = {{700, 50, 64, 7},  {700, 50, 700, 50}, {35, 9, 1, 1},    {129, 3, 128, 2},
                            {64, 64, 9, 64},   {8, 40, 3, 13},     {1000, 5, 999, 5}, {17, 17, 16, 1}};
    for (const Shape& sh : shapes)
        for (const int density : {0, 2, 50, 98, 100}) {
            const std::string what = fmt::format("{}x{} into {}x{}, {}% set", sh.w, sh.h, sh.tw, sh.th, density);
            const std::size_t row_bytes = (sh.w + 7) / 8;
            std::vector<std::vector<std::uint8_t>> bits(sh.h, std::vector<std::uint8_t>(row_bytes));
            // The bytes that clear and set bits stand for, row by row: 0 and 255 for rows 0 to 2,
            // then 255 with 43 and 44 for rows 3 and 4. Clear bits therefore add to the sums in
            // some rows and not in others.
            std::vector<std::uint8_t> zero(sh.h), one(sh.h);
            std::vector<std::vector<std::uint8_t>> bytes(sh.h, std::vector<std::uint8_t>(sh.w));
            for (std::uint32_t y = 0; y < sh.h; ++y) {
                // Values change every few rows; the spare bits of the last
                // byte are set and must not count.
                zero[y] = y % 5 < 3 ? 0 : 255, one[y] = y % 5 < 3 ? 255 : std::uint8_t(40 + y);
                // Starting from all ones and clearing bits only for columns inside the width
                // leaves the spare bits set. If `add_bits` counted them, the last target column
                // would come out wrong.
                for (auto& b : bits[y]) b = 0xFF;
                for (std::uint32_t x = 0; x < sh.w; ++x) {
                    const bool set = int(next() % 100) < density;
                    // The most significant bit is the leftmost pixel: column 9 is mask 0x40 of
                    // byte 1.
                    if (!set) bits[y][x / 8] &= std::uint8_t(~(0x80u >> (x % 8)));
                    // The byte plane is as sparse as the bits but has its own random values, so
                    // `add_row` is also tested on bytes other than the two a bit can stand for.
                    bytes[y][x] = set ? std::uint8_t(next() % 256) : 0;
                }
            }
            // Columns and rows meet the target pixel holding their centres.
            const auto naive = [&](bool as_bits) {
                // One sum and one pixel count for each target pixel, kept for the whole plane at
                // once, unlike the class under test.
                std::vector<std::uint64_t> sum(std::size_t(sh.tw) * sh.th), count(sum.size());
                for (std::uint32_t y = 0; y < sh.h; ++y)
                    for (std::uint32_t x = 0; x < sh.w; ++x) {
                        // The source centre (y + 0.5) / h scaled to the target, in whole numbers
                        // to avoid rounding. For 8 columns into 3, columns 0 to 2 go to target 0,
                        // columns 3 and 4 to target 1, and columns 5 to 7 to target 2.
                        const std::uint64_t ty = std::min<std::uint64_t>(sh.th - 1, sh.th * (2 * y + 1) / (2ull * sh.h));
                        const std::uint64_t tx = std::min<std::uint64_t>(sh.tw - 1, sh.tw * (2 * x + 1) / (2ull * sh.w));
                        const bool set = bits[y][x / 8] & (0x80u >> (x % 8));
                        sum[ty * sh.tw + tx] += as_bits ? (set ? one[y] : zero[y]) : bytes[y][x];
                        ++count[ty * sh.tw + tx];
                    }
                std::vector<std::uint8_t> out(sum.size());
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = count[i] ? std::uint8_t(sum[i] / count[i]) : 0;
                return out;
            };
            // Bytes, bits, or bits with every third row given as the bytes
            // its bits stand for.
            for (const int mode : {0, 1, 2})
                for (const bool handed : {false, true}) {
                    // Filled by the sink as rows are finished, or from `take` when there is no
                    // sink, so both ways end in the same comparison.
                    std::vector<std::uint8_t> got;
                    LumaShrink::RowSink sink;
                    // Rows are appended in the order they arrive, so a row handed on late, twice
                    // or not at all breaks the comparison.
                    if (handed) sink = [&](const std::uint8_t* r) { got.insert(got.end(), r, r + sh.tw); };
                    LumaShrink shrink(sh.w, sh.h, sh.tw, sh.th, sink);
                    std::vector<std::uint8_t> spread(sh.w);
                    for (std::uint32_t y = 0; y < sh.h; ++y) {
                        if (mode == 0) {
                            shrink.add_row(bytes[y].data());
                        } else if (mode == 2 && y % 3 == 1) {
                            // Mode 2 mixes both kinds of row within one target row: with 50 rows
                            // into 7, rows 0 to 6 make the first target row, and rows 1 and 4 of
                            // them come as bytes. The two kinds of sums have to be combined.
                            for (std::uint32_t x = 0; x < sh.w; ++x)
                                spread[x] = bits[y][x / 8] & (0x80u >> (x % 8)) ? one[y] : zero[y];
                            shrink.add_row(spread.data());
                        } else {
                            // The values change while a target row is still being filled, for
                            // instance at row 3, so bits counted under one pair of values must not
                            // be weighed with the next pair.
                            shrink.add_bits(bits[y].data(), zero[y], one[y]);
                        }
                    }
                    // Needed with a sink as well, because the last target rows are handed on only
                    // here; `got` is complete after this call.
                    auto held = shrink.take();
                    if (!handed) got = std::move(held);
                    else EXPECT_TRUE(held.empty()) << what;
                    // Compared as a plain truth value, so a failure prints the shape and mode
                    // instead of two whole planes.
                    EXPECT_TRUE(got == naive(mode != 0)) << what << ", mode " << mode << (handed ? ", handed on" : ", held");
                }
        }
}

// Covers a single name, a filter in any position of an array, a name reached through a reference,
// and a longer name that merely begins with the one asked for.
TEST(ImageSamples, UsesFilter) {
    Images im;
    im.stream(1, "/Filter /JBIG2Decode", "")
        .stream(2, "/Filter [/AHx /JPXDecode]", "")
        .stream(3, "/Filter [/FlateDecode /DCTDecode]", "")
        .obj(4, "/JPXDecode")
        .stream(5, "/Filter 4 0 R", "")
        .stream(6, "/Filter /JPXDecodeX", "");
    EXPECT_TRUE(uses_filter(im.stream_of(1), "JBIG2Decode"));
    EXPECT_TRUE(uses_filter(im.stream_of(2), "JPXDecode"));
    EXPECT_TRUE(uses_filter(im.stream_of(3), "DCTDecode"));
    EXPECT_FALSE(uses_filter(im.stream_of(3), "JPXDecode"));
    EXPECT_TRUE(uses_filter(im.stream_of(5), "JPXDecode"));
    EXPECT_FALSE(uses_filter(im.stream_of(6), "JPXDecode"));
}

TEST(DecodeContext, SizeLimitAndWarnings) {
    struct Case {
        const char* entries;
        bool decodes;
        // The first warning expected, or nothing when the image decodes without one.
        std::optional<InterpreterWarning> warning;
        bool too_large = false;  // also said to be past the pixel limit
    };
    // No data needs decoding before the size check refuses an image.
    const std::vector<Case> cases = {
        {"/W 16384 /H 16384 /CS /DeviceGray /BPC 1", true, std::nullopt},
        {"/W 16385 /H 16384 /CS /DeviceGray /BPC 1", false, InterpreterWarning::ImageNotDecoded, true},
        {"/W 268435457 /H 1 /CS /DeviceGray /BPC 1", false, InterpreterWarning::ImageNotDecoded, true},
        {"/W 1 /H 1 /CS /DeviceGray /BPC 8 /Filter /JBIG2Decode", false, InterpreterWarning::ImageNotDecoded},
    };
    for (const auto& c : cases) {
        Images im;
        im.image(5, c.entries, "xyz");
        auto image = im.get(5);
        // Making the image object succeeds even past the pixel limit; the refusal comes from
        // `decode_context`.
        ASSERT_TRUE(image) << c.entries;
        auto ctx = decode_context(*image, std::nullopt);
        EXPECT_EQ(ctx.has_value(), c.decodes) << c.entries;
        if (c.too_large)
            EXPECT_EQ(*im.warnings, (std::vector{*c.warning, InterpreterWarning::ImageTooLarge})) << c.entries;
        else if (c.warning)
            EXPECT_EQ(*im.warnings, std::vector{*c.warning}) << c.entries;
        else EXPECT_TRUE(im.warnings->empty()) << c.entries;
        // Refusals by the pixel limit or by failing data must not mark the stream as limited for
        // these images, which are not attached masks.
        EXPECT_FALSE(cache::stream_limited());
    }
}

TEST(DecodeContext, DepthSpaceAndDecodePairs) {
    Images im;
    im.image(5, "/W 2 /H 1 /CS /DeviceRGB /BPC 4 /D [1 0 0 1 0.5 1]", "abc")
        .image(6, "/W 2 /H 1 /ColorSpace /DeviceRGB /BitsPerComponent 2 /BPC 4 /Decode [1 0]", "abc")
        .image(7, "/W 2 /H 1 /ImageMask true", "a")
        .image(8, "/W 2 /H 1", "ab")
        .obj(9, "[0 1]")
        .image(10, "/W 2 /H 1 /CS /DeviceGray /Decode 9 0 R", "ab")
        .image(11, "/W 2 /H 1 /CS [/Indexed /DeviceRGB 3 <000000FFFFFF000000FFFFFF>] /BPC 2", "a");
    // Throws through `value` when no context is made, which fails the test at once.
    auto at = [&](int n) {
        auto image = im.get(n);
        EXPECT_TRUE(image) << n;
        return decode_context(*image, std::nullopt).value();
    };
    auto c = at(5);
    EXPECT_EQ(c.bits_per_component, 4);
    // Six numbers make three pairs, one for each component, in the order written.
    EXPECT_EQ(c.decode, (DecodePairs{{1, 0}, {0, 1}, {0.5f, 1}}));
    EXPECT_EQ(c.color_space.kind(), color::ColorSpaceKind::DeviceRGB);
    EXPECT_EQ(c.scale, (std::array<float, 2>{1, 1}));
    c = at(6);  // the short key first
    EXPECT_EQ(c.bits_per_component, 4);
    // The two numbers given stay a single pair although RGB has three components; the list is not
    // filled up with defaults.
    EXPECT_EQ(c.decode, (DecodePairs{{1, 0}}));
    c = at(7);
    // A stencil naming neither depth nor Decode array gets 1 bit and the pair 0 to 1.
    EXPECT_EQ(c.bits_per_component, 1);
    EXPECT_EQ(c.decode, (DecodePairs{{0, 1}}));
    c = at(8);  // no colour space, no depth
    EXPECT_EQ(c.bits_per_component, 8);
    EXPECT_EQ(c.color_space.kind(), color::ColorSpaceKind::DeviceGray);
    c = at(10);
    EXPECT_EQ(c.decode, (DecodePairs{{0, 1}}));
    c = at(11);  // Indexed: 0 to 2^bpc − 1
    EXPECT_EQ(c.decode, (DecodePairs{{0, 3}}));
}

// A Flate image's data is kept up to twice the image's own size: a large
// image decodes whole, and data inflating further stops there.
TEST(DecodeContext, FlateImagesUpToTwiceTheirSize) {
    struct Case {
        std::uint32_t width, height;
        const char* space;
        const char* depth;
        // The length of the data before compression, then the length expected after the limit.
        std::size_t inflated;
        std::size_t kept;
    };
    // The limit is twice the packed size, with rows rounded up to whole bytes. At 1 bit, 100
    // pixels take 13 bytes a row, so 100 rows make 1300 and the limit is 2600. An Indexed image
    // counts one component: 50 bytes a row at 4 bits, so 10000. The first image is below its limit
    // and stays whole.
    const std::vector<Case> cases = {
        {12000, 8000, "/DeviceRGB", "/BPC 8", 288'000'000, 288'000'000},
        {100, 100, "/DeviceRGB", "/BPC 8", 60'000, 60'000},
        {100, 100, "/DeviceRGB", "/BitsPerComponent 8", 5'000'000, 60'000},
        {100, 100, "/DeviceGray", "/BPC 8", 20'001, 20'000},
        {100, 100, "/DeviceGray", "/BPC 1", 1'000'000, 2'600},
        {100, 100, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]", "/BPC 4", 1'000'000, 10'000},
    };
    for (const auto& c : cases) {
        Images im;
        im.image(5,
                 fmt::format("/W {} /H {} /CS {} {} /Filter /FlateDecode", c.width, c.height, c.space, c.depth),
                 testing::deflated(std::string(c.inflated, '\x7f')));
        auto image = im.get(5);
        ASSERT_TRUE(image);
        auto ctx = decode_context(*image, std::nullopt);
        // Reaching the limit is no failure: the context is still made, with the data cut there.
        ASSERT_TRUE(ctx) << c.width << " " << c.inflated;
        EXPECT_EQ(ctx->data().size(), c.kept) << c.width << " " << c.inflated;
    }
    // A stencil counts one component.
    Images im;
    // 80 pixels of one bit are 10 bytes a row, 100 bytes for 10 rows, and twice that is kept.
    im.image(5, "/W 80 /H 10 /ImageMask true /BPC 1 /Filter /FlateDecode", testing::deflated(std::string(9999, 'a')));
    auto image = im.get(5);
    ASSERT_TRUE(image);
    EXPECT_EQ(decode_context(*image, std::nullopt).value().data().size(), 200u);
}

// A JBIG2 mask lost to the page's JBIG2 work reports code 2; other JBIG2
// failures code 1.
TEST(DecodeContext, Jbig2FailuresAndTheirCodes) {
    struct Case {
        bool attached;
        // The JBIG2 work allowed for the page; with 0 the data cannot be decoded whatever it
        // holds.
        std::uint64_t work;
        InterpreterWarning warning;
    };
    const std::vector<Case> cases = {
        {false, lurra_syntax::filter::jbig2::UNLIMITED_WORK, InterpreterWarning::ImageNotDecoded},
        {false, 0, InterpreterWarning::ContentTruncated},
        {true, 0, InterpreterWarning::ContentTruncated},
    };
    for (const auto& c : cases) {
        Images im;
        im.image(5, "/W 4 /H 4 /CS /DeviceGray /BPC 1 /Filter /JBIG2Decode", "junk");
        auto image = im.get(5);
        ASSERT_TRUE(image);
        image->attached_mask = c.attached;
        lurra_syntax::filter::jbig2::set_page_jbig2_work(c.work);
        // An EXPECT rather than an ASSERT, so that a failure still reaches the next line, which
        // restores the work limit for later cases and tests.
        EXPECT_FALSE(decode_context(*image, std::nullopt));
        lurra_syntax::filter::jbig2::set_page_jbig2_work(lurra_syntax::filter::jbig2::UNLIMITED_WORK);
        EXPECT_EQ(*im.warnings, std::vector{c.warning});
        EXPECT_FALSE(cache::stream_limited());
    }
    // Over the size limit, an attached JBIG2 mask is left out by its stream.
    Images im;
    // 70000 × 70000 is 4.9 billion pixels, more than 32 bits can count.
    im.image(5, "/W 70000 /H 70000 /CS /DeviceGray /BPC 1 /Filter /JBIG2Decode", "junk");
    auto image = im.get(5);
    ASSERT_TRUE(image);
    image->attached_mask = true;
    EXPECT_FALSE(decode_context(*image, std::nullopt));
    // A single warning here, where an image that is no attached mask reports ImageNotDecoded and
    // then ImageTooLarge.
    EXPECT_EQ(*im.warnings, std::vector{InterpreterWarning::ContentTruncated});
    EXPECT_TRUE(cache::stream_limited());
    // The refusal leaves this flag set, and other tests expect it clear, so it is reset by hand.
    cache::LEFT_OUT_BY_STREAM_LIMIT = false;
}

}  // namespace
}  // namespace lurra_interpret::x_object::decode
