/*
 * Builds small image files in memory, passes them through `embed` and compares the resulting
 * records, or the refusal's wording, with expected values. The helpers `message_of` and `one`
 * reduce a call to its message or its first record, and `samples` undoes the filters of data kept
 * compressed, so that stored and decoded pictures can be checked alike. Many tests run over a
 * table whose rows carry a name that is printed on failure. The orientation reader, `rgba_image`
 * and `jpeg_icc` are also called directly, without a file around them.
 */
#include "create/embed.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "create/image_fixtures.h"
#include "create/picture_files.h"
#include "create/upright_image.h"

// The fixtures are built with designated initializers that leave the
// other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace dovel_create {
namespace embed_tests {

using namespace dovel_create::testing;

// Success is turned into the word "accepted", so one string comparison covers both outcomes.
// Refusals start with the name passed in, which is why the expected texts begin with "x.img: ".
std::string message_of(const Bytes& bytes, std::string_view name = "x.img") {
    auto r = embed(name, bytes, std::nullopt);
    return r ? std::string("accepted") : r.error().message();
}

Embedded one(const Bytes& bytes) {
    auto r = embed("x", bytes, std::nullopt);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    // The expectation above records a failure but doesn't stop the test, so an empty record is
    // returned here rather than reading a result that isn't there.
    if (!r || r->empty()) return {};
    return std::move(r->front());
}

// The samples an image record stands for: its data, or what its filters
// (and PNG predictors) decode them to.
Bytes samples(const Embedded& e) {
    // Data that isn't `encoded` already is the samples. Otherwise the record's own dictionary
    // drives the decoding, which tests its /Filter and /DecodeParms together with the bytes.
    if (!e.encoded) return e.data;
    auto decoded = dovel_cos::object::Stream::from_raw(e.dict, e.data).decoded_strict_within(1u << 30);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? *decoded : Bytes{};
}

// The width, height and components a JPEG's decoder reports.
std::tuple<unsigned, unsigned, int> jpeg_size(const Bytes& b) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the decompressor is created, since libjpeg
    // reports through it from then on. The standard one ends the process on a fatal error, so this
    // helper suits only JPEG data with a valid header.
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, b.data(), b.size());
    jpeg_read_header(&c, TRUE);
    auto r = std::tuple{c.image_width, c.image_height, c.num_components};
    jpeg_destroy_decompress(&c);
    return r;
}

TEST(Embed, RefusalsOfTheSignatureAndTheJpegWalk) {
    const Bytes frame = sof(4, 2, 3);
    struct Case {
        const char* what;
        Bytes bytes;
        std::string want;
    };
    // The rows go from the signature through the segment walk to the frame header. A segment's
    // length counts its own two bytes, so 1 is invalid, and 0x0010 promises 14 more bytes where
    // two are left. The GIF's little-endian 01 10 and 00 10 are 4097 and 4096, or 16,781,312
    // pixels, just over the limit of 16,777,216.
    const std::vector<Case> cases = {
        {"one byte", {0xFF}, "x.img: use a PNG, JPEG, JPEG 2000, TIFF, GIF or BMP image"},
        {"nothing known", {'h', 'e', 'l', 'l', 'o'}, "x.img: use a PNG, JPEG, JPEG 2000, TIFF, GIF or BMP image"},
        {"PCX version 1", {0x0A, 0x01, 0x01, 0x08, 0, 0}, "x.img: use a PNG, JPEG, JPEG 2000, TIFF, GIF or BMP image"},
        {"FF D8 alone", {0xFF, 0xD8}, "x.img: not a JPEG file"},
        {"0xFF at the end", {0xFF, 0xD8, 0x00, 0xFF, 0xFF}, "x.img: truncated JPEG marker"},
        {"length cut", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, "x.img: truncated JPEG segment length"},
        {"length 1", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0}, "x.img: invalid JPEG segment length"},
        {"segment cut", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0, 0}, "x.img: truncated JPEG segment"},
        {"short frame", jpeg_of({segment(0xC0, {8, 0, 1, 0, 1})}), "x.img: bad frame header"},
        {"no frame", jpeg_of({jfif(1, 72, 72)}), "x.img: no image size"},
        {"zero width", jpeg_of({sof(0, 2, 3)}), "x.img: no image size"},
        {"two components", jpeg_of({sof(4, 2, 2)}), "x.img: 2 colour components are not supported"},
        {"BM alone goes to the BMP reader", {'B', 'M'}, "x.img: not a BMP file"},
        {"GIF screen of 4097 × 4096", {'G', 'I', 'F', '8', '9', 'a', 0x01, 0x10, 0x00, 0x10, 0, 0, 0},
         "x.img: the GIF's screen is larger than 4096×4096 pixels"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.bytes), c.want) << c.what;
    // 8192 × 2048 is exactly the largest screen: the decoder has the word.
    const Bytes wide = {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x20, 0x00, 0x08, 0, 0, 0};
    EXPECT_NE(message_of(wide), "x.img: the GIF's screen is larger than 4096×4096 pixels");
    // The file ends right after its screen description, so it must still be refused, but for
    // another reason than its size.
    EXPECT_NE(message_of(wide), "accepted");
    (void)frame;
}

TEST(Embed, JpegKeptByteForByteWithItsResolutionColoursAndProfile) {
    const std::string profile = icc_profile("RGB ");
    struct Case {
        const char* what;
        Bytes bytes;
        double dpi_x, dpi_y;
        std::string space;
        bool decode;
        std::optional<std::string> icc;
    };
    // 118 dots per centimetre times 2.54 are 299.72 per inch. A zero in one density drops both, so
    // 0 by 150 comes out as 72 by 72. With four components, the Adobe marker decides whether
    // /Decode is present. An incomplete or inconsistent set of ICC chunks costs the picture its
    // profile but doesn't get it refused.
    const std::vector<Case> cases = {
        {"no JFIF", jpeg_of({sof(4, 2, 3)}), 72, 72, "DeviceRGB", false, {}},
        {"per centimetre", jpeg_of({jfif(2, 118, 118), sof(4, 2, 1)}), 299.72, 299.72, "DeviceGray", false, {}},
        {"per inch", jpeg_of({jfif(1, 300, 150), sof(4, 2, 3)}), 300, 150, "DeviceRGB", false, {}},
        {"no unit", jpeg_of({jfif(0, 300, 150), sof(4, 2, 3)}), 72, 72, "DeviceRGB", false, {}},
        {"a zero density", jpeg_of({jfif(1, 0, 150), sof(4, 2, 3)}), 72, 72, "DeviceRGB", false, {}},
        {"later JFIF wins", jpeg_of({jfif(1, 100, 100), jfif(1, 200, 200), sof(4, 2, 3)}), 200, 200, "DeviceRGB",
         false, {}},
        {"Adobe CMYK", jpeg_of({adobe(), sof(4, 2, 4)}), 72, 72, "DeviceCMYK", true, {}},
        {"plain CMYK", jpeg_of({sof(4, 2, 4)}), 72, 72, "DeviceCMYK", false, {}},
        {"chunks 2, 1 of 2",
         jpeg_of({icc_chunk(2, 2, profile.substr(100)), icc_chunk(1, 2, profile.substr(0, 100)), sof(4, 2, 3)}), 72,
         72, "DeviceRGB", false, profile},
        {"chunks 1, 1 of 2", jpeg_of({icc_chunk(1, 2, "ab"), icc_chunk(1, 2, "cd"), sof(4, 2, 3)}), 72, 72,
         "DeviceRGB", false, {}},
        {"one chunk of 2", jpeg_of({icc_chunk(1, 2, "ab"), sof(4, 2, 3)}), 72, 72, "DeviceRGB", false, {}},
        {"chunks of unequal counts", jpeg_of({icc_chunk(1, 2, "ab"), icc_chunk(2, 3, "cd"), sof(4, 2, 3)}), 72, 72,
         "DeviceRGB", false, {}},
    };
    for (const auto& c : cases) {
        const Embedded e = one(c.bytes);
        EXPECT_EQ(e.data, c.bytes) << c.what;
        EXPECT_TRUE(e.encoded) << c.what;
        EXPECT_EQ(e.width, 4u) << c.what;
        EXPECT_EQ(e.height, 2u) << c.what;
        EXPECT_NEAR(e.dpi_x, c.dpi_x, 1e-9) << c.what;
        EXPECT_NEAR(e.dpi_y, c.dpi_y, 1e-9) << c.what;
        EXPECT_EQ(e.dict.name("ColorSpace"), c.space) << c.what;
        EXPECT_EQ(e.dict.name("Filter"), "DCTDecode") << c.what;
        EXPECT_EQ(e.dict.contains("Decode"), c.decode) << c.what;
        if (c.decode) {
            // The position is checked as well as the presence: /Decode must be the first entry of
            // the dictionary.
            EXPECT_EQ(e.dict.iter().front().first.view(), "Decode") << c.what;
        }
        // An ASSERT, because the profile is dereferenced below and a missing one must end the test
        // first.
        ASSERT_EQ(e.icc.has_value(), c.icc.has_value()) << c.what;
        if (c.icc) {
            EXPECT_EQ(std::string(e.icc->begin(), e.icc->end()), *c.icc) << c.what;
        }
    }
}

TEST(Embed, JpegTurnedUprightByItsOrientation) {
    Bytes base = jpeg_file(16, 8, 3, 100);
    // Different X and Y densities in the encoder's JFIF segment (per inch).
    ASSERT_EQ(base[3], 0xE0);
    // The JFIF segment directly follows the two-byte start marker, which the check of byte 3
    // confirms. That puts the X density at bytes 14 and 15 and the Y density at 16 and 17, high
    // byte first, so these become 200 and 100.
    base[14] = 0, base[15] = 200, base[16] = 0, base[17] = 100;
    struct Case {
        unsigned orientation;
        unsigned width, height, dpi_x, dpi_y;
    };
    // Orientations 5 to 8 exchange the axes, so 16 × 8 pixels at 200 × 100 become 8 × 16 at 100 ×
    // 200. The mirror image (2) and the half turn (3) keep both the size and the densities.
    // Unequal densities are needed to see whether they were exchanged along with the sides.
    for (const Case c : {Case{6, 8, 16, 100, 200}, Case{8, 8, 16, 100, 200}, Case{5, 8, 16, 100, 200},
                         Case{3, 16, 8, 200, 100}, Case{2, 16, 8, 200, 100}}) {
        const Bytes oriented = with_segments(base, {exif(c.orientation)});
        const Embedded e = one(oriented);
        EXPECT_NE(e.data, oriented) << c.orientation;
        EXPECT_EQ(e.width, c.width) << c.orientation;
        EXPECT_EQ(e.height, c.height) << c.orientation;
        EXPECT_EQ(std::get<0>(jpeg_size(e.data)), c.width) << c.orientation;
        EXPECT_DOUBLE_EQ(e.dpi_x, c.dpi_x) << c.orientation;
        EXPECT_DOUBLE_EQ(e.dpi_y, c.dpi_y) << c.orientation;
        // The turned file must not carry an orientation any more, or a viewer that honours it
        // would turn the picture a second time.
        EXPECT_FALSE(upright_image::exif_orientation(e.data).has_value()) << c.orientation;
    }
    // Orientation 1, none, a gray image stays gray.
    const Bytes plain = with_segments(base, {exif(1)});
    EXPECT_EQ(one(plain).data, plain);
    const Bytes gray = with_segments(jpeg_file(8, 4, 1), {exif(6)});
    // The component count is read from the new JPEG itself, so a gray picture re-encoded as colour
    // would be noticed even if the dictionary still said gray.
    EXPECT_EQ(std::get<2>(jpeg_size(one(gray).data)), 1);
    EXPECT_EQ(one(gray).dict.name("ColorSpace"), "DeviceGray");
    // Over 1,024 extended-XMP segments: kept as it is, unturned.
    Bytes crowded = with_segments(base, {exif(6)});
    // Each pass adds one more segment, ending one past the limit of 1,024.
    for (int i = 0; i < 1025; ++i) crowded = with_segments(crowded, {extended_xmp()});
    const Embedded kept = one(crowded);
    EXPECT_EQ(kept.data, crowded);
    // The width is still the stored 16; a turned picture would be 8 wide.
    EXPECT_EQ(kept.width, 16u);
    // A file whose turn can't be decoded has no image data to keep: refused.
    Bytes broken = {0xFF, 0xD8};
    // The orientation asks for a turn and the frame header gives a size, but no scan follows
    // before the end marker, so the decoder finds nothing to turn.
    for (const Bytes& s : {exif(6), sof(4, 2, 3)}) broken.insert(broken.end(), s.begin(), s.end());
    broken.insert(broken.end(), {0xFF, 0xD9});
    EXPECT_EQ(message_of(broken), "x.img: Read Error: file truncated");
}

// The data of a JPEG must hold the image its header declares, as a PNG's
// and a TIFF's must: a header claiming far more pixels than the data can
// code, and a file cut short, are refused with the PNG reader's words.
TEST(Embed, JpegDataMustHoldTheDeclaredImage) {
    const Bytes real = jpeg_file(120, 90, 3);
    // The frame header claims 65,000 × 65,000 pixels.
    Bytes huge = real;
    // Starts after the two-byte start marker and steps over whole segments: two bytes of marker
    // plus a length that includes its own two bytes. The bound on `at` keeps the frame's fields,
    // up to `at + 8`, inside the file.
    for (std::size_t at = 2; at + 9 < huge.size();) {
        if (huge[at] == 0xFF && huge[at + 1] == 0xC0) {
            // In a frame header the height is at offsets 5 and 6 and the width at 7 and 8, high
            // byte first; 0xFDE8 is 65,000. That makes 4,225,000,000 pixels, which even at one
            // sample each would take a file of about 128,000 bytes to pass the ratio bound.
            huge[at + 5] = 0xFD, huge[at + 6] = 0xE8, huge[at + 7] = 0xFD, huge[at + 8] = 0xE8;
            break;
        }
        at += 2 + (std::size_t{huge[at + 2]} << 8 | huge[at + 3]);
    }
    EXPECT_EQ(message_of(huge), "x.img: image too large");
    // Declaring more rows than the data hold (within the ratio bound).
    Bytes tall = real;
    for (std::size_t at = 2; at + 9 < tall.size();) {
        if (tall[at] == 0xFF && tall[at + 1] == 0xC0) {
            // 120 × 256 × 3 is 92,160 samples, less than the bound's fixed allowance of 1 MiB, so
            // the size check lets it through and the decoder has to notice that the data end
            // early. 256 is well past the 96 rows that padding to whole blocks could supply for
            // 90.
            tall[at + 5] = 0x01, tall[at + 6] = 0x00;  // 256 rows
            break;
        }
        at += 2 + (std::size_t{tall[at + 2]} << 8 | tall[at + 3]);
    }
    EXPECT_EQ(message_of(tall), "x.img: Read Error: file truncated");
    // Half the scan data.
    std::size_t scan = 2;
    while (!(real[scan] == 0xFF && real[scan + 1] == 0xDA)) scan += 2 + (std::size_t{real[scan + 2]} << 8 | real[scan + 3]);
    const Bytes half(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(scan + (real.size() - scan) / 2));
    EXPECT_EQ(message_of(half), "x.img: Read Error: file truncated");
    // The whole file is kept byte for byte.
    EXPECT_EQ(one(real).data, real);
}

TEST(UprightImage, OrientationOfTheFirstExifSegment) {
    Bytes wrong_type = exif(6);
    // The offset adds up 4 bytes of marker and length, 6 of the Exif identifier, 8 of TIFF header
    // and 2 of entry count; the last 3 lead to the low byte of the first entry's type, in
    // big-endian order.
    wrong_type[4 + 6 + 8 + 2 + 3] = 4;  // LONG, not SHORT
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<int> want;
    };
    // Orientations run from 1 to 8, so 9 counts as none. When two EXIF segments disagree the first
    // is taken, and one placed behind the start of the scan isn't seen at all.
    const std::vector<Case> cases = {
        {"rotated", jpeg_of({exif(6)}), 6},
        {"first segment counts", jpeg_of({exif(3), exif(6)}), 3},
        {"out of range", jpeg_of({exif(9)}), std::nullopt},
        {"not a SHORT", jpeg_of({wrong_type}), std::nullopt},
        {"after the scan", cat({{0xFF, 0xD8}, segment(0xDA, {0}), exif(6)}), std::nullopt},
        {"no EXIF", jpeg_of({jfif(1, 1, 1)}), std::nullopt},
        {"not a JPEG", {0, 1, 2, 3}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(upright_image::exif_orientation(c.bytes), c.want) << c.what;
    // A directory offset past the data and a huge entry count stay bounded.
    Bytes lying = exif(6);
    // Byte 7 of the TIFF header is the last byte of the directory offset, so this sends the reader
    // away from the real directory.
    lying[4 + 6 + 7] = 0xF0;
    EXPECT_FALSE(upright_image::exif_orientation(jpeg_of({lying})).has_value());
}

TEST(Embed, PngColourTypesAlphaAndResolution) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string space;
        std::size_t data;
        bool mask;
        bool stored = false;  // the file's compressed data kept, with PNG predictors
    };
    // Six pixels give 6 gray or 18 RGB samples. Files without an alpha channel keep their
    // compressed data. With one, colour and alpha are interleaved and must be split, so even the
    // fully opaque picture is decoded, though it ends up without a mask.
    const std::vector<Case> cases = {
        {"gray", png_file(3, 2, PNG_COLOR_TYPE_GRAY), "DeviceGray", 6, false, true},
        {"RGB", png_file(3, 2, PNG_COLOR_TYPE_RGB), "DeviceRGB", 18, false, true},
        {"RGBA", png_file(3, 2, PNG_COLOR_TYPE_RGBA), "DeviceRGB", 18, true},
        {"gray alpha", png_file(3, 2, PNG_COLOR_TYPE_GRAY_ALPHA), "DeviceGray", 6, true},
        {"opaque alpha", png_file(3, 2, PNG_COLOR_TYPE_RGBA, 10, 255), "DeviceRGB", 18, false},
    };
    for (const auto& c : cases) {
        const Embedded e = one(c.bytes);
        EXPECT_EQ(e.dict.name("ColorSpace"), c.space) << c.what;
        EXPECT_EQ(samples(e).size(), c.data) << c.what;
        EXPECT_EQ(e.encoded, c.stored) << c.what;
        if (c.stored) {
            EXPECT_EQ(e.dict.name("Filter"), "FlateDecode") << c.what;
            // The record's bytes must be the joined IDAT data and nothing else, without chunk
            // headers or CRCs in between.
            EXPECT_EQ(e.data, *embed_detail::png_image_data(c.bytes)) << c.what;
        }
        ASSERT_EQ(e.soft_mask.has_value(), c.mask) << c.what;
        if (c.mask) {
            // One alpha byte for each of the six pixels, all with the fixture's default alpha of
            // 50.
            EXPECT_EQ(e.soft_mask->second, Bytes(6, 50)) << c.what;
            EXPECT_EQ(e.soft_mask->first.name("ColorSpace"), "DeviceGray") << c.what;
        }
        EXPECT_DOUBLE_EQ(e.dpi_x, 72) << c.what;
    }
}

// A PNG written with the callback's settings on the write struct.
template <class F>
Bytes png_with(int width, int height, int bits, int colour, const Bytes& rows, F&& settings) {
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &out, png_append, png_no_flush);
    png_set_IHDR(p, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits, colour,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The callback runs after the header is set and before `png_write_info`, which writes the
    // palette, transparency, resolution and profile chunks. Settings made later would miss their
    // place in the file.
    settings(p, info);
    png_write_info(p, info);
    // The row length comes from the data and not from the bit depth, so the same code serves 1-bit
    // and 16-bit rows. `rows` must hold `height` rows of equal length, and `height` can't be zero.
    const std::size_t row = rows.size() / static_cast<std::size_t>(height);
    for (int y = 0; y < height; ++y) png_write_row(p, rows.data() + row * static_cast<std::size_t>(y));
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

TEST(Embed, PngPalettesSixteenBitsTransparencyAndProfile) {
    const auto none = [](png_structp, png_infop) {};
    // A palette image with tRNS: all opaque, then one transparent pixel.
    const png_color colours[2] = {{255, 0, 0}, {0, 0, 255}};
    const auto palette = [&](png_byte alpha) {
        // `alpha` is captured by value because the returned lambda outlives the call that received
        // it. The colours may be captured by reference, since they live as long as the test.
        return [&, alpha](png_structp p, png_infop info) {
            png_set_PLTE(p, info, colours, 2);
            const png_byte trns[2] = {255, alpha};
            png_set_tRNS(p, info, trns, 2, nullptr);
            // The densities are per metre: 11811 × 0.0254 is 299.9994 per inch and 5906 × 0.0254
            // is 150.0124, the values expected below.
            png_set_pHYs(p, info, 11811, 5906, PNG_RESOLUTION_METER);
        };
    };
    const Embedded opaque = one(png_with(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, palette(255)));
    // A transparency chunk sends the picture through the decoder even when its entries are all
    // opaque, so the data are RGB samples and not palette indices.
    EXPECT_EQ(opaque.data, (Bytes{255, 0, 0, 0, 0, 255}));
    EXPECT_FALSE(opaque.soft_mask.has_value());
    EXPECT_NEAR(opaque.dpi_x, 299.9994, 1e-9);
    EXPECT_NEAR(opaque.dpi_y, 150.0124, 1e-9);
    const Embedded clear = one(png_with(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, palette(0)));
    ASSERT_TRUE(clear.soft_mask.has_value());
    EXPECT_EQ(clear.soft_mask->second, (Bytes{255, 0}));
    // A palette image without transparency stays a palette image.
    const Embedded indexed = one(png_with(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, [&](png_structp p, png_infop info) {
        png_set_PLTE(p, info, colours, 2);
    }));
    const auto* space = indexed.dict.get("ColorSpace")->as_array();
    ASSERT_TRUE(space);
    EXPECT_EQ((*space)[0].as_name(), "Indexed");
    // The highest index, so 1 for a palette of two colours.
    EXPECT_EQ((*space)[2].as_int(), 1);
    EXPECT_EQ((*space)[3].as_string()->bytes, (Bytes{255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(samples(indexed), (Bytes{0, 1}));
    // 16 bits stay 16 bits, with alpha too.
    const Embedded deep = one(png_with(2, 1, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34, 0xAB, 0xCD}, none));
    // PNG and PDF both store 16-bit samples high byte first, so the bytes come through in the
    // order they were written.
    EXPECT_EQ(samples(deep), (Bytes{0x12, 0x34, 0xAB, 0xCD}));
    EXPECT_EQ(deep.dict.get("BitsPerComponent")->as_int(), 16);
    const Embedded deep_alpha =
        one(png_with(1, 1, 16, PNG_COLOR_TYPE_RGBA, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01, 0x02}, none));
    // The pixel's eight bytes are split into six of colour and two of alpha. The mask keeps 16
    // bits as well, so both alpha bytes appear in it.
    EXPECT_EQ(samples(deep_alpha), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    EXPECT_EQ(deep_alpha.dict.get("BitsPerComponent")->as_int(), 16);
    ASSERT_TRUE(deep_alpha.soft_mask.has_value());
    EXPECT_EQ(deep_alpha.soft_mask->second, (Bytes{0x01, 0x02}));
    EXPECT_EQ(deep_alpha.soft_mask->first.get("BitsPerComponent")->as_int(), 16);
    // 1-bit gray stays 1 bit.
    const Embedded bits = one(png_with(8, 1, 1, PNG_COLOR_TYPE_GRAY, {0xA5}, none));
    EXPECT_EQ(samples(bits), (Bytes{0xA5}));
    EXPECT_EQ(bits.dict.get("BitsPerComponent")->as_int(), 1);
    // The iCCP profile, given a real one (ghostscript's, installed for the tests).
    const auto srgb = dovel_testing::read_file("/usr/share/color/icc/ghostscript/srgb.icc");
    // The skip leaves the test at once, so whatever doesn't need the profile has to stand above
    // this line.
    if (!srgb) GTEST_SKIP() << "no sRGB profile at /usr/share/color/icc/ghostscript";
    const Embedded icc = one(png_with(1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3}, [&](png_structp p, png_infop info) {
        png_set_iCCP(p, info, "icc", 0, srgb->data(), static_cast<png_uint_32>(srgb->size()));
    }));
    ASSERT_TRUE(icc.icc.has_value());
    EXPECT_EQ(*icc.icc, *srgb);
}

TEST(Embed, PngBombsAreRefusedBeforeTheirBuffer) {
    // A header claiming 60,000 × 60,000 RGBA pixels in a file of a few bytes.
    Bytes bomb = png_file(1, 1, PNG_COLOR_TYPE_RGBA);
    // The width sits at byte 16 and the height at byte 20, after the 8-byte signature and the
    // header chunk's length and type. 0xEA60 is 60,000.
    bomb[16] = 0, bomb[17] = 0, bomb[18] = 0xEA, bomb[19] = 0x60;
    bomb[20] = 0, bomb[21] = 0, bomb[22] = 0xEA, bomb[23] = 0x60;
    const std::string m = message_of(bomb);
    // The header's CRC isn't recomputed after the edit, so the decoder may object to that before
    // it looks at the size; either refusal will do.
    EXPECT_TRUE(m == "x.img: image too large" || m.find("CRC") != std::string::npos) << m;
    // A real 2,000 × 2,000 gray image of one value compresses beyond the
    // ratio bound only when the bound is passed: this one is within it.
    const Embedded big = one(png_file(2000, 2000, PNG_COLOR_TYPE_GRAY));
    // Taking the 1,048,576-byte allowance off 4,000,000 samples leaves 2,951,424, which at 33,024
    // per byte needs a file of only 90 bytes.
    EXPECT_EQ(samples(big).size(), 4000000u);
}

TEST(Embed, TiffPagesLayoutsAndResolution) {
    TiffPage gray{.width = 2, .height = 1, .bits = 8, .data = {10, 200}};
    // Ten 1-bit pixels take two bytes, the last six bits being padding, so the four bytes are two
    // rows.
    TiffPage bilevel{.width = 10, .height = 2, .bits = 1, .xres = 200, .yres = 100, .data = {0xF0, 0x00, 0x0F, 0xC0}};
    TiffPage white_zero = bilevel;
    white_zero.photometric = PHOTOMETRIC_MINISWHITE;
    TiffPage rgb16{.width = 1, .height = 1, .bits = 16, .samples = 3, .photometric = PHOTOMETRIC_RGB,
                   .data = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}};
    TiffPage cmyk{.width = 1, .height = 1, .bits = 8, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED,
                  .data = {1, 2, 3, 4}};
    TiffPage gray_alpha{.width = 2, .height = 1, .bits = 8, .samples = 2, .extra = 1, .data = {7, 255, 9, 0}};
    TiffPage rgba_opaque{.width = 1, .height = 1, .bits = 8, .samples = 4, .photometric = PHOTOMETRIC_RGB,
                         .extra = 1, .data = {1, 2, 3, 255}};
    // 0.5 dots per centimetre are 1.27 per inch and are kept. 0.3 would be 0.762 and comes out as
    // 72 instead, for that axis alone.
    TiffPage cm{.width = 1, .height = 1, .unit = RESUNIT_CENTIMETER, .xres = 0.5f, .yres = 0.3f, .data = {0}};

    const Embedded g = one(tiff_file({gray}));
    EXPECT_EQ(g.data, (Bytes{10, 200}));
    EXPECT_EQ(g.dict.name("ColorSpace"), "DeviceGray");
    EXPECT_DOUBLE_EQ(g.dpi_x, 72);
    const Embedded b = one(tiff_file({bilevel}));
    EXPECT_EQ(b.dict.get("BitsPerComponent")->as_int(), 1);
    EXPECT_EQ(b.data, (Bytes{0xF0, 0x00, 0x0F, 0xC0}));
    EXPECT_DOUBLE_EQ(b.dpi_x, 200);
    EXPECT_DOUBLE_EQ(b.dpi_y, 100);
    // White is zero: 0 stays black once written.
    const Embedded w = one(tiff_file({white_zero}));
    // The stored 0xF0 has to come out inverted as 0x0F, because the gray of the record counts from
    // black.
    EXPECT_EQ(w.data[0], 0x0F);
    const Embedded r = one(tiff_file({rgb16}));
    // Samples of 16 bits are cut to their high byte. The fixture's are little-endian, so 34 12 is
    // 0x1234 and gives 0x12.
    EXPECT_EQ(r.data, (Bytes{0x12, 0x56, 0x9A}));
    EXPECT_EQ(r.dict.name("ColorSpace"), "DeviceRGB");
    const Embedded c = one(tiff_file({cmyk}));
    EXPECT_EQ(c.dict.name("ColorSpace"), "DeviceCMYK");
    // TIFF inks and DeviceCMYK both count from 0 for no ink, so the samples need no inversion.
    EXPECT_FALSE(c.dict.contains("Decode"));
    const Embedded ga = one(tiff_file({gray_alpha}));
    // Gray and alpha alternate in the file: 7, 255, 9, 0 becomes the samples 7, 9 and the mask
    // 255, 0.
    EXPECT_EQ(ga.data, (Bytes{7, 9}));
    ASSERT_TRUE(ga.soft_mask.has_value());
    EXPECT_EQ(ga.soft_mask->second, (Bytes{255, 0}));
    EXPECT_FALSE(one(tiff_file({rgba_opaque})).soft_mask.has_value());
    const Embedded centimetres = one(tiff_file({cm}));
    EXPECT_NEAR(centimetres.dpi_x, 1.27, 1e-6);
    EXPECT_DOUBLE_EQ(centimetres.dpi_y, 72);

    const Bytes three = tiff_file({gray, bilevel, cmyk});
    EXPECT_EQ(embed("t", three, std::nullopt)->size(), 3u);
    // The limit counts pages from the front and reduces the result without making the call fail.
    EXPECT_EQ(embed("t", three, 1)->size(), 1u);
    EXPECT_EQ(embed("t", three, 2)->size(), 2u);
}

TEST(Embed, TiffRefusals) {
    TiffPage palette{.width = 1, .height = 1, .bits = 8, .photometric = PHOTOMETRIC_PALETTE, .data = {0}};
    TiffPage gray4{.width = 2, .height = 1, .bits = 4, .data = {0x12}};
    TiffPage floats{.width = 1, .height = 1, .bits = 32, .sample_format = SAMPLEFORMAT_IEEEFP, .data = {0, 0, 0, 0}};
    TiffPage rgb1{.width = 8, .height = 1, .bits = 1, .samples = 3, .photometric = PHOTOMETRIC_RGB, .data = {0, 0, 0}};
    // The message names the colour type and the bits per sample, so each layout has its own text.
    EXPECT_EQ(message_of(tiff_file({palette})), "x.img: Palette(8) TIFF images aren't supported yet");
    EXPECT_EQ(message_of(tiff_file({gray4})), "x.img: Gray(4) TIFF images aren't supported yet");
    EXPECT_EQ(message_of(tiff_file({floats})), "x.img: this TIFF sample format isn't supported");
    EXPECT_EQ(message_of(tiff_file({rgb1})), "x.img: RGB(1) TIFF images aren't supported yet");
    // A refusal on a later page drops the pages before it.
    TiffPage gray{.width = 1, .height = 1, .data = {1}};
    // The first page is a good one, yet the call returns the refusal alone and no partial list.
    EXPECT_EQ(message_of(tiff_file({gray, palette})), "x.img: Palette(8) TIFF images aren't supported yet");
    // Cut short: the decoder's message.
    Bytes cut = tiff_file({TiffPage{.width = 64, .height = 64, .data = Bytes(4096, 3)}});
    cut.resize(cut.size() / 2);
    // Only the refusal is checked, since the wording is the decoder's own. The second file is just
    // a little-endian TIFF signature, without even an offset to a first directory.
    EXPECT_NE(message_of(cut), "accepted");
    EXPECT_NE(message_of(Bytes{0x49, 0x49, 0x2A, 0x00}), "accepted");
}

TEST(Embed, GifAndBmpThroughTheDecoders) {
    // An opaque GIF stays a palette image, at the fewest bits its colours need.
    const Embedded gray = one(gif_file(2, 1, {0, 1}, {0, 0, 0, 255, 255, 255}));
    const auto* space = gray.dict.get("ColorSpace")->as_array();
    ASSERT_TRUE(space);
    EXPECT_EQ((*space)[0].as_name(), "Indexed");
    EXPECT_EQ((*space)[3].as_string()->bytes, (Bytes{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(gray.dict.get("BitsPerComponent")->as_int(), 1);
    // Two colours need one bit a pixel. Indices 0 and 1 fill the byte from the top as 01000000,
    // which is 0x40.
    EXPECT_EQ(gray.data, (Bytes{0x40}));
    EXPECT_FALSE(gray.soft_mask.has_value());
    // The last argument makes palette entry 1 transparent. A pixel that isn't opaque rules out the
    // palette form, so the record has RGB samples with a mask.
    const Embedded clear = one(gif_file(2, 1, {0, 1}, {255, 0, 0, 0, 0, 255}, 1));
    EXPECT_EQ(clear.dict.name("ColorSpace"), "DeviceRGB");
    ASSERT_TRUE(clear.soft_mask.has_value());
    EXPECT_EQ(clear.soft_mask->second, (Bytes{255, 0}));
    EXPECT_DOUBLE_EQ(clear.dpi_x, 72);
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (bool top_down : {false, true}) {
        // BMP rows normally run from the bottom up, but a file may also store them from the top.
        // Both must give the same samples, top row first and in RGB order.
        const Embedded b = one(bmp24(2, 2, rgb, top_down));
        EXPECT_EQ(b.data, rgb) << top_down;
        EXPECT_EQ(b.dict.name("ColorSpace"), "DeviceRGB");
    }
    // A pixel-data offset inside the header is mended before decoding.
    Bytes shifted = bmp24(2, 2, rgb);
    // Byte 10 is the low byte of the offset to the pixels. 14 is the length of the file header
    // alone, so the offset now points at the header that follows it and not at the pixels.
    shifted[10] = 14;
    EXPECT_EQ(one(shifted).data, rgb);
}

TEST(RgbaImage, GrayWhenColourFreeAndAMaskWhenNotOpaque) {
    // Both pixels have equal channels and full alpha, so one byte a pixel is left and no mask. The
    // unequal densities would show up an exchange of X and Y.
    const Embedded gray = rgba_image(Bytes{5, 5, 5, 255, 9, 9, 9, 255}, 2, 1, 300, 150);
    EXPECT_EQ(gray.data, (Bytes{5, 9}));
    EXPECT_EQ(gray.dict.name("ColorSpace"), "DeviceGray");
    EXPECT_FALSE(gray.soft_mask.has_value());
    EXPECT_DOUBLE_EQ(gray.dpi_x, 300);
    EXPECT_DOUBLE_EQ(gray.dpi_y, 150);
    const Embedded colour = rgba_image(Bytes{5, 6, 7, 128}, 1, 1, 72, 72);
    EXPECT_EQ(colour.data, (Bytes{5, 6, 7}));
    ASSERT_TRUE(colour.soft_mask.has_value());
    EXPECT_EQ(colour.soft_mask->second, (Bytes{128}));
    // The mask is an image of its own, so its dictionary repeats the picture's size.
    EXPECT_EQ(colour.soft_mask->first.get("Width")->as_int(), 1);
    EXPECT_FALSE(colour.encoded);
}

TEST(JpegIcc, CompleteChunkSetsOnly) {
    // The chunks hold spans into these buffers and not copies, so the buffers are named variables
    // that outlive the table.
    const Bytes a = {'a'}, b = {'b'}, c = {'c'};
    struct Case {
        const char* what;
        std::vector<IccChunk> chunks;
        std::optional<Bytes> want;
    };
    // The set must be numbered exactly 1 to the declared count. Order in the list doesn't matter,
    // as the reversed pair shows, but 0 and 1 of 2 is refused although the number of chunks is
    // right.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"in order", {{1, 2, a}, {2, 2, b}}, Bytes{'a', 'b'}},
        {"reversed", {{2, 2, b}, {1, 2, a}}, Bytes{'a', 'b'}},
        {"a number twice", {{1, 2, a}, {1, 2, b}}, std::nullopt},
        {"one missing", {{1, 2, a}}, std::nullopt},
        {"too many", {{1, 2, a}, {2, 2, b}, {3, 2, c}}, std::nullopt},
        {"numbered from 0", {{0, 2, a}, {1, 2, b}}, std::nullopt},
        {"counts differ", {{1, 2, a}, {2, 3, b}}, std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(jpeg_icc(k.chunks), k.want) << k.what;
}

}  // namespace embed_tests
}  // namespace dovel_create
