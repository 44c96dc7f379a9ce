// Form pictures: kinds by signature, header sizes, the BMP offset repair,
// the size limits, and decoding checked against netpbm's decoders on files
// made by netpbm's and libtiff's tools.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testing/scratch.h"
#include "xfa/image.h"

namespace xfa_image_tests {

namespace image = dovel_xfa::image;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

void put32(Bytes& b, std::size_t at, std::uint32_t v, bool big = false) {
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<std::uint8_t>(v >> (big ? 24 - 8 * k : 8 * k));
}

// A BMP file of `w` x `h` at `bits` per pixel with an info header of `hs`
// bytes, `colors` palette entries and the given stored offset.
Bytes bmp(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t hs = 40,
          std::uint32_t colors = 0, std::uint32_t offset = 54, std::size_t size = 0) {
    const std::uint64_t stride = (static_cast<std::uint64_t>(bits) * static_cast<std::uint32_t>(w) + 31) / 32 * 4;
    const std::uint64_t rows = stride * static_cast<std::uint64_t>(h < 0 ? -h : h);
    const std::uint64_t pal = bits <= 8 ? (colors ? colors : 1u << bits) * 4 : 0;
    // At least the 54 bytes the fields below are written into.
    Bytes b(std::max<std::size_t>(size ? size : static_cast<std::size_t>(14 + hs + pal + rows), 54), 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, offset);
    put32(b, 14, hs);
    put32(b, 18, static_cast<std::uint32_t>(w));
    put32(b, 22, static_cast<std::uint32_t>(h));
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    put32(b, 46, colors);
    return b;
}

Bytes png_header(std::uint32_t w, std::uint32_t h) {
    Bytes b = bytes_of(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    b.resize(33, 0);
    put32(b, 16, w, true);
    put32(b, 20, h, true);
    b[24] = 8;
    b[25] = 2;
    return b;
}

Bytes gif_header(std::uint16_t w, std::uint16_t h) {
    Bytes b = bytes_of("GIF89a");
    b.push_back(static_cast<std::uint8_t>(w)), b.push_back(static_cast<std::uint8_t>(w >> 8));
    b.push_back(static_cast<std::uint8_t>(h)), b.push_back(static_cast<std::uint8_t>(h >> 8));
    b.resize(13, 0);
    return b;
}

TEST(XfaImage, KindsBySignature) {
    const struct {
        Bytes bytes;
        std::optional<image::ImageKind> want;
    } cases[] = {
        {{}, std::nullopt},
        {{0xFF}, std::nullopt},
        {{0xFF, 0xD8}, image::ImageKind::Jpeg},
        {png_header(1, 1), image::ImageKind::Png},
        {bytes_of("\x89PNG\r\n\x1a"), std::nullopt},
        {bytes_of("GIF87a"), image::ImageKind::Gif},
        {bytes_of("GIF89a"), image::ImageKind::Gif},
        {bytes_of("GIF88a"), std::nullopt},
        {bmp(1, 1, 24), image::ImageKind::Bmp},
        {bmp(1, 1, 24, 12), image::ImageKind::Bmp},
        {bmp(1, 1, 24, 20), std::nullopt},  // a header size no BMP has
        {bytes_of(std::string("II*\0", 4)), image::ImageKind::Tiff},
        {bytes_of(std::string("MM\0*", 4)), image::ImageKind::Tiff},
        {bytes_of("BMP"), std::nullopt},
        {bytes_of("hello"), std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(image::kind(cases[i].bytes), cases[i].want) << i;
}

TEST(XfaImage, HeaderSizesWithoutDecoding) {
    using S = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const struct {
        Bytes bytes;
        S want;
    } cases[] = {
        {{0xFF, 0xD8}, std::nullopt},
        {png_header(300, 20), S({300, 20})},
        {[] {
             Bytes b = png_header(300, 20);
             b.resize(23);
             return b;
         }(),
         std::nullopt},
        {png_header(0, 20), std::nullopt},
        {gif_header(640, 480), S({640, 480})},
        {gif_header(0, 10), std::nullopt},
        {bmp(7, -3, 24), S({7, 3})},  // top-down rows
        {bmp(7, 0, 24), std::nullopt},
        {bmp(7, 3, 7), std::nullopt},  // no such bit depth
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(image::header_size(cases[i].bytes), cases[i].want) << i;
    // A JPEG frame header gives its size; the picture itself is never decoded.
    Bytes jpeg{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 50, 0, 100, 3, 0, 0, 0, 0};
    EXPECT_EQ(image::header_size(jpeg), S({100, 50}));
    EXPECT_EQ(image::decode(jpeg).error(),
              "an image could not be decoded and is left out: not a PNG, GIF, BMP or TIFF");
    EXPECT_EQ(image::decode(Bytes{0xFF, 0xD8}).error(),
              "an image could not be decoded and is left out: unreadable header");
}

TEST(XfaImage, BmpPixelOffsetRepair) {
    // 24-bit, no palette: the stored 54 is right.
    const Bytes rgb = bmp(2, 2, 24);
    EXPECT_EQ(image::bmp_with_pixel_offset(rgb), rgb);
    // 8-bit with a 256-entry palette stored at 54: moved to 1,078.
    const Bytes pal = bmp(4, 4, 8, 40, 0, 54);
    ASSERT_GE(pal.size(), 1078u);
    const Bytes fixed = image::bmp_with_pixel_offset(pal);
    EXPECT_EQ(fixed[10] | fixed[11] << 8, 1078);
    // A stored offset beyond the header is trusted; a short file stays.
    EXPECT_EQ(image::bmp_with_pixel_offset(bmp(4, 4, 8, 40, 0, 2000, 3000)),
              bmp(4, 4, 8, 40, 0, 2000, 3000));
    const Bytes shorter = bmp(4, 4, 8, 40, 0, 54, 600);
    EXPECT_EQ(image::bmp_with_pixel_offset(shorter), shorter);
    // The used-colour count sets the palette size; bit fields add 12 bytes.
    Bytes two = bmp(4, 4, 8, 40, 2, 54);
    EXPECT_EQ(image::bmp_with_pixel_offset(two)[10], 62);
    Bytes fields = bmp(4, 4, 16, 40, 0, 54);
    fields[30] = 3;
    EXPECT_EQ(image::bmp_with_pixel_offset(fields)[10], 66);
    // Not a BMP: unchanged.
    EXPECT_EQ(image::bmp_with_pixel_offset(bytes_of("GIF89a")), bytes_of("GIF89a"));
}

TEST(XfaImage, SizeLimitsOnTheHeader) {
    const std::string big = "an image has more than 20 million pixels and is left out";
    const struct {
        std::uint32_t w, h;
        bool refused;
    } cases[] = {
        {65535, 305, false}, {65535, 306, true}, {65536, 1, true}, {65535, 65535, true},
    };
    for (const auto& c : cases) {
        const auto d = image::decode(png_header(c.w, c.h));
        ASSERT_FALSE(d.has_value());
        if (c.refused)
            EXPECT_EQ(d.error(), big) << c.w << "x" << c.h;
        else
            EXPECT_NE(d.error(), big) << c.w << "x" << c.h;  // fails later, on its data
    }
    EXPECT_EQ(image::decode(gif_header(65535, 65535)).error(), big);
    EXPECT_EQ(image::decode(bmp(65535, -65535, 24, 40, 0, 54, 64)).error(), big);
}

TEST(XfaImage, BmpKindsDecode) {
    // A 2 x 2 24-bit bottom-up picture: red, green / blue, white.
    Bytes b = bmp(2, 2, 24);
    const std::uint8_t bottom[] = {255, 0, 0, 255, 255, 255};  // blue, white (BGR)
    const std::uint8_t top[] = {0, 0, 255, 0, 255, 0};         // red, green
    std::copy(bottom, bottom + 6, b.begin() + 54);
    std::copy(top, top + 6, b.begin() + 62);
    const auto d = image::decode(b);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->color_space, "DeviceRGB");
    EXPECT_FALSE(d->alpha);
    EXPECT_EQ(d->samples, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
    // The same rows top-down.
    Bytes t = bmp(2, -2, 24);
    std::copy(top, top + 6, t.begin() + 54);
    std::copy(bottom, bottom + 6, t.begin() + 62);
    EXPECT_EQ(image::decode(t)->samples, d->samples);
    // Truncated rows are refused with the reader's reason.
    Bytes cut(b.begin(), b.end() - 4);
    EXPECT_EQ(image::decode(cut).error(),
              "an image could not be decoded and is left out: truncated pixel data");
    // A gray 8-bit palette picture decodes to DeviceGray.
    Bytes g = bmp(1, 1, 8, 40, 1, 58);
    g[54] = g[55] = g[56] = 77;
    const auto gd = image::decode(g);
    ASSERT_TRUE(gd) << gd.error();
    EXPECT_EQ(gd->color_space, "DeviceGray");
    EXPECT_EQ(gd->samples, Bytes{77});
}

// The pixel a BMP's row bytes give, worked out one pixel at a time from
// the format's rules: the reference the row loops are checked against.
std::array<std::uint8_t, 4> bmp_pixel(const Bytes& b, std::uint32_t x, std::uint32_t y) {
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                          b[at + 3] << 24);
    };
    const std::uint32_t w = u32(18), bits = b[28], offset = u32(10);
    const auto h = static_cast<std::int32_t>(u32(22));
    const std::uint32_t rows = static_cast<std::uint32_t>(h < 0 ? -h : h);
    const std::uint32_t row = h < 0 ? y : rows - 1 - y;
    const std::size_t stride = (bits * w + 31) / 32 * 4;
    const std::uint8_t* p = b.data() + offset + stride * row;
    const auto palette = [&](std::uint32_t i) -> std::array<std::uint8_t, 4> {
        const std::uint32_t used = u32(46) ? u32(46) : 1u << bits;
        if (i >= used) return {0, 0, 0, 255};
        const std::uint8_t* e = b.data() + 54 + 4 * i;
        return {e[2], e[1], e[0], 255};
    };
    switch (bits) {
        case 1:
            return palette((p[x / 8] >> (7 - x % 8)) & 1);
        case 4:
            return palette(x % 2 ? p[x / 2] & 0x0F : p[x / 2] >> 4);
        case 8:
            return palette(p[x]);
        case 16: {
            const std::uint32_t v = p[2 * x] | p[2 * x + 1] << 8;
            const auto five = [](std::uint32_t c) {
                return static_cast<std::uint8_t>((c * 255 + 15) / 31);
            };
            return {five(v >> 10 & 31), five(v >> 5 & 31), five(v & 31), 255};
        }
        case 24:
            return {p[3 * x + 2], p[3 * x + 1], p[3 * x], 255};
        default:
            return {p[4 * x + 2], p[4 * x + 1], p[4 * x], 255};
    }
}

// Every bit depth, both row orders and widths that end rows part way into
// a byte or a 4-byte group: each pixel where the format puts it, and the
// same pixels whether the offset needed repair or not.
TEST(XfaImage, BmpRowsOfEveryDepth) {
    const struct {
        std::int32_t w, h;
        std::uint16_t bits;
        std::uint32_t colors;
    } cases[] = {
        {13, 3, 1, 2},  {13, -3, 1, 2}, {7, 4, 4, 16}, {7, -4, 4, 5},
        {5, 3, 8, 256}, {5, -3, 8, 7},  {3, 5, 16, 0}, {3, -5, 16, 0},
        {3, 2, 24, 0},  {6, -2, 24, 0}, {3, 3, 32, 0}, {4, -3, 32, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::uint32_t pal = c.bits <= 8 ? (c.colors ? c.colors : 1u << c.bits) * 4 : 0;
        Bytes b = bmp(c.w, c.h, c.bits, 40, c.colors, 54 + pal);
        // Palette entries and row bytes that differ from their neighbours.
        for (std::size_t k = 54; k < b.size(); ++k)
            b[k] = static_cast<std::uint8_t>(k * 37 + i * 11);
        const auto read = image::read_bmp(b);
        ASSERT_TRUE(read) << i << ": " << read.error().reason;
        const std::uint32_t rows = static_cast<std::uint32_t>(c.h < 0 ? -c.h : c.h);
        ASSERT_EQ(read->pixels.size(), static_cast<std::size_t>(c.w) * rows * 4) << i;
        for (std::uint32_t y = 0; y < rows; ++y)
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(c.w); ++x) {
                const auto want = bmp_pixel(b, x, y);
                const std::uint8_t* got =
                    &read->pixels[(static_cast<std::size_t>(y) * c.w + x) * 4];
                EXPECT_TRUE(std::equal(want.begin(), want.end(), got))
                    << i << " at " << x << "," << y;
            }
        // A wrong stored offset reads through the repair as the right one.
        Bytes off = b;
        put32(off, 10, 54);
        const auto repaired = image::read_bmp_repaired(off);
        ASSERT_TRUE(repaired) << i;
        EXPECT_EQ(repaired->pixels, read->pixels) << i;
        const auto copied = image::read_bmp(image::bmp_with_pixel_offset(off));
        ASSERT_TRUE(copied) << i;
        EXPECT_EQ(copied->pixels, read->pixels) << i;
    }
}

// A BMP file whose every pixel is gray is read straight into gray samples,
// with no RGBA pixels, and gives the samples of its RGBA reading; any other
// BMP file (a colour pixel, a colour in the palette a pixel can show, run
// lengths, masks) is read through its RGBA pixels as before.
TEST(XfaImage, GrayBmpsAreReadStraightIntoSamples) {
    enum class Colour { None, PaletteUsed, PaletteUnreachable, FirstPixel, LastPixel };
    const struct {
        std::int32_t w, h;
        std::uint16_t bits;
        std::uint32_t colors;
        Colour colour;
        bool wrong_offset;
        bool straight;
    } cases[] = {
        {13, 3, 1, 2, Colour::None, false, true},
        {16, -3, 1, 2, Colour::None, false, true},
        {21, 4, 1, 1, Colour::None, false, true},  // index 1 beyond the palette: black
        {9, 2, 1, 2, Colour::None, true, true},
        {13, 3, 1, 2, Colour::PaletteUsed, false, false},
        {7, 4, 4, 16, Colour::None, false, true},
        {7, -4, 4, 5, Colour::None, false, true},
        {5, 3, 8, 256, Colour::None, false, true},
        {5, -3, 8, 7, Colour::None, true, true},
        {5, 3, 8, 3, Colour::PaletteUsed, false, false},
        {3, 2, 1, 4, Colour::PaletteUnreachable, false, true},
        {3, 2, 24, 0, Colour::None, false, true},
        {6, -2, 24, 0, Colour::None, true, true},
        {6, 2, 24, 0, Colour::FirstPixel, false, false},
        {6, -2, 24, 0, Colour::LastPixel, false, false},
        {3, 5, 16, 0, Colour::None, false, false},
        {3, 3, 32, 0, Colour::None, false, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::uint32_t entries = c.bits <= 8 ? (c.colors ? c.colors : 1u << c.bits) : 0;
        Bytes b = bmp(c.w, c.h, c.bits, 40, c.colors, 54 + entries * 4);
        // Gray palette entries and rows of varied bytes.
        for (std::uint32_t k = 0; k < entries; ++k) {
            const auto v = static_cast<std::uint8_t>(k * 67 + i * 13);
            b[54 + 4 * k] = b[54 + 4 * k + 1] = b[54 + 4 * k + 2] = v;
        }
        const std::size_t rows_at = 54 + entries * 4;
        for (std::size_t k = rows_at; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 37 + i * 11);
        const std::size_t stride = (c.bits * static_cast<std::size_t>(c.w) + 31) / 32 * 4;
        const std::size_t rows = static_cast<std::size_t>(c.h < 0 ? -c.h : c.h);
        if (c.bits == 24)
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t x = 0; x < static_cast<std::size_t>(c.w); ++x) {
                    std::uint8_t* q = &b[rows_at + stride * r + 3 * x];
                    q[1] = q[2] = q[0];
                }
        if (c.colour == Colour::PaletteUsed) b[54 + 4 * 1] ^= 1;  // index 1, which the rows use
        if (c.colour == Colour::PaletteUnreachable) b[54 + 4 * 3] ^= 1;  // past a 1-bit pixel's indexes
        if (c.colour == Colour::FirstPixel) b[rows_at + 1] ^= 1;
        if (c.colour == Colour::LastPixel) b[rows_at + stride * (rows - 1) + 3 * (c.w - 1) + 2] ^= 1;
        if (c.wrong_offset) put32(b, 10, 54);
        // The reference: the RGBA reading, gray where every pixel is.
        const auto rgba = image::read_bmp_repaired(b);
        ASSERT_TRUE(rgba) << i;
        bool gray = true;
        Bytes want;
        for (std::size_t k = 0; k < rgba->pixels.size(); k += 4) {
            const std::uint8_t* q = &rgba->pixels[k];
            gray = gray && q[0] == q[1] && q[1] == q[2];
            want.push_back(q[0]);
        }
        const std::uint64_t before = image::gray_bmp_reads();
        const auto d = image::decode(b);
        ASSERT_TRUE(d) << i << ": " << d.error();
        EXPECT_EQ(image::gray_bmp_reads() - before, c.straight ? 1u : 0u) << i;
        EXPECT_EQ(d->width, static_cast<std::uint32_t>(c.w)) << i;
        EXPECT_EQ(d->height, rows) << i;
        EXPECT_FALSE(d->alpha) << i;
        EXPECT_EQ(d->color_space, gray ? "DeviceGray" : "DeviceRGB") << i;
        if (gray) EXPECT_EQ(d->samples, want) << i;
        if (c.straight) EXPECT_TRUE(gray) << i;
    }
}

// A picture is gray only when every pixel is, and keeps its alpha when any
// pixel is not opaque, wherever that pixel lies.
TEST(XfaImage, GrayAndOpaqueFromEveryPixel) {
    const struct {
        const char* name;
        std::size_t colour_at;  // the first pixel that is not gray (9: none)
        std::size_t clear_at;   // the pixel that is not opaque (9: none)
        bool gray, alpha;
    } cases[] = {
        {"gray, opaque", 9, 9, true, false},       {"colour first, clear last", 0, 8, false, true},
        {"colour, then clear", 3, 6, false, true}, {"clear, then colour", 6, 3, false, true},
        {"colour last", 8, 9, false, false},       {"gray, clear last", 9, 8, true, true},
    };
    for (const auto& c : cases) {
        // A 3 x 3 32-bit picture with an alpha mask, top-down.
        Bytes b = bmp(3, -3, 32, 56, 0, 70);
        b[30] = 3;
        put32(b, 54, 0x00FF0000), put32(b, 58, 0x0000FF00), put32(b, 62, 0x000000FF),
            put32(b, 66, 0xFF000000);
        b.resize(70 + 36);
        for (std::size_t k = 0; k < 9; ++k) {
            std::uint8_t* p = &b[70 + 4 * k];
            const auto v = static_cast<std::uint8_t>(20 * k);
            p[0] = p[1] = p[2] = v;
            if (k == c.colour_at) p[1] = static_cast<std::uint8_t>(v + 1);
            p[3] = k == c.clear_at ? 128 : 255;
        }
        const auto d = image::decode(b);
        ASSERT_TRUE(d) << c.name << ": " << d.error();
        EXPECT_EQ(d->color_space, c.gray ? "DeviceGray" : "DeviceRGB") << c.name;
        ASSERT_EQ(d->alpha.has_value(), c.alpha) << c.name;
        ASSERT_EQ(d->samples.size(), c.gray ? 9u : 27u) << c.name;
        for (std::size_t k = 0; k < 9; ++k) {
            const auto v = static_cast<std::uint8_t>(20 * k);
            if (c.gray) {
                EXPECT_EQ(d->samples[k], v) << c.name << " " << k;
            } else {
                EXPECT_EQ(d->samples[3 * k], v) << c.name << " " << k;
                EXPECT_EQ(d->samples[3 * k + 1], k == c.colour_at ? v + 1 : v)
                    << c.name << " " << k;
            }
            if (c.alpha) {
                EXPECT_EQ((*d->alpha)[k], k == c.clear_at ? 128 : 255) << c.name << " " << k;
            }
        }
    }
}

// A check without pixels refuses exactly what decoding refuses, with the
// same warning, and decodes no BMP's pixels to tell.
TEST(XfaImage, BmpCheckedWithoutPixels) {
    Bytes rgb = bmp(3, 2, 24);
    Bytes cut(rgb.begin(), rgb.end() - 4);
    // 8-bit run lengths: two pixels of colour 0, end of picture; then an
    // absolute run of five pixels with two bytes left.
    Bytes rle = bmp(4, 1, 8, 40, 1, 58, 58);
    rle[30] = 1;
    rle.insert(rle.end(), {2, 0, 0, 1});
    Bytes rle_cut = bmp(8, 1, 8, 40, 1, 58, 58);
    rle_cut[30] = 1;
    rle_cut.insert(rle_cut.end(), {0, 5, 0, 0});
    const struct {
        Bytes bytes;
        bool read;  // whether decoding reaches the reader (no header refusal)
    } cases[] = {
        {rgb, true},
        {cut, true},
        {rle, true},
        {rle_cut, true},
        {bmp(2, 2, 8, 40, 1, 54, 54), true},  // no palette
        {bmp(2, 2, 24, 40, 0, 9000), true},   // pixels past the end
        {bmp(5000, 5000, 24, 40, 0, 54, 64), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::uint64_t before = image::pixel_decodes();
        const auto reason = image::undecodable_reason(cases[i].bytes);
        EXPECT_EQ(image::pixel_decodes(), before) << i;
        const auto decoded = image::decode(cases[i].bytes);
        EXPECT_EQ(image::pixel_decodes(), before + (cases[i].read ? 1 : 0)) << i;
        EXPECT_EQ(reason, decoded ? std::nullopt : std::optional<std::string>(decoded.error())) << i;
    }
    EXPECT_FALSE(image::undecodable_reason(rle));
    EXPECT_EQ(image::undecodable_reason(rle_cut), "an image could not be decoded and is left out: truncated pixel data");
    // Other kinds are decoded to be checked.
    const std::uint64_t before = image::pixel_decodes();
    EXPECT_TRUE(image::undecodable_reason(png_header(10, 10)));
    EXPECT_EQ(image::pixel_decodes(), before + 1);
}

// ---- Checked against netpbm on files its tools and libtiff's make.

struct Pnm {
    std::uint32_t w = 0, h = 0;
    int channels = 0;
    Bytes samples;
};

std::optional<Pnm> read_pnm(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    std::uint32_t maxval = 0;
    Pnm out;
    if (!(in >> magic >> out.w >> out.h >> maxval) || maxval != 255) return std::nullopt;
    in.get();
    out.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    if (!out.channels) return std::nullopt;
    out.samples.assign(std::istreambuf_iterator<char>(in), {});
    if (out.samples.size() != static_cast<std::size_t>(out.w) * out.h * out.channels) return std::nullopt;
    return out;
}

Bytes read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool have(const char* tool) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

// The decoded pixels as RGB, for comparing with a P6.
Bytes rgb_of(const image::Decoded& d) {
    if (d.color_space == "DeviceRGB") return d.samples;
    Bytes out;
    for (auto v : d.samples) out.insert(out.end(), {v, v, v});
    return out;
}

Bytes rgb_of(const Pnm& p) {
    if (p.channels == 3) return p.samples;
    Bytes out;
    for (auto v : p.samples) out.insert(out.end(), {v, v, v});
    return out;
}

// A P6 of w x h with a pattern; gray when `gray`.
void write_ppm(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h, bool gray, int colours) {
    std::string s = fmt::format("P6\n{} {}\n255\n", w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t k = static_cast<std::uint8_t>((x * 7 + y * 13) % colours * (255 / colours));
            const std::uint8_t r = k, g = gray ? k : static_cast<std::uint8_t>(255 - k),
                               b = gray ? k : static_cast<std::uint8_t>(k / 2 + y % 3);
            s += static_cast<char>(r), s += static_cast<char>(g), s += static_cast<char>(b);
        }
    dovel_testing::write_file(p, s);
}

TEST(XfaImage, DecodesLikeNetpbm) {
    for (const char* t : {"pnmtopng", "ppmtogif", "ppmtobmp", "pnmtotiff", "pngtopnm", "giftopnm",
                          "bmptopnm", "tifftopnm", "tiffset", "pnmquant", "ppmtoppm"})
        if (!have(t)) GTEST_SKIP() << t << " not installed (netpbm, libtiff-tools); skipping";
    dovel_testing::ScratchDir dir;
    struct Case {
        std::string name, make, back;
        std::uint32_t w, h;
        bool gray;
    };
    const std::string src = (dir / "src.ppm").string(), q = (dir / "q.ppm").string();
    std::vector<Case> cases;
    for (const auto& [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {17u, 9u}, {100u, 200u}, {257u, 31u}})
        for (bool gray : {false, true}) {
            const std::string tag = fmt::format("{}x{}{}", w, h, gray ? "g" : "");
            cases.push_back({tag + ".png", "pnmtopng {src} > {out}", "pngtopnm", w, h, gray});
            cases.push_back({tag + ".i.png", "pnmtopng -interlace {src} > {out}", "pngtopnm", w, h, gray});
            cases.push_back({tag + ".gif", "pnmquant 200 {src} > {q} 2>/dev/null && ppmtogif {q} > {out}",
                             "giftopnm", w, h, gray});
            cases.push_back({tag + ".gif", "pnmquant 200 {src} > {q} 2>/dev/null && ppmtogif -interlace {q} > {out}",
                             "giftopnm", w, h, gray});
            cases.push_back({tag + ".bmp", "ppmtobmp {src} > {out}", "bmptopnm", w, h, gray});
            cases.push_back({tag + ".8.bmp", "pnmquant 200 {src} > {q} 2>/dev/null && ppmtobmp -bpp 8 {q} > {out}",
                             "bmptopnm", w, h, gray});
            cases.push_back({tag + ".tif", "pnmtotiff {src} > {out}", "tifftopnm -byrow", w, h, gray});  // -byrow: its default read mis-turns 5 to 8
            cases.push_back({tag + ".lzw.tif", "pnmtotiff -lzw {src} > {out}", "tifftopnm -byrow", w, h, gray});  // -byrow: its default read mis-turns 5 to 8
            for (int o = 2; o <= 8; ++o)
                cases.push_back({fmt::format("{}.o{}.tif", tag, o),
                                 fmt::format("pnmtotiff {{src}} > {{out}} && tiffset -s 274 {} {{out}}", o),
                                 "tifftopnm -byrow", w, h, gray});  // -byrow: its default read mis-turns 5 to 8
        }
    std::size_t checked = 0;
    for (const Case& c : cases) {
        write_ppm(src, c.w, c.h, c.gray, 37);
        const std::string out = (dir / c.name).string();
        const std::string make = fmt::format(fmt::runtime(c.make), fmt::arg("src", src),
                                             fmt::arg("q", q), fmt::arg("out", out));
        ASSERT_EQ(std::system((make + " 2>/dev/null").c_str()), 0) << make;
        const std::string pnm = (dir / "back.pnm").string();
        const std::string back = fmt::format("{} {} 2>/dev/null | ppmtoppm > {}", c.back, out, pnm);
        ASSERT_EQ(std::system(back.c_str()), 0) << back;
        const auto peer = read_pnm(pnm);
        ASSERT_TRUE(peer) << c.name;
        const Bytes file = read_bytes(out);
        const auto d = image::decode(file);
        ASSERT_TRUE(d) << c.name << ": " << d.error();
        EXPECT_EQ(d->width, peer->w) << c.name;
        EXPECT_EQ(d->height, peer->h) << c.name;
        EXPECT_TRUE(rgb_of(*d) == rgb_of(*peer)) << c.name;
        EXPECT_FALSE(d->alpha) << c.name;
        // The header size, turned like the picture, equals the decoded size.
        const auto hs = image::header_size(file);
        ASSERT_TRUE(hs) << c.name;
        EXPECT_EQ(hs->first, d->width) << c.name;
        EXPECT_EQ(hs->second, d->height) << c.name;
        ++checked;
    }
    EXPECT_EQ(checked, cases.size());
}

TEST(XfaImage, TiffOrientationSwapsTheSize) {
    if (!have("pnmtotiff") || !have("tiffset")) GTEST_SKIP() << "netpbm or libtiff-tools not installed";
    dovel_testing::ScratchDir dir;
    write_ppm(dir / "a.ppm", 100, 200, false, 11);
    const std::string tif = (dir / "a.tif").string();
    ASSERT_EQ(std::system(fmt::format("pnmtotiff {} > {} && tiffset -s 274 6 {}",
                                      (dir / "a.ppm").string(), tif, tif).c_str()), 0);
    const Bytes file = read_bytes(tif);
    EXPECT_EQ(image::header_size(file), (std::pair<std::uint32_t, std::uint32_t>{200, 100}));
    const auto d = image::decode(file);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width, 200u);
    EXPECT_EQ(d->height, 100u);
}

TEST(XfaImage, PngAlphaAndGray) {
    if (!have("pnmtopng") || !have("pamtopng")) GTEST_SKIP() << "netpbm not installed";
    dovel_testing::ScratchDir dir;
    // RGBA with every alpha 255: no alpha plane.
    std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::string opaque = pam + std::string("\x10\x20\x30\xff\x40\x50\x60\xff", 8);
    std::string see = pam + std::string("\x10\x20\x30\x80\x40\x50\x60\xff", 8);
    dovel_testing::write_file(dir / "o.pam", opaque);
    dovel_testing::write_file(dir / "s.pam", see);
    ASSERT_EQ(std::system(fmt::format("pamtopng {} > {} && pamtopng {} > {}", (dir / "o.pam").string(),
                                      (dir / "o.png").string(), (dir / "s.pam").string(),
                                      (dir / "s.png").string()).c_str()), 0);
    const auto o = image::decode(read_bytes(dir / "o.png"));
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->color_space, "DeviceRGB");
    EXPECT_FALSE(o->alpha);
    EXPECT_EQ(o->samples, (Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
    const auto s = image::decode(read_bytes(dir / "s.png"));
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(s->alpha);
    EXPECT_EQ(*s->alpha, (Bytes{0x80, 0xff}));
    // Gray PNG: one byte a pixel.
    write_ppm(dir / "g.ppm", 5, 5, true, 5);
    ASSERT_EQ(std::system(fmt::format("ppmtopgm {} | pnmtopng > {}", (dir / "g.ppm").string(),
                                      (dir / "g.png").string()).c_str()), 0);
    const auto g = image::decode(read_bytes(dir / "g.png"));
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->color_space, "DeviceGray");
    EXPECT_EQ(g->samples.size(), 25u);
}

TEST(XfaImage, HostileFilesAreRefused) {
    // Truncated data, lying headers, garbage: a warning each, never a crash.
    dovel_testing::ScratchDir dir;
    std::vector<Bytes> files = {png_header(10, 10), gif_header(10, 10), bmp(10, 10, 24, 40, 0, 54, 70),
                                bytes_of(std::string("II*\0\x08\0\0\0", 8)),
                                bytes_of(std::string("MM\0*\xff\xff\xff\xff", 8))};
    // A GIF whose logical screen is small but whose frame claims 65535 x 65535.
    Bytes bomb = gif_header(2, 2);
    bomb.insert(bomb.end(), {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
    files.push_back(bomb);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto d = image::decode(files[i]);
        ASSERT_FALSE(d) << i;
        EXPECT_TRUE(d.error().starts_with("an image could not be decoded and is left out: ") ||
                    d.error() == "an image has more than 20 million pixels and is left out")
            << d.error();
    }
}

}  // namespace xfa_image_tests
