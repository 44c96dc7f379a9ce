#include "engine/export.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>
#include <jpeglib.h>
#include <tiffio.h>

namespace {

using namespace dovel_engine::export_;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The chunk types of a PNG file in order.
std::vector<std::string> png_chunks(const Bytes& png) {
    std::vector<std::string> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len = be32(png, at);
        out.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + len;
    }
    return out;
}

// Decoded straight RGBA bytes of a PNG (libpng's simplified reader).
Bytes png_pixels(const Bytes& png, std::uint32_t& w, std::uint32_t& h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return {};
    img.format = PNG_FORMAT_RGBA;
    Bytes out(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
    w = img.width, h = img.height;
    return out;
}

Bytes jpeg_pixels(const Bytes& jpg) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpg.data(), jpg.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    Bytes out(std::size_t(c.output_width) * c.output_height * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + std::size_t(c.output_scanline) * c.output_width * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

TEST(ImageEncoding, SizeCheckMessages) {
    struct Case {
        std::uint32_t w, h;
        std::size_t len;
        const char* message;
    };
    const Case cases[] = {
        {0, 5, 0, "a 0\u00d75 raster has no pixels"},
        {2, 2, 15, "a 2\u00d72 raster is 16 bytes of RGBA, got 15"},
        {4294967295u, 4294967295u, 0, "a 4294967295\u00d74294967295 raster is too large"},
    };
    for (const auto& c : cases) {
        const auto r = check_raster(c.w, c.h, c.len);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.message);
        for (ImageFormat f : {kPng, kJpeg, kTiff}) {
            const Bytes buf(c.len);
            const auto e = encode_image(c.w, c.h, buf, f, 90, 96);
            ASSERT_FALSE(e);
            EXPECT_EQ(e.error(), c.message);
        }
    }
    EXPECT_TRUE(check_raster(1, 1, 4));
}

TEST(ImageEncoding, PngColourTypeUnpremultipliesAndHoldsOnlyThreeChunks) {
    struct Case {
        Bytes rgba;
        int color_type;
        Bytes straight;  // what a reader gets back, as RGBA
    };
    const Case cases[] = {
        {{10, 20, 30, 255, 40, 50, 60, 255}, 2, {10, 20, 30, 255, 40, 50, 60, 255}},
        {{10, 20, 30, 255, 0, 0, 0, 254}, 6, {10, 20, 30, 255, 0, 0, 0, 254}},
        {{128, 0, 0, 128, 0, 0, 0, 0}, 6, {255, 0, 0, 128, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto png = encode_png(2, 1, c.rgba);
        ASSERT_TRUE(png) << png.error();
        EXPECT_EQ((*png)[25], c.color_type);
        EXPECT_EQ(png_chunks(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(png_pixels(*png, w, h), c.straight);
        EXPECT_EQ(w, 2u);
        EXPECT_EQ(h, 1u);
    }
}

// Rows of every kind the row filters meet: repeated rows, rows of zeros,
// gradients, noise; opaque and not. libpng reads back the same pixels.
TEST(ImageEncoding, PngRowsReadBackExactly) {
    for (const bool opaque : {true, false}) {
        const std::uint32_t w = 37, h = 23;
        Bytes rgba(std::size_t(w) * h * 4), expected(rgba.size());
        std::uint32_t seed = 12345;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t at = (std::size_t(y) * w + x) * 4;
                seed = seed * 1103515245u + 12345u;
                std::uint8_t v[4];
                if (y < 3) v[0] = v[1] = v[2] = 0;                       // zeros
                else if (y < 6) v[0] = v[1] = v[2] = 255;                // white, repeated
                else if (y < 12) v[0] = std::uint8_t(x * 7), v[1] = std::uint8_t(y * 11), v[2] = std::uint8_t(x + y);
                else v[0] = std::uint8_t(seed >> 8), v[1] = std::uint8_t(seed >> 16), v[2] = std::uint8_t(seed >> 24);
                v[3] = opaque ? 255 : std::uint8_t(seed >> 4);
                for (int c = 0; c < 3; ++c) {
                    rgba[at + c] = static_cast<std::uint8_t>(v[c] * v[3] / 255);  // premultiplied
                    const unsigned a = v[3], pc = rgba[at + c];
                    expected[at + c] = (a == 0 || a == 255) ? pc : std::uint8_t(std::min(255u, (pc * 255 + a / 2) / a));
                }
                rgba[at + 3] = expected[at + 3] = v[3];
            }
        const auto png = encode_png(w, h, rgba);
        ASSERT_TRUE(png) << png.error();
        std::uint32_t rw = 0, rh = 0;
        EXPECT_EQ(png_pixels(*png, rw, rh), expected) << (opaque ? "opaque" : "with alpha");
    }
}

// Opaque pixels are written as RGB rows, eight, four and one pixel at a
// time: every width up to 41 (each remainder of eight and of four), and
// images of more pixels than a block of the opacity check, read back
// exactly; one pixel short of opaque anywhere (first, last, in a whole
// block or in the pixels after the last) makes the file RGBA.
TEST(ImageEncoding, OpaqueRowsOfEveryWidthReadBackExactly) {
    struct Shape {
        std::uint32_t w, h;
    };
    std::vector<Shape> shapes;
    for (std::uint32_t w = 1; w <= 41; ++w) shapes.push_back({w, 3});
    shapes.push_back({1031, 2});  // two blocks and a few pixels
    shapes.push_back({512, 4});   // exactly two blocks
    for (const Shape& s : shapes) {
        const std::size_t pixels = std::size_t(s.w) * s.h;
        Bytes rgba(pixels * 4);
        for (std::size_t i = 0; i < pixels; ++i) {
            rgba[4 * i] = static_cast<std::uint8_t>(i * 7 + 1);
            rgba[4 * i + 1] = static_cast<std::uint8_t>(i * 13 + 5);
            rgba[4 * i + 2] = static_cast<std::uint8_t>(i * 29 + 3);
            rgba[4 * i + 3] = 255;
        }
        const std::string what = fmt::format("{}x{}", s.w, s.h);
        const auto png = encode_png(s.w, s.h, rgba);
        ASSERT_TRUE(png) << what;
        EXPECT_EQ((*png)[25], 2) << what << ": RGB";
        std::uint32_t rw = 0, rh = 0;
        EXPECT_EQ(png_pixels(*png, rw, rh), rgba) << what;
        Bytes over = rgba;
        const auto in_place = encode_image_over(s.w, s.h, over, kPng, 90, 96, {});
        ASSERT_TRUE(in_place) << what;
        EXPECT_EQ(*in_place, *png) << what << " over its pixels";
        for (const std::size_t at : {std::size_t{0}, pixels - 1, pixels / 2, pixels > 1024 ? std::size_t{1024} : 0}) {
            Bytes clear = rgba;
            clear[4 * at + 3] = 254;
            const auto with_alpha = encode_png(s.w, s.h, clear);
            ASSERT_TRUE(with_alpha) << what;
            EXPECT_EQ((*with_alpha)[25], 6) << what << ": RGBA for pixel " << at;
        }
    }
}

// Both ways of compressing, on either side of the size up to which an
// image's filtered rows are compressed whole (4 MiB): libpng reads back the
// same pixels.
TEST(ImageEncoding, PngReadsBackExactlyOnEitherSideOfTheWholeImageSize) {
    struct Case {
        std::uint32_t w, h;
        bool opaque;
    };
    // Filtered rows are 3w + 1 or 4w + 1 bytes.
    const Case cases[] = {{1024, 1364, true}, {1024, 1365, true}, {1024, 1023, false}, {1024, 1024, false}};
    for (const Case& c : cases) {
        Bytes rgba(std::size_t(c.w) * c.h * 4), expected(rgba.size());
        std::uint32_t seed = 777;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t x = i / 4 % c.w, y = i / 4 / c.w;
            // Smooth areas and noise, as pages have them.
            const bool noisy = (x / 64 + y / 64) % 3 == 0;
            const std::uint8_t a = c.opaque ? 255 : std::uint8_t(seed >> 24 | 1);
            for (int k = 0; k < 3; ++k) {
                const std::uint8_t v = noisy ? std::uint8_t(seed >> (8 * k)) : std::uint8_t(x * (k + 1) + y);
                rgba[i + k] = expected[i + k] = static_cast<std::uint8_t>(v * a / 255);
                const unsigned pc = rgba[i + k];
                if (a != 255) expected[i + k] = std::uint8_t(std::min(255u, (pc * 255 + a / 2u) / a));
            }
            rgba[i + 3] = expected[i + 3] = a;
        }
        const auto png = encode_png(c.w, c.h, rgba);
        ASSERT_TRUE(png) << png.error();
        std::uint32_t rw = 0, rh = 0;
        EXPECT_TRUE(png_pixels(*png, rw, rh) == expected) << c.w << "x" << c.h;
        EXPECT_EQ(rw, c.w);
        EXPECT_EQ(rh, c.h);
    }
}

// FNV-1a over the whole file: a change in any byte the encoder writes shows.
std::uint64_t png_digest(const Bytes& b) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint8_t v : b) h = (h ^ v) * 0x100000001b3ull;
    return h;
}

// Premultiplied RGBA rasters of the kinds pages turn into.
Bytes pinned_raster(const std::string& kind, std::uint32_t w, std::uint32_t h) {
    Bytes px(std::size_t(w) * h * 4);
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            p[3] = 255;
            if (kind == "gradient") {
                p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
                p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
                p[2] = static_cast<std::uint8_t>((x + y) * 3);
            } else if (kind == "noise") {
                p[0] = next(), p[1] = next(), p[2] = next();
            } else if (kind == "flat") {
                p[0] = 200, p[1] = 30, p[2] = 90;
            } else if (kind == "rgba") {
                const std::uint8_t a = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
                p[3] = a;
                p[0] = static_cast<std::uint8_t>(a * x / w), p[1] = static_cast<std::uint8_t>(a * y / h);
                p[2] = static_cast<std::uint8_t>(next() % (a + 1u));
            } else if (kind == "grey") {
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>((x * x + y * 5) % 256);
            } else if (kind == "black") {
                p[0] = p[1] = p[2] = 0;
            } else if (kind == "margin") {  // text in the top third, a blank page below
                const bool ink = y < h / 3 && (y / 3) % 4 == 1 && (x * 13 + y / 12 * 7) % 11 < 4;
                p[0] = p[1] = p[2] = ink ? static_cast<std::uint8_t>(next() % 64) : 255;
            } else if (kind == "clear margin") {  // the same, nothing drawn below
                const bool ink = (y / 3) % 4 == 1 && (x * 13 + y / 12 * 7) % 11 < 4;
                p[0] = p[1] = p[2] = ink ? static_cast<std::uint8_t>(next() % 64) : 255;
                if (y >= h / 3) p[0] = p[1] = p[2] = p[3] = 0;
            } else {  // text: white paper with dark glyph-like runs and repeated rows
                const bool ink = (y / 3) % 4 == 1 && (x * 13 + y / 12 * 7) % 11 < 4;
                p[0] = p[1] = p[2] = ink ? static_cast<std::uint8_t>(next() % 64) : 255;
            }
        }
    return px;
}

// Pages with a blank bottom margin, long enough to be written as a deflate
// block of its own and not, opaque or clear below: libpng reads back the
// very pixels (with alpha, the clear ones as zeros).
TEST(ImageEncoding, BlankBottomMarginsReadBackExactly) {
    struct Case {
        const char* kind;
        std::uint32_t w, h;
    } cases[] = {
        {"margin", 400, 300}, {"margin", 816, 1056}, {"margin", 50, 30},
        {"clear margin", 400, 300}, {"clear margin", 1, 3000},
    };
    for (const auto& c : cases) {
        const Bytes raster = pinned_raster(c.kind, c.w, c.h);
        const auto png = encode_png(c.w, c.h, raster);
        ASSERT_TRUE(png) << png.error();
        std::uint32_t rw = 0, rh = 0;
        EXPECT_TRUE(png_pixels(*png, rw, rh) == raster) << c.kind << " " << c.w << "x" << c.h;
        EXPECT_EQ(rw, c.w);
        EXPECT_EQ(rh, c.h);
    }
}

// The encoder's bytes are fixed: the filter each row takes, the zlib
// stream (libdeflate's for images up to the whole-image size, with a blank
// bottom margin as a block of its own, zlib's above it) and the chunks.
TEST(ImageEncoding, PngBytesArePinned) {
    struct Case {
        const char* kind;
        std::uint32_t w, h;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"gradient", 97, 61, 0x6f04fe42b5132af5ull}, {"noise", 64, 40, 0x53fe25add33559d4ull},
        {"flat", 50, 30, 0x4afa2ac8129d3299ull},     {"rgba", 83, 47, 0xe204139ab1a24322ull},
        {"grey", 71, 53, 0x1d66cbf8aa7cf77full},     {"text", 211, 97, 0x2286410a1f202624ull},
        {"noise", 1, 9, 0x99bf4545eb619849ull},      {"rgba", 2, 5, 0x9d2819118bc211f7ull},
        {"gradient", 300, 2, 0x72ff58652e833418ull}, {"text", 33, 1, 0x622e20374fb11c34ull},
        {"black", 40, 6, 0x905f8978472c25baull},
        // A blank bottom margin of more than 64 KiB, written as a block of
        // its own after libdeflate's blocks of the rows above.
        {"margin", 400, 300, 0x95900ba272257b70ull},
        // Above the size that is compressed whole: filtered and compressed
        // a row at a time through zlib, as every image once was.
        {"gradient", 1024, 1365, 0x95ef04e1af175ff2ull},
    };
    for (const Case& c : cases) {
        const auto png = encode_png(c.w, c.h, pinned_raster(c.kind, c.w, c.h));
        ASSERT_TRUE(png.has_value()) << c.kind;
        EXPECT_EQ(png_digest(*png), c.digest) << fmt::format("{} {}x{}: 0x{:016x}", c.kind, c.w, c.h, png_digest(*png));
        // The same file when the rows are filtered over the pixels' own
        // storage, which is let go (here scribbled over) once, after its
        // last use.
        Bytes pixels = pinned_raster(c.kind, c.w, c.h);
        int released = 0;
        const auto over = encode_image_over(c.w, c.h, pixels, kPng, 90, 96, [&] {
            ++released;
            std::fill(pixels.begin(), pixels.end(), std::uint8_t{0x5A});
        });
        ASSERT_TRUE(over.has_value()) << c.kind;
        EXPECT_EQ(png_digest(*over), c.digest) << fmt::format("{} {}x{} over its pixels", c.kind, c.w, c.h);
        EXPECT_EQ(released, 1) << c.kind;
    }
}

TEST(ImageEncoding, JpegFlattensOnWhiteClampsQualityAndRecordsDensity) {
    // Two 16 × 16 blocks, so that chroma subsampling keeps each colour.
    Bytes rgba(32 * 16 * 4);
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 0; x < 32; ++x) {
            const std::size_t at = (y * 32 + x) * 4;
            if (x < 16) rgba[at] = 128, rgba[at + 3] = 128;
        }
    const auto jpg = encode_jpeg(32, 16, rgba, 100, 299.99998);
    ASSERT_TRUE(jpg) << jpg.error();
    // APP0 JFIF: units at 13, densities at 14 and 16 (big-endian).
    ASSERT_GT(jpg->size(), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&(*jpg)[6]), 4), "JFIF");
    EXPECT_EQ((*jpg)[13], 1);
    EXPECT_EQ((*jpg)[14] << 8 | (*jpg)[15], 300);
    EXPECT_EQ((*jpg)[16] << 8 | (*jpg)[17], 300);
    const auto px = jpeg_pixels(*jpg);
    ASSERT_EQ(px.size(), 32u * 16 * 3);
    const std::size_t left = (8 * 32 + 4) * 3, right = (8 * 32 + 28) * 3;
    EXPECT_NEAR(px[left], 255, 4);
    EXPECT_NEAR(px[left + 1], 127, 4);
    EXPECT_NEAR(px[left + 2], 127, 4);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[right + c], 255, 4);
    // Quality 0 is taken as 1 and 150 as 100: both encode.
    const Bytes grey(16 * 16 * 4, 200);
    const auto q0 = encode_jpeg(16, 16, grey, 0, 96), q1 = encode_jpeg(16, 16, grey, 1, 96);
    const auto q150 = encode_jpeg(16, 16, grey, 150, 96), q100 = encode_jpeg(16, 16, grey, 100, 96);
    ASSERT_TRUE(q0 && q1 && q150 && q100);
    EXPECT_EQ(*q0, *q1);
    EXPECT_EQ(*q150, *q100);
    EXPECT_NE(*q0, *q100);
}

TEST(ImageEncoding, TiffIsLzwRgbWithHundredthResolution) {
    const Bytes rgba = {128, 0, 0, 128, 0, 0, 0, 0, 1, 2, 3, 255};
    const auto tif = encode_tiff(3, 1, rgba, 299.99998);
    ASSERT_TRUE(tif) << tif.error();
    ASSERT_GT(tif->size(), 8u);
    EXPECT_EQ((*tif)[0], 'I');
    EXPECT_EQ((*tif)[2], 42);
    const auto path = std::filesystem::temp_directory_path() / "dovel_export_test.tif";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(tif->data()), std::streamsize(tif->size()));
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(t);
    std::uint16_t compression = 0, photometric = 0, spp = 0, bps = 0, unit = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(bps, 8);
    EXPECT_EQ(unit, RESUNIT_INCH);
    Bytes row(9);
    ASSERT_EQ(TIFFReadScanline(t, row.data(), 0, 0), 1);
    EXPECT_EQ(row, (Bytes{255, 127, 127, 255, 255, 255, 1, 2, 3}));
    TIFFClose(t);
    std::filesystem::remove(path);
    // The resolution fractions as stored: 30000 / 100.
    const auto& b = *tif;
    auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | b[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::size_t ifd = u32(4);
    int found = 0;
    for (std::uint32_t i = 0; i < u16(ifd); ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        if (u16(e) != 282 && u16(e) != 283) continue;
        ++found;
        EXPECT_EQ(u32(u32(e + 8)), 30000u);
        EXPECT_EQ(u32(u32(e + 8) + 4), 100u);
    }
    EXPECT_EQ(found, 2);
}

}  // namespace
