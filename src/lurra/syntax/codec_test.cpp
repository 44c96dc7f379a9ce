// The image codec steps: CCITT fax over the project's decoder, DCT over
// libjpeg-turbo, JPX over OpenJPEG, each with its guards, and the stream
// chain reaching them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filters/ccitt.h"
#include "filters/fax/fax_codec.h"
#include "lurra/syntax/codec_fixtures.h"
#include "lurra/syntax/filter/ccitt.h"
#include "lurra/syntax/filter/dct.h"
#include "lurra/syntax/filter/jpx.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::filter {
namespace {

using codec_fixtures::encode_jpeg;
using codec_fixtures::encode_jpx;
using object::Dict;
using testing::bytes_of;

// A dictionary read from text; the text must outlive it.
Dict dict(const std::string& text) {
    byte_reader::Reader r(bytes_of(text));
    return *Dict::read(r, {});
}

using Buf = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- CCITT

// Rows of `width` pixels, packed 1 = white, with a black bar at column k.
Buf bar_rows(std::uint32_t width, std::uint32_t rows) {
    const std::uint32_t stride = (width + 7) / 8;
    Buf b(std::size_t(stride) * rows, 0xFF);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint32_t x = (y * 3) % width;
        b[y * stride + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    }
    return b;
}

Buf g4(const Buf& rows, std::uint32_t width, std::uint32_t count) {
    return *dovel_filters::ccitt::encode_g4(rows, width, count);
}

TEST(Ccitt, DecodesGroup4RowsPackedOrOneBytePerPixel) {
    const Buf plain = bar_rows(40, 6);
    const Buf data = g4(plain, 40, 6);
    const std::string params = "<< /K -1 /Columns 40 /Rows 6 >>";
    ImageHints packed;
    packed.palette_indices = true;
    auto p = ccitt::decode(data, dict(params), packed);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::vector<std::uint8_t>(p->data.bytes().begin(), p->data.bytes().end()), plain);
    EXPECT_EQ(p->image->width, 40u);
    EXPECT_EQ(p->image->height, 0u);  // the hints gave none
    EXPECT_EQ(p->image->bits_per_component, 1);
    auto bytes = ccitt::decode(data, dict(params), ImageHints{});
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->data.size(), 40u * 6);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            const bool white = (plain[y * 5 + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(bytes->data.bytes()[y * 40 + x], white ? 255 : 0) << x << "," << y;
        }
    EXPECT_EQ(bytes->image->bits_per_component, 8);
    // BlackIs1 inverts the samples.
    const std::string inverted = "<< /K -1 /Columns 40 /Rows 6 /BlackIs1 true >>";
    auto inv = ccitt::decode(data, dict(inverted), packed);
    ASSERT_TRUE(inv);
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(inv->data.bytes()[i], std::uint8_t(~plain[i]));
}

TEST(Ccitt, ColumnsAndSizeGuards) {
    const Buf data(2, 0xFF);
    struct Case {
        std::string params;
        std::uint32_t hint_height;
        bool ok;
    } cases[] = {
        {"<< /K -1 /Columns 0 >>", 0, false},
        {"<< /K -1 /Columns 2000000 >>", 0, false},
        {"<< /K -1 /Columns 1048576 /Rows 256 >>", 0, true},
        {"<< /K -1 /Columns 1048576 /Rows 257 >>", 0, false},
        {"<< /K -1 /Columns 1048576 >>", 257, false},  // the hints' height counts
        {"<< /K -1 /Columns 262144 /Rows 1024 >>", 0, true},
        {"<< /K -1 /Columns 262144 /Rows 1025 >>", 0, false},
        {"<< /K -1 >>", 0, true},
    };
    for (const auto& c : cases) {
        ImageHints hints;
        hints.height = c.hint_height;
        // Rows are asked for by the hints or Rows; the data holds 128 white rows.
        hints.palette_indices = true;
        EXPECT_EQ(ccitt::decode(data, dict(c.params), hints).has_value(), c.ok) << c.params;
    }
    // Without Columns, rows are 1,728 pixels wide.
    ImageHints hints;
    hints.palette_indices = true;
    auto r = ccitt::decode(data, dict("<< /K -1 /Rows 3 >>"), hints);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image->width, 1728u);
    EXPECT_EQ(r->data.size(), 3u * 216);
    // No data at all: no row, refused.
    EXPECT_FALSE(ccitt::decode(Bytes(), dict("<< /K -1 /Rows 3 >>"), hints));
}

TEST(Ccitt, DamageKeepsTheRowsBefore) {
    const Buf plain = bar_rows(64, 8);
    Buf data = g4(plain, 64, 8);
    ImageHints hints;
    hints.palette_indices = true;
    const std::string params = "<< /K -1 /Columns 64 /Rows 8 >>";
    // Garbage after the third row's codes: the rows before it are kept.
    const Buf three = g4(Buf(plain.begin(), plain.begin() + 3 * 8), 64, 3);
    Buf damaged(three.begin(), three.end() - 3);  // drop the end-of-block code
    damaged.insert(damaged.end(), {0x00, 0x00, 0x00, 0x00});
    auto r = ccitt::decode(damaged, dict(params), hints);
    ASSERT_TRUE(r);
    ASSERT_GE(r->data.size(), 8u);
    EXPECT_EQ(r->data.size() % 8, 0u);
    EXPECT_TRUE(std::equal(r->data.bytes().begin(), r->data.bytes().end(), plain.begin()));
    // Damage before the first row: refused.
    const Buf bad = {0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_FALSE(ccitt::decode(bad, dict("<< /K 0 /Columns 64 /Rows 8 /EndOfBlock false >>"), hints));
}

TEST(Ccitt, EndlessWhiteRowsWithoutARowCountStopAtTheOutputCap) {
    // In Group 4 each all-white row is a single bit: 4 KB of 0xFF bytes
    // hold 32,768 rows.
    const Buf data(4096, 0xFF);
    auto r = ccitt::decode(data, dict("<< /K -1 /Columns 16384 >>"), ImageHints{});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.size(), ccitt::UNKNOWN_ROWS_OUTPUT_LIMIT);
}

// ---------------------------------------------------------------- DCT

Buf uniform(unsigned w, unsigned h, std::initializer_list<std::uint8_t> pixel) {
    Buf b;
    for (unsigned i = 0; i < w * h; ++i) b.insert(b.end(), pixel);
    return b;
}

// A gradient: smooth enough for a close round trip.
Buf gradient(unsigned w, unsigned h, int components) {
    Buf b;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c) b.push_back(static_cast<std::uint8_t>((x * 4 + y * 2 + c * 40) & 0xFF));
    return b;
}

double mean_difference(Bytes a, const Buf& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

TEST(Dct, ColourModels) {
    struct Case {
        const char* name;
        int components;
        J_COLOR_SPACE in, store;
        ImageColorSpace expected;
    } cases[] = {
        {"rgb", 3, JCS_RGB, JCS_YCbCr, ImageColorSpace::Rgb},
        {"gray", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, ImageColorSpace::Gray},
        {"cmyk", 4, JCS_CMYK, JCS_CMYK, ImageColorSpace::Cmyk},
        {"ycck", 4, JCS_CMYK, JCS_YCCK, ImageColorSpace::Cmyk},
    };
    for (const auto& c : cases) {
        const Buf pixels = gradient(32, 16, c.components);
        const Buf jpeg = encode_jpeg(pixels, 32, 16, c.components, c.in, c.store, 95);
        auto r = dct::decode(jpeg, Dict(), ImageHints{});
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->image->width, 32u) << c.name;
        EXPECT_EQ(r->image->height, 16u) << c.name;
        EXPECT_EQ(r->image->color_space, c.expected) << c.name;
        EXPECT_LT(mean_difference(r->data.bytes(), pixels), 3.0) << c.name;
    }
}

TEST(Dct, ColorTransformZeroKeepsTheStoredComponents) {
    const Buf red = uniform(16, 16, {255, 0, 0});
    const Buf jpeg = encode_jpeg(red, 16, 16, 3, JCS_RGB, JCS_YCbCr, 100);
    auto converted = dct::decode(jpeg, dict("<< /ColorTransform 1 >>"), ImageHints{});
    auto raw = dct::decode(jpeg, dict("<< /ColorTransform 0 >>"), ImageHints{});
    ASSERT_TRUE(converted && raw);
    EXPECT_EQ(raw->image->color_space, ImageColorSpace::Rgb);
    EXPECT_NEAR(converted->data.bytes()[0], 254, 2);
    EXPECT_NEAR(converted->data.bytes()[1], 0, 2);
    // Red in YCbCr: Y 76, Cb 85, Cr 255.
    EXPECT_NEAR(raw->data.bytes()[0], 76, 2);
    EXPECT_NEAR(raw->data.bytes()[1], 85, 2);
    EXPECT_NEAR(raw->data.bytes()[2], 255, 2);
}

TEST(Dct, YcckIsConvertedWhateverColorTransformSays) {
    const Buf cmyk = uniform(16, 8, {10, 100, 200, 50});
    const Buf jpeg = encode_jpeg(cmyk, 16, 8, 4, JCS_CMYK, JCS_YCCK, 100);
    for (const char* params : {"<< >>", "<< /ColorTransform 0 >>"}) {
        auto r = dct::decode(jpeg, dict(params), ImageHints{});
        ASSERT_TRUE(r) << params;
        EXPECT_EQ(r->image->color_space, ImageColorSpace::Cmyk);
        EXPECT_LT(mean_difference(r->data.bytes(), cmyk), 2.0) << params;
    }
}

// The frame header's height and width written over.
Buf with_frame(Buf jpeg, std::uint16_t width, std::uint16_t height) {
    const auto sof = dct::find_frame_header(jpeg);
    jpeg[*sof + 5] = std::uint8_t(height >> 8), jpeg[*sof + 6] = std::uint8_t(height);
    jpeg[*sof + 7] = std::uint8_t(width >> 8), jpeg[*sof + 8] = std::uint8_t(width);
    return jpeg;
}

TEST(Dct, FrameClaimingMoreThanTheImageIsTamed) {
    const Buf pixels = gradient(100, 100, 1);
    const Buf huge = with_frame(encode_jpeg(pixels, 100, 100, 1, JCS_GRAYSCALE, JCS_GRAYSCALE), 60000, 60000);
    ImageHints hints;
    hints.width = 100;
    hints.height = 100;
    auto r = dct::decode(huge, Dict(), hints);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image->width, 100u);
    EXPECT_EQ(r->image->height, 100u);
    EXPECT_LT(mean_difference(r->data.bytes(), pixels), 3.0);
    // Without hints the decoding pass refuses it.
    EXPECT_FALSE(dct::decode(huge, Dict(), ImageHints{}));
}

TEST(Dct, Refusals) {
    Buf noise;
    std::uint32_t x = 7;
    for (int i = 0; i < 64 * 64 * 3; ++i) noise.push_back(std::uint8_t((x = x * 1103515245 + 12345) >> 24));
    const Buf jpeg = encode_jpeg(noise, 64, 64, 3, JCS_RGB, JCS_YCbCr);
    ImageHints wide;
    wide.width = 65536;
    wide.height = 1;
    EXPECT_FALSE(dct::decode(jpeg, Dict(), wide));
    EXPECT_FALSE(dct::decode(Buf{0xFF}, Dict(), ImageHints{}));
    EXPECT_FALSE(dct::decode(Buf(jpeg.begin(), jpeg.begin() + 20), Dict(), ImageHints{}));
    ImageHints zero;
    zero.component_count = 0;
    EXPECT_FALSE(dct::decode(jpeg, Dict(), zero));
    ImageHints two;
    two.component_count = 2;  // raw components, but the JPEG has three
    EXPECT_FALSE(dct::decode(jpeg, Dict(), two));
    // Data cut after the headers still decodes (libjpeg pads), silently.
    auto cut = dct::decode(Buf(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), Dict(), ImageHints{});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->data.size(), 64u * 64 * 3);
    // Progressive data decodes too.
    const Buf pixels = gradient(24, 24, 3);
    auto progressive = dct::decode(encode_jpeg(pixels, 24, 24, 3, JCS_RGB, JCS_YCbCr, 95, true), Dict(), ImageHints{});
    ASSERT_TRUE(progressive);
    EXPECT_LT(mean_difference(progressive->data.bytes(), pixels), 3.0);
}

// ---------------------------------------------------------------- JPX

TEST(Jpx, Scale) {
    const Buf in = {0, 128, 255};
    EXPECT_EQ(*jpx::scale(in, 1, 1, 3, 1), Buf{0x60});
    EXPECT_EQ(*jpx::scale(in, 8, 1, 3, 1), in);
    EXPECT_EQ(*jpx::scale(in, 4, 1, 3, 1), (Buf{0x08, 0xF0}));
    EXPECT_EQ(*jpx::scale(in, 16, 1, 3, 1), (Buf{0, 0, 0x80, 0x80, 0xFF, 0xFF}));
    EXPECT_FALSE(jpx::scale(in, 0, 1, 3, 1));
    EXPECT_FALSE(jpx::scale(in, 33, 1, 3, 1));
    EXPECT_FALSE(jpx::scale(in, 8, 1, 0, 1));
    // Only whole input rows are used; the rest stays zero.
    EXPECT_EQ(*jpx::scale(in, 8, 1, 2, 2), (Buf{0, 128, 0, 0}));
}

std::vector<Buf> planes(unsigned w, unsigned h, int n) {
    std::vector<Buf> p(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c)
        for (unsigned i = 0; i < w * h; ++i) p[std::size_t(c)].push_back(static_cast<std::uint8_t>(i * 7 + c * 50));
    return p;
}

Buf interleaved(const std::vector<Buf>& p, std::size_t count) {
    Buf out;
    for (std::size_t i = 0; i < p[0].size(); ++i)
        for (std::size_t c = 0; c < count; ++c) out.push_back(p[c][i]);
    return out;
}

// The offset of the enumerated colour space in the first "colr" box.
std::size_t colr_value(const Buf& jp2) {
    auto top = *jpx::boxes(jp2);
    for (const auto& b : top) {
        if (b.type != 0x6A703268) continue;  // jp2h
        auto inner = *jpx::boxes(Bytes(jp2).subspan(b.start, b.end - b.start));
        for (const auto& c : inner)
            if (c.type == 0x636F6C72) return b.start + c.start + 3;  // colr
    }
    return 0;
}

TEST(Jpx, LosslessImagesComeBackExactly) {
    struct Case {
        OPJ_COLOR_SPACE space;
        int components;
        bool jp2;
        ImageColorSpace expected;
    } cases[] = {
        {OPJ_CLRSPC_SRGB, 3, true, ImageColorSpace::Rgb},
        {OPJ_CLRSPC_GRAY, 1, true, ImageColorSpace::Gray},
        {OPJ_CLRSPC_CMYK, 4, true, ImageColorSpace::Cmyk},  // colour box set to 12 below
        {OPJ_CLRSPC_UNSPECIFIED, 3, false, ImageColorSpace::Other},
    };
    for (const auto& c : cases) {
        const auto p = planes(12, 10, c.components);
        Buf data = encode_jpx(p, 12, 10, c.space, false, c.jp2);
        if (c.space == OPJ_CLRSPC_CMYK) data[colr_value(data) + 3] = 12;  // the encoder leaves it open
        auto r = jpx::decode(data, Dict(), ImageHints{});
        ASSERT_TRUE(r) << c.components;
        EXPECT_EQ(r->image->width, 12u);
        EXPECT_EQ(r->image->height, 10u);
        EXPECT_EQ(r->image->color_space, c.expected);
        EXPECT_EQ(r->image->bits_per_component, 8);
        const Buf want = interleaved(p, std::size_t(c.components));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), r->data.bytes().begin(), r->data.bytes().end()));
    }
}

TEST(Jpx, AlphaMovesOutAndFollowsTheBitDepth) {
    auto p = planes(8, 8, 2);
    for (auto& v : p[0]) v = v & 0x80 ? 255 : 0;
    for (auto& v : p[1]) v = v & 0x40 ? 255 : 0;
    ImageHints hints;
    hints.bits_per_component = 1;
    auto r = jpx::decode(encode_jpx(p, 8, 8, OPJ_CLRSPC_GRAY, true), Dict(), hints);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image->bits_per_component, 1);
    EXPECT_EQ(r->image->color_space, ImageColorSpace::Gray);
    ASSERT_EQ(r->data.size(), 8u);
    ASSERT_TRUE(r->image->alpha);
    ASSERT_EQ(r->image->alpha->size(), 8u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ((r->data.bytes()[y] >> (7 - x)) & 1, p[0][y * 8 + x] ? 1 : 0);
            EXPECT_EQ(((*r->image->alpha)[y] >> (7 - x)) & 1, p[1][y * 8 + x] ? 1 : 0);
        }
}

TEST(Jpx, UnknownEnumeratedColourSpaceOpens) {
    const auto p = planes(8, 8, 1);
    Buf jp2 = encode_jpx(p, 8, 8, OPJ_CLRSPC_GRAY);
    const std::size_t at = colr_value(jp2);
    ASSERT_NE(at, 0u);
    ASSERT_EQ(jp2[at + 3], 17);
    jp2[at + 3] = 19;
    auto r = jpx::decode(jp2, Dict(), ImageHints{});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image->width, 8u);
    EXPECT_TRUE(std::equal(p[0].begin(), p[0].end(), r->data.bytes().begin(), r->data.bytes().end()));
}

TEST(Jpx, TargetSizeDecodesAReducedResolution) {
    const auto p = planes(64, 64, 1);
    const Buf jp2 = encode_jpx(p, 64, 64, OPJ_CLRSPC_GRAY, false, true, 5);
    ImageHints hints;
    hints.target_size = std::pair<std::uint32_t, std::uint32_t>{15, 12};
    auto r = jpx::decode(jp2, Dict(), hints);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image->width, 16u);
    EXPECT_EQ(r->image->height, 16u);
    hints.target_size = std::pair<std::uint32_t, std::uint32_t>{1, 1};
    auto smallest = jpx::decode(jp2, Dict(), hints);
    ASSERT_TRUE(smallest);
    EXPECT_EQ(smallest->image->width, 4u);  // five resolutions: four halvings
}

TEST(Jpx, HugeDeclaredSizeIsRefusedBeforeDecoding) {
    // A codestream whose size marker claims 100,000 × 100,000 samples in one
    // tile: 10^10 bytes of output, over the image cap.
    Buf j2k = encode_jpx(planes(8, 8, 1), 8, 8, OPJ_CLRSPC_GRAY, false, false);
    ASSERT_EQ(j2k[2], 0xFF);
    ASSERT_EQ(j2k[3], 0x51);  // SIZ
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) j2k[at + std::size_t(k)] = std::uint8_t(v >> (24 - 8 * k));
    };
    put32(8, 100000);   // Xsiz
    put32(12, 100000);  // Ysiz
    put32(24, 100000);  // XTsiz
    put32(28, 100000);  // YTsiz
    EXPECT_FALSE(jpx::decode(j2k, Dict(), ImageHints{}));
}

// Fault: the decoder's work grows with the tiles the size marker declares,
// not with the data (a 280-byte codestream declaring 61,441 tiles took
// seconds). Each declared tile-component now costs a fixed amount of the
// image's output cap, checked before decoding.
TEST(Jpx, DeclaredTilesAreChargedBeforeDecoding) {
    EXPECT_EQ(jpx::declared_work(100, 1, 3), 100 + 3 * jpx::TILE_COMPONENT_WORK);
    EXPECT_EQ(jpx::declared_work(0, 65535, 16384), 65535ull * 16384 * 65536);
    EXPECT_EQ(jpx::declared_work(1, UINT64_MAX, 2), UINT64_MAX);
    EXPECT_EQ(jpx::MAX_TILE_COMPONENTS, 16'384u);

    const Buf whole = encode_jpx(planes(256, 256, 1), 256, 256, OPJ_CLRSPC_GRAY, false, false);
    ASSERT_EQ(whole[3], 0x51);  // SIZ
    auto tiled = [&](std::uint32_t side) {
        Buf j2k = whole;
        for (std::size_t at : {24u, 28u})  // XTsiz, YTsiz
            for (int k = 0; k < 4; ++k) j2k[at + std::size_t(k)] = std::uint8_t(side >> (24 - 8 * k));
        return j2k;
    };
    struct Case {
        std::uint32_t side;
        std::uint64_t tiles;
        bool within;  // of the image cap
    } cases[] = {{256, 1, true}, {4, 4'096, true}, {2, 16'384, false}, {1, 65'536, false}};
    for (const auto& c : cases) {
        const Buf j2k = tiled(c.side);
        const auto declared = jpx::declared_tiles(j2k);
        ASSERT_TRUE(declared) << c.side;
        EXPECT_EQ(declared->first, c.tiles);
        EXPECT_EQ(declared->second, 1u);
        EXPECT_EQ(jpx::declared_work(256 * 256, declared->first, declared->second) <= jpx::MAX_OUTPUT_BYTES,
                  c.within);
        if (!c.within) {
            EXPECT_FALSE(jpx::decode(j2k, Dict(), ImageHints{})) << c.side;
        }
    }
    auto r = jpx::decode(whole, Dict(), ImageHints{});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image->width, 256u);
    // Inside a JP2 file the codestream's marker is found the same way.
    const Buf jp2 = encode_jpx(planes(16, 8, 3), 16, 8, OPJ_CLRSPC_SRGB);
    const auto in_jp2 = jpx::declared_tiles(jp2);
    ASSERT_TRUE(in_jp2);
    EXPECT_EQ(in_jp2->first, 1u);
    EXPECT_EQ(in_jp2->second, 3u);
    EXPECT_FALSE(jpx::declared_tiles(Buf{0xFF, 0x4F, 0xFF, 0x51, 0, 0}));
    // Empty data (a span without an address) and data shorter than the
    // markers declare nothing and are not searched.
    EXPECT_FALSE(jpx::declared_tiles(Bytes{}));
    EXPECT_FALSE(jpx::declared_tiles(Buf{0xFF, 0x4F, 0xFF}));
    // A smaller cap (the fuzz targets') refuses the same image for its one
    // tile plus samples.
    EXPECT_FALSE(jpx::decode_within(whole, Dict(), ImageHints{}, jpx::TILE_COMPONENT_WORK + 256 * 256 - 1));
    EXPECT_TRUE(jpx::decode_within(whole, Dict(), ImageHints{}, jpx::TILE_COMPONENT_WORK + 256 * 256));
}

// A one-tile, one-component codestream of `side` × `side` samples with no
// coded data: a COD of `levels` decomposition levels, code-blocks of
// 2^(cb + 2) samples a side and, when `precinct` is set, that precinct byte
// at every resolution; optionally a second COD in the tile-part header.
Buf bare_codestream(std::uint32_t side, std::uint8_t levels, std::uint8_t cb,
                    std::optional<std::uint8_t> precinct = std::nullopt,
                    std::optional<std::uint8_t> tile_cb = std::nullopt) {
    Buf out;
    auto u8 = [&](std::uint32_t v) { out.push_back(std::uint8_t(v)); };
    auto u16 = [&](std::uint32_t v) { u8(v >> 8), u8(v); };
    auto u32 = [&](std::uint32_t v) { u16(v >> 16), u16(v); };
    auto cod = [&](std::uint8_t block) {
        u16(0xFF52);
        u16(12 + (precinct ? levels + 1u : 0u) - 2 + 2);
        u8(precinct ? 1 : 0), u8(0), u16(1), u8(0);  // Scod, order, layers, MCT
        u8(levels), u8(block), u8(block), u8(0), u8(1);
        if (precinct)
            for (int r = 0; r <= levels; ++r) u8(*precinct);
    };
    u16(0xFF4F);
    u16(0xFF51), u16(41), u16(0);
    for (std::uint32_t v : {side, side, 0u, 0u, side, side, 0u, 0u}) u32(v);
    u16(1), u8(7), u8(1), u8(1);
    cod(cb);
    u16(0xFF5C), u16(3 + 3 * levels + 1), u8(0x40);
    for (int k = 0; k < 3 * levels + 1; ++k) u8(0x40);
    const std::size_t sot = out.size();
    u16(0xFF90), u16(10), u16(0), u32(0), u8(0), u8(1);
    if (tile_cb) cod(*tile_cb);
    u16(0xFF93), u32(0);
    const std::uint32_t length = std::uint32_t(out.size() - sot);
    for (int k = 0; k < 4; ++k) out[sot + 6 + std::size_t(k)] = std::uint8_t(length >> (24 - 8 * k));
    u16(0xFFD9);
    return out;
}

// The codestream with `junk` between its size segment and what follows.
Buf after_size(Buf j2k, const Buf& junk) {
    j2k.insert(j2k.begin() + 45, junk.begin(), junk.end());
    return j2k;
}

// Fault: the decoder lays out a record for every code-block and precinct of
// every resolution before decoding, a reduced decode's dropped resolutions
// among them, so a codestream of 200 bytes declaring 16,384 × 16,384
// samples in code-blocks of 4 × 4 took 6.5 GB to draw at a few pixels. The
// records a codestream's coding styles can make are charged against the
// image's cap before decoding.
TEST(Jpx, DeclaredCodeBlocksAreChargedBeforeDecoding) {
    ImageHints small;
    small.target_size = std::pair<std::uint32_t, std::uint32_t>{1, 1};
    constexpr std::uint64_t cap = 4u << 20;
    struct Case {
        const char* shape;
        Buf data;
        bool within;  // of a 4 MiB cap
    } cases[] = {
        {"4096 a side, code-blocks of 64", bare_codestream(4096, 5, 4), true},
        {"4096 a side, code-blocks of 4", bare_codestream(4096, 12, 0), false},
        {"65536 a side, code-blocks of 64, 16 levels", bare_codestream(65536, 16, 4), false},
        {"4096 a side, code-blocks of 64 in precincts of 2", bare_codestream(4096, 5, 4, 0x11), false},
        {"4096 a side, code-blocks of 64 in precincts of 32768", bare_codestream(4096, 5, 4, 0xFF), true},
        {"code-blocks of 64, of 4 in the tile-part header", bare_codestream(4096, 12, 4, std::nullopt, 0), false},
        // The decoder passes over bytes it does not know between segments.
        {"code-blocks of 4 after fill bytes", after_size(bare_codestream(4096, 12, 0), Buf(40, 0xFF)), false},
        {"code-blocks of 4 after an unknown marker", after_size(bare_codestream(4096, 12, 0), Buf{0xFF, 0x03}), false},
        {"code-blocks of 64 after an unknown marker", after_size(bare_codestream(4096, 5, 4), Buf{0xFF, 0x03}), true},
    };
    for (const auto& c : cases) {
        const std::uint64_t records = jpx::declared_structures(c.data);
        EXPECT_GT(records, 0u) << c.shape;
        EXPECT_EQ(records <= cap, c.within) << c.shape << ": " << records;
        if (!c.within) {
            EXPECT_FALSE(jpx::decode_within(c.data, Dict(), small, cap)) << c.shape;
        }
    }
    // At least one record for each code-block a plain tiling makes: 4096 ×
    // 4096 in 64 × 64 blocks is 4,096 blocks at the full resolution alone.
    EXPECT_GE(jpx::declared_structures(bare_codestream(4096, 0, 4)), 4096 * jpx::CODE_BLOCK_WORK);
    // An encoded image of ordinary shape is well within, and decodes.
    const Buf plain = encode_jpx(planes(256, 256, 1), 256, 256, OPJ_CLRSPC_GRAY, false, true, 5);
    EXPECT_LT(jpx::declared_structures(plain), 1u << 20);
    EXPECT_TRUE(jpx::decode_within(plain, Dict(), small, cap));
    EXPECT_EQ(jpx::declared_structures(Buf{0xFF, 0x4F, 0xFF, 0x51, 0, 0}), 0u);
    EXPECT_EQ(jpx::declared_structures(Bytes{}), 0u);
}

TEST(Jpx, DamagedDataIsRefusedQuietly) {
    const Buf jp2 = encode_jpx(planes(16, 16, 3), 16, 16, OPJ_CLRSPC_SRGB);
    for (std::size_t n : {std::size_t(0), std::size_t(10), std::size_t(60), jp2.size() / 2}) {
        auto r = jpx::decode(Buf(jp2.begin(), jp2.begin() + std::ptrdiff_t(n)), Dict(), ImageHints{});
        if (r) {
            EXPECT_EQ(r->image->width, 16u);
        }
    }
    Buf junk(200, 0x41);
    EXPECT_FALSE(jpx::decode(junk, Dict(), ImageHints{}));
}

// ---------------------------------------------------------------- chain

TEST(CodecChain, StreamsReachTheCodecSteps) {
    const Buf pixels = gradient(8, 8, 1);
    const Buf jpeg = encode_jpeg(pixels, 8, 8, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, 100);
    testing::TestDoc doc;
    const std::string data(jpeg.begin(), jpeg.end());
    doc.obj(1, "<< /Length " + std::to_string(data.size()) + " /Filter /DCTDecode >>\nstream\n" + data +
                   "\nendstream");
    doc.obj(2, "<< /Length 5 /Filter /JBIG2Decode >>\nstream\nabcde\nendstream");
    auto store = doc.store();
    auto s1 = store.fetch<object::Stream>({1, 0}, testing::context_of(store));
    ASSERT_TRUE(s1.is_value());
    auto r = s1.value->decoded_image(ImageHints{});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->image);
    EXPECT_EQ(r->image->color_space, ImageColorSpace::Gray);
    EXPECT_EQ(r->data.size(), 64u);
    auto s2 = store.fetch<object::Stream>({2, 0}, testing::context_of(store));
    ASSERT_TRUE(s2.is_value());
    auto j = s2.value->decoded_image(ImageHints{});
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error(), FilterFailure::ImageCodec);
}

}  // namespace
}  // namespace lurra_syntax::filter
